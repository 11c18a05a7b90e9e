// EncodedStorageSize; see byte_encoding_size.h. Only the encodings the
// runtime core needs so far are sized; the buffer binding adds the others.
#include "encoding/byte_encoding_size.h"

#include "core/assert.h"

namespace fesk {

std::optional<size_t> EncodedStorageSize(engine::Isolate* isolate,
                                         engine::Local<engine::Value> value,
                                         ByteEncoding encoding) {
  engine::HandleScope scope(isolate);
  engine::Local<engine::String> text;
  if (!value->ToString(isolate->GetCurrentContext()).ToLocal(&text)) return std::nullopt;
  size_t length = static_cast<size_t>(text->Length());
  switch (encoding) {
    case kUtf8:
      return 3 * length;
    case kUcs2:
      return 2 * length;
    case kAscii:
    case kLatin1:
      return length;
    default:
      UNREACHABLE();
  }
}

}  // namespace fesk
