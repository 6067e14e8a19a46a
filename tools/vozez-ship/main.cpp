// vozez-ship: follows text and XML log files and writes each record as one
// JSON line {"name","value","time","file","offset"} to standard output, or
// sends it to a syslog target, remembering per file how far it got.
//
//   vozez-ship [--state FILE] [--target URL] [--once] [--interval MS] LOG...
//
// A text log's record is a line; an XML log's record is one element of its
// DATA list, found again after the writer rewrote the file's tail. The state
// file (one line per log: offset, inode, path) is replaced atomically after
// the records read in a round were written out, so a restart goes on where
// the last complete round ended (SIGTERM and SIGINT let the round finish;
// a SIGKILL between output and saving repeats that round). A log whose inode changed or that shrank
// below the remembered offset is read again from its start.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/Streams.h"
#include "logcore/LogForward.h"
#include "logcore/LogRecord.h"

namespace {

using namespace vozez;

struct Position {
  std::int64_t Offset = 0;
  std::uint64_t Inode = 0;
};

// Views into the data read; valid until it changes.
struct Record {
  std::string_view Name, Value;
  std::int64_t Offset;
};

// Appends `s` as a JSON string.
void AppendJson(std::string& out, std::string_view s) {
  out += '"';
  std::size_t plain = 0;  // start of the run of bytes copied as they are
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      }
    }
  }
  out.append(s.data() + plain, s.size() - plain);
  out += '"';
}

std::string NowText() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  gmtime_r(&ts.tv_sec, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<long>(ts.tv_nsec / 1000000));
  return buf;
}

// The complete records of `data`, which starts at file offset `base`;
// `used` receives how many bytes they take (the rest waits for more).
std::vector<Record> Parse(const std::string& data, std::int64_t base, bool xml, std::size_t& used) {
  std::vector<Record> out;
  std::size_t pos = 0;
  if (xml) {
    if (base == 0) {
      if (data.size() < logrecord::kXmlPrologue.size()) {
        used = 0;
        return out;
      }
      if (data.compare(0, logrecord::kXmlPrologue.size(), logrecord::kXmlPrologue) == 0)
        pos = logrecord::kXmlPrologue.size();
    }
    for (;;) {
      if (data.compare(pos, 3, "  <") != 0) break;  // "</DATA>", or not yet there
      std::size_t gt = data.find('>', pos + 3);
      if (gt == std::string::npos) break;
      std::string_view name(data.data() + pos + 3, gt - pos - 3);
      const std::string close = "\r\n  </" + std::string(name) + ">\r\n";
      std::size_t end = data.find(close, gt + 1);
      if (end == std::string::npos) break;
      out.push_back({name, std::string_view(data.data() + gt + 1, end - gt - 1), base + static_cast<std::int64_t>(pos)});
      pos = end + close.size();
    }
  } else {
    for (;;) {
      std::size_t nl = data.find('\n', pos);
      if (nl == std::string::npos) break;
      std::size_t stop = nl > pos && data[nl - 1] == '\r' ? nl - 1 : nl;
      out.push_back({{}, std::string_view(data.data() + pos, stop - pos), base + static_cast<std::int64_t>(pos)});
      pos = nl + 1;
    }
  }
  used = pos;
  return out;
}

std::map<std::string, Position> LoadState(const std::string& path) {
  std::map<std::string, Position> state;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Position p;
    std::string file;
    if (fields >> p.Offset >> p.Inode && std::getline(fields >> std::ws, file)) state[file] = p;
  }
  return state;
}

bool SaveState(const std::string& path, const std::map<std::string, Position>& state) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (auto& [file, p] : state) out << p.Offset << ' ' << p.Inode << ' ' << file << '\n';
    out.flush();
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

volatile sig_atomic_t stopRequested = 0;
void OnStop(int) { stopRequested = 1; }

int Usage() {
  std::fprintf(stderr,
               "usage: vozez-ship [--state FILE] [--target URL] [--once] [--interval MS] LOG...\n"
               "  URL: udp://host:port, tcp://host:port or unix:/dev/log\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string statePath, target;
  bool once = false;
  int intervalMs = 500;
  std::vector<std::string> logs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--state" && i + 1 < argc)
      statePath = argv[++i];
    else if (a == "--target" && i + 1 < argc)
      target = argv[++i];
    else if (a == "--interval" && i + 1 < argc)
      intervalMs = std::atoi(argv[++i]);
    else if (a == "--once")
      once = true;
    else if (!a.empty() && a[0] == '-')
      return Usage();
    else
      logs.push_back(a);
  }
  if (logs.empty()) return Usage();

  TQZLForward forward;
  try {
    forward.SetTarget(target);
  } catch (const Exception& e) {
    std::fprintf(stderr, "vozez-ship: %s\n", e.what());
    return 2;
  }
  std::map<std::string, Position> state = statePath.empty() ? std::map<std::string, Position>{} : LoadState(statePath);
  std::vector<char> chunk(1 << 20);
  // SIGTERM and SIGINT end the program after the round in progress, its
  // positions saved: nothing is repeated after such a stop.
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);  // a starter may block them until the handler is in place

  for (;;) {
    bool any = false;
    std::string out;
    for (const std::string& log : logs) {
      struct stat st;
      if (::stat(log.c_str(), &st) != 0) continue;
      Position& p = state[log];
      if (p.Inode != st.st_ino || st.st_size < p.Offset) p = {0, static_cast<std::uint64_t>(st.st_ino)};
      if (st.st_size == p.Offset) continue;
      std::string fileJson;
      AppendJson(fileJson, log);
      const bool xml = log.size() >= 4 && log.compare(log.size() - 4, 4, ".xml") == 0;
      try {
        TFileStream file(log, fmOpenRead | fmShareDenyNone);
        file.Seek(p.Offset, soBeginning);
        std::string data;
        for (;;) {
          std::int64_t n = file.Read(chunk.data(), static_cast<std::int64_t>(chunk.size()));
          if (n <= 0) break;
          data.append(chunk.data(), static_cast<std::size_t>(n));
          std::size_t used = 0;
          const std::string now = NowText();
          for (const Record& r : Parse(data, p.Offset, xml, used)) {
            if (forward.Target().empty()) {
              out += "{\"name\":";
              AppendJson(out, r.Name);
              out += ",\"value\":";
              AppendJson(out, r.Value);
              out += ",\"time\":\"";
              out += now;
              out += "\",\"file\":";
              out += fileJson;
              out += ",\"offset\":";
              out += std::to_string(r.Offset);
              out += "}\n";
            } else {
              forward.Send(log, r.Name.empty() ? String("-") : String(r.Name), String(r.Value));
            }
            any = true;
          }
          p.Offset += static_cast<std::int64_t>(used);
          data.erase(0, used);
          if (out.size() > (1 << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
          }
        }
      } catch (const Exception& e) {
        std::fprintf(stderr, "vozez-ship: %s\n", e.what());
      }
    }
    if (any) {
      // Out first, then the positions: a restart may repeat the last round
      // when killed in between, never lose it.
      std::fwrite(out.data(), 1, out.size(), stdout);
      std::fflush(stdout);
      if (!forward.Target().empty()) ForwardFlush(60000);
      if (!statePath.empty() && !SaveState(statePath, state))
        std::fprintf(stderr, "vozez-ship: cannot save the state to %s: %s\n", statePath.c_str(), std::strerror(errno));
    }
    if (once || stopRequested) break;
    for (int slept = 0; slept < intervalMs && !stopRequested; slept += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!forward.LastError().empty()) std::fprintf(stderr, "vozez-ship: %s\n", forward.LastError().c_str());
  return 0;
}
