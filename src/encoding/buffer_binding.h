// Shared by the files of the buffer binding (buffer_binding.cc, the glue
// and the string methods; buffer_ops.cc, comparing, copying, filling and
// swapping; buffer_index_of.cc, searching): the argument readers, the errors
// scripts can cause, and the native methods the glue installs.
//
// The methods trust the built-in buffer script for the shape of internal
// arguments (assertions); what user values can cause (a non-buffer, a
// negative index, a range that no longer fits after a conversion ran
// script) is a thrown coded error or a refusal, never a write out of bounds.
// Arguments are converted before any byte pointer is taken, so script run
// by a conversion cannot leave a pointer stale.
#ifndef FESK_ENCODING_BUFFER_BINDING_H_
#define FESK_ENCODING_BUFFER_BINDING_H_

#include <cstddef>
#include <cstdint>

#include "engine/engine.h"

namespace fesk {
namespace buffer_binding {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// Argument `index` as a byte index: `default_value` when undefined, else its
// integer value. False when an exception is pending: the conversion threw,
// or the value is negative (index-out-of-range).
[[nodiscard]] bool ReadIndexArgument(const Info& info, int index, size_t default_value,
                                     size_t* out);

void ThrowNotABuffer(engine::Isolate* isolate);
void ThrowIndexOutOfRange(engine::Isolate* isolate);

// Where an index-of search starts, or -1 when it cannot match at all.
int64_t ClampSearchOffset(int64_t length, int64_t offset, int64_t needle_length, bool forward);

// buffer_ops.cc
void Compare(const Info& info);
void CompareRanges(const Info& info);
void Copy(const Info& info);
void CopyArrayBuffer(const Info& info);
void Concat(const Info& info);
void Fill(const Info& info);
void Swap16(const Info& info);
void Swap32(const Info& info);
void Swap64(const Info& info);

// buffer_index_of.cc
void IndexOfBuffer(const Info& info);
void IndexOfByte(const Info& info);
void IndexOfString(const Info& info);

}  // namespace buffer_binding
}  // namespace fesk

#endif  // FESK_ENCODING_BUFFER_BINDING_H_
