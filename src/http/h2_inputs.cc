// The HTTP/2 binding's state and what script hands the native side: the
// shared arrays, session options, settings, header and origin lists.
#include <cstring>

#include "core/assert.h"
#include "core/debug_print.h"
#include "core/environment.h"
#include "encoding/buffer_helpers.h"
#include "http/h2_session.h"

namespace fesk {

// ---- H2BindingState ---------------------------------------------------------------

namespace {

// Backs the HTTP/2 binding with one block of memory that script sees as six typed arrays, and
// turns what script hands over into the structures nghttp2 takes. Settings and session options are
// 32-bit words beside a flags word, whose bits tell a given value from a slot left alone. Header
// and origin lists arrive as one packed string and an entry count; the string is copied once,
// behind a row of records that point into the copy, so a list must outlive the use of its records.
// Name and value buffers from the library are shared by reference count instead of copied.
struct ViewLayout {
  const char* name;
  // In bytes from the start of the root, while `count` is in elements.
  size_t offset;
  size_t count;
  // True for 8-byte elements (Float64Array), false for 4-byte ones (Uint32Array).
  bool doubles;
};

// In the order they are set on the binding: the four arrays of doubles
// first lie at the start of the root, the two of 32-bit words after them;
// the root's last 4 bytes belong to none.
constexpr ViewLayout kViews[] = {
    {"sessionStateArray", 0, H2BindingState::kSessionStateCount, true},
    {"streamStateArray", 72, H2BindingState::kStreamStateCount, true},
    {"settingsArray", 284, H2BindingState::kSettingsCount, false},
    {"optionsArray", 240, H2BindingState::kOptionCount, false},
    {"streamStatsArray", 120, H2BindingState::kStreamStatsCount, true},
    {"sessionStatsArray", 168, H2BindingState::kSessionStatsCount, true},
};

// The settings in identifier order: the flag bit is the slot's number.
struct SettingSlot {
  nghttp2_settings_id id;
  // Both the index of the value in the settings array and the number of its bit in the flags word:
  // slot 3 goes with bit 1 << 3 = 8.
  int slot;
  uint32_t default_value;
};
// Packing, resetting and reading settings all walk this table, so a setting without a row here is
// neither sent, reset nor read back.
constexpr SettingSlot kSettingSlots[] = {
    {NGHTTP2_SETTINGS_HEADER_TABLE_SIZE, H2BindingState::kSettingHeaderTableSize, 4096},
    {NGHTTP2_SETTINGS_ENABLE_PUSH, H2BindingState::kSettingEnablePush, 1},
    {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, H2BindingState::kSettingMaxConcurrentStreams,
     0xffffffffu},
    {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, H2BindingState::kSettingInitialWindowSize, 65535},
    {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, H2BindingState::kSettingMaxFrameSize, 16384},
    {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, H2BindingState::kSettingMaxHeaderListSize, 65535},
    {NGHTTP2_SETTINGS_ENABLE_CONNECT_PROTOCOL, H2BindingState::kSettingEnableConnectProtocol, 0},
};

}  // namespace

H2BindingState::H2BindingState(Environment* env, engine::Local<engine::Object> holder)
    : BindingObject(env, holder) {
  engine::Isolate* isolate = env->isolate();
  // The views made below share this store, so a write through one side is seen by the other
  // without a call or a copy.
  root_ = engine::ArrayBuffer::NewBackingStore(isolate, kRootBytes);
  CHECK_NOT_NULL(root_);
  engine::Local<engine::ArrayBuffer> buffer =
      engine::ArrayBuffer::New(isolate, root_).ToLocalChecked();
  root_array_.Reset(isolate, engine::Uint8Array::New(buffer, 0, kRootBytes).ToLocalChecked());
  for (size_t i = 0; i < std::size(kViews); ++i) {
    const ViewLayout& view = kViews[i];
    const size_t element = view.doubles ? 8 : 4;
    // A typed array must start at a multiple of its element size. Offset 284 is fine for 32-bit
    // words (284 = 71 * 4) but could not hold doubles (284 % 8 = 4), which is why the arrays of
    // doubles come first.
    CHECK_EQ(view.offset % element, 0u);
    CHECK_LE(view.count * element, kRootBytes - view.offset);
    engine::Local<engine::Object> array;
    if (view.doubles) {
      array = engine::Float64Array::New(buffer, view.offset, view.count).ToLocalChecked();
    } else {
      array = engine::Uint32Array::New(buffer, view.offset, view.count).ToLocalChecked();
    }
    // views_ has the order of kViews; PublishArrays() relies on it to pair each array with its
    // name.
    views_[i].Reset(isolate, array);
  }
}

H2BindingState::~H2BindingState() {
  for (engine::Global<engine::Object>& view : views_) view.Reset();
  root_array_.Reset();
  static_names_.clear();
}

// The cast is unchecked, so only an H2BindingState may be stored under kTypeName.
H2BindingState* H2BindingState::Get(Environment* env) {
  return static_cast<H2BindingState*>(env->bindings().GetData(kTypeName));
}

void H2BindingState::PublishArrays(engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env()->isolate();
  engine::Local<engine::Context> context = env()->context();
  for (size_t i = 0; i < std::size(kViews); ++i) {
    CHECK(target->Set(context, NetName(isolate, kViews[i].name), views_[i].Get(isolate))
              .FromMaybe(false));
  }
}

// Writes the settings whose flag bit is set to the front of `entries`, without gaps, and returns
// how many there are. The caller must have room for one entry per row of kSettingSlots, seven in
// all.
size_t H2BindingState::PackSettings(nghttp2_settings_entry* entries) const {
  const uint32_t* values = settings();
  const uint32_t flags = values[kSettingsFlags];
  size_t count = 0;
  for (const SettingSlot& setting : kSettingSlots) {
    // A clear bit means "not given", whatever number the slot still holds; a given 0 is sent as 0.
    if ((flags & (1u << setting.slot)) == 0) continue;
    entries[count++] = {setting.id, values[setting.slot]};
  }
  return count;
}

void H2BindingState::ResetDefaultSettings() {
  uint32_t* values = settings();
  for (const SettingSlot& setting : kSettingSlots) values[setting.slot] = setting.default_value;
  // Sets bits 0 to kMaxSettings - 1 in one go, so that the defaults just written count as given.
  values[kSettingsFlags] = (1u << kMaxSettings) - 1;
}

// Fills the slots from a live session. The getter picks the side:
// nghttp2_session_get_local_settings and nghttp2_session_get_remote_settings both fit. The flags
// word is left as it was.
void H2BindingState::ReadSettings(nghttp2_session* library,
                                  uint32_t (*getter)(nghttp2_session*, nghttp2_settings_id)) {
  uint32_t* values = settings();
  for (const SettingSlot& setting : kSettingSlots) {
    values[setting.slot] = getter(library, setting.id);
  }
}

engine::Local<engine::String> H2BindingState::StaticHeaderName(nghttp2_rcbuf* buffer) {
  engine::Isolate* isolate = env()->isolate();
  nghttp2_vec bytes = nghttp2_rcbuf_get_buf(buffer);
  // Keyed by the address of the bytes, not by their content, so only names whose bytes stay in
  // place unchanged, as those of the library's static table do, may be passed. A new address makes
  // an empty handle here, which the next step fills.
  engine::Global<engine::String>& cached = static_names_[bytes.base];
  if (cached.IsEmpty()) {
    cached.Reset(isolate, engine::String::NewFromOneByte(isolate, bytes.base,
                                                         engine::NewStringType::kInternalized,
                                                         static_cast<int>(bytes.len))
                              .ToLocalChecked());
  }
  return cached.Get(isolate);
}

void H2BindingState::MemoryInfo(MemoryGraph* graph) const {
  graph->TrackHandle("root", root_array_);
}

// ---- H2Options --------------------------------------------------------------------

H2Options::H2Options(const H2BindingState* state, uint32_t kind) {
  CHECK_EQ(nghttp2_option_new(&library_), 0);
  CHECK_NOT_NULL(library_);
  // The session gives window updates back as script consumes the data.
  nghttp2_option_set_no_auto_window_update(library_, 1);
  // Closed streams are not kept for the priority tree.
  nghttp2_option_set_no_closed_streams(library_, 1);
  // Servers send ALTSVC and ORIGIN frames and clients receive them, so only a client session asks
  // the library to parse them.
  if (kind == H2Session::kClient) {
    nghttp2_option_set_builtin_recv_extension_type(library_, NGHTTP2_ALTSVC);
    nghttp2_option_set_builtin_recv_extension_type(library_, NGHTTP2_ORIGIN);
  }
  const uint32_t* values = state->options();
  const uint32_t flags = values[H2BindingState::kOptionFlags];
  // Tells whether script set an option, so that a given 0 differs from one not given. An option
  // not given keeps the library's default or the member's initial value.
  auto given = [flags](int entry) { return (flags & (1u << entry)) != 0; };
  if (given(H2BindingState::kOptionMaxDeflateTableSize)) {
    nghttp2_option_set_max_deflate_dynamic_table_size(
        library_, values[H2BindingState::kOptionMaxDeflateTableSize]);
  }
  if (given(H2BindingState::kOptionMaxReservedRemoteStreams)) {
    nghttp2_option_set_max_reserved_remote_streams(
        library_, values[H2BindingState::kOptionMaxReservedRemoteStreams]);
  }
  if (given(H2BindingState::kOptionMaxSendHeaderBlockLength)) {
    nghttp2_option_set_max_send_header_block_length(
        library_, values[H2BindingState::kOptionMaxSendHeaderBlockLength]);
  }
  // The peer's stream limit assumed until its first SETTINGS frame.
  nghttp2_option_set_peer_max_concurrent_streams(library_, 100);
  // Has to come after the assumed limit of 100, since the later call replaces the earlier one.
  if (given(H2BindingState::kOptionPeerMaxConcurrentStreams)) {
    nghttp2_option_set_peer_max_concurrent_streams(
        library_, values[H2BindingState::kOptionPeerMaxConcurrentStreams]);
  }
  // From here to the session memory limit the values are kept in members for the session to apply;
  // the library is not told of them.
  if (given(H2BindingState::kOptionPaddingStrategy)) {
    padding_mode = values[H2BindingState::kOptionPaddingStrategy];
  }
  if (given(H2BindingState::kOptionMaxHeaderPairs)) {
    max_header_pairs = values[H2BindingState::kOptionMaxHeaderPairs];
  }
  if (given(H2BindingState::kOptionMaxOutstandingPings)) {
    max_pending_pings = values[H2BindingState::kOptionMaxOutstandingPings];
  }
  if (given(H2BindingState::kOptionMaxOutstandingSettings)) {
    max_pending_settings = values[H2BindingState::kOptionMaxOutstandingSettings];
  }
  if (given(H2BindingState::kOptionMaxSessionMemory)) {
    // Script gives the limit in millions of bytes. Widening before the multiplication matters:
    // 5000 becomes 5000000000, which no longer fits in 32 bits.
    session_memory_limit =
        static_cast<uint64_t>(values[H2BindingState::kOptionMaxSessionMemory]) * 1000000;
  }
  if (given(H2BindingState::kOptionMaxOutboundAck)) {
    nghttp2_option_set_max_outbound_ack(library_, values[H2BindingState::kOptionMaxOutboundAck]);
  }
}

H2Options::~H2Options() { nghttp2_option_del(library_); }

// ---- Header and origin lists ------------------------------------------------------

namespace {

// What more packed entries than announced collapse to: one entry of this
// one byte, which the library refuses as a header name.
uint8_t kPlaceholder[] = {'\0'};

// The end of the text up to the next NUL before `end`, or null.
char* FindNul(char* from, const char* end) {
  // `from` may equal `end`: the search then covers zero bytes and gives null. It must not lie
  // beyond `end`, or the length would wrap to a huge number.
  return static_cast<char*>(memchr(from, '\0', static_cast<size_t>(end - from)));
}

// Room for `count` records of `record` bytes, 8-byte aligned, then `length`
// text bytes; the records and the text of `base`.
template <typename Record>
void Layout(char* base, uint32_t count, Record** records, char** text) {
  uintptr_t start = reinterpret_cast<uintptr_t>(base);
  // Rounds up to a multiple of 8: an address ending in 0x03 moves to 0x08, skipping 5 bytes. At
  // most 7 are skipped, which is the 7 that callers add to their sizes. The text needs no
  // alignment and follows the last record directly.
  start = (start + 7) & ~uintptr_t{7};
  *records = reinterpret_cast<Record*>(start);
  *text = reinterpret_cast<char*>(start + static_cast<uintptr_t>(count) * sizeof(Record));
}

}  // namespace

H2HeaderList::H2HeaderList(engine::Isolate* isolate, engine::Local<engine::String> text,
                           uint32_t count) {
  Parse(isolate, text, count);
}

H2HeaderList::H2HeaderList(engine::Isolate* isolate, engine::Local<engine::Context> context,
                           engine::Local<engine::Value> pair) {
  engine::Local<engine::Value> text;
  engine::Local<engine::Value> count;
  // Takes an array of the packed text and its entry count. With any other shape, or when reading
  // an element fails, Parse() does not run and the list stays as it was initialized.
  if (pair->IsArray() && pair.As<engine::Array>()->Get(context, 0).ToLocal(&text) &&
      pair.As<engine::Array>()->Get(context, 1).ToLocal(&count) && text->IsString() &&
      count->IsUint32()) {
    Parse(isolate, text.As<engine::String>(), count.As<engine::Uint32>()->Value());
  }
}

// Each entry is a name, NUL, a value, NUL and one flags character. For ":path", NUL, "/", NUL,
// flags (9 characters) the NULs are found at 5 and 7, the flags at 8, and the next entry would
// start at 9, the end. Malformed text returns early, leaving valid_ and count_ untouched.
void H2HeaderList::Parse(engine::Isolate* isolate, engine::Local<engine::String> text,
                         uint32_t count) {
  const size_t length = static_cast<size_t>(text->Length());
  // No entries go only with empty text. Past this point count is at least 1, so records_[0]
  // exists.
  if (count == 0) {
    valid_ = length == 0;
    return;
  }
  buffer_.Resize(static_cast<size_t>(count) * sizeof(nghttp2_nv) + length + 7);
  Layout(buffer_.out(), count, &records_, &text_);
  char* end = text_ + length;
  CHECK_LE(end, buffer_.out() + buffer_.length());
  // Writes one byte per character, so the length in characters is also the length in bytes. No
  // terminator is written, as the buffer has no room set aside for one.
  CHECK_EQ(static_cast<size_t>(text->WriteOneByte(isolate, reinterpret_cast<uint8_t*>(text_), 0,
                                                  static_cast<int>(length),
                                                  engine::String::NO_NULL_TERMINATION)),
           length);
  char* position = text_;
  size_t filled = 0;
  while (position < end) {
    // Tested before a record is written, so nothing lands beyond the `count` records there is room
    // for. With count 1 and two packed entries, the second pass finds filled == 1 with text left,
    // and the list becomes the single placeholder.
    if (filled == count) {
      records_[0].name = records_[0].value = kPlaceholder;
      records_[0].namelen = records_[0].valuelen = 1;
      count_ = 1;
      valid_ = true;
      return;
    }
    char* name_end = FindNul(position, end);
    if (name_end == nullptr) return;
    char* value = name_end + 1;
    char* value_end = FindNul(value, end);
    // The flags character follows the value's NUL.
    if (value_end == nullptr || value_end + 1 >= end) return;
    // The records lie in raw memory, so each field has to be set here. Names and values are not
    // NUL-counted: an empty one simply gets length 0.
    nghttp2_nv& record = records_[filled++];
    record.name = reinterpret_cast<uint8_t*>(position);
    record.namelen = static_cast<size_t>(name_end - position);
    record.value = reinterpret_cast<uint8_t*>(value);
    record.valuelen = static_cast<size_t>(value_end - value);
    // The character is taken as the nghttp2 flag bits of this one header.
    record.flags = static_cast<uint8_t>(value_end[1]);
    position = value_end + 2;
  }
  // Catches fewer entries than announced: count 3 with two entries ends with filled 2, and count_
  // is not set, so no unfilled record is exposed.
  valid_ = filled == count;
  if (valid_) count_ = count;
}

H2OriginList::H2OriginList(engine::Isolate* isolate, engine::Local<engine::String> text,
                           uint32_t count) {
  const size_t length = static_cast<size_t>(text->Length());
  if (count == 0) {
    valid_ = length == 0;
    return;
  }
  // Same layout as the header list, but in a backing store: records first, then the text, plus 7
  // bytes for alignment.
  store_ = NewUninitializedStore(isolate,
                                 static_cast<size_t>(count) * sizeof(nghttp2_origin_entry) +
                                     length + 7);
  // Without memory the list stays as initialized instead of ending the process.
  if (store_ == nullptr) return;
  char* base = static_cast<char*>(store_->Data());
  char* text_start;
  Layout(base, count, &records_, &text_start);
  char* end = text_start + length;
  CHECK_LE(end, base + store_->ByteLength());
  CHECK_EQ(static_cast<size_t>(text->WriteOneByte(isolate,
                                                  reinterpret_cast<uint8_t*>(text_start), 0,
                                                  static_cast<int>(length),
                                                  engine::String::NO_NULL_TERMINATION)),
           length);
  char* position = text_start;
  size_t filled = 0;
  while (position < end) {
    // As for headers, the test precedes the write, so the record at index `count` is never
    // touched.
    if (filled == count) {
      records_[0].origin = kPlaceholder;
      records_[0].origin_len = 1;
      count_ = 1;
      valid_ = true;
      return;
    }
    // Each origin, the last one included, must end in a NUL; text that stops short of one leaves
    // the list not valid.
    char* origin_end = FindNul(position, end);
    if (origin_end == nullptr) return;
    records_[filled].origin = reinterpret_cast<uint8_t*>(position);
    records_[filled].origin_len = static_cast<size_t>(origin_end - position);
    ++filled;
    position = origin_end + 1;
  }
  valid_ = filled == count;
  if (valid_) count_ = count;
}

nghttp2_priority_spec H2PrioritySpec(Environment* env, engine::Local<engine::Value> parent,
                                     engine::Local<engine::Value> weight,
                                     engine::Local<engine::Value> exclusive) {
  engine::Local<engine::Context> context = env->context();
  // The fallbacks, 0 (the root) and the default weight, apply only when the conversion throws. A
  // missing argument is undefined, which converts to 0 without failing, so a weight left out
  // becomes 0 and not the default.
  const int32_t parent_id = parent->Int32Value(context).FromMaybe(0);
  const int32_t weight_value = weight->Int32Value(context).FromMaybe(NGHTTP2_DEFAULT_WEIGHT);
  // Only the value true counts; a truthy value such as 1 gives a shared dependency.
  const bool is_exclusive = exclusive->IsTrue();
  if (env->debug_categories().enabled(DebugCategoryId::HTTP2STREAM)) {
    WriteToStdStream(stderr, FormatString("Http2Priority: parent: %d, weight: %d, %s\n",
                                          parent_id, weight_value,
                                          is_exclusive ? "exclusive" : "shared"));
  }
  nghttp2_priority_spec spec;
  nghttp2_priority_spec_init(&spec, parent_id, weight_value, is_exclusive ? 1 : 0);
  return spec;
}

// ---- NgHeader ---------------------------------------------------------------------

NgHeader::NgHeader(nghttp2_rcbuf* name, nghttp2_rcbuf* value, uint8_t flags)
    : name_(name), value_(value), flags_(flags) {
  // Takes a reference of its own to each buffer, so that the header stays readable after the
  // library has dropped its references.
  nghttp2_rcbuf_incref(name_);
  nghttp2_rcbuf_incref(value_);
}

NgHeader::~NgHeader() {
  // Null only in a header that was moved from, whose references now belong to the other one.
  if (name_ != nullptr) nghttp2_rcbuf_decref(name_);
  if (value_ != nullptr) nghttp2_rcbuf_decref(value_);
}

NgHeader::NgHeader(NgHeader&& other) noexcept
    : name_(other.name_), value_(other.value_), token_(other.token_), flags_(other.flags_) {
  // The references move without a change of count. Were the pointers left in `other`, its
  // destructor would release them a second time.
  other.name_ = other.value_ = nullptr;
  other.token_ = -1;
  other.flags_ = 0;
}

// Bytes of name and value alone, without any overhead per entry. Must not be called on a header
// that was moved from, as its buffers are null.
size_t NgHeader::length() const {
  return nghttp2_rcbuf_get_buf(name_).len + nghttp2_rcbuf_get_buf(value_).len;
}

}  // namespace fesk
