// What the benchmarks whose C reference runs on libuv share: a libuv call
// that fails ends the benchmark with the call's name and libuv's text.
#ifndef FESK_BENCH_UV_SUPPORT_H_
#define FESK_BENCH_UV_SUPPORT_H_

#include <uv.h>

#include <cstdio>
#include <cstdlib>

namespace fesk_bench {

// libuv answers failures with a negative number; some calls answer a count.
inline void CheckUv(int err, const char* what) {
  if (err < 0) {
    fprintf(stderr, "%s: %s\n", what, uv_strerror(err));
    exit(1);
  }
}

}  // namespace fesk_bench

#endif  // FESK_BENCH_UV_SUPPORT_H_
