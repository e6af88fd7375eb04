// Which sanitizer a test program was built with. g++ says so through
// __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__; clang 14 through
// __has_feature only.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZARVO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARVO_TEST_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define ZARVO_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZARVO_TEST_TSAN 1
#endif
#endif
