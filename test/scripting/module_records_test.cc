// The module-records binding driven from script as the module loader drives
// it: linking (twice, a resolver that fails part-way, a link still pending
// at instantiation), synthetic records, code caches, the namespace before
// and after instantiation, the referrer that import() reports for each kind
// of compiled code (a function's for as long as the function lives),
// a time limit ending an endless module, and the memory description of a
// record's resolve cache.
#include <algorithm>
#include <string>
#include <vector>

#include "core/binding_object.h"
#include "core/env_test.h"
#include "core/recording_graph.h"

namespace fesk {
namespace {

class ModuleRecordsTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    SetGlobal("mr", LoadBinding("module_records"));
    SetGlobal("sc", LoadBinding("script_contexts"));
    // Code caches come back as buffers.
    env()->set_buffer_prototype_object(
        RunChecked("Object.create(Uint8Array.prototype)").As<engine::Object>());
    RunChecked(
        "var R = mr.ModuleRecord;"
        "var rec = (url, text) => new R(url, undefined, text, 0, 0, undefined);"
        "var caught = (f) => { try { f(); return 'no throw'; }"
        "                      catch (e) { return (e.code || e.name) + ': ' + e.message; } };");
  }
  void Drain() { isolate()->PerformMicrotaskCheckpoint(); }
  // The value's text, or "threw: <stack>" when the snippet threw.
  std::string Text(const char* source) {
    engine::TryCatch try_catch(isolate());
    engine::Local<engine::Value> value;
    if (!Run(source).ToLocal(&value)) {
      engine::Local<engine::Value> stack;
      if (!try_catch.StackTrace(context()).ToLocal(&stack)) stack = try_catch.Exception();
      engine::String::Utf8Value text(isolate(), stack);
      return std::string("threw: ") + *text;
    }
    engine::String::Utf8Value text(isolate(), value);
    return std::string(*text, text.length());
  }
};

TEST_F(ModuleRecordsTest, LinkingAsksTheResolverOncePerRequestInOrder) {
  EXPECT_EQ(Text("var dep = rec('dep.mjs', 'export const x = 2;');"
                 "var main = rec('main.mjs', 'import {x} from \"./a\"; import \"./b\";"
                 "                             export const y = x * 21;');"
                 "var asked = [];"
                 "var promises = main.link(function (spec, assertions) {"
                 "  asked.push(spec + ':' + (this === main) + ':' +"
                 "             (Object.getPrototypeOf(assertions) === null));"
                 "  return Promise.resolve(dep); });"
                 "[asked.join(), promises.length, main.link(() => { throw 1; }),"
                 " dep.link(() => 0).length, main.getRequests().join()].join('|')"),
            "./a:true:true,./b:true:true|2||0|./a,./b");
  EXPECT_EQ(Number("main.getStatus()"), 0);
  EXPECT_EQ(Text("caught(() => main.getNamespace())"),
            "Error: The module must be instantiated before its namespace can be read");
  RunChecked("main.instantiate();");
  EXPECT_EQ(Number("main.getStatus()"), 2);
  EXPECT_EQ(Text("Reflect.ownKeys(main.getNamespace()).map(String).join()"), "y,Symbol(Symbol.toStringTag)");
  RunChecked("var done; main.evaluate(-1, false).then(() => { done = main.getNamespace().y; });");
  Drain();
  EXPECT_EQ(Number("done"), 42);
  EXPECT_EQ(Number("main.getStatus()"), 4);
  EXPECT_EQ(Text("[Object.isFrozen(main), main.url].join()"), "true,main.mjs");
}

TEST_F(ModuleRecordsTest, ResolverFailuresAndUnsettledLinksAreCodedErrors) {
  // A non-promise for the second of three requests stops the link there.
  EXPECT_EQ(Text("var dep = rec('d.mjs', '');"
                 "var three = rec('t.mjs', 'import \"a\"; import \"b\"; import \"c\";');"
                 "var calls = 0;"
                 "caught(() => three.link(() => ++calls === 2 ? dep : Promise.resolve(dep)))"
                 " + '|' + calls"),
            "ERR_MODULE_LINK_FAILED: The resolver did not return a promise for the request 'b'|2");
  // Only "a" was cached, so instantiation finds "b" missing.
  EXPECT_EQ(Text("caught(() => three.instantiate())"),
            "ERR_MODULE_NOT_RESOLVED: The request 'b' was not linked");

  // A link still pending at instantiation; the cache is empty afterwards.
  EXPECT_EQ(Text("var resolveLater;"
                 "var pending = rec('p.mjs', 'import \"x\";');"
                 "pending.link(() => new Promise((r) => { resolveLater = r; }));"
                 "caught(() => pending.instantiate())"),
            "ERR_MODULE_NOT_RESOLVED: The request 'x' is still being linked");
  RunChecked("resolveLater(rec('x.mjs', ''));");
  Drain();
  EXPECT_EQ(Text("caught(() => pending.instantiate())"),
            "ERR_MODULE_NOT_RESOLVED: The request 'x' was not linked");
  EXPECT_EQ(Number("pending.getStatus()"), 0);

  // A promise of something that is not a record.
  EXPECT_EQ(Text("var odd = rec('o.mjs', 'import \"y\";');"
                 "odd.link(() => Promise.resolve(42));"
                 "caught(() => odd.instantiate())"),
            "ERR_MODULE_NOT_RESOLVED: The request 'y' was not linked to a module record");
  // The engine's own link errors name the missing binding.
  EXPECT_EQ(Text("var bad = rec('bad.mjs', 'import { nope } from \"z\";');"
                 "bad.link(() => Promise.resolve(rec('z.mjs', 'export const yes = 1;')));"
                 "caught(() => bad.instantiate()).includes('nope')"),
            "true");
}

TEST_F(ModuleRecordsTest, SyntaxErrorsNameTheFileAndLine) {
  EXPECT_EQ(Text("var e; try { rec('file:///x/broken.mjs', 'let a = 1;\\nlet a = 2;'); }"
                 "catch (err) { e = err; }"
                 "[e.name, e.fileName, e.lineNumber].join()"),
            "SyntaxError,file:///x/broken.mjs,2");
}

TEST_F(ModuleRecordsTest, SyntheticRecordsSetExportsBeforeAndAfterEvaluation) {
  RunChecked(
      "var steps = 0;"
      "var syn = new R('syn:1', undefined, ['default', 'not an identifier', 'x'], function () {"
      "  steps++; this.setExport('x', 'from steps'); });"
      "syn.setExport('default', 'early');"
      "syn.link(() => Promise.reject(new Error('no requests')));"
      "syn.instantiate();"
      "var ns = syn.getNamespace();"
      "var before = String(ns.default);"
      "var p1 = syn.evaluate(-1, false);");
  EXPECT_EQ(Text("[before, ns.default, ns['not an identifier'], ns.x, steps].join()"),
            "undefined,early,,from steps,1");
  RunChecked(
      "syn.setExport('not an identifier', 42);"
      "var result; p1.then((v) => { result = v; });"
      "var p2 = syn.evaluate(-1, false);");
  Drain();
  EXPECT_EQ(Text("[ns['not an identifier'], steps, result, p2 instanceof Promise].join()"),
            "42,1,,true");
  EXPECT_EQ(Text("caught(() => syn.setExport('missing', 1))"),
            "ReferenceError: Export 'missing' is not defined in the module");
  // A module that imports the synthetic one sees its live values.
  RunChecked(
      "var user = rec('user.mjs', 'import d, {x} from \"syn\"; globalThis.seen = d + \"/\" + x;');"
      "user.link(() => Promise.resolve(syn)); user.instantiate(); user.evaluate(-1, false);");
  Drain();
  EXPECT_EQ(Text("seen"), "early/from steps");
}

TEST_F(ModuleRecordsTest, ThrowingStepsErrTheRecord) {
  RunChecked(
      "var bad = new R('syn:2', undefined, ['a'], () => { throw new Error('steps failed'); });"
      "bad.link(() => 0); bad.instantiate();"
      "var reason; bad.evaluate(-1, false).catch((e) => { reason = e.message; });");
  Drain();
  EXPECT_EQ(Text("reason + ',' + bad.getStatus() + ',' + bad.getError().message"),
            "steps failed,5,steps failed");
}

TEST_F(ModuleRecordsTest, CodeCachesRoundTripAndRejectOtherSource) {
  RunChecked(
      "var text = 'export const answer = 6 * 7;';"
      "var cache = rec('c.mjs', text).createCachedData();");
  EXPECT_GT(Number("cache.length"), 0);
  EXPECT_EQ(Text("var again = new R('c.mjs', undefined, text, 0, 0, cache);"
                 "again.link(() => 0); again.instantiate(); again.evaluate(-1, false);"
                 "again.getNamespace().answer"),
            "42");
  EXPECT_EQ(Text("caught(() => new R('c.mjs', undefined, 'export const answer = 1;', 0, 0,"
                 "                   cache))"),
            "ERR_MODULE_CACHE_REJECTED: The code cache was made for other source text");
  EXPECT_EQ(Text("caught(() => new R('c.mjs', undefined, text, 0, 0, new Uint8Array(8)))"),
            "ERR_MODULE_CACHE_REJECTED: The code cache was made for other source text");
}

TEST_F(ModuleRecordsTest, DynamicImportNamesItsReferrer) {
  RunChecked(
      "var seen = [];"
      "mr.installDynamicImportHook((referrer, specifier, assertions) => {"
      "  seen.push(specifier + '<-' + (referrer === undefined ? 'undefined' :"
      "            referrer === theScript ? 'script' : referrer === theKey ? 'key' :"
      "            referrer === theModule ? 'module' : 'other'));"
      "  return Promise.resolve({ specifier });"
      "});"
      "var theScript = new sc.CompiledScript('import(\"s\")', 's.js', 0, 0, undefined, false,"
      "                                     undefined, false);"
      "theScript.runInThisContext(-1, true, false, false);"
      "var compiled = sc.compileFunction('return import(\"f\")', 'f.js', 0, 0, undefined, false,"
      "                                  undefined, undefined, []);"
      "var theKey = compiled.cacheKey;"
      "compiled.function();"
      "var theModule = rec('m.mjs', 'await import(\"m\");');"
      "theModule.link(() => 0); theModule.instantiate(); theModule.evaluate(-1, false);");
  Drain();
  EXPECT_EQ(Text("seen.join()"), "s<-script,f<-key,m<-module");
  // Code compiled without the binding's options is refused with a TypeError.
  RunChecked("var refused; import('plain').catch((e) => { refused = e.name + ': ' + e.message; });");
  Drain();
  EXPECT_EQ(Text("refused"), "TypeError: Invalid host defined options");
}

// A compiled function's cache key stays its import referrer for as long as
// the function's code lives, though script dropped the key at once: called
// directly or through a closure the function made, which keeps the function
// alive with it. The entry goes (and frees its key) once both are collected.
TEST_F(ModuleRecordsTest, FunctionKeyLivesAsLongAsTheFunction) {
  const size_t entries_before = env()->script_ids().referrers().functions.size();
  const uint64_t objects_before = env()->resources().live_binding_objects();
  RunChecked(
      "var stamps = []; var stamp = 0;"
      "mr.installDynamicImportHook((referrer) => {"
      "  if (referrer === undefined) stamps.push('none');"
      "  else stamps.push(referrer.stamp || (referrer.stamp = ++stamp));"
      "  return Promise.resolve({});"
      "});"
      "var fn = sc.compileFunction('globalThis.later = () => import(\"l\"); return import(\"f\")',"
      "                            'f.js', 0, 0, undefined, false, undefined, undefined, [])"
      "    .function;");
  EXPECT_EQ(env()->script_ids().referrers().functions.size(), entries_before + 1);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3; ++i) FullGC();
    RunChecked("fn(); later();");
    Drain();
  }
  // The same key each time, from the function and from what it made.
  EXPECT_EQ(Text("stamps.join()"), "1,1,1,1");
  RunChecked("fn = undefined;");
  for (int i = 0; i < 3; ++i) FullGC();
  RunChecked("later();");
  Drain();
  EXPECT_EQ(Text("stamps.join()"), "1,1,1,1,1");
  RunChecked("later = undefined;");
  for (int i = 0; i < 3; ++i) FullGC();
  EXPECT_EQ(env()->script_ids().referrers().functions.size(), entries_before);
  EXPECT_EQ(env()->resources().live_binding_objects(), objects_before);
}

TEST_F(ModuleRecordsTest, ImportMetaIsFilledByTheHook) {
  RunChecked(
      "mr.installImportMetaHook((record, meta) => { meta.url = record.url; meta.n = 1; });"
      "var m = rec('file:///meta.mjs', 'globalThis.metaUrl = import.meta.url;"
      "                                 globalThis.same = import.meta === import.meta;');"
      "m.link(() => 0); m.instantiate(); m.evaluate(-1, false);");
  EXPECT_EQ(Text("metaUrl + ',' + same"), "file:///meta.mjs,true");
  RunChecked(
      "mr.installImportMetaHook(() => { throw new Error('meta failed'); });"
      "var m2 = rec('m2.mjs', 'import.meta;');"
      "m2.link(() => 0); m2.instantiate();"
      "var why; m2.evaluate(-1, false).catch((e) => { why = e.message; });");
  Drain();
  EXPECT_EQ(Text("why"), "meta failed");
}

TEST_F(ModuleRecordsTest, ATimeLimitEndsAnEndlessModule) {
  EXPECT_EQ(Text("var endless = rec('loop.mjs', 'for (;;) {}');"
                 "endless.link(() => 0); endless.instantiate();"
                 "caught(() => endless.evaluate(1, false))"),
            "ERR_SCRIPT_TIMED_OUT: Script execution timed out after 1ms");
  EXPECT_EQ(Number("1 + 1"), 2);
}

// Describes the record given as the argument: "<key>:<size>:<edges>" per
// entry of its resolve cache, in key order, or "none" without that vertex.
void DescribeResolveCache(const engine::FunctionCallbackInfo<engine::Value>& info) {
  BindingObject* record = BindingObject::Unwrap(info[0].As<engine::Object>());
  RecordingGraph native;
  MemoryGraph graph(info.GetIsolate(), &native);
  graph.TrackRoot(record);
  NativeGraph::Vertex* vertex = native.Find("ModuleRecord");
  NativeGraph::Vertex* cache = vertex == nullptr ? nullptr : native.Child(vertex, "resolve_cache");
  std::vector<std::string> entries;
  if (cache != nullptr) {
    for (const RecordingGraph::Edge* edge : native.EdgesFrom(cache)) {
      entries.push_back(std::string(edge->to->Name()) + ":" +
                        std::to_string(edge->to->SizeInBytes()) + ":" +
                        std::to_string(native.EdgesFrom(edge->to).size()));
    }
  }
  std::sort(entries.begin(), entries.end());
  std::string text = cache == nullptr ? "none" : "";
  for (const std::string& entry : entries) text += (text.empty() ? "" : " ") + entry;
  info.GetReturnValue().Set(
      engine::String::NewFromUtf8(info.GetIsolate(), text.c_str()).ToLocalChecked());
}

TEST_F(ModuleRecordsTest, MemoryDescriptionShowsTheResolveCacheUntilInstantiation) {
  SetGlobal("describe", engine::FunctionTemplate::New(isolate(), DescribeResolveCache)
                            ->GetFunction(context())
                            .ToLocalChecked());
  // One entry per distinct specifier, sized by its text, each holding its
  // promise (pending or not); the repeated "./a" keeps one entry.
  EXPECT_EQ(Text("var dep = rec('dep.mjs', '');"
                 "var main = rec('main.mjs', 'import \"./a\"; import \"./bee\"; import \"./a\";');"
                 "var before = describe(main);"
                 "main.link(() => Promise.resolve(dep));"
                 "[before, describe(main)].join('|')"),
            "|./a:3:1 ./bee:5:1");
  RunChecked("main.instantiate();");
  EXPECT_EQ(Text("describe(main)"), "");
}

}  // namespace
}  // namespace fesk
