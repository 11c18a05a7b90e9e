/* fhist; see fhist.h. */
#include "fhist.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Counts integers in a flat array whose slots widen as the values grow, so recording is a few
   shifts and the queries are walks over the slots. A value is split into a bucket and a
   sub-bucket, which counts_index joins into a slot; value_at_index goes back to the lowest value
   of that slot. Recording and adding both end in fhist_record_n, which keeps the counts, the total
   and the extremes in step. The percentile iterator takes the total at its init and then walks the
   slots of the live histogram. */
static int32_t floor_log2(uint64_t value) { return 63 - __builtin_clzll(value); }

/* With 3 figures and a lowest value of 1 the mask is 2047: 5000 needs 13 bits, so its bucket is 13
   - 0 - 11 = 2. ORing in the mask puts small values in bucket 0 and keeps zero away from
   __builtin_clzll, which is undefined for it. */
static int32_t bucket_index(const struct fhist* h, int64_t value) {
  /* The power of two just above the value, at least the sub-bucket range. */
  int32_t pow2ceiling = 64 - __builtin_clzll((uint64_t)(value | h->sub_bucket_mask));
  return pow2ceiling - h->unit_magnitude - (h->sub_bucket_half_count_magnitude + 1);
}

/* Drops the bits the bucket does not resolve: 5000 in bucket 2 gives 5000 >> 2 = 1250. Past bucket
   0 the result lies in the upper half, here 1024 to 2047. */
static int32_t sub_bucket_index(const struct fhist* h, int64_t value, int32_t bucket) {
  return (int32_t)(value >> (bucket + h->unit_magnitude));
}

static int64_t value_from_index(const struct fhist* h, int32_t bucket, int32_t sub_bucket) {
  return (int64_t)sub_bucket << (bucket + h->unit_magnitude);
}

/* The counts slot of a value; may lie outside the counts array. */
static int64_t counts_index(const struct fhist* h, int64_t value) {
  int32_t bucket = bucket_index(h, value);
  int32_t sub_bucket = sub_bucket_index(h, value, bucket);
  /* The base is where the bucket's upper half starts. 5000 gives 3 * 1024 + (1250 - 1024) = 3298;
     a value of 3 gives 1024 + (3 - 1024) = 3, as bucket 0 also uses the slots below its base. */
  int64_t base = (int64_t)(bucket + 1) << h->sub_bucket_half_count_magnitude;
  return base + (sub_bucket - h->sub_bucket_half_count);
}

static int64_t value_at_index(const struct fhist* h, int32_t index) {
  int32_t bucket = (index >> h->sub_bucket_half_count_magnitude) - 1;
  int32_t sub_bucket = (index & (h->sub_bucket_half_count - 1)) + h->sub_bucket_half_count;
  /* Slots below the half count come out as bucket -1; they are the lower half of bucket 0, so the
     half count added above is taken off again. */
  if (bucket < 0) {
    sub_bucket -= h->sub_bucket_half_count;
    bucket = 0;
  }
  return value_from_index(h, bucket, sub_bucket);
}

/* The number of values that share the slot of this one: 4 for 5000 in bucket 2, so 5000 to 5003
   count as equal. */
static int64_t equivalent_range(const struct fhist* h, int64_t value) {
  int32_t bucket = bucket_index(h, value);
  int32_t sub_bucket = sub_bucket_index(h, value, bucket);
  int32_t adjusted = sub_bucket >= h->sub_bucket_count ? bucket + 1 : bucket;
  return (int64_t)1 << (h->unit_magnitude + adjusted);
}

int64_t fhist_lowest_equivalent(const struct fhist* h, int64_t value) {
  int32_t bucket = bucket_index(h, value);
  return value_from_index(h, bucket, sub_bucket_index(h, value, bucket));
}

int64_t fhist_highest_equivalent(const struct fhist* h, int64_t value) {
  return fhist_lowest_equivalent(h, value) + equivalent_range(h, value) - 1;
}

/* The middle stands for the whole slot in the mean and deviation: 5002 for 5000 to 5003, and the
   value itself where the slot is one wide. */
static int64_t median_equivalent(const struct fhist* h, int64_t value) {
  return fhist_lowest_equivalent(h, value) + (equivalent_range(h, value) >> 1);
}

struct fhist* fhist_init(int64_t lowest, int64_t highest, int32_t significant_figures) {
  /* Halving the highest value instead of doubling the lowest keeps this test from overflowing. */
  if (lowest < 1 || significant_figures < 1 || significant_figures > 5 || highest / 2 < lowest) {
    return NULL;
  }
  /* Twice 10^figures, rounded up to a power of two: 3 figures give 2000, then 2048 sub-buckets. In
     the upper half the index is at least 1024, so a slot is never wider than 1/1024 of its values. */
  int64_t single_unit_limit = 2;
  for (int32_t i = 0; i < significant_figures; ++i) single_unit_limit *= 10;
  int32_t sub_bucket_count_magnitude = floor_log2((uint64_t)single_unit_limit);
  if (((int64_t)1 << sub_bucket_count_magnitude) < single_unit_limit) ++sub_bucket_count_magnitude;
  int32_t half_magnitude = sub_bucket_count_magnitude - 1;
  int32_t unit_magnitude = floor_log2((uint64_t)lowest);
  /* Bounds the shift below to 2^61, inside int64_t. */
  if (unit_magnitude + half_magnitude + 1 > 61) return NULL;
  int32_t sub_bucket_count = (int32_t)1 << (half_magnitude + 1);

  /* Buckets until one reaches past the highest value. */
  int64_t smallest_untrackable = (int64_t)sub_bucket_count << unit_magnitude;
  int32_t bucket_count = 1;
  /* For 1 to 3600000 with 3 figures, 2048 doubles 11 times to 4194304, giving 12 buckets and 13 *
     1024 = 13312 slots. */
  while (smallest_untrackable <= highest) {
    /* Another doubling would overflow, so the last bucket is counted and the search ends. */
    if (smallest_untrackable > INT64_MAX / 2) {
      ++bucket_count;
      break;
    }
    smallest_untrackable <<= 1;
    ++bucket_count;
  }
  int32_t counts_len = (bucket_count + 1) * (sub_bucket_count / 2);

  /* The counts sit behind the struct in one block, so a single free releases both. calloc leaves
     the counts, the total and the maximum at zero; only the minimum needs a start value. */
  struct fhist* h = calloc(1, sizeof(struct fhist) + (size_t)counts_len * sizeof(int64_t));
  if (h == NULL) return NULL;
  h->lowest_discernible_value = lowest;
  h->highest_trackable_value = highest;
  h->significant_figures = significant_figures;
  h->unit_magnitude = unit_magnitude;
  h->sub_bucket_half_count_magnitude = half_magnitude;
  h->sub_bucket_count = sub_bucket_count;
  h->sub_bucket_half_count = sub_bucket_count / 2;
  h->sub_bucket_mask = ((int64_t)sub_bucket_count - 1) << unit_magnitude;
  h->bucket_count = bucket_count;
  h->counts_len = counts_len;
  h->min_value = INT64_MAX;
  return h;
}

void fhist_close(struct fhist* h) { free(h); }

void fhist_reset(struct fhist* h) {
  memset(h->counts, 0, (size_t)h->counts_len * sizeof(int64_t));
  h->total_count = 0;
  h->min_value = INT64_MAX;
  h->max_value = 0;
}

size_t fhist_memory_size(const struct fhist* h) {
  return sizeof(struct fhist) + (size_t)h->counts_len * sizeof(int64_t);
}

bool fhist_record_n(struct fhist* h, int64_t value, int64_t count) {
  /* Both refusals come before the first write, so a rejected value leaves the histogram as it was. */
  if (value < 0 || value > h->highest_trackable_value) return false;
  int64_t index = counts_index(h, value);
  if (index < 0 || index >= h->counts_len) return false;
  h->counts[index] += count;
  h->total_count += count;
  /* Zero is kept out of the minimum so that INT64_MAX can mean no non-zero value; fhist_min finds
     zeros through slot 0. */
  if (value != 0 && value < h->min_value) h->min_value = value;
  if (value > h->max_value) h->max_value = value;
  return true;
}

bool fhist_record(struct fhist* h, int64_t value) { return fhist_record_n(h, value, 1); }

/* Records each filled slot again at its lowest value, so the two histograms may have different
   ranges and precision. */
int64_t fhist_add(struct fhist* h, const struct fhist* from) {
  int64_t dropped = 0;
  for (int32_t i = 0; i < from->counts_len; ++i) {
    int64_t count = from->counts[i];
    if (count != 0 && !fhist_record_n(h, value_at_index(from, i), count)) dropped += count;
  }
  return dropped;
}

int64_t fhist_min(const struct fhist* h) {
  if (h->counts[0] > 0) return 0;
  if (h->min_value == INT64_MAX) return INT64_MAX;
  return fhist_lowest_equivalent(h, h->min_value);
}

int64_t fhist_max(const struct fhist* h) {
  return h->max_value == 0 ? 0 : fhist_highest_equivalent(h, h->max_value);
}

double fhist_mean(const struct fhist* h) {
  double total = 0;
  for (int32_t i = 0; i < h->counts_len; ++i) {
    if (h->counts[i] != 0) {
      total += (double)h->counts[i] * (double)median_equivalent(h, value_at_index(h, i));
    }
  }
  /* An empty histogram divides 0.0 by 0.0, which gives the NaN. */
  return total / (double)h->total_count;
}

/* Needs a pass for the mean and a second for the squares; it divides by the full count, not by one
   less. */
double fhist_stddev(const struct fhist* h) {
  double mean = fhist_mean(h);
  double total = 0;
  for (int32_t i = 0; i < h->counts_len; ++i) {
    if (h->counts[i] != 0) {
      double deviation = (double)median_equivalent(h, value_at_index(h, i)) - mean;
      total += deviation * deviation * (double)h->counts[i];
    }
  }
  return sqrt(total / (double)h->total_count);
}

int64_t fhist_value_at_percentile(const struct fhist* h, double percentile) {
  double requested = percentile < 100.0 ? percentile : 100.0;
  /* Negative input becomes 0. A NaN has already failed the comparison above and reads as 100. */
  if (!(requested > 0.0)) requested = 0.0;
  int64_t wanted = (int64_t)(requested / 100.0 * (double)h->total_count + 0.5);
  /* At least one value must be reached, or an empty first slot would satisfy percentile 0 at once. */
  if (wanted < 1) wanted = 1;
  int64_t total = 0;
  for (int32_t i = 0; i < h->counts_len; ++i) {
    total += h->counts[i];
    if (total >= wanted) {
      int64_t value = value_at_index(h, i);
      return requested == 0.0 ? fhist_lowest_equivalent(h, value)
                              : fhist_highest_equivalent(h, value);
    }
  }
  return 0;
}

void fhist_iter_percentile_init(struct fhist_iter* iter, const struct fhist* h,
                                int32_t ticks_per_half_distance) {
  memset(iter, 0, sizeof(*iter));
  iter->h = h;
  iter->counts_index = -1;
  iter->total_count = h->total_count;
  iter->ticks_per_half_distance = ticks_per_half_distance;
}

/* Moves to the next counts slot while values remain. */
static bool iter_move(struct fhist_iter* iter) {
  /* Stops at the slot that completes the total, so empty slots behind it are not visited. */
  if (iter->cumulative_count >= iter->total_count) return false;
  if (++iter->counts_index >= iter->h->counts_len) return false;
  iter->count = iter->h->counts[iter->counts_index];
  iter->cumulative_count += iter->count;
  iter->bucket_value = value_at_index(iter->h, iter->counts_index);
  return true;
}

bool fhist_iter_next(struct fhist_iter* iter) {
  /* All counts are passed: the closing step reports 100 once and keeps the value of the step
     before. */
  if (iter->cumulative_count >= iter->total_count) {
    if (iter->seen_last_value) return false;
    iter->seen_last_value = true;
    iter->percentile = 100.0;
    return true;
  }
  if (iter->counts_index == -1 && !iter_move(iter)) return false;
  /* The current slot is tested before moving on, so a slot holding many values can yield several
     steps in a row. */
  do {
    double reached = 100.0 * (double)iter->cumulative_count / (double)iter->total_count;
    if (iter->count != 0 && iter->percentile_to_iterate_to <= reached) {
      iter->value = fhist_highest_equivalent(iter->h, iter->bucket_value);
      iter->percentile = iter->percentile_to_iterate_to;
      /* The half distance to 100 the step lies in sets the step width. */
      int64_t halvings = (int64_t)(log2(100.0 / (100.0 - iter->percentile_to_iterate_to))) + 1;
      /* With 5 ticks, a step at 0 has 1 halving and moves by 100 / 10 = 10; from 50 on there are 2
         halvings and it moves by 100 / 20 = 5. */
      double ticks = (double)iter->ticks_per_half_distance * pow(2.0, (double)halvings);
      iter->percentile_to_iterate_to += 100.0 / ticks;
      return true;
    }
  } while (iter_move(iter));
  return true;
}
