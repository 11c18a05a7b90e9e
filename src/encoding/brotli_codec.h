// The codecs of the two Brotli stream classes: BrotliDecodeCodec (mode 8)
// and BrotliEncodeCodec (mode 9). Each owns one library instance made with
// the stream's allocator and set up from a parameter array (element i is the
// value of key i; 0xFFFFFFFF leaves key i at its default).
//
// Easy to get wrong: the decoder ignores the write's flush value, except
// that a finishing write (2) that leaves the decoder wanting more input is
// an unexpected end; the encoder takes the flush value as its operation.
//
// Choices: reset makes a new instance with the parameters given at init (so
// a reset stream behaves like a fresh one, large-window decoding included)
// and forgets an earlier decoder error, which would otherwise fail every
// later write.
#ifndef FESK_ENCODING_BROTLI_CODEC_H_
#define FESK_ENCODING_BROTLI_CODEC_H_

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstdint>
#include <string>
#include <vector>

#include "encoding/compression_stream.h"

namespace fesk {

class MemoryGraph;

// What both Brotli codecs share; `Library` supplies the create, destroy and
// set-parameter calls for its instance type.
template <typename Library, typename InstanceType>
class BrotliCodec {
 public:
  using Info = engine::FunctionCallbackInfo<engine::Value>;
  using Instance = InstanceType;
  using Stream = CodecStream<Library>;
  static constexpr const char* kLibraryMemoryName = "brotli_memory";

  BrotliCodec() = default;
  ~BrotliCodec() { DestroyInstance(); }
  BrotliCodec(const BrotliCodec&) = delete;
  BrotliCodec& operator=(const BrotliCodec&) = delete;

  void set_mode(int mode) { mode_ = mode; }
  int mode() const { return mode_; }
  void SetBuffers(const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t out_length,
                  uint32_t flush) {
    next_in_ = in;
    avail_in_ = in_length;
    next_out_ = out;
    avail_out_ = out_length;
    flush_ = static_cast<int>(flush);
  }
  uint32_t InputLeft() const { return static_cast<uint32_t>(avail_in_); }
  uint32_t OutputLeft() const { return static_cast<uint32_t>(avail_out_); }
  void Close() {
    DestroyInstance();
    mode_ = kModeNone;
  }
  void MemoryInfo(MemoryGraph*) const {}

  // Script methods (params does nothing for Brotli).
  static void Init(const Info& info);
  static void Params(const Info&) {}
  static void Reset(const Info& info);

 protected:
  // A new instance in place of the old one, with the stored parameters;
  // false after the failure has been reported.
  bool Restart(Stream* stream);
  void DestroyInstance() {
    if (instance_ != nullptr) Library::Destroy(instance_);
    instance_ = nullptr;
  }

  int mode_ = kModeNone;
  const uint8_t* next_in_ = nullptr;
  uint8_t* next_out_ = nullptr;
  size_t avail_in_ = 0;
  size_t avail_out_ = 0;
  int flush_ = 0;
  void* opaque_ = nullptr;
  std::vector<uint32_t> params_;
  Instance* instance_ = nullptr;
};

class BrotliDecodeCodec : public BrotliCodec<BrotliDecodeCodec, BrotliDecoderState> {
 public:
  static constexpr const char* kClassName = "BrotliDecoder";
  static constexpr const char* kDiagnosticName = "BrotliDecoderStream";
  static bool AcceptsMode(int mode) { return mode == kModeBrotliDecode; }

  static Instance* Create(void* opaque) {
    return BrotliDecoderCreateInstance(CodecAllocate, CodecFree, opaque);
  }
  static void Destroy(Instance* instance) { BrotliDecoderDestroyInstance(instance); }
  static bool SetParameter(Instance* instance, uint32_t key, uint32_t value) {
    return BrotliDecoderSetParameter(instance, static_cast<BrotliDecoderParameter>(key), value);
  }

  void Work();
  CodecError ErrorAfterWork() const;
  void ForgetError() {
    last_result_ = BROTLI_DECODER_RESULT_SUCCESS;
    error_ = BROTLI_DECODER_NO_ERROR;
    error_string_.clear();
  }

 private:
  BrotliDecoderResult last_result_ = BROTLI_DECODER_RESULT_SUCCESS;
  BrotliDecoderErrorCode error_ = BROTLI_DECODER_NO_ERROR;
  std::string error_string_;
};

class BrotliEncodeCodec : public BrotliCodec<BrotliEncodeCodec, BrotliEncoderState> {
 public:
  static constexpr const char* kClassName = "BrotliEncoder";
  static constexpr const char* kDiagnosticName = "BrotliEncoderStream";
  static bool AcceptsMode(int mode) { return mode == kModeBrotliEncode; }

  static Instance* Create(void* opaque) {
    return BrotliEncoderCreateInstance(CodecAllocate, CodecFree, opaque);
  }
  static void Destroy(Instance* instance) { BrotliEncoderDestroyInstance(instance); }
  static bool SetParameter(Instance* instance, uint32_t key, uint32_t value) {
    return BrotliEncoderSetParameter(instance, static_cast<BrotliEncoderParameter>(key), value);
  }

  void Work();
  CodecError ErrorAfterWork() const;
  void ForgetError() { last_result_ = true; }

 private:
  bool last_result_ = false;
};

}  // namespace fesk

#endif  // FESK_ENCODING_BROTLI_CODEC_H_
