// The byte encodings by number. The numbers are shared with script (the
// built-in scripts pass them to the buffer binding, and the string decoder
// keeps one in its state bytes), so they never change.
#ifndef FESK_ENCODING_ENCODING_ID_H_
#define FESK_ENCODING_ENCODING_ID_H_

namespace fesk {

enum ByteEncoding : int {
  kAscii = 0,
  kUtf8 = 1,
  kBase64 = 2,
  kUcs2 = 3,  // UTF-16LE
  kLatin1 = 4,
  kHex = 5,
  kBuffer = 6,  // bytes to bytes: a new buffer rather than a string
  kBase64Url = 7,
};

constexpr int kByteEncodingCount = 8;

inline bool IsByteEncoding(int id) { return id >= 0 && id < kByteEncodingCount; }

}  // namespace fesk

#endif  // FESK_ENCODING_ENCODING_ID_H_
