// Source-line decoration of script errors; see source_line_decoration.h.
#include "core/source_line_decoration.h"

#include <mutex>
#include <string>

#include "core/assert.h"
#include "core/environment.h"
#include "core/exception_guard.h"
#include "core/exception_print.h"
#include "core/formatter.h"
#include "core/std_stream.h"

namespace fesk {

namespace {

// Held only while a source line is printed: the lines of errors from two
// threads' environments must not interleave.
std::mutex& SourceLinePrintMutex() {
  // Allocated once on first use and never deleted, so the lock stays usable for errors printed
  // while static objects are being destroyed at exit.
  static std::mutex* const mutex = new std::mutex();
  return *mutex;
}

}  // namespace

void DecorateWithSourceLine(Environment* env, engine::Local<engine::Value> error,
                            engine::Local<engine::Message> message, DecorationMode mode) {
  if (message.IsEmpty()) return;
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Private> arrow_key = env->isolate_data()->arrow_message_private_symbol();

  // Stays empty when the thrown value is a primitive or missing, which later sends the text to
  // stderr because there is nothing to attach it to.
  engine::Local<engine::Object> object;
  if (!error.IsEmpty() && error->IsObject()) {
    object = error.As<engine::Object>();
    engine::Local<engine::Value> arrow;
    // An arrow that is already a string means the error was decorated before, perhaps at an inner
    // catch. The first text is kept, and a failed read also ends the work here.
    if (!object->GetPrivate(context, arrow_key).ToLocal(&arrow) || arrow->IsString()) return;
  }

  bool added = false;
  std::string text = FormatSourceLineText(isolate, context, message, &added);
  if (!added) return;

  engine::Local<engine::String> arrow_text;
  {
    // Only a text longer than the engine's longest string can fail here;
    // it is printed then, and the failure is not an error of the script.
    engine::TryCatch try_catch(isolate);
    (void)engine::String::NewFromUtf8(isolate, text.data(), engine::NewStringType::kNormal,
                                      static_cast<int>(text.size()))
        .ToLocal(&arrow_text);
  }
  // Chooses between printing and attaching. A thrown number has no object and is printed in every
  // mode. A plain object is printed in kFatal but gets the text attached in kNormal. kModule takes
  // the same road as kNormal.
  if (arrow_text.IsEmpty() || object.IsEmpty() ||
      (mode == DecorationMode::kFatal && !object->IsNativeError())) {
    // The flag belongs to this environment; the mutex orders output between environments. A second
    // primitive error in the same environment therefore returns here without printing.
    if (env->diagnostics().source_line_printed) return;
    std::lock_guard<std::mutex> lock(SourceLinePrintMutex());
    env->diagnostics().source_line_printed = true;
    // Runs before the write so that the line reaches a terminal in its earlier mode and a
    // descriptor in its saved blocking state. A nonblocking stderr could refuse part of the text.
    ResetStdio();
    WriteToStdStream(stderr, FormatString("%s\n", text));
    return;
  }
  CHECK(object->SetPrivate(context, arrow_key, arrow_text).FromMaybe(false));
}

void DecorateErrorStack(Environment* env, const engine::TryCatch& try_catch) {
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Value> exception = try_catch.Exception();
  if (exception.IsEmpty() || !exception->IsObject()) return;
  // Without this test a second catch of the same error would put the source line in front of the
  // stack again.
  if (HasDecoratedStack(env, exception)) return;
  DecorateWithSourceLine(env, exception, try_catch.Message(), DecorationMode::kNormal);

  // Reading the stack property can run a script getter, so the guard has to stand before the first
  // Get.
  ExceptionGuard guard(env, ExceptionGuard::kNormal);
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Object> error = exception.As<engine::Object>();
  PerIsolateData* data = env->isolate_data();
  engine::Local<engine::Value> stack;
  engine::Local<engine::Value> arrow;
  // Leaving here sets no decorated mark, so a later call for the same error may still try.
  if (!error->Get(context, data->stack_string()).ToLocal(&stack) ||
      !error->GetPrivate(context, data->arrow_message_private_symbol()).ToLocal(&arrow) ||
      !stack->IsString() || !arrow->IsString()) {
    return;
  }
  // With arrow text A and stack S the new stack is A, a newline, then S. The arrow private value
  // itself stays in place.
  engine::Local<engine::String> decorated = engine::String::Concat(
      isolate, arrow.As<engine::String>(),
      engine::String::Concat(isolate, engine::String::NewFromUtf8(isolate, "\n").ToLocalChecked(),
                             stack.As<engine::String>()));
  (void)error->Set(context, data->stack_string(), decorated);
  (void)error->SetPrivate(context, data->decorated_private_symbol(), engine::True(isolate));
}

}  // namespace fesk
