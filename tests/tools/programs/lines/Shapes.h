// The header of the line sample: code that lives in a header (a class
// template, inline functions, a lambda) and is both called out of line and
// inlined into the units' functions.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace shapes {

template <typename T>
class Grid {
 public:
  Grid(int width, int height) : width_(width), cells_(static_cast<std::size_t>(width * height)) {}

  T& At(int x, int y) {
    if (x < 0 || x >= width_) throw std::out_of_range("column " + std::to_string(x));
    return cells_[static_cast<std::size_t>(y * width_ + x)];
  }

  T Sum() const {
    T total{};
    for (const T& c : cells_) total += c;
    return total;
  }

  template <typename F>
  void ForEach(F f) {
    for (T& c : cells_) f(c);
  }

 private:
  int width_;
  std::vector<T> cells_;
};

inline int Scale(int v, int by) {
  int r = v * by;
  if (r > 1000) r = 1000 + (r - 1000) / 2;
  return r;
}

// A lambda in a header, handed to a standard algorithm.
inline void SortDescending(std::vector<int>& v) {
  std::sort(v.begin(), v.end(), [](int a, int b) {
    if (a == b) return false;
    return a > b;
  });
}

std::string Describe(const Grid<int>& g);
int Checked(int v);

}  // namespace shapes
