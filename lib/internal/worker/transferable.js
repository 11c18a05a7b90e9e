'use strict';

// What a script class needs to travel in messages: it extends
// ScriptTransferable and defines methods under these symbols. kClone (or
// kTransfer, for an object that moves and must be listed) gives
// { data, deserializeInfo: 'module:Class' }; the receiving side makes
// `new Class(kDeserializing)`, which must make an empty object, and calls
// its kDeserialize method with the data. kTransferList gives the native
// objects that move along with a transferred one.

const { Symbol } = intrinsics;
const { ScriptTransferable } = internalBinding('messaging');
const { messaging_clone_symbol: kClone, messaging_deserialize_symbol: kDeserialize,
        messaging_transfer_symbol: kTransfer,
        messaging_transfer_list_symbol: kTransferList } = internalBinding('symbols');

const kDeserializing = Symbol('kDeserializing');

module.exports = { ScriptTransferable, kClone, kDeserialize, kDeserializing, kTransfer,
                   kTransferList };
