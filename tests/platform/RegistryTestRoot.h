// A registry store in a fresh temporary folder for one test, set from code.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/Registry.h"

namespace vozez::testing {

class RegistryRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("VOZEZ_REGISTRY_DIR");
    std::filesystem::path dir = base && *base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(dir);
    std::string tmpl = (dir / "root-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    platform::SetRegistryRoot(root_);
  }
  void TearDown() override {
    platform::SetRegistryRoot("");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  /// Creates (or opens) `path` under HKEY_CURRENT_USER with full access.
  platform::HKEY Create(const std::string& path) {
    platform::HKEY k = 0;
    EXPECT_EQ(platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, path, platform::KEY_ALL_ACCESS, &k), 0)
        << path;
    return k;
  }

  /// Runs `body` in a child process and returns its exit status (0 = fine).
  template <class F>
  static int InChild(F body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    return Reap(pid);
  }
  static int Reap(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string root_;
};

}  // namespace vozez::testing
