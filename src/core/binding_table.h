// A binding, and each class it offers, declared as one table: the members
// in the order script sees them (functions, accessors, constants, nested
// objects, classes). The same table fills the exports object (or a class's
// prototype) and lists the native callbacks for the external reference list,
// so a callback is written down once.
//
//   const BindingMember kHashMembers[] = {
//       {"update", Hash::Update},
//       {"digest", Hash::Digest},
//   };
//   const BindingClass kHashClass = {"Hash", BindingObject::ClassTemplate, Hash::New,
//                                    kHashMembers};
//   const BindingMember kMembers[] = {
//       BindingClassMember(kHashClass),
//       {"listDigests", ListDigests, true},
//       BindingConstant("kMaxLength", 64),
//   };
//   FESK_BINDING(hash, kMembers);   // core/binding.h
//
// Easy to get wrong: the order of a table is the order of the properties
// script sees, and of the callbacks in the external reference list; what a
// table cannot say (values that only exist per environment, a template kept
// on the environment) goes in a hook (BindingInstall, BindingClass::setUp),
// which must not install callbacks that no table lists.
#ifndef FESK_CORE_BINDING_TABLE_H_
#define FESK_CORE_BINDING_TABLE_H_

#include <cstddef>
#include <cstdint>

#include "core/env_values.h"
#include "core/external_refs.h"
#include "engine/engine.h"

namespace fesk {

class Environment;
struct BindingClass;
struct BindingMember;

// A table of members, by address and length.
struct BindingTable {
  const BindingMember* members = nullptr;
  size_t count = 0;

  constexpr BindingTable() = default;
  template <size_t N>
  constexpr BindingTable(const BindingMember (&table)[N]) : members(table), count(N) {}

  const BindingMember* begin() const { return members; }
  const BindingMember* end() const;
  void PushExternals(ExternalRefRegistry* registry) const;
};

// What a member is. A plain `{name, callback}` (or `{name, callback, true}`
// for a function without side effects) is a method.
enum class MemberKind : uint8_t {
  kMethod,
  kAccessor,      // getter (callback) and optional setter, as functions
  kDataAccessor,  // a data property computed on read (object members only)
  kNumber,
  kBoolean,
  kNull,
  kObject,   // a plain object holding `table`
  kClass,    // the constructor of `spec` (or of a class like it: `name`, `callback`)
  kLazyClass,  // nothing: `spec` is made by code when first needed, and only listed
  kInclude,  // the members of `table` (or of `*part`), in place
  kInstall,  // code: `install` runs at this place
  kGuard,    // a condition: when `guard` fails, the members after it are left out
  kListed,   // nothing: `callback`, `table` or `registrar`'s callbacks, installed elsewhere
};

// Code for what a table cannot say; it gets the object being filled.
using BindingInstaller = void (*)(Environment* env, engine::Local<engine::Object> target);
// A condition of the rest of a table: false means an exception is pending.
using BindingCondition = bool (*)(Environment* env);

struct BindingMember {
  const char* name;
  engine::FunctionCallback callback = nullptr;
  // A function without side effects (a query: it changes no state).
  bool noSideEffect = false;
  MemberKind kind = MemberKind::kMethod;
  // Beside the two bytes above, so that members stay small: a binary holds
  // thousands, each relocated at load.
  engine::PropertyAttribute attributes = engine::None;
  engine::FunctionCallback setter = nullptr;
  double number = 0;
  BindingTable table = {};
  // A table defined in another file (which cannot be copied at compile time).
  const BindingTable* part = nullptr;
  const BindingClass* spec = nullptr;
  BindingInstaller install = nullptr;
  // The callbacks `install` installs, for the external reference list
  // (besides those of `table`).
  ExternalRefRegistry::Registrar registrar = nullptr;
  engine::AccessorNameGetterCallback dataGetter = nullptr;
  BindingCondition guard = nullptr;

  BindingTable included() const { return part != nullptr ? *part : table; }

  void PushExternals(ExternalRefRegistry* registry) const;
};

// A class: its name, the template it inherits from (a function that makes or
// finds it for an environment), the constructor (null: none, so `new` makes
// a plain instance), the number of internal fields of instances, the members
// of its prototype and of its constructor, and a hook for the rest. A class
// whose template the environment keeps (`kept`, a slot of env_values.h) is
// made once per environment, by whichever comes first: its binding, or code
// that makes its instances (KeptClassTemplate).
struct BindingClass {
  const char* name;
  engine::Local<engine::FunctionTemplate> (*parent)(Environment* env) = nullptr;
  engine::FunctionCallback constructor = nullptr;
  BindingTable prototype = {};
  BindingTable statics = {};
  int internalFieldCount = 1;
  // Runs last, before the constructor is made: instance values keyed by the
  // environment's symbols, a template kept on the environment.
  void (*setUp)(Environment* env, engine::Local<engine::FunctionTemplate> tmpl) = nullptr;
  EnvTemplateId kept = EnvTemplateId::kCount;  // kCount: none, made anew per install

  void PushExternals(ExternalRefRegistry* registry) const;
};

inline const BindingMember* BindingTable::end() const { return members + count; }

// Attribute sets the tables use.
constexpr engine::PropertyAttribute kReadOnlyMember =
    static_cast<engine::PropertyAttribute>(engine::ReadOnly | engine::DontDelete);
constexpr engine::PropertyAttribute kHiddenReadOnlyMember = static_cast<engine::PropertyAttribute>(
    engine::ReadOnly | engine::DontDelete | engine::DontEnum);

// The members that are not plain methods.
constexpr BindingMember BindingGetter(const char* name, engine::FunctionCallback getter,
                                      engine::PropertyAttribute attributes = engine::None) {
  BindingMember member{name, getter, true, MemberKind::kAccessor};
  member.attributes = attributes;
  return member;
}
constexpr BindingMember BindingAccessor(const char* name, engine::FunctionCallback getter,
                                        engine::FunctionCallback setter,
                                        engine::PropertyAttribute attributes = engine::None) {
  BindingMember member{name, getter, true, MemberKind::kAccessor};
  member.setter = setter;
  member.attributes = attributes;
  return member;
}
constexpr BindingMember BindingDataAccessor(const char* name,
                                            engine::AccessorNameGetterCallback getter) {
  BindingMember member{name, nullptr, true, MemberKind::kDataAccessor};
  member.dataGetter = getter;
  return member;
}
// A number; read-only and not deletable unless `attributes` says otherwise.
constexpr BindingMember BindingConstant(const char* name, double value,
                                        engine::PropertyAttribute attributes = kReadOnlyMember) {
  BindingMember member{name, nullptr, false, MemberKind::kNumber};
  member.number = value;
  member.attributes = attributes;
  return member;
}
constexpr BindingMember BindingValue(const char* name, double value) {
  return BindingConstant(name, value, engine::None);
}
constexpr BindingMember BindingBoolean(const char* name, bool value,
                                       engine::PropertyAttribute attributes = engine::None) {
  BindingMember member{name, nullptr, false, MemberKind::kBoolean};
  member.number = value ? 1 : 0;
  member.attributes = attributes;
  return member;
}
constexpr BindingMember BindingNull(const char* name) {
  return BindingMember{name, nullptr, false, MemberKind::kNull};
}
constexpr BindingMember BindingObjectMember(const char* name, BindingTable table,
                                            engine::PropertyAttribute attributes = engine::None) {
  BindingMember member{name, nullptr, false, MemberKind::kObject};
  member.table = table;
  member.attributes = attributes;
  return member;
}
constexpr BindingMember BindingClassMember(const BindingClass& spec) {
  BindingMember member{nullptr, nullptr, false, MemberKind::kClass};
  member.spec = &spec;
  return member;
}
// A class like `spec` (its parent, members, fields and hook) under its own
// name and constructor: one of a family, such as request or job classes.
constexpr BindingMember BindingClassMember(const BindingClass& spec, const char* name,
                                           engine::FunctionCallback constructor) {
  BindingMember member{name, constructor, false, MemberKind::kClass};
  member.spec = &spec;
  return member;
}
constexpr BindingMember BindingInclude(BindingTable table) {
  BindingMember member{nullptr, nullptr, false, MemberKind::kInclude};
  member.table = table;
  return member;
}
constexpr BindingMember BindingInclude(const BindingTable* part) {
  BindingMember member{nullptr, nullptr, false, MemberKind::kInclude};
  member.part = part;
  return member;
}
// A class that the binding's code makes when it is first needed
// (KeptClassTemplate, MakeClassTemplate) rather than the table: the table
// lists its callbacks, and script does not see it here.
constexpr BindingMember BindingLazyClass(const BindingClass& spec) {
  BindingMember member{nullptr, nullptr, false, MemberKind::kLazyClass};
  member.spec = &spec;
  return member;
}
// Code; a `registrar` lists the callbacks it installs, if any.
constexpr BindingMember BindingInstall(BindingInstaller install,
                                       ExternalRefRegistry::Registrar registrar = nullptr) {
  BindingMember member{nullptr, nullptr, false, MemberKind::kInstall};
  member.install = install;
  member.registrar = registrar;
  return member;
}
// Code that installs the callbacks of `table` its own way (with data, or
// only in some environments); the table lists them.
constexpr BindingMember BindingInstall(BindingInstaller install, BindingTable table) {
  BindingMember member{nullptr, nullptr, false, MemberKind::kInstall};
  member.install = install;
  member.table = table;
  return member;
}
// Callbacks the binding's code installs outside any table (on objects it
// makes per call, or on a class another binding offers too): installs
// nothing, and lists them for the external reference list.
constexpr BindingMember BindingListed(engine::FunctionCallback callback) {
  return BindingMember{nullptr, callback, false, MemberKind::kListed};
}
constexpr BindingMember BindingListed(ExternalRefRegistry::Registrar registrar) {
  BindingMember member{nullptr, nullptr, false, MemberKind::kListed};
  member.registrar = registrar;
  return member;
}
constexpr BindingMember BindingListed(BindingTable table) {
  BindingMember member{nullptr, nullptr, false, MemberKind::kListed};
  member.table = table;
  return member;
}
// A condition the rest of the table needs (a library set up); when it
// fails, its exception is pending and nothing after it is installed.
constexpr BindingMember BindingGuard(BindingCondition guard) {
  BindingMember member{nullptr, nullptr, false, MemberKind::kGuard};
  member.guard = guard;
  return member;
}

// Fills `target` from `table`, in order. `data` is what each function's
// callback receives as its data. False when a guard failed: its exception
// is pending and the members after it are left out.
[[nodiscard]] bool InstallMembers(
    Environment* env, engine::Local<engine::Object> target, BindingTable table,
    engine::Local<engine::Value> data = engine::Local<engine::Value>());

// Fills the prototype of `tmpl` from `table`; its functions check that their
// receiver comes from `tmpl`.
void InstallPrototypeMembers(Environment* env, engine::Local<engine::FunctionTemplate> tmpl,
                             BindingTable table);

// The class's template, made anew: name, parent, constructor, internal
// fields, prototype and constructor members, then the set-up hook.
engine::Local<engine::FunctionTemplate> MakeClassTemplate(Environment* env,
                                                          const BindingClass& spec);

// The template of a class the environment keeps: the kept one, or one made
// now and kept.
engine::Local<engine::FunctionTemplate> KeptClassTemplate(Environment* env,
                                                          const BindingClass& spec);

// Makes the class's template (or takes the kept one) and puts its
// constructor on `target` under the class's name; returns the template.
engine::Local<engine::FunctionTemplate> InstallClass(Environment* env,
                                                     engine::Local<engine::Object> target,
                                                     const BindingClass& spec);

}  // namespace fesk

#endif  // FESK_CORE_BINDING_TABLE_H_
