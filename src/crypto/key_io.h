// Reading keys from call arguments and writing them back out: the moving
// argument index shared by every operation that takes a key, PEM and DER
// readers, PEM and DER writers (optionally encrypted), the DER steps of the
// key-export jobs, the halves of key-pair results, and JWK export and key
// details, which dispatch by OpenSSL key id through a table of algorithm
// steps (key_algorithms.cc).
//
// Easy to get wrong: a reader that fails leaves its reason on OpenSSL's
// error queue for ThrowCryptoError to take, so the private-key reader
// clears stale errors before it parses: an error an earlier call left must
// neither reject a valid key nor become the thrown message. Passphrases are
// NUL-terminated OpenSSL allocations, cleared when released.
#ifndef FESK_CRYPTO_KEY_IO_H_
#define FESK_CRYPTO_KEY_IO_H_

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstdint>
#include <optional>

#include "crypto/byte_block.h"
#include "crypto/keys.h"
#include "engine/engine.h"

namespace fesk {

class Environment;

// The fixed texts of the key code, by role.
namespace key_messages {
inline constexpr char kEmptySecret[] = "A secret key must hold at least one byte";
inline constexpr char kSecretTooLong[] = "A secret key must be shorter than 2^31 bytes";
inline constexpr char kInvalidJwk[] = "Invalid JWK data";
inline constexpr char kInvalidJwkKty[] = "Invalid JWK \"%s\" key";
inline constexpr char kJwkUnsupportedKeyType[] = "This key type cannot be exported as a JWK";
inline constexpr char kNoKeyDetail[] = "Key details are not available for this key type";
inline constexpr char kInvalidKeyType[] = "Invalid key object type";
inline constexpr char kCannotCompare[] = "These keys cannot be compared";
inline constexpr char kTransferContext[] =
    "A key object can only be received in the context of its environment";
inline constexpr char kUnknownCipher[] = "Unknown cipher: %s";
inline constexpr char kPassphraseTooLong[] = "The passphrase must be shorter than 2^31 bytes";
inline constexpr char kKeyTooLong[] = "The key must be shorter than 2^31 bytes";
inline constexpr char kMissingPassphrase[] = "A passphrase is required for an encrypted key";
inline constexpr char kReadPrivateFailed[] = "Failed to read the private key";
inline constexpr char kReadAsymmetricFailed[] = "Failed to read the asymmetric key";
inline constexpr char kWriteFailed[] = "Failed to encode the key";
inline constexpr char kKeyGenFailed[] = "Key generation failed";
inline constexpr char kPointAllocation[] = "Failed to allocate an EC point";
}  // namespace key_messages

enum class KeyFormat : int32_t { kDer = 0, kPem = 1, kJwk = 2 };
enum class KeyEncoding : int32_t { kPkcs1 = 0, kPkcs8 = 1, kSpki = 2, kSec1 = 3 };
enum class KeyContext { kInput, kExport, kGenerate };
enum class KeyParseResult { kOk, kNotRecognised, kNeedPassphrase, kFailed };
enum class WebKeyFormat : uint32_t { kRaw = 0, kPkcs8 = 1, kSpki = 2, kJwk = 3 };
enum class KeyExportStatus { kOk = 0, kInvalidKeyType = 1, kFailed = 2 };

struct PublicKeyEncoding {
  bool output_key_object = false;
  KeyFormat format = KeyFormat::kDer;
  std::optional<KeyEncoding> type;
};

struct PrivateKeyEncoding : PublicKeyEncoding {
  const EVP_CIPHER* cipher = nullptr;
  std::optional<ByteBlock> passphrase;
};

using KeyArgs = engine::FunctionCallbackInfo<engine::Value>;

// False (and the optionals empty) after throwing.
[[nodiscard]] bool ReadKeyFormatAndType(PublicKeyEncoding* config, const KeyArgs& args,
                                        int* index, KeyContext context);
std::optional<PublicKeyEncoding> ParsePublicKeyEncoding(const KeyArgs& args, int* index,
                                                        KeyContext context);
// Empty after throwing.
std::optional<PrivateKeyEncoding> ParsePrivateKeyEncoding(const KeyArgs& args, int* index,
                                                          KeyContext context);
// Empty records after throwing (or, for a key slot without a native
// handle, quietly).
KeyRecord GetPrivateKeyFromArgs(const KeyArgs& args, int* index, bool allow_key_handle);
KeyRecord GetPublicOrPrivateKeyFromArgs(const KeyArgs& args, int* index);

KeyParseResult ReadPrivateKey(EVP_PKEY** out, const PrivateKeyEncoding& config,
                              const uint8_t* data, size_t size);
KeyParseResult ReadPublicKeyPem(EVP_PKEY** out, const uint8_t* data, size_t size);

engine::MaybeLocal<engine::Value> SerializePrivateKey(Environment* env, EVP_PKEY* key,
                                                      const PrivateKeyEncoding& config);
engine::MaybeLocal<engine::Value> SerializePublicKey(Environment* env, EVP_PKEY* key,
                                                     const PublicKeyEncoding& config);

// Thread-pool steps of the key-export jobs; they hold the key's mutex.
KeyExportStatus ExportPrivateKeyPkcs8(const KeyData& key, ByteBlock* out);
KeyExportStatus ExportPublicKeySpki(const KeyData& key, ByteBlock* out);

// One half of a key-pair job's result. Nothing after throwing (or when the
// record holds no key).
engine::Maybe<bool> EncodePublicKeyResult(Environment* env, const KeyRecord& record,
                                          const PublicKeyEncoding& config,
                                          engine::Local<engine::Value>* out);
engine::Maybe<bool> EncodePrivateKeyResult(Environment* env, const KeyRecord& record,
                                           const PrivateKeyEncoding& config,
                                           engine::Local<engine::Value>* out);

// JWK members of `key` onto `target`. Just(false) when the key type has no
// JWK form (after throwing the unsupported-key-type error); nothing after
// other failures.
engine::Maybe<bool> ExportJwkMembers(Environment* env, const KeyData& key,
                                     engine::Local<engine::Object> target, bool rsa_pss);
// Key details onto `target`; nothing after throwing.
engine::Maybe<bool> FillKeyDetail(Environment* env, const KeyData& key,
                                  engine::Local<engine::Object> target);

// The per-algorithm steps for one OpenSSL key id; a missing step means the
// key type has none yet.
struct KeyAlgorithmSteps {
  int id;
  engine::Maybe<bool> (*export_jwk)(Environment* env, const KeyData& key,
                                    engine::Local<engine::Object> target);
  engine::Maybe<bool> (*key_detail)(Environment* env, const KeyData& key,
                                    engine::Local<engine::Object> target);
};
const KeyAlgorithmSteps* FindKeyAlgorithmSteps(int id);

// The JWK steps of jwk_rsa_ec.cc.
engine::Maybe<bool> ExportRsaJwk(Environment* env, const KeyData& key,
                                 engine::Local<engine::Object> target);
std::shared_ptr<KeyData> ImportRsaJwk(Environment* env, engine::Local<engine::Object> jwk,
                                      const KeyArgs& args, int offset);
engine::Maybe<bool> ExportEcJwk(Environment* env, const KeyData& key,
                                engine::Local<engine::Object> target);
// Reads the curve name from args[offset].
std::shared_ptr<KeyData> ImportEcJwk(Environment* env, engine::Local<engine::Object> jwk,
                                     const KeyArgs& args, int offset);

// The key-detail steps of key_details.cc.
engine::Maybe<bool> GetRsaKeyDetail(Environment* env, const KeyData& key,
                                    engine::Local<engine::Object> target);
engine::Maybe<bool> GetDsaKeyDetail(Environment* env, const KeyData& key,
                                    engine::Local<engine::Object> target);
engine::Maybe<bool> GetEcKeyDetail(Environment* env, const KeyData& key,
                                   engine::Local<engine::Object> target);
// A DH key has no detail of its own (dh.cc).
engine::Maybe<bool> GetDhKeyDetail(Environment* env, const KeyData& key,
                                   engine::Local<engine::Object> target);

// The JWK importers by kty for asymmetric keys: a KeyData, or null (after
// throwing).
struct JwkImporter {
  const char* kty;
  std::shared_ptr<KeyData> (*import)(Environment* env, engine::Local<engine::Object> jwk,
                                     const KeyArgs& args, int offset);
};
const JwkImporter* FindJwkImporter(const char* kty);

// Decodes a point of `group` from a buffer source; null (nothing thrown)
// when the bytes are no point of the group, null after throwing when the
// point cannot be made or the bytes are too many.
EC_POINT* BufferToEcPoint(Environment* env, const EC_GROUP* group,
                          engine::Local<engine::Value> value);
// The shared secret of a private key and a peer key of one type (EC on one
// curve, X25519, X448, DH over one group), as long as the type's secrets
// are, leading zero bytes kept; empty on failure, OpenSSL's reason queued.
// Any thread.
ByteBlock DeriveSharedSecret(EVP_PKEY* own, EVP_PKEY* peer);
// Reads a key agreement's (public key handle, private key handle) from
// args[first] and args[first + 1]; throws, nothing returned, unless they are
// a public and a private key.
engine::Maybe<bool> ReadAgreementKeys(Environment* env, const KeyArgs& args, int first,
                                      std::shared_ptr<KeyData>* public_key,
                                      std::shared_ptr<KeyData>* private_key);

// 1087, 1088, 1034, 1035 for Ed25519, Ed448, X25519, X448; else 0.
int GetOkpCurveId(const char* name);

}  // namespace fesk

#endif  // FESK_CRYPTO_KEY_IO_H_
