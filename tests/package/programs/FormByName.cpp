// Reads the form file named on the command line and prints "Name: Class" for
// each component the root owns. Names no class of the suite, so that the
// classes are found only through their units' own start-up registration.
#include <cstdio>
#include <memory>

#include "host/Classes.h"
#include "host/Streaming.h"
#include "host/SysUtils.h"

int main(int argc, char** argv) {
  using namespace vozez;
  if (argc != 2) {
    std::fprintf(stderr, "usage: FormByName <form file>\n");
    return 2;
  }
  try {
    std::unique_ptr<TComponent> root(CreateComponentFromFile(argv[1], nullptr));
    std::printf("%s: %s\n", root->Name().c_str(), root->ClassName().c_str());
    for (int i = 0; i < root->ComponentCount(); ++i)
      std::printf("%s: %s\n", root->Components(i)->Name().c_str(), root->Components(i)->ClassName().c_str());
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s: %s\n", e.ClassName().c_str(), e.Message().c_str());
    return 1;
  }
  return 0;
}
