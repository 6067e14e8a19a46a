// Change notification for the registry store.
//
// One inotify instance per process serves every request (instances are a
// scarce per-user resource). A request watches its key's folder and, for a
// subtree request, every key folder below; requests on the same folder share
// its watch, which is counted and removed with its last user. A service
// thread, started with the first request, reads the events, translates them
// into registry changes for each request that watches the folder, and signals
// a request's event on the first change its filter selects; the request then
// ends. A request therefore holds at most one pending signal, and a burst of
// changes cannot queue up signals.
#include <pthread.h>
#include <sys/inotify.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/linux/EventObject.h"
#include "platform/linux/RegistryStore.h"
#include "platform/linux/Inotify.h"
#include "platform/linux/Syscall.h"

namespace vozez::platform::detail {

namespace {

constexpr std::uint32_t kDirMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                   IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

struct Request {
  HKEY key = 0;
  bool subtree = false;
  std::uint32_t filter = 0;
  std::shared_ptr<EventObject> event;
  int rootWd = -1;
  std::unordered_map<int, std::string> dirs;  // watch descriptor -> folder
};

class Service {
 public:
  static Service& Get() {
    static Service* s = [] {
      auto* svc = new Service;  // never destroyed: its thread runs to exit
      // The service thread signals events (the events' lock) inside mu_: the
      // events' own fork handler must be registered first, so that fork takes
      // mu_ before it, in the same order.
      const int saved = errno;
      RefEvent(0);
      errno = saved;
      pthread_atfork([] { Get().mu_.lock(); }, [] { Get().mu_.unlock(); },
                     [] { Get().AfterForkInChild(); });
      return svc;
    }();
    return *s;
  }

  int Add(HKEY key, const std::string& dir, bool subtree, std::uint32_t filter,
          std::shared_ptr<EventObject> event) {
    std::lock_guard lock(mu_);
    if (int e = StartLocked()) return e;
    // Events already queued happened before this request: they go to the
    // requests that were there, not to this one.
    DrainLocked();
    auto r = std::make_unique<Request>();
    r->key = key;
    r->subtree = subtree;
    r->filter = filter;
    r->event = std::move(event);
    // The watches are in place before this returns, so that every later
    // change is seen.
    if (int e = WatchTree(*r, dir, subtree, &r->rootWd)) {
      Release(*r);
      return e == ENOTDIR ? ENOENT : e;
    }
    requests_.push_back(std::move(r));
    return 0;
  }

  void Cancel(HKEY key) {
    std::lock_guard lock(mu_);
    std::erase_if(requests_, [&](const std::unique_ptr<Request>& r) {
      if (r->key != key) return false;
      Signal(*r->event);
      Release(*r);
      return true;
    });
  }

 private:
  int StartLocked() {
    if (running_) return 0;
    if (fd_ < 0) {
      fd_ = sys::InotifyInit1(IN_NONBLOCK);
      if (fd_ < 0) return errno;
    }
    try {
      std::thread([this] { Run(); }).detach();
    } catch (const std::system_error& e) {
      return e.code().value() ? e.code().value() : EAGAIN;
    }
    running_ = true;
    return 0;
  }

  void AfterForkInChild() {
    // The service thread does not exist in the child, and the inotify
    // instance is the parent's: reading it here would steal its events.
    if (fd_ >= 0) sys::Close(fd_);
    fd_ = -1;
    requests_.clear();
    refs_.clear();
    running_ = false;
    mu_.unlock();
  }

  /// Adds a watch on `dir` for `r` and, when `recurse`, on the key folders
  /// below it. Returns the error for `dir` itself; errors below are ignored
  /// (a folder deleted meanwhile is reported by its parent's watch).
  int WatchTree(Request& r, const std::string& dir, bool recurse, int* wdOut = nullptr) {
    int wd = sys::InotifyAddWatch(fd_, dir.c_str(), kDirMask);
    if (wd < 0) return errno;
    if (r.dirs.emplace(wd, dir).second) ++refs_[wd];
    if (wdOut) *wdOut = wd;
    if (!recurse) return 0;
    DIR* d = sys::OpenDir(dir.c_str());
    if (!d) return 0;
    std::vector<std::string> subdirs;
    while (struct dirent* e = sys::ReadDir(d)) {
      std::string_view n = e->d_name;
      if (IsKeyEntry(n) && (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN)) subdirs.emplace_back(n);
    }
    sys::CloseDir(d);
    for (const auto& s : subdirs) WatchTree(r, dir + "/" + s, true);
    return 0;
  }

  void Unref(int wd) {
    auto it = refs_.find(wd);
    if (it == refs_.end() || --it->second > 0) return;
    refs_.erase(it);
    sys::InotifyRmWatch(fd_, wd);
  }

  /// Gives back every watch of a request that ends.
  void Release(Request& r) {
    for (const auto& [wd, dir] : r.dirs) Unref(wd);
    r.dirs.clear();
  }

  /// Stops watching `dir` and everything below it for `r`: a key that left
  /// the watched tree (deleted keys are moved aside before their contents
  /// go), whose later events are no changes of the tree.
  void Unwatch(Request& r, const std::string& dir) {
    const std::string below = dir + "/";
    for (auto it = r.dirs.begin(); it != r.dirs.end();) {
      if (it->first != r.rootWd &&
          (it->second == dir || it->second.compare(0, below.size(), below) == 0)) {
        Unref(it->first);
        it = r.dirs.erase(it);
      } else {
        ++it;
      }
    }
  }

  /// What a folder that just appeared under a subtree watch already holds: a
  /// value (LAST_SET) or a subkey (NAME), written before its watch was added.
  static std::uint32_t ContentsOf(const std::string& dir) {
    std::uint32_t found = 0;
    DIR* d = sys::OpenDir(dir.c_str());
    if (!d) return 0;
    while (struct dirent* e = sys::ReadDir(d)) {
      std::string_view n = e->d_name;
      if (IsValueEntry(n)) found |= REG_NOTIFY_CHANGE_LAST_SET;
      if (IsKeyEntry(n)) found |= REG_NOTIFY_CHANGE_NAME;
    }
    sys::CloseDir(d);
    return found;
  }

  /// The registry changes that one inotify event stands for, seen by `r`.
  std::uint32_t Translate(Request& r, const struct inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) return r.filter;  // events lost: assume the worst
    auto watched = r.dirs.find(ev.wd);
    if (watched == r.dirs.end()) return 0;  // a folder this request does not watch
    if (ev.mask & IN_IGNORED) {
      // The kernel removed the watch (its folder is gone).
      refs_.erase(ev.wd);
      r.dirs.erase(watched);
      return 0;
    }
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) return ev.wd == r.rootWd ? r.filter : 0;
    if (ev.len == 0 || ev.name[0] == '\0') {
      // The watched folder itself: its permissions or attributes.
      return (ev.mask & IN_ATTRIB) ? (REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_SECURITY) : 0;
    }
    std::string_view name = ev.name;
    if (IsValueEntry(name)) {
      return (ev.mask & (IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE))
                 ? REG_NOTIFY_CHANGE_LAST_SET
                 : 0;
    }
    if (!IsKeyEntry(name) || !(ev.mask & IN_ISDIR)) return 0;
    if (!(ev.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))) return 0;
    std::uint32_t changes = REG_NOTIFY_CHANGE_NAME;
    if (r.subtree) {
      std::string dir = watched->second + "/" + std::string(name);
      if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
        WatchTree(r, dir, true);
        changes |= ContentsOf(dir);
      } else {
        Unwatch(r, dir);
      }
    }
    return changes;
  }

  /// Reads every queued event and hands it to the requests; a request whose
  /// filter selects a change is signalled and ends.
  void DrainLocked() {
    sys::DrainInotify(fd_, [&](const struct inotify_event& ev) {
      std::erase_if(requests_, [&](const std::unique_ptr<Request>& r) {
        if (!(Translate(*r, ev) & r->filter)) return false;
        Signal(*r->event);
        Release(*r);
        return true;
      });
      if (ev.mask & IN_IGNORED) refs_.erase(ev.wd);
    });
  }

  void Run() {
    for (;;) {
      struct pollfd p = {fd_, POLLIN, 0};
      if (sys::Poll(&p, 1, -1) < 0) continue;  // EINTR
      std::lock_guard lock(mu_);
      DrainLocked();
    }
  }

  std::mutex mu_;
  int fd_ = -1;
  bool running_ = false;
  std::vector<std::unique_ptr<Request>> requests_;
  std::unordered_map<int, int> refs_;  // watch descriptor -> requests using it
};

}  // namespace

int AddNotifyRequest(HKEY key, const KeyInfo& info, bool watchSubtree, std::uint32_t filter,
                     HANDLE event) {
  auto obj = RefEvent(event);
  if (!obj) return EBADF;
  return Service::Get().Add(key, info.dir, watchSubtree, filter, std::move(obj));
}

void CancelNotifyRequests(HKEY key) { Service::Get().Cancel(key); }

}  // namespace vozez::platform::detail
