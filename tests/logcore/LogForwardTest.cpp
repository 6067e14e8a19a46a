// Forwarding of log records to a syslog collector: the message text, the
// settings, and delivery to a real rsyslogd started on loopback ports.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "LogTestUtil.h"
#include "host/Streaming.h"
#include "logcore/LogBase.h"

namespace vozez {
namespace {

namespace fs = std::filesystem;
using testutil::TempDirTest;

// ---------------------------------------------------------------------------
// Message text and settings

TEST(LogForwardMessage, CarriesTheFieldsInRfc5424Order) {
  // Facility 16 and severity 6 give the priority 16*8+6 = 134, so the first token reads "<134>"
  // followed by the version 1.
  TQZLSyslogFields f;
  f.Facility = 16;
  f.Severity = 6;
  f.AppName = "my app";
  // The two trailing bytes are non-ASCII, so the header field comes out as "Record__", with one
  // underscore for each byte.
  f.MsgId = "Record\xC3\xA4";
  f.SDId = "vozez@32473";
  // The quote and the closing bracket are escaped with a backslash inside the structured-data
  // value, as the expected "Log\\\"1\\]" shows.
  f.Component = "Log\"1]";
  f.Process = "demo";
  // Unlike the header fields, the message body keeps its multibyte UTF-8 unchanged.
  f.Msg = "value with \xE2\x82\xAC";
  const String m = FormatSyslogMessage(f);
  std::istringstream in(m);
  // Reading with >> splits on blanks. The first six tokens are the header fields up to MSGID only
  // because the blank in the app name was replaced.
  String pri, stamp, host, app, pid, msgid;
  in >> pri >> stamp >> host >> app >> pid >> msgid;
  EXPECT_EQ(pri, "<134>1");
  // The stamp depends on the clock, so only its shape is checked: 27 characters, 'T' after the
  // ten-character date, and a trailing 'Z'.
  ASSERT_EQ(stamp.size(), 27u) << stamp;
  EXPECT_EQ(stamp[10], 'T');
  EXPECT_EQ(stamp.back(), 'Z');
  // The blank in "my app" becomes an underscore, so each header field stays one token.
  EXPECT_EQ(app, "my_app");
  EXPECT_EQ(pid, std::to_string(::getpid()));
  EXPECT_EQ(msgid, "Record__") << "non-ASCII header bytes are replaced";
  EXPECT_NE(m.find(" [vozez@32473 component=\"Log\\\"1\\]\" process=\"demo\"] value with \xE2\x82\xAC"),
            String::npos)
      << m;
  // The message comes last, so the tail of the text equals f.Msg byte for byte.
  EXPECT_EQ(m.substr(m.size() - f.Msg.size()), f.Msg);

  // Clearing the SD-ID drops the structured data even though Component and Process are still set.
  f.AppName = "";
  f.MsgId = "";
  f.SDId = "";
  f.Msg = "";
  const String bare = FormatSyslogMessage(f);
  EXPECT_EQ(bare.substr(bare.size() - 4), " - -") << bare;  // empty MSGID and no structured data
}

TEST(LogForwardMessage, FramingAndCuttingKeepUtf8Whole) {
  // Octet-counted framing puts the length and a blank in front: "abc" becomes "3 abc".
  EXPECT_EQ(FrameOctetCounted("abc"), "3 abc");
  EXPECT_EQ(FrameOctetCounted("\xE2\x82\xAC"), "3 \xE2\x82\xAC") << "the count is in bytes";
  struct Case {
    const char* in;
    std::size_t limit;
    const char* out;
  } cases[] = {{"abcdef", 10, "abcdef"},
               {"abcdef", 3, "abc"},
               {"ab\xE2\x82\xAC", 4, "ab"},
               {"ab\xE2\x82\xAC", 5, "ab\xE2\x82\xAC"},
               {"\xC3\xA4\xC3\xA4", 3, "\xC3\xA4"}};
  // Each cut keeps at most limit bytes and never splits a sequence. "ab" plus a three-byte
  // sequence needs five bytes, so limit 4 keeps only "ab" and limit 5 keeps everything. Two
  // two-byte sequences under limit 3 keep one.
  for (const Case& c : cases) {
    SCOPED_TRACE(String(c.in) + " / " + std::to_string(c.limit));
    EXPECT_EQ(CutUtf8(c.in, c.limit), c.out);
  }
}

TEST(LogForwardSettings, BadTargetsAreRefusedAtAssignmentAndLeaveTheSettingAlone) {
  TQZLForward f;
  // A valid target is set first, so the test can show that each refused target leaves it in place.
  f.SetTarget("tcp://127.0.0.1:514");
  // The refused targets are an unknown scheme, a missing, zero, out-of-range or non-numeric port,
  // an empty host, an empty unix path and a bare path with no scheme.
  const char* bad[] = {"http://host:514", "tcp://host",      "tcp://host:0", "udp://host:65536",
                       "udp://:514",      "tcp://host:12x4", "unix:",        "/dev/log"};
  for (const char* t : bad) {
    SCOPED_TRACE(t);
    try {
      f.SetTarget(t);
      ADD_FAILURE() << "accepted";
    } catch (const EQZLForwardError& e) {
      // The exception text repeats the refused target.
      EXPECT_NE(String(e.what()).find(t), String::npos) << e.what();
    }
    EXPECT_EQ(f.Target(), "tcp://127.0.0.1:514");
  }
  // Facilities run from 0 to 23: 24 and -1 throw, and 23 is kept.
  EXPECT_THROW(f.SetFacility(24), EQZLForwardError);
  EXPECT_THROW(f.SetFacility(-1), EQZLForwardError);
  f.SetFacility(23);
  EXPECT_EQ(f.Facility(), 23);
  // The empty target is accepted, unlike the refused ones.
  f.SetTarget("");
}

TEST(LogForwardSettings, StreamNestedUnderTheComponent) {
  // Registering the class lets CreateComponentFromText build a TQZLogBase from the streamed text.
  RegisterClass(&TQZLogBase::StaticClass());
  TQZLogBase log(nullptr);
  log.SetName("Log1");
  log.Forward()->SetTarget("udp://127.0.0.1:9");
  log.Forward()->SetFacility(16);
  log.Forward()->SetAppName("shop");
  log.Forward()->SetSDId("shop@32473");
  log.Forward()->SetQueueSize(50);
  const String text = WriteComponentToText(&log);
  EXPECT_NE(text.find("Forward.Target = 'udp://127.0.0.1:9'"), String::npos) << text;
  std::unique_ptr<TQZLogBase> back(dynamic_cast<TQZLogBase*>(CreateComponentFromText(text, nullptr)));
  ASSERT_NE(back, nullptr);
  // Writing the read-back component must give the same text again, so a round trip neither loses
  // nor adds a setting.
  EXPECT_EQ(WriteComponentToText(back.get()), text);
  EXPECT_EQ(back->Forward()->Target(), "udp://127.0.0.1:9");
  EXPECT_EQ(back->Forward()->Facility(), 16);
  EXPECT_EQ(back->Forward()->AppName(), "shop");
  EXPECT_EQ(back->Forward()->SDId(), "shop@32473");
  EXPECT_EQ(back->Forward()->QueueSize(), 50);
}

// ---------------------------------------------------------------------------
// A real collector

int FreePort(int type) {
  // Binding port 0 on loopback lets the system pick an unused port, which getsockname then
  // reports. The socket is closed before the port is used, so the collector binds the port again
  // itself.
  int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Returns true when something accepts a TCP connection on the loopback port. The socket is closed
// either way.
bool TcpOpen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

template <class P>
bool WaitUntil(P done, int ms = 15000) {
  // Polls every 20 ms. The predicate is evaluated before each deadline check, so it runs at least
  // once even with ms 0, and false comes back only after a failed check past the deadline.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// One line of the collector's output: the fields it parsed.
struct Received {
  String MsgId, SD, App, ProcId, Msg;
};

// rsyslogd in the foreground with its own configuration, pid file and work
// directory, listening on loopback TCP and UDP ports; every message goes to
// out.log as "msgid|structured-data|app-name|procid|msg".
class Collector {
 public:
  explicit Collector(fs::path dir) : dir_(std::move(dir)) {
    tcp_ = FreePort(SOCK_STREAM);
    udp_ = FreePort(SOCK_DGRAM);
    std::ofstream(dir_ / "rsyslog.conf")
        << "global(workDirectory=\"" << dir_.string() << "\" maxMessageSize=\"64k\")\n"
        << "module(load=\"imtcp\")\nmodule(load=\"imudp\")\n"
        << "template(name=\"t\" type=\"string\" "
           "string=\"%msgid%|%structured-data%|%app-name%|%procid%|%msg%\\n\")\n"
        << "input(type=\"imtcp\" port=\"" << tcp_ << "\" address=\"127.0.0.1\")\n"
        << "input(type=\"imudp\" port=\"" << udp_ << "\" address=\"127.0.0.1\")\n"
        << "*.* action(type=\"omfile\" file=\"" << (dir_ / "out.log").string() << "\" template=\"t\")\n";
  }
  // Stopping in the destructor keeps rsyslogd from running on after a test fails midway.
  ~Collector() { Stop(); }

  /// Empty on success, otherwise why rsyslogd did not come up.
  String Start() {
    // In the child, stdout and stderr go to rsyslogd.out so that a failed start can be reported
    // with its output. -n keeps the forked pid as the daemon itself, so it can be killed and
    // reaped. If exec fails, the child exits with 127.
    pid_ = ::fork();
    if (pid_ == 0) {
      const String conf = (dir_ / "rsyslog.conf").string(), pid = (dir_ / "rsyslogd.pid").string(),
                   log = (dir_ / "rsyslogd.out").string();
      std::freopen(log.c_str(), "a", stdout);
      std::freopen(log.c_str(), "a", stderr);
      ::execlp("rsyslogd", "rsyslogd", "-n", "-f", conf.c_str(), "-i", pid.c_str(), (char*)nullptr);
      ::_exit(127);
    }
    if (pid_ < 0) return "fork failed";
    // The wait ends when the TCP port accepts a connection or when the child has exited. The
    // second TcpOpen tells these apart, so a dead rsyslogd is reported with its output instead of
    // being taken as started.
    if (!WaitUntil([&] { return TcpOpen(tcp_) || ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 10000) ||
        !TcpOpen(tcp_)) {
      Stop();
      return "rsyslogd did not start: " + testutil::Slurp((dir_ / "rsyslogd.out").string());
    }
    return {};
  }

  // Stop can be called again safely: pid_ goes back to -1 after SIGTERM and reaping, so the
  // destructor does nothing after an explicit Stop.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::vector<Received> Lines() const {
    std::vector<Received> out;
    // out.log is read again from the start on every call, so each call sees all the lines written
    // so far.
    std::ifstream in(dir_ / "out.log");
    String line;
    while (std::getline(in, line)) {
      Received r;
      std::size_t at = 0;
      // Only the first four bars split fields; the rest of the line, bars included, becomes Msg. A
      // line with fewer bars leaves the later fields empty.
      String* fields[] = {&r.MsgId, &r.SD, &r.App, &r.ProcId};
      for (String* f : fields) {
        std::size_t bar = line.find('|', at);
        if (bar == String::npos) break;
        *f = line.substr(at, bar - at);
        at = bar + 1;
      }
      r.Msg = line.substr(at);
      out.push_back(r);
    }
    return out;
  }

  int TcpPort() const { return tcp_; }
  int UdpPort() const { return udp_; }

 private:
  fs::path dir_;
  int tcp_ = 0, udp_ = 0;
  pid_t pid_ = -1;
};

class LogForwardCollector : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    collector_ = std::make_unique<Collector>(dir_);
    String why = collector_->Start();
    // If rsyslogd cannot start, the test is skipped rather than failed.
    if (!why.empty()) GTEST_SKIP() << "no collector: " << why;
  }
  void TearDown() override {
    // The collector is destroyed, which stops rsyslogd, before TempDirTest's own teardown runs.
    collector_.reset();
    TempDirTest::TearDown();
  }
  std::size_t CountOf(const String& msgid) const {
    std::size_t n = 0;
    // The bool adds 1 for each line whose MSGID matches.
    for (const Received& r : collector_->Lines()) n += r.MsgId == msgid;
    return n;
  }
  std::unique_ptr<Collector> collector_;
};

String ExeName() {
  std::error_code ec;
  // With the error code, a missing link does not throw, and the file name comes out empty.
  return fs::read_symlink("/proc/self/exe", ec).filename().string();
}

TEST_F(LogForwardCollector, TcpAndUdpDeliverEveryRecordInOrderPerThreadWithItsFields) {
  struct Case {
    const char* scheme;
    int port;
    int threads;
    int perThread;
  } cases[] = {{"tcp", collector_->TcpPort(), 4, 500}, {"udp", collector_->UdpPort(), 1, 200}};
  // TCP uses four writer threads of 500 records each (2000 in all); UDP uses one thread of 200.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    // The MSGID differs per scheme, so the UDP case does not count the TCP case's lines in the
    // shared out.log.
    const String rec = String(c.scheme) + "rec";
    TQZLogBase log(nullptr);
    log.SetName(String("Log_") + c.scheme);
    log.SetLogFile(PathOf(String(c.scheme) + ".log"));
    log.Forward()->SetAppName("vozeztest");
    log.Forward()->SetTarget(String(c.scheme) + "://127.0.0.1:" + std::to_string(c.port));
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < c.perThread; ++i)
          log.WriteAsString(rec, "t" + std::to_string(t) + " n" + std::to_string(i) + ";");
      });
    for (auto& th : threads) th.join();
    const std::size_t total = static_cast<std::size_t>(c.threads * c.perThread);
    // The flush only has to hand the records off. The collector may still be writing them, so the
    // wait follows.
    EXPECT_TRUE(ForwardFlush(10000));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(rec) >= total; })) << CountOf(rec) << " of " << total;
    EXPECT_EQ(log.Forward()->LastError(), "");
    EXPECT_EQ(log.Forward()->Dropped(), 0u);

    std::map<String, int> next;  // per thread: the next number expected
    for (const Received& r : collector_->Lines()) {
      if (r.MsgId != rec) continue;
      EXPECT_EQ(r.App, "vozeztest");
      EXPECT_EQ(r.ProcId, std::to_string(::getpid()));
      EXPECT_EQ(r.SD, "[vozez@32473 component=\"Log_" + String(c.scheme) + "\" process=\"" + ExeName() + "\"]");
      std::size_t blank = r.Msg.find(' ');
      ASSERT_NE(blank, String::npos) << r.Msg;
      const String thread = r.Msg.substr(0, blank);
      // Each thread's records must arrive in the order they were written: after "t0 n4;", the next
      // one for "t0" must be "t0 n5;".
      EXPECT_EQ(r.Msg, thread + " n" + std::to_string(next[thread]) + ";");
      ++next[thread];
    }
    EXPECT_EQ(next.size(), static_cast<std::size_t>(c.threads));
    for (auto& [thread, n] : next) EXPECT_EQ(n, c.perThread) << thread;
    // The file got exactly what was written, nothing of the forwarding.
    std::size_t bytes = 0;
    for (int t = 0; t < c.threads; ++t)
      for (int i = 0; i < c.perThread; ++i) bytes += ("t" + std::to_string(t) + " n" + std::to_string(i) + ";").size();
    // The log file holds only the concatenated values, with no header or line end: "t0 n0;" adds 6
    // bytes.
    EXPECT_EQ(testutil::Slurp(PathOf(String(c.scheme) + ".log")).size(), bytes);
  }
}

TEST_F(LogForwardCollector, CollectorRestartLosesOnlyCountedRecordsAndTheCountArrives) {
  TQZLogBase log(nullptr);
  log.SetName("Log1");
  log.SetLogFile(PathOf("restart.log"));
  log.Forward()->SetTarget("tcp://127.0.0.1:" + std::to_string(collector_->TcpPort()));
  auto write = [&](int from, int to) {
    // Each value ends in "\n", so the file gets one number per line.
    for (int i = from; i < to; ++i) log.WriteAsString("r", std::to_string(i) + "\n");
  };
  write(0, 4000);
  ASSERT_TRUE(ForwardFlush(10000));
  ASSERT_EQ(log.Forward()->Dropped(), 0u);
  ASSERT_TRUE(WaitUntil([&] { return CountOf("r") == 4000; }));
  // The queue shrinks to 1000 before the collector stops, so the 4000 records written while it is
  // down must overflow the queue.
  log.Forward()->SetQueueSize(1000);
  collector_->Stop();
  write(4000, 8000);  // the collector is down: the queue keeps the newest 1000
  ASSERT_TRUE(WaitUntil([&] { return !log.Forward()->LastError().empty(); }));
  EXPECT_NE(log.Forward()->LastError().find("Cannot"), String::npos) << log.Forward()->LastError();
  // The configuration keeps the same ports, so the restarted collector listens on the forwarder's
  // target again.
  ASSERT_EQ(collector_->Start(), "");
  write(8000, 10000);
  EXPECT_TRUE(ForwardFlush(15000));
  const std::uint64_t dropped = log.Forward()->Dropped();
  // Of the 4000 records written during the outage, at most 1000 stay queued, so at least 3000 are
  // dropped; the check allows more.
  EXPECT_GE(dropped, 3000u);
  // Each stretch of drops is announced once the link works again; together
  // the announcements count every dropped record.
  auto announced = [&] {
    std::uint64_t sum = 0;
    for (const Received& r : collector_->Lines())
      if (r.MsgId == "dropped") sum += std::stoull(r.Msg);
    return sum;
  };
  // Delivered and dropped records must add up to exactly 10000, and the announcements must add up
  // to the drop counter.
  ASSERT_TRUE(WaitUntil([&] { return CountOf("r") == 10000 - dropped && announced() == dropped; }))
      << CountOf("r") << " + " << dropped << ", announced " << announced();

  // The file has every record.
  std::ifstream file(PathOf("restart.log"));
  String line;
  int expect = 0;
  while (std::getline(file, line)) EXPECT_EQ(line, std::to_string(expect++));
  EXPECT_EQ(expect, 10000);
  // The collector has 0..3999, then the rest in order without repeats (the
  // oldest waiting ones dropped).
  std::vector<int> got;
  for (const Received& r : collector_->Lines()) {
    if (r.MsgId == "dropped") {
      EXPECT_NE(r.Msg.find(" messages dropped"), String::npos) << r.Msg;
    }
    if (r.MsgId == "r") got.push_back(std::stoi(r.Msg));
  }
  ASSERT_EQ(got.size(), 10000 - dropped);
  // The records from before the outage arrive complete and in order.
  for (int i = 0; i < 4000; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i);
  for (std::size_t i = 4000; i < got.size(); ++i)
    ASSERT_GT(got[i], got[i - 1]) << "in order, none twice, at " << i;
  // The last record delivered is the newest one written, so the drops came from the older queued
  // records.
  EXPECT_EQ(got.back(), 9999) << "the newest records are kept";
}

// ---------------------------------------------------------------------------
// Targets that fail at the first send

class LogForwardTarget : public TempDirTest {};

TEST_F(LogForwardTarget, UnreachableTargetsReportAClearErrorAndTheFileWritesGoOn) {
  // A regular file serves as a unix target that is not a socket.
  testutil::Spit(PathOf("plain"), "x");
  struct Case {
    String target;
    const char* expect;
  } cases[] = {{"tcp://no-such-host.invalid:514", "Cannot resolve host \"no-such-host.invalid\" of tcp://no-such-host.invalid:514"},
               {"tcp://127.0.0.1:" + std::to_string(FreePort(SOCK_STREAM)), "Cannot connect to tcp://127.0.0.1:"},
               {"unix:" + PathOf("plain"), "Cannot connect to unix:"},
               {"unix:" + PathOf("missing"), "Cannot connect to unix:"}};
  // The cases are a host that cannot resolve under the reserved .invalid domain, a loopback port
  // with no listener, a unix path that is a regular file, and a missing unix path.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    TQZLogBase log(nullptr);
    log.SetLogFile(PathOf("bad.log"));
    log.Forward()->SetTarget(c.target);
    log.WriteAsString("a", "1");
    log.WriteAsString("a", "2");
    // The error may appear only after the writes return, so the test polls for it.
    ASSERT_TRUE(WaitUntil([&] { return !log.Forward()->LastError().empty(); }));
    const String err = log.Forward()->LastError();
    // rfind at position 0 checks that the error starts with the expected prefix.
    EXPECT_EQ(err.rfind(c.expect, 0), 0u) << err;
    // Being more than 20 characters longer than the target means a reason follows the prefix.
    EXPECT_GT(err.size(), c.target.size() + 20) << "the reason is given: " << err;
    log.Forward()->SetTarget("");
  }
  // All four cases append to the same bad.log, so it holds "12" four times: file writes go on
  // despite the forward failures and across log objects.
  EXPECT_EQ(testutil::Slurp(PathOf("bad.log")), "12121212");
}

}  // namespace
}  // namespace vozez

namespace vozez {
namespace {

TEST_F(LogForwardTarget, ALocalDatagramSocketGetsOneMessagePerRecord) {
  const String path = PathOf("log.sock");
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  {
    // The inner scope destroys the log before the datagrams are read.
    TQZLogBase log(nullptr);
    log.SetName("Local");
    log.SetLogFile(PathOf("local.log"));
    log.Forward()->SetTarget("unix:" + path);
    // With facility 3 the priority is 3*8+6 = 30, checked below as "<30>1 ".
    log.Forward()->SetFacility(3);
    log.WriteAsString("first", "one");
    log.WriteAsString("second", String(70000, 'x'));  // more than one datagram takes: cut
    ASSERT_TRUE(ForwardFlush(10000));
    EXPECT_EQ(log.Forward()->LastError(), "");
  }
  std::vector<char> buf(1 << 17);
  // MSG_DONTWAIT makes recv return at once, so the datagrams must already be queued after the
  // flush. The 131072-byte buffer is larger than any datagram received here.
  ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  String first(buf.data(), static_cast<std::size_t>(n));
  EXPECT_EQ(first.rfind("<30>1 ", 0), 0u) << first;
  EXPECT_NE(first.find(" first [vozez@32473 component=\"Local\""), String::npos) << first;
  EXPECT_EQ(first.substr(first.size() - 4), " one");
  n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
  // The second datagram is 65507 bytes, shorter than the 70000-byte value alone, so the message
  // was cut to fit.
  EXPECT_EQ(n, 65507);
  ::close(fd);
  // The file gets the values uncut: 3 bytes of "one" plus 70000.
  EXPECT_EQ(testutil::Slurp(PathOf("local.log")).size(), 3u + 70000u);
}

}  // namespace
}  // namespace vozez
