'use strict';

// The async-hook machinery of the built-in scripts: async ids, the stack of
// entered async contexts (shared with native code through the binding's
// arrays), the hook functions of createHook, and the context frame that
// AsyncLocalStorage keeps its stores in.
//
// The frame is one value the engine layer holds (the isolate's async
// context): undefined, or a map from each AsyncLocalStorage to its store.
// It is never changed in place, only replaced, because queued work keeps a
// reference to the frame of the moment it was queued: microtasks keep it in
// the engine layer, native resources from their creation, and ticks,
// timers, immediates and AsyncResources below.
//
// Easy to get wrong: every enter must be paired with its exit also when the
// callback throws, or the ids of later callbacks are wrong; and hook
// functions may enable or disable hooks while they run, so the list of
// active hooks is replaced, never changed in place.

const { ArrayPrototypeIncludes, ArrayPrototypeIndexOf, ArrayPrototypePush,
        ArrayPrototypeSplice, ArrayPrototypeSlice, GuardedWeakMap, ReflectApply,
        Symbol } = intrinsics;
const binding = internalBinding('async_hooks');
const { hookCounters, idFields, executionResources, constants } = binding;
const { kInit, kBefore, kAfter, kDestroy, kPromiseResolve, kCheck, kExecutionId, kTriggerId,
        kIdCounter, kDefaultTriggerId, kStackDepth, kScriptResourceTop } = constants;

// ---- Ids and the context stack ------------------------------------------------

function newAsyncId() {
  return ++idFields[kIdCounter];
}

function executionAsyncId() {
  return idFields[kExecutionId];
}

function triggerAsyncId() {
  return idFields[kTriggerId];
}

// The trigger of a resource made now: the forced default, else the
// current execution.
function defaultTriggerAsyncId() {
  const forced = idFields[kDefaultTriggerId];
  return forced >= 0 ? forced : idFields[kExecutionId];
}

// Enters a context from script: written straight into the shared arrays,
// through the binding only when the id stack must grow.
function pushAsyncContext(asyncId, triggerId, resource) {
  const depth = hookCounters[kStackDepth];
  executionResources[depth] = resource;
  // The bound native pops read before they cut the list.
  if (hookCounters[kScriptResourceTop] <= depth) hookCounters[kScriptResourceTop] = depth + 1;
  const stack = binding.async_ids_stack;
  if (2 * depth + 1 >= stack.length) {
    binding.pushContext(asyncId, triggerId);
    return;
  }
  stack[2 * depth] = idFields[kExecutionId];
  stack[2 * depth + 1] = idFields[kTriggerId];
  hookCounters[kStackDepth] = depth + 1;
  idFields[kExecutionId] = asyncId;
  idFields[kTriggerId] = triggerId;
}

function popAsyncContext(asyncId) {
  const depth = hookCounters[kStackDepth];
  if (depth === 0) return false;
  // A mismatch is a fault of ours; the binding reports it and ends the run.
  if (hookCounters[kCheck] > 0 && idFields[kExecutionId] !== asyncId) {
    return binding.popContext(asyncId);
  }
  const stack = binding.async_ids_stack;
  const offset = depth - 1;
  idFields[kExecutionId] = stack[2 * offset];
  idFields[kTriggerId] = stack[2 * offset + 1];
  hookCounters[kStackDepth] = offset;
  // Clearing the slot rather than cutting the list spares a call into the
  // engine per pop: every slot at or above the depth stays empty, which is
  // all executionAsyncResource and the native pops rely on.
  if (offset < executionResources.length) executionResources[offset] = undefined;
  hookCounters[kScriptResourceTop] = offset;
  return offset > 0;
}

const topLevelResource = {};

function executionAsyncResource() {
  const depth = hookCounters[kStackDepth];
  if (depth === 0) return topLevelResource;
  return executionResources[depth - 1] ?? binding.executionResourceAt(depth - 1) ??
    topLevelResource;
}

// ---- Hooks --------------------------------------------------------------------

let activeHooks = [];
let installed = false;

function callHooks(kind, a, b, c, d) {
  const hooks = activeHooks;
  for (let i = 0; i < hooks.length; i++) {
    const hook = hooks[i][kind];
    if (hook === undefined) continue;
    ReflectApply(hook, hooks[i].owner, [a, b, c, d]);
  }
}

const dispatchers = {
  init(asyncId, type, triggerId, resource) {
    callHooks('init', asyncId, type, triggerId, resource);
  },
  before(asyncId) { callHooks('before', asyncId); },
  after(asyncId) { callHooks('after', asyncId); },
  destroy(asyncId) { callHooks('destroy', asyncId); },
  promiseResolve(asyncId) { callHooks('promiseResolve', asyncId); },
};

const counterOf = { init: kInit, before: kBefore, after: kAfter, destroy: kDestroy,
                    promiseResolve: kPromiseResolve };
const kHookKinds = ['init', 'before', 'after', 'destroy', 'promiseResolve'];

// `entry` is {owner, init?, before?, after?, destroy?, promiseResolve?}.
function enableHook(entry) {
  if (ArrayPrototypeIncludes(activeHooks, entry)) return;
  if (!installed) {
    binding.installHooks(dispatchers);
    installed = true;
  }
  const hooks = ArrayPrototypeSlice(activeHooks);
  ArrayPrototypePush(hooks, entry);
  activeHooks = hooks;
  for (let i = 0; i < kHookKinds.length; i++) {
    if (entry[kHookKinds[i]] !== undefined) hookCounters[counterOf[kHookKinds[i]]]++;
  }
  updatePromiseHooks();
}

function disableHook(entry) {
  const index = ArrayPrototypeIndexOf(activeHooks, entry);
  if (index < 0) return;
  const hooks = ArrayPrototypeSlice(activeHooks);
  ArrayPrototypeSplice(hooks, index, 1);
  activeHooks = hooks;
  for (let i = 0; i < kHookKinds.length; i++) {
    if (entry[kHookKinds[i]] !== undefined) hookCounters[counterOf[kHookKinds[i]]]--;
  }
  updatePromiseHooks();
}

// ---- Promises -----------------------------------------------------------------
//
// While a hook with init, before, after or promiseResolve is enabled, each
// promise is a resource of type PROMISE: the engine calls the functions
// below when it is made, around each of its reactions and when it settles.
// The engine does not say which promise a derived one comes from, so a
// promise's trigger is the context running when it is made (for a promise
// made in a reaction, the reacting promise). A promise made before the hooks
// were enabled gets its ids at its first event. The ids live in a weak map,
// out of the program's sight, so that a frozen promise is no exception.

const promiseIds = new GuardedWeakMap();
let promiseHooksOn = false;

function idsOfPromise(promise) {
  let ids = promiseIds.get(promise);
  if (ids === undefined) {
    ids = { asyncId: ++idFields[kIdCounter], triggerId: defaultTriggerAsyncId() };
    promiseIds.set(promise, ids);
  }
  return ids;
}

// The engine drops what init and resolve throw: it ends the program as an
// uncaught exception would.
function hookFailed(error) {
  process.nextTick(() => { throw error; });
}

function promiseInit(promise) {
  try {
    const { asyncId, triggerId } = idsOfPromise(promise);
    if (hookCounters[kInit] > 0) dispatchers.init(asyncId, 'PROMISE', triggerId, promise);
  } catch (error) {
    hookFailed(error);
  }
}

function promiseBefore(promise) {
  const { asyncId, triggerId } = idsOfPromise(promise);
  emitBefore(asyncId, triggerId, promise);
}

function promiseAfter(promise) {
  emitAfter(idsOfPromise(promise).asyncId);
}

function promiseResolve(promise) {
  try {
    if (hookCounters[kPromiseResolve] > 0) {
      dispatchers.promiseResolve(idsOfPromise(promise).asyncId);
    }
  } catch (error) {
    hookFailed(error);
  }
}

function updatePromiseHooks() {
  let wanted = false;
  for (let i = 0; i < activeHooks.length && !wanted; i++) {
    const { init, before, after, promiseResolve: resolve } = activeHooks[i];
    wanted = init !== undefined || before !== undefined || after !== undefined ||
      resolve !== undefined;
  }
  if (wanted === promiseHooksOn) return;
  promiseHooksOn = wanted;
  if (wanted) binding.setPromiseHooks(promiseInit, promiseBefore, promiseAfter, promiseResolve);
  else binding.setPromiseHooks();
}

// What scripts that make resources of their own call.
function emitInit(asyncId, type, triggerId, resource) {
  if (hookCounters[kInit] > 0) dispatchers.init(asyncId, type, triggerId, resource);
}

function emitBefore(asyncId, triggerId, resource) {
  pushAsyncContext(asyncId, triggerId, resource);
  if (hookCounters[kBefore] > 0) dispatchers.before(asyncId);
}

function emitAfter(asyncId) {
  if (hookCounters[kAfter] > 0) dispatchers.after(asyncId);
  popAsyncContext(asyncId);
}

function emitDestroy(asyncId) {
  if (hookCounters[kDestroy] > 0) binding.queueDestroyId(asyncId);
}

// ---- The context frame --------------------------------------------------------

// Until a frame is first set the frame is undefined everywhere, and the
// resources below skip the two binding calls.
let framesUsed = false;

function getContextFrame() {
  return framesUsed ? binding.getContextFrame() : undefined;
}

function setContextFrame(frame) {
  if (frame !== undefined) framesUsed = true;
  if (framesUsed) binding.setContextFrame(frame);
}

// ---- Resources made by scripts (ticks, timers, immediates) ----------------------

const kAsyncId = Symbol('asyncId');
const kTriggerAsyncId = Symbol('triggerAsyncId');
const kFrame = Symbol('contextFrame');

function initAsyncResource(resource, type) {
  const asyncId = ++idFields[kIdCounter];
  const triggerId = defaultTriggerAsyncId();
  resource[kAsyncId] = asyncId;
  resource[kTriggerAsyncId] = triggerId;
  if (framesUsed) resource[kFrame] = binding.getContextFrame();
  if (hookCounters[kInit] > 0) dispatchers.init(asyncId, type, triggerId, resource);
}

// Enters the resource's context for one of its callbacks; answers what
// leaveAsyncResource needs to restore.
function enterAsyncResource(resource) {
  return enterAsyncContext(resource[kAsyncId], resource[kTriggerAsyncId], resource[kFrame],
                           resource);
}

function leaveAsyncResource(resource, prior) {
  leaveAsyncContext(resource[kAsyncId], prior);
}

// The same for a resource whose ids and frame are kept by its queue (ticks).
function enterAsyncContext(asyncId, triggerId, frame, resource) {
  let prior;
  if (framesUsed) {
    prior = binding.getContextFrame();
    binding.setContextFrame(frame);
  }
  emitBefore(asyncId, triggerId, resource);
  return prior;
}

function leaveAsyncContext(asyncId, prior) {
  emitAfter(asyncId);
  if (framesUsed) binding.setContextFrame(prior);
}

function destroyAsyncResource(resource) {
  if (hookCounters[kDestroy] > 0) binding.queueDestroyId(resource[kAsyncId]);
}

module.exports = {
  defaultTriggerAsyncId,
  destroyAsyncResource,
  disableHook,
  emitAfter,
  emitBefore,
  emitDestroy,
  emitInit,
  enableHook,
  enterAsyncContext,
  enterAsyncResource,
  executionAsyncId,
  executionAsyncResource,
  getContextFrame,
  hookCounters,
  initAsyncResource,
  kAsyncId,
  kDestroy,
  kInit,
  kTriggerAsyncId,
  leaveAsyncContext,
  leaveAsyncResource,
  newAsyncId,
  popAsyncContext,
  pushAsyncContext,
  setContextFrame,
  triggerAsyncId,
  watchForCollection: binding.watchForCollection,
};
