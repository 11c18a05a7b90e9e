// Domain names under UTS #46 for the URL host parser: the two conversions
// the Unicode binding also offers to script, without the script objects.
#ifndef FESK_ENCODING_UNICODE_BINDING_H_
#define FESK_ENCODING_UNICODE_BINDING_H_

#include <cstddef>
#include <string>

namespace fesk {

enum class IdnaMode {
  kDefault,  // the URL host parser's: hyphen and length errors are ignored
  kLenient,  // every error bit is ignored; only a library failure counts
  kStrict,   // STD3 rules, and length errors count
};

// The ASCII form of the domain `input` (UTF-8), in `output`; false (and
// `output` empty) when the name is refused.
bool IdnaToAscii(const char* input, size_t length, IdnaMode mode, std::string* output);
// The Unicode form (UTF-8) of `input`; false (and `output` empty) only when
// the library fails, whatever the name's error bits.
bool IdnaToUnicode(const char* input, size_t length, std::string* output);

}  // namespace fesk

#endif  // FESK_ENCODING_UNICODE_BINDING_H_
