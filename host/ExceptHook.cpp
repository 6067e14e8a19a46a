// The __cxa_throw interposer that records throw sites for ExceptAddr.
//
// Why interposition works here: the definition below is global and default
// visibility, so the dynamic linker binds every call of __cxa_throw in the
// process to it (the executable's own throws, the standard library's
// __throw_* helpers, other shared objects), provided it comes first in the
// symbol search order: in the executable when the host library is linked
// statically, in libvozez_host.so otherwise (it precedes libstdc++). It
// forwards to the next definition (dlsym RTLD_NEXT): the C++ runtime, or a
// sanitizer's interceptor placed between us and the runtime.
//
// Sanitizers: ASan intercepts __cxa_throw to unpoison the stack before it is
// unwound. With a static ASan runtime (clang) our strong definition replaces
// its weak interceptor, so we make the same __asan_handle_no_return call
// ourselves (harmless when the interceptor also runs). When the interceptor
// is first in the search order and forwards to us (gcc's libasan with a
// shared host library), the caller seen here is the interceptor; the throw
// site is then the frame above it.
#include <dlfcn.h>
#include <link.h>
#include <unwind.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <typeinfo>

#include "host/ExceptHook.h"

unsigned long vozez_except_hook_anchor = 0;

extern "C" void __asan_handle_no_return() __attribute__((weak));

namespace vozez::excepthook {
namespace {

using Destructor = void (*)(void*);
using ThrowFn = void (*)(void*, std::type_info*, Destructor);

/// Records of live exception objects: open addressing with linear probing.
/// Fixed size, so that recording never allocates (a bad_alloc is thrown
/// through here too).
constexpr std::size_t kSlots = 4096;
void* const kRemoved = reinterpret_cast<void*>(1);

struct Slot {
  void* object;  // null: never used; kRemoved: free again
  void* site;
  Destructor destructor;
};

std::mutex& TableLock() {
  static std::mutex lock;  // constant-initialised: usable during static init
  return lock;
}
Slot g_slots[kSlots];

std::size_t Home(const void* object) {
  return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(object) >> 4) * 0x9E3779B97F4A7C15ull >> 52) %
         kSlots;
}

/// The slot of `object`, or null. Caller holds the lock.
Slot* Find(const void* object) {
  for (std::size_t n = 0, i = Home(object); n < kSlots; ++n, i = (i + 1) % kSlots) {
    if (g_slots[i].object == object) return &g_slots[i];
    if (g_slots[i].object == nullptr) return nullptr;
  }
  return nullptr;
}

bool Record(void* object, void* site, Destructor destructor) {
  std::lock_guard<std::mutex> guard(TableLock());
  if (Slot* stale = Find(object)) stale->object = kRemoved;  // a reused address
  for (std::size_t n = 0, i = Home(object); n < kSlots; ++n, i = (i + 1) % kSlots) {
    Slot& s = g_slots[i];
    if (s.object == nullptr || s.object == kRemoved) {
      s = {object, site, destructor};
      return true;
    }
  }
  return false;  // full: this exception goes unrecorded
}

/// Installed as the exception object's destructor: drops the record, then
/// runs the object's own destructor.
void ForgetAndDestroy(void* object) {
  Destructor destructor = nullptr;
  {
    std::lock_guard<std::mutex> guard(TableLock());
    if (Slot* s = Find(object)) {
      destructor = s->destructor;
      s->object = kRemoved;
    }
  }
  if (destructor) destructor(object);
}

ThrowFn RealThrow() {
  static const ThrowFn real = [] {
    auto fn = reinterpret_cast<ThrowFn>(dlsym(RTLD_NEXT, "__cxa_throw"));
    if (!fn) {
      std::fputs("vozez: the C++ runtime's __cxa_throw was not found\n", stderr);
      std::abort();
    }
    return fn;
  }();
  return real;
}

/// Address range of a __cxa_throw wrapper that precedes ours in the symbol
/// search order (a sanitizer's interceptor), or an empty range.
struct Range {
  std::uintptr_t begin = 0, end = 0;
  bool Contains(const void* p) const {
    auto a = reinterpret_cast<std::uintptr_t>(p);
    return a >= begin && a < end;
  }
};

Range ForeignWrapper();

struct FrameWalk {
  Range wrapper;
  bool inWrapper = false;
  void* site = nullptr;
};

_Unwind_Reason_Code FrameCallback(_Unwind_Context* context, void* arg) {
  auto* walk = static_cast<FrameWalk*>(arg);
  void* ip = reinterpret_cast<void*>(_Unwind_GetIP(context));
  if (walk->inWrapper) {
    walk->site = ip;
    return _URC_END_OF_STACK;
  }
  walk->inWrapper = walk->wrapper.Contains(ip);
  return _URC_NO_REASON;
}

__attribute__((noinline)) void* SiteAbove(void* caller) {
  Range wrapper = ForeignWrapper();
  if (!wrapper.Contains(caller)) return caller;
  FrameWalk walk{wrapper};
  _Unwind_Backtrace(&FrameCallback, &walk);
  return walk.site ? walk.site : caller;
}

}  // namespace

namespace {
thread_local void* t_nextSite = nullptr;
}  // namespace

void SetNextThrowSite(void* site) { t_nextSite = site; }

namespace {
/// The site set by SetNextThrowSite, once.
void* TakeNextThrowSite() {
  void* site = t_nextSite;
  t_nextSite = nullptr;
  return site;
}
}  // namespace

void* ThrowSite(const std::exception_ptr& e) {
  if (!e) return nullptr;
  // Both C++ runtimes of this platform (libstdc++, libc++) hold the address
  // of the thrown object as the exception_ptr's only member.
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  void* object;
  std::memcpy(&object, static_cast<const void*>(&e), sizeof object);
  std::lock_guard<std::mutex> guard(TableLock());
  Slot* s = Find(object);
  return s ? s->site : nullptr;
}

}  // namespace vozez::excepthook

extern "C" __attribute__((visibility("default"), noreturn)) void __cxa_throw(void* object, std::type_info* type,
                                                                               void (*destructor)(void*)) {
  using namespace vozez::excepthook;
  __atomic_fetch_add(&vozez_except_hook_anchor, 1, __ATOMIC_RELAXED);
  void* site = SiteAbove(__builtin_return_address(0));
  // The return address is the instruction after the call: step back into the
  // throwing statement so that it resolves to the right line.
  if (site) site = static_cast<char*>(site) - 1;
  if (void* given = TakeNextThrowSite()) site = given;
  if (Record(object, site, destructor)) destructor = &ForgetAndDestroy;
  if (&__asan_handle_no_return) __asan_handle_no_return();
  RealThrow()(object, type, destructor);
  std::abort();  // the runtime's __cxa_throw does not return
}

namespace vozez::excepthook {
namespace {
Range ForeignWrapper() {
  static const Range range = [] {
    Range r;
    void* global = dlsym(RTLD_DEFAULT, "__cxa_throw");
    if (!global || global == reinterpret_cast<void*>(&__cxa_throw)) return r;
    Dl_info info{};
    ElfW(Sym)* sym = nullptr;
    if (dladdr1(global, &info, reinterpret_cast<void**>(&sym), RTLD_DL_SYMENT) && sym && sym->st_size) {
      r.begin = reinterpret_cast<std::uintptr_t>(global);
      r.end = r.begin + sym->st_size;
    }
    return r;
  }();
  return range;
}
}  // namespace
}  // namespace vozez::excepthook
