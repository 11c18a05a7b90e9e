// The one place that includes the engine's own headers. Every engine/src file
// includes this first; nothing outside engine/src may.
#ifndef FESK_ENGINE_SRC_SM_H_
#define FESK_ENGINE_SRC_SM_H_

#include <js-config.h>
#include <jsapi.h>
#include <jsfriendapi.h>
#include <js/Array.h>
#include <js/ArrayBuffer.h>
#include <js/BigInt.h>
#include <js/BuildId.h>
#include <js/CallAndConstruct.h>
#include <js/CharacterEncoding.h>
#include <js/Class.h>
#include <js/CompilationAndEvaluation.h>
#include <js/CompileOptions.h>
#include <js/Context.h>
#include <js/ContextOptions.h>
#include <js/Conversions.h>
#include <js/Date.h>
#include <js/Equality.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/ForOfIterator.h>
#include <js/GCAPI.h>
#include <js/GlobalObject.h>
#include <js/Id.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/JSON.h>
#include <js/MapAndSet.h>
#include <js/MemoryFunctions.h>
#include <js/Modules.h>
#include <js/Object.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/PropertyDescriptor.h>
#include <js/Proxy.h>
#include <js/Realm.h>
#include <js/RegExp.h>
#include <js/RegExpFlags.h>
#include <js/RootingAPI.h>
#include <js/SavedFrameAPI.h>
#include <js/SharedArrayBuffer.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/String.h>
#include <js/StructuredClone.h>
#include <js/Symbol.h>
#include <js/TracingAPI.h>
#include <js/Transcoding.h>
#include <js/Value.h>
#include <js/ValueArray.h>
#include <js/experimental/TypedData.h>
#include <js/friend/ErrorMessages.h>

#endif  // FESK_ENGINE_SRC_SM_H_
