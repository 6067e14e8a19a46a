/*
 * Tests the built vozez-reg tool, found at VOZEZ_REG_TOOL, by forking and exec'ing it on a
 * registry store: the test's own root_ or another folder named per call. Run writes the input to a
 * file that becomes the child's standard input, points its output and error at two more files and
 * reads both once Reap has collected the child's exit code. The tests cover every value type, each
 * kind of bad input, an export imported into a second store, all-or-nothing imports and the watch
 * command streaming changes through a pipe.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "tests/platform/RegistryTestRoot.h"

namespace vozez::platform {
namespace {

struct Result {
  int code = -1;
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class VozezRegTest : public vozez::testing::RegistryRootTest {
 protected:
  // An empty root means this test's root_; a non-empty one lets a call read or write a second
  // store.
  std::vector<std::string> Argv(const std::vector<std::string>& args, const std::string& root) const {
    std::vector<std::string> argv = {VOZEZ_REG_TOOL, "--root", root.empty() ? root_ : root};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // Runs in the forked child only: execv replaces the process, and if it fails _exit(127) ends the
  // child at once, so it never falls back into the test's code or runs its exit handlers.
  static void Exec(const std::vector<std::string>& argv) {
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }

  /// Runs the tool on this test's store (or `root`) with `input` as its
  /// standard input.
  Result Run(const std::vector<std::string>& args, const std::string& input = {}, const std::string& root = {}) {
    const std::string in = root_ + "/.stdin", out = root_ + "/.stdout", err = root_ + "/.stderr";
    // The input file is written before the fork, so the child finds it complete when it opens it.
    std::ofstream(in, std::ios::binary) << input;
    auto argv = Argv(args, root);
    pid_t pid = ::fork();
    if (pid == 0) {
      // In the child, the three files are opened and dup2 puts them at descriptors 0, 1 and 2, in
      // that order.
      int fds[] = {::open(in.c_str(), O_RDONLY), ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                   ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
      for (int i = 0; i < 3; ++i) ::dup2(fds[i], i);
      Exec(argv);
    }
    Result r;
    // The output files are read only after the child has ended, so they hold everything it wrote.
    r.code = Reap(pid);
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }
};

TEST_F(VozezRegTest, SetGetAndListEveryType) {
  // Each case sets one value under HKCU\Software\Tool and reads it back through the long root name
  // and a lower-case path, so key names match regardless of case; @ names the default value, 0x2A
  // is read as hexadecimal and printed as 42, and binary 01,02,ff prints as space-separated bytes.
  struct Case {
    std::vector<std::string> set;  // NAME VALUE... [--type T]
    const char* printed;           // what get prints
    const char* listed;            // the type column of list
  } cases[] = {
      {{"Text", "Hello \"quoted\" \\ back"}, "Hello \"quoted\" \\ back\n", "REG_SZ"},
      {{"@", "default", "--type", "REG_SZ"}, "default\n", "REG_SZ"},
      {{"Path", "%HOME%\\x", "--type", "expand_sz"}, "%HOME%\\x\n", "REG_EXPAND_SZ"},
      {{"Count", "0x2A", "--type", "dword"}, "42\n", "REG_DWORD"},
      {{"Big", "4886718345", "--type", "qword"}, "4886718345\n", "REG_QWORD"},
      {{"Blob", "01,02,ff", "--type", "binary"}, "01 02 ff\n", "REG_BINARY"},
      {{"List", "one", "two", "--type", "multi_sz"}, "one\ntwo\n", "REG_MULTI_SZ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set[0]);
    std::vector<std::string> args = {"set", "HKCU\\Software\\Tool"};
    args.insert(args.end(), c.set.begin(), c.set.end());
    Result set = Run(args);
    ASSERT_EQ(set.code, 0) << set.err;
    Result get = Run({"get", "HKEY_CURRENT_USER\\software\\tool", c.set[0]});
    EXPECT_EQ(get.code, 0) << get.err;
    EXPECT_EQ(get.out, c.printed);
  }
  // The recursive list prints the key's full name and then each subkey in brackets, indented by
  // two spaces.
  Result list = Run({"list", "hkcu\\Software", "--recursive"});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find("HKEY_CURRENT_USER\\Software\n  [Tool]\n"), std::string::npos) << list.out;
  for (const auto& c : cases) EXPECT_NE(list.out.find(c.listed), std::string::npos) << c.listed;
  EXPECT_NE(list.out.find("  (Default)  REG_SZ  default\n"), std::string::npos) << list.out;

  // The value is named Count but deleted as count, so value names also match regardless of case;
  // with no value name, delete removes the whole key.
  Result del = Run({"delete", "HKCU\\Software\\Tool", "count"});
  EXPECT_EQ(del.code, 0) << del.err;
  EXPECT_EQ(Run({"get", "HKCU\\Software\\Tool", "Count"}).code, 2);
  EXPECT_EQ(Run({"delete", "HKCU\\Software\\Tool"}).code, 0);
  EXPECT_EQ(Run({"list", "HKCU\\Software\\Tool"}).code, 2);
}

TEST_F(VozezRegTest, BadInputAndMissingKeysHaveTheirExitCodesAndMessages) {
  ASSERT_EQ(Run({"set", "HKCU\\K", "v", "1"}).code, 0);
  // Each message must appear in standard error, which must begin with the tool's name; 4294967296
  // is 2^32, one past the largest dword, and a directory gives 1 while a missing file gives 2.
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{"get", "HKCU\\Missing", "v"}, 2, "cannot open key HKCU\\Missing: not found"},
      {{"get", "HKCU\\K", "nope"}, 2, "cannot read value 'nope' of HKCU\\K: not found"},
      {{"set", "HKCU\\K", "v", "12x", "--type", "dword"}, 1, "bad number '12x'"},
      {{"set", "HKCU\\K", "v", "4294967296", "--type", "dword"}, 1, "bad number '4294967296'"},
      {{"set", "HKCU\\K", "v", "1", "--type", "float"}, 1, "unknown type 'float'"},
      {{"set", "HKCU\\K", "v", "0g", "--type", "binary"}, 1, "bad binary data '0g'"},
      {{"get", "HKXX\\K"}, 1, "unknown root key 'HKXX'"},
      {{"frobnicate"}, 1, "unknown command 'frobnicate'"},
      {{"watch", "HKCU\\K", "--filter", "colour"}, 1, "unknown filter 'colour'"},
      {{"delete", "HKCU"}, 1, "a root key cannot be deleted"},
      {{"import", "/nonexistent/file.reg"}, 2, "cannot read /nonexistent/file.reg"},
      {{"import", "/"}, 1, "cannot read /: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("vozez-reg: ", 0), 0u) << r.err;
  }
  // Help goes to standard output and counts as success.
  Result help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: vozez-reg"), std::string::npos);
}

// The tree is built through the platform API, exported, imported from standard input into the
// store at other, exported again and compared byte for byte; then the process itself switches to
// other to check the decoded values before switching back to root_.
TEST_F(VozezRegTest, ExportThenImportElsewhereGivesTheSameTree) {
  HKEY k = Create("Software\\Round");
  ASSERT_EQ(RegSetValueEx(k, "", RegValue::String("def")), 0);
  ASSERT_EQ(RegSetValueEx(k, "quote\"and\\slash", RegValue::String("va\"l\\ue")), 0);
  ASSERT_EQ(RegSetValueEx(k, "lines", RegValue::String("two\nlines")), 0);
  ASSERT_EQ(RegSetValueEx(k, "unicode", RegValue::String("Grüße ☃ 𝄞", REG_EXPAND_SZ)), 0);
  ASSERT_EQ(RegSetValueEx(k, "dw", RegValue::Dword(0xFEEDBEEF)), 0);
  ASSERT_EQ(RegSetValueEx(k, "qw", RegValue::Qword(1ull << 60)), 0);
  ASSERT_EQ(RegSetValueEx(k, "multi", RegValue::MultiString({"a", "Ωmega"})), 0);
  ASSERT_EQ(RegSetValueEx(k, "long", RegValue::Binary(std::vector<std::uint8_t>(100, 0xAB))), 0);
  ASSERT_EQ(RegSetValueEx(k, "empty", RegValue::Binary({})), 0);
  HKEY sub = Create("Software\\Round\\Child\\Grandchild");
  ASSERT_EQ(RegSetValueEx(sub, "n", RegValue::Dword(1)), 0);
  RegCloseKey(sub);
  RegCloseKey(k);

  Result first = Run({"export", "HKCU\\Software\\Round"});
  ASSERT_EQ(first.code, 0) << first.err;
  // An export starts with the version header, a blank line, the key in brackets and the default
  // value as @.
  EXPECT_EQ(first.out.rfind("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Round]\n@=\"def\"\n", 0), 0u)
      << first.out;
  EXPECT_NE(first.out.find("\"dw\"=dword:feedbeef\n"), std::string::npos);
  // The 100-byte binary value does not fit on one line, so the export continues it with a trailing
  // backslash and a two-space indent.
  EXPECT_NE(first.out.find(",\\\n  ab,"), std::string::npos);  // long hex wraps

  const std::string other = root_ + "/other";
  Result imp = Run({"import", "-"}, first.out, other);
  ASSERT_EQ(imp.code, 0) << imp.err;
  Result second = Run({"export", "HKCU\\Software\\Round"}, {}, other);
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
  // And the data itself, through the store.
  SetRegistryRoot(other);
  HKEY r = 0;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Round", KEY_READ, &r), 0);
  RegValue v;
  ASSERT_EQ(RegQueryValueEx(r, "unicode", &v), 0);
  EXPECT_EQ(v, RegValue::String("Grüße ☃ 𝄞", REG_EXPAND_SZ));
  ASSERT_EQ(RegQueryValueEx(r, "lines", &v), 0);
  EXPECT_EQ(v.AsString(), "two\nlines");
  RegCloseKey(r);
  SetRegistryRoot(root_);
}

TEST_F(VozezRegTest, ImportAppliesDeletionsAndRefusesBadFilesWhole) {
  ASSERT_EQ(Run({"set", "HKCU\\Imp\\Gone", "x", "1"}).code, 0);
  ASSERT_EQ(Run({"set", "HKCU\\Imp", "drop", "1"}).code, 0);
  // The good file carries a UTF-8 byte order mark, CRLF line ends and a comment line; [-KEY]
  // deletes a key, "name"=- deletes a value, and a hex list may continue onto the next line.
  const std::string good =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
      "; a comment\r\n"
      "[-HKEY_CURRENT_USER\\Imp\\Gone]\r\n"
      "[HKEY_CURRENT_USER\\Imp]\r\n"
      "\"drop\"=-\r\n"
      "\"new\"=hex:01,\\\r\n  02\r\n";
  Result r = Run({"import", "-"}, good);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Run({"get", "HKCU\\Imp\\Gone"}).code, 2);
  EXPECT_EQ(Run({"get", "HKCU\\Imp", "drop"}).code, 2);
  EXPECT_EQ(Run({"get", "HKCU\\Imp", "new"}).out, "01 02\n");

  // Each bad file sets a value before its fault; the value must not appear.
  const std::string head = "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Imp]\n\"partial\"=\"1\"\n";
  // Five thousand \k segments make a key path deeper than the import accepts.
  std::string deep = "[HKEY_CURRENT_USER\\Imp";
  for (int i = 0; i < 5000; ++i) deep += "\\k";
  const std::string nul(1, '\0');
  // The head supplies three lines, so each fault sits on the fourth line, which is the one every
  // message reports.
  struct Case {
    const char* what;
    std::string body;
    const char* message;
  } cases[] = {
      {"no header", "[HKEY_CURRENT_USER\\Imp]\n", "line 1: expected \"Windows Registry Editor Version 5.00\""},
      {"bad dword", head + "\"a\"=dword:xyz\n", "line 4: bad dword 'xyz'"},
      {"bad hex", head + "\"a\"=hex:1,2g\n", "line 4: bad hex byte"},
      {"unterminated", head + "\"a\"=\"open\n", "line 4: unterminated string"},
      {"no equals sign", head + "\"a\" \"b\"\n", "line 4: expected '=' after the value name"},
      {"unknown root", head + "[HKEY_NOWHERE\\Imp]\n", "line 4: unknown root key 'HKEY_NOWHERE'"},
      // Found by the store only while applying, until the import checked
      // every name first.
      {"long key name", head + "[HKEY_CURRENT_USER\\Imp\\" + std::string(300, 'k') + "]\n",
       "line 4: File name too long"},
      {"long value name", head + "\"" + std::string(300, 'v') + "\"=\"x\"\n", "line 4: File name too long"},
      {"NUL in a key name", head + "[HKEY_CURRENT_USER\\Imp\\a" + nul + "b]\n", "line 4: Invalid argument"},
      {"NUL in a value name", head + "\"a" + nul + "b\"=\"x\"\n", "line 4: Invalid argument"},
      {"5000 levels of keys", head + deep + "]\n", "line 4: File name too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result bad = Run({"import", "-"}, c.body);
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
    // After a failed import neither the partial value nor any key of the deep path may exist:
    // nothing is applied unless the whole file is good.
    EXPECT_EQ(Run({"get", "HKCU\\Imp", "partial"}).code, 2);
    EXPECT_EQ(Run({"list", "HKCU\\Imp\\k"}).code, 2);
  }
}

// Runs a watcher three times: with --count 2 it stops by itself after two changes, with SIGINT
// after two it stops when interrupted, and when the watched key is deleted it reports a third
// change and exits with 2.
TEST_F(VozezRegTest, WatchPrintsALinePerChangeUntilInterruptedOrDeleted) {
  ASSERT_EQ(Run({"set", "HKCU\\Watched", "v", "0"}).code, 0);
  enum { kCounted, kInterrupted, kDeleted };
  for (int mode : {kCounted, kInterrupted, kDeleted}) {
    SCOPED_TRACE(mode);
    const bool interrupt = mode == kInterrupted;
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    std::vector<std::string> args = {"watch", "HKCU\\watched", "--subtree", "--filter", "last_set"};
    if (mode == kCounted) args.insert(args.end(), {"--count", "2"});
    auto argv = Argv(args, {});
    // The child's standard output goes to the pipe, and the parent closes its own write end so
    // that read returns 0 once the child exits.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipefd[1], 1);
      ::close(pipefd[0]);
      Exec(argv);
    }
    ::close(pipefd[1]);
    std::string buffered;
    // Returns the next complete line, keeping any partial data for the next call; after 20 seconds
    // without data it gives "<no output>" and at end of stream "<end>", so a silent or dead
    // watcher fails the test instead of hanging it.
    auto readLine = [&]() -> std::string {
      for (;;) {
        auto nl = buffered.find('\n');
        if (nl != std::string::npos) {
          std::string line = buffered.substr(0, nl);
          buffered.erase(0, nl + 1);
          return line;
        }
        struct pollfd p = {pipefd[0], POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1) return "<no output>";
        char buf[256];
        ssize_t n = ::read(pipefd[0], buf, sizeof buf);
        if (n <= 0) return "<end>";
        buffered.append(buf, static_cast<std::size_t>(n));
      }
    };
    // Waiting for this first line makes sure the watcher is running before the changes below are
    // made.
    EXPECT_EQ(readLine(), "watching HKEY_CURRENT_USER\\Watched and its subkeys");
    ASSERT_EQ(Run({"set", "HKCU\\Watched", "v", "1"}).code, 0);
    EXPECT_EQ(readLine(), "1 HKEY_CURRENT_USER\\Watched changed");
    // A change in the Deeper subkey still counts because of --subtree, and is reported under the
    // watched key.
    ASSERT_EQ(Run({"set", "HKCU\\Watched\\Deeper", "v", "2"}).code, 0);
    EXPECT_EQ(readLine(), "2 HKEY_CURRENT_USER\\Watched changed");
    if (interrupt) ::kill(pid, SIGINT);
    if (mode == kDeleted) {
      ASSERT_EQ(Run({"delete", "HKCU\\Watched"}).code, 0);
      EXPECT_EQ(readLine(), "3 HKEY_CURRENT_USER\\Watched changed");
    }
    EXPECT_EQ(readLine(), "<end>");
    EXPECT_EQ(Reap(pid), mode == kDeleted ? 2 : 0);
    ::close(pipefd[0]);
  }
}

}  // namespace
}  // namespace vozez::platform
