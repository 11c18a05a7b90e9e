// Streaming WebAssembly compilation, host side (wasm_streaming_binding.cc): the
// isolate's streaming callback, which start-up installs when the
// wasm-streaming option is on.
#ifndef FESK_SCRIPTING_WASM_STREAMING_H_
#define FESK_SCRIPTING_WASM_STREAMING_H_

#include "engine/engine.h"

namespace fesk {

// Hands the engine's streaming request to the implementation function the
// built-in scripts registered, with a new handle object and the source.
void OnWasmStreamingRequest(const engine::FunctionCallbackInfo<engine::Value>& info);

}  // namespace fesk

#endif  // FESK_SCRIPTING_WASM_STREAMING_H_
