// Run-time library: formatting, conversions, dates and the description of a
// caught exception.
#include <iostream>

#include "Demo.h"
#include "host/SysUtils.h"

namespace {
// The attribute keeps this a call of its own, so the conversion failure is raised inside it rather
// than in code folded into the section.
__attribute__((noinline)) int ParseCount(const char* text) { return vozez::StrToInt(text); }
}  // namespace

VOZEZ_DEMO_SECTION(20, "Run-time library") {
  using namespace vozez;
  // Invariant settings keep every line below except the Now line the same on any machine, whatever
  // its locale.
  const TFormatSettings inv = TFormatSettings::Invariant();
  // The last EncodeTime argument is milliseconds, so 45 gives the .045 shown in the heading.
  const TDateTime when = EncodeDate(2026, 3, 7) + EncodeTime(14, 5, 9, 45);
  // Index specifiers pick arguments by position, so "%1:s %0:s" prints "hello world"; "%.8X" pads
  // 48879 to eight hex digits, 0000BEEF.
  std::cout << "Format with the invariant settings:\n"
            << "  %-8s|%5d|%.3d      -> " << Format("%-8s|%5d|%.3d", {"name", 42, 7}, inv) << '\n'
            << "  %1:s %0:s          -> " << Format("%1:s %0:s", {"world", "hello"}, inv) << '\n'
            << "  %x %.8X            -> " << Format("%x %.8X", {255, 48879}, inv) << '\n'
            << "  %e                 -> " << Format("%e", {1234.5}, inv) << '\n'
            << "  %.2f %g %n         -> " << Format("%.2f %g %n", {3.14159, 1e20, 1234567.891}, inv) << '\n'
            << "  %m                 -> " << Format("%m", {-1234.5}, inv) << '\n'
            << "  Phys.addr: %p      -> " << Format("Phys.addr: %p", {reinterpret_cast<const void*>(0x401A2B)}, inv)
            << '\n';
  std::cout << "FloatToStr: " << FloatToStr(1.0 / 3, inv) << "  " << FloatToStr(1e20, inv) << "  "
            << FloatToStr(1.5e-7, inv) << "  " << FloatToStr(100, inv) << '\n';
  std::cout << "FormatDateTime of 7 March 2026 14:05:09.045:\n"
            << "  c                        -> " << FormatDateTime("c", when, inv) << '\n'
            << "  c at midnight            -> " << FormatDateTime("c", EncodeDate(2026, 3, 7), inv) << '\n'
            << "  dddd, d mmmm yyyy        -> " << FormatDateTime("dddd, d mmmm yyyy", when, inv) << '\n'
            << "  h:nn am/pm 'and' zzz 'ms' -> " << FormatDateTime("h:nn am/pm 'and' zzz 'ms'", when, inv) << '\n';
  // The only output that depends on this machine's clock and locale.
  std::cout << "Now, in this machine's locale: " << DateTimeToStr(Now()) << '\n';
  try {
    // "abc" is not a number, so StrToInt raises and control reaches the handler below.
    ParseCount("abc");
  } catch (...) {
    // ExceptObject and ExceptAddr describe the exception being handled, so they are read inside
    // the handler.
    std::cout << "ExceptionErrorMessage of a caught exception:\n"
              << ExceptionErrorMessage(ExceptObject(), ExceptAddr()) << '\n';
  }
}
