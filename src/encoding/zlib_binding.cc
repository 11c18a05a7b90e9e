// The compression binding: the zlib, Brotli encoder and Brotli decoder
// stream classes and the version of the zlib library they were built
// against (ZLIB_VERSION), plus the allocator that
// every codec hands to its library so that the engine learns how much
// memory the codecs hold.
//
// Easy to get wrong: the allocator runs on pool threads during writes, so
// it only adds to an atomic count; CodecStream::ReportMemory moves that
// count to the engine on the loop thread.
#include <zlib.h>

#include <cstdlib>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/process_utils.h"
#include "encoding/brotli_codec.h"
#include "encoding/compression_stream.h"
#include "encoding/zlib_codec.h"

namespace fesk {

namespace {

// Room for the block's total size in front of every block.
constexpr size_t kHeaderSize = 8;

}  // namespace

void* CodecAllocate(void* opaque, size_t size) {
  const size_t total = size + kHeaderSize;
  if (total < size) return nullptr;
  void* block = malloc(total);
  if (block == nullptr) {
    NotifyLowMemory();
    block = malloc(total);
    if (block == nullptr) return nullptr;
  }
  *static_cast<uint64_t*>(block) = total;
  static_cast<CodecMemory*>(opaque)->unreported.fetch_add(static_cast<int64_t>(total));
  return static_cast<char*>(block) + kHeaderSize;
}

void CodecFree(void* opaque, void* address) {
  if (address == nullptr) return;
  char* block = static_cast<char*>(address) - kHeaderSize;
  const uint64_t total = *reinterpret_cast<uint64_t*>(block);
  static_cast<CodecMemory*>(opaque)->unreported.fetch_sub(static_cast<int64_t>(total));
  free(block);
}

namespace {

void InstallZlibVersion(Environment* env, engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  CHECK(target
            ->Set(context,
                  engine::String::NewFromUtf8(isolate, "ZLIB_VERSION",
                                              engine::NewStringType::kInternalized)
                      .ToLocalChecked(),
                  engine::String::NewFromUtf8(isolate, ZLIB_VERSION).ToLocalChecked())
            .FromMaybe(false));
}

const BindingMember kMembers[] = {
    BindingClassMember(CodecStream<ZlibCodec>::kClass),
    BindingClassMember(CodecStream<BrotliEncodeCodec>::kClass),
    BindingClassMember(CodecStream<BrotliDecodeCodec>::kClass),
    BindingInstall(InstallZlibVersion),
};

}  // namespace

FESK_BINDING(zlib, kMembers);

}  // namespace fesk
