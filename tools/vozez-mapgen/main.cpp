// vozez-mapgen PROGRAM [-o FILE]
//
// Writes the map file of an ELF executable or shared object: its compilation
// units' address ranges (the segment section), its function symbols in
// address order (publics by value) and, from the DWARF line table, one block
// of line numbers per unit. Offsets are relative to the program's code base:
// the address of its first executable PT_LOAD segment (see host/Modules.h),
// so that a run-time address minus CodeBase() is an offset in the map.
//
// Without -o the map goes to PROGRAM with its extension replaced by ".map".
#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Range {
  std::uint64_t start, end;
  std::string unit;
};
struct Public {
  std::uint64_t addr;
  std::string name;
};
struct Row {
  std::uint64_t addr;
  int line;  // 0 for code of another file and for the end of a sequence
  bool end;
};

[[noreturn]] void Fail(const std::string& msg) {
  std::cerr << "vozez-mapgen: " << msg << '\n';
  std::exit(1);
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A unit is named after its source file, without directory and extension.
std::string UnitName(const std::string& path) {
  std::string name = BaseName(path);
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// The demangled name; the parts of a function that the compiler split off
// or specialised (" [clone .cold]", " [clone .constprop.0]") are named after
// the function itself.
std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  std::string text = status == 0 && d ? std::string(d.get()) : std::string(name);
  for (std::size_t at; (at = text.rfind(" [clone ")) != std::string::npos && text.back() == ']';) text.resize(at);
  return text;
}

std::string Hex8(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%08" PRIX64, v);
  return b;
}

bool SameFile(const char* lineFile, const std::string& cuName, const char* compDir) {
  if (!lineFile) return false;
  std::string f = lineFile;
  if (f == cuName) return true;
  if (!cuName.empty() && cuName[0] != '/' && compDir && f == std::string(compDir) + "/" + cuName) return true;
  return f.size() > cuName.size() && f.compare(f.size() - cuName.size(), cuName.size(), cuName) == 0 &&
         f[f.size() - cuName.size() - 1] == '/';
}

std::uint64_t CodeBaseOf(Elf* elf, std::uint64_t& codeEnd) {
  size_t phnum = 0;
  if (elf_getphdrnum(elf, &phnum) != 0) Fail("cannot read the program headers");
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
  if (!found) Fail("no executable segment: not a linked program or shared object");
  return base;
}

std::vector<Public> ReadPublics(Elf* elf) {
  std::vector<Public> out;
  for (Elf64_Word wanted : {SHT_SYMTAB, SHT_DYNSYM}) {
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
      GElf_Shdr sh;
      if (!gelf_getshdr(scn, &sh) || sh.sh_type != wanted || sh.sh_entsize == 0) continue;
      Elf_Data* data = elf_getdata(scn, nullptr);
      if (!data) continue;
      const size_t count = sh.sh_size / sh.sh_entsize;
      for (size_t i = 0; i < count; ++i) {
        GElf_Sym sym;
        if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
        const int type = GELF_ST_TYPE(sym.st_info);
        if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_shndx == SHN_UNDEF || sym.st_value == 0)
          continue;
        const char* name = elf_strptr(elf, sh.sh_link, sym.st_name);
        if (name && *name) out.push_back({sym.st_value, Demangle(name)});
      }
    }
    if (!out.empty()) break;  // the full table when there is one, else the dynamic one
  }
  std::sort(out.begin(), out.end(),
            [](const Public& a, const Public& b) { return a.addr != b.addr ? a.addr < b.addr : a.name < b.name; });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const Public& a, const Public& b) { return a.addr == b.addr && a.name == b.name; }),
            out.end());
  return out;
}

// Units' ranges and line rows from the DWARF data; false when there is none.
bool ReadDwarf(Elf* elf, std::vector<Range>& ranges, std::map<std::string, std::vector<Row>>& rows,
               std::map<std::string, std::string>& files) {
  Dwarf* dw = dwarf_begin_elf(elf, DWARF_C_READ, nullptr);
  if (!dw) return false;
  bool anyLines = false;
  Dwarf_CU* cu = nullptr;
  Dwarf_Die cudie;
  Dwarf_Half version;
  std::uint8_t unitType;
  while (dwarf_get_units(dw, cu, &cu, &version, &unitType, &cudie, nullptr) == 0) {
    if (dwarf_tag(&cudie) != DW_TAG_compile_unit && dwarf_tag(&cudie) != DW_TAG_partial_unit) continue;
    const char* cuName = dwarf_diename(&cudie);
    if (!cuName) continue;
    const std::string unit = UnitName(cuName);
    Dwarf_Attribute attr;
    const char* compDir = dwarf_formstring(dwarf_attr(&cudie, DW_AT_comp_dir, &attr));

    Dwarf_Addr base, start, end;
    for (ptrdiff_t off = 0; (off = dwarf_ranges(&cudie, off, &base, &start, &end)) > 0;)
      if (start != 0 && end > start) ranges.push_back({start, end, unit});

    Dwarf_Lines* lines = nullptr;
    size_t count = 0;
    if (dwarf_getsrclines(&cudie, &lines, &count) != 0) continue;
    std::vector<Row>& out = rows[unit];
    files.emplace(unit, BaseName(cuName));
    for (size_t i = 0; i < count; ++i) {
      Dwarf_Line* line = dwarf_onesrcline(lines, i);
      Dwarf_Addr addr;
      int lineNo = 0;
      bool endSeq = false;
      if (!line || dwarf_lineaddr(line, &addr) != 0 || dwarf_lineno(line, &lineNo) != 0) continue;
      dwarf_lineendsequence(line, &endSeq);
      if (addr == 0) continue;  // code the linker discarded
      const bool own = SameFile(dwarf_linesrc(line, nullptr, nullptr), cuName, compDir);
      out.push_back({addr, endSeq || !own ? 0 : lineNo, endSeq});
      anyLines = true;
    }
  }
  dwarf_end(dw);
  return anyLines;
}

// Rows in address order, one per address (a sequence that starts where
// another ends wins), runs of the same line folded into their first row.
std::vector<Row> Normalise(std::vector<Row> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.addr != b.addr ? a.addr < b.addr : (a.end && !b.end);
  });
  std::vector<Row> out;
  for (const Row& r : rows) {
    if (!out.empty() && out.back().addr == r.addr)
      out.back() = r;
    else
      out.push_back(r);
    if (out.size() >= 2 && out[out.size() - 2].line == out.back().line) out.pop_back();
  }
  return out;
}

// Units' blocks are searched by name in file order, so a unit whose name
// occurs inside another unit's heading must come before it.
bool NameIsGeneric(const std::string& unit) {
  static const std::string sample = "Line numbers for (.) segment .text";
  return sample.find(unit) != std::string::npos ||
         unit.find_first_not_of("0123456789ABCDEF: ") == std::string::npos;
}

std::string Heading(const std::string& unit, const std::string& file) {
  return "Line numbers for " + unit + "(" + file + ") segment .text";
}

}  // namespace

int main(int argc, char** argv) {
  std::string program, output;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (a == "-h" || a == "--help") {
      std::cout << "usage: vozez-mapgen PROGRAM [-o FILE]\n";
      return 0;
    } else if (program.empty() && !a.empty() && a[0] != '-') {
      program = a;
    } else {
      std::cerr << "usage: vozez-mapgen PROGRAM [-o FILE]\n";
      return 2;
    }
  }
  if (program.empty()) {
    std::cerr << "usage: vozez-mapgen PROGRAM [-o FILE]\n";
    return 2;
  }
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
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  if (!elf || elf_kind(elf) != ELF_K_ELF) Fail(program + " is not an ELF file");

  std::uint64_t codeEnd = 0;
  const std::uint64_t codeBase = CodeBaseOf(elf, codeEnd);
  std::vector<Public> publics = ReadPublics(elf);
  std::vector<Range> ranges;
  std::map<std::string, std::vector<Row>> rows;
  std::map<std::string, std::string> files;
  const bool haveLines = ReadDwarf(elf, ranges, rows, files);
  elf_end(elf);
  ::close(fd);

  auto inCode = [&](std::uint64_t a) { return a >= codeBase && a - codeBase <= 0xFFFFFFFFull; };
  if (ranges.empty()) ranges.push_back({codeBase, codeEnd, UnitName(program)});
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });

  std::ostringstream map;
  map << "\n Start         Length     Name                   Class\n"
      << " 0001:00000000 " << Hex8(codeEnd - codeBase) << "H .text                   CODE\n\n\n"
      << "Detailed map of segments\n\n";
  // Code between units' ranges belongs to no unit: a line without a name
  // there stops the previous unit from claiming it.
  std::uint64_t covered = codeBase;
  auto segment = [&](std::uint64_t start, std::uint64_t end, const std::string& unit) {
    map << " 0001:" << Hex8(start - codeBase) << ' ' << Hex8(end - start)
        << " C=CODE     S=.text    G=(none)   M=" << unit << " ACBP=A9\n";
  };
  for (const Range& r : ranges) {
    if (!inCode(r.start)) continue;
    // (Gaps of a few bytes are alignment padding inside a unit's code.)
    if (r.start >= covered + 16 && covered != codeBase) segment(covered, r.start, "");
    segment(r.start, r.end, r.unit);
    covered = std::max(covered, r.end);
  }
  if (covered < codeEnd && covered != codeBase) segment(covered, codeEnd, "");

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

  std::vector<std::string> units;
  for (const auto& [unit, r] : rows)
    if (!unit.empty()) units.push_back(unit);
  std::stable_sort(units.begin(), units.end(), [](const std::string& a, const std::string& b) {
    const bool ga = NameIsGeneric(a), gb = NameIsGeneric(b);
    return ga != gb ? ga : a.size() < b.size();
  });
  std::vector<std::string> headings;
  for (const std::string& unit : units) {
    std::vector<Row> block = Normalise(rows[unit]);
    headings.push_back(Heading(unit, files[unit]));
    map << '\n' << headings.back() << "\n\n";
    int n = 0;
    for (const Row& r : block) {
      if (!inCode(r.addr)) continue;
      char entry[32];
      std::snprintf(entry, sizeof entry, "%6d 0001:%s", r.line > 999999 ? 0 : r.line, Hex8(r.addr - codeBase).c_str());
      map << entry;
      if (++n % 4 == 0) map << '\n';
    }
    if (n % 4 != 0) map << '\n';
  }
  // A unit whose name also occurs in an earlier heading cannot be told apart.
  for (std::size_t i = 0; i < units.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (headings[j].find(units[i]) != std::string::npos) {
        std::cerr << "vozez-mapgen: warning: line numbers of unit " << units[i] << " will be read from those of "
                  << units[j] << '\n';
        break;
      }

  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  const std::string text = map.str();
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) Fail("cannot write " + output + ": " + std::strerror(errno));
  if (!haveLines)
    std::cerr << "vozez-mapgen: " << program << " has no DWARF line information; line numbers are missing from "
              << output << '\n';
  return 0;
}
