// The process-wide external reference list and the order of its registrars.
//
// The registrars run in this order; each binding adds its own to the list in
// its place as it lands (the fixed first entry is the empty-wrapper
// constructor of the runtime core, then): async hooks; the binding loader
// (linked, then internal lookup); Blob; buffers; script contexts; credentials;
// environment-variable interceptors; errors; file system; directory handles;
// file watcher; handle base; heap utilities; message ports; snapshot support;
// built-in scripts; options; start-up services; OS information; performance;
// process methods; process object accessors; report; task queue; TCP; TTY;
// URL; utilities; pipes; serialisation; string decoder; stream handles;
// signals; trace categories; timers; type checks; libuv errors; heap
// statistics; compression; WebAssembly streaming; workers; Unicode; crypto;
// TLS sockets.
// Bindings not named here have no entries: a snapshot cannot refer to them.
#include "startup/external_refs.h"

#include "core/core_bindings.h"
#include "crypto/crypto_bindings.h"
#include "encoding/encoding_bindings.h"
#include "fs/fs_bindings.h"
#include "http/http_bindings.h"
#include "net/dns_bindings.h"
#include "net/net_bindings.h"
#include "process/env_var_store.h"
#include "process/errors_bindings.h"
#include "process/process_bindings.h"
#include "startup/binding_loader.h"
#include "startup/startup_bindings.h"

namespace fesk {

ExternalRefRegistry::ExternalRefRegistry(std::initializer_list<Registrar> registrars) {
  for (Registrar registrar : registrars) registrar(this);
}

const std::vector<intptr_t>& ExternalRefRegistry::Finalize() {
  if (!finalized_) {
    entries_.push_back(0);
    finalized_ = true;
  }
  return entries_;
}

const intptr_t* GetExternalReferenceList() {
  // Kept until the process ends: isolates may use the list up to then.
  static ExternalRefRegistry* const registry = [] {
    auto* list = new ExternalRefRegistry({
        RegisterAsyncHooksExternals,
        RegisterBindingLoaderExternals,
        RegisterBlobExternals,
        RegisterBufferExternals,
        RegisterCompressionExternals,
        RegisterCredentialsExternals,
        RegisterDnsExternals,
        RegisterEnvVarExternals,
        RegisterErrorsExternals,
        RegisterFsExternals,
        RegisterFsDirExternals,
        RegisterLoopHandleExternals,
        RegisterSnapshotExternals,
        RegisterBuiltinScriptsExternals,
        RegisterOptionsExternals,
        RegisterStartupExternals,
        RegisterOsExternals,
        RegisterProcessMethodsExternals,
        RegisterProcessObjectExternals,
        RegisterTaskQueueExternals,
        RegisterTcpExternals,
        RegisterH1ParserExternals,
        RegisterPipeExternals,
        RegisterTtyExternals,
        RegisterSignalExternals,
        RegisterUrlExternals,
        RegisterUtilExternals,
        RegisterStringDecoderExternals,
        RegisterStreamWrapExternals,
        RegisterStreamBridgeExternals,
        RegisterJsStreamExternals,
        RegisterTimersExternals,
        RegisterTypesExternals,
        RegisterUvErrorExternals,
        RegisterUnicodeExternals,
        RegisterCryptoExternals,
    });
    list->Finalize();
    return list;
  }();
  return registry->Finalize().data();
}

}  // namespace fesk
