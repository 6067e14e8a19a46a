// Stand-ins for the mail tools (xdg-email, sendmail, xdg-open): small shell
// programs, first on PATH, that record their arguments and standard input and
// exit with a status the test chooses; and a real parser (Python's `email`
// package) for the MIME messages they received.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vozez::mailtest {

namespace fs = std::filesystem;

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// One program for all three tools: it records argv (NUL-separated) in
// rec/<name>.argv and, for sendmail, its standard input in rec/<name>.stdin;
// <name>.noread makes it leave the input unread; <name>.exit holds its exit
// status. xdg-open records its pid, then waits for the file "go".
inline const char* const kStandIn = R"(#!/bin/sh
d=$(dirname "$0")
n=$(basename "$0")
if [ "$n" = xdg-open ]; then
  echo $$ > "$d/rec/$n.pid.tmp" && mv "$d/rec/$n.pid.tmp" "$d/rec/$n.pid"
  i=0
  while [ ! -e "$d/go" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
  [ -e "$d/go" ] || exit 3
fi
for a in "$@"; do printf '%s\0' "$a"; done > "$d/rec/$n.argv.tmp"
mv "$d/rec/$n.argv.tmp" "$d/rec/$n.argv"
if [ "$n" = sendmail ] && [ ! -e "$d/$n.noread" ]; then cat > "$d/rec/$n.stdin"; fi
if [ -e "$d/$n.exit" ]; then exit $(cat "$d/$n.exit"); fi
exit 0
)";

/// A folder of stand-ins put first on PATH, and a private TMPDIR, for the
/// life of the object; both are restored and removed afterwards.
class StandIns {
 public:
  StandIns() {
    std::string tmpl = (fs::temp_directory_path() / "vozez-mail-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp";
    root_ = tmpl;
    bin_ = root_ + "/bin";
    tmp_ = root_ + "/tmp";
    fs::create_directories(bin_ + "/rec");
    fs::create_directories(tmp_);
    for (const char* tool : {"xdg-email", "sendmail", "xdg-open"}) {
      const std::string path = bin_ + "/" + tool;
      WriteAll(path, kStandIn);
      ::chmod(path.c_str(), 0755);
    }
    if (const char* p = ::getenv("PATH")) savedPath_ = p;
    if (const char* t = ::getenv("TMPDIR")) savedTmp_ = t, hadTmp_ = true;
    ::setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("TMPDIR", (tmp_ + "/").c_str(), 1);
  }
  ~StandIns() {
    ::setenv("PATH", savedPath_.c_str(), 1);
    if (hadTmp_)
      ::setenv("TMPDIR", savedTmp_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  const std::string& Root() const { return root_; }
  /// The private temporary folder (TMPDIR), ending without '/'.
  const std::string& Tmp() const { return tmp_; }
  /// The tool exits with `status`.
  void SetExit(const std::string& tool, int status) { WriteAll(bin_ + "/" + tool + ".exit", std::to_string(status)); }
  /// The tool leaves its standard input unread.
  void SetNoRead(const std::string& tool) { WriteAll(bin_ + "/" + tool + ".noread", ""); }
  /// Removes the tool.
  void Remove(const std::string& tool) { fs::remove(bin_ + "/" + tool); }
  /// PATH holds only the stand-in folder.
  void OnlyStandInsOnPath() { ::setenv("PATH", bin_.c_str(), 1); }
  void Go() { WriteAll(bin_ + "/go", ""); }

  bool Called(const std::string& tool) const { return fs::exists(bin_ + "/rec/" + tool + ".argv"); }
  /// The arguments after the program name of the tool's last call.
  std::vector<std::string> Args(const std::string& tool) const {
    std::vector<std::string> args;
    const std::string all = ReadAll(bin_ + "/rec/" + tool + ".argv");
    std::size_t start = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i] == '\0') {
        args.push_back(all.substr(start, i - start));
        start = i + 1;
      }
    return args;
  }
  std::string Stdin(const std::string& tool) const { return ReadAll(bin_ + "/rec/" + tool + ".stdin"); }
  std::string StdinPath(const std::string& tool) const { return bin_ + "/rec/" + tool + ".stdin"; }
  std::string PidPath(const std::string& tool) const { return bin_ + "/rec/" + tool + ".pid"; }

  /// Files directly in the private temporary folder.
  std::vector<std::string> TmpFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp_))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    return names;
  }

 private:
  std::string root_, bin_, tmp_;
  std::string savedPath_, savedTmp_;
  bool hadTmp_ = false;
};

/// A MIME message as Python's `email` package reads it.
struct Parsed {
  std::string subject, body;
  std::vector<std::string> to, cc, bcc;
  struct Attachment {
    std::string name, type, bytes;
  };
  std::vector<Attachment> attachments;
  std::vector<std::string> headerNames;
  bool multipart = false;
  bool ok = false;
  std::string error;
};

inline const char* const kMimeLister = R"(
import sys, email, email.policy
with open(sys.argv[1], 'rb') as f:
    msg = email.message_from_binary_file(f, policy=email.policy.default)
def h(s): return s.encode('utf-8').hex() or '-'
print('multipart', 1 if msg.is_multipart() else 0)
print('subject', h(str(msg['subject'] or '')))
for key in ('to', 'cc', 'bcc'):
    if msg[key] is not None:
        for a in msg[key].addresses:
            print(key, h(a.addr_spec))
for k in msg.keys():
    print('header', h(k.lower()))
print('body', h(msg.get_body(('plain',)).get_content()))
for part in msg.iter_attachments():
    print('attachment', h(part.get_filename() or ''), part.get_content_type(), part.get_payload(decode=True).hex() or '-')
print('end')
)";

inline std::string Unhex(const std::string& hex) {
  std::string out;
  if (hex == "-") return out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

/// Parses the MIME message in `file` with /usr/bin/python3.
inline Parsed ParseMime(const std::string& file) {
  Parsed p;
  const std::string script = file + ".py";
  WriteAll(script, kMimeLister);
  const std::string cmd = "/usr/bin/python3 '" + script + "' '" + file + "' 2>&1";
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  fs::remove(script);
  std::istringstream in(out);
  std::string key;
  while (in >> key) {
    std::string a, b, c;
    if (key == "multipart") {
      in >> a;
      p.multipart = a == "1";
    } else if (key == "subject") {
      in >> a;
      p.subject = Unhex(a);
    } else if (key == "to" || key == "cc" || key == "bcc") {
      in >> a;
      (key == "to" ? p.to : key == "cc" ? p.cc : p.bcc).push_back(Unhex(a));
    } else if (key == "header") {
      in >> a;
      p.headerNames.push_back(Unhex(a));
    } else if (key == "body") {
      in >> a;
      p.body = Unhex(a);
    } else if (key == "attachment") {
      in >> a >> b >> c;
      p.attachments.push_back({Unhex(a), b, Unhex(c)});
    } else if (key == "end") {
      p.ok = true;
    } else {
      p.error = out;
      break;
    }
  }
  if (!p.ok) p.error = out;
  return p;
}

}  // namespace vozez::mailtest
