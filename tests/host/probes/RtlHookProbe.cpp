// Links the host library without referring to anything in it, and exits 0
// when the library's throw-site interposer is in the process and sees the
// throws (its counter is found through the exported symbols). The program
// throws only through the standard library, so that not even __cxa_throw is
// referred to before the host library is searched.
#include <dlfcn.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

int main() {
  auto* throws = static_cast<unsigned long*>(dlsym(RTLD_DEFAULT, "vozez_except_hook_anchor"));
  if (!throws) {
    std::fputs("the interposer is not linked in\n", stderr);
    return 1;
  }
  unsigned long before = __atomic_load_n(throws, __ATOMIC_RELAXED);
  std::vector<int> empty;
  try {
    (void)empty.at(1);
  } catch (const std::exception&) {
  }
  if (__atomic_load_n(throws, __ATOMIC_RELAXED) != before + 1) {
    std::fputs("the interposer did not see the throw\n", stderr);
    return 1;
  }
  return 0;
}
