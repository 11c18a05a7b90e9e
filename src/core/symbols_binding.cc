// The symbols binding: the twelve per-isolate symbols handed to the built-in
// scripts, each under its description, so that script and native code use
// the same symbol values as property keys.
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/core_bindings.h"
#include "core/environment.h"

namespace fesk {

namespace {

void InstallSymbols(Environment* env, engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  for (int i = 0; i < PerIsolateData::kSymbolCount; ++i) {
    engine::Local<engine::Symbol> symbol = env->isolate_data()->symbol_at(i);
    target->Set(context, symbol->Description(isolate), symbol).Check();
  }
}

const BindingMember kMembers[] = {
    BindingInstall(InstallSymbols),
};

}  // namespace

FESK_BINDING(symbols, kMembers);

}  // namespace fesk
