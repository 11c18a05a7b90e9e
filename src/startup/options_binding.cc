// The options binding: how the built-in scripts read fesk's options.
//
// describeOptions() returns { options, aliases }: a Map from every option name
// to { help_text, kind, env_var_settings, default_is_true, value } with the
// values the calling environment sees, and a Map from every alias to the
// array of its expansion; optionValue(name) gives the one value a script
// usually wants without building those Maps. describeEnvironmentFlags()
// returns two facts about the environment. The constants objects name the
// option kinds and the environment settings by number. The methods refuse to
// run before the environment has finished bootstrapping, when the records
// may still change.
//
// Easy to get wrong: both Maps get the guarded Map prototype, so that a
// script that changed Map.prototype cannot change what the built-in scripts
// read; and a value too long for the engine ends the method with the
// string-too-long error instead of a result.
#include <variant>

#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/value_bytes.h"
#include "startup/option_descriptions.h"
#include "startup/startup_bindings.h"

namespace fesk {

namespace {

constexpr char kNotBootstrappedMessage[] =
    "The options cannot be read before the environment has finished its start-up";

// For short property names written in this file only. ToLocalChecked leaves no way to report a
// failure to the script, so text whose length is not known in advance goes through Text instead.
engine::Local<engine::String> Name(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

// Returns an empty handle when the string cannot be made, with the error already thrown. Callers
// have to return at once and must not throw a second error over it.
engine::MaybeLocal<engine::Value> Text(engine::Isolate* isolate, const std::string& text) {
  engine::Local<engine::String> string;
  // The length is passed along, so a zero byte inside an option's value does not cut the text
  // short.
  if (!engine::String::NewFromUtf8(isolate, text.data(), engine::NewStringType::kNormal,
                                   static_cast<int>(text.size()))
           .ToLocal(&string)) {
    ThrowStringTooLongError(isolate);
    return {};
  }
  return string;
}

// The script form of one option value (see the heading).
engine::MaybeLocal<engine::Value> ValueToScript(Environment* env, const OptionValue& value) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  // std::visit picks the overload by the type the value holds. A new alternative of OptionValue
  // needs an overload here, and one that can fail has to return an empty handle with an exception
  // pending, as the text, host and list overloads do.
  struct Visitor {
    Environment* env;
    engine::Isolate* isolate;
    engine::Local<engine::Context> context;
    // An option without a value becomes undefined. Through optionValue() a script therefore cannot
    // tell it from a name that no option has; the Map of describeOptions() can, as it has an entry
    // for the one and not for the other.
    engine::MaybeLocal<engine::Value> operator()(std::monostate) const {
      return engine::Undefined(isolate);
    }
    engine::MaybeLocal<engine::Value> operator()(bool b) const {
      return engine::Boolean::New(isolate, b);
    }
    // Script numbers are doubles, so integers are exact only up to 2 to the 53rd. A value of
    // 9007199254740993 reaches the script as 9007199254740992. The same holds for the unsigned
    // overload below.
    engine::MaybeLocal<engine::Value> operator()(int64_t n) const {
      return engine::Number::New(isolate, static_cast<double>(n));
    }
    engine::MaybeLocal<engine::Value> operator()(uint64_t n) const {
      return engine::Number::New(isolate, static_cast<double>(n));
    }
    engine::MaybeLocal<engine::Value> operator()(const std::string& s) const {
      return Text(isolate, s);
    }
    // Gives an object with the properties host and port. The conditions run from left to right and
    // stop at the first failure, so nothing more is asked of the engine once an exception is
    // pending.
    engine::MaybeLocal<engine::Value> operator()(const HostAndPort& hp) const {
      engine::Local<engine::Object> object = engine::Object::New(isolate);
      engine::Local<engine::Value> host;
      if (!Text(isolate, hp.host).ToLocal(&host) ||
          object->CreateDataProperty(context, env->isolate_data()->host_string(), host)
              .IsNothing() ||
          object
              ->CreateDataProperty(context, env->isolate_data()->port_string(),
                                   engine::Integer::New(isolate, hp.port))
              .IsNothing()) {
        return {};
      }
      return object;
    }
    engine::MaybeLocal<engine::Value> operator()(const std::vector<std::string>& list) const {
      engine::Local<engine::Array> array;
      if (!StringVectorToArray(context, list, isolate).ToLocal(&array)) return {};
      return array;
    }
  };
  return std::visit(Visitor{env, isolate, context}, value);
}

engine::MaybeLocal<engine::Object> OptionInfo(Environment* env, const OptionDescription& option) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  PerIsolateData* data = env->isolate_data();
  engine::Local<engine::Value> help;
  engine::Local<engine::Value> value;
  // The two conversions that can fail on long text come first, before the object is made, so a
  // failure leaves no half-filled object behind.
  if (!Text(isolate, option.helpText).ToLocal(&help) ||
      !ValueToScript(env, option.value).ToLocal(&value)) {
    return {};
  }
  engine::Local<engine::Object> info = engine::Object::New(isolate);
  const std::pair<engine::Local<engine::String>, engine::Local<engine::Value>> properties[] = {
      {Name(isolate, "help_text"), help},
      {data->kind_string(), engine::Integer::New(isolate, option.kind)},
      {data->env_var_settings_string(), engine::Integer::New(isolate, option.envSetting)},
      {data->default_is_true_string(), engine::Boolean::New(isolate, option.defaultIsTrue)},
      {data->value_string(), value},
  };
  // CreateDataProperty defines the property on the object itself, so a setter that a script placed
  // on Object.prototype is not run and cannot catch the value.
  for (const auto& [key, property] : properties) {
    if (info->CreateDataProperty(context, key, property).IsNothing()) return {};
  }
  return info;
}

// True means that the error has been thrown and the calling method must return without a result.
// [[nodiscard]] makes the compiler warn about a call that ignores the answer and would carry on
// regardless.
[[nodiscard]] bool RefuseBeforeBootstrap(Environment* env) {
  if (env->bootstrapped()) return false;
  ThrowErrorText(env, kNotBootstrappedMessage);
  return true;
}

// Collects everything into plain C++ data first and then turns it into two Maps. Each early return
// after that leaves an exception pending and no return value, so a script gets either the whole
// description or an error.
void DescribeOptions(const engine::FunctionCallbackInfo<engine::Value>& info) {
  Environment* env = GetCallerEnvironment(info);
  if (RefuseBeforeBootstrap(env)) return;
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  OptionsDescription description =
      CollectOptionDescriptions(env->isolate_data()->options(), env->options());

  engine::Local<engine::Map> options = engine::Map::New(isolate);
  if (options->SetPrototype(context, env->guarded_map_prototype()).IsNothing()) return;
  for (const OptionDescription& option : description.options) {
    engine::Local<engine::Value> name;
    engine::Local<engine::Object> option_info;
    if (!Text(isolate, option.name).ToLocal(&name) ||
        !OptionInfo(env, option).ToLocal(&option_info) ||
        options->Set(context, name, option_info).IsEmpty()) {
      return;
    }
  }

  // Each alias maps to an array even when it stands for a single option: -c gives ["--check"] and
  // -pe gives ["--print", "--eval"].
  engine::Local<engine::Map> aliases = engine::Map::New(isolate);
  if (aliases->SetPrototype(context, env->guarded_map_prototype()).IsNothing()) return;
  for (const auto& [key, expansion] : description.aliases) {
    engine::Local<engine::Value> name;
    engine::Local<engine::Array> names;
    if (!Text(isolate, key).ToLocal(&name) ||
        !StringVectorToArray(context, expansion, isolate).ToLocal(&names) ||
        aliases->Set(context, name, names).IsEmpty()) {
      return;
    }
  }

  engine::Local<engine::Object> result = engine::Object::New(isolate);
  if (result->CreateDataProperty(context, Name(isolate, "options"), options).IsNothing() ||
      result->CreateDataProperty(context, env->isolate_data()->aliases_string(), aliases)
          .IsNothing()) {
    return;
  }
  info.GetReturnValue().Set(result);
}

// The value of one option, as describeOptions() would give it; undefined
// for a name no option has.
void OptionValueMethod(const engine::FunctionCallbackInfo<engine::Value>& info) {
  // The argument is checked before anything else, because the conversion of info[0] below counts
  // on it being a string.
  CHECK_ARG(info, 0, IsString);
  Environment* env = GetCallerEnvironment(info);
  if (RefuseBeforeBootstrap(env)) return;
  std::string name = Utf8Text(env->isolate(), info[0]).ToString();
  OptionValue value;
  // An unknown name is not an error: the return value stays unset, which a script sees as
  // undefined. A misspelt name in a built-in script therefore shows up only as a missing value.
  if (!CollectOptionValue(env->isolate_data()->options(), env->options(), name, &value)) return;
  engine::Local<engine::Value> result;
  if (ValueToScript(env, value).ToLocal(&result)) info.GetReturnValue().Set(result);
}

// Both the environment's flags and its option record go into the answer, so a script should take
// these two facts from here and not work them out from a single option.
void DescribeEnvironmentFlags(const engine::FunctionCallbackInfo<engine::Value>& info) {
  Environment* env = GetCallerEnvironment(info);
  if (RefuseBeforeBootstrap(env)) return;
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  EnvironmentFlagsDescription flags = CollectEnvironmentFlags(env->flags(), *env->options());
  engine::Local<engine::Object> result = engine::Object::New(isolate);
  if (result
          ->CreateDataProperty(context, Name(isolate, "skipModuleLoader"),
                               engine::Boolean::New(isolate, flags.skipModuleLoader))
          .IsNothing() ||
      result
          ->CreateDataProperty(context, Name(isolate, "noGlobalSearchPaths"),
                               engine::Boolean::New(isolate, flags.noGlobalSearchPaths))
          .IsNothing()) {
    return;
  }
  info.GetReturnValue().Set(result);
}

// OptionInfo hands env_var_settings and kind to scripts as bare numbers. This list and the next
// give those numbers their names, taken from the same enumerators, so scripts need not repeat the
// values.
const BindingMember kEnvSettings[] = {
    BindingConstant("kAllowedInEnvironment", kAllowedInEnvironment),
    BindingConstant("kDisallowedInEnvironment", kDisallowedInEnvironment),
};

// A new option kind has to be added here as well; otherwise describeOptions() reports a number
// that scripts have no name for.
const BindingMember kKinds[] = {
    BindingConstant("kNoOp", kNoOp),
    BindingConstant("kEngineOption", kEngineOption),
    BindingConstant("kBoolean", kBoolean),
    BindingConstant("kInteger", kInteger),
    BindingConstant("kUInteger", kUInteger),
    BindingConstant("kString", kString),
    BindingConstant("kHostPort", kHostPort),
    BindingConstant("kStringList", kStringList),
};

const BindingMember kMembers[] = {
    {"describeOptions", DescribeOptions, true},
    {"optionValue", OptionValueMethod, true},
    {"describeEnvironmentFlags", DescribeEnvironmentFlags, true},
    BindingObjectMember("envSettings", kEnvSettings),
    BindingObjectMember("types", kKinds),
};

}  // namespace

// Defined outside the unnamed namespace, so other source files can call it too. If the message
// itself cannot be turned into a string, the function returns without throwing this error. It does
// not end the caller, which still has to return.
void ThrowErrorText(Environment* env, const char* message) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::String> text;
  if (!engine::String::NewFromUtf8(isolate, message).ToLocal(&text)) return;
  isolate->ThrowException(engine::Exception::Error(text));
}

FESK_BINDING(options, kMembers);

}  // namespace fesk
