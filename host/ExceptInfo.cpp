// The exception being handled: ExceptObject, ExceptAddr and the standard
// description of an exception.
#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdlib>
#include <memory>

#include "host/ExceptHook.h"
#include "host/SysUtils.h"

namespace vozez {

namespace {

String Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && text ? String(text.get()) : String(name);
}

/// Class name and message of the exception being handled when it is not one
/// of the framework's: the C++ type and what() of a std::exception.
void DescribeCurrent(String& className, String& message) {
  std::exception_ptr e = std::current_exception();
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    className = Demangle(typeid(x).name());
    message = x.what();
  } catch (...) {
    if (const std::type_info* t = abi::__cxa_current_exception_type()) className = Demangle(t->name());
  }
}

}  // namespace

TObject* ExceptObject() {
  std::exception_ptr e = std::current_exception();
  if (!e) return nullptr;
  try {
    std::rethrow_exception(e);
  } catch (TObject& object) {
    // The handler that called us keeps the exception object alive.
    return &object;
  } catch (TObject* object) {  // thrown by pointer: the object itself
    return object;
  } catch (...) {
  }
  return nullptr;
}

void* ExceptAddr() { return excepthook::ThrowSite(std::current_exception()); }

String ExceptionErrorMessage(const TObject* exceptObject, const void* addr) {
  String className, message;
  if (exceptObject) {
    className = exceptObject->ClassName();
    if (auto* e = dynamic_cast<const Exception*>(exceptObject)) message = e->Message();
  } else {
    DescribeCurrent(className, message);
  }
  String module = "?";
  std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(addr);
  Dl_info info{};
  if (addr && dladdr(addr, &info) && info.dli_fname) {
    module = ExtractFileName(info.dli_fname);
    if (module.empty()) module = info.dli_fname;
    offset -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  }
  String text = "Exception " + className + " in module " + module + " at " + IntToHex(offset, 16) + ".\n" + message;
  if (!message.empty() && message.back() != '.') text += '.';
  return text;
}

}  // namespace vozez
