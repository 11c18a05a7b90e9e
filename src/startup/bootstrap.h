// Bootstrap of a new environment by the built-in scripts, and the choice of
// its main script.
//
// The loader script runs first, with the process object, the two binding
// lookups and the intrinsics; it returns the environment's internalBinding
// and require functions (the built-in module loader). The main bootstrap
// scripts follow, each with (process, require, internalBinding, intrinsics):
// bootstrap/setup; bootstrap/web_globals unless the environment has no
// browser globals; bootstrap/main_thread or bootstrap/worker_thread; then
// bootstrap/process_owner or bootstrap/no_process_owner by the environment's
// process-owner flag. A main script gets one more argument,
// markBootstrapComplete, which stamps the bootstrap milestone.
//
// Easy to get wrong: a built-in script that throws leaves the async-id stack
// as it was at the throw; CompileAndRunBuiltin resets it so that the next
// script starts clean.
#ifndef FESK_STARTUP_BOOTSTRAP_H_
#define FESK_STARTUP_BOOTSTRAP_H_

#include <string>
#include <vector>

#include "engine/engine.h"
#include "startup/environment_setup.h"

namespace fesk {

class Environment;
class ExternalRefRegistry;

// The bootstrap scripts.
inline constexpr char kLoaderScript[] = "bootstrap/loader";
inline constexpr char kSetupScript[] = "bootstrap/setup";
inline constexpr char kWebGlobalsScript[] = "bootstrap/web_globals";
inline constexpr char kMainThreadScript[] = "bootstrap/main_thread";
inline constexpr char kWorkerThreadScript[] = "bootstrap/worker_thread";
inline constexpr char kProcessOwnerScript[] = "bootstrap/process_owner";
inline constexpr char kNoProcessOwnerScript[] = "bootstrap/no_process_owner";

// The scripts that run before a main script, and the main scripts.
inline constexpr char kPrepareMainScript[] = "internal/main/prepare";
inline constexpr char kPrepareEmbedderScript[] = "internal/main/prepare_embedder";
inline constexpr char kWorkerMainScript[] = "internal/main/worker_thread";
inline constexpr char kInspectMainScript[] = "internal/main/inspect";
inline constexpr char kBuildSnapshotMainScript[] = "internal/main/build_snapshot";
inline constexpr char kHelpMainScript[] = "internal/main/print_help";
inline constexpr char kProfileReportMainScript[] = "internal/main/profile_report";
inline constexpr char kEvalStringMainScript[] = "internal/main/eval_string";
inline constexpr char kCheckSyntaxMainScript[] = "internal/main/check_syntax";
inline constexpr char kTestRunnerMainScript[] = "internal/main/test_runner";
inline constexpr char kRunMainModuleScript[] = "internal/main/run_main_module";
inline constexpr char kReplMainScript[] = "internal/main/repl";
inline constexpr char kEvalStdinMainScript[] = "internal/main/eval_stdin";

// What the choice of the main script depends on.
struct MainScriptConditions {
  bool isWorker = false;
  std::string firstScriptArgument;  // empty when there is none
  bool buildSnapshot = false;       // --build-snapshot
  bool printHelp = false;
  bool profileReport = false;       // --profile-report
  bool evalGiven = false;           // --eval
  bool checkSyntax = false;         // --check
  bool runTests = false;            // --test
  bool forceInteractive = false;    // --interactive
  bool stdinIsTerminal = false;
};

// The first main script whose condition holds: worker; "inspect" as the
// first script argument (exactly); --build-snapshot; --help;
// --profile-report; --eval (unless --interactive); --check; --test; a first
// script argument other than "-"; --interactive or a terminal on standard
// input; otherwise standard input.
const char* ChooseMainScript(const MainScriptConditions& conditions);
MainScriptConditions MainScriptConditionsOf(Environment* env);

engine::MaybeLocal<engine::Value> BootstrapEnvironment(Environment* env);
engine::MaybeLocal<engine::Value> CompileAndRunBuiltin(
    Environment* env, const char* id, const std::vector<engine::Local<engine::String>>& parameters,
    std::vector<engine::Local<engine::Value>> arguments);
// Runs a main script (or a script for an embedder) with the standard main
// script parameters.
engine::MaybeLocal<engine::Value> RunBuiltinScript(Environment* env, const char* id);
// Runs the preparation script and the chosen main script, or, with a
// callback, the embedder's preparation script and the callback.
engine::MaybeLocal<engine::Value> SelectMainScript(Environment* env, StartCallback callback);
void InstallIsolateHooks(Environment* env);
// The native callbacks the bootstrap installs itself, for the external
// reference list (the binding loader's are pushed by binding_loader.cc).
void RegisterBootstrapExternals(ExternalRefRegistry* registry);

}  // namespace fesk

#endif  // FESK_STARTUP_BOOTSTRAP_H_
