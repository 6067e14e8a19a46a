// A program outside the vozez tree, built against an installed vozez.
#include <cstdio>

#include "host/Classes.h"

int main() {
  vozez::TComponent root(nullptr);
  root.SetName("Root");
  std::printf("consumer: %s %s\n", root.ClassName().c_str(), root.Name().c_str());
  return 0;
}
