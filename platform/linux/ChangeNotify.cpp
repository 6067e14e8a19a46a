// Folder change notification on inotify.
//
// One inotify instance per process serves every change handle (instances are
// a scarce per-user resource); it exists while any handle is open. A reader
// thread, started with the first handle and joined when the last one closes,
// turns the kernel's events into change kinds and signals the handles whose
// filter selects them. Handles on the same folder share its watch, counted
// and removed with its last user, and the folder's record of its entries
// (mode, owner, size, last-write time), so that an attribute event can be
// told apart as a change of attributes, of size or of the last-write time.
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/ChangeNotify.h"
#include "platform/linux/EventObject.h"
#include "platform/linux/Inotify.h"
#include "platform/linux/Syscall.h"

namespace vozez::platform {

namespace {

using detail::EventObject;

constexpr std::uint32_t kKinds = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                 FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                 FILE_NOTIFY_CHANGE_LAST_WRITE;
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                IN_EXCL_UNLINK;

/// What is known of one entry of a watched folder.
struct Entry {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  off_t size = 0;
  std::int64_t mtimeNs = 0;
};

bool StatEntry(const std::string& path, Entry* e) {
  struct stat st {};
  if (sys::Stat(path.c_str(), &st) != 0) return false;
  e->mode = st.st_mode;
  e->uid = st.st_uid;
  e->gid = st.st_gid;
  e->size = st.st_size;
  e->mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

std::uint32_t NameKind(bool isDir) {
  return isDir ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME;
}

/// A watched folder, shared by every handle that watches it.
struct Folder {
  std::string path;
  int users = 0;
  std::unordered_map<std::string, Entry> entries;
};

/// One change handle.
struct Watch {
  HANDLE event = 0;
  std::shared_ptr<EventObject> obj;
  std::uint32_t filter = 0;
  bool subtree = false;
  int rootWd = -1;
  std::unordered_set<int> wds;
  bool armed = true;    // the next change signals
  bool pending = false; // a change came while signalled
  bool gone = false;    // the folder went away: quiet for good
};

class Service {
 public:
  static Service& Get() {
    static Service* s = [] {
      auto* svc = new Service;  // never destroyed: handles may outlive statics
      // The reader takes the events' lock inside mu_: the events' own fork
      // handler must be registered first, so that fork takes mu_ before it.
      const int saved = errno;
      detail::RefEvent(0);
      errno = saved;
      pthread_atfork(
          [] {
            Get().life_.lock();
            Get().mu_.lock();
          },
          [] {
            Get().mu_.unlock();
            Get().life_.unlock();
          },
          [] { Get().AfterForkInChild(); });
      return svc;
    }();
    return *s;
  }

  HANDLE Open(std::string path, bool subtree, std::uint32_t filter) {
    if (filter == 0 || (filter & ~kKinds) != 0) return Fail(EINVAL);
    if (path.empty()) return Fail(ENOENT);
    if (path[0] != '/') {
      char cwd[4096];
      ssize_t n = sys::ReadLink("/proc/self/cwd", cwd, sizeof cwd);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof cwd) return Fail(n < 0 ? errno : ENAMETOOLONG);
      path = std::string(cwd, static_cast<std::size_t>(n)) + "/" + path;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::lock_guard life(life_);
    if (int e = StartLocked()) return Fail(e);
    auto w = std::make_unique<Watch>();
    w->filter = filter;
    w->subtree = subtree;
    int err = 0;
    bool empty = false;
    {
      std::lock_guard lock(mu_);
      // Events already queued happened before this handle existed.
      DrainLocked();
      err = WatchTree(*w, path, subtree, nullptr, &w->rootWd);
      if (err == 0) {
        w->event = CreateEvent(true, false);
        w->obj = detail::RefEvent(w->event);
        HANDLE h = w->event;
        watches_.emplace(h, std::move(w));
        return h;
      }
      Release(*w);
      empty = watches_.empty();
    }
    if (empty) StopLocked();
    return Fail(err);
  }

  bool Next(HANDLE h) {
    std::lock_guard lock(mu_);
    auto it = watches_.find(h);
    if (it == watches_.end()) {
      errno = EBADF;
      return false;
    }
    Watch& w = *it->second;
    ResetEvent(w.event);
    if (w.gone) return true;
    if (w.pending) {
      w.pending = false;
      detail::Signal(*w.obj);
    } else {
      w.armed = true;
    }
    return true;
  }

  bool Close(HANDLE h) {
    std::lock_guard life(life_);
    bool empty = false;
    {
      std::lock_guard lock(mu_);
      auto it = watches_.find(h);
      if (it == watches_.end()) {
        errno = EBADF;
        return false;
      }
      Release(*it->second);
      watches_.erase(it);
      empty = watches_.empty();
    }
    CloseHandle(h);
    if (empty) StopLocked();
    return true;
  }

 private:
  static HANDLE Fail(int e) {
    errno = e;
    return INVALID_HANDLE_VALUE;
  }

  /// With life_ held: the instance and the reader thread exist.
  int StartLocked() {
    if (running_) return 0;
    int fd = sys::InotifyInit1(IN_NONBLOCK);
    if (fd < 0) return errno;
    int wake = sys::EventFd(0, EFD_NONBLOCK);
    if (wake < 0) {
      int e = errno;
      sys::Close(fd);
      return e;
    }
    {
      std::lock_guard lock(mu_);
      fd_ = fd;
      wake_ = wake;
      stop_ = false;
    }
    try {
      reader_ = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
      sys::Close(fd);
      sys::Close(wake);
      fd_ = wake_ = -1;
      return e.code().value() ? e.code().value() : EAGAIN;
    }
    running_ = true;
    return 0;
  }

  /// With life_ held and mu_ not: ends the reader and closes the instance.
  void StopLocked() {
    if (!running_) return;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    const std::uint64_t one = 1;
    sys::Write(wake_, &one, sizeof one);
    reader_.join();
    std::lock_guard lock(mu_);
    sys::Close(fd_);
    sys::Close(wake_);
    fd_ = wake_ = -1;
    folders_.clear();
    running_ = false;
  }

  void AfterForkInChild() {
    // The reader does not exist in the child and the instance is the
    // parent's: the child's handles stay quiet.
    if (fd_ >= 0) sys::Close(fd_);
    if (wake_ >= 0) sys::Close(wake_);
    fd_ = wake_ = -1;
    if (reader_.joinable()) reader_.detach();
    for (auto& [h, w] : watches_) {
      w->wds.clear();
      w->gone = true;
    }
    folders_.clear();
    running_ = false;
    mu_.unlock();
    life_.unlock();
  }

  /// Fills a new folder record from the folder's entries.
  void Scan(Folder& f) {
    DIR* d = sys::OpenDir(f.path.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (struct dirent* e = sys::ReadDir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    sys::CloseDir(d);
    for (auto& n : names) {
      Entry e;
      if (StatEntry(f.path + "/" + n, &e)) f.entries.emplace(std::move(n), e);
    }
  }

  /// Adds `dir` to `w` and, when `recurse`, every folder below. `found`
  /// collects the name kinds of what the folders hold. Returns the error for
  /// `dir` itself, or ENOSPC when the watch limit stops the walk below it;
  /// other errors below are ignored (a folder removed meanwhile is reported
  /// by its parent).
  int WatchTree(Watch& w, const std::string& dir, bool recurse, std::uint32_t* found,
                int* wdOut = nullptr) {
    int wd = sys::InotifyAddWatch(fd_, dir.c_str(), kMask);
    if (wd < 0) return errno;
    if (wdOut) *wdOut = wd;
    Folder& f = folders_[wd];
    f.path = dir;
    if (f.users == 0 && f.entries.empty()) Scan(f);
    if (w.wds.insert(wd).second) ++f.users;
    std::vector<std::string> subdirs;
    for (const auto& [name, e] : f.entries) {
      if (found) *found |= NameKind(S_ISDIR(e.mode));
      if (recurse && S_ISDIR(e.mode)) subdirs.push_back(name);
    }
    for (const auto& s : subdirs) {
      int e = WatchTree(w, dir + "/" + s, true, found);
      if (e == ENOSPC) return e;
    }
    return 0;
  }

  void Unref(int wd) {
    auto it = folders_.find(wd);
    if (it == folders_.end() || --it->second.users > 0) return;
    folders_.erase(it);
    sys::InotifyRmWatch(fd_, wd);
  }

  void Release(Watch& w) {
    for (int wd : w.wds) Unref(wd);
    w.wds.clear();
  }

  /// Stops watching `dir` and what lies below it for `w`.
  void Unwatch(Watch& w, const std::string& dir) {
    const std::string below = dir + "/";
    std::vector<int> drop;
    for (int wd : w.wds) {
      if (wd == w.rootWd) continue;
      auto f = folders_.find(wd);
      if (f == folders_.end()) continue;
      const std::string& p = f->second.path;
      if (p == dir || p.compare(0, below.size(), below) == 0) drop.push_back(wd);
    }
    for (int wd : drop) {
      w.wds.erase(wd);
      Unref(wd);
    }
  }

  /// Records a change for `w`; its event is signalled at the end of the
  /// event's dispatch, together with the others it signals.
  void Fire(Watch& w, std::uint32_t kinds) {
    if (w.gone || !(kinds & w.filter)) return;
    if (w.armed) {
      w.armed = false;
      toSignal_.push_back(w.obj.get());
    } else {
      w.pending = true;
    }
  }

  /// Signals what one event's dispatch fired, all at once, so that a waiter
  /// on several handles sees every kind that one change matched.
  void Flush() {
    detail::SignalAll(toSignal_);
    toSignal_.clear();
  }

  /// The kinds that an event on an entry stands for; keeps the entry record.
  static std::uint32_t EntryChange(Folder& f, const struct inotify_event& ev) {
    const std::string name = ev.name;
    const bool isDir = (ev.mask & IN_ISDIR) != 0;
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
      Entry e;
      if (StatEntry(f.path + "/" + name, &e)) {
        // A created file starts empty: what is written into it, even before
        // this event is read, reports as a change of size and time.
        if ((ev.mask & IN_CREATE) && !isDir) e.size = 0;
        f.entries[name] = e;
      } else {
        f.entries.erase(name);
      }
      return NameKind(isDir);
    }
    if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
      f.entries.erase(name);
      return NameKind(isDir);
    }
    if (!(ev.mask & (IN_ATTRIB | IN_MODIFY))) return 0;
    Entry now;
    if (!StatEntry(f.path + "/" + name, &now)) return 0;  // gone: its deletion reports
    auto it = f.entries.find(name);
    if (it == f.entries.end()) {
      f.entries.emplace(name, now);
      return (ev.mask & IN_MODIFY)
                 ? (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE)
                 : FILE_NOTIFY_CHANGE_ATTRIBUTES;
    }
    Entry& was = it->second;
    std::uint32_t kinds = 0;
    if (was.mode != now.mode || was.uid != now.uid || was.gid != now.gid)
      kinds |= FILE_NOTIFY_CHANGE_ATTRIBUTES;
    if (was.size != now.size && !isDir) kinds |= FILE_NOTIFY_CHANGE_SIZE;
    // A write sets the last-write time even when the clock has not moved on.
    if (was.mtimeNs != now.mtimeNs || (ev.mask & IN_MODIFY)) kinds |= FILE_NOTIFY_CHANGE_LAST_WRITE;
    was = now;
    return kinds;
  }

  void Overflow() {
    // Events were lost: every kind may have changed, folders may have come
    // that have no watch yet, and the entry records are stale.
    for (auto& [wd, f] : folders_) {
      f.entries.clear();
      Scan(f);
    }
    for (auto& [h, w] : watches_) {
      if (w->subtree && !w->gone) {
        auto root = folders_.find(w->rootWd);
        if (root != folders_.end()) WatchTree(*w, root->second.path, true, nullptr);
      }
      Fire(*w, kKinds);
    }
  }

  void Dispatch(const struct inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      Overflow();
      return;
    }
    auto fit = folders_.find(ev.wd);
    if (fit == folders_.end()) return;
    if (ev.mask & IN_IGNORED) {
      // The kernel dropped the watch: the folder is gone.
      for (auto& [h, w] : watches_) {
        if (w->wds.erase(ev.wd) && ev.wd == w->rootWd) {
          Fire(*w, kKinds);
          w->gone = true;
          Release(*w);
        }
      }
      folders_.erase(ev.wd);
      return;
    }
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      for (auto& [h, w] : watches_) {
        if (ev.wd != w->rootWd || w->gone) continue;
        Fire(*w, kKinds);
        w->gone = true;
        Release(*w);
      }
      return;
    }
    if (ev.len == 0 || ev.name[0] == '\0') return;  // the folder itself
    Folder& f = fit->second;
    const std::string path = f.path + "/" + ev.name;
    const std::uint32_t kinds = EntryChange(f, ev);
    const bool dirIn = (ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO));
    const bool dirOut = (ev.mask & IN_ISDIR) && (ev.mask & (IN_DELETE | IN_MOVED_FROM));
    // WatchTree may add folder records: iterate over a copy of the handles.
    std::vector<Watch*> hit;
    for (auto& [h, w] : watches_)
      if (!w->gone && w->wds.count(ev.wd)) hit.push_back(w.get());
    for (Watch* w : hit) {
      std::uint32_t more = 0;
      if (w->subtree && dirIn) WatchTree(*w, path, true, &more);
      if (w->subtree && dirOut) Unwatch(*w, path);
      Fire(*w, kinds | more);
    }
  }

  void DrainLocked() {
    sys::DrainInotify(fd_, [&](const struct inotify_event& ev) {
      Dispatch(ev);
      Flush();
    });
  }

  void Run() {
    int fd, wake;
    {
      std::lock_guard lock(mu_);
      fd = fd_;
      wake = wake_;
    }
    for (;;) {
      struct pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      if (sys::Poll(p, 2, -1) < 0) continue;  // EINTR
      std::lock_guard lock(mu_);
      if (stop_) return;
      DrainLocked();
    }
  }

  std::mutex life_;  // serialises starting and stopping the reader
  std::mutex mu_;    // guards everything below
  bool running_ = false;
  bool stop_ = false;
  int fd_ = -1;
  int wake_ = -1;
  std::thread reader_;
  std::unordered_map<int, Folder> folders_;  // watch descriptor -> folder
  std::unordered_map<HANDLE, std::unique_ptr<Watch>> watches_;
  std::vector<EventObject*> toSignal_;  // fired by the event being dispatched
};

}  // namespace

HANDLE FindFirstChangeNotification(std::string_view path, bool watchSubtree, std::uint32_t filter) {
  return Service::Get().Open(std::string(path), watchSubtree, filter);
}

bool FindNextChangeNotification(HANDLE handle) { return Service::Get().Next(handle); }

bool FindCloseChangeNotification(HANDLE handle) { return Service::Get().Close(handle); }

}  // namespace vozez::platform
