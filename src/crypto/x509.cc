// CertificateRecord, CertificateHandle with its 23 methods, message clones,
// parseCertificate and the host-check constants of the crypto binding; see
// x509.h.
//
// Choices: arguments the built-in script should already have refused
// (wrong types, a key of the wrong kind) throw ERR_INVALID_ARG_TYPE instead
// of aborting. getPublicKey of a certificate whose key OpenSSL cannot
// decode throws OpenSSL's error (ERR_OSSL_..., or
// ERR_CRYPTO_OPERATION_FAILED when OpenSSL queued none) instead of making a
// key object without a key.
#include "crypto/x509.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "core/value_bytes.h"
#include "crypto/crypto_bindings.h"
#include "crypto/crypto_errors.h"
#include "crypto/keys.h"
#include "crypto/memory_bio.h"
#include "encoding/buffer_helpers.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

namespace messages {
constexpr char kInvalidName[] = "The name or address contains a NUL character or is malformed";
constexpr char kInvalidIp[] = "The text is not an IPv4 or IPv6 address";
constexpr char kCheckFailed[] = "The certificate check failed";
constexpr char kTransferContext[] =
    "A certificate can only be received in the context of its environment";
constexpr char kNoPublicKey[] = "The certificate's public key could not be read";
}  // namespace messages

// A stack that borrows its certificates.
void FreeStackOnly(STACK_OF(X509) * stack) { sk_X509_free(stack); }
using X509StackPtr = OpenSslPtr<STACK_OF(X509), FreeStackOnly>;

// Null when the receiver holds no CertificateHandle. Each method tests for that and returns before
// it touches the certificate, and a new method must do the same.
CertificateHandle* Receiver(const Info& info) {
  return BindingObject::Unwrap<CertificateHandle>(info.This());
}

// Running out of memory fails the CHECK here, so callers use the BIO without a null test of their
// own.
BioPtr NewMemoryBio() {
  BioPtr bio(BIO_new(BIO_s_mem()));
  CHECK_NOT_NULL(bio.get());
  return bio;
}

// An empty `value` leaves the return value unset: the script sees the pending exception if the
// getter left one, otherwise undefined.
void Return(const Info& info, engine::MaybeLocal<engine::Value> value) {
  engine::Local<engine::Value> result;
  if (value.ToLocal(&result)) info.GetReturnValue().Set(result);
}

using BioGetter = engine::MaybeLocal<engine::Value> (*)(Environment*, BIO*, X509*);

// The getter is a template argument, so each instance is a plain callback that fits a row of
// kMethods. The BIO is a scratch buffer that lives for one call. Helpers without a BIO parameter
// do not match BioGetter and have their own methods below.
template <BioGetter getter>
void TextMethod(const Info& info) {
  CertificateHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  BioPtr bio = NewMemoryBio();
  Return(info, getter(GetCallerEnvironment(info), bio.get(), handle->cert()));
}

// Takes the function that yields the digest, not the digest itself: EVP_sha256 is a constant the
// compiler can put in a template argument, while the pointer it returns is known only at run time.
template <const EVP_MD* (*digest)()>
void Fingerprint(const Info& info) {
  CertificateHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  Return(info, GetCertificateFingerprint(GetCallerEnvironment(info), digest(), handle->cert()));
}

void GetExtKeyUsageMethod(const Info& info) {
  CertificateHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  Return(info, GetExtKeyUsage(GetCallerEnvironment(info), handle->cert()));
}

void GetSerialNumber(const Info& info) {
  CertificateHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  Return(info, GetSerialNumberText(GetCallerEnvironment(info), handle->cert()));
}

void ToPem(const Info& info) {
  CertificateHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  BioPtr bio = NewMemoryBio();
  // A failed write throws nothing: the method answers undefined, and the queue is emptied so that
  // a later call does not report this error as its own.
  if (PEM_write_bio_X509(bio.get(), handle->cert()) == 0) {
    ERR_clear_error();
    return;
  }
  Return(info, MemoryBioToString(GetCallerEnvironment(info), bio.get()));
}

void ToDer(const Info& info) {
  CertificateHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  Return(info, GetCertificateDer(GetCallerEnvironment(info), handle->cert()));
}

void GetPublicKey(const Info& info) {
  CertificateHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  Environment* env = GetCallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  // The call returns a reference of its own, which passes to the KeyRecord below; nothing in this
  // method frees it.
  EVP_PKEY* key = X509_get_pubkey(handle->cert());
  if (key == nullptr) {
    // Takes the oldest queued error. Zero means that the queue was empty, in which case the coded
    // error below carries the message alone.
    const unsigned long code = ERR_get_error();
    if (code != 0) {
      ThrowCryptoError(isolate, code, messages::kNoPublicKey);
      ERR_clear_error();
    } else {
      isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoOperationFailed, "%s",
                                             messages::kNoPublicKey));
    }
    return;
  }
  std::shared_ptr<KeyData> data = KeyData::CreateAsymmetric(KeyType::kPublic, KeyRecord(key));
  engine::Local<engine::Object> object;
  if (KeyHandle::Create(env, std::move(data)).ToLocal(&object)) {
    info.GetReturnValue().Set(object);
  }
}

void IsCa(const Info& info) {
  CertificateHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  // X509_check_ca has several nonzero answers. Only 1, a version 3 certificate whose basic
  // constraints mark it as a CA, counts here; 3, a self-signed version 1 certificate, gives false.
  info.GetReturnValue().Set(X509_check_ca(handle->cert()) == 1);
}

enum class Check { kHost, kEmail, kIp };

// One body for three checks, chosen at compile time by `kind`. They share OpenSSL's result
// convention: 1 is a match, 0 is no match, -2 is malformed input, and other values are internal
// failures. The script gets a string for a match, undefined for no match and an exception for the
// rest.
template <Check kind>
void CheckName(const Info& info) {
  CertificateHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  CHECK_ARG(info, 0, IsString);
  CHECK_ARG(info, 1, IsUint32);
  engine::Isolate* isolate = info.GetIsolate();
  Utf8Text name(isolate, info[0]);
  const unsigned int flags = info[1].As<engine::Uint32>()->Value();
  // Only the host check can fill this in. For e-mail and IP it stays null, which is how the match
  // case below tells which string to return.
  char* matched = nullptr;
  int result = 0;
  switch (kind) {
    case Check::kHost:
      result = X509_check_host(handle->cert(), *name, name.length(), flags, &matched);
      break;
    case Check::kEmail:
      result = X509_check_email(handle->cert(), *name, name.length(), flags);
      break;
    case Check::kIp:
      result = X509_check_ip_asc(handle->cert(), *name, flags);
      break;
  }
  // The result code alone decides what happens next, so queued errors can be dropped here, before
  // the branches return.
  ERR_clear_error();
  // OpenSSL's copy of the name it matched, freed on every path.
  std::unique_ptr<char, void (*)(char*)> match(matched, [](char* p) { OPENSSL_free(p); });
  switch (result) {
    case 1:
      // A host match returns the name found in the certificate, which may differ from the one
      // asked for: a host covered by a wildcard entry gets the wildcard text back. Without such a
      // name the argument itself is returned.
      if (match) {
        engine::Local<engine::String> text;
        if (engine::String::NewFromUtf8(isolate, match.get()).ToLocal(&text)) {
          info.GetReturnValue().Set(text);
        }
        return;
      }
      info.GetReturnValue().Set(info[0]);
      return;
    // No match is an ordinary answer: the return value stays unset and nothing is thrown.
    case 0:
      return;
    case -2:
      isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kInvalidArgValue, "%s",
                                             kind == Check::kIp ? messages::kInvalidIp
                                                                : messages::kInvalidName));
      return;
    default:
      isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoOperationFailed, "%s",
                                             messages::kCheckFailed));
      return;
  }
}

void CheckIssued(const Info& info) {
  CertificateHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  CertificateHandle* issuer = BindingObject::Unwrap<CertificateHandle>(info[0]);
  if (issuer == nullptr) return ThrowArgumentTypeError(info.GetIsolate(), 0, "CertificateHandle");
  // The issuer comes first and the receiver second; swapped, the question would be reversed.
  // OpenSSL compares names, key identifiers and key usage here but does not verify the signature,
  // which is the task of verifySignature.
  const int result = X509_check_issued(issuer->cert(), handle->cert());
  ERR_clear_error();
  // X509_V_OK is 0, so a plain truth test of `result` would give the opposite answer.
  info.GetReturnValue().Set(result == X509_V_OK);
}

// The key record of a key handle argument of `type`, or an empty record
// after throwing.
KeyRecord KeyArgument(const Info& info, KeyType type) {
  // The last argument is a mask with one bit per key type. Only the bit of `type` is set, so a
  // type with enum value 1 would give mask 2 and a key of another type is refused.
  KeyHandle* key = KeyHandle::FromArgument(info, 0, 1u << static_cast<int>(type));
  if (key == nullptr) return KeyRecord();
  return key->Data()->GetAsymmetricKey();
}

void CheckPrivateKey(const Info& info) {
  CertificateHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  KeyRecord record = KeyArgument(info, KeyType::kPrivate);
  if (!record.HasKey()) return;
  // Compares the public part of the given key with the public key in the certificate. A mismatch
  // also queues an OpenSSL error, hence the clearing afterwards.
  const int result = X509_check_private_key(handle->cert(), record.get());
  ERR_clear_error();
  info.GetReturnValue().Set(result == 1);
}

void VerifySignature(const Info& info) {
  CertificateHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  KeyRecord record = KeyArgument(info, KeyType::kPublic);
  if (!record.HasKey()) return;
  const int result = X509_verify(handle->cert(), record.get());
  ERR_clear_error();
  // X509_verify answers 1 for a good signature, 0 for a bad one and a negative number when it
  // could not check. The last two both become false. Dates, names and CA status play no part.
  info.GetReturnValue().Set(result > 0);
}

void ToDescriptionObject(const Info& info) {
  CertificateHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  engine::Local<engine::Object> object;
  if (CertificateToObject(GetCallerEnvironment(info), handle->cert()).ToLocal(&object)) {
    info.GetReturnValue().Set(object);
  }
}

void GetIssuerCertificate(const Info& info) {
  CertificateHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  CertificateHandle* issuer = handle->issuer();
  // Undefined for the last certificate of a chain and for handles made without one, such as those
  // from parseCertificate. Otherwise repeated calls return the same object, because the handle
  // keeps its issuer.
  if (issuer == nullptr || !issuer->has_object()) return;
  info.GetReturnValue().Set(issuer->object());
}

// (view holding PEM or DER)
void ParseCertificate(const Info& info) {
  CHECK_ARG(info, 0, IsArrayBufferView);
  Environment* env = GetCallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Value> input = info[0];
  BioPtr bio = MakeBioFromValue(env, input);
  if (!bio) {
    ThrowCryptoError(isolate, ERR_get_error());
    ERR_clear_error();
    return;
  }
  // The callback answers a passphrase request with length 0. With no callback OpenSSL would fall
  // back to its default one, which prompts on the terminal and would block the process.
  X509Ptr cert(PEM_read_bio_X509_AUX(bio.get(), nullptr, [](char*, int, int, void*) { return 0; },
                                     nullptr));
  if (!cert) {
    // The PEM reader's errors are still queued at this point. The mark lets the pop below remove
    // only what the DER attempt adds, so if both formats fail the script is told about the PEM
    // failure.
    ERR_set_mark();
    const unsigned char* data = reinterpret_cast<const unsigned char*>(BufferData(input));
    const size_t length = BufferLength(input);
    // `long` has 32 bits on some platforms, so the size is tested before the cast: 2147483647
    // bytes are tried, 2147483648 are not, and the PEM error is then reported. d2i_X509 advances
    // `data`, which is a local pointer, so the input view is unaffected.
    if (length <= 0x7fffffff) cert.reset(d2i_X509(nullptr, &data, static_cast<long>(length)));
    ERR_pop_to_mark();
  }
  if (!cert) {
    // The oldest error: the PEM reader's.
    ThrowCryptoError(isolate, ERR_get_error());
    ERR_clear_error();
    return;
  }
  // Needed after success too: a certificate read as DER leaves the error of the failed PEM attempt
  // in the queue.
  ERR_clear_error();
  engine::Local<engine::Object> object;
  if (CertificateHandle::FromX509(env, std::move(cert)).ToLocal(&object)) {
    info.GetReturnValue().Set(object);
  }
}

const BindingMethod kMethods[] = {
    {"getSubject", TextMethod<GetSubjectText>},
    {"getSubjectAltNames", TextMethod<GetSubjectAltNameText>},
    {"getInfoAccess", TextMethod<GetInfoAccessText>},
    {"getIssuer", TextMethod<GetIssuerText>},
    {"getValidTo", TextMethod<GetValidToText>},
    {"getValidFrom", TextMethod<GetValidFromText>},
    {"getSha1Fingerprint", Fingerprint<EVP_sha1>},
    {"getSha256Fingerprint", Fingerprint<EVP_sha256>},
    {"getSha512Fingerprint", Fingerprint<EVP_sha512>},
    {"getExtKeyUsage", GetExtKeyUsageMethod},
    {"getSerialNumber", GetSerialNumber},
    {"toPem", ToPem},
    {"toDer", ToDer},
    {"getPublicKey", GetPublicKey},
    {"isCa", IsCa},
    {"checkHost", CheckName<Check::kHost>},
    {"checkEmail", CheckName<Check::kEmail>},
    {"checkIp", CheckName<Check::kIp>},
    {"checkIssued", CheckIssued},
    {"checkPrivateKey", CheckPrivateKey},
    {"verifySignature", VerifySignature},
    {"toDescriptionObject", ToDescriptionObject},
    {"getIssuerCertificate", GetIssuerCertificate},
};

// Bit flags for the second argument of checkHost, checkEmail and checkIp, which hand it to OpenSSL
// unchanged; scripts combine them with a bitwise or.
const BindingMember kCheckFlags[] = {
    BindingConstant("X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT", X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT),
    BindingConstant("X509_CHECK_FLAG_NEVER_CHECK_SUBJECT", X509_CHECK_FLAG_NEVER_CHECK_SUBJECT),
    BindingConstant("X509_CHECK_FLAG_NO_WILDCARDS", X509_CHECK_FLAG_NO_WILDCARDS),
    BindingConstant("X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS", X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS),
    BindingConstant("X509_CHECK_FLAG_MULTI_LABEL_WILDCARDS", X509_CHECK_FLAG_MULTI_LABEL_WILDCARDS),
    BindingConstant("X509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS", X509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS),
};

// Made on first use, by parseCertificate or a TLS socket.
const BindingClass kCertificateClass = {
    "CertificateHandle", BindingObject::ClassTemplate, nullptr, kMethods, {}, 1, nullptr,
    EnvTemplateId::certificate_handle_template};

}  // namespace

void CertificateRecord::MemoryInfo(MemoryGraph* graph) const {
  // With a null output i2d_X509 writes nothing and returns the length of the DER form, used here
  // as an estimate of the memory held. A negative result means failure and adds no vertex.
  const int size = i2d_X509(cert_.get(), nullptr);
  if (size > 0) graph->AddVertex("cert", static_cast<size_t>(size), "X509");
}

// Builds the issuer links by recursion through FromX509 and New, one level per certificate. For a
// chain A, B, C this handle duplicates A and passes on B, C; A's handle duplicates B and passes on
// C; C gets an empty stack, which ends the recursion.
CertificateHandle::CertificateHandle(Environment* env, engine::Local<engine::Object> object,
                                     std::shared_ptr<CertificateRecord> record,
                                     STACK_OF(X509) * issuer_chain)
    : BindingObject(env, object), record_(std::move(record)) {
  MakeWeak();
  if (issuer_chain == nullptr || sk_X509_num(issuer_chain) == 0) return;
  // Duplicated because the chain stays the caller's. If the copy fails, the handle is still usable
  // and simply has no issuer.
  X509Ptr next(X509_dup(sk_X509_value(issuer_chain, 0)));
  if (!next) return;
  // The rest of the chain, borrowed for the issuer's own construction.
  X509StackPtr rest(sk_X509_new_null());
  CHECK_NOT_NULL(rest.get());
  // Starts at 1, since entry 0 has just become `next`. The entries are borrowed, and freeing
  // `rest` releases the stack but not the certificates.
  for (int i = 1; i < sk_X509_num(issuer_chain); i++) {
    CHECK_NE(sk_X509_push(rest.get(), sk_X509_value(issuer_chain, i)), 0);
  }
  engine::Local<engine::Object> issuer;
  // A constructor cannot return a failure, so an engine failure while making the issuer stops the
  // process here, unlike in New, which returns an empty result.
  CHECK(FromX509(env, std::move(next), rest.get()).ToLocal(&issuer));
  // This reference keeps the issuer's object alive as long as this handle exists, even when no
  // script holds it.
  issuer_.Reset(BindingObject::Unwrap(issuer));
}

engine::Local<engine::FunctionTemplate> CertificateHandle::GetTemplate(Environment* env) {
  return KeptClassTemplate(env, kCertificateClass);
}

engine::MaybeLocal<engine::Object> CertificateHandle::New(
    Environment* env, std::shared_ptr<CertificateRecord> record, STACK_OF(X509) * issuer_chain) {
  engine::Local<engine::Function> constructor;
  if (!GetTemplate(env)->GetFunction(env->context()).ToLocal(&constructor)) return {};
  engine::Local<engine::Object> object;
  if (!constructor->NewInstance(env->context(), 0, nullptr).ToLocal(&object)) return {};
  // The pointer is not stored here: the handle is bound to `object` through its BindingObject
  // base, and Unwrap finds it again from there.
  new CertificateHandle(env, object, std::move(record), issuer_chain);
  return object;
}

engine::MaybeLocal<engine::Object> CertificateHandle::FromX509(Environment* env, X509Ptr cert,
                                                               STACK_OF(X509) * issuer_chain) {
  // Wraps the certificate in a new record. Code that already has a record calls New directly and
  // shares it, as message clones do.
  return New(env, std::make_shared<CertificateRecord>(std::move(cert)), issuer_chain);
}

engine::MaybeLocal<engine::Object> CertificateHandle::GetOwnCertificate(Environment* env,
                                                                        SSL* ssl) {
  // Borrowed from the connection, hence the duplicate on the next line. Without a certificate the
  // result is empty and no exception is raised here.
  X509* own = SSL_get_certificate(ssl);
  X509Ptr copy(own == nullptr ? nullptr : X509_dup(own));
  engine::MaybeLocal<engine::Object> result;
  if (copy) result = FromX509(env, std::move(copy));
  ERR_clear_error();
  return result;
}

engine::MaybeLocal<engine::Object> CertificateHandle::GetPeerCertificate(Environment* env,
                                                                         SSL* ssl,
                                                                         bool server_side) {
  engine::MaybeLocal<engine::Object> result;
  // The stack belongs to the connection, and its content depends on the end. For a peer that sent
  // L, I, R, a client sees L, I, R, while a server sees only I, R and must fetch L separately.
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
  // A client's chain starts with the peer's certificate, but a resumed
  // session keeps only that certificate and no chain.
  const bool no_chain = chain == nullptr || sk_X509_num(chain) == 0;
  // This call returns a counted reference, so the pointer may free it without a duplicate. It is
  // skipped for a client with a chain, where entry 0 is the same certificate.
  X509Ptr leaf(server_side || no_chain ? SSL_get1_peer_certificate(ssl) : nullptr);
  if (leaf) {
    // `chain` holds only the certificates after the leaf here, or is null or empty, which the
    // constructor treats as having no issuer.
    result = FromX509(env, std::move(leaf), chain);
  } else if (chain != nullptr && sk_X509_num(chain) > 0) {
    X509Ptr first(X509_dup(sk_X509_value(chain, 0)));
    X509StackPtr rest(sk_X509_new_null());
    // Running out of memory on this path gives an empty result rather than stopping the process.
    if (first && rest) {
      bool pushed = true;
      for (int i = 1; pushed && i < sk_X509_num(chain); i++) {
        pushed = sk_X509_push(rest.get(), sk_X509_value(chain, i)) != 0;
      }
      if (pushed) result = FromX509(env, std::move(first), rest.get());
    }
  }
  ERR_clear_error();
  return result;
}

std::unique_ptr<TransferData> CertificateHandle::CloneForMessage() const {
  // Only the record travels, by shared reference and without copying the certificate. The issuer
  // is left behind, so getIssuerCertificate on the received handle returns undefined.
  return std::make_unique<CertificateTransferData>(record_);
}

void CertificateHandle::MemoryInfo(MemoryGraph* graph) const {
  graph->TrackField("record", record_.get());
}

StrongRef CertificateTransferData::Deserialize(Environment* env,
                                               engine::Local<engine::Context> context) {
  engine::Isolate* isolate = env->isolate();
  // New creates objects in the environment's main context, so a message received in another
  // context is refused before anything is made.
  if (context != env->context()) {
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kTransferContextMismatch, "%s",
                                           messages::kTransferContext));
    return StrongRef();
  }
  engine::Local<engine::Object> object;
  if (!CertificateHandle::New(env, record_).ToLocal(&object)) return StrongRef();
  // The handle is weak, so the returned reference is what keeps the new object alive until the
  // receiver has taken it over.
  return StrongRef(BindingObject::Unwrap(object));
}

namespace {

const BindingMember kMembers[] = {
    BindingLazyClass(kCertificateClass),
    {"parseCertificate", ParseCertificate},
    BindingInclude(kCheckFlags),
};

}  // namespace

const BindingTable kCertificateMembers = kMembers;

}  // namespace fesk
