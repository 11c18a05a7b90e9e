/* fesk's C interface for native add-ons, interface version 8.
 *
 * An add-on is a shared object built against this header and loaded by
 * script: require() of a file whose name ends in ".addon", or
 * process.dlopen(module, filename). Its functions resolve from the fesk
 * executable when the file is opened, so an add-on links nothing of fesk's:
 * build it with `cc -shared -fPIC -I<fesk>/src/api addon.c -o x.addon`.
 *
 * An add-on makes itself known one of two ways:
 *  - FESK_ADDON_INIT(init): exports `init` under the symbol the loader looks
 *    for;
 *  - FESK_ADDON_REGISTER(descriptor): registers an AddonModuleDescriptor from
 *    the file's load-time code.
 * Either way the init function receives a fresh AddonEnv and the module's
 * exports object; a value it returns other than those exports replaces
 * module.exports.
 *
 * The convention: every operation takes the AddonEnv first, returns an
 * AddonStatus and records it, so that GetLastAddonError can describe the
 * last failure. Operations that may run script (calls, conversions,
 * property access) refuse with AddonStatusExceptionWaiting while an
 * exception is pending and catch what they raise; the exception reaches
 * script when the add-on's callback returns, unless the add-on takes it
 * with AddonTakeException. Reading and making primitives, type tests,
 * handle scopes and references keep working while one is pending.
 *
 * An AddonValue is good until the handle scope it was made in closes: the
 * one fesk opens around every callback, or one the add-on opens with
 * AddonOpenHandleScope. Keep values longer through an AddonReference.
 * Everything here runs on the thread of the environment that called in.
 *
 * The layout of every type below is part of the interface: it does not
 * change within an interface version. */
#ifndef FESK_ADDON_H_
#define FESK_ADDON_H_

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#define FESK_ADDON_INTERFACE_VERSION 8

#ifdef __cplusplus
#define FESK_ADDON_EXTERN_C extern "C"
#define FESK_ADDON_BEGIN extern "C" {
#define FESK_ADDON_END }
#else
#define FESK_ADDON_EXTERN_C
#define FESK_ADDON_BEGIN
#define FESK_ADDON_END
#endif

#define FESK_ADDON_API __attribute__((visibility("default")))

FESK_ADDON_BEGIN

typedef struct AddonEnvRecord* AddonEnv;
typedef struct AddonValueSlot* AddonValue;
typedef struct AddonReferenceRecord* AddonReference;
typedef struct AddonHandleScopeRecord* AddonHandleScope;
typedef struct AddonEscapableScopeRecord* AddonEscapableScope;
typedef struct AddonCallInfoRecord* AddonCallInfo;
typedef struct AddonDeferredRecord* AddonDeferred;
typedef struct AddonAsyncWorkRecord* AddonAsyncWork;
typedef struct AddonAsyncContextRecord* AddonAsyncContext;
typedef struct AddonCallbackScopeRecord* AddonCallbackScope;
typedef struct AddonAsyncCleanupRecord* AddonAsyncCleanupHandle;
typedef struct AddonThreadSafeFunctionRecord* AddonThreadSafeFunction;
struct uv_loop_s;

typedef enum {
  AddonStatusSuccess = 0,
  AddonStatusBadArgument = 1,
  AddonStatusNeedObject = 2,
  AddonStatusNeedString = 3,
  AddonStatusNeedPropertyKey = 4,
  AddonStatusNeedCallable = 5,
  AddonStatusNeedNumber = 6,
  AddonStatusNeedBoolean = 7,
  AddonStatusNeedArray = 8,
  AddonStatusOperationFailed = 9,
  AddonStatusExceptionWaiting = 10,
  AddonStatusWorkAborted = 11,
  AddonStatusSecondEscape = 12,
  AddonStatusUnbalancedHandleScope = 13,
  AddonStatusUnbalancedCallbackScope = 14,
  AddonStatusCallQueueAtLimit = 15,
  AddonStatusFunctionShuttingDown = 16,
  AddonStatusNeedBigInt = 17,
  AddonStatusNeedDate = 18,
  AddonStatusNeedArrayBuffer = 19,
  AddonStatusNeedDetachableBuffer = 20,
  AddonStatusUnassigned21 = 21
} AddonStatus;

typedef enum {
  AddonValueKindUndefined = 0,
  AddonValueKindNull = 1,
  AddonValueKindBoolean = 2,
  AddonValueKindNumber = 3,
  AddonValueKindString = 4,
  AddonValueKindSymbol = 5,
  AddonValueKindObject = 6,
  AddonValueKindFunction = 7,
  AddonValueKindExternal = 8,
  AddonValueKindBigInt = 9
} AddonValueKind;

typedef enum {
  AddonPropertyAttributesDefault = 0,
  AddonPropertyAttributesWritable = 0x1,
  AddonPropertyAttributesEnumerable = 0x2,
  AddonPropertyAttributesConfigurable = 0x4,
  AddonPropertyAttributesStatic = 0x400
} AddonPropertyAttributes;

typedef enum { AddonKeyModeIncludePrototypes = 0, AddonKeyModeOwnOnly = 1 } AddonKeyMode;
typedef enum {
  AddonKeyConversionKeepNumbers = 0,
  AddonKeyConversionNumbersToStrings = 1
} AddonKeyConversion;
typedef enum {
  AddonKeyFilterAll = 0,
  AddonKeyFilterWritable = 0x1,
  AddonKeyFilterEnumerable = 0x2,
  AddonKeyFilterConfigurable = 0x4,
  AddonKeyFilterSkipStrings = 0x8,
  AddonKeyFilterSkipSymbols = 0x10
} AddonKeyFilter;

/* The element kinds of typed arrays, in this numbering. */
typedef enum {
  AddonTypedArrayKindInt8 = 0,
  AddonTypedArrayKindUint8 = 1,
  AddonTypedArrayKindUint8Clamped = 2,
  AddonTypedArrayKindInt16 = 3,
  AddonTypedArrayKindUint16 = 4,
  AddonTypedArrayKindInt32 = 5,
  AddonTypedArrayKindUint32 = 6,
  AddonTypedArrayKindFloat32 = 7,
  AddonTypedArrayKindFloat64 = 8,
  AddonTypedArrayKindBigInt64 = 9,
  AddonTypedArrayKindBigUint64 = 10
} AddonTypedArrayKind;

/* What GetLastAddonError hands out; it changes with the next operation. */
typedef struct {
  const char* message;     /* null after a success */
  void* engine_reserved;   /* always null */
  uint32_t engine_error_code; /* a libuv error number where one applies */
  AddonStatus status;
} AddonLastError;

typedef struct {
  uint32_t major;
  uint32_t minor;
  uint32_t patch;
  const char* release; /* "fesk" */
} AddonRuntimeVersion;

typedef AddonValue (*AddonCallback)(AddonEnv env, AddonCallInfo info);
typedef void (*AddonFinalize)(AddonEnv env, void* data, void* hint);
typedef AddonValue (*AddonInitFunction)(AddonEnv env, AddonValue exports);

/* One property for AddonDefineProperties and AddonDefineClass. A UTF-8 name
 * wins over the key; a getter or setter makes an accessor (the value is then
 * ignored), else a method makes a function, else the value is stored. */
typedef struct {
  const char* utf8name;
  AddonValue key;
  AddonCallback method;
  AddonCallback getter;
  AddonCallback setter;
  AddonValue value;
  uint32_t attributes; /* AddonPropertyAttributes bits */
  void* data;          /* handed to method, getter and setter */
} AddonPropertyDescriptor;

/* 128 bits that mark an object as being of a kind the add-on knows. */
typedef struct {
  uint64_t lower;
  uint64_t upper;
} AddonTypeTag;

/* Must stay valid while the module is registered (a static record). */
typedef struct {
  int32_t version; /* FESK_ADDON_INTERFACE_VERSION; not read */
  uint32_t flags;
  const char* filename;
  AddonInitFunction init;
  const char* modname;
  void* priv; /* not read */
} AddonModuleDescriptor;

/* ---- The environment and the call convention ---------------------------- */
FESK_ADDON_API AddonStatus GetLastAddonError(AddonEnv env, const AddonLastError** result);
FESK_ADDON_API AddonStatus AddonReadInterfaceVersion(AddonEnv env, int32_t* result);
FESK_ADDON_API AddonStatus AddonReadRuntimeVersion(AddonEnv env,
                                                   const AddonRuntimeVersion** result);
FESK_ADDON_API AddonStatus AddonReadEventLoop(AddonEnv env, struct uv_loop_s** result);
FESK_ADDON_API AddonStatus AddonReadModuleFileName(AddonEnv env, const char** result);
FESK_ADDON_API AddonStatus AddonAdjustExternalMemory(AddonEnv env, int64_t change,
                                                     int64_t* result);
FESK_ADDON_API AddonStatus AddonSetInstanceData(AddonEnv env, void* data,
                                                AddonFinalize finalize, void* hint);
FESK_ADDON_API AddonStatus AddonGetInstanceData(AddonEnv env, void** data);

/* ---- Registration -------------------------------------------------------- */
FESK_ADDON_API void AddonRegisterModule(AddonModuleDescriptor* descriptor);

/* ---- Primitive values, conversions and type tests ------------------------ */
/* Text lengths: SIZE_MAX means "up to the NUL"; others above 2^31-1 are
 * refused. */
#define FESK_ADDON_AUTO_LENGTH SIZE_MAX
FESK_ADDON_API AddonStatus AddonFetchGlobal(AddonEnv env, AddonValue* result);
FESK_ADDON_API AddonStatus AddonFetchUndefined(AddonEnv env, AddonValue* result);
FESK_ADDON_API AddonStatus AddonFetchNull(AddonEnv env, AddonValue* result);
FESK_ADDON_API AddonStatus AddonFetchBoolean(AddonEnv env, bool value, AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeInt32(AddonEnv env, int32_t value, AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeUint32(AddonEnv env, uint32_t value, AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeInt64(AddonEnv env, int64_t value, AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeDouble(AddonEnv env, double value, AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeBigIntFromInt64(AddonEnv env, int64_t value,
                                                    AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeBigIntFromUint64(AddonEnv env, uint64_t value,
                                                     AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeBigIntFromWords(AddonEnv env, int sign_bit,
                                                    size_t word_count, const uint64_t* words,
                                                    AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeLatin1String(AddonEnv env, const char* text, size_t length,
                                                 AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeUtf16String(AddonEnv env, const uint16_t* text,
                                                size_t length, AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeUtf8String(AddonEnv env, const char* text, size_t length,
                                               AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeSymbol(AddonEnv env, AddonValue description,
                                           AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeRegisteredSymbol(AddonEnv env, const char* text,
                                                     size_t length, AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeDate(AddonEnv env, double time, AddonValue* result);

FESK_ADDON_API AddonStatus AddonReadBool(AddonEnv env, AddonValue value, bool* result);
FESK_ADDON_API AddonStatus AddonReadDouble(AddonEnv env, AddonValue value, double* result);
FESK_ADDON_API AddonStatus AddonReadInt32(AddonEnv env, AddonValue value, int32_t* result);
FESK_ADDON_API AddonStatus AddonReadUint32(AddonEnv env, AddonValue value, uint32_t* result);
FESK_ADDON_API AddonStatus AddonReadInt64(AddonEnv env, AddonValue value, int64_t* result);
FESK_ADDON_API AddonStatus AddonReadBigIntInt64(AddonEnv env, AddonValue value, int64_t* result,
                                                bool* lossless);
FESK_ADDON_API AddonStatus AddonReadBigIntUint64(AddonEnv env, AddonValue value,
                                                 uint64_t* result, bool* lossless);
FESK_ADDON_API AddonStatus AddonReadBigIntWords(AddonEnv env, AddonValue value, int* sign_bit,
                                                size_t* word_count, uint64_t* words);
FESK_ADDON_API AddonStatus AddonReadDateValue(AddonEnv env, AddonValue value, double* result);
/* Buffer sizes count bytes, 16-bit units and bytes; a NUL follows what is
 * written, so at most size - 1 units are. A null buffer asks for the
 * length. */
FESK_ADDON_API AddonStatus AddonReadLatin1String(AddonEnv env, AddonValue value, char* buffer,
                                                 size_t size, size_t* result);
FESK_ADDON_API AddonStatus AddonReadUtf16String(AddonEnv env, AddonValue value,
                                                uint16_t* buffer, size_t size, size_t* result);
FESK_ADDON_API AddonStatus AddonReadUtf8String(AddonEnv env, AddonValue value, char* buffer,
                                               size_t size, size_t* result);

FESK_ADDON_API AddonStatus AddonClassifyValue(AddonEnv env, AddonValue value,
                                              AddonValueKind* result);
FESK_ADDON_API AddonStatus AddonCoerceToBoolean(AddonEnv env, AddonValue value,
                                                AddonValue* result);
FESK_ADDON_API AddonStatus AddonCoerceToNumber(AddonEnv env, AddonValue value,
                                               AddonValue* result);
FESK_ADDON_API AddonStatus AddonCoerceToObject(AddonEnv env, AddonValue value,
                                               AddonValue* result);
FESK_ADDON_API AddonStatus AddonCoerceToString(AddonEnv env, AddonValue value,
                                               AddonValue* result);
FESK_ADDON_API AddonStatus AddonStrictlyEqual(AddonEnv env, AddonValue a, AddonValue b,
                                              bool* result);
FESK_ADDON_API AddonStatus AddonTestArray(AddonEnv env, AddonValue value, bool* result);
FESK_ADDON_API AddonStatus AddonTestArrayBuffer(AddonEnv env, AddonValue value, bool* result);
FESK_ADDON_API AddonStatus AddonTestDataView(AddonEnv env, AddonValue value, bool* result);
FESK_ADDON_API AddonStatus AddonTestDate(AddonEnv env, AddonValue value, bool* result);
FESK_ADDON_API AddonStatus AddonTestError(AddonEnv env, AddonValue value, bool* result);
FESK_ADDON_API AddonStatus AddonTestPromise(AddonEnv env, AddonValue value, bool* result);
FESK_ADDON_API AddonStatus AddonTestTypedArray(AddonEnv env, AddonValue value, bool* result);
FESK_ADDON_API AddonStatus AddonTestDetached(AddonEnv env, AddonValue value, bool* result);
FESK_ADDON_API AddonStatus AddonTestBuffer(AddonEnv env, AddonValue value, bool* result);

/* ---- Objects, arrays and properties -------------------------------------- */
FESK_ADDON_API AddonStatus AddonMakeObject(AddonEnv env, AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeArray(AddonEnv env, AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeArrayWithLength(AddonEnv env, size_t length,
                                                    AddonValue* result);
FESK_ADDON_API AddonStatus AddonPutProperty(AddonEnv env, AddonValue object, AddonValue key,
                                            AddonValue value);
FESK_ADDON_API AddonStatus AddonFetchProperty(AddonEnv env, AddonValue object, AddonValue key,
                                              AddonValue* result);
FESK_ADDON_API AddonStatus AddonProbeProperty(AddonEnv env, AddonValue object, AddonValue key,
                                              bool* result);
FESK_ADDON_API AddonStatus AddonProbeOwnProperty(AddonEnv env, AddonValue object,
                                                 AddonValue key, bool* result);
FESK_ADDON_API AddonStatus AddonRemoveProperty(AddonEnv env, AddonValue object, AddonValue key,
                                               bool* result);
FESK_ADDON_API AddonStatus AddonPutNamed(AddonEnv env, AddonValue object, const char* name,
                                         AddonValue value);
FESK_ADDON_API AddonStatus AddonFetchNamed(AddonEnv env, AddonValue object, const char* name,
                                           AddonValue* result);
FESK_ADDON_API AddonStatus AddonProbeNamed(AddonEnv env, AddonValue object, const char* name,
                                           bool* result);
FESK_ADDON_API AddonStatus AddonPutIndexed(AddonEnv env, AddonValue object, uint32_t index,
                                           AddonValue value);
FESK_ADDON_API AddonStatus AddonFetchIndexed(AddonEnv env, AddonValue object, uint32_t index,
                                             AddonValue* result);
FESK_ADDON_API AddonStatus AddonProbeIndexed(AddonEnv env, AddonValue object, uint32_t index,
                                             bool* result);
FESK_ADDON_API AddonStatus AddonRemoveIndexed(AddonEnv env, AddonValue object, uint32_t index,
                                              bool* result);
FESK_ADDON_API AddonStatus AddonFetchPrototype(AddonEnv env, AddonValue object,
                                               AddonValue* result);
FESK_ADDON_API AddonStatus AddonListEnumerableKeys(AddonEnv env, AddonValue object,
                                                   AddonValue* result);
FESK_ADDON_API AddonStatus AddonListKeys(AddonEnv env, AddonValue object, AddonKeyMode mode,
                                         AddonKeyFilter filter, AddonKeyConversion conversion,
                                         AddonValue* result);
FESK_ADDON_API AddonStatus AddonReadArrayLength(AddonEnv env, AddonValue array,
                                                uint32_t* result);
FESK_ADDON_API AddonStatus AddonFreezeObject(AddonEnv env, AddonValue object);
FESK_ADDON_API AddonStatus AddonSealObject(AddonEnv env, AddonValue object);
FESK_ADDON_API AddonStatus AddonTestInstanceOf(AddonEnv env, AddonValue object,
                                               AddonValue constructor, bool* result);
FESK_ADDON_API AddonStatus AddonDefineProperties(AddonEnv env, AddonValue object, size_t count,
                                                 const AddonPropertyDescriptor* properties);

/* ---- Array buffers, typed arrays, data views and byte buffers ------------ */
/* A byte buffer is a Uint8Array with fesk's Buffer prototype. Data pointers
 * handed out are good until the next operation that may run script or
 * collect: memory fesk allocated (buffers made here) never moves, but a
 * small buffer that script made keeps its bytes inside its object.
 * Out pointers marked optional may be null. Over add-on memory, `finalize`
 * runs once, after the engine let go of the memory (never inside a
 * collection), or at the environment's teardown. */
FESK_ADDON_API AddonStatus AddonMakeArrayBuffer(AddonEnv env, size_t byte_length,
                                                void** data /* optional */,
                                                AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeExternalArrayBuffer(AddonEnv env, void* data,
                                                        size_t byte_length,
                                                        AddonFinalize finalize, void* hint,
                                                        AddonValue* result /* optional */);
FESK_ADDON_API AddonStatus AddonInspectArrayBuffer(AddonEnv env, AddonValue value,
                                                   void** data /* optional */,
                                                   size_t* byte_length /* optional */);
FESK_ADDON_API AddonStatus AddonDetachArrayBuffer(AddonEnv env, AddonValue value);
FESK_ADDON_API AddonStatus AddonMakeTypedArray(AddonEnv env, AddonTypedArrayKind kind,
                                               size_t length, AddonValue array_buffer,
                                               size_t byte_offset, AddonValue* result);
FESK_ADDON_API AddonStatus AddonInspectTypedArray(AddonEnv env, AddonValue value,
                                                  AddonTypedArrayKind* kind, size_t* length,
                                                  void** data, AddonValue* array_buffer,
                                                  size_t* byte_offset /* all optional */);
FESK_ADDON_API AddonStatus AddonMakeDataView(AddonEnv env, size_t byte_length,
                                             AddonValue array_buffer, size_t byte_offset,
                                             AddonValue* result);
FESK_ADDON_API AddonStatus AddonInspectDataView(AddonEnv env, AddonValue value,
                                                size_t* byte_length, void** data,
                                                AddonValue* array_buffer,
                                                size_t* byte_offset /* all optional */);
/* The bytes of a buffer made here are left as they are (not zeroed). */
FESK_ADDON_API AddonStatus AddonMakeBuffer(AddonEnv env, size_t size,
                                           void** data /* optional */, AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeBufferCopy(AddonEnv env, size_t length, const void* data,
                                               void** result_data /* optional */,
                                               AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeExternalBuffer(AddonEnv env, size_t length, void* data,
                                                   AddonFinalize finalize, void* hint,
                                                   AddonValue* result);
/* Any typed array or data view; anything else is AddonStatusBadArgument. */
FESK_ADDON_API AddonStatus AddonInspectBuffer(AddonEnv env, AddonValue value,
                                              void** data /* optional */,
                                              size_t* length /* optional */);

/* ---- Functions, classes, wrapping, type tags and promises ---------------- */
FESK_ADDON_API AddonStatus AddonMakeFunction(AddonEnv env, const char* name, size_t length,
                                             AddonCallback callback, void* data,
                                             AddonValue* result);
FESK_ADDON_API AddonStatus AddonDefineClass(AddonEnv env, const char* name, size_t length,
                                            AddonCallback constructor, void* data,
                                            size_t property_count,
                                            const AddonPropertyDescriptor* properties,
                                            AddonValue* result);
/* Copies up to *argc arguments into argv (undefined past the ones given) and
 * sets *argc to the number given. */
FESK_ADDON_API AddonStatus AddonInspectCallInfo(AddonEnv env, AddonCallInfo info, size_t* argc,
                                                AddonValue* argv, AddonValue* receiver,
                                                void** data);
FESK_ADDON_API AddonStatus AddonFetchNewTarget(AddonEnv env, AddonCallInfo info,
                                               AddonValue* result);
FESK_ADDON_API AddonStatus AddonCallFunction(AddonEnv env, AddonValue receiver,
                                             AddonValue function, size_t argc,
                                             const AddonValue* argv, AddonValue* result);
FESK_ADDON_API AddonStatus AddonConstruct(AddonEnv env, AddonValue constructor, size_t argc,
                                          const AddonValue* argv, AddonValue* result);
FESK_ADDON_API AddonStatus AddonWrapObject(AddonEnv env, AddonValue object, void* native,
                                           AddonFinalize finalize, void* hint,
                                           AddonReference* result);
FESK_ADDON_API AddonStatus AddonWrapObjectAlias(AddonEnv env, AddonValue object, void* native,
                                                AddonFinalize finalize, void* hint,
                                                AddonReference* result);
FESK_ADDON_API AddonStatus AddonUnwrapObject(AddonEnv env, AddonValue object, void** result);
FESK_ADDON_API AddonStatus AddonRemoveWrap(AddonEnv env, AddonValue object, void** result);
FESK_ADDON_API AddonStatus AddonMakeExternal(AddonEnv env, void* data, AddonFinalize finalize,
                                             void* hint, AddonValue* result);
FESK_ADDON_API AddonStatus AddonReadExternal(AddonEnv env, AddonValue value, void** result);
FESK_ADDON_API AddonStatus AddonAttachFinalizer(AddonEnv env, AddonValue object, void* data,
                                                AddonFinalize finalize, void* hint,
                                                AddonReference* result);
FESK_ADDON_API AddonStatus AddonTagObject(AddonEnv env, AddonValue object,
                                          const AddonTypeTag* tag);
FESK_ADDON_API AddonStatus AddonCheckObjectTag(AddonEnv env, AddonValue object,
                                               const AddonTypeTag* tag, bool* result);
FESK_ADDON_API AddonStatus AddonMakePromise(AddonEnv env, AddonDeferred* deferred,
                                            AddonValue* promise);
/* Both consume the deferred, whatever the outcome (except a null value). */
FESK_ADDON_API AddonStatus AddonResolveDeferred(AddonEnv env, AddonDeferred deferred,
                                                AddonValue value);
FESK_ADDON_API AddonStatus AddonRejectDeferred(AddonEnv env, AddonDeferred deferred,
                                               AddonValue value);
FESK_ADDON_API AddonStatus AddonRunScript(AddonEnv env, AddonValue script, AddonValue* result);

/* ---- References, handle scopes, errors and exceptions -------------------- */
/* A reference with count 0 is weak: it reads null once its object was
 * collected. Only objects (functions included) can be held weakly; a count-0
 * reference to a symbol keeps the symbol alive. */
FESK_ADDON_API AddonStatus AddonMakeReference(AddonEnv env, AddonValue value,
                                              uint32_t initial_count, AddonReference* result);
FESK_ADDON_API AddonStatus AddonDropReference(AddonEnv env, AddonReference ref);
FESK_ADDON_API AddonStatus AddonReferenceAddRef(AddonEnv env, AddonReference ref,
                                                uint32_t* result);
FESK_ADDON_API AddonStatus AddonReferenceRelease(AddonEnv env, AddonReference ref,
                                                 uint32_t* result);
FESK_ADDON_API AddonStatus AddonReadReference(AddonEnv env, AddonReference ref,
                                              AddonValue* result);
/* Scopes close in the reverse order of opening. */
FESK_ADDON_API AddonStatus AddonOpenHandleScope(AddonEnv env, AddonHandleScope* result);
FESK_ADDON_API AddonStatus AddonCloseHandleScope(AddonEnv env, AddonHandleScope scope);
FESK_ADDON_API AddonStatus AddonOpenEscapableScope(AddonEnv env, AddonEscapableScope* result);
FESK_ADDON_API AddonStatus AddonCloseEscapableScope(AddonEnv env, AddonEscapableScope scope);
FESK_ADDON_API AddonStatus AddonEscapeHandle(AddonEnv env, AddonEscapableScope scope,
                                             AddonValue escapee, AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeError(AddonEnv env, AddonValue code, AddonValue message,
                                          AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeTypeError(AddonEnv env, AddonValue code, AddonValue message,
                                              AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeRangeError(AddonEnv env, AddonValue code, AddonValue message,
                                               AddonValue* result);
FESK_ADDON_API AddonStatus AddonMakeSyntaxError(AddonEnv env, AddonValue code,
                                                AddonValue message, AddonValue* result);
FESK_ADDON_API AddonStatus AddonThrowValue(AddonEnv env, AddonValue error);
FESK_ADDON_API AddonStatus AddonThrowError(AddonEnv env, const char* code, const char* message);
FESK_ADDON_API AddonStatus AddonThrowTypeError(AddonEnv env, const char* code,
                                               const char* message);
FESK_ADDON_API AddonStatus AddonThrowRangeError(AddonEnv env, const char* code,
                                                const char* message);
FESK_ADDON_API AddonStatus AddonThrowSyntaxError(AddonEnv env, const char* code,
                                                 const char* message);
FESK_ADDON_API AddonStatus AddonTestExceptionPending(AddonEnv env, bool* result);
FESK_ADDON_API AddonStatus AddonTakeException(AddonEnv env, AddonValue* result);
FESK_ADDON_API AddonStatus AddonRaiseFatalException(AddonEnv env, AddonValue error);
FESK_ADDON_API __attribute__((noreturn)) void AddonFatalError(const char* location,
                                                              size_t location_length,
                                                              const char* message,
                                                              size_t message_length);

/* ---- Asynchronous work, async contexts, callback scopes, cleanup hooks --- */
/* `execute` runs on a thread of libuv's pool (UV_THREADPOOL_SIZE threads,
 * 4 by default) and may touch no value; `complete` runs on the loop thread
 * with AddonStatusSuccess, or AddonStatusWorkAborted when the work was
 * cancelled before it started. The work stays until AddonDeleteAsyncWork.
 * An exception `complete` leaves behind is uncaught. */
typedef void (*AddonAsyncExecute)(AddonEnv env, void* data);
typedef void (*AddonAsyncComplete)(AddonEnv env, AddonStatus status, void* data);
FESK_ADDON_API AddonStatus AddonMakeAsyncWork(AddonEnv env, AddonValue resource /* optional */,
                                              AddonValue resource_name,
                                              AddonAsyncExecute execute,
                                              AddonAsyncComplete complete /* optional */,
                                              void* data, AddonAsyncWork* result);
/* Work queued during a call into the add-on reaches the pool when that call
 * returns: `execute` never runs before. */
FESK_ADDON_API AddonStatus AddonQueueAsyncWork(AddonEnv env, AddonAsyncWork work);
/* Work that has started cannot be cancelled: AddonStatusOperationFailed,
 * with libuv's error number (UV_EBUSY) as the engine error code. */
FESK_ADDON_API AddonStatus AddonCancelAsyncWork(AddonEnv env, AddonAsyncWork work);
FESK_ADDON_API AddonStatus AddonDeleteAsyncWork(AddonEnv env, AddonAsyncWork work);
/* An async context: the async hooks see `resource` (or a new empty object)
 * made under `resource_name`; calls and scopes opened with it run in it.
 * A resource collected meanwhile is replaced by a new empty object. */
FESK_ADDON_API AddonStatus AddonOpenAsyncContext(AddonEnv env,
                                                 AddonValue resource /* optional */,
                                                 AddonValue resource_name,
                                                 AddonAsyncContext* result);
FESK_ADDON_API AddonStatus AddonCloseAsyncContext(AddonEnv env, AddonAsyncContext context);
/* Calls `function` as the loop does: async hooks around it, then the
 * microtasks and ticks when no other call is open. */
FESK_ADDON_API AddonStatus AddonMakeCallback(AddonEnv env,
                                             AddonAsyncContext context /* optional */,
                                             AddonValue receiver, AddonValue function,
                                             size_t argc, const AddonValue* argv,
                                             AddonValue* result /* optional */);
/* Scopes close in the reverse order of opening, before the callback that
 * opened them returns. */
FESK_ADDON_API AddonStatus AddonOpenCallbackScope(AddonEnv env, AddonValue resource /* unused */,
                                                  AddonAsyncContext context,
                                                  AddonCallbackScope* result);
FESK_ADDON_API AddonStatus AddonCloseCallbackScope(AddonEnv env, AddonCallbackScope scope);
/* Hooks run when the environment is torn down, newest first; a pair may be
 * added once. An asynchronous hook gets its handle and tells that it is
 * done by removing it, possibly on a later turn of the loop, which teardown
 * keeps running until then. */
typedef void (*AddonCleanupHook)(void* arg);
typedef void (*AddonAsyncCleanupHook)(AddonAsyncCleanupHandle handle, void* arg);
FESK_ADDON_API AddonStatus AddCleanupHookForAddon(AddonEnv env, AddonCleanupHook hook,
                                                  void* arg);
FESK_ADDON_API AddonStatus RemoveCleanupHookForAddon(AddonEnv env, AddonCleanupHook hook,
                                                     void* arg);
FESK_ADDON_API AddonStatus AddAsyncCleanupHookForAddon(AddonEnv env, AddonAsyncCleanupHook hook,
                                                       void* arg,
                                                       AddonAsyncCleanupHandle* result
                                                       /* optional */);
FESK_ADDON_API AddonStatus RemoveAsyncCleanupHookForAddon(AddonAsyncCleanupHandle handle);

/* ---- Thread-safe functions ------------------------------------------------ */
/* The only objects other threads may use. Any thread queues items with
 * AddonCallThreadSafeFunction; the loop thread hands each, in order, to
 * `call_script` (by default: call `function` with no arguments). Threads
 * that hold the function acquire and release it; once the count drops to 0
 * the items still queued are delivered, then `finalize` runs once. After an
 * abort (or at teardown) nothing more is delivered: `finalize` runs, then
 * each item left is handed to `call_script` with a null environment and
 * function, for the add-on to free. An exception `call_script` leaves is a
 * warning (uncaught with --addon-exceptions-uncaught). */
typedef enum { AddonCallModeNonblocking = 0, AddonCallModeBlocking = 1 } AddonCallMode;
typedef enum { AddonReleaseModeRelease = 0, AddonReleaseModeAbort = 1 } AddonReleaseMode;
typedef void (*AddonThreadSafeCallScript)(AddonEnv env, AddonValue function, void* context,
                                          void* data);
FESK_ADDON_API AddonStatus AddonMakeThreadSafeFunction(
    AddonEnv env, AddonValue function /* optional */, AddonValue resource /* optional */,
    AddonValue resource_name, size_t queue_limit /* 0: none */, size_t initial_thread_count,
    void* finalize_data, AddonFinalize finalize /* optional */, void* context,
    AddonThreadSafeCallScript call_script /* optional with a function */,
    AddonThreadSafeFunction* result);
FESK_ADDON_API AddonStatus AddonCallThreadSafeFunction(AddonThreadSafeFunction function,
                                                       void* data, AddonCallMode mode);
FESK_ADDON_API AddonStatus AddonAcquireThreadSafeFunction(AddonThreadSafeFunction function);
FESK_ADDON_API AddonStatus AddonReleaseThreadSafeFunction(AddonThreadSafeFunction function,
                                                          AddonReleaseMode mode);
FESK_ADDON_API AddonStatus AddonFetchThreadSafeContext(AddonThreadSafeFunction function,
                                                       void** result);
/* On the loop thread: whether the function keeps the loop alive (it does
 * when made). */
FESK_ADDON_API AddonStatus AddonRefThreadSafeFunction(AddonEnv env,
                                                      AddonThreadSafeFunction function);
FESK_ADDON_API AddonStatus AddonUnrefThreadSafeFunction(AddonEnv env,
                                                        AddonThreadSafeFunction function);

/* The symbol the loader looks for in a file that registered no descriptor. */
#define FESK_ADDON_INIT_SYMBOL fesk_c_addon_initialize

FESK_ADDON_END

#define FESK_ADDON_INIT(init)                                                      \
  FESK_ADDON_EXTERN_C FESK_ADDON_API AddonValue FESK_ADDON_INIT_SYMBOL(AddonEnv env, \
                                                                     AddonValue exports) { \
    return init(env, exports);                                                     \
  }

#define FESK_ADDON_REGISTER(descriptor)                                            \
  __attribute__((constructor)) static void fesk_addon_register_##descriptor(void) { \
    AddonRegisterModule(&(descriptor));                                            \
  }

#endif /* FESK_ADDON_H_ */
