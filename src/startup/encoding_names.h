// Encoding names: the text a script passes as an encoding ("utf8", "hex",
// "base64url", ...) turned into the encoding's number.
//
// Names match without regard to ASCII letter case and only whole: "utf8 " or
// "hexa" select the caller's default, as does the empty text.
#ifndef FESK_STARTUP_ENCODING_NAMES_H_
#define FESK_STARTUP_ENCODING_NAMES_H_

#include "encoding/encoding_id.h"
#include "engine/engine.h"

namespace fesk {

// The encoding `name` selects, or `defaultEncoding` when it selects none.
ByteEncoding ParseEncodingName(const char* name, ByteEncoding defaultEncoding);

// The encoding a script value names: a string is parsed as a name; any other
// value (and a string that names none) gives `defaultEncoding`.
ByteEncoding ParseEncodingArg(engine::Isolate* isolate, engine::Local<engine::Value> value,
                              ByteEncoding defaultEncoding);

}  // namespace fesk

#endif  // FESK_STARTUP_ENCODING_NAMES_H_
