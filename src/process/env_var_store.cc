// The process environment as an EnvVarStore; see env_var_store.h.
#include "process/env_var_store.h"

#include <uv.h>

#include <cstdlib>
#include <cstring>

#include "core/environment.h"

extern char** environ;

namespace fesk {

namespace {

class ProcessStore final : public EnvVarStore {
 public:
  bool Get(const std::string& key, std::string* value) const override {
    std::lock_guard<std::mutex> lock(EnvironMutex());
    // getenv returns a pointer into the environment itself, which a later setenv or unsetenv may
    // invalidate, so the text is copied into `value` while the lock is still held.
    const char* text = getenv(key.c_str());
    if (text == nullptr) return false;
    *value = text;
    return true;
  }
  void Set(const std::string& key, const std::string& value) override {
    std::lock_guard<std::mutex> lock(EnvironMutex());
    setenv(key.c_str(), value.c_str(), 1);
  }
  void Delete(const std::string& key) override {
    std::lock_guard<std::mutex> lock(EnvironMutex());
    unsetenv(key.c_str());
  }
  std::vector<std::string> Keys() const override {
    std::lock_guard<std::mutex> lock(EnvironMutex());
    std::vector<std::string> keys;
    // A null pointer ends the array. The name is what stands before the first '=', so "A=b=c"
    // gives "A"; an entry without '=' is taken whole.
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const char* equals = strchr(*entry, '=');
      keys.emplace_back(*entry, equals != nullptr ? equals - *entry : strlen(*entry));
    }
    return keys;
  }
};

}  // namespace

// Not recursive: a thread that holds it must not call a ProcessStore method, since each of them
// locks it again.
std::mutex& EnvironMutex() {
  static std::mutex mutex;
  return mutex;
}

const std::shared_ptr<EnvVarStore>& ProcessEnvVarStore() {
  // The pointer is never deleted, so the store outlives static destruction at exit.
  static const auto* store = new std::shared_ptr<EnvVarStore>(std::make_shared<ProcessStore>());
  return *store;
}

bool GetEnvVarSafe(const char* name, std::string* value, Environment* env) {
  const EnvVarStore& store = env != nullptr ? *env->env_vars() : *ProcessEnvVarStore();
  return store.Get(name, value);
}

}  // namespace fesk
