// Change notification for the registry store.
//
// Each request owns an inotify instance watching its key's folder (and, for a
// subtree request, every folder below). A service thread, started on the
// first request and shared by all, polls the instances, translates the file
// events into registry changes, and signals the request's event on the first
// one that its filter selects; the request then ends. A request therefore
// holds at most one pending signal, and a burst of changes cannot queue up.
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
  int fd = -1;
  int rootWd = -1;
  std::unordered_map<int, std::string> dirs;  // watch descriptor -> folder
  bool done = false;                          // signalled or cancelled; fd closed by the service
};

/// Adds a watch on `dir` and, for subtree requests, on the key folders below
/// it. Returns the inotify error for `dir` itself; errors below are ignored
/// (a folder deleted meanwhile is reported by its parent's watch).
int WatchTree(Request& r, const std::string& dir, bool recurse, int* wdOut = nullptr) {
  int wd = sys::InotifyAddWatch(r.fd, dir.c_str(), kDirMask);
  if (wd < 0) return errno;
  r.dirs[wd] = dir;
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

/// What a folder that just appeared under a subtree watch already holds: a
/// value (LAST_SET) or a subkey (NAME), written before its watch was added.
std::uint32_t ContentsOf(const std::string& dir) {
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

/// Stops watching the folder `dir` and everything below it: a key that left
/// the watched tree (deleted keys are moved aside before their contents go),
/// whose later events are no changes of the tree.
void Unwatch(Request& r, const std::string& dir) {
  const std::string below = dir + "/";
  for (auto it = r.dirs.begin(); it != r.dirs.end();) {
    if (it->first != r.rootWd && (it->second == dir || it->second.compare(0, below.size(), below) == 0)) {
      sys::InotifyRmWatch(r.fd, it->first);
      it = r.dirs.erase(it);
    } else {
      ++it;
    }
  }
}

/// The registry changes that one inotify event stands for.
std::uint32_t Translate(Request& r, const struct inotify_event& ev) {
  if (ev.mask & IN_Q_OVERFLOW) return r.filter;  // events lost: assume the worst
  auto watched = r.dirs.find(ev.wd);
  if (watched == r.dirs.end()) return 0;  // a folder no longer watched
  if (ev.mask & IN_IGNORED) {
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

class Service {
 public:
  static Service& Get() {
    static Service* s = [] {
      auto* svc = new Service;  // never destroyed: its thread runs to exit
      pthread_atfork([] { Get().mu_.lock(); }, [] { Get().mu_.unlock(); },
                     [] { Get().AfterForkInChild(); });
      return svc;
    }();
    return *s;
  }

  int Add(std::unique_ptr<Request> r) {
    std::lock_guard lock(mu_);
    if (int e = StartLocked()) return e;
    requests_.push_back(std::move(r));
    Wake();
    return 0;
  }

  void Cancel(HKEY key) {
    std::vector<std::shared_ptr<EventObject>> toSignal;
    {
      std::lock_guard lock(mu_);
      for (auto& r : requests_) {
        if (r->key == key && !r->done) {
          r->done = true;
          toSignal.push_back(r->event);
        }
      }
      if (!toSignal.empty()) Wake();
    }
    for (auto& e : toSignal) Signal(*e);
  }

 private:
  int StartLocked() {
    if (running_) return 0;
    if (wakeFd_ < 0) {
      wakeFd_ = sys::EventFd(0, 0);
      if (wakeFd_ < 0) return errno;
    }
    try {
      std::thread([this] { Run(); }).detach();
    } catch (const std::system_error& e) {
      return e.code().value() ? e.code().value() : EAGAIN;
    }
    running_ = true;
    return 0;
  }

  void Wake() {
    std::uint64_t one = 1;
    sys::Write(wakeFd_, &one, sizeof one);
  }

  void AfterForkInChild() {
    // The service thread does not exist in the child; the parent's requests
    // are the parent's.
    for (auto& r : requests_) sys::Close(r->fd);
    requests_.clear();
    running_ = false;
    mu_.unlock();
  }

  /// Closes finished requests; returns the poll set (wake fd first) and the
  /// requests in the same order. Called by the service thread.
  void Snapshot(std::vector<struct pollfd>& fds, std::vector<Request*>& reqs) {
    std::lock_guard lock(mu_);
    std::erase_if(requests_, [](const std::unique_ptr<Request>& r) {
      if (r->done) sys::Close(r->fd);
      return r->done;
    });
    fds.assign(1, {wakeFd_, POLLIN, 0});
    reqs.assign(1, nullptr);
    for (auto& r : requests_) {
      fds.push_back({r->fd, POLLIN, 0});
      reqs.push_back(r.get());
    }
  }

  void Run() {
    std::vector<struct pollfd> fds;
    std::vector<Request*> reqs;
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
      Snapshot(fds, reqs);
      if (sys::Poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR
      if (fds[0].revents & POLLIN) {
        std::uint64_t n;
        sys::Read(wakeFd_, &n, sizeof n);
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLERR | POLLHUP))) continue;
        Request& r = *reqs[i];
        // Only this thread closes a request's fd, so it stays valid here;
        // `done` may be set by Cancel meanwhile, which is checked below.
        std::uint32_t changes = 0;
        for (;;) {
          ssize_t n = sys::Read(r.fd, buf, sizeof buf);
          if (n <= 0) break;
          for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<struct inotify_event*>(p);
            changes |= Translate(r, *ev);
            p += sizeof(struct inotify_event) + ev->len;
          }
          if (changes & r.filter) break;
        }
        if (!(changes & r.filter)) continue;
        std::shared_ptr<EventObject> event;
        {
          std::lock_guard lock(mu_);
          if (!r.done) {
            r.done = true;
            event = r.event;
          }
        }
        if (event) Signal(*event);
      }
    }
  }

  std::mutex mu_;
  std::vector<std::unique_ptr<Request>> requests_;
  int wakeFd_ = -1;
  bool running_ = false;
};

}  // namespace

int AddNotifyRequest(HKEY key, const KeyInfo& info, bool watchSubtree, std::uint32_t filter,
                     HANDLE event) {
  auto obj = RefEvent(event);
  if (!obj) return EBADF;
  auto r = std::make_unique<Request>();
  r->key = key;
  r->subtree = watchSubtree;
  r->filter = filter;
  r->event = std::move(obj);
  r->fd = sys::InotifyInit1(IN_NONBLOCK);
  if (r->fd < 0) return errno;
  // The watches are in place before this returns, so that every later change
  // is seen, even one made before the service thread looks at the request.
  if (int e = WatchTree(*r, info.dir, watchSubtree, &r->rootWd)) {
    sys::Close(r->fd);
    return e == ENOTDIR ? ENOENT : e;
  }
  int fd = r->fd;
  if (int e = Service::Get().Add(std::move(r))) {
    sys::Close(fd);
    return e;
  }
  return 0;
}

void CancelNotifyRequests(HKEY key) { Service::Get().Cancel(key); }

}  // namespace vozez::platform::detail
