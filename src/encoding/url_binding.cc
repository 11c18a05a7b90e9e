// The URL binding: the built-in URL class parses and applies its setters
// through it, and gets the parts back through a completion function, since
// nine values are more than a return value carries. Also the domain
// conversions, the user-information encoder, and file URLs for native code.
//
// The script side keeps a URL as a plain object (flags, scheme, username,
// password, host, port, path, query, fragment). Easy to get wrong:
//  - A setter's object is read for the parts a setter may test (credentials,
//    host, port, scheme and the special and cannot-be-a-base bits), never
//    its path, query or fragment: the completion of a setter reports only
//    what that setter changed, and the script keeps the rest.
//  - A failed parse reports its flags to the error function only; a setter
//    that declines (terminated) or an override out of range calls nothing.
//
// Choices: the binding is "url"; its methods parse, encodeUserinfo,
// domainToASCII, domainToUnicode, pathToFileURL and storeFunction; the constants are
// kFlagsNone, kFailed, kCannotBeBase, kInvalidParseState, kTerminated,
// kSpecial, kHasUsername, kHasPassword, kHasHost, kHasPath, kHasQuery,
// kHasFragment, kIsDefaultSchemePort, and the states kSchemeStartState ...
// kFragmentState. A file URL's path starts with no segment of its own (its
// prefix "file://" leaves one empty segment, which is dropped), so a path
// that climbs to the root still makes "file:///".
#include "encoding/url_binding.h"

#include <string>
#include <vector>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/value_bytes.h"
#include "encoding/url_host.h"

namespace fesk {

namespace {

// A file URL of a path whose "%" signs are already escaped.
UrlRecord UrlFromEscapedPath(const std::string& escaped) {
  static constexpr char kPrefix[] = "file://";
  UrlRecord url;
  ParseUrl(kPrefix, sizeof(kPrefix) - 1, kUnknownState, &url, false, nullptr);
  url.path.clear();
  ParseUrl(escaped.data(), escaped.size(), kPathStart, &url, true, nullptr);
  return url;
}

}  // namespace

UrlRecord UrlFromFilePath(const std::string& path) {
  std::string escaped;
  escaped.reserve(path.size());
  for (char c : path) {
    if (c == '%') {
      escaped += "%25";
    } else {
      escaped += c;
    }
  }
  return UrlFromEscapedPath(escaped);
}

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

engine::Local<engine::String> Key(engine::Isolate* isolate, const char* name) {
  return engine::String::NewFromUtf8(isolate, name, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

// Empty with an exception pending when the text is too long for a string.
engine::MaybeLocal<engine::String> TextString(engine::Isolate* isolate, const std::string& text) {
  return engine::String::NewFromUtf8(isolate, text.data(), engine::NewStringType::kNormal,
                                     static_cast<int>(text.size()));
}

// The property `name` of `object`, or empty with an exception pending.
engine::MaybeLocal<engine::Value> Property(engine::Local<engine::Context> context,
                                           engine::Local<engine::Object> object,
                                           const char* name) {
  return object->Get(context, Key(context->GetIsolate(), name));
}

bool ReadText(engine::Isolate* isolate, engine::Local<engine::Value> value, std::string* out) {
  if (!value->IsString()) return false;
  Utf8Text text(isolate, value);
  out->assign(*text, text.length());
  return true;
}

// The record a setter changes: only what the parser may test is read.
bool UrlRecordFromContext(engine::Local<engine::Context> context,
                          engine::Local<engine::Object> object, UrlRecord* url) {
  engine::Isolate* isolate = context->GetIsolate();
  engine::Local<engine::Value> value;
  if (!Property(context, object, "flags").ToLocal(&value)) return false;
  if (value->IsInt32()) {
    url->flags = value->Int32Value(context).FromJust() &
                 (kUrlCannotBeBase | kUrlSpecial | kUrlHasUsername | kUrlHasPassword | kUrlHasHost);
  }
  if (!Property(context, object, "scheme").ToLocal(&value)) return false;
  ReadText(isolate, value, &url->scheme);
  if (!Property(context, object, "port").ToLocal(&value)) return false;
  if (value->IsInt32()) url->port = value->Int32Value(context).FromJust();
  if (url->flags & kUrlHasUsername) {
    if (!Property(context, object, "username").ToLocal(&value)) return false;
    CHECK(ReadText(isolate, value, &url->username));
  }
  if (url->flags & kUrlHasPassword) {
    if (!Property(context, object, "password").ToLocal(&value)) return false;
    CHECK(ReadText(isolate, value, &url->password));
  }
  if (!Property(context, object, "host").ToLocal(&value)) return false;
  ReadText(isolate, value, &url->host);
  return true;
}

// The base of a relative URL: every part it has.
bool UrlRecordFromBase(engine::Local<engine::Context> context, engine::Local<engine::Object> object,
                       UrlRecord* base) {
  engine::Isolate* isolate = context->GetIsolate();
  engine::Local<engine::Value> value;
  if (!Property(context, object, "flags").ToLocal(&value)) return false;
  if (value->IsInt32()) base->flags = value->Int32Value(context).FromJust();
  if (!Property(context, object, "port").ToLocal(&value)) return false;
  if (value->IsInt32()) base->port = value->Int32Value(context).FromJust();
  engine::Local<engine::String> scheme;
  if (!Property(context, object, "scheme").ToLocal(&value) || !value->ToString(context).ToLocal(&scheme)) {
    return false;
  }
  ReadText(isolate, scheme, &base->scheme);
  struct TextPart {
    const char* name;
    std::string* text;
    uint32_t flag;
    bool flag_when_empty;
  };
  const TextPart parts[] = {
      {"username", &base->username, kUrlHasUsername, false},
      {"password", &base->password, kUrlHasPassword, false},
      {"host", &base->host, kUrlHasHost, true},
      {"query", &base->query, kUrlHasQuery, true},
      {"fragment", &base->fragment, kUrlHasFragment, true},
  };
  for (const TextPart& part : parts) {
    if (!Property(context, object, part.name).ToLocal(&value)) return false;
    if (ReadText(isolate, value, part.text) && (part.flag_when_empty || !part.text->empty())) {
      base->flags |= part.flag;
    }
  }
  if (!Property(context, object, "path").ToLocal(&value)) return false;
  if (value->IsArray()) {
    base->flags |= kUrlHasPath;
    engine::Local<engine::Array> path = value.As<engine::Array>();
    const uint32_t length = path->Length();
    for (uint32_t i = 0; i < length; ++i) {
      engine::Local<engine::Value> segment;
      if (!path->Get(context, i).ToLocal(&segment)) return false;
      std::string text;
      if (ReadText(isolate, segment, &text)) base->path.push_back(std::move(text));
    }
  }
  return true;
}

void ParseUrlAndReport(engine::Local<engine::Value> receiver, const Utf8Text& input,
                       int state_override, const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Context::Scope context_scope(context);

  UrlRecord url;
  UrlRecord base;
  const bool has_url = info[3]->IsObject();
  const bool has_base = info[2]->IsObject();
  if (has_url && !UrlRecordFromContext(context, info[3].As<engine::Object>(), &url)) return;
  if (has_base && !UrlRecordFromBase(context, info[2].As<engine::Object>(), &base)) return;

  ParseUrl(*input, input.length(), state_override, &url, has_url, has_base ? &base : nullptr);

  if (url.flags & kUrlInvalidParseState) return;
  if (state_override != kUnknownState && (url.flags & kUrlTerminated)) return;
  if (url.flags & kUrlFailed) {
    if (info[5]->IsFunction()) {
      engine::Local<engine::Value> argv[] = {engine::Integer::NewFromUnsigned(isolate, url.flags)};
      (void)info[5].As<engine::Function>()->Call(context, receiver, 1, argv);
    }
    return;
  }

  engine::Local<engine::Value> undefined = engine::Undefined(isolate);
  engine::Local<engine::Value> null = engine::Null(isolate);
  engine::Local<engine::Value> argv[9];
  argv[0] = engine::Integer::NewFromUnsigned(isolate, url.flags);
  engine::Local<engine::String> text;
  if (!TextString(isolate, url.scheme).ToLocal(&text)) return;
  argv[1] = text;
  auto optional = [&](uint32_t flag, const std::string& value, engine::Local<engine::Value> absent,
                      engine::Local<engine::Value>* out) {
    if (!(url.flags & flag)) {
      *out = absent;
      return true;
    }
    engine::Local<engine::String> string;
    if (!TextString(isolate, value).ToLocal(&string)) return false;
    *out = string;
    return true;
  };
  if (!optional(kUrlHasUsername, url.username, undefined, &argv[2]) ||
      !optional(kUrlHasPassword, url.password, undefined, &argv[3]) ||
      !optional(kUrlHasHost, url.host, null, &argv[4])) {
    return;
  }
  argv[5] = url.port >= 0 ? engine::Integer::New(isolate, url.port).As<engine::Value>() : null;
  if (url.flags & kUrlHasPath) {
    std::vector<engine::Local<engine::Value>> segments;
    segments.reserve(url.path.size());
    for (const std::string& segment : url.path) {
      if (!TextString(isolate, segment).ToLocal(&text)) return;
      segments.push_back(text);
    }
    argv[6] = engine::Array::New(isolate, segments.data(), segments.size());
  } else {
    argv[6] = undefined;
  }
  if (!optional(kUrlHasQuery, url.query, null, &argv[7]) ||
      !optional(kUrlHasFragment, url.fragment, null, &argv[8])) {
    return;
  }
  (void)info[4].As<engine::Function>()->Call(context, receiver, 9, argv);
}

void ParseUrlMethod(const Info& info) {
  CHECK_ARG_COUNT(info, 5);
  CHECK_ARG(info, 0, IsString);
  CHECK_ARG_IF(info, 2, info[2]->IsNullOrUndefined() || info[2]->IsObject(), "Object or null");
  CHECK_ARG_IF(info, 3, info[3]->IsNullOrUndefined() || info[3]->IsObject(), "Object or null");
  CHECK_ARG(info, 4, IsFunction);
  CHECK_ARG_IF(info, 5, info[5]->IsUndefined() || info[5]->IsFunction(),
               "Function or undefined");
  engine::Isolate* isolate = info.GetIsolate();
  Utf8Text input(isolate, info[0]);
  int state_override = kUnknownState;
  if (info[1]->IsNumber()) {
    state_override =
        static_cast<int32_t>(info[1]->Uint32Value(isolate->GetCurrentContext()).FromJust());
  }
  ParseUrlAndReport(info.This(), input, state_override, info);
}

void EncodeUserinfoMethod(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG_COUNT(info, 1);
  CHECK_ARG(info, 0, IsString);
  Utf8Text input(isolate, info[0]);
  std::string out;
  out.reserve(input.length());
  for (size_t i = 0; i < input.length(); ++i) {
    AppendPercentEncoded(&out, static_cast<uint8_t>(input[i]), PercentEncodeSet::kUserinfo);
  }
  engine::Local<engine::String> result;
  if (TextString(isolate, out).ToLocal(&result)) info.GetReturnValue().Set(result);
}

template <bool kUnicode>
void DomainMethod(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG_COUNT(info, 1);
  CHECK_ARG(info, 0, IsString);
  Utf8Text input(isolate, info[0]);
  UrlHost host;
  ParseUrlHost(&host, *input, input.length(), true, kUnicode);
  if (host.type() == UrlHost::kNone) {
    info.GetReturnValue().Set(engine::String::Empty(isolate));
    return;
  }
  engine::Local<engine::String> result;
  if (TextString(isolate, SerializeUrlHost(&host)).ToLocal(&result)) {
    info.GetReturnValue().Set(result);
  }
}

// pathToFileURL(absolute path) -> href. The URL parser drops tabs and line
// breaks and takes a backslash for a slash; in a Linux file name they are
// ordinary characters, so they are escaped along with "%".
void PathToFileUrlMethod(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG_COUNT(info, 1);
  CHECK_ARG(info, 0, IsString);
  Utf8Text input(isolate, info[0]);
  std::string escaped;
  escaped.reserve(input.length());
  for (size_t i = 0; i < input.length(); ++i) {
    const char c = input[i];
    if (c == '%' || c == '\\' || c == '\t' || c == '\n' || c == '\r') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      escaped += '%';
      escaped += kHex[static_cast<uint8_t>(c) >> 4];
      escaped += kHex[static_cast<uint8_t>(c) & 15];
    } else {
      escaped += c;
    }
  }
  engine::Local<engine::String> result;
  if (TextString(isolate, SerializeUrl(UrlFromEscapedPath(escaped), false)).ToLocal(&result)) {
    info.GetReturnValue().Set(result);
  }
}

void StoreUrlFunction(const Info& info) {
  CHECK_ARG_COUNT(info, 1);
  CHECK_ARG(info, 0, IsFunction);
  GetCallerEnvironment(info)->set_url_callback_function(info[0].As<engine::Function>());
}

constexpr const char* kFlagNames[] = {
    "kFlagsNone", "kFailed", "kCannotBeBase", "kInvalidParseState", "kTerminated",
    "kSpecial", "kHasUsername", "kHasPassword", "kHasHost", "kHasPath",
    "kHasQuery", "kHasFragment", "kIsDefaultSchemePort",
};
constexpr const char* kStateNames[kUrlParseStateCount] = {
    "kSchemeStart", "kScheme", "kNoScheme", "kSpecialRelativeOrAuthority", "kPathOrAuthority",
    "kRelative", "kRelativeSlash", "kSpecialAuthoritySlashes", "kSpecialAuthorityIgnoreSlashes",
    "kAuthority", "kHost", "kHostname", "kPort", "kFile", "kFileSlash", "kFileHost",
    "kPathStart", "kPath", "kCannotBeBase", "kQuery", "kFragment",
};

// The parse flags and states, by name.
void InstallUrlConstants(Environment* env, engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  for (size_t i = 0; i < std::size(kFlagNames); ++i) {
    const uint32_t value = i == 0 ? 0 : 1u << (i - 1);
    DefineReadOnlyProperty(context, target, kFlagNames[i],
                           engine::Integer::NewFromUnsigned(isolate, value));
  }
  // The state constants share a name with a flag ("kCannotBeBase"); as
  // states they carry "State" at the end.
  for (int i = 0; i < kUrlParseStateCount; ++i) {
    std::string name = kStateNames[i];
    name += "State";
    DefineReadOnlyProperty(context, target, name.c_str(), engine::Integer::New(isolate, i));
  }
}

const BindingMember kMembers[] = {
    {"parse", ParseUrlMethod},
    {"encodeUserinfo", EncodeUserinfoMethod, true},
    {"domainToASCII", DomainMethod<false>, true},
    {"domainToUnicode", DomainMethod<true>, true},
    {"storeFunction", StoreUrlFunction},
    {"pathToFileURL", PathToFileUrlMethod, true},
    BindingInstall(InstallUrlConstants),
};

}  // namespace

FESK_BINDING(url, kMembers);

}  // namespace fesk
