// EnvVarStore: the key/value store behind the script-visible process
// environment. The process-wide store is the operating system's own
// environment; every environment shares it unless an embedder gives another.
//
// Easy to get wrong: the C library's environment is not thread-safe, so every
// read and write of the process environment happens under EnvironMutex(),
// including reads made by native code (GetEnvVarSafe without an environment).
#ifndef FESK_PROCESS_ENV_VAR_STORE_H_
#define FESK_PROCESS_ENV_VAR_STORE_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fesk {

class Environment;

class EnvVarStore {
 public:
  virtual ~EnvVarStore() = default;
  // False when the variable is not set.
  virtual bool Get(const std::string& key, std::string* value) const = 0;
  virtual void Set(const std::string& key, const std::string& value) = 0;
  virtual void Delete(const std::string& key) = 0;
  virtual std::vector<std::string> Keys() const = 0;
};

// The store over the process environment.
const std::shared_ptr<EnvVarStore>& ProcessEnvVarStore();
std::mutex& EnvironMutex();

// Reads a variable through `env`'s store, or the process environment when
// `env` is null. `value` is left alone when the variable is not set.
bool GetEnvVarSafe(const char* name, std::string* value, Environment* env = nullptr);

}  // namespace fesk

#endif  // FESK_PROCESS_ENV_VAR_STORE_H_
