/*
 * Tests registry change requests by the events they signal. The fixture adds a sentinel key and
 * event; Settle registers a request on the sentinel last, writes to it and waits. Once Settle
 * returns, every earlier change has been judged, so a test can check that an event is unset
 * without sleeping. A table test crosses change kinds, depths, filters and the subtree flag. Other
 * tests cover refused arguments, one-shot requests, keys made after a subtree request, signals on
 * close, many pending requests and writes from a forked child started through WaitingChild.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/Events.h"
#include "platform/Registry.h"
#include "tests/platform/RegistryTestRoot.h"

namespace vozez::platform {
namespace {

// A guard against a hang, not a speed goal: every wait that is expected to
// end does so as soon as the change is seen.
constexpr std::uint32_t kGuardMs = 20000;

class RegistryNotifyTest : public vozez::testing::RegistryRootTest {
 protected:
  void SetUp() override {
    RegistryRootTest::SetUp();
    sentinelKey_ = Create("Sentinel");
    // Settle resets this event before each use, so one sentinel serves every Settle call of a
    // test.
    sentinel_ = CreateEvent(true, false);
  }
  void TearDown() override {
    RegCloseKey(sentinelKey_);
    CloseHandle(sentinel_);
    RegistryRootTest::TearDown();
  }

  /// Makes sure that every change made before this call has been judged by
  /// the requests registered before it: a change to another key, watched by a
  /// request registered last, is seen after them.
  void Settle() {
    // Clears the signal of the previous Settle; without it the wait below could return before this
    // tick is seen.
    ResetEvent(sentinel_);
    ASSERT_EQ(RegNotifyChangeKeyValue(sentinelKey_, false, REG_NOTIFY_CHANGE_LAST_SET, sentinel_, true), 0);
    // ++ticks_ writes a new number every time, so each Settle makes its own change to the
    // sentinel.
    ASSERT_EQ(RegSetValueEx(sentinelKey_, "tick", RegValue::Dword(++ticks_)), 0);
    ASSERT_EQ(WaitForSingleObject(sentinel_, kGuardMs), WAIT_OBJECT_0);
  }

  HKEY sentinelKey_ = 0;
  HANDLE sentinel_ = 0;
  std::uint32_t ticks_ = 0;
};

// A writer process forked before the test's first request starts the
// notification service thread: a fork while that thread may hold a lock (the
// sanitizers' allocator lock among them) can leave the child deadlocked. The
// child runs its body once Go() is called; its exit status is the body's
// result, 3 when the parent gave up before Go().
class WaitingChild {
 public:
  template <class Body>
  explicit WaitingChild(Body body) {
    int fds[2];
    // If pipe fails, pid_ stays -1 and the tests' ASSERT_GT on Pid() fails instead of a child
    // being forked with no way to start it.
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[1]);
      char c = 0;
      ssize_t n;
      // Blocks until the parent writes one byte or closes its end; EOF (n == 0) or any other read
      // error ends the child with 3 instead of running body.
      do n = ::read(fds[0], &c, 1);
      while (n < 0 && errno == EINTR);
      ::_exit(n == 1 ? body() : 3);
    }
    ::close(fds[0]);
    // The parent keeps only the write end, so closing it is the only thing besides Go that wakes
    // the child.
    go_ = fds[1];
  }
  ~WaitingChild() { Release(); }
  pid_t Pid() const { return pid_; }
  // Sends the start byte and then closes the pipe, so a later Release or the destructor does
  // nothing more.
  void Go() {
    const char c = 1;
    EXPECT_EQ(::write(go_, &c, 1), 1);
    Release();
  }

 private:
  // Closing the write end tells a child still waiting that no Go will come; setting go_ to -1
  // makes repeated calls harmless.
  void Release() {
    if (go_ >= 0) ::close(go_);
    go_ = -1;
  }
  pid_t pid_ = -1;
  int go_ = -1;
};

// What a change does, and how deep below the watched key "W" it happens.
enum Change {
  kSetValue,
  kOverwriteSameValue,
  kDeleteValue,
  kCreateSubkey,
  kDeleteSubkey,
  kDeleteSubtree,
  kDeleteWatchedKey,
};

struct ChangeCase {
  const char* what;
  Change change;
  int depth;               // 0: W itself, 1: W\A, 2: W\A\B
  // ~0u matches any nonzero filter, so deleting W is expected under every filter.
  std::uint32_t reported;  // the filter bits that select it (all for deletion of W)
};

const ChangeCase kChanges[] = {
    {"set value in W", kSetValue, 0, REG_NOTIFY_CHANGE_LAST_SET},
    {"set value in W\\A", kSetValue, 1, REG_NOTIFY_CHANGE_LAST_SET},
    {"set value in W\\A\\B", kSetValue, 2, REG_NOTIFY_CHANGE_LAST_SET},
    {"rewrite same data in W\\A\\B", kOverwriteSameValue, 2, REG_NOTIFY_CHANGE_LAST_SET},
    {"delete value in W", kDeleteValue, 0, REG_NOTIFY_CHANGE_LAST_SET},
    {"delete value in W\\A", kDeleteValue, 1, REG_NOTIFY_CHANGE_LAST_SET},
    {"create subkey W\\New", kCreateSubkey, 0, REG_NOTIFY_CHANGE_NAME},
    {"create subkey W\\A\\B\\New", kCreateSubkey, 2, REG_NOTIFY_CHANGE_NAME},
    {"delete subkey W\\A\\B", kDeleteSubkey, 1, REG_NOTIFY_CHANGE_NAME},
    {"delete subtree W\\A", kDeleteSubtree, 0, REG_NOTIFY_CHANGE_NAME},
    {"delete W", kDeleteWatchedKey, 0, ~0u},
};

const char* kDepthPath[] = {"W", "W\\A", "W\\A\\B"};

// Opens the key at the case's depth and makes one change there. kDeleteWatchedKey ignores that key
// and deletes W with everything below it from root. kDeleteSubkey at depth 1 removes B from W\A.
void Apply(HKEY root, const ChangeCase& c) {
  HKEY k = 0;
  ASSERT_EQ(RegOpenKeyEx(root, kDepthPath[c.depth], KEY_ALL_ACCESS, &k), 0);
  HKEY made = 0;
  switch (c.change) {
    case kSetValue: ASSERT_EQ(RegSetValueEx(k, "fresh", RegValue::Dword(1)), 0); break;
    case kOverwriteSameValue: ASSERT_EQ(RegSetValueEx(k, "old", RegValue::String("same")), 0); break;
    case kDeleteValue: ASSERT_EQ(RegDeleteValue(k, "old"), 0); break;
    case kCreateSubkey:
      ASSERT_EQ(RegCreateKeyEx(k, "New", KEY_ALL_ACCESS, &made), 0);
      RegCloseKey(made);
      break;
    case kDeleteSubkey: ASSERT_EQ(RegDeleteKey(k, "B"), 0); break;
    case kDeleteSubtree: ASSERT_EQ(RegDeleteTree(k, "A"), 0); break;
    case kDeleteWatchedKey: ASSERT_EQ(RegDeleteTree(root, "W"), 0); break;
  }
  RegCloseKey(k);
}

TEST_F(RegistryNotifyTest, FilterChangeSubtreeAndDepthTable) {
  const std::uint32_t filters[] = {REG_NOTIFY_CHANGE_NAME, REG_NOTIFY_CHANGE_LAST_SET,
                                   REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_SECURITY,
                                   REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET};
  for (const auto& c : kChanges) {
    for (std::uint32_t filter : filters) {
      for (bool subtree : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + " filter " + std::to_string(filter) +
                     (subtree ? " subtree" : " key only"));
        // A fresh W with two levels below it, each holding a value "old".
        RegDeleteTree(HKEY_CURRENT_USER, "W");
        for (const char* p : kDepthPath) {
          HKEY k = Create(p);
          ASSERT_EQ(RegSetValueEx(k, "old", RegValue::String("same")), 0);
          RegCloseKey(k);
        }
        // Create opens the W built above; the request is registered only after the fresh tree
        // exists, so building it is not reported.
        HKEY w = Create("W");
        HANDLE ev = CreateEvent(true, false);
        ASSERT_EQ(RegNotifyChangeKeyValue(w, subtree, filter, ev, true), 0);
        Apply(HKEY_CURRENT_USER, c);
        // Without Settle, a false expectation could pass only because the change had not been
        // processed yet.
        Settle();
        // Example: "set value in W\A" has depth 1, so with LAST_SET it is expected only when
        // subtree is true, and with NAME never. "delete W" with ATTRIBUTES|SECURITY gives ~0u &
        // filter != 0 at depth 0, so it is expected.
        bool expected = (c.reported & filter) != 0 && (c.depth == 0 || subtree);
        EXPECT_EQ(IsEventSet(ev), expected);
        RegCloseKey(w);
        CloseHandle(ev);
      }
    }
  }
}

TEST_F(RegistryNotifyTest, PermissionChangesOfTheKeyAreAttributeAndSecurityChanges) {
  // The key's folder, as the store lays it out below its root.
  const std::string folder = root_ + "/HKEY_CURRENT_USER/Guarded";
  struct Case {
    std::uint32_t filter;
    bool reported;
  } cases[] = {{REG_NOTIFY_CHANGE_ATTRIBUTES, true},
               {REG_NOTIFY_CHANGE_SECURITY, true},
               {REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, false}};
  HKEY k = Create("Guarded");
  mode_t mode = 0700;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    HANDLE ev = CreateEvent(true, false);
    ASSERT_EQ(RegNotifyChangeKeyValue(k, false, c.filter, ev, true), 0);
    // Flips group read and execute each round (0700 to 0750, back to 0700, then 0750), so every
    // case makes a real permission change.
    mode ^= 0050;
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    Settle();
    // Only the attribute and security filters report the change; NAME|LAST_SET stays unset.
    EXPECT_EQ(IsEventSet(ev), c.reported);
    CloseHandle(ev);
  }
  RegCloseKey(k);
}

TEST_F(RegistryNotifyTest, FilterZeroIsRefusedAndSignalsNothing) {
  HKEY w = Create("W");
  HANDLE ev = CreateEvent(true, false);
  // Each refused request returns its own errno. Filter 0 and a false last argument give EINVAL, a
  // null event gives EBADF, and a handle opened with KEY_QUERY_VALUE alone gives EACCES.
  EXPECT_EQ(RegNotifyChangeKeyValue(w, true, 0, ev, true), EINVAL);
  EXPECT_EQ(RegNotifyChangeKeyValue(w, true, REG_NOTIFY_CHANGE_NAME, ev, false), EINVAL);
  EXPECT_EQ(RegNotifyChangeKeyValue(w, true, REG_NOTIFY_CHANGE_NAME, 0, true), EBADF);
  HKEY ro = 0;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "W", KEY_QUERY_VALUE, &ro), 0);
  EXPECT_EQ(RegNotifyChangeKeyValue(ro, true, REG_NOTIFY_CHANGE_NAME, ev, true), EACCES);
  ASSERT_EQ(RegSetValueEx(w, "x", RegValue::Dword(1)), 0);
  ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "W"), 0);
  Settle();
  // The value write and the deletion of W would match these filters, so an unset event shows that
  // none of the refused requests was kept.
  EXPECT_FALSE(IsEventSet(ev));
  RegCloseKey(ro);
  RegCloseKey(w);
  CloseHandle(ev);
}

TEST_F(RegistryNotifyTest, ARequestSignalsOnceAndMustBeRenewed) {
  HKEY w = Create("W");
  HANDLE ev = CreateEvent(false, false);
  ASSERT_EQ(RegNotifyChangeKeyValue(w, false, REG_NOTIFY_CHANGE_LAST_SET, ev, true), 0);
  // Two writes before the wait still give one signal, and that signal spends the request.
  ASSERT_EQ(RegSetValueEx(w, "a", RegValue::Dword(1)), 0);
  ASSERT_EQ(RegSetValueEx(w, "b", RegValue::Dword(2)), 0);
  ASSERT_EQ(WaitForSingleObject(ev, kGuardMs), WAIT_OBJECT_0);
  // Not renewed: a further change is not reported.
  ASSERT_EQ(RegSetValueEx(w, "c", RegValue::Dword(3)), 0);
  Settle();
  EXPECT_FALSE(IsEventSet(ev));
  // Renewing the request restores reporting; deleting a value is a LAST_SET change, as in
  // kChanges.
  ASSERT_EQ(RegNotifyChangeKeyValue(w, false, REG_NOTIFY_CHANGE_LAST_SET, ev, true), 0);
  ASSERT_EQ(RegDeleteValue(w, "c"), 0);
  EXPECT_EQ(WaitForSingleObject(ev, kGuardMs), WAIT_OBJECT_0);
  RegCloseKey(w);
  CloseHandle(ev);
}

TEST_F(RegistryNotifyTest, SubtreeRequestSeesValuesInKeysCreatedAfterIt) {
  HKEY w = Create("W");
  HANDLE ev = CreateEvent(true, false);
  ASSERT_EQ(RegNotifyChangeKeyValue(w, true, REG_NOTIFY_CHANGE_LAST_SET, ev, true), 0);
  // These keys are made after the request, yet the subtree request covers them.
  HKEY deep = Create("W\\Later\\Deeper");
  Settle();
  EXPECT_FALSE(IsEventSet(ev));  // new keys are NAME changes only
  ASSERT_EQ(RegSetValueEx(deep, "v", RegValue::Dword(1)), 0);
  EXPECT_EQ(WaitForSingleObject(ev, kGuardMs), WAIT_OBJECT_0);
  RegCloseKey(deep);
  RegCloseKey(w);
  CloseHandle(ev);
}

TEST_F(RegistryNotifyTest, ClosingTheKeySignalsItsPendingRequests) {
  HKEY w = Create("W");
  // A second handle to the same key W; closing the first must not signal this one's request.
  HKEY other = Create("W");
  HANDLE mine = CreateEvent(true, false), theirs = CreateEvent(true, false);
  ASSERT_EQ(RegNotifyChangeKeyValue(w, false, REG_NOTIFY_CHANGE_NAME, mine, true), 0);
  ASSERT_EQ(RegNotifyChangeKeyValue(other, false, REG_NOTIFY_CHANGE_NAME, theirs, true), 0);
  ASSERT_EQ(RegCloseKey(w), 0);
  // Closing w signals its own pending request with no change to the key.
  EXPECT_EQ(WaitForSingleObject(mine, kGuardMs), WAIT_OBJECT_0);
  Settle();
  EXPECT_FALSE(IsEventSet(theirs));
  RegCloseKey(other);
  CloseHandle(mine);
  CloseHandle(theirs);
}

TEST_F(RegistryNotifyTest, ManyPendingRequestsOnSharedAndSeparateKeys) {
  // More requests than a user may have inotify instances (128 by default).
  constexpr int kKeys = 150;
  std::vector<HKEY> keys;
  std::vector<HANDLE> own, shared;
  HKEY common = Create("Many");
  for (int i = 0; i < kKeys; ++i) {
    keys.push_back(Create("Many\\K" + std::to_string(i)));
    own.push_back(CreateEvent(true, false));
    shared.push_back(CreateEvent(true, false));
    ASSERT_EQ(RegNotifyChangeKeyValue(keys.back(), false, REG_NOTIFY_CHANGE_LAST_SET, own.back(), true), 0) << i;
    // Every round adds a request on common as well, so 300 requests are pending at once, half of
    // them on a single key.
    ASSERT_EQ(RegNotifyChangeKeyValue(common, false, REG_NOTIFY_CHANGE_LAST_SET, shared.back(), true), 0) << i;
  }
  ASSERT_EQ(RegSetValueEx(common, "v", RegValue::Dword(1)), 0);
  // One write to common must signal every one of its kKeys requests, not only the first.
  for (int i = 0; i < kKeys; ++i) ASSERT_EQ(WaitForSingleObject(shared[i], kGuardMs), WAIT_OBJECT_0) << i;
  // Only even keys change: own[4] must end up set and own[5] unset.
  for (int i = 0; i < kKeys; i += 2) ASSERT_EQ(RegSetValueEx(keys[i], "v", RegValue::Dword(1)), 0);
  Settle();
  for (int i = 0; i < kKeys; ++i) EXPECT_EQ(IsEventSet(own[i]), i % 2 == 0) << i;
  for (int i = 0; i < kKeys; ++i) {
    RegCloseKey(keys[i]);
    CloseHandle(own[i]);
    CloseHandle(shared[i]);
  }
  RegCloseKey(common);
}

TEST_F(RegistryNotifyTest, AChangeFromAnotherProcessEndsTheWait) {
  HKEY w = Create("W");
  // The child writes below the lowercase path "w", so the report needs both case-insensitive
  // lookup and the subtree flag. Exit 1 means the key could not be created, and 2 means the write
  // failed.
  WaitingChild child([] {
    HKEY k = 0;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, "w\\from child", KEY_ALL_ACCESS, &k) != 0) return 1;
    return RegSetValueEx(k, "pid", RegValue::Dword(static_cast<std::uint32_t>(::getpid()))) == 0 ? 0 : 2;
  });
  // Pid() stays -1 when pipe or fork failed.
  ASSERT_GT(child.Pid(), 0);
  HANDLE ev = CreateEvent(false, false);
  ASSERT_EQ(RegNotifyChangeKeyValue(w, true, REG_NOTIFY_CHANGE_LAST_SET, ev, true), 0);
  child.Go();
  EXPECT_EQ(WaitForSingleObject(ev, kGuardMs), WAIT_OBJECT_0);
  EXPECT_EQ(Reap(child.Pid()), 0);
  RegCloseKey(w);
  CloseHandle(ev);
}

TEST_F(RegistryNotifyTest, ABurstFromAnotherProcessKeepsTheRenewingWatcherCurrent) {
  constexpr int kWrites = 1000;
  HKEY w = Create("Burst");
  HANDLE change = CreateEvent(false, false);
  // Each payload is 100 to 156 copies of one letter plus the index, so a mixed or cut value can be
  // detected. For example, i = 30 gives 130 'e' characters followed by "30".
  auto payload = [](int i) { return std::string(static_cast<std::size_t>(100 + i % 57), static_cast<char>('a' + i % 26)) + std::to_string(i); };
  WaitingChild child([&payload] {
    HKEY k = 0;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, "Burst", KEY_SET_VALUE, &k) != 0) return 1;
    for (int i = 0; i < kWrites; ++i)
      if (RegSetValueEx(k, "v" + std::to_string(i), RegValue::String(payload(i))) != 0) return 2;
    return 0;
  });
  ASSERT_GT(child.Pid(), 0);
  ASSERT_EQ(RegNotifyChangeKeyValue(w, false, REG_NOTIFY_CHANGE_LAST_SET, change, true), 0);
  child.Go();
  const pid_t pid = child.Pid();
  int signals = 0, status = -1;
  // Polls in 100 ms slices, counting each signal and renewing the request at once. waitpid with
  // WNOHANG ends the loop once the writer exits, and 128 stands for a child that did not exit
  // normally.
  while (status == -1) {
    if (WaitForSingleObject(change, 100) == WAIT_OBJECT_0) {
      ++signals;
      ASSERT_EQ(RegNotifyChangeKeyValue(w, false, REG_NOTIFY_CHANGE_LAST_SET, change, true), 0);
    }
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
  }
  EXPECT_EQ(status, 0);
  // The writer is done: the last renewal may still see its final writes, but
  // nothing stale is queued beyond that one signal.
  Settle();
  // At most one signal may be left for writes seen by the last renewal. It is consumed and the
  // request renewed, so the second Settle can check that nothing else arrives.
  if (IsEventSet(change)) {
    ASSERT_EQ(WaitForSingleObject(change, 0), WAIT_OBJECT_0);
    ++signals;
    ASSERT_EQ(RegNotifyChangeKeyValue(w, false, REG_NOTIFY_CHANGE_LAST_SET, change, true), 0);
  }
  Settle();
  EXPECT_FALSE(IsEventSet(change));
  // The bounds allow renewals to merge writes but never allow more signals than writes.
  EXPECT_GE(signals, 1);
  EXPECT_LE(signals, kWrites);
  // Every write is whole.
  for (int i = 0; i < kWrites; ++i) {
    RegValue v;
    ASSERT_EQ(RegQueryValueEx(w, "v" + std::to_string(i), &v), 0) << i;
    ASSERT_EQ(v.AsString(), payload(i)) << i;
  }
  RegCloseKey(w);
  CloseHandle(change);
}

}  // namespace
}  // namespace vozez::platform
