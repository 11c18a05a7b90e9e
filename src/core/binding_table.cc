// Binding and class tables; see binding_table.h.
#include "core/binding_table.h"

#include "core/assert.h"
#include "core/binding.h"
#include "core/environment.h"

namespace fesk {

namespace {

engine::Local<engine::String> MemberName(engine::Isolate* isolate, const char* name) {
  // ToLocalChecked ends the process if the string cannot be made, so callers get a usable name and
  // need no failure path.
  return engine::String::NewFromUtf8(isolate, name, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

engine::SideEffectType SideEffect(const BindingMember& member) {
  return member.noSideEffect ? engine::SideEffectType::kHasNoSideEffect
                             : engine::SideEffectType::kHasSideEffect;
}

// The value of a constant member.
engine::Local<engine::Value> ConstantValue(engine::Isolate* isolate, const BindingMember& member) {
  switch (member.kind) {
    case MemberKind::kNumber:
      return engine::Number::New(isolate, member.number);
    case MemberKind::kBoolean:
      // Booleans travel in the number field: BindingBoolean stores true as 1 and false as 0, and
      // any nonzero number reads as true here.
      return engine::Boolean::New(isolate, member.number != 0);
    case MemberKind::kNull:
      return engine::Null(isolate);
    default:
      // Both callers come here only from their number, boolean and null cases, so a new constant
      // kind needs a case here as well as in their switches.
      UNREACHABLE();
  }
}

// Puts a value member on an object: a plain property, or one with the
// member's attributes.
void SetMember(engine::Local<engine::Context> context, engine::Local<engine::Object> target,
               const BindingMember& member, engine::Local<engine::Value> value) {
  engine::Local<engine::String> name = MemberName(context->GetIsolate(), member.name);
  // Set takes no attributes, so a member that has any must go through DefineOwnProperty. Either
  // way a failure ends the process rather than leaving an exception pending.
  if (member.attributes == engine::None) {
    target->Set(context, name, value).Check();
  } else {
    target->DefineOwnProperty(context, name, value, member.attributes).Check();
  }
}

// A function template for a prototype's method or accessor half: it checks
// its receiver against `receiver` and cannot be called with `new`.
engine::Local<engine::FunctionTemplate> ReceiverChecked(engine::Isolate* isolate,
                                                        engine::FunctionCallback callback,
                                                        engine::Local<engine::Signature> receiver,
                                                        int length,
                                                        engine::SideEffectType side_effect) {
  // The empty value is the callback data: unlike the functions InstallMembers makes, prototype
  // functions and statics receive none. An empty `receiver` turns the receiver check off, which is
  // how statics are made.
  return engine::FunctionTemplate::New(isolate, callback, engine::Local<engine::Value>(), receiver,
                                       length, engine::ConstructorBehavior::kThrow, side_effect);
}

// Fills a class's prototype (`receiver` set) or its constructor template
// from `table`.
void InstallTemplateMembers(Environment* env, engine::Local<engine::Template> target,
                            engine::Local<engine::Signature> receiver, BindingTable table) {
  engine::Isolate* isolate = env->isolate();
  for (const BindingMember& member : table) {
    switch (member.kind) {
      case MemberKind::kMethod: {
        engine::Local<engine::FunctionTemplate> method =
            ReceiverChecked(isolate, member.callback, receiver, 0, SideEffect(member));
        engine::Local<engine::String> name = MemberName(isolate, member.name);
        target->Set(name, method, member.attributes);
        method->SetClassName(name);
        break;
      }
      case MemberKind::kAccessor:
        // The getter is declared free of side effects whatever the member's noSideEffect says, so
        // a getter that changes state must not be listed as an accessor. The lengths 0 and 1 are
        // the argument counts of a getter and a setter; without a setter the empty template leaves
        // that half out.
        target->SetAccessorProperty(
            MemberName(isolate, member.name),
            ReceiverChecked(isolate, member.callback, receiver, 0,
                            engine::SideEffectType::kHasNoSideEffect),
            member.setter == nullptr
                ? engine::Local<engine::FunctionTemplate>()
                : ReceiverChecked(isolate, member.setter, receiver, 1,
                                  engine::SideEffectType::kHasSideEffect),
            member.attributes);
        break;
      case MemberKind::kNumber:
      case MemberKind::kBoolean:
      case MemberKind::kNull:
        target->Set(MemberName(isolate, member.name), ConstantValue(isolate, member),
                    member.attributes);
        break;
      case MemberKind::kInclude:
        // Recurses with the same target and receiver, so included members land at this place in
        // the order and keep the same receiver check.
        InstallTemplateMembers(env, target, receiver, member.included());
        break;
      default:
        // Objects, classes, data accessors and code belong to objects.
        UNREACHABLE();
    }
  }
}

// The template of `spec`, under `name` with `constructor` (a member may
// make a class like `spec` under its own).
engine::Local<engine::FunctionTemplate> MakeTemplate(Environment* env, const BindingClass& spec,
                                                     const char* name,
                                                     engine::FunctionCallback constructor) {
  engine::Isolate* isolate = env->isolate();
  engine::EscapableHandleScope scope(isolate);
  engine::Local<engine::FunctionTemplate> tmpl = engine::FunctionTemplate::New(isolate);
  tmpl->SetClassName(MemberName(isolate, name));
  // The parent's template is looked up for the same environment, and this may itself make that
  // template on first use.
  if (spec.parent != nullptr) tmpl->Inherit(spec.parent(env));
  if (constructor != nullptr) tmpl->SetCallHandler(constructor);
  // BindingObject stores its native pointer in field 0, so a class whose instances wrap one needs
  // at least 1, the default. A count of 0 leaves the instance template untouched.
  if (spec.internalFieldCount != 0) {
    tmpl->InstanceTemplate()->SetInternalFieldCount(spec.internalFieldCount);
  }
  InstallPrototypeMembers(env, tmpl, spec.prototype);
  // The empty signature means functions on the constructor accept any receiver, while those on the
  // prototype, installed just before, accept only instances.
  InstallTemplateMembers(env, tmpl, engine::Local<engine::Signature>(), spec.statics);
  if (spec.setUp != nullptr) spec.setUp(env, tmpl);
  return scope.Escape(tmpl);
}

// Puts the constructor of `tmpl` on `target` under `name`.
void SetConstructor(Environment* env, engine::Local<engine::Object> target, const char* name,
                    engine::Local<engine::FunctionTemplate> tmpl) {
  engine::Local<engine::Context> context = env->context();
  // FromMaybe(false) turns a thrown exception into false, so CHECK stops the process both when the
  // property is refused and when setting it throws.
  CHECK(target
            ->Set(context, MemberName(env->isolate(), name),
                  tmpl->GetFunction(context).ToLocalChecked())
            .FromMaybe(false));
}

}  // namespace

bool InstallMembers(Environment* env, engine::Local<engine::Object> target, BindingTable table,
                    engine::Local<engine::Value> data) {
  engine::Isolate* isolate = env->isolate();
  // Each nested call opens its own scope, so the handles made for an inner table are released as
  // soon as it is done.
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  for (const BindingMember& member : table) {
    switch (member.kind) {
      case MemberKind::kMethod: {
        // These functions carry no signature, so script can take them off the object and call them
        // with any receiver. `data` reaches them, and is passed on to nested objects and included
        // tables, but not to classes, data accessors or install hooks.
        engine::Local<engine::Function> function =
            engine::FunctionTemplate::New(isolate, member.callback, data,
                                          engine::Local<engine::Signature>(), 0,
                                          engine::ConstructorBehavior::kThrow, SideEffect(member))
                ->GetFunction(context)
                .ToLocalChecked();
        engine::Local<engine::String> name = MemberName(isolate, member.name);
        target->Set(context, name, function).Check();
        function->SetName(name);
        break;
      }
      case MemberKind::kDataAccessor:
        target->SetAccessor(context, MemberName(isolate, member.name), member.dataGetter).Check();
        break;
      case MemberKind::kNumber:
      case MemberKind::kBoolean:
      case MemberKind::kNull:
        SetMember(context, target, member, ConstantValue(isolate, member));
        break;
      case MemberKind::kObject: {
        engine::Local<engine::Object> object = engine::Object::New(isolate);
        // The nested object is filled before it is attached: if a guard inside it fails, the
        // target never gets the half-filled object, and the false also ends the outer table.
        if (!InstallMembers(env, object, member.table, data)) return false;
        SetMember(context, target, member, object);
        break;
      }
      case MemberKind::kClass:
        // The one-argument BindingClassMember leaves the name null: the class goes in under its
        // spec's own name and constructor, and may use a kept template.
        if (member.name == nullptr) {
          InstallClass(env, target, *member.spec);
        } else {
          // A slot keeps one template per environment, but this path makes one per member, with
          // its own name and constructor, and never looks at the slot. A spec shared by such a
          // family must therefore not name one.
          CHECK(member.spec->kept == EnvTemplateId::kCount);
          SetConstructor(env, target, member.name,
                         MakeTemplate(env, *member.spec, member.name, member.callback));
        }
        break;
      case MemberKind::kInclude:
        // A guard in an included table stops the including one too: with a, an include of (guard,
        // b), then c, a failing guard leaves only a on the target.
        if (!InstallMembers(env, target, member.included(), data)) return false;
        break;
      case MemberKind::kInstall:
        // The hook returns nothing, so it cannot stop the table; a condition that must do so
        // belongs in a guard member.
        member.install(env, target);
        break;
      case MemberKind::kGuard:
        // Members installed before the guard stay on the target; nothing is rolled back.
        if (!member.guard(env)) return false;
        break;
      case MemberKind::kLazyClass:
      case MemberKind::kListed:
        break;
      case MemberKind::kAccessor:
        // Accessors made of functions belong to prototypes.
        UNREACHABLE();
    }
  }
  return true;
}

void InitializeBindingFromTable(BindingTable table, engine::Local<engine::Object> exports,
                                engine::Local<engine::Context> context) {
  Environment* env = Environment::FromContext(context);
  // Without an environment for the context, the exports object stays as it was. The result can be
  // dropped because a failed guard has already left its exception pending.
  if (env != nullptr) static_cast<void>(InstallMembers(env, exports, table));
}

void InstallPrototypeMembers(Environment* env, engine::Local<engine::FunctionTemplate> tmpl,
                             BindingTable table) {
  engine::HandleScope scope(env->isolate());
  // The signature is made from `tmpl` itself, so a callback on this prototype can count on its
  // receiver's kind, though not on the native object still being there: Unwrap may return null.
  InstallTemplateMembers(env, tmpl->PrototypeTemplate(),
                         engine::Signature::New(env->isolate(), tmpl), table);
}

engine::Local<engine::FunctionTemplate> MakeClassTemplate(Environment* env,
                                                          const BindingClass& spec) {
  return MakeTemplate(env, spec, spec.name, spec.constructor);
}

engine::Local<engine::FunctionTemplate> KeptClassTemplate(Environment* env,
                                                          const BindingClass& spec) {
  // kCount stands for no slot, so a spec without one must use MakeClassTemplate instead.
  CHECK(spec.kept != EnvTemplateId::kCount);
  engine::Local<engine::FunctionTemplate> tmpl = env->class_template(spec.kept);
  if (!tmpl.IsEmpty()) return tmpl;
  tmpl = MakeClassTemplate(env, spec);
  // The slot is filled only once the template is complete. The spec's parent and setUp functions
  // must therefore not ask for this same kept template, or they would find the slot empty and
  // recurse without end.
  env->set_class_template(spec.kept, tmpl);
  return tmpl;
}

engine::Local<engine::FunctionTemplate> InstallClass(Environment* env,
                                                     engine::Local<engine::Object> target,
                                                     const BindingClass& spec) {
  engine::EscapableHandleScope scope(env->isolate());
  // A kept class gives the same template to each binding that installs it in an environment. Any
  // other class gets a new one per install, whose methods have a signature of their own.
  engine::Local<engine::FunctionTemplate> tmpl = spec.kept == EnvTemplateId::kCount
                                                     ? MakeClassTemplate(env, spec)
                                                     : KeptClassTemplate(env, spec);
  SetConstructor(env, target, spec.name, tmpl);
  return scope.Escape(tmpl);
}

void BindingTable::PushExternals(ExternalRefRegistry* registry) const {
  for (const BindingMember& member : *this) member.PushExternals(registry);
}

void BindingMember::PushExternals(ExternalRefRegistry* registry) const {
  // These cases must follow what InstallMembers and InstallTemplateMembers install: a kind that
  // gains a callback there needs it pushed here too.
  switch (kind) {
    case MemberKind::kMethod:
      registry->Push(callback);
      break;
    case MemberKind::kAccessor:
      registry->Push(callback);
      if (setter != nullptr) registry->Push(setter);
      break;
    case MemberKind::kDataAccessor:
      registry->Push(dataGetter);
      break;
    case MemberKind::kObject:
    case MemberKind::kInclude:
      // For an object member `part` is null, so included() gives its own table; for an include it
      // may give the table of another file.
      included().PushExternals(registry);
      break;
    case MemberKind::kInstall:
      table.PushExternals(registry);
      if (registrar != nullptr) registrar(registry);
      break;
    case MemberKind::kClass:
      // For a class like `spec`, its own constructor is pushed first, then everything of the spec,
      // including the spec's constructor that this member does not use. A spec shared by three
      // members is pushed three times.
      if (callback != nullptr) registry->Push(callback);
      spec->PushExternals(registry);
      break;
    case MemberKind::kLazyClass:
      spec->PushExternals(registry);
      break;
    case MemberKind::kListed:
      // The BindingListed overloads fill one of the three sources each; an empty table pushes
      // nothing, so the rest need only null checks.
      if (callback != nullptr) registry->Push(callback);
      table.PushExternals(registry);
      if (registrar != nullptr) registrar(registry);
      break;
    default:
      // Constants hold no callback, and a guard is called directly from InstallMembers, never
      // handed to the engine.
      break;
  }
}

void BindingClass::PushExternals(ExternalRefRegistry* registry) const {
  // `parent` is only a function that yields a template, so the parent's callbacks are not reached
  // from here and have to be listed by a table of their own.
  if (constructor != nullptr) registry->Push(constructor);
  prototype.PushExternals(registry);
  statics.PushExternals(registry);
}

}  // namespace fesk
