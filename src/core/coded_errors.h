// Coded errors: the errors bindings raise for script, each an ordinary
// Error, TypeError or RangeError whose `code` property holds a fixed
// "ERR_..." text.
//
// MakeCodedError formats the message with FormatString, so outside text (a
// path, a module specifier, a library's message) must be passed as an
// argument under %s and never be part of the format. Messages are made from
// UTF-8, so such text reaches script as the characters it spells. The
// builders throw nothing; callers throw the result (isolate->ThrowException)
// or hand it on.
//
// The table: the code's name in C++, its text, its class, and where it is
// raised.
#ifndef FESK_CORE_CODED_ERRORS_H_
#define FESK_CORE_CODED_ERRORS_H_

#include <string>

#include "core/formatter.h"
#include "engine/engine.h"

#define FESK_CODED_ERRORS(V)                                                          \
  /* Any binding. */                                                                  \
  V(kInvalidArgType, "ERR_INVALID_ARG_TYPE", TypeError)  /* wrong argument type */    \
  V(kMissingArgs, "ERR_MISSING_ARGS", TypeError)         /* too few arguments */      \
  V(kOutOfRange, "ERR_OUT_OF_RANGE", RangeError)         /* length, size, number */   \
  V(kStringTooLong, "ERR_STRING_TOO_LONG", Error)        /* over the engine's max */  \
  V(kInvalidArgValue, "ERR_INVALID_ARG_VALUE", TypeError) /* a library refused it */  \
  V(kTransferContextMismatch, "ERR_TRANSFER_CONTEXT_MISMATCH", Error)                 \
  V(kConstructCallRequired, "ERR_CONSTRUCT_CALL_REQUIRED", TypeError)                 \
  /* Crypto and TLS. */                                                               \
  V(kCryptoOperationFailed, "ERR_CRYPTO_OPERATION_FAILED", Error)                     \
  V(kTlsPskIdentityHint, "ERR_TLS_PSK_IDENTITY_HINT", Error)                          \
  V(kCryptoInvalidScryptParams, "ERR_CRYPTO_INVALID_SCRYPT_PARAMS", RangeError)       \
  V(kCryptoInvalidJwk, "ERR_CRYPTO_INVALID_JWK", TypeError)                           \
  V(kCryptoInvalidKeyLength, "ERR_CRYPTO_INVALID_KEY_LENGTH", RangeError)             \
  V(kCryptoInvalidKeyType, "ERR_CRYPTO_INVALID_KEY_TYPE", RangeError)                 \
  V(kCryptoJwkUnsupportedKeyType, "ERR_CRYPTO_JWK_UNSUPPORTED_KEY_TYPE", Error)       \
  V(kCryptoUnknownCipher, "ERR_CRYPTO_UNKNOWN_CIPHER", Error)                         \
  V(kCryptoUnsupportedOperation, "ERR_CRYPTO_UNSUPPORTED_OPERATION", Error)           \
  V(kMissingPassphrase, "ERR_MISSING_PASSPHRASE", TypeError)                          \
  V(kCryptoInvalidDigest, "ERR_CRYPTO_INVALID_DIGEST", TypeError)                     \
  V(kCryptoDhSetupFailed, "ERR_CRYPTO_DH_SETUP_FAILED", Error)                        \
  V(kCryptoInvalidState, "ERR_CRYPTO_INVALID_STATE", Error)                           \
  V(kCryptoUnknownDhGroup, "ERR_CRYPTO_UNKNOWN_DH_GROUP", Error)                      \
  V(kCryptoInvalidCurve, "ERR_CRYPTO_INVALID_CURVE", TypeError)                       \
  V(kCryptoInvalidEcKey, "ERR_CRYPTO_INVALID_EC_KEY", RangeError)                     \
  V(kCryptoJwkUnsupportedCurve, "ERR_CRYPTO_JWK_UNSUPPORTED_CURVE", Error)            \
  V(kTlsInvalidProtocolMethod, "ERR_TLS_INVALID_PROTOCOL_METHOD", TypeError)          \
  V(kCryptoInvalidAuthTag, "ERR_CRYPTO_INVALID_AUTH_TAG", TypeError)                  \
  V(kCryptoCipherState, "ERR_CRYPTO_CIPHER_STATE", TypeError)                         \
  V(kCryptoInputTooLong, "ERR_CRYPTO_INPUT_TOO_LONG", RangeError)                     \
  V(kCryptoUnknownOaepDigest, "ERR_CRYPTO_UNKNOWN_OAEP_DIGEST", Error)                \
  V(kCryptoTimingSafeEqualLength, "ERR_CRYPTO_TIMING_SAFE_EQUAL_LENGTH", RangeError) \
  V(kCryptoFipsForced, "ERR_CRYPTO_FIPS_FORCED", Error)                               \
  V(kCryptoInvalidCounter, "ERR_CRYPTO_INVALID_COUNTER", TypeError)                   \
  V(kCryptoInvalidAesLength, "ERR_CRYPTO_INVALID_AES_LENGTH", RangeError)             \
  V(kCryptoInvalidIv, "ERR_CRYPTO_INVALID_IV", TypeError)                             \
  V(kCryptoInvalidMessageLength, "ERR_CRYPTO_INVALID_MESSAGELEN", RangeError)         \
  V(kCryptoInvalidTagLength, "ERR_CRYPTO_INVALID_TAG_LENGTH", RangeError)             \
  /* Buffers and encodings. */                                                        \
  V(kBufferTooLarge, "ERR_BUFFER_TOO_LARGE", Error)                                   \
  V(kMemoryAllocationFailed, "ERR_MEMORY_ALLOCATION_FAILED", Error)                   \
  V(kNoEnvironmentForBuffer, "ERR_NO_ENVIRONMENT_FOR_BUFFER", Error)                  \
  V(kIndexOutOfRange, "ERR_INDEX_OUT_OF_RANGE", RangeError)                           \
  V(kBufferOutOfBounds, "ERR_BUFFER_OUT_OF_BOUNDS", RangeError)                       \
  /* Script contexts, modules and the WebAssembly system interface. */                \
  V(kWasiMemoryNotSet, "ERR_WASI_MEMORY_NOT_SET", Error)                              \
  V(kNotACompiledScript, "ERR_NOT_A_COMPILED_SCRIPT", TypeError)                      \
  V(kScriptInterrupted, "ERR_SCRIPT_INTERRUPTED", Error)                              \
  V(kScriptTimedOut, "ERR_SCRIPT_TIMED_OUT", Error)                                   \
  V(kModuleNotResolved, "ERR_MODULE_NOT_RESOLVED", Error)                             \
  V(kModuleEvaluationRefused, "ERR_MODULE_EVALUATION_REFUSED", Error)                 \
  V(kModuleLinkFailed, "ERR_MODULE_LINK_FAILED", Error)                               \
  V(kModuleCacheRejected, "ERR_MODULE_CACHE_REJECTED", Error)                         \
  /* Workers and message ports. */                                                    \
  V(kWorkerCreationRefused, "ERR_WORKER_CREATION_REFUSED", Error)                     \
  V(kWorkerStartFailed, "ERR_WORKER_START_FAILED", Error)                             \
  V(kMessagePortClosed, "ERR_MESSAGE_PORT_CLOSED", Error)                             \
  V(kIllegalConstructor, "ERR_ILLEGAL_CONSTRUCTOR", TypeError)                        \
  V(kValueNotSerializable, "ERR_VALUE_NOT_SERIALIZABLE", TypeError)                   \
  V(kTransferRefused, "ERR_TRANSFER_REFUSED", TypeError)                              \
  V(kMissingTransferable, "ERR_MISSING_TRANSFERABLE_IN_TRANSFER_LIST", TypeError)     \
  /* Start-up, add-ons and bindings. */                                               \
  V(kAddonsNotAllowed, "ERR_ADDONS_NOT_ALLOWED", Error)                               \
  V(kAddonOpenFailed, "ERR_ADDON_OPEN_FAILED", Error)                                 \
  V(kBindingNotFound, "ERR_BINDING_NOT_FOUND", Error)                                 \
  V(kAddonNoModule, "ERR_ADDON_NO_MODULE", Error)                                     \
  V(kAddonNotContextAware, "ERR_ADDON_NOT_CONTEXT_AWARE", Error)                      \
  V(kMethodNotAvailable, "ERR_METHOD_NOT_AVAILABLE", Error)                           \
  V(kProtoAccess, "ERR_PROTO_ACCESS", Error)                                          \
  /* Process services and sockets. */                                                 \
  V(kInvalidEnvValue, "ERR_INVALID_ENV_VALUE", TypeError)                             \
  V(kInvalidDefineProperty, "ERR_INVALID_DEFINE_PROPERTY", TypeError)                 \
  V(kBlockListRefused, "ERR_BLOCKLIST_REFUSED", Error)

namespace fesk {

enum class ErrorCode {
#define V(name, text, error_class) name,
  FESK_CODED_ERRORS(V)
#undef V
};

// The order is the scripts' too (nativeCodedError in lib/internal/errors.js).
enum class ErrorClass { Error, TypeError, RangeError };

const char* ErrorCodeText(ErrorCode code);
ErrorClass ErrorCodeClass(ErrorCode code);

// An error of the code's class with `message` (UTF-8) and the code, made by
// the scripts' maker of coded errors once the bootstrap has registered it
// (lib/internal/errors.js), so that its stack starts "Name [CODE]: message"
// as the scripts' own do.
engine::Local<engine::Object> NewCodedError(engine::Isolate* isolate, ErrorCode code,
                                            const std::string& message);

template <typename... Args>
engine::Local<engine::Object> MakeCodedError(engine::Isolate* isolate, ErrorCode code,
                                             const char* format, const Args&... args) {
  return NewCodedError(isolate, code, FormatString(format, args...));
}

// Throws ERR_STRING_TOO_LONG, with the engine's limit in its message.
engine::Local<engine::Value> ThrowStringTooLongError(engine::Isolate* isolate);

// The error for a worker thread that libuv could not start (`status` is the
// libuv error); the library's text is an argument, never the format.
engine::Local<engine::Object> MakeWorkerStartError(engine::Isolate* isolate, int status);

}  // namespace fesk

#endif  // FESK_CORE_CODED_ERRORS_H_
