// EnvVarStore: the key/value store behind the script-visible environment
// object and behind every native read of a variable (GetEnvVarSafe).
//
// Two stores: the process-wide one over the operating system's environment,
// which every environment shares unless it is given another, and an
// in-memory map for environments that must not touch the process
// environment (a worker with variables of its own). A store is shared by
// reference counting.
//
// Easy to get wrong:
//  - the C library's environment is not thread-safe, so every read and write
//    of the process environment, including native reads before any
//    environment exists, happens under EnvironMutex();
//  - setting or removing "TZ" must also reset the C library's and the
//    Unicode library's idea of the local time zone and the engine's cached
//    one, inside the same locked section, or Date keeps the old zone;
//  - names starting with "=" are invisible: setting one does nothing and
//    enumeration never lists one (query still reports it as read-only).
#ifndef FESK_CORE_ENV_VAR_STORE_H_
#define FESK_CORE_ENV_VAR_STORE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"

namespace fesk {

class Environment;

// Attributes that Query answers: an ordinary variable, one that scripts may
// see but not change (read-only, not enumerable, not deletable), or none.
constexpr int32_t kEnvVarPlain = 0;
constexpr int32_t kEnvVarHidden = engine::ReadOnly | engine::DontEnum | engine::DontDelete;
constexpr int32_t kEnvVarMissing = -1;

class EnvVarStore {
 public:
  virtual ~EnvVarStore() = default;

  // By native (UTF-8) name.
  virtual std::optional<std::string> Get(const char* name) const = 0;
  virtual void Set(const std::string& name, const std::string& value) = 0;
  virtual int32_t Query(const char* name) const = 0;
  virtual void Delete(const std::string& name) = 0;
  // The names scripts may see, in the store's order.
  virtual std::vector<std::string> Names() const = 0;
  // Those names with their values, in the same order (a variable removed
  // between the listing and its read is left out).
  virtual std::vector<std::pair<std::string, std::string>> Entries() const;
  // A new store with the same variables (an in-memory one).
  virtual std::shared_ptr<EnvVarStore> Clone() const;

  // By script string. Get is empty when the variable does not exist;
  // Enumerate is empty, with an exception pending, when a name is too long
  // for the engine.
  engine::MaybeLocal<engine::String> Get(engine::Isolate* isolate,
                                         engine::Local<engine::String> name) const;
  void Set(engine::Isolate* isolate, engine::Local<engine::String> name,
           engine::Local<engine::String> value);
  int32_t Query(engine::Isolate* isolate, engine::Local<engine::String> name) const;
  void Delete(engine::Isolate* isolate, engine::Local<engine::String> name);
  engine::MaybeLocal<engine::Array> Enumerate(engine::Isolate* isolate) const;
  // Sets every own enumerable string-keyed property of `object`, converted
  // to a string. Nothing when a read or conversion threw.
  engine::Maybe<bool> AssignFromObject(engine::Local<engine::Context> context,
                                       engine::Local<engine::Object> object);
};

// The store over the process environment, and the lock of every access to
// that environment.
const std::shared_ptr<EnvVarStore>& ProcessEnvVarStore();
std::mutex& EnvironMutex();

// A new, empty in-memory store.
std::shared_ptr<EnvVarStore> MakeMapEnvVarStore();

// Reads a variable through `env`'s store, or the process environment when
// `env` is null; on false `value` is emptied. In a process running with
// raised privileges (set-user-id or set-group-id) nothing is read: the
// environment there belongs to a less trusted caller.
bool GetEnvVarSafe(const char* name, std::string* value, Environment* env = nullptr);

}  // namespace fesk

#endif  // FESK_CORE_ENV_VAR_STORE_H_
