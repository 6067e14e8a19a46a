// Facts about the machine, the user and the process that diagnostic reports
// show: computer name, user name, memory figures, operating system version
// and processor level.
//
// Every function here answers from local sources only (the kernel's own files
// and the process's environment) and never waits on a network name service,
// so a report can always be written promptly. None of them reads per-CPU
// frequency files. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vozez::platform {

/// The longest computer name, in characters (without a terminator).
constexpr std::size_t kMaxComputerNameLength = 15;

/// The length of a name in characters (UTF-8 code points), as the names
/// below are measured.
std::size_t NameLength(std::string_view name);

/// The computer's name as the local network knows it: the host name up to
/// its first '.', cut to at most kMaxComputerNameLength characters (never
/// inside a UTF-8 sequence). Returns 0, or an errno value when the name
/// cannot be read.
int GetComputerName(std::string& name);

/// The length in characters of the name of the user the process runs as,
/// plus one for a terminator, or 0 when the process has no user name.
/// The name is the user record of the process's effective user id from the
/// local user database file, or else the environment's LOGNAME or USER.
std::size_t UserNameLength();

/// The user name described at UserNameLength. Returns 0, or ENOENT when the
/// process has no user name.
int GetUserName(std::string& name);

/// Memory figures in bytes, laid out as the report shows them.
struct MemoryStatus {
  /// Physical memory in use, in percent (0 to 100).
  std::uint32_t MemoryLoad = 0;
  /// Physical memory, and the part of it available to new work
  /// (MemAvailable: free memory plus reclaimable caches).
  std::uint64_t TotalPhys = 0;
  std::uint64_t AvailPhys = 0;
  /// The commit limit counted as physical memory plus swap, and its
  /// available part (available physical memory plus free swap).
  std::uint64_t TotalPageFile = 0;
  std::uint64_t AvailPageFile = 0;
  /// The process's user address space (capped by its address-space limit,
  /// if any) and the part of it not mapped yet.
  std::uint64_t TotalVirtual = 0;
  std::uint64_t AvailVirtual = 0;
};

/// Fills `status`. Returns 0, or an errno value when the kernel's figures
/// cannot be read (then `status` is left zeroed).
int GlobalMemoryStatus(MemoryStatus& status);

/// Platform ids of the operating-system version values.
constexpr std::uint32_t VER_PLATFORM_WIN32s = 0;
constexpr std::uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr std::uint32_t VER_PLATFORM_WIN32_NT = 2;
/// The id reported by a POSIX kernel (none of the Windows families).
constexpr std::uint32_t VER_PLATFORM_POSIX = 100;

/// The operating system's version values.
struct OSVersionInfo {
  std::uint32_t PlatformId = 0;
  std::uint32_t MajorVersion = 0;
  std::uint32_t MinorVersion = 0;
  std::uint32_t BuildNumber = 0;
  /// Service-pack text; on a POSIX kernel its full release string.
  std::string CSDVersion;
};

/// The version of the running operating system. On Linux: VER_PLATFORM_POSIX
/// and the kernel release's major, minor and patch numbers.
OSVersionInfo GetOSVersion();

/// The processor level: the CPU family (on x86 the family of CPUID leaf 1,
/// extended family included: 6 for most Intel processors, 23 or 25 for recent
/// AMD ones); elsewhere the architecture version, or 0 when unknown.
std::uint16_t GetProcessorLevel();

}  // namespace vozez::platform
