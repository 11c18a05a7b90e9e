// ZlibCodec; see zlib_codec.h.
#include "encoding/zlib_codec.h"

#include <cstdio>
#include <cstring>

#include "core/binding_methods.h"
#include "core/assert.h"
#include "core/memory_graph.h"

namespace fesk {

namespace {

// A gzip member starts with these two bytes; Work compares them one at a time, because a write may
// end between them.
constexpr uint8_t kGzipId1 = 0x1f;
constexpr uint8_t kGzipId2 = 0x8b;

constexpr char kInitArgumentsWarning[] =
    "fesk: a zlib stream's init was called with 5 arguments; it takes 7 "
    "(window bits, level, memory level, strategy, write result, write callback, "
    "dictionary)\n";
constexpr char kUnexpectedEnd[] = "unexpected end of file";
constexpr char kMissingDictionary[] = "Missing dictionary";
constexpr char kBadDictionary[] = "Bad dictionary";
constexpr char kZlibFailed[] = "Zlib error";
constexpr char kDictionaryFailed[] = "Failed to set dictionary";
constexpr char kInitBeforeParams[] = "Failed to init stream before set parameters";
constexpr char kParamsFailed[] = "Failed to set parameters";
constexpr char kInitBeforeReset[] = "Failed to init stream before reset";
constexpr char kResetFailed[] = "Failed to reset stream";

bool IsDeflateMode(int mode) {
  return mode == kModeDeflate || mode == kModeGzip || mode == kModeDeflateRaw;
}
bool IsInflateMode(int mode) {
  return mode == kModeInflate || mode == kModeGunzip || mode == kModeInflateRaw ||
         mode == kModeUnzip;
}

}  // namespace

// The texts are string literals, so ErrorFor can keep the pointer without owning it. Values
// outside the list give Z_UNKNOWN_ERROR.
const char* ZlibCodeText(int err) {
  switch (err) {
    case Z_OK: return "Z_OK";
    case Z_STREAM_END: return "Z_STREAM_END";
    case Z_NEED_DICT: return "Z_NEED_DICT";
    case Z_ERRNO: return "Z_ERRNO";
    case Z_STREAM_ERROR: return "Z_STREAM_ERROR";
    case Z_DATA_ERROR: return "Z_DATA_ERROR";
    case Z_MEM_ERROR: return "Z_MEM_ERROR";
    case Z_BUF_ERROR: return "Z_BUF_ERROR";
    case Z_VERSION_ERROR: return "Z_VERSION_ERROR";
  }
  return "Z_UNKNOWN_ERROR";
}

// Zeroing the stream leaves msg null, which ErrorFor relies on when set-up is refused before zlib
// has touched the stream.
ZlibCodec::ZlibCodec() {
  CHECK_EQ(uv_mutex_init(&lock_), 0);
  memset(&strm_, 0, sizeof(strm_));
}

ZlibCodec::~ZlibCodec() { uv_mutex_destroy(&lock_); }

// Answers true when this call attempted the set-up, whether or not it worked, and false when the
// stream was already set up. Callers therefore test the answer together with err_: after false,
// err_ is only what an earlier operation left.
bool ZlibCodec::EnsureInitialised() {
  uv_mutex_lock(&lock_);
  if (zlib_initialised_) {
    uv_mutex_unlock(&lock_);
    return false;
  }
  // A closed stream, or one whose set-up failed, has no mode left: its
  // params() or reset() from script fails as a set-up would.
  if (mode_ < kModeDeflate || mode_ > kModeUnzip) {
    err_ = Z_STREAM_ERROR;
    uv_mutex_unlock(&lock_);
    return true;
  }
  if (IsDeflateMode(mode_)) {
    err_ = deflateInit2(&strm_, level_, Z_DEFLATED, window_bits_, mem_level_, strategy_);
  } else {
    err_ = inflateInit2(&strm_, window_bits_);
  }
  if (err_ != Z_OK) {
    // Swapping with an empty vector gives the memory back, which clear() need not do. With the
    // mode gone as well, the next operation stops at the mode check above instead of trying again.
    std::vector<uint8_t>().swap(dictionary_);
    mode_ = kModeNone;
    uv_mutex_unlock(&lock_);
    return true;
  }
  // A failure stays in err_, where the caller finds it.
  (void)SetDictionary();
  zlib_initialised_ = true;
  uv_mutex_unlock(&lock_);
  return true;
}

// Modes that match neither branch keep Z_OK: gzip has no preset dictionary, and the wrapped
// decompressions get theirs in Work. An empty dictionary returns before err_ is touched.
CodecError ZlibCodec::SetDictionary() {
  if (dictionary_.empty()) return CodecError();
  err_ = Z_OK;
  if (mode_ == kModeDeflate || mode_ == kModeDeflateRaw) {
    err_ = deflateSetDictionary(&strm_, dictionary_.data(), static_cast<uInt>(dictionary_.size()));
  } else if (mode_ == kModeInflateRaw) {
    err_ = inflateSetDictionary(&strm_, dictionary_.data(), static_cast<uInt>(dictionary_.size()));
  }
  if (err_ != Z_OK) return ErrorFor(kDictionaryFailed);
  return CodecError();
}

// Serves both the script's reset and the step between gzip members in Work. zlib's reset keeps the
// settings and the stream's buffers but forgets the dictionary, so it is set again at the end.
CodecError ZlibCodec::ResetStream() {
  if (EnsureInitialised() && err_ != Z_OK) return ErrorFor(kInitBeforeReset);
  err_ = Z_OK;
  if (IsDeflateMode(mode_)) {
    err_ = deflateReset(&strm_);
  } else if (IsInflateMode(mode_)) {
    err_ = inflateReset(&strm_);
  }
  if (err_ != Z_OK) return ErrorFor(kResetFailed);
  return SetDictionary();
}

CodecError ZlibCodec::ErrorFor(const char* default_message) const {
  CodecError error;
  // zlib's own message is more exact than the caller's text, so it wins when there is one.
  error.message = strm_.msg != nullptr ? strm_.msg : default_message;
  error.code = ZlibCodeText(err_);
  error.err = err_;
  CHECK_NOT_NULL(error.message);
  return error;
}

// Reports nothing itself: the outcome stays in err_ for ErrorAfterWork, and the progress in the
// stream's avail counts. A failed set-up returns before any data is touched.
void ZlibCodec::Work() {
  if (EnsureInitialised() && err_ != Z_OK) return;
  CHECK(mode_ >= kModeDeflate && mode_ <= kModeUnzip);
  if (IsDeflateMode(mode_)) {
    err_ = deflate(&strm_, flush_);
    return;
  }
  if (mode_ == kModeUnzip) {
    // Only looked at: zlib reads either header itself (window bits + 32);
    // the decision picks the rules below.
    const Bytef* next = strm_.avail_in > 0 ? strm_.next_in : nullptr;
    uInt left = strm_.avail_in;
    // With 1f 8b in one write, next moves to the second byte and both tests run now. With 1f
    // alone, left falls to 0 and the mode stays kModeUnzip; the next write skips this test and
    // compares its first byte with 8b below.
    if (gzip_id_bytes_read_ == 0 && next != nullptr) {
      if (*next == kGzipId1) {
        gzip_id_bytes_read_ = 1;
        ++next;
        --left;
      } else {
        mode_ = kModeInflate;
      }
    }
    if (mode_ == kModeUnzip && gzip_id_bytes_read_ == 1 && left > 0) {
      if (*next == kGzipId2) {
        gzip_id_bytes_read_ = 2;
        mode_ = kModeGunzip;
      } else {
        mode_ = kModeInflate;
      }
    }
    CHECK(gzip_id_bytes_read_ <= 2);
  }
  err_ = inflate(&strm_, flush_);
  if (mode_ != kModeInflateRaw && err_ == Z_NEED_DICT && !dictionary_.empty()) {
    // inflate has stopped after the zlib header, which names the dictionary by checksum. zlib
    // compares that with ours and answers Z_DATA_ERROR on a mismatch; on a match, the second
    // inflate goes on with the remaining input.
    err_ = inflateSetDictionary(&strm_, dictionary_.data(), static_cast<uInt>(dictionary_.size()));
    if (err_ == Z_OK) {
      err_ = inflate(&strm_, flush_);
    } else if (err_ == Z_DATA_ERROR) {
      // The dictionary is not the one the stream names.
      err_ = Z_NEED_DICT;
    }
  }
  // Further gzip members; a 0 byte after a member is padding and ends it.
  while (strm_.avail_in > 0 && mode_ == kModeGunzip && err_ == Z_STREAM_END &&
         strm_.next_in[0] != 0) {
    (void)ResetStream();
    err_ = inflate(&strm_, flush_);
  }
}

CodecError ZlibCodec::ErrorAfterWork() const {
  switch (err_) {
    case Z_OK:
    case Z_BUF_ERROR:
      // Z_BUF_ERROR only means that no progress was possible. Under Z_FINISH, output room left
      // over means the input ran out before the stream's end; with avail_out at 0, the stream may
      // merely need another output buffer.
      if (strm_.avail_out != 0 && flush_ == Z_FINISH) return ErrorFor(kUnexpectedEnd);
      return CodecError();
    case Z_STREAM_END:
      return CodecError();
    case Z_NEED_DICT:
      return ErrorFor(dictionary_.empty() ? kMissingDictionary : kBadDictionary);
    default:
      return ErrorFor(kZlibFailed);
  }
}

void ZlibCodec::Close() {
  // Taking the mutex waits for a set-up that is running on another thread, so the flag read here
  // is settled. A stream that was never set up has nothing to end.
  uv_mutex_lock(&lock_);
  const bool initialised = zlib_initialised_;
  uv_mutex_unlock(&lock_);
  if (initialised) {
    // A second close finds mode 0 and calls nothing.
    CHECK_LE(mode_, kModeUnzip);
    int status = Z_OK;
    if (IsDeflateMode(mode_)) {
      status = deflateEnd(&strm_);
    } else if (IsInflateMode(mode_)) {
      status = inflateEnd(&strm_);
    }
    // Z_DATA_ERROR: the stream was ended in the middle of its data.
    CHECK(status == Z_OK || status == Z_DATA_ERROR);
  }
  std::vector<uint8_t>().swap(dictionary_);
  mode_ = kModeNone;
}

void ZlibCodec::MemoryInfo(MemoryGraph* graph) const {
  if (!dictionary_.empty()) {
    graph->AddVertex("zlib_dictionary", sizeof(dictionary_) + dictionary_.size(), "dictionary");
  }
}

// The settings are stored only after all arguments have been converted and checked. The mode is
// not an argument: it must be set already, as the window check and the adjustments below depend on
// it.
void ZlibCodec::Init(const Info& info) {
  if (info.Length() == 5) fputs(kInitArgumentsWarning, stderr);
  CHECK_ARG_COUNT(info, 7);
  Stream* self = BindingObject::Unwrap<Stream>(info.This());
  if (self == nullptr) return;
  if (self->write_in_progress()) return ThrowInvalidState(info.GetIsolate(), kCodecBusy);
  engine::Local<engine::Context> context = info.GetIsolate()->GetCurrentContext();
  uint32_t window_bits, mem_level, strategy;
  int32_t level;
  if (!info[0]->Uint32Value(context).To(&window_bits)) return;
  if (!info[1]->Int32Value(context).To(&level)) return;
  if (!info[2]->Uint32Value(context).To(&mem_level)) return;
  if (!info[3]->Uint32Value(context).To(&strategy)) return;
  CHECK_ARG_IF(info, 4, Stream::IsWriteResult(info[4]), "Uint32Array of 2 elements");
  CHECK_ARG(info, 5, IsFunction);
  ZlibCodec& codec = self->codec();
  const int mode = codec.mode_;
  // 0 tells zlib to take the window size from the stream's header, so raw decompression and every
  // compression mode must name one. 8 to 15 are powers of two, from 256 bytes to 32 KiB.
  CHECK_ARG_IF(info, 0,
               (window_bits == 0 &&
                (mode == kModeInflate || mode == kModeGunzip || mode == kModeUnzip)) ||
                   (window_bits >= 8 && window_bits <= 15),
               "window size of this mode");
  CHECK_ARG_IF(info, 1, level >= -1 && level <= 9, "level from -1 to 9");
  CHECK_ARG_IF(info, 2, mem_level >= 1 && mem_level <= 9, "memory level from 1 to 9");
  // The value is unsigned, so a negative argument wraps to a large number and fails this one
  // comparison.
  CHECK_ARG_IF(info, 3, strategy <= Z_FIXED, "strategy");
  // The bytes are copied because zlib reads them long after this call, possibly on another thread.
  // An argument that is no buffer view means no dictionary.
  std::vector<uint8_t> dictionary;
  if (IsBufferView(info[6])) {
    const size_t length = BufferLength(info[6]);
    if (length > 0) {
      const auto* data = reinterpret_cast<const uint8_t*>(BufferData(info[6]));
      dictionary.assign(data, data + length);
    }
  }

  self->SetInitialised(info[4].As<engine::Uint32Array>(), info[5].As<engine::Function>());
  // These must be in place before set-up, which allocates through them. CodecFree lowers the count
  // that opaque points to.
  codec.strm_.zalloc = CodecAllocateItems;
  codec.strm_.zfree = CodecFree;
  codec.strm_.opaque = self->memory();

  codec.level_ = level;
  codec.window_bits_ = static_cast<int>(window_bits);
  codec.mem_level_ = static_cast<int>(mem_level);
  codec.strategy_ = static_cast<int>(strategy);
  codec.err_ = Z_OK;
  codec.flush_ = Z_NO_FLUSH;
  // For example, 15 becomes 31 for gzip, 47 for detection and -15 for raw; 0 becomes 16 or 32.
  if (mode == kModeGzip || mode == kModeGunzip) codec.window_bits_ += 16;
  if (mode == kModeUnzip) codec.window_bits_ += 32;
  if (mode == kModeDeflateRaw || mode == kModeInflateRaw) codec.window_bits_ *= -1;
  // Work overwrites mode_ once it has detected the format, so Reset needs this separate record.
  codec.detects_ = mode == kModeUnzip;
  codec.dictionary_ = std::move(dictionary);
  self->ReportMemory();
}

void ZlibCodec::Params(const Info& info) {
  CHECK_ARG_COUNT(info, 2);
  Stream* self = BindingObject::Unwrap<Stream>(info.This());
  if (self == nullptr) return;
  if (self->write_in_progress()) return ThrowInvalidState(info.GetIsolate(), kCodecBusy);
  engine::Local<engine::Context> context = info.GetIsolate()->GetCurrentContext();
  int32_t level, strategy;
  if (!info[0]->Int32Value(context).To(&level)) return;
  if (!info[1]->Int32Value(context).To(&strategy)) return;
  ZlibCodec& codec = self->codec();
  CodecError error;
  if (codec.EnsureInitialised() && codec.err_ != Z_OK) {
    error = codec.ErrorFor(kInitBeforeParams);
  } else {
    // Decompression has no parameters to change, so there the call succeeds without effect.
    codec.err_ = Z_OK;
    // Every compression mode, gzip included: deflateParams knows no wrapper.
    if (IsDeflateMode(codec.mode_)) codec.err_ = deflateParams(&codec.strm_, level, strategy);
    // deflateParams may first compress pending input with the old settings; Z_BUF_ERROR says that
    // the output room was too small for that, and it is not reported.
    if (codec.err_ != Z_OK && codec.err_ != Z_BUF_ERROR) error = codec.ErrorFor(kParamsFailed);
  }
  if (error.IsError()) self->EmitError(error);
  self->ReportMemory();
}

void ZlibCodec::Reset(const Info& info) {
  Stream* self = BindingObject::Unwrap<Stream>(info.This());
  if (self == nullptr) return;
  if (self->write_in_progress()) return ThrowInvalidState(info.GetIsolate(), kCodecBusy);
  ZlibCodec& codec = self->codec();
  // Without the kModeNone test, a closed stream would get a mode back. The stored window bits
  // still carry the +32, so zlib accepts either header again.
  if (codec.detects_ && codec.mode_ != kModeNone) {
    // Detect anew: the next input may be of the other kind.
    codec.mode_ = kModeUnzip;
    codec.gzip_id_bytes_read_ = 0;
  }
  const CodecError error = codec.ResetStream();
  if (error.IsError()) self->EmitError(error);
  self->ReportMemory();
}

}  // namespace fesk
