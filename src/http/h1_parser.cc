// H1Parser: the libs/http1 parser driven from script; see h1_parser.h.
//
// Every library callback runs inside RunParser (execute depth 1). A callback
// that calls script must leave the parser usable whatever the script did:
// it may call hold() or proceed() (which only set pause-pending here), but
// the binding's script half never disposes a parser from inside one.
//
// A read of the attached stream opens one script-call scope for all the
// callbacks of its bytes and the after-read call, so a request costs one
// scope, not three; a feed from script keeps a scope per callback.
//
// Easy to get wrong: slices may point into the caller's bytes only while the
// library runs; RunParser copies every slice still in use before it returns,
// because the next feed may come from a reused buffer.
#include "http/h1_parser.h"

#include <uv.h>

#include <cstdlib>
#include <cstring>

#include "core/assert.h"
#include "core/async_trace_events.h"
#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/inline_buffer.h"
#include "core/options.h"
#include "core/process_utils.h"
#include "core/script_call_scope.h"
#include "core/value_bytes.h"
#include "encoding/buffer_helpers.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// The stored reasons: code, colon, text.
constexpr char kHeaderOverflowReason[] =
    "ERR_HTTP1_HEADER_OVERFLOW:The message head is larger than the limit";
constexpr char kBodyScriptReason[] =
    "ERR_HTTP1_SCRIPT_EXCEPTION:A body callback threw";
// There is no colon here because this reason travels with H1_PAUSED. RunParser splits a reason at
// a colon just for H1_ERR_USER and otherwise takes the code from h1_error_name.
constexpr char kPauseReason[] = "Paused in a callback";
constexpr char kParseErrorMessage[] = "Parse Error";

// Each byte becomes one character, so a byte of 0x80 or above becomes U+0080 to U+00FF and is not
// decoded as UTF-8.
engine::Local<engine::String> OneByte(engine::Isolate* isolate, const char* text, size_t n) {
  return engine::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(text),
                                        engine::NewStringType::kNormal, static_cast<int>(n))
      .ToLocalChecked();
}

engine::Local<engine::String> Key(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

H1Parser* Receiver(const Info& info) {
  return BindingObject::Unwrap<H1Parser>(info.Holder());
}

}  // namespace

// ---- H1TextSlice ---------------------------------------------------------------------

void H1TextSlice::Append(const char* bytes, size_t n) {
  // The first piece is borrowed, not copied. A later piece that starts right where the borrowed
  // one ends just extends the length: "Ho" followed by an adjacent "st" still points into the
  // input with length 4. A gap, or a slice that is already owned, forces a new block holding both
  // parts.
  if (data_ == nullptr) {
    data_ = bytes;
  } else if (owned_ || bytes != data_ + length_) {
    char* copy = static_cast<char*>(ReallocChecked(nullptr, length_ + n));
    CHECK_NOT_NULL(copy);
    memcpy(copy, data_, length_);
    memcpy(copy + length_, bytes, n);
    // The old block is the source of the first memcpy, so it may go only after the copy. A
    // borrowed pointer belongs to the caller and must not be freed.
    if (owned_) free(const_cast<char*>(data_));
    data_ = copy;
    owned_ = true;
  }
  length_ += n;
}

void H1TextSlice::Reset() {
  if (owned_) free(const_cast<char*>(data_));
  data_ = nullptr;
  owned_ = false;
  length_ = 0;
}

// An empty slice is left as it is: no byte is read through its pointer later, since every copy
// from it has length zero.
void H1TextSlice::MakeOwned() {
  if (owned_ || length_ == 0) return;
  char* copy = static_cast<char*>(ReallocChecked(nullptr, length_));
  CHECK_NOT_NULL(copy);
  memcpy(copy, data_, length_);
  data_ = copy;
  owned_ = true;
}

engine::Local<engine::String> H1TextSlice::ToText(engine::Isolate* isolate) const {
  if (length_ == 0) return engine::String::Empty(isolate);
  return OneByte(isolate, data_, length_);
}

// Only the length shrinks and data_ keeps its start, so an owned block can still be freed through
// it. "gzip" followed by a space and a tab goes from 6 to 4; a value of blanks alone ends at
// length 0 and reads as the empty string.
void H1TextSlice::TrimEnd() {
  while (length_ > 0 && (data_[length_ - 1] == ' ' || data_[length_ - 1] == '\t')) --length_;
}

// A small table of the strings made last, so that header names and values that recur share one
// engine string. Each text has exactly one possible slot, and a different text that lands there
// replaces the old one.
engine::Local<engine::String> H1RecentTexts::Get(engine::Isolate* isolate, const char* data,
                                                 size_t n) {
  if (n == 0) return engine::String::Empty(isolate);
  if (n > kMaxLength) return OneByte(isolate, data, n);
  // The step through uint8_t matters: where char is signed, a byte above 0x7F would otherwise turn
  // into a huge size_t.
  const auto byte = [data](size_t i) { return static_cast<size_t>(static_cast<uint8_t>(data[i])); };
  // The length and the first, middle and last bytes pick the slot. For "Host" that is 4*31 + 72*7
  // + 115*13 + 116 = 2239, taken modulo kSlots. Reading byte(0) and byte(n - 1) relies on the
  // empty text having returned above.
  Entry& entry = entries_[(n * 31 + byte(0) * 7 + byte(n / 2) * 13 + byte(n - 1)) % kSlots];
  // The hash ignores most bytes of a longer text, so a hit needs the full comparison. An entry of
  // length 0 cannot match, because n is at least 1 here.
  if (entry.length == n && memcmp(entry.bytes, data, n) == 0) return entry.text.Get(isolate);
  engine::Local<engine::String> text = OneByte(isolate, data, n);
  memcpy(entry.bytes, data, n);
  entry.length = n;
  entry.text.Reset(isolate, text);
  return text;
}

// ---- Binding data and list order ---------------------------------------------------

H1ParserBindingData* H1ParserBindingData::Get(Environment* env) {
  return static_cast<H1ParserBindingData*>(env->bindings().GetData(kBindingName));
}

static_assert(H1Parser::kSlotCount == H1ParserBindingData::kSlots);

engine::Local<engine::Function> H1ParserBindingData::Callback(engine::Isolate* isolate, int kind,
                                                              uint32_t slot) const {
  // The kind test also keeps the index kind - 1 in range. An empty result means that there is no
  // callback for this slot, and callers then skip the call.
  if ((kind != H1_REQUEST && kind != H1_RESPONSE) || slot >= kSlots) return {};
  const engine::Global<engine::Function>& callback = callbacks_[kind - 1][slot];
  if (callback.IsEmpty()) return {};
  return callback.Get(isolate);
}

// The shared read buffer gets its memory at the first stream read, so there is nothing to report
// before that.
void H1ParserBindingData::MemoryInfo(MemoryGraph* graph) const {
  if (!read_buffer_.empty()) graph->AddVertex("read_buffer", read_buffer_.size(), "read_buffer");
}

// The links live inside the parser, and the chain's own `link` selects which of them it uses, so
// one parser can sit in several chains at once. It may not be in this link's chain already, as
// overwriting prev and next would break the neighbours' pointers.
void H1ParserChain::PushBack(H1Parser* parser) {
  H1ChainLink& l = parser->link(link);
  CHECK_NULL(l.chain);
  l.chain = this;
  l.prev = tail;
  l.next = nullptr;
  if (tail != nullptr) {
    tail->link(link).next = parser;
  } else {
    head = parser;
  }
  tail = parser;
}

// Removing a parser that is not in this chain does nothing, which lets ListRemove try all the sets
// without knowing which ones hold the parser.
void H1ParserChain::Remove(H1Parser* parser) {
  H1ChainLink& l = parser->link(link);
  if (l.chain != this) return;
  if (l.prev != nullptr) {
    l.prev->link(link).next = l.next;
  } else {
    head = l.next;
  }
  if (l.next != nullptr) {
    l.next->link(link).prev = l.prev;
  } else {
    tail = l.prev;
  }
  // Clearing the link resets its chain pointer, which PushBack checks before it accepts the parser
  // again.
  l = H1ChainLink();
}

H1Parser* H1ParserChain::Next(const H1Parser* parser) const {
  return parser->link(link).next;
}

// ---- H1Parser ----------------------------------------------------------------------

const h1_callbacks H1Parser::kCallbacks = {
    OnMessageBegin, OnUrl,     OnStatus,          OnHeaderField,   OnHeaderValue,
    OnHeadersComplete, OnBody, OnMessageComplete, OnChunkBoundary, OnChunkBoundary,
};

H1Parser::H1Parser(Environment* env, engine::Local<engine::Object> object,
                   H1ParserBindingData* data)
    : AsyncResourceWrap(env, object, kWithoutProvider), binding_data_(data) {
  state_.data = this;
  MakeWeak();
}

H1Parser::~H1Parser() {
  // Destroyed without release(): leave the list, whose sets would otherwise
  // keep a freed pointer.
  ListRemove();
  // From here on ListInsert and ListRemove are no-ops for this parser.
  list_ = nullptr;
  binding_data_.Reset();
  // The stream holds a pointer to this listener and would otherwise call into freed memory at its
  // next read.
  if (source_ != nullptr) source_->RemoveListener(this);
}

// Leaves list_ set, so ListInsert can put the parser back into the same list under its new state.
void H1Parser::ListRemove() {
  if (list_ == nullptr) return;
  list_->idle().Remove(this);
  list_->busy().Remove(this);
  list_->active().Remove(this);
}

// message_start_ decides between idle (zero) and busy (nonzero). A caller that changes it
// therefore has to call ListRemove first, then set the new time, then insert, so that the parser
// goes to the end of the right set.
void H1Parser::ListInsert(bool active) {
  if (list_ == nullptr) return;
  (message_start_ == 0 ? list_->idle() : list_->busy()).PushBack(this);
  if (active) list_->active().PushBack(this);
}

engine::Local<engine::Function> H1Parser::SlotFunction(uint32_t slot) {
  return binding_data_.get_as<H1ParserBindingData>()->Callback(env()->isolate(), state_.kind,
                                                                slot);
}

engine::Local<engine::Value> H1Parser::Owner() {
  return object()->GetInternalField(kOwnerField);
}

// Runs a callback in one of three ways. During a stream read the scope opened by OnStreamRead is
// already there, so the function is called directly and `kind` has no effect. Otherwise
// kDrainAfter goes through MakeCallbackOn, and kNoDrain opens a scope that skips the task queues.
// An empty result means that the call failed.
engine::MaybeLocal<engine::Value> H1Parser::CallSlot(engine::Local<engine::Function> fn,
                                                     int argc, engine::Local<engine::Value> argv[],
                                                     SlotCall kind) {
  engine::Local<engine::Value> owner = Owner();
  if (read_scope_) {
    engine::MaybeLocal<engine::Value> result = fn->Call(env()->context(), owner, argc, argv);
    // The shared scope outlives this call, so the failure is noted and OnStreamRead marks the
    // scope once the parse is over.
    if (result.IsEmpty()) read_scope_failed_ = true;
    return result;
  }
  if (kind == kDrainAfter) return MakeCallbackOn(object(), owner, fn, argc, argv);
  ScriptCallScope call_scope(this, ScriptCallScope::kSkipTaskQueues);
  if (call_scope.failed()) return {};
  engine::MaybeLocal<engine::Value> result = fn->Call(env()->context(), owner, argc, argv);
  if (result.IsEmpty()) call_scope.MarkAsFailed();
  return result;
}

// Adds up the bytes of the URL, status text, header names and values as their pieces arrive;
// separators are not counted. The limit itself is already too much: with a limit of 100, a total
// of 99 passes and 100 stops the parse. HeadersComplete and each chunk boundary set the count back
// to zero.
int H1Parser::TrackHeaderBytes(size_t n) {
  head_bytes_ += n;
  if (head_bytes_ >= head_limit_) {
    h1_set_reason(&state_, kHeaderOverflowReason);
    return H1_ERR_USER;
  }
  return 0;
}

// Turns a hold() made during a callback into the library's pause code. A nonzero result from the
// callback goes first and leaves the pause pending, to be picked up by a later callback or by the
// end of RunParser.
int H1Parser::ApplyPendingPause(int result) {
  if (result != 0) return result;
  CHECK_NE(execute_depth_, 0);
  if (!pause_pending_) return 0;
  pause_pending_ = false;
  h1_set_reason(&state_, kPauseReason);
  return H1_PAUSED;
}

// Builds one flat array of names and values in turn: Host: a and Accept: b give four items, Host,
// a, Accept, b. The loop runs over value_count_, so a name whose value has not begun is left out.
engine::Local<engine::Array> H1Parser::HeadersArray() {
  engine::Isolate* isolate = env()->isolate();
  H1RecentTexts& recent = binding_data_.get_as<H1ParserBindingData>()->recent_texts();
  engine::Local<engine::Value> items[2 * kMaxHeaderPairs];
  for (size_t i = 0; i < value_count_; ++i) {
    items[2 * i] = recent.Get(isolate, fields_[i].data(), fields_[i].length());
    // Trailing blanks are cut here and not as pieces arrive, because a blank at the end of one
    // piece may be in the middle of the whole value.
    values_[i].TrimEnd();
    items[2 * i + 1] = recent.Get(isolate, values_[i].data(), values_[i].length());
  }
  return engine::Array::New(isolate, items, 2 * value_count_);
}

// Hands the pairs collected so far to script, for a head with too many pairs to hold at once and
// for trailers. The caller resets the counts afterwards.
void H1Parser::FlushHeaderBatch() {
  engine::Isolate* isolate = env()->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Function> fn = SlotFunction(kSlotHeaderBatch);
  if (fn.IsEmpty()) return;
  engine::Local<engine::Value> argv[] = {HeadersArray(), url_.ToText(isolate)};
  // A throw is only noted, since this method returns nothing to the library. RunParser checks the
  // flag after the library has stopped and then returns empty.
  if (CallSlot(fn, 2, argv, kDrainAfter).IsEmpty()) script_threw_ = true;
  // The URL goes out with the first batch; later batches of the same message carry an empty string
  // in its place.
  url_.Reset();
  // Tells HeadersComplete that script already has part of the head, so the rest must follow as a
  // batch too. The flag stays set until Prepare clears it.
  flushed_ = true;
}

int H1Parser::MessageBegin() {
  // The parser has to leave its sets before message_start_ changes, and goes back in below as busy
  // and active.
  ListRemove();
  field_count_ = value_count_ = 0;
  head_complete_ = false;
  ended_with_head_ = false;
  message_start_ = uv_hrtime();
  url_.Reset();
  status_text_.Reset();
  ListInsert(true);
  engine::HandleScope scope(env()->isolate());
  engine::Local<engine::Function> fn = SlotFunction(kSlotMessageStart);
  if (fn.IsEmpty()) return 0;
  (void)CallSlot(fn, 0, nullptr, kNoDrain);
  return 0;
}

// The two counts show where the parser is. When they are equal the last pair is complete and these
// bytes begin a new name; when field_count_ is one ahead they continue the current name, which was
// split between pieces.
int H1Parser::HeaderField(const char* at, size_t n) {
  if (int err = TrackHeaderBytes(n)) return err;
  if (field_count_ == value_count_) {
    // The arrays are emptied when the count would reach kMaxHeaderPairs, so at most one pair fewer
    // is held. Were the maximum 4, the fourth name would flush three pairs and then take the first
    // slot itself.
    if (++field_count_ == kMaxHeaderPairs) {
      FlushHeaderBatch();
      field_count_ = 1;
      value_count_ = 0;
    }
    // The slot may still own text from an earlier header, which has to be freed before new bytes
    // are appended.
    fields_[field_count_ - 1].Reset();
  }
  CHECK_LT(field_count_, kMaxHeaderPairs);
  CHECK_EQ(field_count_, value_count_ + 1);
  fields_[field_count_ - 1].Append(at, n);
  return 0;
}

int H1Parser::HeaderValue(const char* at, size_t n) {
  if (int err = TrackHeaderBytes(n)) return err;
  // A value count that lags behind means that this is the first piece of the value. Later pieces
  // find the counts equal and are appended to the same slot.
  if (value_count_ != field_count_) {
    ++value_count_;
    values_[value_count_ - 1].Reset();
  }
  CHECK_LT(value_count_, kMaxHeaderPairs);
  CHECK_EQ(value_count_, field_count_);
  values_[value_count_ - 1].Append(at, n);
  return 0;
}

// Passes the finished head to script, and hands the number script returns back to the library as
// the callback's result. Without a callback the result is 0.
int H1Parser::HeadersComplete() {
  head_complete_ = true;
  // The head is within the limit, so trailers after the body start from a fresh count.
  head_bytes_ = 0;
  engine::Isolate* isolate = env()->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = env()->context();
  engine::Local<engine::Function> fn = SlotFunction(kSlotHeadDone);
  if (fn.IsEmpty()) return 0;

  engine::Local<engine::Value> undefined = engine::Undefined(isolate);
  engine::Local<engine::Value> headers = undefined;
  engine::Local<engine::Value> url = undefined;
  const bool request = state_.kind == H1_REQUEST;
  // If batches went out earlier, the remaining pairs and the URL follow the same way, and the
  // callback gets undefined for both. Otherwise it receives them directly, which saves a call.
  if (flushed_) {
    FlushHeaderBatch();
  } else {
    headers = HeadersArray();
    if (request) url = url_.ToText(isolate);
  }
  // MessageComplete takes a nonzero field count as a sign of trailers, so the pairs of the head
  // must not be left counted.
  field_count_ = value_count_ = 0;

  engine::Local<engine::Value> argv[] = {
      engine::Integer::NewFromUnsigned(isolate, state_.http_major),
      engine::Integer::NewFromUnsigned(isolate, state_.http_minor),
      headers,
      request ? engine::Integer::NewFromUnsigned(isolate, state_.method) : undefined,
      url,
      request ? undefined : engine::Integer::NewFromUnsigned(isolate, state_.status_code),
      request ? undefined : status_text_.ToText(isolate).As<engine::Value>(),
      engine::Boolean::New(isolate, state_.upgrade != 0),
      engine::Boolean::New(isolate, h1_should_keep_alive(&state_) != 0),
      undefined,
  };
  // The tenth entry is a spare place, passed only when the message is reported as ended together
  // with its head.
  int argc = 9;
  // Applies to a request that has no body and no upgrade, when prepared with kEndWithHead. Script
  // learns of the end from the extra argument, and ended_with_head_ makes MessageComplete skip its
  // own callback, so the end is told once.
  if (end_with_head_ && request && state_.upgrade == 0 && h1_body_follows(&state_) == 0) {
    argv[argc++] = engine::True(isolate);
    ended_with_head_ = true;
  }
  engine::Local<engine::Value> result;
  if (!CallSlot(fn, argc, argv, kNoDrain).ToLocal(&result)) {
    script_threw_ = true;
    // A nonzero result stops the library, and script_threw_ makes RunParser return empty instead
    // of building a parse error.
    return -1;
  }
  int64_t value;
  // Converting the result can itself run script and throw, for example in a valueOf method, so it
  // is handled like a throwing callback.
  if (!result->IntegerValue(context).To(&value)) {
    script_threw_ = true;
    return -1;
  }
  if (read_scope_) head_in_read_ = true;
  if (after_read_on_ask_ && (value & kAskAfterRead) != 0) {
    after_read_asked_ = true;
    // The bit is meant for this binding and is removed before the rest of the number goes to the
    // library.
    value &= ~int64_t{kAskAfterRead};
  }
  return static_cast<int32_t>(value);
}

// Script gets the whole input with an offset and a length instead of a separate buffer per piece.
// Two pieces at 200 and 600 of one input arrive as the same object with those two offsets.
int H1Parser::Body(const char* at, size_t n) {
  engine::Isolate* isolate = env()->isolate();
  // Feed has already set current_input_ to the caller's view. It is empty on a stream read, where
  // the first body piece copies the whole input once, because the read buffer is used again for
  // later reads.
  if (current_input_.IsEmpty()) {
    {
      // Checked before copying, so input nobody listens for costs no copy. The inner scope drops
      // the looked-up handle at once.
      engine::HandleScope probe(isolate);
      if (SlotFunction(kSlotBodyPart).IsEmpty()) return 0;
    }
    // Made in RunParser's scope, so it stays valid for the later pieces of
    // this input.
    engine::Local<engine::Uint8Array> copy;
    if (!BufferCopyOf(env(), current_data_, current_length_).ToLocal(&copy)) {
      script_threw_ = true;
      h1_set_reason(&state_, kBodyScriptReason);
      return H1_ERR_USER;
    }
    current_input_ = copy;
  }
  engine::HandleScope scope(isolate);
  engine::Local<engine::Function> fn = SlotFunction(kSlotBodyPart);
  if (fn.IsEmpty()) return 0;
  engine::Local<engine::Value> argv[] = {
      current_input_,
      engine::Integer::NewFromUnsigned(isolate, static_cast<uint32_t>(at - current_data_)),
      engine::Integer::NewFromUnsigned(isolate, static_cast<uint32_t>(n)),
  };
  if (CallSlot(fn, 3, argv, kDrainAfter).IsEmpty()) {
    script_threw_ = true;
    h1_set_reason(&state_, kBodyScriptReason);
    return H1_ERR_USER;
  }
  return 0;
}

// Moves the parser to the idle set, delivers trailers if there are any, and then reports the end
// of the message.
int H1Parser::MessageComplete() {
  ListRemove();
  // Zero marks the parser as between messages. It is set between leaving and entering the sets,
  // because ListInsert reads it to choose idle.
  message_start_ = 0;
  ListInsert(false);
  engine::HandleScope scope(env()->isolate());
  // HeadersComplete cleared the counts, so pairs present now came after the body as trailers.
  if (field_count_ != 0) {
    FlushHeaderBatch();
    field_count_ = value_count_ = 0;
  }
  if (ended_with_head_) {
    ended_with_head_ = false;
    return 0;
  }
  engine::Local<engine::Function> fn = SlotFunction(kSlotMessageDone);
  if (fn.IsEmpty()) return 0;
  if (CallSlot(fn, 0, nullptr, kNoDrain).IsEmpty()) {
    script_threw_ = true;
    return -1;
  }
  return 0;
}

namespace {
// Valid because the constructor stores the parser in state_.data.
H1Parser* From(h1_state* state) { return static_cast<H1Parser*>(state->data); }
}  // namespace

// The static callbacks share one shape: find the parser, run the member that does the work, then
// let ApplyPendingPause decide whether the library goes on.
int H1Parser::OnMessageBegin(h1_state* state) {
  H1Parser* self = From(state);
  return self->ApplyPendingPause(self->MessageBegin());
}

int H1Parser::OnUrl(h1_state* state, const char* at, size_t n) {
  H1Parser* self = From(state);
  int err = self->TrackHeaderBytes(n);
  // Bytes that take the head over the limit are not stored.
  if (err == 0) self->url_.Append(at, n);
  return self->ApplyPendingPause(err);
}

int H1Parser::OnStatus(h1_state* state, const char* at, size_t n) {
  H1Parser* self = From(state);
  int err = self->TrackHeaderBytes(n);
  if (err == 0) self->status_text_.Append(at, n);
  return self->ApplyPendingPause(err);
}

int H1Parser::OnHeaderField(h1_state* state, const char* at, size_t n) {
  H1Parser* self = From(state);
  return self->ApplyPendingPause(self->HeaderField(at, n));
}

int H1Parser::OnHeaderValue(h1_state* state, const char* at, size_t n) {
  H1Parser* self = From(state);
  return self->ApplyPendingPause(self->HeaderValue(at, n));
}

int H1Parser::OnHeadersComplete(h1_state* state) {
  H1Parser* self = From(state);
  return self->ApplyPendingPause(self->HeadersComplete());
}

int H1Parser::OnBody(h1_state* state, const char* at, size_t n) {
  H1Parser* self = From(state);
  return self->ApplyPendingPause(self->Body(at, n));
}

int H1Parser::OnMessageComplete(h1_state* state) {
  H1Parser* self = From(state);
  return self->ApplyPendingPause(self->MessageComplete());
}

// Serves both chunk entries of kCallbacks. Clearing the count at each boundary means that trailers
// are measured from the last boundary only.
int H1Parser::OnChunkBoundary(h1_state* state) {
  H1Parser* self = From(state);
  self->head_bytes_ = 0;
  return self->ApplyPendingPause(0);
}

// Drives the library over one input, or signals the end of input when `bytes` is null. It returns
// the number of bytes consumed, undefined after a successful end, or an Error object for a parse
// error or a pause. That object is returned, not thrown; an empty result means that script threw.
engine::MaybeLocal<engine::Value> H1Parser::RunParser(const char* bytes, size_t length) {
  engine::Isolate* isolate = env()->isolate();
  engine::EscapableHandleScope scope(isolate);
  engine::Local<engine::Context> context = env()->context();
  current_length_ = length;
  current_data_ = bytes;
  script_threw_ = false;
  // The library state cannot be entered twice; CanRun and OnStreamRead turn nested attempts away
  // before they get here.
  CHECK_EQ(execute_depth_, 0);
  execute_depth_ = 1;
  int err;
  if (bytes != nullptr) {
    err = h1_execute(&state_, bytes, length);
    url_.MakeOwned();
    status_text_.MakeOwned();
    for (size_t i = 0; i < field_count_; ++i) fields_[i].MakeOwned();
    for (size_t i = 0; i < value_count_; ++i) values_[i].MakeOwned();
  } else {
    err = h1_finish(&state_);
  }
  execute_depth_ = 0;

  size_t consumed = length;
  if (err != 0) {
    // When the library stops early, the consumed count is the distance to where it stopped: a stop
    // at byte 40 of 100 gives 40. Without a position it is 0.
    consumed = bytes != nullptr && state_.error_pos != nullptr
                   ? static_cast<size_t>(state_.error_pos - bytes)
                   : 0;
    // Stopping for an upgrade is not an error. The count tells script where the bytes of the new
    // protocol begin.
    if (err == H1_PAUSED_UPGRADE) {
      h1_resume_after_upgrade(&state_);
      err = 0;
    }
  }
  // Catches a hold() that no callback result carried to the library, such as one made in a
  // callback that returned nonzero. The pause then applies to the next input.
  if (pause_pending_) {
    pause_pending_ = false;
    h1_pause(&state_);
  }
  // These three fields mark a parse in progress for CanRun, so they are cleared on every way out,
  // including the one for a script exception.
  current_input_.Clear();
  current_length_ = 0;
  current_data_ = nullptr;

  if (script_threw_) return {};
  // After an upgrade an error code is ignored and the consumed count is returned instead.
  if (state_.upgrade == 0 && err != 0) {
    engine::Local<engine::Object> error =
        engine::Exception::Error(Key(isolate, kParseErrorMessage)).As<engine::Object>();
    engine::Local<engine::String> code;
    engine::Local<engine::String> reason;
    const char* text = state_.reason != nullptr ? state_.reason : "";
    // Reasons set by this binding hold both parts in one string, so "ERR_HTTP1_HEADER_OVERFLOW:The
    // message..." is split at the first colon. A reason without a colon would fail the check.
    if (err == H1_ERR_USER) {
      const char* colon = strchr(text, ':');
      CHECK_NOT_NULL(colon);
      code = OneByte(isolate, text, static_cast<size_t>(colon - text));
      reason = OneByte(isolate, colon + 1, strlen(colon + 1));
    } else {
      const char* name = h1_error_name(err);
      code = OneByte(isolate, name, strlen(name));
      reason = OneByte(isolate, text, strlen(text));
    }
    if (error->Set(context, Key(isolate, "consumedBytes"),
                   engine::Number::New(isolate, static_cast<double>(consumed)))
            .IsNothing() ||
        error->Set(context, Key(isolate, "code"), code).IsNothing() ||
        error->Set(context, Key(isolate, "reasonText"), reason).IsNothing()) {
      return {};
    }
    return scope.Escape(error);
  }
  if (bytes == nullptr) return scope.Escape(engine::Undefined(isolate));
  return scope.Escape(engine::Number::New(isolate, static_cast<double>(consumed)));
}

// ---- Script methods -----------------------------------------------------------------

void H1Parser::New(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  H1ParserBindingData* data = H1ParserBindingData::Get(env);
  CHECK_NOT_NULL(data);
  // The new object is tied to the script object and is not leaked: it goes by Dispose, or by
  // garbage collection because the constructor makes the reference weak.
  new H1Parser(env, info.This(), data);
}

void H1Parser::Dispose(const Info& info) {
  H1Parser* parser = Receiver(info);
  if (parser == nullptr) return;
  // From inside a callback the parser is still running: it goes when the
  // feed or read that called the script is over.
  if (parser->busy_ > 0) {
    parser->dispose_pending_ = true;
    return;
  }
  delete parser;
}

// Ends one feed or read and carries out a Dispose that was put off during it. The parser may be
// gone afterwards, so callers make this their last step with it.
bool H1Parser::EndBusy() {
  if (--busy_ > 0 || !dispose_pending_) return false;
  delete this;
  return true;
}

// Takes the parser out of its list and ends its async resource but keeps the object, which Prepare
// can set up for another connection.
void H1Parser::Release(const Info& info) {
  H1Parser* parser = Receiver(info);
  if (parser == nullptr) return;
  parser->ListRemove();
  parser->list_ = nullptr;
  if (parser->provider_type() != PROVIDER_NONE) {
    TraceProviderEvent(AsyncTraceEventKind::kEnd, parser->provider_type(),
                       parser->get_async_id());
    parser->EmitDestroy();
  }
}

void H1Parser::Feed(const Info& info) {
  H1Parser* parser = Receiver(info);
  if (parser == nullptr) return;
  CHECK_ARG(info, 0, IsArrayBufferView);
  if (!parser->CanRun(info.GetIsolate())) return;
  ViewContents contents(info[0]);
  // Body then passes the caller's own view to script without a copy. CanRun has to come first,
  // since it treats a set current_input_ as a running parse.
  parser->current_input_ = info[0].As<engine::Object>();
  // A short view is read from a copy; body offsets are then taken from that
  // copy, which is what current_data_ points at.
  engine::Local<engine::Value> result;
  ++parser->busy_;
  // An empty view may have a null pointer, which RunParser would take as the end of input; the
  // empty literal keeps the two apart.
  if (parser->RunParser(contents.data() != nullptr ? contents.data() : "", contents.length())
          .ToLocal(&result)) {
    info.GetReturnValue().Set(result);
  }
  parser->EndBusy();
}

void H1Parser::EndInput(const Info& info) {
  H1Parser* parser = Receiver(info);
  if (parser == nullptr || !parser->CanRun(info.GetIsolate())) return;
  engine::Local<engine::Value> result;
  ++parser->busy_;
  // A clean end returns undefined to script, so just an Error object is passed on.
  if (parser->RunParser(nullptr, 0).ToLocal(&result) && !result->IsUndefined()) {
    info.GetReturnValue().Set(result);
  }
  parser->EndBusy();
}

// prepare(kind, resource, owner[, headLimit[, flags[, list]]]): `resource`
// is what async hooks see, `owner` the receiver of the callbacks.
void H1Parser::Prepare(const Info& info) {
  H1Parser* parser = Receiver(info);
  if (parser == nullptr) return;
  Environment* env = parser->env();
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG(info, 0, IsInt32);
  CHECK_ARG(info, 1, IsObject);
  CHECK_ARG(info, 2, IsObject);
  uint64_t limit = 0;
  if (info.Length() > 3 && !info[3]->IsUndefined()) {
    CHECK_ARG(info, 3, IsNumber);
    double value = info[3].As<engine::Number>()->Value();
    // NaN, zero and negative numbers fail the first test and leave the limit at 0, as does a
    // fraction such as 0.5 after the cast; all of them get the default below. Values from 1.8e19
    // are clamped, because casting a double of 2^64 or more is undefined.
    if (value > 0) limit = value >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(value);
  }
  if (limit == 0) limit = env->options()->httpHeaderLimit;
  uint32_t flags = 0;
  if (info.Length() > 4 && !info[4]->IsUndefined()) {
    CHECK_ARG(info, 4, IsInt32);
    flags = static_cast<uint32_t>(info[4].As<engine::Int32>()->Value());
  }
  H1ConnectionList* list = nullptr;
  if (info.Length() > 5 && !info[5]->IsNullOrUndefined()) {
    engine::Local<engine::FunctionTemplate> list_class =
        parser->binding_data_.get_as<H1ParserBindingData>()->list_class.Get(isolate);
    CHECK_ARG_IF(info, 5, list_class->HasInstance(info[5]), "H1ConnectionList");
    list = BindingObject::Unwrap<H1ConnectionList>(info[5].As<engine::Object>());
    if (list == nullptr) return;
  }
  int32_t kind = info[0].As<engine::Int32>()->Value();
  if (kind != H1_REQUEST && kind != H1_RESPONSE) {
    isolate->ThrowException(NewCodedError(isolate, ErrorCode::kInvalidArgValue,
                                          "The parser kind must be 1 or 2"));
    return;
  }
  // Setting up again would reset the library state underneath a running parse. This and the
  // argument checks come before the first change, so a refused call leaves the parser as it was.
  if (parser->execute_depth_ != 0 || parser->busy_ != 0) {
    ThrowInvalidState(isolate, "A parser cannot be prepared from its own callbacks");
    return;
  }

  // Set before AsyncReset so that the new async resource is announced with the right type.
  parser->set_provider_type(kind == H1_REQUEST ? PROVIDER_HTTP1REQUESTPARSER
                                               : PROVIDER_HTTP1RESPONSEPARSER);
  parser->AsyncReset(info[1].As<engine::Object>());
  parser->object()->SetInternalField(kOwnerField, info[2]);

  h1_init(&parser->state_, kind, &kCallbacks);
  parser->prepared_ = true;
  if (flags & kLaxHeaders) h1_set_lenient_headers(&parser->state_, 1);
  if (flags & kLaxChunkedLength) h1_set_lenient_chunked_length(&parser->state_, 1);
  if (flags & kLaxKeepAlive) h1_set_lenient_keep_alive(&parser->state_, 1);
  parser->end_with_head_ = (flags & kEndWithHead) != 0;
  parser->after_read_on_ask_ = (flags & kAfterReadOnAsk) != 0;
  parser->ended_with_head_ = false;

  parser->head_bytes_ = 0;
  parser->url_.Reset();
  parser->status_text_.Reset();
  parser->field_count_ = parser->value_count_ = 0;
  parser->flushed_ = parser->script_threw_ = parser->head_complete_ = false;
  parser->head_limit_ = limit;

  // A parser prepared again without release() leaves its old list first, so
  // no set keeps it under a key that is about to change.
  parser->ListRemove();
  parser->list_ = list;
  if (list != nullptr) {
    // A parser in a list counts as busy and active from here on, so the time spent waiting for the
    // first byte is part of its age.
    parser->message_start_ = uv_hrtime();
    parser->ListInsert(true);
  } else {
    parser->message_start_ = 0;
  }
}

void H1Parser::Hold(const Info& info) {
  H1Parser* parser = Receiver(info);
  if (parser == nullptr) return;
  CHECK_EQ(GetCallerEnvironment(info), parser->env());
  if (parser->execute_depth_ != 0) {
    // ApplyPendingPause picks this up when the running callback returns. Outside a parse the
    // library is paused directly.
    parser->pause_pending_ = true;
    return;
  }
  h1_pause(&parser->state_);
}

void H1Parser::Proceed(const Info& info) {
  H1Parser* parser = Receiver(info);
  if (parser == nullptr) return;
  CHECK_EQ(GetCallerEnvironment(info), parser->env());
  if (parser->execute_depth_ != 0) {
    // Takes back a hold() from the same parse that has not yet reached the library.
    parser->pause_pending_ = false;
    return;
  }
  h1_resume(&parser->state_);
}

void H1Parser::AttachStream(const Info& info) {
  H1Parser* parser = Receiver(info);
  if (parser == nullptr) return;
  StreamApi* stream = StreamApi::FromObject(info[0]);
  CHECK_ARG_IF(info, 0, stream != nullptr, "stream");
  if (parser->source_ != nullptr) {
    ThrowInvalidState(info.GetIsolate(), "The parser is attached to a stream already");
    return;
  }
  stream->PushListener(parser);
}

void H1Parser::DetachStream(const Info& info) {
  H1Parser* parser = Receiver(info);
  if (parser == nullptr || parser->source_ == nullptr) return;
  parser->source_->RemoveListener(parser);
}

// There are bytes to copy while RunParser works and again during the after-read callback, for
// which OnStreamRead sets the fields once more.
void H1Parser::CopyCurrentChunk(const Info& info) {
  H1Parser* parser = Receiver(info);
  if (parser == nullptr) return;
  engine::Local<engine::Uint8Array> copy;
  if (BufferCopyOf(parser->env(), parser->current_data_, parser->current_length_)
          .ToLocal(&copy)) {
    info.GetReturnValue().Set(copy);
  }
}

void H1Parser::MessageAge(const Info& info) {
  H1Parser* parser = Receiver(info);
  if (parser == nullptr) return;
  double age = 0;
  if (parser->message_start_ != 0) {
    // uv_hrtime counts nanoseconds, so 2,500,000 becomes 2.5 milliseconds. Between messages the
    // age is 0.
    age = static_cast<double>(uv_hrtime() - parser->message_start_) / 1e6;
  }
  info.GetReturnValue().Set(age);
}

void H1Parser::HeadDone(const Info& info) {
  H1Parser* parser = Receiver(info);
  if (parser == nullptr) return;
  // Stays true after the message ends, until the next one begins or the parser is prepared again.
  info.GetReturnValue().Set(parser->head_complete_);
}

bool H1Parser::CanRun(engine::Isolate* isolate) {
  if (!prepared_) {
    ThrowInvalidState(isolate, "The parser was not prepared");
    return false;
  }
  // The depth alone is not enough: during the after-read callback it is back to 0, but
  // current_data_ is still set and blocks a nested feed.
  if (execute_depth_ != 0 || !current_input_.IsEmpty() || current_data_ != nullptr) {
    ThrowInvalidState(isolate, "The parser is parsing already");
    return false;
  }
  return true;
}

// ---- Reading from an attached stream -----------------------------------------------------

uv_buf_t H1Parser::OnStreamAlloc(size_t suggested_size) {
  H1ParserBindingData* data = binding_data_.get_as<H1ParserBindingData>();
  // The buffer is shared through the binding data, so another read can ask for memory while one is
  // being parsed. That read gets a block of its own, which OnStreamRead frees.
  if (data->read_buffer_in_use) {
    size_t size = suggested_size > 0 ? suggested_size : 1;
    char* block = static_cast<char*>(ReallocChecked(nullptr, size));
    CHECK_NOT_NULL(block);
    return uv_buf_init(block, static_cast<unsigned int>(size));
  }
  data->read_buffer_in_use = true;
  std::vector<char>& buffer = data->read_buffer();
  // Allocated at the first read and then kept at this size for later ones.
  if (buffer.empty()) buffer.resize(H1ParserBindingData::kReadBufferSize);
  return uv_buf_init(buffer.data(), static_cast<unsigned int>(buffer.size()));
}

void H1Parser::OnStreamRead(ssize_t nread, const uv_buf_t& buf) {
  H1ParserBindingData* data = binding_data_.get_as<H1ParserBindingData>();
  auto release = [&]() {
    if (buf.base == nullptr) return;
    // The address tells the two kinds of memory apart: the shared buffer is just marked free
    // again, while a separate block goes back to the heap.
    if (!data->read_buffer().empty() && buf.base == data->read_buffer().data()) {
      data->read_buffer_in_use = false;
    } else {
      free(buf.base);
    }
  };
  // A negative count is an error or the end of the stream, which the listener below this one
  // handles. The buffer is given back first, so none is passed along.
  if (nread < 0) {
    release();
    CHECK_NOT_NULL(previous_);
    previous_->OnStreamRead(nread, uv_buf_init(nullptr, 0));
    return;
  }
  // Zero means that nothing was read. Bytes that arrive before Prepare or in the middle of a parse
  // are dropped.
  if (nread == 0 || !prepared_ || execute_depth_ != 0) {
    release();
    return;
  }
  engine::Isolate* isolate = env()->isolate();
  engine::HandleScope scope(isolate);
  engine::Context::Scope context_scope(env()->context());
  // Held so that a collection during the callbacks cannot take the parser
  // away under its own feet, even when script dropped it.
  engine::Local<engine::Object> self = object();
  (void)self;
  current_input_.Clear();
  // A Dispose from a callback now waits for EndBusy at the end of the read.
  ++busy_;
  {
    // One scope for the whole read: every callback of this input and the
    // after-read call run in it, and the task queues drain once when it
    // closes.
    TraceProviderEvent(AsyncTraceEventKind::kCallbackBegin, provider_type(), get_async_id());
    ScriptCallScope call_scope(this);
    if (!call_scope.failed()) {
      read_scope_ = true;
      read_scope_failed_ = false;
      head_in_read_ = after_read_asked_ = false;
      engine::Local<engine::Value> result;
      if (RunParser(buf.base, static_cast<size_t>(nread)).ToLocal(&result)) {
        // Most reads are one whole request: its head callback did the
        // after-read work, and a call into script costs about a thousand
        // instructions.
        const bool skip = after_read_on_ask_ && head_in_read_ && !after_read_asked_ &&
                          result->IsNumber();
        engine::Local<engine::Function> fn =
            skip ? engine::Local<engine::Function>() : SlotFunction(kSlotAfterRead);
        if (!fn.IsEmpty()) {
          // RunParser has cleared both fields; they are set again so that CopyCurrentChunk works
          // inside the after-read callback.
          current_length_ = static_cast<size_t>(nread);
          current_data_ = buf.base;
          (void)CallSlot(fn, 1, &result, kDrainAfter);
          current_length_ = 0;
          current_data_ = nullptr;
        }
      } else {
        read_scope_failed_ = true;
      }
      // Must be cleared before the scope closes: task queues run at that point, and callbacks
      // started from them need scopes of their own.
      read_scope_ = false;
      if (read_scope_failed_) call_scope.MarkAsFailed();
    }
    call_scope.Close();
    TraceProviderEvent(AsyncTraceEventKind::kCallbackEnd, provider_type(), get_async_id());
  }
  // The bytes stay valid until the scope has closed. This comes before EndBusy, which may delete
  // the parser.
  release();
  EndBusy();
}

void H1Parser::MemoryInfo(MemoryGraph* graph) const {
  // Only set while the parser is inside a parse, so a description taken
  // from one of its callbacks shows what the parser holds at that moment.
  graph->TrackHandle("current_input", current_input_);
}

}  // namespace fesk
