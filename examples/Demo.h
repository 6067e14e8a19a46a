// The demo application is a list of sections, one per subsystem, each in its
// own file. A section registers itself at static-initialisation time with
// VOZEZ_DEMO_SECTION and is run by main() in ascending order.
#pragma once
#include <functional>
#include <string>

namespace vozez::demo {

// Runs one section. `workDir` is a fresh directory the section may write to;
// it is left in place so that the files can be looked at after the demo.
using SectionFn = std::function<void(const std::string& workDir)>;

// Registers a section; returns true so that it can initialise a static.
bool AddSection(int order, const char* title, SectionFn fn);

// Prints the contents of a text file, framed, to standard output.
void PrintFile(const std::string& path);

}  // namespace vozez::demo

#define VOZEZ_DEMO_CAT2(a, b) a##b
#define VOZEZ_DEMO_CAT(a, b) VOZEZ_DEMO_CAT2(a, b)
// VOZEZ_DEMO_SECTION(order, "Title") { ...body using workDir... }
#define VOZEZ_DEMO_SECTION(order, title)                                          \
  static void VOZEZ_DEMO_CAT(demoSection_, order)(const std::string& workDir);     \
  [[maybe_unused]] static const bool VOZEZ_DEMO_CAT(demoRegistered_, order) =      \
      ::vozez::demo::AddSection(order, title, &VOZEZ_DEMO_CAT(demoSection_, order)); \
  static void VOZEZ_DEMO_CAT(demoSection_, order)([[maybe_unused]] const std::string& workDir)
