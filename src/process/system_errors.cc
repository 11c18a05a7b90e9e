// Error objects from system codes; see system_errors.h.
//
// Properties are set in a fixed order per builder (the order scripts see
// when they list them): errno, code, syscall, path, dest for libuv errors;
// errno, code, path, syscall for errno errors.
#include "process/system_errors.h"

#include <uv.h>

#include <cstring>
#include <string>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/environment.h"

namespace fesk {

namespace {

// Turns libuv codes and errno values into script Error objects. Each Make function settles the
// message, joins the text from the constants below and passes it to an ErrorBuilder, which creates
// the Error in the current context and adds the properties. Names and texts come from a table
// generated from libuv's own list, or from the C library for errno values. The finished error is
// returned through an escapable scope and not thrown; that is left to the caller.
constexpr char kCodeSeparator[] = ": ";
constexpr char kListSeparator[] = ", ";
// The openers carry their own leading space, so an absent path leaves no gap. Path a and dest b
// together give " 'a' -> 'b'".
constexpr char kPathOpener[] = " '";
constexpr char kDestOpener[] = " -> '";
constexpr char kClosingQuote[] = "'";

bool HasText(const char* text) { return text != nullptr && text[0] != '\0'; }

// `text` must not be null, which is why the builders test optional paths and call names before
// setting them.
engine::Local<engine::String> Text(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text).ToLocalChecked();
}

// Builds the Error and sets its properties in the order they are added.
class ErrorBuilder {
 public:
  ErrorBuilder(engine::Isolate* isolate, const std::string& message)
      : isolate_(isolate), env_(GetIsolateEnvironment(isolate)) {
    CHECK_NOT_NULL(env_);
    // The caller must have entered a context, since the Error is created in it.
    context_ = isolate->GetCurrentContext();
    // Exception::Error returns a general value. As it is already an object, ToObject yields that
    // same object, typed so that properties can be set on it.
    error_ = engine::Exception::Error(Text(isolate, message.c_str()))
                 ->ToObject(context_)
                 .ToLocalChecked();
  }
  ErrorBuilder& Set(engine::Local<engine::String> key, engine::Local<engine::Value> value) {
    // Defines an own property directly, so a setter that script placed on a prototype is not run.
    CHECK(error_->CreateDataProperty(context_, key, value).FromMaybe(false));
    return *this;
  }
  ErrorBuilder& SetText(engine::Local<engine::String> key, const char* text) {
    return Set(key, Text(isolate_, text));
  }
  PerIsolateData* data() const { return env_->isolate_data(); }
  engine::Local<engine::Value> error() const { return error_; }

 private:
  engine::Isolate* isolate_;
  Environment* env_;
  // These are local handles, so a builder must not outlive the handle scope it was made in.
  engine::Local<engine::Context> context_;
  engine::Local<engine::Object> error_;
};

// Only null counts as absent: an empty path still shows as a pair of quotes, matching the null
// tests that decide whether the property is set.
std::string QuotedPath(const char* opener, const char* path) {
  return path != nullptr ? std::string(opener) + path + kClosingQuote : std::string();
}

const UvErrorEntry kUnknownUvError = {UV_UNKNOWN, "UNKNOWN", "unknown error"};

}  // namespace

// One row per libuv error: ENOENT becomes UV_ENOENT, "ENOENT" and libuv's message for it.
const UvErrorEntry kUvErrors[] = {
#define V(name, message) {UV_##name, #name, message},
    UV_ERRNO_MAP(V)
#undef V
};
// Computed here because the header declares the array without a size, so sizeof cannot be used on
// it elsewhere.
const size_t kUvErrorCount = sizeof(kUvErrors) / sizeof(kUvErrors[0]);

// A linear search. The result refers to static data, so callers may keep the reference.
const UvErrorEntry& FindUvError(int code) {
  for (size_t i = 0; i < kUvErrorCount; ++i) {
    if (kUvErrors[i].code == code) return kUvErrors[i];
  }
  return kUnknownUvError;
}

const char* ErrnoName(int errnum) {
  // The C library names 0 "0"; it is no error, so it has no name here.
  const char* name = errnum != 0 ? strerrorname_np(errnum) : nullptr;
  // strerrorname_np, a GNU extension, returns null for a number it does not know. The empty string
  // lets callers build a std::string from the result, which null would not allow.
  return name != nullptr ? name : "";
}

engine::Local<engine::Value> MakeUvError(engine::Isolate* isolate, int code, const char* syscall,
                                         const char* message, const char* path,
                                         const char* dest) {
  CHECK_NOT_NULL(syscall);
  // From the table, not libuv's uv_err_name: that allocates a new name for
  // a code it does not know on every call.
  const UvErrorEntry& entry = FindUvError(code);
  if (!HasText(message)) message = entry.message;
  const char* name = entry.name;
  std::string text = std::string(name) + kCodeSeparator + message + kListSeparator + syscall +
                     QuotedPath(kPathOpener, path) + QuotedPath(kDestOpener, dest);
  engine::EscapableHandleScope scope(isolate);
  ErrorBuilder builder(isolate, text);
  PerIsolateData* data = builder.data();
  // `errno` keeps the caller's number even when the lookup fell back, so an unlisted code 12345
  // gives errno 12345 with code "UNKNOWN".
  builder.Set(data->errno_string(), engine::Integer::New(isolate, code))
      .SetText(data->code_string(), name)
      .SetText(data->syscall_string(), syscall);
  if (path != nullptr) builder.SetText(data->path_string(), path);
  if (dest != nullptr) builder.SetText(data->dest_string(), dest);
  return scope.Escape(builder.error());
}

engine::Local<engine::Value> MakeErrnoError(engine::Isolate* isolate, int errnum,
                                            const char* syscall, const char* message,
                                            const char* path) {
  // strerror may return a buffer that a later call overwrites, so the text is copied into a
  // std::string before the engine is called.
  if (!HasText(message)) message = strerror(errnum);
  const char* name = ErrnoName(errnum);
  std::string text = std::string(name) + kListSeparator + message + QuotedPath(kPathOpener, path);
  engine::EscapableHandleScope scope(isolate);
  ErrorBuilder builder(isolate, text);
  PerIsolateData* data = builder.data();
  builder.Set(data->errno_string(), engine::Integer::New(isolate, errnum))
      .SetText(data->code_string(), name);
  if (path != nullptr) builder.SetText(data->path_string(), path);
  // The call name is optional here because it appears only as a property; MakeUvError requires it
  // for its message.
  if (syscall != nullptr) builder.SetText(data->syscall_string(), syscall);
  return scope.Escape(builder.error());
}

engine::Local<engine::Value> MakeSystemError(engine::Isolate* isolate, int errnum,
                                             const char* syscall, const char* message,
                                             const char* path) {
  if (!HasText(message)) message = strerror(errnum);
  std::string text = std::string(message) + QuotedPath(kPathOpener, path);
  engine::EscapableHandleScope scope(isolate);
  ErrorBuilder builder(isolate, text);
  PerIsolateData* data = builder.data();
  builder.Set(data->errno_string(), engine::Integer::New(isolate, errnum));
  if (path != nullptr) builder.SetText(data->path_string(), path);
  if (syscall != nullptr) builder.SetText(data->syscall_string(), syscall);
  return scope.Escape(builder.error());
}

}  // namespace fesk
