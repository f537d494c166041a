// Which sanitizer a test is built with, for tests that size their work by
// it, and for the leak checker's interface. Test-only (ledger_testing).
#ifndef LEDGER_TESTING_SANITIZERS_H_
#define LEDGER_TESTING_SANITIZERS_H_

// g++ says so with a macro, clang++ through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define LEDGER_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LEDGER_TEST_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define LEDGER_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LEDGER_TEST_TSAN 1
#endif
#endif

namespace ledger::test {

#if defined(LEDGER_TEST_ASAN)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#if defined(LEDGER_TEST_TSAN)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace ledger::test

#endif  // LEDGER_TESTING_SANITIZERS_H_
