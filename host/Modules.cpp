/*
 * Finds the loaded module (program or shared object) that holds an address by walking the modules
 * with dl_iterate_phdr, and reports its code base and file name. Find seeds a Search record and
 * Visit fills it in for the first module that matches, which also ends the walk. An address of 0
 * matches the first module reported, taken as the running program, whose name then comes from
 * /proc/self/exe.
 */
#include "host/Modules.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <climits>

namespace vozez {

namespace {

// The module's code base: its load bias plus the address of its first
// executable loadable segment; 0 when it has none.
std::uintptr_t ModuleCodeBase(const dl_phdr_info* info) {
  bool found = false;
  ElfW(Addr) lowest = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    // Keeps the lowest p_vaddr among executable PT_LOAD headers: with executable segments at
    // 0x5000 and 0x1000 and bias 0x7f0000000000, the result is 0x7f0000001000.
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) && (!found || ph.p_vaddr < lowest)) {
      lowest = ph.p_vaddr;
      found = true;
    }
  }
  return found ? static_cast<std::uintptr_t>(info->dlpi_addr + lowest) : 0;
}

bool Contains(const dl_phdr_info* info, std::uintptr_t address) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const std::uintptr_t from = info->dlpi_addr + ph.p_vaddr;
    // Tests the offset against p_memsz rather than comparing with from + p_memsz, so the sum
    // cannot wrap.
    if (address >= from && address - from < ph.p_memsz) return true;
  }
  return false;
}

struct Search {
  std::uintptr_t address = 0;
  bool first = true;  // the running program is reported first
  std::uintptr_t base = 0;
  String name;
  bool found = false;
};

int Visit(dl_phdr_info* info, size_t, void* data) {
  auto* s = static_cast<Search*>(data);
  const bool program = s->first;
  s->first = false;
  // Returning 0 lets dl_iterate_phdr go on to the next module; the 1 below stops it once a module
  // matches.
  if (s->address == 0 ? !program : !Contains(info, s->address)) return 0;
  s->found = true;
  s->base = ModuleCodeBase(info);
  if (program) {
    char path[PATH_MAX];
    // The byte count n gives the string its length, so the buffer needs no terminator; a failed
    // readlink leaves the name empty.
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    s->name = n > 0 ? String(path, static_cast<std::size_t>(n)) : String();
  } else {
    s->name = info->dlpi_name ? info->dlpi_name : "";
  }
  return 1;
}

Search Find(std::uintptr_t address) {
  Search s;
  s.address = address;
  s.first = true;
  dl_iterate_phdr(&Visit, &s);
  return s;
}

}  // namespace

std::uintptr_t CodeBase() {
  // The running program's mapping never moves: compute it once.
  static const std::uintptr_t base = Find(0).base;
  return base;
}

std::uintptr_t CodeBaseOf(const void* address) {
  if (!address) return 0;
  return Find(reinterpret_cast<std::uintptr_t>(address)).base;
}

String ModuleFileName(const void* address) {
  if (!address) return {};
  return Find(reinterpret_cast<std::uintptr_t>(address)).name;
}

}  // namespace vozez
