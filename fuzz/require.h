// The fuzz targets' check: a failed one names its line and aborts, so that
// libFuzzer keeps the input that broke it.
#ifndef FUZZ_REQUIRE_H_
#define FUZZ_REQUIRE_H_

#include <cstdio>
#include <cstdlib>

#define REQUIRE(ok)                                                         \
  do {                                                                      \
    if (!(ok)) {                                                            \
      std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #ok); \
      std::abort();                                                         \
    }                                                                       \
  } while (false)

#endif  // FUZZ_REQUIRE_H_
