// Key readers and writers over call arguments; see key_io.h.
//
// Choices: OpenSSL's legacy PKCS#1 and SEC1 writers are used as they are
// (their deprecation warnings are off for the crypto sources). A present
// but empty passphrase encrypts with the empty passphrase instead of
// letting OpenSSL prompt.
#include "crypto/key_io.h"

#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/value_bytes.h"
#include "crypto/crypto_errors.h"
#include "crypto/crypto_util.h"
#include "crypto/openssl_ptr.h"
#include "encoding/buffer_helpers.h"
#include "encoding/byte_encoding.h"

namespace fesk {

namespace {

// Upper bound for byte counts that are later cast to int or long for OpenSSL. The checks below use
// a plain greater-than, so exactly 0x7fffffff bytes still pass.
constexpr size_t kMaxInt = 0x7fffffff;

// An index past the end reads as undefined, so the parsers treat an omitted trailing argument and
// an explicit undefined alike.
engine::Local<engine::Value> Arg(const KeyArgs& args, int index) {
  if (index >= args.Length()) return engine::Undefined(args.GetIsolate());
  return args[index];
}

// The message goes through "%s", so a percent sign inside it is never taken as a format directive.
void ThrowCoded(engine::Isolate* isolate, ErrorCode code, const char* message) {
  isolate->ThrowException(MakeCodedError(isolate, code, "%s", message));
}

// Allocation is checked here, so the serializers use the result without a null test of their own.
BioPtr MemoryBio() {
  BioPtr bio(BIO_new(BIO_s_mem()));
  CHECK(bio);
  return bio;
}

// The DER header rule of the two peeks: the content's length and where it
// starts; false when the bytes are no SEQUENCE.
bool DerSequenceContent(const uint8_t* data, size_t size, size_t* content_size,
                        size_t* header) {
  // 0x30 is the DER tag of a SEQUENCE. Two bytes are the least that hold a tag and a length, so
  // the size test must come before both reads.
  if (size < 2 || data[0] != 0x30) return false;
  const uint8_t first = data[1];
  // Short form: a byte below 0x80 is the length itself. It is clamped to the bytes present, so for
  // 30 05 02 01 00 the stated 5 becomes 3 and the header is 2.
  if (first < 0x80) {
    *content_size = std::min<size_t>(first, size - 2);
    *header = 2;
    return true;
  }
  // Long form: the low seven bits count the length bytes that follow. For 30 82 04 A4, n is 2, the
  // length is 0x04A4 (1188) and the header is 4 bytes.
  const size_t n = first & 0x7f;
  // The length bytes must lie inside the input, and more than eight would not fit the 64-bit
  // accumulator. A count of zero passes with length 0, and both peeks then answer false for lack
  // of content.
  if (n + 2 > size || n > 8) return false;
  uint64_t length = 0;
  for (size_t i = 0; i < n; i++) length = (length << 8) | data[2 + i];
  *content_size = static_cast<size_t>(std::min<uint64_t>(length, size - n - 2));
  *header = n + 2;
  return true;
}

// A PKCS#1 private key opens with a small version INTEGER (02 01 00 or 02 01 01), while a public
// key opens with its modulus. This only peeks at the start; the real decoder still has to accept
// the rest.
bool IsRsaPrivateKeyDer(const uint8_t* data, size_t size) {
  size_t content;
  size_t header;
  if (!DerSequenceContent(data, size, &content, &header)) return false;
  const uint8_t* body = data + header;
  // The content size is clamped to the input, so requiring three bytes of it keeps the reads of
  // body[0] to body[2] in bounds.
  return content >= 3 && body[0] == 0x02 && body[1] == 0x01 && (body[2] == 0 || body[2] == 1);
}

// Plain PKCS#8 starts with a version INTEGER (tag 0x02), the encrypted form with an algorithm
// SEQUENCE. Bytes that are no SEQUENCE at all answer false, so they go to the plain decoder, which
// then rejects them.
bool IsEncryptedPkcs8Der(const uint8_t* data, size_t size) {
  size_t content;
  size_t header;
  if (!DerSequenceContent(data, size, &content, &header)) return false;
  return content >= 1 && data[header] != 0x02;
}

// Turns a parse result into a record or a thrown error.
KeyRecord RecordFromParse(engine::Isolate* isolate, KeyParseResult result, EVP_PKEY* key,
                          const char* failure) {
  // Each branch but kOk throws and returns an empty record, so callers can return the result as it
  // is.
  switch (result) {
    case KeyParseResult::kOk:
      CHECK_NOT_NULL(key);
      return KeyRecord(key);
    case KeyParseResult::kNeedPassphrase:
      ThrowCoded(isolate, ErrorCode::kMissingPassphrase, key_messages::kMissingPassphrase);
      return KeyRecord();
    // Both kFailed and kNotRecognised land here. ERR_get_error takes the oldest queued error, so
    // the readers must leave their parse errors on the queue.
    default:
      ThrowCryptoError(isolate, ERR_get_error(), failure);
      return KeyRecord();
  }
}

// One PEM label tried by the public-key reader.
KeyParseResult TryReadPemPublicKey(EVP_PKEY** out, BIO* bio, const char* label,
                                   EVP_PKEY* (*parse)(const unsigned char** bytes, long length)) {
  unsigned char* der = nullptr;
  long length = 0;
  // The mark lets the errors of a label that was not found be dropped, so an unsuccessful attempt
  // leaves nothing behind for the next label or for the private-key fallback.
  ERR_set_mark();
  if (PEM_bytes_read_bio(&der, &length, nullptr, label, bio, nullptr, nullptr) != 1) {
    ERR_pop_to_mark();
    return KeyParseResult::kNotRecognised;
  }
  // Popped before the parse, not after it: errors from parse must stay queued, because
  // RecordFromParse reports them.
  ERR_pop_to_mark();
  // The d2i functions advance the pointer they are given, so a copy is passed and der still points
  // at the allocation to free.
  const unsigned char* cursor = der;
  *out = parse(&cursor, length);
  OPENSSL_clear_free(der, static_cast<size_t>(length));
  // A label that matched with a body that did not parse is kFailed, not kNotRecognised, which
  // stops the caller from trying further labels.
  return *out != nullptr ? KeyParseResult::kOk : KeyParseResult::kFailed;
}

EVP_PKEY* ParseSpki(const unsigned char** bytes, long length) {
  return d2i_PUBKEY(nullptr, bytes, length);
}

// A PKCS#1 public key holds only modulus and exponent and names no algorithm, so the RSA type has
// to be given to the decoder.
EVP_PKEY* ParseRsaPublic(const unsigned char** bytes, long length) {
  return d2i_PublicKey(EVP_PKEY_RSA, nullptr, bytes, length);
}

// X509_get_pubkey returns a reference of its own, so the key stays valid after the certificate is
// freed on return.
EVP_PKEY* ParseCertificateKey(const unsigned char** bytes, long length) {
  OpenSslPtr<X509, X509_free> certificate(d2i_X509(nullptr, bytes, length));
  return certificate ? X509_get_pubkey(certificate.get()) : nullptr;
}

engine::MaybeLocal<engine::Value> BioContentsToValue(Environment* env, BIO* bio,
                                                     KeyFormat format) {
  BUF_MEM* memory = nullptr;
  // This yields the BIO's own buffer, not a copy. Both branches copy out of it, because the caller
  // frees the BIO soon after.
  BIO_get_mem_ptr(bio, &memory);
  CHECK_NOT_NULL(memory);
  if (format == KeyFormat::kPem) {
    engine::Local<engine::String> text;
    // The length is passed explicitly because the memory of a BIO is not NUL-terminated.
    if (!engine::String::NewFromUtf8(env->isolate(), memory->data, engine::NewStringType::kNormal,
                                     static_cast<int>(memory->length))
             .ToLocal(&text)) {
      return {};
    }
    return text;
  }
  // JWK output never gets here: EncodeKeyResult handles it earlier and EncodingFitsKey refuses it
  // for the serializers.
  CHECK_EQ(static_cast<int>(format), static_cast<int>(KeyFormat::kDer));
  engine::Local<engine::Uint8Array> buffer;
  if (!BufferCopyOf(env, memory->data, memory->length).ToLocal(&buffer)) return {};
  return buffer;
}

// Takes any value, not just strings; FillKeyDetail passes a number. CreateDataProperty defines an
// own property, so a setter on the prototype chain is not run.
engine::Maybe<bool> SetText(engine::Isolate* isolate, engine::Local<engine::Object> target,
                            const char* name, engine::Local<engine::Value> value) {
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  return target->CreateDataProperty(
      context,
      engine::String::NewFromUtf8(isolate, name, engine::NewStringType::kInternalized)
          .ToLocalChecked(),
      value);
}

engine::Maybe<bool> SetBase64Url(engine::Isolate* isolate, engine::Local<engine::Object> target,
                                 const char* name, const uint8_t* data, size_t size) {
  engine::Local<engine::Value> error;
  engine::Local<engine::Value> text;
  if (!EncodeBytes(isolate, reinterpret_cast<const char*>(data), size, ByteEncoding::kBase64Url,
                   &error)
           .ToLocal(&text)) {
    // The encoder hands back its error as a value instead of throwing it, so it is thrown here.
    // When no error value is set, nothing further is thrown.
    if (!error.IsEmpty()) isolate->ThrowException(error);
    return engine::Nothing<bool>();
  }
  return SetText(isolate, target, name, text);
}

// The reverse of GetOkpCurveId; the two lists must be kept in step when a curve is added.
const char* OkpCurveName(int id) {
  switch (id) {
    case EVP_PKEY_ED25519: return "Ed25519";
    case EVP_PKEY_ED448: return "Ed448";
    case EVP_PKEY_X25519: return "X25519";
    case EVP_PKEY_X448: return "X448";
    default: return nullptr;
  }
}

// kty OKP, crv, x and, for private keys, d.
engine::Maybe<bool> ExportOkpJwk(Environment* env, const KeyData& key,
                                 engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  KeyRecord record = key.GetAsymmetricKey();
  EVP_PKEY* pkey = record.get();
  const char* curve = OkpCurveName(EVP_PKEY_get_id(pkey));
  // Holds because kKeyAlgorithmSteps routes only the four ids known to OkpCurveName to this
  // function. A new row using it needs a name there too.
  CHECK_NOT_NULL(curve);
  // Large enough for each of the four curves: the longest raw key is Ed448's at 57 bytes, and the
  // 25519 keys take 32.
  uint8_t bytes[64];
  // In and out value: the buffer's capacity going in, the bytes written coming out.
  size_t length = sizeof(bytes);
  // Members are written straight onto target, so a later failure leaves the earlier ones in place
  // and the caller should drop the object.
  if (SetText(isolate, target, "crv",
              engine::String::NewFromUtf8(isolate, curve).ToLocalChecked())
          .IsNothing()) {
    return engine::Nothing<bool>();
  }
  if (EVP_PKEY_get_raw_public_key(pkey, bytes, &length) != 1) {
    ThrowCryptoError(isolate, ERR_get_error());
    return engine::Nothing<bool>();
  }
  if (SetBase64Url(isolate, target, "x", bytes, length).IsNothing()) {
    return engine::Nothing<bool>();
  }
  if (key.type() == KeyType::kPrivate) {
    // The public read shrank length to the key's size, so the full capacity is restored before the
    // buffer is used again.
    length = sizeof(bytes);
    // Both outcomes are kept in flags instead of returning early, so that the private bytes are
    // wiped from the stack on every path.
    const bool got = EVP_PKEY_get_raw_private_key(pkey, bytes, &length) == 1;
    const bool set = got && SetBase64Url(isolate, target, "d", bytes, length).IsJust();
    OPENSSL_cleanse(bytes, sizeof(bytes));
    if (!set) {
      // Only a failed OpenSSL read is thrown here; when the read worked, the failure came from
      // SetBase64Url, which reports its own.
      if (!got) ThrowCryptoError(isolate, ERR_get_error());
      return engine::Nothing<bool>();
    }
  }
  return SetText(isolate, target, "kty", engine::String::NewFromUtf8(isolate, "OKP")
                                             .ToLocalChecked());
}

// The per-algorithm steps by OpenSSL key id. The RSA, DSA, DH and EC rows
// come with their algorithm files.
const KeyAlgorithmSteps kKeyAlgorithmSteps[] = {
    {EVP_PKEY_ED25519, ExportOkpJwk, nullptr},
    {EVP_PKEY_ED448, ExportOkpJwk, nullptr},
    {EVP_PKEY_X25519, ExportOkpJwk, nullptr},
    {EVP_PKEY_X448, ExportOkpJwk, nullptr},
    {EVP_PKEY_RSA, ExportRsaJwk, GetRsaKeyDetail},
    {EVP_PKEY_RSA_PSS, ExportRsaJwk, GetRsaKeyDetail},
    {EVP_PKEY_DSA, nullptr, GetDsaKeyDetail},
    {EVP_PKEY_DH, nullptr, GetDhKeyDetail},
    {EVP_PKEY_EC, ExportEcJwk, GetEcKeyDetail},
};

// The asymmetric JWK importers by kty.
const JwkImporter kJwkImporters[] = {
    {"RSA", ImportRsaJwk},
    {"EC", ImportEcJwk},
};

}  // namespace

// The result points into the static table and is not to be freed. A row can still hold a null
// function for a step its key type lacks, such as the JWK export of DSA, so callers test the
// member as well as the row.
const KeyAlgorithmSteps* FindKeyAlgorithmSteps(int id) {
  for (const KeyAlgorithmSteps& steps : kKeyAlgorithmSteps) {
    if (steps.id == id) return &steps;
  }
  return nullptr;
}

// The match is exact and case-sensitive, so "rsa" finds nothing. "OKP" and "oct" have no row here
// and also give null.
const JwkImporter* FindJwkImporter(const char* kty) {
  for (const JwkImporter& importer : kJwkImporters) {
    // A row with a null import counts as absent, so a caller that gets a row can call its importer
    // without a further test.
    if (importer.import != nullptr && strcmp(importer.kty, kty) == 0) return &importer;
  }
  return nullptr;
}

namespace {

// Key encoding arguments come from the script half as numbers of the
// enumerations above; a job reached outside it (its constructor is the
// resource's) can pass anything, so each is checked before it is cast.
bool RefuseKeyEncoding(engine::Isolate* isolate) {
  // Returns false so that ReadKeyFormatAndType can throw and return in one statement.
  isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kInvalidArgValue,
                                         "The key format and type are not a known encoding"));
  return false;
}

}  // namespace

// Reads two slots, format then type, and moves *index past them only on success. On failure it has
// thrown and *index still points at the format.
bool ReadKeyFormatAndType(PublicKeyEncoding* config, const KeyArgs& args, int* index,
                          KeyContext context) {
  engine::Isolate* isolate = args.GetIsolate();
  engine::Local<engine::Value> format = Arg(args, *index);
  engine::Local<engine::Value> type = Arg(args, *index + 1);
  if (format->IsUndefined()) {
    // An undefined format asks for a key object instead of bytes. That makes sense only for
    // generation, and a type given beside it would have no effect, so both other cases are
    // refused.
    if (context != KeyContext::kGenerate || !type->IsUndefined()) {
      return RefuseKeyEncoding(isolate);
    }
    config->output_key_object = true;
  } else {
    config->output_key_object = false;
    CHECK_ARG(args, *index, IsInt32, false);
    const int32_t format_number = format.As<engine::Int32>()->Value();
    // JWK is an output of key generation only; export and input take it
    // through their own calls.
    const int32_t last_format = static_cast<int32_t>(
        context == KeyContext::kGenerate ? KeyFormat::kJwk : KeyFormat::kPem);
    // The range test relies on the order of the enumerators: a format is accepted from kDer up to
    // kJwk for generation and up to kPem otherwise. Reordering KeyFormat changes what is let
    // through.
    if (format_number < static_cast<int32_t>(KeyFormat::kDer) || format_number > last_format) {
      return RefuseKeyEncoding(isolate);
    }
    config->format = static_cast<KeyFormat>(format_number);
    if (type->IsInt32()) {
      const int32_t type_number = type.As<engine::Int32>()->Value();
      // This proves only that the number names an encoding. Whether it suits the key is decided
      // later by EncodingFitsKey or by the readers.
      if (type_number < static_cast<int32_t>(KeyEncoding::kPkcs1) ||
          type_number > static_cast<int32_t>(KeyEncoding::kSec1)) {
        return RefuseKeyEncoding(isolate);
      }
      config->type = static_cast<KeyEncoding>(type_number);
    } else {
      // The type may be left out in two cases only: PEM input, whose label tells the encoding, and
      // JWK generation, which has none. DER input without a type is refused here, which is what
      // lets the DER readers CHECK that the type is set.
      if (!((context == KeyContext::kInput && config->format == KeyFormat::kPem) ||
            (context == KeyContext::kGenerate && config->format == KeyFormat::kJwk)) ||
          !type->IsNullOrUndefined()) {
        return RefuseKeyEncoding(isolate);
      }
      config->type.reset();
    }
  }
  *index += 2;
  return true;
}

// An empty result means an exception has been thrown, so the caller should just return.
std::optional<PublicKeyEncoding> ParsePublicKeyEncoding(const KeyArgs& args, int* index,
                                                        KeyContext context) {
  PublicKeyEncoding config;
  if (!ReadKeyFormatAndType(&config, args, index, context)) return std::nullopt;
  return config;
}

// The slots are format, type, cipher (absent for input) and passphrase, so success moves *index by
// three for input and by four otherwise. An empty result means an exception has been thrown.
std::optional<PrivateKeyEncoding> ParsePrivateKeyEncoding(const KeyArgs& args, int* index,
                                                          KeyContext context) {
  engine::Isolate* isolate = args.GetIsolate();
  PrivateKeyEncoding config;
  if (!ReadKeyFormatAndType(&config, args, index, context)) return std::nullopt;
  if (config.output_key_object) {
    // A key object uses neither cipher nor passphrase, but their slots are still skipped so the
    // arguments after them are found in the same place. For generation, an index of 3 is 5 after
    // format and type and 7 here.
    if (context != KeyContext::kInput) *index += 1;
    *index += 1;
    return config;
  }
  if (context != KeyContext::kInput) {
    engine::Local<engine::Value> cipher = Arg(args, *index);
    if (cipher->IsString()) {
      Utf8Text name(isolate, cipher);
      // The cipher belongs to OpenSSL and is not freed. When the slot is null or undefined the
      // field keeps its null default, which means unencrypted output.
      config.cipher = EVP_get_cipherbyname(*name);
      if (config.cipher == nullptr) {
        isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoUnknownCipher,
                                               key_messages::kUnknownCipher, name.ToString()));
        return std::nullopt;
      }
    } else if (!cipher->IsNullOrUndefined()) {
      RefuseKeyEncoding(isolate);
      return std::nullopt;
    }
    *index += 1;
  }
  engine::Local<engine::Value> passphrase = Arg(args, *index);
  if (BufferSourceContents::IsBufferSource(passphrase)) {
    // On output a passphrase without a cipher would be ignored and the key written in the clear,
    // so it is refused. Input has no cipher slot, so there a passphrase may stand alone.
    if (context != KeyContext::kInput && config.cipher == nullptr) {
      RefuseKeyEncoding(isolate);
      return std::nullopt;
    }
    BufferSourceContents contents(isolate, passphrase);
    // SerializePrivateKey later casts this length to int.
    if (contents.size() > kMaxInt) {
      ThrowCoded(isolate, ErrorCode::kOutOfRange, key_messages::kPassphraseTooLong);
      return std::nullopt;
    }
    // An empty passphrase still sets the optional, because the code below tells given from not
    // given by has_value and not by size.
    if (contents.size() == 0) {
      config.passphrase.emplace();
    } else {
      // The copy frees the configuration from the script's buffer, which script could change
      // later. It has one extra byte for a terminating NUL that the recorded size leaves out: 8
      // bytes of passphrase take 9 and report 8.
      auto* copy = static_cast<uint8_t*>(OPENSSL_malloc(contents.size() + 1));
      CHECK_NOT_NULL(copy);
      memcpy(copy, contents.data(), contents.size());
      copy[contents.size()] = 0;
      config.passphrase.emplace(ByteBlock::Allocated(copy, contents.size()));
    }
  } else {
    // A cipher without a passphrase is refused too, since the PEM writers get no callback and
    // OpenSSL would fall back to prompting on the terminal.
    if (!passphrase->IsNullOrUndefined() || config.cipher != nullptr) {
      RefuseKeyEncoding(isolate);
      return std::nullopt;
    }
  }
  *index += 1;
  return config;
}

// On kOk the caller owns *out; otherwise it is null and OpenSSL's errors stay queued for
// RecordFromParse. data must be at most kMaxInt bytes, since size is cast to int below.
KeyParseResult ReadPrivateKey(EVP_PKEY** out, const PrivateKeyEncoding& config,
                              const uint8_t* data, size_t size) {
  // Only this parse's errors may decide the result below.
  ERR_clear_error();
  *out = nullptr;
  // Set on a queue that was just emptied, so everything above the mark comes from this parse.
  ERR_set_mark();
  const ByteBlock* passphrase = config.passphrase ? &*config.passphrase : nullptr;
  // The callback gets the address of this local pointer, so it must be used only while this
  // function runs. The pointer itself is null when no passphrase was given.
  void* user = &passphrase;
  EVP_PKEY* key = nullptr;
  if (config.format == KeyFormat::kPem) {
    // A BIO made this way reads data in place without copying it, so the bytes must stay valid
    // until the parse is done.
    BioPtr bio(BIO_new_mem_buf(data, static_cast<int>(size)));
    if (bio) key = PEM_read_bio_PrivateKey(bio.get(), nullptr, ProvidePassphrase, user);
  } else {
    CHECK_EQ(static_cast<int>(config.format), static_cast<int>(KeyFormat::kDer));
    // ReadKeyFormatAndType refuses DER input without a type, so a config parsed from arguments
    // satisfies this.
    CHECK(config.type.has_value());
    const unsigned char* cursor = data;
    switch (*config.type) {
      case KeyEncoding::kPkcs1:
        key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(size));
        break;
      case KeyEncoding::kPkcs8: {
        BioPtr bio(BIO_new_mem_buf(data, static_cast<int>(size)));
        if (!bio) break;
        // Encrypted and plain PKCS#8 are different structures with different decoders, and the
        // passphrase callback plays a part only in the encrypted one. A passphrase given for a
        // plain key is therefore ignored.
        if (IsEncryptedPkcs8Der(data, size)) {
          key = d2i_PKCS8PrivateKey_bio(bio.get(), nullptr, ProvidePassphrase, user);
        } else {
          OpenSslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(
              d2i_PKCS8_PRIV_KEY_INFO_bio(bio.get(), nullptr));
          // The key gets its own data, so the intermediate PKCS#8 structure can be freed at the
          // end of the block.
          if (info) key = EVP_PKCS82PKEY(info.get());
        }
        break;
      }
      case KeyEncoding::kSec1:
        key = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &cursor, static_cast<long>(size));
        break;
      default:
        // A public encoding: nothing to read a private key with.
        break;
    }
  }
  // OpenSSL's decoders may queue the errors of the formats they tried
  // before the one that fitted; a key that came out drops them.
  if (key != nullptr) {
    ERR_pop_to_mark();
  } else {
    // Removes the mark but keeps the errors above it, which decide the result below and feed the
    // exception.
    ERR_clear_last_mark();
  }
  const unsigned long error = ERR_peek_error();
  // A key is handed out only with an empty error queue. If an error is left beside it, the key is
  // freed here, as *out has not been set yet and nobody else owns it.
  if (error != 0 && key != nullptr) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  if (key != nullptr) {
    *out = key;
    return KeyParseResult::kOk;
  }
  // OpenSSL 3's PEM reader queues the passphrase failure after the
  // provider's cancellation, so both ends of the queue are looked at.
  const auto bad_password = [](unsigned long code) {
    // System errors pack their code differently, so the library and reason fields are compared
    // only for the others.
    return code != 0 && !ERR_SYSTEM_ERROR(code) && ERR_GET_LIB(code) == ERR_LIB_PEM &&
           ERR_GET_REASON(code) == PEM_R_BAD_PASSWORD_READ;
  };
  // Only a passphrase that was not given yields kNeedPassphrase. One that was given but is wrong
  // comes out as kFailed with OpenSSL's own error.
  if (passphrase == nullptr && (bad_password(error) || bad_password(ERR_peek_last_error()))) {
    return KeyParseResult::kNeedPassphrase;
  }
  return KeyParseResult::kFailed;
}

// Returns kNotRecognised when none of the three labels occurs, which tells the caller that a
// private key may still be tried. It does not clear the error queue, so the caller does that
// first.
KeyParseResult ReadPublicKeyPem(EVP_PKEY** out, const uint8_t* data, size_t size) {
  *out = nullptr;
  BioPtr bio(BIO_new_mem_buf(data, static_cast<int>(size)));
  if (!bio) return KeyParseResult::kFailed;
  const struct {
    const char* label;
    EVP_PKEY* (*parse)(const unsigned char**, long);
  } attempts[] = {
      {PEM_STRING_PUBLIC, ParseSpki},
      {PEM_STRING_RSA_PUBLIC, ParseRsaPublic},
      {PEM_STRING_X509, ParseCertificateKey},
  };
  KeyParseResult result = KeyParseResult::kNotRecognised;
  bool first = true;
  for (const auto& attempt : attempts) {
    // A search for a label reads to the end of the input when it finds none, so the BIO is rewound
    // before the next one.
    if (!first) CHECK_GT(BIO_reset(bio.get()), 0);
    first = false;
    result = TryReadPemPublicKey(out, bio.get(), attempt.label, attempt.parse);
    // A found label ends the loop even if its body failed to parse, so a damaged public key is
    // reported as such and not as an unknown format.
    if (result != KeyParseResult::kNotRecognised) break;
  }
  return result;
}

// Both forms take four slots: key bytes, format, type and passphrase, or a key handle and three
// unused ones. Arguments after the key thus have the same position either way. An empty record
// means failure.
KeyRecord GetPrivateKeyFromArgs(const KeyArgs& args, int* index, bool allow_key_handle) {
  engine::Isolate* isolate = args.GetIsolate();
  engine::Local<engine::Value> slot = Arg(args, *index);
  if (slot->IsString() || BufferSourceContents::IsBufferSource(slot)) {
    ByteBlock bytes = ByteBlock::FromStringOrBuffer(isolate, slot);
    *index += 1;
    // Checked before ReadPrivateKey, which casts the size to int.
    if (bytes.size() > kMaxInt) {
      ThrowCoded(isolate, ErrorCode::kOutOfRange, key_messages::kKeyTooLong);
      return KeyRecord();
    }
    std::optional<PrivateKeyEncoding> config =
        ParsePrivateKeyEncoding(args, index, KeyContext::kInput);
    if (!config) return KeyRecord();
    EVP_PKEY* key = nullptr;
    const KeyParseResult result = ReadPrivateKey(&key, *config, bytes.data(), bytes.size());
    return RecordFromParse(isolate, result, key, key_messages::kReadPrivateFailed);
  }
  CHECK_ARG_IF(args, *index, slot->IsObject() && allow_key_handle, "key", KeyRecord());
  KeyHandle* handle = KeyHandle::FromArgument(args, *index, KeyHandle::kPrivateKey);
  if (handle == nullptr) return KeyRecord();
  *index += 4;
  return handle->Data()->GetAsymmetricKey();
}

// Uses the same four slots as GetPrivateKeyFromArgs, but takes strings in no form, only buffers
// and handles. The record may hold a private key, which includes the public half that callers
// wanting a public key need.
KeyRecord GetPublicOrPrivateKeyFromArgs(const KeyArgs& args, int* index) {
  engine::Isolate* isolate = args.GetIsolate();
  engine::Local<engine::Value> slot = Arg(args, *index);
  if (BufferSourceContents::IsBufferSource(slot)) {
    BufferSourceContents bytes(isolate, slot);
    *index += 1;
    if (bytes.size() > kMaxInt) {
      ThrowCoded(isolate, ErrorCode::kOutOfRange, key_messages::kKeyTooLong);
      return KeyRecord();
    }
    std::optional<PrivateKeyEncoding> config =
        ParsePrivateKeyEncoding(args, index, KeyContext::kInput);
    if (!config) return KeyRecord();
    EVP_PKEY* key = nullptr;
    KeyParseResult result;
    if (config->format == KeyFormat::kPem) {
      // ReadPublicKeyPem leaves the queue as it finds it, so stale errors must go first or
      // RecordFromParse could report one of them.
      ERR_clear_error();
      result = ReadPublicKeyPem(&key, bytes.data(), bytes.size());
      // Only input without any public label goes on to the private reader. A public label with a
      // bad body stays kFailed.
      if (result == KeyParseResult::kNotRecognised) {
        result = ReadPrivateKey(&key, *config, bytes.data(), bytes.size());
      }
    } else {
      CHECK(config->type.has_value());
      bool is_public = false;
      switch (*config->type) {
        case KeyEncoding::kPkcs1:
          // The PKCS#1 type covers both RSA structures, so the bytes decide. Content starting 02
          // 01 00 goes to the private reader, anything else to the public one.
          is_public = !IsRsaPrivateKeyDer(bytes.data(), bytes.size());
          break;
        case KeyEncoding::kSpki:
          is_public = true;
          break;
        case KeyEncoding::kPkcs8:
        // Both encodings hold private keys only, so is_public stays false.
        case KeyEncoding::kSec1:
          break;
        default:
          CHECK(false && "unknown key encoding");
      }
      if (is_public) {
        CHECK_EQ(static_cast<int>(config->format), static_cast<int>(KeyFormat::kDer));
        ERR_clear_error();
        const unsigned char* cursor = bytes.data();
        const long length = static_cast<long>(bytes.size());
        key = *config->type == KeyEncoding::kPkcs1
                  ? d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, length)
                  : d2i_PUBKEY(nullptr, &cursor, length);
        result = key != nullptr ? KeyParseResult::kOk : KeyParseResult::kFailed;
      } else {
        result = ReadPrivateKey(&key, *config, bytes.data(), bytes.size());
      }
    }
    return RecordFromParse(isolate, result, key, key_messages::kReadAsymmetricFailed);
  }
  KeyHandle* handle = KeyHandle::FromArgument(args, *index, KeyHandle::kAsymmetricKey);
  if (handle == nullptr) return KeyRecord();
  *index += 4;
  return handle->Data()->GetAsymmetricKey();
}

// Whether `config` can write `key` (the serializers' own assertions below
// then hold); throws when not. The script half only asks for fitting
// encodings, but a job made outside it asks for anything.
[[nodiscard]] bool EncodingFitsKey(Environment* env, EVP_PKEY* key,
                                   const PublicKeyEncoding& config, const EVP_CIPHER* cipher,
                                   bool is_private) {
  // The type has to be known before the switch below reads it. JWK fails here as well, since it is
  // not written through these serializers.
  bool fits = config.type.has_value() &&
              (config.format == KeyFormat::kPem || config.format == KeyFormat::kDer);
  if (fits) {
    const bool pem = config.format == KeyFormat::kPem;
    switch (*config.type) {
      case KeyEncoding::kPkcs1:
        // PKCS#1 and SEC1 have no encrypted DER form; their encryption lives in the PEM headers. A
        // cipher is therefore accepted only with PEM. RSA-PSS keys have a different id and do not
        // fit PKCS#1.
        fits = EVP_PKEY_get_id(key) == EVP_PKEY_RSA && (pem || cipher == nullptr);
        break;
      case KeyEncoding::kSpki:
        fits = !is_private;
        break;
      case KeyEncoding::kPkcs8:
        fits = is_private;
        break;
      case KeyEncoding::kSec1:
        fits = is_private && EVP_PKEY_get_id(key) == EVP_PKEY_EC && (pem || cipher == nullptr);
        break;
      default:
        fits = false;
    }
  }
  if (!fits) {
    env->isolate()->ThrowException(
        MakeCodedError(env->isolate(), ErrorCode::kInvalidArgValue,
                       "The key encoding does not fit a key of this type"));
  }
  return fits;
}

engine::MaybeLocal<engine::Value> SerializePrivateKey(Environment* env, EVP_PKEY* key,
                                                      const PrivateKeyEncoding& config) {
  // Must come first: it turns misfits into exceptions, where the CHECKs further down would treat
  // them as broken invariants.
  if (!EncodingFitsKey(env, key, config, config.cipher, true)) return {};
  BioPtr bio = MemoryBio();
  const unsigned char* pass = nullptr;
  int pass_length = 0;
  static const unsigned char kEmpty[1] = {0};
  if (config.passphrase) {
    // An empty passphrase is passed as a non-null pointer with length 0. A null pointer would tell
    // OpenSSL that none was given and make it ask for one.
    pass = config.passphrase->size() == 0 ? kEmpty : config.passphrase->data();
    pass_length = static_cast<int>(config.passphrase->size());
  }
  CHECK(config.type.has_value());
  const bool pem = config.format == KeyFormat::kPem;
  CHECK(pem || config.format == KeyFormat::kDer);
  int written = 0;
  switch (*config.type) {
    case KeyEncoding::kPkcs1: {
      CHECK_EQ(EVP_PKEY_get_id(key), EVP_PKEY_RSA);
      // get1 adds a reference that the smart pointer drops at the end of the case; the caller's
      // key is not affected.
      OpenSslPtr<RSA, RSA_free> rsa(EVP_PKEY_get1_RSA(key));
      if (pem) {
        written = PEM_write_bio_RSAPrivateKey(bio.get(), rsa.get(), config.cipher, pass,
                                              pass_length, nullptr, nullptr);
      } else {
        CHECK_NULL(config.cipher);
        written = i2d_RSAPrivateKey_bio(bio.get(), rsa.get());
      }
      break;
    }
    case KeyEncoding::kPkcs8:
      // With a null cipher both writers produce the unencrypted PKCS#8 form, so one call serves
      // both cases.
      written = pem ? PEM_write_bio_PKCS8PrivateKey(bio.get(), key, config.cipher,
                                                    reinterpret_cast<const char*>(pass),
                                                    pass_length, nullptr, nullptr)
                    : i2d_PKCS8PrivateKey_bio(bio.get(), key, config.cipher,
                                              reinterpret_cast<const char*>(pass), pass_length,
                                              nullptr, nullptr);
      break;
    case KeyEncoding::kSec1: {
      CHECK_EQ(EVP_PKEY_get_id(key), EVP_PKEY_EC);
      OpenSslPtr<EC_KEY, EC_KEY_free> ec(EVP_PKEY_get1_EC_KEY(key));
      if (pem) {
        written = PEM_write_bio_ECPrivateKey(bio.get(), ec.get(), config.cipher, pass,
                                             pass_length, nullptr, nullptr);
      } else {
        CHECK_NULL(config.cipher);
        written = i2d_ECPrivateKey_bio(bio.get(), ec.get());
      }
      break;
    }
    default:
      CHECK(false && "no private key encoding");
  }
  if (written != 1) {
    ThrowCryptoError(env->isolate(), ERR_get_error(), key_messages::kWriteFailed);
    return {};
  }
  return BioContentsToValue(env, bio.get(), config.format);
}

engine::MaybeLocal<engine::Value> SerializePublicKey(Environment* env, EVP_PKEY* key,
                                                     const PublicKeyEncoding& config) {
  // The null cipher reflects that public keys are not encrypted, so PKCS#1 fits in PEM and DER
  // alike.
  if (!EncodingFitsKey(env, key, config, nullptr, false)) return {};
  BioPtr bio = MemoryBio();
  CHECK(config.type.has_value());
  const bool pem = config.format == KeyFormat::kPem;
  CHECK(pem || config.format == KeyFormat::kDer);
  int written;
  if (*config.type == KeyEncoding::kPkcs1) {
    CHECK_EQ(EVP_PKEY_get_id(key), EVP_PKEY_RSA);
    OpenSslPtr<RSA, RSA_free> rsa(EVP_PKEY_get1_RSA(key));
    written = pem ? PEM_write_bio_RSAPublicKey(bio.get(), rsa.get())
                  : i2d_RSAPublicKey_bio(bio.get(), rsa.get());
  } else {
    // EncodingFitsKey leaves only PKCS#1 and SPKI for a public key, so the other branch can be
    // only this one.
    CHECK(*config.type == KeyEncoding::kSpki);
    written = pem ? PEM_write_bio_PUBKEY(bio.get(), key) : i2d_PUBKEY_bio(bio.get(), key);
  }
  if (written != 1) {
    ThrowCryptoError(env->isolate(), ERR_get_error(), key_messages::kWriteFailed);
    return {};
  }
  return BioContentsToValue(env, bio.get(), config.format);
}

// Reports failure by status and throws nothing, and *out is written only on success. The output is
// always unencrypted DER.
KeyExportStatus ExportPrivateKeyPkcs8(const KeyData& key, ByteBlock* out) {
  CHECK(key.type() == KeyType::kPrivate);
  KeyRecord record = key.GetAsymmetricKey();
  // Held while the key is read. Being declared after record, the lock is released before the
  // record that owns the mutex goes away.
  KeyMutexLock lock(record.mutex());
  BioPtr bio = MemoryBio();
  OpenSslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(EVP_PKEY2PKCS8(record.get()));
  if (!info || i2d_PKCS8_PRIV_KEY_INFO_bio(bio.get(), info.get()) != 1) {
    return KeyExportStatus::kFailed;
  }
  *out = ByteBlock::FromMemoryBio(bio.get());
  return KeyExportStatus::kOk;
}

KeyExportStatus ExportPublicKeySpki(const KeyData& key, ByteBlock* out) {
  // A private key is not accepted, even though an SPKI could be written from one; the caller must
  // pass key data of the public type.
  CHECK(key.type() == KeyType::kPublic);
  KeyRecord record = key.GetAsymmetricKey();
  KeyMutexLock lock(record.mutex());
  BioPtr bio = MemoryBio();
  if (i2d_PUBKEY_bio(bio.get(), record.get()) != 1) return KeyExportStatus::kFailed;
  *out = ByteBlock::FromMemoryBio(bio.get());
  return KeyExportStatus::kOk;
}

namespace {

// Picks one of three outputs in order: a key object, a JWK, or serialized text or bytes. The first
// test matters because format is not set when a key object was asked for. *out is written only on
// success.
engine::Maybe<bool> EncodeKeyResult(Environment* env, const KeyRecord& record, KeyType type,
                                    const PublicKeyEncoding& config,
                                    const PrivateKeyEncoding* private_config,
                                    engine::Local<engine::Value>* out) {
  // No exception is thrown here for an empty record.
  if (!record.HasKey()) return engine::Nothing<bool>();
  if (config.output_key_object) {
    engine::Local<engine::Object> handle;
    if (!KeyHandle::Create(env, KeyData::CreateAsymmetric(type, record)).ToLocal(&handle)) {
      return engine::Nothing<bool>();
    }
    *out = handle;
    return engine::Just(true);
  }
  if (config.format == KeyFormat::kJwk) {
    engine::Local<engine::Object> jwk = engine::Object::New(env->isolate());
    std::shared_ptr<KeyData> data = KeyData::CreateAsymmetric(type, record);
    // The false argument makes an RSA-PSS key fail as unsupported. That case returns Just(false)
    // with the exception already thrown, so it is folded into Nothing like any other failure.
    engine::Maybe<bool> done = ExportJwkMembers(env, *data, jwk, false);
    if (done.IsNothing() || !done.FromJust()) return engine::Nothing<bool>();
    *out = jwk;
    return engine::Just(true);
  }
  engine::MaybeLocal<engine::Value> value =
      private_config != nullptr ? SerializePrivateKey(env, record.get(), *private_config)
                                : SerializePublicKey(env, record.get(), config);
  if (!value.ToLocal(out)) return engine::Nothing<bool>();
  return engine::Just(true);
}

}  // namespace

engine::Maybe<bool> EncodePublicKeyResult(Environment* env, const KeyRecord& record,
                                          const PublicKeyEncoding& config,
                                          engine::Local<engine::Value>* out) {
  return EncodeKeyResult(env, record, KeyType::kPublic, config, nullptr, out);
}

// The config is passed twice: once for the fields shared with public encodings, and once by
// pointer, which selects the private serializer and brings cipher and passphrase.
engine::Maybe<bool> EncodePrivateKeyResult(Environment* env, const KeyRecord& record,
                                           const PrivateKeyEncoding& config,
                                           engine::Local<engine::Value>* out) {
  return EncodeKeyResult(env, record, KeyType::kPrivate, config, &config, out);
}

// The result has three states: Just(true) when the members are set, Just(false) when the key type
// has no JWK form and the exception for that was thrown, and Nothing for other failures. Callers
// must look at the value, not just at IsNothing.
engine::Maybe<bool> ExportJwkMembers(Environment* env, const KeyData& key,
                                     engine::Local<engine::Object> target, bool rsa_pss) {
  engine::Isolate* isolate = env->isolate();
  if (key.type() == KeyType::kSecret) {
    if (SetText(isolate, target, "kty", engine::String::NewFromUtf8(isolate, "oct")
                                            .ToLocalChecked())
            .IsNothing() ||
        SetBase64Url(isolate, target, "k", key.SymmetricKey(), key.SymmetricKeySize())
            .IsNothing()) {
      return engine::Nothing<bool>();
    }
    return engine::Just(true);
  }
  KeyRecord record = key.GetAsymmetricKey();
  const int id = EVP_PKEY_get_id(record.get());
  // The table has an exporter for RSA-PSS, but it is used only when the caller opts in through
  // rsa_pss; otherwise the key is treated like one without a row.
  const KeyAlgorithmSteps* steps =
      id == EVP_PKEY_RSA_PSS && !rsa_pss ? nullptr : FindKeyAlgorithmSteps(id);
  if (steps == nullptr || steps->export_jwk == nullptr) {
    ThrowCoded(isolate, ErrorCode::kCryptoJwkUnsupportedKeyType,
               key_messages::kJwkUnsupportedKeyType);
    return engine::Just(false);
  }
  return steps->export_jwk(env, key, target);
}

engine::Maybe<bool> FillKeyDetail(Environment* env, const KeyData& key,
                                  engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  if (key.type() == KeyType::kSecret) {
    // The size is converted to double before the multiplication, so it cannot overflow an integer.
    // A 32-byte secret gives 256.
    return SetText(isolate, target, "keyLengthBits",
                   engine::Number::New(isolate, static_cast<double>(key.SymmetricKeySize()) * 8));
  }
  KeyRecord record = key.GetAsymmetricKey();
  const KeyAlgorithmSteps* steps = FindKeyAlgorithmSteps(EVP_PKEY_get_id(record.get()));
  // The OKP rows have a null key_detail, so an Ed25519 key throws here although its row is found.
  if (steps == nullptr || steps->key_detail == nullptr) {
    ThrowCoded(isolate, ErrorCode::kCryptoInvalidKeyType, key_messages::kNoKeyDetail);
    return engine::Nothing<bool>();
  }
  return steps->key_detail(env, key, target);
}

// The caller owns the returned point and must free it with EC_POINT_free. Null has two meanings:
// allocation and length failures have thrown, while bytes that do not decode have not, which
// leaves that error to the caller.
EC_POINT* BufferToEcPoint(Environment* env, const EC_GROUP* group,
                          engine::Local<engine::Value> value) {
  engine::Isolate* isolate = env->isolate();
  OpenSslPtr<EC_POINT, EC_POINT_free> point(EC_POINT_new(group));
  if (!point) {
    ThrowCoded(isolate, ErrorCode::kCryptoOperationFailed, key_messages::kPointAllocation);
    return nullptr;
  }
  BufferSourceContents bytes(isolate, value);
  if (bytes.size() > kMaxInt) {
    ThrowCoded(isolate, ErrorCode::kOutOfRange, key_messages::kKeyTooLong);
    return nullptr;
  }
  // Besides the encoding, OpenSSL checks here that the point lies on the group's curve.
  if (EC_POINT_oct2point(group, point.get(), bytes.data(), bytes.size(), nullptr) != 1) {
    return nullptr;
  }
  return point.release();
}

// Returns 0 for an unknown name, a value none of the four ids has. The match is case-sensitive, so
// "ed25519" gives 0, and name must not be null.
int GetOkpCurveId(const char* name) {
  const struct {
    const char* name;
    int id;
  } curves[] = {
      {"Ed25519", EVP_PKEY_ED25519},
      {"Ed448", EVP_PKEY_ED448},
      {"X25519", EVP_PKEY_X25519},
      {"X448", EVP_PKEY_X448},
  };
  for (const auto& curve : curves) {
    if (strcmp(curve.name, name) == 0) return curve.id;
  }
  return 0;
}

}  // namespace fesk
