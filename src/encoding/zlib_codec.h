// ZlibCodec: the codec of the zlib stream class (modes 1 to 7: zlib, gzip
// and raw deflate, each way, and a decompression that tells gzip from zlib
// by the first two bytes). Init only stores the settings; zlib itself is set
// up at the first operation that needs it, on whichever thread that runs,
// under the codec's mutex so that a close cannot race it.
//
// Easy to get wrong:
//  - the window bits handed to zlib already carry the mode: +16 for gzip,
//    +32 for detection, negative for raw;
//  - a dictionary goes to zlib at set-up only for raw streams and zlib-
//    wrapped compression; wrapped decompression takes it when zlib asks;
//  - after a gzip member ends, further input that does not start with a 0
//    byte is the next member: the stream restarts and goes on in the same
//    write.
//
// Choices: a reset of a detecting stream (mode 7) restarts zlib and detects
// anew from the next input, as a fresh stream would; params and reset are
// refused (assertion) while a write runs on the pool, as writes are.
#ifndef FESK_ENCODING_ZLIB_CODEC_H_
#define FESK_ENCODING_ZLIB_CODEC_H_

#include <uv.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "encoding/compression_stream.h"

namespace fesk {

class MemoryGraph;

// The code text of a zlib return value ("Z_DATA_ERROR", ...): the same
// strings as the names of the return-value constants.
const char* ZlibCodeText(int err);

class ZlibCodec {
 public:
  using Info = engine::FunctionCallbackInfo<engine::Value>;
  using Stream = CodecStream<ZlibCodec>;
  static constexpr const char* kClassName = "Zlib";
  static constexpr const char* kDiagnosticName = "ZlibStream";
  static constexpr const char* kLibraryMemoryName = "zlib_memory";
  static bool AcceptsMode(int mode) { return mode >= kModeDeflate && mode <= kModeUnzip; }

  ZlibCodec();
  ~ZlibCodec();
  ZlibCodec(const ZlibCodec&) = delete;
  ZlibCodec& operator=(const ZlibCodec&) = delete;

  void set_mode(int mode) { mode_ = mode; }
  int mode() const { return mode_; }

  void SetBuffers(const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t out_length,
                  uint32_t flush) {
    strm_.next_in = const_cast<Bytef*>(in);
    strm_.avail_in = in_length;
    strm_.next_out = out;
    strm_.avail_out = out_length;
    flush_ = static_cast<int>(flush);
  }
  void Work();
  CodecError ErrorAfterWork() const;
  void Close();
  uint32_t InputLeft() const { return strm_.avail_in; }
  uint32_t OutputLeft() const { return strm_.avail_out; }
  void MemoryInfo(MemoryGraph* graph) const;

  // Script methods.
  static void Init(const Info& info);
  static void Params(const Info& info);
  static void Reset(const Info& info);

 private:
  bool EnsureInitialised();
  CodecError SetDictionary();
  CodecError ResetStream();
  CodecError ErrorFor(const char* default_message) const;

  uv_mutex_t lock_;
  bool zlib_initialised_ = false;
  int err_ = 0;
  int flush_ = 0;
  int level_ = 0;
  int mem_level_ = 0;
  int mode_ = 0;
  int strategy_ = 0;
  int window_bits_ = 0;
  int gzip_id_bytes_read_ = 0;
  bool detects_ = false;  // started as mode 7
  std::vector<uint8_t> dictionary_;
  z_stream strm_;
};

}  // namespace fesk

#endif  // FESK_ENCODING_ZLIB_CODEC_H_
