// The HTTP/1 parser library on its own: a table of messages, each fed whole,
// split in two at every byte and byte by byte, must give the same events; the
// events of the whole feed are compared with the expected text. Data events
// are merged with the previous event of the same kind, since a token may
// arrive in pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "http1.h"

using namespace std::string_literals;

namespace {

// Turns the parser's callbacks into a list of short texts, so that two feeds can be compared as
// strings. Each feed has a Recorder of its own, which the callbacks reach through the state's data
// pointer.
struct Recorder {
  std::vector<std::string> events;
  // A callback named here returns the given number, once.
  std::string stop_at;
  int stop_rc = 0;
  // Set by the first match, so the stop happens once per recorder. In pause_at_message_complete
  // the second message's "complete" therefore returns 0 and parsing runs to the end.
  bool stopped = false;
  // Kind of the last entry in events if that entry holds data, empty after any other event. Data
  // relies on this to know whether events.back() may be extended.
  std::string last_data_kind;

  // Called by each callback after it has recorded its event, so the event that triggers a stop is
  // in the list ahead of the pause or error it causes.
  int Maybe(const char* name) {
    if (!stopped && stop_at == name) {
      stopped = true;
      if (stop_rc == H1_ERR_USER) return stop_rc;
      return stop_rc;
    }
    return 0;
  }
  // A token that arrives as "Ho" and then "st" gives one entry, "field:Host", because the kind is
  // unchanged between the two calls. Bodies of two chunks stay apart, since the chunk events
  // between them go through Event and clear the kind.
  void Data(const std::string& kind, const char* p, size_t n) {
    if (!events.empty() && last_data_kind == kind) {
      events.back().append(p, n);
    } else {
      // An entry is made even when n is 0. That is how a header without a value shows up as
      // "value:" in the empty_value case.
      events.push_back(kind + ":" + std::string(p, n));
    }
    last_data_kind = kind;
  }
  void Event(std::string e) {
    events.push_back(std::move(e));
    // Without this, data of the same kind after a plain event would be appended to events.back(),
    // which is now that plain event.
    last_data_kind.clear();
  }
};

// The data pointer must hold a Recorder before the first h1_execute call, because the cast is not
// checked.
Recorder* R(h1_state* s) { return static_cast<Recorder*>(s->data); }

int OnBegin(h1_state* s) {
  R(s)->Event("begin");
  return R(s)->Maybe("begin");
}
int OnUrl(h1_state* s, const char* p, size_t n) {
  R(s)->Data("url", p, n);
  return R(s)->Maybe("url");
}
int OnStatus(h1_state* s, const char* p, size_t n) {
  R(s)->Data("status", p, n);
  return R(s)->Maybe("status");
}
int OnField(h1_state* s, const char* p, size_t n) {
  R(s)->Data("field", p, n);
  return R(s)->Maybe("field");
}
int OnValue(h1_state* s, const char* p, size_t n) {
  R(s)->Data("value", p, n);
  return R(s)->Maybe("value");
}
// Builds one entry from what the parser knows at the end of the head: version, method or status
// code, the keep-alive verdict and the upgrade flag. A WebSocket request gives "headers 1.1 GET ka
// up", a plain 404 with a length gives "headers 1.1 404 ka".
int OnHeaders(h1_state* s) {
  std::string e = "headers " + std::to_string(s->http_major) + "." + std::to_string(s->http_minor) + " ";
  e += s->kind == H1_REQUEST ? h1_method_name(s->method) : std::to_string(s->status_code);
  e += h1_should_keep_alive(s) ? " ka" : " close";
  if (s->upgrade) e += " up";
  R(s)->Event(e);
  // The number returned here also steers the parser. In the table, 1 makes a response with
  // Content-Length: 5 end at its head, and 2 makes a 200 response stop as an upgrade after
  // "complete".
  int rc = R(s)->Maybe("headers");
  // The reason has to be set before returning, since Feed prints s.reason right after the error
  // name: "error ERR_HTTP1_USER ERR_MINE:refused@18".
  if (rc == H1_ERR_USER) h1_set_reason(s, "ERR_MINE:refused");
  return rc;
}
int OnBody(h1_state* s, const char* p, size_t n) {
  R(s)->Data("body", p, n);
  int rc = R(s)->Maybe("body");
  if (rc == H1_ERR_USER) h1_set_reason(s, "ERR_MINE:body refused");
  return rc;
}
int OnComplete(h1_state* s) {
  R(s)->Event("complete");
  return R(s)->Maybe("complete");
}
// At this point content_length holds the size of the chunk just announced, read as hexadecimal:
// the size line "A" is recorded as "chunk 10". The last chunk is reported too, as "chunk 0".
int OnChunkHeader(h1_state* s) {
  R(s)->Event("chunk " + std::to_string(s->content_length));
  return R(s)->Maybe("chunk");
}
// Also recorded for the zero-sized chunk, and then only after the trailers: "chunk
// 0|field:X-Sum|value:9|chunk-end|complete".
int OnChunkComplete(h1_state* s) {
  R(s)->Event("chunk-end");
  return R(s)->Maybe("chunk-end");
}

// The initializer is positional, so the order must match the members of h1_callbacks. Several
// functions share a signature, and swapping two of them, such as OnUrl and OnStatus, would still
// compile.
const h1_callbacks kCallbacks = {OnBegin, OnUrl,      OnStatus,        OnField,       OnValue,
                                 OnHeaders, OnBody, OnComplete, OnChunkHeader, OnChunkComplete};

// Separate bits, so a case can combine them with | to show that even all three together leave a
// rule in force.
enum { LAX_HEADERS = 1, LAX_CHUNKED = 2, LAX_KEEP_ALIVE = 4 };

// One row of the table. The members with defaults come last, so a plain case lists only its first
// four values; a case that needs a later one must spell out those before it.
struct Case {
  const char* name;
  // 1 for a request and 2 for a response, handed to h1_init unchanged.
  int kind;
  // A std::string rather than a char pointer, because a message may hold a NUL byte. Such a row
  // needs the s suffix on its literal; without it the input would end at the NUL.
  std::string input;
  std::string expected;  // events joined by '|'
  int lax = 0;
  // Asks for h1_finish after the last byte, as when the connection ends. It has no effect if the
  // feed already ended in an error or an upgrade.
  bool finish = false;
  // Name of the callback that returns stop_rc, spelled as in the calls to Maybe, for example
  // "headers" or "complete".
  std::string stop_at = "";
  int stop_rc = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages,
// instead of dumping the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Feeds the pieces in order; a pause is recorded and resumed, an upgrade or
// an error is recorded with the offset of the first byte not consumed.
std::string Feed(const Case& c, const std::vector<size_t>& cuts) {
  Recorder rec;
  rec.stop_at = c.stop_at;
  rec.stop_rc = c.stop_rc;
  h1_state s;
  // Set before h1_init and read by the callbacks afterwards, so these tests depend on h1_init
  // leaving data alone.
  s.data = &rec;
  h1_init(&s, c.kind, &kCallbacks);
  // The masked bit is passed as it is, so a switch that is on arrives as 1, 2 or 4 and one that is
  // off as 0.
  h1_set_lenient_headers(&s, c.lax & LAX_HEADERS);
  h1_set_lenient_chunked_length(&s, c.lax & LAX_CHUNKED);
  h1_set_lenient_keep_alive(&s, c.lax & LAX_KEEP_ALIVE);
  // All pieces point into this one buffer. That makes error_pos - base an offset in the whole
  // message however it was cut, so the "@" numbers of split feeds can be compared with those of
  // the whole feed.
  const char* base = c.input.data();
  size_t from = 0;
  bool done = false;
  // One more piece than there are cuts: {3} on 10 bytes gives bytes 0 to 2 and 3 to 9, and no cuts
  // give the whole input. Cuts must ascend and stay within the input, or to - from would wrap
  // around. A cut at 0 or at the end feeds an empty piece.
  for (size_t i = 0; i <= cuts.size() && !done; i++) {
    size_t to = i < cuts.size() ? cuts[i] : c.input.size();
    const char* p = base + from;
    size_t n = to - from;
    // Runs again on the rest of the same piece after each pause, and ends when the piece is used
    // up or when an upgrade or error closes the feed.
    for (;;) {
      int rc = h1_execute(&s, p, n);
      if (rc == 0) break;
      size_t at = static_cast<size_t>(s.error_pos - base);
      if (rc == H1_PAUSED) {
        rec.Event("pause@" + std::to_string(at));
        h1_resume(&s);
        // The length must shrink before p moves, as the difference is taken from the old p. In
        // pause_at_message_begin the pause comes at offset 1 of 18 bytes, so the whole feed goes
        // on with p one byte further and n at 17.
        n -= static_cast<size_t>(s.error_pos - p);
        p = s.error_pos;
        continue;
      }
      // An upgrade is a stop but not a failure, so it is written without "error ". The settling
      // step in the test looks for "|error " and so leaves upgrades untouched.
      std::string e = rc == H1_PAUSED_UPGRADE ? "upgrade" : std::string("error ") + h1_error_name(rc);
      if (rc == H1_ERR_USER) e += std::string(" ") + s.reason;
      rec.Event(e + "@" + std::to_string(at));
      // Keeps the remaining pieces from being fed and h1_finish from being called, so the upgrade
      // or error is the last event.
      done = true;
      break;
    }
    from = to;
  }
  if (c.finish && !done) {
    int rc = h1_finish(&s);
    // A clean end is recorded as a bare "finish", a refused one with the error name, as for input
    // that stops inside a header.
    rec.Event(rc ? std::string("finish ") + h1_error_name(rc) : "finish");
  }
  std::string out;
  // The bar both separates the events and marks their ends for the regular expression in the test,
  // so no input in the table should hold a bar in its data.
  for (const auto& e : rec.events) out += (out.empty() ? "" : "|") + e;
  return out;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Requests.
      {"get", 1, "GET /a?b=1 HTTP/1.1\r\nHost: x\r\nAccept:  */* \r\n\r\n",
       "begin|url:/a?b=1|field:Host|value:x|field:Accept|value:*/* |headers 1.1 GET ka|complete"},
      {"http10_closes", 1, "GET / HTTP/1.0\r\n\r\n", "begin|url:/|headers 1.0 GET close|complete"},
      {"http10_keep_alive", 1, "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\nGET /2 HTTP/1.0\r\n\r\n",
       "begin|url:/|field:Connection|value:Keep-Alive|headers 1.0 GET ka|complete|"
       "begin|url:/2|headers 1.0 GET close|complete"},
      {"empty_value", 1, "GET / HTTP/1.1\r\nX-Empty:\r\nY:   \r\n\r\n",
       "begin|url:/|field:X-Empty|value:|field:Y|value:|headers 1.1 GET ka|complete"},
      {"fixed_body", 1, "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
       "begin|url:/p|field:Content-Length|value:5|headers 1.1 POST ka|body:hello|complete"},
      {"same_length_twice", 1, "PUT / HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\nok",
       "begin|url:/|field:Content-Length|value:2|field:content-length|value:2|headers 1.1 PUT ka|body:ok|complete"},
      {"chunked_with_extensions_and_trailers", 1,
       "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
       "5;name=\"v a\"\r\nhello\r\nA\r\n0123456789\r\n0\r\nX-Sum: 9\r\n\r\n",
       "begin|url:/|field:Transfer-Encoding|value:gzip, chunked|headers 1.1 POST ka|chunk 5|body:hello|"
       "chunk-end|chunk 10|body:0123456789|chunk-end|chunk 0|field:X-Sum|value:9|chunk-end|complete"},
      {"pipelined", 1,
       "GET /1 HTTP/1.1\r\n\r\nPOST /2 HTTP/1.1\r\nContent-Length: 1\r\n\r\nxGET /3 HTTP/1.1\r\n\r\n",
       "begin|url:/1|headers 1.1 GET ka|complete|begin|url:/2|field:Content-Length|value:1|headers 1.1 POST ka|"
       "body:x|complete|begin|url:/3|headers 1.1 GET ka|complete"},
      {"crlf_between_messages", 1, "GET /1 HTTP/1.1\r\n\r\n\r\nGET /2 HTTP/1.1\r\n\r\n",
       "begin|url:/1|headers 1.1 GET ka|complete|begin|url:/2|headers 1.1 GET ka|complete"},
      {"upgrade_stops_after_head", 1,
       "GET /ws HTTP/1.1\r\nConnection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n\r\nRAW",
       "begin|url:/ws|field:Connection|value:keep-alive, Upgrade|field:Upgrade|value:websocket|"
       "headers 1.1 GET ka up|complete|upgrade@73"},
      {"upgrade_header_without_connection_token", 1, "GET / HTTP/1.1\r\nUpgrade: x\r\n\r\n",
       "begin|url:/|field:Upgrade|value:x|headers 1.1 GET ka|complete"},
      {"connect_stops_after_head", 1, "CONNECT h:443 HTTP/1.1\r\n\r\n\x16\x03",
       "begin|url:h:443|headers 1.1 CONNECT ka up|complete|upgrade@26"},
      {"close_then_more_refused", 1, "GET / HTTP/1.1\r\nConnection: close\r\n\r\nGET / HTTP/1.1\r\n\r\n",
       "begin|url:/|field:Connection|value:close|headers 1.1 GET close|complete|"
       "error ERR_HTTP1_CLOSED_CONNECTION@37"},
      {"lenient_keep_alive_parses_on", 1, "GET / HTTP/1.1\r\nConnection: close\r\n\r\nGET /b HTTP/1.1\r\n\r\n",
       "begin|url:/|field:Connection|value:close|headers 1.1 GET close|complete|"
       "begin|url:/b|headers 1.1 GET ka|complete",
       LAX_KEEP_ALIVE},
      {"eof_inside_head", 1, "GET / HTTP/1.1\r\nHost", "begin|url:/|field:Host|finish ERR_HTTP1_INVALID_EOF_STATE",
       0, true},
      {"eof_between_messages", 1, "GET / HTTP/1.1\r\n\r\n", "begin|url:/|headers 1.1 GET ka|complete|finish", 0,
       true},

      // Responses.
      {"response_fixed", 2, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
       "begin|status:OK|field:Content-Length|value:3|headers 1.1 200 ka|body:abc|complete"},
      {"response_no_reason", 2, "HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n",
       "begin|field:Content-Length|value:0|headers 1.1 404 ka|complete"},
      {"response_chunked", 2, "HTTP/1.1 200 Fine Thanks\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "begin|status:Fine Thanks|field:Transfer-Encoding|value:chunked|headers 1.1 200 ka|chunk 3|body:abc|"
       "chunk-end|chunk 0|chunk-end|complete"},
      {"response_until_eof", 2, "HTTP/1.1 200 OK\r\n\r\nall of it", "begin|status:OK|headers 1.1 200 close|"
                                                                    "body:all of it|complete|finish",
       0, true},
      {"response_coding_not_chunked_runs_to_eof", 2, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz",
       "begin|status:OK|field:Transfer-Encoding|value:gzip|headers 1.1 200 close|body:zz|complete|finish", 0, true},
      {"no_body_statuses", 2,
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n"
       "HTTP/1.1 304 Not Modified\r\n\r\n",
       "begin|status:Continue|headers 1.1 100 ka|complete|begin|status:No Content|field:Content-Length|value:9|"
       "headers 1.1 204 ka|complete|begin|status:Not Modified|headers 1.1 304 ka|complete"},
      {"switching_protocols", 2, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: ws\r\n\r\nframes",
       "begin|status:Switching Protocols|field:Upgrade|value:ws|headers 1.1 101 ka up|complete|upgrade@49"},
      {"head_response_has_no_body", 2, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
       "begin|status:OK|field:Content-Length|value:5|headers 1.1 200 ka|complete|begin|status:OK|"
       "headers 1.1 200 close|complete|finish",
       0, true, "headers", 1},
      {"connect_response_upgrades", 2, "HTTP/1.1 200 OK\r\n\r\ntunnel",
       "begin|status:OK|headers 1.1 200 close|complete|upgrade@19", 0, false, "headers", 2},

      // Callbacks stopping the parser.
      {"pause_at_head_complete", 1, "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nok",
       "begin|url:/|field:Content-Length|value:2|headers 1.1 POST ka|pause@38|body:ok|complete", 0, false,
       "headers", H1_PAUSED},
      {"pause_at_message_complete", 2, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
       "begin|status:OK|field:Content-Length|value:2|headers 1.1 200 ka|body:ok|complete|pause@40|begin|status:OK|"
       "field:Content-Length|value:0|headers 1.1 200 ka|complete",
       0, false, "complete", H1_PAUSED},
      {"pause_at_message_begin", 1, "GET / HTTP/1.1\r\n\r\n", "begin|pause@1|url:/|headers 1.1 GET ka|complete", 0,
       false, "begin", H1_PAUSED},
      {"user_error_with_reason", 1, "GET / HTTP/1.1\r\n\r\n",
       "begin|url:/|headers 1.1 GET ka|error ERR_HTTP1_USER ERR_MINE:refused@18", 0, false, "headers",
       H1_ERR_USER},
      {"callback_failure", 1, "GET / HTTP/1.1\r\n\r\n", "begin|url:/|headers 1.1 GET ka|complete|"
                                                        "error ERR_HTTP1_CALLBACK_FAILED@18",
       0, false, "complete", -1},

      // Malformed input, and the forms a request could use to smuggle another.
      {"unknown_method", 1, "FETCH / HTTP/1.1\r\n\r\n", "begin|error ERR_HTTP1_INVALID_METHOD@5"},
      {"bad_url_byte", 1, "GET /a\x01 HTTP/1.1\r\n\r\n", "begin|error ERR_HTTP1_INVALID_URL@6"},
      {"bad_constant", 1, "GET / HTXP/1.1\r\n\r\n", "begin|url:/|error ERR_HTTP1_INVALID_CONSTANT@8"},
      {"bad_version", 1, "GET / HTTP/2.0\r\n\r\n", "begin|url:/|error ERR_HTTP1_INVALID_VERSION@11"},
      {"bad_status", 2, "HTTP/1.1 2x0 OK\r\n\r\n", "begin|error ERR_HTTP1_INVALID_STATUS@10"},
      {"bad_reason", 2, "HTTP/1.1 200 O\x01K\r\n\r\n", "begin|error ERR_HTTP1_INVALID_REASON@14"},
      {"space_before_colon", 1, "GET / HTTP/1.1\r\nHost : x\r\n\r\n", "begin|url:/|error ERR_HTTP1_INVALID_HEADER_TOKEN@20"},
      {"bad_name_byte", 1, "GET / HTTP/1.1\r\nHo(st: x\r\n\r\n", "begin|url:/|error ERR_HTTP1_INVALID_HEADER_TOKEN@18"},
      {"nul_in_value", 1, "GET / HTTP/1.1\r\nX: a\0b\r\n\r\n"s, "begin|url:/|field:X|error ERR_HTTP1_INVALID_HEADER_VALUE@20"},
      {"line_folding", 1, "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", "begin|url:/|field:X|value:a|error ERR_HTTP1_LINE_FOLDING@22"},
      {"bare_cr_in_value", 1, "GET / HTTP/1.1\r\nX: a\rb: c\r\n\r\n", "begin|url:/|field:X|value:a|error ERR_HTTP1_INVALID_LINE_ENDING@21"},
      {"bare_lf", 1, "GET / HTTP/1.1\nX: a\r\n\r\n", "begin|url:/|error ERR_HTTP1_INVALID_LINE_ENDING@14"},
      {"length_with_chunked", 1, "POST / HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "begin|url:/|field:Content-Length|value:4|field:Transfer-Encoding|value:chunked|"
       "error ERR_HTTP1_UNEXPECTED_CONTENT_LENGTH@66"},
      {"response_length_with_chunked", 2, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n",
       "begin|status:OK|field:Transfer-Encoding|value:chunked|field:Content-Length|value:4|"
       "error ERR_HTTP1_UNEXPECTED_CONTENT_LENGTH@66"},
      {"differing_lengths", 1, "POST / HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\n",
       "begin|url:/|field:Content-Length|value:4|field:Content-Length|error ERR_HTTP1_INVALID_CONTENT_LENGTH@53"},
      {"length_list", 1, "POST / HTTP/1.1\r\nContent-Length: 4, 4\r\n\r\n",
       "begin|url:/|field:Content-Length|error ERR_HTTP1_INVALID_CONTENT_LENGTH@34"},
      {"length_signed", 1, "POST / HTTP/1.1\r\nContent-Length: +4\r\n\r\n",
       "begin|url:/|field:Content-Length|error ERR_HTTP1_INVALID_CONTENT_LENGTH@33"},
      {"length_overflow", 1, "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
       "begin|url:/|field:Content-Length|error ERR_HTTP1_INVALID_CONTENT_LENGTH@52"},
      {"request_coding_not_chunked", 1, "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
       "begin|url:/|field:Transfer-Encoding|value:gzip|error ERR_HTTP1_INVALID_TRANSFER_ENCODING@44"},
      {"chunked_not_last", 1, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n",
       "begin|url:/|field:Transfer-Encoding|value:chunked|field:Transfer-Encoding|value:gzip|"
       "error ERR_HTTP1_INVALID_TRANSFER_ENCODING@72"},
      {"chunked_twice", 1, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
       "begin|url:/|field:Transfer-Encoding|value:chunked, chunked|error ERR_HTTP1_INVALID_TRANSFER_ENCODING@56"},
      {"chunked_lookalike", 1, "POST / HTTP/1.1\r\nTransfer-Encoding: xchunked\r\n\r\n",
       "begin|url:/|field:Transfer-Encoding|value:xchunked|error ERR_HTTP1_INVALID_TRANSFER_ENCODING@48"},
      {"bad_chunk_size", 1, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nz\r\n",
       "begin|url:/|field:Transfer-Encoding|value:chunked|headers 1.1 POST ka|error ERR_HTTP1_INVALID_CHUNK_SIZE@47"},
      {"chunk_size_overflow", 1, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
       "begin|url:/|field:Transfer-Encoding|value:chunked|headers 1.1 POST ka|error ERR_HTTP1_INVALID_CHUNK_SIZE@63"},
      {"chunk_data_too_long", 1, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n",
       "begin|url:/|field:Transfer-Encoding|value:chunked|headers 1.1 POST ka|chunk 1|body:a|"
       "error ERR_HTTP1_INVALID_CHUNK@51"},
      {"chunk_size_space_refused", 1, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1 \r\na\r\n0\r\n\r\n",
       "begin|url:/|field:Transfer-Encoding|value:chunked|headers 1.1 POST ka|error ERR_HTTP1_INVALID_CHUNK_SIZE@48"},

      // Each leniency switch relaxes its own rule and nothing else.
      {"lenient_headers_allow_control_bytes", 1, "GET / HTTP/1.1\r\nX: a\x01\x7f b\r\n\r\n",
       "begin|url:/|field:X|value:a\x01\x7f b|headers 1.1 GET ka|complete", LAX_HEADERS},
      {"lenient_headers_keep_bare_cr_refused", 1, "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n",
       "begin|url:/|field:X|value:a|error ERR_HTTP1_INVALID_LINE_ENDING@21", LAX_HEADERS},
      {"lenient_headers_keep_smuggling_refused", 1,
       "POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
       "begin|url:/|field:Content-Length|value:1|field:Transfer-Encoding|value:chunked|"
       "error ERR_HTTP1_UNEXPECTED_CONTENT_LENGTH@66",
       LAX_HEADERS | LAX_CHUNKED | LAX_KEEP_ALIVE},
      {"lenient_headers_keep_chunk_space_refused", 1,
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1 \r\na\r\n0\r\n\r\n",
       "begin|url:/|field:Transfer-Encoding|value:chunked|headers 1.1 POST ka|error ERR_HTTP1_INVALID_CHUNK_SIZE@48",
       LAX_HEADERS | LAX_KEEP_ALIVE},
      {"lenient_chunked_length_allows_space", 1,
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1 \t;e\r\na\r\n0  \r\n\r\n",
       "begin|url:/|field:Transfer-Encoding|value:chunked|headers 1.1 POST ka|chunk 1|body:a|chunk-end|chunk 0|"
       "chunk-end|complete",
       LAX_CHUNKED},
      {"lenient_chunked_length_keeps_values_strict", 1, "GET / HTTP/1.1\r\nX: \x01\r\n\r\n",
       "begin|url:/|field:X|error ERR_HTTP1_INVALID_HEADER_VALUE@19", LAX_CHUNKED | LAX_KEEP_ALIVE},
      {"lenient_chunked_length_keeps_garbage_refused", 1,
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1 x\r\n",
       "begin|url:/|field:Transfer-Encoding|value:chunked|headers 1.1 POST ka|error ERR_HTTP1_INVALID_CHUNK_SIZE@49",
       LAX_CHUNKED},
      {"lenient_keep_alive_keeps_close_semantics", 1,
       "GET / HTTP/1.0\r\n\r\nGET /b HTTP/1.1\r\nConnection: close\r\n\r\n",
       "begin|url:/|headers 1.0 GET close|complete|begin|url:/b|field:Connection|value:close|headers 1.1 GET close|"
       "complete",
       LAX_KEEP_ALIVE},
  };
  return cases;
}

// Adds nothing to the GoogleTest base; it exists to give the parameterized test its name and its
// Case parameter.
class Messages : public ::testing::TestWithParam<Case> {};

TEST_P(Messages, SameEventsWholeAndSplit) {
  const Case& c = GetParam();
  std::string whole = Feed(c, {});
  // EXPECT rather than ASSERT, so a wrong whole feed still goes on to the split feeds, which are
  // compared with the whole feed and not with the expected text.
  EXPECT_EQ(whole, c.expected);
  // Pieces of the token an error lies in are reported before the error is
  // seen, so the data events just before an error are left out of the
  // comparison (the whole feed is checked in full above).
  auto settled = [](std::string events) {
    // Matches one data event standing directly before "|error " and keeps only the second group,
    // the error's start. Other events, such as "headers 1.1 GET ka", do not match and stay in the
    // comparison.
    static const std::regex partial("\\|(url|status|field|value|body):[^|]*(\\|error )");
    // Each pass can uncover another data event, hence the loop. With nul_in_value cut at 20, the
    // feed gives "field:X|value:a|error", while the whole feed has no value. Passes remove value,
    // field and url in turn, and both end as "begin|error ERR_HTTP1_INVALID_HEADER_VALUE@20".
    for (;;) {
      std::string shorter = std::regex_replace(events, partial, "$2");
      if (shorter == events) return events;
      events = shorter;
    }
  };
  // Both ends are included, so an empty piece before and after the message is tried as well.
  for (size_t cut = 0; cut <= c.input.size(); cut++) {
    // The braces make a vector with the single element cut, not one of cut elements. ASSERT ends
    // the case at the first bad split, which avoids a failure for every later one.
    ASSERT_EQ(settled(Feed(c, {cut})), settled(whole)) << "split at " << cut;
  }
  std::vector<size_t> every;
  // Starts at 1 and stops before the size, so each piece holds exactly one byte; Feed itself adds
  // the last piece, up to the end of the input.
  for (size_t i = 1; i < c.input.size(); i++) every.push_back(i);
  EXPECT_EQ(settled(Feed(c, every)), settled(whole)) << "byte by byte";
}

// The last argument takes each test's name from its case. GoogleTest requires such names to be
// unique and made of letters, digits and underscores, which binds the names in the table.
INSTANTIATE_TEST_SUITE_P(Http1, Messages, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(Http1Parser, EveryMethodIsNumberedAsTheTable) {
  // Goes up until the name lookup returns null, so the numbers must run from 0 without a gap.
  for (int m = 0;; m++) {
    const char* name = h1_method_name(m);
    if (name == nullptr) {
      // The first number without a name, so the methods are 0 to 33. Adding a method means raising
      // this.
      EXPECT_EQ(m, 34);
      break;
    }
    // Only the input matters here; Feed does not read the name or the expected text.
    Case c{"", 1, std::string(name) + " / HTTP/1.1\r\n\r\n", ""};
    // Number 5 is CONNECT, which stops after its head even without an Upgrade header. Its input is
    // 22 bytes long, so the feed ends in "upgrade@22", at the end of the input.
    EXPECT_EQ(Feed(c, {}), m == 5 ? "begin|url:/|headers 1.1 CONNECT ka up|complete|upgrade@" +
                                       std::to_string(c.input.size())
                                 : "begin|url:/|headers 1.1 " + std::string(name) + " ka|complete");
  }
  // The loop only shows that a name parses to a number which gives the same name back, and that
  // would hold for two swapped entries too. These two lines tie names to fixed numbers.
  EXPECT_STREQ(h1_method_name(24), "M-SEARCH");
  EXPECT_STREQ(h1_method_name(28), "PATCH");
}

// What h1_body_follows says inside the head callback, by head.
int body_follows_seen = -1;
// Asks from inside the head callback, when the head is known but no body has been read, and
// returns 0 so that parsing goes on as usual.
int RecordBodyFollows(h1_state* s) {
  body_follows_seen = h1_body_follows(s);
  return 0;
}

TEST(Http1Parser, BodyFollowsTellsWhetherTheHeadIsTheWholeMessage) {
  // Every callback but the one set below is null, so this test also depends on the parser skipping
  // null callbacks.
  h1_callbacks callbacks{};
  callbacks.on_headers_complete = RecordBodyFollows;
  // The heads cover each way the answer is reached. A 200 response without a length counts as
  // having a body, since it runs to the end of the connection. CONNECT, 204, 304 and 101 have
  // none, even where a Content-Length is given.
  const struct {
    int kind;
    const char* head;
    int follows;
  } cases[] = {
      {H1_REQUEST, "GET / HTTP/1.1\r\n\r\n", 0},
      {H1_REQUEST, "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 0},
      {H1_REQUEST, "POST / HTTP/1.1\r\nContent-Length: 7\r\n\r\n", 1},
      {H1_REQUEST, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 1},
      {H1_REQUEST, "CONNECT a:1 HTTP/1.1\r\nContent-Length: 7\r\n\r\n", 0},
      {H1_RESPONSE, "HTTP/1.1 200 OK\r\n\r\n", 1},
      {H1_RESPONSE, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0},
      {H1_RESPONSE, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 1},
      {H1_RESPONSE, "HTTP/1.1 204 No Content\r\n\r\n", 0},
      {H1_RESPONSE, "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", 0},
      {H1_RESPONSE, "HTTP/1.1 101 Switching Protocols\r\n\r\n", 0},
  };
  for (const auto& c : cases) {
    h1_state s{};
    h1_init(&s, c.kind, &callbacks);
    // Neither 0 nor 1, so a callback that did not run fails the comparison instead of passing with
    // the answer of the previous head.
    body_follows_seen = -1;
    // The result is not compared, because the CONNECT and 101 heads stop as upgrades; what counts
    // is the value recorded on the way.
    h1_execute(&s, c.head, strlen(c.head));
    EXPECT_EQ(body_follows_seen, c.follows) << c.head;
  }
}

TEST(Http1Parser, ErrorNamesAreDistinctAndPrefixed) {
  std::set<std::string> seen;
  // The codes are listed one by one because the numbering is not continuous here: 20 and 23 are
  // left out. A new code has to be added to be covered.
  for (int e : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 22, 24}) {
    std::string name = h1_error_name(e);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(name.rfind("ERR_HTTP1_", 0), 0u) << name;
    // The second member of the insert result is false when the name is already in the set, which
    // is how a duplicate shows.
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
  EXPECT_STREQ(h1_error_name(21), "ERR_HTTP1_PAUSED");
  EXPECT_STREQ(h1_error_name(22), "ERR_HTTP1_PAUSED_UPGRADE");
  EXPECT_STREQ(h1_error_name(24), "ERR_HTTP1_USER");
}

// A pause requested before any input takes effect at the next h1_execute: it consumes nothing,
// leaves error_pos at the start of the buffer and calls no callback. The same buffer can therefore
// be given again in full after h1_resume.
TEST(Http1Parser, PauseFromOutsideStopsUntilResume) {
  Recorder rec;
  h1_state s;
  s.data = &rec;
  h1_init(&s, H1_REQUEST, &kCallbacks);
  const char req[] = "GET / HTTP/1.1\r\n\r\n";
  h1_pause(&s);
  // sizeof counts the literal's closing NUL, so one is taken off to feed just the message.
  EXPECT_EQ(h1_execute(&s, req, sizeof req - 1), H1_PAUSED);
  EXPECT_EQ(s.error_pos, req);
  EXPECT_TRUE(rec.events.empty());
  h1_resume(&s);
  EXPECT_EQ(h1_execute(&s, req, sizeof req - 1), 0);
  EXPECT_EQ(rec.events.back(), "complete");
}

TEST(Http1Parser, ErrorsStickAndUpgradeResumesAsANewMessage) {
  Recorder rec;
  h1_state s;
  s.data = &rec;
  h1_init(&s, H1_REQUEST, &kCallbacks);
  EXPECT_EQ(h1_execute(&s, "B@D", 3), H1_ERR_INVALID_METHOD);
  // The input is the start of a valid method, yet the earlier error comes back. Once failed, a
  // state reports the same error from h1_execute and h1_finish alike.
  EXPECT_EQ(h1_execute(&s, "GET", 3), H1_ERR_INVALID_METHOD);
  EXPECT_EQ(h1_finish(&s), H1_ERR_INVALID_METHOD);

  // Initializing again clears the error, so a state can be reused. The data pointer is not set a
  // second time, and the callbacks still need it.
  h1_init(&s, H1_REQUEST, &kCallbacks);
  const char up[] = "CONNECT a:1 HTTP/1.1\r\n\r\n";
  EXPECT_EQ(h1_execute(&s, up, sizeof up - 1), H1_PAUSED_UPGRADE);
  // The upgrade stop holds like an error does: feeding more returns it again until
  // h1_resume_after_upgrade is called.
  EXPECT_EQ(h1_execute(&s, up, sizeof up - 1), H1_PAUSED_UPGRADE);
  h1_resume_after_upgrade(&s);
  // After resuming, the bytes are read as a new message. It is another CONNECT, so it stops in the
  // same way, and h1_finish then reports that stop rather than a clean end.
  EXPECT_EQ(h1_execute(&s, up, sizeof up - 1), H1_PAUSED_UPGRADE);
  EXPECT_EQ(h1_finish(&s), H1_PAUSED_UPGRADE);
}

}  // namespace
