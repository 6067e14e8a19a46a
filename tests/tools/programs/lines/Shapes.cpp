// Second unit of the line sample: its functions call and inline the header's
// code, and one has a rarely taken part that the compiler may move away.
#include "Shapes.h"

namespace shapes {

std::string Describe(const Grid<int>& g) {
  std::string text = "sum ";
  text += std::to_string(g.Sum());
  return text;
}

int Checked(int v) {
  if (v < 0) [[unlikely]] {
    throw std::invalid_argument("negative value " + std::to_string(v) + " for " + Describe(Grid<int>(1, 1)));
  }
  return Scale(v, 3);
}

}  // namespace shapes
