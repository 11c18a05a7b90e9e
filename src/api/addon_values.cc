// Add-on primitive values, conversions and type tests (fesk_addon.h).
#include <cmath>
#include <cstring>

#include "api/addon_env.h"

using fesk::FromAddonValue;
using fesk::ToAddonValue;

namespace {

// A light operation's out value.
AddonStatus Hand(AddonEnv env, AddonValue* result, engine::Local<engine::Value> value) {
  *result = ToAddonValue(value);
  // Success clears the error recorded by an earlier call, so a later look at the last error does
  // not show a stale failure.
  return env->ClearLastError();
}

// A light creation: `make` gives the value from the isolate.
template <typename Make>
AddonStatus MakeValue(AddonEnv env, AddonValue* result, Make make) {
  // The checks come before `make` runs, so the lambdas handed in by the creation functions may use
  // `env` without testing it themselves.
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, result);
  return Hand(env, result, make(env->isolate));
}

// Makes a string from `text` with `make`: null text only with length 0,
// lengths by the text-length rule; the engine refusing is OperationFailed.
template <typename Unit, typename Make>
AddonStatus MakeString(AddonEnv env, const Unit* text, size_t length, AddonValue* result,
                       Make make) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, result);
  // SIZE_MAX counts as a length other than 0 here, so null text with SIZE_MAX is refused too, and
  // null text beyond this line means length 0.
  ADDON_RETURN_STATUS_IF_FALSE(env, text != nullptr || length == 0, AddonStatusBadArgument);
  // The cast to int further down has no range test of its own and relies on this one.
  ADDON_RETURN_STATUS_IF_FALSE(env, fesk::AddonLengthValid(length), AddonStatusBadArgument);
  engine::TryCatch try_catch(env->isolate);  // a refusal (too long) is a status, not a throw
  engine::Local<engine::String> string;
  // Null text never reaches `make`; text that is not null but has length 0 does, with a count of
  // 0. SIZE_MAX is passed on as -1, which leaves finding the end of the text to the engine.
  if (text == nullptr) {
    string = engine::String::Empty(env->isolate);
  } else if (!make(text, length == SIZE_MAX ? -1 : static_cast<int>(length)).ToLocal(&string)) {
    return env->SetLastError(AddonStatusOperationFailed);
  }
  return Hand(env, result, string);
}

// The type tests: value and out required.
template <typename Test>
AddonStatus TestValue(AddonEnv env, AddonValue value, bool* result, Test test) {
  // A test that does not match is a success with false in `result`; an error status is kept for a
  // bad environment or a missing argument.
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, value);
  ADDON_CHECK_ARG(env, result);
  *result = test(FromAddonValue(value));
  return env->ClearLastError();
}

// Reads a number with `read` after the kind check.
template <typename T, typename Read>
AddonStatus ReadNumber(AddonEnv env, AddonValue value, T* result, Read read) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, value);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Value> local = FromAddonValue(value);
  // No coercion takes place: the string "5" gives NeedNumber. The check also makes the cast to
  // Number inside each `read` valid, and on failure `result` keeps its old content.
  ADDON_RETURN_STATUS_IF_FALSE(env, local->IsNumber(), AddonStatusNeedNumber);
  *result = read(local);
  return env->ClearLastError();
}

// Reads a string into `buffer` (see the header): `Unit` sized units.
template <typename Unit, typename Length, typename Write>
AddonStatus ReadString(AddonEnv env, AddonValue value, Unit* buffer, size_t size,
                       size_t* result, Length length, Write write) {
  // `result` is not checked here because it is optional once a buffer is given; only the measuring
  // branch below demands it.
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, value);
  engine::Local<engine::Value> local = FromAddonValue(value);
  ADDON_RETURN_STATUS_IF_FALSE(env, local->IsString(), AddonStatusNeedString);
  engine::Local<engine::String> string = local.As<engine::String>();
  // A null buffer asks for the length alone, without the terminator. For "abc" the caller gets 3
  // and needs a buffer of size 4 to read the whole string.
  if (buffer == nullptr) {
    ADDON_CHECK_ARG(env, result);
    *result = length(string);
  } else if (size == 0) {
    // With no room even for the terminator nothing is written. This case must stay apart from the
    // next one, where size - 1 would wrap around to SIZE_MAX.
    if (result != nullptr) *result = 0;
  } else {
    // One unit is held back for the terminator, and the rest is capped at the largest int, the
    // type the engine takes. With size 4 the capacity is 3, so "hello" is cut to "hel" and
    // `result` gets 3. Cutting is not an error: the status is still success.
    int capacity = size - 1 > 2147483647u ? 2147483647 : static_cast<int>(size - 1);
    size_t written = write(string, buffer, capacity);
    // The write lambdas tell the engine not to terminate, so it is done here. At most size - 1
    // units were written, which keeps this index inside the buffer.
    buffer[written] = 0;
    if (result != nullptr) *result = written;
  }
  return env->ClearLastError();
}

// A coercion with the preamble: no result is `failure`.
template <typename Convert>
AddonStatus Coerce(AddonEnv env, AddonValue value, AddonValue* result, AddonStatus failure,
                   Convert convert) {
  // Converting may run script, such as an object's own toString or valueOf, and that script may
  // throw; hence the preamble instead of the plain environment check used by the light operations.
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, value);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Value> converted;
  if (!convert(env->context(), FromAddonValue(value)).ToLocal(&converted)) {
    // The status names the kind that was asked for, for instance NeedString from
    // AddonCoerceToString, where the creation functions with a preamble go through NoResult
    // instead.
    return env->SetLastError(failure);
  }
  *result = ToAddonValue(converted);
  ADDON_FINISH(env);
}

}  // namespace

AddonStatus AddonFetchGlobal(AddonEnv env, AddonValue* result) {
  // The context is fetched inside the lambda, thus after MakeValue has checked the environment;
  // fetching it outside would dereference a null `env`.
  return MakeValue(env, result, [&](engine::Isolate*) { return env->context()->Global(); });
}

AddonStatus AddonFetchUndefined(AddonEnv env, AddonValue* result) {
  return MakeValue(env, result, [&](engine::Isolate* isolate) {
    return engine::Undefined(isolate);
  });
}

AddonStatus AddonFetchNull(AddonEnv env, AddonValue* result) {
  return MakeValue(env, result, [&](engine::Isolate* isolate) { return engine::Null(isolate); });
}

AddonStatus AddonFetchBoolean(AddonEnv env, bool value, AddonValue* result) {
  return MakeValue(env, result, [&](engine::Isolate* isolate) {
    return engine::Boolean::New(isolate, value);
  });
}

AddonStatus AddonMakeInt32(AddonEnv env, int32_t value, AddonValue* result) {
  return MakeValue(env, result, [&](engine::Isolate* isolate) {
    return engine::Integer::New(isolate, value);
  });
}

AddonStatus AddonMakeUint32(AddonEnv env, uint32_t value, AddonValue* result) {
  return MakeValue(env, result, [&](engine::Isolate* isolate) {
    return engine::Integer::NewFromUnsigned(isolate, value);
  });
}

AddonStatus AddonMakeInt64(AddonEnv env, int64_t value, AddonValue* result) {
  return MakeValue(env, result, [&](engine::Isolate* isolate) {
    // A script number is a double, so magnitudes above 2^53 may be rounded: 9007199254740993
    // becomes 9007199254740992. AddonMakeBigIntFromInt64 keeps all 64 bits.
    return engine::Number::New(isolate, static_cast<double>(value));
  });
}

AddonStatus AddonMakeDouble(AddonEnv env, double value, AddonValue* result) {
  return MakeValue(env, result, [&](engine::Isolate* isolate) {
    return engine::Number::New(isolate, value);
  });
}

AddonStatus AddonMakeBigIntFromInt64(AddonEnv env, int64_t value, AddonValue* result) {
  return MakeValue(env, result, [&](engine::Isolate* isolate) {
    return engine::BigInt::New(isolate, value);
  });
}

AddonStatus AddonMakeBigIntFromUint64(AddonEnv env, uint64_t value, AddonValue* result) {
  return MakeValue(env, result, [&](engine::Isolate* isolate) {
    return engine::BigInt::NewFromUnsigned(isolate, value);
  });
}

AddonStatus AddonMakeBigIntFromWords(AddonEnv env, int sign_bit, size_t word_count,
                                     const uint64_t* words, AddonValue* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, words);
  ADDON_CHECK_ARG(env, result);
  // The engine takes the count as an int; without this limit the cast below could turn a large
  // count into a negative or a smaller one.
  ADDON_RETURN_STATUS_IF_FALSE(env, word_count <= 2147483647u, AddonStatusBadArgument);
  engine::Local<engine::BigInt> value;
  if (!engine::BigInt::NewFromWords(env->context(), sign_bit, static_cast<int>(word_count),
                                    words)
           .ToLocal(&value)) {
    // `try_catch` is declared by the preamble macro, so this line depends on ADDON_PREAMBLE
    // standing at the top of the function.
    return fesk::NoResult(env, try_catch);
  }
  *result = ToAddonValue(value);
  ADDON_FINISH(env);
}

AddonStatus AddonMakeLatin1String(AddonEnv env, const char* text, size_t length,
                                  AddonValue* result) {
  // The lambda copies the `env` pointer but dereferences it only when MakeString calls it, after
  // the checks. One byte of input is one character, so `length` is both the byte and the character
  // count.
  return MakeString(env, text, length, result, [env](const char* data, int count) {
    return engine::String::NewFromOneByte(env->isolate, reinterpret_cast<const uint8_t*>(data),
                                          engine::NewStringType::kNormal, count);
  });
}

AddonStatus AddonMakeUtf16String(AddonEnv env, const uint16_t* text, size_t length,
                                 AddonValue* result) {
  // `length` counts 16-bit units, not bytes: a character outside the basic plane, stored as a
  // surrogate pair, counts as 2.
  return MakeString(env, text, length, result, [env](const uint16_t* data, int count) {
    return engine::String::NewFromTwoByte(env->isolate, data, engine::NewStringType::kNormal,
                                          count);
  });
}

AddonStatus AddonMakeUtf8String(AddonEnv env, const char* text, size_t length,
                                AddonValue* result) {
  return MakeString(env, text, length, result, [env](const char* data, int count) {
    return engine::String::NewFromUtf8(env->isolate, data, engine::NewStringType::kNormal,
                                       count);
  });
}

AddonStatus AddonMakeSymbol(AddonEnv env, AddonValue description, AddonValue* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::String> text;
  // The description is optional: when it is null, `text` stays an empty handle and the symbol gets
  // no description. A value that is present but not a string is refused, not converted.
  if (description != nullptr) {
    engine::Local<engine::Value> value = FromAddonValue(description);
    ADDON_RETURN_STATUS_IF_FALSE(env, value->IsString(), AddonStatusNeedString);
    text = value.As<engine::String>();
  }
  return Hand(env, result, engine::Symbol::New(env->isolate, text));
}

AddonStatus AddonMakeRegisteredSymbol(AddonEnv env, const char* text, size_t length,
                                      AddonValue* result) {
  AddonValue name;
  // The string function checks the environment, the text and its length, and records its own
  // error, so its status is passed back unchanged.
  AddonStatus status = AddonMakeUtf8String(env, text, length, &name);
  if (status != AddonStatusSuccess) return status;
  // The lookup goes through the engine's symbol registry: equal text gives the same symbol again,
  // while each call of AddonMakeSymbol gives a new one.
  return Hand(env, result,
              engine::Symbol::For(env->isolate, FromAddonValue(name).As<engine::String>()));
}

AddonStatus AddonMakeDate(AddonEnv env, double time, AddonValue* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Value> date;
  if (!engine::Date::New(env->context(), time).ToLocal(&date)) {
    return fesk::NoResult(env, try_catch);
  }
  *result = ToAddonValue(date);
  ADDON_FINISH(env);
}

AddonStatus AddonReadBool(AddonEnv env, AddonValue value, bool* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, value);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Value> local = FromAddonValue(value);
  // Truthiness plays no part: the number 0 or an empty string gives NeedBoolean.
  // AddonCoerceToBoolean is the function that converts.
  ADDON_RETURN_STATUS_IF_FALSE(env, local->IsBoolean(), AddonStatusNeedBoolean);
  *result = local.As<engine::Boolean>()->Value();
  return env->ClearLastError();
}

AddonStatus AddonReadDouble(AddonEnv env, AddonValue value, double* result) {
  return ReadNumber(env, value, result, [](engine::Local<engine::Value> v) {
    return v.As<engine::Number>()->Value();
  });
}

// The engine's ToInt32 and ToUint32: modulo 2^32, non-finite values to 0.
static uint32_t Modulo32(double number) {
  // This must come first: fmod of an infinity is NaN, and casting NaN to an integer is undefined.
  if (!std::isfinite(number)) return 0;
  double truncated = std::trunc(number);
  // fmod keeps the sign of its first operand, so the remainder lies strictly between -2^32 and
  // 2^32, and negative ones are shifted up next. For example 4294967301 gives 5, while -1.5 is
  // truncated to -1 and ends as 4294967295.
  double modulo = std::fmod(truncated, 4294967296.0);
  if (modulo < 0) modulo += 4294967296.0;
  // The value is now a whole number from 0 to 4294967295, so the cast is exact.
  return static_cast<uint32_t>(modulo);
}

AddonStatus AddonReadInt32(AddonEnv env, AddonValue value, int32_t* result) {
  return ReadNumber(env, value, result, [](engine::Local<engine::Value> v) {
    if (v->IsInt32()) return v.As<engine::Int32>()->Value();
    // The upper half of the unsigned range turns negative: 2147483648 comes out as -2147483648,
    // and 4294967295 as -1.
    return static_cast<int32_t>(Modulo32(v.As<engine::Number>()->Value()));
  });
}

AddonStatus AddonReadUint32(AddonEnv env, AddonValue value, uint32_t* result) {
  return ReadNumber(env, value, result, [](engine::Local<engine::Value> v) {
    if (v->IsUint32()) return v.As<engine::Uint32>()->Value();
    return Modulo32(v.As<engine::Number>()->Value());
  });
}

AddonStatus AddonReadInt64(AddonEnv env, AddonValue value, int64_t* result) {
  // The return type is spelled out because the branches return different integer types, from which
  // the compiler could not deduce one.
  return ReadNumber(env, value, result, [](engine::Local<engine::Value> v) -> int64_t {
    if (v->IsInt32()) return v.As<engine::Int32>()->Value();
    double number = v.As<engine::Number>()->Value();
    // Infinities give 0 like NaN and are not saturated, so this test has to precede the range
    // tests.
    if (!std::isfinite(number)) return 0;
    // Truncation toward zero, saturating outside the 64-bit range.
    if (number >= 9223372036854775808.0) return INT64_MAX;
    // -2^63 itself is exactly INT64_MIN, so including it in the comparison changes no result.
    if (number <= -9223372036854775808.0) return INT64_MIN;
    // Both bounds are excluded by now, which keeps the cast defined; it drops the fraction, so
    // -2.7 gives -2.
    return static_cast<int64_t>(number);
  });
}

AddonStatus AddonReadBigIntInt64(AddonEnv env, AddonValue value, int64_t* result,
                                 bool* lossless) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, value);
  ADDON_CHECK_ARG(env, result);
  ADDON_CHECK_ARG(env, lossless);
  engine::Local<engine::Value> local = FromAddonValue(value);
  // Plain numbers are refused, even whole ones. A BigInt too wide for 64 bits is still a success:
  // it wraps, and `lossless` tells. 2^64 + 5 reads as 5 with `lossless` false.
  ADDON_RETURN_STATUS_IF_FALSE(env, local->IsBigInt(), AddonStatusNeedBigInt);
  *result = local.As<engine::BigInt>()->Int64Value(lossless);
  return env->ClearLastError();
}

AddonStatus AddonReadBigIntUint64(AddonEnv env, AddonValue value, uint64_t* result,
                                  bool* lossless) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, value);
  ADDON_CHECK_ARG(env, result);
  ADDON_CHECK_ARG(env, lossless);
  engine::Local<engine::Value> local = FromAddonValue(value);
  // A negative BigInt wraps as well: -1 reads as 18446744073709551615 with `lossless` false.
  ADDON_RETURN_STATUS_IF_FALSE(env, local->IsBigInt(), AddonStatusNeedBigInt);
  *result = local.As<engine::BigInt>()->Uint64Value(lossless);
  return env->ClearLastError();
}

AddonStatus AddonReadBigIntWords(AddonEnv env, AddonValue value, int* sign_bit,
                                 size_t* word_count, uint64_t* words) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, value);
  ADDON_CHECK_ARG(env, word_count);
  engine::Local<engine::Value> local = FromAddonValue(value);
  ADDON_RETURN_STATUS_IF_FALSE(env, local->IsBigInt(), AddonStatusNeedBigInt);
  engine::Local<engine::BigInt> big = local.As<engine::BigInt>();
  // Leaving out both the sign and the words asks only for the number of words, so that a caller
  // can allocate the array and call again. Leaving out just one of them is an error.
  if (sign_bit == nullptr && words == nullptr) {
    *word_count = static_cast<size_t>(big->WordCount());
  } else {
    ADDON_CHECK_ARG(env, sign_bit);
    ADDON_CHECK_ARG(env, words);
    // `word_count` works both ways: on entry it is the room in `words`, capped to fit an int, and
    // afterwards it holds the count the engine reports.
    int count = *word_count > 2147483647u ? 2147483647 : static_cast<int>(*word_count);
    big->ToWordsArray(sign_bit, &count, words);
    *word_count = static_cast<size_t>(count);
  }
  return env->ClearLastError();
}

AddonStatus AddonReadDateValue(AddonEnv env, AddonValue value, double* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, value);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Value> local = FromAddonValue(value);
  // Only real Date objects pass; a number of milliseconds or a date string gives NeedDate.
  ADDON_RETURN_STATUS_IF_FALSE(env, local->IsDate(), AddonStatusNeedDate);
  *result = local.As<engine::Date>()->ValueOf();
  ADDON_FINISH(env);
}

AddonStatus AddonReadLatin1String(AddonEnv env, AddonValue value, char* buffer, size_t size,
                                  size_t* result) {
  // Latin-1 takes one byte per character, so the string's length is also the number of bytes to
  // allocate, plus one for the terminator.
  return ReadString(
      env, value, buffer, size, result,
      [](engine::Local<engine::String> s) { return static_cast<size_t>(s->Length()); },
      [env](engine::Local<engine::String> s, char* out, int capacity) {
        return static_cast<size_t>(s->WriteOneByte(env->isolate, reinterpret_cast<uint8_t*>(out),
                                                   0, capacity,
                                                   engine::String::NO_NULL_TERMINATION));
      });
}

AddonStatus AddonReadUtf16String(AddonEnv env, AddonValue value, uint16_t* buffer, size_t size,
                                 size_t* result) {
  // `size` and `result` count 16-bit units, not bytes; passing the byte size of the buffer would
  // allow a write past its end.
  return ReadString(
      env, value, buffer, size, result,
      [](engine::Local<engine::String> s) { return static_cast<size_t>(s->Length()); },
      [env](engine::Local<engine::String> s, uint16_t* out, int capacity) {
        return static_cast<size_t>(
            s->Write(env->isolate, out, 0, capacity, engine::String::NO_NULL_TERMINATION));
      });
}

AddonStatus AddonReadUtf8String(AddonEnv env, AddonValue value, char* buffer, size_t size,
                                size_t* result) {
  return ReadString(
      env, value, buffer, size, result,
      [env](engine::Local<engine::String> s) {
        // The measure is in bytes, not characters: "é" counts as 2. The string's own length would
        // make callers allocate too little.
        return static_cast<size_t>(s->Utf8Length(env->isolate));
      },
      [env](engine::Local<engine::String> s, char* out, int capacity) {
        // A lone surrogate has no UTF-8 form; the replace flag has the engine write the
        // replacement character for it, so the output stays valid UTF-8.
        return static_cast<size_t>(
            s->WriteUtf8(env->isolate, out, capacity, nullptr,
                         engine::String::REPLACE_INVALID_UTF8 |
                             engine::String::NO_NULL_TERMINATION));
      });
}

AddonStatus AddonClassifyValue(AddonEnv env, AddonValue value, AddonValueKind* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, value);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Value> v = FromAddonValue(value);
  // The order matters where kinds overlap: a function is an object too, so the tests for functions
  // and externals must stay ahead of the object test. Arrays, dates and other objects without a
  // kind of their own are reported as Object. Null has its own kind, unlike in script, where
  // typeof gives "object".
  if (v->IsNumber()) {
    *result = AddonValueKindNumber;
  } else if (v->IsBigInt()) {
    *result = AddonValueKindBigInt;
  } else if (v->IsString()) {
    *result = AddonValueKindString;
  } else if (v->IsFunction()) {
    *result = AddonValueKindFunction;
  } else if (v->IsExternal()) {
    *result = AddonValueKindExternal;
  } else if (v->IsObject()) {
    *result = AddonValueKindObject;
  } else if (v->IsBoolean()) {
    *result = AddonValueKindBoolean;
  } else if (v->IsUndefined()) {
    *result = AddonValueKindUndefined;
  } else if (v->IsSymbol()) {
    *result = AddonValueKindSymbol;
  } else if (v->IsNull()) {
    *result = AddonValueKindNull;
  } else {
    return env->SetLastError(AddonStatusBadArgument);
  }
  return env->ClearLastError();
}

AddonStatus AddonCoerceToBoolean(AddonEnv env, AddonValue value, AddonValue* result) {
  return Coerce(env, value, result, AddonStatusBadArgument,
                [env](engine::Local<engine::Context>, engine::Local<engine::Value> v) {
                  // Conversion to boolean runs no script and cannot fail, so the engine returns a
                  // plain handle; wrapping it gives Coerce the ToLocal it calls on the result.
                  return engine::MaybeLocal<engine::Boolean>(v->ToBoolean(env->isolate));
                });
}

AddonStatus AddonCoerceToNumber(AddonEnv env, AddonValue value, AddonValue* result) {
  return Coerce(env, value, result, AddonStatusNeedNumber,
                [](engine::Local<engine::Context> context, engine::Local<engine::Value> v) {
                  // Symbols and BigInts cannot be converted to a number and end as NeedNumber, as
                  // does an object whose valueOf throws.
                  return v->ToNumber(context);
                });
}

AddonStatus AddonCoerceToObject(AddonEnv env, AddonValue value, AddonValue* result) {
  return Coerce(env, value, result, AddonStatusNeedObject,
                [](engine::Local<engine::Context> context, engine::Local<engine::Value> v) {
                  // Null and undefined have no object form and end as NeedObject; other primitives
                  // get a wrapper object.
                  return v->ToObject(context);
                });
}

AddonStatus AddonCoerceToString(AddonEnv env, AddonValue value, AddonValue* result) {
  return Coerce(env, value, result, AddonStatusNeedString,
                [](engine::Local<engine::Context> context, engine::Local<engine::Value> v) {
                  // A symbol refuses implicit conversion to a string and ends as NeedString.
                  return v->ToString(context);
                });
}

AddonStatus AddonStrictlyEqual(AddonEnv env, AddonValue a, AddonValue b, bool* result) {
  // The comparison is that of the script operator ===: NaN differs from itself, and 0 equals -0.
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, a);
  ADDON_CHECK_ARG(env, b);
  ADDON_CHECK_ARG(env, result);
  *result = FromAddonValue(a)->StrictEquals(FromAddonValue(b));
  ADDON_FINISH(env);
}

// `test` is an expression over `v`, pasted into the lambda's body, so the parameter name there and
// in the uses below must match.
#define ADDON_KIND_TEST(Name, test)                                               \
  AddonStatus Name(AddonEnv env, AddonValue value, bool* result) {                \
    return TestValue(env, value, result,                                          \
                     [](engine::Local<engine::Value> v) { return test; });        \
  }
// The Buffer test accepts every array buffer view, typed arrays and DataViews included. The
// Detached test checks for an ArrayBuffer first, since the cast after it is valid for nothing
// else; other values simply give false.
ADDON_KIND_TEST(AddonTestArray, v->IsArray())
ADDON_KIND_TEST(AddonTestArrayBuffer, v->IsArrayBuffer())
ADDON_KIND_TEST(AddonTestDataView, v->IsDataView())
ADDON_KIND_TEST(AddonTestDate, v->IsDate())
ADDON_KIND_TEST(AddonTestError, v->IsNativeError())
ADDON_KIND_TEST(AddonTestPromise, v->IsPromise())
ADDON_KIND_TEST(AddonTestTypedArray, v->IsTypedArray())
ADDON_KIND_TEST(AddonTestBuffer, v->IsArrayBufferView())
ADDON_KIND_TEST(AddonTestDetached,
                v->IsArrayBuffer() && v.As<engine::ArrayBuffer>()->WasDetached())
#undef ADDON_KIND_TEST
