// The Brotli codecs; see brotli_codec.h.
#include "encoding/brotli_codec.h"

#include <cstring>

#include "core/binding_methods.h"
#include "core/assert.h"

namespace fesk {

namespace {

// Init also fills params_ with this value before copying the script's array over it. No parameter
// can be given this value on purpose, because Restart skips it.
constexpr uint32_t kKeepDefault = 0xFFFFFFFF;

constexpr CodecError kInitFailed = {"Initialization failed", "ERR_BROTLI_INITIALIZATION_FAILED",
                                    -1};
constexpr CodecError kParamFailed = {"Initialization failed", "ERR_BROTLI_PARAM_SET_FAILED", -1};
constexpr CodecError kCompressionFailed = {"Compression failed", "ERR_BROTLI_COMPRESSION_FAILED",
                                           -1};
// Only the message is fixed here: ErrorAfterWork takes the code and number from the decoder.
constexpr char kDecompressionFailed[] = "Decompression failed";
// Brotli has no error of its own for truncated input, so this borrows zlib's name and number.
constexpr CodecError kUnexpectedEnd = {"unexpected end of file", "Z_BUF_ERROR", -5};

}  // namespace

// Shared by Init and Reset. The old instance goes even when creation fails, leaving instance_
// null, which Work refuses by assertion. A refused parameter leaves the new instance in place,
// with the keys before it applied.
template <typename Library, typename InstanceType>
bool BrotliCodec<Library, InstanceType>::Restart(Stream* stream) {
  Instance* instance = Library::Create(opaque_);
  DestroyInstance();
  instance_ = instance;
  if (instance == nullptr) {
    stream->EmitError(kInitFailed);
    return false;
  }
  // The index is the library's parameter key. If key 2 of five is refused, params_ shrinks to keys
  // 0 and 1, and a later Reset applies just those two.
  for (uint32_t key = 0; key < params_.size(); ++key) {
    if (params_[key] == kKeepDefault) continue;
    if (!Library::SetParameter(instance, key, params_[key])) {
      // This key and the later ones are not applied, now or at a reset.
      params_.resize(key);
      stream->EmitError(kParamFailed);
      return false;
    }
  }
  return true;
}

template <typename Library, typename InstanceType>
void BrotliCodec<Library, InstanceType>::Init(const Info& info) {
  Stream* self = BindingObject::Unwrap<Stream>(info.This());
  if (self == nullptr) return;
  if (self->write_in_progress()) return ThrowInvalidState(info.GetIsolate(), kCodecBusy);
  CHECK_ARG(info, 0, IsUint32Array);
  CHECK_ARG_IF(info, 1, Stream::IsWriteResult(info[1]), "Uint32Array of 2 elements");
  CHECK_ARG(info, 2, IsFunction);
  self->SetInitialised(info[1].As<engine::Uint32Array>(), info[2].As<engine::Function>());
  BrotliCodec& codec = self->codec();
  // Must be set before Restart, which hands it to the library as the allocator's argument.
  codec.opaque_ = self->memory();
  engine::Local<engine::Uint32Array> array = info[0].As<engine::Uint32Array>();
  codec.params_.assign(array->Length(), kKeepDefault);
  if (!codec.params_.empty()) {
    // The values are copied, so script changes to the array after init don't affect a later Reset.
    memcpy(codec.params_.data(), BufferData(array), codec.params_.size() * sizeof(uint32_t));
  }
  const bool ok = codec.Restart(self);
  self->ReportMemory();
  info.GetReturnValue().Set(ok);
}

template <typename Library, typename InstanceType>
void BrotliCodec<Library, InstanceType>::Reset(const Info& info) {
  Stream* self = BindingObject::Unwrap<Stream>(info.This());
  if (self == nullptr) return;
  if (self->write_in_progress()) return ThrowInvalidState(info.GetIsolate(), kCodecBusy);
  // ForgetError belongs to the derived codec, so it can't be called through the base reference
  // taken next.
  self->codec().ForgetError();
  BrotliCodec& codec = self->codec();
  (void)codec.Restart(self);
  self->ReportMemory();
}

void BrotliDecodeCodec::Work() {
  CHECK_EQ(mode_, kModeBrotliDecode);
  CHECK_NOT_NULL(instance_);
  // The call advances both pointers and lowers both counts, so InputLeft and OutputLeft then tell
  // what remains.
  last_result_ = BrotliDecoderDecompressStream(instance_, &avail_in_, &next_in_, &avail_out_,
                                               &next_out_, nullptr);
  if (last_result_ == BROTLI_DECODER_RESULT_ERROR) {
    // Kept until ForgetError: a later successful call doesn't clear it.
    error_ = BrotliDecoderGetErrorCode(instance_);
    error_string_ = std::string("ERR_") + BrotliDecoderErrorString(error_);
  }
}

CodecError BrotliDecodeCodec::ErrorAfterWork() const {
  if (error_ != BROTLI_DECODER_NO_ERROR) {
    // The code points into error_string_, so it is valid only until that string changes or the
    // codec is destroyed.
    return CodecError{kDecompressionFailed, error_string_.c_str(), static_cast<int>(error_)};
  }
  // Wanting more input is normal for other flush values, since another write may follow.
  if (flush_ == BROTLI_OPERATION_FINISH && last_result_ == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
    return kUnexpectedEnd;
  }
  return CodecError();
}

void BrotliEncodeCodec::Work() {
  CHECK_EQ(mode_, kModeBrotliEncode);
  CHECK_NOT_NULL(instance_);
  last_result_ = BrotliEncoderCompressStream(instance_, static_cast<BrotliEncoderOperation>(flush_),
                                             &avail_in_, &next_in_, &avail_out_, &next_out_,
                                             nullptr) != BROTLI_FALSE;
}

CodecError BrotliEncodeCodec::ErrorAfterWork() const {
  return last_result_ ? CodecError() : kCompressionFailed;
}

// The template members are defined in this file, so both instantiations must be made here, after
// the definitions.
template class BrotliCodec<BrotliDecodeCodec, BrotliDecoderState>;
template class BrotliCodec<BrotliEncodeCodec, BrotliEncoderState>;

}  // namespace fesk
