// DNS queries of a resolver channel: thirteen kinds, one design. A query
// asks c-ares for one record type (or, for the reverse kind, for the names
// of an address); the reply is copied, delivered on the environment's next
// immediate, converted into script values and handed to the request
// object's oncomplete(0, result[, ttls]) or oncomplete(statusWord).
//
// Easy to get wrong:
//  - c-ares keeps a cell, not the query: a query collected before its reply
//    clears its cell, and the late reply only frees the cell.
//  - The channel passes error replies through (ARES_FLAG_NOCHECKRESP), so
//    a reply is taken only when its question (name, type, class) is the one
//    asked; another question is a malformed reply, never a result.
//  - Replies are network input: every count and length in them is checked
//    against the bytes that arrived, and a reply with more address records
//    than any fixed buffer gets a buffer sized from its answer count.
#include "net/dns_query.h"

#include <arpa/nameser.h>
#include <netdb.h>
#include <strings.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "core/value_bytes.h"
#include "net/dns_channel.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;
using engine::Local;

// The numeric value of a kind is its index in kKinds and also the template argument of Start, so
// both lists must keep the same order: kAny is 0 and takes entry 0, kReverse is 12 and takes the
// last.
enum Kind { kAny, kA, kAaaa, kCaa, kCname, kMx, kNs, kTxt, kSrv, kPtr, kNaptr, kSoa, kReverse };

// Pairs the script-visible method name with the DNS record type number. QuestionMatches compares
// the reply against this same number, and ConvertDnsReply switches on it. The reverse kind has 0
// because it goes through ares_gethostbyaddr and its result is built without a record type.
struct KindInfo {
  const char* method;
  int type;
};

// In the order the channel class installs them.
constexpr KindInfo kKinds[] = {
    {"queryAny", 255}, {"queryA", 1},     {"queryAaaa", 28}, {"queryCaa", 257},
    {"queryCname", 5}, {"queryMx", 15},   {"queryNs", 2},    {"queryTxt", 16},
    {"querySrv", 33},  {"queryPtr", 12},  {"queryNaptr", 35}, {"querySoa", 6},
    {"getHostByAddr", 0},
};

// A reply copied out of library memory, so that it survives until the immediate runs. An ordinary
// query fills answer with the raw message and the reverse kind fills aliases; is_host records
// which callback produced it. On an error status both stay empty.
struct DnsResponse {
  int status = 0;
  bool is_host = false;
  std::vector<unsigned char> answer;
  std::vector<std::string> aliases;  // the reverse kind's names
};

class DnsQueryWrap;
// The argument handed to c-ares in place of the query. Once a library call has accepted it, the
// cell belongs to that call and is freed by TakeCell when the callback fires; query is null if the
// wrap died in the meantime.
struct QueryCell {
  DnsQueryWrap* query;
};

// One query in flight. Start creates it and calls Send; a library callback then takes the cell
// back and stores the reply through QueueResponse; the immediate runs AfterResponse, which checks,
// converts and delivers the reply and finally detaches the object.
class DnsQueryWrap final : public AsyncResourceWrap {
 public:
  DnsQueryWrap(Environment* env, Local<engine::Object> object, ResolverChannelWrap* channel,
               Kind kind, std::string name)
      : AsyncResourceWrap(env, object, PROVIDER_DNSQUERY),
        channel_(channel),
        kind_(kind),
        name_(std::move(name)) {}
  // Destruction before the reply leaves the cell allocated, because c-ares still holds its
  // address. Clearing the pointer inside is what lets TakeCell tell a late callback that there is
  // nobody left to serve.
  ~DnsQueryWrap() override {
    if (cell_ != nullptr) cell_->query = nullptr;
  }
  void MemoryInfo(MemoryGraph* graph) const override {
    graph->TrackField("channel", static_cast<ResolverChannelWrap*>(channel_.get()));
  }
  const char* MemoryInfoName() const override { return "QueryWrap"; }
  size_t SelfSize() const override { return sizeof(*this); }

  // 0, UV_EINVAL for a reverse query of something not an address, or
  // kChannelLost with an exception pending.
  int Send();
  // Positive, so it cannot be mistaken for a libuv error code, which is negative, or for 0. Start
  // tests for it to avoid setting a return value while an exception is pending.
  static constexpr int kChannelLost = 1;

 private:
  static void OnReply(void* arg, int status, int timeouts, unsigned char* answer, int length);
  static void OnHostReply(void* arg, int status, int timeouts, hostent* host);
  static DnsQueryWrap* TakeCell(void* arg);
  void QueueResponse(std::unique_ptr<DnsResponse> response);
  void AfterResponse();
  int Convert(Local<engine::Value>* result, Local<engine::Value>* extra);
  bool QuestionMatches() const;
  void ReportError(int status);
  void Complete(Local<engine::Value> result, Local<engine::Value> extra);
  ResolverChannelWrap* channel() const {
    return static_cast<ResolverChannelWrap*>(channel_.get());
  }

  // Keeps the channel alive as long as the query exists; the raw pointer that channel() derives
  // from it needs no further check.
  StrongRef channel_;
  Kind kind_;
  // The name as script passed it, or the address text for the reverse kind. It is kept after Send
  // because QuestionMatches compares the reply's question with it.
  std::string name_;
  // Empty until QueueResponse fills it; AfterResponse insists on it being set.
  std::unique_ptr<DnsResponse> response_;
  // Non-null only between Send and the reply. TakeCell resets it when the cell is freed, so the
  // destructor does not write to freed memory.
  QueryCell* cell_ = nullptr;
};

// The library may call back before ares_query or ares_gethostbyaddr returns, for instance on a
// malformed name. The cell may then be gone already, so nothing after those calls touches it. A
// return of 0 promises a callback; any other return means c-ares received nothing and the caller
// must undo its bookkeeping.
int DnsQueryWrap::Send() {
  cell_ = new QueryCell{this};
  if (kind_ == kReverse) {
    unsigned char address[16];
    int family;
    int length;
    if (uv_inet_pton(AF_INET, name_.c_str(), address) == 0) {
      family = AF_INET;
      length = 4;
    } else if (uv_inet_pton(AF_INET6, name_.c_str(), address) == 0) {
      family = AF_INET6;
      length = 16;
    } else {
      // The cell was not handed to the library, so no callback will free it; it has to go here,
      // and cell_ must be cleared before the caller deletes the query.
      delete cell_;
      cell_ = nullptr;
      return UV_EINVAL;
    }
    ares_gethostbyaddr(channel()->library_channel(), address, length, family, OnHostReply, cell_);
    return 0;
  }
  // This may replace the library channel, so the handle is read again afterwards instead of being
  // fetched before the call.
  channel()->EnsureServers();
  // Re-creating the library channel failed: its error is pending.
  if (channel()->library_channel() == nullptr) {
    delete cell_;
    cell_ = nullptr;
    return kChannelLost;
  }
  ares_query(channel()->library_channel(), name_.c_str(), ns_c_in, kKinds[kind_].type, OnReply,
             cell_);
  return 0;
}

// Ends the cell's life and returns its query, or null when the query was destroyed first. Both
// callbacks start with it, so each cell is freed on its reply whether or not anyone still waits.
DnsQueryWrap* DnsQueryWrap::TakeCell(void* arg) {
  auto* cell = static_cast<QueryCell*>(arg);
  DnsQueryWrap* query = cell->query;
  delete cell;
  if (query != nullptr) query->cell_ = nullptr;
  return query;
}

// The answer buffer belongs to c-ares and is valid only during this callback, hence the copy. For
// a failed query just the status is kept.
void DnsQueryWrap::OnReply(void* arg, int status, int, unsigned char* answer, int length) {
  DnsQueryWrap* query = TakeCell(arg);
  if (query == nullptr) return;
  auto response = std::make_unique<DnsResponse>();
  response->status = status;
  if (status == ARES_SUCCESS && answer != nullptr && length > 0) {
    response->answer.assign(answer, answer + length);
  }
  query->QueueResponse(std::move(response));
}

// The hostent is the library's and is released after the callback, so the names are copied into
// strings. They are taken from the alias list alone; h_name is not consulted.
void DnsQueryWrap::OnHostReply(void* arg, int status, int, hostent* host) {
  DnsQueryWrap* query = TakeCell(arg);
  if (query == nullptr) return;
  auto response = std::make_unique<DnsResponse>();
  response->status = status;
  response->is_host = true;
  if (status == ARES_SUCCESS && host != nullptr) {
    for (char** alias = host->h_aliases; alias != nullptr && *alias != nullptr; ++alias) {
      response->aliases.emplace_back(*alias);
    }
  }
  query->QueueResponse(std::move(response));
}

// Defers delivery to the next immediate, so script does not run inside a library callback, where
// it could cancel or reconfigure the channel c-ares is still working on. It also means oncomplete
// cannot run before the query method has returned its status.
void DnsQueryWrap::QueueResponse(std::unique_ptr<DnsResponse> response) {
  // Read before the move below, which leaves the local response pointer null.
  const int status = response->status;
  response_ = std::move(response);
  // The captured strong reference keeps the query alive until the immediate has run, even if
  // script has dropped its request object by then.
  env()->SetImmediate([ref = StrongRef(this), this](Environment*) { AfterResponse(); });
  // Script sees the count already lowered, so it may change the servers
  // from inside the completion.
  channel()->QueryFinished(status);
}

// The reply's question must be the one asked: the channel does not check
// it. Names compare without case and without a trailing dot.
bool DnsQueryWrap::QuestionMatches() const {
  // The fixed DNS header takes 12 bytes, with the question count in bytes 4 and 5, high byte
  // first. The question name starts right after it.
  const std::vector<unsigned char>& answer = response_->answer;
  if (answer.size() < 12) return false;
  const int questions = (answer[4] << 8) | answer[5];
  if (questions != 1) return false;
  char* name = nullptr;
  long name_length = 0;
  if (ares_expand_name(answer.data() + 12, answer.data(), static_cast<int>(answer.size()), &name,
                       &name_length) != ARES_SUCCESS) {
    return false;
  }
  std::string asked = name_;
  if (!asked.empty() && asked.back() == '.') asked.pop_back();
  const bool same_name = strcasecmp(name, asked.c_str()) == 0;
  ares_free_string(name);
  // name_length is the encoded size in the message, not the length of the text. For "a.com" it is
  // 7 (1 'a' 3 'com' 0), so type and class start at byte 19 and the reply must have at least 23
  // bytes.
  const size_t fixed = 12 + static_cast<size_t>(name_length);
  if (!same_name || fixed + 4 > answer.size()) return false;
  const int type = (answer[fixed] << 8) | answer[fixed + 1];
  const int klass = (answer[fixed + 2] << 8) | answer[fixed + 3];
  return type == kKinds[kind_].type && klass == ns_c_in;
}

// Runs from the immediate. A success status counts only if the reply has the shape its kind
// expects and, for record queries, repeats the question asked; otherwise it is turned into
// ARES_EBADRESP. Conversion may still fail, and its status then takes the same error path. Exactly
// one of ReportError and Complete is called.
void DnsQueryWrap::AfterResponse() {
  CHECK_NOT_NULL(response_);
  engine::Isolate* isolate = env()->isolate();
  engine::HandleScope scope(isolate);
  engine::Context::Scope context_scope(env()->context());
  int status = response_->status;
  if (status == ARES_SUCCESS) {
    if (response_->is_host != (kind_ == kReverse)) {
      status = ARES_EBADRESP;
    } else if (kind_ != kReverse && !QuestionMatches()) {
      status = ARES_EBADRESP;
    }
  }
  Local<engine::Value> result;
  Local<engine::Value> extra;
  if (status == ARES_SUCCESS) status = Convert(&result, &extra);
  if (status != ARES_SUCCESS) {
    ReportError(status);
  } else {
    Complete(result, extra);
  }
  // Comes last, since the callbacks above still need the request object; the reference held by the
  // immediate keeps this object valid up to here.
  Detach();
}

// Delivers a single argument, the status word, where a success delivers 0 first. Script tells the
// two apart by that first argument, so a zero status must not arrive here.
void DnsQueryWrap::ReportError(int status) {
  CHECK_NE(status, 0);
  engine::Isolate* isolate = env()->isolate();
  const char* text = DnsStatusText(status);
  Local<engine::Value> argv[] = {
      engine::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(text))
          .ToLocalChecked()};
  (void)MakeCallbackByKey(env()->isolate_data()->oncomplete_string(), 1, argv);
}

// An empty extra means the kind has no TTLs; the argument count then drops to 2, and the empty
// handle in the third slot is not passed on.
void DnsQueryWrap::Complete(Local<engine::Value> result, Local<engine::Value> extra) {
  Local<engine::Value> argv[] = {engine::Integer::New(env()->isolate(), 0), result, extra};
  (void)MakeCallbackByKey(env()->isolate_data()->oncomplete_string(), extra.IsEmpty() ? 2 : 3,
                          argv);
}

// ---- Reply conversion --------------------------------------------------

class Builder {
 public:
  Builder(engine::Isolate* isolate, Local<engine::Context> context)
      : isolate_(isolate), context_(context) {}
  // Each byte becomes one character (Latin-1), so arbitrary reply bytes cannot fail to decode. A
  // length of -1 reads up to the terminating NUL; data that may contain NUL bytes needs its length
  // given.
  Local<engine::String> Text(const char* text, int length = -1) {
    return engine::String::NewFromOneByte(isolate_, reinterpret_cast<const uint8_t*>(text),
                                          engine::NewStringType::kNormal, length)
        .ToLocalChecked();
  }
  Local<engine::Value> Int(int32_t value) { return engine::Integer::New(isolate_, value); }
  Local<engine::Value> Uint(uint32_t value) {
    return engine::Integer::NewFromUnsigned(isolate_, value);
  }
  Local<engine::Object> Object() { return engine::Object::New(isolate_); }
  void Set(Local<engine::Object> object, const char* key, Local<engine::Value> value) {
    CHECK(object->CreateDataProperty(context_, Text(key), value).FromMaybe(false));
  }
  void Set(Local<engine::Object> object, Local<engine::String> key, Local<engine::Value> value) {
    CHECK(object->CreateDataProperty(context_, key, value).FromMaybe(false));
  }
  // Appends by writing at the current length, so entries stay dense and in the order they were
  // pushed.
  void Push(Local<engine::Array> array, Local<engine::Value> value) {
    CHECK(array->CreateDataProperty(context_, array->Length(), value).FromMaybe(false));
  }
  // Only entries of an ANY reply mix record types and need the label; the single-type queries pass
  // false and get plain objects.
  void Tag(Local<engine::Object> object, bool tagged, const char* type) {
    if (tagged) Set(object, "type", Text(type));
  }

 private:
  engine::Isolate* isolate_;
  Local<engine::Context> context_;
};

// The count claimed by header bytes 6 and 7, high byte first: 0x01 0x2C gives 300. It is the
// sender's claim and at most 65535, so it is fit for sizing a buffer but not for proving that the
// records are there. A reply shorter than a header counts as 0.
int AnswerCount(const std::vector<unsigned char>& answer) {
  return answer.size() >= 12 ? ((answer[6] << 8) | answer[7]) : 0;
}

// Addresses of A (type 1) or AAAA (28) records, with their TTLs; the TTL
// buffer holds one entry per answer record, so no address lacks its TTL.
int ConvertAddresses(Builder* b, const std::vector<unsigned char>& answer, int type,
                     Local<engine::Array> addresses, std::vector<uint32_t>* ttls) {
  // At least one entry, so that the library gets a real buffer even when the header claims no
  // answers.
  const int room = AnswerCount(answer) > 0 ? AnswerCount(answer) : 1;
  hostent* host = nullptr;
  // Goes in as the buffer's capacity and comes back as the number of entries filled, which is why
  // the loops below run to count and not to room.
  int count = room;
  int status;
  if (type == 1) {
    std::vector<ares_addrttl> entries(room);
    status = ares_parse_a_reply(answer.data(), static_cast<int>(answer.size()), &host,
                                entries.data(), &count);
    if (status == ARES_SUCCESS) {
      for (int i = 0; i < count; ++i) ttls->push_back(static_cast<uint32_t>(entries[i].ttl));
    }
  } else {
    std::vector<ares_addr6ttl> entries(room);
    status = ares_parse_aaaa_reply(answer.data(), static_cast<int>(answer.size()), &host,
                                   entries.data(), &count);
    if (status == ARES_SUCCESS) {
      for (int i = 0; i < count; ++i) ttls->push_back(static_cast<uint32_t>(entries[i].ttl));
    }
  }
  if (status != ARES_SUCCESS) return status;
  CHECK_NOT_NULL(host);
  // The addresses come from the hostent and the TTLs from the entry buffer; both follow the order
  // of the reply, so index i in one belongs to index i in the other.
  for (char** address = host->h_addr_list; *address != nullptr; ++address) {
    char text[INET6_ADDRSTRLEN];
    if (uv_inet_ntop(host->h_addrtype, *address, text, sizeof(text)) == 0) {
      b->Push(addresses, b->Text(text));
    }
  }
  ares_free_hostent(host);
  return ARES_SUCCESS;
}

// The names of NS (2) or PTR (12) records, or the name a CNAME chain
// leads to (5).
int ConvertNames(Builder* b, const std::vector<unsigned char>& answer, int type,
                 Local<engine::Array> names) {
  const int length = static_cast<int>(answer.size());
  hostent* host = nullptr;
  int status;
  if (type == 2) {
    status = ares_parse_ns_reply(answer.data(), length, &host);
  } else if (type == 12) {
    // Without an address to attach, the library just collects the PTR names; the family passed
    // here does not influence them.
    status = ares_parse_ptr_reply(answer.data(), length, nullptr, 0, AF_INET, &host);
  } else {
    // The A parser follows the CNAME chain: with a.example pointing to b.example, h_name becomes
    // b.example and a.example lands in the aliases. No address buffer is passed because only the
    // names matter here.
    status = ares_parse_a_reply(answer.data(), length, &host, nullptr, nullptr);
  }
  if (status != ARES_SUCCESS) return status;
  CHECK_NOT_NULL(host);
  if (type == 5) {
    // Without an alias there was no CNAME record in the answer.
    if (host->h_aliases == nullptr || host->h_aliases[0] == nullptr) {
      status = ARES_ENODATA;
    } else {
      b->Push(names, b->Text(host->h_name));
    }
  } else {
    for (char** alias = host->h_aliases; *alias != nullptr; ++alias) {
      b->Push(names, b->Text(*alias));
    }
  }
  // Reached with ARES_ENODATA as well, so the hostent is freed on that path too.
  ares_free_hostent(host);
  return status;
}

// The pattern shared by the list converters: a failed parse leaves nothing to free and returns at
// once; otherwise every string is copied into a script value before ares_free_data releases the
// whole list through its head.
int ConvertMx(Builder* b, const std::vector<unsigned char>& answer, Local<engine::Array> out,
              bool tagged) {
  ares_mx_reply* list = nullptr;
  int status = ares_parse_mx_reply(answer.data(), static_cast<int>(answer.size()), &list);
  if (status != ARES_SUCCESS) return status;
  for (ares_mx_reply* r = list; r != nullptr; r = r->next) {
    Local<engine::Object> o = b->Object();
    b->Set(o, "exchange", b->Text(r->host));
    b->Set(o, "priority", b->Int(r->priority));
    b->Tag(o, tagged, "MX");
    b->Push(out, o);
  }
  ares_free_data(list);
  return ARES_SUCCESS;
}

// flags, service and regexp are unsigned byte strings ended by NUL, so the cast is enough and no
// length is passed.
int ConvertNaptr(Builder* b, const std::vector<unsigned char>& answer, Local<engine::Array> out,
                 bool tagged) {
  ares_naptr_reply* list = nullptr;
  int status = ares_parse_naptr_reply(answer.data(), static_cast<int>(answer.size()), &list);
  if (status != ARES_SUCCESS) return status;
  for (ares_naptr_reply* r = list; r != nullptr; r = r->next) {
    Local<engine::Object> o = b->Object();
    b->Set(o, "flags", b->Text(reinterpret_cast<const char*>(r->flags)));
    b->Set(o, "service", b->Text(reinterpret_cast<const char*>(r->service)));
    b->Set(o, "regexp", b->Text(reinterpret_cast<const char*>(r->regexp)));
    b->Set(o, "replacement", b->Text(r->replacement));
    b->Set(o, "order", b->Int(r->order));
    b->Set(o, "preference", b->Int(r->preference));
    b->Tag(o, tagged, "NAPTR");
    b->Push(out, o);
  }
  ares_free_data(list);
  return ARES_SUCCESS;
}

int ConvertSrv(Builder* b, const std::vector<unsigned char>& answer, Local<engine::Array> out,
               bool tagged) {
  ares_srv_reply* list = nullptr;
  int status = ares_parse_srv_reply(answer.data(), static_cast<int>(answer.size()), &list);
  if (status != ARES_SUCCESS) return status;
  for (ares_srv_reply* r = list; r != nullptr; r = r->next) {
    Local<engine::Object> o = b->Object();
    b->Set(o, "name", b->Text(r->host));
    b->Set(o, "port", b->Int(r->port));
    b->Set(o, "priority", b->Int(r->priority));
    b->Set(o, "weight", b->Int(r->weight));
    b->Tag(o, tagged, "SRV");
    b->Push(out, o);
  }
  ares_free_data(list);
  return ARES_SUCCESS;
}

// The record's property name becomes the key of its value: an "issue" property with value
// "ca.example" yields {critical: 0, issue: "ca.example"} when the flag is 0. Both parts are passed
// with their explicit lengths.
int ConvertCaa(Builder* b, const std::vector<unsigned char>& answer, Local<engine::Array> out,
               bool tagged) {
  ares_caa_reply* list = nullptr;
  int status = ares_parse_caa_reply(answer.data(), static_cast<int>(answer.size()), &list);
  if (status != ARES_SUCCESS) return status;
  for (ares_caa_reply* r = list; r != nullptr; r = r->next) {
    Local<engine::Object> o = b->Object();
    b->Set(o, "critical", b->Int(r->critical));
    b->Set(o, b->Text(reinterpret_cast<const char*>(r->property), static_cast<int>(r->plength)),
           b->Text(reinterpret_cast<const char*>(r->value), static_cast<int>(r->length)));
    b->Tag(o, tagged, "CAA");
    b->Push(out, o);
  }
  ares_free_data(list);
  return ARES_SUCCESS;
}

// Each TXT record becomes an array of its character strings.
int ConvertTxt(Builder* b, engine::Isolate* isolate, const std::vector<unsigned char>& answer,
               Local<engine::Array> out, bool tagged) {
  // The library returns one flat list of strings, with record_start marking the first string of
  // each record. The records ("a", "b") and ("c") arrive as a, b, c with marks on a and c, and
  // come out as [["a","b"],["c"]].
  ares_txt_ext* list = nullptr;
  int status = ares_parse_txt_reply_ext(answer.data(), static_cast<int>(answer.size()), &list);
  if (status != ARES_SUCCESS) return status;
  Local<engine::Array> record;
  // Emits the record gathered so far; before the first record there is none and it does nothing.
  auto flush = [&]() {
    if (record.IsEmpty()) return;
    if (tagged) {
      Local<engine::Object> o = b->Object();
      b->Set(o, "entries", record);
      b->Tag(o, true, "TXT");
      b->Push(out, o);
    } else {
      b->Push(out, record);
    }
  };
  for (ares_txt_ext* r = list; r != nullptr; r = r->next) {
    if (r->record_start || record.IsEmpty()) {
      flush();
      record = engine::Array::New(isolate);
    }
    b->Push(record, b->Text(reinterpret_cast<const char*>(r->txt), static_cast<int>(r->length)));
  }
  // No later mark closes the last record, so it is emitted here.
  flush();
  ares_free_data(list);
  return ARES_SUCCESS;
}

// Shared by the SOA query and the ANY scan, so both give the same fields. serial and minttl go
// through as unsigned, which keeps a serial such as 3000000000 positive; the three intervals are
// passed as signed integers.
Local<engine::Object> SoaObject(Builder* b, const char* nsname, const char* hostmaster,
                                uint32_t serial, uint32_t refresh, uint32_t retry,
                                uint32_t expire, uint32_t minttl) {
  Local<engine::Object> o = b->Object();
  b->Set(o, "nsname", b->Text(nsname));
  b->Set(o, "hostmaster", b->Text(hostmaster));
  b->Set(o, "serial", b->Uint(serial));
  b->Set(o, "refresh", b->Int(static_cast<int32_t>(refresh)));
  b->Set(o, "retry", b->Int(static_cast<int32_t>(retry)));
  b->Set(o, "expire", b->Int(static_cast<int32_t>(expire)));
  b->Set(o, "minttl", b->Uint(minttl));
  return o;
}

// The first SOA record among the answers, wherever it stands (the
// library's parser wants it first); every read is bounded by the reply.
int ScanSoa(Builder* b, const std::vector<unsigned char>& answer, Local<engine::Array> out) {
  const unsigned char* base = answer.data();
  const size_t size = answer.size();
  if (size < 12) return ARES_EBADRESP;
  size_t at = 12;
  // Moves the cursor past one encoded name, which may be a 2-byte compression pointer however long
  // the expanded text is. If kept is given, the caller owns the text and must free it, even when
  // the bounds check at the end fails.
  auto skip_name = [&](char** kept) -> int {
    char* name = nullptr;
    long length = 0;
    int status = ares_expand_name(base + at, base, static_cast<int>(size), &name, &length);
    if (status != ARES_SUCCESS) return status == ARES_EBADNAME ? ARES_EBADRESP : status;
    at += static_cast<size_t>(length);
    if (kept != nullptr) {
      *kept = name;
    } else {
      ares_free_string(name);
    }
    return at <= size ? ARES_SUCCESS : ARES_EBADRESP;
  };
  // Reads big-endian and does no bounds check of its own; the caller must have made sure that
  // offset + 4 lies within the reply.
  auto read32 = [&](size_t offset) {
    return (uint32_t{base[offset]} << 24) | (uint32_t{base[offset + 1]} << 16) |
           (uint32_t{base[offset + 2]} << 8) | uint32_t{base[offset + 3]};
  };
  // Steps over one question: its name, then 2 bytes of type and 2 of class. On the query path
  // QuestionMatches has already insisted on exactly one.
  int status = skip_name(nullptr);
  if (status != ARES_SUCCESS) return status;
  if (at + 4 > size) return ARES_EBADRESP;
  at += 4;
  const int count = AnswerCount(answer);
  for (int i = 0; i < count; ++i) {
    if ((status = skip_name(nullptr)) != ARES_SUCCESS) return status;
    // After the owner name come 10 fixed bytes: type, class, a 4-byte TTL and the data length at
    // offsets 8 and 9. With the cursor at 31 and an A record of 4 data bytes, the next record
    // starts at 45.
    if (at + 10 > size) return ARES_EBADRESP;
    const int type = (base[at] << 8) | base[at + 1];
    const size_t data_length = (size_t{base[at + 8]} << 8) | base[at + 9];
    at += 10;
    if (type != 6) {
      at += data_length;
      if (at > size) return ARES_EBADRESP;
      continue;
    }
    char* nsname = nullptr;
    char* hostmaster = nullptr;
    status = skip_name(&nsname);
    if (status == ARES_SUCCESS) status = skip_name(&hostmaster);
    // The five numbers after the two names take 4 bytes each, 20 in all.
    if (status == ARES_SUCCESS && at + 20 > size) status = ARES_EBADRESP;
    if (status == ARES_SUCCESS) {
      Local<engine::Object> o = SoaObject(b, nsname, hostmaster, read32(at), read32(at + 4),
                                          read32(at + 8), read32(at + 12), read32(at + 16));
      b->Tag(o, true, "SOA");
      b->Push(out, o);
    }
    // Either name may have been expanded before a later step failed, so each is freed on its own
    // whatever the status.
    if (nsname != nullptr) ares_free_string(nsname);
    if (hostmaster != nullptr) ares_free_string(hostmaster);
    return status;
  }
  // A reply without an SOA record is no error for the ANY query; out is simply left as it was.
  return ARES_SUCCESS;
}

// Runs every converter over the same message, so the result is grouped by record type in the order
// of the calls below, not in the order of the reply. A type that is absent is passed over; any
// other failure abandons the whole reply, including entries already pushed.
int ConvertAny(Builder* b, engine::Isolate* isolate, const std::vector<unsigned char>& answer,
               Local<engine::Array> out) {
  // ARES_ENODATA only says that this record type does not occur, which is normal when each parser
  // looks for its own type.
  auto step = [](int status) { return status == ARES_SUCCESS || status == ARES_ENODATA; };
  auto tag_values = [&](Local<engine::Array> values, const char* type) {
    engine::Local<engine::Context> context = isolate->GetCurrentContext();
    for (uint32_t i = 0; i < values->Length(); ++i) {
      Local<engine::Object> o = b->Object();
      b->Set(o, "value", values->Get(context, i).ToLocalChecked());
      b->Tag(o, true, type);
      b->Push(out, o);
    }
  };
  // A CNAME chain hides the A records behind it, as the single name.
  Local<engine::Array> cname = engine::Array::New(isolate);
  int status = ConvertNames(b, answer, 5, cname);
  if (!step(status)) return status;
  if (status == ARES_SUCCESS) tag_values(cname, "CNAME");
  for (int type : {1, 28}) {
    // Skips the A pass alone; AAAA records are still collected when there is a CNAME.
    if (type == 1 && cname->Length() > 0) continue;
    Local<engine::Array> addresses = engine::Array::New(isolate);
    std::vector<uint32_t> ttls;
    status = ConvertAddresses(b, answer, type, addresses, &ttls);
    if (!step(status)) return status;
    engine::Local<engine::Context> context = isolate->GetCurrentContext();
    for (uint32_t i = 0; i < addresses->Length(); ++i) {
      Local<engine::Object> o = b->Object();
      b->Set(o, "address", addresses->Get(context, i).ToLocalChecked());
      b->Set(o, "ttl", b->Uint(i < ttls.size() ? ttls[i] : 0));
      b->Tag(o, true, type == 1 ? "A" : "AAAA");
      b->Push(out, o);
    }
  }
  if (!step(status = ConvertMx(b, answer, out, true))) return status;
  Local<engine::Array> ns = engine::Array::New(isolate);
  if (!step(status = ConvertNames(b, answer, 2, ns))) return status;
  tag_values(ns, "NS");
  if (!step(status = ConvertTxt(b, isolate, answer, out, true))) return status;
  if (!step(status = ConvertSrv(b, answer, out, true))) return status;
  Local<engine::Array> ptr = engine::Array::New(isolate);
  if (!step(status = ConvertNames(b, answer, 12, ptr))) return status;
  tag_values(ptr, "PTR");
  if (!step(status = ConvertNaptr(b, answer, out, true))) return status;
  if (!step(status = ScanSoa(b, answer, out))) return status;
  if (!step(status = ConvertCaa(b, answer, out, true))) return status;
  return ARES_SUCCESS;
}

}  // namespace

// Turns one raw reply into script values for the given record type. The caller must have a handle
// scope open and the context entered, since objects are created in the current one. The outputs
// count only when ARES_SUCCESS is returned; extra is set just for A and AAAA.
int ConvertDnsReply(engine::Isolate* isolate, Local<engine::Context> context, int type,
                    const std::vector<unsigned char>& answer, Local<engine::Value>* result,
                    Local<engine::Value>* extra) {
  Builder b(isolate, context);
  Local<engine::Array> out = engine::Array::New(isolate);
  int status = ARES_SUCCESS;
  switch (type) {
    case 255: status = ConvertAny(&b, isolate, answer, out); break;
    case 1:
    case 28: {
      std::vector<uint32_t> ttls;
      status = ConvertAddresses(&b, answer, type, out, &ttls);
      Local<engine::Array> ttl_array = engine::Array::New(isolate);
      for (uint32_t ttl : ttls) b.Push(ttl_array, b.Uint(ttl));
      *extra = ttl_array;
      break;
    }
    case 257: status = ConvertCaa(&b, answer, out, false); break;
    case 5:
    case 2:
    case 12: status = ConvertNames(&b, answer, type, out); break;
    case 15: status = ConvertMx(&b, answer, out, false); break;
    case 16: status = ConvertTxt(&b, isolate, answer, out, false); break;
    case 33: status = ConvertSrv(&b, answer, out, false); break;
    case 35: status = ConvertNaptr(&b, answer, out, false); break;
    case 6: {
      // The SOA query yields a single object instead of an array, so this case sets the result
      // itself and returns before the shared assignment below.
      ares_soa_reply* soa = nullptr;
      status = ares_parse_soa_reply(answer.data(), static_cast<int>(answer.size()), &soa);
      if (status == ARES_SUCCESS) {
        *result = SoaObject(&b, soa->nsname, soa->hostmaster, soa->serial, soa->refresh,
                            soa->retry, soa->expire, soa->minttl);
        ares_free_data(soa);
      }
      return status;
    }
    // The reverse kind's type 0 does not get here, because Convert handles that kind before
    // calling.
    default: CHECK(false && "not a query type");
  }
  *result = out;
  return status;
}

namespace {

int DnsQueryWrap::Convert(Local<engine::Value>* result, Local<engine::Value>* extra) {
  engine::Isolate* isolate = env()->isolate();
  // The names were already copied in OnHostReply, so there is no message to parse; an empty list
  // is a valid result.
  if (kind_ == kReverse) {
    Builder b(isolate, env()->context());
    Local<engine::Array> out = engine::Array::New(isolate);
    for (const std::string& alias : response_->aliases) b.Push(out, b.Text(alias.c_str()));
    *result = out;
    return ARES_SUCCESS;
  }
  return ConvertDnsReply(isolate, env()->context(), kKinds[kind_].type, response_->answer,
                         result, extra);
}

// The script method for one kind. It returns 0 once the query is under way, or a libuv code when
// it was not started, in which case oncomplete will not be called. If the channel is gone it
// returns without a value.
template <Kind kind>
void Start(const Info& info) {
  auto* channel = BindingObject::Unwrap<ResolverChannelWrap>(info.This());
  if (channel == nullptr || channel->library_channel() == nullptr) return;
  CHECK_ARG_IF(info, 0, BindingObject::IsVacant(info[0]), "unused DnsQueryReq");
  CHECK_ARG(info, 1, IsString);
  Utf8Text name(info.GetIsolate(), info[1]);
  auto* query = new DnsQueryWrap(channel->env(), info[0].As<engine::Object>(), channel, kind,
                                 std::string(name.out(), name.length()));
  // Must come before Send: the library may reply during that call, and QueueResponse then lowers
  // the count.
  channel->QueryStarted();
  const int err = query->Send();
  if (err != 0) {
    // No reply will come to lower the count, so it is undone here; the success status keeps this
    // from looking like a failed query to the channel.
    channel->QueryFinished(ARES_SUCCESS);
    delete query;
  }
  if (err != DnsQueryWrap::kChannelLost) info.GetReturnValue().Set(err);
}

// One method per kind, in the order of kKinds.
template <typename Sequence>
struct QueryMethodTable;
template <size_t... I>
struct QueryMethodTable<std::index_sequence<I...>> {
  // Expands to one entry per index, pairing each name with its own instantiation: index 1 gives
  // "queryA" and Start<kA>. A kind added to both the enum and kKinds gets its method without
  // further changes.
  static constexpr BindingMethod kEntries[] = {{kKinds[I].method, Start<static_cast<Kind>(I)>}...};
};
constexpr const auto& kQueryMethods =
    QueryMethodTable<std::make_index_sequence<std::size(kKinds)>>::kEntries;

}  // namespace

// Built from a static array, so the entries exist for the whole run of the program.
const BindingTable kDnsQueryMethods = kQueryMethods;

}  // namespace fesk
