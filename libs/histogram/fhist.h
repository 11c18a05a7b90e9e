/* fhist: a high-dynamic-range histogram of non-negative integers.
 *
 * Values from a lowest discernible value up to a highest trackable value
 * are counted with a fixed relative precision of 1, 2, 3, 4 or 5 significant
 * decimal figures. The counts form buckets; each bucket holds the same number
 * of sub-buckets and covers twice the value range of the one before, so a
 * sub-bucket of bucket b spans 2^(b + unit magnitude) values. The first
 * bucket uses all its sub-buckets, every later one only its upper half (the
 * lower half would repeat the previous bucket), which is why the counts
 * array holds (bucket count + 1) * half the sub-bucket count slots.
 *
 * Plain C, no allocation beyond init, no locking: callers that share a
 * histogram between threads serialise every call themselves.
 */
#ifndef FESK_LIBS_HISTOGRAM_H_
#define FESK_LIBS_HISTOGRAM_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct fhist {
  int64_t lowest_discernible_value;
  int64_t highest_trackable_value;
  int32_t significant_figures;
  int32_t unit_magnitude;
  int32_t sub_bucket_half_count_magnitude;
  int32_t sub_bucket_count;
  int32_t sub_bucket_half_count;
  int64_t sub_bucket_mask;
  int32_t bucket_count;
  int32_t counts_len;
  int64_t min_value; /* INT64_MAX while no non-zero value was recorded */
  int64_t max_value; /* 0 while nothing was recorded */
  int64_t total_count;
  int64_t counts[];
};

/* NULL when the options are refused (lowest < 1, figures outside 1..5,
 * highest < 2 * lowest) or memory ran out. */
struct fhist* fhist_init(int64_t lowest, int64_t highest, int32_t significant_figures);
void fhist_close(struct fhist* h);
void fhist_reset(struct fhist* h);
/* The bytes the histogram occupies. */
size_t fhist_memory_size(const struct fhist* h);

/* False, with nothing counted, for a negative value or one above the
 * highest trackable value (even where its sub-bucket would exist). */
bool fhist_record(struct fhist* h, int64_t value);
bool fhist_record_n(struct fhist* h, int64_t value, int64_t count);
/* Adds every count of `from` to `h`; returns the number of values `h`
 * could not take. */
int64_t fhist_add(struct fhist* h, const struct fhist* from);

/* The smallest and largest recorded values, as the lowest and the highest
 * value of their sub-buckets; INT64_MAX and 0 when nothing was recorded. */
int64_t fhist_min(const struct fhist* h);
int64_t fhist_max(const struct fhist* h);
/* Over the middle value of each sub-bucket; NaN when nothing was recorded. */
double fhist_mean(const struct fhist* h);
double fhist_stddev(const struct fhist* h);
/* The highest value of the sub-bucket where the count reaches `percentile`
 * (0 to 100, larger is read as 100) of all; the lowest one for 0. */
int64_t fhist_value_at_percentile(const struct fhist* h, double percentile);

/* Sub-bucket arithmetic, exposed for tests and callers that print ranges. */
int64_t fhist_lowest_equivalent(const struct fhist* h, int64_t value);
int64_t fhist_highest_equivalent(const struct fhist* h, int64_t value);

/* Walks the percentiles: each step reports a percentile and the highest
 * value reached by it. Steps come closer together towards 100: between
 * 100 - 100/2^k and 100 - 100/2^(k+1) there are `ticks_per_half_distance`
 * of them. The last step is always 100. */
struct fhist_iter {
  const struct fhist* h;
  int32_t counts_index;
  int64_t total_count;
  int64_t count;
  int64_t cumulative_count;
  int64_t bucket_value;
  int32_t ticks_per_half_distance;
  double percentile_to_iterate_to;
  bool seen_last_value;
  /* The current step. */
  double percentile;
  int64_t value;
};
void fhist_iter_percentile_init(struct fhist_iter* iter, const struct fhist* h,
                                int32_t ticks_per_half_distance);
bool fhist_iter_next(struct fhist_iter* iter);

#ifdef __cplusplus
}
#endif

#endif /* FESK_LIBS_HISTOGRAM_H_ */
