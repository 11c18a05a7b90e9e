// Encoding names: the text a script passes as an encoding ("utf8", "hex",
// "base64url", ...) turned into the encoding's number.
//
// Names match without regard to ASCII letter case and only whole: "utf8 " or
// "hexa" select the caller's default, as does the empty text.
#ifndef FESK_STARTUP_ENCODING_NAMES_H_
#define FESK_STARTUP_ENCODING_NAMES_H_

namespace fesk {

// The byte encodings by number; the numbers are shared with script.
enum ByteEncoding : int {
  kAscii = 0,
  kUtf8 = 1,
  kBase64 = 2,
  kUcs2 = 3,  // UTF-16LE
  kLatin1 = 4,
  kHex = 5,
  kBuffer = 6,
  kBase64Url = 7,
};

// The encoding `name` selects, or `defaultEncoding` when it selects none.
ByteEncoding ParseEncodingName(const char* name, ByteEncoding defaultEncoding);

}  // namespace fesk

#endif  // FESK_STARTUP_ENCODING_NAMES_H_
