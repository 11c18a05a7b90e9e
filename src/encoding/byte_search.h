// Byte search: finding a sequence of one-byte or 16-bit units in another,
// forwards from a start index or backwards from it, for the buffer
// binding's index-of methods.
//
// The search picks its method by the pattern's length and upgrades itself
// while it runs when the cheap method does too much work: a scan for the
// first unit (patterns of 1 to 7 units), then the bad-character rule of
// Boyer-Moore-Horspool, then full Boyer-Moore with the good-suffix rule.
// Backward searches run the same methods over reversed views. The tables
// cover only the pattern's last 250 units, so the search object has a fixed
// size and lives on the stack.
#ifndef FESK_ENCODING_BYTE_SEARCH_H_
#define FESK_ENCODING_BYTE_SEARCH_H_

#include <cstddef>
#include <cstdint>

namespace fesk {

// The index of the first match at or after `start` (forward), or of the last
// match at or before it (backward); `haystack_length` when there is none or
// the needle is longer than the haystack. Both ranges must be non-empty.
size_t SearchBytes(const uint8_t* haystack, size_t haystack_length, const uint8_t* needle,
                   size_t needle_length, size_t start, bool forward);
// The same over 16-bit units; lengths and indexes count units.
size_t SearchBytes(const uint16_t* haystack, size_t haystack_length, const uint16_t* needle,
                   size_t needle_length, size_t start, bool forward);

}  // namespace fesk

#endif  // FESK_ENCODING_BYTE_SEARCH_H_
