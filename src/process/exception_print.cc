// Printing script errors; see exception_print.h.
#include "process/exception_print.h"

#include <cstdio>

#include "core/assert.h"
#include "core/environment.h"
#include "core/formatter.h"
#include "core/std_stream.h"

namespace fesk {

namespace {

// Limits the whole caret line, padding included: with a start column of 1020 or more the padding
// uses it up and no caret is drawn.
constexpr int kMaxCaretLength = 1020;

// A failed conversion shows as a null pointer and becomes an empty text; passing the length keeps
// embedded NUL characters.
std::string ToUtf8(engine::Isolate* isolate, engine::Local<engine::Value> value) {
  engine::String::Utf8Value text(isolate, value);
  return *text == nullptr ? std::string() : std::string(*text, text.length());
}

// An engine-made error's stack text, else the value's detail text (neither
// runs user code).
std::string ErrorText(engine::Isolate* isolate, engine::Local<engine::Context> context,
                      engine::Local<engine::Value> error) {
  if (error->IsObject() && error->IsNativeError()) {
    // Holds back whatever reading the stack throws, so that a failure falls through to the detail
    // text below.
    engine::TryCatch try_catch(isolate);
    engine::Local<engine::Value> stack;
    if (engine::TryCatch::StackTrace(context, error).ToLocal(&stack) && stack->IsString()) {
      return ToUtf8(isolate, stack);
    }
  }
  engine::TryCatch try_catch(isolate);
  engine::Local<engine::String> detail;
  if (error->ToDetailString(context).ToLocal(&detail)) return "Uncaught " + ToUtf8(isolate, detail);
  return "Uncaught exception";
}

}  // namespace

void PrintExceptionDetails(engine::Isolate* isolate, engine::Local<engine::Context> context,
                engine::Local<engine::Value> error, engine::Local<engine::Message> message) {
  std::string text;
  if (!message.IsEmpty()) {
    bool added = false;
    text = FormatSourceLineText(isolate, context, message, &added);
    // The location text already ends in a newline, so this one leaves a blank line between the
    // carets and the error. A bare "file:line" gets none and sits directly above the error.
    if (added) text += '\n';
  }
  text += ErrorText(isolate, context, error);
  text += '\n';
  // Flushing stdout first keeps output the program printed earlier ahead of the report when both
  // streams go to the same place.
  fflush(stdout);
  WriteToStdStream(stderr, text);
  fflush(stderr);
}

// `added` reports whether the source line and carets are in the result, not whether the result is
// empty: without a source line the text may still be "file:line", with `added` false.
std::string FormatSourceLineText(engine::Isolate* isolate, engine::Local<engine::Context> context,
                                 engine::Local<engine::Message> message, bool* added) {
  *added = false;
  engine::HandleScope scope(isolate);
  engine::TryCatch try_catch(isolate);
  std::string resource = ToUtf8(isolate, message->GetScriptResourceName());
  int line = message->GetLineNumber(context).FromMaybe(-1);
  engine::Local<engine::String> source_line;
  if (!message->GetSourceLine(context).ToLocal(&source_line)) {
    return line > 0 ? FormatString("%s:%d\n", resource, line) : std::string();
  }
  std::string source = ToUtf8(isolate, source_line);
  int start = message->GetStartColumn(context).FromMaybe(0);
  int end = message->GetEndColumn(context).FromMaybe(start + 1);
  if (start < 0) start = 0;
  // The end column is exclusive, so an empty or reversed range is widened to one caret: start 5
  // and end 5 become 5 to 6.
  if (end <= start) end = start + 1;
  // Tabs stay tabs under the caret so that it lines up in a terminal.
  std::string caret;
  // For a tab followed by "foo()", with start 1 and end 4, this gives one tab and then "^^^" under
  // "foo". Columns past the end of the source text are padded with spaces.
  for (int i = 0; i < end && static_cast<int>(caret.size()) < kMaxCaretLength; ++i) {
    if (i < start) {
      caret += (i < static_cast<int>(source.size()) && source[i] == '\t') ? '\t' : ' ';
    } else {
      caret += '^';
    }
  }
  *added = true;
  return FormatString("%s:%d\n%s\n%s\n", resource, line, source, caret);
}

// Must be called only after `try_catch` has caught something; otherwise the check fails.
void PrintCaughtException(engine::Isolate* isolate, engine::Local<engine::Context> context,
                          const engine::TryCatch& try_catch) {
  CHECK(try_catch.HasCaught());
  engine::HandleScope scope(isolate);
  PrintExceptionDetails(isolate, context, try_catch.Exception(), try_catch.Message());
  engine::Local<engine::Message> message = try_catch.Message();
  // A native error normally prints its own stack text through ErrorText. Other thrown values, such
  // as a string, have none, so their frames come from the message, if it recorded any.
  if (!message.IsEmpty() && !message->GetStackTrace().IsEmpty() &&
      !try_catch.Exception()->IsNativeError()) {
    PrintStackFrames(isolate, message->GetStackTrace());
  }
}

// Enters the environment's own context for the duration of the printing, so the caller need not
// have entered it.
void PrintFatalException(Environment* env, engine::Local<engine::Value> error,
                         engine::Local<engine::Message> message, bool no_script) {
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Context::Scope context_scope(context);
  PrintExceptionDetails(isolate, context, error, message);
}

void PrintStackFrames(engine::Isolate* isolate, engine::Local<engine::StackTrace> stack) {
  engine::HandleScope scope(isolate);
  std::string text;
  for (int i = 0; i < stack->GetFrameCount(); ++i) {
    engine::Local<engine::StackFrame> frame = stack->GetFrame(isolate, i);
    std::string file = ToUtf8(isolate, frame->GetScriptNameOrSourceURL());
    std::string name = frame->GetFunctionName().IsEmpty()
                           ? std::string()
                           : ToUtf8(isolate, frame->GetFunctionName());
    // A named frame reads "at run (a.js:3:7)"; one without a name, such as top-level code, reads
    // "at a.js:3:7".
    if (name.empty()) {
      text += FormatString("    at %s:%d:%d\n", file, frame->GetLineNumber(), frame->GetColumn());
    } else {
      text += FormatString("    at %s (%s:%d:%d)\n", name, file, frame->GetLineNumber(),
                           frame->GetColumn());
    }
  }
  WriteToStdStream(stderr, text);
  fflush(stderr);
}

// Only the boolean true under the private symbol counts. A failed lookup answers false, as do an
// empty handle and a non-object, which are ruled out before the cast.
bool HasDecoratedStack(Environment* env, engine::Local<engine::Value> value) {
  if (value.IsEmpty() || !value->IsObject()) return false;
  engine::Local<engine::Value> decorated;
  return value.As<engine::Object>()
             ->GetPrivate(env->context(), env->isolate_data()->decorated_private_symbol())
             .ToLocal(&decorated) &&
         decorated->IsTrue();
}

}  // namespace fesk
