// The utility binding: engine facts that ordinary script cannot reach
// (values under the runtime's private keys, promise state, proxy parts,
// previews of collection entries, own keys under a property filter,
// constructor names, external addresses), a few helpers (a blocking sleep,
// the handle type of a descriptor, lone-surrogate repair), and
// WeakReference, a weak handle to an object with a reference count.
//
// Easy to get wrong:
//  - WeakReference's target handle is strong exactly while the count is
//    above zero; the switch happens only on the 0 -> 1 and 1 -> 0
//    transitions and only while the target lives; after the target was
//    collected the count still moves but getTarget answers undefined;
//  - the engine cannot show the remaining entries of a Map or Set iterator
//    without advancing it, so entriesPreview of an iterator is an empty
//    list (with the key-value flag the engine gives).
#include <uv.h>

#include <cstdint>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/binding_object.h"
#include "core/environment.h"
#include "core/value_bytes.h"
#include "process/process_bindings.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// Methods that need the environment's context or its per-isolate data start here. A call without
// an environment stops the process at this check, so those methods use the result without testing
// it.
Environment* CallerEnvironment(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  CHECK_NOT_NULL(env);
  return env;
}

// The private key of index 0..7, in the order of the per-isolate table.
engine::Local<engine::Private> PrivateKeyAt(Environment* env, uint32_t index) {
  PerIsolateData* data = env->isolate_data();
  // The macro expands to one accessor call per private symbol, so slot n holds the n-th symbol of
  // the list. DefineSymbolIndices counts through the same list, which is what keeps the index
  // constants given to script in step with these slots.
  engine::Local<engine::Private> keys[] = {
#define V(accessor, text) data->accessor(),
      FESK_PER_ISOLATE_PRIVATE_SYMBOLS(V)
#undef V
  };
  // The bound below is the declared count and not the array's own size, so the two must agree; a
  // mismatch fails the build.
  static_assert(sizeof(keys) / sizeof(keys[0]) == PerIsolateData::kPrivateSymbolCount,
                "one index per private key");
  // The index comes straight from script. One equal to the count or above it ends the process
  // instead of reading past the array.
  CHECK_LT(index, static_cast<uint32_t>(PerIsolateData::kPrivateSymbolCount));
  return keys[index];
}

// The return value is set only when the engine hands back a value; when the read fails it stays
// unset.
void ReadPrivate(const Info& info) {
  Environment* env = CallerEnvironment(info);
  CHECK_ARG(info, 0, IsObject);
  CHECK_ARG(info, 1, IsUint32);
  engine::Local<engine::Value> value;
  if (info[0]
          .As<engine::Object>()
          ->GetPrivate(env->context(), PrivateKeyAt(env, info[1].As<engine::Uint32>()->Value()))
          .ToLocal(&value)) {
    info.GetReturnValue().Set(value);
  }
}

// The third argument is stored as it comes, without a type check. Script gets the engine's own
// answer on whether the value was stored, and nothing when the write failed.
void WritePrivate(const Info& info) {
  Environment* env = CallerEnvironment(info);
  CHECK_ARG(info, 0, IsObject);
  CHECK_ARG(info, 1, IsUint32);
  bool stored;
  if (info[0]
          .As<engine::Object>()
          ->SetPrivate(env->context(), PrivateKeyAt(env, info[1].As<engine::Uint32>()->Value()),
                       info[2])
          .To(&stored)) {
    info.GetReturnValue().Set(stored);
  }
}

void PromiseState(const Info& info) {
  // A value that is no promise is not an error: the return value stays unset and script sees
  // undefined.
  if (!info[0]->IsPromise()) return;
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Promise> promise = info[0].As<engine::Promise>();
  engine::Promise::PromiseState state = promise->State();
  engine::Local<engine::Value> values[] = {engine::Integer::New(isolate, state),
                                           promise->Result()};
  size_t count = state == engine::Promise::kPending ? 1 : 2;
  info.GetReturnValue().Set(engine::Array::New(isolate, values, count));
}

// With one argument, or with a second that is exactly true, the answer is [target, handler]. Any
// other second argument gives the bare target: IsTrue does not convert, so 1 counts as not true. A
// value that is no proxy gives undefined.
void ProxyParts(const Info& info) {
  if (!info[0]->IsProxy()) return;
  engine::Local<engine::Proxy> proxy = info[0].As<engine::Proxy>();
  if (info.Length() == 1 || info[1]->IsTrue()) {
    engine::Local<engine::Value> parts[] = {proxy->GetTarget(), proxy->GetHandler()};
    info.GetReturnValue().Set(engine::Array::New(info.GetIsolate(), parts, 2));
  } else {
    info.GetReturnValue().Set(proxy->GetTarget());
  }
}

void EntriesPreview(const Info& info) {
  CHECK_ARG(info, 0, IsObject);
  bool is_key_value;
  engine::Local<engine::Array> entries;
  if (!info[0].As<engine::Object>()->PreviewEntries(&is_key_value).ToLocal(&entries)) return;
  // Only the presence of a second argument matters, not its value: entriesPreview(map) gives the
  // bare list, while entriesPreview(map, false) gives [list, flag].
  if (info.Length() == 1) {
    info.GetReturnValue().Set(entries);
    return;
  }
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Value> pair[] = {entries, engine::Boolean::New(isolate, is_key_value)};
  info.GetReturnValue().Set(engine::Array::New(isolate, pair, 2));
}

// Integer-index keys are left out whatever the filter says. For the array [7, 8] with an added
// property x, ALL_PROPERTIES gives length and x, while ONLY_ENUMERABLE gives x alone, because an
// array's length is not enumerable.
void OwnNonIndexKeys(const Info& info) {
  Environment* env = CallerEnvironment(info);
  CHECK_ARG(info, 0, IsObject);
  CHECK_ARG(info, 1, IsUint32);
  auto filter = static_cast<engine::PropertyFilter>(info[1].As<engine::Uint32>()->Value());
  engine::Local<engine::Array> names;
  if (info[0]
          .As<engine::Object>()
          ->GetPropertyNames(env->context(), engine::KeyCollectionMode::kOwnOnly, filter,
                             engine::IndexFilter::kSkipIndices,
                             engine::KeyConversionMode::kKeepNumbers)
          .ToLocal(&names)) {
    info.GetReturnValue().Set(names);
  }
}

void ConstructorNameOf(const Info& info) {
  CHECK_ARG(info, 0, IsObject);
  info.GetReturnValue().Set(info[0].As<engine::Object>()->GetConstructorName());
}

void ExternalAddress(const Info& info) {
  CHECK_ARG(info, 0, IsExternal);
  auto address = reinterpret_cast<uintptr_t>(info[0].As<engine::External>()->Value());
  // A BigInt holds every pointer value exactly; a Number would round addresses above 2^53.
  info.GetReturnValue().Set(engine::BigInt::NewFromUnsigned(info.GetIsolate(), address));
}

// Blocks the calling thread for the whole time, so no script, timer or I/O callback of that thread
// runs until it returns.
void SleepMs(const Info& info) {
  CHECK_ARG(info, 0, IsUint32);
  uv_sleep(info[0].As<engine::Uint32>()->Value());
}

void ViewHasBuffer(const Info& info) {
  CHECK_ARG(info, 0, IsArrayBufferView);
  info.GetReturnValue().Set(info[0].As<engine::ArrayBufferView>()->HasBuffer());
}

void HandleTypeOf(const Info& info) {
  Environment* env = CallerEnvironment(info);
  int32_t fd;
  // The argument is converted, not checked: "3" and 3.7 both ask about descriptor 3. A conversion
  // that throws leaves the return value unset and the exception to script.
  if (!info[0]->Int32Value(env->context()).To(&fd)) return;
  CHECK_GE(fd, 0);
  const char* type;
  switch (uv_guess_handle(fd)) {
    case UV_TCP:
      type = "TCP";
      break;
    case UV_TTY:
      type = "TTY";
      break;
    case UV_UDP:
      type = "UDP";
      break;
    case UV_NAMED_PIPE:
      type = "PIPE";
      break;
    case UV_FILE:
      type = "FILE";
      break;
    case UV_UNKNOWN_HANDLE:
      // An unrecognised descriptor is an ordinary answer, given as libuv's own name for its
      // unknown error, "UNKNOWN".
      type = uv_err_name(UV_UNKNOWN);
      break;
    default:
      // A handle type outside the cases above must not fall through, since `type` would reach the
      // string creation below uninitialised.
      AbortWithBacktrace();
  }
  info.GetReturnValue().Set(
      engine::String::NewFromUtf8(info.GetIsolate(), type).ToLocalChecked());
}

// Replaces each lone surrogate from `start` on with U+FFFD, working in a copy of the string's
// units. Units before `start` are copied as they are, so the caller must know that part is well
// formed. `start` must not fall inside a pair either: the low half would then look alone and be
// replaced. A `start` at or past the end changes nothing.
void ToWellFormedText(const Info& info) {
  CHECK_ARG_COUNT(info, 2);
  CHECK_ARG(info, 0, IsString);
  CHECK_ARG(info, 1, IsNumber);
  int64_t start = static_cast<int64_t>(info[1].As<engine::Number>()->Value());
  CHECK_GE(start, 0);
  Utf16Text units(info.GetIsolate(), info[0]);
  const int64_t length = static_cast<int64_t>(units.length());
  uint16_t* text = units.out();
  for (int64_t i = start; i < length; ++i) {
    uint16_t unit = text[i];
    // The mask keeps the top five bits, which are the same for all of 0xD800 to 0xDFFF, so units
    // that are no surrogate leave here.
    if ((unit & 0xF800) != 0xD800) continue;
    // A high half directly followed by a low half is a valid pair and both are stepped over: D83D
    // DE00 stays, while D83D 0041 becomes FFFD 0041. The length test comes before the read of the
    // next unit, so a high half at the very end counts as alone.
    if (unit <= 0xDBFF && i + 1 < length && (text[i + 1] & 0xFC00) == 0xDC00) {
      ++i;
      continue;
    }
    // One unit replaces one unit, so `length` still holds for the new string.
    text[i] = 0xFFFD;
  }
  info.GetReturnValue().Set(engine::String::NewFromTwoByte(info.GetIsolate(), text,
                                                            engine::NewStringType::kNormal,
                                                            static_cast<int>(length))
                                .ToLocalChecked());
}

// A weak handle to an object, with a count of references taken by script.
class WeakReference : public BindingObject {
 public:
  WeakReference(Environment* env, engine::Local<engine::Object> object,
                engine::Local<engine::Object> target)
      : BindingObject(env, object), target_(env->isolate(), target) {
    // The count starts at zero, so the target must be weak from the start. MakeWeak below is about
    // this object's own handle and leaves the target's alone.
    target_.SetWeak();
    MakeWeak();
  }

  static void New(const Info& info) {
    CHECK_ARG(info, 0, IsObject);
    new WeakReference(CallerEnvironment(info), info.This(), info[0].As<engine::Object>());
  }

  // Unlike addRef and releaseRef, this accepts a holder without a native object and answers
  // undefined, as it does for a collected target.
  static void Get(const Info& info) {
    WeakReference* self = Unwrap<WeakReference>(info.Holder());
    if (self == nullptr || self->target_.IsEmpty()) return;
    info.GetReturnValue().Set(self->target_.Get(info.GetIsolate()));
  }

  // Two addRef calls and two releaseRef calls move the count 0, 1, 2, 1, 0: the first makes the
  // handle strong, the last makes it weak again, and the two between change only the number.
  static void AddRef(const Info& info) {
    WeakReference* self = Unwrap<WeakReference>(info.Holder());
    CHECK_NOT_NULL(self);
    if (++self->count_ == 1 && !self->target_.IsEmpty()) self->target_.ClearWeak();
  }

  static void ReleaseRef(const Info& info) {
    WeakReference* self = Unwrap<WeakReference>(info.Holder());
    CHECK_NOT_NULL(self);
    // A release without a matching addRef ends the process here; otherwise the unsigned count
    // would wrap to its largest value.
    CHECK_GE(self->count_, 1u);
    if (--self->count_ == 0 && !self->target_.IsEmpty()) self->target_.SetWeak();
  }

  void MemoryInfo(MemoryGraph* graph) const override {}
  const char* MemoryInfoName() const override { return "WeakReference"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  // The engine empties this handle when it collects the target, which is why the methods test
  // IsEmpty before they use it or switch its strength.
  engine::Global<engine::Object> target_;
  uint64_t count_ = 0;
};

void DefineIndex(engine::Local<engine::Context> context, engine::Local<engine::Object> target,
                 const char* name, uint32_t value) {
  engine::Isolate* isolate = context->GetIsolate();
  target
      ->Set(context,
            engine::String::NewFromUtf8(isolate, name, engine::NewStringType::kInternalized)
                .ToLocalChecked(),
            engine::Integer::NewFromUnsigned(isolate, value))
      .Check();
}

// The binding's functions come in two runs around the filters, the toggle
// and WeakReference: two tables keep the order script sees its keys in.
const BindingMethod kMethods[] = {
    {"readPrivate", ReadPrivate, true},
    {"writePrivate", WritePrivate},
    {"promiseState", PromiseState, true},
    {"proxyParts", ProxyParts, true},
    {"entriesPreview", EntriesPreview, true},
    {"ownNonIndexKeys", OwnNonIndexKeys, true},
    {"constructorNameOf", ConstructorNameOf, true},
    {"externalAddress", ExternalAddress, true},
    {"sleepMs", SleepMs},
    {"viewHasBuffer", ViewHasBuffer},
};

const BindingMethod kWeakReferenceMethods[] = {
    {"getTarget", WeakReference::Get},
    {"addRef", WeakReference::AddRef},
    {"releaseRef", WeakReference::ReleaseRef},
};

const BindingMethod kLateMethods[] = {
    {"handleTypeOf", HandleTypeOf},
    {"toWellFormedText", ToWellFormedText, true},
};

// The index of each private symbol, by its accessor's name.
void DefineSymbolIndices(Environment* env, engine::Local<engine::Object> target) {
  engine::Local<engine::Context> context = env->context();
  uint32_t index = 0;
// The constant's name is the accessor's spelling and not the symbol's text. The first symbol gets
// 0, and adding one in the middle of the list shifts every later index.
#define V(accessor, text) DefineIndex(context, target, #accessor, index++);
  FESK_PER_ISOLATE_PRIVATE_SYMBOLS(V)
#undef V
}

// Script combines these bits and passes them as the second argument of ownNonIndexKeys.
const BindingMember kPropertyFilters[] = {
    BindingConstant("ALL_PROPERTIES", engine::ALL_PROPERTIES),
    BindingConstant("ONLY_WRITABLE", engine::ONLY_WRITABLE),
    BindingConstant("ONLY_ENUMERABLE", engine::ONLY_ENUMERABLE),
    BindingConstant("ONLY_CONFIGURABLE", engine::ONLY_CONFIGURABLE),
    BindingConstant("SKIP_STRINGS", engine::SKIP_STRINGS),
    BindingConstant("SKIP_SYMBOLS", engine::SKIP_SYMBOLS),
};

void InstallAbortToggle(Environment* env, engine::Local<engine::Object> target) {
  // A failed Set and an answer of false both end the process, so script never meets the binding
  // without the toggle.
  CHECK(target
            ->Set(env->context(),
                  engine::String::NewFromUtf8(env->isolate(), "shouldAbortOnUncaughtToggle")
                      .ToLocalChecked(),
                  env->should_abort_on_uncaught_toggle().GetView())
            .FromMaybe(false));
}

const BindingClass kWeakReferenceClass = {"WeakReference", BindingObject::ClassTemplate,
                                          WeakReference::New, kWeakReferenceMethods};

// The order here is the order of the keys script sees. The three promise constants are the values
// promiseState puts first in its answer.
const BindingMember kMembers[] = {
    BindingInstall(DefineSymbolIndices),
    BindingValue("kPending", engine::Promise::kPending),
    BindingValue("kFulfilled", engine::Promise::kFulfilled),
    BindingValue("kRejected", engine::Promise::kRejected),
    BindingInclude(kMethods),
    BindingObjectMember("propertyFilter", kPropertyFilters),
    BindingInstall(InstallAbortToggle),
    BindingClassMember(kWeakReferenceClass),
    BindingInclude(kLateMethods),
};

}  // namespace

FESK_BINDING(util, kMembers);

}  // namespace fesk
