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

// The numbers after "key:" in a "key: value kB"-style listing, for each of
// `keys` (-1 for a key that is missing), in one pass over the text; the first
// line of a key counts.
template <std::size_t N>
void FieldsOf(std::string_view text, const std::string_view (&keys)[N], std::int64_t (&values)[N]) {
  for (std::int64_t& v : values) v = -1;
  std::size_t left = N;
  std::size_t pos = 0;
  while (pos < text.size() && left > 0) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    for (std::size_t k = 0; k < N; ++k) {
      if (values[k] >= 0 || keys[k] != key) continue;
      line.remove_prefix(colon + 1);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      values[k] = static_cast<std::int64_t>(TakeNumber(line));
      --left;
      break;
    }
  }
}

// The number after "key:", or -1.
[[maybe_unused]] std::int64_t FieldOf(std::string_view text, std::string_view key) {
  const std::string_view keys[] = {key};
  std::int64_t value[1];
  FieldsOf(text, keys, value);
  return value[0];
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
  constexpr std::string_view kMemKeys[] = {"MemTotal", "MemAvailable", "MemFree", "Buffers",
                                           "Cached",   "SwapTotal",    "SwapFree"};
  std::int64_t mem[std::size(kMemKeys)];
  FieldsOf(meminfo, kMemKeys, mem);
  std::int64_t total = mem[0];
  std::int64_t avail = mem[1];
  if (avail < 0) {
    // Kernels before 3.14 have no MemAvailable: estimate it as they did.
    avail = mem[2] + mem[3] + mem[4] + 2;
  }
  std::int64_t swapTotal = mem[5];
  std::int64_t swapFree = mem[6];
  if (total <= 0) return EIO;
  if (avail > total) avail = total;
  if (swapTotal < 0) swapTotal = 0;
  if (swapFree < 0) swapFree = 0;
  if (swapFree > swapTotal) swapFree = swapTotal;

  // The process's address-space size: the first figure of statm, in pages
  // (the kernel's short form of VmSize, far cheaper to produce than status).
  std::string statm;
  if (int err = ReadWholeFile("/proc/self/statm", statm)) return err;
  std::string_view pages(statm);
  const std::uint64_t vmBytes = TakeNumber(pages) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));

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
  const std::uint64_t used = vmBytes;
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
