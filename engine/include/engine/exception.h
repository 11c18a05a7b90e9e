// Exceptions, messages and stack traces.
//
// The engine keeps one pending exception per isolate. A call that fails
// leaves it there; the innermost TryCatch opened since the last entry into
// script takes it at once, so host code after a failed call runs with nothing
// pending. With no TryCatch, the exception stays pending and travels back into
// script when the native callback returns; at the outermost level (no script
// on the stack) it goes to the message listeners and is dropped.
//
// Termination is a failure with nothing pending: HasTerminated tells it apart.
#ifndef FESK_ENGINE_EXCEPTION_H_
#define FESK_ENGINE_EXCEPTION_H_

#include "engine/handles.h"
#include "engine/script.h"
#include "engine/value.h"

namespace engine {

class Exception {
 public:
  static Local<Value> Error(Local<String> message);
  static Local<Value> TypeError(Local<String> message);
  static Local<Value> RangeError(Local<String> message);
  static Local<Value> SyntaxError(Local<String> message);
  static Local<Value> ReferenceError(Local<String> message);
  // A message for an exception value (as listeners receive them).
  static Local<Message> CreateMessage(Isolate* isolate, Local<Value> exception);
  // The stack trace saved when an error object was made, if any.
  static Local<StackTrace> GetStackTrace(Local<Value> exception);
};

class TryCatch {
 public:
  explicit TryCatch(Isolate* isolate);
  ~TryCatch();
  TryCatch(const TryCatch&) = delete;
  TryCatch& operator=(const TryCatch&) = delete;

  bool HasCaught() const;
  // False after termination: the caller must return to its caller at once.
  bool CanContinue() const;
  bool HasTerminated() const;
  // Hands the caught exception back to the engine: it propagates as though
  // this TryCatch did not exist. Returns undefined.
  Local<Value> ReThrow();
  Local<Value> Exception() const;
  // The error's `stack` property, when it is an object that has one.
  MaybeLocal<Value> StackTrace(Local<Context> context) const;
  static MaybeLocal<Value> StackTrace(Local<Context> context, Local<Value> exception);
  Local<engine::Message> Message() const;
  void Reset();
  // A verbose TryCatch also reports what it catches to the message listeners.
  void SetVerbose(bool value);
  bool IsVerbose() const;
  void SetCaptureMessage(bool value);

  // For the layer.
  void Catch(internal::Address exception, internal::Address stack);
  int depth() const { return depth_; }
  TryCatch* previous() const { return previous_; }

 private:
  Isolate* isolate_;
  TryCatch* previous_;
  int depth_;
  Global<Value> exception_;
  Global<Value> stack_;
  bool has_caught_ = false;
  bool rethrow_ = false;
  bool verbose_ = false;
  bool capture_message_ = true;
  bool terminated_ = false;
};

// Where an exception came from.
class Message {
 public:
  Local<String> Get() const;
  Isolate* GetIsolate() const;
  // The name the script was compiled under (a file name or URL).
  Local<Value> GetScriptResourceName() const;
  // The origin of the script the exception came from: resource name, line
  // and column offsets, script id and its source-map URL (empty when none).
  // Empty fields when the script is not in the source registry.
  ScriptOrigin GetScriptOrigin() const;
  Local<engine::StackTrace> GetStackTrace() const;
  Maybe<int> GetLineNumber(Local<Context> context) const;  // 1-based
  // 0-based columns of the offending range in its line.
  int GetStartColumn() const;
  Maybe<int> GetStartColumn(Local<Context> context) const;
  int GetEndColumn() const;
  Maybe<int> GetEndColumn(Local<Context> context) const;
  int GetStartPosition() const;
  int GetEndPosition() const;
  // The line of source text, from the layer's registry of compiled sources.
  MaybeLocal<String> GetSourceLine(Local<Context> context) const;
  int GetScriptId() const;
  bool IsSharedCrossOrigin() const;
  bool IsOpaque() const;
};

class StackFrame {
 public:
  int GetLineNumber() const;   // 1-based
  int GetColumn() const;       // 1-based
  int GetScriptId() const;
  Local<String> GetScriptName() const;
  Local<String> GetScriptNameOrSourceURL() const;
  Local<String> GetFunctionName() const;
  bool IsEval() const;
  bool IsConstructor() const;
  bool IsWasm() const;
  bool IsUserJavaScript() const;
};

class StackTrace {
 public:
  enum StackTraceOptions {
    kLineNumber = 1,
    kColumnOffset = 1 << 1 | kLineNumber,
    kScriptName = 1 << 2,
    kFunctionName = 1 << 3,
    kIsEval = 1 << 4,
    kIsConstructor = 1 << 5,
    kScriptNameOrSourceURL = 1 << 6,
    kScriptId = 1 << 7,
    kExposeFramesAcrossSecurityOrigins = 1 << 8,
    kOverview = kLineNumber | kColumnOffset | kScriptName | kFunctionName,
    kDetailed = kOverview | kIsEval | kIsConstructor | kScriptNameOrSourceURL
  };
  Local<StackFrame> GetFrame(Isolate* isolate, uint32_t index) const;
  int GetFrameCount() const;
  static Local<StackTrace> CurrentStackTrace(Isolate* isolate, int frame_limit,
                                             StackTraceOptions options = kDetailed);
  // The name of the script running now, or an empty handle.
  static Local<String> CurrentScriptNameOrSourceURL(Isolate* isolate);
};

}  // namespace engine

#endif  // FESK_ENGINE_EXCEPTION_H_
