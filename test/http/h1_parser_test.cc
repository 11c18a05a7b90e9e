// The HTTP/1 parser binding as its script half uses it: a parser whose
// callbacks record what they see, fed bytes from script, and connection
// lists that group parsers by the age of their current message.
#include <gtest/gtest.h>
#include <uv.h>

#include <string>

#include "core/env_test.h"
#include "core/recording_graph.h"
#include "http/h1_parser.h"

namespace {

// Globals for the snippets: H1Parser, H1ConnectionList, httpVerbs,
// setCallbacks. Every parser's callbacks log into their owner's log; make()
// gives a prepared parser that is its own owner, and an owner's hooks
// (headHook, bodyHook, doneHook) replace the logging. bytes() turns a
// one-byte string into a Uint8Array.
constexpr char kPrelude[] = R"JS(
globalThis.bytes = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0));
const callbacks = [
  function () { this.log.push('begin'); },
  function (h, url) { this.log.push(['batch', h.length / 2, url, h[0]]); },
  function (major, minor, h, method, url, status, text, up, ka) {
    if (this.headHook) return this.headHook(...arguments);
    this.log.push(['head', `${major}.${minor}`, h, method === undefined ? method : httpVerbs[method],
                   url, status, text, up, ka]);
    if (this.onHead) this.onHead();
    return this.headResult;
  },
  function (b, off, n) {
    if (this.bodyHook) return this.bodyHook(b, off, n);
    this.log.push(['body', String.fromCharCode(...b.subarray(off, off + n))]);
  },
  function () {
    if (this.doneHook) return this.doneHook();
    this.log.push('done');
  },
];
setCallbacks(H1Parser.KIND_REQUEST, callbacks);
setCallbacks(H1Parser.KIND_RESPONSE, callbacks);
globalThis.make = (kind, limit, list, flags = 0) => {
  const p = new H1Parser();
  p.log = [];
  p.headResult = 0;
  p.prepare(kind, {}, p, limit, flags, list);
  return p;
};
globalThis.show = (r) => (typeof r === 'object' && r !== null)
  ? `${r.message}|${r.code}|${r.consumedBytes}|${r.reasonText}` : String(r);
)JS";

class H1ParserTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    engine::Local<engine::Object> binding = LoadBinding("http1_parser");
    for (const char* name : {"H1Parser", "H1ConnectionList", "httpVerbs", "setCallbacks"}) {
      SetGlobal(name, binding->Get(context(), Str(name)).ToLocalChecked());
    }
    RunChecked(kPrelude);
  }
};

TEST_F(H1ParserTest, HeadersReachScriptInBatchesOfThirtyOnePairs) {
  // 31 pairs go straight to the head callback; the 32nd name starts a flush,
  // and the rest follow at head completion with an empty URL.
  EXPECT_EQ(Text(R"JS(
    const head = (n) => 'GET /x HTTP/1.1\r\n' +
      Array.from({ length: n }, (_, i) => `H${i}: v${i}\r\n`).join('') + '\r\n';
    const out = [];
    for (const n of [31, 40]) {
      const p = make(H1Parser.KIND_REQUEST);
      const text = head(n);
      out.push(show(p.feed(bytes(text))) === String(text.length));
      out.push(JSON.stringify(p.log.map((e) => e[0] === 'head'
        ? [e[0], e[2] === undefined ? 'no headers' : e[2].length / 2, e[3], e[4]] : e)));
    }
    out.join('\n');
  )JS"),
            "true\n"
            "[\"begin\",[\"head\",31,\"GET\",\"/x\"],\"done\"]\n"
            "true\n"
            "[\"begin\",[\"batch\",31,\"/x\",\"H0\"],[\"batch\",9,\"\",\"H31\"],"
            "[\"head\",\"no headers\",\"GET\",null],\"done\"]");
}

TEST_F(H1ParserTest, EndWithHeadEndsARequestThatIsAllHeadInItsHeadCall) {
  // With the flag, a request whose head is the whole message gets a tenth
  // argument, true, and no done call; requests with a body (or an upgrade)
  // and response parsers go on as without it.
  EXPECT_EQ(Text(R"JS(
    const run = (kind, text) => {
      const p = make(kind, 0, undefined, H1Parser.LAX_NONE | H1Parser.END_WITH_HEAD);
      const log = [];
      p.headHook = (...args) => { log.push(`head:${args[9]}`); return 0; };
      p.bodyHook = () => log.push('body');
      p.doneHook = () => log.push('done');
      const r = show(p.feed(bytes(text)));
      return `${r === String(text.length) ? 'all' : r} ${log.join(',')}`;
    };
    const R = H1Parser.KIND_REQUEST;
    [
      run(R, 'GET / HTTP/1.1\r\n\r\n'),
      run(R, 'GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.0\r\nConnection: keep-alive\r\n\r\n'),
      run(R, 'POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n'),
      run(R, 'POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi'),
      run(R, 'POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n'),
      run(R, 'GET / HTTP/1.1\r\nConnection: upgrade\r\nUpgrade: x\r\n\r\n'),
      run(H1Parser.KIND_RESPONSE, 'HTTP/1.1 204 No Content\r\n\r\n'),
    ].join('\n');
  )JS"),
            "all head:true\n"
            "all head:true,head:true\n"
            "all head:true\n"
            "all head:undefined,body,done\n"
            "all head:undefined,done\n"
            "all head:undefined,done\n"
            "all head:undefined,done");
}

TEST_F(H1ParserTest, ValuesLoseTrailingBlanksAndSurviveTheFeedTheyStartedIn) {
  EXPECT_EQ(Text(R"JS(
    const p = make(H1Parser.KIND_REQUEST);
    const input = bytes('POST /u?q HTTP/1.0\r\nX-A: ab');
    p.feed(input);
    input.fill(0x21);  // the parser must have copied what it still needs
    p.feed(bytes('c \t \r\nX-Empty:\r\nContent-Length: 2\r\n\r\nhi'));
    JSON.stringify(p.log);
  )JS"),
            "[\"begin\",[\"head\",\"1.0\",[\"X-A\",\"abc\",\"X-Empty\",\"\",\"Content-Length\","
            "\"2\"],\"POST\",\"/u?q\",null,null,false,false],[\"body\",\"hi\"],\"done\"]");
}

TEST_F(H1ParserTest, HeadLimitCountsTokensAcrossFeeds) {
  // URL "/aaaa" and "N" + "vvvv": ten counted bytes; the method, spaces,
  // colon and line ends are not counted.
  EXPECT_EQ(Text(R"JS(
    const text = 'GET /aaaa HTTP/1.1\r\nN: vvvv\r\n\r\n';
    const out = [];
    for (const limit of [11, 10]) {
      const p = make(H1Parser.KIND_REQUEST, limit);
      out.push(show(p.feed(bytes(text.slice(0, 25)))) + ' ' + show(p.feed(bytes(text.slice(25)))));
    }
    out.join('\n');
  )JS"),
            "25 6\n"
            "25 Parse Error|ERR_HTTP1_HEADER_OVERFLOW|3|The message head is larger than the limit");
}

TEST_F(H1ParserTest, ParseErrorsCarryCodeReasonAndConsumedBytes) {
  EXPECT_EQ(Text(R"JS(
    const p = make(H1Parser.KIND_REQUEST);
    const r = p.feed(bytes('GET / HTTP/1.1\r\nBad Name: x\r\n\r\n'));
    [r instanceof Error, show(r), show(p.endInput())].join(' ');
  )JS"),
            "true Parse Error|ERR_HTTP1_INVALID_HEADER_TOKEN|19|invalid header name "
            "Parse Error|ERR_HTTP1_INVALID_HEADER_TOKEN|0|invalid header name");
  // A body callback that throws stops the feed with its exception.
  EXPECT_TRUE(Run(R"JS(
    const q = make(H1Parser.KIND_REQUEST);
    q.bodyHook = () => { throw new Error('boom'); };
    q.feed(bytes('PUT / HTTP/1.1\r\nContent-Length: 1\r\n\r\nx'));
  )JS").IsEmpty());
}

TEST_F(H1ParserTest, EndInputCompletesAnUnboundedBodyAndReportsATruncatedOne) {
  EXPECT_EQ(Text(R"JS(
    const a = make(H1Parser.KIND_RESPONSE);
    a.feed(bytes('HTTP/1.1 200 OK\r\n\r\nto the end'));
    const first = [show(a.endInput()), JSON.stringify(a.log.slice(-2))];
    const b = make(H1Parser.KIND_RESPONSE);
    b.feed(bytes('HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort'));
    first.concat(show(b.endInput()).split('|')[1]).join(' ');
  )JS"),
            "undefined [[\"body\",\"to the end\"],\"done\"] ERR_HTTP1_INVALID_EOF_STATE");
}

TEST_F(H1ParserTest, HoldInsideTheHeadCallback) {
  // Returning 0: the feed stops right after the head with the paused error,
  // and proceed() lets the rest through.
  EXPECT_EQ(Text(R"JS(
    const p = make(H1Parser.KIND_REQUEST);
    p.onHead = () => p.hold();
    const text = 'POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc';
    const r = p.feed(bytes(text));
    const before = JSON.stringify(p.log.map((e) => typeof e === 'string' ? e : e[0]));
    p.proceed();
    [show(r), before, p.feed(bytes(text.slice(r.consumedBytes))),
     JSON.stringify(p.log.slice(2))].join(' ');
  )JS"),
            "Parse Error|ERR_HTTP1_PAUSED|38|Paused in a callback [\"begin\",\"head\"] 3 "
            "[[\"body\",\"abc\"],\"done\"]");
  // Returning 1 (no body, as for a HEAD answer): the pause waits for the next
  // callback, the end of the message.
  EXPECT_EQ(Text(R"JS(
    const q = make(H1Parser.KIND_RESPONSE);
    q.headResult = 1;
    q.onHead = () => q.hold();
    const s = q.feed(bytes('HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nHTTP/1.1 204 No\r\n\r\n'));
    const kinds = q.log.map((e) => typeof e === 'string' ? e : e[0]);
    [show(s).split('|')[1], s.consumedBytes, JSON.stringify(kinds)].join(' ');
  )JS"),
            "ERR_HTTP1_PAUSED 38 [\"begin\",\"head\",\"done\"]");
}

TEST_F(H1ParserTest, UpgradeStopsAtTheEndOfTheHeadWithoutAnError) {
  EXPECT_EQ(Text(R"JS(
    const p = make(H1Parser.KIND_REQUEST);
    const head = 'GET /chat HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n';
    const r = p.feed(bytes(head + '\x00\x01raw'));
    const e = p.log[1];
    const kinds = p.log.map((x) => typeof x === 'string' ? x : x[0]);
    [r === head.length, e[7], JSON.stringify(kinds)].join(' ');
  )JS"),
            "true true [\"begin\",\"head\",\"done\"]");
}

TEST_F(H1ParserTest, ResponsesGiveStatusAndTextButNoMethodOrUrl) {
  EXPECT_EQ(Text(R"JS(
    const p = make(H1Parser.KIND_RESPONSE);
    p.feed(bytes('HTTP/1.1 404 Not Here  \r\nContent-Length: 0\r\n\r\n'));
    JSON.stringify(p.log[1]) + ' ' + p.messageAge() + ' ' + p.headDone();
  )JS"),
            "[\"head\",\"1.1\",[\"Content-Length\",\"0\"],null,null,404,\"Not Here  \",false,true]"
            " 0 true");
}

TEST_F(H1ParserTest, TakeExpiredPicksParsersByHeadAndRequestTimeouts) {
  RunChecked(R"JS(
    globalThis.list = new H1ConnectionList();
    globalThis.silent = make(H1Parser.KIND_REQUEST, 0, list);   // sent nothing
    globalThis.headDone = make(H1Parser.KIND_REQUEST, 0, list); // head complete, body pending
    headDone.feed(bytes('POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n'));
    globalThis.idle = make(H1Parser.KIND_REQUEST, 0, list);     // one whole message
    idle.feed(bytes('GET / HTTP/1.1\r\n\r\n'));
    globalThis.names = (a) => a.map((p) => p === silent ? 'silent' : p === headDone
      ? 'headDone' : p === idle ? 'idle' : '?').sort().join(',');
  )JS");
  uv_sleep(5);
  EXPECT_EQ(Text(R"JS(
    [names(list.takeExpired(0, 0)),             // nothing asked: nothing taken
     names(list.takeExpired(60000, 60000)),     // nothing old enough
     names(list.listActive()), names(list.listIdle()),
     names(list.takeExpired(60000, 2)),        // swapped: head 2 ms, request 60 s
     names(list.listActive()),
     names(list.takeExpired(1, 2)),             // the request timeout takes the rest
     names(list.listActive()), names(list.listAll())].join(' | ');
  )JS"),
            " |  | headDone,silent | idle | silent | headDone | headDone |  | "
            "headDone,idle,silent");
}

TEST_F(H1ParserTest, ParsersAndListsMayGoInEitherOrder) {
  // A parser disposed without release() leaves the list's sets.
  EXPECT_EQ(Text(R"JS(
    const list = new H1ConnectionList();
    const a = make(H1Parser.KIND_REQUEST, 0, list);
    const b = make(H1Parser.KIND_REQUEST, 0, list);
    a.dispose();
    b.feed(bytes('GET / HTTP/1.1\r\n\r\nGET /again HTTP/1.1\r\n'));
    const out = [list.listAll().length, list.listActive().length];
    b.release();
    out.push(list.listAll().length, String(a.feed(bytes('x'))));
    out.join(' ');
  )JS"),
            "1 1 0 undefined");
  // A list collected first: its parsers forget it and go on parsing.
  RunChecked(R"JS(
    globalThis.orphan = make(H1Parser.KIND_REQUEST, 0, new H1ConnectionList());
  )JS");
  const uint64_t before = env()->resources().live_binding_objects();
  FullGC();
  FullGC();
  ASSERT_EQ(env()->resources().live_binding_objects(), before - 1) << "the list was not collected";
  EXPECT_EQ(Text(R"JS(
    const r = orphan.feed(bytes('GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n'));
    orphan.release();
    orphan.dispose();
    r + ' ' + orphan.log.filter((e) => e === 'done').length;
  )JS"),
            "36 2");
}

TEST_F(H1ParserTest, CallsInTheWrongStateThrowInsteadOfAborting) {
  // Script reaches the parser object as the async resource of its
  // callbacks, so misuse must not end the process.
  EXPECT_EQ(Text(R"JS(
    const codes = [];
    const attempt = (fn) => { try { fn(); codes.push('none'); } catch (e) { codes.push(e.code); } };
    attempt(() => new H1Parser().feed(bytes('GET / HTTP/1.1\r\n\r\n')));
    attempt(() => new H1Parser().endInput());
    attempt(() => new H1Parser().prepare(3, {}, {}));
    const p = make(H1Parser.KIND_REQUEST);
    p.onHead = () => {
      attempt(() => p.feed(bytes('x')));
      attempt(() => p.prepare(H1Parser.KIND_REQUEST, {}, {}));
      p.dispose();  // deferred until the feed is over
    };
    attempt(() => p.feed(bytes('GET / HTTP/1.1\r\n\r\n')));
    attempt(() => p.attachStream({}));
    codes.push(String(p.feed(bytes('x'))));
    codes.join(' ');
  )JS"),
            "ERR_METHOD_NOT_AVAILABLE ERR_METHOD_NOT_AVAILABLE ERR_INVALID_ARG_VALUE "
            "ERR_METHOD_NOT_AVAILABLE ERR_METHOD_NOT_AVAILABLE none none undefined");
}

TEST_F(H1ParserTest, CallbacksAreTheBindingsAndArgumentsAreOfTheirClass) {
  // Callbacks are set once per kind and called with the owner as `this`; a
  // parser has no slots a program could fill (an index store is a plain
  // property, never read natively). What prepare() and attachStream() take
  // must be of their class: a parser passed as a list or as a stream, as a
  // program holding one could try, is refused.
  EXPECT_EQ(Text(R"JS(
    const out = [];
    const owner = { log: [], headResult: 0 };
    const p = new H1Parser();
    p.prepare(H1Parser.KIND_REQUEST, {}, owner);
    p[2] = () => out.push('stored');
    p[1] = 1e-310;
    p.feed(bytes('GET / HTTP/1.1\r\n\r\n'));
    out.push(owner.log.length, p.log === undefined);
    const codes = [];
    const attempt = (fn) => { try { fn(); codes.push('none'); } catch (e) { codes.push(e.code); } };
    const forged = new H1Parser();
    forged[0] = 1e-310;
    attempt(() => p.prepare(H1Parser.KIND_REQUEST, {}, owner, 0, 0, forged));
    attempt(() => p.attachStream(forged));
    attempt(() => setCallbacks(3, []));
    out.concat(codes).join(' ');
  )JS"),
            "3 true ERR_INVALID_ARG_TYPE ERR_INVALID_ARG_TYPE ERR_INVALID_ARG_TYPE");
}

// Describes the parser given as the argument: whether its memory graph
// has an edge to the input it is parsing.
void DescribeParser(const engine::FunctionCallbackInfo<engine::Value>& info) {
  auto* parser = fesk::BindingObject::Unwrap<fesk::H1Parser>(info[0].As<engine::Object>());
  fesk::RecordingGraph native;
  fesk::MemoryGraph graph(info.GetIsolate(), &native);
  graph.TrackRoot(parser);
  fesk::NativeGraph::Vertex* vertex = native.Find("H1Parser");
  info.GetReturnValue().Set(vertex != nullptr && native.Child(vertex, "current_input") != nullptr);
}

TEST_F(H1ParserTest, MemoryDescriptionShowsTheInputBeingParsed) {
  SetGlobal("describe", engine::FunctionTemplate::New(isolate(), DescribeParser)
                            ->GetFunction(context())
                            .ToLocalChecked());
  EXPECT_EQ(Text(R"JS(
    const p = make(H1Parser.KIND_REQUEST);
    const seen = [];
    p.bodyHook = () => seen.push(describe(p));
    p.feed(bytes('POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nab'));
    seen.push(describe(p));
    seen.join(' ');
  )JS"),
            "true false");
}

}  // namespace
