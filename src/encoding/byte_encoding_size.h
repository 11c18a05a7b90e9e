// The storage a script value needs once encoded, for callers that size a
// buffer before they write into it.
#ifndef FESK_ENCODING_BYTE_ENCODING_SIZE_H_
#define FESK_ENCODING_BYTE_ENCODING_SIZE_H_

#include <cstddef>
#include <optional>

#include "engine/engine.h"
#include "startup/encoding_names.h"

namespace fesk {

// An upper bound of the bytes `value`'s string form takes in `encoding`
// (UTF-8: 3 per UTF-16 code unit). Nothing when the conversion to a string
// threw (the exception stays pending).
std::optional<size_t> EncodedStorageSize(engine::Isolate* isolate,
                                         engine::Local<engine::Value> value,
                                         ByteEncoding encoding);

}  // namespace fesk

#endif  // FESK_ENCODING_BYTE_ENCODING_SIZE_H_
