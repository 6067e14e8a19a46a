// vozez-demo: runs every demo section in order and reports the first failure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "Demo.h"

namespace vozez::demo {
namespace {
// order decides the run order and names the section's output folder; fn receives that folder's
// path.
struct Section {
  int order;
  const char* title;
  SectionFn fn;
};
// A function-local static exists before its first use, even when sections register from static
// initializers of other files.
std::vector<Section>& Sections() {
  static std::vector<Section> sections;
  return sections;
}
}  // namespace

// The bool result lets a registration initialize a namespace-scope variable.
bool AddSection(int order, const char* title, SectionFn fn) {
  Sections().push_back({order, title, std::move(fn)});
  return true;
}

void PrintFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::cout << "---- " << path << '\n';
  std::string line;
  while (std::getline(in, line)) {
    // The file is read in binary mode, so CRLF lines keep their carriage return until it is
    // stripped here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::cout << "| " << line << '\n';
  }
  std::cout << "----\n";
}
}  // namespace vozez::demo

int main() {
  using namespace vozez::demo;
  namespace fs = std::filesystem;
  auto& sections = Sections();
  // stable_sort keeps sections of equal order in registration order.
  std::stable_sort(sections.begin(), sections.end(),
                   [](const Section& a, const Section& b) { return a.order < b.order; });
  const fs::path root = fs::current_path() / "demo-output";
  fs::remove_all(root);
  int failures = 0;
  for (const auto& s : sections) {
    std::cout << "\n=== " << s.title << " ===\n";
    // Order 95, for example, writes to demo-output/95.
    const fs::path dir = root / std::to_string(s.order);
    fs::create_directories(dir);
    try {
      s.fn(dir.string());
    } catch (const std::exception& e) {
      std::cout << "!!! section failed: " << e.what() << '\n';
      // A failing section is counted and the run goes on with the next one.
      ++failures;
    }
  }
  std::cout << "\n" << sections.size() << " sections, " << failures << " failed; files in "
            << root.string() << '\n';
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
