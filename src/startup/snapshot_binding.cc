// The embedded code cache and the snapshot binding; see snapshot_support.h.
#include "startup/snapshot_support.h"

#include <cstdio>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "startup/startup_bindings.h"

namespace fesk {

namespace {

// Set by the generated file's static initialiser, read after main began.
const EmbeddedCodeCacheEntry* embedded_entries = nullptr;
size_t embedded_count = 0;
const uint8_t* embedded_self_hosted = nullptr;
size_t embedded_self_hosted_length = 0;

void AppendBytes(std::string* out, const uint8_t* bytes, size_t length) {
  char number[8];
  for (size_t j = 0; j < length; ++j) {
    *out += j % 24 == 0 ? "\n    " : " ";
    snprintf(number, sizeof(number), "%u,", bytes[j]);
    *out += number;
  }
}

// `text` as the body of a C++ string literal.
std::string CStringLiteral(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\%03o", c);
      out += escaped;
    }
  }
  return out;
}

// ---- The snapshot binding ------------------------------------------------------

void CompileSnapshotFunction(const engine::FunctionCallbackInfo<engine::Value>& info) {
  CHECK_ARG(info, 0, IsString);
  CHECK_ARG(info, 1, IsString);
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  engine::ScriptOrigin origin(isolate, info[0]);
  engine::ScriptCompiler::Source source(info[1].As<engine::String>(), origin);
  engine::Local<engine::String> parameters[] = {
      engine::String::NewFromUtf8(isolate, "require").ToLocalChecked(),
      engine::String::NewFromUtf8(isolate, "__filename").ToLocalChecked(),
      engine::String::NewFromUtf8(isolate, "__dirname").ToLocalChecked(),
  };
  engine::Local<engine::Function> function;
  if (engine::ScriptCompiler::CompileFunction(context, &source, 3, parameters, 0, nullptr,
                                              engine::ScriptCompiler::kEagerCompile)
          .ToLocal(&function)) {
    info.GetReturnValue().Set(function);
  }
}

// The list of clean-ups a snapshot would run, which stays empty.
void InstallSnapshotValues(Environment* env, engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  target
      ->Set(context,
            engine::String::NewFromUtf8(isolate, "cleanups", engine::NewStringType::kInternalized)
                .ToLocalChecked(),
            engine::Array::New(isolate, 0))
      .Check();
}

const BindingMember kMembers[] = {
    {"compileSnapshotFunction", CompileSnapshotFunction},
    BindingInstall(InstallSnapshotValues),
};

}  // namespace

void RegisterEmbeddedCodeCache(const EmbeddedCodeCacheEntry* entries, size_t count) {
  embedded_entries = entries;
  embedded_count = count;
}

std::vector<CodeCacheEntry> EmbeddedCodeCache() {
  std::vector<CodeCacheEntry> entries;
  entries.reserve(embedded_count);
  for (size_t i = 0; i < embedded_count; ++i) {
    const EmbeddedCodeCacheEntry& entry = embedded_entries[i];
    entries.push_back(
        CodeCacheEntry{entry.id, std::vector<uint8_t>(entry.data, entry.data + entry.length)});
  }
  return entries;
}

void RegisterEmbeddedSelfHostedCache(const uint8_t* data, size_t length) {
  embedded_self_hosted = data;
  embedded_self_hosted_length = length;
}

void InstallEmbeddedCodeCache() {
  BuiltinSourceStore& store = GetBuiltinStore();
  for (size_t i = 0; i < embedded_count; ++i) {
    const EmbeddedCodeCacheEntry& entry = embedded_entries[i];
    store.InstallStaticCodeCache(entry.id, entry.data, entry.length);
  }
  store.MarkCodeCacheInstalled();
  if (embedded_self_hosted != nullptr) {
    (void)engine::Engine::UseSelfHostedCache(embedded_self_hosted, embedded_self_hosted_length);
  }
}

std::string EmbeddedCodeCacheSource(const std::vector<CodeCacheEntry>& entries,
                                    const std::vector<uint8_t>& self_hosted) {
  std::string out =
      "// Generated at build time by fesk_mkcodecache: the code caches of the\n"
      "// built-in scripts. Do not edit.\n"
      "#include \"startup/snapshot_support.h\"\n"
      "\n"
      "namespace fesk {\n"
      "namespace {\n"
      "\n";
  // One array, in the order given, each record starting on an 8-byte
  // boundary: the compiler keeps the bytes of one array in order, while
  // separate arrays may land anywhere.
  std::vector<size_t> offsets;
  std::string records;
  size_t offset = 0;
  auto append = [&](const std::vector<uint8_t>& bytes, const std::string& label) {
    offset = (offset + 7) & ~static_cast<size_t>(7);
    records += "\n    // " + label + " (offset " + std::to_string(offset) + ")";
    offsets.push_back(offset);
    std::vector<uint8_t> padded(bytes);
    while ((offset + padded.size()) % 8 != 0) padded.push_back(0);
    AppendBytes(&records, padded.data(), padded.size());
    offset += padded.size();
  };
  if (!self_hosted.empty()) append(self_hosted, "the engine's self-hosted code");
  for (const CodeCacheEntry& entry : entries) append(entry.bytes, CStringLiteral(entry.id));
  if (offset > 0) out += "alignas(8) const uint8_t kRecords[] = {" + records + "\n};\n\n";
  size_t first_entry = self_hosted.empty() ? 0 : 1;
  if (!entries.empty()) {
    out += "const EmbeddedCodeCacheEntry kEntries[] = {\n";
    for (size_t i = 0; i < entries.size(); ++i) {
      out += "    {\"" + CStringLiteral(entries[i].id) + "\", kRecords + " +
             std::to_string(offsets[first_entry + i]) + ", " +
             std::to_string(entries[i].bytes.size()) + "},\n";
    }
    out += "};\n\n";
  }
  out += "struct Registration {\n  Registration() {\n    RegisterEmbeddedCodeCache(";
  out += entries.empty() ? "nullptr, 0" : "kEntries, " + std::to_string(entries.size());
  out += ");\n";
  if (!self_hosted.empty()) {
    out += "    RegisterEmbeddedSelfHostedCache(kRecords, " + std::to_string(self_hosted.size()) +
           ");\n";
  }
  out +=
      "  }\n"
      "} registration;\n"
      "\n"
      "}  // namespace\n"
      "}  // namespace fesk\n";
  return out;
}

FESK_BINDING(snapshot, kMembers);

}  // namespace fesk
