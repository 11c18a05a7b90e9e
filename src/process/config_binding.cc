// The version record and the build-configuration binding; see
// version_info.h.
//
// The build-configuration binding publishes fixed facts about this build as
// read-only properties: whether it is a debug build, which optional parts it
// has, and the width of a pointer. process.config carries the same facts.
#include "process/version_info.h"

#include <ares.h>
#include <brotli/encode.h>
#include <nghttp2/nghttp2.h>
#include <openssl/crypto.h>
#include <sys/utsname.h>
#include <unicode/ucal.h>
#include <unicode/udata.h>
#include <unicode/ulocdata.h>
#include <unicode/uvernum.h>
#include <uv.h>
#include <zlib.h>

#include <cstring>
#include <iterator>

#include "core/binding.h"
#include "core/binding_methods.h"
#include "engine/engine.h"
#include "platform/loaded_library.h"

namespace fesk {

namespace {

// Holds the table of component versions and publishes the build's facts to scripts. VersionInfo
// keeps entries that are either fixed text or a function run when the entry is read, so a library
// can be asked for its version late; the time zone and CLDR entries become such functions once
// SetUnicodeVersions is called. A separate table of build facts feeds both the read-only binding
// and BuildProcessConfig, which writes the facts over parsed JSON and freezes the result, so the
// two agree.
std::string Decimal(uint32_t value) { return std::to_string(value); }

}  // namespace

// Returns the second space-separated word: "Name 1.2.3 extra" gives "1.2.3", and "Name 1.2.3"
// gives the same because the rest of the text is taken. A banner without a space gives an empty
// string.
std::string VersionFromBanner(const char* banner) {
  const char* first = strchr(banner, ' ');
  if (first == nullptr) return std::string();
  ++first;
  const char* second = strchr(first, ' ');
  return second == nullptr ? std::string(first) : std::string(first, second - first);
}

// The packed number has the major version in the top 8 bits and 12 bits each for minor and patch:
// 0x01002003 gives "1.2.3".
std::string UnpackBrotliVersion(uint32_t packed) {
  return Decimal(packed >> 24) + "." + Decimal((packed >> 12) & 0xFFF) + "." +
         Decimal(packed & 0xFFF);
}

// Set stores its text now, while SetRead defers the library call until Get. The tz and cldr
// entries take their places in the order here; SetUnicodeVersions later swaps in their readers
// without moving them.
VersionInfo::VersionInfo() {
  Set("fesk", FESK_VERSION);
  Set("engine", engine::Engine::GetVersion());
  Set("uv", uv_version_string());
  Set("zlib", zlibVersion());
  SetRead("brotli", [](const VersionInfo&) { return UnpackBrotliVersion(BrotliEncoderVersion()); });
  SetRead("ares", [](const VersionInfo&) { return std::string(ares_version(nullptr)); });
  SetRead("nghttp2", [](const VersionInfo&) { return std::string(nghttp2_version(0)->version_str); });
  Set("modules", std::to_string(kAddonInterfaceVersion));
  Set("fesk_addons", std::to_string(kStableAddonApiVersion));
  SetRead("openssl", [](const VersionInfo&) { return VersionFromBanner(OpenSSL_version(OPENSSL_VERSION)); });
  Set("icu", U_ICU_VERSION);
  Set("unicode", U_UNICODE_VERSION);
  Set("cldr", "");
  Set("tz", "");
}

// Replaces in place, so a key occurs once and keeps its position. Clearing read matters: Get
// prefers a reader, and a leftover one would hide the new value.
void VersionInfo::Set(const std::string& key, const std::string& value) {
  for (auto& entry : entries_) {
    if (entry.key == key) {
      entry.value = value;
      entry.read = nullptr;
      return;
    }
  }
  entries_.push_back({key, value, nullptr});
}

void VersionInfo::SetRead(const std::string& key, std::string (*read)(const VersionInfo&)) {
  for (auto& entry : entries_) {
    if (entry.key == key) {
      entry.value.clear();
      entry.read = read;
      return;
    }
  }
  entries_.push_back({key, std::string(), read});
}

// A reader runs again on every call, since its result is not stored. An unknown key gives an empty
// string, the same as an entry whose text is empty.
std::string VersionInfo::Get(const std::string& key) const {
  for (const auto& entry : entries_) {
    if (entry.key == key) return entry.read != nullptr ? entry.read(*this) : entry.value;
  }
  return std::string();
}

bool ReadUnicodeDataVersions(std::string* tz, std::string* cldr) {
  // One status serves both calls: ICU functions do nothing when handed a status that already
  // failed, so the single check below catches either failure. The outputs are assigned after that
  // check and stay untouched on false.
  UErrorCode status = U_ZERO_ERROR;
  const char* tz_text = ucal_getTZDataVersion(&status);
  UVersionInfo cldr_version;
  ulocdata_getCLDRVersion(cldr_version, &status);
  if (U_FAILURE(status)) return false;
  char cldr_text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(cldr_version, cldr_text);
  *tz = tz_text;
  *cldr = cldr_text;
  return true;
}

// Programs that do not link the build's record get none.
__attribute__((weak)) const BuiltUnicodeVersions* BuiltUnicodeDataVersions() { return nullptr; }

// Keeps the pointer and does not copy the record, so built must outlive this object. It may be
// null, in which case UnicodeVersion asks the library itself.
void VersionInfo::SetUnicodeVersions(const BuiltUnicodeVersions* built, bool data_redirected) {
  unicode_built_ = built;
  unicode_redirected_ = data_redirected;
  SetRead("tz", [](const VersionInfo& info) { return info.UnicodeVersion(true); });
  SetRead("cldr", [](const VersionInfo& info) { return info.UnicodeVersion(false); });
}

// The recorded versions are trusted only if the data was not redirected and the loaded data
// library has the build id they were recorded for. Otherwise the versions are read from ICU, and a
// failure there gives an empty string.
std::string VersionInfo::UnicodeVersion(bool tz) const {
  if (unicode_built_ != nullptr && !unicode_redirected_) {
    // Any call into the Unicode library loads it, and its data library
    // with it, when the executable loads it on first use.
    UVersionInfo loaded;
    // Called for its side effect of loading the library; the version it returns is not used.
    // Without it the build id lookup could run before the data library is in the process.
    u_getVersion(loaded);
    if (platform::LoadedLibraryBuildId(kUnicodeDataLibrary) == unicode_built_->data_build_id) {
      return tz ? unicode_built_->tz : unicode_built_->cldr;
    }
  }
  std::string tz_text, cldr_text;
  if (!ReadUnicodeDataVersions(&tz_text, &cldr_text)) return std::string();
  return tz ? tz_text : cldr_text;
}

// Allocated once and never deleted, so the reference stays valid even while static objects are
// destroyed at exit. Initialisation is thread-safe by the language, but later Set calls take no
// lock.
VersionInfo& ProcessVersionInfo() {
  static VersionInfo* const info = new VersionInfo();
  return *info;
}

std::string RuntimeVersionText() { return std::string("v") + FESK_VERSION; }

// Reports the machine name given by the running kernel, not the compile target. The string is
// static so that the returned pointer stays valid for the life of the process.
const char* ArchitectureName() {
  static const std::string name = [] {
    struct utsname names;
    if (uname(&names) != 0) return std::string("unknown");
    std::string machine = names.machine;
    if (machine == "x86_64") return std::string("x64");
    if (machine == "aarch64") return std::string("arm64");
    if (machine == "i386" || machine == "i686") return std::string("ia32");
    // A prefix match, so "armv7l" becomes "arm". Names not matched by this or the tests above are
    // returned as the kernel spells them.
    if (machine.compare(0, 3, "arm") == 0) return std::string("arm");
    return machine;
  }();
  return name.c_str();
}

namespace {

#ifdef FESK_DEBUG
constexpr bool kDebugBuild = true;
#else
constexpr bool kDebugBuild = false;
#endif

// What this build has: the binding's name of each fact, and its name among
// process.config's variables. Tracing has a native agent but no way yet to
// record a program's events, so it counts as missing.
struct BuildFact {
  const char* binding_name;
  const char* config_name;
  bool value;
};
// kMembers refers to these rows by index, so a new row also needs a FactMember line there;
// BuildProcessConfig loops over the table and needs no change.
constexpr BuildFact kBuildFacts[] = {
    {"isDebugBuild", "debug_build", kDebugBuild},
    {"hasOpenSsl", "has_openssl", true},
    {"hasUnicode", "has_unicode", true},
    {"hasTracing", "has_tracing", false},
    {"hasAddons", "has_addons", true},
    {"hasWasi", "has_wasi", true},
    {"hasDebugger", "has_debugger", false},
    {"hasStartupSnapshot", "has_startup_snapshot", false},
};
constexpr int32_t kPointerBits = static_cast<int32_t>(sizeof(void*) * 8);

engine::Local<engine::String> OneByteName(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

constexpr BindingMember FactMember(const BuildFact& fact) {
  return BindingBoolean(fact.binding_name, fact.value, kReadOnlyMember);
}

const BindingMember kMembers[] = {
    FactMember(kBuildFacts[0]), FactMember(kBuildFacts[1]), FactMember(kBuildFacts[2]),
    FactMember(kBuildFacts[3]), FactMember(kBuildFacts[4]), FactMember(kBuildFacts[5]),
    FactMember(kBuildFacts[6]), FactMember(kBuildFacts[7]),
    BindingConstant("pointerBits", kPointerBits),
};
// Fails the build when a row is added or removed, as a reminder to bring the indexed list above
// and this count up to date.
static_assert(std::size(kBuildFacts) == 8, "every build fact is a member of the binding");

// Freezes `value` and everything it holds.
bool DeepFreeze(engine::Local<engine::Context> context, engine::Local<engine::Value> value) {
  // Primitives are immutable already, so they count as frozen.
  if (!value->IsObject()) return true;
  engine::Local<engine::Object> object = value.As<engine::Object>();
  engine::Local<engine::Array> names;
  if (!object->GetOwnPropertyNames(context).ToLocal(&names)) return false;
  // Children are frozen before their holder. There is no check for cycles, so the value must be a
  // tree, as parsed JSON is. A failure stops the walk and leaves the parts already visited frozen.
  for (uint32_t i = 0; i < names->Length(); ++i) {
    engine::Local<engine::Value> name;
    engine::Local<engine::Value> item;
    if (!names->Get(context, i).ToLocal(&name) || !object->Get(context, name).ToLocal(&item) ||
        !DeepFreeze(context, item)) {
      return false;
    }
  }
  return object->SetIntegrityLevel(context, engine::IntegrityLevel::kFrozen).FromMaybe(false);
}

}  // namespace

// Returns an empty handle when parsing or any property step fails, and also when the text is valid
// JSON but not an object.
engine::MaybeLocal<engine::Object> BuildProcessConfig(engine::Local<engine::Context> context,
                                                      engine::Local<engine::String> text) {
  engine::Isolate* isolate = context->GetIsolate();
  engine::Local<engine::Value> parsed;
  if (!engine::JSON::Parse(context, text).ToLocal(&parsed) || !parsed->IsObject()) return {};
  engine::Local<engine::Object> config = parsed.As<engine::Object>();
  engine::Local<engine::String> key = OneByteName(isolate, "variables");
  engine::Local<engine::Value> found;
  if (!config->Get(context, key).ToLocal(&found)) return {};
  // A missing or non-object "variables" is replaced by a new object, which is why it is stored
  // back into config before being filled.
  engine::Local<engine::Object> variables =
      found->IsObject() ? found.As<engine::Object>() : engine::Object::New(isolate);
  if (!config->Set(context, key, variables).FromMaybe(false)) return {};
  // Written after parsing, so these facts override entries of the same name in the text.
  for (const BuildFact& fact : kBuildFacts) {
    if (!variables
             ->Set(context, OneByteName(isolate, fact.config_name),
                   engine::Boolean::New(isolate, fact.value))
             .FromMaybe(false)) {
      return {};
    }
  }
  // Freezing comes last in the condition because a frozen object would refuse the writes before
  // it.
  if (!variables
           ->Set(context, OneByteName(isolate, "pointer_bits"),
                 engine::Integer::New(isolate, kPointerBits))
           .FromMaybe(false) ||
      !DeepFreeze(context, config)) {
    return {};
  }
  return config;
}

FESK_BINDING(config, kMembers);

}  // namespace fesk
