// Forwarding of log records to a syslog collector: the settings object that
// every log component owns (`Forward`), the RFC 5424 message of a record, and
// the process-wide sender that delivers the messages.
//
// Sending never blocks the caller beyond formatting and queueing one message
// and never touches the log file. Each target has a bounded queue; one sender
// thread per process connects, sends, and reconnects with back-off. When a
// queue is full its oldest message is dropped and counted; the count goes out
// as a message of its own once the link works again.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "host/Classes.h"
#include "host/SysUtils.h"

namespace vozez {

/// Raised for a target that cannot be used: unknown scheme, missing or bad
/// port, empty host or path.
VOZEZ_EXCEPTION(EQZLForwardError, Exception);

namespace forward_detail {
struct Link;
}

/// Parts of one RFC 5424 message. The texts are views: they must outlive the
/// FormatSyslogMessage call only.
struct TQZLSyslogFields {
  int Facility = 1;
  int Severity = 6;
  std::string_view AppName;    ///< "-" when empty; cut to 48 printable ASCII characters
  std::string_view MsgId;      ///< "-" when empty; cut to 32 printable ASCII characters
  std::string_view SDId;       ///< no structured data when empty
  std::string_view Component;  ///< SD parameter "component"
  std::string_view Process;    ///< SD parameter "process"
  std::string_view Msg;
};

/// The RFC 5424 message of `f` with the current UTC time (microseconds), the
/// computer's name and the process id. Characters outside printable ASCII in
/// header fields become '_'; '"', '\' and ']' in SD values are escaped.
String FormatSyslogMessage(const TQZLSyslogFields& f);

/// `msg` as an RFC 6587 octet-counting frame: the length, a blank, the
/// message.
String FrameOctetCounted(const String& msg);

/// Cuts `msg` to at most `limit` bytes without splitting a UTF-8 sequence.
String CutUtf8(const String& msg, std::size_t limit);

/// Forwarding settings of a log component, streamed nested under it.
///
/// All defaults are off: an empty Target sends nothing. Properties are
/// main-thread state; Send may be called from any thread while they do not
/// change.
class TQZLForward : public TPersistent {
  VOZEZ_CLASS(TQZLForward, TPersistent)
 public:
  TQZLForward();
  ~TQZLForward() override;
  TQZLForward(const TQZLForward&) = delete;
  TQZLForward& operator=(const TQZLForward&) = delete;

  /// "udp://host:port", "tcp://host:port" or "unix:/path" (such as
  /// "unix:/dev/log"); empty switches forwarding off. Default empty. Raises
  /// EQZLForwardError for another scheme, an empty host or path, or a port
  /// that is missing or outside 1-65535; the setting is then unchanged.
  /// Resolving and connecting happen at the first send; their errors are in
  /// LastError.
  const String& Target() const { return FTarget; }
  void SetTarget(const String& Value);
  /// Syslog facility, 0-23. Default 1 (user). Raises EQZLForwardError
  /// outside the range.
  int Facility() const { return FFacility; }
  void SetFacility(int Value);
  /// APP-NAME of the messages; empty means the executable's name. Default
  /// empty.
  const String& AppName() const { return FAppName; }
  void SetAppName(const String& Value);
  /// SD-ID of the structured data. Default "vozez@32473".
  const String& SDId() const { return FSDId; }
  void SetSDId(const String& Value);
  /// Messages kept for the target while it cannot be reached. Default 10000;
  /// values below 1 count as 1; a smaller size drops the oldest waiting
  /// messages at the next record.
  int QueueSize() const { return FQueueSize; }
  void SetQueueSize(int Value);

  /// The last error of the link to Target ("" when none): resolving,
  /// connecting or sending, with the reason. Any thread.
  String LastError() const;
  /// Messages dropped so far on the link to Target. Any thread.
  std::uint64_t Dropped() const;

  /// Queues the record `AName` = `AValue` of `AComponent` for the target;
  /// nothing when Target is empty. Never waits for the network. Any thread.
  void Send(const String& AComponent, const String& AName, const String& AValue);

  /// Copies every setting of `source`.
  void CopySettings(const TQZLForward& source);

 private:
  /// Hands the settings the sender needs to the link.
  void UpdateLink();

  String FTarget;
  int FFacility;
  String FAppName;
  String FSDId;
  int FQueueSize;
  std::shared_ptr<forward_detail::Link> FLink;
};

/// Waits until every forwarding queue of the process is empty (all messages
/// handed to the transport) or `timeoutMs` passed; true when empty.
bool ForwardFlush(int timeoutMs);

}  // namespace vozez
