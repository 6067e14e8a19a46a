// Watches a list of files for changes: written and closed, created, deleted,
// attributes changed, or replaced by a rename into place (as configuration
// tools do). The folders of the files are watched, so a file that does not
// exist yet is seen when it appears.
//
// One object is used by one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "platform/MessageWait.h"

namespace vozez::platform {

class FileWatch {
 public:
  FileWatch() = default;
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  /// Watches `paths` in place of any earlier list and forgets changes not
  /// yet taken. A file whose folder is missing is skipped (it cannot
  /// change). Returns 0, or an error code when the watch cannot be set up
  /// at all (then nothing is reported).
  int Watch(const std::vector<std::string>& paths);

  /// True when a watched file changed since the previous call. Never blocks.
  bool TakeChanges();

  /// A handle that a MessageWait sees ready when changes are untaken, or
  /// kInvalidWaitHandle when nothing is watched.
  WaitHandle Handle() const { return fd_; }

  /// In a child process after fork: sets up the child's own watch of the
  /// same folders, so that parent and child do not take each other's
  /// changes. Makes no allocation.
  void ReopenAfterFork();

 private:
  struct Folder {
    int wd;
    std::string dir;
    std::vector<std::string> names;
  };
  int fd_ = -1;
  std::vector<Folder> folders_;
};

}  // namespace vozez::platform
