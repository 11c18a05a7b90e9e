// The engine layer's whole interface. Host code includes this (or the one
// header it needs) and never the engine's own headers.
#ifndef FESK_ENGINE_ENGINE_H_
#define FESK_ENGINE_ENGINE_H_

#include "engine/array_buffer.h"
#include "engine/callback.h"
#include "engine/clone.h"
#include "engine/context.h"
#include "engine/exception.h"
#include "engine/function.h"
#include "engine/handles.h"
#include "engine/heap.h"
#include "engine/isolate.h"
#include "engine/object.h"
#include "engine/promise.h"
#include "engine/platform.h"
#include "engine/script.h"
#include "engine/serializer.h"
#include "engine/value.h"
#include "engine/wasm.h"
#include "engine/weak.h"

#endif  // FESK_ENGINE_ENGINE_H_
