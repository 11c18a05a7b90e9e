// The histogram library on its own, against values worked out from the
// layout by hand: with 1, 2 and 3 significant figures the sub-bucket count
// is 32, 256 and 2048, so values below it are exact and each later bucket
// doubles the width of its sub-buckets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "fhist.h"

namespace {

struct Histogram {
  Histogram(int64_t lowest, int64_t highest, int32_t figures)
      : h(fhist_init(lowest, highest, figures)) {}
  ~Histogram() { fhist_close(h); }
  fhist* operator->() const { return h; }
  fhist* h;
};

TEST(Histogram, SubBucketBoundaries) {
  struct Case {
    int64_t lowest;
    int32_t figures;
    int64_t value, low, high;
  } cases[] = {
      {1, 1, 31, 31, 31},       {1, 1, 32, 32, 33},       {1, 1, 63, 62, 63},
      {1, 1, 64, 64, 67},       {1, 1, 100, 100, 103},    {1, 2, 255, 255, 255},
      {1, 2, 256, 256, 257},    {1, 2, 1000, 1000, 1003}, {1, 3, 2047, 2047, 2047},
      {1, 3, 2048, 2048, 2049}, {1, 3, 5001, 5000, 5003}, {1, 3, 10007, 10000, 10007},
      // A lowest value of 1000 makes the unit 512: sub-buckets start that wide.
      {1000, 3, 1000, 512, 1023},
  };
  for (const Case& c : cases) {
    Histogram h(c.lowest, int64_t{1} << 40, c.figures);
    ASSERT_NE(h.h, nullptr);
    EXPECT_EQ(fhist_lowest_equivalent(h.h, c.value), c.low) << c.figures << " " << c.value;
    EXPECT_EQ(fhist_highest_equivalent(h.h, c.value), c.high) << c.figures << " " << c.value;
  }
}

TEST(Histogram, RefusedOptions) {
  const int64_t cases[][3] = {{0, 100, 3}, {1, 1, 3}, {10, 19, 3}, {1, 100, 0}, {1, 100, 6}};
  for (const auto& c : cases) {
    EXPECT_EQ(fhist_init(c[0], c[1], static_cast<int32_t>(c[2])), nullptr) << c[0] << " " << c[1];
  }
}

TEST(Histogram, RangeAndSize) {
  // Buckets of 32 (width 1), 32-63 (2) and 64-127 (4): 4 * 16 slots.
  Histogram h(1, 127, 1);
  EXPECT_EQ(h->counts_len, 64);
  EXPECT_EQ(fhist_memory_size(h.h), sizeof(fhist) + 64 * sizeof(int64_t));
  EXPECT_EQ(fhist_min(h.h), INT64_MAX);
  EXPECT_EQ(fhist_max(h.h), 0);
  EXPECT_TRUE(std::isnan(fhist_mean(h.h)));
  EXPECT_TRUE(fhist_record(h.h, 127));
  EXPECT_FALSE(fhist_record(h.h, 128));
  EXPECT_FALSE(fhist_record(h.h, -1));
  // Above the highest value but inside the last bucket: still refused.
  Histogram g(1, 100, 1);
  EXPECT_TRUE(fhist_record(g.h, 100));
  EXPECT_FALSE(fhist_record(g.h, 101));
  EXPECT_EQ(g->total_count, 1);
  EXPECT_TRUE(fhist_record(g.h, 0));
  EXPECT_EQ(fhist_min(g.h), 0);
  EXPECT_EQ(fhist_max(g.h), 103);  // the top of 100's sub-bucket
  fhist_reset(g.h);
  EXPECT_EQ(g->total_count, 0);
  EXPECT_EQ(fhist_max(g.h), 0);
}

TEST(Histogram, StatisticsAndPercentiles) {
  Histogram h(1, 100000, 3);
  for (int64_t v = 1; v <= 4; ++v) EXPECT_TRUE(fhist_record(h.h, v));
  EXPECT_EQ(fhist_min(h.h), 1);
  EXPECT_EQ(fhist_max(h.h), 4);
  EXPECT_DOUBLE_EQ(fhist_mean(h.h), 2.5);
  EXPECT_DOUBLE_EQ(fhist_stddev(h.h), std::sqrt(1.25));
  const std::pair<double, int64_t> percentiles[] = {
      {0, 1}, {25, 1}, {37.5, 2}, {50, 2}, {62.5, 3}, {75, 3}, {87.5, 4}, {100, 4}, {250, 4}};
  for (const auto& [p, value] : percentiles) {
    EXPECT_EQ(fhist_value_at_percentile(h.h, p), value) << p;
  }
  // A wide value reports the top of its sub-bucket (width 4 from 4096).
  EXPECT_TRUE(fhist_record(h.h, 5001));
  EXPECT_EQ(fhist_value_at_percentile(h.h, 100), 5003);
}

std::vector<std::pair<double, int64_t>> Steps(const fhist* h) {
  std::vector<std::pair<double, int64_t>> steps;
  fhist_iter iter;
  fhist_iter_percentile_init(&iter, h, 1);
  while (fhist_iter_next(&iter)) steps.emplace_back(iter.percentile, iter.value);
  return steps;
}

TEST(Histogram, PercentileIteration) {
  Histogram h(1, 100000, 3);
  using Steps_ = std::vector<std::pair<double, int64_t>>;
  EXPECT_EQ(Steps(h.h), (Steps_{{100, 0}}));
  for (int64_t v = 1; v <= 4; ++v) fhist_record(h.h, v);
  // One step per half distance to 100: 0, 50, 75, 87.5, then 100.
  EXPECT_EQ(Steps(h.h), (Steps_{{0, 1}, {50, 2}, {75, 3}, {87.5, 4}, {100, 4}}));
  // 1 once and 10 seven times: the slot of 10 reaches 100 at once, so the
  // next step is the last.
  Histogram g(1, 100000, 3);
  fhist_record(g.h, 1);
  fhist_record_n(g.h, 10, 7);
  EXPECT_EQ(Steps(g.h), (Steps_{{0, 1}, {50, 10}, {100, 10}}));
}

TEST(Histogram, AddCountsWhatFitsAndReturnsTheRest) {
  Histogram from(1, 100000, 3), into(1, 63, 1);
  fhist_record_n(from.h, 10, 3);
  fhist_record_n(from.h, 100, 2);
  EXPECT_EQ(fhist_add(into.h, from.h), 2);
  EXPECT_EQ(into->total_count, 3);
  EXPECT_EQ(fhist_max(into.h), 10);
  Histogram same(1, 100000, 3);
  EXPECT_EQ(fhist_add(same.h, from.h), 0);
  EXPECT_EQ(same->total_count, 5);
  EXPECT_EQ(fhist_value_at_percentile(same.h, 100), 100);
}

}  // namespace
