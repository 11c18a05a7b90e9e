// Encoding names: the text a script passes as an encoding ("utf8", "hex",
// "base64url", ...) turned into the encoding's number; and the entry points
// through which native callers (and embedders) use the byte encodings
// directly, without a binding in between.
//
// Names match without regard to ASCII letter case and only whole: "utf8 " or
// "hexa" select the caller's default, as does the empty text.
#ifndef FESK_ENCODING_ENCODING_NAMES_H_
#define FESK_ENCODING_ENCODING_NAMES_H_

#include <cstddef>
#include <cstdint>

#include "encoding/encoding_id.h"
#include "engine/engine.h"

namespace fesk {

// The encoding `name` selects, or `defaultEncoding` when it selects none.
ByteEncoding ParseEncodingName(const char* name, ByteEncoding defaultEncoding);

// The encoding a script value names: a string is parsed as a name; any other
// value (and a string that names none) gives `defaultEncoding`.
ByteEncoding ParseEncodingArg(engine::Isolate* isolate, engine::Local<engine::Value> value,
                              ByteEncoding defaultEncoding);

// The bytes `value` takes in `encoding`, or -1 when that cannot be
// computed (its conversion to a string threw).
long EncodedByteSize(engine::Isolate* isolate, engine::Local<engine::Value> value,
                     ByteEncoding encoding);
// Writes `value` in `encoding` into at most `length` bytes of `buffer`; the
// bytes written. A byte view is copied as it is; any other value is
// converted to a string first (0 bytes when that throws).
size_t WriteEncodedBytes(engine::Isolate* isolate, char* buffer, size_t length,
                         engine::Local<engine::Value> value, ByteEncoding encoding);
// `length` bytes as a string in `encoding` (a buffer for kBuffer). Not for
// kUcs2: 16-bit text has EncodeUnitsAsValue. Failing to make the value is
// fatal, as for any allocation the caller cannot recover from.
engine::Local<engine::Value> EncodeBytesAsValue(engine::Isolate* isolate, const char* bytes,
                                                size_t length, ByteEncoding encoding);
engine::Local<engine::String> EncodeUnitsAsValue(engine::Isolate* isolate, const uint16_t* units,
                                                 size_t count);

}  // namespace fesk

#endif  // FESK_ENCODING_ENCODING_NAMES_H_
