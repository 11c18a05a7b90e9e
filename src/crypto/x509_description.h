// Certificates as script values: the whole description object
// (CertificateToObject), the subject and issuer as name objects, the
// single-field getters the certificate class answers with, and the
// descriptions of a TLS connection's own and peer certificates.
//
// Easy to get wrong: a certificate is outside data. Nothing read from one
// may reach an assertion: an undecodable extension gives null, an
// unconvertible name value drops the name object, and a peer chain or a
// context store that loops (certificates that sign each other) must not
// make the issuer walk endless. Nothing here throws by itself; an empty
// result means the engine failed and its exception is pending.
#ifndef FESK_CRYPTO_X509_DESCRIPTION_H_
#define FESK_CRYPTO_X509_DESCRIPTION_H_

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <cstdint>

#include "crypto/openssl_ptr.h"
#include "engine/engine.h"

namespace fesk {

class Environment;

using X509Ptr = OpenSslPtr<X509, X509_free>;

// The full description object of `cert` (borrowed).
engine::MaybeLocal<engine::Object> CertificateToObject(Environment* env, X509* cert);

// Name objects (null prototype): undefined when a value has no UTF-8 form.
engine::MaybeLocal<engine::Value> GetSubjectNameObject(Environment* env, X509* cert);
engine::MaybeLocal<engine::Value> GetIssuerNameObject(Environment* env, X509* cert);

// Sets `key` unless `value` is undefined; false when `value` is empty or the
// set fails.
[[nodiscard]] bool SetUnlessUndefined(engine::Local<engine::Context> context,
                                      engine::Local<engine::Object> object,
                                      engine::Local<engine::Value> key,
                                      engine::MaybeLocal<engine::Value> value);

// The getters that take a memory BIO leave it reset, so one serves several.
engine::MaybeLocal<engine::Value> GetSubjectText(Environment* env, BIO* bio, X509* cert);
engine::MaybeLocal<engine::Value> GetIssuerText(Environment* env, BIO* bio, X509* cert);
engine::MaybeLocal<engine::Value> GetSubjectAltNameText(Environment* env, BIO* bio, X509* cert);
engine::MaybeLocal<engine::Value> GetInfoAccessText(Environment* env, BIO* bio, X509* cert);
engine::MaybeLocal<engine::Value> GetValidFromText(Environment* env, BIO* bio, X509* cert);
engine::MaybeLocal<engine::Value> GetValidToText(Environment* env, BIO* bio, X509* cert);
engine::MaybeLocal<engine::Value> GetCertificateFingerprint(Environment* env, const EVP_MD* md,
                                                            X509* cert);
engine::MaybeLocal<engine::Value> GetExtKeyUsage(Environment* env, X509* cert);
engine::MaybeLocal<engine::Value> GetSerialNumberText(Environment* env, X509* cert);
engine::MaybeLocal<engine::Value> GetCertificateDer(Environment* env, X509* cert);
// The BIO's bytes as a UTF-8 string; the BIO is left reset.
engine::MaybeLocal<engine::Value> MemoryBioToString(Environment* env, BIO* bio);

// A buffer with the encoded point; empty on failure, and then, when
// `message` is given, one of two fixed texts there.
engine::MaybeLocal<engine::Object> EcPointToBuffer(Environment* env, const EC_GROUP* group,
                                                   const EC_POINT* point,
                                                   point_conversion_form_t form,
                                                   const char** message = nullptr);

// The printers of the alternative-name and information-access texts.
bool PrintGeneralNameEntry(BIO* out, const GENERAL_NAME* name);
void PrintAltNameValue(BIO* out, const uint8_t* data, size_t length, bool utf8,
                       const char* label);

// The connection's own certificate (undefined when it has none) and the
// peer's, with its issuer chain when `detailed` (undefined when the peer
// sent none; a caller that thinks in terms of an abbreviated form passes
// its negation). Both leave OpenSSL's error queue empty.
engine::MaybeLocal<engine::Value> GetOwnCertificateInfo(Environment* env, SSL* ssl);
engine::MaybeLocal<engine::Value> GetPeerCertificateInfo(Environment* env, SSL* ssl,
                                                         bool detailed, bool server_side);

// The longest issuer walk through a context's store.
inline constexpr int kMaxStoreIssuerDepth = 16;

}  // namespace fesk

#endif  // FESK_CRYPTO_X509_DESCRIPTION_H_
