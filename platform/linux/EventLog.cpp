// The event log store: .evt files shared by processes through flock (a
// writer holds the file exclusively for one append, a reader shared for one
// read), with a per-handle index of record offsets.
#include "platform/EventLog.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "platform/MessageFile.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "platform/Utf16.h"
#include "platform/WinError.h"
#include "platform/linux/Syscall.h"

namespace vozez::platform {

namespace {

// Written as word 1 of the header and as bytes 4 to 7 of every record; a frame without it is
// treated as corrupt.
constexpr std::uint32_t kSignature = 0x654C664C;  // "LfLe"
// The four marker words that follow the size in every end-of-file record; EncodeEof reproduces
// them, so CloseWriter can compare a stored end-of-file record byte for byte.
constexpr std::uint32_t kEofMarks[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
// Upper bound on a whole record, trailing length included: BuildRecord refuses longer records and
// ReadRecordAt treats a larger length field as corruption.
constexpr std::uint32_t kMaxRecordSize = 0x7FFFF;
// The smallest possible frame is the fixed part plus the trailing 4-byte length, so a length field
// below this cannot describe a record.
constexpr std::uint32_t kMinRecordSize = kEventRecordFixedSize + 4;

// Assembles the value byte by byte, least significant first, so the file layout depends on neither
// the host's byte order nor its alignment.
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// The writers mirror Get32 and Get16: the lowest byte goes to the lowest address.
void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Append32(std::string& s, std::uint32_t v) {
  std::uint8_t b[4];
  Put32(b, v);
  s.append(reinterpret_cast<const char*>(b), 4);
}

// Start and End are the file offsets of the oldest record and of the end-of-file record. Current
// is the number the next record gets. Oldest is the number of the oldest record, or 0 when the log
// holds none.
struct Header {
  std::uint32_t Start = kEvtHeaderSize;
  std::uint32_t End = kEvtHeaderSize;
  std::uint32_t Current = 1;
  std::uint32_t Oldest = 0;
  std::uint32_t MaxSize = kDefaultEventLogSize;
  std::uint32_t Flags = 0;
  std::uint32_t Retention = 0;

  bool Wrapped() const { return (Flags & kEvtFlagWrap) != 0; }
  // Oldest 5 with Current 9 means records 5 to 8, a count of 4. Oldest 0 means empty whatever
  // Current holds, so numbering carries on after the log empties.
  std::uint32_t Count() const { return Oldest == 0 ? 0 : Current - Oldest; }
  // Compares every field; RefreshIndex uses it to skip all file reads when the header has not
  // changed since the index was built.
  bool operator==(const Header&) const = default;
};

// Lays out 12 little-endian words: the header size first and last, the signature, two words fixed
// at 1, then Start, End, Current, Oldest, MaxSize, Flags and Retention at bytes 16 to 40, the
// offsets DecodeHeader reads back.
void EncodeHeader(const Header& h, std::uint8_t* b) {
  const std::uint32_t v[12] = {kEvtHeaderSize, kSignature, 1,           1,       h.Start,     h.End,
                               h.Current,      h.Oldest,   h.MaxSize, h.Flags, h.Retention, kEvtHeaderSize};
  for (int i = 0; i < 12; ++i) Put32(b + 4 * i, v[i]);
}

bool DecodeHeader(const std::uint8_t* b, Header* h) {
  // Only the framing words are checked here; the two fixed words at bytes 8 and 12 are not.
  if (Get32(b) != kEvtHeaderSize || Get32(b + 4) != kSignature || Get32(b + 44) != kEvtHeaderSize) return false;
  h->Start = Get32(b + 16);
  h->End = Get32(b + 20);
  h->Current = Get32(b + 24);
  h->Oldest = Get32(b + 28);
  h->MaxSize = Get32(b + 32);
  h->Flags = Get32(b + 36);
  h->Retention = Get32(b + 40);
  // Offsets must lie in the data area and be 4-byte aligned; the counts
  // must be sane.
  if (h->MaxSize < kMinEventLogSize || h->MaxSize % 4 != 0) return false;
  if (h->Start < kEvtHeaderSize || h->End < kEvtHeaderSize || h->Start % 4 || h->End % 4) return false;
  // Both offsets must lie below MaxSize, where a ring ends; whether End also lies inside the
  // actual file is checked by OpenLogFile against the file size.
  if (h->Start >= h->MaxSize || h->End >= h->MaxSize) return false;
  if (h->Oldest != 0 && h->Current < h->Oldest) return false;
  // A log that never wrapped keeps its oldest record right after the header, so any other Start
  // means the header is damaged.
  if (!h->Wrapped() && h->Start != kEvtHeaderSize) return false;
  return true;
}

/// Appends the end-of-file record for the header `h` to `s`.
void AppendEof(std::string& s, const Header& h) {
  // Ten words: the size first and last, the four markers, then the start offset (End when the log
  // is empty), End, Current and Oldest. The record therefore changes with every append and must be
  // rewritten each time.
  const std::uint32_t v[10] = {kEvtEofSize, kEofMarks[0], kEofMarks[1], kEofMarks[2],
                               kEofMarks[3], h.Count() == 0 ? h.End : h.Start,
                               h.End,        h.Current,    h.Oldest,     kEvtEofSize};
  // Appends in place, so AppendRecord can write a record and the new end-of-file record behind it
  // with one WriteRing call.
  const std::size_t at = s.size();
  s.resize(at + sizeof v);
  for (int i = 0; i < 10; ++i) Put32(reinterpret_cast<std::uint8_t*>(s.data() + at + 4 * i), v[i]);
}

std::string EncodeEof(const Header& h) {
  std::string s;
  AppendEof(s, h);
  return s;
}

/// The fields of an entry to write, borrowed from the caller.
struct EntryView {
  std::uint16_t type = 0, category = 0;
  std::uint32_t id = 0;
  // Borrowed: the vector and the buffers must outlive the BuildRecord call that reads them. A null
  // strings pointer means no strings.
  const std::vector<std::string>* strings = nullptr;
  const std::uint8_t* sid = nullptr;
  std::size_t sidSize = 0;
  const std::uint8_t* data = nullptr;
  std::size_t dataSize = 0;
  std::uint32_t time = 0;  // 0: the time written
};

EntryView ViewOf(const EventEntry& e) {
  // Aggregate initialisation in field order; a TimeGenerated of 0 keeps the meaning "use the time
  // written".
  return {e.EventType,       e.Category,     e.EventID,        &e.Strings,    e.UserSid.data(),
          e.UserSid.size(), e.Data.data(), e.Data.size(), e.TimeGenerated};
}

// Builds the record in r in this order: a zero-filled fixed part, the UTF-16LE source and computer
// names each with a two-byte terminator, padding to 4, the SID, the strings, the data, padding
// again, and the total length as the last word. The fixed part is filled last, once every offset
// is known. On an error r may hold a partial record.
std::uint32_t BuildRecord(std::string_view source, std::string_view computer, const EntryView& e,
                          std::uint32_t recordNumber, std::uint32_t timeWritten, std::string& r) {
  const std::size_t nStrings = e.strings ? e.strings->size() : 0;
  // More than 256 strings is refused before anything is written.
  if (nStrings > 256) return ERROR_INVALID_PARAMETER;
  if (e.sidSize != 0) {
    // A SID is accepted only with revision byte 1, at most 15 sub-authorities and exactly 8 bytes
    // plus 4 per sub-authority; 5 sub-authorities need 28 bytes. Every accepted size is a multiple
    // of 4, so the strings after it stay aligned.
    if (e.sidSize < 8 || e.sid[0] != 1 || e.sid[1] > 15 || e.sidSize != 8u + 4u * e.sid[1]) return ERROR_INVALID_SID;
  }
  r.assign(kEventRecordFixedSize, '\0');
  AppendUtf16le(r, source);
  r.append(2, '\0');
  AppendUtf16le(r, computer);
  r.append(2, '\0');
  // Pads to a 4-byte boundary: at size 62 two zero bytes are added, at size 64 none.
  r.append((4 - r.size() % 4) % 4, '\0');
  const auto sidOffset = static_cast<std::uint32_t>(r.size());
  r.append(reinterpret_cast<const char*>(e.sid), e.sidSize);
  const auto stringOffset = static_cast<std::uint32_t>(r.size());
  for (std::size_t i = 0; i < nStrings; ++i) {
    AppendUtf16le(r, (*e.strings)[i]);
    r.append(2, '\0');
  }
  const auto dataOffset = static_cast<std::uint32_t>(r.size());
  r.append(reinterpret_cast<const char*>(e.data), e.dataSize);
  r.append((4 - r.size() % 4) % 4, '\0');
  // The trailing length word counts toward the limit.
  if (r.size() + 4 > kMaxRecordSize) return ERROR_INVALID_PARAMETER;
  const auto len = static_cast<std::uint32_t>(r.size() + 4);
  Append32(r, len);
  auto* p = reinterpret_cast<std::uint8_t*>(r.data());
  Put32(p + 0, len);
  // ReadEventRecordFields hands these bytes back as Reserved.
  Put32(p + 4, kSignature);
  Put32(p + 8, recordNumber);
  // TimeGenerated is the entry's own time when it is set, otherwise the time written.
  Put32(p + 12, e.time != 0 ? e.time : timeWritten);
  Put32(p + 16, timeWritten);
  Put32(p + 20, e.id);
  Put16(p + 24, e.type);
  Put16(p + 26, static_cast<std::uint16_t>(nStrings));
  Put16(p + 28, e.category);
  // ReservedFlags and ClosingRecordNumber (bytes 30 and 32 to 35) are always zero here.
  Put16(p + 30, 0);
  Put32(p + 32, 0);
  Put32(p + 36, stringOffset);
  Put32(p + 40, static_cast<std::uint32_t>(e.sidSize));
  Put32(p + 44, sidOffset);
  Put32(p + 48, static_cast<std::uint32_t>(e.dataSize));
  Put32(p + 52, dataOffset);
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// File access

std::uint32_t LastError() { return WinErrorFromErrno(errno); }

// Reads exactly n bytes at off and repeats after short reads. Reaching the end of the file first
// fails with errno EIO, which ReadHeader reports as a corrupt file rather than a file error.
bool PReadAll(int fd, void* buf, std::size_t n, off_t off) {
  auto* p = static_cast<std::uint8_t*>(buf);
  while (n > 0) {
    const ssize_t r = sys::PRead(fd, p, n, off);
    if (r < 0) return false;
    if (r == 0) {
      errno = EIO;
      return false;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
    off += r;
  }
  return true;
}

/// The data area of a wrapped file is the ring [0x30, MaxSize); before the
/// wrap the records lie one after the other from 0x30.
std::uint32_t RingSize(const Header& h) { return h.MaxSize - kEvtHeaderSize; }

// Moves an offset on by len and, in a ring, wraps past MaxSize back to the header end. With
// MaxSize 0x10000, offset 0xFFF0 and length 0x20, the sum 0x10010 becomes 0x40. Unwrapped offsets
// are plain sums.
std::uint32_t Advance(const Header& h, std::uint32_t off, std::uint32_t len) {
  std::uint64_t next = static_cast<std::uint64_t>(off) + len;
  if (h.Wrapped() && next >= h.MaxSize) next = next - h.MaxSize + kEvtHeaderSize;
  return static_cast<std::uint32_t>(next);
}

// Continues a read that crosses the ring's end at the header end: with MaxSize 0x10000, 0x20 bytes
// at 0xFFF0 are read as 0x10 bytes from 0xFFF0 and 0x10 bytes from 0x30. A length above the ring
// size is refused, since it would overlap itself.
bool ReadRing(int fd, const Header& h, std::uint32_t off, void* buf, std::uint32_t len) {
  auto* p = static_cast<std::uint8_t*>(buf);
  if (h.Wrapped()) {
    if (len > RingSize(h)) return false;
    const std::uint32_t first = std::min(len, h.MaxSize - off);
    if (!PReadAll(fd, p, first, off)) return false;
    return first == len || PReadAll(fd, p + first, len - first, kEvtHeaderSize);
  }
  return PReadAll(fd, p, len, off);
}

// Splits a write at MaxSize the same way ReadRing splits a read; the length is not checked against
// the ring size.
bool WriteRing(int fd, const Header& h, std::uint32_t off, const void* buf, std::uint32_t len) {
  const auto* p = static_cast<const std::uint8_t*>(buf);
  if (h.Wrapped()) {
    const std::uint32_t first = std::min(len, h.MaxSize - off);
    if (!sys::PWriteAll(fd, p, first, off)) return false;
    return first == len || sys::PWriteAll(fd, p + first, len - first, kEvtHeaderSize);
  }
  return sys::PWriteAll(fd, p, len, off);
}

// A file shorter than the header reports as corrupt; other read failures map their errno to a
// Windows code.
std::uint32_t ReadHeader(int fd, Header* h) {
  std::uint8_t b[kEvtHeaderSize];
  if (!PReadAll(fd, b, sizeof b, 0)) return errno == EIO ? ERROR_EVENTLOG_FILE_CORRUPT : LastError();
  return DecodeHeader(b, h) ? ERROR_SUCCESS : ERROR_EVENTLOG_FILE_CORRUPT;
}

std::uint32_t WriteHeader(int fd, const Header& h) {
  std::uint8_t b[kEvtHeaderSize];
  EncodeHeader(h, b);
  return sys::PWriteAll(fd, b, sizeof b, 0) ? ERROR_SUCCESS : LastError();
}

/// Reads the whole record at `off` and checks its frame: length, signature,
/// trailing length and, when `number` is not 0, its record number.
std::uint32_t ReadRecordAt(int fd, const Header& h, std::uint32_t off, std::uint32_t number, std::string* out) {
  // The length is read and range-checked before the buffer is sized from it, so a damaged length
  // field cannot cause a huge allocation or a read longer than the ring.
  std::uint8_t lenBytes[4];
  if (!ReadRing(fd, h, off, lenBytes, 4)) return ERROR_EVENTLOG_FILE_CORRUPT;
  const std::uint32_t len = Get32(lenBytes);
  if (len < kMinRecordSize || len % 4 != 0 || len > kMaxRecordSize || len > RingSize(h))
    return ERROR_EVENTLOG_FILE_CORRUPT;
  out->resize(len);
  auto* p = reinterpret_cast<std::uint8_t*>(out->data());
  if (!ReadRing(fd, h, off, p, len)) return ERROR_EVENTLOG_FILE_CORRUPT;
  // The leading and trailing length words must agree, which catches a record whose end was never
  // written.
  if (Get32(p + 4) != kSignature || Get32(p + len - 4) != len) return ERROR_EVENTLOG_FILE_CORRUPT;
  if (number != 0 && Get32(p + 8) != number) return ERROR_EVENTLOG_FILE_CORRUPT;
  return ERROR_SUCCESS;
}

/// Holds flock on a file for one scope.
class FileLock {
 public:
  // Blocks until flock grants the lock. When it fails, ok() is false and the destructor leaves the
  // file alone. Locks on different open file descriptions conflict even within one process.
  FileLock(int fd, bool exclusive) : fd_(fd) { ok_ = sys::Flock(fd, exclusive ? LOCK_EX : LOCK_SH) == 0; }
  ~FileLock() {
    if (ok_) sys::Flock(fd_, LOCK_UN);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_;
};

/// Every process that has the log open for writing holds a shared open file
/// description lock on this byte, far beyond any data; the kernel drops it
/// when the process dies.
constexpr off_t kWriterByte = std::numeric_limits<off_t>::max() - 15;

// Describes the one-byte range at kWriterByte. A read lock on it marks a live writer, and probing
// it with a write lock finds any such reader.
struct flock WriterLock(short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);  // l_pid must be 0 for open file description locks
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kWriterByte;
  fl.l_len = 1;
  return fl;
}

/// Whether a writer other than the holder of `fd` has the log open (true
/// when that cannot be told).
bool OtherWriters(int fd) {
  struct flock fl = WriterLock(F_WRLCK);
  // F_OFD_GETLK reports a lock that would conflict with the probe, and a lock held through this
  // same open file description never does, so only other descriptions count. A failed query
  // answers true, so a possibly live writer's file is neither repaired nor marked clean.
  if (sys::Fcntl(fd, F_OFD_GETLK, &fl) == -1) return true;
  return fl.l_type != F_UNLCK;
}

/// Walks the records of [Start, End) and calls `f(number, offset, record)`
/// for each; stops at the first that is not whole. Returns the offset after
/// the last good record and the number of good records.
template <class F>
std::pair<std::uint32_t, std::uint32_t> WalkRecords(int fd, const Header& h, std::uint32_t from,
                                                    std::uint32_t firstNumber, std::uint32_t limit, F f) {
  std::uint32_t off = from;
  std::uint32_t n = 0;
  std::string rec;
  // Stops after limit records, at End, or at the first record whose frame or number is wrong, so
  // the returned offset always ends a good run.
  while (n < limit && off != h.End) {
    // Each record must carry the number after the previous one, starting at firstNumber.
    if (ReadRecordAt(fd, h, off, firstNumber + n, &rec) != ERROR_SUCCESS) break;
    f(firstNumber + n, off, rec);
    off = Advance(h, off, static_cast<std::uint32_t>(rec.size()));
    ++n;
  }
  return {off, n};
}

/// Makes a dirty (or damaged) file consistent: keeps the records from the
/// oldest that are whole and numbered in order, ends the log after them with
/// an end-of-file record and clears the dirty flag. Called with the file
/// locked exclusively.
std::uint32_t Repair(int fd, Header* h) {
  // Walks from the oldest record for at most Count records; an empty log starts the walk at End
  // and walks nothing.
  const auto [end, good] = WalkRecords(fd, *h, h->Count() == 0 ? h->End : h->Start, h->Oldest, h->Count(),
                                       [](std::uint32_t, std::uint32_t, const std::string&) {});
  if (h->Count() != 0) {
    // With no good record, the log becomes empty where its oldest record stood, and Current keeps
    // its value so numbers are not reused.
    if (good == 0) {
      h->Oldest = 0;
      h->Start = end;
    }
    h->End = end;
    // Numbers after the last good record are dropped: with Oldest 10, Current 20 and six whole
    // records, Current becomes 16 and End follows record 15.
    h->Current = h->Oldest == 0 ? h->Current : h->Oldest + good;
  }
  if (!h->Wrapped()) {
    // Unwrapped records lie one after the other from the header on.
    h->Start = kEvtHeaderSize;
    if (h->Count() == 0) h->End = kEvtHeaderSize;
  }
  const std::string eof = EncodeEof(*h);
  // The end-of-file record and the truncation come before the header write that clears the dirty
  // flag, so a clean header is written only over consistent data.
  if (!WriteRing(fd, *h, h->End, eof.data(), kEvtEofSize)) return LastError();
  // An unwrapped file ends right after its end-of-file record; a wrapped file keeps its full
  // MaxSize.
  if (!h->Wrapped() && sys::FTruncate(fd, static_cast<off_t>(h->End) + kEvtEofSize) != 0) return LastError();
  h->Flags &= ~kEvtFlagDirty;
  return WriteHeader(fd, *h);
}

// ---------------------------------------------------------------------------
// Handles

struct LogHandle {
  // Serialises the threads that share one handle; the file lock cannot, because flock on a
  // description that already holds it does not block.
  std::mutex mu;
  int fd = -1;
  // True for handles from RegisterEventSource. These append and hold the writer byte, and every
  // reading call refuses them.
  bool writer = false;
  // Set when the file was opened without write access (a backup, or a log this process may only
  // read); such a handle never repairs, marks or clears the file.
  bool readOnly = false;
  // Empty for a backup file. When it is set, ClearEventLog takes the size settings from the log of
  // this name.
  std::string log;
  std::string source;
  std::string path;
  std::string computer;
  // Kept in the handle, so each append reuses the string's capacity.
  std::string buffer;  // the record being written
  // Index of record offsets: offsets[i] is the offset of record first + i.
  Header seen;
  bool indexed = false;
  std::uint32_t first = 0;
  std::deque<std::uint32_t> offsets;
  // The offset just after the last indexed record, where an incremental refresh resumes its walk.
  std::uint32_t indexEnd = 0;
  // The number of the record read last; 0 before the first read.
  std::uint32_t last = 0;

  // The descriptor closes only when the last shared pointer goes, so a call still running on a
  // handle that was closed meanwhile keeps a valid descriptor.
  ~LogHandle() {
    if (fd >= 0) sys::Close(fd);
  }
};

struct HandleTable {
  std::mutex mu;
  std::map<EventLogHandle, std::shared_ptr<LogHandle>> handles;
  // Each new handle gets nextId plus 4: the first is 0x4C04, the second 0x4C08.
  EventLogHandle nextId = 0x4C00;
};

HandleTable& Handles() {
  // Never destroyed, so the table stays usable however late in process exit a handle is closed.
  static HandleTable* table = new HandleTable;
  return *table;
}

EventLogHandle AddHandle(std::shared_ptr<LogHandle> h) {
  HandleTable& t = Handles();
  std::lock_guard lock(t.mu);
  t.nextId += 4;
  t.handles[t.nextId] = std::move(h);
  return t.nextId;
}

// Returns a shared copy, which keeps the handle alive through a concurrent close for as long as
// the caller's call runs.
std::shared_ptr<LogHandle> FindHandle(EventLogHandle id) {
  HandleTable& t = Handles();
  std::lock_guard lock(t.mu);
  auto it = t.handles.find(id);
  return it == t.handles.end() ? nullptr : it->second;
}

// Removes the id from the table; the handle itself lives until its last user drops it.
std::shared_ptr<LogHandle> TakeHandle(EventLogHandle id) {
  HandleTable& t = Handles();
  std::lock_guard lock(t.mu);
  auto it = t.handles.find(id);
  if (it == t.handles.end()) return nullptr;
  auto h = it->second;
  t.handles.erase(it);
  return h;
}

/// Brings the handle's index up to the header `h` (read under the shared or
/// exclusive lock): new records are walked from the last indexed one,
/// records that left the log are dropped, and anything unexpected rebuilds
/// the index from the oldest record.
std::uint32_t RefreshIndex(LogHandle& lh, const Header& h) {
  if (lh.indexed && lh.seen == h) return ERROR_SUCCESS;
  const std::uint32_t count = h.Count();
  // The incremental path needs the old index to hold the new oldest record at the offset the
  // header names, and Current to be no lower than the indexed end. Anything else means records
  // were cleared or renumbered, so the index is rebuilt.
  bool incremental = lh.indexed && count != 0 && !lh.offsets.empty() && h.Oldest >= lh.first &&
                     h.Oldest - lh.first < lh.offsets.size() && lh.offsets[h.Oldest - lh.first] == h.Start &&
                     h.Current >= lh.first + lh.offsets.size();
  if (incremental) {
    // An index of records 5 to 14 facing a header with Oldest 8 and Current 20 drops three
    // offsets, keeps seven and walks the five records 15 to 19 from indexEnd.
    lh.offsets.erase(lh.offsets.begin(), lh.offsets.begin() + (h.Oldest - lh.first));
    lh.first = h.Oldest;
    const std::uint32_t have = static_cast<std::uint32_t>(lh.offsets.size());
    const auto [end, n] = WalkRecords(lh.fd, h, lh.indexEnd, lh.first + have, count - have,
                                      [&](std::uint32_t, std::uint32_t off, const std::string&) {
                                        lh.offsets.push_back(off);
                                      });
    // The walk must account for every new record and end exactly at End; anything less falls
    // through to a full rebuild.
    if (n == count - have && end == h.End) {
      lh.indexEnd = end;
      lh.seen = h;
      return ERROR_SUCCESS;
    }
  }
  // Full rebuild from Start. If it fails, indexed stays false, so the next call tries again.
  lh.offsets.clear();
  lh.first = h.Oldest;
  lh.indexed = false;
  if (count == 0) {
    lh.indexEnd = h.End;
  } else {
    const auto [end, n] = WalkRecords(lh.fd, h, h.Start, h.Oldest, count,
                                      [&](std::uint32_t, std::uint32_t off, const std::string&) {
                                        lh.offsets.push_back(off);
                                      });
    if (n != count || end != h.End) {
      lh.offsets.clear();
      return ERROR_EVENTLOG_FILE_CORRUPT;
    }
    lh.indexEnd = end;
  }
  lh.seen = h;
  lh.indexed = true;
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Settings and names

std::string LogKey(std::string_view log) { return std::string(kEventLogKey) + "\\" + std::string(log); }

// ASCII-only case folding: adding 32 turns 'A' to 'Z' into 'a' to 'z'; any other byte, UTF-8
// included, must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Places the folder "eventlog" beside the registry root: a root of "/var/lib/app/registry/" loses
// its trailing slash and its last component, giving "/var/lib/app/eventlog". A root with no slash
// gives "./eventlog".
std::string DefaultLogFolder() {
  std::string root = RegistryRoot();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const auto slash = root.rfind('/');
  return (slash == std::string::npos ? std::string(".") : root.substr(0, slash == 0 ? 1 : slash)) + "/eventlog";
}

/// The stored name of the log `name` (case as created), or "".
std::string StoredLogName(std::string_view name) {
  // Compares case-insensitively against the log keys, so "application" finds a log stored as
  // "Application" and returns the stored spelling.
  std::vector<std::string> logs;
  ListEventLogs(&logs);
  for (const std::string& l : logs)
    if (EqualNoCase(l, name)) return l;
  return {};
}

// Leading backslashes are dropped first. An empty name, ".", "localhost" or this computer's name
// (in any case) counts as local. If the computer name cannot be read, every other name is remote.
bool IsLocalServer(std::string_view server) {
  while (!server.empty() && server.front() == '\\') server.remove_prefix(1);
  if (server.empty() || server == "." || EqualNoCase(server, "localhost")) return true;
  std::string name;
  if (GetComputerName(name) != 0) return false;
  return EqualNoCase(server, name);
}

// Creates dir and its missing parents with mode 0755, parents first by recursion. An existing
// directory succeeds and an existing non-directory gives ENOTDIR. EEXIST from mkdir is accepted
// because another process may create the same folder at the same moment.
int MakeDirs(const std::string& dir) {
  if (dir.empty()) return 0;
  struct stat st {};
  if (sys::Stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  const auto slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (int e = MakeDirs(dir.substr(0, slash)); e != 0) return e;
  }
  if (sys::Mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  return 0;
}

std::uint32_t InitFile(int fd, const EventLogSettings& s) {
  Header h;
  // MaxSize is rounded down to a multiple of 4 and raised to the minimum: 0x10003 becomes 0x10000.
  h.MaxSize = std::max<std::uint32_t>(s.MaxSize & ~3u, kMinEventLogSize);
  h.Retention = s.Retention;
  // The header is written dirty first; Repair then writes the end-of-file record, truncates and
  // clears the flag, the same order used for a damaged file.
  h.Flags = kEvtFlagDirty;
  if (std::uint32_t e = WriteHeader(fd, h)) return e;
  return Repair(fd, &h);
}

/// Opens (creating when needed) the file of log `log`, repairs it if it was
/// left dirty, and returns the handle.
std::uint32_t OpenLogFile(const std::string& log, bool writer, std::shared_ptr<LogHandle>* out) {
  EventLogSettings s;
  if (std::uint32_t e = GetEventLogSettings(log, &s)) return e;
  HKEY key = 0;
  // Creating the log's key makes the log appear among the ListEventLogs names even before it has
  // any settings.
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, LogKey(log), KEY_READ, &key) == 0) RegCloseKey(key);
  const auto slash = s.File.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (int e = MakeDirs(s.File.substr(0, slash)); e != 0) return WinErrorFromErrno(e);
  }
  auto lh = std::make_shared<LogHandle>();
  lh->log = log;
  lh->path = s.File;
  lh->writer = writer;
  lh->fd = sys::Open(s.File.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // A reader that may not write the file falls back to a read-only descriptor, and such a handle
  // skips all the locked checks below.
  if (lh->fd < 0 && !writer && (errno == EACCES || errno == EROFS)) {
    lh->fd = sys::Open(s.File.c_str(), O_RDONLY | O_CLOEXEC, 0);
    lh->readOnly = true;
  }
  if (lh->fd < 0) return LastError();
  if (!lh->readOnly) {
    // Creation, the checks, repair and the writer mark all happen under one exclusive flock, so
    // two processes opening the same log never both initialise or repair it.
    FileLock lock(lh->fd, true);
    if (!lock.ok()) return LastError();
    struct stat st {};
    if (sys::FStat(lh->fd, &st) != 0) return LastError();
    Header h;
    if (st.st_size == 0) {
      if (std::uint32_t e = InitFile(lh->fd, s)) return e;
    } else {
      if (std::uint32_t e = ReadHeader(lh->fd, &h)) return e;
      // A wrapped file has exactly its maximum size; a clean one ends with
      // its end-of-file record.
      const auto size = static_cast<std::uint64_t>(st.st_size);
      // A dirty unwrapped file is not size-checked, because Repair decides where it ends.
      if (h.Wrapped() ? size != h.MaxSize : (!(h.Flags & kEvtFlagDirty) && h.End + std::uint64_t{kEvtEofSize} > size))
        return ERROR_EVENTLOG_FILE_CORRUPT;
      // Dirty with no writer alive: a writer died, or the file comes from
      // elsewhere.
      if ((h.Flags & kEvtFlagDirty) && !OtherWriters(lh->fd)) {
        if (std::uint32_t e = Repair(lh->fd, &h)) return e;
      }
    }
    // A writer marks itself with the shared lock on kWriterByte, held until CloseWriter or process
    // death, and keeps the dirty flag set while any writer lives.
    if (writer) {
      struct flock fl = WriterLock(F_RDLCK);
      if (sys::Fcntl(lh->fd, F_OFD_SETLK, &fl) == -1) return LastError();
      // The header is read again because Repair may have changed it, and after InitFile h still
      // holds the defaults.
      if (std::uint32_t e = ReadHeader(lh->fd, &h)) return e;
      if (!(h.Flags & kEvtFlagDirty)) {
        h.Flags |= kEvtFlagDirty;
        if (std::uint32_t e = WriteHeader(lh->fd, h)) return e;
      }
    }
  }
  *out = std::move(lh);
  return ERROR_SUCCESS;
}

std::uint32_t ReadLocked(LogHandle& lh, Header* h) {
  if (std::uint32_t e = ReadHeader(lh.fd, h)) return e;
  return RefreshIndex(lh, *h);
}

std::uint32_t NowSeconds() { return static_cast<std::uint32_t>(std::time(nullptr)); }

// Takes the exclusive lock and reads the header fresh, since other processes append too. The
// record gets number Current, and the record plus an end-of-file record must fit into the data
// area at all.
std::uint32_t AppendRecord(LogHandle& lh, const EntryView& entry) {
  FileLock lock(lh.fd, true);
  if (!lock.ok()) return LastError();
  Header h;
  if (std::uint32_t e = ReadHeader(lh.fd, &h)) return e;
  const std::uint32_t now = NowSeconds();
  std::string& rec = lh.buffer;
  if (std::uint32_t e = BuildRecord(lh.source, lh.computer, entry, h.Current, now, rec)) return e;
  const auto len = static_cast<std::uint32_t>(rec.size());
  const std::uint32_t need = len + kEvtEofSize;
  if (need > h.MaxSize - kEvtHeaderSize) return ERROR_LOG_FILE_FULL;

  Header next = h;
  // With MaxSize 0x10000 and End at 0xFF00, a record needing 0x200 bytes together with its
  // end-of-file record would cross MaxSize. The file is extended to exactly MaxSize and becomes a
  // ring.
  if (!h.Wrapped() && static_cast<std::uint64_t>(h.End) + need > h.MaxSize) {
    // The file reaches its maximum size: from now on it is a ring.
    if (sys::FTruncate(lh.fd, h.MaxSize) != 0) return LastError();
    next.Flags |= kEvtFlagWrap;
  }
  if (next.Wrapped()) {
    // Free ring bytes: the whole ring when empty, the gap from End up to Start when Start lies
    // ahead, otherwise the ring less the used span. A ring of 0xFFD0 bytes with Start 0x100 and
    // End 0x8000 has 0x80D0 free.
    auto freeSpace = [&]() -> std::uint32_t {
      if (next.Count() == 0) return RingSize(next);
      return next.Start > next.End ? next.Start - next.End : RingSize(next) - (next.End - next.Start);
    };
    std::string old;
    // Oldest records leave one at a time until the new record fits. Each is read and checked
    // first, because its length decides how far Start moves.
    while (freeSpace() < need) {
      if (ReadRecordAt(lh.fd, next, next.Start, next.Oldest, &old) != ERROR_SUCCESS) return ERROR_EVENTLOG_FILE_CORRUPT;
      const std::uint32_t written = Get32(reinterpret_cast<const std::uint8_t*>(old.data()) + 16);
      // Retention 0 lets any record go and 0xFFFFFFFF lets none go. Otherwise a record may go only
      // when its time written is at least Retention seconds old; a time written in the future
      // keeps it.
      const bool mayGo = next.Retention == 0 ||
                         (next.Retention != 0xFFFFFFFF && now >= written && now - written >= next.Retention);
      if (!mayGo) {
        // The full flag goes into the unchanged header h, since no record has actually left.
        if (!(h.Flags & kEvtFlagLogFull)) {
          h.Flags |= kEvtFlagLogFull;
          WriteHeader(lh.fd, h);
        }
        return ERROR_LOG_FILE_FULL;
      }
      next.Start = Advance(next, next.Start, static_cast<std::uint32_t>(old.size()));
      ++next.Oldest;
      // With every record dropped the log is empty: Start moves to End and Current keeps counting.
      if (next.Oldest == next.Current) {
        next.Oldest = 0;
        next.Start = next.End;
      }
    }
  }
  // The record goes into space the header does not count. When records
  // leave (or the file was clean), the header says so first, so that no byte
  // it counts is ever overwritten; a writer killed before the last header
  // write leaves a consistent header and at worst a damaged end-of-file
  // record, which the next append or repair writes again.
  next.Flags |= kEvtFlagDirty;
  // The header is rewritten before the data only when records left or a flag changed; otherwise
  // the record lands in uncounted space and the final header write is enough.
  if (next.Start != h.Start || next.Oldest != h.Oldest || next.Flags != h.Flags) {
    if (std::uint32_t e = WriteHeader(lh.fd, next)) return e;
  }
  const std::uint32_t at = next.End;
  // An empty log begins at the new record, whose number becomes Oldest.
  if (next.Count() == 0) next.Start = at;
  if (next.Oldest == 0) next.Oldest = next.Current;
  ++next.Current;
  next.End = Advance(next, at, len);
  AppendEof(rec, next);
  if (!WriteRing(lh.fd, next, at, rec.data(), static_cast<std::uint32_t>(rec.size()))) return LastError();
  // A successful append clears the full flag.
  next.Flags &= ~kEvtFlagLogFull;
  return WriteHeader(lh.fd, next);
}

/// The end of a writer: when it was the last one, the file is marked clean
/// (after writing the end-of-file record again if a killed writer damaged
/// it).
void CloseWriter(LogHandle& lh) {
  // Runs after the handle has left the table. The handle's own writer byte is released first, so
  // OtherWriters sees only others. If another writer remains, or the file is not dirty, nothing
  // more happens.
  FileLock lock(lh.fd, true);
  struct flock fl = WriterLock(F_UNLCK);
  sys::Fcntl(lh.fd, F_OFD_SETLK, &fl);
  Header h;
  if (!lock.ok() || OtherWriters(lh.fd) || ReadHeader(lh.fd, &h) != ERROR_SUCCESS || !(h.Flags & kEvtFlagDirty))
    return;
  std::string eof(kEvtEofSize, '\0');
  // A stored end-of-file record that differs from the one the header implies means a writer was
  // killed mid-append; Repair rewrites it and clears the flag.
  if (!ReadRing(lh.fd, h, h.End, eof.data(), kEvtEofSize) || eof != EncodeEof(h)) {
    Repair(lh.fd, &h);
    return;
  }
  h.Flags &= ~kEvtFlagDirty;
  WriteHeader(lh.fd, h);
}

/// Writes the records of `lh` from the oldest, one after the other, with a
/// fresh header and end-of-file record, to a new file `path`.
std::uint32_t WriteCopy(LogHandle& lh, const Header& h, std::string_view path) {
  // Reads the records through the index, so the caller refreshes it first; each record is checked
  // against its number again.
  std::string body;
  std::string rec;
  for (std::uint32_t i = 0; i < lh.offsets.size(); ++i) {
    if (std::uint32_t e = ReadRecordAt(lh.fd, h, lh.offsets[i], lh.first + i, &rec)) return e;
    body += rec;
  }
  Header c = h;
  c.Flags &= ~(kEvtFlagDirty | kEvtFlagWrap);
  c.Start = kEvtHeaderSize;
  c.End = static_cast<std::uint32_t>(kEvtHeaderSize + body.size());
  while (static_cast<std::uint64_t>(c.End) + kEvtEofSize > c.MaxSize) c.MaxSize += 0x10000;
  std::string file(kEvtHeaderSize, '\0');
  EncodeHeader(c, reinterpret_cast<std::uint8_t*>(file.data()));
  file += body;
  file += EncodeEof(c);
  const std::string p(path);
  // O_EXCL refuses an existing path, so a backup never overwrites a file. If the write fails, the
  // partial copy is removed.
  const int fd = sys::Open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return LastError();
  // The data is synced to disk before success is reported.
  const bool ok = sys::WriteAll(fd, file.data(), file.size()) && sys::FSync(fd) == 0;
  const std::uint32_t e = ok ? ERROR_SUCCESS : LastError();
  sys::Close(fd);
  if (!ok) sys::Unlink(p.c_str());
  return e;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

std::uint32_t BuildEventRecord(std::string_view source, std::string_view computer, const EventEntry& entry,
                               std::uint32_t recordNumber, std::uint32_t timeWritten, std::string* bytes) {
  return BuildRecord(source, computer, ViewOf(entry), recordNumber, timeWritten, *bytes);
}

// The fields are filled even when the call returns false. It returns false when size is below the
// fixed part, or when Length lies outside the range from the fixed size to size.
bool ReadEventRecordFields(const void* data, std::size_t size, EventRecordFields* f) {
  if (size < kEventRecordFixedSize) return false;
  const auto* p = static_cast<const std::uint8_t*>(data);
  f->Length = Get32(p);
  f->Reserved = Get32(p + 4);
  f->RecordNumber = Get32(p + 8);
  f->TimeGenerated = Get32(p + 12);
  f->TimeWritten = Get32(p + 16);
  f->EventID = Get32(p + 20);
  f->EventType = Get16(p + 24);
  f->NumStrings = Get16(p + 26);
  f->EventCategory = Get16(p + 28);
  f->ReservedFlags = Get16(p + 30);
  f->ClosingRecordNumber = Get32(p + 32);
  f->StringOffset = Get32(p + 36);
  f->UserSidLength = Get32(p + 40);
  f->UserSidOffset = Get32(p + 44);
  f->DataLength = Get32(p + 48);
  f->DataOffset = Get32(p + 52);
  return f->Length >= kEventRecordFixedSize && f->Length <= size;
}

// Reads UTF-16LE up to a two-byte zero terminator within size bytes, and used includes the
// terminator when one is found: "AB" plus a terminator gives n 2 and used 6. Without a terminator
// every whole unit is taken.
std::string EventRecordString(const void* data, std::size_t size, std::size_t* used) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  const std::size_t units = size / 2;
  std::size_t n = 0;
  while (n < units && (p[2 * n] | p[2 * n + 1]) != 0) ++n;
  if (used) *used = n < units ? 2 * (n + 1) : 2 * n;
  return Utf16leToUtf8(p, n);
}

std::uint32_t ParseEventRecord(const void* data, std::size_t size, EventRecord* rec) {
  *rec = EventRecord{};
  EventRecordFields& f = rec->Fields;
  if (!ReadEventRecordFields(data, size, &f)) return ERROR_EVENTLOG_FILE_CORRUPT;
  const auto* p = static_cast<const std::uint8_t*>(data);
  const std::size_t len = f.Length;
  // The 64-bit arguments and the subtraction form stop an offset plus a length near 2^32 from
  // wrapping past the check.
  auto inside = [len](std::uint64_t off, std::uint64_t n) { return off <= len && n <= len - off; };
  std::size_t used = 0;
  std::size_t at = kEventRecordFixedSize;
  // The record stores no offsets for the source and computer names; they follow the fixed part
  // back to back.
  rec->SourceName = EventRecordString(p + at, len - at, &used);
  at += used;
  rec->ComputerName = EventRecordString(p + at, len - at, &used);
  if (f.UserSidLength != 0) {
    if (!inside(f.UserSidOffset, f.UserSidLength)) return ERROR_EVENTLOG_FILE_CORRUPT;
    rec->UserSid.assign(p + f.UserSidOffset, p + f.UserSidOffset + f.UserSidLength);
  }
  if (f.DataLength != 0) {
    if (!inside(f.DataOffset, f.DataLength)) return ERROR_EVENTLOG_FILE_CORRUPT;
    rec->Data.assign(p + f.DataOffset, p + f.DataOffset + f.DataLength);
  }
  // When strings are present, StringOffset must lie within the record.
  if (f.NumStrings != 0 && !inside(f.StringOffset, 0)) return ERROR_EVENTLOG_FILE_CORRUPT;
  at = f.StringOffset;
  for (std::uint32_t i = 0; i < f.NumStrings; ++i) {
    // Each string must start inside the record. A string that runs to the end leaves no room for
    // the next one, which then reports corrupt.
    if (at >= len) return ERROR_EVENTLOG_FILE_CORRUPT;
    rec->Strings.push_back(EventRecordString(p + at, len - at, &used));
    at += used;
  }
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Settings

std::uint32_t ListEventLogs(std::vector<std::string>* logs) {
  logs->clear();
  HKEY key = 0;
  // A missing event log key means there are no logs, not an error.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kEventLogKey, KEY_READ, &key) != 0) return ERROR_SUCCESS;
  RegEnumKeys(key, logs);
  RegCloseKey(key);
  return ERROR_SUCCESS;
}

std::uint32_t GetEventLogSettings(std::string_view log, EventLogSettings* s) {
  *s = EventLogSettings{};
  // A name with a slash or backslash, or "." or "..", is refused, because the name becomes a
  // registry key and the default file name.
  if (log.empty() || log.find_first_of("/\\") != std::string_view::npos || log == "." || log == "..")
    return ERROR_INVALID_NAME;
  HKEY key = 0;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, LogKey(log), KEY_READ, &key) == 0) {
    RegValue v;
    if (RegQueryValueEx(key, "File", &v) == 0) ExpandEnvironmentStrings(v.AsString(), &s->File);
    if (RegQueryValueEx(key, "MaxSize", &v) == 0) s->MaxSize = static_cast<std::uint32_t>(v.AsNumber());
    if (RegQueryValueEx(key, "Retention", &v) == 0) s->Retention = static_cast<std::uint32_t>(v.AsNumber());
    RegCloseKey(key);
  }
  // Without a File value the log lives at DefaultLogFolder/name.evt.
  if (s->File.empty()) s->File = DefaultLogFolder() + "/" + std::string(log) + ".evt";
  return ERROR_SUCCESS;
}

std::uint32_t SetEventLogSettings(std::string_view log, const EventLogSettings& s) {
  if (log.empty() || log.find_first_of("/\\") != std::string_view::npos) return ERROR_INVALID_NAME;
  HKEY key = 0;
  if (int e = RegCreateKeyEx(HKEY_LOCAL_MACHINE, LogKey(log), KEY_ALL_ACCESS, &key)) return WinErrorFromErrno(e);
  int e = 0;
  // An empty File removes the stored value, which returns the log to its default path.
  if (!s.File.empty())
    e = RegSetValueEx(key, "File", RegValue::String(s.File, REG_EXPAND_SZ));
  else
    RegDeleteValue(key, "File");
  if (!e) e = RegSetValueEx(key, "MaxSize", RegValue::Dword(s.MaxSize));
  if (!e) e = RegSetValueEx(key, "Retention", RegValue::Dword(s.Retention));
  RegCloseKey(key);
  return WinErrorFromErrno(e);
}

std::uint32_t AddEventSource(std::string_view log, std::string_view source, std::string_view eventMessageFile,
                             std::string_view categoryMessageFile, std::uint32_t typesSupported) {
  // The source becomes a registry key under the log's key, so it may not contain a backslash.
  if (source.empty() || source.find('\\') != std::string_view::npos) return ERROR_INVALID_NAME;
  if (log.empty() || log.find_first_of("/\\") != std::string_view::npos) return ERROR_INVALID_NAME;
  HKEY key = 0;
  if (int e = RegCreateKeyEx(HKEY_LOCAL_MACHINE, LogKey(log) + "\\" + std::string(source), KEY_ALL_ACCESS, &key))
    return WinErrorFromErrno(e);
  int e = RegSetValueEx(key, "EventMessageFile", RegValue::String(eventMessageFile, REG_EXPAND_SZ));
  if (!e && !categoryMessageFile.empty())
    e = RegSetValueEx(key, "CategoryMessageFile", RegValue::String(categoryMessageFile, REG_EXPAND_SZ));
  if (!e) e = RegSetValueEx(key, "TypesSupported", RegValue::Dword(typesSupported));
  RegCloseKey(key);
  return WinErrorFromErrno(e);
}

std::uint32_t RemoveEventSource(std::string_view log, std::string_view source) {
  if (source.empty()) return ERROR_INVALID_NAME;
  HKEY key = 0;
  if (int e = RegOpenKeyEx(HKEY_LOCAL_MACHINE, LogKey(log), KEY_ALL_ACCESS, &key)) return WinErrorFromErrno(e);
  // Deletes the tree first and then the key. If the tree removal already took the key, ENOENT from
  // the key deletion still counts as success.
  const int e = RegDeleteTree(key, source);
  const int e2 = e ? e : RegDeleteKey(key, source);
  RegCloseKey(key);
  return WinErrorFromErrno(e2 == ENOENT && e == 0 ? 0 : e2);
}

// Returns the first log, in ListEventLogs order, that has a key for the source, or "" when none
// has.
std::string FindEventSourceLog(std::string_view source) {
  if (source.empty() || source.find('\\') != std::string_view::npos) return {};
  std::vector<std::string> logs;
  ListEventLogs(&logs);
  for (const std::string& log : logs) {
    HKEY key = 0;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, LogKey(log) + "\\" + std::string(source), KEY_READ, &key) == 0) {
      RegCloseKey(key);
      return log;
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// The calls

std::uint32_t OpenEventLog(std::string_view server, std::string_view source, EventLogHandle* handle) {
  *handle = 0;
  // Only the local machine is served; any other server name fails as unavailable.
  if (!IsLocalServer(server)) return RPC_S_SERVER_UNAVAILABLE;
  // The source is resolved in three steps: a log with that name (case-insensitive), then the log
  // that registered it as a source, then the default log, in its stored spelling when it exists.
  std::string log = source.find('\\') == std::string_view::npos ? StoredLogName(source) : std::string();
  if (log.empty()) log = FindEventSourceLog(source);
  if (log.empty()) {
    log = StoredLogName(kDefaultEventLog);
    if (log.empty()) log = kDefaultEventLog;
  }
  std::shared_ptr<LogHandle> lh;
  if (std::uint32_t e = OpenLogFile(log, false, &lh)) return e;
  *handle = AddHandle(std::move(lh));
  return ERROR_SUCCESS;
}

std::uint32_t OpenBackupEventLog(std::string_view server, std::string_view path, EventLogHandle* handle) {
  *handle = 0;
  if (!IsLocalServer(server)) return RPC_S_SERVER_UNAVAILABLE;
  auto lh = std::make_shared<LogHandle>();
  lh->path = std::string(path);
  lh->readOnly = true;
  // A backup is opened read-only. Nothing is created, locked or repaired, and only its header is
  // validated here.
  lh->fd = sys::Open(lh->path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (lh->fd < 0) return LastError();
  Header h;
  if (std::uint32_t e = ReadHeader(lh->fd, &h)) return e;
  *handle = AddHandle(std::move(lh));
  return ERROR_SUCCESS;
}

std::uint32_t CloseEventLog(EventLogHandle handle) {
  auto lh = FindHandle(handle);
  // Writer handles must be closed with DeregisterEventSource, which also releases the writer mark.
  if (!lh || lh->writer) return ERROR_INVALID_HANDLE;
  TakeHandle(handle);
  return ERROR_SUCCESS;
}

namespace {

/// The header of the log behind a reading handle, read under the shared
/// lock.
std::uint32_t HeaderOf(EventLogHandle handle, Header* h) {
  // Reads the header under the handle's mutex and a shared flock, without touching the index.
  auto lh = FindHandle(handle);
  if (!lh || lh->writer) return ERROR_INVALID_HANDLE;
  std::lock_guard g(lh->mu);
  FileLock lock(lh->fd, false);
  return ReadHeader(lh->fd, h);
}

}  // namespace

std::uint32_t GetNumberOfEventLogRecords(EventLogHandle handle, std::uint32_t* count) {
  Header h;
  const std::uint32_t e = HeaderOf(handle, &h);
  *count = e ? 0 : h.Count();
  return e;
}

std::uint32_t GetOldestEventLogRecord(EventLogHandle handle, std::uint32_t* number) {
  Header h;
  const std::uint32_t e = HeaderOf(handle, &h);
  *number = e ? 0 : h.Oldest;
  return e;
}

std::uint32_t GetEventLogFull(EventLogHandle handle, bool* full) {
  Header h;
  const std::uint32_t e = HeaderOf(handle, &h);
  *full = !e && (h.Flags & kEvtFlagLogFull) != 0;
  return e;
}

std::uint32_t ReadEventLog(EventLogHandle handle, std::uint32_t flags, std::uint32_t recordOffset, void* buffer,
                           std::uint32_t size, std::uint32_t* bytesRead, std::uint32_t* needed) {
  *bytesRead = 0;
  *needed = 0;
  auto lh = FindHandle(handle);
  if (!lh || lh->writer) return ERROR_INVALID_HANDLE;
  const bool seq = flags & EVENTLOG_SEQUENTIAL_READ, seek = flags & EVENTLOG_SEEK_READ;
  const bool fwd = flags & EVENTLOG_FORWARDS_READ, back = flags & EVENTLOG_BACKWARDS_READ;
  // Requires exactly one of sequential and seek, exactly one of forwards and backwards, and no
  // flag above the low four bits.
  if (seq == seek || fwd == back || (flags & ~0xFu) != 0) return ERROR_INVALID_PARAMETER;
  if (buffer == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  std::lock_guard g(lh->mu);
  FileLock lock(lh->fd, false);
  if (!lock.ok()) return LastError();
  Header h;
  if (std::uint32_t e = ReadLocked(*lh, &h)) return e;
  const std::uint32_t count = h.Count();
  std::int64_t number;
  // A seek read starts at the record number given in recordOffset. A number below Oldest is
  // invalid, and one at or beyond Current means end of log.
  if (seek) {
    number = recordOffset;
    if (count == 0 || number >= static_cast<std::int64_t>(h.Current)) return ERROR_HANDLE_EOF;
    if (number < h.Oldest) return ERROR_INVALID_PARAMETER;
  } else {
    if (count == 0) return ERROR_HANDLE_EOF;
    // A sequential read continues from the record read last. The first read starts at the oldest
    // record going forwards, or at the newest going backwards.
    if (lh->last == 0)
      number = fwd ? h.Oldest : static_cast<std::int64_t>(h.Current) - 1;
    else
      number = static_cast<std::int64_t>(lh->last) + (fwd ? 1 : -1);
    if (number < h.Oldest && fwd) number = h.Oldest;  // the record read next left the log
    if (number >= static_cast<std::int64_t>(h.Current) || number < h.Oldest) return ERROR_HANDLE_EOF;
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t used = 0;
  std::string rec;
  // Copies whole records while they fit. A record that does not fit ends the call; if it is the
  // first, its size is reported in needed instead.
  while (number >= h.Oldest && number < static_cast<std::int64_t>(h.Current)) {
    const auto idx = static_cast<std::size_t>(number - lh->first);
    // A bad record invalidates the index, so the next call rebuilds it.
    if (std::uint32_t e = ReadRecordAt(lh->fd, h, lh->offsets[idx], static_cast<std::uint32_t>(number), &rec)) {
      lh->indexed = false;
      return e;
    }
    if (rec.size() > size - used) {
      if (used == 0) {
        *needed = static_cast<std::uint32_t>(rec.size());
        return ERROR_INSUFFICIENT_BUFFER;
      }
      break;
    }
    std::memcpy(out + used, rec.data(), rec.size());
    used += static_cast<std::uint32_t>(rec.size());
    number += fwd ? 1 : -1;
  }
  *bytesRead = used;
  // Stores the last record copied: reading forwards from Oldest 5 with room for two records copies
  // 5 and 6 and stores 6, so the next sequential read starts at 7.
  lh->last = static_cast<std::uint32_t>(number - (fwd ? 1 : -1));
  return ERROR_SUCCESS;
}

std::uint32_t RegisterEventSource(std::string_view server, std::string_view source, EventLogHandle* handle) {
  *handle = 0;
  if (!IsLocalServer(server)) return RPC_S_SERVER_UNAVAILABLE;
  // Writers go to the log that registered the source, or else to the default log.
  std::string log = FindEventSourceLog(source);
  if (log.empty()) {
    log = StoredLogName(kDefaultEventLog);
    if (log.empty()) log = kDefaultEventLog;
  }
  std::shared_ptr<LogHandle> lh;
  if (std::uint32_t e = OpenLogFile(log, true, &lh)) return e;
  lh->source = std::string(source);
  // Written into every record of this handle; "localhost" when the name cannot be read.
  if (GetComputerName(lh->computer) != 0) lh->computer = "localhost";
  *handle = AddHandle(std::move(lh));
  return ERROR_SUCCESS;
}

std::uint32_t DeregisterEventSource(EventLogHandle handle) {
  auto lh = FindHandle(handle);
  if (!lh || !lh->writer) return ERROR_INVALID_HANDLE;
  // Removed from the table first so no new call can find it. Taking the mutex then waits for any
  // report still running before the writer is closed.
  TakeHandle(handle);
  std::lock_guard g(lh->mu);
  CloseWriter(*lh);
  return ERROR_SUCCESS;
}

namespace {

std::uint32_t Report(EventLogHandle handle, const EntryView& entry) {
  auto lh = FindHandle(handle);
  if (!lh || !lh->writer) return ERROR_INVALID_HANDLE;
  // The handle's mutex serialises its own threads, and the exclusive flock in AppendRecord
  // serialises processes.
  std::lock_guard g(lh->mu);
  return AppendRecord(*lh, entry);
}

}  // namespace

std::uint32_t ReportEventEntry(EventLogHandle handle, const EventEntry& entry) {
  return Report(handle, ViewOf(entry));
}

std::uint32_t ReportEvent(EventLogHandle handle, std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                          const std::vector<std::uint8_t>* userSid, const std::vector<std::string>& strings,
                          const void* data, std::uint32_t dataSize) {
  // A null data pointer is allowed only with size 0.
  if (data == nullptr && dataSize != 0) return ERROR_INVALID_PARAMETER;
  EntryView e;
  e.type = type;
  e.category = category;
  e.id = eventId;
  e.strings = &strings;
  if (userSid) {
    e.sid = userSid->data();
    e.sidSize = userSid->size();
  }
  e.data = static_cast<const std::uint8_t*>(data);
  e.dataSize = dataSize;
  return Report(handle, e);
}

// Accepts reading and writing handles alike; the index is brought up to date under a shared lock
// before the copy.
std::uint32_t BackupEventLog(EventLogHandle handle, std::string_view path) {
  auto lh = FindHandle(handle);
  if (!lh) return ERROR_INVALID_HANDLE;
  if (path.empty()) return ERROR_INVALID_PARAMETER;
  std::lock_guard g(lh->mu);
  FileLock lock(lh->fd, false);
  Header h;
  if (std::uint32_t e = ReadLocked(*lh, &h)) return e;
  return WriteCopy(*lh, h, path);
}

std::uint32_t ClearEventLog(EventLogHandle handle, std::string_view backupPath) {
  auto lh = FindHandle(handle);
  if (!lh) return ERROR_INVALID_HANDLE;
  if (lh->readOnly) return ERROR_ACCESS_DENIED;
  std::lock_guard g(lh->mu);
  FileLock lock(lh->fd, true);
  if (!lock.ok()) return LastError();
  Header h;
  if (std::uint32_t e = ReadHeader(lh->fd, &h)) return e;
  // A dirty log is repaired first, under the exclusive lock, so a backup holds only whole records.
  if (h.Flags & kEvtFlagDirty) {
    if (std::uint32_t e = Repair(lh->fd, &h)) return e;
  }
  if (!backupPath.empty()) {
    if (std::uint32_t e = RefreshIndex(*lh, h)) return e;
    if (std::uint32_t e = WriteCopy(*lh, h, backupPath)) return e;
  }
  EventLogSettings s;
  if (!lh->log.empty()) GetEventLogSettings(lh->log, &s);
  Header c;
  // A named log takes MaxSize and Retention from its current settings, so a changed size takes
  // effect on clear; a backup file keeps its own values.
  c.MaxSize = lh->log.empty() ? h.MaxSize : std::max<std::uint32_t>(s.MaxSize & ~3u, kMinEventLogSize);
  c.Retention = lh->log.empty() ? h.Retention : s.Retention;
  // Writes a fresh dirty header: unwrapped, empty, Current 1. Repair then writes the end-of-file
  // record, truncates and clears the flag.
  c.Flags = kEvtFlagDirty;
  if (std::uint32_t e = WriteHeader(lh->fd, c)) return e;
  // Only this handle's state is reset. Other handles see Oldest 0 in the new header and rebuild
  // their index.
  lh->indexed = false;
  lh->last = 0;
  return Repair(lh->fd, &c);
}

}  // namespace vozez::platform
