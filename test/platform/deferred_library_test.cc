// The first-use loader (tools/deferred_stubs.py and platform's
// deferred_library.cc), through stubs generated for a small library of the
// tree (fixtures/deferred_sample.c) that this program does not link: the
// first call into it loads it with every argument of that call intact, it is
// loaded once however many threads make a first call at once, and a library
// that cannot be found ends the program with its name.
//
// Every test case runs in a process of its own, so each test's first call is
// the one that loads the library.
#include <gtest/gtest.h>

#ifndef FESK_TEST_NO_DEFERRED_STUBS
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

extern "C" {
int sample_setups(void);
int64_t sample_add(int64_t a, int64_t b);
double sample_everything(int64_t i0, double d0, int64_t i1, double d1, int64_t i2, double d2,
                         int64_t i3, double d3, int64_t i4, double d4, int64_t i5, double d5,
                         double d6, double d7, int64_t i6, double d8, int64_t i7, double d9);
double sample_sum(int count, ...);
struct SampleBig {
  int64_t v[5];
};
SampleBig sample_big(int64_t seed);
int sample_apply(int (*f)(int), int x);
int64_t absent_sample_add(int64_t a, int64_t b);
}

namespace {

constexpr char kSample[] = "libfesk_deferred_sample.so.1";

bool SampleLoaded() {
  void* handle = dlopen(kSample, RTLD_LAZY | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// Each case is the first call of its own process (or the first in the file
// when the binary runs every case at once).
TEST(DeferredLibrary, LoadedByTheFirstCallWithEveryArgumentIntact) {
  ASSERT_FALSE(SampleLoaded());
  const double expected = 1 * 1 + 2 * 2 + 3 * 3 + 4 * 4 + 5 * 5 + 6 * 6 + 7 * 7 + 8 * 8 +
                          100 * (0.5 * 1 + 1.5 * 2 + 2.5 * 3 + 3.5 * 4 + 4.5 * 5 + 5.5 * 6 +
                                 6.5 * 7 + 7.5 * 8 + 8.5 * 9 + 9.5 * 10);
  EXPECT_EQ(sample_everything(1, 0.5, 2, 1.5, 3, 2.5, 4, 3.5, 5, 4.5, 6, 5.5, 6.5, 7.5, 7, 8.5, 8,
                              9.5),
            expected);
  EXPECT_TRUE(SampleLoaded());
  EXPECT_EQ(sample_setups(), 1);
  EXPECT_EQ(sample_add(40, 2), 42);
}

TEST(DeferredLibrary, FirstCallOfAVariadicFunction) {
  EXPECT_EQ(sample_sum(4, 1.0, 2.0, 3.0, 4.0), 1.0 + 4.0 + 9.0 + 16.0);
  EXPECT_EQ(sample_sum(0), 0.0);
}

TEST(DeferredLibrary, FirstCallReturningInMemoryAndCallingBack) {
  SampleBig big = sample_big(3);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(big.v[i], 3 * (i + 1));
  EXPECT_EQ(sample_apply([](int x) { return x * 2; }, 20), 41);
}

TEST(DeferredLibrary, ThreadsCallingAtOnceLoadItOnce) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<int64_t> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      results[t] = t % 2 == 0 ? sample_add(t, 1000) : sample_big(t).v[4];
    });
  }
  while (ready.load() != kThreads) std::this_thread::yield();
  go = true;
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], t % 2 == 0 ? t + 1000 : 5 * t) << t;
  EXPECT_EQ(sample_setups(), 1);
}

TEST(DeferredLibrary, ALibraryThatCannotBeFoundEndsTheProgramWithItsName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(absent_sample_add(1, 2), testing::ExitedWithCode(127),
              "^fesk: error loading shared library libfesk_deferred_absent\\.so\\.1: "
              ".*No such file");
}

}  // namespace
#endif  // FESK_TEST_NO_DEFERRED_STUBS
