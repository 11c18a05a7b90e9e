// Printing script errors; see exception_print.h.
//
// Columns: the engine counts columns in UTF-16 units, so the caret line is
// built over the UTF-16 form of the source line (a tab stays a tab so that
// the carets line up in a terminal). The
// caret line is at most kMaxCaretLength characters long: an error far to the
// right of a long line gets blanks and no caret rather than a huge line.
// A line longer than kLongestWholeLine (minified code, one line of
// megabytes) is shown as the kSourceWindow columns around the error, with
// "..." where it was cut; the cut never splits a surrogate pair.
#include "core/exception_print.h"

#include <algorithm>
#include <utility>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/options.h"
#include "core/source_line_decoration.h"

namespace fesk {

namespace {

// Turns script errors into text on stderr, in a plain and a fatal form. The plain path prints the
// source line from FormatSourceLineText, the error's detail text and the message's frames. The
// fatal path first has the error decorated, then reads back its stack and caret text and falls
// back to name and message, or to the value's string form, when there is no stack text. Reads and
// conversions that may throw run under their own try-catch, so that a hostile getter cannot stop
// the report.
constexpr int kMaxCaretLength = 1020;
constexpr int kSourceWindow = 80;
// A line of 160 units is shown whole; one of 161 is cut to the window.
constexpr int kLongestWholeLine = 2 * kSourceWindow;

constexpr char kLineFormat[] = "%s\n";
constexpr char kLocationFormat[] = "%s:%d\n%s\n";
constexpr char kCaretAndStackFormat[] = "%s\n%s\n";
constexpr char kNameAndMessageFormat[] = "%s: %s\n";
constexpr char kCaretNameAndMessageFormat[] = "%s\n%s: %s\n";
constexpr char kHintFormat[] =
    "(Run `%s --trace-uncaught ...` to show where the exception was thrown)\n";
constexpr char kThrowSiteHeading[] = "Thrown at:\n";
constexpr char kVersionFormat[] = "\nfesk %s\n";
constexpr char kFrameFormat[] = "    at %s (%s:%d:%d)\n";
constexpr char kAnonymousFrameFormat[] = "    at %s:%d:%d\n";
constexpr char kEvalFrameFormat[] = "    at [eval] (%s:%d:%d)\n";
constexpr char kEvalFrameWithoutScriptFormat[] = "    at [eval]:%d:%d\n";

// An empty handle or a failed conversion gives an empty string. Converting an object may run its
// toString, so callers with arbitrary values open a try-catch first.
std::string ToUtf8(engine::Isolate* isolate, engine::Local<engine::Value> value) {
  if (value.IsEmpty()) return std::string();
  engine::String::Utf8Value text(isolate, value);
  return *text == nullptr ? std::string() : std::string(*text, text.length());
}

// The caret line for columns [start, end) of `line`, without its line end.
std::string CaretLine(const std::u16string& line, int start, int end) {
  std::string caret;
  // Both loops share i, so the carets begin where the padding ended: a tab followed by "foo()"
  // with columns 1 to 4 gives a tab and "^^^". If the padding stops at the length limit or at a
  // NUL, the second loop stops at once too.
  int i = 0;
  for (; i < start && i < static_cast<int>(line.size()) && line[i] != 0; ++i) {
    if (static_cast<int>(caret.size()) >= kMaxCaretLength) break;
    caret += line[i] == u'\t' ? '\t' : ' ';
  }
  for (; i < end && i < static_cast<int>(line.size()) && line[i] != 0; ++i) {
    if (static_cast<int>(caret.size()) >= kMaxCaretLength) break;
    caret += '^';
  }
  CHECK_LE(static_cast<int>(caret.size()), kMaxCaretLength);
  return caret;
}

bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Cuts a long `line` to the window around column `anchor`; `start` and
// `end` (when `valid`) move with it. The UTF-8 text of the result.
std::string CutToWindow(engine::Isolate* isolate, std::u16string* line, int anchor, bool valid,
                        int* start, int* end) {
  const int size = static_cast<int>(line->size());
  // The anchor is centred, then the window is pushed back from the line's end so that it stays
  // full. With 1000 units, anchor 500 gives 460 to 540; anchor 990 gives first 950 to 1000, then
  // 920 to 1000.
  int from = std::max(0, anchor - kSourceWindow / 2);
  int to = std::min(size, from + kSourceWindow);
  from = std::max(0, to - kSourceWindow);
  // A low surrogate at either edge means that the cut falls inside a pair. Both edges move
  // outwards to keep the pair whole, so the window may hold up to 82 units.
  if (from > 0 && IsLowSurrogate((*line)[from])) --from;
  if (to < size && IsLowSurrogate((*line)[to])) ++to;
  std::u16string shown = from > 0 ? u"..." : u"";
  // What to add to an old column to get its place in the shown text. With from = 460 and three
  // dots in front, shift is -457 and column 500 becomes 43; with from = 0 it is 0.
  const int shift = static_cast<int>(shown.size()) - from;
  shown.append(*line, from, to - from);
  if (to < size) shown += u"...";
  // The end is clamped to the cut before it is shifted, and the start may not pass it. Columns 500
  // to 700 in a window ending at 540 become 43 to 83, so no caret stands under the closing dots.
  if (valid) {
    *end = std::min(*end, to) + shift;
    *start = std::min(*start + shift, *end);
  }
  *line = std::move(shown);
  // The line and its columns have already moved by now; if no string can be made, only the
  // returned text is empty.
  engine::Local<engine::String> text;
  if (!engine::String::NewFromTwoByte(isolate, reinterpret_cast<const uint16_t*>(line->data()),
                                      engine::NewStringType::kNormal,
                                      static_cast<int>(line->size()))
           .ToLocal(&text)) {
    return std::string();
  }
  return ToUtf8(isolate, text);
}

// A property read that runs no further once it fails; empty on failure.
engine::Local<engine::Value> QuietGet(engine::Isolate* isolate,
                                      engine::Local<engine::Context> context,
                                      engine::Local<engine::Object> object,
                                      engine::Local<engine::Value> key) {
  // A getter that throws must not raise a second error while the first is being printed, so the
  // exception is dropped here.
  engine::TryCatch try_catch(isolate);
  engine::Local<engine::Value> value;
  if (!object->Get(context, key).ToLocal(&value)) return engine::Local<engine::Value>();
  return value;
}

// The result of one stack enhancer, or empty when it is missing or failed.
engine::Local<engine::Value> CallEnhancer(Environment* env, engine::Local<engine::Function> fn,
                                          engine::Local<engine::Value> error) {
  // A missing enhancer and one that throws look the same to the caller, which then falls back to
  // other text.
  if (fn.IsEmpty()) return engine::Local<engine::Value>();
  engine::TryCatch try_catch(env->isolate());
  engine::Local<engine::Value> result;
  if (!fn->Call(env->context(), engine::Undefined(env->isolate()), 1, &error).ToLocal(&result)) {
    return engine::Local<engine::Value>();
  }
  return result;
}

// The program's name for the hint line: the base name of the first argument
// without ".exe", or "fesk".
std::string ProgramName(Environment* env) {
  std::string name = env->argv().empty() ? std::string() : env->argv()[0];
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  static const char kExe[] = ".exe";
  // "/usr/bin/tool.exe" gives "tool". A name that is just ".exe" is kept, since removing the
  // suffix would leave nothing.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, kExe) == 0) name.resize(name.size() - 4);
  return name.empty() ? std::string("fesk") : name;
}

}  // namespace

// Gives an empty string when there is no source line, the bare line when a location is not wanted,
// and otherwise location, line and carets. `added` is true only in the last case, even if the
// carets are left out.
std::string FormatSourceLineText(engine::Isolate* isolate, engine::Local<engine::Context> context,
                                 engine::Local<engine::Message> message, bool* added) {
  *added = false;
  engine::HandleScope scope(isolate);
  engine::Local<engine::String> source_line;
  // A value thrown without a known location (the engine kept no frame for
  // it) has no line to show.
  if (!message->GetSourceLine(context).ToLocal(&source_line)) return std::string();
  // The UTF-16 copy serves the column arithmetic, while `text` is the same line for output.
  // CutToWindow must therefore change both.
  engine::String::Value units(isolate, source_line);
  std::u16string line(reinterpret_cast<const char16_t*>(*units), units.length());
  std::string text = ToUtf8(isolate, source_line);

  engine::ScriptOrigin origin = message->GetScriptOrigin();
  // Both conditions are needed: the script names a source map and its environment has source maps
  // enabled. The isolate may have no environment, hence the null test.
  if (!origin.SourceMapUrl().IsEmpty()) {
    Environment* env = GetIsolateEnvironment(isolate);
    if (env != nullptr && env->diagnostics().source_maps_enabled) return text;
  }
  if (text.find(kNoSourceLocationMarker) != std::string::npos) return text;

  std::string resource = ToUtf8(isolate, message->GetScriptResourceName());
  int line_number = message->GetLineNumber(context).FromJust();
  int script_start = line_number - origin.LineOffset() == 1 ? origin.ColumnOffset() : 0;
  int start = message->GetStartColumn(context).FromMaybe(0);
  int end = message->GetEndColumn(context).FromMaybe(0);
  if (start >= script_start) {
    CHECK_GE(end, start);
    start -= script_start;
    end -= script_start;
  }
  // Columns that do not fit the line cost only the carets: the location is still printed, and a
  // long line is then cut around column 0.
  const bool valid = start <= end && start >= 0 && end <= static_cast<int>(line.size());
  if (static_cast<int>(line.size()) > kLongestWholeLine) {
    text = CutToWindow(isolate, &line, valid ? start : 0, valid, &start, &end);
  }
  std::string location = FormatString(kLocationFormat, resource, line_number, text);
  *added = true;
  if (!valid) return location;
  return location + CaretLine(line, start, end) + "\n";
}

void PrintExceptionDetails(engine::Isolate* isolate, engine::Local<engine::Context> context,
                           engine::Local<engine::Value> error,
                           engine::Local<engine::Message> message) {
  engine::HandleScope scope(isolate);
  std::string reason;
  {
    // If the conversion fails, the reason stays empty and the rest is still printed.
    engine::TryCatch try_catch(isolate);
    engine::Local<engine::String> detail;
    if (error->ToDetailString(context).ToLocal(&detail)) reason = ToUtf8(isolate, detail);
  }
  bool added = false;
  std::string source =
      message.IsEmpty() ? std::string() : FormatSourceLineText(isolate, context, message, &added);
  // Output already buffered for stdout goes out first, so that it appears ahead of the error when
  // both streams share a terminal.
  fflush(stdout);
  if (!source.empty()) PrintToStream(stderr, kLineFormat, source);
  PrintToStream(stderr, kLineFormat, reason);
  if (!message.IsEmpty() && !message->GetStackTrace().IsEmpty()) {
    PrintStackFrames(isolate, message->GetStackTrace());
  }
  fflush(stderr);
}

void PrintCaughtException(engine::Isolate* isolate, engine::Local<engine::Context> context,
                          const engine::TryCatch& try_catch) {
  // Without a caught exception there is no value to convert and print.
  CHECK(try_catch.HasCaught());
  PrintExceptionDetails(isolate, context, try_catch.Exception(), try_catch.Message());
}

void PrintFatalException(Environment* env, engine::Local<engine::Value> error,
                         engine::Local<engine::Message> message, FatalStackMode mode) {
  CHECK(!error.IsEmpty());
  CHECK(!message.IsEmpty());
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Context::Scope context_scope(context);
  PerIsolateData* data = env->isolate_data();
  const bool may_run_script = env->may_call_into_script();
  fflush(stdout);

  // Must come before the decorated mark and the caret text are read, since both are read from the
  // error object itself.
  DecorateWithSourceLine(env, error, message, DecorationMode::kFatal);
  const bool decorated = HasDecoratedStack(env, error);

  engine::Local<engine::Value> stack;
  engine::Local<engine::Value> caret;
  if (error->IsObject()) {
    engine::Local<engine::Object> object = error.As<engine::Object>();
    // The enhancers are script functions, so they are skipped when the environment may not call
    // into script.
    if (!may_run_script) mode = FatalStackMode::kAsIs;
    if (mode == FatalStackMode::kEnhanced && (!env->prepare_fatal_stack_function().IsEmpty() ||
                                              !env->finish_fatal_stack_function().IsEmpty())) {
      // Both enhancers receive the original error. The finishing one's result wins; the preparing
      // one's is used if the other is missing or fails. If neither gives a result, the stack
      // property is not read and the name and message are printed instead.
      stack = CallEnhancer(env, env->prepare_fatal_stack_function(), error);
      engine::Local<engine::Value> finished =
          CallEnhancer(env, env->finish_fatal_stack_function(), error);
      if (!finished.IsEmpty()) stack = finished;
    } else {
      stack = QuietGet(isolate, context, object, data->stack_string());
    }
    // An error without this private property yields undefined, not an empty handle, which is why
    // the value is tested for being a string below.
    CHECK(object->GetPrivate(context, data->arrow_message_private_symbol()).ToLocal(&caret));
  }
  // Only objects are asked for a caret text, so a thrown primitive never shows one here.
  const bool show_caret = !caret.IsEmpty() && caret->IsString() && !decorated;

  std::string stack_text;
  // Script may have set the stack to anything, even an object whose conversion throws. Empty text
  // from any cause leads to the fallback below.
  if (!stack.IsEmpty() && !stack->IsUndefined()) {
    engine::TryCatch try_catch(isolate);
    stack_text = ToUtf8(isolate, stack);
  }
  if (!stack_text.empty()) {
    if (show_caret) {
      PrintToStream(stderr, kCaretAndStackFormat, ToUtf8(isolate, caret), stack_text);
    } else {
      PrintToStream(stderr, kLineFormat, stack_text);
    }
  } else {
    engine::Local<engine::Value> name;
    engine::Local<engine::Value> text;
    if (error->IsObject()) {
      text = QuietGet(isolate, context, error.As<engine::Object>(), data->message_string());
      name = QuietGet(isolate, context, error.As<engine::Object>(), data->name_string());
    }
    // Both are needed. A thrown plain object with a message but no name goes to the string form
    // instead, as does a thrown 42, which prints "42".
    if (!name.IsEmpty() && !text.IsEmpty() && !name->IsUndefined() && !text->IsUndefined()) {
      engine::TryCatch try_catch(isolate);
      if (show_caret) {
        PrintToStream(stderr, kCaretNameAndMessageFormat, ToUtf8(isolate, caret),
                      ToUtf8(isolate, name), ToUtf8(isolate, text));
      } else {
        PrintToStream(stderr, kNameAndMessageFormat, ToUtf8(isolate, name), ToUtf8(isolate, text));
      }
    } else {
      // The value's own string form; outside script its detail text, which
      // runs nothing.
      engine::TryCatch try_catch(isolate);
      engine::Local<engine::String> string;
      // The conversion can fail: an object without a prototype has no toString, and a blank line
      // is printed for it.
      bool converted = may_run_script ? error->ToString(context).ToLocal(&string)
                                      : error->ToDetailString(context).ToLocal(&string);
      PrintToStream(stderr, kLineFormat, converted ? ToUtf8(isolate, string) : std::string());
    }
    // Reached only when there was no stack text, and pointless once the option it suggests is on.
    if (!env->options()->uncaughtStackTraces) {
      PrintToStream(stderr, kHintFormat, ProgramName(env));
    }
  }

  // The message's trace tells where the value was thrown, which can differ from where the error
  // object and its own stack were made.
  if (env->options()->uncaughtStackTraces && !message->GetStackTrace().IsEmpty()) {
    PrintToStream(stderr, kThrowSiteHeading);
    PrintStackFrames(isolate, message->GetStackTrace());
  }
  if (env->options()->fatalExceptionDetails) {
    PrintToStream(stderr, kVersionFormat, std::string("v") + FESK_VERSION);
  }
  fflush(stderr);
}

void PrintStackFrames(engine::Isolate* isolate, engine::Local<engine::StackTrace> stack) {
  engine::HandleScope scope(isolate);
  for (int i = 0; i < stack->GetFrameCount(); ++i) {
    engine::Local<engine::StackFrame> frame = stack->GetFrame(isolate, i);
    if (frame.IsEmpty()) continue;
    std::string function = ToUtf8(isolate, frame->GetFunctionName());
    std::string script = ToUtf8(isolate, frame->GetScriptNameOrSourceURL());
    int line = frame->GetLineNumber();
    int column = frame->GetColumn();
    // Tested before the function name, so a frame in eval code prints as [eval] even if its
    // function has a name. Script id 0 leaves out the script name as well.
    if (frame->IsEval()) {
      if (frame->GetScriptId() == 0) {
        PrintToStream(stderr, kEvalFrameWithoutScriptFormat, line, column);
      } else {
        PrintToStream(stderr, kEvalFrameFormat, script, line, column);
      }
    } else if (function.empty()) {
      PrintToStream(stderr, kAnonymousFrameFormat, script, line, column);
    } else {
      PrintToStream(stderr, kFrameFormat, function, script, line, column);
    }
  }
  // Environment::Exit calls its exit handler right after this, so the frames must be written out
  // by now.
  fflush(stderr);
}

// Only the value true counts as the mark; an object without it yields undefined and so false, as
// do primitives and empty handles.
bool HasDecoratedStack(Environment* env, engine::Local<engine::Value> value) {
  if (value.IsEmpty() || !value->IsObject()) return false;
  engine::Local<engine::Value> decorated;
  return value.As<engine::Object>()
             ->GetPrivate(env->context(), env->isolate_data()->decorated_private_symbol())
             .ToLocal(&decorated) &&
         decorated->IsTrue();
}

}  // namespace fesk
