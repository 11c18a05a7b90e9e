// The HTTP/2 binding "http2" (h2_session.h holds the classes).
//
//   sessionStateArray streamStateArray settingsArray optionsArray
//   streamStatsArray sessionStatsArray   the arrays script and native code
//                               share (H2BindingState); settingsArray and
//                               optionsArray end with a flag word saying
//                               which entries are set
//   kSessionField*, kSessionBit*   offsets and bits of a session's `fields`
//   libraryErrorText(code)      the library's text for an error number
//   resetDefaultSettings()      the protocol's defaults into settingsArray
//   encodeSettings()            the flagged settings as a SETTINGS payload
//   installCallbacks(f0..f10)   the functions sessions call, in this order:
//                               error, priority, settings, ping, headers,
//                               frame error, goaway, altsvc, origins,
//                               trailers wanted, stream closed
//   Http2Stream                 streams (made by sessions only)
//   Http2Session(kind)          0 server, 1 client; fetchLocalSettings()
//                               and fetchPeerSettings() fill settingsArray
//   errorCodeNameList           the error codes' names, by code
//   constants                   the names the http2 module publishes
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/binding_table.h"
#include "core/debug_print.h"
#include "core/environment.h"
#include "encoding/buffer_helpers.h"
#include "http/h2_session.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// The binding's state comes first: the arrays go on the binding, and the
// session class finds it.
void InstallState(Environment* env, engine::Local<engine::Object> target) {
  // One state per environment; a second install stops here instead of replacing arrays that script
  // may already hold.
  CHECK_NULL(H2BindingState::Get(env));
  // The state needs a script object to hang on, so a bare instance of the shared data template is
  // made for it. Script is not handed this holder; it sees only what PublishArrays puts on the
  // target.
  engine::Local<engine::Object> holder = env->binding_data_template()
                                             ->InstanceTemplate()
                                             ->NewInstance(env->context())
                                             .ToLocalChecked();
  auto* state = new H2BindingState(env, holder);
  state->MakeWeak();
  // Stored under the class's own type name. EncodeSettings and ResetDefaultSettings use the result
  // of H2BindingState::Get without a null test, so they rely on this step having run.
  env->bindings().SetData(H2BindingState::kTypeName, state);
  state->PublishArrays(target);
}

// Unknown numbers need no check of their own, because nghttp2_strerror answers them with a generic
// text and does not return null. The texts are plain ASCII, which is why a one-byte string is
// enough.
void LibraryErrorText(const Info& info) {
  CHECK_ARG(info, 0, IsInt32);
  const char* text = nghttp2_strerror(info[0].As<engine::Int32>()->Value());
  info.GetReturnValue().Set(
      engine::String::NewFromOneByte(info.GetIsolate(), reinterpret_cast<const uint8_t*>(text))
          .ToLocalChecked());
}

// Returns nothing: the result is what now stands in settingsArray, which script reads directly.
void ResetDefaultSettings(const Info& info) {
  H2BindingState::Get(GetCallerEnvironment(info))->ResetDefaultSettings();
}

// Input comes through settingsArray, not through arguments, so script must fill the array and its
// flag word just before the call. PackSettings turns the flagged entries into library entries, and
// the library then writes them in wire form.
void EncodeSettings(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  nghttp2_settings_entry entries[H2BindingState::kMaxSettings];
  const size_t count = H2BindingState::Get(env)->PackSettings(entries);
  // On the wire a setting takes 6 bytes, a 16-bit identifier and a 32-bit value, so the buffer
  // fits even when every setting is flagged. Two flagged settings give a payload of 12 bytes, none
  // gives an empty one.
  uint8_t payload[H2BindingState::kMaxSettings * 6];
  const ssize_t length = nghttp2_pack_settings_payload(payload, sizeof(payload), entries, count);
  // A negative length is the library's error code, for example for a value outside a setting's
  // range. Script gets undefined then, not an exception.
  if (length < 0) return;
  engine::Local<engine::Uint8Array> buffer;
  // The bytes are copied, since the payload array lives on this function's stack.
  if (BufferCopyOf(env, reinterpret_cast<const char*>(payload), static_cast<size_t>(length))
          .ToLocal(&buffer)) {
    info.GetReturnValue().Set(buffer);
  }
}

// The position of each function is the whole contract with script: nothing here can tell two
// functions apart, so a swapped pair would be stored without complaint. A new callback needs
// kCount, the list below and the script side changed together.
void InstallCallbacks(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  constexpr int kCount = 11;
  // All eleven are checked before the first is stored, so a call with a bad argument leaves the
  // earlier callbacks as they were.
  for (int i = 0; i < kCount; ++i) CHECK_ARG_IF(info, i, info[i]->IsFunction(), "Function");
  // The unchecked cast is covered by the loop above, which has seen that each of these arguments
  // is a function.
  auto fn = [&info](int i) { return info[i].As<engine::Function>(); };
  env->set_http2_session_on_error(fn(0));
  env->set_http2_session_on_priority(fn(1));
  env->set_http2_session_on_settings(fn(2));
  env->set_http2_session_on_ping(fn(3));
  env->set_http2_session_on_headers(fn(4));
  env->set_http2_session_on_frame_error(fn(5));
  env->set_http2_session_on_goaway_data(fn(6));
  env->set_http2_session_on_altsvc(fn(7));
  env->set_http2_session_on_origin(fn(8));
  env->set_http2_session_on_stream_trailers(fn(9));
  env->set_http2_session_on_stream_close(fn(10));
}

// fetchLocalSettings() / fetchPeerSettings(): what the library holds for
// each setting goes into settingsArray.
template <uint32_t (*getter)(nghttp2_session*, nghttp2_settings_id)>
void FetchSettings(const Info& info) {
  H2Session* session = BindingObject::Unwrap<H2Session>(info.This());
  // Without a library session the array keeps whatever an earlier call left in it, and script gets
  // no sign of that.
  if (session == nullptr || session->library() == nullptr) return;
  // The getter is a template argument, so the local and the peer variant share this body and each
  // still is a plain callback without extra data. Local means the settings this side announced,
  // remote those the peer sent.
  session->binding_state()->ReadSettings(session->library(), getter);
  DebugPrint(session, "settings read back");
}

// The index is the HTTP/2 error code, so the order is fixed and no entry may be left out. Codes
// run from 0 to 13: entry 8 is NGHTTP2_CANCEL, whose code is 8.
const char* const kErrorCodeNames[] = {
    "NGHTTP2_NO_ERROR",          "NGHTTP2_PROTOCOL_ERROR",     "NGHTTP2_INTERNAL_ERROR",
    "NGHTTP2_FLOW_CONTROL_ERROR", "NGHTTP2_SETTINGS_TIMEOUT",  "NGHTTP2_STREAM_CLOSED",
    "NGHTTP2_FRAME_SIZE_ERROR",  "NGHTTP2_REFUSED_STREAM",     "NGHTTP2_CANCEL",
    "NGHTTP2_COMPRESSION_ERROR", "NGHTTP2_CONNECT_ERROR",      "NGHTTP2_ENHANCE_YOUR_CALM",
    "NGHTTP2_INADEQUATE_SECURITY", "NGHTTP2_HTTP_1_1_REQUIRED",
};

// Builds a script array from the table with the same indexes, so script can look a name up by
// code. A code above 13 finds undefined.
void InstallErrorCodeNames(Environment* env, engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Array> names = engine::Array::New(isolate);
  for (uint32_t i = 0; i < std::size(kErrorCodeNames); ++i) {
    // A store into a fresh array has no ordinary reason to fail, so failure ends the process
    // rather than leaving a gap in the list.
    CHECK(names
              ->Set(context, i,
                    engine::String::NewFromOneByte(
                        isolate, reinterpret_cast<const uint8_t*>(kErrorCodeNames[i]))
                        .ToLocalChecked())
              .FromMaybe(false));
  }
  CHECK(target->Set(context, NetName(isolate, "errorCodeNameList"), names).FromMaybe(false));
}

// ---- The constants the http2 module publishes ----------------------------------

struct NumberConstant {
  const char* name;
  // A double, because script numbers are doubles and one table must hold negative library errors
  // as well as 4294967295, which does not fit in a signed 32-bit integer.
  double value;
};
// The text counterpart of NumberConstant. Both pointers refer to string literals, so nothing has
// to be freed and the tables can be walked at any time.
struct TextConstant {
  const char* name;
  const char* value;
};

// Used by the module itself; not listed among its constants.
const NumberConstant kHiddenConstants[] = {
    {"NGHTTP2_HCAT_REQUEST", NGHTTP2_HCAT_REQUEST},
    {"NGHTTP2_HCAT_RESPONSE", NGHTTP2_HCAT_RESPONSE},
    {"NGHTTP2_HCAT_PUSH_RESPONSE", NGHTTP2_HCAT_PUSH_RESPONSE},
    {"NGHTTP2_HCAT_HEADERS", NGHTTP2_HCAT_HEADERS},
    {"NGHTTP2_NV_FLAG_NONE", NGHTTP2_NV_FLAG_NONE},
    {"NGHTTP2_NV_FLAG_NO_INDEX", NGHTTP2_NV_FLAG_NO_INDEX},
    {"NGHTTP2_ERR_DEFERRED", NGHTTP2_ERR_DEFERRED},
    {"NGHTTP2_ERR_STREAM_ID_NOT_AVAILABLE", NGHTTP2_ERR_STREAM_ID_NOT_AVAILABLE},
    {"NGHTTP2_ERR_INVALID_ARGUMENT", NGHTTP2_ERR_INVALID_ARGUMENT},
    {"NGHTTP2_ERR_STREAM_CLOSED", NGHTTP2_ERR_STREAM_CLOSED},
    {"NGHTTP2_ERR_NOMEM", NGHTTP2_ERR_NOMEM},
    {"STREAM_OPTION_EMPTY_PAYLOAD", H2Stream::kNoBody},
    {"STREAM_OPTION_GET_TRAILERS", H2Stream::kTrailers},
};

// Listed openly on the constants object, in this order. The maximum values follow from field
// widths: 16777215 is 2^24 - 1, the largest 24-bit frame length, and 2147483647 is 2^31 - 1, the
// largest flow-control window. PADDING_STRATEGY_CALLBACK has the same value as
// PADDING_STRATEGY_ALIGNED, so the two cannot be told apart by number.
const NumberConstant kNumberConstants[] = {
    {"NGHTTP2_ERR_FRAME_SIZE_ERROR", NGHTTP2_ERR_FRAME_SIZE_ERROR},
    {"NGHTTP2_SESSION_SERVER", H2Session::kServer},
    {"NGHTTP2_SESSION_CLIENT", H2Session::kClient},
    {"NGHTTP2_STREAM_STATE_IDLE", NGHTTP2_STREAM_STATE_IDLE},
    {"NGHTTP2_STREAM_STATE_OPEN", NGHTTP2_STREAM_STATE_OPEN},
    {"NGHTTP2_STREAM_STATE_RESERVED_LOCAL", NGHTTP2_STREAM_STATE_RESERVED_LOCAL},
    {"NGHTTP2_STREAM_STATE_RESERVED_REMOTE", NGHTTP2_STREAM_STATE_RESERVED_REMOTE},
    {"NGHTTP2_STREAM_STATE_HALF_CLOSED_LOCAL", NGHTTP2_STREAM_STATE_HALF_CLOSED_LOCAL},
    {"NGHTTP2_STREAM_STATE_HALF_CLOSED_REMOTE", NGHTTP2_STREAM_STATE_HALF_CLOSED_REMOTE},
    {"NGHTTP2_STREAM_STATE_CLOSED", NGHTTP2_STREAM_STATE_CLOSED},
    {"NGHTTP2_FLAG_NONE", NGHTTP2_FLAG_NONE},
    {"NGHTTP2_FLAG_END_STREAM", NGHTTP2_FLAG_END_STREAM},
    {"NGHTTP2_FLAG_END_HEADERS", NGHTTP2_FLAG_END_HEADERS},
    {"NGHTTP2_FLAG_ACK", NGHTTP2_FLAG_ACK},
    {"NGHTTP2_FLAG_PADDED", NGHTTP2_FLAG_PADDED},
    {"NGHTTP2_FLAG_PRIORITY", NGHTTP2_FLAG_PRIORITY},
    {"DEFAULT_SETTINGS_HEADER_TABLE_SIZE", 4096},
    {"DEFAULT_SETTINGS_ENABLE_PUSH", 1},
    {"DEFAULT_SETTINGS_MAX_CONCURRENT_STREAMS", 4294967295.0},
    {"DEFAULT_SETTINGS_INITIAL_WINDOW_SIZE", 65535},
    {"DEFAULT_SETTINGS_MAX_FRAME_SIZE", 16384},
    {"DEFAULT_SETTINGS_MAX_HEADER_LIST_SIZE", 65535},
    {"DEFAULT_SETTINGS_ENABLE_CONNECT_PROTOCOL", 0},
    {"MAX_MAX_FRAME_SIZE", 16777215},
    {"MIN_MAX_FRAME_SIZE", 16384},
    {"MAX_INITIAL_WINDOW_SIZE", 2147483647},
    {"NGHTTP2_SETTINGS_HEADER_TABLE_SIZE", NGHTTP2_SETTINGS_HEADER_TABLE_SIZE},
    {"NGHTTP2_SETTINGS_ENABLE_PUSH", NGHTTP2_SETTINGS_ENABLE_PUSH},
    {"NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS", NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS},
    {"NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE", NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE},
    {"NGHTTP2_SETTINGS_MAX_FRAME_SIZE", NGHTTP2_SETTINGS_MAX_FRAME_SIZE},
    {"NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE", NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE},
    {"NGHTTP2_SETTINGS_ENABLE_CONNECT_PROTOCOL", NGHTTP2_SETTINGS_ENABLE_CONNECT_PROTOCOL},
    {"PADDING_STRATEGY_NONE", 0},
    {"PADDING_STRATEGY_ALIGNED", 1},
    {"PADDING_STRATEGY_MAX", 2},
    {"PADDING_STRATEGY_CALLBACK", 1},
    {"NGHTTP2_NO_ERROR", NGHTTP2_NO_ERROR},
    {"NGHTTP2_PROTOCOL_ERROR", NGHTTP2_PROTOCOL_ERROR},
    {"NGHTTP2_INTERNAL_ERROR", NGHTTP2_INTERNAL_ERROR},
    {"NGHTTP2_FLOW_CONTROL_ERROR", NGHTTP2_FLOW_CONTROL_ERROR},
    {"NGHTTP2_SETTINGS_TIMEOUT", NGHTTP2_SETTINGS_TIMEOUT},
    {"NGHTTP2_STREAM_CLOSED", NGHTTP2_STREAM_CLOSED},
    {"NGHTTP2_FRAME_SIZE_ERROR", NGHTTP2_FRAME_SIZE_ERROR},
    {"NGHTTP2_REFUSED_STREAM", NGHTTP2_REFUSED_STREAM},
    {"NGHTTP2_CANCEL", NGHTTP2_CANCEL},
    {"NGHTTP2_COMPRESSION_ERROR", NGHTTP2_COMPRESSION_ERROR},
    {"NGHTTP2_CONNECT_ERROR", NGHTTP2_CONNECT_ERROR},
    {"NGHTTP2_ENHANCE_YOUR_CALM", NGHTTP2_ENHANCE_YOUR_CALM},
    {"NGHTTP2_INADEQUATE_SECURITY", NGHTTP2_INADEQUATE_SECURITY},
    {"NGHTTP2_HTTP_1_1_REQUIRED", NGHTTP2_HTTP_1_1_REQUIRED},
    {"NGHTTP2_DEFAULT_WEIGHT", NGHTTP2_DEFAULT_WEIGHT},
};

// Each entry pairs an identifier with the header's text, because names such as ":status" or
// "content-type" cannot be written as identifiers. The texts are lower case, as HTTP/2 requires of
// header names. V is the macro applied to every pair.
#define FESK_H2_HEADERS(V)                                                              \
  V(STATUS, ":status") V(METHOD, ":method") V(AUTHORITY, ":authority")                  \
  V(SCHEME, ":scheme") V(PATH, ":path") V(PROTOCOL, ":protocol")                        \
  V(ACCEPT_ENCODING, "accept-encoding") V(ACCEPT_LANGUAGE, "accept-language")           \
  V(ACCEPT_RANGES, "accept-ranges") V(ACCEPT, "accept")                                 \
  V(ACCESS_CONTROL_ALLOW_CREDENTIALS, "access-control-allow-credentials")               \
  V(ACCESS_CONTROL_ALLOW_HEADERS, "access-control-allow-headers")                       \
  V(ACCESS_CONTROL_ALLOW_METHODS, "access-control-allow-methods")                       \
  V(ACCESS_CONTROL_ALLOW_ORIGIN, "access-control-allow-origin")                         \
  V(ACCESS_CONTROL_EXPOSE_HEADERS, "access-control-expose-headers")                     \
  V(ACCESS_CONTROL_REQUEST_HEADERS, "access-control-request-headers")                   \
  V(ACCESS_CONTROL_REQUEST_METHOD, "access-control-request-method")                     \
  V(AGE, "age") V(AUTHORIZATION, "authorization") V(CACHE_CONTROL, "cache-control")     \
  V(CONNECTION, "connection") V(CONTENT_DISPOSITION, "content-disposition")             \
  V(CONTENT_ENCODING, "content-encoding") V(CONTENT_LENGTH, "content-length")           \
  V(CONTENT_TYPE, "content-type") V(COOKIE, "cookie") V(DATE, "date") V(ETAG, "etag")   \
  V(FORWARDED, "forwarded") V(HOST, "host") V(IF_MODIFIED_SINCE, "if-modified-since")   \
  V(IF_NONE_MATCH, "if-none-match") V(IF_RANGE, "if-range")                             \
  V(LAST_MODIFIED, "last-modified") V(LINK, "link") V(LOCATION, "location")             \
  V(RANGE, "range") V(REFERER, "referer") V(SERVER, "server") V(SET_COOKIE, "set-cookie") \
  V(STRICT_TRANSPORT_SECURITY, "strict-transport-security")                             \
  V(TRANSFER_ENCODING, "transfer-encoding") V(TE, "te")                                 \
  V(UPGRADE_INSECURE_REQUESTS, "upgrade-insecure-requests") V(UPGRADE, "upgrade")       \
  V(USER_AGENT, "user-agent") V(VARY, "vary") V(X_CONTENT_TYPE_OPTIONS, "x-content-type-options") \
  V(X_FRAME_OPTIONS, "x-frame-options") V(KEEP_ALIVE, "keep-alive")                     \
  V(PROXY_CONNECTION, "proxy-connection") V(X_XSS_PROTECTION, "x-xss-protection")       \
  V(ALT_SVC, "alt-svc") V(CONTENT_SECURITY_POLICY, "content-security-policy")           \
  V(EARLY_DATA, "early-data") V(EXPECT_CT, "expect-ct") V(ORIGIN, "origin")             \
  V(PURPOSE, "purpose") V(TIMING_ALLOW_ORIGIN, "timing-allow-origin")                   \
  V(X_FORWARDED_FOR, "x-forwarded-for") V(PRIORITY, "priority")                         \
  V(ACCEPT_CHARSET, "accept-charset") V(ACCESS_CONTROL_MAX_AGE, "access-control-max-age") \
  V(ALLOW, "allow") V(CONTENT_LANGUAGE, "content-language")                             \
  V(CONTENT_LOCATION, "content-location") V(CONTENT_MD5, "content-md5")                 \
  V(CONTENT_RANGE, "content-range") V(DNT, "dnt") V(EXPECT, "expect") V(EXPIRES, "expires") \
  V(FROM, "from") V(IF_MATCH, "if-match") V(IF_UNMODIFIED_SINCE, "if-unmodified-since") \
  V(MAX_FORWARDS, "max-forwards") V(PREFER, "prefer")                                   \
  V(PROXY_AUTHENTICATE, "proxy-authenticate") V(PROXY_AUTHORIZATION, "proxy-authorization") \
  V(REFRESH, "refresh") V(RETRY_AFTER, "retry-after") V(TRAILER, "trailer")             \
  V(TK, "tk") V(VIA, "via") V(WARNING, "warning") V(WWW_AUTHENTICATE, "www-authenticate") \
  V(HTTP2_SETTINGS, "http2-settings")

// A method whose token is also a valid identifier is given once; one with a hyphen needs the token
// as a second argument. The macro passed as V must therefore accept one or two arguments.
#define FESK_H2_METHODS(V)                                                              \
  V(ACL) V(BASELINE_CONTROL, "BASELINE-CONTROL") V(BIND) V(CHECKIN) V(CHECKOUT)         \
  V(CONNECT) V(COPY) V(DELETE) V(GET) V(HEAD) V(LABEL) V(LINK) V(LOCK) V(MERGE)         \
  V(MKACTIVITY) V(MKCALENDAR) V(MKCOL) V(MKREDIRECTREF) V(MKWORKSPACE) V(MOVE)          \
  V(OPTIONS) V(ORDERPATCH) V(PATCH) V(POST) V(PRI) V(PROPFIND) V(PROPPATCH) V(PUT)      \
  V(REBIND) V(REPORT) V(SEARCH) V(TRACE) V(UNBIND) V(UNCHECKOUT) V(UNLINK) V(UNLOCK)    \
  V(UPDATE) V(UPDATEREDIRECTREF) V(VERSION_CONTROL, "VERSION-CONTROL")                  \
  V(CHECKIN_CONTROL, "CHECKIN-CONTROL")

// Pairs of a name and its status code. The codes become numbers on the constants object, unlike
// the header and method lists, whose values are texts.
#define FESK_H2_STATUSES(V)                                                             \
  V(CONTINUE, 100) V(SWITCHING_PROTOCOLS, 101) V(PROCESSING, 102) V(EARLY_HINTS, 103)   \
  V(OK, 200) V(CREATED, 201) V(ACCEPTED, 202) V(NON_AUTHORITATIVE_INFORMATION, 203)     \
  V(NO_CONTENT, 204) V(RESET_CONTENT, 205) V(PARTIAL_CONTENT, 206) V(MULTI_STATUS, 207) \
  V(ALREADY_REPORTED, 208) V(IM_USED, 226) V(MULTIPLE_CHOICES, 300)                     \
  V(MOVED_PERMANENTLY, 301) V(FOUND, 302) V(SEE_OTHER, 303) V(NOT_MODIFIED, 304)        \
  V(USE_PROXY, 305) V(TEMPORARY_REDIRECT, 307) V(PERMANENT_REDIRECT, 308)               \
  V(BAD_REQUEST, 400) V(UNAUTHORIZED, 401) V(PAYMENT_REQUIRED, 402) V(FORBIDDEN, 403)   \
  V(NOT_FOUND, 404) V(METHOD_NOT_ALLOWED, 405) V(NOT_ACCEPTABLE, 406)                   \
  V(PROXY_AUTHENTICATION_REQUIRED, 407) V(REQUEST_TIMEOUT, 408) V(CONFLICT, 409)        \
  V(GONE, 410) V(LENGTH_REQUIRED, 411) V(PRECONDITION_FAILED, 412)                      \
  V(PAYLOAD_TOO_LARGE, 413) V(URI_TOO_LONG, 414) V(UNSUPPORTED_MEDIA_TYPE, 415)         \
  V(RANGE_NOT_SATISFIABLE, 416) V(EXPECTATION_FAILED, 417) V(TEAPOT, 418)               \
  V(MISDIRECTED_REQUEST, 421) V(UNPROCESSABLE_ENTITY, 422) V(LOCKED, 423)               \
  V(FAILED_DEPENDENCY, 424) V(TOO_EARLY, 425) V(UPGRADE_REQUIRED, 426)                  \
  V(PRECONDITION_REQUIRED, 428) V(TOO_MANY_REQUESTS, 429)                               \
  V(REQUEST_HEADER_FIELDS_TOO_LARGE, 431) V(UNAVAILABLE_FOR_LEGAL_REASONS, 451)         \
  V(INTERNAL_SERVER_ERROR, 500) V(NOT_IMPLEMENTED, 501) V(BAD_GATEWAY, 502)             \
  V(SERVICE_UNAVAILABLE, 503) V(GATEWAY_TIMEOUT, 504) V(HTTP_VERSION_NOT_SUPPORTED, 505) \
  V(VARIANT_ALSO_NEGOTIATES, 506) V(INSUFFICIENT_STORAGE, 507) V(LOOP_DETECTED, 508)    \
  V(BANDWIDTH_LIMIT_EXCEEDED, 509) V(NOT_EXTENDED, 510)                                 \
  V(NETWORK_AUTHENTICATION_REQUIRED, 511)

// V(STATUS, ":status") becomes {"HTTP2_HEADER_STATUS", ":status"},. The prefix keeps the lists
// apart: LINK is both a header and a method, and without it the two would claim the same property.
#define HEADER_ENTRY(name, text) {"HTTP2_HEADER_" #name, text},
// For a method named by its own token: GET becomes {"HTTP2_METHOD_GET", "GET"},.
#define METHOD_ENTRY_1(name) {"HTTP2_METHOD_" #name, #name},
// For a token that is no identifier: VERSION_CONTROL with its text becomes
// {"HTTP2_METHOD_VERSION_CONTROL", "VERSION-CONTROL"},.
#define METHOD_ENTRY_2(name, text) {"HTTP2_METHOD_" #name, text},
// Returns its third argument, which is how the number of arguments is found out: whatever the
// caller puts in front pushes the candidates to the right.
#define METHOD_PICK(_1, _2, NAME, ...) NAME
// With GET alone, the third argument of METHOD_PICK is METHOD_ENTRY_1. With BASELINE_CONTROL and
// its text, everything moves one place and the third is METHOD_ENTRY_2. The chosen macro is then
// applied to the same arguments.
#define METHOD_ENTRY(...) METHOD_PICK(__VA_ARGS__, METHOD_ENTRY_2, METHOD_ENTRY_1)(__VA_ARGS__)
// Headers and methods share one table. Each entry macro ends in a comma, so the two lists can
// stand side by side with nothing between them.
const TextConstant kTextConstants[] = {FESK_H2_HEADERS(HEADER_ENTRY)
                                           FESK_H2_METHODS(METHOD_ENTRY)};
#undef HEADER_ENTRY
#undef METHOD_ENTRY_1
#undef METHOD_ENTRY_2
#undef METHOD_PICK
#undef METHOD_ENTRY

// V(OK, 200) becomes {"HTTP_STATUS_OK", 200},. The code is a constant that a double holds exactly,
// so the braces accept it without a cast.
#define STATUS_ENTRY(name, code) {"HTTP_STATUS_" #name, code},
const NumberConstant kStatusConstants[] = {FESK_H2_STATUSES(STATUS_ENTRY)};
#undef STATUS_ENTRY

// Fills a fresh object from the four tables and puts it on the binding last, when it is complete.
// Script lists the properties in the order they are defined here, so moving a table changes what
// users see when they enumerate the constants.
void InstallConstants(Environment* env, engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Object> constants = engine::Object::New(isolate);
  // Defines a property together with its attributes, which a plain Set could not do. A name or
  // value that cannot be stored ends the process, as the http2 module cannot work with a partial
  // set.
  auto define = [&](const char* name, engine::Local<engine::Value> value,
                    engine::PropertyAttribute attributes) {
    CHECK(constants->DefineOwnProperty(context, NetName(isolate, name), value, attributes)
              .FromMaybe(false));
  };
  // These differ from the others only in their attributes: the module can read them by name, while
  // listing the constants does not show them.
  for (const NumberConstant& constant : kHiddenConstants) {
    define(constant.name, engine::Number::New(isolate, constant.value), kHiddenReadOnlyMember);
  }
  for (const NumberConstant& constant : kNumberConstants) {
    define(constant.name, engine::Number::New(isolate, constant.value), kReadOnlyMember);
  }
  for (const TextConstant& constant : kTextConstants) {
    define(constant.name, engine::String::NewFromUtf8(isolate, constant.value).ToLocalChecked(),
           kReadOnlyMember);
  }
  for (const NumberConstant& constant : kStatusConstants) {
    define(constant.name, engine::Number::New(isolate, constant.value), kReadOnlyMember);
  }
  CHECK(target->Set(context, NetName(isolate, "constants"), constants).FromMaybe(false));
}

void SetUpStreamClass(Environment* env, engine::Local<engine::FunctionTemplate> tmpl) {
  // Adds the methods shared by streams in general to the template, beside the HTTP/2 ones from
  // kStreamMethods. It runs as the class's setup hook, before script can meet an instance.
  StreamApi::AddMethods(env, tmpl);
}

// ---- Session methods ---------------------------------------------------------------
//
// Shapes are checked here and refused with a throw; the http2 module checks
// what users pass (header names, ALTSVC origins, ping payloads, settings
// ranges, stream states) before calling in.

// The receiver's live session, or null (nothing is done then).
H2Session* LiveSession(const Info& info) {
  H2Session* session = BindingObject::Unwrap<H2Session>(info.This());
  // Methods that still have a use on a destroyed session unwrap it themselves and test less.
  // Everyone who calls this returns undefined on null, so calling such a method late is harmless
  // to script.
  if (session == nullptr || session->IsDestroyed()) return nullptr;
  return session;
}

// The bytes of a view argument, copied out (ping payloads, GOAWAY data and
// injected input are small or read once).
bool ViewBytes(engine::Local<engine::Value> value, std::string* bytes) {
  // False leaves the output untouched. SendPing and SubmitGoaway rely on that: their string stays
  // empty and the argument counts as absent.
  if (!value->IsArrayBufferView()) return false;
  engine::Local<engine::ArrayBufferView> view = value.As<engine::ArrayBufferView>();
  bytes->resize(view->ByteLength());
  // An empty view is a valid argument and gives true with no bytes; only the copy is skipped.
  if (!bytes->empty()) view->CopyContents(bytes->data(), bytes->size());
  return true;
}

// One byte per character, so the result is exactly as long as the string. That lets
// SubmitAltService check lengths on the script strings before it copies them.
std::string OneByteText(engine::Isolate* isolate, engine::Local<engine::String> text) {
  std::string bytes(static_cast<size_t>(text->Length()), '\0');
  if (!bytes.empty()) {
    // Without the flag a terminating zero would be wanted as well, and the buffer has room for the
    // characters only.
    text->WriteOneByte(isolate, reinterpret_cast<uint8_t*>(bytes.data()), 0,
                       static_cast<int>(bytes.size()), engine::String::NO_NULL_TERMINATION);
  }
  return bytes;
}

// Takes all origins in one string plus their number, so that native code reads a single value
// rather than an array. The list object parses it and owns the entries passed to the library.
void SubmitOrigins(const Info& info) {
  CHECK_ARG(info, 0, IsString);
  CHECK_ARG(info, 1, IsUint32);
  H2Session* session = LiveSession(info);
  if (session == nullptr) return;
  H2OriginList origins(info.GetIsolate(), info[0].As<engine::String>(),
                       info[1].As<engine::Uint32>()->Value());
  // The constructor cannot return an error, so a string that does not hold a proper list shows up
  // here and is thrown at the caller before the library sees it.
  CHECK_ARG_IF(info, 0, origins.valid(), "origin list");
  // Functions here that queue a frame directly with the library do so inside such a scope. It
  // needs a live session, so it comes after the null test.
  H2SessionScope scope(session);
  // Any failure counts as a broken assumption and ends the process, in contrast to
  // SubmitAltService, which turns the library's refusal into an exception.
  CHECK_EQ(nghttp2_submit_origin(session->library(), NGHTTP2_FLAG_NONE, origins.data(),
                                 origins.size()),
           0);
}

// Announces an alternative service for the connection, with id 0 and an origin, or for one stream,
// with its id and an empty origin. The frame also carries a two-byte origin length, so 16382
// characters make 16384 bytes, the default maximum frame size.
void SubmitAltService(const Info& info) {
  CHECK_ARG(info, 0, IsInt32);
  CHECK_ARG(info, 1, IsString);
  CHECK_ARG(info, 2, IsString);
  const int32_t id = info[0].As<engine::Int32>()->Value();
  engine::Local<engine::String> origin = info[1].As<engine::String>();
  engine::Local<engine::String> value = info[2].As<engine::String>();
  // A stream's ALTSVC names no origin; a connection's names one.
  CHECK_ARG_IF(info, 1, origin->Length() + value->Length() <= 16382, "ALTSVC of 16382 characters at most");
  // Both sides are truth values that must agree. Id 0 with an origin gives false == false and
  // passes, id 5 without one gives true == true and passes; id 0 without an origin or id 5 with
  // one is refused.
  CHECK_ARG_IF(info, 1, (origin->Length() == 0) == (id != 0), "origin only for stream 0");
  H2Session* session = LiveSession(info);
  if (session == nullptr) return;
  // The copies must outlive the submit call only, because the library makes its own.
  const std::string origin_bytes = OneByteText(info.GetIsolate(), origin);
  const std::string value_bytes = OneByteText(info.GetIsolate(), value);
  H2SessionScope scope(session);
  const int result = nghttp2_submit_altsvc(
      session->library(), NGHTTP2_FLAG_NONE, id,
      reinterpret_cast<const uint8_t*>(origin_bytes.data()), origin_bytes.size(),
      reinterpret_cast<const uint8_t*>(value_bytes.data()), value_bytes.size());
  // A client may not send ALTSVC; the library refuses it then.
  if (result != 0) ThrowInvalidState(info.GetIsolate(), nghttp2_strerror(result));
}

// Takes an optional payload and a function. Arguments are judged before the session, so a wrong
// call throws even when the session is gone.
void SendPing(const Info& info) {
  std::string payload;
  const bool has_payload = ViewBytes(info[0], &payload);
  // A PING frame carries exactly 8 bytes. Something that is no view counts as no payload and
  // passes, while an empty view is a payload of 0 bytes and is refused.
  CHECK_ARG_IF(info, 0, !has_payload || payload.size() == 8, "8-byte payload");
  CHECK_ARG(info, 1, IsFunction);
  H2Session* session = BindingObject::Unwrap<H2Session>(info.This());
  if (session == nullptr || session->library() == nullptr) return;
  // A null payload tells AddPing that script gave none. The local copy lasts until the call
  // returns.
  info.GetReturnValue().Set(session->AddPing(
      has_payload ? reinterpret_cast<const uint8_t*>(payload.data()) : nullptr,
      info[1].As<engine::Function>()));
}

void AttachStream(const Info& info) {
  CHECK_ARG(info, 0, IsObject);
  H2Session* session = LiveSession(info);
  if (session == nullptr) return;
  // Any object passes the first check; this finds out whether a native stream stands behind it,
  // and the next line refuses it otherwise.
  StreamApi* stream = StreamApi::FromObject(info[0]);
  CHECK_ARG_IF(info, 0, stream != nullptr, "stream");
  // A session speaks over one stream for its whole attachment, so a second one is an error thrown
  // at the caller, not a replacement.
  if (session->source() != nullptr) {
    ThrowInvalidState(info.GetIsolate(), "the session already has a stream");
    return;
  }
  session->AttachToStream(stream);
}

// Feeds bytes that were read elsewhere, for instance before the session took over the connection,
// through the same two calls a stream would make. Script thus sees no difference between injected
// and received input.
void InjectInput(const Info& info) {
  std::string bytes;
  // The bytes are copied before anything is processed. Callbacks run while input is read, and they
  // could change or detach the caller's buffer.
  CHECK_ARG_IF(info, 0, ViewBytes(info[0], &bytes), "ArrayBufferView");
  H2Session* session = LiveSession(info);
  if (session == nullptr) return;
  // Input is read as if from the stream the session speaks over.
  if (session->source() == nullptr) {
    ThrowInvalidState(info.GetIsolate(), "the session has no stream");
    return;
  }
  DebugPrint(session, "injecting %zu bytes", bytes.size());
  // Reading can run script that lets go of the session. The reference keeps the object valid until
  // the loop has made its last test.
  StrongRef keep(session);
  size_t offset = 0;
  // Both ends matter: all bytes delivered, or the session destroyed by a callback, after which the
  // remaining input is dropped.
  while (offset < bytes.size() && !session->IsDestroyed()) {
    // The session may offer less room than asked for, so the input goes in pieces. If 100000 bytes
    // arrive and the buffer holds 65536, the first round delivers 65536 and the second 34464.
    uv_buf_t buffer = session->OnStreamAlloc(bytes.size() - offset);
    const size_t length = std::min(bytes.size() - offset, static_cast<size_t>(buffer.len));
    memcpy(buffer.base, bytes.data() + offset, length);
    offset += length;
    // The buffer is handed over with the call and not used here afterwards; the next round asks
    // for a new one.
    session->OnStreamRead(static_cast<ssize_t>(length), buffer);
  }
}

void TeardownSession(const Info& info) {
  H2Session* session = BindingObject::Unwrap<H2Session>(info.This());
  if (session == nullptr || session->library() == nullptr) return;
  uint32_t code;
  if (!info[0]->Uint32Value(info.GetIsolate()->GetCurrentContext()).To(&code)) return;
  // Only the value true sets the second argument; other truthy values such as 1 count as false.
  session->Terminate(code, info[1]->IsTrue());
}

// Queues a GOAWAY with an error code, the last stream id and optional debug data. It does not end
// the session by itself.
void SubmitGoaway(const Info& info) {
  engine::Local<engine::Context> context = info.GetIsolate()->GetCurrentContext();
  uint32_t code;
  int32_t last_id;
  // Conversion can run script and throw, so both numbers are read before the session is looked up:
  // whatever that script did to the session is then seen by LiveSession. On a throw the exception
  // is left pending.
  if (!info[0]->Uint32Value(context).To(&code) || !info[1]->Int32Value(context).To(&last_id)) {
    return;
  }
  std::string data;
  // The result is ignored on purpose of the optional argument: anything but a view leaves the
  // string empty, and the frame goes out without debug data.
  ViewBytes(info[2], &data);
  H2Session* session = LiveSession(info);
  if (session == nullptr) return;
  H2SessionScope scope(session);
  // 0 (or less) stands for the last stream this side processed.
  if (last_id <= 0) last_id = nghttp2_session_get_last_proc_stream_id(session->library());
  DebugPrint(session, "submitting GOAWAY with code %u, last stream %d", code, last_id);
  (void)nghttp2_submit_goaway(session->library(), NGHTTP2_FLAG_NONE, last_id, code,
                              reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// The values come from the shared settings array, as in EncodeSettings; the function is the only
// argument. Script should therefore fill the array directly before this call.
void SubmitSettings(const Info& info) {
  CHECK_ARG(info, 0, IsFunction);
  H2Session* session = BindingObject::Unwrap<H2Session>(info.This());
  if (session == nullptr || session->library() == nullptr) return;
  info.GetReturnValue().Set(session->AddSettings(info[0].As<engine::Function>()));
}

// Arguments are the header list, an options number and three priority values. The answer has two
// forms: the new stream's object, or a negative library error number. Script has to look at the
// type before using it.
void OpenRequest(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  // The list is read before the session is looked up, because reading script values can run script
  // that destroys the session.
  const H2HeaderList headers(isolate, context, info[0]);
  CHECK_ARG_IF(info, 0, headers.valid(), "header list");
  CHECK_ARG(info, 1, IsInt32);
  H2Session* session = LiveSession(info);
  if (session == nullptr) return;
  const nghttp2_priority_spec priority =
      H2PrioritySpec(session->env(), info[2], info[3], info[4]);
  int32_t result = 0;
  // The last argument receives the stream id when the request is accepted and the library's error
  // when it is not.
  H2Stream* stream =
      session->SubmitRequest(&priority, headers, info[1].As<engine::Int32>()->Value(), &result);
  if (stream == nullptr) {
    DebugPrint(session, "request refused: %s", nghttp2_strerror(result));
    // A missing stream without a negative result would otherwise hand script a number that looks
    // like success, so it is reported as an invalid state.
    info.GetReturnValue().Set(result < 0 ? result : NGHTTP2_ERR_INVALID_STATE);
    return;
  }
  DebugPrint(session, "request on stream %d", result);
  info.GetReturnValue().Set(stream->object());
}

void AssignNextStreamId(const Info& info) {
  CHECK_ARG(info, 0, IsInt32);
  H2Session* session = LiveSession(info);
  if (session == nullptr) return;
  // The library takes the id only if it is not below the next one it would use and has the right
  // parity: odd for a client, even for a server. A client whose next id is 5 can move to 101, but
  // not to 100 or 3.
  const int result =
      nghttp2_session_set_next_stream_id(session->library(), info[0].As<engine::Int32>()->Value());
  DebugPrint(session, "next stream id set: %d", result);
  // Script gets a truth value here, not the library's number. A destroyed session gives undefined,
  // which also reads as false.
  info.GetReturnValue().Set(result >= 0);
}

// Sets the window for the whole connection. The windows of single streams are not touched.
void SetReceiveWindow(const Info& info) {
  CHECK_ARG(info, 0, IsInt32);
  H2Session* session = LiveSession(info);
  if (session == nullptr) return;
  H2SessionScope scope(session);
  // Stream id 0 addresses the connection. Raising the window can queue a WINDOW_UPDATE frame,
  // which is why this call needs the scope while AssignNextStreamId, which sends nothing, does
  // without.
  const int result = nghttp2_session_set_local_window_size(
      session->library(), NGHTTP2_FLAG_NONE, 0, info[0].As<engine::Int32>()->Value());
  DebugPrint(session, "receive window set: %d", result);
  info.GetReturnValue().Set(result);
}

// Leaves the count both as the return value and as a property of the session object, so script can
// still read it later. Only the native object is required, so this also works once the library
// session is gone.
void PublishWriteCount(const Info& info) {
  H2Session* session = BindingObject::Unwrap<H2Session>(info.This());
  if (session == nullptr) return;
  engine::Local<engine::Integer> count =
      engine::Integer::NewFromUnsigned(info.GetIsolate(), session->write_count());
  CHECK(session->object()
            ->Set(session->env()->context(), NetName(info.GetIsolate(), "writeCount"), count)
            .FromMaybe(false));
  info.GetReturnValue().Set(count);
}

// Copies the library's counters into the shared state array; script reads them from there by
// index. The array belongs to the binding state, not to this session, so the next session's
// snapshot overwrites it and script must read at once.
void SnapshotSessionState(const Info& info) {
  H2Session* session = BindingObject::Unwrap<H2Session>(info.This());
  // Without a library session the array keeps its old numbers, which may be those of another
  // session.
  if (session == nullptr || session->library() == nullptr) return;
  nghttp2_session* library = session->library();
  double* state = session->binding_state()->session_state();
  state[H2BindingState::kSessionEffectiveLocalWindow] =
      nghttp2_session_get_effective_local_window_size(library);
  state[H2BindingState::kSessionEffectiveReceivedLength] =
      nghttp2_session_get_effective_recv_data_length(library);
  state[H2BindingState::kSessionNextStreamId] = nghttp2_session_get_next_stream_id(library);
  state[H2BindingState::kSessionLocalWindow] = nghttp2_session_get_local_window_size(library);
  state[H2BindingState::kSessionLastProcessedStreamId] =
      nghttp2_session_get_last_proc_stream_id(library);
  state[H2BindingState::kSessionRemoteWindow] = nghttp2_session_get_remote_window_size(library);
  // Sizes are unsigned and may be wider than the integers above, so they are converted explicitly;
  // a double is exact up to 2^53.
  state[H2BindingState::kSessionOutboundQueueSize] =
      static_cast<double>(nghttp2_session_get_outbound_queue_size(library));
  // Deflate is the header table used for sending, inflate the one for receiving; both sizes are in
  // bytes and change as headers pass.
  state[H2BindingState::kSessionDeflateTableSize] =
      static_cast<double>(nghttp2_session_get_hd_deflate_dynamic_table_size(library));
  state[H2BindingState::kSessionInflateTableSize] =
      static_cast<double>(nghttp2_session_get_hd_inflate_dynamic_table_size(library));
}

// The names script calls on a session. The two fetch entries are one template with different
// library getters, so a change in FetchSettings affects both.
const BindingMember kSessionMethods[] = {
    {"submitOrigins", SubmitOrigins},
    {"submitAltService", SubmitAltService},
    {"sendPing", SendPing},
    {"attachStream", AttachStream},
    {"injectInput", InjectInput},
    {"teardown", TeardownSession},
    {"submitGoaway", SubmitGoaway},
    {"submitSettings", SubmitSettings},
    {"openRequest", OpenRequest},
    {"assignNextStreamId", AssignNextStreamId},
    {"setReceiveWindow", SetReceiveWindow},
    {"publishWriteCount", PublishWriteCount},
    {"snapshotState", SnapshotSessionState},
    {"fetchLocalSettings", FetchSettings<nghttp2_session_get_local_settings>},
    {"fetchPeerSettings", FetchSettings<nghttp2_session_get_remote_settings>},
};

// ---- Stream methods ----------------------------------------------------------------

// The receiver's stream while it and its session live, or null.
H2Stream* LiveStream(const Info& info) {
  H2Stream* stream = BindingObject::Unwrap<H2Stream>(info.This());
  // The order of the tests matters: the session pointer is checked for null before the session is
  // asked whether it is destroyed.
  if (stream == nullptr || stream->IsDestroyed() || stream->session() == nullptr ||
      stream->session()->IsDestroyed()) {
    return nullptr;
  }
  return stream;
}

// False, with an exception thrown, when `headers` is no valid list.
bool CheckHeaderArgument(const Info& info, const H2HeaderList& headers) {
  // Exists for the stream methods that take a header list first. They must return right after
  // false, because an exception is then pending.
  if (headers.valid()) return true;
  ThrowArgumentTypeError(info.GetIsolate(), 0, "header list");
  return false;
}

void StreamId(const Info& info) {
  H2Stream* stream = BindingObject::Unwrap<H2Stream>(info.This());
  // The id can still be read after the stream was destroyed, as long as the native object is
  // there.
  if (stream != nullptr) info.GetReturnValue().Set(stream->id());
}

void TeardownStream(const Info& info) {
  H2Stream* stream = BindingObject::Unwrap<H2Stream>(info.This());
  // Goes through without asking whether the stream still lives, so repeated calls reach Teardown,
  // which has to cope with them.
  if (stream != nullptr) stream->Teardown();
}

// Ends the writable side without a request object (an HTTP/2 stream's
// shutdown never waits): 1, or UV_EINVAL for a stream torn down. A true
// argument says that nothing reads the request body (a server then resets
// a request still sending it once the whole answer has left).
void ShutWritable(const Info& info) {
  H2Stream* stream = BindingObject::Unwrap<H2Stream>(info.This());
  // The mark is set before the shutdown, so that it is already in place when DoShutdown finishes
  // the writable side. Only the value true counts.
  if (stream != nullptr && info[0]->IsTrue()) stream->MarkUnread();
  // A null request says that nobody waits for completion; the returned number is all the caller
  // gets.
  const int result = stream == nullptr || stream->IsDestroyed() ? UV_EINVAL
                                                                : stream->DoShutdown(nullptr);
  info.GetReturnValue().Set(result);
}

// The library's answer, not an assertion: a stream that depends on itself
// is refused there.
void SubmitPriority(const Info& info) {
  // The priority values are dependency, weight and exclusive flag, as in HTTP/2's PRIORITY frame.
  // On a stream that no longer lives script gets undefined instead of a library number.
  H2Stream* stream = LiveStream(info);
  if (stream == nullptr) return;
  const nghttp2_priority_spec spec = H2PrioritySpec(stream->env(), info[0], info[1], info[2]);
  info.GetReturnValue().Set(stream->SendPriority(spec, info[3]->BooleanValue(info.GetIsolate())));
}

void SubmitPushPromise(const Info& info) {
  const H2HeaderList headers(info.GetIsolate(), info.GetIsolate()->GetCurrentContext(), info[0]);
  if (!CheckHeaderArgument(info, headers)) return;
  CHECK_ARG(info, 1, IsInt32);
  H2Stream* stream = LiveStream(info);
  if (stream == nullptr) return;
  int32_t result = 0;
  // As with OpenRequest, the last argument carries the library's error out when no stream comes
  // back.
  H2Stream* promised =
      stream->SendPushPromise(headers, info[1].As<engine::Int32>()->Value(), &result);
  if (promised == nullptr) {
    DebugPrint(stream, "push promise refused: %d", result);
    // The same rule as for a refused request: script must get a negative number on failure, even
    // if the library gave none.
    info.GetReturnValue().Set(result < 0 ? result : NGHTTP2_ERR_INVALID_STATE);
    return;
  }
  DebugPrint(stream, "promised stream %d", promised->id());
  // The promised stream is a stream of its own, so script gets its object, not the object of the
  // stream that carried the promise.
  info.GetReturnValue().Set(promised->object());
}

// The sending method is a template argument, so informational headers and trailers share this
// body. Only methods that take just a header list fit; SubmitResponse needs an options number as
// well and is written out.
template <int (H2Stream::*send)(const H2HeaderList&)>
void SubmitHeaders(const Info& info) {
  const H2HeaderList headers(info.GetIsolate(), info.GetIsolate()->GetCurrentContext(), info[0]);
  if (!CheckHeaderArgument(info, headers)) return;
  H2Stream* stream = LiveStream(info);
  if (stream == nullptr) return;
  // Calls the chosen method on this stream and passes its number on unchanged, without turning an
  // error into a throw.
  info.GetReturnValue().Set((stream->*send)(headers));
}

void SubmitResponse(const Info& info) {
  const H2HeaderList headers(info.GetIsolate(), info.GetIsolate()->GetCurrentContext(), info[0]);
  if (!CheckHeaderArgument(info, headers)) return;
  // Checked after the header list, so when both arguments are wrong the header list is the one
  // reported.
  CHECK_ARG(info, 1, IsInt32);
  H2Stream* stream = LiveStream(info);
  if (stream == nullptr) return;
  info.GetReturnValue().Set(stream->SendResponse(headers, info[1].As<engine::Int32>()->Value()));
}

void SubmitReset(const Info& info) {
  // Error codes are unsigned 32-bit numbers on the wire. The code is not compared with the known
  // names, so an unlisted one is sent as it is.
  CHECK_ARG(info, 0, IsUint32);
  H2Stream* stream = LiveStream(info);
  if (stream == nullptr) return;
  stream->SendReset(info[0].As<engine::Uint32>()->Value());
}

// Fills the shared stream array, which the next snapshot of another stream overwrites. When the
// stream has no session, nothing is written and the old numbers stay.
void SnapshotStreamState(const Info& info) {
  H2Stream* stream = BindingObject::Unwrap<H2Stream>(info.This());
  if (stream == nullptr || stream->session() == nullptr) return;
  H2Session* session = stream->session();
  double* state = session->binding_state()->stream_state();
  // The library session is tested first, since looking up the stream needs it.
  nghttp2_stream* entry = session->library() == nullptr ? nullptr : stream->FindLibraryStream();
  if (entry == nullptr) {
    // A stream the library does not know, not yet opened or already dropped, is reported as idle
    // with zeros, so no numbers of an earlier stream are left in the array.
    state[0] = NGHTTP2_STREAM_STATE_IDLE;
    std::fill(state + 1, state + H2BindingState::kStreamStateCount, 0.0);
    return;
  }
  nghttp2_session* library = session->library();
  // From here on the indexes are the layout script reads: state, weight, sum of the dependants'
  // weights, local close, remote close, local window. A change of order must be made on both
  // sides.
  state[0] = nghttp2_stream_get_state(entry);
  state[1] = nghttp2_stream_get_weight(entry);
  state[2] = nghttp2_stream_get_sum_dependency_weight(entry);
  // The two close entries are 1 when that side has ended the stream and 0 when it has not; the
  // library gives -1 for a stream it cannot find.
  state[3] = nghttp2_session_get_stream_local_close(library, stream->id());
  state[4] = nghttp2_session_get_stream_remote_close(library, stream->id());
  state[5] = nghttp2_session_get_stream_local_window_size(library, stream->id());
}

// The names script calls on a stream, next to the general ones that SetUpStreamClass adds.
const BindingMember kStreamMethods[] = {
    {"streamId", StreamId},
    {"teardown", TeardownStream},
    {"shutWritable", ShutWritable},
    {"submitPriority", SubmitPriority},
    {"submitPushPromise", SubmitPushPromise},
    {"submitInformational", SubmitHeaders<&H2Stream::SendInformational>},
    {"submitTrailers", SubmitHeaders<&H2Stream::SendTrailers>},
    {"submitResponse", SubmitResponse},
    {"submitReset", SubmitReset},
    {"snapshotState", SnapshotStreamState},
};

// InstallState stays first, because later members count on the state being there. The field
// constants are byte offsets taken from the struct, so script follows a changed layout by itself.
// The kSessionBit values are positions, not masks: position 2 for pings means the mask 1 << 2,
// which is 4. They are written as plain numbers and must be kept in step with the native side by
// hand.
const BindingMember kMembers[] = {
    BindingInstall(InstallState),
    BindingConstant("kSessionFieldBits", offsetof(H2ScriptFields, bits)),
    BindingConstant("kSessionFieldPriorityListeners",
                    offsetof(H2ScriptFields, priority_listeners)),
    BindingConstant("kSessionFieldFrameErrorListeners",
                    offsetof(H2ScriptFields, frame_error_listeners)),
    BindingConstant("kSessionFieldMaxInvalidFrames", offsetof(H2ScriptFields, max_invalid_frames)),
    BindingConstant("kSessionFieldMaxRejectedStreams",
                    offsetof(H2ScriptFields, max_rejected_streams)),
    BindingConstant("kSessionFieldsSize", sizeof(H2ScriptFields)),
    BindingConstant("kSessionBitListensForRemoteSettings", 0),
    BindingConstant("kSessionBitRemoteSettingsCurrent", 1),
    BindingConstant("kSessionBitListensForPings", 2),
    BindingConstant("kSessionBitListensForAltService", 3),
    {"libraryErrorText", LibraryErrorText, true},
    {"resetDefaultSettings", ResetDefaultSettings},
    {"encodeSettings", EncodeSettings, true},
    {"installCallbacks", InstallCallbacks},
    BindingLazyClass(kH2PingClass),
    BindingLazyClass(kH2SettingsClass),
    BindingClassMember(kH2StreamClass),
    BindingClassMember(kH2SessionClass),
    BindingInstall(InstallErrorCodeNames),
    BindingInstall(InstallConstants),
};

}  // namespace

// The null constructor is why script cannot make a stream itself. kMembers above already refers to
// this object and the next one, so both need a declaration ahead of it, and they stay outside the
// unnamed namespace.
const BindingClass kH2StreamClass = {"Http2Stream",  AsyncResourceWrap::ClassTemplate,
                                     nullptr,        kStreamMethods,
                                     {},             StreamApi::kInternalFieldCount,
                                     SetUpStreamClass, EnvTemplateId::h2_object_template};
// Unlike the stream class it has a constructor, since script creates sessions directly. The fields
// not given here take the defaults of BindingClass.
const BindingClass kH2SessionClass = {"Http2Session", AsyncResourceWrap::ClassTemplate,
                                      H2Session::New, kSessionMethods};

FESK_BINDING(http2, kMembers);

}  // namespace fesk
