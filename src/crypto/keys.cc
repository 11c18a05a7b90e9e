// KeyRecord, KeyData, KeyHandle with its ten methods, NativeKey and the key
// constants of the crypto binding; see keys.h.
//
// Choices: init with an empty secret and setFromJwk with a `k` that
// decodes to nothing throw ERR_CRYPTO_INVALID_KEY_LENGTH before any KeyData
// exists. NativeKey refuses an argument that is no key handle with a coded
// TypeError, because user code can reach the key classes' constructors.
#include "crypto/keys.h"

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>

#include <cstring>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "core/value_bytes.h"
#include "crypto/crypto_bindings.h"
#include "crypto/crypto_errors.h"
#include "crypto/key_io.h"
#include "crypto/openssl_ptr.h"
#include "encoding/buffer_helpers.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// Largest secret accepted, 2^31 - 1: a size of 0x7fffffff passes the check in SecretFromBytes and
// 0x80000000 is refused, which agrees with the text of kSecretTooLong.
constexpr size_t kMaxSecret = 0x7fffffff;

// Errors raised inside stay off the queue once the scope ends.
struct ErrorMarkScope {
  // The mark covers only what is queued after it, so errors that were already waiting on the
  // thread's queue survive the scope.
  ErrorMarkScope() { ERR_set_mark(); }
  ~ErrorMarkScope() { ERR_pop_to_mark(); }
};

engine::Local<engine::String> Name(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

// The message goes in as data for "%s". A text that holds its own %s, such as kInvalidJwkKty,
// would come out unfilled, so SetFromJwk formats that one itself.
void Throw(engine::Isolate* isolate, ErrorCode code, const char* message) {
  isolate->ThrowException(MakeCodedError(isolate, code, "%s", message));
}

KeyHandle* Receiver(const Info& info) {
  return BindingObject::Unwrap<KeyHandle>(info.This());
}

// A secret KeyData of a copy of `data`; null after throwing for no bytes or
// too many.
std::shared_ptr<KeyData> SecretFromBytes(engine::Isolate* isolate, const uint8_t* data,
                                         size_t size) {
  // Empty input has to stop here with a thrown error, because CreateSecret treats an empty secret
  // as a broken program and fails a CHECK.
  if (size == 0) {
    Throw(isolate, ErrorCode::kCryptoInvalidKeyLength, key_messages::kEmptySecret);
    return nullptr;
  }
  if (size > kMaxSecret) {
    Throw(isolate, ErrorCode::kCryptoInvalidKeyLength, key_messages::kSecretTooLong);
    return nullptr;
  }
  // The key gets bytes of its own, so later writes by script to the source buffer cannot change a
  // key that is already in use.
  void* copy = OPENSSL_malloc(size);
  CHECK_NOT_NULL(copy);
  memcpy(copy, data, size);
  return KeyData::CreateSecret(ByteBlock::Allocated(copy, size));
}

// (type, ...slots)
void Init(const Info& info) {
  KeyHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  engine::Isolate* isolate = info.GetIsolate();
  ErrorMarkScope mark;
  CHECK_ARG(info, 0, IsInt32);
  const uint32_t type = info[0].As<engine::Int32>()->Value();
  // Only the three key types are expected from the calling script. Another number, 7 for example,
  // is not reported as an exception but fails the CHECK in the default branch.
  switch (static_cast<KeyType>(type)) {
    case KeyType::kSecret: {
      CHECK_ARG_COUNT(info, 2);
      CHECK_ARG_IF(info, 1, BufferSourceContents::IsBufferSource(info[1]), "BufferSource");
      BufferSourceContents contents(isolate, info[1]);
      std::shared_ptr<KeyData> data = SecretFromBytes(isolate, contents.data(), contents.size());
      if (data) handle->set_data(std::move(data));
      break;
    }
    case KeyType::kPublic: {
      // Five arguments are the type plus four key slots. The index starts at 1 to step over the
      // type, and the reader moves it on from there.
      CHECK_ARG_COUNT(info, 5);
      int index = 1;
      KeyRecord record = GetPublicOrPrivateKeyFromArgs(info, &index);
      // An empty record means the reader got no key, usually after throwing, and the handle then
      // keeps what it held. The record may have been read from a private key; storing it as
      // kPublic is what sends ExportKey down its public branch.
      if (record.HasKey()) handle->set_data(KeyData::CreateAsymmetric(KeyType::kPublic, record));
      break;
    }
    case KeyType::kPrivate: {
      CHECK_ARG_COUNT(info, 5);
      int index = 1;
      KeyRecord record = GetPrivateKeyFromArgs(info, &index, false);
      if (record.HasKey()) handle->set_data(KeyData::CreateAsymmetric(KeyType::kPrivate, record));
      break;
    }
    default:
      CHECK(false && "unknown key type");
  }
}

void SymmetricKeySize(const Info& info) {
  KeyHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  // A new handle has no data until init or one of the set methods has succeeded, so script must
  // call one of those first. The size getter then fails its own CHECK if the key is not a secret.
  CHECK_NOT_NULL(handle->Data());
  info.GetReturnValue().Set(
      static_cast<double>(handle->Data()->SymmetricKeySize()));
}

// RSA and RSA-PSS have separate OpenSSL ids and so get separate names. An id outside this list
// gives null, which the caller turns into undefined rather than an error.
const char* AsymmetricKeyTypeText(int id) {
  switch (id) {
    case EVP_PKEY_RSA: return "rsa";
    case EVP_PKEY_RSA_PSS: return "rsa-pss";
    case EVP_PKEY_DSA: return "dsa";
    case EVP_PKEY_DH: return "dh";
    case EVP_PKEY_EC: return "ec";
    case EVP_PKEY_ED25519: return "ed25519";
    case EVP_PKEY_ED448: return "ed448";
    case EVP_PKEY_X25519: return "x25519";
    case EVP_PKEY_X448: return "x448";
    default: return nullptr;
  }
}

void AsymmetricKeyType(const Info& info) {
  KeyHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  CHECK_NOT_NULL(handle->Data());
  // GetAsymmetricKey fails a CHECK on a secret key, so script must know the kind of key before it
  // asks for this name.
  KeyRecord record = handle->Data()->GetAsymmetricKey();
  const char* name = AsymmetricKeyTypeText(EVP_PKEY_get_id(record.get()));
  if (name == nullptr) return;
  info.GetReturnValue().Set(Name(info.GetIsolate(), name));
}

// Secret keys: no slots. Public: (format, type). Private: (format, type,
// cipher, passphrase).
void ExportKey(const Info& info) {
  KeyHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  Environment* env = GetCallerEnvironment(info);
  // The stored type picks the branch and with it the slots that are read. There is no type
  // argument here, so the key slots start at index 0, not 1 as in Init.
  const std::shared_ptr<KeyData>& data = handle->Data();
  CHECK_NOT_NULL(data);
  engine::Local<engine::Value> result;
  if (data->type() == KeyType::kSecret) {
    engine::Local<engine::Uint8Array> buffer;
    // Script receives a copy of the secret, so writing to the returned buffer leaves the key as it
    // was.
    if (!BufferCopyOf(env, reinterpret_cast<const char*>(data->SymmetricKey()),
                      data->SymmetricKeySize())
             .ToLocal(&buffer)) {
      return;
    }
    result = buffer;
  } else if (data->type() == KeyType::kPublic) {
    int index = 0;
    PublicKeyEncoding config;
    if (!ReadKeyFormatAndType(&config, info, &index, KeyContext::kExport)) return;
    // The local record holds its own reference to the EVP_PKEY, which keeps the key alive until it
    // has been written out.
    KeyRecord record = data->GetAsymmetricKey();
    if (!SerializePublicKey(env, record.get(), config).ToLocal(&result)) return;
  } else {
    int index = 0;
    // The private branch reads two slots more than the public one, cipher and passphrase. An empty
    // result means an exception is already pending, so nothing is returned to script.
    std::optional<PrivateKeyEncoding> config =
        ParsePrivateKeyEncoding(info, &index, KeyContext::kExport);
    if (!config) return;
    KeyRecord record = data->GetAsymmetricKey();
    if (!SerializePrivateKey(env, record.get(), *config).ToLocal(&result)) return;
  }
  info.GetReturnValue().Set(result);
}

// (object, rsa-pss flag)
void ExportJwkInto(const Info& info) {
  KeyHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  CHECK_ARG(info, 0, IsObject);
  CHECK_ARG(info, 1, IsBoolean);
  CHECK_NOT_NULL(handle->Data());
  Environment* env = GetCallerEnvironment(info);
  engine::Local<engine::Object> target = info[0].As<engine::Object>();
  (void)ExportJwkMembers(env, *handle->Data(), target, info[1]->IsTrue());
  info.GetReturnValue().Set(target);
}

// (curve name, encoded point)
void SetEcPublicPoint(const Info& info) {
  KeyHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  CHECK_ARG(info, 0, IsString);
  Environment* env = GetCallerEnvironment(info);
  // The OpenSSL failures below are reported to script as a plain false, so their queued reasons
  // are dropped here instead of showing up in a later, unrelated error.
  ErrorMarkScope mark;
  Utf8Text name(info.GetIsolate(), info[0]);
  // OBJ_txt2nid takes short names, long names and dotted object identifiers, so "prime256v1" is
  // found. An unknown name gives NID_undef, and the next line then leaves ec null without asking
  // for a curve.
  const int nid = OBJ_txt2nid(*name);
  OpenSslPtr<EC_KEY, EC_KEY_free> ec(nid == NID_undef ? nullptr : EC_KEY_new_by_curve_name(nid));
  if (!ec) return info.GetReturnValue().Set(false);
  OpenSslPtr<EC_POINT, EC_POINT_free> point(
      BufferToEcPoint(env, EC_KEY_get0_group(ec.get()), info[1]));
  // EC_KEY_set_public_key copies the point, so point still owns its own and frees it on return. It
  // fails if the point belongs to another group.
  if (!point || EC_KEY_set_public_key(ec.get(), point.get()) != 1) {
    return info.GetReturnValue().Set(false);
  }
  EvpPkeyPtr key(EVP_PKEY_new());
  if (!key || EVP_PKEY_assign(key.get(), EVP_PKEY_EC, ec.get()) != 1) {
    return info.GetReturnValue().Set(false);
  }
  // EVP_PKEY_assign takes over the EC_KEY only when it succeeds. Releasing before the call would
  // leak the key on failure, and not releasing after it would free the key twice.
  ec.release();
  // The handle is changed only after every step has worked, so each false return above leaves its
  // former key in place.
  handle->set_data(KeyData::CreateAsymmetric(KeyType::kPublic, KeyRecord(key.release())));
  info.GetReturnValue().Set(true);
}

// (curve name, key bytes, type)
void SetOkpRawKey(const Info& info) {
  KeyHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  CHECK_ARG(info, 0, IsString);
  CHECK_ARG(info, 2, IsInt32);
  engine::Isolate* isolate = info.GetIsolate();
  ErrorMarkScope mark;
  Utf8Text name(isolate, info[0]);
  const int id = GetOkpCurveId(*name);
  // Callers must pass a name that GetOkpCurveId knows: "Ed25519" gives 1087 and goes on, while an
  // unknown name gives 0 and fails the CHECK instead of returning false.
  CHECK_NE(id, 0);
  BufferSourceContents bytes(isolate, info[1]);
  const auto type = static_cast<KeyType>(info[2].As<engine::Int32>()->Value());
  CHECK(type == KeyType::kPublic || type == KeyType::kPrivate);
  // OpenSSL checks the length against the id and returns null on a mismatch. Ed25519 and X25519
  // keys take 32 bytes, X448 takes 56 and Ed448 takes 57.
  EVP_PKEY* key = type == KeyType::kPrivate
                      ? EVP_PKEY_new_raw_private_key(id, nullptr, bytes.data(), bytes.size())
                      : EVP_PKEY_new_raw_public_key(id, nullptr, bytes.data(), bytes.size());
  // A refused key is an ordinary result: script gets false, the handle keeps its former data, and
  // the mark drops OpenSSL's reason.
  if (key == nullptr) return info.GetReturnValue().Set(false);
  handle->set_data(KeyData::CreateAsymmetric(type, KeyRecord(key)));
  info.GetReturnValue().Set(true);
}

// (jwk, ...algorithm slots)
void SetFromJwk(const Info& info) {
  KeyHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  CHECK_ARG(info, 0, IsObject);
  Environment* env = GetCallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  engine::Local<engine::Object> jwk = info[0].As<engine::Object>();
  ErrorMarkScope mark;
  engine::Local<engine::Value> kty_value;
  // Reading a property can run a getter written by the user, which may throw. The empty result is
  // then passed on by returning with that exception pending.
  if (!jwk->Get(context, Name(isolate, "kty")).ToLocal(&kty_value)) return;
  // A missing kty reads as undefined and ends here too. The handle has not been touched yet,
  // unlike in the failures further down.
  if (!kty_value->IsString()) {
    return Throw(isolate, ErrorCode::kCryptoInvalidJwk, key_messages::kInvalidJwk);
  }
  Utf8Text kty(isolate, kty_value);
  if (strcmp(*kty, "oct") == 0) {
    // The old key goes before k is read, so a failure from here on leaves the handle empty and not
    // holding a key that has nothing to do with this JWK.
    handle->set_data(nullptr);
    engine::Local<engine::Value> k;
    if (!jwk->Get(context, Name(isolate, "k")).ToLocal(&k)) return;
    if (!k->IsString()) {
      return Throw(isolate, ErrorCode::kCryptoInvalidJwk, key_messages::kInvalidJwk);
    }
    ByteBlock bytes;
    {
      // FromEncodedString returns a plain ByteBlock, so an exception inside it can be noticed only
      // through the TryCatch. The inner block ends the TryCatch before SecretFromBytes runs;
      // otherwise an error thrown there would be caught and lost.
      engine::TryCatch try_catch(isolate);
      bytes = ByteBlock::FromEncodedString(isolate, k, ByteEncoding::kBase64);
      if (try_catch.HasCaught()) {
        try_catch.ReThrow();
        return;
      }
    }
    // A k of "AQID" decodes to the three bytes 1, 2, 3 and gives a 3-byte secret. The decoded
    // bytes are copied once more into the key's own allocation.
    std::shared_ptr<KeyData> data = SecretFromBytes(isolate, bytes.data(), bytes.size());
    if (!data) return;
    handle->set_data(std::move(data));
  } else if (const JwkImporter* importer = FindJwkImporter(*kty)) {
    // The offset 1 points the importer at the arguments after the JWK; the EC importer, for one,
    // reads its curve name there. A failed import returns null, and storing that empties the
    // handle.
    handle->set_data(importer->import(env, jwk, info, 1));
  } else {
    handle->set_data(nullptr);
    // The unknown kty is put into the message, so "foo" gives: Invalid JWK "foo" key.
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoInvalidJwk,
                                           key_messages::kInvalidJwkKty, kty.ToString()));
    return;
  }
  // Data is null here only when an importer failed, and script then gets undefined. Otherwise it
  // learns which kind of key was read, since the same JWK type can hold a public or a private key.
  if (handle->Data()) {
    info.GetReturnValue().Set(static_cast<int32_t>(handle->Data()->type()));
  }
}

// (object)
void FillKeyDetailMethod(const Info& info) {
  KeyHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  CHECK_ARG(info, 0, IsObject);
  CHECK_NOT_NULL(handle->Data());
  engine::Local<engine::Object> target = info[0].As<engine::Object>();
  // Nothing means the step has thrown. The target may already carry some members by then, so it is
  // not returned.
  if (FillKeyDetail(GetCallerEnvironment(info), *handle->Data(), target).IsNothing()) return;
  info.GetReturnValue().Set(target);
}

// (other handle)
void SameKeyAs(const Info& info) {
  KeyHandle* handle = Receiver(info);
  if (handle == nullptr) return;
  const std::shared_ptr<KeyData>& a = handle->Data();
  // A receiver without data returns undefined quietly, where most other methods fail a CHECK.
  if (!a) return;
  // The mask has one bit per key type and here allows only the receiver's own: type 1 gives 1u <<
  // 1, which is 2. A handle of another type, or one without data, throws, so b below is never
  // null.
  KeyHandle* other = KeyHandle::FromArgument(info, 0, 1u << static_cast<int>(a->type()));
  if (other == nullptr) return;
  const std::shared_ptr<KeyData>& b = other->Data();
  if (a->type() == KeyType::kSecret) {
    // The sizes are compared first, which also keeps CRYPTO_memcmp from reading past the shorter
    // secret. Its running time does not depend on where the bytes differ, so it must not be
    // replaced by memcmp.
    const bool same = a->SymmetricKeySize() == b->SymmetricKeySize() &&
                      CRYPTO_memcmp(a->SymmetricKey(), b->SymmetricKey(),
                                    a->SymmetricKeySize()) == 0;
    return info.GetReturnValue().Set(same);
  }
  KeyRecord first = a->GetAsymmetricKey();
  KeyRecord second = b->GetAsymmetricKey();
  ErrorMarkScope mark;
  // EVP_PKEY_eq gives 1 for equal keys, 0 for different ones, -1 for different key types and -2
  // when the comparison is not supported. An RSA key against an EC key is therefore simply false,
  // and only -2 throws.
  const int result = EVP_PKEY_eq(first.get(), second.get());
  if (result == -2) {
    return Throw(info.GetIsolate(), ErrorCode::kCryptoUnsupportedOperation,
                 key_messages::kCannotCompare);
  }
  info.GetReturnValue().Set(result == 1);
}

void NewKeyHandle(const Info& info) {
  // The new object is not kept in a variable that frees it: it is tied to the script object, and
  // MakeWeak lets garbage collection of that object end its life.
  auto* handle = new KeyHandle(GetCallerEnvironment(info), info.This());
  handle->MakeWeak();
}

void NewNativeKey(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  KeyHandle* handle = KeyHandle::FromArgument(info, 0);
  if (handle == nullptr) return;
  // The native key takes its own share of the KeyData. Giving the handle another key later
  // replaces only the handle's pointer and leaves this object unchanged.
  auto* key = new NativeKey(env, info.This(), handle->Data());
  key->MakeWeak();
}

// The base of the key classes script makes (makeNativeKeyClass).
const BindingClass kNativeKeyClass = {"NativeKey", BindingObject::ClassTemplate, NewNativeKey};

// (function) -> what the function returns; elements 1 to 3 are the secret,
// public and private key classes.
void MakeNativeKeyClass(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG_COUNT(info, 1);
  CHECK_ARG(info, 0, IsFunction);
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Function> native_key;
  if (!MakeClassTemplate(env, kNativeKeyClass)->GetFunction(context).ToLocal(&native_key)) return;
  engine::Local<engine::Value> argv[] = {native_key};
  engine::Local<engine::Value> result;
  // Script defines the key classes on top of the base class it is handed here. An exception from
  // the function is passed on and no constructor is stored.
  if (!info[0].As<engine::Function>()->Call(context, engine::Undefined(isolate), 1, argv)
           .ToLocal(&result)) {
    return;
  }
  CHECK(result->IsArray());
  engine::Local<engine::Array> classes = result.As<engine::Array>();
  engine::Local<engine::Value> found[3];
  // Index i + 1 skips element 0: i = 0 reads element 1, the secret key class, and i = 2 reads
  // element 3, the private one.
  for (uint32_t i = 0; i < 3; i++) {
    if (!classes->Get(context, i + 1).ToLocal(&found[i])) return;
    CHECK(found[i]->IsFunction());
  }
  // The constructors are stored only after all three were found, so a failure above leaves the
  // environment as it was. KeyTransferData::Deserialize later picks one of them by key type.
  env->set_crypto_secret_key_constructor(found[0].As<engine::Function>());
  env->set_crypto_public_key_constructor(found[1].As<engine::Function>());
  env->set_crypto_private_key_constructor(found[2].As<engine::Function>());
  info.GetReturnValue().Set(result);
}

const BindingMethod kKeyHandleMethods[] = {
    {"init", Init},
    {"symmetricKeySize", SymmetricKeySize, true},
    {"asymmetricKeyType", AsymmetricKeyType, true},
    {"exportKey", ExportKey},
    {"exportJwkInto", ExportJwkInto},
    {"setEcPublicPoint", SetEcPublicPoint},
    {"setOkpRawKey", SetOkpRawKey},
    {"setFromJwk", SetFromJwk},
    {"fillKeyDetail", FillKeyDetailMethod},
    {"sameKeyAs", SameKeyAs},
};

const BindingClass kKeyHandleClass = {"KeyHandle", BindingObject::ClassTemplate, NewKeyHandle,
                                     kKeyHandleMethods};

// Script passes these numbers back as arguments, and native code casts them to the enums, so both
// sides must change together: KEY_FORMAT_PEM is 1 because KeyFormat::kPem is 1, and
// KEY_ENCODING_SEC1 is 3 because KeyEncoding::kSec1 is 3.
const BindingMember kKeyConstants[] = {
    BindingConstant("WEB_KEY_FORMAT_RAW", 0),
    BindingConstant("WEB_KEY_FORMAT_PKCS8", 1),
    BindingConstant("WEB_KEY_FORMAT_SPKI", 2),
    BindingConstant("WEB_KEY_FORMAT_JWK", 3),
    BindingConstant("KEY_ID_ED25519", EVP_PKEY_ED25519),
    BindingConstant("KEY_ID_ED448", EVP_PKEY_ED448),
    BindingConstant("KEY_ID_X25519", EVP_PKEY_X25519),
    BindingConstant("KEY_ID_X448", EVP_PKEY_X448),
    BindingConstant("KEY_ENCODING_PKCS1", 0),
    BindingConstant("KEY_ENCODING_PKCS8", 1),
    BindingConstant("KEY_ENCODING_SPKI", 2),
    BindingConstant("KEY_ENCODING_SEC1", 3),
    BindingConstant("KEY_FORMAT_DER", 0),
    BindingConstant("KEY_FORMAT_PEM", 1),
    BindingConstant("KEY_FORMAT_JWK", 2),
    BindingConstant("KEY_TYPE_SECRET", 0),
    BindingConstant("KEY_TYPE_PUBLIC", 1),
    BindingConstant("KEY_TYPE_PRIVATE", 2),
    BindingConstant("SIG_ENCODING_DER", 0),
    BindingConstant("SIG_ENCODING_P1363", 1),
};

}  // namespace

KeyMutex::KeyMutex() { CHECK_EQ(uv_mutex_init(&mutex), 0); }
KeyMutex::~KeyMutex() { uv_mutex_destroy(&mutex); }

// Even a record without a key has a mutex, so code may lock it without testing first. The
// destructor of the key-pair job's parameters does so when no key was ever made.
KeyRecord::KeyRecord() : mutex_(std::make_shared<KeyMutex>()) {}

// Takes over the caller's reference without raising the count, so the caller must not free the key
// afterwards.
KeyRecord::KeyRecord(EVP_PKEY* key) : key_(key), mutex_(std::make_shared<KeyMutex>()) {}

// The assignment frees any key this record already holds, so key_ must be null before it runs.
KeyRecord::KeyRecord(const KeyRecord& other) { *this = other; }

KeyRecord& KeyRecord::operator=(const KeyRecord& other) {
  if (this == &other) return *this;
  // Copies share one EVP_PKEY and one mutex, so locking any copy guards the key for all of them.
  // The local pointer is declared before the lock and so outlives it, which keeps the mutex in
  // existence until it is unlocked.
  std::shared_ptr<KeyMutex> source_mutex = other.mutex_;
  KeyMutexLock lock(source_mutex);
  // Each record owns one reference: the first copy of a fresh key raises the count from 1 to 2,
  // and the destructor of either record takes one away.
  if (other.key_ != nullptr) EVP_PKEY_up_ref(other.key_);
  if (key_ != nullptr) EVP_PKEY_free(key_);
  key_ = other.key_;
  mutex_ = other.mutex_;
  return *this;
}

KeyRecord::~KeyRecord() {
  mutex_.reset();
  // The key itself is freed only with its last reference. No lock is taken here, so an owner that
  // must wait for a running step has to lock the mutex first, as the key-pair job's parameters do.
  if (key_ != nullptr) EVP_PKEY_free(key_);
}

void KeyRecord::MemoryInfo(MemoryGraph* graph) const {
  size_t size = 72;
  size_t length = 0;
  // With a null buffer the call only reports a length. An Ed25519 private key adds 32 bytes here
  // and 32 below, 136 in all, while an RSA key has no raw form and stays at 72.
  if (key_ != nullptr && EVP_PKEY_get_raw_private_key(key_, nullptr, &length) == 1) size += length;
  length = 0;
  if (key_ != nullptr && EVP_PKEY_get_raw_public_key(key_, nullptr, &length) == 1) size += length;
  // Key types without a raw form leave errors behind, which must not become the reason of a later
  // failure. This empties the thread's whole queue, so do not call the method between a failed
  // OpenSSL call and the reading of its error.
  ERR_clear_error();
  graph->AddVertex("key", size, "EVP_PKEY");
}

// The length is read from secret_ after the move, not from the emptied parameter. This needs
// secret_ to be declared before secret_length_ in the class, as members are initialised in
// declaration order.
KeyData::KeyData(KeyType type, ByteBlock secret, const KeyRecord& record)
    : type_(type), secret_(std::move(secret)), secret_length_(secret_.size()), record_(record) {}

std::shared_ptr<KeyData> KeyData::CreateSecret(ByteBlock secret) {
  // Callers must refuse an empty secret themselves: SecretFromBytes throws for zero bytes, and the
  // secret key job refuses fewer than 8 bits.
  CHECK(!secret.empty());
  return std::make_shared<KeyData>(KeyType::kSecret, std::move(secret), KeyRecord());
}

std::shared_ptr<KeyData> KeyData::CreateAsymmetric(KeyType type, const KeyRecord& record) {
  // A reader that fails returns an empty record, so callers test HasKey before they come here.
  CHECK(record.HasKey());
  return std::make_shared<KeyData>(type, ByteBlock(), record);
}

KeyRecord KeyData::GetAsymmetricKey() const {
  CHECK_NE(static_cast<int>(type_), static_cast<int>(KeyType::kSecret));
  // The returned copy has its own key reference and the shared mutex, so it stays usable even if
  // this KeyData goes away first.
  return record_;
}

const uint8_t* KeyData::SymmetricKey() const {
  CHECK_EQ(static_cast<int>(type_), static_cast<int>(KeyType::kSecret));
  // The pointer is borrowed and valid only while this KeyData lives, so a caller must hold its
  // shared pointer for as long as it reads the bytes.
  return secret_.data();
}

size_t KeyData::SymmetricKeySize() const {
  CHECK_EQ(static_cast<int>(type_), static_cast<int>(KeyType::kSecret));
  return secret_length_;
}

void KeyData::MemoryInfo(MemoryGraph* graph) const {
  switch (type_) {
    case KeyType::kSecret:
      if (secret_length_ != 0) graph->AddVertex("secret", secret_length_, "secret");
      break;
    case KeyType::kPublic:
    case KeyType::kPrivate:
      if (record_.HasKey()) graph->AddVertex("key", 1, "EVP_PKEY");
      break;
  }
}

KeyHandle::KeyHandle(Environment* env, engine::Local<engine::Object> object)
    : BindingObject(env, object) {}

void KeyHandle::MemoryInfo(MemoryGraph* graph) const {
  if (data_) graph->TrackField("data", data_.get());
}

engine::Local<engine::Function> KeyHandle::GetConstructor(Environment* env) {
  // One constructor is kept per environment. Handles made by native code and by script thus share
  // a single class, which a second template would break.
  engine::Local<engine::Function> constructor = env->crypto_key_handle_constructor();
  if (!constructor.IsEmpty()) return constructor;
  CHECK(MakeClassTemplate(env, kKeyHandleClass)->GetFunction(env->context()).ToLocal(&constructor));
  env->set_crypto_key_handle_constructor(constructor);
  return constructor;
}

engine::MaybeLocal<engine::Object> KeyHandle::Create(Environment* env,
                                                     std::shared_ptr<KeyData> data) {
  engine::Local<engine::Function> constructor = GetConstructor(env);
  CHECK(!constructor.IsEmpty());
  engine::Local<engine::Object> object;
  // NewInstance runs NewKeyHandle, which attaches the native object that Unwrap finds next. The
  // constructor takes no arguments, so the data is set afterwards.
  if (!constructor->NewInstance(env->context(), 0, nullptr).ToLocal(&object)) return {};
  KeyHandle* handle = BindingObject::Unwrap<KeyHandle>(object);
  CHECK_NOT_NULL(handle);
  handle->set_data(std::move(data));
  return object;
}

KeyHandle* KeyHandle::FromArgument(const Info& info, int index, unsigned kinds) {
  KeyHandle* handle = FromValue(info[index]);
  // A handle that was never given a key is refused like a wrong kind, so callers can use Data() on
  // the result without a null test.
  if (handle != nullptr && handle->data_ &&
      (kinds & (1u << static_cast<int>(handle->data_->type()))) != 0) {
    return handle;
  }
  const char* expected = "KeyHandle";
  // Only these exact masks have a text of their own. Another combination, such as secret or
  // private, is reported with the general "KeyHandle".
  switch (kinds) {
    case kSecretKey: expected = "secret KeyHandle"; break;
    case kPublicKey: expected = "public KeyHandle"; break;
    case kPrivateKey: expected = "private KeyHandle"; break;
    case kAsymmetricKey: expected = "asymmetric KeyHandle"; break;
    default: break;
  }
  ThrowArgumentTypeError(info.GetIsolate(), index, expected);
  return nullptr;
}

NativeKey::NativeKey(Environment* env, engine::Local<engine::Object> object,
                     std::shared_ptr<KeyData> data)
    : BindingObject(env, object), data_(std::move(data)) {}

void NativeKey::MemoryInfo(MemoryGraph* graph) const {
  if (data_) graph->TrackField("data", data_.get());
}

std::unique_ptr<TransferData> NativeKey::CloneForMessage() const {
  // Only the pointer is shared and no key bytes are copied, so sender and receiver use the same
  // KeyData. It must therefore stay unchanged once it has been made.
  return std::make_unique<KeyTransferData>(data_);
}

StrongRef KeyTransferData::Deserialize(Environment* env,
                                       engine::Local<engine::Context> context) {
  engine::Isolate* isolate = env->isolate();
  // The key class constructors are kept per environment and belong to its own context, so a key
  // built from them would be foreign in another one.
  if (context != env->context()) {
    Throw(isolate, ErrorCode::kTransferContextMismatch, key_messages::kTransferContext);
    return StrongRef();
  }
  engine::Local<engine::Object> handle;
  if (!KeyHandle::Create(env, data_).ToLocal(&handle)) return StrongRef();
  engine::Local<engine::Value> id = Name(isolate, kKeyClassesModule);
  engine::Local<engine::Value> exports;
  // The call is made for its effect, not its result: the constructors read below are set by
  // MakeNativeKeyClass, and loading the module of the key classes has to come before they are
  // needed.
  if (!env->builtin_require_function()
           ->Call(context, engine::Undefined(isolate), 1, &id)
           .ToLocal(&exports)) {
    return StrongRef();
  }
  engine::Local<engine::Function> key_class;
  switch (data_->type()) {
    case KeyType::kSecret: key_class = env->crypto_secret_key_constructor(); break;
    case KeyType::kPublic: key_class = env->crypto_public_key_constructor(); break;
    case KeyType::kPrivate: key_class = env->crypto_private_key_constructor(); break;
  }
  CHECK(!key_class.IsEmpty());
  engine::Local<engine::Value> argv[] = {handle};
  engine::Local<engine::Object> key;
  if (!key_class->NewInstance(context, 1, argv).ToLocal(&key)) return StrongRef();
  // The script class derives from NativeKey, whose constructor attached the native object that is
  // fetched here.
  BindingObject* native = BindingObject::Unwrap(key);
  CHECK_NOT_NULL(native);
  // NewNativeKey made the object weak, so the strong reference is what keeps it from being
  // collected until the receiver has taken it.
  return StrongRef(native);
}

namespace {

// KeyHandle's constructor is made on first use, by the binding or by
// code that makes a handle, and kept.
void InstallKeyHandle(Environment* env, engine::Local<engine::Object> target) {
  // A failed or throwing Set becomes false and fails the CHECK, so the binding never goes on
  // without its KeyHandle class.
  CHECK(target->Set(env->context(), Name(env->isolate(), "KeyHandle"),
                    KeyHandle::GetConstructor(env))
            .FromMaybe(false));
}

const BindingMember kMembers[] = {
    BindingLazyClass(kKeyHandleClass),
    BindingInstall(InstallKeyHandle),
    BindingInclude(kKeyConstants),
    {"makeNativeKeyClass", MakeNativeKeyClass},
    BindingLazyClass(kNativeKeyClass),
};

}  // namespace

const BindingTable kKeyHandleMembers = kMembers;

}  // namespace fesk
