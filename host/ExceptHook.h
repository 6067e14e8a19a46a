// Throw-site recording behind ExceptAddr (internal to the run-time library).
//
// Every C++ throw in the process passes through this library's __cxa_throw,
// which records the code address of the throw for the exception object and
// forwards to the C++ runtime. The record lives as long as the exception
// object does (rethrows and exception_ptr copies keep it).
#pragma once

#include <exception>

/// Defined next to the interposer: the number of throws it has seen (updated
/// atomically; diagnostics). Programs are linked with
/// `-Wl,--undefined=vozez_except_hook_anchor` (the host library's interface
/// link options, and the pkg-config file), which pulls the interposer out of
/// the static library even when nothing else refers to it.
extern "C" unsigned long vozez_except_hook_anchor;

namespace vozez::excepthook {

/// The throw site recorded for the exception `e`, or null when it was not
/// thrown through __cxa_throw (std::make_exception_ptr, foreign exceptions) or
/// the record table was full. Any thread.
void* ThrowSite(const std::exception_ptr& e);

/// Makes the next throw on the calling thread record `site` as its throw
/// site instead of the caller of the throw (a fault raised as an exception
/// names the faulting instruction).
void SetNextThrowSite(void* site);

}  // namespace vozez::excepthook
