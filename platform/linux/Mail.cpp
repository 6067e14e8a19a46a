/*
 * Sends mail by one of three routes, chosen in SendMail. With a pickup folder set, it writes a
 * MIME file there. In dialog mode, it spawns xdg-email for a mail client. Otherwise it pipes a
 * MIME message into sendmail over a socket pair. Messages are built with GMime and written through
 * SeamStream, a GMime stream type whose reads and writes go through the system-call seam in 64 KiB
 * batches. Tool exit codes become MAPI results through kExitRows. Transient attachments are
 * deleted after a send unless they were moved into the per-user keep folder, which
 * SweepKeptMailFiles cleans at each send and at exit.
 */
#include "platform/Mail.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "platform/TempFiles.h"
#include "platform/linux/Syscall.h"

extern char** environ;

namespace vozez::platform {

// ---------------------------------------------------------------------------
// Exit statuses

namespace {

struct ExitRow {
  MailTool tool;
  int exitCode;
  int result;
};

const ExitRow kExitRows[] = {
    {MailTool::XdgEmail, 0, SUCCESS_SUCCESS},
    {MailTool::XdgEmail, 1, MAPI_E_INVALID_MESSAGE},
    {MailTool::XdgEmail, 2, MAPI_E_ATTACHMENT_NOT_FOUND},
    {MailTool::XdgEmail, 3, MAPI_E_NOT_SUPPORTED},
    {MailTool::XdgEmail, 4, MAPI_E_FAILURE},
    {MailTool::XdgEmail, 5, MAPI_E_ATTACHMENT_OPEN_FAILURE},
    {MailTool::Sendmail, 0, SUCCESS_SUCCESS},
    {MailTool::Sendmail, 64, MAPI_E_INVALID_MESSAGE},
    {MailTool::Sendmail, 65, MAPI_E_INVALID_MESSAGE},
    {MailTool::Sendmail, 66, MAPI_E_ATTACHMENT_OPEN_FAILURE},
    {MailTool::Sendmail, 67, MAPI_E_UNKNOWN_RECIPIENT},
    {MailTool::Sendmail, 68, MAPI_E_UNKNOWN_RECIPIENT},
    {MailTool::Sendmail, 69, MAPI_E_NETWORK_FAILURE},
    {MailTool::Sendmail, 73, MAPI_E_DISK_FULL},
    {MailTool::Sendmail, 74, MAPI_E_NETWORK_FAILURE},
    {MailTool::Sendmail, 75, MAPI_E_NETWORK_FAILURE},
    {MailTool::Sendmail, 76, MAPI_E_NETWORK_FAILURE},
    {MailTool::Sendmail, 77, MAPI_E_ACCESS_DENIED},
    {MailTool::Sendmail, 78, MAPI_E_LOGIN_FAILURE},
};

}  // namespace

// Linear search for the (tool, exit code) pair. Any pair not listed becomes MAPI_E_FAILURE,
// including the -1 that WaitResult passes for a child that did not exit normally.
int MailResultForExit(MailTool tool, int exitCode) {
  for (const ExitRow& row : kExitRows)
    if (row.tool == tool && row.exitCode == exitCode) return row.result;
  return MAPI_E_FAILURE;
}

// No lookup is done: the name becomes both the display name and the address, and the call always
// succeeds.
int ResolveName(const std::string& name, MailRecipient& out) {
  out.Name = name;
  out.Address = name;
  return SUCCESS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Text safety

namespace {

/// A header field or argument: CR and LF become blanks.
std::string OneLine(std::string s) {
  // Each CR or LF is replaced, not removed, so a value cannot start a new header line. For
  // example, "a\r\nBcc: x" becomes "a  Bcc: x".
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

/// A path that no tool reads as an option.
std::string SafePath(const std::string& path) {
  // For example, "-x.txt" becomes "./-x.txt", which names the same file relative to the current
  // folder but no longer starts with '-'. An empty path is returned unchanged.
  if (!path.empty() && path[0] == '-') return "./" + path;
  return path;
}

/// RFC 3986 percent-encoding of everything but unreserved characters.
std::string PercentEncode(const std::string& s) {
  // '@' is kept literally besides the unreserved set, so addresses stay readable in the mailto
  // URI. Every other byte, UTF-8 bytes included, becomes %XY in uppercase hex: a blank gives %20
  // and ',' gives %2C, so a comma inside one address cannot split the recipient list.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '@') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// A GMime stream over a descriptor whose reads and writes go through the
// system-call seam (a socket is written with send, so a reader that went
// away gives EPIPE and never SIGPIPE).

struct SeamStream {
  // The GMime base must come first so that casts between GMimeStream* and SeamStream* address the
  // same object.
  GMimeStream parent;
  int fd;
  gboolean owned;  // closed with the stream
  gboolean socket;
  gboolean eos;
  int error;             // errno of the last failed read or write
  std::string* pending;  // written bytes not yet passed on (64 KiB batches)
  std::string* ahead;    // bytes read ahead (64 KiB batches), served from aheadAt
  // Index in *ahead of the next byte not yet served. When it equals ahead->size(), the buffer is
  // used up and the next read refills it.
  size_t aheadAt;
};

// 65536 bytes.
constexpr std::size_t kBatch = 64 << 10;  // bytes per read and per write

struct SeamStreamClass {
  GMimeStreamClass parent_class;
};

GType seam_stream_get_type();

// Serves bytes from the read-ahead buffer and refills it with one read of up to kBatch bytes only
// when it is used up. A parser asking for a few bytes at a time therefore costs one system read
// per 64 KiB. The stream position advances by what is served, not by how far the descriptor moved.
ssize_t SeamRead(GMimeStream* stream, char* buf, size_t len) {
  auto* s = reinterpret_cast<SeamStream*>(stream);
  // Created on first use, so a stream that is only written never holds a read buffer.
  if (!s->ahead) s->ahead = new std::string;
  if (s->aheadAt == s->ahead->size()) {
    s->ahead->resize(kBatch);
    const ssize_t n = sys::Read(s->fd, s->ahead->data(), s->ahead->size());
    // Shrinking to what arrived makes size() mark the end of valid data. On error or end of file
    // the buffer is empty, so aheadAt equals size() again and the next call reads once more.
    s->ahead->resize(n > 0 ? static_cast<size_t>(n) : 0);
    s->aheadAt = 0;
    if (n < 0) {
      s->error = errno;
      return -1;
    }
    if (n == 0) {
      s->eos = TRUE;
      return 0;
    }
  }
  // Returns at most what is buffered. A request larger than the remaining bytes gets a short count
  // rather than a second read.
  const size_t n = std::min(len, s->ahead->size() - s->aheadAt);
  std::memcpy(buf, s->ahead->data() + s->aheadAt, n);
  s->aheadAt += n;
  stream->position += static_cast<gint64>(n);
  return static_cast<ssize_t>(n);
}

/// Forgets the bytes read ahead (the position moves).
void DropAhead(SeamStream* s) {
  // After a seek or reset, the buffered bytes belong to the old offset. Emptying the buffer and
  // resetting aheadAt to 0 makes the next SeamRead refill from the new offset.
  if (s->ahead) s->ahead->clear();
  s->aheadAt = 0;
}

/// Passes `len` bytes on to the descriptor; false with s->error set.
bool SeamPass(SeamStream* s, const char* buf, size_t len) {
  // Loops because write and send may take fewer bytes than asked. A return of zero would make no
  // progress, so it stops the loop and is reported as EIO.
  size_t done = 0;
  while (done < len) {
    const ssize_t n = s->socket ? sys::Send(s->fd, buf + done, len - done, 0) : sys::Write(s->fd, buf + done, len - done);
    if (n <= 0) {
      s->error = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

int SeamFlush(GMimeStream* stream) {
  auto* s = reinterpret_cast<SeamStream*>(stream);
  // Nothing buffered counts as success.
  if (!s->pending || s->pending->empty()) return 0;
  const bool ok = SeamPass(s, s->pending->data(), s->pending->size());
  // Pending bytes are cleared even on failure, so a failed flush drops the batch instead of
  // resending it later.
  s->pending->clear();
  return ok ? 0 : -1;
}

// Appends to pending and passes data on only once at least kBatch bytes have gathered; the rest
// waits for SeamFlush. The whole len is reported as written and added to the position even when it
// was only buffered.
ssize_t SeamWrite(GMimeStream* stream, const char* buf, size_t len) {
  auto* s = reinterpret_cast<SeamStream*>(stream);
  if (!s->pending) s->pending = new std::string;
  s->pending->append(buf, len);
  // A failed flush returns -1 without moving the position, leaving s->error for WriteMimeMessage
  // to report.
  if (s->pending->size() >= kBatch && SeamFlush(stream) < 0) return -1;
  stream->position += static_cast<gint64>(len);
  return static_cast<ssize_t>(len);
}

// Frees both buffers without flushing pending bytes, so writers must flush first, as
// WriteMimeMessage does. The descriptor is closed only when owned. Setting fd to -1 makes a later
// call, such as the one from SeamFinalize, skip the close.
int SeamClose(GMimeStream* stream) {
  auto* s = reinterpret_cast<SeamStream*>(stream);
  delete s->pending;
  s->pending = nullptr;
  delete s->ahead;
  s->ahead = nullptr;
  if (s->fd >= 0 && s->owned) sys::Close(s->fd);
  s->fd = -1;
  return 0;
}
gboolean SeamEos(GMimeStream* stream) { return reinterpret_cast<SeamStream*>(stream)->eos; }
int SeamReset(GMimeStream* stream) {
  auto* s = reinterpret_cast<SeamStream*>(stream);
  // A socket cannot seek. Reset succeeds only while nothing has been read or written.
  if (s->socket) return stream->position == 0 ? 0 : -1;
  // Goes back to bound_start, which is 0 for streams made by NewSeamStream.
  if (sys::LSeek(s->fd, static_cast<off_t>(stream->bound_start), SEEK_SET) < 0) {
    s->error = errno;
    return -1;
  }
  stream->position = stream->bound_start;
  s->eos = FALSE;
  DropAhead(s);
  return 0;
}
gint64 SeamSeek(GMimeStream* stream, gint64 offset, GMimeSeekWhence whence) {
  auto* s = reinterpret_cast<SeamStream*>(stream);
  // The descriptor stands ahead of the stream's position by what was read ahead.
  if (whence == GMIME_STREAM_SEEK_CUR) {
    // A relative seek is turned into an absolute one from the stream's own position. For example,
    // after 10 bytes are served from a 65536-byte batch, the position is 10 but the descriptor
    // stands at 65536. A current-relative seek of 5 must therefore become an absolute seek to 15.
    offset += stream->position;
    whence = GMIME_STREAM_SEEK_SET;
  }
  const off_t at = sys::LSeek(s->fd, static_cast<off_t>(offset), static_cast<int>(whence));
  if (at < 0) return -1;
  stream->position = at;
  s->eos = FALSE;
  DropAhead(s);
  return at;
}
gint64 SeamTell(GMimeStream* stream) { return stream->position; }
// The length is the fstat size less bound_start. It ignores the position and any written bytes
// still pending.
gint64 SeamLength(GMimeStream* stream) {
  auto* s = reinterpret_cast<SeamStream*>(stream);
  struct stat st {};
  if (sys::FStat(s->fd, &st) < 0) return -1;
  return st.st_size - stream->bound_start;
}
// Substreams are not offered: every range gives null.
GMimeStream* SeamSubstream(GMimeStream*, gint64, gint64) { return nullptr; }

// Goes through SeamClose, so the buffers are freed and an owned descriptor is closed even if no
// one closed the stream. It then chains to the parent class's finalize.
void SeamFinalize(GObject* object) {
  SeamClose(GMIME_STREAM(object));
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

// Fills in the GMimeStream virtual functions when the class is first created.
void SeamClassInit(gpointer klass, gpointer) {
  auto* stream = static_cast<GMimeStreamClass*>(klass);
  stream->read = SeamRead;
  stream->write = SeamWrite;
  stream->flush = SeamFlush;
  stream->close = SeamClose;
  stream->eos = SeamEos;
  stream->reset = SeamReset;
  stream->seek = SeamSeek;
  stream->tell = SeamTell;
  stream->length = SeamLength;
  stream->substream = SeamSubstream;
  G_OBJECT_CLASS(klass)->finalize = SeamFinalize;
}

// The function-local static registers the type once, on the first call, even when several threads
// call at the same time.
GType seam_stream_get_type() {
  static const GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(SeamStreamClass);
    info.class_init = SeamClassInit;
    info.instance_size = sizeof(SeamStream);
    return g_type_register_static(GMIME_TYPE_STREAM, "VozezSeamStream", &info, GTypeFlags(0));
  }();
  return type;
}

/// A stream on `fd`, closing it at the end when `owned`.
SeamStream* NewSeamStream(int fd, bool owned, bool socket) {
  // Every field is set explicitly after allocation. g_mime_stream_construct with bounds 0 and -1
  // makes the stream start at offset 0 with no end bound.
  auto* s = static_cast<SeamStream*>(g_object_new(seam_stream_get_type(), nullptr));
  s->fd = fd;
  s->owned = owned;
  s->socket = socket;
  s->eos = FALSE;
  s->error = 0;
  s->pending = nullptr;
  s->ahead = nullptr;
  s->aheadAt = 0;
  g_mime_stream_construct(GMIME_STREAM(s), 0, -1);
  return s;
}

// Holds one GObject reference and drops it at scope exit, so every return path in WriteMimeMessage
// releases its GMime objects. Copying is deleted so the same reference is never dropped twice.
template <class T>
struct GUnref {
  T* p;
  explicit GUnref(T* q) : p(q) {}
  ~GUnref() {
    if (p) g_object_unref(p);
  }
  GUnref(const GUnref&) = delete;
  GUnref& operator=(const GUnref&) = delete;
};

// g_mime_init runs once per process, however many threads send mail.
void InitGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// The extension counts only when the last dot comes after the last slash. "Report.PNG" lowercases
// to ".png" and gives image/png. "dir.v2/file" has no extension and gives
// application/octet-stream. Only ASCII A to Z are lowercased.
const char* ContentTypeFor(const std::string& name) {
  struct Row {
    const char* ext;
    const char* type;
  };
  static const Row rows[] = {{".bmp", "image/bmp"}, {".jpg", "image/jpeg"}, {".png", "image/png"},
                             {".log", "text/plain"}, {".txt", "text/plain"}, {".xml", "application/xml"}};
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && name.find('/', dot) == std::string::npos) {
    std::string ext = name.substr(dot);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (const Row& row : rows)
      if (ext == row.ext) return row.type;
  }
  return "application/octet-stream";
}

// Any class other than CC or BCC, including unknown values, becomes To.
GMimeAddressType AddressType(unsigned recipClass) {
  switch (recipClass) {
    case MAPI_CC: return GMIME_ADDRESS_TYPE_CC;
    case MAPI_BCC: return GMIME_ADDRESS_TYPE_BCC;
    default: return GMIME_ADDRESS_TYPE_TO;
  }
}

/// The result for an attachment that cannot be opened.
int OpenFailure(int err) { return err == ENOENT || err == ENOTDIR ? MAPI_E_ATTACHMENT_NOT_FOUND : MAPI_E_ATTACHMENT_OPEN_FAILURE; }

/// Opens every attachment for reading (descriptors in `fds`), or returns the
/// result for the first that cannot be opened (then none stays open).
int OpenAttachments(const MailMessage& message, std::vector<int>& fds) {
  for (const MailAttachment& a : message.Attachments) {
    const int fd = sys::Open(a.PathName.c_str(), O_RDONLY);
    struct stat st {};
    // Opening a folder read-only can succeed, so fstat detects it and reports EISDIR. OpenFailure
    // maps that to an open failure, not to "not found".
    int err = fd < 0 ? errno : (sys::FStat(fd, &st) < 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : 0));
    if (err != 0) {
      if (fd >= 0) sys::Close(fd);
      // On failure every descriptor opened so far is closed and fds emptied, so the caller never
      // holds a partial set.
      for (int open : fds) sys::Close(open);
      fds.clear();
      return OpenFailure(err);
    }
    fds.push_back(fd);
  }
  return SUCCESS_SUCCESS;
}

}  // namespace

// Opens every attachment first, so a missing file fails before any byte reaches fd. It then builds
// a multipart/mixed message: a plain-text part, then each attachment base64-encoded and read from
// its descriptor through a SeamStream. The message is written to fd with Unix line ends and
// flushed. On a write or flush failure, errno is set and MAPI_E_ATTACHMENT_WRITE_FAILURE returned.
// fd itself is never closed here.
int WriteMimeMessage(const MailMessage& message, int fd) {
  InitGMime();
  std::vector<int> fds;
  if (int rc = OpenAttachments(message, fds)) return rc;

  GUnref<GMimeMessage> msg(g_mime_message_new(TRUE));
  g_mime_message_set_subject(msg.p, OneLine(message.Subject).c_str(), "utf-8");
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(msg.p, now);
  g_date_time_unref(now);
  for (const MailRecipient& r : message.Recipients) {
    const std::string address = OneLine(r.Address);
    const std::string name = OneLine(r.Name);
    if (address.empty()) continue;  // addresses no one
    // Only when the display name equals the address is the text parsed as an address list. An
    // entry like "a@x, b@y" can then add several mailboxes with their own names. Otherwise, or
    // when parsing yields nothing, the pair is added as one mailbox.
    InternetAddressList* parsed = name == address ? internet_address_list_parse(nullptr, address.c_str()) : nullptr;
    InternetAddressList* into = g_mime_message_get_addresses(msg.p, AddressType(r.RecipClass));
    if (parsed && internet_address_list_length(parsed) > 0) {
      internet_address_list_append(into, parsed);
    } else {
      // The name is shown only when it differs from the address.
      g_mime_message_add_mailbox(msg.p, AddressType(r.RecipClass), name == address ? nullptr : name.c_str(),
                                 address.c_str());
    }
    // The parsed entries were appended into the message's list, so the parsed list's own reference
    // is released here.
    if (parsed) g_object_unref(parsed);
  }

  GUnref<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
  GUnref<GMimeTextPart> text(g_mime_text_part_new_with_subtype("plain"));
  g_mime_text_part_set_text(text.p, message.NoteText.c_str());
  g_mime_multipart_add(mixed.p, GMIME_OBJECT(text.p));
  for (std::size_t i = 0; i < message.Attachments.size(); ++i) {
    const MailAttachment& a = message.Attachments[i];
    const std::string shown = OneLine(a.FileName);
    GUnref<GMimePart> part(g_mime_part_new_with_type("application", "octet-stream"));
    // The content type comes from the shown file name's extension, not from the path on disk.
    GMimeContentType* type = g_mime_content_type_parse(nullptr, ContentTypeFor(shown));
    g_mime_object_set_content_type(GMIME_OBJECT(part.p), type);
    g_object_unref(type);
    g_mime_part_set_filename(part.p, shown.c_str());
    // The stream takes ownership of the attachment's descriptor. Setting fds[i] to -1 records that
    // the vector no longer owns it.
    GUnref<SeamStream> source(NewSeamStream(fds[i], true, false));
    fds[i] = -1;
    GUnref<GMimeDataWrapper> content(
        g_mime_data_wrapper_new_with_stream(GMIME_STREAM(source.p), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part.p, content.p);
    // Base64 is forced so that attachment bytes of any value pass through unchanged.
    g_mime_part_set_content_encoding(part.p, GMIME_CONTENT_ENCODING_BASE64);
    g_mime_multipart_add(mixed.p, GMIME_OBJECT(part.p));
  }
  g_mime_message_set_mime_part(msg.p, GMIME_OBJECT(mixed.p));

  struct stat st {};
  // fstat decides the write call: sockets are written with send, files and pipes with write.
  const bool socket = sys::FStat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
  // Not owned: the caller keeps and closes fd.
  GUnref<SeamStream> out(NewSeamStream(fd, false, socket));
  GMimeFormatOptions* options = g_mime_format_options_new();
  // Unix line ends for sendmail and files; the MTA makes CR LF on the wire.
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_UNIX);
  const ssize_t written = g_mime_object_write_to_stream(GMIME_OBJECT(msg.p), options, GMIME_STREAM(out.p));
  // The flush is needed because SeamWrite can leave up to 64 KiB pending, and SeamClose would
  // discard it. It runs only when the write succeeded.
  const int flushed = written < 0 ? -1 : g_mime_stream_flush(GMIME_STREAM(out.p));
  g_mime_format_options_free(options);
  if (written < 0 || flushed < 0) {
    // errno carries the cause to callers. SendToPickup checks it for ENOSPC.
    errno = out.p->error ? out.p->error : EIO;
    return MAPI_E_ATTACHMENT_WRITE_FAILURE;
  }
  return SUCCESS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Kept files and the pickup folder

namespace {

// Guards keptFiles and keptOwner, which both the sweep and SendByMailClient change.
std::mutex keptMutex;
std::vector<std::string> keptFiles;  // this process's files in the keep folder
pid_t keptOwner = 0;                 // the process that kept them (a forked child does not remove them)
std::string pickupFolder;

// One day in seconds (86400). Files in the keep folder older than this are removed by the sweep.
constexpr time_t kKeepSeconds = 24 * 60 * 60;

// The destructor of this static object runs at normal process exit and sweeps the kept files once
// more.
struct SweepAtExit {
  ~SweepAtExit() { SweepKeptMailFiles(); }
} sweepAtExit;

// Unlinks each transient attachment at its recorded path. The return value is always 0.
int RemoveTransients(const MailMessage& message) {
  for (const MailAttachment& a : message.Attachments)
    if (a.Transient) sys::Unlink(a.PathName.c_str());
  return 0;
}

}  // namespace

// The folder name is the temp path with "vozez-mail-<uid>" appended directly. With a temp path of
// "/tmp/" and uid 1000, this gives "/tmp/vozez-mail-1000". An existing folder is accepted only
// after the checks below.
int MailKeepFolder(std::string& folder) {
  std::string tmp;
  if (int rc = GetTempPath(tmp, 4096)) return rc;
  const uid_t uid = sys::GetUid();
  const std::string dir = tmp + "vozez-mail-" + std::to_string(uid);
  if (sys::Mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST) return errno;
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at that name fails the S_ISDIR test with
  // ENOTDIR.
  if (sys::LStat(dir.c_str(), &st) < 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // Another user's folder, or one others can enter, is not private.
  if (st.st_uid != uid || (st.st_mode & 077) != 0) return EPERM;
  folder = dir;
  return 0;
}

// Two passes. First it removes the files this process kept, unless this is a forked child. Then it
// removes regular files in the keep folder, left by any process of this user, whose modification
// time is over kKeepSeconds old. Names starting with '.' are skipped. Paths are collected first
// and unlinked after closedir, so the folder is not changed while it is being read.
void SweepKeptMailFiles() {
  std::lock_guard<std::mutex> lock(keptMutex);
  if (keptOwner == sys::GetPid())
    for (const std::string& f : keptFiles) sys::Unlink(f.c_str());
  keptFiles.clear();
  std::string tmp;
  if (GetTempPath(tmp, 4096) != 0) return;
  const std::string dir = tmp + "vozez-mail-" + std::to_string(sys::GetUid());
  struct stat st {};
  if (sys::LStat(dir.c_str(), &st) < 0 || !S_ISDIR(st.st_mode) || st.st_uid != sys::GetUid()) return;
  DIR* d = sys::OpenDir(dir.c_str());
  if (!d) return;
  const time_t now = time(nullptr);
  std::vector<std::string> old;
  while (struct dirent* e = sys::ReadDir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string path = dir + "/" + e->d_name;
    struct stat fs {};
    if (sys::LStat(path.c_str(), &fs) == 0 && S_ISREG(fs.st_mode) && now - fs.st_mtime > kKeepSeconds)
      old.push_back(path);
  }
  sys::CloseDir(d);
  for (const std::string& f : old) sys::Unlink(f.c_str());
}

// An empty folder, which is the initial value, makes SendMail use one of the other two routes.
void SetMailPickupFolder(const std::string& folder) { pickupFolder = folder; }
const std::string& MailPickupFolder() { return pickupFolder; }

// ---------------------------------------------------------------------------
// Sending

namespace {

/// Waits for `pid` and maps its exit.
int WaitResult(pid_t pid, MailTool tool) {
  int status = 0;
  // A failed wait gives MAPI_E_FAILURE. A child ended by a signal passes -1, which no table row
  // matches.
  if (sys::WaitPid(pid, &status, 0) < 0) return MAPI_E_FAILURE;
  return MailResultForExit(tool, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// ENOENT from the spawn means the tool is not installed, so mail is reported as not supported.
int SpawnResult(int err) { return err == ENOENT ? MAPI_E_NOT_SUPPORTED : MAPI_E_FAILURE; }

// The pointers point into the strings in args, so args must outlive the result and stay unchanged
// while it is used. The final null ends argv, as exec requires.
std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Creates mail-<seconds>-<counter>.eml with O_EXCL. An existing name makes the open fail with
// EEXIST, and the loop retries with the next counter value, so two sends in the same second get
// different files.
int SendToPickup(const MailMessage& message) {
  static unsigned counter = 0;
  for (;;) {
    const std::string name =
        pickupFolder + "/mail-" + std::to_string(time(nullptr)) + "-" + std::to_string(++counter) + ".eml";
    const int fd = sys::Open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errno == ENOSPC ? MAPI_E_DISK_FULL : MAPI_E_FAILURE;
    const int rc = WriteMimeMessage(message, fd);
    // errno is saved before Close can overwrite it, for the ENOSPC test below.
    const int err = errno;
    sys::Close(fd);
    if (rc != SUCCESS_SUCCESS) {
      // A failed message is deleted, so the pickup folder never holds a truncated file.
      sys::Unlink(name.c_str());
      if (rc == MAPI_E_ATTACHMENT_WRITE_FAILURE && err == ENOSPC) return MAPI_E_DISK_FULL;
    }
    return rc;
  }
}

// Probes the attachments first, so a missing file fails before any tool starts. The tool's
// standard input is one end of an AF_UNIX socket pair, and the message is written to the other
// end; WriteMimeMessage sees a socket and uses send. "-t" takes recipients from the headers, and
// "-oi" stops a line with a lone dot from ending the input.
int SendBySendmail(const MailMessage& message) {
  std::vector<int> probe;
  if (int rc = OpenAttachments(message, probe)) return rc;
  for (int fd : probe) sys::Close(fd);

  int fds[2];
  if (sys::SocketPair(AF_UNIX, SOCK_STREAM, 0, fds) < 0) return MAPI_E_FAILURE;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
  pid_t pid = -1;
  int err = ENOENT;
  // Not every system puts the MTA's folder on PATH.
  for (const char* tool : {"sendmail", "/usr/sbin/sendmail", "/usr/lib/sendmail"}) {
    std::vector<std::string> args{tool, "-t", "-oi"};
    err = sys::SpawnP(&pid, tool, &actions, nullptr, Argv(args).data(), environ);
    // Tries the next candidate only while spawning fails with ENOENT. Success or any other error
    // ends the search.
    if (err != ENOENT) break;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its copy of the child's end at once, so only the child holds it.
  sys::Close(fds[1]);
  if (err != 0) {
    sys::Close(fds[0]);
    return SpawnResult(err);
  }
  const int rc = WriteMimeMessage(message, fds[0]);
  sys::Close(fds[0]);  // end of the message
  // The wait comes after closing, so the tool has seen the end of its input and can exit.
  const int exit = WaitResult(pid, MailTool::Sendmail);
  // A tool that failed explains more than the broken pipe it left.
  if (exit != SUCCESS_SUCCESS) return exit;
  return rc;
}

// The message is taken by value, so the new paths of moved files stay local. The caller's copy
// keeps the original paths, which SendMail's RemoveTransients then finds already gone.
int SendByMailClient(MailMessage message) {
  std::vector<int> probe;
  if (int rc = OpenAttachments(message, probe)) return rc;
  for (int fd : probe) sys::Close(fd);

  // A client that never got the message never reads the kept files.
  struct DropKeptOnFailure {
    const MailMessage& message;
    // Starts as failure, so every early return that does not record success unlinks the transient
    // files. This includes files already moved, because the move loop updates PathName.
    int result = MAPI_E_FAILURE;
    ~DropKeptOnFailure() {
      if (result == SUCCESS_SUCCESS) return;
      for (const MailAttachment& a : message.Attachments)
        if (a.Transient) sys::Unlink(a.PathName.c_str());
    }
  } drop{message};
  // The client reads the files after xdg-email has returned: transient ones
  // move into the private folder and stay there for a while.
  bool anyTransient = false;
  for (const MailAttachment& a : message.Attachments) anyTransient = anyTransient || a.Transient;
  if (anyTransient) {
    std::string folder;
    // Each early return stores its result in drop, so the destructor sees the failure and deletes
    // the files.
    if (MailKeepFolder(folder) != 0) return drop.result = MAPI_E_ATTACHMENT_WRITE_FAILURE;
    for (MailAttachment& a : message.Attachments) {
      if (!a.Transient) continue;
      const auto slash = a.PathName.rfind('/');
      // The kept file keeps the original base name. For example, "/a/b/report.txt" becomes
      // "<folder>/report.txt".
      const std::string kept = folder + "/" + a.PathName.substr(slash == std::string::npos ? 0 : slash + 1);
      if (sys::Rename(a.PathName.c_str(), kept.c_str()) < 0) return drop.result = MAPI_E_ATTACHMENT_WRITE_FAILURE;
      a.PathName = kept;
      std::lock_guard<std::mutex> lock(keptMutex);
      keptFiles.push_back(kept);
      keptOwner = sys::GetPid();
    }
  }

  std::vector<std::string> args{"xdg-email", "--utf8"};
  std::string to;
  for (const MailRecipient& r : message.Recipients) {
    const std::string address = OneLine(r.Address);
    if (address.empty()) continue;  // addresses no one
    // CC and BCC addresses are passed as option values. To addresses are percent-encoded and
    // joined with commas into the mailto URI. For example, "a@x" and "b c@y" give
    // "mailto:a@x,b%20c@y".
    if (r.RecipClass == MAPI_CC || r.RecipClass == MAPI_BCC) {
      args.push_back(r.RecipClass == MAPI_CC ? "--cc" : "--bcc");
      args.push_back(address);
    } else {
      to += (to.empty() ? "" : ",") + PercentEncode(address);
    }
  }
  if (!message.Subject.empty()) {
    args.push_back("--subject");
    args.push_back(OneLine(message.Subject));
  }
  if (!message.NoteText.empty()) {
    args.push_back("--body");
    // The body is passed unchanged, line breaks included.
    args.push_back(message.NoteText);
  }
  for (const MailAttachment& a : message.Attachments) {
    args.push_back("--attach");
    args.push_back(SafePath(a.PathName));
  }
  // Recipients travel in the URI, so none is ever read as an option.
  args.push_back("mailto:" + to);
  pid_t pid = -1;
  const int err = sys::SpawnP(&pid, "xdg-email", nullptr, nullptr, Argv(args).data(), environ);
  // The xdg-email exit status goes through the XdgEmail rows. The result stored in drop decides
  // whether moved files stay (success) or are deleted.
  drop.result = err != 0 ? SpawnResult(err) : WaitResult(pid, MailTool::XdgEmail);
  return drop.result;
}

}  // namespace

// Old kept files are swept first. The route is then picked in order: the pickup folder if one is
// set, the mail client if dialog is true, otherwise sendmail.
int SendMail(const MailMessage& message, bool dialog) {
  SweepKeptMailFiles();
  int rc;
  if (!pickupFolder.empty())
    rc = SendToPickup(message);
  else if (dialog)
    rc = SendByMailClient(message);
  else
    rc = SendBySendmail(message);
  // Whatever happened: transients not moved into the keep folder go now.
  RemoveTransients(message);
  return rc;
}

// Returns an errno value, not a MAPI result. Success means only that xdg-open started; its exit
// status is never checked.
int OpenDocument(const std::string& target) {
  std::vector<std::string> args{"xdg-open", SafePath(target)};
  pid_t pid = -1;
  const int err = sys::SpawnP(&pid, "xdg-open", nullptr, nullptr, Argv(args).data(), environ);
  if (err != 0) return err;
  // Reaped in the background: the caller never waits, and no zombie stays.
  std::thread([pid] {
    int status = 0;
    sys::WaitPid(pid, &status, 0);
  }).detach();
  return 0;
}

}  // namespace vozez::platform
