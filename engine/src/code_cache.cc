// Code caches: the engine's encoded stencil behind a header of ours.
//
// The engine's decoder checks its own build id but knows nothing of the
// source, so the header binds a cache to everything that must match: the
// length and hash of the text (a function's body), the parameter list, the
// compile flags (script or function, context extensions or not), the file
// name and offsets (the engine keeps them inside the encoded source, so a
// cache made under another name would report that name), the engine's build
// id, and a checksum of the payload. Any mismatch, or a payload the engine
// cannot decode, sets `rejected` and the compile falls back to source: a
// cache made for other text never runs. A host that built a cache from the
// very text it compiles (`built_with_source`, its own built-in scripts)
// spares the text hash and the payload checksum; the rest is compared. The hashes are 64-bit and not
// cryptographic; a cache is trusted as code, as every code cache is, and the
// header guards against mistakes, not forgery.
//
// Layout, little-endian: magic "FKCC", version tag, flags, text length, text
// hash, parameter hash, origin hash, payload length, payload checksum, build
// id length and bytes padded to 4, then the payload. The decoder needs the
// payload 4-byte aligned; one that is not (a cache sliced out of a larger
// buffer) is copied first.
#include "script_internal.h"

#include <cstring>

namespace engine {
namespace internal {

namespace {

constexpr uint32_t kMagic = 0x4343'4b46;  // "FKCC"
constexpr char kFormat[] = "fesk code cache 1";

inline uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

inline uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// One 8-byte block into the running hash, and the last partial block with
// the final mix: shared by both readings of the text below.
inline uint64_t MixBlock(uint64_t h, uint64_t k) {
  k *= 0x87c37b91114253d5ULL;
  k = Rotl(k, 31);
  k *= 0x4cf5ad432745937fULL;
  h ^= k;
  return Rotl(h, 27) * 5 + 0x52dce729;
}

inline uint64_t Finish(uint64_t h, uint64_t tail) {
  h ^= Mix(tail ^ 0x2545f4914f6cdd1dULL);
  return Mix(h);
}

// A 64-bit hash in the manner of MurmurHash3: fast enough for megabytes of
// source on every consume, good against accidental change.
uint64_t Hash64(const void* data, size_t length, uint64_t seed) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t h = seed ^ (length * 0x9e3779b97f4a7c15ULL);
  while (length >= 8) {
    uint64_t k;
    memcpy(&k, p, 8);
    h = MixBlock(h, k);
    p += 8;
    length -= 8;
  }
  uint64_t tail = 0;
  // Empty input may come as a null pointer, which memcpy may not be given.
  if (length > 0) memcpy(&tail, p, length);
  return Finish(h, tail);
}

// Hash64 of the text's UTF-16 code units as little-endian bytes, read from
// one-byte characters four at a time without widening them into a copy.
uint64_t Hash64OfLatin1AsUtf16(const JS::Latin1Char* p, size_t count, uint64_t seed) {
  uint64_t h = seed ^ (count * 2 * 0x9e3779b97f4a7c15ULL);
  while (count >= 4) {
    uint64_t k = uint64_t{p[0]} | uint64_t{p[1]} << 16 | uint64_t{p[2]} << 32 |
                 uint64_t{p[3]} << 48;
    h = MixBlock(h, k);
    p += 4;
    count -= 4;
  }
  uint64_t tail = 0;
  for (size_t i = 0; i < count; ++i) tail |= uint64_t{p[i]} << (16 * i);
  return Finish(h, tail);
}

struct Header {
  uint32_t magic = kMagic;
  uint32_t version = 0;
  uint32_t flags = 0;
  uint32_t text_length = 0;
  uint64_t text_hash = 0;
  uint64_t params_hash = 0;
  uint64_t origin_hash = 0;
  uint32_t payload_length = 0;
  uint64_t payload_hash = 0;
  std::string build_id;
};

constexpr size_t kFixedSize = 4 * 4 + 8 * 3 + 4 + 8 + 4;

size_t Padded(size_t n) { return (n + 3) & ~size_t{3}; }

size_t HeaderSize(const Header& h) { return kFixedSize + Padded(h.build_id.size()); }

template <typename T>
void Put(uint8_t** p, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) (*p)[i] = static_cast<uint8_t>(value >> (8 * i));
  *p += sizeof(T);
}

template <typename T>
T Get(const uint8_t** p) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>((*p)[i]) << (8 * i);
  *p += sizeof(T);
  return value;
}

void WriteHeader(const Header& h, uint8_t* out) {
  uint8_t* p = out;
  Put(&p, h.magic);
  Put(&p, h.version);
  Put(&p, h.flags);
  Put(&p, h.text_length);
  Put(&p, h.text_hash);
  Put(&p, h.params_hash);
  Put(&p, h.origin_hash);
  Put(&p, h.payload_length);
  Put(&p, h.payload_hash);
  Put(&p, static_cast<uint32_t>(h.build_id.size()));
  memset(p, 0, Padded(h.build_id.size()));
  memcpy(p, h.build_id.data(), h.build_id.size());
}

bool ReadHeader(const uint8_t* data, size_t length, Header* h) {
  if (data == nullptr || length < kFixedSize) return false;
  const uint8_t* p = data;
  h->magic = Get<uint32_t>(&p);
  h->version = Get<uint32_t>(&p);
  h->flags = Get<uint32_t>(&p);
  h->text_length = Get<uint32_t>(&p);
  h->text_hash = Get<uint64_t>(&p);
  h->params_hash = Get<uint64_t>(&p);
  h->origin_hash = Get<uint64_t>(&p);
  h->payload_length = Get<uint32_t>(&p);
  h->payload_hash = Get<uint64_t>(&p);
  uint32_t id_length = Get<uint32_t>(&p);
  if (h->magic != kMagic || Padded(id_length) > length - kFixedSize) return false;
  h->build_id.assign(reinterpret_cast<const char*>(p), id_length);
  return HeaderSize(*h) + h->payload_length == length;
}

bool BuildId(std::string* out) {
  JS::BuildIdCharVector id;
  if (!JS::GetScriptTranscodingBuildId(&id)) return false;
  out->assign(id.begin(), id.end());
  return true;
}

// The header a cache for `key` must carry (all but the payload fields).
bool ExpectedHeader(const CacheKey& key, Header* h) {
  h->version = ScriptCompiler::CachedDataVersionTag();
  h->flags = key.flags;
  h->text_length = static_cast<uint32_t>(key.length);
  h->text_hash = key.text_hashed ? key.text_hash : TextHash(key.text, key.length);
  uint64_t params = Hash64(nullptr, 0, 2);
  if (key.params != nullptr) {
    for (const std::u16string& p : *key.params) {
      params = Hash64(p.data(), p.size() * sizeof(char16_t), params);
    }
  }
  h->params_hash = params;
  int32_t offsets[2] = {key.line_offset, key.column_offset};
  uint64_t origin = Hash64(key.name->data(), key.name->size(), 3);
  h->origin_hash = Hash64(offsets, sizeof(offsets), origin);
  return BuildId(&h->build_id);
}

ScriptCompiler::CachedData* Encode(IsolateImpl* iso, JSObject* info) {
  JSContext* cx = iso->cx;
  std::u16string text;
  CacheKey key;
  JS::Stencil* stencil = StencilForCache(iso, info, &text, &key);
  if (stencil == nullptr) return nullptr;
  JS::TranscodeBuffer payload;
  if (JS::EncodeStencil(cx, stencil, payload) != JS::TranscodeResult::Ok) {
    JS_ClearPendingException(cx);  // asm.js, which the engine cannot encode
    return nullptr;
  }
  Header h;
  if (!ExpectedHeader(key, &h)) return nullptr;
  h.payload_length = static_cast<uint32_t>(payload.length());
  h.payload_hash = Hash64(payload.begin(), payload.length(), 4);
  size_t size = HeaderSize(h) + payload.length();
  if (size > static_cast<size_t>(INT32_MAX)) return nullptr;
  uint8_t* bytes = new uint8_t[size];
  WriteHeader(h, bytes);
  if (payload.length() > 0) memcpy(bytes + HeaderSize(h), payload.begin(), payload.length());
  return new ScriptCompiler::CachedData(bytes, static_cast<int>(size),
                                        ScriptCompiler::CachedData::BufferOwned);
}

}  // namespace

uint64_t TextHash(const char16_t* text, size_t length) {
  return Hash64(text, length * sizeof(char16_t), 1);
}

uint64_t TextHash(const JS::Latin1Char* text, size_t length) {
  return Hash64OfLatin1AsUtf16(text, length, 1);
}

ScriptCompiler::CachedData* EncodeCodeCache(IsolateImpl* iso, JSObject* info) {
  return Encode(iso, info);
}

JS::Stencil* ConsumeCodeCache(JSContext* cx, ScriptCompiler::CachedData* cache,
                              const CacheKey& key) {
  cache->rejected = true;
  Header found, expected;
  if (cache->length <= 0 ||
      !ReadHeader(cache->data, static_cast<size_t>(cache->length), &found)) {
    return nullptr;
  }
  const bool vouched = cache->built_with_source;
  CacheKey checked = key;
  if (vouched) {
    checked.text_hashed = true;
    checked.text_hash = found.text_hash;
  }
  if (!ExpectedHeader(checked, &expected)) return nullptr;
  if (found.version != expected.version || found.flags != expected.flags ||
      found.text_length != expected.text_length || found.text_hash != expected.text_hash ||
      found.params_hash != expected.params_hash || found.origin_hash != expected.origin_hash ||
      found.build_id != expected.build_id) {
    return nullptr;
  }
  const uint8_t* payload = cache->data + HeaderSize(found);
  if (!vouched && Hash64(payload, found.payload_length, 4) != found.payload_hash) return nullptr;
  std::vector<uint8_t> aligned;
  if (!JS::IsTranscodingBytecodeAligned(payload)) {
    aligned.assign(payload, payload + found.payload_length);
    payload = aligned.data();
  }
  JS::DecodeOptions options;
  JS::Stencil* stencil = nullptr;
  JS::TranscodeResult result = JS::DecodeStencil(
      cx, options, JS::TranscodeRange(payload, found.payload_length), &stencil);
  if (result != JS::TranscodeResult::Ok) {
    if (result != JS::TranscodeResult::Throw) JS_ClearPendingException(cx);
    return nullptr;
  }
  // The stencil must own its data: the cache's buffer goes with the source.
  if (JS::StencilIsBorrowed(stencil)) {
    JS::StencilRelease(stencil);
    return nullptr;
  }
  cache->rejected = false;
  return stencil;
}

}  // namespace internal

using internal::IsolateImpl;

ScriptCompiler::CachedData* ScriptCompiler::CreateCodeCache(Local<UnboundScript> unbound_script) {
  return internal::Encode(IsolateImpl::Current(), internal::Obj(*unbound_script));
}

ScriptCompiler::CachedData* ScriptCompiler::CreateCodeCacheForFunction(Local<Function> function) {
  IsolateImpl* iso = IsolateImpl::Current();
  JS::RootedObject fn(iso->cx, internal::Obj(*function));
  JSObject* info = internal::InfoOfCompiledFunction(iso->cx, fn);
  return info == nullptr ? nullptr : internal::Encode(iso, info);
}

uint32_t ScriptCompiler::CachedDataVersionTag() {
  static const uint32_t tag = [] {
    std::string id;
    internal::BuildId(&id);
    uint64_t h = internal::Hash64(internal::kFormat, sizeof(internal::kFormat) - 1, 5);
    const char* version = JS_GetImplementationVersion();
    h = internal::Hash64(version, strlen(version), h);
    h = internal::Hash64(id.data(), id.size(), h);
    return static_cast<uint32_t>(h ^ (h >> 32));
  }();
  return tag;
}

}  // namespace engine
