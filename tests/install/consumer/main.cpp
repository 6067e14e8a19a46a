// A program outside the vozez tree, built against an installed vozez. It
// names none of the suite's classes: the check processor is created by name
// from a form text, which works only if the static link kept its unit.
#include <cstdio>
#include <memory>

#include "host/Classes.h"
#include "host/Streaming.h"

int main() {
  vozez::TComponent root(nullptr);
  root.SetName("Root");
  std::printf("consumer: %s %s\n", root.ClassName().c_str(), root.Name().c_str());
  std::unique_ptr<vozez::TComponent> form(vozez::CreateComponentFromText(
      "object Form1: TForm\n  object Checks: TQZLCheckProcessor\n    BeepOnError = False\n  end\nend\n", nullptr));
  std::printf("by name: %s\n", form->Components(0)->ClassName().c_str());
  return 0;
}
