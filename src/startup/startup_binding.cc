// The start-up binding: the few native services the start-up road's own
// scripts need and no other binding offers yet (writing to the standard
// streams, reading a file or standard input, compiling a module's function
// with its file name). Each moves to its own binding as that lands.
//
// Methods: writeStdout(text), writeStderr(text), readFile(path) (UTF-8 text;
// a failure throws an error carrying the libuv code, errno, syscall and
// path), readStdin() and compileFunction(source, filename, parameterNames).
// The built-in scripts check every argument that user code can reach before
// they call these.

#include <fcntl.h>
#include <uv.h>

#include <string>
#include <vector>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/std_stream.h"
#include "core/value_bytes.h"
#include "process/system_errors.h"
#include "startup/startup_bindings.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// Flushed at once: the console writes to descriptor 1 directly, and text
// held back here would come out after console output written later.
void WriteStdout(const Info& info) {
  CHECK_ARG(info, 0, IsString);
  WriteToStdStream(stdout, Utf8Text(info.GetIsolate(), info[0]).ToString());
  fflush(stdout);
}

void WriteStderr(const Info& info) {
  CHECK_ARG(info, 0, IsString);
  fflush(stdout);
  WriteToStdStream(stderr, Utf8Text(info.GetIsolate(), info[0]).ToString());
}

void ThrowUvError(engine::Isolate* isolate, int error, const char* syscall, const char* path) {
  isolate->ThrowException(MakeUvError(isolate, error, syscall, nullptr, path));
}

// Reads `fd` to its end; a negative libuv code on failure.
int ReadAll(uv_file fd, std::string* out) {
  char chunk[65536];
  for (;;) {
    uv_fs_t req;
    uv_buf_t buf = uv_buf_init(chunk, sizeof(chunk));
    int read = uv_fs_read(nullptr, &req, fd, &buf, 1, -1, nullptr);
    uv_fs_req_cleanup(&req);
    if (read < 0) return read;
    if (read == 0) return 0;
    out->append(chunk, static_cast<size_t>(read));
  }
}

engine::Local<engine::String> TextOf(engine::Isolate* isolate, const std::string& text) {
  engine::Local<engine::String> string;
  if (!engine::String::NewFromUtf8(isolate, text.data(), engine::NewStringType::kNormal,
                                   static_cast<int>(text.size()))
           .ToLocal(&string)) {
    return engine::Local<engine::String>();
  }
  return string;
}

void ReadFile(const Info& info) {
  CHECK_ARG(info, 0, IsString);
  engine::Isolate* isolate = info.GetIsolate();
  Utf8Text path(isolate, info[0]);
  uv_fs_t req;
  int fd = uv_fs_open(nullptr, &req, path.out(), O_RDONLY | O_CLOEXEC, 0, nullptr);
  uv_fs_req_cleanup(&req);
  if (fd < 0) return ThrowUvError(isolate, fd, "open", path.out());
  std::string contents;
  int status = ReadAll(fd, &contents);
  uv_fs_close(nullptr, &req, fd, nullptr);
  uv_fs_req_cleanup(&req);
  if (status < 0) return ThrowUvError(isolate, status, "read", path.out());
  engine::Local<engine::String> text = TextOf(isolate, contents);
  if (text.IsEmpty()) return;
  info.GetReturnValue().Set(text);
}

void ReadStdin(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  std::string contents;
  int status = ReadAll(0, &contents);
  if (status < 0) return ThrowUvError(isolate, status, "read", "<stdin>");
  engine::Local<engine::String> text = TextOf(isolate, contents);
  if (text.IsEmpty()) return;
  info.GetReturnValue().Set(text);
}

void CompileFunction(const Info& info) {
  CHECK_ARG(info, 0, IsString);
  CHECK_ARG(info, 1, IsString);
  CHECK_ARG(info, 2, IsArray);
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  engine::Local<engine::Array> names = info[2].As<engine::Array>();
  std::vector<engine::Local<engine::String>> parameters;
  for (uint32_t i = 0; i < names->Length(); ++i) {
    engine::Local<engine::Value> name;
    if (!names->Get(context, i).ToLocal(&name)) return;
    CHECK(name->IsString());
    parameters.push_back(name.As<engine::String>());
  }
  engine::ScriptOrigin origin(isolate, info[1]);
  engine::ScriptCompiler::Source source(info[0].As<engine::String>(), origin);
  engine::Local<engine::Function> function;
  if (!engine::ScriptCompiler::CompileFunction(context, &source, parameters.size(),
                                               parameters.data())
           .ToLocal(&function)) {
    return;
  }
  info.GetReturnValue().Set(function);
}

// The text of info[0] compiled as a script named info[1]; empty with the
// syntax error pending.
engine::MaybeLocal<engine::Script> CompileNamedScript(const Info& info) {
  CHECK_ARG(info, 0, IsString, engine::MaybeLocal<engine::Script>());
  CHECK_ARG(info, 1, IsString, engine::MaybeLocal<engine::Script>());
  engine::Isolate* isolate = info.GetIsolate();
  engine::ScriptOrigin origin(isolate, info[1]);
  engine::ScriptCompiler::Source source(info[0].As<engine::String>(), origin);
  return engine::ScriptCompiler::Compile(isolate->GetCurrentContext(), &source);
}

// A syntax error stays pending and reaches the calling script as a throw.
void CheckScript(const Info& info) { (void)CompileNamedScript(info); }

void RunScript(const Info& info) {
  engine::Local<engine::Script> script;
  if (!CompileNamedScript(info).ToLocal(&script)) return;
  engine::Local<engine::Value> result;
  if (!script->Run(info.GetIsolate()->GetCurrentContext()).ToLocal(&result)) return;
  info.GetReturnValue().Set(result);
}

void CallWithCleanup(const Info& info) {
  CHECK_ARG(info, 0, IsFunction);
  CHECK_ARG(info, 2, IsArray);
  CHECK_ARG(info, 3, IsFunction);
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  engine::Local<engine::Array> list = info[2].As<engine::Array>();
  std::vector<engine::Local<engine::Value>> arguments;
  for (uint32_t i = 0; i < list->Length(); ++i) {
    engine::Local<engine::Value> argument;
    if (!list->Get(context, i).ToLocal(&argument)) return;
    arguments.push_back(argument);
  }
  engine::TryCatch try_catch(isolate);
  engine::Local<engine::Value> result;
  if (info[0].As<engine::Function>()
          ->Call(context, info[1], static_cast<int>(arguments.size()), arguments.data())
          .ToLocal(&result)) {
    info.GetReturnValue().Set(result);
    return;
  }
  if (!try_catch.HasCaught() || !try_catch.CanContinue()) return;
  {
    // An error of the cleanup itself is dropped: the first one is the one
    // to report.
    engine::TryCatch cleanup_catch(isolate);
    engine::Local<engine::Value> ignored;
    if (!info[3].As<engine::Function>()->Call(context, engine::Undefined(isolate), 0, nullptr)
             .ToLocal(&ignored) &&
        cleanup_catch.HasTerminated()) {
      return;
    }
  }
  try_catch.ReThrow();
}


const BindingMember kMembers[] = {
    {"writeStdout", WriteStdout},
    {"writeStderr", WriteStderr},
    {"readFile", ReadFile},
    {"readStdin", ReadStdin},
    {"compileFunction", CompileFunction},
    {"checkScript", CheckScript},
    {"runScript", RunScript},
    {"callWithCleanup", CallWithCleanup},
};

}  // namespace

FESK_BINDING(startup, kMembers);

}  // namespace fesk
