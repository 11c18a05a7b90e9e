// Signed public key and challenge (SPKAC): base64 text of a structure that
// holds a public key and a challenge text, signed with the matching private
// key. spkacVerify checks the signature, spkacExportPublicKey gives the key
// as PEM and spkacExportChallenge the challenge's UTF-8 bytes.
//
// Malformed input is an answer, not an error: false, or the empty string
// (also for empty input). Only input of 2^31 bytes or more throws. Each
// function leaves OpenSSL's error queue as it found it, so that a later
// capture does not report a decoding failure that was already answered.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "crypto/byte_block.h"
#include "crypto/crypto_bindings.h"
#include "crypto/crypto_errors.h"
#include "crypto/openssl_ptr.h"
#include "encoding/buffer_helpers.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr size_t kMaxSpkacLength = 0x7fffffff;

// Keeps errors raised in its scope off the queue.
class ErrorQueueMark {
 public:
  ErrorQueueMark() { ERR_set_mark(); }
  ~ErrorQueueMark() { ERR_pop_to_mark(); }
  ErrorQueueMark(const ErrorQueueMark&) = delete;
  ErrorQueueMark& operator=(const ErrorQueueMark&) = delete;
};

// The decoded structure, or null (with the answer for the caller set: the
// empty string for empty input, nothing after throwing).
NetscapeSpkiPtr Decode(const Info& info, bool* answered) {
  engine::Isolate* isolate = info.GetIsolate();
  *answered = true;
  CHECK_ARG_IF(info, 0, BufferSourceContents::IsBufferSource(info[0]), "BufferSource", nullptr);
  BufferSourceContents input(isolate, info[0]);
  if (input.size() == 0) {
    info.GetReturnValue().SetEmptyString();
    return nullptr;
  }
  if (input.size() > kMaxSpkacLength) {
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kOutOfRange, "%s",
                                           crypto_messages::kSpkacTooLarge));
    return nullptr;
  }
  *answered = false;
  return NetscapeSpkiPtr(NETSCAPE_SPKI_b64_decode(reinterpret_cast<const char*>(input.data()),
                                                  static_cast<int>(input.size())));
}

void VerifySpkac(const Info& info) {
  ErrorQueueMark mark;
  bool answered;
  NetscapeSpkiPtr spki = Decode(info, &answered);
  if (answered) return;
  bool valid = false;
  if (spki) {
    EvpPkeyPtr key(X509_PUBKEY_get(spki->spkac->pubkey));
    valid = key && NETSCAPE_SPKI_verify(spki.get(), key.get()) > 0;
  }
  info.GetReturnValue().Set(valid);
}

void ExportSpkacPublicKey(const Info& info) {
  ErrorQueueMark mark;
  bool answered;
  NetscapeSpkiPtr spki = Decode(info, &answered);
  if (answered) return;
  ByteBlock pem;
  if (spki) {
    EvpPkeyPtr key(NETSCAPE_SPKI_get_pubkey(spki.get()));
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (key && bio && PEM_write_bio_PUBKEY(bio.get(), key.get()) > 0) {
      pem = ByteBlock::FromMemoryBio(bio.get());
    }
  }
  if (pem.empty()) {
    info.GetReturnValue().SetEmptyString();
    return;
  }
  engine::Local<engine::Uint8Array> buffer;
  if (pem.ToBuffer(GetCallerEnvironment(info)).ToLocal(&buffer)) {
    info.GetReturnValue().Set(buffer);
  }
}

void ExportSpkacChallenge(const Info& info) {
  ErrorQueueMark mark;
  bool answered;
  NetscapeSpkiPtr spki = Decode(info, &answered);
  if (answered) return;
  unsigned char* text = nullptr;
  const int length = spki ? ASN1_STRING_to_UTF8(&text, spki->spkac->challenge) : -1;
  if (length <= 0) {
    OPENSSL_free(text);
    info.GetReturnValue().SetEmptyString();
    return;
  }
  ByteBlock challenge = ByteBlock::Allocated(text, static_cast<size_t>(length));
  engine::Local<engine::Uint8Array> buffer;
  if (BufferCopyOf(GetCallerEnvironment(info), reinterpret_cast<const char*>(challenge.data()),
                   challenge.size())
          .ToLocal(&buffer)) {
    info.GetReturnValue().Set(buffer);
  }
}

const BindingMethod kMethods[] = {
    {"spkacVerify", VerifySpkac, true},
    {"spkacExportPublicKey", ExportSpkacPublicKey, true},
    {"spkacExportChallenge", ExportSpkacChallenge, true},
};

}  // namespace

const BindingTable kSpkacMembers = kMethods;

}  // namespace fesk
