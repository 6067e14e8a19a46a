/*
 * Formats log records as syslog messages (RFC 5424 layout) and hands them to one process-wide
 * sender thread, which delivers them to a UDP, TCP or Unix-socket target. Each TQZLForward with a
 * target owns a Link: Send formats a message and pushes it onto the link's bounded queue under the
 * sender's mutex, and the setters copy their values into the link under the same mutex. The sender
 * thread takes batches of up to 64 messages, connects and sends without holding the lock, and on
 * failure puts the batch back and waits out a doubling back-off. When messages were dropped for
 * lack of room, a "messages dropped" notice goes out ahead of the next batch. ForwardFlush waits
 * until every queue is drained.
 */
#include "logcore/LogForward.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "platform/Sockets.h"
#include "platform/SystemInfo.h"

namespace vozez {

VOZEZ_IMPLEMENT_CLASS(EQZLForwardError, Exception)

namespace forward_detail {

using Clock = std::chrono::steady_clock;

// Connect and send timeouts per attempt, and the back-off range: 50 ms after the first failure,
// doubling to at most 2000 ms.
constexpr int kConnectTimeoutMs = 2000;
constexpr int kSendTimeoutMs = 2000;
constexpr int kFirstBackoffMs = 50;
constexpr int kMaxBackoffMs = 2000;
// At most this many queued messages are taken per send, besides the drop notice.
constexpr std::size_t kBatch = 64;

// One target's queue and connection. Every field is guarded by the sender's
// mutex, except that the socket is used by the sender thread alone.
struct Link {
  platform::SocketKind Kind = platform::SocketKind::Tcp;
  String Host;  // the path for a Unix socket
  std::uint16_t Port = 0;
  // Set from TQZLForward::QueueSize by UpdateLink; the queue is trimmed to it only on the next
  // Push or failed send.
  std::size_t Capacity = 10000;
  std::deque<String> Queue;       // whole messages, unframed
  std::uint64_t Unreported = 0;   // dropped and not yet announced
  std::uint64_t Dropped = 0;      // dropped in all
  String LastError;
  String DropAppName, DropSDId, DropProcess;
  int DropFacility = 1;
  bool Retired = false;           // its owner is gone: drain, never retry
  bool Busy = false;              // the sender works on it without the lock
  platform::SocketHandle Socket = platform::kInvalidSocket;
  // 0 while the link works; after failures it is 50, 100, 200, … up to 2000, and NextTry is when
  // the link is next served.
  int BackoffMs = 0;
  Clock::time_point NextTry{};
};

// The process's one sender thread and the links it serves. Never destroyed:
// records may be forwarded during static destruction.
class Sender {
 public:
  static Sender& Get() {
    static Sender* s = new Sender;
    return *s;
  }

  void Add(const std::shared_ptr<Link>& link) {
    std::lock_guard<std::mutex> g(mu_);
    links_.push_back(link);
    if (!started_) {
      // The thread starts on the first Add and is detached; capturing this is fine because the
      // Sender is never freed.
      std::thread([this] { Run(); }).detach();
      started_ = true;
    }
  }

  void Push(Link& link, String msg) {
    bool wake;
    {
      std::lock_guard<std::mutex> g(mu_);
      link.Queue.push_back(std::move(msg));
      Trim(link);
      // A sender that is not asleep finds the message on its next round; a
      // sender waiting out a back-off comes back in time by itself.
      wake = sleeping_ && link.BackoffMs == 0;
    }
    // Notified after the lock is released, so the woken sender does not block straight away on
    // mu_.
    if (wake) wake_.notify_one();
  }

  void Retire(Link& link) {
    {
      std::lock_guard<std::mutex> g(mu_);
      // The link stays in links_ so its queued messages still go out; Run removes it once it is
      // empty or has failed.
      link.Retired = true;
    }
    wake_.notify_one();
  }

  bool Flush(int timeoutMs) {
    std::unique_lock<std::mutex> g(mu_);
    // Returns true once no link has queued messages, an unannounced drop count or a batch in
    // flight, and false when timeoutMs passes first. A link in back-off with messages keeps the
    // result false until the timeout.
    return idle_.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] {
      for (auto& l : links_)
        if (!l->Queue.empty() || l->Unreported || l->Busy) return false;
      return true;
    });
  }

  std::mutex& Mutex() { return mu_; }

 private:
  static void Trim(Link& link) {
    // Drops the oldest messages first: with Capacity 2 and three queued, the first is dropped and
    // both counters rise by one.
    while (link.Queue.size() > link.Capacity) {
      link.Queue.pop_front();
      ++link.Unreported;
      ++link.Dropped;
    }
  }

  void Fail(Link& link, const String& what, int err) {
    if (link.Socket != platform::kInvalidSocket) platform::SocketClose(link.Socket);
    link.Socket = platform::kInvalidSocket;
    link.LastError = what + ": " + SysErrorMessage(err);
    // Doubling back-off: 0 → 50, 50 → 100, …, 1600 → 2000, 2000 stays 2000.
    link.BackoffMs = link.BackoffMs ? std::min(link.BackoffMs * 2, kMaxBackoffMs) : kFirstBackoffMs;
    link.NextTry = Clock::now() + std::chrono::milliseconds(link.BackoffMs);
  }

  String Describe(const Link& link) const {
    if (link.Kind == platform::SocketKind::Local) return "unix:" + link.Host;
    return String(link.Kind == platform::SocketKind::Tcp ? "tcp://" : "udp://") + link.Host + ":" +
           std::to_string(link.Port);
  }

  // Sends `msgs` over the link's socket; 0 or the error code.
  int Transmit(Link& link, const std::vector<String>& msgs) {
    if (link.Kind == platform::SocketKind::Tcp) {
      String data;
      for (const String& m : msgs) data += FrameOctetCounted(m);
      return platform::SocketSend(link.Socket, data.data(), data.size(), kSendTimeoutMs);
    }
    for (const String& m : msgs) {
      String cut = CutUtf8(m, platform::kMaxUdpPayload);
      if (int err = platform::SocketSend(link.Socket, cut.data(), cut.size(), kSendTimeoutMs)) return err;
    }
    return 0;
  }

  void Run() {
    std::unique_lock<std::mutex> g(mu_);
    for (;;) {
      // Drop retired links that are done.
      for (auto it = links_.begin(); it != links_.end();) {
        Link& l = **it;
        // A retired link goes once it is empty or has failed at least once (is in back-off); no
        // retired link is ever retried.
        if (l.Retired && (l.Queue.empty() || l.BackoffMs > 0)) {
          if (l.Socket != platform::kInvalidSocket) platform::SocketClose(l.Socket);
          it = links_.erase(it);
        } else {
          ++it;
        }
      }
      const auto now = Clock::now();
      std::shared_ptr<Link> due;
      Clock::time_point next = Clock::time_point::max();
      for (auto& l : links_) {
        // A drop count alone is work as well, so the notice is sent even when the queue is empty.
        if (l->Queue.empty() && !l->Unreported) continue;
        // The first due link in order of adding is served; the others wait for a later round.
        if (l->NextTry <= now) {
          due = l;
          break;
        }
        next = std::min(next, l->NextTry);
      }
      if (!due) {
        // Nothing is due, so Flush callers are woken to check their condition before the sender
        // sleeps until the earliest NextTry or a notify.
        idle_.notify_all();
        sleeping_ = true;
        if (next == Clock::time_point::max())
          wake_.wait(g);
        else
          wake_.wait_until(g, next);
        sleeping_ = false;
        continue;
      }
      Link& link = *due;
      // Marks the batch as in flight, so Flush does not see the emptied queue as delivered.
      link.Busy = true;
      // Take a batch; the drop count goes first once the link works.
      std::uint64_t announced = link.Unreported;
      std::vector<String> batch;
      if (announced) {
        TQZLSyslogFields f;
        f.Facility = link.DropFacility;
        f.Severity = 4;
        f.AppName = link.DropAppName;
        f.MsgId = "dropped";
        f.SDId = link.DropSDId;
        f.Process = link.DropProcess;
        const String text = std::to_string(announced) + " messages dropped";
        f.Msg = text;
        batch.push_back(FormatSyslogMessage(f));
      }
      const std::size_t taken = std::min(kBatch, link.Queue.size());
      for (std::size_t i = 0; i < taken; ++i) {
        batch.push_back(std::move(link.Queue.front()));
        link.Queue.pop_front();
      }
      // The network I/O runs without the lock, so Push, the setters and Flush are not held up by
      // connects or sends; the socket is touched only by this thread.
      g.unlock();
      int err = 0;
      String step;
      // A connection the peer has closed is dropped before sending and made again below.
      if (link.Socket != platform::kInvalidSocket && platform::SocketPeerClosed(link.Socket)) {
        platform::SocketClose(link.Socket);
        link.Socket = platform::kInvalidSocket;
      }
      if (link.Socket == platform::kInvalidSocket) {
        err = platform::SocketConnect(link.Kind, link.Host, link.Port, kConnectTimeoutMs, link.Socket);
        step = "Cannot connect to " + Describe(link);
        // An unreachable host is checked by resolving its name, so a name that cannot be resolved
        // is reported as such rather than as a failed connect.
        if (err == EHOSTUNREACH && link.Kind != platform::SocketKind::Local) {
          if (int r = platform::SocketResolve(link.Host)) {
            err = r;
            step = "Cannot resolve host \"" + link.Host + "\" of " + Describe(link);
          }
        }
      }
      if (!err) {
        err = Transmit(link, batch);
        step = "Cannot send to " + Describe(link);
      }
      g.lock();
      link.Busy = false;
      if (err) {
        // Put the batch back in front; what no longer fits counts as dropped.
        for (std::size_t i = batch.size(); i-- > (announced ? 1u : 0u);)
          link.Queue.push_front(std::move(batch[i]));
        Trim(link);
        Fail(link, step, err);
      } else {
        // Only the count that was announced is taken off, so drops made while the batch was being
        // sent stay for the next notice.
        link.Unreported -= announced;
        link.BackoffMs = 0;
        link.LastError.clear();
      }
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<std::shared_ptr<Link>> links_;
  bool started_ = false;
  bool sleeping_ = false;  // the sender waits on wake_
};

}  // namespace forward_detail

using forward_detail::Link;
using forward_detail::Sender;

// ---------------------------------------------------------------------------
// Message text

namespace {

// Appends `s` as printable ASCII only, at most `max` characters, "-" for
// nothing.
void AppendHeaderField(String& out, std::string_view s, std::size_t max) {
  // An empty field becomes "-", the syslog sign for a missing value.
  if (s.empty()) {
    out += '-';
    return;
  }
  const std::size_t n = std::min(s.size(), max);
  // Only bytes 33 to 126 pass; a blank, a control byte or any byte of a UTF-8 sequence becomes
  // '_'; for example "my app" gives "my_app".
  for (std::size_t i = 0; i < n; ++i) out += (s[i] > 32 && s[i] < 127) ? s[i] : '_';
}

void AppendSdValue(String& out, std::string_view s) {
  for (char c : s) {
    // Escapes the three characters that would end or break a structured-data value: a"b gives
    // a\"b.
    if (c == '"' || c == '\\' || c == ']') out += '\\';
    out += c;
  }
}

void AppendSdName(String& out, std::string_view s) {
  // At most 32 characters; '=', ']', '"', blanks and non-ASCII bytes become '_'.
  const std::size_t n = std::min<std::size_t>(s.size(), 32);
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[i];
    out += (c > 32 && c < 127 && c != '=' && c != ']' && c != '"') ? c : '_';
  }
}

const String& HostName() {
  static const String name = [] {
    std::string n;
    // Read once per process; "-" when the name cannot be had or is empty.
    return platform::GetComputerName(n) == 0 && !n.empty() ? n : std::string("-");
  }();
  return name;
}

const String& ProcessName() {
  static const String name = [] {
    std::string p;
    if (platform::GetExecutablePath(p) != 0 || p.empty()) return std::string("-");
    // Keeps the part after the last '/'; with no '/' at all, npos + 1 wraps to 0 and the whole
    // path is kept.
    return p.substr(p.find_last_of('/') + 1);
  }();
  return name;
}

}  // namespace

String FormatSyslogMessage(const TQZLSyslogFields& f) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The date and time to the second change once a second: kept per thread.
  thread_local time_t cachedSecond = -1;
  thread_local char secondText[64];
  // The date text is rebuilt only when the second changes; thread_local keeps concurrent callers
  // from sharing the buffer.
  if (ts.tv_sec != cachedSecond) {
    tm t{};
    gmtime_r(&ts.tv_sec, &t);
    std::snprintf(secondText, sizeof secondText, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    cachedSecond = ts.tv_sec;
  }
  char fraction[8] = {'.', 0, 0, 0, 0, 0, 0, 'Z'};
  long us = ts.tv_nsec / 1000;
  // Fills the six digits from the right with the microseconds, zero-padded: 42 µs gives
  // ".000042Z".
  for (int i = 6; i >= 1; --i, us /= 10) fraction[i] = static_cast<char>('0' + us % 10);
  const String pid = std::to_string(::getpid());  // not cached: a forked child has its own

  String out;
  out.reserve(96 + HostName().size() + f.AppName.size() + f.MsgId.size() + f.SDId.size() +
              f.Component.size() + f.Process.size() + f.Msg.size());
  out += '<';
  // The priority is Facility × 8 + Severity: facility 1 with severity 4 gives "<12>".
  out += std::to_string(f.Facility * 8 + f.Severity);
  out += ">1 ";
  out += secondText;
  out.append(fraction, sizeof fraction);
  out += ' ';
  AppendHeaderField(out, HostName(), 255);
  out += ' ';
  AppendHeaderField(out, f.AppName, 48);
  out += ' ';
  out += pid;
  out += ' ';
  AppendHeaderField(out, f.MsgId, 32);
  out += ' ';
  // Without an SD-ID the whole structured-data part is "-", and Component and Process are left
  // out.
  if (f.SDId.empty()) {
    out += '-';
  } else {
    out += '[';
    AppendSdName(out, f.SDId);
    if (!f.Component.empty()) {
      out += " component=\"";
      AppendSdValue(out, f.Component);
      out += '"';
    }
    if (!f.Process.empty()) {
      out += " process=\"";
      AppendSdValue(out, f.Process);
      out += '"';
    }
    out += ']';
  }
  // The message text goes in as it is, after one blank; an empty message leaves the blank out too.
  if (!f.Msg.empty()) {
    out += ' ';
    out += f.Msg;
  }
  return out;
}

// Octet-counted framing for a stream: "hello" becomes "5 hello", where the count is in bytes.
String FrameOctetCounted(const String& msg) { return std::to_string(msg.size()) + " " + msg; }

// Cuts at a UTF-8 sequence boundary so no character is split: "abcé" (5 bytes) with limit 4 lands
// on the second byte of "é" and gives "abc".
String CutUtf8(const String& msg, std::size_t limit) {
  if (msg.size() <= limit) return msg;
  std::size_t end = limit;
  // Back up over continuation bytes to the start of the sequence that would be split.
  while (end > 0 && (static_cast<unsigned char>(msg[end]) & 0xC0) == 0x80) --end;
  return msg.substr(0, end);
}

// ---------------------------------------------------------------------------
// TQZLForward

namespace {
const char* const kDefaultSDId = "vozez@32473";
}

const TClassInfo& TQZLForward::StaticClass() {
  using P = TProp<TQZLForward>;
  using C = TQZLForward;
  // Registers the streamed properties with the same defaults the constructor sets, so only changed
  // values are stored.
  static const TClassInfo info(
      "TQZLForward", &TPersistent::StaticClass(), Constructor<TQZLForward>(), nullptr,
      {P::Str("Target", &C::Target, &C::SetTarget), P::Int("Facility", &C::Facility, &C::SetFacility, 1),
       P::Str("AppName", &C::AppName, &C::SetAppName),
       P::Str("SDId", &C::SDId, &C::SetSDId, String(kDefaultSDId)),
       P::Int("QueueSize", &C::QueueSize, &C::SetQueueSize, 10000)},
      {});
  return info;
}

TQZLForward::TQZLForward() : FFacility(1), FSDId(kDefaultSDId), FQueueSize(10000) {}

TQZLForward::~TQZLForward() {
  // Retires rather than frees the link: the sender holds its own reference and goes on draining
  // the queue.
  if (FLink) Sender::Get().Retire(*FLink);
}

void TQZLForward::SetTarget(const String& Value) {
  std::shared_ptr<Link> link;
  // An empty target means no link, and then Send does nothing.
  if (!Value.empty()) {
    link = std::make_shared<Link>();
    String rest;
    if (Value.rfind("unix:", 0) == 0) {
      link->Kind = platform::SocketKind::Local;
      link->Host = Value.substr(5);
      if (link->Host.empty()) throw EQZLForwardError("Forward target \"" + Value + "\" names no socket path");
    } else {
      if (Value.rfind("tcp://", 0) == 0)
        link->Kind = platform::SocketKind::Tcp;
      else if (Value.rfind("udp://", 0) == 0)
        link->Kind = platform::SocketKind::Udp;
      else
        throw EQZLForwardError("Forward target \"" + Value +
                               "\" has an unknown scheme (use udp://host:port, tcp://host:port or unix:/path)");
      rest = Value.substr(6);
      std::size_t colon = rest.rfind(':');
      String host = colon == String::npos ? rest : rest.substr(0, colon);
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
      String port = colon == String::npos ? String() : rest.substr(colon + 1);
      long n = 0;
      // One to five digits only, so stol cannot overflow or meet a sign; the range is then
      // checked: "0" and "70000" are rejected.
      bool ok = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == String::npos;
      if (ok) n = std::stol(port);
      if (!ok || n < 1 || n > 65535)
        throw EQZLForwardError("Forward target \"" + Value + "\" needs a port from 1 to 65535");
      if (host.empty()) throw EQZLForwardError("Forward target \"" + Value + "\" names no host");
      link->Host = host;
      link->Port = static_cast<std::uint16_t>(n);
    }
  }
  // All checks run before this point, so a rejected target throws with the old target and link
  // still in effect.
  if (FLink) Sender::Get().Retire(*FLink);
  FTarget = Value;
  FLink = link;
  if (FLink) {
    FLink->DropProcess = ProcessName();
    UpdateLink();
    // UpdateLink runs before Add, so the sender never sees the link with its default capacity or
    // drop fields.
    Sender::Get().Add(FLink);
  }
}

void TQZLForward::UpdateLink() {
  if (!FLink) return;
  // The drop fields and Capacity are read by the sender thread, so they are written under its
  // mutex.
  std::lock_guard<std::mutex> g(Sender::Get().Mutex());
  FLink->DropAppName = FAppName.empty() ? ProcessName() : FAppName;
  FLink->DropSDId = FSDId;
  FLink->DropFacility = FFacility;
  FLink->Capacity = static_cast<std::size_t>(FQueueSize);
}

void TQZLForward::SetFacility(int Value) {
  // A rejected value throws and leaves the facility as it was.
  if (Value < 0 || Value > 23)
    throw EQZLForwardError("Syslog facility " + std::to_string(Value) + " is outside 0 to 23");
  FFacility = Value;
  UpdateLink();
}

void TQZLForward::SetAppName(const String& Value) {
  FAppName = Value;
  UpdateLink();
}

void TQZLForward::SetSDId(const String& Value) {
  FSDId = Value;
  UpdateLink();
}

void TQZLForward::SetQueueSize(int Value) {
  // Values below 1 are raised to 1, so a queue always holds at least the newest message.
  FQueueSize = Value < 1 ? 1 : Value;
  UpdateLink();
}

String TQZLForward::LastError() const {
  if (!FLink) return {};
  // LastError is written by the sender thread; it is empty while the link works and without a
  // target.
  std::lock_guard<std::mutex> g(Sender::Get().Mutex());
  return FLink->LastError;
}

std::uint64_t TQZLForward::Dropped() const {
  if (!FLink) return 0;
  std::lock_guard<std::mutex> g(Sender::Get().Mutex());
  return FLink->Dropped;
}

void TQZLForward::Send(const String& AComponent, const String& AName, const String& AValue) {
  if (!FLink) return;
  TQZLSyslogFields f;
  f.Facility = FFacility;
  f.AppName = FAppName.empty() ? ProcessName() : FAppName;
  // The record's name becomes the MSGID, cut to 32 characters with non-printable bytes turned into
  // '_'.
  f.MsgId = AName;
  f.SDId = FSDId;
  f.Component = AComponent;
  f.Process = ProcessName();
  f.Msg = AValue;
  Sender::Get().Push(*FLink, FormatSyslogMessage(f));
}

void TQZLForward::CopySettings(const TQZLForward& source) {
  // A copy onto itself would only retire and remake the link, so it is skipped.
  if (&source == this) return;
  FFacility = source.FFacility;
  FAppName = source.FAppName;
  FSDId = source.FSDId;
  FQueueSize = source.FQueueSize;
  // SetTarget comes last, so the new link is given the values copied above; even the same target
  // gets a fresh link, and the old one is retired.
  SetTarget(source.FTarget);
}

// Waits for every link of the process, not only for the caller's.
bool ForwardFlush(int timeoutMs) { return Sender::Get().Flush(timeoutMs); }

}  // namespace vozez
