// The compression group of the constants object.
#ifndef FESK_ENCODING_COMPRESSION_CONSTANTS_H_
#define FESK_ENCODING_COMPRESSION_CONSTANTS_H_

#include "engine/engine.h"

namespace fesk {

// Defines the 107 read-only compression constants on `group`, in the
// current context.
void DefineCompressionConstants(engine::Local<engine::Object> group);

}  // namespace fesk

#endif  // FESK_ENCODING_COMPRESSION_CONSTANTS_H_
