// vozez-reg: look at and change the registry store, the way one uses a
// registry editor. See Usage() for the commands and exit codes.
#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RegText.h"
#include "platform/Events.h"
#include "platform/Files.h"
#include "platform/Registry.h"

namespace {

using namespace vozez::platform;
using vozez::regtool::KeyBlock;
using vozez::regtool::Operation;
using vozez::regtool::TextError;

// Exit codes returned by main; Usage lists the same meanings. Each command returns only kOk, and
// every other code reaches main through a Failure.
constexpr int kOk = 0, kBadInput = 1, kMissing = 2, kSystemError = 3;

const char* Usage() {
  return R"(usage: vozez-reg [--root DIR] COMMAND ARGS...

Looks at and changes the registry store (the folder DIR, else
$VOZEZ_REGISTRY_DIR, else $XDG_DATA_HOME/vozez/registry, else
~/.local/share/vozez/registry).

KEY is a root key with an optional path: HKEY_CURRENT_USER\Software\X or
HKCU\Software\X (roots HKCR HKCU HKLM HKU HKCC, long or short). NAME "" or @ is
the key's default value.

commands:
  get KEY [NAME]            print a value (the default value without NAME)
  set KEY NAME VALUE... [--type TYPE]
                            write a value; TYPE is sz (default), expand_sz,
                            dword, qword (decimal or 0x hex), binary (hex bytes
                            such as 01,ff or 01ff) or multi_sz (one VALUE per
                            string); REG_SZ style names are accepted too
  delete KEY [NAME]         delete a value, or without NAME the key and all
                            below it
  list KEY [--recursive]    print the subkeys and values of a key
  export KEY [FILE]         write KEY and all below it in the registry editor's
                            text format (Windows Registry Editor Version 5.00)
                            to FILE, or to standard output
  import FILE               apply such a file ("-" reads standard input); the
                            whole file is checked before anything is changed
  watch KEY [--subtree] [--filter LIST] [--count N]
                            print one line per change until interrupted (or N
                            changes); LIST is a comma-separated choice of name,
                            attributes, last_set, security (default: all)

exit codes: 0 done, 1 bad command line or input, 2 key or value not found,
3 system error.
)";
}

// Thrown by Fail and caught only in main, which prints the message after "vozez-reg: " and exits
// with code.
struct Failure {
  int code;
  std::string message;
};

[[noreturn]] void Fail(int code, const std::string& message) { throw Failure{code, message}; }

// Maps an errno value to an exit code. ENOENT gives kMissing with the text "not found". EINVAL,
// ENAMETOOLONG and EISDIR give kBadInput. Anything else gives kSystemError. Apart from ENOENT, the
// text comes from strerror, so EACCES on "cannot open key HKCU\X" exits 3 with that prefix and the
// system's message.
[[noreturn]] void FailErrno(int err, const std::string& what) {
  Fail(err == ENOENT ? kMissing : err == EINVAL || err == ENAMETOOLONG || err == EISDIR ? kBadInput : kSystemError,
       what + ": " + (err == ENOENT ? "not found" : std::strerror(err)));
}

// Goes through unsigned char because std::tolower on a negative char is undefined. Bytes of
// non-ASCII UTF-8 text pass unchanged in the default C locale.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Turns a bad root in the key path into a kBadInput Failure. Since Fail never returns, this
// function either returns a root or throws.
HKEY Root(const std::string& key, std::string* subKey) {
  try {
    return vozez::regtool::SplitKeyPath(key, subKey);
  } catch (const TextError& e) {
    Fail(kBadInput, e.what());
  }
}

/// Opens KEY with `access`; a missing key fails with kMissing.
HKEY Open(const std::string& key, std::uint32_t access) {
  std::string sub;
  HKEY root = Root(key, &sub);
  HKEY k = 0;
  // Store calls return 0 on success and an errno value otherwise, which FailErrno turns into the
  // exit code.
  if (int e = RegOpenKeyEx(root, sub, access, &k)) FailErrno(e, "cannot open key " + key);
  return k;
}

// Closes the key at scope exit, so a Fail thrown after the key was opened still releases it while
// the Failure unwinds to main.
struct KeyCloser {
  HKEY k;
  ~KeyCloser() { RegCloseKey(k); }
};

// "@" names the default value, which the store addresses by the empty name. An empty argument
// passes through and means the same.
std::string ValueName(const std::string& arg) { return arg == "@" ? std::string() : arg; }

// A type not listed here prints as "REG_" followed by its decimal number.
std::string TypeName(std::uint32_t type) {
  switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    case REG_NONE: return "REG_NONE";
    default: return "REG_" + std::to_string(type);
  }
}

// Writes two lowercase hex digits per byte, with sep only between bytes. {0x01, 0xff} with " "
// gives "01 ff", and no bytes give "".
std::string HexBytes(const std::vector<std::uint8_t>& data, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", data[i]);
    if (i) out += sep;
    out += b;
  }
  return out;
}

/// The value as `get` prints it; `multiSep` joins the strings of a multi-string.
std::string Display(const RegValue& v, const char* multiSep) {
  // get joins multi-strings with "\n" (one per line) and list with " | " (one value per line).
  // Types without a case below print as hex bytes.
  switch (v.Type) {
    case REG_SZ:
    case REG_EXPAND_SZ: return v.AsString();
    case REG_DWORD:
      // A DWORD whose data is not exactly four bytes is not read as a number and falls through to
      // the hex dump. A QWORD likewise needs eight.
      if (v.Data.size() == 4) return std::to_string(v.AsNumber());
      break;
    case REG_QWORD:
      if (v.Data.size() == 8) return std::to_string(v.AsNumber());
      break;
    case REG_MULTI_SZ: {
      std::string out;
      for (const auto& s : v.AsMultiString()) out += (out.empty() ? "" : multiSep) + s;
      return out;
    }
    default: break;
  }
  return HexBytes(v.Data, " ");
}

std::uint64_t Number(const std::string& text, std::uint64_t max) {
  // Cleared first so that an ERANGE left from an earlier call is not taken for an overflow of this
  // one.
  errno = 0;
  char* end = nullptr;
  bool hex = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0;
  // Signs and a leading space are refused here because strtoull would accept them.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
    Fail(kBadInput, "bad number '" + text + "'");
  unsigned long long v = std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  // Also refuses trailing text, a missing digit part and values above max. "0x1F" gives 31, "0x"
  // fails for lack of digits, and "4294967296" fails against the dword limit 0xFFFFFFFF.
  if (errno != 0 || *end != '\0' || end == text.c_str() + (hex ? 2 : 0) || v > max)
    Fail(kBadInput, "bad number '" + text + "'");
  return v;
}

// Lowercasing and stripping "reg_" make REG_DWORD, reg_dword and dword the same type. Only
// multi_sz takes several VALUE arguments; every other type demands exactly one.
RegValue ParseValue(const std::string& typeArg, const std::vector<std::string>& args) {
  std::string type = Lower(typeArg);
  if (type.rfind("reg_", 0) == 0) type = type.substr(4);
  auto single = [&]() -> const std::string& {
    if (args.size() != 1) Fail(kBadInput, "type " + typeArg + " takes exactly one VALUE");
    return args[0];
  };
  if (type == "sz") return RegValue::String(single());
  if (type == "expand_sz") return RegValue::String(single(), REG_EXPAND_SZ);
  if (type == "dword") return RegValue::Dword(static_cast<std::uint32_t>(Number(single(), 0xFFFFFFFFull)));
  if (type == "qword") return RegValue::Qword(Number(single(), ~0ull));
  if (type == "multi_sz") return RegValue::MultiString(args);
  if (type == "binary") {
    std::string hex;
    // Drops ',', ' ' and ':' before pairing digits, so "01,ff", "01 ff" and "01ff" all give the
    // bytes 01 ff, while "1ff" fails on its odd digit count.
    for (char c : single())
      if (c != ',' && c != ' ' && c != ':') hex += c;
    if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      Fail(kBadInput, "bad binary data '" + args[0] + "' (hex bytes such as 01,ff)");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return RegValue::Binary(bytes);
  }
  Fail(kBadInput, "unknown type '" + typeArg + "' (sz, expand_sz, dword, qword, binary, multi_sz)");
}

// ---------------------------------------------------------------------------
// Commands

int Get(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) Fail(kBadInput, "usage: get KEY [NAME]");
  HKEY k = Open(args[0], KEY_READ);
  KeyCloser close{k};
  std::string name = args.size() > 1 ? ValueName(args[1]) : std::string();
  RegValue v;
  // The message names the default value as @ and other values in quotes. An ENOENT from the store
  // exits with kMissing.
  if (int e = RegQueryValueEx(k, name, &v))
    FailErrno(e, "cannot read value " + (name.empty() ? std::string("@") : "'" + name + "'") + " of " + args[0]);
  std::cout << Display(v, "\n") << "\n";
  return kOk;
}

int Set(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args;
  std::string type = "sz";
  // --type may stand anywhere among the arguments, and the last one wins. Everything else is
  // positional: KEY, NAME, then the VALUEs.
  for (std::size_t i = 0; i < argsIn.size(); ++i) {
    if (argsIn[i] == "--type") {
      if (i + 1 == argsIn.size()) Fail(kBadInput, "--type needs a TYPE");
      type = argsIn[++i];
    } else {
      args.push_back(argsIn[i]);
    }
  }
  if (args.size() < 3) Fail(kBadInput, "usage: set KEY NAME VALUE... [--type TYPE]");
  // The value is parsed before the key is touched, so a bad TYPE or VALUE fails without changing
  // the store.
  RegValue v = ParseValue(type, std::vector<std::string>(args.begin() + 2, args.end()));
  std::string sub;
  HKEY root = Root(args[0], &sub);
  HKEY k = 0;
  if (int e = RegCreateKeyEx(root, sub, KEY_ALL_ACCESS, &k)) FailErrno(e, "cannot create key " + args[0]);
  KeyCloser close{k};
  if (int e = RegSetValueEx(k, ValueName(args[1]), v)) FailErrno(e, "cannot write value '" + args[1] + "'");
  return kOk;
}

int Delete(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) Fail(kBadInput, "usage: delete KEY [NAME]");
  if (args.size() == 2) {
    HKEY k = Open(args[0], KEY_ALL_ACCESS);
    KeyCloser close{k};
    if (int e = RegDeleteValue(k, ValueName(args[1])))
      FailErrno(e, "cannot delete value '" + args[1] + "' of " + args[0]);
    return kOk;
  }
  std::string sub;
  HKEY root = Root(args[0], &sub);
  // An empty subkey means KEY was a bare root such as HKCU, which is refused before the store is
  // asked.
  if (sub.empty()) Fail(kBadInput, "a root key cannot be deleted");
  if (int e = RegDeleteTree(root, sub)) FailErrno(e, "cannot delete key " + args[0]);
  return kOk;
}

/// KEY and, when `recursive`, every key below it, depth first.
void Collect(const std::string& path, HKEY k, bool recursive, std::vector<KeyBlock>* out,
             std::vector<std::vector<std::string>>* subkeysOut) {
  KeyBlock block{path, {}};
  std::vector<std::string> names, subkeys;
  // Names are listed first and each value is read on its own. A value that cannot be read, for
  // example one removed after the listing, is skipped rather than failing the whole listing.
  if (int e = RegEnumValues(k, &names)) FailErrno(e, "cannot list values of " + path);
  if (int e = RegEnumKeys(k, &subkeys)) FailErrno(e, "cannot list subkeys of " + path);
  for (const auto& n : names) {
    RegValue v;
    if (RegQueryValueEx(k, n, &v) == 0) block.values.emplace_back(n, std::move(v));
  }
  out->push_back(std::move(block));
  // Gets exactly one entry per block, in the same order, so List can pair blocks[i] with
  // subkeys[i].
  if (subkeysOut) subkeysOut->push_back(subkeys);
  if (!recursive) return;
  // Pre-order walk: for A with subkeys B and C, where B has D, the blocks come out as A, A\B,
  // A\B\D, A\C.
  for (const auto& s : subkeys) {
    HKEY child = 0;
    if (RegOpenKeyEx(k, s, KEY_READ, &child) != 0) continue;  // deleted meanwhile
    KeyCloser close{child};
    Collect(path + "\\" + s, child, true, out, subkeysOut);
  }
}

// Takes the key's path from the store rather than from the user's text, so output shows the path
// as the store reports it.
std::string FullPath(HKEY k) {
  std::string path;
  RegKeyPath(k, &path);
  return path;
}

int List(const std::vector<std::string>& argsIn) {
  bool recursive = false;
  std::vector<std::string> args;
  // "-r" is a synonym for "--recursive", and flags may stand before or after KEY.
  for (const auto& a : argsIn) {
    if (a == "--recursive" || a == "-r")
      recursive = true;
    else
      args.push_back(a);
  }
  if (args.size() != 1) Fail(kBadInput, "usage: list KEY [--recursive]");
  HKEY k = Open(args[0], KEY_READ);
  KeyCloser close{k};
  std::vector<KeyBlock> blocks;
  std::vector<std::vector<std::string>> subkeys;
  Collect(FullPath(k), k, recursive, &blocks, &subkeys);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i) std::cout << "\n";
    std::cout << blocks[i].path << "\n";
    // Subkeys are printed in brackets before the values, and the default value prints as
    // (Default).
    for (const auto& s : subkeys[i]) std::cout << "  [" << s << "]\n";
    for (const auto& [name, v] : blocks[i].values)
      std::cout << "  " << (name.empty() ? "(Default)" : name) << "  " << TypeName(v.Type) << "  "
                << Display(v, " | ") << "\n";
  }
  return kOk;
}

int Export(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) Fail(kBadInput, "usage: export KEY [FILE]");
  HKEY k = Open(args[0], KEY_READ);
  KeyCloser close{k};
  std::vector<KeyBlock> blocks;
  // Export is always recursive. No FILE or "-" writes to standard output.
  Collect(FullPath(k), k, true, &blocks, nullptr);
  std::string text = vozez::regtool::WriteText(blocks);
  if (args.size() == 1 || args[1] == "-") {
    std::cout << text;
    return kOk;
  }
  std::ofstream out(args[1], std::ios::binary | std::ios::trunc);
  // A failed open, write or flush is reported with errno when it is set, else as EIO, so it cannot
  // end as success.
  if (!out || !(out << text) || !out.flush()) FailErrno(errno ? errno : EIO, "cannot write " + args[1]);
  return kOk;
}

int Import(const std::vector<std::string>& args) {
  if (args.size() != 1) Fail(kBadInput, "usage: import FILE");
  std::string bytes;
  if (args[0] == "-") {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    if (int e = ReadWholeFile(args[0], bytes)) FailErrno(e, "cannot read " + args[0]);
  }
  std::vector<Operation> ops;
  try {
    ops = vozez::regtool::ParseText(bytes);
  } catch (const TextError& e) {
    Fail(kBadInput, args[0] + ": " + e.what());
  }
  // Names and paths the store cannot hold are refused before the first change.
  for (const auto& op : ops) {
    // Value operations also have their value name checked. Key operations pass nullopt, so only
    // the path is checked.
    const bool value = op.kind == Operation::kSetValue || op.kind == Operation::kDeleteValue;
    if (int e = RegCheckNames(op.root, op.subKey, value ? std::optional<std::string_view>(op.name) : std::nullopt))
      FailErrno(e, args[0] + ": line " + std::to_string(op.line));
  }
  // Operations run in file order. A store error here stops at that line, with the operations
  // before it already applied.
  for (const auto& op : ops) {
    std::string where = args[0] + ": line " + std::to_string(op.line);
    if (op.kind == Operation::kDeleteKey) {
      // Deleting a key that does not exist counts as done, as does deleting a missing value below.
      if (int e = RegDeleteTree(op.root, op.subKey); e && e != ENOENT) FailErrno(e, where);
      continue;
    }
    HKEY k = 0;
    // For kCreateKey this call is the whole operation. The other kinds then act on the key it
    // returns.
    if (int e = RegCreateKeyEx(op.root, op.subKey, KEY_ALL_ACCESS, &k)) FailErrno(e, where);
    KeyCloser close{k};
    int e = 0;
    if (op.kind == Operation::kSetValue) e = RegSetValueEx(k, op.name, op.value);
    if (op.kind == Operation::kDeleteValue && (e = RegDeleteValue(k, op.name)) == ENOENT) e = 0;
    if (e) FailErrno(e, where);
  }
  return kOk;
}

// Items are split on commas and matched case-insensitively, and "all" sets every flag at once.
// "name,,security" fails on the empty item, and an empty LIST yields no items, so it fails as
// selecting nothing.
std::uint32_t ParseFilter(const std::string& list) {
  std::uint32_t filter = 0;
  std::stringstream ss(list);
  for (std::string item; std::getline(ss, item, ',');) {
    item = Lower(item);
    if (item == "name")
      filter |= REG_NOTIFY_CHANGE_NAME;
    else if (item == "attributes")
      filter |= REG_NOTIFY_CHANGE_ATTRIBUTES;
    else if (item == "last_set" || item == "lastset" || item == "last-set")
      filter |= REG_NOTIFY_CHANGE_LAST_SET;
    else if (item == "security")
      filter |= REG_NOTIFY_CHANGE_SECURITY;
    else if (item == "all")
      filter |= 15;
    else
      Fail(kBadInput, "unknown filter '" + item + "' (name, attributes, last_set, security)");
  }
  if (filter == 0) Fail(kBadInput, "--filter selects nothing");
  return filter;
}

int Watch(const std::vector<std::string>& argsIn) {
  bool subtree = false;
  // The default filter equals what "all" selects. A count of -1 means no limit, and "--count 0"
  // ends right after the "watching" line.
  std::uint32_t filter = 15;
  long count = -1;
  std::vector<std::string> args;
  for (std::size_t i = 0; i < argsIn.size(); ++i) {
    const std::string& a = argsIn[i];
    if (a == "--subtree") {
      subtree = true;
    } else if (a == "--filter" || a == "--count") {
      if (i + 1 == argsIn.size()) Fail(kBadInput, a + " needs an argument");
      if (a == "--filter")
        filter = ParseFilter(argsIn[++i]);
      else
        count = static_cast<long>(Number(argsIn[++i], 1u << 30));
    } else {
      args.push_back(a);
    }
  }
  if (args.size() != 1) Fail(kBadInput, "usage: watch KEY [--subtree] [--filter LIST] [--count N]");

  // Interrupts are taken by a thread of their own, which ends the wait; they
  // are blocked before any other thread starts so that none of them gets one.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  // The signal thread created below inherits this mask, which sigwait needs: the signals stay
  // pending until that thread takes one.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  HANDLE stop = CreateEvent(true, false), change = CreateEvent(false, false);
  // Detached because it may still sit in sigwait when the program returns. It captures its own
  // copies of the set and the stop handle.
  std::thread([stopSignals, stop] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    SetEvent(stop);
  }).detach();

  HKEY k = Open(args[0], KEY_NOTIFY | KEY_QUERY_VALUE);
  KeyCloser close{k};
  const std::string path = FullPath(k);
  auto request = [&] { return RegNotifyChangeKeyValue(k, subtree, filter, change, true); };
  auto failed = [&](int e) {
    // ENOENT means the watched key itself was removed, which gets its own message and kMissing.
    if (e == ENOENT) Fail(kMissing, path + ": the key was deleted");
    FailErrno(e, "cannot watch " + path);
  };
  if (int e = request()) failed(e);
  std::cout << "watching " << path << (subtree ? " and its subkeys" : "") << std::endl;
  for (long seen = 0; count < 0 || seen < count;) {
    const HANDLE both[] = {change, stop};
    // Index 0 is change. The stop event or a failed wait leaves the loop, and the command still
    // exits with kOk.
    if (WaitForMultipleObjects(both, false, INFINITE) != WAIT_OBJECT_0) break;  // interrupted
    ++seen;
    // Renewed before the line is printed, so that whoever reads the line can
    // rely on the next change being reported.
    int e = (count < 0 || seen < count) ? request() : 0;
    std::cout << seen << " " << path << " changed" << std::endl;
    if (e) failed(e);
  }
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    // --root is recognised only as the very first argument, ahead of the command.
    if (!args.empty() && args[0] == "--root") {
      if (args.size() < 2) Fail(kBadInput, "--root needs a folder");
      SetRegistryRoot(args[1]);
      args.erase(args.begin(), args.begin() + 2);
    }
    // With no command the usage text goes to standard error, and the exit code is kBadInput.
    if (args.empty()) Fail(kBadInput, std::string("no command\n") + Usage());
    const std::string cmd = args[0];
    args.erase(args.begin());
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
      std::cout << Usage();
      return kOk;
    }
    if (cmd == "get") return Get(args);
    if (cmd == "set") return Set(args);
    if (cmd == "delete") return Delete(args);
    if (cmd == "list") return List(args);
    if (cmd == "export") return Export(args);
    if (cmd == "import") return Import(args);
    if (cmd == "watch") return Watch(args);
    Fail(kBadInput, "unknown command '" + cmd + "' (try --help)");
  } catch (const Failure& f) {
    std::cerr << "vozez-reg: " << f.message << "\n";
    return f.code;
  } catch (const std::exception& e) {
    std::cerr << "vozez-reg: " << e.what() << "\n";
    return kSystemError;
  } catch (...) {
    std::cerr << "vozez-reg: unexpected failure\n";
    return kSystemError;
  }
}
