// vozez-mapgen PROGRAM [-o FILE] [--require-lines]
//
// Writes the map file of an ELF executable or shared object: its units'
// address ranges (the segment section), one demangled name per function
// address (publics by value) and, from the DWARF line table and inline
// records, one block of line numbers per unit. Offsets are relative to the
// program's code base: the address of its first executable PT_LOAD segment
// (see host/Modules.h), so that a run-time address minus CodeBase() is an
// offset in the map.
//
// Every address is given the position of its outermost frame: code inlined
// into a function gets the line of the outermost call in that function's
// file. Code whose position is in another file than its compilation unit's
// source (functions defined in headers) belongs to a unit named after that
// file, with its extension ("Grid.h", "stl_vector.h"); a unit's own source
// gives a unit named without extension. Blocks are ordered such that the
// first heading containing a unit's name is its own.
//
// Without -o the map goes to PROGRAM with its extension replaced by ".map";
// the program itself is never overwritten. Exit status: 0 written (with a
// warning on standard error when the program has no line information), 1 the
// program cannot be read or is damaged, or has no line information with
// --require-lines; 2 usage.
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "Names.h"

namespace {

struct Public {
  std::uint64_t addr, size;
  std::string name;
  int rank;  // the name kept for an address is the one of the lowest rank
};
// The outermost frame from an address on: its unit and line.
struct Entry {
  std::uint64_t addr;
  int unit;  // index into Units::names; -1 marks the end of a sequence
  int line;
};
struct Segment {
  std::uint64_t start, end;
  int unit;  // -1: code of no unit
};

[[noreturn]] void Fail(const std::string& msg) {
  std::cerr << "vozez-mapgen: " << msg << '\n';
  std::exit(1);
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A compilation unit is named after its source file, without directory and
// extension.
std::string UnitName(const std::string& path) {
  std::string name = BaseName(path);
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string Hex8(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%08" PRIX64, v);
  return b;
}

// The unit names in order of first use, with the file each is named after.
struct Units {
  std::vector<std::string> names, files;
  std::unordered_map<std::string, int> ids;
  int Id(const std::string& name, const std::string& file) {
    auto [it, fresh] = ids.try_emplace(name, static_cast<int>(names.size()));
    if (fresh) {
      names.push_back(name);
      files.push_back(file);
    }
    return it->second;
  }
};

// The checks that keep a damaged or cut file from being read as a program
// with fewer sections than it has.
void CheckElf(Elf* elf, const std::string& program, std::uint64_t fileSize) {
  GElf_Ehdr eh;
  if (!gelf_getehdr(elf, &eh)) Fail(program + ": damaged ELF header: " + elf_errmsg(-1));
  auto beyond = [&](std::uint64_t offset, std::uint64_t size) {
    return offset > fileSize || size > fileSize - offset;
  };
  // The counts as the header gives them: libelf takes a table it cannot
  // read for an empty one.
  size_t phnum = eh.e_phnum, shnum = eh.e_shnum, shstrndx = 0;
  if (beyond(eh.e_phoff, std::uint64_t{phnum} * eh.e_phentsize) ||
      (phnum == PN_XNUM && elf_getphdrnum(elf, &phnum) != 0))
    Fail(program + " is truncated or damaged: its program header table lies beyond the end of the file");
  if (shnum == 0 && eh.e_shoff != 0 &&
      (beyond(eh.e_shoff, eh.e_shentsize) || elf_getshdrnum(elf, &shnum) != 0))
    Fail(program + " is truncated or damaged: its section header table lies beyond the end of the file");
  if (shnum > 0 && beyond(eh.e_shoff, std::uint64_t{shnum} * eh.e_shentsize))
    Fail(program + " is truncated or damaged: its section header table lies beyond the end of the file");
  if (shnum > 0 && (elf_getshdrstrndx(elf, &shstrndx) != 0 || shstrndx >= shnum))
    Fail(program + " is damaged: its section header table names no valid section name table");
  for (size_t i = 1; i < shnum; ++i) {
    GElf_Shdr sh;
    Elf_Scn* scn = elf_getscn(elf, i);
    if (!scn || !gelf_getshdr(scn, &sh))
      Fail(program + " is damaged: section header " + std::to_string(i) + " cannot be read");
    if (sh.sh_type != SHT_NOBITS && beyond(sh.sh_offset, sh.sh_size))
      Fail(program + " is truncated or damaged: section " + std::to_string(i) + " lies beyond the end of the file");
  }
}

bool HasDebugSections(Elf* elf) {
  size_t shstrndx = 0;
  if (elf_getshdrstrndx(elf, &shstrndx) != 0) return false;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr sh;
    const char* name = gelf_getshdr(scn, &sh) ? elf_strptr(elf, shstrndx, sh.sh_name) : nullptr;
    if (name && (std::strcmp(name, ".debug_info") == 0 || std::strcmp(name, ".zdebug_info") == 0)) return true;
  }
  return false;
}

std::uint64_t CodeBaseOf(Elf* elf, std::uint64_t& codeEnd, const std::string& program) {
  size_t phnum = 0;
  if (elf_getphdrnum(elf, &phnum) != 0) Fail("cannot read the program headers of " + program);
  bool found = false;
  std::uint64_t base = 0;
  for (size_t i = 0; i < phnum; ++i) {
    GElf_Phdr ph;
    if (!gelf_getphdr(elf, static_cast<int>(i), &ph)) continue;
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) && (!found || ph.p_vaddr < base)) {
      base = ph.p_vaddr;
      codeEnd = ph.p_vaddr + ph.p_memsz;
      found = true;
    }
  }
  if (!found) Fail(program + " has no executable segment: not a linked program or shared object");
  return base;
}

// Function symbols, one per address: several symbols at one address (folded
// code, constructor and destructor aliases) give one name, preferring a
// global symbol to a weak one and a weak one to a local one.
std::vector<Public> ReadPublics(Elf* elf, const std::string& program) {
  std::vector<Public> out;
  for (Elf64_Word wanted : {SHT_SYMTAB, SHT_DYNSYM}) {
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
      GElf_Shdr sh;
      if (!gelf_getshdr(scn, &sh) || sh.sh_type != wanted || sh.sh_entsize == 0) continue;
      Elf_Data* data = elf_getdata(scn, nullptr);
      if (!data) Fail(program + " is damaged: its symbol table cannot be read: " + elf_errmsg(-1));
      const size_t count = sh.sh_size / sh.sh_entsize;
      for (size_t i = 0; i < count; ++i) {
        GElf_Sym sym;
        if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
        const int type = GELF_ST_TYPE(sym.st_info);
        if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_shndx == SHN_UNDEF || sym.st_value == 0)
          continue;
        const char* name = elf_strptr(elf, sh.sh_link, sym.st_name);
        const int bind = GELF_ST_BIND(sym.st_info);
        const int rank = bind == STB_GLOBAL ? 0 : bind == STB_WEAK ? 1 : 2;
        if (name && *name) out.push_back({sym.st_value, sym.st_size, vozez::mapgen::FunctionName(name), rank});
      }
    }
    if (!out.empty()) break;  // the full table when there is one, else the dynamic one
  }
  std::stable_sort(out.begin(), out.end(), [](const Public& a, const Public& b) {
    return a.addr != b.addr ? a.addr < b.addr : a.rank < b.rank;
  });
  out.erase(std::unique(out.begin(), out.end(), [](const Public& a, const Public& b) { return a.addr == b.addr; }),
            out.end());
  return out;
}

// Adds the functions of the debug information that no symbol covers (code
// the compiler emitted without a symbol of its own).
void AddUncovered(std::vector<Public>& publics, std::vector<Public> functions) {
  std::sort(functions.begin(), functions.end(), [](const Public& a, const Public& b) { return a.addr < b.addr; });
  std::vector<Public> added;
  for (const Public& f : functions) {
    auto next = std::upper_bound(publics.begin(), publics.end(), f.addr,
                                 [](std::uint64_t a, const Public& p) { return a < p.addr; });
    if (next != publics.begin()) {
      const Public& p = *std::prev(next);
      if (f.addr == p.addr || f.addr < p.addr + p.size) continue;
    }
    if (added.empty() || added.back().addr != f.addr) added.push_back(f);
  }
  publics.insert(publics.end(), added.begin(), added.end());
  std::sort(publics.begin(), publics.end(), [](const Public& a, const Public& b) { return a.addr < b.addr; });
}

std::string Normal(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

// One compilation unit's outermost frames.
class UnitReader {
 public:
  UnitReader(Dwarf_Die* cudie, Units& units, std::vector<Entry>& out, std::vector<Public>& functions)
      : cudie_(cudie), units_(units), out_(out), functions_(functions) {}

  // False when the unit has no line table.
  bool Read() {
    const char* cuName = dwarf_diename(cudie_);
    if (!cuName) return false;
    Dwarf_Attribute attr;
    const char* compDir = dwarf_formstring(dwarf_attr(cudie_, DW_AT_comp_dir, &attr));
    compDir_ = compDir ? compDir : "";
    cuPath_ = Absolute(cuName);
    cuUnit_ = UnitName(cuName);
    Dwarf_Lines* lines = nullptr;
    size_t count = 0;
    if (dwarf_getsrclines(cudie_, &lines, &count) != 0 || count == 0) return false;
    if (dwarf_getsrcfiles(cudie_, &files_, &fileCount_) != 0) files_ = nullptr;
    CollectInlines(cudie_, false);
    std::sort(calls_.begin(), calls_.end(), [](const Call& a, const Call& b) { return a.lo < b.lo; });

    // Sequences of rows; each ends with its end-of-sequence row.
    std::vector<Entry> seq;
    for (size_t i = 0; i < count; ++i) {
      Dwarf_Line* line = dwarf_onesrcline(lines, i);
      Dwarf_Addr addr;
      int lineNo = 0;
      bool endSeq = false;
      if (!line || dwarf_lineaddr(line, &addr) != 0 || dwarf_lineno(line, &lineNo) != 0) continue;
      dwarf_lineendsequence(line, &endSeq);
      if (endSeq) {
        if (!seq.empty()) Emit(seq, addr);
        seq.clear();
        continue;
      }
      const char* src = dwarf_linesrc(line, nullptr, nullptr);
      seq.push_back({addr, UnitOf(src ? src : ""), lineNo});
    }
    return true;
  }

 private:
  // The outermost inlined call over [lo, hi): its position in the caller.
  struct Call {
    std::uint64_t lo, hi;
    int unit, line;
  };

  // A file name of the unit made absolute with the compilation directory
  // (line tables name files relative to it) and normalised.
  std::string Absolute(const std::string& file) const {
    return Normal(!file.empty() && file[0] != '/' && !compDir_.empty() ? compDir_ + "/" + file : file);
  }

  int UnitOf(const std::string& file) {
    auto it = unitOfFile_.find(file);
    if (it != unitOfFile_.end()) return it->second;
    const std::string path = Absolute(file);
    const bool own = path == cuPath_ || (!path.empty() && path[0] != '/' && cuPath_.size() > path.size() &&
                                         cuPath_.compare(cuPath_.size() - path.size(), path.size(), path) == 0 &&
                                         cuPath_[cuPath_.size() - path.size() - 1] == '/');
    const int id = own ? units_.Id(cuUnit_, BaseName(cuPath_)) : units_.Id(BaseName(path), BaseName(path));
    unitOfFile_.emplace(file, id);
    return id;
  }

  // Records the inlined calls that no other inlined call contains.
  void CollectInlines(Dwarf_Die* parent, bool insideInline) {
    Dwarf_Die child;
    if (dwarf_child(parent, &child) != 0) return;
    do {
      const int tag = dwarf_tag(&child);
      if (tag == DW_TAG_inlined_subroutine && !insideInline) {
        AddCall(&child);
        CollectInlines(&child, true);
      } else if (tag == DW_TAG_subprogram) {
        AddFunction(&child);
        CollectInlines(&child, false);
      } else if (dwarf_haschildren(&child)) {
        CollectInlines(&child, insideInline);
      }
    } while (dwarf_siblingof(&child, &child) == 0);
  }

  void AddFunction(Dwarf_Die* die) {
    Dwarf_Addr entry = 0;
    if (dwarf_entrypc(die, &entry) != 0 || entry == 0) return;
    Dwarf_Attribute attr;
    const char* name = dwarf_formstring(dwarf_attr_integrate(die, DW_AT_linkage_name, &attr));
    if (!name) name = dwarf_formstring(dwarf_attr_integrate(die, DW_AT_MIPS_linkage_name, &attr));
    if (!name) name = dwarf_formstring(dwarf_attr_integrate(die, DW_AT_name, &attr));
    if (name && *name) functions_.push_back({entry, 0, vozez::mapgen::FunctionName(name), 3});
  }

  void AddCall(Dwarf_Die* die) {
    Dwarf_Attribute attr;
    Dwarf_Word file = 0, line = 0;
    if (!files_ || dwarf_formudata(dwarf_attr(die, DW_AT_call_file, &attr), &file) != 0) return;
    dwarf_formudata(dwarf_attr(die, DW_AT_call_line, &attr), &line);
    const char* src = dwarf_filesrc(files_, file, nullptr, nullptr);
    if (!src) return;
    const int unit = UnitOf(src);
    Dwarf_Addr base, start, end;
    for (ptrdiff_t off = 0; (off = dwarf_ranges(die, off, &base, &start, &end)) > 0;)
      if (start != 0 && end > start) calls_.push_back({start, end, unit, static_cast<int>(line)});
  }

  // Writes one sequence's outermost frames, from its rows and the inlined
  // calls over them, and its end.
  void Emit(const std::vector<Entry>& seq, std::uint64_t end) {
    std::vector<std::uint64_t> points;
    for (const Entry& e : seq) points.push_back(e.addr);
    auto first = std::upper_bound(calls_.begin(), calls_.end(), seq.front().addr,
                                  [](std::uint64_t a, const Call& c) { return a < c.lo; });
    if (first != calls_.begin()) --first;
    for (auto it = first; it != calls_.end() && it->lo < end; ++it)
      if (it->hi > seq.front().addr) {
        points.push_back(std::max(it->lo, seq.front().addr));
        if (it->hi < end) points.push_back(it->hi);
      }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    std::size_t row = 0;
    for (std::uint64_t p : points) {
      if (p < seq.front().addr || p >= end) continue;
      // The last row at or below p (rows at one address: the last one).
      while (row + 1 < seq.size() && seq[row + 1].addr <= p) ++row;
      Entry e{p, seq[row].unit, seq[row].line};
      auto c = std::upper_bound(calls_.begin(), calls_.end(), p, [](std::uint64_t a, const Call& k) { return a < k.lo; });
      if (c != calls_.begin() && std::prev(c)->hi > p) {
        e.unit = std::prev(c)->unit;
        e.line = std::prev(c)->line;
      }
      out_.push_back(e);
    }
    out_.push_back({end, -1, 0});
  }

  Dwarf_Die* cudie_;
  Units& units_;
  std::vector<Entry>& out_;
  std::vector<Public>& functions_;
  std::string compDir_, cuPath_, cuUnit_;
  Dwarf_Files* files_ = nullptr;
  size_t fileCount_ = 0;
  std::vector<Call> calls_;
  std::unordered_map<std::string, int> unitOfFile_;
};

// All units' outermost frames; false when the program has no line table.
bool ReadDwarf(Elf* elf, const std::string& program, Units& units, std::vector<Entry>& entries,
               std::vector<Public>& functions) {
  Dwarf* dw = dwarf_begin_elf(elf, DWARF_C_READ, nullptr);
  if (!dw) {
    if (!HasDebugSections(elf)) return false;
    Fail(program + " has damaged debug information: " + dwarf_errmsg(-1));
  }
  bool any = false;
  Dwarf_CU* cu = nullptr;
  Dwarf_Die cudie;
  Dwarf_Half version;
  std::uint8_t unitType;
  while (dwarf_get_units(dw, cu, &cu, &version, &unitType, &cudie, nullptr) == 0) {
    if (dwarf_tag(&cudie) != DW_TAG_compile_unit && dwarf_tag(&cudie) != DW_TAG_partial_unit) continue;
    any |= UnitReader(&cudie, units, entries, functions).Read();
  }
  dwarf_end(dw);
  return any;
}

// Rows in address order, one per address (the later wins), runs of the same
// line folded into their first row.
std::vector<Entry> Fold(std::vector<Entry> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Entry& a, const Entry& b) { return a.addr < b.addr; });
  std::vector<Entry> out;
  for (const Entry& r : rows) {
    if (!out.empty() && out.back().addr == r.addr)
      out.back() = r;
    else
      out.push_back(r);
    if (out.size() >= 2 && out[out.size() - 2].line == out.back().line) out.pop_back();
  }
  return out;
}

// Units' segments: runs of one unit, a gap of a few bytes (alignment
// padding) joined to the run before it, longer ones of no unit.
std::vector<Segment> Segments(std::vector<Entry> entries) {
  // A sequence's end sorts before the start of one at the same address.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.addr != b.addr ? a.addr < b.addr : (a.unit < 0 && b.unit >= 0);
  });
  std::vector<Segment> out;
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.unit < 0) continue;
    const std::uint64_t end = entries[i + 1].addr;
    if (end <= e.addr) continue;
    if (!out.empty() && e.addr < out.back().end + 16 && e.addr >= out.back().end && out.back().unit == e.unit) {
      out.back().end = end;
      continue;
    }
    if (!out.empty() && e.addr >= out.back().end + 16) out.push_back({out.back().end, e.addr, -1});
    if (!out.empty() && e.addr > out.back().end) out.back().end = e.addr;
    if (!out.empty() && e.addr < out.back().end) continue;  // overlapping sequences: the first one holds
    out.push_back({e.addr, end, e.unit});
  }
  return out;
}

std::string Heading(const std::string& unit, const std::string& file) {
  return "Line numbers for " + unit + "(" + file + ") segment .text";
}

// True when the name's characters all occur in entry lines, which the reader
// then searches as well as the headings.
bool LooksLikeEntries(const std::string& unit) {
  return unit.find_first_not_of("0123456789ABCDEF: ") == std::string::npos;
}

// An order of the units' blocks in which no heading before a unit's own one
// contains its name, where there is one: a unit comes after every unit whose
// name its heading contains.
std::vector<int> BlockOrder(const Units& units, const std::vector<int>& used) {
  const std::size_t n = used.size();
  std::vector<std::string> headings(n);
  for (std::size_t i = 0; i < n; ++i) headings[i] = Heading(units.names[used[i]], units.files[used[i]]);
  std::vector<std::vector<int>> after(n);
  std::vector<int> before(n, 0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      if (i != j && headings[j].find(units.names[used[i]]) != std::string::npos) {
        after[i].push_back(static_cast<int>(j));
        ++before[j];
      }
  // Names made of entry characters first; then shortest first among those ready.
  auto less = [&](int a, int b) {
    const bool ga = LooksLikeEntries(units.names[used[a]]), gb = LooksLikeEntries(units.names[used[b]]);
    if (ga != gb) return ga;
    const std::string &na = units.names[used[a]], &nb = units.names[used[b]];
    return na.size() != nb.size() ? na.size() < nb.size() : na < nb;
  };
  std::vector<int> order, ready, rest;
  std::vector<bool> done(n, false);
  for (std::size_t i = 0; i < n; ++i)
    if (before[i] == 0) ready.push_back(static_cast<int>(i));
  while (order.size() < n) {
    if (ready.empty()) {  // names that contain each other: the shortest goes first
      for (std::size_t i = 0; i < n; ++i)
        if (!done[i]) ready.push_back(static_cast<int>(i));
      std::sort(ready.begin(), ready.end(), less);
      ready.resize(1);
    }
    auto best = std::min_element(ready.begin(), ready.end(), less);
    const int k = *best;
    ready.erase(best);
    if (done[static_cast<std::size_t>(k)]) continue;
    done[static_cast<std::size_t>(k)] = true;
    order.push_back(used[static_cast<std::size_t>(k)]);
    for (int j : after[static_cast<std::size_t>(k)])
      if (--before[static_cast<std::size_t>(j)] == 0 && !done[static_cast<std::size_t>(j)]) ready.push_back(j);
  }
  return order;
}

int Usage(std::ostream& to, int code) {
  to << "usage: vozez-mapgen PROGRAM [-o FILE] [--require-lines]\n";
  return code;
}

}  // namespace

static int Run(int argc, char** argv) {
  std::string program, output;
  bool requireLines = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (a == "--require-lines") {
      requireLines = true;
    } else if (a == "-h" || a == "--help") {
      return Usage(std::cout, 0);
    } else if (program.empty() && !a.empty() && a[0] != '-') {
      program = a;
    } else {
      return Usage(std::cerr, 2);
    }
  }
  if (program.empty()) return Usage(std::cerr, 2);
  if (output.empty()) {
    std::size_t dot = program.find_last_of('.');
    std::size_t slash = program.find_last_of('/');
    output = (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? program.substr(0, dot)
                                                                                        : program) +
             ".map";
  }

  elf_version(EV_CURRENT);
  int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open " + program + ": " + std::strerror(errno));
  struct stat in{}, out{};
  if (::fstat(fd, &in) != 0) Fail("cannot read " + program + ": " + std::strerror(errno));
  if (S_ISDIR(in.st_mode)) Fail(program + " is a directory, not a program");
  if (!S_ISREG(in.st_mode)) Fail(program + " is not a regular file");
  if (::stat(output.c_str(), &out) == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino)
    Fail("the map file " + output + " would overwrite the program itself; name another one with -o");
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  if (!elf || elf_kind(elf) != ELF_K_ELF) Fail(program + " is not an ELF file");
  CheckElf(elf, program, static_cast<std::uint64_t>(in.st_size));

  std::uint64_t codeEnd = 0;
  const std::uint64_t codeBase = CodeBaseOf(elf, codeEnd, program);
  std::vector<Public> publics = ReadPublics(elf, program);
  Units units;
  std::vector<Entry> entries;
  std::vector<Public> functions;
  const bool haveLines = ReadDwarf(elf, program, units, entries, functions);
  AddUncovered(publics, std::move(functions));
  elf_end(elf);
  ::close(fd);
  if (!haveLines && requireLines)
    Fail(program + " has no DWARF line information: build it with -g1 (or -g) and without stripping it");

  auto inCode = [&](std::uint64_t a) { return a >= codeBase && a < codeEnd && a - codeBase <= 0xFFFFFFFFull; };
  // Code the linker discarded keeps addresses outside the code (0, mostly).
  entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return !inCode(e.addr); }),
                entries.end());
  std::vector<Segment> segments = Segments(entries);
  if (segments.empty()) segments.push_back({codeBase, codeEnd, units.Id(UnitName(program), BaseName(program))});

  std::ostringstream map;
  map << "\n Start         Length     Name                   Class\n"
      << " 0001:00000000 " << Hex8(codeEnd - codeBase) << "H .text                   CODE\n\n\n"
      << "Detailed map of segments\n\n";
  for (const Segment& s : segments)
    map << " 0001:" << Hex8(s.start - codeBase) << ' ' << Hex8(s.end - s.start)
        << " C=CODE     S=.text    G=(none)   M=" << (s.unit < 0 ? std::string() : units.names[s.unit])
        << " ACBP=A9\n";

  std::vector<const Public*> byName;
  for (const Public& p : publics)
    if (inCode(p.addr)) byName.push_back(&p);
  std::stable_sort(byName.begin(), byName.end(), [](const Public* a, const Public* b) { return a->name < b->name; });
  map << "\n\n  Address         Publics by Name\n\n";
  for (const Public* p : byName) map << " 0001:" << Hex8(p->addr - codeBase) << "       " << p->name << '\n';
  map << "\n\n  Address         Publics by Value\n\n\n";
  for (const Public& p : publics)
    if (inCode(p.addr)) map << " 0001:" << Hex8(p.addr - codeBase) << "       " << p.name << '\n';
  map << '\n';

  // Each unit's rows: its entries, and the end of its last segment.
  std::vector<std::vector<Entry>> rows(units.names.size());
  for (const Entry& e : entries)
    if (e.unit >= 0) rows[static_cast<std::size_t>(e.unit)].push_back(e);
  std::vector<std::uint64_t> lastEnd(units.names.size(), 0);
  for (const Segment& s : segments)
    if (s.unit >= 0) lastEnd[static_cast<std::size_t>(s.unit)] = s.end;
  std::vector<int> used;
  for (std::size_t u = 0; u < rows.size(); ++u)
    if (!rows[u].empty() && !units.names[u].empty()) {
      rows[u].push_back({lastEnd[u], static_cast<int>(u), 0});
      used.push_back(static_cast<int>(u));
    }
  const std::vector<int> order = BlockOrder(units, used);
  for (int u : order) {
    map << '\n' << Heading(units.names[u], units.files[u]) << "\n\n";
    int n = 0;
    for (const Entry& r : Fold(std::move(rows[static_cast<std::size_t>(u)]))) {
      char entry[32];
      std::snprintf(entry, sizeof entry, "%6d 0001:%s", r.line > 999999 || r.line < 0 ? 0 : r.line,
                    Hex8(r.addr - codeBase).c_str());
      map << entry;
      if (++n % 4 == 0) map << '\n';
    }
    if (n % 4 != 0) map << '\n';
  }

  const std::string text = map.str();
  // A unit whose name occurs before its own heading cannot be told apart.
  const std::size_t lineSection = text.find("\nLine numbers for ");
  for (int u : order) {
    const std::string& name = units.names[u];
    if (text.find(name, lineSection) < text.find(Heading(name, units.files[u]), lineSection))
      std::cerr << "vozez-mapgen: warning: line numbers of unit " << name << " will be read from another unit's\n";
  }

  const std::string temp = output + ".tmp" + std::to_string(::getpid());
  std::ofstream file(temp, std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  if (!file || std::rename(temp.c_str(), output.c_str()) != 0) {
    const int e = errno;
    std::remove(temp.c_str());
    Fail("cannot write " + output + ": " + std::strerror(e));
  }
  if (!haveLines)
    std::cerr << "vozez-mapgen: warning: " << program
              << " has no DWARF line information (build it with -g1 or -g); line numbers are missing from " << output
              << '\n';
  return 0;
}

// Whatever escapes a command (an allocation failure, a stream error) ends the
// tool with a message and its exit code for a system error, never an abort.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vozez-mapgen: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "vozez-mapgen: unexpected failure\n");
  }
  return 1;
}
