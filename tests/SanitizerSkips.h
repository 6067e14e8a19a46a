// Test cases that a sanitizer build cannot run as they are meant.
#pragma once

#include <gtest/gtest.h>

// ThreadSanitizer defers signal handlers and flags every allocation made in
// one; a fault raised as an exception allocates it in the handler by design,
// so these cases run in the other builds (plain, ASan, UBSan) only.
#if defined(__SANITIZE_THREAD__)
#define VOZEZ_SKIP_UNDER_TSAN() GTEST_SKIP() << "faults raised from signal handlers are not followed by ThreadSanitizer"
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VOZEZ_SKIP_UNDER_TSAN() GTEST_SKIP() << "faults raised from signal handlers are not followed by ThreadSanitizer"
#endif
#endif
#ifndef VOZEZ_SKIP_UNDER_TSAN
#define VOZEZ_SKIP_UNDER_TSAN() static_cast<void>(0)
#endif
