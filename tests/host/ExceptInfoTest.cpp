/*
 * Tests the per-thread record of the exception being handled. ExceptAddr gives the address of the
 * throw, ExceptObject gives the thrown framework object or null, and ExceptionErrorMessage builds
 * text from both. A throw site is checked by asking dladdr for the exported symbol that contains
 * the recorded address and comparing it with the symbol of a known thrower, so the throwers need
 * external linkage and must not be inlined. Other cases check the exception class records against
 * C++ catch behaviour, the OS-error raisers, how long thrown objects live, and a separately built
 * probe program that must exit with status 0.
 */
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/SysUtils.h"

// Passed to posix_spawn so that the probe runs with this process's environment.
extern char** environ;

// Throwers with external linkage, so that the test program's exported symbols
// (the test is linked with -rdynamic) name them for dladdr.
namespace vozez_test_throwers {
// noinline keeps each throw inside its own function body, so the recorded address falls within
// this symbol. If the throw were inlined, dladdr would name the calling test instead.
__attribute__((noinline)) void ThrowConvertError() { throw vozez::EConvertError("'abc' is not a valid integer value"); }
__attribute__((noinline)) void ThrowRuntimeError() { throw std::runtime_error("plain"); }
__attribute__((noinline)) void ThrowDivByZero() { throw vozez::EDivByZero("Division by zero"); }
}  // namespace vozez_test_throwers

namespace vozez {
namespace {

using namespace vozez_test_throwers;

/// The exported function that contains `addr`, or "".
String FunctionAt(const void* addr) {
  Dl_info info{};
  // Returns "" for a null address, a failed lookup, or an address that has no exported name.
  // MangledName returns "?" when it fails, so two failed lookups never compare equal.
  if (!addr || !dladdr(addr, &info) || !info.dli_sname) return "";
  return info.dli_sname;
}

// The thrower's exported symbol in the same mangled spelling that dladdr gives FunctionAt, so the
// two strings can be compared directly.
String MangledName(void (*fn)()) {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(fn), &info);
  return info.dli_sname ? info.dli_sname : "?";
}

// Each row makes a fresh object of one class and states whether InheritsFrom(base) holds. The
// false rows pin the hierarchy: EZeroDivide is an EMathError but not an EIntError, and EFOpenError
// is an EStreamError but not an EFilerError.
TEST(ExceptionHierarchyTest, IsRelationsOfTheFilterOrder) {
  const struct {
    // The factory returns the object behind the Exception base pointer, so InheritsFrom must work
    // from the class record and not from the static type.
    std::function<std::unique_ptr<Exception>()> make;
    TClass base;
    bool is;
  } cases[] = {
      {[] { return std::make_unique<EDivByZero>(); }, &EIntError::StaticClass(), true},
      {[] { return std::make_unique<EDivByZero>(); }, &EExternal::StaticClass(), true},
      {[] { return std::make_unique<ERangeError>(); }, &EIntError::StaticClass(), true},
      {[] { return std::make_unique<EIntOverflow>(); }, &EIntError::StaticClass(), true},
      {[] { return std::make_unique<EZeroDivide>(); }, &EMathError::StaticClass(), true},
      {[] { return std::make_unique<EZeroDivide>(); }, &EIntError::StaticClass(), false},
      {[] { return std::make_unique<EInvalidOp>(); }, &EMathError::StaticClass(), true},
      {[] { return std::make_unique<EOverflow>(); }, &EMathError::StaticClass(), true},
      {[] { return std::make_unique<EUnderflow>(); }, &EExternal::StaticClass(), true},
      {[] { return std::make_unique<EAccessViolation>(); }, &EExternal::StaticClass(), true},
      {[] { return std::make_unique<EPrivilege>(); }, &EExternal::StaticClass(), true},
      {[] { return std::make_unique<EStackOverflow>(); }, &EExternal::StaticClass(), true},
      {[] { return std::make_unique<EControlC>(); }, &EExternal::StaticClass(), true},
      {[] { return std::make_unique<EExternalException>(); }, &EExternal::StaticClass(), true},
      {[] { return std::make_unique<EOutOfResources>(); }, &EOutOfMemory::StaticClass(), true},
      {[] { return std::make_unique<EOutOfMemory>(); }, &EHeapException::StaticClass(), true},
      {[] { return std::make_unique<EFCreateError>(); }, &EStreamError::StaticClass(), true},
      {[] { return std::make_unique<EFOpenError>(); }, &EStreamError::StaticClass(), true},
      {[] { return std::make_unique<EFOpenError>(); }, &EFilerError::StaticClass(), false},
      {[] { return std::make_unique<EFilerError>(); }, &EStreamError::StaticClass(), true},
      {[] { return std::make_unique<EReadError>(); }, &EFilerError::StaticClass(), true},
      {[] { return std::make_unique<EWriteError>(); }, &EFilerError::StaticClass(), true},
      {[] { return std::make_unique<EClassNotFound>(); }, &EFilerError::StaticClass(), true},
      {[] { return std::make_unique<EMethodNotFound>(); }, &EFilerError::StaticClass(), true},
      {[] { return std::make_unique<EInvalidImage>(); }, &EFilerError::StaticClass(), true},
      {[] { return std::make_unique<EReadError>(); }, &EStreamError::StaticClass(), true},
      {[] { return std::make_unique<EConvertError>(); }, &EExternal::StaticClass(), false},
      {[] { return std::make_unique<EOSError>(); }, &Exception::StaticClass(), true},
      {[] { return std::make_unique<EWin32Error>(); }, &EOSError::StaticClass(), true},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Exception> e = c.make();
    // The trace names both classes, so a failing row can be identified.
    SCOPED_TRACE(e->ClassName() + " is " + c.base->ClassName());
    EXPECT_EQ(e->InheritsFrom(c.base), c.is);
    // Every class, whatever its row, must also descend from the root Exception.
    EXPECT_TRUE(e->InheritsFrom(&Exception::StaticClass()));
  }
  // The C++ types agree with the class records: a handler for the base
  // catches the derived class.
  try {
    // The handler for the base C++ type catches EDivByZero, and ClassName still reports the
    // dynamic class.
    ThrowDivByZero();
  } catch (const EIntError& e) {
    EXPECT_EQ(e.ClassName(), "EDivByZero");
  }
}

TEST(ExceptInfoTest, NothingOutsideAHandler) {
  // Outside any catch block there is no record, so both calls give null.
  EXPECT_EQ(ExceptObject(), nullptr);
  EXPECT_EQ(ExceptAddr(), nullptr);
}

TEST(ExceptInfoTest, AddressIsInTheFunctionThatThrew) {
  try {
    ThrowConvertError();
    // Reached only if the thrower returned without throwing.
    FAIL();
  } catch (const EConvertError& e) {
    // The address lies inside ThrowConvertError, not in the test or its handler, and ExceptObject
    // is the very object the handler is bound to.
    EXPECT_EQ(FunctionAt(ExceptAddr()), MangledName(&ThrowConvertError));
    EXPECT_EQ(ExceptObject(), static_cast<const TObject*>(&e));
  }
  try {
    ThrowRuntimeError();
    FAIL();
  } catch (const std::exception&) {
    // An exception that is not a framework class still has its throw address recorded.
    EXPECT_EQ(FunctionAt(ExceptAddr()), MangledName(&ThrowRuntimeError));
    EXPECT_EQ(ExceptObject(), nullptr);  // not one of the framework's classes
  }
}

TEST(ExceptInfoTest, ObjectThrownByPointer) {
  auto owned = std::make_unique<EAbort>("by pointer");
  try {
    // Throws a pointer whose pointee stays owned by `owned`, so the handler reads the object and
    // must not free it.
    throw static_cast<TObject*>(owned.get());
  } catch (TObject*) {
    EXPECT_EQ(ExceptObject(), owned.get());
    // "Exception EAbort" is 16 characters long, so the check covers only the class part. The null
    // address leaves the module and offset out of the check.
    EXPECT_EQ(ExceptionErrorMessage(ExceptObject(), nullptr).substr(0, 16), "Exception EAbort");
  }
}

TEST(ExceptInfoTest, ExceptionsThrownByTheStandardLibrary) {
  std::vector<int> v;
  try {
    (void)v.at(3);
    FAIL();
  } catch (const std::out_of_range&) {
    // at(3) on an empty vector throws from inside the standard library. The symbol there may have
    // no exported name, so only the file name is checked.
    void* addr = ExceptAddr();
    Dl_info info{};
    ASSERT_TRUE(addr && dladdr(addr, &info));
    // The throw is in the runtime's throw helper (its cold part carries no
    // exported name), not in this program.
    EXPECT_NE(String(info.dli_fname).find("libstdc++"), String::npos) << info.dli_fname;
  }
}

TEST(ExceptInfoTest, NestedHandlersRethrowAndStoredExceptions) {
  try {
    ThrowConvertError();
  } catch (EConvertError& outer) {
    try {
      ThrowRuntimeError();
    } catch (const std::exception&) {
      // Inside the inner handler the record describes the inner exception.
      EXPECT_EQ(FunctionAt(ExceptAddr()), MangledName(&ThrowRuntimeError));
      EXPECT_EQ(ExceptObject(), nullptr);
    }
    // Back in the outer handler: the outer exception again.
    EXPECT_EQ(FunctionAt(ExceptAddr()), MangledName(&ThrowConvertError));
    // When the inner handler ends, the outer exception's address and object are current again, so
    // the records nest like a stack.
    EXPECT_EQ(ExceptObject(), &outer);
  }
  std::exception_ptr stored;
  try {
    try {
      ThrowDivByZero();
    } catch (...) {
      throw;  // a rethrow keeps the original site
    }
  } catch (...) {
    EXPECT_EQ(FunctionAt(ExceptAddr()), MangledName(&ThrowDivByZero));
    // The stored exception outlives its handler. Rethrowing it at the next step must still report
    // ThrowDivByZero, so the site has to stay with the exception object and not with the latest
    // throw statement.
    stored = std::current_exception();
  }
  try {
    std::rethrow_exception(stored);
  } catch (const EDivByZero&) {
    EXPECT_EQ(FunctionAt(ExceptAddr()), MangledName(&ThrowDivByZero));
  }
}

TEST(ExceptInfoTest, PerThread) {
  try {
    ThrowConvertError();
  } catch (...) {
    // Starts at the non-null value 1, so the null check below passes only if the worker actually
    // wrote ExceptAddr's result.
    void* inWorker = reinterpret_cast<void*>(1);
    void* workerSite = nullptr;
    std::thread worker([&] {
      inWorker = ExceptAddr();  // the worker handles nothing
      try {
        ThrowRuntimeError();
      } catch (...) {
        workerSite = ExceptAddr();
      }
    });
    worker.join();
    EXPECT_EQ(inWorker, nullptr);
    EXPECT_EQ(FunctionAt(workerSite), MangledName(&ThrowRuntimeError));
    // The worker's own throw and catch leave the main thread's record unchanged.
    EXPECT_EQ(FunctionAt(ExceptAddr()), MangledName(&ThrowConvertError));
  }
}

// live counts constructions minus destructions, copies included, so a count of zero means each
// thrown object was destroyed exactly once.
struct Counted {
  static int live;
  Counted() { ++live; }
  Counted(const Counted&) { ++live; }
  ~Counted() { --live; }
};
int Counted::live = 0;

TEST(ExceptInfoTest, ThrownObjectsAreDestroyedOnce) {
  for (int i = 0; i < 10000; ++i) {  // more than the record table holds at once
    try {
      throw Counted();
    } catch (const Counted&) {
      ASSERT_NE(ExceptAddr(), nullptr);
    }
  }
  EXPECT_EQ(Counted::live, 0);
  // Each exception_ptr keeps its object alive past the handler, so 100 live objects are expected
  // until the vector is cleared.
  std::vector<std::exception_ptr> kept;
  for (int i = 0; i < 100; ++i) {
    try {
      throw Counted();
    } catch (...) {
      kept.push_back(std::current_exception());
    }
  }
  EXPECT_EQ(Counted::live, 100);
  kept.clear();
  EXPECT_EQ(Counted::live, 0);
}

TEST(ExceptInfoTest, ErrorMessageNamesClassModuleAddressAndMessage) {
  try {
    ThrowConvertError();
  } catch (...) {
    void* addr = ExceptAddr();
    Dl_info info{};
    ASSERT_TRUE(dladdr(addr, &info));
    // The offset is the address minus the module's load base, written as 16 hex digits. For
    // example, address 0x401234 in a module based at 0x400000 gives 0000000000001234.
    String offset = IntToHex(reinterpret_cast<std::uintptr_t>(addr) - reinterpret_cast<std::uintptr_t>(info.dli_fbase), 16);
    EXPECT_EQ(ExceptionErrorMessage(ExceptObject(), addr),
              "Exception EConvertError in module " + ExtractFileName(info.dli_fname) + " at " + offset +
                  ".\n'abc' is not a valid integer value.");
  }
  try {
    ThrowRuntimeError();
  } catch (...) {
    String text = ExceptionErrorMessage(ExceptObject(), ExceptAddr());
    // rfind(..., 0) == 0 is a prefix test. A standard exception is named by its qualified C++
    // type.
    EXPECT_EQ(text.rfind("Exception std::runtime_error in module ", 0), 0u) << text;
    // The last 7 characters are a newline, "plain" and the appended dot.
    EXPECT_EQ(text.substr(text.size() - 7), "\nplain.");
  }
  EOSError e("Ends with a dot.");
  // A null address gives module "?" and a zero offset. A message that already ends in a dot gets
  // no second dot.
  EXPECT_EQ(ExceptionErrorMessage(&e, nullptr), "Exception EOSError in module ? at 0000000000000000.\nEnds with a dot.");
}

TEST(ExceptInfoTest, RaiseLastOSErrorCarriesCodeAndReason) {
  const struct {
    int errnoValue, code, expected;
  } cases[] = {{ENOENT, 0, ENOENT}, {0, EACCES, EACCES}, {ENOENT, EACCES, EACCES}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    errno = c.errnoValue;
    try {
      RaiseLastOSError(c.code);
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode(), c.expected);
      EXPECT_EQ(e.Message(), "System Error.  Code: " + std::to_string(c.expected) + ".\n" + std::strerror(c.expected));
    }
  }
  EXPECT_EQ(SysErrorMessage(ENOENT), std::strerror(ENOENT));
  // With errno 0 there is no code to report, so the error carries code 0 and a generic message.
  errno = 0;
  try {
    RaiseLastWin32Error();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), 0);
    EXPECT_EQ(e.Message(), "A call to an OS function failed");
  }
}

TEST(ExceptInfoTest, InterposerIsLinkedIntoProgramsThatDoNotReferToIt) {
  // A program that links the host library and calls none of it.
  const String probe = VOZEZ_TEST_BINARY_DIR "/rtl_hook_probe";
  char* argv[] = {const_cast<char*>(probe.c_str()), nullptr};
  pid_t pid = 0;
  // Spawns the probe with the current environment. The test fails unless the probe exits normally
  // with status 0.
  ASSERT_EQ(posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vozez
