// fesk's option table: every command-line option, alias and implication.
//
// How to read it. Each registry below is built by one function, one call per
// option: AddOption(name, help, field, envSetting, defaultIsTrue). The kind
// follows the field's type (bool: boolean, int64_t: signed number, uint64_t:
// unsigned number, std::string: text, a list of texts: each use appends);
// kNoOp options are accepted and do nothing but their implications, and
// kEngineOption options are passed to the engine's flag parser as written
// (they take their value only inline, "--max-heap-size=512"). Every engine
// option here is either in the engine layer's flag table (engine/src/
// flags.cc) or one of the three that start-up handles itself
// (--abort-on-uncaught-exception, --expose-gc and
// --disallow-code-generation-from-strings; see isolate_setup.h). kDisallowedInEnvironment marks the options
// that may only come from the command line. An empty help text leaves an
// option out of the help: it is internal (set through an implication) or
// accepted without a documented role.
//
// Options whose feature is not built yet are in the table of
// option_checks.cc: the parser refuses them when they ask for it.
//
// Where the roles come from. Options whose fields native code reads do what
// options.h and their readers say. Every other option is read by the built-in
// scripts through the options binding; its help text is what it is meant to
// do there, and it parses and validates whether or not a script reads it yet.
//
// Conventions: names are "--long-name" with hyphens (the parser also accepts
// underscores), booleans are negated with "--no-", and the one-letter aliases
// are the conventional ones. Aliases: a key ending in OptionRegistry::
// kValueMarker applies when the next argument is a value ("--print 1+1"); an
// expansion whose first element is its own key and whose second is "--" ends
// the options after it ("--profile-report a b -c": "a b -c" are the report's).
// Environment variables that also set options are named in options.h.
#include "startup/option_table.h"

namespace fesk {
namespace {

// These two short names stand for the environment setting in the tables below. The setting comes
// before the default in AddOption's arguments, so a call that passes kDefaultTrue has to spell out
// kAnywhere as well, even though it asks for nothing unusual.
constexpr OptionEnvSetting kCommandLineOnly = kDisallowedInEnvironment;
constexpr OptionEnvSetting kAnywhere = kAllowedInEnvironment;
constexpr bool kDefaultTrue = true;

// The categories that --trace records.
constexpr char kDefaultTraceCategories[] = "fesk,fesk.async_hooks,engine";

// Builds the innermost registry. Its fields are members of EnvironmentOptions only, so an option
// whose field lies in PerIsolateOptions or PerProcessOptions belongs in one of the builders
// further down. The finished registry is returned by value, kept by EnvironmentOptionRegistry()
// and merged from there into the isolate registry.
OptionRegistry BuildEnvironmentOptionRegistry() {
  using E = EnvironmentOptions;
  OptionRegistry r;
  // The field is a list, so repeated uses add up instead of replacing each other: "-C a
  // --conditions b" leaves a and b, because -C is only another spelling of the same option.
  r.AddOption("--conditions",
              "Add a condition for resolving the \"exports\" and \"imports\" of packages "
              "(may be repeated).",
              &E::conditions);
  r.AddAlias("-C", "--conditions");
  r.AddOption("--dns-order",
              "Order of the addresses that DNS lookups give by default: \"ipv4first\", "
              "\"ipv6first\" or \"verbatim\".",
              &E::dnsOrder);
  r.AddOption("--source-maps", "Translate the locations in stack traces through source maps.",
              &E::sourceMaps);
  r.AddOption("--wasm-streaming",
              "Let WebAssembly compile from a response while it streams in (on by default).",
              &E::streamingCompileCallback, kAnywhere, kDefaultTrue);
  r.AddOption("--specifier-resolution",
              "How module specifiers resolve: \"explicit\" (the default: the full path is "
              "needed); \"fesk\" (extensions and index files are tried) is not built yet.",
              &E::specifierResolution);
  r.AddAlias("--module-resolution", "--specifier-resolution");
  r.AddOption("--wasm-modules", "Allow importing .wasm files as modules.", &E::wasmModules);
  r.AddOption("--input-type",
              "Read --eval text and standard input as \"commonjs\" or \"module\" code.",
              &E::moduleType);
  r.AddOption("--policy",
              "Load the policy manifest in this file, which says what each module may load.",
              &E::policy);
  r.AddOption("--policy-integrity",
              "Refuse to start unless the policy manifest has this integrity (needs --policy).",
              &E::policyIntegrity);
  // An empty policyIntegrity field cannot tell an option that was given an empty value from one
  // that was not given at all. This flag keeps the two apart; the implication below sets it, so
  // the option and the implication have to stay together.
  r.AddOption("--policy-integrity-given", "", &E::policyIntegrityGiven, kCommandLineOnly);
  r.Implies("--policy-integrity", "--policy-integrity-given");
  r.AddOption("--repl-await", "Allow await at the top level of the interactive prompt.",
              &E::replAwait);
  r.AddOption("--vm-modules", "Give the script-context module its module classes.",
              &E::vmModules);
  r.AddOption("--allow-internal-modules", "", &E::allowInternalModules, kCommandLineOnly);
  r.AddOption("--addon-exceptions-uncaught",
              "Treat an exception that a native add-on's callback leaves behind as uncaught, "
              "instead of printing it as a warning.",
              &E::addonExceptionsUncaught);
  r.AddOption("--frozen-intrinsics",
              "Freeze the built-in objects and their prototypes before user code runs.",
              &E::frozenIntrinsics);
  r.AddOption("--heap-snapshots-near-limit",
              "Write a heap snapshot each time the heap comes close to its limit, up to this "
              "many times (0, the default, writes none). The snapshots go to --diagnostic-dir. "
              "Writing one stops the program while it runs and can take about as much memory "
              "again as the heap in use, so the program may run out of memory sooner.",
              &E::heapSnapshotNearLimit);
  r.AddOption("--heap-snapshot-signal",
              "Write a heap snapshot when the process receives this signal (for example "
              "SIGUSR2).",
              &E::heapSnapshotSignal);
  r.AddOption("--max-http-header-size",
              "Largest size in bytes of the headers of an HTTP message (default 16384).",
              &E::httpHeaderLimit);
  // Options that are on by default are registered under their positive name. The --no-deprecation
  // of the help text is the negated spelling of this entry and has no entry of its own, so a
  // search for that name does not lead to the field.
  r.AddOption("--deprecation",
              "Print deprecation warnings (on by default; --no-deprecation silences them).",
              &E::deprecation, kAnywhere, kDefaultTrue);
  r.AddOption("--async-id-checks",
              "Check that async ids stay consistent and stop on a mismatch (on by default).",
              &E::asyncIdChecks, kAnywhere, kDefaultTrue);
  r.AddOption("--addons",
              "Allow native add-ons to be loaded (on by default; --no-addons refuses them).",
              &E::addonsAllowed, kAnywhere, kDefaultTrue);
  r.AddOption("--global-search-paths", "Also search the global module folders (on by default).",
              &E::globalSearchPaths, kAnywhere, kDefaultTrue);
  r.AddOption("--warnings",
              "Print process warnings (on by default; --no-warnings silences them).",
              &E::warnings, kAnywhere, kDefaultTrue);
  r.AddOption("--context-aware-addons",
              "Refuse native add-ons that cannot be loaded into more than one context.",
              &E::contextAwareAddons);
  // This field and those of the two --preserve-symlinks options below have a second writer,
  // ApplyEnvironmentFlags, so renaming one means changing both places. The variable is compared as
  // text: FESK_PENDING_DEPRECATION=1 turns the field on, while FESK_PENDING_DEPRECATION=true
  // leaves it off.
  r.AddOption("--pending-deprecation",
              "Also warn about APIs whose deprecation is only planned "
              "(FESK_PENDING_DEPRECATION=1 does the same).",
              &E::pendingDeprecation);
  r.AddOption("--preserve-symlinks",
              "Resolve and cache modules by the path of their symbolic links instead of the "
              "real path (FESK_PRESERVE_SYMLINKS=1 does the same).",
              &E::preserveSymlinks);
  r.AddOption("--preserve-symlinks-main",
              "Like --preserve-symlinks, for the main module (FESK_PRESERVE_SYMLINKS_MAIN=1 "
              "does the same).",
              &E::preserveSymlinksMain);
  r.AddOption("--profile-report",
              "Summarise the profile files that follow; every later argument is the report's.",
              &E::profileReport, kCommandLineOnly);
  // The "--" shields the report's arguments from fesk's own options: "--profile-report a -c" is
  // read as "--profile-report -- a -c". Without this alias the -c would mean --check. The
  // expansion may start with its own key because this form ends option parsing for what follows.
  r.AddAlias("--profile-report", {"--profile-report", "--"});
  r.AddOption("--warnings-file",
              "Write process warnings to this file instead of standard error "
              "(FESK_WARNINGS_FILE sets it when the option is not given).",
              &E::warningsFile);
  r.AddOption("--diagnostic-dir",
              "Folder for diagnostic files such as heap snapshots (default: the working "
              "directory).",
              &E::diagnosticDir);
  r.AddOption("--test",
              "Run the tests in the given files, or in the test files found under the working "
              "directory.",
              &E::runTests, kCommandLineOnly);
  r.AddOption("--test-only", "With --test, run only the tests marked \"only\".", &E::testOnly);
  r.AddOption("--udp-queue-sends", "", &E::udpQueueSends, kCommandLineOnly);
  r.AddOption("--throw-deprecation",
              "Throw an error where a deprecated API is used, instead of warning.",
              &E::throwDeprecation);
  r.AddOption("--trace-atomics-wait",
              "Print a line to standard error for each Atomics.wait event.",
              &E::traceAtomicsWait);
  r.AddOption("--trace-deprecation", "Print a stack trace with each deprecation warning.",
              &E::traceDeprecation);
  r.AddOption("--trace-exit", "Print a stack trace when the program exits by its own request.",
              &E::traceExit);
  r.AddOption("--trace-sync-io",
              "Print a stack trace each time a synchronous I/O call blocks the loop after its "
              "first turn.",
              &E::traceSyncIo);
  r.AddOption("--trace-tls", "Print a trace of TLS packets to standard error.", &E::traceTls);
  r.AddOption("--trace-uncaught",
              "Show where an uncaught exception was thrown, besides where it was created.",
              &E::uncaughtStackTraces);
  r.AddOption("--trace-warnings", "Print a stack trace with each process warning.",
              &E::traceWarnings);
  r.AddOption("--fatal-exception-details",
              "Print extra details, such as fesk's version, after an uncaught exception (on by "
              "default).",
              &E::fatalExceptionDetails, kAnywhere, kDefaultTrue);
  r.AddOption("--unhandled-rejections",
              "What an unhandled promise rejection does: throw (the default), strict, warn, "
              "none or warn-with-error-code.",
              &E::unhandledRejections);
  r.AddOption("--module-loader", "Use the module in this file to customise how modules load.",
              &E::moduleLoader);
  r.AddAlias("--loader", "--module-loader");
  // Left out of the help because --debug-memory turns it on. That implication is written in
  // BuildProcessOptionRegistry, after the merge, so a change of this name has to be made there
  // too.
  r.AddOption("--check-native-objects", "", &E::verifyBindingObjects);
  r.AddOption("--check", "Check the script's syntax without running it.", &E::checkSyntax,
              kCommandLineOnly);
  r.AddAlias("-c", "--check");
  // Records that --eval was given, whatever its text. With -e "" the evalText field is as empty as
  // without the option, and only this flag shows that there is a script to run, namely an empty
  // one.
  r.AddOption("--eval-given", "", &E::evalGiven, kCommandLineOnly);
  r.AddOption("--wasi", "Make the WebAssembly system interface module available.",
              &E::wasi);
  r.AddOption("--eval", "Run this text as a script.", &E::evalText, kCommandLineOnly);
  r.Implies("--eval", "--eval-given");
  r.AddAlias("-e", "--eval");
  // By itself --print takes no text; the aliases below supply it. For "-p 1+1", -p becomes
  // --print, the next argument is a value, so the marked alias turns it into -pe, and that becomes
  // "--print --eval". The text 1+1 then belongs to --eval, which also sets --eval-given.
  r.AddOption("--print", "Like --eval, and print the result.", &E::printEval, kCommandLineOnly);
  r.AddAlias("-p", "--print");
  r.AddAlias("-pe", {"--print", "--eval"});
  // This does not expand for ever: after the expansion --print is followed by --eval, which is an
  // option and not a value, so the marked alias no longer applies. The joined key is a temporary
  // string, and its pointer is good only until the end of this statement.
  r.AddAlias((std::string("--print") + OptionRegistry::kValueMarker).c_str(), "-pe");
  r.AddOption("--interactive",
              "Start the interactive prompt even when standard input is not a terminal.",
              &E::forceInteractive, kCommandLineOnly);
  r.AddAlias("-i", "--interactive");
  r.AddOption("--lenient-http",
              "Accept malformed HTTP messages. This is unsafe: it opens the way to request "
              "smuggling.",
              &E::lenientHttp);
  // The six TLS version options have a field each and no implication links them. A minimum and a
  // maximum can be given together, as in "--tls-min-1.1 --tls-max-1.2", and two minimums leave
  // both fields set, so the table itself does not settle which one counts.
  r.AddOption("--tls-min-1.0", "Allow TLS 1.0 and newer by default.", &E::tlsMin10);
  r.AddOption("--tls-min-1.1", "Allow TLS 1.1 and newer by default.", &E::tlsMin11);
  r.AddOption("--tls-min-1.2", "Allow TLS 1.2 and newer by default.", &E::tlsMin12);
  r.AddOption("--tls-min-1.3", "Allow only TLS 1.3 by default.", &E::tlsMin13);
  r.AddOption("--tls-max-1.2", "Allow TLS 1.2 at most by default.", &E::tlsMax12);
  r.AddOption("--tls-max-1.3", "Allow TLS 1.3 at most by default.", &E::tlsMax13);
  r.AddOption("--tls-keylog",
              "Append the TLS key material of every connection to this file, for debugging "
              "with traffic analysers.",
              &E::tlsKeylog);
  // Each use appends to the list, in the order of the command line: "-r a -r b" gives a and then
  // b. Order matters to preloaded modules, since one may rely on what an earlier one set up.
  r.AddOption("--preload", "Load this module before the main script (may be repeated).",
              &E::preloadModules);
  r.AddAlias("-r", "--preload");
  // The kind stands where a field would. An engine option has no field in the records through this
  // table, so reading EnvironmentOptions does not tell whether it was given.
  r.AddOption("--expose-gc", "Give scripts a global gc() function that runs a full collection.",
              kEngineOption, kCommandLineOnly);
  // Switches for features that fesk always has; accepted so that scripts
  // started with them keep working.
  r.AddOption("--enable-workers", "", kNoOp);
  r.AddOption("--enable-report", "", kNoOp);
  r.AddOption("--enable-json-modules", "", kNoOp);
  r.AddOption("--enable-top-level-await", "", kNoOp);
  r.AddOption("--enable-abort-controller", "", kNoOp);
  r.AddOption("--enable-wasm-threads", "", kNoOp);
  r.AddOption("--enable-es-modules", "", kNoOp);
  // From here on the no-op options carry a help text, so unlike the switches above they are listed
  // in the help. They still write no field, and giving them or leaving them out makes no
  // difference.
  r.AddOption("--global-custom-event",
              "Make CustomEvent a global (it always is; accepted for programs that ask).", kNoOp);
  r.AddOption("--global-webcrypto",
              "Make the Web Crypto API the global crypto object (it always is; accepted for "
              "programs that ask).",
              kNoOp);
  r.AddOption("--import-meta-resolve",
              "Give modules import.meta.resolve (they always have it; accepted for programs "
              "that ask).",
              kNoOp);
  return r;
}

// Builds the middle registry: the options of PerIsolateOptions, the engine options that are not in
// the environment registry, and then the whole environment registry through Merge.
OptionRegistry BuildIsolateOptionRegistry() {
  using I = PerIsolateOptions;
  OptionRegistry r;
  r.AddOption("--track-heap-objects",
              "Track where heap objects were allocated, for heap snapshots.", &I::trackHeapObjects);
  r.AddOption("--report-uncaught-exception",
              "Write a diagnostic report when an exception is not caught.", &I::reportUncaughtException);
  r.AddOption("--report-on-signal",
              "Write a diagnostic report when the process receives the --report-signal signal.",
              &I::reportOnSignal);
  r.AddOption("--report-signal",
              "The signal that writes a diagnostic report (default SIGUSR2); giving it turns "
              "--report-on-signal on.",
              &I::reportSignal);
  // The implication goes one way. "--report-signal=SIGUSR1" stores the signal and turns
  // reportOnSignal on, while --report-on-signal alone leaves the signal at its default. Without
  // it, naming a signal would have no effect until the second option was given too.
  r.Implies("--report-signal", "--report-on-signal");
  // The name is a shared constant because native code refers to this option as well:
  // EnvironmentOptions has a mirror of it, and a second spelling typed by hand could drift away
  // from this one.
  r.AddOption(kAbortOnUncaughtOption,
              "Abort, leaving a core dump, instead of exiting on an uncaught exception.",
              kEngineOption);
  r.AddOption("--max-heap-size", "Largest size of the script heap in MiB (--max-heap-size=MiB).",
              kEngineOption);
  // The units of the two size options differ by a factor of 1024: --max-heap-size=512 means 512
  // MiB, but --stack-size=512 means 512 KiB. The text goes to the engine as written, so no
  // conversion takes place here.
  r.AddOption("--stack-size", "Stack space for script in KiB (--stack-size=KiB).", kEngineOption);
  r.AddOption("--jit", "Compile hot script code to machine code (on by default; --no-jit runs "
              "everything in the interpreter).", kEngineOption);
  r.AddOption("--disallow-code-generation-from-strings",
              "Make eval and new Function throw instead of compiling text.", kEngineOption);
  // These four names reach the engine's flag parser unchanged, so they have to be spelled exactly
  // as in its flag table. Renaming one here alone would make fesk accept an option that the engine
  // does not know.
  r.AddOption("--baseline-jit", "", kEngineOption);
  r.AddOption("--optimizing-jit", "", kEngineOption);
  r.AddOption("--wasm-baseline", "", kEngineOption);
  r.AddOption("--wasm-optimizing", "", kEngineOption);
  r.AddOption("--enable-weak-refs", "", kNoOp);
  // The merged options point at members of EnvironmentOptions, while this registry starts from a
  // PerIsolateOptions record. ChildOptions<PerIsolateOptions> is handed over to get from the one
  // record to the other, so that their fields can be reached from here.
  r.Merge(EnvironmentOptionRegistry(), ChildOptions<PerIsolateOptions>);
  return r;
}

// Builds the outermost registry. One Merge brings in everything else, because the isolate registry
// already contains the environment registry; merging that one here as well would bring its options
// in twice.
OptionRegistry BuildProcessOptionRegistry() {
  using P = PerProcessOptions;
  OptionRegistry r;
  r.AddOption("--title", "Set the process title.", &P::processTitle);
  r.AddOption("--trace-categories",
              "Record trace events of these comma-separated categories to trace files.",
              &P::traceCategories);
  // The categories are a separate element of the expansion, so --trace takes no value of its own.
  // "--trace app.js" becomes "--trace-categories fesk,fesk.async_hooks,engine app.js", and app.js
  // remains the script instead of being read as a category list.
  r.AddAlias("--trace", {"--trace-categories", kDefaultTraceCategories});
  r.AddOption("--trace-file-pattern",
              "Names of the trace files: ${pid} becomes the process id and ${rotation} the "
              "file's number (default fesk-trace-${rotation}.json).",
              &P::traceFilePattern);
  // The range is only text here, as AddOption is given no limits. Changing the numbers in this
  // help text does not change which values are accepted.
  r.AddOption("--engine-threads",
              "Number of threads for the engine's background work, 1 to 1024 (default 4).",
              &P::threadPoolSize);
  r.AddOption("--zero-fill-buffers", "Fill every new Buffer with zeroes.", &P::zeroFillBuffers);
  r.AddOption("--track-buffer-allocations", "", &P::trackBufferAllocations);
  r.AddOption("--proto-access",
              "What to do with Object.prototype.__proto__: \"delete\" removes it, \"throw\" "
              "makes every use throw.",
              &P::contextGlobalMode);
  r.AddOption("--build-snapshot",
              "Build a start-up snapshot. fesk has no engine heap snapshots: it says so and "
              "exits with code 1.",
              &P::buildSnapshot, kCommandLineOnly);
  r.AddOption("--startup-snapshot", "", &P::useSnapshot);
  r.AddOption("--security-revert", "", &P::securityRevert, kCommandLineOnly);
  r.AddAlias("--revert", "--security-revert");
  r.AddOption("--shell-completion", "Print a bash completion script for fesk's options.",
              &P::listOptionNames, kCommandLineOnly);
  r.AddOption(kHelpOption, "Print this help.", &P::printHelp, kCommandLineOnly);
  r.AddAlias("-h", kHelpOption);
  r.AddOption("--engine-help", "Print the engine's own options.", &P::engineHelp,
              kCommandLineOnly);
  r.AddOption("--version", "Print fesk's version.", &P::printVersion, kCommandLineOnly);
  r.AddAlias("-v", "--version");
  r.AddOption("--unicode-data-dir",
              "Load the Unicode data from this folder instead of using the built-in data.",
              &P::unicodeDataDirectory);
  r.AddOption("--openssl-config",
              "Load this OpenSSL configuration file at start-up (instead of the one that "
              "OPENSSL_CONF names).",
              &P::opensslConfigFile);
  r.AddOption("--tls-cipher-list", "The default list of TLS ciphers, in OpenSSL's format.",
              &P::tlsCipherList);
  // The two secure heap options work as a pair: the smallest block matters only when the heap has
  // a size above 0. Both have to be powers of 2, so 65536 (2 to the 16th) can be used for the size
  // and 65000 cannot.
  r.AddOption("--secure-heap",
              "Size in bytes of OpenSSL's secure heap for key material, a power of 2 (0, the "
              "default, for none).",
              &P::secureHeap);
  r.AddOption("--secure-heap-min",
              "Smallest block taken from the secure heap, a power of 2 (default 2).",
              &P::secureHeapMin);
  // One flag behind two public options: --use-system-ca sets it and --use-builtin-ca clears it,
  // through the implications below. Each public option also has a field of its own, which records
  // that option and not the outcome of the two.
  r.AddOption("--system-root-store", "", &P::systemRootStore, kCommandLineOnly);
  r.AddOption("--use-system-ca",
              "Trust the system's certificate authorities (OpenSSL's default locations) "
              "instead of fesk's built-in ones.",
              &P::useSystemCa);
  r.AddOption("--use-builtin-ca", "Trust fesk's built-in certificate authorities (the default).",
              &P::useBuiltinCa);
  r.Implies("--use-system-ca", "--system-root-store");
  r.ImpliesNot("--use-builtin-ca", "--system-root-store");
  r.AddOption("--enable-fips", "Turn FIPS-compliant cryptography on at start-up.", &P::enableFips);
  // No implication joins this option to --enable-fips, so --force-fips alone leaves enableFips as
  // it was. Code that asks whether FIPS mode was requested has to look at both fields.
  r.AddOption("--force-fips", "Like --enable-fips, and scripts cannot turn it off.",
              &P::forceFips);
  r.AddOption("--openssl-legacy-provider", "Load OpenSSL's legacy provider, for old algorithms.",
              &P::opensslExtraProvider);
  r.AddOption("--openssl-shared-config",
              "Read OpenSSL's default configuration section instead of fesk's own.",
              &P::opensslSharedSection);
  r.AddOption("--report-on-fatal-error", "Write a diagnostic report on a fatal error.",
              &P::reportOnFatalError);
  r.AddOption("--report-compact", "Write diagnostic reports as single-line JSON.",
              &P::reportCompact);
  r.AddOption("--report-directory", "Folder for diagnostic reports.", &P::reportDirectory);
  r.AddAlias("--report-dir", "--report-directory");
  r.AddOption("--report-filename",
              "File name for diagnostic reports (stdout and stderr name those streams).",
              &P::reportFileName);
  r.AddOption("--huge-code-pages",
              "Move fesk's code onto huge memory pages: off (the default), on, or silent (on, "
              "without a message when it fails).",
              &P::codeRemapMode);
  r.AddOption("--trace-sigint", "Print a stack trace when SIGINT (Ctrl+C) interrupts the program.",
              &P::traceSigint);
  // This has to come before the implications of --debug-memory: --check-native-objects is an
  // environment option and becomes part of this registry only through this merge.
  r.Merge(IsolateOptionRegistry(), ChildOptions<PerProcessOptions>);
  // The option stores nothing itself; its whole effect is the two implications. They reach into
  // different records, trackBufferAllocations in PerProcessOptions and verifyBindingObjects in
  // EnvironmentOptions, and this is the only registry that holds both options.
  r.AddOption("--debug-memory",
              "Check memory use for debugging: track buffer allocations and make sure no "
              "native object outlives its environment.",
              kNoOp);
  r.Implies("--debug-memory", "--track-buffer-allocations");
  r.Implies("--debug-memory", "--check-native-objects");
  return r;
}

}  // namespace

// The local static is initialised by the first call, and the language makes other threads that
// call meanwhile wait until it is complete. The builder must not call one of the other two
// accessors: they depend on this one, and coming back into an initialisation that is still running
// is undefined behaviour.
const OptionRegistry& EnvironmentOptionRegistry() {
  static const OptionRegistry registry = BuildEnvironmentOptionRegistry();
  return registry;
}

const OptionRegistry& IsolateOptionRegistry() {
  static const OptionRegistry registry = BuildIsolateOptionRegistry();
  return registry;
}

// The first call can build all three registries, from the inside out: this builder asks for the
// isolate registry, whose builder asks for the environment registry. As statics are destroyed in
// the reverse order of their completion, the inner registries outlive the outer ones at exit.
const OptionRegistry& ProcessOptionRegistry() {
  static const OptionRegistry registry = BuildProcessOptionRegistry();
  return registry;
}

}  // namespace fesk
