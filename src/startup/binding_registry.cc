// The process-wide binding registry and the order in which the built-in
// bindings register.
//
// RegisterAllBindings calls each binding's registration stub in this fixed
// order (the internal list ends up in the reverse order), each stub added in
// its place as its binding lands: async hooks, Blob, socket addresses, buffers,
// DNS, build configuration, script contexts, credentials, errors, file system,
// directory handles, file watcher, heap utilities, HTTP/2, HTTP/1 parser,
// start-up services, script streams, script datagram handles, message ports,
// module records, snapshot support, built-in scripts, options, OS information,
// performance, pipes, child processes, process methods, report, serialisation,
// signals, synchronous spawning, stream piping, stream handles, string
// decoder, symbols, task queue, TCP, timers, trace categories, TTY, type
// checks, UDP, URL, utilities, libuv errors, heap statistics, WASI,
// WebAssembly streaming, watchdogs, workers, compression, crypto, TLS sockets,
// Unicode.
#include "startup/binding_registry.h"

#include <cstring>
#include <mutex>

#include "core/core_bindings.h"
#include "crypto/crypto_bindings.h"
#include "encoding/encoding_bindings.h"
#include "fs/fs_bindings.h"
#include "http/http_bindings.h"
#include "net/dns_bindings.h"
#include "net/net_bindings.h"
#include "net/socket_address.h"
#include "process/errors_bindings.h"
#include "process/process_bindings.h"
#include "startup/options.h"
#include "startup/startup_bindings.h"

namespace fesk {
namespace {

thread_local BindingModule* pending_addon_record = nullptr;

BindingModule* FindInList(BindingModule* head, const char* name) {
  for (BindingModule* record = head; record != nullptr; record = record->link) {
    if (strcmp(record->moduleName, name) == 0) return record;
  }
  return nullptr;
}

}  // namespace

void BindingRegistry::Register(BindingModule* record, bool startupFinished) {
  if (record->flags & BindingInternalFlag) {
    record->link = internalHead_;
    internalHead_ = record;
  } else if (!startupFinished) {
    record->flags = BindingLinkedFlag;
    record->link = linkedHead_;
    linkedHead_ = record;
  } else {
    pending_addon_record = record;
  }
}

BindingModule* BindingRegistry::FindInternal(const char* name) const {
  return FindInList(internalHead_, name);
}

BindingModule* BindingRegistry::FindLinked(const char* name) const {
  return FindInList(linkedHead_, name);
}

BindingRegistry& ProcessBindingRegistry() {
  static BindingRegistry registry;
  return registry;
}

void RegisterBindingModule(BindingModule* record) {
  ProcessBindingRegistry().Register(record, OptionsInitialized());
}

namespace {

void RegisterAll() {
  RegisterAsyncHooksModule();
  RegisterBlobModule();
  RegisterBufferModule();
  RegisterCompressionModule();
  RegisterConfigModule();
  RegisterCredentialsModule();
  RegisterDnsModule();
  RegisterErrorsModule();
  RegisterFsModule();
  RegisterFsDirModule();
  RegisterStartupModule();
  RegisterSnapshotModule();
  RegisterBuiltinScriptsModule();
  RegisterOptionsModule();
  RegisterOsModule();
  RegisterProcessMethodsModule();
  RegisterChildProcessModule();
  RegisterPipeModule();
  RegisterSocketAddressModule();
  RegisterSpawnSyncModule();
  RegisterStreamWrapModule();
  RegisterStreamBridgeModule();
  RegisterJsStreamModule();
  RegisterStringDecoderModule();
  RegisterSymbolsModule();
  RegisterTaskQueueModule();
  RegisterTcpModule();
  RegisterH1ParserModule();
  RegisterTimersModule();
  RegisterTtyModule();
  RegisterSignalModule();
  RegisterTypesModule();
  RegisterUrlModule();
  RegisterUtilModule();
  RegisterUvErrorModule();
  RegisterWatchdogModule();
  RegisterCryptoModule();
  RegisterUnicodeModule();
}

}  // namespace

void RegisterAllBindings() {
  // Once per process: a second run would link every record to itself.
  static std::once_flag once;
  std::call_once(once, RegisterAll);
}

BindingModule* TakePendingAddonRecord() {
  BindingModule* record = pending_addon_record;
  pending_addon_record = nullptr;
  return record;
}

}  // namespace fesk
