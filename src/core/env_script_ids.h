// ScriptIds: the ids an environment hands to what it compiles (scripts,
// functions, module records) and the maps from those ids back to their
// objects, through which import() finds its referrer.
//
// Easy to get wrong: an id is the key of a compilation's host-defined
// options and may outlive its object in the engine; each object therefore
// enters its map when made and leaves it in its destructor, and a lookup
// that misses means the referrer is gone, not an error of ours.
#ifndef FESK_CORE_ENV_SCRIPT_IDS_H_
#define FESK_CORE_ENV_SCRIPT_IDS_H_

#include <cstdint>
#include <unordered_map>

namespace fesk {

class BindingObject;

// What import() can name as its referrer, by id: compiled scripts,
// compiled functions (their cache keys) and module records; module records
// also by the engine's identity hash, which several records may share.
struct ReferrerMaps {
  std::unordered_map<uint32_t, BindingObject*> scripts;
  std::unordered_map<uint32_t, BindingObject*> functions;
  std::unordered_map<uint32_t, BindingObject*> modules;
  std::unordered_multimap<int, BindingObject*> modules_by_hash;
};

class ScriptIds {
 public:
  uint32_t NextModuleId() { return module_counter_++; }
  uint32_t NextScriptId() { return script_counter_++; }
  uint32_t NextFunctionId() { return function_counter_++; }
  ReferrerMaps& referrers() { return referrers_; }

 private:
  uint32_t module_counter_ = 0;
  uint32_t script_counter_ = 0;
  uint32_t function_counter_ = 0;
  ReferrerMaps referrers_;
};

}  // namespace fesk

#endif  // FESK_CORE_ENV_SCRIPT_IDS_H_
