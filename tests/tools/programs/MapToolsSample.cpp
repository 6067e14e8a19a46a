// A program built with -g -O0 for the map tools' tests: a few functions of
// several lines each, a static one, and one in a second unit.
#include <cstdio>
#include <cstdlib>

namespace helper {
int Clamp(int v, int lo, int hi);
}

namespace sample {

static int Square(int x) {
  int y = x * x;
  return y;
}

int SumOfSquares(int n) {
  int total = 0;
  for (int i = 0; i < n; ++i) {
    total += Square(i);
  }
  return total;
}

struct Counter {
  int value = 0;
  void Add(int by) {
    value += by;
    value = helper::Clamp(value, 0, 100);
  }
};

}  // namespace sample

int main(int argc, char**) {
  sample::Counter c;
  for (int i = 0; i < argc; ++i) c.Add(sample::SumOfSquares(i + 3));
  std::printf("%d\n", c.value);
  return c.value == 12345 ? EXIT_FAILURE : EXIT_SUCCESS;
}
