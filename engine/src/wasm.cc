// Streaming WebAssembly compilation (engine/wasm.h) over the engine's
// stream-consumer interface.
//
// The engine calls ConsumeStream with a StreamConsumer once the source of
// WebAssembly.compileStreaming / instantiateStreaming has resolved; the host
// callback receives a WasmStreaming that feeds that consumer. The engine
// compiles on its helper threads and settles the promise from a Dispatchable
// that platform.cc runs on the isolate's thread.
//
// Easy to get wrong:
//  - once the consumer has been ended (streamEnd, streamError, or a
//    consumeChunk that returned false) the engine may free it at any time:
//    Impl forgets it before making the call that ends it;
//  - the engine's shutdown waits for every consumer it handed out to be
//    ended, so DisposeWasm ends the open ones before the platform shuts the
//    engine's tasks down (a stream the host forgot would hang disposal);
//  - the engine's error carries only a number, passed back to
//    ReportStreamError on the isolate's thread: Abort keeps its reason here
//    under a fresh number, and 0 is the engine's own number for "out of
//    memory";
//  - the consume callback must not fail once the consumer was handed to the
//    host: the engine would free it while it may already compile. A host
//    callback that throws aborts the stream with what it threw;
//  - from the start of the code section to the end of the stream the
//    engine compiles on a helper task that waits for the host's bytes; the
//    platform bridge hears of it, so that a host draining its worker tasks
//    does not wait for that one;
//  - the end of the stream does not wake that task while it waits for code
//    bytes: a module cut off inside its code section would hang the
//    compilation (and the isolate's disposal). Impl follows the module's
//    sections as bytes pass, and ends such a stream with the CompileError
//    itself.
#include "internal.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "engine/wasm.h"

namespace engine {

namespace internal {

namespace {

// Numbers given to streamError. 0 belongs to the engine.
constexpr size_t kAbandonedCode = 1;  // the last handle went before the end
constexpr size_t kDisposedCode = 2;   // the isolate went (never reported)
constexpr size_t kTruncatedCode = 3;  // the end came inside the code section
constexpr size_t kFirstReasonCode = 4;

constexpr uint8_t kCodeSectionId = 10;
constexpr size_t kPreambleLength = 8;  // magic and version

}  // namespace

struct WasmState {
  WasmStreamingCallback callback = nullptr;
  // The request whose callback runs now: Unpack answers for it alone.
  std::shared_ptr<WasmStreaming>* unpacking = nullptr;
  std::unordered_set<WasmStreaming::Impl*> open;
  // Reasons of aborted streams whose rejection has not run yet.
  std::unordered_map<size_t, Global<Value>> reasons;
  size_t next_code = kFirstReasonCode;
};

namespace {

WasmState* State(IsolateImpl* iso) {
  if (iso->wasm == nullptr) iso->wasm = new WasmState();
  return iso->wasm;
}

}  // namespace
}  // namespace internal

class WasmStreaming::Impl {
 public:
  Impl(internal::IsolateImpl* iso, JS::StreamConsumer* consumer)
      : iso_(iso), consumer_(consumer) {
    internal::State(iso)->open.insert(this);
  }
  ~Impl() { Error(internal::kAbandonedCode); }

  void Chunk(const uint8_t* bytes, size_t size) {
    if (consumer_ == nullptr) return;
    got_bytes_ = true;
    Follow(bytes, size);
    // The engine refuses only when it has rejected the promise already.
    if (!consumer_->consumeChunk(bytes, size)) Forget();
  }

  void End() {
    if (part_ == Part::kPayload && section_id_ == internal::kCodeSectionId) {
      Error(internal::kTruncatedCode);
      return;
    }
    JS::StreamConsumer* consumer = Forget();
    if (consumer != nullptr) consumer->streamEnd();
  }

  void Error(size_t code) {
    JS::StreamConsumer* consumer = Forget();
    if (consumer != nullptr) consumer->streamError(code);
  }

  void Abort(Local<Value> reason) {
    if (consumer_ == nullptr) return;
    internal::WasmState* state = internal::State(iso_);
    size_t code = state->next_code++;
    if (state->next_code == 0) state->next_code = internal::kFirstReasonCode;
    state->reasons[code].Reset(iso_->api(), reason);
    Error(code);
  }

  void Url(const char* url, size_t length) {
    // The engine takes URLs only before the first chunk.
    if (consumer_ == nullptr || got_bytes_) return;
    std::string text(url, length);
    consumer_->noteResponseURLs(text.c_str(), nullptr);
  }

 private:
  // Where the stream is in the module's layout: the preamble, then sections
  // of an id byte, a LEB128 size and that many bytes. A malformed size stops
  // the following (the engine refuses the module then).
  enum class Part { kPreamble, kId, kSize, kPayload, kLost };

  void Follow(const uint8_t* bytes, size_t size) {
    while (size > 0 && part_ != Part::kLost) {
      switch (part_) {
        case Part::kPreamble: {
          size_t take = std::min(size, internal::kPreambleLength - preamble_seen_);
          preamble_seen_ += take;
          bytes += take;
          size -= take;
          if (preamble_seen_ == internal::kPreambleLength) part_ = Part::kId;
          break;
        }
        case Part::kId:
          section_id_ = *bytes++;
          --size;
          section_left_ = 0;
          size_shift_ = 0;
          part_ = Part::kSize;
          break;
        case Part::kSize: {
          uint8_t byte = *bytes++;
          --size;
          section_left_ |= uint64_t{byte & 0x7fu} << size_shift_;
          size_shift_ += 7;
          if ((byte & 0x80) == 0) {
            part_ = section_left_ == 0 ? Part::kId : Part::kPayload;
            // The engine starts its compiler task on this chunk.
            if (section_id_ == internal::kCodeSectionId && !holds_helper_) {
              holds_helper_ = true;
              internal::NoteWorkerTasksWaitForHost(1);
            }
          } else if (size_shift_ >= 35) {
            part_ = Part::kLost;
          }
          break;
        }
        case Part::kPayload: {
          uint64_t take = std::min<uint64_t>(size, section_left_);
          section_left_ -= take;
          bytes += take;
          size -= take;
          if (section_left_ == 0) part_ = Part::kId;
          break;
        }
        case Part::kLost:
          break;
      }
    }
  }

  JS::StreamConsumer* Forget() {
    JS::StreamConsumer* consumer = consumer_;
    if (consumer != nullptr) {
      consumer_ = nullptr;
      iso_->wasm->open.erase(this);
      if (holds_helper_) internal::NoteWorkerTasksWaitForHost(-1);
    }
    return consumer;
  }

  internal::IsolateImpl* const iso_;
  JS::StreamConsumer* consumer_;
  bool got_bytes_ = false;
  bool holds_helper_ = false;
  Part part_ = Part::kPreamble;
  size_t preamble_seen_ = 0;
  uint8_t section_id_ = 0;
  uint64_t section_left_ = 0;
  int size_shift_ = 0;
};

WasmStreaming::WasmStreaming(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WasmStreaming::~WasmStreaming() = default;

void WasmStreaming::OnBytesReceived(const uint8_t* bytes, size_t size) {
  impl_->Chunk(bytes, size);
}

void WasmStreaming::Finish(bool) { impl_->End(); }

void WasmStreaming::Abort(Local<Value> exception) { impl_->Abort(exception); }

void WasmStreaming::SetUrl(const char* url, size_t length) { impl_->Url(url, length); }

std::shared_ptr<WasmStreaming> WasmStreaming::Unpack(Isolate* isolate, Local<Value> value) {
  internal::WasmState* state = internal::IsolateImpl::From(isolate)->wasm;
  if (state == nullptr || state->unpacking == nullptr || value.IsEmpty() ||
      !value->IsExternal() || value.As<External>()->Value() != state->unpacking) {
    return nullptr;
  }
  return *state->unpacking;
}

void Isolate::SetWasmStreamingCallback(WasmStreamingCallback callback) {
  internal::State(internal::IsolateImpl::From(this))->callback = callback;
}

namespace internal {

namespace {

bool ConsumeStream(JSContext* cx, JS::HandleObject source, JS::MimeType,
                   JS::StreamConsumer* consumer) {
  IsolateImpl* iso = IsolateImpl::Current();
  WasmState* state = State(iso);
  if (state->callback == nullptr) {
    JS_ReportErrorASCII(cx, "WebAssembly streaming compilation is not available here");
    return false;
  }
  // From here on the consumer is the host's: this returns true.
  auto streaming = std::make_shared<WasmStreaming>(
      std::unique_ptr<WasmStreaming::Impl>(new WasmStreaming::Impl(iso, consumer)));
  {
    HandleScope scope(iso->api());
    ++iso->call_depth;
    MaybeStressGC(iso);
    Address* args = iso->NewSlot(Bits(JS::ObjectValue(*source)));
    Address* data = reinterpret_cast<Address*>(*External::New(iso->api(), &streaming));
    Address* rval = iso->NewSlot(Bits(JS::UndefinedValue()));
    std::shared_ptr<WasmStreaming>* previous = state->unpacking;
    state->unpacking = &streaming;
    auto* receiver = reinterpret_cast<Address*>(
        reinterpret_cast<uintptr_t>(iso->NewSlot(Bits(JS::UndefinedValue()))) | kLazyReceiver);
    FunctionCallbackInfo<Value> info(iso->api(), args, 1, receiver, nullptr, data, rval);
    state->callback(info);
    state->unpacking = previous;
    --iso->call_depth;
  }
  if (JS_IsExceptionPending(cx)) {
    JS::RootedValue exception(cx);
    bool got = JS_GetPendingException(cx, &exception);
    JS_ClearPendingException(cx);
    // A stream that was ended already settles the promise by its own end.
    if (got) {
      HandleScope scope(iso->api());
      streaming->Abort(L<Value>(iso, exception));
    }
  }
  return true;
}

void ReportStreamError(JSContext* cx, size_t code) {
  IsolateImpl* iso = IsolateImpl::Current();
  WasmState* state = iso->wasm;
  if (state != nullptr) {
    auto found = state->reasons.find(code);
    if (found != state->reasons.end()) {
      JS::RootedValue reason(cx);
      {
        HandleScope scope(iso->api());
        reason = V(found->second.Get(iso->api()));
      }
      state->reasons.erase(found);
      JS_SetPendingException(cx, reason);
      return;
    }
  }
  if (code == kTruncatedCode) {
    // The error the engine gives a module cut off anywhere else.
    JS::RootedString message(
        cx, JS_NewStringCopyZ(cx, "wasm validation error: the module ends inside its code section"));
    JS::RootedString file(cx, JS_GetEmptyString(cx));
    JS::Rooted<mozilla::Maybe<JS::Value>> cause(cx, mozilla::Nothing());
    JS::RootedValue error(cx);
    if (message && JS::CreateError(cx, JSEXN_WASMCOMPILEERROR, nullptr, file, 0, 0, nullptr,
                                   message, cause, &error)) {
      JS_SetPendingException(cx, error);
    }
    return;
  }
  JS_ReportErrorASCII(cx, code == kAbandonedCode
                              ? "WebAssembly streaming compilation was abandoned before its end"
                              : "WebAssembly streaming compilation failed");
}

}  // namespace

void InitWasm(IsolateImpl* iso) {
  // The engine defines compileStreaming and instantiateStreaming on every
  // WebAssembly object made after this, when it can also dispatch results
  // to the loop (platform.cc).
  JS::InitConsumeStreamCallback(iso->cx, ConsumeStream, ReportStreamError);
}

void DisposeWasm(IsolateImpl* iso) {
  WasmState* state = iso->wasm;
  if (state == nullptr) return;
  std::vector<WasmStreaming::Impl*> open(state->open.begin(), state->open.end());
  for (WasmStreaming::Impl* impl : open) impl->Error(kDisposedCode);
  state->reasons.clear();
  delete state;
  iso->wasm = nullptr;
}

}  // namespace internal
}  // namespace engine
