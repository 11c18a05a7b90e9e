// The argument parser: one pass over the leading option arguments.
//
// The rules users meet: "--" ends the options and is dropped; "=" splits a
// name from its value only in arguments that begin with "--" ("-e=1" is all
// name); "_" reads as "-" from the third character on ("-_x" keeps its
// underscore); "--no-" negates booleans and engine options and is an error on
// any other registered option; a value may be the next argument unless that
// starts with "-" (write "\-1" to give "-1"); an unknown "--name" goes to the
// engine's flag list, which decides about it later.
//
// Easy to get wrong: alias expansions put their tail in front of the remaining
// real arguments (a cursor holds those synthetic arguments), and only real
// arguments are recorded in execArgs; a value that had to be rejected because
// it starts with "-" is still consumed. Implications apply before the option's
// own value and also for names that are not registered options.
#include "startup/arg_parser.h"

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <iterator>

#include "startup/option_table.h"

namespace fesk {
namespace {

constexpr char kNeedsValue[] = " requires an argument";
constexpr char kCannotNegate[] =
    " cannot be negated: \"--no-\" applies only to boolean and engine options";
constexpr char kNotAllowedHere[] = " is not allowed here: it may only be given on the command line";
constexpr char kBadPort[] = "The port must be 0 or between 1024 and 65535";

// The arguments still to be read: pending synthetic ones (tails of alias
// expansions) first, then the real ones after the program name.
class ArgumentCursor {
 public:
  ArgumentCursor(std::vector<std::string>* args, std::vector<std::string>* execArgs)
      : args_(args), execArgs_(execArgs) {}

  size_t Remaining() const { return synthetic_.size() + args_->size() - 1; }

  const std::string& Peek() const {
    return synthetic_.empty() ? (*args_)[1] : synthetic_.front();
  }

  std::string Pop() {
    std::string arg;
    if (!synthetic_.empty()) {
      arg = std::move(synthetic_.front());
      synthetic_.pop_front();
      return arg;
    }
    arg = std::move((*args_)[1]);
    args_->erase(args_->begin() + 1);
    if (execArgs_ != nullptr && arg != "--") execArgs_->push_back(arg);
    return arg;
  }

  void PushFront(std::vector<std::string>::const_iterator begin,
                 std::vector<std::string>::const_iterator end) {
    synthetic_.insert(synthetic_.begin(), begin, end);
  }

 private:
  std::vector<std::string>* args_;
  std::vector<std::string>* execArgs_;
  std::deque<std::string> synthetic_;
};

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// A signed number in base 10 (leading white space and a sign allowed): the
// whole text, so "lots" or "3x" is no number, nor is one out of range.
bool ReadSigned(const std::string& text, int64_t* out) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long value = strtoll(start, &end, 10);
  if (end == start || *end != '\0' || errno == ERANGE) return false;
  *out = value;
  return true;
}

// Whether an option given this way asks for what it stands for: a boolean
// not negated, a number other than 0, a text that is not empty.
bool AsksForFeature(const OptionSpec& spec, void* field, bool negated) {
  switch (spec.kind) {
    case kBoolean:
      return !negated;
    case kInteger:
      return *static_cast<int64_t*>(field) != 0;
    case kUInteger:
      return *static_cast<uint64_t*>(field) != 0;
    case kString:
      return !static_cast<std::string*>(field)->empty();
    case kNoOp:
    case kEngineOption:
      return false;
    default:
      return true;
  }
}

// Read the way strtoull reads base 10, except that a minus sign is refused:
// strtoull would quietly wrap "-1" round to the largest value.
bool ReadUnsigned(const std::string& text, uint64_t* out) {
  const char* start = text.c_str();
  while (*start == ' ' || (*start >= '\t' && *start <= '\r')) ++start;
  if (*start == '-') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = strtoull(start, &end, 10);
  if (end == start || errno == ERANGE) return false;
  *out = value;
  return true;
}

}  // namespace

int32_t ParsePort(const std::string& text, std::vector<std::string>* errors) {
  char* end = nullptr;
  errno = 0;
  unsigned long value = strtoul(text.c_str(), &end, 10);
  bool whole = end == text.c_str() + text.size();
  if (errno == ERANGE || !whole || (value != 0 && (value < 1024 || value > 65535))) {
    errors->push_back(kBadPort);
  }
  return static_cast<int32_t>(value);
}

HostAndPort ParseHostAndPort(const std::string& text, std::vector<std::string>* errors) {
  constexpr int32_t kDefaultPort = 9229;
  HostAndPort result;
  if (!text.empty() && text.front() == '[' && text.back() == ']') {
    result.host = text.substr(1, text.size() - 2);
    result.port = kDefaultPort;
    return result;
  }
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    result.host = text.substr(0, colon);
    if (result.host.size() >= 2 && result.host.front() == '[' && result.host.back() == ']') {
      result.host = result.host.substr(1, result.host.size() - 2);
    }
    result.port = ParsePort(text.substr(colon + 1), errors);
    return result;
  }
  if (text.find_first_not_of("0123456789") == std::string::npos) {
    result.port = ParsePort(text, errors);
    return result;
  }
  result.host = text;
  result.port = kDefaultPort;
  return result;
}

void OptionRegistry::Parse(std::vector<std::string>* args, std::vector<std::string>* execArgs,
                           std::vector<std::string>* engineArgs, OptionsRecord* options,
                           OptionParseMode mode, std::vector<std::string>* errors) const {
  if (args->empty()) OptionTableFault("an argument vector without a program name", "");
  if (engineArgs->empty()) engineArgs->push_back((*args)[0]);
  ArgumentCursor cursor(args, execArgs);

  while (errors->empty() && cursor.Remaining() > 0) {
    const std::string& next = cursor.Peek();
    if (next.size() <= 1 || next[0] != '-') break;
    const std::string arg = cursor.Pop();
    if (arg == "--") {
      if (mode == kEnvironmentMode) errors->push_back(arg + kNotAllowedHere);
      break;
    }

    std::string name = arg;
    std::string value;
    bool hasValue = false;
    size_t equals = arg.find('=');
    if (StartsWith(arg, "--") && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      hasValue = true;
    }
    const std::string typed = hasValue ? name + "=" : name;

    for (size_t i = 2; i < name.size(); ++i) {
      if (name[i] == '_') name[i] = '-';
    }
    bool negated = false;
    if (name.size() >= 5 && StartsWith(name, "--no-")) {
      name.erase(2, 3);
      negated = true;
    }

    // Expand aliases until the first element stops changing. An expansion
    // whose first element is its own key (a name followed by "--") stops at
    // once; a cycle in the table would be a fault of the table.
    for (size_t rounds = 0;; ++rounds) {
      if (rounds > aliases_.size()) OptionTableFault("an alias cycle", name.c_str());
      const std::vector<std::string>* expansion = FindAlias(name);
      if (expansion == nullptr && hasValue) expansion = FindAlias(name + "=");
      if (expansion == nullptr && cursor.Remaining() > 0) {
        const std::string& following = cursor.Peek();
        if (!following.empty() && following[0] != '-') {
          expansion = FindAlias(name + kValueMarker);
        }
      }
      if (expansion == nullptr) break;
      const std::string previous = name;
      name = expansion->front();
      cursor.PushFront(expansion->begin() + 1, expansion->end());
      if (name == previous) break;
    }

    const OptionSpec* spec = FindOption(name);
    if (mode == kEnvironmentMode &&
        (spec == nullptr || spec->envSetting == kDisallowedInEnvironment)) {
      errors->push_back(typed + kNotAllowedHere);
      continue;
    }

    const std::string impliedBy = negated ? "--no-" + name.substr(2) : name;
    if (const std::vector<OptionImplication>* implications = FindImplications(impliedBy)) {
      for (const OptionImplication& implication : *implications) {
        if (implication.kind == kEngineOption) {
          engineArgs->push_back(implication.targetName);
        } else {
          *static_cast<bool*>(implication.targetField->Lookup(options)) = implication.targetValue;
        }
      }
    }

    if (spec == nullptr) {
      engineArgs->push_back(arg);
      continue;
    }
    if (negated && spec->kind != kBoolean && spec->kind != kEngineOption) {
      errors->push_back(arg + kCannotNegate);
      continue;
    }

    if (spec->kind >= kInteger && spec->kind <= kStringList) {
      if (hasValue) {
        if (value.empty()) {
          errors->push_back(typed + kNeedsValue);
          continue;
        }
      } else {
        if (cursor.Remaining() == 0) {
          errors->push_back(typed + kNeedsValue);
          continue;
        }
        value = cursor.Pop();
        if (!value.empty() && value[0] == '-') {
          errors->push_back(typed + kNeedsValue);
          continue;
        }
        if (StartsWith(value, "\\-")) value.erase(0, 1);
      }
    }

    void* field = spec->field ? spec->field->Lookup(options) : nullptr;
    switch (spec->kind) {
      case kNoOp:
        break;
      case kEngineOption:
        engineArgs->push_back(arg);
        break;
      case kBoolean:
        // An inline value given to a boolean is ignored: "--x=false" is --x.
        *static_cast<bool*>(field) = !negated;
        break;
      case kInteger:
        if (!ReadSigned(value, static_cast<int64_t*>(field))) {
          errors->push_back(name + ": \"" + value + "\" is not a whole number");
        }
        break;
      case kUInteger:
        if (!ReadUnsigned(value, static_cast<uint64_t*>(field))) {
          errors->push_back(name + ": \"" + value + "\" is not a whole number from 0 to " +
                            std::to_string(UINT64_MAX));
        }
        break;
      case kString:
        *static_cast<std::string*>(field) = value;
        break;
      case kHostPort:
        static_cast<HostAndPort*>(field)->Update(ParseHostAndPort(value, errors));
        break;
      case kStringList:
        static_cast<std::vector<std::string>*>(field)->push_back(value);
        break;
      default:
        OptionTableFault("an option of unknown kind", name.c_str());
    }
    if (const char* missing = MissingFeatureOf(name)) {
      if (AsksForFeature(*spec, field, negated)) {
        errors->push_back(name + " is not available: " + missing);
      }
    }
  }

  options->Validate(errors);
}

void ParseProcessArgs(std::vector<std::string>* args, std::vector<std::string>* execArgs,
                      std::vector<std::string>* engineArgs, PerProcessOptions* options,
                      OptionParseMode mode, std::vector<std::string>* errors) {
  ProcessOptionRegistry().Parse(args, execArgs, engineArgs, options, mode, errors);
}

void ParseIsolateArgs(std::vector<std::string>* args, std::vector<std::string>* execArgs,
                      std::vector<std::string>* engineArgs, PerIsolateOptions* options,
                      OptionParseMode mode, std::vector<std::string>* errors) {
  IsolateOptionRegistry().Parse(args, execArgs, engineArgs, options, mode, errors);
}

int ParseProcessOptions(PerProcessOptions* options, std::vector<std::string>* args,
                        std::vector<std::string>* execArgs,
                        std::vector<std::string>* engineArgs,
                        std::vector<std::string>* errors) {
  std::lock_guard<std::mutex> lock(OptionsMutex());
  ParseProcessArgs(args, execArgs, engineArgs, options, kCommandLineMode, errors);
  if (!errors->empty()) return kExitBadArguments;
  if (!options->securityRevert.empty()) {
    errors->push_back("--security-revert: there is no security fix to revert [" +
                      options->securityRevert.front() + "]");
    return kExitBadOptionValue;
  }
  const std::string& mode = options->contextGlobalMode;
  if (!mode.empty() && mode != "delete" && mode != "throw") {
    errors->push_back("--proto-access must be \"delete\" or \"throw\"");
    return kExitBadOptionValue;
  }
  return 0;
}

}  // namespace fesk
