// libFuzzer target over raw DNS replies: the first byte picks the query
// type, the rest is the reply handed to the conversion the queries use.
// Replies are network input, so no byte string may crash, assert or read
// outside the reply.
//
// Built only with clang and -DFESK_FUZZERS=ON, in a build dir of its own:
//   CC=clang CXX=clang++ cmake -B build-fuzz -DFESK_FUZZERS=ON \
//       -DFESK_BUILD_TESTS=OFF -DFESK_BUILD_BENCH=OFF
//   cmake --build build-fuzz --target fuzz_dns_reply
//   ASAN_OPTIONS=detect_leaks=0 build-fuzz/test/fuzz/fuzz_dns_reply \
//       -max_total_time=60 -max_len=1024
// A bounded run by hand; never part of CI. Leak checks stay off: the
// engine frees its heap at collections and is never torn down here, which
// the leak checker takes for leaks. c-ares is the system's uninstrumented
// library, so coverage guidance sees only our side of the conversion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/engine.h"
#include "fuzz_engine.h"
#include "net/dns_query.h"

namespace {

constexpr int kTypes[] = {255, 1, 28, 257, 5, 15, 2, 16, 33, 12, 35, 6};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Engine* engine_state = fuzz::TheEngine();
  if (size == 0) return 0;
  engine::Isolate* isolate = engine_state->isolate;
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = engine_state->context;
  const int type = kTypes[data[0] % (sizeof(kTypes) / sizeof(kTypes[0]))];
  const std::vector<unsigned char> answer(data + 1, data + size);
  engine::Local<engine::Value> result;
  engine::Local<engine::Value> extra;
  (void)fesk::ConvertDnsReply(isolate, context, type, answer, &result, &extra);
  return 0;
}
