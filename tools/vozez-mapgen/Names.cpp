/*
 * Turns a symbol into the name the map shows. A name starting with _Z is demangled, by LLVM's
 * demangler when VOZEZ_HAVE_LLVM_DEMANGLE is defined and otherwise by the C++ ABI's, and its
 * trailing clone suffixes are then removed in their demangled form. A name that is not mangled, or
 * that fails to demangle, keeps its text and loses only a dotted suffix.
 */
#include "Names.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(VOZEZ_HAVE_LLVM_DEMANGLE)
#include <llvm/Demangle/Demangle.h>
#else
#include <cxxabi.h>
#endif

namespace vozez::mapgen {
namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool IsSuffixChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// Drops trailing " (.cold)", " (.constprop.0)"... and " [clone .cold]"...;
// a numbered name (" (.1)", which compilers give distinct functions) stays.
void StripDemangledSuffixes(std::string& text) {
  // Loops because suffixes stack: "f() [clone .cold] [clone .isra.0]" loses the last one, then the
  // first.
  for (;;) {
    std::size_t at = std::string::npos;
    if (text.size() > 3 && text.back() == ')') {
      at = text.rfind(" (.");
    } else if (text.size() > 3 && text.back() == ']') {
      at = text.rfind(" [clone .");
    }
    // When at is 0 the whole text is a suffix, so it is kept rather than emptied.
    if (at == std::string::npos || at == 0) return;
    const std::size_t from = text.find('.', at);
    if (from + 1 >= text.size() || !IsLetter(text[from + 1])) return;  // ".1": a function of its own
    for (std::size_t i = from; i + 1 < text.size(); ++i)
      if (!IsSuffixChar(text[i])) return;
    text.resize(at);
  }
}

// Drops ".cold", ".part.0", ".isra.0", ".constprop.0"... from a plain name
// ("__cxx_global_var_init.1" stays).
void StripPlainSuffixes(std::string& text) {
  const std::size_t dot = text.find('.');
  // Only the first dot counts: "foo.part.0" is cut to "foo", but a digit after the dot keeps the
  // name whole.
  if (dot == std::string::npos || dot == 0 || dot + 1 == text.size() || !IsLetter(text[dot + 1])) return;
  for (std::size_t i = dot; i < text.size(); ++i)
    if (!IsSuffixChar(text[i])) return;
  text.resize(dot);
}

}  // namespace

std::string FunctionName(const char* symbol) {
  char* raw = nullptr;
  if (std::strncmp(symbol, "_Z", 2) == 0) {
    int status = 0;
#if defined(VOZEZ_HAVE_LLVM_DEMANGLE)
    raw = llvm::itaniumDemangle(symbol, nullptr, nullptr, &status);
#else
    raw = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
#endif
    // A failed demangle frees any buffer and clears raw, so the symbol falls back to plain-suffix
    // stripping.
    if (status != 0) {
      std::free(raw);
      raw = nullptr;
    }
  }
  // Frees the demangled buffer on return.
  std::unique_ptr<char, void (*)(void*)> owned(raw, std::free);
  std::string text = raw ? std::string(raw) : std::string(symbol);
  if (raw)
    StripDemangledSuffixes(text);
  else
    StripPlainSuffixes(text);
  return text;
}

}  // namespace vozez::mapgen
