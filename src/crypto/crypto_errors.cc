// OpenSSL error capture and decoration; see crypto_errors.h.
//
// The code property is "ERR_" + prefix + library tag + reason, the reason
// upper-cased with spaces as underscores. The library comes from the code
// itself (system errors have bit 31 set); a library without a tag gives
// no tag, and the SSL library's errors have no prefix.
#include "crypto/crypto_errors.h"

#include <openssl/err.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/value_bytes.h"

namespace fesk {

namespace {

constexpr char kCodePrefix[] = "OSSL_";
// The slots are prefix, library tag and reason. Prefix and tag bring their own trailing
// underscore, so either can be empty without leaving a doubled one.
constexpr char kCodeFormat[] = "ERR_%s%s%s";
constexpr int kSslLibrary = 20;
constexpr int kSystemLibrary = 2;

// A new tag must end in an underscore, because the reason text follows it directly.
struct LibraryTag {
  int library;
  const char* tag;
};

// OpenSSL's library numbers and the tag each gives its error codes.
constexpr LibraryTag kLibraryTags[] = {
    {2, "SYS_"},     {3, "BN_"},      {4, "RSA_"},     {5, "DH_"},         {6, "EVP_"},
    {7, "BUF_"},     {8, "OBJ_"},     {9, "PEM_"},     {10, "DSA_"},       {11, "X509_"},
    {13, "ASN1_"},   {14, "CONF_"},   {15, "CRYPTO_"}, {16, "EC_"},        {20, "SSL_"},
    {32, "BIO_"},    {33, "PKCS7_"},  {34, "X509V3_"}, {35, "PKCS12_"},    {36, "RAND_"},
    {37, "DSO_"},    {38, "ENGINE_"}, {39, "OCSP_"},   {40, "UI_"},        {41, "COMP_"},
    {42, "ECDSA_"},  {43, "ECDH_"},   {44, "OSSL_STORE_"}, {45, "FIPS_"},  {46, "CMS_"},
    {47, "TS_"},     {48, "HMAC_"},   {50, "CT_"},     {51, "ASYNC_"},     {52, "KDF_"},
    {53, "SM2_"},    {128, "USER_"},
};

// The library number sits above the low 23 bits: 0x03000064 >> 23 is 6, which gives "EVP_". Bit 31
// makes the 32-bit value negative, and such codes map to the system library without the shift. The
// result is never null, so it can go straight into a %s.
const char* LibraryTagOf(unsigned long code) {
  const int library = static_cast<int32_t>(code) < 0 ? kSystemLibrary
                                                     : static_cast<int>(code >> 23);
  for (const LibraryTag& entry : kLibraryTags) {
    if (entry.library == library) return entry.tag;
  }
  return "";
}

// Takes each byte as one Latin-1 character, so no byte sequence is malformed. `text` must not be
// null, since strlen reads it.
engine::MaybeLocal<engine::String> OneByteText(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(text),
                                        engine::NewStringType::kNormal,
                                        static_cast<int>(strlen(text)));
}

// For short fixed property names only: ToLocalChecked aborts the process if the string can't be
// made.
engine::Local<engine::String> Key(engine::Isolate* isolate, const char* name) {
  return engine::String::NewFromUtf8(isolate, name, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

}  // namespace

void CryptoErrorList::Capture() {
  texts_.clear();
  // ERR_get_error removes and returns the earliest error, and 0 once the queue is empty, which
  // ends the loop.
  while (unsigned long code = ERR_get_error()) {
    char buffer[256] = {};
    ERR_error_string_n(code, buffer, sizeof(buffer));
    texts_.emplace_back(buffer);
  }
  // The queue yields A, B, C in the order raised; reversing stores C, B, A, so back() is the first
  // one raised.
  std::reverse(texts_.begin(), texts_.end());
}

engine::MaybeLocal<engine::Value> CryptoErrorList::ToException(
    engine::Isolate* isolate, engine::Local<engine::String> message) const {
  // Works on a copy, so the list stays intact and the method can be const.
  std::vector<std::string> rest = texts_;
  // With texts C, B, A and no message, A becomes the message and C, B the stack. With a message
  // given, all three go on the stack.
  if (message.IsEmpty()) {
    if (rest.empty()) rest.push_back(crypto_messages::kNoOpenSslError);
    const std::string& oldest = rest.back();
    if (!engine::String::NewFromUtf8(isolate, oldest.data(), engine::NewStringType::kNormal,
                                     static_cast<int>(oldest.size()))
             .ToLocal(&message)) {
      return {};
    }
    // Must follow the string's creation, because `oldest` refers to this element. A lone text
    // leaves `rest` empty, so no stack property is added.
    rest.pop_back();
  }
  engine::Local<engine::Value> error = engine::Exception::Error(message);
  if (!rest.empty()) {
    engine::Local<engine::Context> context = isolate->GetCurrentContext();
    engine::Local<engine::Array> stack;
    if (!StringVectorToArray(context, rest, isolate).ToLocal(&stack) ||
        error.As<engine::Object>()
            ->CreateDataProperty(context, Key(isolate, "opensslErrorStack"), stack)
            .IsNothing()) {
      return {};
    }
  }
  return error;
}

void CryptoErrorList::MemoryInfo(MemoryGraph* graph) const {
  size_t bytes = 0;
  for (const std::string& text : texts_) bytes += text.capacity();
  if (bytes != 0) graph->AddVertex("texts", bytes, "texts");
}

std::string CryptoErrorCodeText(unsigned long code) {
  const char* reason = ERR_reason_error_string(code);
  if (reason == nullptr) return "";
  std::string converted = reason;
  for (char& c : converted) {
    // Converts ASCII letters by arithmetic, independent of the locale; digits and punctuation stay
    // as they are.
    c = c == ' ' ? '_' : static_cast<char>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
  }
  const char* tag = LibraryTagOf(code);
  const bool ssl = static_cast<int32_t>(code) >= 0 && (code >> 23) == kSslLibrary;
  char text[128];
  // snprintf cuts an overlong code to 127 characters and still terminates it.
  snprintf(text, sizeof(text), kCodeFormat, ssl ? "" : kCodePrefix, tag, converted.c_str());
  return text;
}

engine::Maybe<bool> DecorateCryptoError(engine::Isolate* isolate,
                                        engine::Local<engine::Object> error, unsigned long code) {
  if (code == 0) return engine::Just(true);
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  const struct {
    const char* name;
    const char* text;
  } fields[] = {
      {"library", ERR_lib_error_string(code)},
      {"function", ERR_func_error_string(code)},
      {"reason", ERR_reason_error_string(code)},
  };
  for (const auto& field : fields) {
    // OpenSSL returns null for a text it doesn't have; that property is then left off.
    if (field.text == nullptr) continue;
    engine::Local<engine::String> value;
    if (!OneByteText(isolate, field.text).ToLocal(&value) ||
        error->CreateDataProperty(context, Key(isolate, field.name), value).IsNothing()) {
      return engine::Nothing<bool>();
    }
  }
  const std::string code_text = CryptoErrorCodeText(code);
  if (!code_text.empty()) {
    engine::Local<engine::String> value;
    if (!OneByteText(isolate, code_text.c_str()).ToLocal(&value) ||
        error->CreateDataProperty(context, Key(isolate, "code"), value).IsNothing()) {
      return engine::Nothing<bool>();
    }
  }
  return engine::Just(true);
}

void ThrowCryptoError(engine::Isolate* isolate, unsigned long code, const char* message) {
  char text[128] = {};
  // A non-zero code takes OpenSSL's text even when the caller passed a message; the message is
  // used only with code 0.
  if (code != 0 || message == nullptr) {
    ERR_error_string_n(code, text, sizeof(text));
    message = text;
  }
  engine::HandleScope scope(isolate);
  engine::Local<engine::String> message_string;
  if (!engine::String::NewFromUtf8(isolate, message).ToLocal(&message_string)) return;
  CryptoErrorList errors;
  // The caller already took `code` off the queue, so it isn't repeated in the stack. Capturing
  // also leaves the queue empty for the next operation.
  errors.Capture();
  engine::Local<engine::Value> exception;
  if (!errors.ToException(isolate, message_string).ToLocal(&exception)) return;
  engine::Local<engine::Object> object;
  // An Error is already an object, so this yields the same one, and decorating it decorates
  // `exception`.
  if (!exception->ToObject(isolate->GetCurrentContext()).ToLocal(&object)) return;
  // On failure the engine's own exception is pending, so nothing further is thrown.
  if (DecorateCryptoError(isolate, object, code).IsNothing()) return;
  isolate->ThrowException(exception);
}

}  // namespace fesk
