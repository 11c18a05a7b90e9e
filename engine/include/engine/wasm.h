// Streaming WebAssembly compilation: the engine compiles a module while its
// bytes arrive, and the host feeds it.
//
// When script calls WebAssembly.compileStreaming or instantiateStreaming, the
// engine waits for the source (a promise is resolved first), then calls the
// isolate's WasmStreamingCallback (Isolate::SetWasmStreamingCallback) on the
// isolate's thread with that source as the only argument; an exception the
// callback leaves pending rejects the promise. WasmStreaming::Unpack of the
// call's Data() gives the handle to feed. The host then hands over bytes, in chunks of any size, and
// ends the stream with Finish or Abort. The engine settles the script's
// promise itself, from a task it posts to the isolate's foreground queue
// (engine/platform.h): without a task-platform bridge there is no streaming
// compilation at all.
//
// Easy to get wrong:
//  - a handle is good for one stream: after Finish, Abort, or a chunk the
//    engine refused (the module is already known to be malformed, and the
//    promise is being rejected), every call on it does nothing;
//  - a stream the host never ends holds one of the engine's helper threads
//    once the code section starts; the stream is aborted when its last
//    handle goes or the isolate is disposed, whichever comes first;
//  - a callback that throws ends the stream: the promise rejects with what
//    it threw, unless the stream was ended already.
#ifndef FESK_ENGINE_WASM_H_
#define FESK_ENGINE_WASM_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/callback.h"
#include "engine/handles.h"
#include "engine/isolate.h"

namespace engine {

class WasmStreaming {
 public:
  class Impl;

  explicit WasmStreaming(std::unique_ptr<Impl> impl);
  // Aborts the stream when it was not ended: the promise rejects with an
  // Error saying the stream was abandoned.
  ~WasmStreaming();
  WasmStreaming(const WasmStreaming&) = delete;
  WasmStreaming& operator=(const WasmStreaming&) = delete;

  // Copies `size` bytes to the engine; a zero-length chunk is allowed.
  void OnBytesReceived(const uint8_t* bytes, size_t size);
  // The end of the stream. The engine has no cache of compiled modules, so
  // `can_use_compiled_module` changes nothing.
  void Finish(bool can_use_compiled_module = true);
  // Ends the stream and rejects the script's promise with `exception`.
  void Abort(Local<Value> exception);
  // The source's URL, for the engine's messages about the module. Only
  // taken before the first chunk.
  void SetUrl(const char* url, size_t length);

  // The handle of a streaming request, from the callback's Data(); null for
  // any other value or once the callback has returned.
  static std::shared_ptr<WasmStreaming> Unpack(Isolate* isolate, Local<Value> value);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine

#endif  // FESK_ENGINE_WASM_H_
