// Function names for the map: demangled, without the suffixes of the parts
// and copies the compiler makes of a function.
#pragma once

#include <string>

namespace vozez::mapgen {

/// The demangled name of a symbol ("_Z3fooi.cold" gives "foo(int)"); a name
/// that is not mangled loses only its clone suffixes ("main.cold" gives
/// "main").
std::string FunctionName(const char* symbol);

}  // namespace vozez::mapgen
