// The HTTP/1 parser object that scripts drive (H1Parser), the connection
// list that groups parsers by how long their current message has taken
// (H1ConnectionList), and the per-environment data they share.
//
// A parser runs the libs/http1 parser over bytes a script feeds in, or over
// bytes read from a stream it has put itself at the head of. Its events go
// to the callbacks the binding was given once per kind of message (request
// or response parsers), called with the parser's owner as `this`: the
// script object of the connection that the parser, the server or client
// and the socket share. Header names and values are collected without
// copies while the library runs and copied only when a feed ends.
//
// Easy to get wrong:
//  - A program can reach a parser (it is the async resource of its
//    callbacks) and make new ones: every method checks its receiver's state
//    and its arguments' classes, and nothing a program can store is read
//    back as a pointer (the owner and the callbacks are script values the
//    parser only calls or hands back).
//  - A list keeps its parsers in order of message start, so a parser leaves
//    its chains before its start changes and goes back in at the end. A
//    parser destroyed while still a member takes itself out, and a list
//    destroyed first clears its members' pointers to it: neither ever
//    reaches freed memory.
//  - Callbacks may call hold() and proceed() but never feed(); the execute
//    depth tells a call from inside the library from one outside it.
#ifndef FESK_HTTP_H1_PARSER_H_
#define FESK_HTTP_H1_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/async_resource_wrap.h"
#include "core/binding_object.h"
#include "engine/engine.h"
#include "http1.h"
#include "net/stream_api.h"

namespace fesk {

class H1ConnectionList;
class H1Parser;
struct H1ParserChain;

// A token gathered from one or more library callbacks: it points into the
// input while the pieces are contiguous and is copied only when needed.
class H1TextSlice {
 public:
  H1TextSlice() = default;
  ~H1TextSlice() { Reset(); }
  H1TextSlice(const H1TextSlice&) = delete;
  H1TextSlice& operator=(const H1TextSlice&) = delete;

  void Append(const char* bytes, size_t n);
  void Reset();
  // Copies borrowed bytes, so the slice survives the caller's buffer.
  void MakeOwned();
  engine::Local<engine::String> ToText(engine::Isolate* isolate) const;
  // Drops trailing spaces and tabs for good.
  void TrimEnd();

  size_t length() const { return length_; }
  const char* data() const { return data_; }
  bool owned() const { return owned_; }

 private:
  const char* data_ = nullptr;
  bool owned_ = false;
  size_t length_ = 0;
};

// Texts that come again and again in heads (header names, and values such
// as a client's host, agent and accepted types): made into script strings
// once and kept, so that the next head that has them makes no string for
// them. One entry per slot, found by length and three bytes; a text that
// misses takes its slot. Longer texts are always made afresh.
class H1RecentTexts {
 public:
  static constexpr size_t kSlots = 64;
  static constexpr size_t kMaxLength = 48;

  engine::Local<engine::String> Get(engine::Isolate* isolate, const char* data, size_t n);

 private:
  struct Entry {
    size_t length = 0;
    char bytes[kMaxLength];
    engine::Global<engine::String> text;
  };
  Entry entries_[kSlots];
};

class H1ParserBindingData : public BindingObject {
 public:
  static constexpr size_t kReadBufferSize = 65536;
  // The binding's name, also its key in the environment's binding data (the
  // store compares keys by address, so both sides use this one array).
  static constexpr char kBindingName[] = "http1_parser";

  // The callbacks of each kind of parser, by slot (H1Parser::Slot).
  static constexpr int kKinds = 2;
  static constexpr uint32_t kSlots = 6;

  H1ParserBindingData(Environment* env, engine::Local<engine::Object> holder)
      : BindingObject(env, holder) {}

  static H1ParserBindingData* Get(Environment* env);

  std::vector<char>& read_buffer() { return read_buffer_; }
  bool read_buffer_in_use = false;

  // The callback of `slot` for parsers of `kind` (H1_REQUEST or
  // H1_RESPONSE), or empty.
  engine::Local<engine::Function> Callback(engine::Isolate* isolate, int kind,
                                           uint32_t slot) const;
  engine::Global<engine::Function>* callbacks(int kind) { return callbacks_[kind - 1]; }
  // The class of connection lists, to check what prepare() is given.
  engine::Global<engine::FunctionTemplate> list_class;
  H1RecentTexts& recent_texts() { return recent_texts_; }

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "H1ParserBindingData"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  std::vector<char> read_buffer_;
  engine::Global<engine::Function> callbacks_[kKinds][kSlots];
  H1RecentTexts recent_texts_;
};

// A parser's place in one chain of its list: an intrusive doubly linked
// list, so that a parser moves between chains at every message without an
// allocation or a search.
struct H1ChainLink {
  H1Parser* prev = nullptr;
  H1Parser* next = nullptr;
  const H1ParserChain* chain = nullptr;  // null: in no chain
};

// Parsers in the order they joined. A chain uses one of the parser's two
// links (`link`), so a parser is in at most one chain per link.
struct H1ParserChain {
  H1Parser* head = nullptr;
  H1Parser* tail = nullptr;
  int link = 0;

  explicit H1ParserChain(int which) : link(which) {}
  void PushBack(H1Parser* parser);
  void Remove(H1Parser* parser);
  H1Parser* Next(const H1Parser* parser) const;
};

class H1Parser final : public AsyncResourceWrap, public StreamSink {
 public:
  // The callbacks of a kind of parser, in the order setCallbacks() takes
  // them.
  enum Slot : uint32_t {
    kSlotMessageStart = 0,
    kSlotHeaderBatch = 1,
    kSlotHeadDone = 2,
    kSlotBodyPart = 3,
    kSlotMessageDone = 4,
    kSlotAfterRead = 5,
    kSlotCount = 6,
  };
  // The owner, the receiver of every callback, lives in an internal field
  // that script cannot reach, so it is read without a property lookup.
  static constexpr int kOwnerField = 1;
  static constexpr int kInternalFieldCount = 2;
  // The two links a parser has: its place among all of its list's parsers
  // (idle or busy), and among its active ones.
  static constexpr int kAllLink = 0;
  static constexpr int kActiveLink = 1;
  enum Lax : uint32_t {
    kLaxNone = 0,
    kLaxHeaders = 1,
    kLaxChunkedLength = 2,
    kLaxKeepAlive = 4,
    kLaxAll = 7,
  };
  // A prepare() flag beside the leniencies: the head callback of a request
  // whose head is the whole message gets a tenth argument, true, and takes
  // the end of the message with it; no message-done call follows.
  static constexpr uint32_t kEndWithHead = 8;
  // A prepare() flag: a read of the attached stream whose bytes made a head
  // callback calls the after-read callback only when a head callback of
  // that read asked for it (kAskAfterRead in its answer) or the parse
  // failed; the head callbacks do what the after-read call would have done
  // for them. A read that made no head callback always gets it.
  static constexpr uint32_t kAfterReadOnAsk = 16;
  static constexpr int32_t kAskAfterRead = 4;
  static constexpr size_t kMaxHeaderPairs = 32;

  H1Parser(Environment* env, engine::Local<engine::Object> object, H1ParserBindingData* data);
  ~H1Parser() override;

  uint64_t message_start() const { return message_start_; }
  // The owner prepare() was given (undefined before).
  engine::Local<engine::Value> Owner();
  bool head_complete() const { return head_complete_; }
  // Called by a list that is going away.
  void ForgetList() { list_ = nullptr; }
  H1ChainLink& link(int which) { return links_[which]; }
  const H1ChainLink& link(int which) const { return links_[which]; }

  // Script methods.
  static void New(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Dispose(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Release(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Feed(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void EndInput(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Prepare(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Hold(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Proceed(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void AttachStream(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void DetachStream(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void CopyCurrentChunk(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void MessageAge(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void HeadDone(const engine::FunctionCallbackInfo<engine::Value>& info);

  // StreamSink.
  uv_buf_t OnStreamAlloc(size_t suggested_size) override;
  void OnStreamRead(ssize_t nread, const uv_buf_t& buf) override;

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "H1Parser"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  // The library's callbacks.
  static int OnMessageBegin(h1_state* state);
  static int OnUrl(h1_state* state, const char* at, size_t n);
  static int OnStatus(h1_state* state, const char* at, size_t n);
  static int OnHeaderField(h1_state* state, const char* at, size_t n);
  static int OnHeaderValue(h1_state* state, const char* at, size_t n);
  static int OnHeadersComplete(h1_state* state);
  static int OnBody(h1_state* state, const char* at, size_t n);
  static int OnMessageComplete(h1_state* state);
  static int OnChunkBoundary(h1_state* state);
  static const h1_callbacks kCallbacks;

  int MessageBegin();
  int HeadersComplete();
  int Body(const char* at, size_t n);
  int MessageComplete();
  int HeaderField(const char* at, size_t n);
  int HeaderValue(const char* at, size_t n);
  int TrackHeaderBytes(size_t n);
  int ApplyPendingPause(int result);

  engine::Local<engine::Array> HeadersArray();
  void FlushHeaderBatch();
  // The callback of `slot` for this parser's kind, or empty.
  engine::Local<engine::Function> SlotFunction(uint32_t slot);
  // How a callback called from a feed ends: the data callbacks drain the
  // task queues after them (when outermost), the others leave that to
  // whoever called the feed.
  enum SlotCall { kNoDrain, kDrainAfter };
  // Calls `fn` with the owner as receiver: straight in when a read of the
  // attached stream has its scope open, else in a scope of its own whose
  // resource is the parser. Empty when script threw.
  engine::MaybeLocal<engine::Value> CallSlot(engine::Local<engine::Function> fn, int argc,
                                             engine::Local<engine::Value> argv[], SlotCall kind);
  // Empty when script threw (the exception is pending).
  engine::MaybeLocal<engine::Value> RunParser(const char* bytes, size_t length);

  void ListRemove();
  void ListInsert(bool active);
  // False, with an error thrown, when the parser may not parse now (not
  // prepared, or called from its own callbacks).
  [[nodiscard]] bool CanRun(engine::Isolate* isolate);
  // Ends a feed or read; deletes the parser when it was disposed meanwhile
  // (and then returns true).
  bool EndBusy();

  h1_state state_{};
  H1TextSlice fields_[kMaxHeaderPairs];
  H1TextSlice values_[kMaxHeaderPairs];
  H1TextSlice url_;
  H1TextSlice status_text_;
  size_t field_count_ = 0;
  size_t value_count_ = 0;
  bool flushed_ = false;
  bool script_threw_ = false;
  engine::Local<engine::Object> current_input_;
  size_t current_length_ = 0;
  const char* current_data_ = nullptr;
  int execute_depth_ = 0;
  // Inside OnStreamRead's scope; set when a callback there threw.
  bool read_scope_ = false;
  bool read_scope_failed_ = false;
  bool head_complete_ = false;
  bool pause_pending_ = false;
  bool end_with_head_ = false;
  bool after_read_on_ask_ = false;
  // In OnStreamRead's scope: a head callback ran, and one asked for the
  // after-read call.
  bool head_in_read_ = false;
  bool after_read_asked_ = false;
  // The head callback took the end of the current message already.
  bool ended_with_head_ = false;
  uint64_t head_bytes_ = 0;
  uint64_t head_limit_ = 0;
  uint64_t message_start_ = 0;
  int busy_ = 0;
  bool prepared_ = false;
  bool dispose_pending_ = false;
  H1ConnectionList* list_ = nullptr;
  H1ChainLink links_[2];
  StrongRef binding_data_;
};

class H1ConnectionList final : public BindingObject {
 public:
  H1ConnectionList(Environment* env, engine::Local<engine::Object> object);
  ~H1ConnectionList() override;

  // Every parser is in idle (no message started) or busy; busy and active
  // are in order of message start, since a parser joins them when its
  // message starts and the clock only goes forward.
  H1ParserChain& idle() { return idle_; }
  H1ParserChain& busy() { return busy_; }
  H1ParserChain& active() { return active_; }

  static void New(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void ListAll(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void ListIdle(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void ListActive(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void TakeExpired(const engine::FunctionCallbackInfo<engine::Value>& info);

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "H1ConnectionList"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  H1ParserChain idle_{H1Parser::kAllLink};
  H1ParserChain busy_{H1Parser::kAllLink};
  H1ParserChain active_{H1Parser::kActiveLink};
};

}  // namespace fesk

#endif  // FESK_HTTP_H1_PARSER_H_
