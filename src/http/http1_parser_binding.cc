// The HTTP/1 parser binding "http1_parser" and the connection list.
//
//   H1Parser()                  the parser class (h1_parser.h); constants
//                               KIND_*, LAX_*, END_WITH_HEAD,
//                               AFTER_READ_ON_ASK and ASK_AFTER_READ on the
//                               constructor
//   setCallbacks(kind, list)    the callbacks of every parser of `kind`, by
//                               slot: message start, header batch, head
//                               done, body part, message done, after read
//   H1ConnectionList()          listAll() listIdle() listActive()
//                               takeExpired(headMs, requestMs): the owners
//                               of its parsers
//   httpVerbs                   the method tokens, by the library's number
//
// Easy to get wrong: takeExpired walks the active chain while taking parsers
// out of it, so it reads the next one before it removes the current one; an
// expired parser stays among all, so listAll and listIdle still show it.
#include <uv.h>

#include <initializer_list>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/binding_table.h"
#include "core/environment.h"
#include "http/h1_parser.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// The key under which InstallBindingData stores the data; it comes from the class, so the name is
// spelled in one place.
constexpr const char* kBindingName = H1ParserBindingData::kBindingName;

// The list behind the call's receiver. Callers treat null as nothing to do and return undefined to
// script without a throw.
H1ConnectionList* ListReceiver(const Info& info) {
  return BindingObject::Unwrap<H1ConnectionList>(info.Holder());
}

// Internalized because the text becomes a property name. A string that cannot be made ends the
// process here instead of reaching script.
engine::Local<engine::String> Name(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

// The script objects of the parsers in `chains`, in chain order; empty
// when a store failed.
engine::MaybeLocal<engine::Array> ParserObjects(engine::Isolate* isolate,
                                                engine::Local<engine::Context> context,
                                                std::initializer_list<const H1ParserChain*> chains) {
  engine::Local<engine::Array> result = engine::Array::New(isolate);
  // One index runs across the chains, so the result has no gaps: two parsers in the first chain
  // take 0 and 1, and the second chain starts at 2.
  uint32_t index = 0;
  for (const H1ParserChain* chain : chains) {
    // The chain is asked for the next parser, since one parser can be in active_ and in another
    // chain at the same time.
    for (H1Parser* parser = chain->head; parser != nullptr; parser = chain->Next(parser)) {
      // A failed store leaves its exception pending; the empty handle makes the caller return at
      // once without setting a result.
      if (result->Set(context, index++, parser->Owner()).IsNothing()) return {};
    }
  }
  return result;
}

// setCallbacks(kind, callbacks): a slot that holds no function has no
// callback.
void SetCallbacks(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  H1ParserBindingData* data = H1ParserBindingData::Get(env);
  // IsInt32 is tested first because As is an unchecked cast. The accepted kind then picks the slot
  // array, so no other number may pass.
  CHECK_ARG_IF(info, 0, info[0]->IsInt32() && (info[0].As<engine::Int32>()->Value() == H1_REQUEST ||
                                               info[0].As<engine::Int32>()->Value() == H1_RESPONSE),
               "parser kind");
  CHECK_ARG(info, 1, IsArray);
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Array> list = info[1].As<engine::Array>();
  engine::Global<engine::Function>* callbacks =
      data->callbacks(info[0].As<engine::Int32>()->Value());
  for (uint32_t slot = 0; slot < H1ParserBindingData::kSlots; ++slot) {
    engine::Local<engine::Value> value;
    // Reading an element can run script and throw; the slots before this one have then already
    // been replaced. A list shorter than kSlots yields undefined for the rest, so a list of two
    // functions fills slots 0 and 1 and clears the others.
    if (!list->Get(env->context(), slot).ToLocal(&value)) return;
    if (value->IsFunction()) {
      callbacks[slot].Reset(isolate, value.As<engine::Function>());
    } else {
      callbacks[slot].Reset();
    }
  }
}

}  // namespace

// ---- H1ConnectionList -----------------------------------------------------------------

H1ConnectionList::H1ConnectionList(Environment* env, engine::Local<engine::Object> object)
    : BindingObject(env, object) {
  // Script's hold on the object decides how long the list lives; parsers that still name it do not
  // keep it alive, which is why the destructor has to detach them.
  MakeWeak();
}

H1ConnectionList::~H1ConnectionList() {
  // Collected while parsers still name it: they must not reach it later.
  for (H1ParserChain* chain : {&active_, &idle_, &busy_}) {
    // The head is read afresh on each round because Remove takes it off. A parser in active_ and
    // in a second chain comes through here twice, so ForgetList must stand being called again.
    while (chain->head != nullptr) {
      H1Parser* parser = chain->head;
      chain->Remove(parser);
      parser->ForgetList();
    }
  }
}

// The new object is tied to This() and is weak, so no one here has to keep or delete the pointer.
void H1ConnectionList::New(const Info& info) {
  new H1ConnectionList(GetCallerEnvironment(info), info.This());
}

// Reads idle_ and busy_ but not active_, whose parsers would otherwise appear twice. The idle ones
// come first; the result is not sorted by age across the two chains.
void H1ConnectionList::ListAll(const Info& info) {
  H1ConnectionList* list = ListReceiver(info);
  if (list == nullptr) return;
  engine::Local<engine::Array> result;
  if (ParserObjects(info.GetIsolate(), list->env()->context(), {&list->idle_, &list->busy_})
          .ToLocal(&result)) {
    info.GetReturnValue().Set(result);
  }
}

void H1ConnectionList::ListIdle(const Info& info) {
  H1ConnectionList* list = ListReceiver(info);
  if (list == nullptr) return;
  engine::Local<engine::Array> result;
  if (ParserObjects(info.GetIsolate(), list->env()->context(), {&list->idle_})
          .ToLocal(&result)) {
    info.GetReturnValue().Set(result);
  }
}

void H1ConnectionList::ListActive(const Info& info) {
  H1ConnectionList* list = ListReceiver(info);
  if (list == nullptr) return;
  engine::Local<engine::Array> result;
  if (ParserObjects(info.GetIsolate(), list->env()->context(), {&list->active_})
          .ToLocal(&result)) {
    info.GetReturnValue().Set(result);
  }
}

// Takes two limits in milliseconds, turns each into a point in time, and collects and unlinks the
// active parsers whose message began before it. It closes nothing; what happens to the connections
// is left to the caller.
void H1ConnectionList::TakeExpired(const Info& info) {
  H1ConnectionList* list = ListReceiver(info);
  if (list == nullptr) return;
  CHECK_ARG(info, 0, IsNumber);
  CHECK_ARG(info, 1, IsNumber);
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Context> context = list->env()->context();
  // uv_hrtime counts nanoseconds. Widening comes before the multiplication, since 60000 ms becomes
  // 60000000000, which no longer fits in 32 bits.
  uint64_t head = static_cast<uint64_t>(info[0]->Uint32Value(context).FromJust()) * 1000000;
  uint64_t request = static_cast<uint64_t>(info[1]->Uint32Value(context).FromJust()) * 1000000;
  engine::Local<engine::Array> result = engine::Array::New(isolate);
  // A limit of 0 is switched off; with both off the chain is not walked and script still gets an
  // array, an empty one.
  if (head == 0 && request == 0) {
    info.GetReturnValue().Set(result);
    return;
  }
  // The head is part of the request, so its limit may not be the longer one: 60000 and 30000
  // become 30000 and 60000. With request 0 there is no request limit, and head stays as given.
  if (request != 0 && head > request) std::swap(head, request);
  const uint64_t now = uv_hrtime();
  // A deadline of 0 means no check. Testing now > head keeps the unsigned subtraction from
  // wrapping while the clock reads less than the limit. With now at 100 s and a limit of 60 s the
  // deadline is 40 s.
  const uint64_t head_deadline = head != 0 && now > head ? now - head : 0;
  const uint64_t request_deadline = request != 0 && now > request ? now - request : 0;

  uint32_t index = 0;
  for (H1Parser* parser = list->active_.head; parser != nullptr;) {
    H1Parser* next = list->active_.Next(parser);
    const uint64_t start = parser->message_start();
    // The head limit counts only until the head is complete, the request limit throughout; both
    // run from the message's start. With a deadline of 40 s, a start at 39 s has expired and one
    // at exactly 40 s has not.
    bool expired = (!parser->head_complete() && head_deadline != 0 && start < head_deadline) ||
                   (request_deadline != 0 && start < request_deadline);
    if (expired) {
      // Stored before it is removed, so a parser whose own store fails stays in the active chain.
      if (result->Set(context, index++, parser->Owner()).IsNothing()) return;
      list->active_.Remove(parser);
    }
    parser = next;
  }
  info.GetReturnValue().Set(result);
}

namespace {

// The binding's data comes first: the classes' hooks and the parsers use it.
void InstallBindingData(Environment* env, engine::Local<engine::Object>) {
  // One data object per environment; a second install stops here.
  CHECK_NULL(H1ParserBindingData::Get(env));
  engine::Local<engine::Object> holder = env->binding_data_template()
                                             ->InstanceTemplate()
                                             ->NewInstance(env->context())
                                             .ToLocalChecked();
  auto* data = new H1ParserBindingData(env, holder);
  data->MakeWeak();
  env->bindings().SetData(kBindingName, data);
}

void InstallVerbs(Environment* env, engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Array> methods = engine::Array::New(isolate);
  // The first null name ends the loop. The array position is the library's method number, so no
  // entry may be skipped or reordered.
  for (uint32_t i = 0; const char* token = h1_method_name(static_cast<int>(i)); ++i) {
    engine::Local<engine::String> text =
        engine::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(token))
            .ToLocalChecked();
    CHECK(methods->Set(context, i, text).FromMaybe(false));
  }
  CHECK(target->Set(context, Name(isolate, "httpVerbs"), methods).FromMaybe(false));
}

// prepare() checks its list argument against this class.
void SetUpListClass(Environment* env, engine::Local<engine::FunctionTemplate> tmpl) {
  // The result of Get is used unchecked, which holds because kMembers installs the data before
  // this class.
  H1ParserBindingData::Get(env)->list_class.Reset(env->isolate(), tmpl);
}

const BindingMember kParserMethods[] = {
    {"dispose", H1Parser::Dispose},
    {"release", H1Parser::Release},
    {"feed", H1Parser::Feed},
    {"endInput", H1Parser::EndInput},
    {"prepare", H1Parser::Prepare},
    {"hold", H1Parser::Hold},
    {"proceed", H1Parser::Proceed},
    {"attachStream", H1Parser::AttachStream},
    {"detachStream", H1Parser::DetachStream},
    {"copyCurrentChunk", H1Parser::CopyCurrentChunk},
    {"messageAge", H1Parser::MessageAge},
    {"headDone", H1Parser::HeadDone},
};

// KIND_REQUEST and KIND_RESPONSE are the two numbers setCallbacks accepts as its kind.
const BindingMember kParserConstants[] = {
    BindingValue("KIND_REQUEST", H1_REQUEST),
    BindingValue("KIND_RESPONSE", H1_RESPONSE),
    BindingValue("LAX_NONE", H1Parser::kLaxNone),
    BindingValue("LAX_HEADERS", H1Parser::kLaxHeaders),
    BindingValue("LAX_CHUNKED_LENGTH", H1Parser::kLaxChunkedLength),
    BindingValue("LAX_KEEP_ALIVE", H1Parser::kLaxKeepAlive),
    BindingValue("LAX_ALL", H1Parser::kLaxAll),
    BindingValue("END_WITH_HEAD", H1Parser::kEndWithHead),
    BindingValue("AFTER_READ_ON_ASK", H1Parser::kAfterReadOnAsk),
    BindingValue("ASK_AFTER_READ", H1Parser::kAskAfterRead),
};

const BindingClass kParserClass = {"H1Parser",         AsyncResourceWrap::ClassTemplate,
                                   H1Parser::New,      kParserMethods,
                                   kParserConstants,   H1Parser::kInternalFieldCount};

// Only takeExpired changes a chain; the other three just read.
const BindingMember kListMethods[] = {
    {"listAll", H1ConnectionList::ListAll},
    {"listIdle", H1ConnectionList::ListIdle},
    {"listActive", H1ConnectionList::ListActive},
    {"takeExpired", H1ConnectionList::TakeExpired},
};

const BindingClass kListClass = {"H1ConnectionList", nullptr, H1ConnectionList::New,
                                 kListMethods,       {},      1,
                                 SetUpListClass};

// The order matters: SetUpListClass reads the data that InstallBindingData stores, so that entry
// stays ahead of the classes.
const BindingMember kMembers[] = {
    BindingInstall(InstallBindingData),
    BindingInstall(InstallVerbs),
    BindingClassMember(kParserClass),
    BindingClassMember(kListClass),
    {"setCallbacks", SetCallbacks},
};

}  // namespace

FESK_BINDING(http1_parser, kMembers);

}  // namespace fesk
