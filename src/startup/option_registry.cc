// Building option registries: registration and merging. Parsing is in
// arg_parser.cc, the tables themselves in option_table.cc.
//
// A registration mistake (an implication onto an unknown option or onto a kind
// it may not target) is a fault of fesk's own table, never of user input, so
// it ends the process as a fatal error with a message naming the option.
#include "startup/option_registry.h"

#include "core/assert.h"

namespace fesk {

void OptionTableFault(const char* what, const char* name) {
  std::string message = std::string(what) + " (" + name + ")";
  FatalError("option table:", message.c_str());
}

void OptionRegistry::Insert(const char* name, OptionSpec spec) {
  options_.emplace(name, std::move(spec));  // the first registration wins
}

void OptionRegistry::AddOption(const char* name, const char* help, OptionKind kind,
                               OptionEnvSetting envSetting) {
  if (kind != kNoOp && kind != kEngineOption) {
    OptionTableFault("an option of this kind needs a field", name);
  }
  Insert(name, OptionSpec{kind, nullptr, envSetting, help, false});
}

void OptionRegistry::AddAlias(const char* from, const char* to) {
  AddAlias(from, std::vector<std::string>{to});
}

void OptionRegistry::AddAlias(const char* from, std::vector<std::string> to) {
  if (to.empty()) OptionTableFault("an alias must expand to something", from);
  aliases_[from] = std::move(to);  // the last registration wins
}

void OptionRegistry::AddImplication(const char* from, const char* to, bool value,
                                    bool booleanOnly) {
  const OptionSpec* target = FindOption(to);
  if (target == nullptr) OptionTableFault("implication onto an unknown option", to);
  bool allowed = target->kind == kBoolean || (!booleanOnly && target->kind == kEngineOption);
  if (!allowed) OptionTableFault("implication onto an option of the wrong kind", to);
  implications_[from].push_back(OptionImplication{target->kind, to, target->field, value});
}

void OptionRegistry::Implies(const char* from, const char* to) {
  AddImplication(from, to, true, false);
}

void OptionRegistry::ImpliesNot(const char* from, const char* to) {
  AddImplication(from, to, false, true);
}

void OptionRegistry::Merge(const OptionRegistry& child, ChildGetter getter) {
  auto adapt = [getter](const std::shared_ptr<FieldAccessor>& field) {
    return field ? std::make_shared<AdaptedFieldAccessor>(field, getter) : nullptr;
  };
  for (const auto& [key, expansion] : child.aliases_) aliases_.emplace(key, expansion);
  for (const auto& [name, spec] : child.options_) {
    if (options_.count(name) != 0) continue;
    OptionSpec copy = spec;
    copy.field = adapt(spec.field);
    options_.emplace(name, std::move(copy));
  }
  for (const auto& [name, list] : child.implications_) {
    for (const OptionImplication& implication : list) {
      OptionImplication copy = implication;
      copy.targetField = adapt(implication.targetField);
      implications_[name].push_back(std::move(copy));
    }
  }
}

const OptionSpec* OptionRegistry::FindOption(const std::string& name) const {
  auto it = options_.find(name);
  return it == options_.end() ? nullptr : &it->second;
}

const std::vector<std::string>* OptionRegistry::FindAlias(const std::string& key) const {
  auto it = aliases_.find(key);
  return it == aliases_.end() ? nullptr : &it->second;
}

const std::vector<OptionImplication>* OptionRegistry::FindImplications(
    const std::string& name) const {
  auto it = implications_.find(name);
  return it == implications_.end() ? nullptr : &it->second;
}

}  // namespace fesk
