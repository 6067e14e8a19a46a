// The line sample: a program whose code sits in its own units, in its own
// header and in the standard library's headers, built at several optimisation
// levels by two compilers for the map tools' tests.
#include <cstdio>

#include "Shapes.h"

namespace {

// Globals built at start-up: clang names their initialisers with numbers.
const std::string kTitle = "grid of " + std::to_string(sizeof(int) * 8) + "-bit cells";
const std::vector<int> kSteps = {3, 1, 2};

int Fill(shapes::Grid<int>& grid, int n) {
  int placed = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      grid.At(x, y) = shapes::Scale(x + y, n);
      ++placed;
    }
  return placed;
}

std::vector<int> Row(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(shapes::Checked(i * 7 % 5));
  shapes::SortDescending(v);
  return v;
}

}  // namespace

int main(int argc, char**) {
  const int n = argc + 3;
  shapes::Grid<int> grid(n, n);
  int placed = Fill(grid, n);
  grid.ForEach([n](int& c) { c = c % n; });
  std::vector<int> row = Row(n);
  shapes::Grid<double> weights(2, 2);
  weights.At(1, 1) = 0.5;
  std::printf("%s: %d %s %d %g %d\n", kTitle.c_str(), placed, shapes::Describe(grid).c_str(), row.front(),
              weights.Sum(), kSteps[static_cast<std::size_t>(n) % kSteps.size()]);
  try {
    return shapes::Checked(-argc);
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
  }
  return 0;
}
