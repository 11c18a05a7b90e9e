// The compression constants: what the built-in scripts hand to the
// compression streams (modes, flush values, zlib settings and their bounds,
// Brotli operations and parameter keys) and what they get back (zlib
// return codes, Brotli decoder results and error codes).
//
// Easy to get wrong: the names of the zlib return codes are the code texts
// the zlib codec reports (ZlibCodeText), so both come from one table here.
// The names are those of the libraries' own headers, with the stream modes
// and the bounds named after the values they bound.
//
// Choices: chunk sizes are a setting of the scripts alone: at least 64
// bytes, at most 0xFFFFFFFF (one write's output range), 16 KiB by default.
#include "encoding/compression_constants.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <zlib.h>

#include "core/binding_methods.h"
#include "encoding/compression_stream.h"
#include "encoding/zlib_codec.h"

namespace fesk {

namespace {

struct CompressionConstant {
  const char* name;
  double value;
};

#define Z(name) {#name, static_cast<double>(name)}

const CompressionConstant kBeforeReturnCodes[] = {
    Z(Z_NO_FLUSH), Z(Z_PARTIAL_FLUSH), Z(Z_SYNC_FLUSH), Z(Z_FULL_FLUSH), Z(Z_FINISH), Z(Z_BLOCK),
};

const int kReturnCodes[] = {Z_OK,           Z_STREAM_END, Z_NEED_DICT,
                            Z_ERRNO,        Z_STREAM_ERROR, Z_DATA_ERROR,
                            Z_MEM_ERROR,    Z_BUF_ERROR,  Z_VERSION_ERROR};

const CompressionConstant kAfterReturnCodes[] = {
    Z(Z_NO_COMPRESSION),
    Z(Z_BEST_SPEED),
    Z(Z_BEST_COMPRESSION),
    Z(Z_DEFAULT_COMPRESSION),
    Z(Z_FILTERED),
    Z(Z_HUFFMAN_ONLY),
    Z(Z_RLE),
    Z(Z_FIXED),
    Z(Z_DEFAULT_STRATEGY),
    Z(ZLIB_VERNUM),
    {"DEFLATE", kModeDeflate},
    {"INFLATE", kModeInflate},
    {"GZIP", kModeGzip},
    {"GUNZIP", kModeGunzip},
    {"DEFLATERAW", kModeDeflateRaw},
    {"INFLATERAW", kModeInflateRaw},
    {"UNZIP", kModeUnzip},
    {"BROTLI_DECODE", kModeBrotliDecode},
    {"BROTLI_ENCODE", kModeBrotliEncode},
    {"Z_MIN_WINDOWBITS", 8},
    {"Z_MAX_WINDOWBITS", 15},
    {"Z_DEFAULT_WINDOWBITS", 15},
    {"Z_MIN_CHUNK", 64},
    {"Z_MAX_CHUNK", 4294967295.0},
    {"Z_DEFAULT_CHUNK", 16 * 1024},
    {"Z_MIN_MEMLEVEL", 1},
    {"Z_MAX_MEMLEVEL", 9},
    {"Z_DEFAULT_MEMLEVEL", 8},
    {"Z_MIN_LEVEL", -1},
    {"Z_MAX_LEVEL", 9},
    {"Z_DEFAULT_LEVEL", Z_DEFAULT_COMPRESSION},
    Z(BROTLI_OPERATION_PROCESS),
    Z(BROTLI_OPERATION_FLUSH),
    Z(BROTLI_OPERATION_FINISH),
    Z(BROTLI_OPERATION_EMIT_METADATA),
    Z(BROTLI_PARAM_MODE),
    Z(BROTLI_MODE_GENERIC),
    Z(BROTLI_MODE_TEXT),
    Z(BROTLI_MODE_FONT),
    Z(BROTLI_DEFAULT_MODE),
    Z(BROTLI_PARAM_QUALITY),
    Z(BROTLI_MIN_QUALITY),
    Z(BROTLI_MAX_QUALITY),
    Z(BROTLI_DEFAULT_QUALITY),
    Z(BROTLI_PARAM_LGWIN),
    Z(BROTLI_MIN_WINDOW_BITS),
    Z(BROTLI_MAX_WINDOW_BITS),
    Z(BROTLI_LARGE_MAX_WINDOW_BITS),
    Z(BROTLI_DEFAULT_WINDOW),
    Z(BROTLI_PARAM_LGBLOCK),
    Z(BROTLI_MIN_INPUT_BLOCK_BITS),
    Z(BROTLI_MAX_INPUT_BLOCK_BITS),
    Z(BROTLI_PARAM_DISABLE_LITERAL_CONTEXT_MODELING),
    Z(BROTLI_PARAM_SIZE_HINT),
    Z(BROTLI_PARAM_LARGE_WINDOW),
    Z(BROTLI_PARAM_NPOSTFIX),
    Z(BROTLI_PARAM_NDIRECT),
    Z(BROTLI_DECODER_RESULT_ERROR),
    Z(BROTLI_DECODER_RESULT_SUCCESS),
    Z(BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT),
    Z(BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT),
    Z(BROTLI_DECODER_PARAM_DISABLE_RING_BUFFER_REALLOCATION),
    Z(BROTLI_DECODER_PARAM_LARGE_WINDOW),
// The decoder's codes, success and its errors, in the library's order.
#define FESK_BROTLI_CODE(prefix, name, value) {"BROTLI_DECODER" #prefix #name, value},
    BROTLI_DECODER_ERROR_CODES_LIST(FESK_BROTLI_CODE, )
#undef FESK_BROTLI_CODE
};

#undef Z

void Define(engine::Isolate* isolate, engine::Local<engine::Object> group, const char* name,
            double value) {
  DefineReadOnlyProperty(isolate->GetCurrentContext(), group, name,
                         engine::Number::New(isolate, value));
}

}  // namespace

void DefineCompressionConstants(engine::Local<engine::Object> group) {
  engine::Isolate* isolate = engine::Isolate::GetCurrent();
  for (const CompressionConstant& c : kBeforeReturnCodes) Define(isolate, group, c.name, c.value);
  for (int code : kReturnCodes) Define(isolate, group, ZlibCodeText(code), code);
  for (const CompressionConstant& c : kAfterReturnCodes) Define(isolate, group, c.name, c.value);
}

}  // namespace fesk
