// TlsContext; see tls_context.h. Also the root-store functions of the TLS
// binding (listBuiltinRoots, extraRootsLoaded).
//
// The OpenSSL error queue: methods that read PEM input leave nothing behind
// (a PEM reader stops at the end of its input with an error on the queue
// that is no failure), so a later, unrelated ThrowCryptoError does not
// report a stale line.
#include "tls/tls_context.h"

#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "core/script_call_scope.h"
#include "net/stream_api.h"
#include "core/value_bytes.h"
#include "crypto/crypto_errors.h"
#include "crypto/memory_bio.h"
#include "encoding/buffer_helpers.h"
#include "tls/root_store.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// Gives script an object that owns one SSL_CTX and configures it step by step: initContext makes
// the context, and later calls load keys, chains, trust and limits into it. Methods that go
// through Self do nothing before initContext or after a release. Certificates and keys come in
// through memory BIOs, and failures that are reported go out as script exceptions. Two ticket
// callbacks run during handshakes and find their object again through the SSL_CTX's ex data.
// Additions to the trust store go through OwnStore, so that one context does not alter the store
// shared by the process.
constexpr int64_t kExternalSize = 1024;
constexpr char kDhWarning[] = "DH parameter is less than 2048 bits";
constexpr char kCipherFailure[] = "Failed to set ciphers";
constexpr char kKeyFailure[] = "Failed to set the private key";
constexpr char kChainFailure[] = "Failed to set the certificate chain";

// One accepted protocol method name and its version range. A negative min keeps the caller's
// minimum; any other min, and max in every row, replaces the caller's value. A min of 0 stands for
// the lowest version OpenSSL supports.
struct MethodRow {
  const char* name;
  const SSL_METHOD* (*method)();
  int min;
  int max;
};

// Given to the PEM readers that expect no passphrase, because without a callback OpenSSL may
// prompt on the terminal. An encrypted block is tried with an empty passphrase instead.
int NoPassword(char*, int, int, void*) { return 0; }

// Drops one reference on every certificate as well as the stack itself, so whatever was installed
// from the stack must hold references or copies of its own.
void FreeX509Stack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }

// OpenSSL's password prompt answered with the script's passphrase; a
// passphrase that does not fit the prompt's buffer fails the read.
int PassphraseCallback(char* buf, int size, int, void* u) {
  const auto* passphrase = static_cast<const std::string*>(u);
  if (passphrase == nullptr) return 0;
  // An exact fit is allowed, since the length is returned and no terminating NUL is written: with
  // a size of 1024, 1024 bytes pass and 1025 fail.
  if (passphrase->size() > static_cast<size_t>(size)) return -1;
  memcpy(buf, passphrase->data(), passphrase->size());
  return static_cast<int>(passphrase->size());
}

void ThrowCoded(engine::Isolate* isolate, ErrorCode code, const char* message) {
  isolate->ThrowException(NewCodedError(isolate, code, message));
}

// The compatibility ticket callback: AES-128-CBC with HMAC-SHA256 under the
// context's three keys.
int TicketKeyCallback(SSL* ssl, unsigned char* name, unsigned char* iv, EVP_CIPHER_CTX* cipher,
                      HMAC_CTX* hmac, int encrypt) {
  TlsContext* context = TlsContext::FromSsl(ssl);
  if (context == nullptr) return -1;
  if (encrypt) {
    // The name travels in the ticket in clear, and the decrypt call uses it to tell whether these
    // keys made the ticket. Each ticket gets a fresh random IV, which CBC needs.
    memcpy(name, context->ticket_name_, 16);
    if (RAND_bytes(iv, 16) != 1) return -1;
    if (EVP_EncryptInit_ex(cipher, EVP_aes_128_cbc(), nullptr, context->ticket_aes_, iv) != 1) {
      return -1;
    }
  } else {
    // A ticket made under another name, for example before setTicketKeyBlock changed it, gives 0:
    // OpenSSL ignores the ticket and does a full handshake. A -1 would fail the connection
    // instead.
    if (memcmp(name, context->ticket_name_, 16) != 0) return 0;
    if (EVP_DecryptInit_ex(cipher, EVP_aes_128_cbc(), nullptr, context->ticket_aes_, iv) != 1) {
      return -1;
    }
  }
  // OpenSSL does the encryption and the MAC itself with the two contexts keyed here. The 1
  // returned after this accepts a ticket without asking for a new one.
  if (HMAC_Init_ex(hmac, context->ticket_hmac_, 16, EVP_sha256(), nullptr) != 1) return -1;
  return 1;
}

// Positions in the array a script ticket callback returns.
enum TicketResultIndex {
  kTicketResult = 0,
  kTicketHmac = 1,
  kTicketAes = 2,
  kTicketName = 3,
  kTicketIv = 4,
};

// The bytes of element `index` of `result` when it is a view of exactly
// `size` bytes (any size when `size` is 0); false for anything else.
bool TicketPart(engine::Local<engine::Context> context, engine::Local<engine::Array> result,
                uint32_t index, size_t size, std::string* out) {
  engine::Local<engine::Value> value;
  if (!result->Get(context, index).ToLocal(&value) || !IsBufferView(value)) return false;
  if (size != 0 && BufferLength(value) != size) return false;
  // Copied out at once, because reading a later element can run script, which could change or
  // detach the view.
  out->assign(BufferData(value), BufferLength(value));
  return true;
}

// The ticket callback of useScriptTicketKeys: script's onTicketKeys(name,
// iv, encrypt) answers [result, hmac key, aes key, name, iv]. Anything
// malformed in the answer is -1 (a failed handshake), never an abort: the
// answer is whatever script made it.
int ScriptTicketKeyCallback(SSL* ssl, unsigned char* name, unsigned char* iv,
                            EVP_CIPHER_CTX* cipher, HMAC_CTX* hmac, int encrypt) {
  TlsContext* self = TlsContext::FromSsl(ssl);
  if (self == nullptr) return -1;
  Environment* env = self->env();
  engine::Isolate* isolate = env->isolate();
  // OpenSSL calls this from the middle of a handshake, so the function opens its own handle scope
  // and enters the context itself.
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Context::Scope context_scope(context);
  engine::Local<engine::Object> object = self->object();
  // For a new ticket OpenSSL hands over name and IV for the callback to
  // fill, their bytes not yet set: script sees zeros in their place.
  static const char kUnset[16] = {};
  const char* name_in = encrypt ? kUnset : reinterpret_cast<const char*>(name);
  const char* iv_in = encrypt ? kUnset : reinterpret_cast<const char*>(iv);
  engine::Local<engine::Uint8Array> name_copy;
  engine::Local<engine::Uint8Array> iv_copy;
  engine::Local<engine::Value> callback;
  // A throwing getter or a missing onTicketKeys ends up here too, since the handshake has no other
  // keys to fall back on once script has taken over the tickets.
  if (object.IsEmpty() || !BufferCopyOf(env, name_in, 16).ToLocal(&name_copy) ||
      !BufferCopyOf(env, iv_in, 16).ToLocal(&iv_copy) ||
      !object->Get(context, NetName(isolate, "onTicketKeys")).ToLocal(&callback) ||
      !callback->IsFunction()) {
    return -1;
  }
  engine::Local<engine::Value> argv[] = {name_copy, iv_copy,
                                         engine::Boolean::New(isolate, encrypt != 0)};
  // Declared outside the block because it is read after the call scope has closed.
  engine::Local<engine::Value> answer;
  {
    ScriptCallScope call_scope(env, object, AsyncContext{0, 0});
    if (call_scope.failed() ||
        !callback.As<engine::Function>()->Call(context, object, 3, argv).ToLocal(&answer)) {
      return -1;
    }
  }
  if (!answer->IsArray()) return -1;
  engine::Local<engine::Array> result = answer.As<engine::Array>();
  engine::Local<engine::Value> code;
  // The result has to be a 32-bit integer: 1.5 or the string "1" is malformed.
  if (!result->Get(context, kTicketResult).ToLocal(&code) || !code->IsInt32()) return -1;
  const int r = code.As<engine::Int32>()->Value();
  // A negative result is passed on without a look at the keys; 0 and above still need both keys in
  // the answer.
  if (r < 0) return r;
  std::string hmac_key;
  std::string aes_key;
  // HMAC takes a key of any length, so the 0 turns the size check off, while AES-128 needs exactly
  // 16 bytes.
  if (!TicketPart(context, result, kTicketHmac, 0, &hmac_key) ||
      !TicketPart(context, result, kTicketAes, 16, &aes_key)) {
    return -1;
  }
  if (encrypt) {
    std::string new_name;
    std::string new_iv;
    if (!TicketPart(context, result, kTicketName, 16, &new_name) ||
        !TicketPart(context, result, kTicketIv, 16, &new_iv)) {
      return -1;
    }
    // Both parts have passed their checks before either buffer is written. The IV must be in place
    // before the cipher is set up below, because EVP_EncryptInit_ex reads it from this buffer.
    memcpy(name, new_name.data(), 16);
    memcpy(iv, new_iv.data(), 16);
  }
  const auto* aes = reinterpret_cast<const unsigned char*>(aes_key.data());
  const int ok =
      HMAC_Init_ex(hmac, hmac_key.data(), static_cast<int>(hmac_key.size()), EVP_sha256(),
                   nullptr) == 1 &&
      (encrypt ? EVP_EncryptInit_ex(cipher, EVP_aes_128_cbc(), nullptr, aes, iv)
               : EVP_DecryptInit_ex(cipher, EVP_aes_128_cbc(), nullptr, aes, iv)) == 1;
  // Wiped before the return, whether or not the setup worked.
  OPENSSL_cleanse(hmac_key.data(), hmac_key.size());
  OPENSSL_cleanse(aes_key.data(), aes_key.size());
  // Script's own number goes back to OpenSSL, so a 2 for an old ticket accepts it and asks for a
  // new one to be issued.
  return ok ? r : -1;
}

// The engine of that id or path; empty with OpenSSL's reasons thrown.
EngineRef LoadEngine(engine::Isolate* isolate, const char* id) {
  CryptoErrorList errors;
  EngineRef engine = LoadOpenSslEngine(id, &errors);
  engine::Local<engine::Value> error;
  if (!engine && errors.ToException(isolate).ToLocal(&error)) isolate->ThrowException(error);
  return engine;
}

// Reads a leaf and its chain and installs them; false on any failure, with
// the OpenSSL error queued.
bool InstallChain(SSL_CTX* ctx, X509* leaf, STACK_OF(X509) * extra, X509Ptr* cert_out,
                  X509Ptr* issuer_out) {
  // The leaf goes in first: it selects the certificate slot that SSL_CTX_add1_chain_cert then adds
  // to. That call takes its own reference, so the caller still owns the stack.
  if (SSL_CTX_use_certificate(ctx, leaf) != 1) return false;
  SSL_CTX_clear_extra_chain_certs(ctx);
  X509* issuer = nullptr;
  for (int i = 0; extra != nullptr && i < sk_X509_num(extra); i++) {
    X509* ca = sk_X509_value(extra, i);
    if (SSL_CTX_add1_chain_cert(ctx, ca) != 1) return false;
    if (issuer == nullptr && X509_check_issued(ca, leaf) == X509_V_OK) issuer = ca;
  }
  X509Ptr issuer_copy;
  if (issuer != nullptr) {
    // The pointer found in the loop is borrowed from the caller's stack, so a copy is needed to
    // outlive it.
    issuer_copy.reset(X509_dup(issuer));
    if (!issuer_copy) return false;
  } else {
    // The input held no issuer, so the context's trust store is searched. Finding none there is no
    // failure: the issuer stays null and ownIssuerDer answers null.
    X509_STORE_CTX* store_ctx = X509_STORE_CTX_new();
    if (store_ctx != nullptr &&
        X509_STORE_CTX_init(store_ctx, SSL_CTX_get_cert_store(ctx), nullptr, nullptr) == 1) {
      X509* found = nullptr;
      // The get1 call hands over a reference, which issuer_copy now owns.
      if (X509_STORE_CTX_get1_issuer(&found, store_ctx, leaf) == 1) issuer_copy.reset(found);
    }
    X509_STORE_CTX_free(store_ctx);
    // A fruitless search can leave errors queued, and they must not be taken for the cause of a
    // later failure.
    ERR_clear_error();
  }
  // The outputs are assigned only once both copies exist, so a failure leaves the caller's
  // pointers as they were.
  X509Ptr leaf_copy(X509_dup(leaf));
  if (!leaf_copy) return false;
  *cert_out = std::move(leaf_copy);
  *issuer_out = std::move(issuer_copy);
  return true;
}

}  // namespace

struct TlsContextMethods {
  // Null also when the object has no SSL_CTX, so one check in the caller covers a call made too
  // early and a call made after releaseContext.
  static TlsContext* Self(const Info& info) {
    TlsContext* self = BindingObject::Unwrap<TlsContext>(info.Holder());
    return self != nullptr && self->ctx_ ? self : nullptr;
  }

  static void New(const Info& info) {
    new TlsContext(GetCallerEnvironment(info), info.This());
  }

  // (method name or other value, min version, max version)
  static void InitContext(const Info& info) {
    engine::Isolate* isolate = info.GetIsolate();
    // Unwrapped directly, because Self would refuse an object that has no SSL_CTX yet, and this is
    // the call that makes it.
    TlsContext* self = BindingObject::Unwrap<TlsContext>(info.Holder());
    if (self == nullptr) return;
    CHECK_ARG_COUNT(info, 3);
    CHECK_ARG(info, 1, IsInt32);
    CHECK_ARG(info, 2, IsInt32);
    int min = info[1].As<engine::Int32>()->Value();
    int max = info[2].As<engine::Int32>()->Value();
    // A max of 0 means the caller sets no upper limit; a method name below can still lower it.
    if (max == 0) max = TLS1_3_VERSION;
    const SSL_METHOD* method = TLS_method();
    if (info[0]->IsString()) {
      static const MethodRow kRows[] = {
          {"SSLv23_method", TLS_method, -1, TLS1_2_VERSION},
          {"SSLv23_server_method", TLS_server_method, -1, TLS1_2_VERSION},
          {"SSLv23_client_method", TLS_client_method, -1, TLS1_2_VERSION},
          {"TLS_method", TLS_method, 0, TLS1_3_VERSION},
          {"TLS_server_method", TLS_server_method, 0, TLS1_3_VERSION},
          {"TLS_client_method", TLS_client_method, 0, TLS1_3_VERSION},
          {"TLSv1_method", TLS_method, TLS1_VERSION, TLS1_VERSION},
          {"TLSv1_server_method", TLS_server_method, TLS1_VERSION, TLS1_VERSION},
          {"TLSv1_client_method", TLS_client_method, TLS1_VERSION, TLS1_VERSION},
          {"TLSv1_1_method", TLS_method, TLS1_1_VERSION, TLS1_1_VERSION},
          {"TLSv1_1_server_method", TLS_server_method, TLS1_1_VERSION, TLS1_1_VERSION},
          {"TLSv1_1_client_method", TLS_client_method, TLS1_1_VERSION, TLS1_1_VERSION},
          {"TLSv1_2_method", TLS_method, TLS1_2_VERSION, TLS1_2_VERSION},
          {"TLSv1_2_server_method", TLS_server_method, TLS1_2_VERSION, TLS1_2_VERSION},
          {"TLSv1_2_client_method", TLS_client_method, TLS1_2_VERSION, TLS1_2_VERSION},
      };
      Utf8Text name(isolate, info[0]);
      const std::string text(*name, name.length());
      // Only the six real SSLv2 and SSLv3 names get the "disabled" message. A name such as
      // "SSLv3_other" passes through this block and is reported as unknown.
      if (text.rfind("SSLv2_", 0) == 0 || text.rfind("SSLv3_", 0) == 0) {
        const bool v2 = text.rfind("SSLv2_", 0) == 0;
        static const char* const kSsl[] = {"SSLv2_method", "SSLv2_server_method",
                                           "SSLv2_client_method", "SSLv3_method",
                                           "SSLv3_server_method", "SSLv3_client_method"};
        for (const char* known : kSsl) {
          if (text == known) {
            ThrowCoded(isolate, ErrorCode::kTlsInvalidProtocolMethod,
                       v2 ? "SSLv2 methods disabled" : "SSLv3 methods disabled");
            return;
          }
        }
      }
      const MethodRow* row = nullptr;
      for (const MethodRow& candidate : kRows) {
        if (text == candidate.name) row = &candidate;
      }
      if (row == nullptr) {
        isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kTlsInvalidProtocolMethod,
                                               "Unknown method: %s", text));
        return;
      }
      method = row->method();
      // With "SSLv23_method" and a min of TLS 1.1, the row's -1 keeps 1.1 and the max becomes TLS
      // 1.2. With "TLSv1_2_method" both ends become TLS 1.2, whatever numbers were passed.
      if (row->min >= 0) min = row->min;
      max = row->max;
    }
    // Made before the old context is given up, so a failure here leaves the object with the one it
    // had.
    SslCtxPtr ctx(SSL_CTX_new(method));
    if (!ctx) {
      ThrowCryptoError(isolate, ERR_get_error(), "SSL_CTX_new");
      return;
    }
    // Reported to the engine only when there was no context, because a repeated initContext
    // replaces the old one and the total must not grow. Release takes the same amount off again.
    if (!self->ctx_) isolate->AdjustAmountOfExternalAllocatedMemory(kExternalSize);
    self->ctx_ = std::move(ctx);
    // The flag belongs to the SSL_CTX just replaced; the new one has no engine yet.
    self->client_cert_engine_set_ = false;
    SSL_CTX* c = self->ctx_.get();
    // This is how the ticket callbacks get back from an SSL to this object; FromSsl reads the same
    // slot 0.
    SSL_CTX_set_ex_data(c, 0, self);
    SSL_CTX_set_options(c, SSL_OP_NO_SSLv3);
    SSL_CTX_set_options(c, SSL_OP_ALLOW_CLIENT_RENEGOTIATION);
    // With this mode off, OpenSSL may complete a chain from the trust store when no intermediate
    // certificates were installed.
    SSL_CTX_clear_mode(c, SSL_MODE_NO_AUTO_CHAIN);
    // OpenSSL keeps no sessions of its own here: NO_INTERNAL turns off both storing and lookup in
    // its cache, while BOTH still lets session callbacks run for client and server.
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_BOTH | SSL_SESS_CACHE_NO_AUTO_CLEAR |
                                          SSL_SESS_CACHE_NO_INTERNAL);
    SSL_CTX_set_min_proto_version(c, min);
    SSL_CTX_set_max_proto_version(c, max);
    // New random keys on every initContext, so tickets from an earlier context do not match, and a
    // key block set before this call is overwritten.
    if (RAND_bytes(self->ticket_name_, 16) != 1 || RAND_bytes(self->ticket_hmac_, 16) != 1 ||
        RAND_bytes(self->ticket_aes_, 16) != 1) {
      ThrowCoded(isolate, ErrorCode::kCryptoOperationFailed, "Error generating ticket keys");
      return;
    }
    SSL_CTX_set_tlsext_ticket_key_cb(c, TicketKeyCallback);
  }

  // (PEM key, [passphrase string])
  static void UsePrivateKey(const Info& info) {
    TlsContext* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG_COUNT(info, 1);
    BioPtr bio = MakeBioFromValue(self->env(), info[0]);
    if (!bio) return;
    std::string passphrase;
    if (info.Length() > 1 && info[1]->IsString()) {
      Utf8Text text(info.GetIsolate(), info[1]);
      passphrase.assign(*text, text.length());
    }
    // The passphrase's address is passed even when script gave none, so an encrypted key is then
    // tried with an empty passphrase.
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, PassphraseCallback, &passphrase));
    // Wiped before the result is looked at, so the early return is covered too.
    OPENSSL_cleanse(passphrase.data(), passphrase.size());
    if (!key) {
      ThrowCryptoError(info.GetIsolate(), ERR_get_error(), "PEM_read_bio_PrivateKey");
      return;
    }
    // This also fails when the context already holds a certificate of the same key type that does
    // not match the key.
    if (SSL_CTX_use_PrivateKey(self->ctx_.get(), key.get()) != 1) {
      ThrowCryptoError(info.GetIsolate(), ERR_get_error(), kKeyFailure);
    }
  }

  // (PEM chain)
  static void UseCertificateChain(const Info& info) {
    TlsContext* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG_COUNT(info, 1);
    BioPtr bio = MakeBioFromValue(self->env(), info[0]);
    if (!bio) return;
    // Dropped before anything is read, so after a failed load both certificate getters answer
    // null.
    self->cert_.reset();
    self->issuer_.reset();
    // The end of the input is recognised below by the last error on the queue, so the queue has to
    // start empty.
    ERR_clear_error();
    X509Ptr leaf(PEM_read_bio_X509_AUX(bio.get(), nullptr, NoPassword, nullptr));
    bool ok = static_cast<bool>(leaf);
    OpenSslPtr<STACK_OF(X509), FreeX509Stack> extra(sk_X509_new_null());
    ok = ok && extra;
    while (ok) {
      X509* ca = PEM_read_bio_X509(bio.get(), nullptr, NoPassword, nullptr);
      if (ca == nullptr) break;
      // The stack owns the certificate once the push succeeds; after a failed push it has to be
      // freed here.
      if (sk_X509_push(extra.get(), ca) == 0) {
        X509_free(ca);
        ok = false;
      }
    }
    if (ok) {
      const unsigned long last = ERR_peek_last_error();
      // Running out of PEM blocks queues "no start line" and means the chain is complete. Any
      // other error, such as a damaged second certificate, rejects the whole input before any of
      // it is installed.
      if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
      } else {
        ok = false;
      }
    }
    ok = ok && InstallChain(self->ctx_.get(), leaf.get(), extra.get(), &self->cert_, &self->issuer_);
    if (!ok) {
      // The oldest queued error is taken, as it is the closest to the cause.
      unsigned long error = ERR_get_error();
      ThrowCryptoError(info.GetIsolate(), error, kChainFailure);
      return;
    }
    ERR_clear_error();
  }

  static void AddTrustedCa(const Info& info) {
    TlsContext* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG_COUNT(info, 1);
    BioPtr bio = MakeBioFromValue(self->env(), info[0]);
    if (!bio) return;
    X509_STORE* store = nullptr;
    while (X509* cert = PEM_read_bio_X509_AUX(bio.get(), nullptr, NoPassword, nullptr)) {
      // Fetched only after a certificate has been read, so input without one does not trade the
      // shared store for a private one.
      if (store == nullptr) store = self->OwnStore();
      if (store != nullptr) {
        X509_STORE_add_cert(store, cert);
        // Adds the subject to the CA names a server sends when it asks for a client certificate;
        // the line above is what makes the certificate trusted.
        SSL_CTX_add_client_CA(self->ctx_.get(), cert);
      }
      X509_free(cert);
    }
    ERR_clear_error();
  }

  static void AddRevocationList(const Info& info) {
    TlsContext* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG_COUNT(info, 1);
    BioPtr bio = MakeBioFromValue(self->env(), info[0]);
    if (!bio) return;
    // One list is read per call, so further lists in the same input are not added.
    X509_CRL* crl = PEM_read_bio_X509_CRL(bio.get(), nullptr, NoPassword, nullptr);
    ERR_clear_error();
    if (crl == nullptr) {
      ThrowCoded(info.GetIsolate(), ErrorCode::kCryptoOperationFailed, "Failed to parse CRL");
      return;
    }
    // The flags set below act on the whole store, which is one more reason to work on a private
    // store: on the shared one they would demand revocation lists in every context using it.
    X509_STORE* store = self->OwnStore();
    if (store != nullptr) {
      X509_STORE_add_crl(store, crl);
      // CHECK_ALL extends the check from the leaf to the whole chain. Verification then fails when
      // the list of one of the chain's issuers is absent.
      X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    }
    X509_CRL_free(crl);
  }

  static void UseRootStore(const Info& info) {
    TlsContext* self = Self(info);
    if (self == nullptr) return;
    X509_STORE* store = SharedRootStore();
    if (store == nullptr) {
      ThrowCoded(info.GetIsolate(), ErrorCode::kCryptoOperationFailed,
                 "Failed to make the root certificate store");
      return;
    }
    // SSL_CTX_set_cert_store takes over a reference without adding one, and SharedRootStore gives
    // none. Without this line, freeing a context would release a reference that belongs to the
    // process.
    X509_STORE_up_ref(store);
    // This replaces the current store along with any CA or revocation list already added to it, so
    // useRootStore has to come before addTrustedCa and addRevocationList.
    SSL_CTX_set_cert_store(self->ctx_.get(), store);
    ERR_clear_error();
  }

  static void SetTls13Suites(const Info& info) {
    TlsContext* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG(info, 0, IsString);
    Utf8Text suites(info.GetIsolate(), info[0]);
    // OpenSSL keeps the TLS 1.3 suites apart from the cipher list for older versions, so this call
    // and setCipherList do not undo each other.
    if (SSL_CTX_set_ciphersuites(self->ctx_.get(), *suites) != 1) {
      ThrowCryptoError(info.GetIsolate(), ERR_get_error(), kCipherFailure);
    }
    ERR_clear_error();
  }

  static void SetCipherList(const Info& info) {
    TlsContext* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG(info, 0, IsString);
    Utf8Text ciphers(info.GetIsolate(), info[0]);
    if (SSL_CTX_set_cipher_list(self->ctx_.get(), *ciphers) != 1) {
      const unsigned long error = ERR_get_error();
      // An empty list is how a context asks for TLS 1.3 suites only.
      if (!(ciphers.length() == 0 && ERR_GET_REASON(error) == SSL_R_NO_CIPHER_MATCH)) {
        ThrowCryptoError(info.GetIsolate(), error, kCipherFailure);
      }
    }
    ERR_clear_error();
  }

  static void SetSignatureAlgorithms(const Info& info) {
    TlsContext* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG(info, 0, IsString);
    Utf8Text list(info.GetIsolate(), info[0]);
    if (SSL_CTX_set1_sigalgs_list(self->ctx_.get(), *list) != 1) {
      ThrowCryptoError(info.GetIsolate(), ERR_get_error());
    }
    ERR_clear_error();
  }

  static void SetKeyExchangeGroups(const Info& info) {
    TlsContext* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG(info, 0, IsString);
    Utf8Text groups(info.GetIsolate(), info[0]);
    // The groups stay as they are: OpenSSL's defaults on a new context, or the list of an earlier
    // call.
    if (strcmp(*groups, "auto") == 0) return;
    if (SSL_CTX_set1_groups_list(self->ctx_.get(), *groups) != 1) {
      ERR_clear_error();
      ThrowCoded(info.GetIsolate(), ErrorCode::kCryptoOperationFailed,
                 "Failed to set ECDH curve");
    }
  }

  static void SetDhGroup(const Info& info) {
    TlsContext* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG_COUNT(info, 1);
    BioPtr bio = MakeBioFromValue(self->env(), info[0]);
    if (!bio) return;
    DH* dh = PEM_read_bio_DHparams(bio.get(), nullptr, nullptr, nullptr);
    // Input that holds no DH parameters is ignored without an exception, and the context keeps
    // what it had.
    if (dh == nullptr) {
      ERR_clear_error();
      return;
    }
    const BIGNUM* p = nullptr;
    DH_get0_pqg(dh, &p, nullptr, nullptr);
    const int bits = BN_num_bits(p);
    // The size is that of the prime: 1023 bits throw, 1024 to 2047 are installed with the warning
    // text as the return value, and from 2048 on nothing is returned.
    if (bits < 1024) {
      DH_free(dh);
      ThrowCoded(info.GetIsolate(), ErrorCode::kInvalidArgValue, "DH parameter is less than 1024 bits");
      return;
    }
    if (bits < 2048) {
      info.GetReturnValue().Set(
          engine::String::NewFromUtf8(info.GetIsolate(), kDhWarning).ToLocalChecked());
    }
    const long set = SSL_CTX_set_tmp_dh(self->ctx_.get(), dh);
    // The context does not take over this reference, so it is given back before the result is
    // checked, which covers both outcomes.
    DH_free(dh);
    if (set != 1) {
      ERR_clear_error();
      ThrowCoded(info.GetIsolate(), ErrorCode::kCryptoOperationFailed, "Error setting temp DH parameter");
      return;
    }
    ERR_clear_error();
  }

  static void SetMaxVersion(const Info& info) {
    TlsContext* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG(info, 0, IsInt32);
    // A 0 is accepted and means the highest version OpenSSL supports.
    if (SSL_CTX_set_max_proto_version(self->ctx_.get(), info[0].As<engine::Int32>()->Value()) != 1) {
      ERR_clear_error();
      ThrowCoded(info.GetIsolate(), ErrorCode::kTlsInvalidProtocolMethod, "Unknown protocol version");
    }
  }
  static void SetMinVersion(const Info& info) {
    TlsContext* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG(info, 0, IsInt32);
    // A 0 is accepted and means the lowest version OpenSSL supports.
    if (SSL_CTX_set_min_proto_version(self->ctx_.get(), info[0].As<engine::Int32>()->Value()) != 1) {
      ERR_clear_error();
      ThrowCoded(info.GetIsolate(), ErrorCode::kTlsInvalidProtocolMethod, "Unknown protocol version");
    }
  }
  static void GetMaxVersion(const Info& info) {
    TlsContext* self = Self(info);
    if (self == nullptr) return;
    info.GetReturnValue().Set(static_cast<int32_t>(SSL_CTX_get_max_proto_version(self->ctx_.get())));
  }
  static void GetMinVersion(const Info& info) {
    TlsContext* self = Self(info);
    if (self == nullptr) return;
    // Gives back the limit as it was set, so 0 can come out: after initContext with "TLS_method"
    // the answer is 0, not the number of a version.
    info.GetReturnValue().Set(static_cast<int32_t>(SSL_CTX_get_min_proto_version(self->ctx_.get())));
  }

  static void AddOptions(const Info& info) {
    TlsContext* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG(info, 0, IsNumber);
    const int64_t value = info[0]->IntegerValue(self->env()->context()).FromMaybe(0);
    // The bits are added to those already set; a bit left out of the value is not cleared.
    SSL_CTX_set_options(self->ctx_.get(), static_cast<uint32_t>(value));
  }

  static void SetSessionContextId(const Info& info) {
    TlsContext* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG(info, 0, IsString);
    Utf8Text id(info.GetIsolate(), info[0]);
    // OpenSSL takes at most 32 bytes, counted here in UTF-8: 17 characters of two bytes each make
    // 34 and throw.
    if (SSL_CTX_set_session_id_context(self->ctx_.get(),
                                       reinterpret_cast<const unsigned char*>(*id),
                                       static_cast<unsigned int>(id.length())) == 1) {
      return;
    }
    ERR_clear_error();
    info.GetIsolate()->ThrowException(engine::Exception::TypeError(
        engine::String::NewFromUtf8(info.GetIsolate(), "Failed to set the session id context")
            .ToLocalChecked()));
  }

  static void SetSessionLifetime(const Info& info) {
    TlsContext* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG(info, 0, IsInt32);
    // The unit is seconds.
    SSL_CTX_set_timeout(self->ctx_.get(), info[0].As<engine::Int32>()->Value());
  }

  static void ReleaseContext(const Info& info) {
    // Unwrapped directly, since releasing twice is allowed and Release copes with a context that
    // is already gone.
    TlsContext* self = BindingObject::Unwrap<TlsContext>(info.Holder());
    if (self != nullptr) self->Release();
  }

  // (PKCS#12 bytes, [passphrase view])
  static void LoadPfx(const Info& info) {
    engine::Isolate* isolate = info.GetIsolate();
    TlsContext* self = Self(info);
    if (self == nullptr) return;
    if (info.Length() < 1) {
      ThrowCoded(isolate, ErrorCode::kMissingArgs, "PFX certificate argument is mandatory");
      return;
    }
    BioPtr bio = MakeBioFromValue(self->env(), info[0]);
    if (!bio) {
      ThrowCoded(isolate, ErrorCode::kCryptoOperationFailed, "Unable to load PFX certificate");
      return;
    }
    std::string passphrase;
    // A missing passphrase reaches PKCS12_parse as null and an empty view as an empty string,
    // because PKCS#12 encodes the two differently.
    bool has_passphrase = false;
    if (info.Length() >= 2 && !info[1]->IsUndefined()) {
      if (!IsBufferView(info[1])) {
        ThrowCoded(isolate, ErrorCode::kInvalidArgType, "Pass phrase must be a buffer");
        return;
      }
      passphrase.assign(BufferData(info[1]), BufferLength(info[1]));
      has_passphrase = true;
    }
    // Reached only after the argument checks, so a rejected argument leaves the earlier
    // certificate and issuer in place.
    self->cert_.reset();
    self->issuer_.reset();
    PKCS12* p12 = d2i_PKCS12_bio(bio.get(), nullptr);
    EVP_PKEY* key = nullptr;
    X509* leaf = nullptr;
    STACK_OF(X509)* extra = nullptr;
    // The certificate is installed before the key on purpose: installing a certificate makes
    // OpenSSL drop a key in the same slot that does not match it, while installing the key second
    // reports a mismatch as an error.
    bool ok = p12 != nullptr &&
              PKCS12_parse(p12, has_passphrase ? passphrase.c_str() : nullptr, &key, &leaf,
                           &extra) == 1 &&
              InstallChain(self->ctx_.get(), leaf, extra, &self->cert_, &self->issuer_) &&
              SSL_CTX_use_PrivateKey(self->ctx_.get(), key) == 1;
    OPENSSL_cleanse(passphrase.data(), passphrase.size());
    if (ok) {
      for (int i = 0; extra != nullptr && i < sk_X509_num(extra); i++) {
        // The first pass may trade the shared store for a private one; later passes get that same
        // private store back.
        X509_STORE* store = self->OwnStore();
        if (store == nullptr) break;
        X509_STORE_add_cert(store, sk_X509_value(extra, i));
        SSL_CTX_add_client_CA(self->ctx_.get(), sk_X509_value(extra, i));
      }
    }
    // Read before the frees and the clear below, which could disturb the queue.
    const unsigned long error = ERR_peek_error();
    PKCS12_free(p12);
    // These frees accept null, so a bundle that failed halfway needs no path of its own. What was
    // installed in the context holds its own references.
    EVP_PKEY_free(key);
    X509_free(leaf);
    sk_X509_pop_free(extra, X509_free);
    ERR_clear_error();
    if (ok) return;
    // OpenSSL has no text for some codes and returns null for them, hence the fallback message
    // below.
    const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
    isolate->ThrowException(engine::Exception::Error(
        engine::String::NewFromUtf8(isolate, reason != nullptr ? reason : "Unable to load PFX")
            .ToLocalChecked()));
  }

  static void SetTicketKeyBlock(const Info& info) {
    TlsContext* self = BindingObject::Unwrap<TlsContext>(info.Holder());
    if (self == nullptr) return;
    CHECK_ARG_IF(info, 0, IsBufferView(info[0]) && BufferLength(info[0]) == 48,
                 "48-byte buffer");
    const char* data = BufferData(info[0]);
    // The block is the name in bytes 0-15, the HMAC key in 16-31 and the AES key in 32-47, as
    // getTicketKeyBlock writes it. TicketKeyCallback reads the fields for each ticket, so the new
    // keys apply at once. Call this after initContext, which fills the same fields with random
    // bytes.
    memcpy(self->ticket_name_, data, 16);
    memcpy(self->ticket_hmac_, data + 16, 16);
    memcpy(self->ticket_aes_, data + 32, 16);
    info.GetReturnValue().Set(true);
  }

  // Script's onTicketKeys makes and checks the tickets from now on.
  static void UseScriptTicketKeys(const Info& info) {
    TlsContext* self = BindingObject::Unwrap<TlsContext>(info.Holder());
    if (self == nullptr || !self->ctx_) return;
    // Replaces TicketKeyCallback, so the key block is no longer used for tickets. A later
    // initContext makes a new SSL_CTX and installs the built-in callback again.
    SSL_CTX_set_tlsext_ticket_key_cb(self->ctx_.get(), ScriptTicketKeyCallback);
  }

  static void GetTicketKeyBlock(const Info& info) {
    TlsContext* self = BindingObject::Unwrap<TlsContext>(info.Holder());
    if (self == nullptr) return;
    char block[48];
    memcpy(block, self->ticket_name_, 16);
    memcpy(block + 16, self->ticket_hmac_, 16);
    memcpy(block + 32, self->ticket_aes_, 16);
    engine::Local<engine::Uint8Array> buffer;
    if (BufferCopyOf(self->env(), block, sizeof(block)).ToLocal(&buffer)) {
      info.GetReturnValue().Set(buffer);
    }
    // The block is a second copy of the keys on the stack, so it is wiped even when no buffer
    // could be made.
    OPENSSL_cleanse(block, sizeof(block));
  }

  static void CertDer(const Info& info, X509* cert) {
    if (cert == nullptr) {
      info.GetReturnValue().SetNull();
      return;
    }
    // With a null output i2d_X509 just reports the length, which sizes the string for the second
    // call.
    const int size = i2d_X509(cert, nullptr);
    if (size <= 0) return;
    std::string der(static_cast<size_t>(size), '\0');
    // i2d_X509 moves the pointer it is given past the bytes it writes, so it gets a variable of
    // its own.
    unsigned char* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(cert, &out);
    engine::Local<engine::Uint8Array> buffer;
    if (BufferCopyOf(GetCallerEnvironment(info), der.data(), der.size()).ToLocal(&buffer)) {
      info.GetReturnValue().Set(buffer);
    }
  }
  static void OwnCertificateDer(const Info& info) {
    TlsContext* self = BindingObject::Unwrap<TlsContext>(info.Holder());
    if (self != nullptr) CertDer(info, self->cert_.get());
  }
  static void OwnIssuerDer(const Info& info) {
    TlsContext* self = BindingObject::Unwrap<TlsContext>(info.Holder());
    if (self != nullptr) CertDer(info, self->issuer_.get());
  }

  // (key id, engine id): the private key is the one the engine holds under
  // that id; the engine stays loaded while the context uses the key.
  static void UseEngineKey(const Info& info) {
    engine::Isolate* isolate = info.GetIsolate();
    TlsContext* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG_COUNT(info, 2);
    CHECK_ARG(info, 0, IsString);
    CHECK_ARG(info, 1, IsString);
    Utf8Text key_id(isolate, info[0]);
    Utf8Text engine_id(isolate, info[1]);
    EngineRef engine = LoadEngine(isolate, engine_id.out());
    if (!engine) return;
    // Loading gives a structural reference, which is enough to hold the engine; using its keys
    // needs the functional one taken here.
    if (ENGINE_init(engine.get()) != 1) {
      ERR_clear_error();
      ThrowCoded(isolate, ErrorCode::kCryptoOperationFailed,
                 FormatString("Failed to initialise engine \"%s\"", engine_id.out()).c_str());
      return;
    }
    // The structural reference became a functional one: ENGINE_finish now
    // gives both back.
    EngineRef held(engine.get(), true);
    engine.Reset();
    EvpPkeyPtr key(ENGINE_load_private_key(held.get(), key_id.out(), nullptr, nullptr));
    if (!key) {
      ThrowCryptoError(isolate, ERR_get_error(), "ENGINE_load_private_key failed");
      ERR_clear_error();
      return;
    }
    if (SSL_CTX_use_PrivateKey(self->ctx_.get(), key.get()) != 1) {
      ThrowCryptoError(isolate, ERR_get_error(), kKeyFailure);
      ERR_clear_error();
      return;
    }
    // Stored last, once the new key is in the context: the engine of an earlier call has to stay
    // until its key has been replaced, and it is kept when this call fails.
    self->key_engine_ = std::move(held);
  }

  // (engine id): the engine supplies the client certificate a server asks
  // for. Once per context: OpenSSL keeps the first engine.
  static void SetClientCertificateEngine(const Info& info) {
    engine::Isolate* isolate = info.GetIsolate();
    TlsContext* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG_COUNT(info, 1);
    CHECK_ARG(info, 0, IsString);
    if (self->client_cert_engine_set_) {
      ThrowCoded(isolate, ErrorCode::kCryptoInvalidState,
                 "The client certificate engine is already set");
      return;
    }
    Utf8Text engine_id(isolate, info[0]);
    // Released with ENGINE_free in every case: the SSL_CTX takes a
    // reference of its own.
    EngineRef engine = LoadEngine(isolate, engine_id.out());
    if (!engine) return;
    if (SSL_CTX_set_client_cert_engine(self->ctx_.get(), engine.get()) != 1) {
      ThrowCryptoError(isolate, ERR_get_error());
      ERR_clear_error();
      return;
    }
    // Set after success only, so a failed attempt can be repeated with another engine.
    self->client_cert_engine_set_ = true;
  }

  // Tuning calls kept for programs written for other TLS layers; OpenSSL 3
  // needs none of them.
  static void NoopTuning(const Info&) {}

  // The SSL_CTX as an opaque external, for native code handed the object.
  static void NativeContext(const Info& info) {
    TlsContext* self = BindingObject::Unwrap<TlsContext>(info.Holder());
    if (self == nullptr || !self->ctx_) return;
    // No reference is added for the receiver. The pointer is good while this object keeps its
    // SSL_CTX, and both releaseContext and a repeated initContext give that up.
    info.GetReturnValue().Set(engine::External::New(info.GetIsolate(), self->ctx_.get()));
  }

  static void ListBuiltinRoots(const Info& info) {
    engine::Isolate* isolate = info.GetIsolate();
    engine::Local<engine::Context> context = isolate->GetCurrentContext();
    const size_t count = BuiltinRootCount();
    engine::Local<engine::Array> list = engine::Array::New(isolate, static_cast<int>(count));
    for (size_t i = 0; i < count; i++) {
      engine::Local<engine::String> text;
      // PEM text is plain ASCII, so each byte is one character and nothing needs decoding.
      if (!engine::String::NewFromOneByte(isolate,
                                          reinterpret_cast<const uint8_t*>(BuiltinRootText(i)))
               .ToLocal(&text) ||
          !list->Set(context, static_cast<uint32_t>(i), text).FromMaybe(false)) {
        return;
      }
    }
    info.GetReturnValue().Set(list);
  }

  // The names of the ciphers a default connection offers, lower-cased.
  static void ListCipherNames(const Info& info) {
    engine::Isolate* isolate = info.GetIsolate();
    SslCtxPtr ctx(SSL_CTX_new(TLS_method()));
    if (!ctx) return;
    // A throwaway connection is made to be asked for its list. The stack returned belongs to it,
    // so the names are copied before SSL_free.
    SSL* ssl = SSL_new(ctx.get());
    if (ssl == nullptr) return;
    std::vector<std::string> names;
    STACK_OF(SSL_CIPHER)* ciphers = SSL_get_ciphers(ssl);
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); i++) {
      std::string name = SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i));
      for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      names.push_back(std::move(name));
    }
    SSL_free(ssl);
    engine::Local<engine::Array> list;
    if (StringVectorToArray(isolate->GetCurrentContext(), names, isolate).ToLocal(&list)) {
      info.GetReturnValue().Set(list);
    }
  }

  static void ExtraRootsLoadedFn(const Info& info) {
    info.GetReturnValue().Set(ExtraRootsLoaded());
  }
};

namespace {

using M = TlsContextMethods;

const BindingMethod kContextMethods[] = {
    {"initContext", M::InitContext},
    {"usePrivateKey", M::UsePrivateKey},
    {"useCertificateChain", M::UseCertificateChain},
    {"addTrustedCa", M::AddTrustedCa},
    {"addRevocationList", M::AddRevocationList},
    {"useRootStore", M::UseRootStore},
    {"setTls13Suites", M::SetTls13Suites},
    {"setCipherList", M::SetCipherList},
    {"setSignatureAlgorithms", M::SetSignatureAlgorithms},
    {"setKeyExchangeGroups", M::SetKeyExchangeGroups},
    {"setDhGroup", M::SetDhGroup},
    {"setMaxVersion", M::SetMaxVersion},
    {"setMinVersion", M::SetMinVersion},
    {"getMaxVersion", M::GetMaxVersion},
    {"getMinVersion", M::GetMinVersion},
    {"addOptions", M::AddOptions},
    {"setSessionContextId", M::SetSessionContextId},
    {"setSessionLifetime", M::SetSessionLifetime},
    {"releaseContext", M::ReleaseContext},
    {"loadPfx", M::LoadPfx},
    {"setTicketKeyBlock", M::SetTicketKeyBlock},
    {"useScriptTicketKeys", M::UseScriptTicketKeys},
    {"getTicketKeyBlock", M::GetTicketKeyBlock, true},
    {"ownCertificateDer", M::OwnCertificateDer, true},
    {"ownIssuerDer", M::OwnIssuerDer, true},
    {"useEngineKey", M::UseEngineKey},
    {"setClientCertificateEngine", M::SetClientCertificateEngine},
    {"noopTuning", M::NoopTuning},
    BindingGetter("nativeContext", M::NativeContext, kReadOnlyMember),
};

const BindingMethod kRootFunctions[] = {
    {"listBuiltinRoots", M::ListBuiltinRoots, true},
    {"extraRootsLoaded", M::ExtraRootsLoadedFn, true},
    {"listCipherNames", M::ListCipherNames, true},
};

}  // namespace

TlsContext::TlsContext(Environment* env, engine::Local<engine::Object> object)
    : BindingObject(env, object) {
  MakeWeak();
  // Zeroed so that getTicketKeyBlock before initContext returns zeros and not leftover memory.
  memset(ticket_name_, 0, sizeof(ticket_name_));
  memset(ticket_hmac_, 0, sizeof(ticket_hmac_));
  memset(ticket_aes_, 0, sizeof(ticket_aes_));
}

TlsContext::~TlsContext() {
  Release();
  // After Release, because a key freed with the SSL_CTX may still need its engine.
  key_engine_.Reset();
  OPENSSL_cleanse(ticket_hmac_, sizeof(ticket_hmac_));
  OPENSSL_cleanse(ticket_aes_, sizeof(ticket_aes_));
}

void TlsContext::Release() {
  // Testing ctx_ makes a repeated call harmless and keeps the memory figure balanced: 1024 is
  // taken off once for the 1024 that InitContext added.
  if (ctx_) {
    ctx_.reset();
    isolate()->AdjustAmountOfExternalAllocatedMemory(-kExternalSize);
  }
  cert_.reset();
  issuer_.reset();
}

// Returns the store this context may change; ctx_ must be set. The shared store is swapped for a
// fresh one at the first change, and a store that is already private comes back as it is. The
// pointer is borrowed from the SSL_CTX. Null means no new store could be built, and the context
// then still has the shared one.
X509_STORE* TlsContext::OwnStore() {
  X509_STORE* current = SSL_CTX_get_cert_store(ctx_.get());
  if (!IsSharedRootStore(current)) return current;
  X509_STORE* own = BuildRootCertificateStore();
  if (own == nullptr) return nullptr;
  // Takes over the one reference to the new store and releases the context's reference to the
  // shared one, so nothing is freed here.
  SSL_CTX_set_cert_store(ctx_.get(), own);
  return own;
}

// Reads the bare pointer that InitContext stored. It holds no reference to the object, and it is
// null for an SSL_CTX on which nothing was stored.
TlsContext* TlsContext::FromSsl(const SSL* ssl) {
  return static_cast<TlsContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), 0));
}

TlsContext* TlsContext::FromObject(engine::Local<engine::Value> value) {
  return BindingObject::Unwrap<TlsContext>(value);
}

namespace {

// Exported so that script can fill the onTicketKeys answer by the same positions that
// ScriptTicketKeyCallback reads.
const BindingMember kTicketIndexes[] = {
    BindingValue("TICKET_RESULT_INDEX", kTicketResult), BindingValue("TICKET_HMAC_INDEX", kTicketHmac),
    BindingValue("TICKET_AES_INDEX", kTicketAes),       BindingValue("TICKET_NAME_INDEX", kTicketName),
    BindingValue("TICKET_IV_INDEX", kTicketIv),
};

const BindingClass kContextClass = {"TlsContext", BindingObject::ClassTemplate, M::New,
                                    kContextMethods, kTicketIndexes};

const BindingMember kContextMembers[] = {
    BindingClassMember(kContextClass),
    BindingInclude(kRootFunctions),
};

}  // namespace

const BindingTable TlsContext::kMembers = kContextMembers;

}  // namespace fesk
