// The option registry: the description of every option, tied to one record
// type, that the argument parser and the options binding read.
//
// A registry never holds values. For each option name it holds how to find
// the option's field inside a record of its type (a FieldAccessor); the
// parser applies that to a concrete record. Registries nest like the records:
// Merge copies a child registry's entries and wraps each accessor in an
// AdaptedFieldAccessor that first follows the parent's shared pointer to the
// child record. Because the pointer is followed on every lookup, swapping the
// inner record of a parent (as the options binding does for one environment)
// redirects every adapted accessor without rebuilding anything.
//
// Easy to get wrong: the first registration of an option name wins and later
// ones are dropped silently, while the last registration of an alias key
// wins; and Implies can only name options already in the table, so an
// implication onto a child record's option must come after the Merge.
#ifndef FESK_STARTUP_OPTION_REGISTRY_H_
#define FESK_STARTUP_OPTION_REGISTRY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "startup/options.h"

namespace fesk {

// The kinds of options; the numbers are also what the options binding shows.
enum OptionKind : int32_t {
  kNoOp = 0,          // accepted, does nothing itself (may have implications)
  kEngineOption = 1,  // handed to the engine's flag parser as written
  kBoolean = 2,
  kInteger = 3,       // signed 64-bit
  kUInteger = 4,      // unsigned 64-bit
  kString = 5,
  kHostPort = 6,
  kStringList = 7,    // each use appends
};

// Whether an option may be given in environment mode (see OptionParseMode).
enum OptionEnvSetting : int32_t {
  kAllowedInEnvironment = 0,
  kDisallowedInEnvironment = 1,
};

// Both callers of the parser use command-line mode; environment mode refuses
// "--" and every option marked kDisallowedInEnvironment.
enum OptionParseMode : int32_t {
  kEnvironmentMode = 0,
  kCommandLineMode = 1,
};

// Where an option's field is inside a record of the registry's type.
class FieldAccessor {
 public:
  virtual ~FieldAccessor() = default;
  // The address of the field inside `record`; its type follows the kind.
  virtual void* Lookup(OptionsRecord* record) const = 0;
};

template <typename Record, typename T>
class DirectFieldAccessor final : public FieldAccessor {
 public:
  explicit DirectFieldAccessor(T Record::*field) : field_(field) {}
  void* Lookup(OptionsRecord* record) const override {
    return &(static_cast<Record*>(record)->*field_);
  }

 private:
  T Record::*field_;
};

// From a parent record to the child record it holds.
using ChildGetter = OptionsRecord* (*)(OptionsRecord* parent);

class AdaptedFieldAccessor final : public FieldAccessor {
 public:
  AdaptedFieldAccessor(std::shared_ptr<FieldAccessor> child, ChildGetter getter)
      : child_(std::move(child)), getter_(getter) {}
  void* Lookup(OptionsRecord* record) const override {
    return child_->Lookup(getter_(record));
  }

 private:
  std::shared_ptr<FieldAccessor> child_;
  ChildGetter getter_;
};

// The getter both merges use: the child record held by the parent's shared
// pointer (PerProcessOptions -> PerIsolateOptions -> EnvironmentOptions).
inline OptionsRecord* HeldChild(PerProcessOptions* parent) {
  return parent->isolateOptions.get();
}
inline OptionsRecord* HeldChild(PerIsolateOptions* parent) {
  return parent->environmentOptions.get();
}
template <typename Parent>
OptionsRecord* ChildOptions(OptionsRecord* parent) {
  return HeldChild(static_cast<Parent*>(parent));
}

struct OptionSpec {
  OptionKind kind;
  std::shared_ptr<FieldAccessor> field;  // empty for kNoOp and kEngineOption
  OptionEnvSetting envSetting;
  std::string helpText;  // empty: undocumented, still parsed
  bool defaultIsTrue;    // booleans only: the value when not given
};

struct OptionImplication {
  OptionKind kind;  // kEngineOption or kBoolean
  std::string targetName;
  std::shared_ptr<FieldAccessor> targetField;  // empty for an engine option
  bool targetValue;
};

// A fault of fesk's own option table (never of user input): prints what broke
// and aborts.
[[noreturn]] void OptionTableFault(const char* what, const char* name);

namespace internal {
template <typename T> struct OptionKindOf;
template <> struct OptionKindOf<bool> { static constexpr OptionKind value = kBoolean; };
template <> struct OptionKindOf<int64_t> { static constexpr OptionKind value = kInteger; };
template <> struct OptionKindOf<uint64_t> { static constexpr OptionKind value = kUInteger; };
template <> struct OptionKindOf<std::string> { static constexpr OptionKind value = kString; };
template <> struct OptionKindOf<HostAndPort> { static constexpr OptionKind value = kHostPort; };
template <> struct OptionKindOf<std::vector<std::string>> {
  static constexpr OptionKind value = kStringList;
};
}  // namespace internal

class OptionRegistry {
 public:
  // The marker that follows an alias key standing for "this name with its
  // value in the next, separate argument".
  static constexpr char kValueMarker[] = " <arg>";

  // An option with a field; the kind follows the field's type. defaultIsTrue
  // is for booleans only.
  template <typename Record, typename T>
  void AddOption(const char* name, const char* help, T Record::*field,
                 OptionEnvSetting envSetting = kAllowedInEnvironment,
                 bool defaultIsTrue = false) {
    static_assert(std::is_base_of<OptionsRecord, Record>::value, "not an option record");
    constexpr OptionKind kind = internal::OptionKindOf<T>::value;
    if (defaultIsTrue && kind != kBoolean) OptionTableFault("defaultIsTrue on a non-boolean", name);
    Insert(name, OptionSpec{kind, std::make_shared<DirectFieldAccessor<Record, T>>(field),
                            envSetting, help, defaultIsTrue});
  }
  // An option without a field: kind must be kNoOp or kEngineOption.
  void AddOption(const char* name, const char* help, OptionKind kind,
                 OptionEnvSetting envSetting = kAllowedInEnvironment);

  void AddAlias(const char* from, const char* to);
  void AddAlias(const char* from, std::vector<std::string> to);
  // Giving `from` also sets the boolean `to` to true, or passes the engine
  // option `to` on. `to` must be registered already.
  void Implies(const char* from, const char* to);
  // Giving `from` sets the boolean `to` to false.
  void ImpliesNot(const char* from, const char* to);
  void Merge(const OptionRegistry& child, ChildGetter getter);

  const OptionSpec* FindOption(const std::string& name) const;
  const std::vector<std::string>* FindAlias(const std::string& key) const;
  const std::vector<OptionImplication>* FindImplications(const std::string& name) const;
  const std::map<std::string, OptionSpec>& options() const { return options_; }
  const std::map<std::string, std::vector<std::string>>& aliases() const { return aliases_; }
  const std::map<std::string, std::vector<OptionImplication>>& implications() const {
    return implications_;
  }

  // Turns the leading option arguments of `args` into values in `options`
  // (arg_parser.cc). `args` keeps the program name and every argument not
  // consumed; `execArgs` (may be null) receives the consumed ones but "--";
  // `engineArgs` receives engine options and unknown options as written;
  // `errors` receives messages, and the walk stops at the first. The record's
  // Validate runs afterwards in every case.
  void Parse(std::vector<std::string>* args, std::vector<std::string>* execArgs,
             std::vector<std::string>* engineArgs, OptionsRecord* options,
             OptionParseMode mode, std::vector<std::string>* errors) const;

 private:
  void Insert(const char* name, OptionSpec spec);
  void AddImplication(const char* from, const char* to, bool value, bool booleanOnly);

  std::map<std::string, OptionSpec> options_;
  std::map<std::string, std::vector<std::string>> aliases_;
  std::map<std::string, std::vector<OptionImplication>> implications_;
};

}  // namespace fesk

#endif  // FESK_STARTUP_OPTION_REGISTRY_H_
