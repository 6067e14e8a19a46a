// Folder change handles: each kind of change against each kind of handle,
// made by another process in real folders, with and without the subtree;
// re-arming; the watched folder going away; errors and faults injected
// through the system-call seam.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/inotify.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ChangeNotify.h"
#include "platform/linux/Syscall.h"

namespace vozez::platform {
namespace {

namespace fs = std::filesystem;

// Runs `script` with sh in `dir` in a child process; true when it succeeded.
bool Sh(const std::string& dir, const std::string& script) {
  // The child changes into dir and then replaces itself with sh. A failed chdir exits with 126 and
  // a failed exec with 127. Both are non-zero, so Sh returns false for them. The -e option stops
  // the script at its first failing command.
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execl("/bin/sh", "sh", "-ec", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  // Only a normal exit with status 0 counts as success. A child killed by a signal, or a failed
  // waitpid, gives false.
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Kind {
  const char* name;
  std::uint32_t filter;
};
// Tests keep their handles in this order, so handles[i] is always checked against
// kKinds[i].filter.
constexpr Kind kKinds[] = {{"file", FILE_NOTIFY_CHANGE_FILE_NAME},
                           {"folder", FILE_NOTIFY_CHANGE_DIR_NAME},
                           {"attributes", FILE_NOTIFY_CHANGE_ATTRIBUTES},
                           {"size", FILE_NOTIFY_CHANGE_SIZE},
                           {"time", FILE_NOTIFY_CHANGE_LAST_WRITE}};

class ChangeNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in the buffer in place, so tmpl holds the unique folder
    // it created. The watched folder and the marker folder are siblings below it, so marker files
    // never fall inside the watched tree, even when subtrees are watched.
    std::string tmpl = (fs::temp_directory_path() / "vozez-cn-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    dir_ = base_ + "/watched";
    marker_ = base_ + "/marker";
    fs::create_directories(dir_);
    fs::create_directories(marker_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps TearDown from throwing when a test has already removed or
    // moved folders.
    fs::remove_all(base_, ec);
  }

  // A change handle on the marker folder; touching a file there after a
  // change and waiting for this handle proves that every event of the change
  // has been dispatched (one queue serves every handle).
  HANDLE OpenMarker() {
    HANDLE h = FindFirstChangeNotification(marker_, false, FILE_NOTIFY_CHANGE_FILE_NAME);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    return h;
  }
  void Settle(HANDLE marker) {
    // Each call creates a file with a new name (m0, m1, …), so every Settle produces a fresh
    // file-name change.
    ASSERT_TRUE(Sh(marker_, ": > m" + std::to_string(markers_++)));
    ASSERT_EQ(WaitForSingleObject(marker, 10000), WAIT_OBJECT_0) << "marker change never arrived";
    // Re-arming the marker here means the next Settle waits for its own file and not for an old
    // signal.
    ASSERT_TRUE(FindNextChangeNotification(marker));
  }

  std::string base_, dir_, marker_;
  int markers_ = 0;
};

// setup runs before the handles exist; change is the change under test. Old
// time stamps in the set-up make every later write visibly change the time.
struct ChangeCase {
  const char* name;
  const char* setup;
  const char* change;
  std::uint32_t flat;     // kinds signalled without the subtree
  std::uint32_t subtree;  // kinds signalled with the subtree
};

// These one-letter aliases let the tables of expected masks read as combinations such as F | S |
// T.
constexpr std::uint32_t F = FILE_NOTIFY_CHANGE_FILE_NAME, D = FILE_NOTIFY_CHANGE_DIR_NAME,
                        A = FILE_NOTIFY_CHANGE_ATTRIBUTES, S = FILE_NOTIFY_CHANGE_SIZE,
                        T = FILE_NOTIFY_CHANGE_LAST_WRITE;

// In "move file out" the file ends up in base_, and "new folder tree moved in" takes its tree from
// base_/t. That is why the loop below clears both paths. In "file in a new folder" the file is
// created inside the new folder, so without the subtree only D is expected.
const ChangeCase kCases[] = {
    {"create file", "", ": > f", F, F},
    {"create file with content", "", "printf abc > f", F | S | T, F | S | T},
    {"create folder", "", "mkdir d", D, D},
    {"delete file", ": > f", "rm f", F, F},
    {"delete folder", "mkdir d", "rmdir d", D, D},
    {"rename file", ": > f", "mv f g", F, F},
    {"rename folder", "mkdir d", "mv d e", D, D},
    {"move file out", ": > f", "mv f ../f", F, F},
    {"attributes", ": > f; chmod 644 f", "chmod 600 f", A, A},
    {"size", ": > f; touch -d 2000-01-01 f", "printf abc >> f", S | T, S | T},
    {"time", ": > f; touch -d 2000-01-01 f", "touch -m -d 2001-02-03 f", T, T},
    {"same-size write", "printf abc > f; touch -d 2000-01-01 f", "printf xyz 1<> f", T, T},
    {"file in subfolder", "mkdir sub", ": > sub/f", 0, F},
    {"folder in subfolder", "mkdir sub", "mkdir sub/d", 0, D},
    {"attributes in subfolder", "mkdir sub; : > sub/f; chmod 644 sub/f", "chmod 600 sub/f", 0, A},
    {"size in subfolder", "mkdir -p sub/deeper; : > sub/deeper/f; touch -d 2000-01-01 sub/deeper/f",
     "printf abc >> sub/deeper/f", 0, S | T},
    {"file in a new folder", "", "mkdir n; : > n/f", D, D | F},
    {"new folder tree moved in", "mkdir ../t; mkdir ../t/in; : > ../t/in/f", "mv ../t t", D, D | F},
};

TEST_F(ChangeNotifyTest, EachChangeSignalsExactlyItsKinds) {
  for (const ChangeCase& c : kCases) {
    for (bool subtree : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (subtree ? " (subtree)" : " (folder only)"));
      // Every case and every subtree pass starts from an empty watched folder. Leftovers of the
      // previous pass, including the move sources and destinations in base_, are removed first.
      fs::remove_all(dir_);
      fs::remove_all(base_ + "/f");
      fs::remove_all(base_ + "/t");
      fs::create_directories(dir_);
      // An empty setup string is skipped by testing its first character.
      if (*c.setup) {
        ASSERT_TRUE(Sh(dir_, c.setup));
      }
      // All handles, the marker included, are opened only after the setup has run, so no setup
      // change can signal them.
      HANDLE marker = OpenMarker();
      std::vector<HANDLE> handles;
      for (const Kind& k : kKinds) {
        HANDLE h = FindFirstChangeNotification(dir_, subtree, k.filter);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << k.name << ": " << errno;
        handles.push_back(h);
      }
      ASSERT_TRUE(Sh(dir_, c.change));
      Settle(marker);
      const std::uint32_t expected = subtree ? c.subtree : c.flat;
      for (std::size_t i = 0; i < handles.size(); ++i) {
        const bool want = (expected & kKinds[i].filter) != 0;
        // A zero timeout only polls. Each handle must be signalled exactly when its kind is in the
        // expected mask, so both a missing signal and an extra one fail.
        EXPECT_EQ(WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0, want) << kKinds[i].name;
        EXPECT_TRUE(FindCloseChangeNotification(handles[i]));
      }
      EXPECT_TRUE(FindCloseChangeNotification(marker));
    }
  }
}

TEST_F(ChangeNotifyTest, ChangesWhileSignalledCollapseIntoOneMoreSignalAtReArming) {
  HANDLE marker = OpenMarker();
  HANDLE h = FindFirstChangeNotification(dir_, false, FILE_NOTIFY_CHANGE_FILE_NAME);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A handle starts unsignalled even though the folder already exists and holds files.
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT) << "a new handle is not signalled";
  ASSERT_TRUE(Sh(dir_, ": > a"));
  Settle(marker);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  // Waiting does not reset the handle; it stays signalled until FindNextChangeNotification re-arms
  // it.
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0) << "stays signalled until re-armed";
  // Many changes before the re-arming: one more signal, not one per change.
  ASSERT_TRUE(Sh(dir_, "for i in 1 2 3 4 5 6 7 8; do : > b$i; done"));
  Settle(marker);
  // The eight creations happened while the handle was still signalled. After re-arming, they must
  // show up as a signal right away, and only as a single one.
  ASSERT_TRUE(FindNextChangeNotification(h));
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0) << "changes since the signal are not lost";
  // This second re-arming has no change after it. After the Settle that follows, the handle must
  // therefore be quiet.
  ASSERT_TRUE(FindNextChangeNotification(h));
  Settle(marker);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT) << "nothing left after the second re-arming";
  // Removing the file a created at the start is a file-name change, which shows the handle still
  // works after the two re-armings.
  ASSERT_TRUE(Sh(dir_, "rm a"));
  Settle(marker);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(FindCloseChangeNotification(h));
  EXPECT_TRUE(FindCloseChangeNotification(marker));
}

TEST_F(ChangeNotifyTest, WatchedFolderRemovedOrMovedAwayReportsOnceThenStaysQuiet) {
  // Both commands take the folder away from its watched name, one by deleting it and one by
  // renaming it.
  for (const char* away : {"rm -rf watched", "mv watched gone"}) {
    SCOPED_TRACE(away);
    // base_/gone is left over from the previous pass and would make the mv fail.
    fs::remove_all(base_ + "/gone");
    // The previous pass deleted or renamed the folder, so it is created again before each pass.
    fs::create_directories(dir_);
    HANDLE marker = OpenMarker();
    HANDLE h = FindFirstChangeNotification(dir_, true, FILE_NOTIFY_CHANGE_ATTRIBUTES);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Sh(base_, away));
    Settle(marker);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0) << "the loss of the folder is reported";
    ASSERT_TRUE(FindNextChangeNotification(h));
    // Whatever happens later under either name is not reported.
    ASSERT_TRUE(Sh(base_, "mkdir -p watched gone; : > watched/x; : > gone/y; chmod 600 watched/x gone/y"));
    Settle(marker);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(FindCloseChangeNotification(h));
    EXPECT_TRUE(FindCloseChangeNotification(marker));
    // Clears the watched folder that was recreated under the old name.
    fs::remove_all(dir_);
  }
}

TEST_F(ChangeNotifyTest, BadRequestsFailWithTheirReason) {
  ASSERT_TRUE(Sh(dir_, ": > plain"));
  struct Bad {
    const char* name;
    std::string path;
    std::uint32_t filter;
    int err;
  };
  // Each request must fail with INVALID_HANDLE_VALUE and leave this errno, for both subtree
  // settings.
  const Bad cases[] = {
      {"missing folder", dir_ + "/missing", FILE_NOTIFY_CHANGE_FILE_NAME, ENOENT},
      {"empty path", "", FILE_NOTIFY_CHANGE_FILE_NAME, ENOENT},
      {"a file", dir_ + "/plain", FILE_NOTIFY_CHANGE_FILE_NAME, ENOTDIR},
      {"no kind", dir_, 0, EINVAL},
      {"unknown bit", dir_, 0x100, EINVAL},
  };
  for (const Bad& b : cases) {
    for (bool subtree : {false, true}) {
      SCOPED_TRACE(b.name);
      // Clearing errno first means an old value left by an earlier call cannot satisfy the check.
      errno = 0;
      EXPECT_EQ(FindFirstChangeNotification(b.path, subtree, b.filter), INVALID_HANDLE_VALUE);
      EXPECT_EQ(errno, b.err);
    }
  }
  errno = 0;
  // This value was never returned by FindFirstChangeNotification here, and re-arming it fails with
  // EBADF.
  EXPECT_FALSE(FindNextChangeNotification(12345678));
  EXPECT_EQ(errno, EBADF);
  HANDLE h = FindFirstChangeNotification(dir_, false, FILE_NOTIFY_CHANGE_SIZE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(FindCloseChangeNotification(h));
  errno = 0;
  // A handle that has been closed is no longer known, so closing it again fails.
  EXPECT_FALSE(FindCloseChangeNotification(h)) << "closed twice";
  EXPECT_EQ(errno, EBADF);
}

TEST_F(ChangeNotifyTest, RelativePathIsResolvedWhenTheHandleIsMade) {
  const fs::path before = fs::current_path();
  // The working directory is changed only around the call and restored before any ASSERT can
  // return early. A failure therefore never leaves the process in base_.
  fs::current_path(base_);
  HANDLE h = FindFirstChangeNotification("watched", true, FILE_NOTIFY_CHANGE_FILE_NAME);
  fs::current_path(before);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE marker = OpenMarker();
  // A folder created later is found below the original folder.
  ASSERT_TRUE(Sh(dir_, "mkdir later"));
  Settle(marker);
  // Re-arming after the mkdir signal means the check below sees only the file created inside the
  // new folder.
  ASSERT_TRUE(FindNextChangeNotification(h));
  ASSERT_TRUE(Sh(dir_, ": > later/f"));
  Settle(marker);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(FindCloseChangeNotification(h));
  EXPECT_TRUE(FindCloseChangeNotification(marker));
}

// Fault injection. No handle is open between tests, so each test's first
// handle makes a new inotify instance.
int failWith = 0;
// This stub replaces inotify_init1: every call fails with failWith and creates no instance.
int FailingInit(int) {
  errno = failWith;
  return -1;
}
// Only paths that contain "/sub" fail. The watch on the folder itself succeeds, and only the walk
// into the subtree hits the limit.
int FailingAddWatch(int fd, const char* path, uint32_t mask) {
  // The folder itself is watched, the folders below hit the limit.
  if (std::string_view(path).find("/sub") != std::string_view::npos) {
    errno = failWith;
    return -1;
  }
  // Any other path goes on to the entry that sys::defaults() provides.
  return sys::defaults().inotify_add_watch(fd, path, mask);
}

TEST_F(ChangeNotifyTest, InotifyLimitsFailWithTheirReasonAndLeaveNothingOpen) {
  ASSERT_TRUE(Sh(dir_, "mkdir sub"));
  {
    // The test relies on restore undoing the table changes when the block ends, which is what the
    // last part of the test checks.
    sys::ScopedOverride restore;
    failWith = EMFILE;
    sys::table().inotify_init1 = &FailingInit;
    errno = 0;
    // No handle is open here, so the request has to create an inotify instance and reaches the
    // failing stub.
    EXPECT_EQ(FindFirstChangeNotification(dir_, false, FILE_NOTIFY_CHANGE_FILE_NAME), INVALID_HANDLE_VALUE);
    EXPECT_EQ(errno, EMFILE) << "instance limit";
  }
  {
    sys::ScopedOverride restore;
    failWith = ENOSPC;
    sys::table().inotify_add_watch = &FailingAddWatch;
    errno = 0;
    // With the subtree, the watch on sub fails. The handle must then be refused as a whole, with
    // ENOSPC.
    EXPECT_EQ(FindFirstChangeNotification(dir_, true, FILE_NOTIFY_CHANGE_FILE_NAME), INVALID_HANDLE_VALUE);
    EXPECT_EQ(errno, ENOSPC) << "watch limit below the folder";
    // Without the subtree the folder alone needs no further watch.
    HANDLE h = FindFirstChangeNotification(dir_, false, FILE_NOTIFY_CHANGE_FILE_NAME);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FindCloseChangeNotification(h));
  }
  // With the limits gone, the same requests succeed and report.
  HANDLE marker = OpenMarker();
  HANDLE h = FindFirstChangeNotification(dir_, true, FILE_NOTIFY_CHANGE_FILE_NAME);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Sh(dir_, ": > sub/f"));
  Settle(marker);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(FindCloseChangeNotification(h));
  EXPECT_TRUE(FindCloseChangeNotification(marker));
}

// Every call fails once with EINTR before it is let through.
template <auto Member, class R, class... A>
R Interrupted(A... args) {
  // Each instantiation, which means each replaced call, has its own flag per thread. The flag
  // alternates, so calls 1, 3, 5 and so on fail with EINTR and calls 2, 4, 6 go through. Every
  // failed call therefore succeeds when it is retried once.
  static thread_local bool interrupt = true;
  interrupt = !interrupt;
  if (!interrupt) {
    errno = EINTR;
    // The cast gives -1 in the entry's return type, such as int for inotify_add_watch or ssize_t
    // for read.
    return static_cast<R>(-1);
  }
  return (sys::defaults().*Member)(args...);
}

TEST_F(ChangeNotifyTest, EintrOnEveryCallIsRetried) {
  sys::ScopedOverride restore;
  auto& t = sys::table();
  // The template arguments are the Table member to forward to, then its return type and parameter
  // types. These have to match the entry's signature so that the instantiation's address can be
  // stored in it.
  t.inotify_init1 = &Interrupted<&sys::Table::inotify_init1, int, int>;
  t.inotify_add_watch = &Interrupted<&sys::Table::inotify_add_watch, int, int, const char*, uint32_t>;
  t.inotify_rm_watch = &Interrupted<&sys::Table::inotify_rm_watch, int, int, int>;
  t.read = &Interrupted<&sys::Table::read, ssize_t, int, void*, size_t>;
  t.stat = &Interrupted<&sys::Table::stat, int, const char*, struct stat*>;
  t.poll = &Interrupted<&sys::Table::poll, int, struct pollfd*, nfds_t, int>;
  // Sh forks and then execs sh, so the shell's commands do not go through the overridden table.
  ASSERT_TRUE(Sh(dir_, "mkdir sub; : > sub/f; chmod 644 sub/f"));
  HANDLE marker = OpenMarker();
  HANDLE attrs = FindFirstChangeNotification(dir_, true, FILE_NOTIFY_CHANGE_ATTRIBUTES);
  HANDLE names = FindFirstChangeNotification(dir_, true, FILE_NOTIFY_CHANGE_FILE_NAME);
  ASSERT_NE(attrs, INVALID_HANDLE_VALUE);
  ASSERT_NE(names, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Sh(dir_, "chmod 600 sub/f"));
  Settle(marker);
  EXPECT_EQ(WaitForSingleObject(attrs, 0), WAIT_OBJECT_0);
  // A chmod changes no name, so the file-name handle must stay quiet however the interrupted calls
  // were retried.
  EXPECT_EQ(WaitForSingleObject(names, 0), WAIT_TIMEOUT) << "the entry record was read despite EINTR";
  EXPECT_TRUE(FindCloseChangeNotification(attrs));
  EXPECT_TRUE(FindCloseChangeNotification(names));
  EXPECT_TRUE(FindCloseChangeNotification(marker));
}

// The kernel's queue overflow, injected as the next event the reader reads.
std::atomic<bool> overflowNext{false};
ssize_t ReadWithOverflow(int fd, void* buf, size_t n) {
  // exchange clears the flag as it tests it, so exactly one overflow event is delivered per
  // request.
  if (overflowNext.exchange(false)) {
    // The fake event has no name and no watch (wd -1). Only its fixed-size header is returned,
    // just as inotify delivers an overflow.
    struct inotify_event ev {};
    ev.wd = -1;
    ev.mask = IN_Q_OVERFLOW;
    std::memcpy(buf, &ev, sizeof ev);
    return sizeof ev;
  }
  return sys::defaults().read(fd, buf, n);
}

TEST_F(ChangeNotifyTest, QueueOverflowSignalsEveryKind) {
  sys::ScopedOverride restore;
  sys::table().read = &ReadWithOverflow;  // before the reader starts
  HANDLE marker = OpenMarker();
  std::vector<HANDLE> handles;
  // Nothing is changed in the watched folder, so a signal on these handles can come only from the
  // injected overflow.
  for (const Kind& k : kKinds) handles.push_back(FindFirstChangeNotification(dir_, false, k.filter));
  overflowNext = true;
  Settle(marker);  // the marker's change wakes the reader, which reads the overflow first
  for (std::size_t i = 0; i < handles.size(); ++i) {
    SCOPED_TRACE(kKinds[i].name);
    ASSERT_NE(handles[i], INVALID_HANDLE_VALUE);
    EXPECT_EQ(WaitForSingleObject(handles[i], 0), WAIT_OBJECT_0) << "lost events may have been of any kind";
    EXPECT_TRUE(FindCloseChangeNotification(handles[i]));
  }
  EXPECT_TRUE(FindCloseChangeNotification(marker));
}

}  // namespace
}  // namespace vozez::platform
