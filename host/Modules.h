// Where the code of the running program and of its loaded modules lies.
//
// A map file (tools/vozez-mapgen) gives code offsets relative to the start of
// a module's executable code: the virtual address of the first loadable ELF
// segment that is executable (the PT_LOAD program header with PF_X of lowest
// address). At run time that segment is mapped at the module's load bias plus
// that address, the "code base"; for any address in the module,
//
//   address - CodeBase...() == offset in the module's map.
//
// Position-independent programs and shared objects are loaded at a different
// address each run, so the code base must be taken at run time. Thread-safe.
#pragma once

#include <cstdint>

#include "host/System.h"

namespace vozez {

/// The run-time address of the start of the running program's executable
/// code (what the offsets of its map file are relative to).
std::uintptr_t CodeBase();

/// The code base of the loaded module (program or shared object) whose
/// mapped segments contain `address`, or 0 when no module contains it.
std::uintptr_t CodeBaseOf(const void* address);

/// The file of the loaded module that contains `address` (the running
/// program's own path for the program), or empty when none does.
String ModuleFileName(const void* address);

}  // namespace vozez
