#include "platform/SystemInfo.h"
#include "platform/Files.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "platform/linux/Syscall.h"

namespace vozez::platform {

namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first `count` characters of `s`, never splitting a UTF-8 sequence.
std::string_view FirstCharacters(std::string_view s, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!IsContinuationByte(s[i]) && seen++ == count) return s.substr(0, i);
  }
  return s;
}

// Leading decimal number of `s` (0 if none); `s` is advanced past it.
std::uint64_t TakeNumber(std::string_view& s) {
  std::uint64_t v = 0;
  std::size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + static_cast<unsigned>(s[i++] - '0');
  s.remove_prefix(i);
  return v;
}

// The number after "key:" in a "key: value kB"-style listing, or -1.
std::int64_t FieldOf(std::string_view text, std::string_view key) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.substr(0, key.size()) == key) {
      line.remove_prefix(key.size());
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      if (line.empty() || line.front() != ':') {
        pos = end + 1;
        continue;
      }
      line.remove_prefix(1);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      return static_cast<std::int64_t>(TakeNumber(line));
    }
    pos = end + 1;
  }
  return -1;
}

// The user name of the process's effective user id in the local user
// database file. Only that file is read, so no name service can stall it.
bool UserNameFromPasswd(std::string& name) {
  std::string text;
  if (ReadWholeFile("/etc/passwd", text) != 0) return false;
  const std::string uid = std::to_string(geteuid());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    // name:password:uid:...
    std::size_t c1 = line.find(':');
    if (c1 == std::string_view::npos || c1 == 0) continue;
    std::size_t c2 = line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    std::size_t c3 = line.find(':', c2 + 1);
    if (line.substr(c2 + 1, c3 == std::string_view::npos ? std::string_view::npos : c3 - c2 - 1) == uid) {
      name.assign(line.substr(0, c1));
      return true;
    }
  }
  return false;
}

bool UserNameFromEnvironment(std::string& name) {
  for (const char* var : {"LOGNAME", "USER"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      name = v;
      return true;
    }
  }
  return false;
}

bool FindUserName(std::string& name) { return UserNameFromPasswd(name) || UserNameFromEnvironment(name); }

// The size of the user address space of this architecture.
std::uint64_t ArchitectureAddressSpace() {
#if defined(__x86_64__)
  return (std::uint64_t{1} << 47) - 4096;
#elif defined(__aarch64__)
  return std::uint64_t{1} << 48;
#else
  return sizeof(void*) == 8 ? std::uint64_t{1} << 47 : std::uint64_t{3} << 30;
#endif
}

}  // namespace

std::size_t NameLength(std::string_view name) {
  std::size_t n = 0;
  for (char c : name)
    if (!IsContinuationByte(c)) ++n;
  return n;
}

int GetComputerName(std::string& name) {
  name.clear();
  struct utsname u {};
  if (sys::Uname(&u) != 0) return errno;
  std::string_view host(u.nodename);
  host = host.substr(0, host.find('.'));
  name.assign(FirstCharacters(host, kMaxComputerNameLength));
  return 0;
}

std::size_t UserNameLength() {
  std::string name;
  return FindUserName(name) ? NameLength(name) + 1 : 0;
}

int GetUserName(std::string& name) {
  name.clear();
  return FindUserName(name) ? 0 : ENOENT;
}

int GlobalMemoryStatus(MemoryStatus& status) {
  status = MemoryStatus{};
  std::string meminfo;
  if (int err = ReadWholeFile("/proc/meminfo", meminfo)) return err;
  std::int64_t total = FieldOf(meminfo, "MemTotal");
  std::int64_t avail = FieldOf(meminfo, "MemAvailable");
  if (avail < 0) {
    // Kernels before 3.14 have no MemAvailable: estimate it as they did.
    avail = FieldOf(meminfo, "MemFree") + FieldOf(meminfo, "Buffers") + FieldOf(meminfo, "Cached") + 2;
  }
  std::int64_t swapTotal = FieldOf(meminfo, "SwapTotal");
  std::int64_t swapFree = FieldOf(meminfo, "SwapFree");
  if (total <= 0) return EIO;
  if (avail > total) avail = total;
  if (swapTotal < 0) swapTotal = 0;
  if (swapFree < 0) swapFree = 0;
  if (swapFree > swapTotal) swapFree = swapTotal;

  std::string self;
  if (int err = ReadWholeFile("/proc/self/status", self)) return err;
  std::int64_t vmSize = FieldOf(self, "VmSize");
  if (vmSize < 0) vmSize = 0;

  const std::uint64_t kb = 1024;
  status.TotalPhys = static_cast<std::uint64_t>(total) * kb;
  status.AvailPhys = static_cast<std::uint64_t>(avail) * kb;
  status.TotalPageFile = status.TotalPhys + static_cast<std::uint64_t>(swapTotal) * kb;
  status.AvailPageFile = status.AvailPhys + static_cast<std::uint64_t>(swapFree) * kb;
  status.MemoryLoad =
      static_cast<std::uint32_t>((status.TotalPhys - status.AvailPhys) * 100 / status.TotalPhys);

  std::uint64_t space = ArchitectureAddressSpace();
  struct rlimit lim {};
  if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < space)
    space = lim.rlim_cur;
  std::uint64_t used = static_cast<std::uint64_t>(vmSize) * kb;
  status.TotalVirtual = space;
  status.AvailVirtual = used < space ? space - used : 0;
  return 0;
}

OSVersionInfo GetOSVersion() {
  OSVersionInfo info;
  info.PlatformId = VER_PLATFORM_POSIX;
  std::string release;
  if (ReadWholeFile("/proc/sys/kernel/osrelease", release) != 0) return info;
  while (!release.empty() && (release.back() == '\n' || release.back() == ' ')) release.pop_back();
  info.CSDVersion = release;
  std::string_view s(release);
  std::uint32_t* parts[] = {&info.MajorVersion, &info.MinorVersion, &info.BuildNumber};
  for (std::uint32_t* part : parts) {
    *part = static_cast<std::uint32_t>(TakeNumber(s));
    if (s.empty() || s.front() != '.') break;
    s.remove_prefix(1);
  }
  return info;
}

std::uint16_t GetProcessorLevel() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  unsigned family = (eax >> 8) & 0xF;
  if (family == 0xF) family += (eax >> 20) & 0xFF;
  return static_cast<std::uint16_t>(family);
#else
  // Other architectures list no frequency in this file, so reading it is
  // cheap; the first "CPU architecture" line gives the version.
  std::string cpuinfo;
  if (ReadWholeFile("/proc/cpuinfo", cpuinfo) != 0) return 0;
  std::int64_t v = FieldOf(cpuinfo, "CPU architecture");
  return v > 0 ? static_cast<std::uint16_t>(v) : 0;
#endif
}

}  // namespace vozez::platform
