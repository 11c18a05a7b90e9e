// The process entry. For now a small driver: it runs one script file in a
// fresh context with a `print` function, reports an uncaught exception with
// its location, and exits 1 on any failure. The full start-up (options,
// bootstrap scripts, the event loop) replaces it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/engine.h"

namespace {

using engine::Context;
using engine::FunctionCallbackInfo;
using engine::HandleScope;
using engine::Isolate;
using engine::Local;
using engine::String;
using engine::Value;

void Print(const FunctionCallbackInfo<Value>& info) {
  std::string line;
  for (int i = 0; i < info.Length(); ++i) {
    String::Utf8Value text(info.GetIsolate(), info[i]);
    if (*text == nullptr) return;  // the conversion threw
    if (i > 0) line += ' ';
    line.append(*text, text.length());
  }
  line += '\n';
  fwrite(line.data(), 1, line.size(), stdout);
}

// "file:line", the source line and a caret under the error, then the stack.
void ReportException(Isolate* isolate, Local<Context> context, engine::TryCatch* try_catch) {
  HandleScope scope(isolate);
  fflush(stdout);
  Local<engine::Message> message = try_catch->Message();
  if (!message.IsEmpty()) {
    String::Utf8Value file(isolate, message->GetScriptResourceName());
    int line = message->GetLineNumber(context).FromMaybe(0);
    fprintf(stderr, "%s:%d\n", *file ? *file : "<unknown>", line);
    Local<String> source_line;
    if (message->GetSourceLine(context).ToLocal(&source_line)) {
      String::Utf8Value text(isolate, source_line);
      fprintf(stderr, "%s\n", *text);
      int start = message->GetStartColumn();
      int end = message->GetEndColumn();
      std::string caret(start > 0 ? start : 0, ' ');
      caret.append(end > start ? end - start : 1, '^');
      fprintf(stderr, "%s\n", caret.c_str());
    }
    fprintf(stderr, "\n");
  }
  Local<Value> stack;
  engine::TryCatch inner(isolate);
  if (try_catch->StackTrace(context).ToLocal(&stack) && stack->IsString()) {
    String::Utf8Value text(isolate, stack);
    fprintf(stderr, "%s\n", *text);
  } else {
    String::Utf8Value text(isolate, try_catch->Exception());
    fprintf(stderr, "Uncaught %s\n", *text ? *text : "exception");
  }
}

bool ReadFile(const char* path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *out = buffer.str();
  return !in.bad();
}

int RunScript(Isolate* isolate, const char* path, const std::string& source) {
  HandleScope scope(isolate);
  Local<Context> context = Context::New(isolate);
  Context::Scope context_scope(context);

  Local<engine::Function> print;
  if (!engine::Function::New(context, Print).ToLocal(&print)) return 1;
  Local<String> print_name = String::NewFromUtf8(isolate, "print").ToLocalChecked();
  if (context->Global()->Set(context, print_name, print).IsNothing()) return 1;

  engine::TryCatch try_catch(isolate);
  Local<String> text;
  if (!String::NewFromUtf8(isolate, source.data(), engine::NewStringType::kNormal,
                           static_cast<int>(source.size()))
           .ToLocal(&text)) {
    fprintf(stderr, "fesk: %s is too large\n", path);
    return 1;
  }
  Local<String> name = String::NewFromUtf8(isolate, path).ToLocalChecked();
  engine::ScriptOrigin origin(isolate, name);
  Local<engine::Script> script;
  if (!engine::Script::Compile(context, text, &origin).ToLocal(&script) ||
      script->Run(context).IsEmpty()) {
    if (try_catch.HasCaught()) ReportException(isolate, context, &try_catch);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "Usage: fesk script.js\n");
    return 1;
  }
  const char* path = argv[1];
  std::string source;
  if (!ReadFile(path, &source)) {
    fprintf(stderr, "fesk: cannot read %s: %s\n", path, strerror(errno));
    return 1;
  }
  if (!engine::Engine::Initialize()) return 1;
  Isolate* isolate = Isolate::New(Isolate::CreateParams());
  int code;
  {
    Isolate::Scope isolate_scope(isolate);
    code = RunScript(isolate, path, source);
  }
  isolate->Dispose();
  engine::Engine::Shutdown();
  fflush(stdout);
  return code;
}
