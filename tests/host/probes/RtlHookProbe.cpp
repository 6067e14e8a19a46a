// Links the host library without calling it; exits 0 when this process's
// __cxa_throw is the host library's (in this program or libvozez_host), 1
// when it is the C++ runtime's own.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

int main() {
  void* global = dlsym(RTLD_DEFAULT, "__cxa_throw");
  Dl_info self{}, where{};
  if (!global || !dladdr(reinterpret_cast<void*>(&main), &self) || !dladdr(global, &where)) return 2;
  bool ours = where.dli_fbase == self.dli_fbase || std::strstr(where.dli_fname, "vozez") != nullptr;
  if (!ours) std::fprintf(stderr, "__cxa_throw comes from %s\n", where.dli_fname);
  return ours ? 0 : 1;
}
