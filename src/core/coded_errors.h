// Coded errors: ordinary Error, TypeError, RangeError and URIError objects
// whose `code` property holds a fixed "ERR_..." text.
//
// FESK_CODED_ERRORS is the one table of codes, for native code and the
// built-in scripts alike: each code's name in C++, its text and its class.
// A binding raises a code by its name here; a script defines the message of
// its codes in lib/internal/errors.js and takes the class from this table
// (the errors binding's codeClass, asked when a code's first error is
// made). A code used anywhere is listed here once; tools/check_error_codes.py
// checks the scripts' codes against it.
//
// MakeCodedError formats the message with FormatString, so outside text (a
// path, a module specifier, a library's message) must be passed as an
// argument under %s and never be part of the format. Messages are made from
// UTF-8, so such text reaches script as the characters it spells. The
// builders throw nothing; callers throw the result (isolate->ThrowException)
// or hand it on.
#ifndef FESK_CORE_CODED_ERRORS_H_
#define FESK_CORE_CODED_ERRORS_H_

#include <string>

#include "core/formatter.h"
#include "engine/engine.h"

// One row per code, handed to whatever V the expanding place defines: ErrorCode below keeps the
// name, and kCodes in coded_errors.cc keeps the text and the class. Both walk the rows in the same
// order, so a code's number is also its index in kCodes: kInvalidArgType is 0, kMissingArgs 1,
// kOutOfRange 2. A new row shifts the number of every row after it. Names must be unique or the
// enum does not compile; a repeated text would compile, but ErrorCodeFromText would then find only
// the earlier row. Notes between rows need the block form, since the backslashes join all rows
// into one line.
#define FESK_CODED_ERRORS(V)                                                              \
  /* Arguments, receivers and the state of objects: any binding or module. */             \
  V(kInvalidArgType, "ERR_INVALID_ARG_TYPE", TypeError) /* wrong argument type */         \
  V(kMissingArgs, "ERR_MISSING_ARGS", TypeError) /* too few arguments */                  \
  V(kOutOfRange, "ERR_OUT_OF_RANGE", RangeError) /* length, size, number */               \
  V(kStringTooLong, "ERR_STRING_TOO_LONG", Error) /* over the engine's max */             \
  V(kInvalidArgValue, "ERR_INVALID_ARG_VALUE", TypeError) /* a library refused it */      \
  V(kTransferContextMismatch, "ERR_TRANSFER_CONTEXT_MISMATCH", Error)                     \
  V(kConstructCallRequired, "ERR_CONSTRUCT_CALL_REQUIRED", TypeError)                     \
  V(kIncompatibleOptionPair, "ERR_INCOMPATIBLE_OPTION_PAIR", TypeError)                   \
  V(kInvalidReturnValue, "ERR_INVALID_RETURN_VALUE", TypeError)                           \
  V(kInvalidState, "ERR_INVALID_STATE", Error)                                            \
  V(kInvalidThis, "ERR_INVALID_THIS", TypeError)                                          \
  V(kMissingOption, "ERR_MISSING_OPTION", TypeError)                                      \
  V(kMethodNotAvailable, "ERR_METHOD_NOT_AVAILABLE", Error)                               \
  V(kMethodNotImplemented, "ERR_METHOD_NOT_IMPLEMENTED", Error)                           \
  V(kNotAvailable, "ERR_NOT_AVAILABLE", Error)                                            \
  V(kMultipleCallback, "ERR_MULTIPLE_CALLBACK", Error)                                    \
  V(kFalsyValueRejection, "ERR_FALSY_VALUE_REJECTION", Error)                             \
  V(kUseAfterClose, "ERR_USE_AFTER_CLOSE", Error)                                         \
  V(kProtoAccess, "ERR_PROTO_ACCESS", Error)                                              \
  V(kInvalidDefineProperty, "ERR_INVALID_DEFINE_PROPERTY", TypeError)                     \
  /* Events, async hooks, assertions and the process. */                                  \
  V(kAssertion, "ERR_ASSERTION", Error)                                                   \
  V(kAsyncCallback, "ERR_ASYNC_CALLBACK", TypeError)                                      \
  V(kAsyncType, "ERR_ASYNC_TYPE", TypeError)                                              \
  V(kInvalidAsyncId, "ERR_INVALID_ASYNC_ID", RangeError)                                  \
  V(kEventRecursion, "ERR_EVENT_RECURSION", Error)                                        \
  V(kUnhandledError, "ERR_UNHANDLED_ERROR", Error)                                        \
  V(kUnhandledRejection, "ERR_UNHANDLED_REJECTION", Error)                                \
  V(kUnknownCredential, "ERR_UNKNOWN_CREDENTIAL", Error)                                  \
  V(kUnknownSignal, "ERR_UNKNOWN_SIGNAL", TypeError)                                      \
  V(kSystemError, "ERR_SYSTEM_ERROR", Error)                                              \
  V(kInvalidEnvValue, "ERR_INVALID_ENV_VALUE", TypeError)                                 \
  V(kTraceEventsCategoryRequired, "ERR_TRACE_EVENTS_CATEGORY_REQUIRED", TypeError)        \
  /* Crypto and TLS. */                                                                   \
  V(kCryptoOperationFailed, "ERR_CRYPTO_OPERATION_FAILED", Error)                         \
  V(kCryptoInvalidScryptParams, "ERR_CRYPTO_INVALID_SCRYPT_PARAMS", RangeError)           \
  V(kCryptoInvalidJwk, "ERR_CRYPTO_INVALID_JWK", TypeError)                               \
  V(kCryptoInvalidKeyLength, "ERR_CRYPTO_INVALID_KEY_LENGTH", RangeError)                 \
  V(kCryptoInvalidKeyType, "ERR_CRYPTO_INVALID_KEY_TYPE", RangeError)                     \
  V(kCryptoJwkUnsupportedKeyType, "ERR_CRYPTO_JWK_UNSUPPORTED_KEY_TYPE", Error)           \
  V(kCryptoUnknownCipher, "ERR_CRYPTO_UNKNOWN_CIPHER", Error)                             \
  V(kCryptoUnsupportedOperation, "ERR_CRYPTO_UNSUPPORTED_OPERATION", Error)               \
  V(kCryptoInvalidDigest, "ERR_CRYPTO_INVALID_DIGEST", TypeError)                         \
  V(kCryptoDhSetupFailed, "ERR_CRYPTO_DH_SETUP_FAILED", Error)                            \
  V(kCryptoInvalidState, "ERR_CRYPTO_INVALID_STATE", Error)                               \
  V(kCryptoUnknownDhGroup, "ERR_CRYPTO_UNKNOWN_DH_GROUP", Error)                          \
  V(kCryptoInvalidCurve, "ERR_CRYPTO_INVALID_CURVE", TypeError)                           \
  V(kCryptoInvalidEcKey, "ERR_CRYPTO_INVALID_EC_KEY", RangeError)                         \
  V(kCryptoJwkUnsupportedCurve, "ERR_CRYPTO_JWK_UNSUPPORTED_CURVE", Error)                \
  V(kCryptoInvalidAuthTag, "ERR_CRYPTO_INVALID_AUTH_TAG", TypeError)                      \
  V(kCryptoCipherState, "ERR_CRYPTO_CIPHER_STATE", TypeError)                             \
  V(kCryptoInputTooLong, "ERR_CRYPTO_INPUT_TOO_LONG", RangeError)                         \
  V(kCryptoUnknownOaepDigest, "ERR_CRYPTO_UNKNOWN_OAEP_DIGEST", Error)                    \
  V(kCryptoTimingSafeEqualLength, "ERR_CRYPTO_TIMING_SAFE_EQUAL_LENGTH", RangeError)      \
  V(kCryptoFipsForced, "ERR_CRYPTO_FIPS_FORCED", Error)                                   \
  V(kCryptoInvalidCounter, "ERR_CRYPTO_INVALID_COUNTER", TypeError)                       \
  V(kCryptoInvalidAesLength, "ERR_CRYPTO_INVALID_AES_LENGTH", RangeError)                 \
  V(kCryptoInvalidIv, "ERR_CRYPTO_INVALID_IV", TypeError)                                 \
  V(kCryptoInvalidMessageLength, "ERR_CRYPTO_INVALID_MESSAGELEN", RangeError)             \
  V(kCryptoInvalidTagLength, "ERR_CRYPTO_INVALID_TAG_LENGTH", RangeError)                 \
  V(kCryptoEcdhInvalidFormat, "ERR_CRYPTO_ECDH_INVALID_FORMAT", TypeError)                \
  V(kCryptoEcdhInvalidPublicKey, "ERR_CRYPTO_ECDH_INVALID_PUBLIC_KEY", Error)             \
  V(kCryptoEngineUnknown, "ERR_CRYPTO_ENGINE_UNKNOWN", Error)                             \
  V(kCryptoHashFinalized, "ERR_CRYPTO_HASH_FINALIZED", Error)                             \
  V(kCryptoHashUpdateFailed, "ERR_CRYPTO_HASH_UPDATE_FAILED", Error)                      \
  V(kCryptoIncompatibleKey, "ERR_CRYPTO_INCOMPATIBLE_KEY", Error)                         \
  V(kCryptoIncompatibleKeyOptions, "ERR_CRYPTO_INCOMPATIBLE_KEY_OPTIONS", Error)          \
  V(kCryptoInvalidKeyObjectType, "ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE", TypeError)         \
  V(kCryptoSignKeyRequired, "ERR_CRYPTO_SIGN_KEY_REQUIRED", Error)                        \
  V(kMissingPassphrase, "ERR_MISSING_PASSPHRASE", TypeError)                              \
  V(kTlsPskIdentityHint, "ERR_TLS_PSK_IDENTITY_HINT", Error)                              \
  V(kTlsInvalidProtocolMethod, "ERR_TLS_INVALID_PROTOCOL_METHOD", TypeError)              \
  V(kTlsCertAltnameInvalid, "ERR_TLS_CERT_ALTNAME_INVALID", Error)                        \
  V(kTlsHandshakeTimeout, "ERR_TLS_HANDSHAKE_TIMEOUT", Error)                             \
  V(kTlsInvalidProtocolVersion, "ERR_TLS_INVALID_PROTOCOL_VERSION", TypeError)            \
  V(kTlsSessionAttack, "ERR_TLS_SESSION_ATTACK", Error)                                   \
  /* Buffers, encodings, URLs and compression. */                                         \
  V(kBufferTooLarge, "ERR_BUFFER_TOO_LARGE", RangeError)                                  \
  V(kMemoryAllocationFailed, "ERR_MEMORY_ALLOCATION_FAILED", Error)                       \
  V(kNoEnvironmentForBuffer, "ERR_NO_ENVIRONMENT_FOR_BUFFER", Error)                      \
  V(kIndexOutOfRange, "ERR_INDEX_OUT_OF_RANGE", RangeError)                               \
  V(kBufferOutOfBounds, "ERR_BUFFER_OUT_OF_BOUNDS", RangeError)                           \
  V(kInvalidBufferSize, "ERR_INVALID_BUFFER_SIZE", RangeError)                            \
  V(kUnknownEncoding, "ERR_UNKNOWN_ENCODING", TypeError)                                  \
  V(kEncodingInvalidEncodedData, "ERR_ENCODING_INVALID_ENCODED_DATA", TypeError)          \
  V(kEncodingNotSupported, "ERR_ENCODING_NOT_SUPPORTED", RangeError)                      \
  V(kInvalidChar, "ERR_INVALID_CHAR", TypeError)                                          \
  V(kInvalidUri, "ERR_INVALID_URI", URIError)                                             \
  V(kInvalidUrl, "ERR_INVALID_URL", TypeError)                                            \
  V(kInvalidUrlScheme, "ERR_INVALID_URL_SCHEME", TypeError)                               \
  V(kInvalidFileUrlHost, "ERR_INVALID_FILE_URL_HOST", TypeError)                          \
  V(kInvalidFileUrlPath, "ERR_INVALID_FILE_URL_PATH", TypeError)                          \
  V(kBrotliInvalidParam, "ERR_BROTLI_INVALID_PARAM", RangeError)                          \
  /* Streams. */                                                                          \
  V(kStreamAlreadyFinished, "ERR_STREAM_ALREADY_FINISHED", Error)                         \
  V(kStreamCannotPipe, "ERR_STREAM_CANNOT_PIPE", Error)                                   \
  V(kStreamDestroyed, "ERR_STREAM_DESTROYED", Error)                                      \
  V(kStreamNullValues, "ERR_STREAM_NULL_VALUES", TypeError)                               \
  V(kStreamPrematureClose, "ERR_STREAM_PREMATURE_CLOSE", Error)                           \
  V(kStreamPushAfterEof, "ERR_STREAM_PUSH_AFTER_EOF", Error)                              \
  V(kStreamUnshiftAfterEndEvent, "ERR_STREAM_UNSHIFT_AFTER_END_EVENT", Error)             \
  V(kStreamWriteAfterEnd, "ERR_STREAM_WRITE_AFTER_END", Error)                            \
  /* Script contexts, modules and the WebAssembly system interface. */                    \
  V(kWasiMemoryNotSet, "ERR_WASI_MEMORY_NOT_SET", Error)                                  \
  V(kWasiAlreadyStarted, "ERR_WASI_ALREADY_STARTED", Error)                               \
  V(kNotACompiledScript, "ERR_NOT_A_COMPILED_SCRIPT", TypeError)                          \
  V(kScriptInterrupted, "ERR_SCRIPT_INTERRUPTED", Error)                                  \
  V(kScriptTimedOut, "ERR_SCRIPT_TIMED_OUT", Error)                                       \
  V(kModuleNotResolved, "ERR_MODULE_NOT_RESOLVED", Error)                                 \
  V(kModuleEvaluationRefused, "ERR_MODULE_EVALUATION_REFUSED", Error)                     \
  V(kModuleLinkFailed, "ERR_MODULE_LINK_FAILED", Error)                                   \
  V(kModuleCacheRejected, "ERR_MODULE_CACHE_REJECTED", Error)                             \
  V(kModuleNotFound, "ERR_MODULE_NOT_FOUND", Error)                                       \
  V(kVmDynamicImportCallbackMissing, "ERR_VM_DYNAMIC_IMPORT_CALLBACK_MISSING", TypeError) \
  V(kVmModuleAlreadyLinked, "ERR_VM_MODULE_ALREADY_LINKED", Error)                        \
  V(kVmModuleCachedDataRejected, "ERR_VM_MODULE_CACHED_DATA_REJECTED", Error)             \
  V(kVmModuleCannotCreateCachedData, "ERR_VM_MODULE_CANNOT_CREATE_CACHED_DATA", Error)    \
  V(kVmModuleDifferentContext, "ERR_VM_MODULE_DIFFERENT_CONTEXT", Error)                  \
  V(kVmModuleLinkFailure, "ERR_VM_MODULE_LINK_FAILURE", Error)                            \
  V(kVmModuleNotModule, "ERR_VM_MODULE_NOT_MODULE", Error)                                \
  V(kVmModuleStatus, "ERR_VM_MODULE_STATUS", Error)                                       \
  V(kInvalidModuleSpecifier, "ERR_INVALID_MODULE_SPECIFIER", TypeError)                   \
  V(kInvalidPackageConfig, "ERR_INVALID_PACKAGE_CONFIG", Error)                           \
  V(kInvalidPackageTarget, "ERR_INVALID_PACKAGE_TARGET", Error)                           \
  V(kPackageImportNotDefined, "ERR_PACKAGE_IMPORT_NOT_DEFINED", TypeError)                \
  V(kPackagePathNotExported, "ERR_PACKAGE_PATH_NOT_EXPORTED", Error)                      \
  V(kRequireEsm, "ERR_REQUIRE_ESM", Error)                                                \
  V(kUnknownBuiltinModule, "ERR_UNKNOWN_BUILTIN_MODULE", Error)                           \
  V(kUnknownFileExtension, "ERR_UNKNOWN_FILE_EXTENSION", TypeError)                       \
  V(kUnsupportedDirImport, "ERR_UNSUPPORTED_DIR_IMPORT", Error)                           \
  V(kUnsupportedEsmUrlScheme, "ERR_UNSUPPORTED_ESM_URL_SCHEME", Error)                    \
  /* Workers and message ports. */                                                        \
  V(kWorkerCreationRefused, "ERR_WORKER_CREATION_REFUSED", Error)                         \
  V(kWorkerStartFailed, "ERR_WORKER_START_FAILED", Error)                                 \
  V(kMessagePortClosed, "ERR_MESSAGE_PORT_CLOSED", Error)                                 \
  V(kIllegalConstructor, "ERR_ILLEGAL_CONSTRUCTOR", TypeError)                            \
  V(kValueNotSerializable, "ERR_VALUE_NOT_SERIALIZABLE", TypeError)                       \
  V(kTransferRefused, "ERR_TRANSFER_REFUSED", TypeError)                                  \
  V(kMissingTransferable, "ERR_MISSING_TRANSFERABLE_IN_TRANSFER_LIST", TypeError)         \
  V(kWorkerInitFailed, "ERR_WORKER_INIT_FAILED", Error)                                   \
  V(kWorkerInvalidExecArgv, "ERR_WORKER_INVALID_EXEC_ARGV", Error)                        \
  V(kWorkerNotRunning, "ERR_WORKER_NOT_RUNNING", Error)                                   \
  V(kWorkerOutOfMemory, "ERR_WORKER_OUT_OF_MEMORY", Error)                                \
  V(kWorkerPath, "ERR_WORKER_PATH", TypeError)                                            \
  V(kWorkerUnserializableError, "ERR_WORKER_UNSERIALIZABLE_ERROR", Error)                 \
  /* Start-up, add-ons and bindings. */                                                   \
  V(kAddonsNotAllowed, "ERR_ADDONS_NOT_ALLOWED", Error)                                   \
  V(kAddonOpenFailed, "ERR_ADDON_OPEN_FAILED", Error)                                     \
  V(kAddonNoModule, "ERR_ADDON_NO_MODULE", Error)                                         \
  V(kAddonNotContextAware, "ERR_ADDON_NOT_CONTEXT_AWARE", Error)                          \
  V(kBindingNotFound, "ERR_BINDING_NOT_FOUND", Error)                                     \
  V(kAddonTypedArrayMisaligned, "ERR_ADDON_TYPED_ARRAY_MISALIGNED", RangeError)           \
  V(kAddonTypedArrayRange, "ERR_ADDON_TYPED_ARRAY_RANGE", RangeError)                     \
  V(kAddonDataViewRange, "ERR_ADDON_DATA_VIEW_RANGE", RangeError)                         \
  V(kAddonThreadsafeCallFailed, "ERR_ADDON_THREADSAFE_CALL_FAILED", Error)                \
  /* Files. */                                                                            \
  V(kDirClosed, "ERR_DIR_CLOSED", Error)                                                  \
  V(kDirConcurrentOperation, "ERR_DIR_CONCURRENT_OPERATION", Error)                       \
  V(kFsFileTooLarge, "ERR_FS_FILE_TOO_LARGE", RangeError)                                 \
  V(kBlobCopyCancelled, "ERR_BLOB_COPY_CANCELLED", Error)                                 \
  /* Child processes, their channels and terminals. */                                    \
  V(kChildProcessIpcRequired, "ERR_CHILD_PROCESS_IPC_REQUIRED", Error)                    \
  V(kChildProcessStdioMaxbuffer, "ERR_CHILD_PROCESS_STDIO_MAXBUFFER", RangeError)         \
  V(kIpcBadMessage, "ERR_IPC_BAD_MESSAGE", Error)                                         \
  V(kIpcChannelClosed, "ERR_IPC_CHANNEL_CLOSED", Error)                                   \
  V(kIpcDisconnected, "ERR_IPC_DISCONNECTED", Error)                                      \
  V(kIpcOnePipe, "ERR_IPC_ONE_PIPE", Error)                                               \
  V(kIpcSyncFork, "ERR_IPC_SYNC_FORK", Error)                                             \
  V(kInvalidHandleType, "ERR_INVALID_HANDLE_TYPE", TypeError)                             \
  V(kTtyInitFailed, "ERR_TTY_INIT_FAILED", Error)                                         \
  /* Sockets, DNS and HTTP. */                                                            \
  V(kSocketAlreadyBound, "ERR_SOCKET_ALREADY_BOUND", Error)                               \
  V(kSocketBadBufferSize, "ERR_SOCKET_BAD_BUFFER_SIZE", TypeError)                        \
  V(kSocketBadPort, "ERR_SOCKET_BAD_PORT", RangeError)                                    \
  V(kSocketBadType, "ERR_SOCKET_BAD_TYPE", TypeError)                                     \
  V(kSocketBufferSize, "ERR_SOCKET_BUFFER_SIZE", Error)                                   \
  V(kSocketClosed, "ERR_SOCKET_CLOSED", Error)                                            \
  V(kSocketClosedBeforeConnection, "ERR_SOCKET_CLOSED_BEFORE_CONNECTION", Error)          \
  V(kSocketConnecting, "ERR_SOCKET_CONNECTING", Error)                                    \
  V(kSocketDgramIsConnected, "ERR_SOCKET_DGRAM_IS_CONNECTED", Error)                      \
  V(kSocketDgramNotConnected, "ERR_SOCKET_DGRAM_NOT_CONNECTED", Error)                    \
  V(kSocketDgramNotRunning, "ERR_SOCKET_DGRAM_NOT_RUNNING", Error)                        \
  V(kServerAlreadyListen, "ERR_SERVER_ALREADY_LISTEN", Error)                             \
  V(kServerNotRunning, "ERR_SERVER_NOT_RUNNING", Error)                                   \
  V(kInvalidFd, "ERR_INVALID_FD", RangeError)                                             \
  V(kInvalidFdType, "ERR_INVALID_FD_TYPE", TypeError)                                     \
  V(kInvalidIpAddress, "ERR_INVALID_IP_ADDRESS", TypeError)                               \
  V(kBlockListRefused, "ERR_BLOCKLIST_REFUSED", Error)                                    \
  V(kDnsSetServersFailed, "ERR_DNS_SET_SERVERS_FAILED", Error)                            \
  V(kHttpHeadersSent, "ERR_HTTP_HEADERS_SENT", Error)                                     \
  V(kHttpInvalidHeaderValue, "ERR_HTTP_INVALID_HEADER_VALUE", TypeError)                  \
  V(kHttpInvalidStatusCode, "ERR_HTTP_INVALID_STATUS_CODE", RangeError)                   \
  V(kHttpRequestTimeout, "ERR_HTTP_REQUEST_TIMEOUT", Error)                               \
  V(kInvalidHttpToken, "ERR_INVALID_HTTP_TOKEN", TypeError)                               \
  V(kInvalidProtocol, "ERR_INVALID_PROTOCOL", TypeError)                                  \
  V(kUnescapedCharacters, "ERR_UNESCAPED_CHARACTERS", TypeError)                          \
  /* HTTP/2 sessions and streams. */                                                      \
  V(kHttp2AltsvcInvalidOrigin, "ERR_HTTP2_ALTSVC_INVALID_ORIGIN", TypeError)              \
  V(kHttp2AltsvcLength, "ERR_HTTP2_ALTSVC_LENGTH", TypeError)                             \
  V(kHttp2ConnectAuthority, "ERR_HTTP2_CONNECT_AUTHORITY", TypeError)                     \
  V(kHttp2ConnectPath, "ERR_HTTP2_CONNECT_PATH", TypeError)                               \
  V(kHttp2ConnectScheme, "ERR_HTTP2_CONNECT_SCHEME", TypeError)                           \
  V(kHttp2Error, "ERR_HTTP2_ERROR", Error)                                                \
  V(kHttp2GoawaySession, "ERR_HTTP2_GOAWAY_SESSION", Error)                               \
  V(kHttp2HeadersAfterRespond, "ERR_HTTP2_HEADERS_AFTER_RESPOND", Error)                  \
  V(kHttp2HeadersSent, "ERR_HTTP2_HEADERS_SENT", Error)                                   \
  V(kHttp2HeaderSingleValue, "ERR_HTTP2_HEADER_SINGLE_VALUE", TypeError)                  \
  V(kHttp2InvalidConnectionHeaders, "ERR_HTTP2_INVALID_CONNECTION_HEADERS", TypeError)    \
  V(kHttp2InvalidHeaderValue, "ERR_HTTP2_INVALID_HEADER_VALUE", TypeError)                \
  V(kHttp2InvalidInfoStatus, "ERR_HTTP2_INVALID_INFO_STATUS", RangeError)                 \
  V(kHttp2InvalidOrigin, "ERR_HTTP2_INVALID_ORIGIN", TypeError)                           \
  V(kHttp2InvalidPackedSettingsLength, "ERR_HTTP2_INVALID_PACKED_SETTINGS_LENGTH", RangeError) \
  V(kHttp2InvalidPseudoheader, "ERR_HTTP2_INVALID_PSEUDOHEADER", TypeError)               \
  V(kHttp2InvalidSession, "ERR_HTTP2_INVALID_SESSION", Error)                             \
  V(kHttp2InvalidSettingValue, "ERR_HTTP2_INVALID_SETTING_VALUE", RangeError)             \
  V(kHttp2InvalidStream, "ERR_HTTP2_INVALID_STREAM", Error)                               \
  V(kHttp2MaxPendingSettingsAck, "ERR_HTTP2_MAX_PENDING_SETTINGS_ACK", Error)             \
  V(kHttp2NestedPush, "ERR_HTTP2_NESTED_PUSH", Error)                                     \
  V(kHttp2NoSocketManipulation, "ERR_HTTP2_NO_SOCKET_MANIPULATION", Error)                \
  V(kHttp2OriginLength, "ERR_HTTP2_ORIGIN_LENGTH", TypeError)                             \
  V(kHttp2OutOfStreams, "ERR_HTTP2_OUT_OF_STREAMS", Error)                                \
  V(kHttp2PayloadForbidden, "ERR_HTTP2_PAYLOAD_FORBIDDEN", Error)                         \
  V(kHttp2PingCancel, "ERR_HTTP2_PING_CANCEL", Error)                                     \
  V(kHttp2PingLength, "ERR_HTTP2_PING_LENGTH", RangeError)                                \
  V(kHttp2PseudoheaderNotAllowed, "ERR_HTTP2_PSEUDOHEADER_NOT_ALLOWED", TypeError)        \
  V(kHttp2PushDisabled, "ERR_HTTP2_PUSH_DISABLED", Error)                                 \
  V(kHttp2SendFile, "ERR_HTTP2_SEND_FILE", Error)                                         \
  V(kHttp2SendFileNoseek, "ERR_HTTP2_SEND_FILE_NOSEEK", Error)                            \
  V(kHttp2SessionError, "ERR_HTTP2_SESSION_ERROR", Error)                                 \
  V(kHttp2SettingsCancel, "ERR_HTTP2_SETTINGS_CANCEL", Error)                             \
  V(kHttp2SocketBound, "ERR_HTTP2_SOCKET_BOUND", Error)                                   \
  V(kHttp2Status101, "ERR_HTTP2_STATUS_101", Error)                                       \
  V(kHttp2StatusInvalid, "ERR_HTTP2_STATUS_INVALID", RangeError)                          \
  V(kHttp2StreamCancel, "ERR_HTTP2_STREAM_CANCEL", Error)                                 \
  V(kHttp2StreamError, "ERR_HTTP2_STREAM_ERROR", Error)                                   \
  V(kHttp2StreamSelfDependency, "ERR_HTTP2_STREAM_SELF_DEPENDENCY", Error)                \
  V(kHttp2TrailersAlreadySent, "ERR_HTTP2_TRAILERS_ALREADY_SENT", Error)                  \
  V(kHttp2TrailersNotReady, "ERR_HTTP2_TRAILERS_NOT_READY", Error)                        \
  V(kHttp2UnsupportedProtocol, "ERR_HTTP2_UNSUPPORTED_PROTOCOL", Error)                   \
  V(kHttp2TooManyInvalidFrames, "ERR_HTTP2_TOO_MANY_INVALID_FRAMES", Error)

namespace fesk {

// The values run from 0 without gaps, because no row sets a number of its own. ErrorCodeText and
// ErrorCodeClass use the value directly as an index into kCodes, and ErrorCodeFromText turns an
// index back into a code with a cast. A value given to them must therefore be one of these
// enumerators, not a number cast from elsewhere. Giving an enumerator an explicit value, or adding
// one by hand outside the table, would break the match between number and row.
enum class ErrorCode {
// This V keeps a row's first argument and drops the other two, so the row of kOutOfRange leaves
// just "kOutOfRange,". It is undefined again right after the enum because coded_errors.cc defines
// a V with another body for kCodes, and a macro may not be redefined differently while the first
// definition stands.
#define V(name, text, error_class) name,
  // Expands to the whole list of enumerators, from kInvalidArgType to kHttp2TooManyInvalidFrames.
  // The last one also ends in a comma, which an enum allows, so the final row of the table needs
  // no special form.
  FESK_CODED_ERRORS(V)
#undef V
};

// The order is the scripts' too (kClasses in lib/internal/errors.js).
enum class ErrorClass { Error, TypeError, RangeError, URIError };

// Reads the text from the code's row in kCodes, so the cost is the same for every code:
// kOutOfRange is 2, and row 2 holds "ERR_OUT_OF_RANGE". The result points at a string literal, so
// it stays valid for the life of the process and must not be freed or written to. NewCodedError
// makes the `code` string from it, both for the scripts' maker and for the error it builds itself.
const char* ErrorCodeText(ErrorCode code);
// Reads the class from the same row as the text. NewCodedError uses it in two ways: as a number
// for the scripts' maker, and to choose the engine's constructor when the maker is not used or
// gives no object. The two can differ for one class: kInvalidUri has URIError, which goes to the
// maker as 3, but without the maker the result is a plain Error that still carries
// "ERR_INVALID_URI" as its `code`. A class added to ErrorClass therefore needs a case in that
// switch as well as a place in the order shared with the scripts.
ErrorClass ErrorCodeClass(ErrorCode code);
// The code whose text is `text`; false when the table has none.
[[nodiscard]] bool ErrorCodeFromText(const std::string& text, ErrorCode* code);

// An error of the code's class with `message` (UTF-8) and the code, made by
// the scripts' maker of coded errors once the bootstrap has registered it
// (lib/internal/errors.js), so that its stack starts "Name [CODE]: message"
// as the scripts' own do.
engine::Local<engine::Object> NewCodedError(engine::Isolate* isolate, ErrorCode code,
                                            const std::string& message);

// The usual way for native code to build a coded error when the message has parts to fill in; a
// caller whose text is already complete can call NewCodedError directly. It is a template so that
// arguments of different types reach FormatString with their types intact, and they are taken by
// const reference, so passing a long string here makes no copy of it. A context must be entered,
// since NewCodedError works in the isolate's current one, and the call may run script, because
// that function prefers the scripts' maker. For example, MakeWorkerStartError passes libuv's error
// name as the one argument for its %s.
template <typename... Args>
engine::Local<engine::Object> MakeCodedError(engine::Isolate* isolate, ErrorCode code,
                                             const char* format, const Args&... args) {
  // The message is complete before any error object is made, and NewCodedError takes it as
  // finished text: a percent sign that came in through an argument is not read as a format again.
  // ThrowStringTooLongError relies on the same split, writing its hexadecimal limit with snprintf
  // first and passing the result through here under "%s". The temporary string lives until this
  // return statement is done, which is long enough because NewCodedError copies it into an engine
  // string before it returns.
  return NewCodedError(isolate, code, FormatString(format, args...));
}

// Throws ERR_STRING_TOO_LONG, with the engine's limit in its message.
engine::Local<engine::Value> ThrowStringTooLongError(engine::Isolate* isolate);

// The error for a worker thread that libuv could not start (`status` is the
// libuv error); the library's text is an argument, never the format.
engine::Local<engine::Object> MakeWorkerStartError(engine::Isolate* isolate, int status);

}  // namespace fesk

#endif  // FESK_CORE_CODED_ERRORS_H_
