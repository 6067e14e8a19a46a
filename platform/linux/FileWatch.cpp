/*
 * Watches files through inotify by watching each file's parent folder and remembering which names
 * in that folder matter. Watch builds one Folder per distinct folder, holding its watch descriptor
 * and the wanted names, and TakeChanges drains every pending event, reporting true when any event
 * names a wanted file in a watched folder.
 */
#include "platform/FileWatch.h"

#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string_view>

#include "platform/linux/Inotify.h"
#include "platform/linux/Syscall.h"

namespace vozez::platform {

namespace {
// Written and closed, created, deleted, attributes changed, or renamed into
// place.
constexpr std::uint32_t kMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_ATTRIB;
}  // namespace

FileWatch::~FileWatch() {
  if (fd_ >= 0) sys::Close(fd_);
}

// Drops any earlier watch before starting; only a failed inotify init returns an error, and
// unwatchable folders are skipped.
int FileWatch::Watch(const std::vector<std::string>& paths) {
  if (fd_ >= 0) sys::Close(fd_);
  folders_.clear();
  fd_ = sys::InotifyInit1(IN_NONBLOCK);
  if (fd_ < 0) return errno;
  for (const std::string& path : paths) {
    const std::filesystem::path p(path);
    // "a/b.txt" gives dir "a" and name "b.txt"; a bare "b.txt" gives dir ".".
    const std::string dir = p.has_parent_path() ? p.parent_path().string() : std::string(".");
    const std::string name = p.filename().string();
    // Paths in one folder share a single watch: "a/x" and "a/y" make one Folder with names x and
    // y.
    auto it = std::find_if(folders_.begin(), folders_.end(), [&](const Folder& f) { return f.dir == dir; });
    if (it == folders_.end()) {
      const int wd = sys::InotifyAddWatch(fd_, dir.c_str(), kMask);
      if (wd < 0) continue;  // a missing folder simply cannot change
      folders_.push_back({wd, dir, {}});
      it = std::prev(folders_.end());
    }
    it->names.push_back(name);
  }
  return 0;
}

bool FileWatch::TakeChanges() {
  if (fd_ < 0) return false;
  bool changed = false;
  sys::DrainInotify(fd_, [&](const inotify_event& ev) {
    const std::string_view name = ev.len ? std::string_view(ev.name) : std::string_view();
    for (const Folder& f : folders_)
      if (f.wd == ev.wd && std::find(f.names.begin(), f.names.end(), name) != f.names.end()) changed = true;
  });
  return changed;
}

// A descriptor inherited over fork is shared with the parent's, so a new one is opened and every
// folder is watched again.
void FileWatch::ReopenAfterFork() {
  if (fd_ < 0) return;
  sys::Close(fd_);
  fd_ = sys::InotifyInit1(IN_NONBLOCK);
  // If the new init fails, each wd becomes -1 and fd_ stays negative, so TakeChanges returns
  // false.
  for (Folder& f : folders_) f.wd = fd_ < 0 ? -1 : sys::InotifyAddWatch(fd_, f.dir.c_str(), kMask);
}

}  // namespace vozez::platform
