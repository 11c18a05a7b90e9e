// Per-environment values and class templates: their getters and setters, and
// the values every environment makes when it is bound to its context (the
// template of internal binding objects, the intrinsics the per-context
// set-up made, and the process object).
//
// Setting a slot releases what it held first; an empty value leaves it
// empty. A getter of an unset slot returns an empty handle.
#include "core/assert.h"
#include "core/binding_object.h"
#include "core/environment.h"
#include "core/host_hooks.h"

namespace fesk {

// Each entry of the two macro lists becomes a getter and setter over one persistent slot, indexed
// by the enumerator of the same name. The getters make a new local handle, so their caller needs
// an open handle scope. CreateEnvValues fills the slots every environment needs: first the binding
// template, then the intrinsics and the prototypes found through them, last the process object,
// whose build hook receives this environment.
#define V(accessor, type)                                                                  \
  engine::Local<engine::type> Environment::accessor() const {                              \
    const engine::Global<engine::Value>& slot = values_[static_cast<int>(EnvValueId::accessor)]; \
    if (slot.IsEmpty()) return engine::Local<engine::type>();                              \
    return slot.Get(isolate_).As<engine::type>();                                          \
  }                                                                                        \
  void Environment::set_##accessor(engine::Local<engine::type> value) {                    \
    values_[static_cast<int>(EnvValueId::accessor)].Reset(isolate_, value);                \
  }
// Slots hold plain values; the getter's cast is right because the setter of the same entry accepts
// only that entry's type. Writing to values_ directly would bypass that.
FESK_ENV_VALUES(V)
#undef V

#define V(accessor)                                                                    \
  engine::Local<engine::FunctionTemplate> Environment::accessor() const {              \
    return templates_[static_cast<int>(EnvTemplateId::accessor)].Get(isolate_);        \
  }                                                                                    \
  void Environment::set_##accessor(engine::Local<engine::FunctionTemplate> value) {    \
    templates_[static_cast<int>(EnvTemplateId::accessor)].Reset(isolate_, value);      \
  }
FESK_ENV_TEMPLATES(V)
#undef V

engine::Local<engine::FunctionTemplate> Environment::class_template(EnvTemplateId id) const {
  // Reaches the same slot as the named accessor, chosen at run time. The id indexes the array
  // unchecked, so it must be one of the list's enumerators.
  return templates_[static_cast<int>(id)].Get(isolate_);
}

void Environment::set_class_template(EnvTemplateId id,
                                     engine::Local<engine::FunctionTemplate> value) {
  templates_[static_cast<int>(id)].Reset(isolate_, value);
}

namespace {

// The keys under which the per-context set-up publishes the guarded
// collection classes, and the key of their prototypes.
constexpr const char* kGuardedClassKeys[] = {"GuardedMap", "GuardedSet", "GuardedWeakMap",
                                             "GuardedWeakSet"};
constexpr char kPrototypeKey[] = "prototype";

// For properties that the set-up must have made: a read that throws, or a value that is not an
// object, ends the process instead of reporting a failure.
engine::Local<engine::Object> GetObjectProperty(engine::Local<engine::Context> context,
                                                engine::Local<engine::Object> object,
                                                engine::Local<engine::Value> key) {
  engine::Local<engine::Value> value = object->Get(context, key).ToLocalChecked();
  CHECK(value->IsObject());
  return value.As<engine::Object>();
}

}  // namespace

// Needs the context and the isolate data in place, since the steps below read both.
void Environment::CreateEnvValues() {
  // The local handles made below end with this scope; the values survive because the setters store
  // them in persistent slots.
  engine::HandleScope scope(isolate_);
  engine::Local<engine::Context> context = this->context();
  {
    engine::Context::Scope context_scope(context);
    engine::Local<engine::FunctionTemplate> binding_data = engine::FunctionTemplate::New(isolate_);
    // Internal fields exist only if the template reserves them, so this must precede the first
    // instance.
    binding_data->InstanceTemplate()->SetInternalFieldCount(1);
    binding_data->Inherit(BindingObject::ClassTemplate(this));
    set_binding_data_template(binding_data);
  }

  engine::Local<engine::Object> exports;
  // The hook reports failure as an empty handle. The code below uses the exports unconditionally
  // and so relies on FatalError not returning.
  if (!GetHostHooks().get_per_context_exports(context).ToLocal(&exports)) {
    FatalError("Environment::CreateEnvValues", "the per-context exports cannot be made");
  }
  engine::Local<engine::Object> intrinsics =
      GetObjectProperty(context, exports, isolate_data_->intrinsics_string());
  set_intrinsics(intrinsics);

  engine::Local<engine::String> prototype_key =
      engine::String::NewFromUtf8(isolate_, kPrototypeKey).ToLocalChecked();
  engine::Local<engine::Object> prototypes[4];
  // For i = 2 this reads GuardedWeakMap from the intrinsics and keeps its prototype in
  // prototypes[2].
  for (int i = 0; i < 4; ++i) {
    engine::Local<engine::String> key =
        engine::String::NewFromUtf8(isolate_, kGuardedClassKeys[i]).ToLocalChecked();
    engine::Local<engine::Object> guarded = GetObjectProperty(context, intrinsics, key);
    prototypes[i] = GetObjectProperty(context, guarded, prototype_key);
  }
  // The indexes follow the order of kGuardedClassKeys; reordering the keys without these calls
  // would store prototypes under the wrong names.
  set_guarded_map_prototype(prototypes[0]);
  set_guarded_set_prototype(prototypes[1]);
  set_guarded_weak_map_prototype(prototypes[2]);
  set_guarded_weak_set_prototype(prototypes[3]);

  engine::Local<engine::Object> process;
  if (!GetHostHooks().build_process_object(this).ToLocal(&process)) {
    FatalError("Environment::CreateEnvValues", "the process object cannot be made");
  }
  set_process_object(process);
}

}  // namespace fesk
