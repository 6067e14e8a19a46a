// Files with share modes on Linux.
//
// Share modes are carried by open file description locks (F_OFD_SETLK) on
// four bytes far beyond any real file data. Each open holds a shared (read)
// lock on the bytes that describe it:
//
//   kHasRead   the open reads          kDenyRead   the open refuses readers
//   kHasWrite  the open writes         kDenyWrite  the open refuses writers
//
// The bytes lie in the order kHasRead, kDenyWrite, kHasWrite, kDenyRead, so
// that what the common opens claim and what they ask about are each one run
// of bytes: one call claims and one asks (a log writer, ReadWrite with
// DenyWrite, claims bytes 0-2 and asks about 1-3).
//
// and then asks (F_OFD_GETLK with a write-lock probe, which only sees the
// locks of other open file descriptions) whether another open holds the
// opposite byte: a reader looks for kDenyRead, a writer for kDenyWrite, an
// open refusing readers for kHasRead, one refusing writers for kHasWrite.
// Claiming before asking means that of two conflicting opens racing, at least
// one sees the other; both may give up, neither gets in wrongly.
//
// Shared locks need a descriptor open for reading, so an open for writing
// only uses a read-write descriptor when the file may be read; otherwise it
// claims nothing (documented in Files.h).
#include "platform/Files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/linux/Syscall.h"

namespace vozez::platform {

namespace {

constexpr int kSharingViolation = EBUSY;
constexpr off_t kShareBase = std::numeric_limits<off_t>::max() - 7;
enum ShareByte : off_t { kHasRead = 0, kDenyWrite = 1, kHasWrite = 2, kDenyRead = 3 };

struct flock ByteLock(short type, off_t first, off_t count) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);  // l_pid must be 0 for open file description locks
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + first;
  fl.l_len = count;
  return fl;
}

// Calls f(first, count) for each run of set bits of the four-bit `bytes`.
template <class F>
int ForEachRun(unsigned bytes, F f) {
  for (off_t b = 0; b < 4;) {
    if (!(bytes & (1u << b))) {
      ++b;
      continue;
    }
    off_t e = b;
    while (e < 4 && (bytes & (1u << e))) ++e;
    if (int r = f(b, e - b)) return r;
    b = e;
  }
  return 0;
}

// Errors that say the file system cannot hold these locks.
bool LocksUnsupported(int e) { return e == EINVAL || e == ENOLCK || e == EOPNOTSUPP; }

// 0 when claimed (or when the file system cannot carry share modes),
// kSharingViolation when another open's share mode or access conflicts,
// another errno value on failure. Claims stay with the descriptor; a failed
// caller closes it, which drops them.
int ClaimShare(int fd, bool reads, bool writes, bool denyRead, bool denyWrite, bool canClaim) {
  struct Need {
    bool wanted;
    ShareByte mine;
    ShareByte conflicting;
  };
  const Need needs[] = {
      {reads, kHasRead, kDenyRead},
      {writes, kHasWrite, kDenyWrite},
      {denyRead, kDenyRead, kHasRead},
      {denyWrite, kDenyWrite, kHasWrite},
  };
  unsigned mine = 0, conflicting = 0;
  for (const Need& n : needs) {
    if (!n.wanted) continue;
    mine |= 1u << n.mine;
    conflicting |= 1u << n.conflicting;
  }
  if (canClaim) {
    int r = ForEachRun(mine, [fd](off_t first, off_t count) {
      struct flock fl = ByteLock(F_RDLCK, first, count);
      if (sys::Fcntl(fd, F_OFD_SETLK, &fl) == -1) {
        int e = errno;
        if (LocksUnsupported(e)) return -1;
        return (e == EAGAIN || e == EACCES) ? kSharingViolation : e;
      }
      return 0;
    });
    if (r == -1) return 0;
    if (r != 0) return r;
  }
  // A write probe only sees the locks of other open file descriptions.
  int r = ForEachRun(conflicting, [fd](off_t first, off_t count) {
    struct flock fl = ByteLock(F_WRLCK, first, count);
    if (sys::Fcntl(fd, F_OFD_GETLK, &fl) == -1) {
      int e = errno;
      return LocksUnsupported(e) ? -1 : e;
    }
    return fl.l_type != F_UNLCK ? kSharingViolation : 0;
  });
  return r == -1 ? 0 : r;
}

}  // namespace

int FileOpen(const std::string& path, FileAccess access, FileShare share, FileCreation creation,
             std::uint32_t rights, FileHandle& handle) {
  handle = kInvalidFileHandle;
  // Never O_TRUNC here: the file is emptied only once the share check passed.
  const int create = creation == FileCreation::CreateAlways ? O_CREAT : 0;
  int flags = access == FileAccess::Read ? O_RDONLY : O_RDWR;
  bool canClaim = true;
  int fd = sys::Open(path.c_str(), flags | create, static_cast<mode_t>(rights));
  if (fd == -1 && errno == EACCES && access == FileAccess::Write) {
    fd = sys::Open(path.c_str(), O_WRONLY | create, static_cast<mode_t>(rights));
    canClaim = false;
  }
  if (fd == -1) return errno;

  auto fail = [fd](int e) {
    sys::Close(fd);
    return e;
  };
  // An open for writing of a directory fails in the open itself (EISDIR).
  const bool creating = creation == FileCreation::CreateAlways;
  struct stat st;
  st.st_size = 0;
  if (access == FileAccess::Read || creating) {
    if (sys::FStat(fd, &st) == -1) return fail(errno);
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  }

  const bool reads = access != FileAccess::Write;
  const bool writes = access != FileAccess::Read;
  bool denyRead = false, denyWrite = false;
  switch (share) {
    case FileShare::Compat:
    case FileShare::Exclusive: denyRead = denyWrite = true; break;
    case FileShare::DenyWrite: denyWrite = true; break;
    case FileShare::DenyRead: denyRead = true; break;
    case FileShare::DenyNone: break;
  }
  if (int e = ClaimShare(fd, reads, writes, denyRead, denyWrite, canClaim)) return fail(e);
  if (creating && st.st_size != 0 && sys::FTruncate(fd, 0) == -1)
    return fail(errno);
  handle = fd;
  return 0;
}

int FileClose(FileHandle handle) { return sys::Close(handle) == -1 ? errno : 0; }

int FileRead(FileHandle handle, void* buffer, std::size_t count, std::size_t& done) {
  done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t r = sys::Read(handle, p + done, count - done);
    if (r == -1) return errno;
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return 0;
}

int FileWrite(FileHandle handle, const void* buffer, std::size_t count, std::size_t& done) {
  done = 0;
  auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t w = sys::Write(handle, p + done, count - done);
    if (w == -1) return errno;
    if (w == 0) return ENOSPC;
    done += static_cast<std::size_t>(w);
  }
  return 0;
}

int FileSeek(FileHandle handle, std::int64_t offset, FileSeekOrigin origin, std::int64_t& position) {
  int whence = origin == FileSeekOrigin::Begin ? SEEK_SET : origin == FileSeekOrigin::Current ? SEEK_CUR : SEEK_END;
  off_t r = sys::LSeek(handle, static_cast<off_t>(offset), whence);
  if (r == -1) return errno;
  position = r;
  return 0;
}

int FileGetSize(FileHandle handle, std::int64_t& size) {
  struct stat st;
  if (sys::FStat(handle, &st) == -1) return errno;
  size = st.st_size;
  return 0;
}

int FileSetSize(FileHandle handle, std::int64_t size) {
  if (size < 0) return EINVAL;
  return sys::FTruncate(handle, static_cast<off_t>(size)) == -1 ? errno : 0;
}

// The first buffer for a file without a size (the kernel's files are small:
// a page or two); it doubles as needed.
constexpr std::size_t kUnsizedStart = 4096;

int FileReadToEnd(FileHandle handle, std::string& out) {
  // Read straight into the string, growing it when the file is longer than
  // its size said (or has none, as the kernel's files).
  struct stat st;
  std::int64_t position = 0;
  std::size_t used = 0;
  const bool sized = sys::FStat(handle, &st) == 0 && S_ISREG(st.st_mode) &&
                     FileSeek(handle, 0, FileSeekOrigin::Current, position) == 0 && st.st_size > position;
  out.resize(sized ? static_cast<std::size_t>(st.st_size - position) + 1 : kUnsizedStart);
  int error = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    std::size_t done = 0;
    const std::size_t want = out.size() - used;
    error = FileRead(handle, out.data() + used, want, done);
    used += done;
    if (error != 0 || done < want) break;  // an error or the end of the file
  }
  out.resize(error ? 0 : used);
  return error;
}

int ReadWholeFile(const std::string& path, std::string& out, std::optional<FileShare> share) {
  out.clear();
  FileHandle handle = kInvalidFileHandle;
  if (share) {
    if (int e = FileOpen(path, FileAccess::Read, *share, FileCreation::OpenExisting, 0, handle)) return e;
  } else {
    handle = sys::Open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) return errno;
  }
  const int error = FileReadToEnd(handle, out);
  FileClose(handle);
  return error;
}

bool IsSharingViolation(int error) { return error == kSharingViolation; }

int SharingViolationError() { return kSharingViolation; }

std::string ErrorText(int error) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not be in `buf`.
  return std::string(strerror_r(error, buf, sizeof buf));
}

}  // namespace vozez::platform
