// The two environment-variable stores; see env_var_store.h.
//
// The process store goes through libuv, which hands names to the C library
// unchanged: whether names differing only in case are one variable is the
// system's business (on Linux they are two). The in-memory store compares
// names byte for byte too and never stores an empty name.
//
// GetEnvVarSafe, the one way native code reads a variable by name: with an
// environment the read goes through that environment's store, so an
// environment with variables of its own sees its own values; without one it
// reads the process environment under EnvironMutex(), which works before the
// engine exists and on any thread. A process started with raised privileges
// (set-user-id or set-group-id, as the kernel reports through AT_SECURE)
// reads nothing there: its environment was chosen by a less privileged
// caller, and the variables read this way steer configuration (option files,
// certificate paths, debug output).
//
// Cloning lists the names and then reads each value in a separate locked
// call, so another thread may remove a variable in between: such a name is
// skipped, since the copy only has to be a consistent snapshot of some
// moment, not of the listing's.
#include "core/env_var_store.h"

#include <sys/auxv.h>
#include <uv.h>

#include <time.h>

#include <unordered_map>

#include "core/assert.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/inline_buffer.h"
#include "core/unicode_startup.h"
#include "core/value_bytes.h"

namespace fesk {

namespace {

bool RunsWithRaisedPrivileges() {
  static const bool secure = getauxval(AT_SECURE) != 0;
  return secure;
}

// A read through an environment's store; what it throws is dropped.
bool ReadThroughStore(Environment* env, const char* name, std::string* value) {
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::TryCatch try_catch(isolate);
  engine::Local<engine::String> key =
      engine::String::NewFromUtf8(isolate, name).ToLocalChecked();
  std::shared_ptr<EnvVarStore> store = env->env_vars();
  engine::Local<engine::String> text;
  if (!store->Get(isolate, key).ToLocal(&text)) return false;
  Utf8Text bytes(isolate, text);
  if (bytes.out() == nullptr) return false;
  *value = bytes.ToString();
  return true;
}


// What a change of "TZ" must reset: the C library's zone, the engine's
// cached one, and (when a new value is given) the Unicode library's default.
void ResetTimeZone(const std::string* value) {
  tzset();
  engine::Date::DateTimeConfigurationChangeNotification(engine::Isolate::TryGetCurrent());
  if (value != nullptr) SetUnicodeTimeZone(value->c_str());
}

bool IsTimeZoneName(const std::string& name) { return name == "TZ"; }

// Reads a variable with libuv into a stack buffer, growing it once when the
// value does not fit. The caller holds EnvironMutex().
std::optional<std::string> ReadProcessVariable(const char* name) {
  char stack_buffer[256];
  char* buffer = stack_buffer;
  size_t size = sizeof(stack_buffer);
  int result = uv_os_getenv(name, buffer, &size);
  if (result == UV_ENOBUFS) {
    buffer = static_cast<char*>(ReallocChecked(nullptr, size));
    result = uv_os_getenv(name, buffer, &size);
  }
  std::optional<std::string> value;
  if (result >= 0) value.emplace(buffer, size);
  if (buffer != stack_buffer) free(buffer);
  return value;
}

class OsEnvVarStore final : public EnvVarStore {
 public:
  std::optional<std::string> Get(const char* name) const override {
    std::lock_guard<std::mutex> lock(EnvironMutex());
    return ReadProcessVariable(name);
  }

  void Set(const std::string& name, const std::string& value) override {
    if (!name.empty() && name[0] == '=') return;
    std::lock_guard<std::mutex> lock(EnvironMutex());
    uv_os_setenv(name.c_str(), value.c_str());
    if (IsTimeZoneName(name)) ResetTimeZone(&value);
  }

  int32_t Query(const char* name) const override {
    std::lock_guard<std::mutex> lock(EnvironMutex());
    char probe[2];
    size_t size = sizeof(probe);
    if (uv_os_getenv(name, probe, &size) == UV_ENOENT) return kEnvVarMissing;
    return name[0] == '=' ? kEnvVarHidden : kEnvVarPlain;
  }

  void Delete(const std::string& name) override {
    std::lock_guard<std::mutex> lock(EnvironMutex());
    uv_os_unsetenv(name.c_str());
    // The Unicode library keeps the zone it had: there is no value to give
    // it, and it detects the host's zone only when asked.
    if (IsTimeZoneName(name)) ResetTimeZone(nullptr);
  }

  std::vector<std::string> Names() const override {
    std::lock_guard<std::mutex> lock(EnvironMutex());
    uv_env_item_t* items;
    int count;
    CHECK_EQ(uv_os_environ(&items, &count), 0);
    std::vector<std::string> names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
      if (items[i].name[0] == '=') continue;
      names.emplace_back(items[i].name);
    }
    uv_os_free_environ(items, count);
    return names;
  }

  // One pass under one lock, not a lookup of each name.
  std::vector<std::pair<std::string, std::string>> Entries() const override {
    std::lock_guard<std::mutex> lock(EnvironMutex());
    uv_env_item_t* items;
    int count;
    CHECK_EQ(uv_os_environ(&items, &count), 0);
    std::vector<std::pair<std::string, std::string>> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
      if (items[i].name[0] == '=') continue;
      entries.emplace_back(items[i].name, items[i].value);
    }
    uv_os_free_environ(items, count);
    return entries;
  }
};

class MapEnvVarStore final : public EnvVarStore {
 public:
  MapEnvVarStore() : variables_(8) { variables_.max_load_factor(1.0f); }
  explicit MapEnvVarStore(const std::unordered_map<std::string, std::string>& variables)
      : variables_(variables) {}

  std::optional<std::string> Get(const char* name) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = variables_.find(name);
    if (entry == variables_.end()) return std::nullopt;
    return entry->second;
  }

  void Set(const std::string& name, const std::string& value) override {
    if (name.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    variables_[name] = value;
  }

  int32_t Query(const char* name) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return variables_.count(name) != 0 ? kEnvVarPlain : kEnvVarMissing;
  }

  void Delete(const std::string& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    variables_.erase(name);
  }

  std::vector<std::string> Names() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    names.reserve(variables_.size());
    for (const auto& entry : variables_) names.push_back(entry.first);
    return names;
  }

  std::vector<std::pair<std::string, std::string>> Entries() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return {variables_.begin(), variables_.end()};
  }

  std::shared_ptr<EnvVarStore> Clone() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::make_shared<MapEnvVarStore>(variables_);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::string> variables_;
};

}  // namespace

std::vector<std::pair<std::string, std::string>> EnvVarStore::Entries() const {
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::string& name : Names()) {
    std::optional<std::string> value = Get(name.c_str());
    if (value.has_value()) entries.emplace_back(std::move(name), std::move(*value));
  }
  return entries;
}

std::shared_ptr<EnvVarStore> EnvVarStore::Clone() const {
  auto copy = std::make_shared<MapEnvVarStore>();
  for (const auto& [name, value] : Entries()) copy->Set(name, value);
  return copy;
}

engine::MaybeLocal<engine::String> EnvVarStore::Get(engine::Isolate* isolate,
                                                    engine::Local<engine::String> name) const {
  Utf8Text key(isolate, name);
  std::optional<std::string> value = Get(key.out());
  if (!value.has_value()) return {};
  engine::Local<engine::String> text;
  if (!engine::String::NewFromUtf8(isolate, value->data(), engine::NewStringType::kNormal,
                                   static_cast<int>(value->size()))
           .ToLocal(&text)) {
    return engine::String::Empty(isolate);
  }
  return text;
}

void EnvVarStore::Set(engine::Isolate* isolate, engine::Local<engine::String> name,
                      engine::Local<engine::String> value) {
  Utf8Text key(isolate, name);
  Utf8Text text(isolate, value);
  Set(key.ToString(), text.ToString());
}

int32_t EnvVarStore::Query(engine::Isolate* isolate, engine::Local<engine::String> name) const {
  Utf8Text key(isolate, name);
  return Query(key.out());
}

void EnvVarStore::Delete(engine::Isolate* isolate, engine::Local<engine::String> name) {
  Utf8Text key(isolate, name);
  Delete(key.ToString());
}

engine::MaybeLocal<engine::Array> EnvVarStore::Enumerate(engine::Isolate* isolate) const {
  std::vector<std::string> names = Names();
  std::vector<engine::Local<engine::Value>> values;
  values.reserve(names.size());
  for (const std::string& name : names) {
    engine::Local<engine::String> text;
    if (!engine::String::NewFromUtf8(isolate, name.data(), engine::NewStringType::kNormal,
                                     static_cast<int>(name.size()))
             .ToLocal(&text)) {
      ThrowStringTooLongError(isolate);
      return {};
    }
    values.push_back(text);
  }
  return engine::Array::New(isolate, values.data(), values.size());
}

engine::Maybe<bool> EnvVarStore::AssignFromObject(engine::Local<engine::Context> context,
                                                  engine::Local<engine::Object> object) {
  engine::Isolate* isolate = context->GetIsolate();
  engine::Local<engine::Array> keys;
  if (!object->GetOwnPropertyNames(context).ToLocal(&keys)) return engine::Nothing<bool>();
  const uint32_t length = keys->Length();
  for (uint32_t i = 0; i < length; ++i) {
    engine::Local<engine::Value> key;
    if (!keys->Get(context, i).ToLocal(&key)) return engine::Nothing<bool>();
    if (!key->IsString()) continue;
    engine::Local<engine::Value> value;
    engine::Local<engine::String> text;
    if (!object->Get(context, key).ToLocal(&value) || !value->ToString(context).ToLocal(&text)) {
      return engine::Nothing<bool>();
    }
    Set(isolate, key.As<engine::String>(), text);
  }
  return engine::Just(true);
}

std::mutex& EnvironMutex() {
  static std::mutex mutex;
  return mutex;
}

const std::shared_ptr<EnvVarStore>& ProcessEnvVarStore() {
  // Never destroyed: threads may still read variables while the process ends.
  static const auto* store = new std::shared_ptr<EnvVarStore>(std::make_shared<OsEnvVarStore>());
  return *store;
}

std::shared_ptr<EnvVarStore> MakeMapEnvVarStore() { return std::make_shared<MapEnvVarStore>(); }

bool GetEnvVarSafe(const char* name, std::string* value, Environment* env) {
  value->clear();
  if (RunsWithRaisedPrivileges()) return false;
  if (env != nullptr) {
    if (ReadThroughStore(env, name, value)) return true;
    value->clear();
    return false;
  }
  std::optional<std::string> text = ProcessEnvVarStore()->Get(name);
  if (!text.has_value()) return false;
  *value = std::move(*text);
  return true;
}

}  // namespace fesk
