// vozez-evt: list the event logs, show and export their records with the
// expanded messages, write entries, register sources, clear and back up
// logs. See Usage() for the commands and exit codes.
#include <cstdio>
#include <exception>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "host/SysUtils.h"
#include "monitors/LogNT.h"
#include "platform/EventLog.h"
#include "platform/Registry.h"
#include "platform/WinError.h"

namespace {

namespace pf = vozez::platform;
using vozez::String;

// Exit codes of the tool, as Usage lists them; main also returns kSystemError when an exception
// escapes a command.
constexpr int kOk = 0, kBadInput = 1, kMissing = 2, kSystemError = 3;

const char* Usage() {
  return R"(usage: vozez-evt [--root DIR] COMMAND ARGS...

Looks at and writes the event logs kept beside the registry store (the
folder DIR, else $VOZEZ_REGISTRY_DIR, else the user's default store).

commands:
  logs                      print each log: name, records, maximum size, file
  show LOG [--from N] [--count N]
                            print the records of LOG from position N (0 = the
                            oldest): position, number, time (UTC), type,
                            source, event ID and the expanded message
  export LOG [--json] [FILE]
                            write every record of LOG as text blocks, or as
                            one JSON object per line, to FILE or standard
                            output
  write SOURCE [--type T] [--id N] [--category N] [STRING...]
                            write one entry under SOURCE (into the log it is
                            registered under, else Application); T is error,
                            warning, information (default), success,
                            audit-success or audit-failure
  register LOG SOURCE MESSAGEFILE [--category-file FILE] [--types N]
                            register SOURCE under LOG with its message files
                            (';'-separated, %VAR% allowed)
  clear LOG [--backup FILE] empty LOG, after copying it to FILE
  backup LOG FILE           copy LOG to the new file FILE

exit codes: 0 done, 1 bad command line, 2 log or position missing,
3 system error (the Windows error code and text go to standard error)
)";
}

struct TypeName {
  const char* name;
  std::uint16_t type;
};
// Maps each --type name to its event type, read by TypeText for output and by CmdWrite for input.
constexpr TypeName kTypes[] = {
    {"success", pf::EVENTLOG_SUCCESS},           {"error", pf::EVENTLOG_ERROR_TYPE},
    {"warning", pf::EVENTLOG_WARNING_TYPE},      {"information", pf::EVENTLOG_INFORMATION_TYPE},
    {"audit-success", pf::EVENTLOG_AUDIT_SUCCESS}, {"audit-failure", pf::EVENTLOG_AUDIT_FAILURE},
};

// Gives the table's name for a known type and type-N otherwise, for example type-99 for 99.
std::string TypeText(std::uint16_t type) {
  for (const TypeName& t : kTypes)
    if (t.type == type) return t.name;
  return "type-" + std::to_string(type);
}

// Prints the Windows error text and number for code and turns it into an exit code: end of file
// and file not found give kMissing, every other code kSystemError.
int Fail(std::uint32_t code, const std::string& what) {
  std::cerr << "vozez-evt: " << what << ": " << pf::WinErrorText(code) << " (" << code << ")\n";
  return code == pf::ERROR_HANDLE_EOF || code == pf::ERROR_FILE_NOT_FOUND ? kMissing : kSystemError;
}

// Accepts only a whole unsigned number that fits in 32 bits; base 0 lets strtoull read hexadecimal
// and octal too, so 0x10 gives 16 and 010 gives 8. Empty text, trailing characters, a leading
// minus sign and 4294967296 or more are refused, leaving v unchanged.
bool ParseNumber(const std::string& s, std::uint32_t* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(s.c_str(), &end, 0);
  if (*end != '\0' || n > 0xFFFFFFFFull || s[0] == '-') return false;
  *v = static_cast<std::uint32_t>(n);
  return true;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (const unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

/// The stored name of an existing log, or "".
std::string ExistingLog(const std::string& name) {
  // Compares each listed log with name through SameText and returns the listed spelling, which
  // later calls use in place of what the user typed.
  std::vector<std::string> logs;
  pf::ListEventLogs(&logs);
  for (const std::string& l : logs)
    if (vozez::SameText(l, name)) return l;
  return {};
}

/// One record as the commands print it.
struct Shown {
  // position counts from 0 at the oldest record, number is that record's number in the log,
  // message holds the reader's expanded text and strings the raw inserts.
  std::uint32_t position, number, id;
  std::string time, type, source, computer, message;
  std::vector<std::string> strings;
};

/// Reads positions [from, from + count) of `log` through the event log
/// component, so that messages expand as the component expands them.
int ReadRecords(const std::string& log, std::uint32_t from, std::uint32_t count, std::vector<Shown>* out) {
  // A log missing from the list ends the call with kMissing before any reader is made.
  const std::string stored = ExistingLog(log);
  if (stored.empty()) {
    std::cerr << "vozez-evt: no log " << log << "\n";
    return kMissing;
  }
  vozez::TQZNTEventLog reader(nullptr);
  reader.SetSource(stored);
  reader.SetLog(stored);
  try {
    reader.Open();
    // The oldest record number comes from a separate open of the log; if that open fails it stays
    // 0, and the numbers then equal the positions.
    std::uint32_t oldest = 0;
    pf::EventLogHandle h = 0;
    if (pf::OpenEventLog("", stored, &h) == 0) {
      pf::GetOldestEventLogRecord(h, &oldest);
      pf::CloseEventLog(h);
    }
    const std::uint32_t total = reader.EventCount();
    // Comparing i - from with count, instead of i with from + count, keeps the bound right when
    // count is 0xFFFFFFFF and the sum would wrap; the loop also stops at the last record.
    for (std::uint32_t i = from; i < total && i - from < count; ++i) {
      reader.ReadEvent(i);
      Shown s;
      s.position = i;
      s.id = reader.EventID();
      s.time = vozez::FormatDateTime("yyyy-mm-dd hh:nn:ss", reader.EventTime());
      s.type = TypeText(reader.EventType());
      s.source = reader.EventSource();
      s.computer = reader.EventComputer();
      s.message = reader.EventMessageText();
      for (std::uint32_t k = 0; k < reader.EventStringCount(); ++k) s.strings.push_back(reader.EventString(k));
      // For example, oldest 1 and position 0 give record number 1.
      s.number = oldest + i;
      out->push_back(std::move(s));
    }
  } catch (const vozez::EOSError& e) {
    return Fail(static_cast<std::uint32_t>(e.ErrorCode()), "reading " + stored);
  }
  return kOk;
}

// Uses the expanded message when there is one, else joins the inserts with "; ", so plain and text
// give "plain; text".
std::string MessageOrStrings(const Shown& s) {
  if (!s.message.empty()) return s.message;
  std::string joined;
  for (const std::string& t : s.strings) joined += (joined.empty() ? "" : "; ") + t;
  return joined;
}

// Prints every listed log with its record count, maximum size and file, tab-separated; a log that
// cannot be opened shows 0 records.
int CmdLogs() {
  std::vector<std::string> logs;
  pf::ListEventLogs(&logs);
  for (const std::string& log : logs) {
    pf::EventLogSettings s;
    pf::GetEventLogSettings(log, &s);
    std::uint32_t count = 0;
    pf::EventLogHandle h = 0;
    if (pf::OpenEventLog("", log, &h) == 0) {
      pf::GetNumberOfEventLogRecords(h, &count);
      pf::CloseEventLog(h);
    }
    std::cout << log << "\t" << count << "\t" << s.MaxSize << "\t" << s.File << "\n";
  }
  return kOk;
}

// a[0] is the log, followed by any --from and --count options; an unknown word or a missing or bad
// number rejects the whole line. With neither option every record is shown.
int CmdShow(const std::vector<std::string>& a) {
  if (a.empty()) return kBadInput;
  std::uint32_t from = 0, count = 0xFFFFFFFF;
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (a[i] == "--from" && i + 1 < a.size() && ParseNumber(a[i + 1], &from)) {
      ++i;
    } else if (a[i] == "--count" && i + 1 < a.size() && ParseNumber(a[i + 1], &count)) {
      ++i;
    } else {
      return kBadInput;
    }
  }
  std::vector<Shown> records;
  if (int e = ReadRecords(a[0], from, count, &records)) return e;
  for (const Shown& s : records)
    std::cout << s.position << "\t" << s.number << "\t" << s.time << "\t" << s.type << "\t" << s.source << "\t"
              << s.id << "\t" << MessageOrStrings(s) << "\n";
  return kOk;
}

int CmdExport(const std::vector<std::string>& a) {
  if (a.empty()) return kBadInput;
  bool json = false;
  std::string file;
  // --json may come anywhere after the log; the first other word is the output file and a second
  // one is refused.
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (a[i] == "--json")
      json = true;
    else if (file.empty())
      file = a[i];
    else
      return kBadInput;
  }
  std::vector<Shown> records;
  if (int e = ReadRecords(a[0], 0, 0xFFFFFFFF, &records)) return e;
  std::string text;
  // JSON output is one object per line with its keys in a fixed order; text output is a block per
  // record ended by a blank line.
  for (const Shown& s : records) {
    if (json) {
      text += "{\"position\":" + std::to_string(s.position) + ",\"number\":" + std::to_string(s.number) +
              ",\"time\":" + JsonString(s.time) + ",\"type\":" + JsonString(s.type) +
              ",\"source\":" + JsonString(s.source) + ",\"computer\":" + JsonString(s.computer) +
              ",\"id\":" + std::to_string(s.id) + ",\"strings\":[";
      for (std::size_t k = 0; k < s.strings.size(); ++k) text += (k ? "," : "") + JsonString(s.strings[k]);
      text += "],\"message\":" + JsonString(s.message) + "}\n";
    } else {
      text += "Record " + std::to_string(s.number) + "\nTime: " + s.time + " UTC\nType: " + s.type +
              "\nSource: " + s.source + "\nComputer: " + s.computer + "\nEvent ID: " + std::to_string(s.id) + "\n";
      for (std::size_t k = 0; k < s.strings.size(); ++k)
        text += "String " + std::to_string(k + 1) + ": " + s.strings[k] + "\n";
      text += "Message: " + s.message + "\n\n";
    }
  }
  if (file.empty()) {
    std::cout << text;
    return kOk;
  }
  // A failed open, a short write or a failed close is reported as a system error.
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
    if (f) std::fclose(f);
    std::cerr << "vozez-evt: cannot write " << file << "\n";
    return kSystemError;
  }
  return std::fclose(f) == 0 ? kOk : kSystemError;
}

// Options may be mixed with the inserts; every word that is not an option becomes the next insert
// string, in order. The entry is written through a source handle that is released before the
// result is checked.
int CmdWrite(const std::vector<std::string>& a) {
  if (a.empty()) return kBadInput;
  pf::EventEntry e;
  for (std::size_t i = 1; i < a.size(); ++i) {
    std::uint32_t n = 0;
    if (a[i] == "--type" && i + 1 < a.size()) {
      bool found = false;
      for (const TypeName& t : kTypes)
        if (a[i + 1] == t.name) {
          e.EventType = t.type;
          found = true;
        }
      if (!found) return kBadInput;
      ++i;
    } else if (a[i] == "--id") {
      if (i + 1 >= a.size() || !ParseNumber(a[i + 1], &n)) return kBadInput;
      e.EventID = n;
      ++i;
    } else if (a[i] == "--category") {
      // The category must fit in 16 bits, so 70000 is refused.
      if (i + 1 >= a.size() || !ParseNumber(a[i + 1], &n) || n > 0xFFFF) return kBadInput;
      e.Category = static_cast<std::uint16_t>(n);
      ++i;
    } else {
      e.Strings.push_back(a[i]);
    }
  }
  pf::EventLogHandle h = 0;
  // A source that cannot be opened ends the command before anything is written.
  if (std::uint32_t err = pf::RegisterEventSource("", a[0], &h)) return Fail(err, "opening source " + a[0]);
  const std::uint32_t err = pf::ReportEventEntry(h, e);
  pf::DeregisterEventSource(h);
  return err ? Fail(err, "writing") : kOk;
}

int CmdRegister(const std::vector<std::string>& a) {
  // Needs LOG, SOURCE and MESSAGEFILE in that order; the category file stays empty and types stays
  // 7 unless options after them say otherwise.
  if (a.size() < 3) return kBadInput;
  std::string categories;
  std::uint32_t types = 7;
  for (std::size_t i = 3; i < a.size(); ++i) {
    if (a[i] == "--category-file" && i + 1 < a.size()) {
      categories = a[++i];
    } else if (a[i] == "--types" && i + 1 < a.size() && ParseNumber(a[i + 1], &types)) {
      ++i;
    } else {
      return kBadInput;
    }
  }
  const std::uint32_t err = pf::AddEventSource(a[0], a[1], a[2], categories, types);
  return err ? Fail(err, "registering " + a[1]) : kOk;
}

// clear takes LOG alone or LOG --backup FILE, backup exactly LOG FILE; both then open the log
// under its stored name and release the handle before reporting the result.
int CmdClearOrBackup(const std::vector<std::string>& a, bool clear) {
  if (a.empty()) return kBadInput;
  std::string file;
  if (clear) {
    if (a.size() == 3 && a[1] == "--backup")
      file = a[2];
    else if (a.size() != 1)
      return kBadInput;
  } else {
    if (a.size() != 2) return kBadInput;
    file = a[1];
  }
  const std::string stored = ExistingLog(a[0]);
  if (stored.empty()) {
    std::cerr << "vozez-evt: no log " << a[0] << "\n";
    return kMissing;
  }
  pf::EventLogHandle h = 0;
  if (std::uint32_t err = pf::OpenEventLog("", stored, &h)) return Fail(err, "opening " + stored);
  const std::uint32_t err = clear ? pf::ClearEventLog(h, file) : pf::BackupEventLog(h, file);
  pf::CloseEventLog(h);
  return err ? Fail(err, clear ? "clearing " + stored : "backing up " + stored) : kOk;
}

}  // namespace

// Only a leading --root DIR changes the store; it is taken off before the command is read, so
// --root anywhere else is treated as an ordinary argument.
static int Run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--root") {
    pf::SetRegistryRoot(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  // No arguments prints the usage on standard output and exits with 1, while --help or -h exits
  // with 0.
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::cout << Usage();
    return args.empty() ? kBadInput : kOk;
  }
  const std::string cmd = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  int code = kBadInput;
  // logs takes no arguments; with extra ones, or with an unknown command, code stays kBadInput.
  if (cmd == "logs" && rest.empty())
    code = CmdLogs();
  else if (cmd == "show")
    code = CmdShow(rest);
  else if (cmd == "export")
    code = CmdExport(rest);
  else if (cmd == "write")
    code = CmdWrite(rest);
  else if (cmd == "register")
    code = CmdRegister(rest);
  else if (cmd == "clear")
    code = CmdClearOrBackup(rest, true);
  else if (cmd == "backup")
    code = CmdClearOrBackup(rest, false);
  // Any command that reports a bad command line also gets the usage on standard error.
  if (code == kBadInput) std::cerr << Usage();
  return code;
}

// Whatever escapes a command (an allocation failure, a stream error) ends the
// tool with a message and its exit code for a system error, never an abort.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vozez-evt: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "vozez-evt: unexpected failure\n");
  }
  // Reached only after an exception was caught and reported.
  return kSystemError;
}
