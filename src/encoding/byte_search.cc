// Byte search; see byte_search.h.
//
// Positions are signed 64-bit numbers inside the methods, since the shifts
// the tables give are differences that may be negative. A 16-bit unit picks
// its bad-character entry by its low byte, so units sharing a low byte
// share an entry; an entry then names a later position than the unit's own
// last one, which only makes the shift smaller, never wrong.
#include "encoding/byte_search.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/assert.h"

namespace fesk {

namespace {

// A range of units, read backwards when kReverse: element i is the memory's
// element length - 1 - i.
template <typename Unit, bool kReverse>
class UnitView {
 public:
  UnitView(const Unit* data, size_t length) : data_(data), length_(static_cast<int64_t>(length)) {
    CHECK(data != nullptr && length > 0);
  }
  Unit operator[](int64_t i) const { return kReverse ? data_[length_ - 1 - i] : data_[i]; }
  int64_t length() const { return length_; }
  const Unit* data() const { return data_; }

 private:
  const Unit* data_;
  int64_t length_;
};

// Where the tables start: only the last kTableLength units are covered.
constexpr int64_t kTableLength = 250;

// The first position p >= from, up to subject length - pattern length, where
// the subject holds the pattern's first unit; the subject length when none.
int64_t FindFirstUnit(const UnitView<uint8_t, false>& pattern,
                      const UnitView<uint8_t, false>& subject, int64_t from) {
  const int64_t last = subject.length() - pattern.length();
  if (from > last) return subject.length();
  const void* hit = memchr(subject.data() + from, pattern[0], static_cast<size_t>(last - from + 1));
  return hit == nullptr ? subject.length()
                        : static_cast<const uint8_t*>(hit) - subject.data();
}

int64_t FindFirstUnit(const UnitView<uint8_t, true>& pattern,
                      const UnitView<uint8_t, true>& subject, int64_t from) {
  const int64_t last = subject.length() - pattern.length();
  if (from > last) return subject.length();
  // View positions from..last are memory positions n-1-last .. n-1-from;
  // the first in the view is the last in memory.
  const int64_t n = subject.length();
  const uint8_t* low = subject.data() + (n - 1 - last);
  const void* hit = memrchr(low, pattern[0], static_cast<size_t>(last - from + 1));
  return hit == nullptr ? n : n - 1 - (static_cast<const uint8_t*>(hit) - subject.data());
}

// 16-bit units forwards: a byte search for the larger byte of the unit (the
// one less likely to be 0), each hit checked as a whole unit.
int64_t FindFirstUnit(const UnitView<uint16_t, false>& pattern,
                      const UnitView<uint16_t, false>& subject, int64_t from) {
  const int64_t last = subject.length() - pattern.length();
  const uint16_t first = pattern[0];
  const uint8_t byte = static_cast<uint8_t>(std::max(first >> 8, first & 0xFF));
  const auto* bytes = reinterpret_cast<const uint8_t*>(subject.data());
  int64_t position = from;
  while (position <= last) {
    const void* hit = memchr(bytes + 2 * position, byte, static_cast<size_t>(2 * (last - position + 1)));
    if (hit == nullptr) break;
    position = (static_cast<const uint8_t*>(hit) - bytes) / 2;
    if (subject[position] == first) return position;
    ++position;
  }
  return subject.length();
}

int64_t FindFirstUnit(const UnitView<uint16_t, true>& pattern,
                      const UnitView<uint16_t, true>& subject, int64_t from) {
  const int64_t last = subject.length() - pattern.length();
  const uint16_t first = pattern[0];
  for (int64_t position = from; position <= last; ++position) {
    if (subject[position] == first) return position;
  }
  return subject.length();
}

template <typename Unit, bool kReverse>
class PatternSearch {
 public:
  using View = UnitView<Unit, kReverse>;

  explicit PatternSearch(const View& pattern)
      : pattern_(pattern),
        table_start_(pattern.length() < kTableLength ? 0 : pattern.length() - kTableLength) {
    const int64_t m = pattern.length();
    strategy_ = m == 1 ? Strategy::kSingleUnit : m < 8 ? Strategy::kNaive : Strategy::kAdaptive;
  }

  // The first match at or after `index`, or the subject's length.
  int64_t Search(const View& subject, int64_t index) {
    switch (strategy_) {
      case Strategy::kSingleUnit:
        return FindFirstUnit(pattern_, subject, index);
      case Strategy::kNaive:
        return Naive(subject, index);
      case Strategy::kAdaptive:
        return Adaptive(subject, index);
      case Strategy::kHorspool:
        return Horspool(subject, index);
      case Strategy::kBoyerMoore:
        return BoyerMoore(subject, index);
    }
    UNREACHABLE();
  }

 private:
  enum class Strategy { kHorspool, kBoyerMoore, kAdaptive, kNaive, kSingleUnit };

  static int Slot(Unit unit) { return static_cast<int>(unit & 0xFF); }
  int64_t BadChar(Unit unit) const { return bad_char_[Slot(unit)]; }

  // Whether pattern[from..m) matches the subject at `index`; *matched
  // receives the units that matched from `from` on.
  bool MatchesFrom(const View& subject, int64_t index, int64_t from, int64_t* matched) const {
    int64_t j = from;
    while (j < pattern_.length() && pattern_[j] == subject[index + j]) ++j;
    *matched = j - from;
    return j == pattern_.length();
  }

  int64_t Naive(const View& subject, int64_t index) {
    const int64_t n = subject.length();
    const int64_t last = n - pattern_.length();
    for (int64_t i = index; i <= last; ++i) {
      i = FindFirstUnit(pattern_, subject, i);
      if (i == n) return n;
      int64_t matched;
      if (MatchesFrom(subject, i, 1, &matched)) return i;
    }
    return n;
  }

  // The first-unit scan while it pays; Horspool once the units compared
  // outweigh the positions skipped.
  int64_t Adaptive(const View& subject, int64_t index) {
    const int64_t n = subject.length();
    const int64_t m = pattern_.length();
    const int64_t last = n - m;
    int64_t badness = -10 - 4 * m;
    for (int64_t i = index; i <= last; ++i) {
      ++badness;
      if (badness > 0) {
        FillBadCharTable();
        strategy_ = Strategy::kHorspool;
        return Horspool(subject, i);
      }
      i = FindFirstUnit(pattern_, subject, i);
      if (i == n) return n;
      int64_t matched;
      if (MatchesFrom(subject, i, 1, &matched)) return i;
      badness += matched + 1;
    }
    return n;
  }

  void FillBadCharTable() {
    const int64_t m = pattern_.length();
    std::fill(std::begin(bad_char_), std::end(bad_char_), static_cast<int32_t>(table_start_ - 1));
    for (int64_t k = table_start_; k < m - 1; ++k) bad_char_[Slot(pattern_[k])] = static_cast<int32_t>(k);
  }

  // The bad-character rule: moves *index on until the subject unit under
  // the pattern's last unit equals it; false when that runs off the end.
  // *badness grows by 1 - shift for each move.
  bool AlignLastUnit(const View& subject, int64_t* index, int64_t* badness) const {
    const int64_t m = pattern_.length();
    const int64_t last = subject.length() - m;
    const Unit last_unit = pattern_[m - 1];
    for (Unit c = subject[*index + m - 1]; c != last_unit; c = subject[*index + m - 1]) {
      const int64_t shift = m - 1 - BadChar(c);
      *index += shift;
      *badness += 1 - shift;
      if (*index > last) return false;
    }
    return true;
  }

  int64_t Horspool(const View& subject, int64_t index) {
    const int64_t n = subject.length();
    const int64_t m = pattern_.length();
    const int64_t last_shift = m - 1 - BadChar(pattern_[m - 1]);
    int64_t badness = -m;
    while (index <= n - m) {
      if (!AlignLastUnit(subject, &index, &badness)) return n;
      int64_t j = m - 2;
      while (j >= 0 && pattern_[j] == subject[index + j]) --j;
      if (j < 0) return index;
      index += last_shift;
      badness += (m - j) - last_shift;
      if (badness > 0) {
        BuildGoodSuffixTable();
        strategy_ = Strategy::kBoyerMoore;
        return BoyerMoore(subject, index);
      }
    }
    return n;
  }

  int64_t BoyerMoore(const View& subject, int64_t index) {
    const int64_t n = subject.length();
    const int64_t m = pattern_.length();
    const int64_t last_shift = m - 1 - BadChar(pattern_[m - 1]);
    int64_t unused_badness = 0;
    while (index <= n - m) {
      if (!AlignLastUnit(subject, &index, &unused_badness)) return n;
      int64_t j = m - 1;
      while (j >= 0 && pattern_[j] == subject[index + j]) --j;
      if (j < 0) return index;
      if (j < table_start_) {
        index += last_shift;
      } else {
        const int64_t good_suffix = good_suffix_shift_[j + 1 - table_start_];
        const int64_t bad_char = j - BadChar(subject[index + j]);
        index += std::max(good_suffix, bad_char);
      }
    }
    return n;
  }

  // The good-suffix shifts of pattern positions table_start_..m, and the
  // suffix table they are built from (both indexed from table_start_).
  void BuildGoodSuffixTable() {
    const int64_t m = pattern_.length();
    const int64_t s = table_start_;
    const int64_t length = m - s;
    auto shift = [&](int64_t position) -> int32_t& { return good_suffix_shift_[position - s]; };
    auto suffix_at = [&](int64_t position) -> int32_t& { return suffixes_[position - s]; };
    const Unit last_unit = pattern_[m - 1];

    for (int64_t i = s; i < m; ++i) shift(i) = static_cast<int32_t>(length);
    shift(m) = 1;
    suffix_at(m) = static_cast<int32_t>(m + 1);

    int64_t suffix = m + 1;
    int64_t i = m;
    while (i > s) {
      const Unit c = pattern_[i - 1];
      while (suffix <= m && c != pattern_[suffix - 1]) {
        if (shift(suffix) == length) shift(suffix) = static_cast<int32_t>(suffix - i);
        suffix = suffix_at(suffix);
      }
      --i;
      --suffix;
      suffix_at(i) = static_cast<int32_t>(suffix);
      if (suffix == m) {
        while (i > s && pattern_[i - 1] != last_unit) {
          if (shift(m) == length) shift(m) = static_cast<int32_t>(m - i);
          --i;
          suffix_at(i) = static_cast<int32_t>(m);
        }
        if (i > s) {
          --i;
          --suffix;
          suffix_at(i) = static_cast<int32_t>(suffix);
        }
      }
    }
    if (suffix < m) {
      for (int64_t position = s; position <= m; ++position) {
        if (shift(position) == length) shift(position) = static_cast<int32_t>(suffix - s);
        if (position == suffix) suffix = suffix_at(suffix);
      }
    }
  }

  int32_t bad_char_[256];
  int32_t good_suffix_shift_[kTableLength + 1];
  int32_t suffixes_[kTableLength + 1];
  View pattern_;
  Strategy strategy_;
  int64_t table_start_;
};

template <typename Unit, bool kReverse>
int64_t Find(const Unit* haystack, size_t haystack_length, const Unit* needle,
             size_t needle_length, int64_t start) {
  UnitView<Unit, kReverse> subject(haystack, haystack_length);
  PatternSearch<Unit, kReverse> search(UnitView<Unit, kReverse>(needle, needle_length));
  return search.Search(subject, start);
}

template <typename Unit>
size_t Search(const Unit* haystack, size_t haystack_length, const Unit* needle,
              size_t needle_length, size_t start, bool forward) {
  if (haystack_length < needle_length) return haystack_length;
  const size_t diff = haystack_length - needle_length;
  if (forward) {
    return static_cast<size_t>(Find<Unit, false>(haystack, haystack_length, needle,
                                                 needle_length, static_cast<int64_t>(start)));
  }
  const size_t view_start = start > diff ? 0 : diff - start;
  const auto found = static_cast<size_t>(Find<Unit, true>(
      haystack, haystack_length, needle, needle_length, static_cast<int64_t>(view_start)));
  return found == haystack_length ? haystack_length : diff - found;
}

}  // namespace

size_t SearchBytes(const uint8_t* haystack, size_t haystack_length, const uint8_t* needle,
                   size_t needle_length, size_t start, bool forward) {
  return Search(haystack, haystack_length, needle, needle_length, start, forward);
}

size_t SearchBytes(const uint16_t* haystack, size_t haystack_length, const uint16_t* needle,
                   size_t needle_length, size_t start, bool forward) {
  return Search(haystack, haystack_length, needle, needle_length, start, forward);
}

}  // namespace fesk
