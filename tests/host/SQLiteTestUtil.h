// Helpers for tests over real SQLite files: a fresh directory per test, raw
// SQL through the SQLite library itself (independent of the data layer), a
// whole-database dump to compare states, and a seam in SQLite's own
// system-call table that refuses to open one file for writing.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vozez::sqltest {

/// Runs `sql` on the database file `path`; fails the test on error.
inline void Exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << " in " << sql;
  sqlite3_free(err);
  sqlite3_close(db);
}

/// The rows of `sql` as text ("NULL" for nulls), cells joined by '|'.
inline std::vector<std::string> Rows(const std::string& path, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << path;
    return out;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
  } else {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) row += '|';
        const auto* t = sqlite3_column_text(st, i);
        row += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
      out.push_back(row);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

/// A fresh directory, removed at the end of the test.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vozez-db-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    db_ = dir_ + "/test.db";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(db_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
  std::string db_;
};

/// While alive, SQLite's "open" system call refuses to open `path` for
/// writing with EACCES, as the kernel does for a read-only file when the
/// caller is not root (tests may run as root, who may write anyway).
class ReadOnlyFileSeam {
 public:
  explicit ReadOnlyFileSeam(std::string path) {
    path_() = std::move(path);
    vfs_ = sqlite3_vfs_find(nullptr);
    real_() = reinterpret_cast<OpenFn>(vfs_->xGetSystemCall(vfs_, "open"));
    vfs_->xSetSystemCall(vfs_, "open", reinterpret_cast<sqlite3_syscall_ptr>(&Open));
  }
  ~ReadOnlyFileSeam() { vfs_->xSetSystemCall(vfs_, "open", nullptr); }
  ReadOnlyFileSeam(const ReadOnlyFileSeam&) = delete;
  ReadOnlyFileSeam& operator=(const ReadOnlyFileSeam&) = delete;

 private:
  using OpenFn = int (*)(const char*, int, int);
  static std::string& path_() {
    static std::string p;
    return p;
  }
  static OpenFn& real_() {
    static OpenFn f = nullptr;
    return f;
  }
  static int Open(const char* file, int flags, int mode) {
    if ((flags & O_ACCMODE) != O_RDONLY && path_() == file) {
      errno = EACCES;
      return -1;
    }
    return real_()(file, flags, mode);
  }
  sqlite3_vfs* vfs_;
};

}  // namespace vozez::sqltest
