'use strict';

// Message ports and what is built on them: MessagePort (the native port
// class of the messaging binding, made an event target here), MessageEvent,
// MessageChannel, BroadcastChannel (a port in a process-wide group named
// after the channel), structuredClone, receiveMessageOnPort,
// markAsUntransferable and moveMessagePortToContext.
//
// A port is an EventTarget ('message', 'messageerror', 'close') that also
// takes emitter-style listeners (on, once, off), which receive the message
// itself rather than an event. A port starts delivering when it gets its
// first 'message' listener (or onmessage, or start()), and keeps the
// process alive only while it has one.
//
// Easy to get wrong: native code makes ports (a channel's, a named group's,
// one that arrives in a message), so each becomes an event target through
// the init symbol, before anything can reach it. Objects marked
// untransferable are dropped from transfer lists here, so they are copied.

const { ArrayFrom, ArrayPrototypeFilter, FunctionPrototypeCall, GuardedWeakMap,
        ObjectDefineProperties, ObjectDefineProperty, ObjectFreeze,
        ObjectGetOwnPropertyDescriptors, ObjectSetPrototypeOf, ReflectOwnKeys,
        StringPrototypeIndexOf, StringPrototypeSlice, SymbolIterator, SymbolToStringTag,
        GuardedWeakSet } = intrinsics;
const { Event, EventTarget, makeEventTarget, watchListeners } = require('internal/event_target');
const { DOMException } = require('internal/dom_exception');
const { codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_THIS, ERR_MISSING_ARGS } } =
  require('internal/errors');
const messaging = internalBinding('messaging');
const { kDeserializing } = require('internal/worker/transferable');
const { handle_onclose: kOnClose, no_message_symbol: kNoMessage, oninit: kInit } =
  internalBinding('symbols');

const { MessagePort, PortPair, isChannelPort } = messaging;
const { close: closeHandle, ref: refHandle, unref: unrefHandle, hasRef } = MessagePort.prototype;
const { send, begin } = MessagePort.prototype;
const { addEventListener, dispatchEvent, removeEventListener } = EventTarget.prototype;

const untransferable = new GuardedWeakSet();

function checkPort(value) {
  if (!isChannelPort(value)) throw new ERR_INVALID_THIS('MessagePort');
  return value;
}

class MessageEvent extends Event {
  #data;
  #ports;

  constructor(type, init = undefined) {
    super(type, init);
    this.#data = init?.data ?? null;
    this.#ports = ObjectFreeze(init?.ports === undefined ? [] : ArrayFrom(init.ports));
  }

  get data() { return this.#data; }
  get ports() { return this.#ports; }
  get origin() { return ''; }
  get lastEventId() { return ''; }
  get source() { return null; }
}
ObjectDefineProperty(MessageEvent.prototype, SymbolToStringTag,
                     { value: 'MessageEvent', configurable: true });

// The transfer list of postMessage's second argument (a list, or options
// with a `transfer` list), without the objects marked untransferable.
function transferListOf(options) {
  if (options === undefined || options === null) return undefined;
  if (typeof options !== 'object') {
    throw new ERR_INVALID_ARG_TYPE('transferList', ['Array', 'object'], options);
  }
  let list = options;
  if (typeof list[SymbolIterator] !== 'function') {
    list = options.transfer;
    if (list === undefined) return undefined;
    if (list === null || typeof list[SymbolIterator] !== 'function') {
      throw new ERR_INVALID_ARG_TYPE('options.transfer', 'Iterable', list);
    }
  }
  return ArrayPrototypeFilter(ArrayFrom(list),
                              (item) => !untransferable.has(item));
}

// Called by native code on the port with each message (or deserialisation
// error, for 'messageerror').
function emitMessage(data, ports, type) {
  if (typeof this.dispatchEvent !== 'function') {
    // A port moved to another context has none of the methods made here.
    const handler = this[`on${type}`];
    if (typeof handler === 'function') FunctionPrototypeCall(handler, this, { data, ports });
    return;
  }
  FunctionPrototypeCall(dispatchEvent, this, new MessageEvent(type, { data, ports }));
}

// Emitter-style listeners get the message (nothing for 'close'), not the
// event.
const emitterWrappers = new GuardedWeakMap();  // listener -> event listener

function wrapperOf(listener) {
  let wrapper = emitterWrappers.get(listener);
  if (wrapper === undefined) {
    wrapper = (event) => listener(event.data);
    emitterWrappers.set(listener, wrapper);
  }
  return wrapper;
}

function watchMessageListeners(port) {
  watchListeners(port, (type, count) => {
    if (type !== 'message') return;
    if (count > 0) {
      FunctionPrototypeCall(begin, port);
      FunctionPrototypeCall(refHandle, port);
    } else {
      FunctionPrototypeCall(unrefHandle, port);
    }
  });
}

function onPortClose() {
  FunctionPrototypeCall(dispatchEvent, this, new Event('close'));
}

const portMethods = {
  [kInit]() {
    makeEventTarget(this);
    FunctionPrototypeCall(unrefHandle, this);
    watchMessageListeners(this);
    this[kOnClose] = onPortClose;
  },
  postMessage(value, transferList = undefined) {
    checkPort(this);
    if (arguments.length === 0) throw new ERR_MISSING_ARGS('message');
    FunctionPrototypeCall(send, this, value, transferListOf(transferList));
  },
  start() {
    FunctionPrototypeCall(begin, checkPort(this));
  },
  close() {
    FunctionPrototypeCall(closeHandle, checkPort(this));
  },
  ref() {
    FunctionPrototypeCall(refHandle, checkPort(this));
    return this;
  },
  unref() {
    FunctionPrototypeCall(unrefHandle, checkPort(this));
    return this;
  },
  hasRef() {
    return FunctionPrototypeCall(hasRef, checkPort(this));
  },
  on(type, listener) {
    FunctionPrototypeCall(addEventListener, this, type, wrapperOf(listener));
    return this;
  },
  once(type, listener) {
    FunctionPrototypeCall(addEventListener, this, type, wrapperOf(listener), { once: true });
    return this;
  },
  off(type, listener) {
    const wrapper = emitterWrappers.get(listener);
    if (wrapper !== undefined) FunctionPrototypeCall(removeEventListener, this, type, wrapper);
    return this;
  },
};
portMethods.addListener = portMethods.on;
portMethods.removeListener = portMethods.off;

// onmessage, onmessageerror, onclose: one handler each, as event listeners.
function defineHandler(target, type) {
  const handlers = new GuardedWeakMap();  // port or channel -> [handler, listener]
  ObjectDefineProperty(target, `on${type}`, {
    get() { return handlers.get(this)?.[0] ?? null; },
    set(handler) {
      const old = handlers.get(this);
      if (old !== undefined) FunctionPrototypeCall(removeEventListener, this, type, old[1]);
      handlers.delete(this);
      if (typeof handler !== 'function') return;
      const listener = (event) => FunctionPrototypeCall(handler, this, event);
      handlers.set(this, [handler, listener]);
      FunctionPrototypeCall(addEventListener, this, type, listener);
    },
    enumerable: true,
    configurable: true,
  });
}
defineHandler(portMethods, 'message');
defineHandler(portMethods, 'messageerror');
defineHandler(portMethods, 'close');

// The port class: the native one, with an event target's methods.
ObjectSetPrototypeOf(MessagePort.prototype, EventTarget.prototype);
ObjectDefineProperties(MessagePort.prototype, {
  ...hiddenDescriptors(portMethods),
  [SymbolToStringTag]: { value: 'MessagePort', configurable: true },
});

function hiddenDescriptors(object) {
  const descriptors = ObjectGetOwnPropertyDescriptors(object);
  const keys = ReflectOwnKeys(descriptors);
  for (let i = 0; i < keys.length; i++) descriptors[keys[i]].enumerable = false;
  return descriptors;
}

class MessageChannel {
  constructor() {
    const pair = new PortPair();
    ObjectDefineProperties(this, {
      port1: { value: pair.port1, enumerable: true },
      port2: { value: pair.port2, enumerable: true },
    });
  }
}

class BroadcastChannel extends EventTarget {
  #name;
  #port;

  constructor(name) {
    if (arguments.length === 0) throw new ERR_MISSING_ARGS('name');
    super();
    this.#name = `${name}`;
    this.#port = messaging.openNamedPort(this.#name);
    FunctionPrototypeCall(addEventListener, this.#port, 'message', (event) => {
      FunctionPrototypeCall(dispatchEvent, this, new MessageEvent('message', { data: event.data }));
    });
    FunctionPrototypeCall(addEventListener, this.#port, 'messageerror', (event) => {
      FunctionPrototypeCall(dispatchEvent, this,
                            new MessageEvent('messageerror', { data: event.data }));
    });
  }

  static #check(value) {
    if (value === null || typeof value !== 'object' || !(#port in value)) {
      throw new ERR_INVALID_THIS('BroadcastChannel');
    }
    return value;
  }

  get name() { return BroadcastChannel.#check(this).#name; }

  postMessage(message) {
    const channel = BroadcastChannel.#check(this);
    if (arguments.length === 0) throw new ERR_MISSING_ARGS('message');
    if (channel.#port === undefined) throw new DOMException('BroadcastChannel is closed.', 'InvalidStateError');
    FunctionPrototypeCall(send, channel.#port, message);
  }

  close() {
    const channel = BroadcastChannel.#check(this);
    if (channel.#port === undefined) return;
    FunctionPrototypeCall(closeHandle, channel.#port);
    channel.#port = undefined;
  }

  ref() {
    const channel = BroadcastChannel.#check(this);
    if (channel.#port !== undefined) FunctionPrototypeCall(refHandle, channel.#port);
    return this;
  }

  unref() {
    const channel = BroadcastChannel.#check(this);
    if (channel.#port !== undefined) FunctionPrototypeCall(unrefHandle, channel.#port);
    return this;
  }
}
defineHandler(BroadcastChannel.prototype, 'message');
defineHandler(BroadcastChannel.prototype, 'messageerror');
ObjectDefineProperty(BroadcastChannel.prototype, SymbolToStringTag,
                     { value: 'BroadcastChannel', configurable: true });

function structuredClone(value, options = undefined) {
  if (arguments.length === 0) throw new ERR_MISSING_ARGS('value');
  if (options !== undefined && (options === null || typeof options !== 'object')) {
    throw new ERR_INVALID_ARG_TYPE('options', 'object', options);
  }
  let transfer;
  if (options?.transfer !== undefined) transfer = transferListOf({ transfer: options.transfer });
  return messaging.structuredClone(value, transfer);
}

function receiveMessageOnPort(port) {
  if (!isChannelPort(port)) throw new ERR_INVALID_ARG_TYPE('port', 'MessagePort', port);
  const message = messaging.takeFromPort(port);
  return message === kNoMessage ? undefined : { message };
}

function markAsUntransferable(object) {
  if ((typeof object === 'object' && object !== null) || typeof object === 'function') {
    untransferable.add(object);
  }
}

function moveMessagePortToContext(port, contextifiedSandbox) {
  if (!isChannelPort(port)) throw new ERR_INVALID_ARG_TYPE('port', 'MessagePort', port);
  if (contextifiedSandbox === null || typeof contextifiedSandbox !== 'object') {
    throw new ERR_INVALID_ARG_TYPE('contextifiedSandbox', 'vm.Context', contextifiedSandbox);
  }
  return messaging.rehomePort(port, contextifiedSandbox);
}

// A transferred built-in object is made anew from "module:Class", a class
// of a built-in module that travels in messages.
function makeTransferred(key) {
  const at = StringPrototypeIndexOf(key, ':');
  const Class = require(StringPrototypeSlice(key, 0, at))[StringPrototypeSlice(key, at + 1)];
  if (typeof Class !== 'function' || !(Class.prototype instanceof messaging.ScriptTransferable)) {
    throw new ERR_INVALID_ARG_TYPE('deserializeInfo', 'a transferable class', key);
  }
  return new Class(kDeserializing);
}

messaging.setup(emitMessage, DOMException);
messaging.setTransferFactory(makeTransferred);

module.exports = {
  BroadcastChannel, MessageChannel, MessageEvent, MessagePort, markAsUntransferable,
  moveMessagePortToContext, receiveMessageOnPort, structuredClone, transferListOf,
};
