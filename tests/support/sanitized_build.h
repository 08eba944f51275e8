// SPDX-License-Identifier: MIT
// SUBFORGE_E2E_SANITIZED is 1 in a build under AddressSanitizer or
// ThreadSanitizer (GCC and clang spell it differently): such a program
// needs far more memory and time, so whole-program tests that measure
// memory or set a limit on it adjust or skip there.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SUBFORGE_E2E_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SUBFORGE_E2E_SANITIZED 1
#endif
#endif
