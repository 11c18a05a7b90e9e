// The built-in-binding side of bench_addon_calls: the same twice(n) as a
// native callback of the engine layer, the way built-in bindings write
// theirs, loaded through the engine-layer add-on road.
#include "engine/engine.h"

namespace {

void Twice(const engine::FunctionCallbackInfo<engine::Value>& info) {
  double value = 0;
  if (!info[0]->IsNumber()) return;
  value = info[0].As<engine::Number>()->Value();
  info.GetReturnValue().Set(value * 2);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void fesk_addon_initialize(
    engine::Local<engine::Object> exports, engine::Local<engine::Value>,
    engine::Local<engine::Context> context) {
  engine::Isolate* isolate = context->GetIsolate();
  exports
      ->Set(context, engine::String::NewFromUtf8(isolate, "twice").ToLocalChecked(),
            engine::Function::New(context, Twice).ToLocalChecked())
      .Check();
}
