/* The HTTP/1 parser: one byte-driven state machine for requests and
 * responses, heads, bodies of fixed length, chunked bodies with their
 * trailers and bodies that run to the end of the connection.
 *
 * Easy to get wrong: every callback may stop the machine (pause, error), so
 * the state must already say what comes next when a callback runs, and the
 * position handed back must be the first byte not yet consumed. States at or
 * above S_PSEUDO consume no byte: they are the places where callbacks run
 * between bytes, so a pause there resumes exactly there. The framing rules
 * (Content-Length against Transfer-Encoding, the final coding, repeated
 * lengths) are decided once, when the head ends, from flags gathered while
 * the header values went by. */
#include "http1.h"

#include <string.h>

/* Turns HTTP/1 bytes into callbacks, one state per turn of the loop in h1_execute, and keeps
   everything needed to go on in h1_state, so input may be cut anywhere. Header values pass through
   classify_header, value_byte and value_end, which leave flags and a length; S_HEADERS_DONE picks
   the body state from these, and S_MESSAGE_DONE picks what follows the message. h1_init must come
   first, and h1_finish reports the end of the input. A non-zero s->error makes h1_execute return
   at once until a matching resume clears it. The order of the values matters: from S_PSEUDO on, a
   state runs without an input byte. */
enum {
  S_START,
  S_METHOD,
  S_URL_START,
  S_URL,
  S_VERSION,
  S_VERSION_MAJOR,
  S_VERSION_DOT,
  S_VERSION_MINOR,
  S_REQUEST_LINE_END,
  S_STATUS_SP,
  S_STATUS,
  S_STATUS_AFTER,
  S_REASON_START,
  S_REASON,
  S_LF,
  S_HEADER_START,
  S_FIELD,
  S_VALUE_START,
  S_VALUE,
  S_BODY_FIXED,
  S_BODY_EOF,
  S_CHUNK_SIZE_START,
  S_CHUNK_SIZE,
  S_CHUNK_SIZE_WS,
  S_CHUNK_EXT,
  S_CHUNK_DATA,
  S_CHUNK_DATA_END,
  S_CLOSED,
  S_PSEUDO,
  S_HEADERS_DONE = S_PSEUDO,
  S_CHUNK_HEADER_DONE,
  S_CHUNK_DONE,
  S_TRAILERS_DONE,
  S_MESSAGE_DONE,
  S_UPGRADED
};

/* F_CL_DIGIT and F_CL_WS describe the Content-Length value being read and are cleared at its end;
   the others last for the message. F_TE_CHUNKED says that the latest coding seen was chunked, so a
   later coding can clear it. */
enum {
  F_CL_PRESENT = 1 << 0,
  F_CL_DIGIT = 1 << 1,
  F_CL_WS = 1 << 2,
  F_TE_PRESENT = 1 << 3,
  F_TE_CHUNKED = 1 << 4,
  F_TE_CHUNKED_NOT_LAST = 1 << 5,
  F_CONN_CLOSE = 1 << 6,
  F_CONN_KEEP_ALIVE = 1 << 7,
  F_CONN_UPGRADE = 1 << 8,
  F_HAS_UPGRADE = 1 << 9,
  F_EOF_BODY = 1 << 10
};

/* Only headers with a kind of their own are examined byte by byte; HK_OTHER lets h1_execute skip
   through the value. */
enum { HK_OTHER, HK_CONTENT_LENGTH, HK_TRANSFER_ENCODING, HK_CONNECTION, HK_UPGRADE };
/* A list element collects letters in TOK_IN. TOK_AFTER_WS waits for a separator after white space,
   TOK_PARAM ignores the rest of the element, and TOK_BAD keeps it from matching a known word. */
enum { TOK_IN, TOK_AFTER_WS, TOK_PARAM, TOK_BAD };
enum { L_HEADERS = 1, L_CHUNKED_LENGTH = 2, L_KEEP_ALIVE = 4 };

/* The position is the method number stored in s->method, so METHOD_CONNECT must stay the index of
   CONNECT when entries are added or moved. */
static const char* const kMethods[] = {
    "DELETE",  "GET",       "HEAD",     "POST",       "PUT",        "CONNECT",  "OPTIONS",
    "TRACE",   "COPY",      "LOCK",     "MKCOL",      "MOVE",       "PROPFIND", "PROPPATCH",
    "SEARCH",  "UNLOCK",    "BIND",     "REBIND",     "UNBIND",     "ACL",      "REPORT",
    "MKACTIVITY", "CHECKOUT", "MERGE",  "M-SEARCH",   "NOTIFY",     "SUBSCRIBE", "UNSUBSCRIBE",
    "PATCH",   "PURGE",     "MKCALENDAR", "LINK",     "UNLINK",     "SOURCE"};
enum { METHOD_CONNECT = 5, METHOD_COUNT = sizeof(kMethods) / sizeof(kMethods[0]) };

/* The token characters (letters, digits and !#$%&'*+-.^_`|~), one bit each. */
static const uint64_t kTokenBits[2] = {0x03ff6cfa00000000ULL, 0x57ffffffc7fffffeULL};
/* The upper bits of the character choose the word and the lower six the bit. The test against 128
   comes first because the table has just two words. */
static int is_tchar(unsigned char c) { return c < 128 && ((kTokenBits[c >> 6] >> (c & 63)) & 1); }
static int is_url_char(unsigned char c) { return c > 0x20 && c < 0x7f; }
/* field-vchar, SP and HTAB; obs-text (0x80 and up) is allowed. */
static int is_value_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }
/* Returns -1 for anything but a hex digit, so that the digit 0 stays distinct from no digit. */
static int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
static unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

/* Returns the error it stores, so callers can end with it directly. The reason is kept as a
   pointer and must outlive its use. */
static int fail(h1_state* s, int error, const char* pos, const char* reason) {
  s->error = error;
  s->error_pos = pos;
  s->reason = reason;
  return error;
}

/* A callback asked to stop: a pause or an error of its own. */
static int stop(h1_state* s, int rc, const char* pos) {
  /* Negative results are folded into one error; positive ones are stored as they are and come back
     from h1_execute. */
  if (rc < 0) return fail(s, H1_ERR_CALLBACK_FAILED, pos, "a callback failed");
  s->error = rc;
  s->error_pos = pos;
  /* For these three codes the reason is left alone, so a text the callback gave through
     h1_set_reason survives. */
  if (rc != H1_PAUSED && rc != H1_ERR_USER && rc != H1_PAUSED_UPGRADE)
    s->reason = "a callback stopped the parser";
  return rc;
}

static int call(h1_state* s, h1_cb cb) { return cb ? cb(s) : 0; }
static int call_data(h1_state* s, h1_data_cb cb, const char* p, size_t n) { return cb ? cb(s, p, n) : 0; }

/* Runs at the first byte of a message, not at the end of the one before, so the method, status and
   flags of a finished message can still be read until the next begins. It empties tok_buf, so it
   has to run before the first method byte is stored. */
static void begin_message(h1_state* s) {
  s->method = 0;
  s->http_major = 0;
  s->http_minor = 0;
  s->upgrade = 0;
  s->status_code = 0;
  s->content_length = 0;
  s->in_trailers = 0;
  s->flags = 0;
  s->cl_value = 0;
  s->cl_parsed = 0;
  s->tok_len = 0;
  s->const_idx = 0;
}

/* The word must be in lower case, as value_byte stores it that way. A coding with parameters still
   matches by its name, as TOK_PARAM is accepted here. */
static int token_is(const h1_state* s, const char* word) {
  size_t n = strlen(word);
  return s->tok_state != TOK_BAD && s->tok_len == n && memcmp(s->tok_buf, word, n) == 0;
}

/* The end of one element of a Transfer-Encoding or Connection list. */
static void end_token(h1_state* s) {
  /* Empty elements, as in "a,,b", are skipped without touching the flags. */
  if (s->tok_len == 0 && s->tok_state != TOK_BAD) {
    s->tok_state = TOK_IN;
    return;
  }
  if (s->header_kind == HK_TRANSFER_ENCODING) {
    /* Any coding after chunked marks it as not last: "gzip, chunked" ends with F_TE_CHUNKED alone,
       while "chunked, gzip" and "chunked, chunked" set F_TE_CHUNKED_NOT_LAST. The flags outlive
       the header line, so codings spread over several lines are judged as one list. */
    if (s->flags & F_TE_CHUNKED) s->flags |= F_TE_CHUNKED_NOT_LAST;
    if (token_is(s, "chunked"))
      s->flags |= F_TE_CHUNKED;
    else
      s->flags &= ~F_TE_CHUNKED;
  } else if (s->header_kind == HK_CONNECTION) {
    if (token_is(s, "close")) s->flags |= F_CONN_CLOSE;
    if (token_is(s, "keep-alive")) s->flags |= F_CONN_KEEP_ALIVE;
    if (token_is(s, "upgrade")) s->flags |= F_CONN_UPGRADE;
  }
  s->tok_len = 0;
  s->tok_state = TOK_IN;
}

static void classify_header(h1_state* s) {
  s->header_kind = HK_OTHER;
  s->tok_len = 0;
  s->tok_state = TOK_IN;
  /* Trailer fields stay HK_OTHER, so they cannot change the framing or the connection flags. A
     name that fills the buffer may have been cut off and is not compared; the buffer must
     therefore be longer than the 17 letters of transfer-encoding. */
  if (s->in_trailers || s->name_len >= sizeof(s->name_buf)) return;
  const char* n = s->name_buf;
  size_t len = s->name_len;
  if (len == 14 && memcmp(n, "content-length", 14) == 0) {
    s->header_kind = HK_CONTENT_LENGTH;
  } else if (len == 17 && memcmp(n, "transfer-encoding", 17) == 0) {
    s->header_kind = HK_TRANSFER_ENCODING;
    /* Set by the name alone, so a Transfer-Encoding header with an empty value still counts as
       present. */
    s->flags |= F_TE_PRESENT;
  } else if (len == 10 && memcmp(n, "connection", 10) == 0) {
    s->header_kind = HK_CONNECTION;
  } else if (len == 7 && memcmp(n, "upgrade", 7) == 0) {
    s->header_kind = HK_UPGRADE;
    s->flags |= F_HAS_UPGRADE;
  }
}

/* One byte of a header value, for the headers that decide framing. */
static int value_byte(h1_state* s, unsigned char c) {
  switch (s->header_kind) {
    case HK_CONTENT_LENGTH:
      if (c >= '0' && c <= '9') {
        /* White space before the value never gets here, so F_CL_WS means a space after the digits,
           and another digit, as in "12 3", is refused. The limit leaves room for ten times the
           number plus 9 without wrapping. */
        if ((s->flags & F_CL_WS) || s->cl_parsed > (UINT64_MAX - 9) / 10) return H1_ERR_INVALID_CONTENT_LENGTH;
        s->cl_parsed = s->cl_parsed * 10 + (c - '0');
        s->flags |= F_CL_DIGIT;
      } else if (c == ' ' || c == '\t') {
        s->flags |= F_CL_WS;
      } else {
        return H1_ERR_INVALID_CONTENT_LENGTH;
      }
      return 0;
    case HK_TRANSFER_ENCODING:
    case HK_CONNECTION:
      if (c == ',') {
        end_token(s);
      } else if (c == ';' && s->header_kind == HK_TRANSFER_ENCODING) {
        /* What follows the semicolon is not stored, so the coding name before it is what end_token
           compares. In a Connection value the semicolon is an ordinary character. */
        if (s->tok_state != TOK_BAD) s->tok_state = TOK_PARAM;
      } else if (c == ' ' || c == '\t') {
        /* White space before the word is ignored; after it, only a separator or the end may
           follow. */
        if (s->tok_state == TOK_IN && s->tok_len > 0) s->tok_state = TOK_AFTER_WS;
      } else if (s->tok_state == TOK_AFTER_WS) {
        /* Two words without a comma, as in "chunked x", make the element match nothing. */
        s->tok_state = TOK_BAD;
      } else if (s->tok_state == TOK_IN) {
        /* An element too long for the buffer is marked bad instead of being cut, since a cut one
           could equal a known word. */
        if (s->tok_len >= sizeof(s->tok_buf))
          s->tok_state = TOK_BAD;
        else
          s->tok_buf[s->tok_len++] = (char)lower(c);
      }
      return 0;
    default:
      return 0;
  }
}

static int value_end(h1_state* s) {
  switch (s->header_kind) {
    case HK_CONTENT_LENGTH:
      /* Refuses a Content-Length value without a digit, such as an empty one. */
      if (!(s->flags & F_CL_DIGIT)) return H1_ERR_INVALID_CONTENT_LENGTH;
      /* A repeated header is accepted when it gives the same number: 5 and 5 pass, 5 and 6 do not. */
      if ((s->flags & F_CL_PRESENT) && s->cl_value != s->cl_parsed) return H1_ERR_INVALID_CONTENT_LENGTH;
      s->cl_value = s->cl_parsed;
      s->cl_parsed = 0;
      /* Clears the marks of this value so that a second Content-Length line starts afresh. */
      s->flags = (uint16_t)((s->flags | F_CL_PRESENT) & ~(F_CL_DIGIT | F_CL_WS));
      return 0;
    case HK_TRANSFER_ENCODING:
    case HK_CONNECTION:
      /* The last element has no comma behind it, so the end of the line closes it. */
      end_token(s);
      return 0;
    default:
      return 0;
  }
}

static const char* value_error_reason(int error) {
  return error == H1_ERR_INVALID_CONTENT_LENGTH ? "invalid Content-Length" : "invalid header value";
}

/* Decides the framing of the body once the head is complete; returns an
 * error number or 0. */
static int check_framing(h1_state* s) {
  if (s->flags & F_TE_PRESENT) {
    /* The two headers would give two different ends of the body, so a message with both is refused
       instead of choosing one. */
    if (s->flags & F_CL_PRESENT) return H1_ERR_UNEXPECTED_CONTENT_LENGTH;
    if (s->flags & F_TE_CHUNKED_NOT_LAST) return H1_ERR_INVALID_TRANSFER_ENCODING;
    /* A request body cannot run to the end of the connection, as the sender still awaits an
       answer; without chunked as the final coding its end would be unknown. A response may do so. */
    if (s->kind == H1_REQUEST && !(s->flags & F_TE_CHUNKED)) return H1_ERR_INVALID_TRANSFER_ENCODING;
  }
  return 0;
}

void h1_init(h1_state* s, int kind, const h1_callbacks* callbacks) {
  /* The user's pointer is carried over the memset, so it must be set before this call or assigned
     after it. The lenient switches are cleared and have to be set afterwards. The callback table
     is kept by pointer and must live as long as the parser. */
  void* data = s->data;
  memset(s, 0, sizeof(*s));
  s->data = data;
  s->kind = (uint8_t)kind;
  s->cb = callbacks;
  s->state = S_START;
  s->reason = "";
}

/* Leaves the enclosing function when a callback returns non-zero. The state must already be the
   next one, and the position the first byte the caller has to pass in again. */
#define STOP_IF(rc_expr, pos)                  \
  do {                                         \
    int rc_ = (rc_expr);                       \
    if (rc_ != 0) return stop(s, rc_, (pos));  \
  } while (0)
#define FAIL(error, reason) return fail(s, (error), p, (reason))

int h1_execute(h1_state* s, const char* data, size_t len) {
  const char* p = data;
  const char* end = data + len;
  const char* mark = NULL;
  const h1_callbacks* cb = s->cb;

  /* Errors and pauses persist: nothing is consumed, so the position is the start of this input. */
  if (s->error != 0) {
    s->error_pos = data;
    return s->error;
  }
  /* A span left open by the last call continues at the first byte of this input; its earlier part
     was reported when that call ended. Callbacks can therefore get one URL or value in several
     pieces. */
  if (s->state == S_URL || s->state == S_REASON || s->state == S_FIELD || s->state == S_VALUE) mark = p;

  for (;;) {
    /* States that need no byte still run at the end of the input, so a message is reported
       complete with its last byte and not when more data arrives. */
    if (s->state < S_PSEUDO && p == end) break;
    unsigned char c = p < end ? (unsigned char)*p : 0;
    switch (s->state) {
      case S_START:
        /* Empty lines before a message are skipped; S_LF leads back here and no message has begun
           yet. */
        if (c == '\r') {
          s->state = S_LF;
          s->next_after_lf = S_START;
          p++;
          break;
        }
        if (c == '\n') FAIL(H1_ERR_INVALID_LINE_ENDING, "LF without CR");
        if (s->kind == H1_REQUEST) {
          if (!is_tchar(c)) FAIL(H1_ERR_INVALID_METHOD, "invalid method");
          begin_message(s);
          s->tok_buf[s->tok_len++] = (char)c;
          s->state = S_METHOD;
        } else {
          if (c != 'H') FAIL(H1_ERR_INVALID_CONSTANT, "expected HTTP/");
          begin_message(s);
          /* The H is already matched, so S_VERSION goes on with the second letter of the constant. */
          s->const_idx = 1;
          s->state = S_VERSION;
        }
        p++;
        STOP_IF(call(s, cb->on_message_begin), p);
        break;

      case S_METHOD:
        if (c == ' ') {
          int m;
          for (m = 0; m < METHOD_COUNT; m++) {
            /* Comparing the lengths first keeps a prefix from matching. The case counts: "get" is
               not found and ends as an unknown method. */
            if (strlen(kMethods[m]) == s->tok_len && memcmp(kMethods[m], s->tok_buf, s->tok_len) == 0) break;
          }
          if (m == METHOD_COUNT) FAIL(H1_ERR_INVALID_METHOD, "unknown method");
          s->method = (uint8_t)m;
          s->tok_len = 0;
          s->state = S_URL_START;
        } else if (is_tchar(c) && s->tok_len < sizeof(s->tok_buf)) {
          s->tok_buf[s->tok_len++] = (char)c;
        } else {
          FAIL(H1_ERR_INVALID_METHOD, "invalid method");
        }
        p++;
        break;

      case S_URL_START:
        if (!is_url_char(c)) FAIL(H1_ERR_INVALID_URL, "invalid URL");
        mark = p;
        s->state = S_URL;
        p++;
        break;

      case S_URL:
        if (is_url_char(c)) {
          /* A run of plain characters goes in one step. */
          for (p++; p < end && is_url_char((unsigned char)*p); p++) {
          }
          break;
        }
        if (c == ' ') {
          /* The next state is set and the mark dropped before the callback, so a pause there
             resumes behind the space without reporting the URL again. */
          s->state = S_VERSION;
          s->const_idx = 0;
          const char* from = mark;
          mark = NULL;
          STOP_IF(call_data(s, cb->on_url, from, (size_t)(p - from)), p + 1);
        } else if (!is_url_char(c)) {
          /* A line end right after the URL means the request has no version, which gets its own
             error. */
          FAIL(c == '\r' || c == '\n' ? H1_ERR_INVALID_VERSION : H1_ERR_INVALID_URL,
               c == '\r' || c == '\n' ? "missing HTTP version" : "invalid URL");
        }
        p++;
        break;

      case S_VERSION:
        /* const_idx lives in the state, so the constant may be split between two inputs. */
        if (c != (unsigned char)"HTTP/"[s->const_idx]) FAIL(H1_ERR_INVALID_CONSTANT, "expected HTTP/");
        if (++s->const_idx == 5) s->state = S_VERSION_MAJOR;
        p++;
        break;

      case S_VERSION_MAJOR:
        if (c != '1') FAIL(H1_ERR_INVALID_VERSION, "unsupported HTTP version");
        s->http_major = 1;
        s->state = S_VERSION_DOT;
        p++;
        break;

      case S_VERSION_DOT:
        if (c != '.') FAIL(H1_ERR_INVALID_VERSION, "invalid HTTP version");
        s->state = S_VERSION_MINOR;
        p++;
        break;

      case S_VERSION_MINOR:
        if (c < '0' || c > '9') FAIL(H1_ERR_INVALID_VERSION, "invalid HTTP version");
        s->http_minor = (uint8_t)(c - '0');
        s->state = s->kind == H1_REQUEST ? S_REQUEST_LINE_END : S_STATUS_SP;
        p++;
        break;

      case S_REQUEST_LINE_END:
        if (c != '\r') FAIL(c == '\n' ? H1_ERR_INVALID_LINE_ENDING : H1_ERR_INVALID_VERSION, "expected CRLF after the version");
        s->state = S_LF;
        /* Each CR stores what follows its LF, which lets one S_LF state serve the line ends of
           heads, chunks and trailers. */
        s->next_after_lf = S_HEADER_START;
        p++;
        break;

      case S_STATUS_SP:
        if (c != ' ') FAIL(H1_ERR_INVALID_STATUS, "expected a space before the status");
        s->state = S_STATUS;
        s->const_idx = 0;
        p++;
        break;

      case S_STATUS:
        if (c < '0' || c > '9') FAIL(H1_ERR_INVALID_STATUS, "invalid status code");
        /* Builds the number from exactly three digits, 2, 20, 204; one below 100, such as 099, is
           refused at the third. */
        s->status_code = (uint16_t)(s->status_code * 10 + (c - '0'));
        if (++s->const_idx == 3) {
          if (s->status_code < 100) FAIL(H1_ERR_INVALID_STATUS, "invalid status code");
          s->state = S_STATUS_AFTER;
        }
        p++;
        break;

      case S_STATUS_AFTER:
        /* The reason phrase and the space before it may both be missing. */
        if (c == ' ') {
          s->state = S_REASON_START;
        } else if (c == '\r') {
          s->state = S_LF;
          s->next_after_lf = S_HEADER_START;
        } else {
          FAIL(c == '\n' ? H1_ERR_INVALID_LINE_ENDING : H1_ERR_INVALID_STATUS, "invalid status line");
        }
        p++;
        break;

      case S_REASON_START:
      case S_REASON:
        if (c == '\r') {
          /* Noted before the state is overwritten: on_status runs only if a phrase was begun, so
             an empty one is not reported. */
          int was_open = s->state == S_REASON;
          s->state = S_LF;
          s->next_after_lf = S_HEADER_START;
          if (was_open) {
            const char* from = mark;
            mark = NULL;
            STOP_IF(call_data(s, cb->on_status, from, (size_t)(p - from)), p + 1);
          }
        } else if (c == '\n') {
          FAIL(H1_ERR_INVALID_LINE_ENDING, "LF without CR");
        } else if (!is_value_char(c)) {
          FAIL(H1_ERR_INVALID_REASON, "invalid reason phrase");
        } else if (s->state == S_REASON_START) {
          mark = p;
          s->state = S_REASON;
        }
        p++;
        break;

      case S_LF:
        if (c != '\n') FAIL(H1_ERR_INVALID_LINE_ENDING, "CR without LF");
        s->state = s->next_after_lf;
        p++;
        break;

      case S_HEADER_START:
        if (c == '\r') {
          s->state = S_LF;
          /* The empty line ends either the head or the trailers; both share the header states, and
             in_trailers tells them apart. */
          s->next_after_lf = s->in_trailers ? S_TRAILERS_DONE : S_HEADERS_DONE;
        } else if (c == ' ' || c == '\t') {
          FAIL(H1_ERR_LINE_FOLDING, "line folding or white space before a header");
        } else if (c == '\n') {
          FAIL(H1_ERR_INVALID_LINE_ENDING, "LF without CR");
        } else if (is_tchar(c)) {
          mark = p;
          s->name_len = 0;
          s->name_buf[s->name_len++] = (char)lower(c);
          s->state = S_FIELD;
        } else {
          FAIL(H1_ERR_INVALID_HEADER_TOKEN, "invalid header name");
        }
        p++;
        break;

      case S_FIELD:
        if (c == ':') {
          /* The kind must be known before the first value byte arrives, and name_buf is complete
             only at the colon. */
          classify_header(s);
          s->state = S_VALUE_START;
          const char* from = mark;
          mark = NULL;
          STOP_IF(call_data(s, cb->on_header_field, from, (size_t)(p - from)), p + 1);
        } else if (is_tchar(c)) {
          /* The name is kept in lower case only as far as the framing
           * headers need it; the rest of the run goes in one step. */
          for (; p < end && is_tchar((unsigned char)*p); p++) {
            if (s->name_len < sizeof(s->name_buf)) s->name_buf[s->name_len++] = (char)lower(*p);
          }
          break;
        } else {
          FAIL(H1_ERR_INVALID_HEADER_TOKEN, "invalid header name");
        }
        p++;
        break;

      case S_VALUE_START:
      case S_VALUE:
        if (c == '\r') {
          /* The value is judged before its last piece is reported, so an invalid length stops
             here; earlier pieces may already have gone out when the input was split. */
          int err = value_end(s);
          if (err) FAIL(err, value_error_reason(err));
          const char* from = s->state == S_VALUE ? mark : p;
          mark = NULL;
          s->state = S_LF;
          s->next_after_lf = S_HEADER_START;
          /* An empty value is still reported, so fields and values pair. */
          STOP_IF(call_data(s, cb->on_header_value, from, (size_t)(p - from)), p + 1);
          p++;
          break;
        }
        if (c == '\n') FAIL(H1_ERR_INVALID_LINE_ENDING, "LF without CR");
        /* The lenient switch admits other control characters, but CR and LF were dealt with above
           and still end or break the line. */
        if (!is_value_char(c) && !(s->lenient & L_HEADERS)) FAIL(H1_ERR_INVALID_HEADER_VALUE, "invalid header value");
        if (s->state == S_VALUE_START) {
          /* Leading white space is left out of the reported value. White space at the end is not
             trimmed and is part of it. */
          if (c == ' ' || c == '\t') {
            p++;
            break;
          }
          mark = p;
          s->state = S_VALUE;
        }
        if (s->header_kind == HK_OTHER) {
          /* Only the framing headers look at their bytes: the others' runs
           * of valid characters go in one step. */
          for (p++; p < end && is_value_char((unsigned char)*p); p++) {
          }
          break;
        }
        {
          int err = value_byte(s, c);
          if (err) FAIL(err, value_error_reason(err));
        }
        p++;
        break;

      case S_HEADERS_DONE: {
        /* Checked before the callback, so on_headers_complete does not run for a head with
           contradictory framing. */
        int err = check_framing(s);
        if (err)
          return fail(s, err, p,
                      err == H1_ERR_UNEXPECTED_CONTENT_LENGTH ? "Content-Length with Transfer-Encoding"
                                                              : "invalid Transfer-Encoding");
        /* A request needs both the Upgrade header and the upgrade option in Connection, unless it
           is a CONNECT; for a response the status 101 decides. */
        if (s->kind == H1_REQUEST)
          s->upgrade = s->method == METHOD_CONNECT ||
                       ((s->flags & F_HAS_UPGRADE) && (s->flags & F_CONN_UPGRADE));
        else
          s->upgrade = s->status_code == 101;
        /* A response that runs to the end of the connection cannot keep it
         * open, and the head-complete callback asks that already. */
        if (s->kind == H1_RESPONSE && !(s->flags & F_TE_CHUNKED) &&
            ((s->flags & F_TE_PRESENT) || !(s->flags & F_CL_PRESENT)) &&
            !(s->status_code / 100 == 1 || s->status_code == 204 || s->status_code == 304))
          s->flags |= F_EOF_BODY;
        /* A result of 1 means that no body follows, as after a HEAD request, and 2 means the same
           plus an upgrade; other non-zero results stop the parser. */
        int rc = call(s, cb->on_headers_complete);
        int no_body = rc == 1 || rc == 2;
        /* Without a body nothing runs to the end of the connection, so it may be kept open after
           all. */
        if (no_body) s->flags &= ~F_EOF_BODY;
        if (rc == 2) s->upgrade = 1;
        if (s->kind == H1_REQUEST) {
          no_body = no_body || s->method == METHOD_CONNECT;
        } else {
          no_body = no_body || s->status_code / 100 == 1 || s->status_code == 204 || s->status_code == 304;
        }
        /* The order settles precedence: no body at all, then chunked, then another coding up to
           the end of the connection, then the length. With none of these a request has no body,
           while a response runs to the end. */
        if (no_body) {
          s->state = S_MESSAGE_DONE;
        } else if (s->flags & F_TE_CHUNKED) {
          s->state = S_CHUNK_SIZE_START;
        } else if (s->flags & F_TE_PRESENT) {
          s->state = S_BODY_EOF;
        } else if (s->flags & F_CL_PRESENT) {
          s->content_length = s->cl_value;
          s->state = s->cl_value ? S_BODY_FIXED : S_MESSAGE_DONE;
        } else if (s->kind == H1_REQUEST) {
          s->state = S_MESSAGE_DONE;
        } else {
          s->state = S_BODY_EOF;
        }
        /* The state was chosen above, so a pause from the callback resumes in the body and does
           not call it a second time. */
        if (rc != 1 && rc != 2) STOP_IF(rc, p);
        break;
      }

      case S_BODY_FIXED:
      case S_CHUNK_DATA: {
        size_t n = (size_t)(end - p);
        /* Takes no more than the body or chunk still needs. With 10 bytes due and 4 at hand, 4 are
           reported and 6 stay in content_length for the next call. */
        if (n > s->content_length) n = (size_t)s->content_length;
        s->content_length -= n;
        if (s->content_length == 0) s->state = s->state == S_BODY_FIXED ? S_MESSAGE_DONE : S_CHUNK_DATA_END;
        /* Moved on before the callback, so the stop position lies behind the data just reported. */
        p += n;
        STOP_IF(call_data(s, cb->on_body, p - n, n), p);
        break;
      }

      case S_BODY_EOF: {
        const char* from = p;
        /* Has no end of its own: each input is passed on whole until h1_finish closes the message. */
        p = end;
        STOP_IF(call_data(s, cb->on_body, from, (size_t)(end - from)), p);
        break;
      }

      case S_CHUNK_SIZE_START:
      case S_CHUNK_SIZE: {
        int h = hex_value(c);
        if (h >= 0) {
          if (s->state == S_CHUNK_SIZE_START) s->content_length = 0;
          /* Below 2^59 another digit keeps the size under 2^63, so multiplying by 16 cannot wrap.
             "1a" gives 1, then 1 * 16 + 10 = 26. */
          if (s->content_length >> 59) FAIL(H1_ERR_INVALID_CHUNK_SIZE, "chunk size too large");
          s->content_length = s->content_length * 16 + (uint64_t)h;
          s->state = S_CHUNK_SIZE;
        } else if (s->state == S_CHUNK_SIZE_START) {
          FAIL(H1_ERR_INVALID_CHUNK_SIZE, "invalid chunk size");
        } else if (c == ';') {
          s->state = S_CHUNK_EXT;
        } else if (c == '\r') {
          s->state = S_LF;
          s->next_after_lf = S_CHUNK_HEADER_DONE;
        } else if ((c == ' ' || c == '\t') && (s->lenient & L_CHUNKED_LENGTH)) {
          s->state = S_CHUNK_SIZE_WS;
        } else {
          FAIL(H1_ERR_INVALID_CHUNK_SIZE, "invalid chunk size");
        }
        p++;
        break;
      }

      case S_CHUNK_SIZE_WS:
        /* After the white space no digit may follow, so "5 5" is refused and not read as 55. */
        if (c == ';') {
          s->state = S_CHUNK_EXT;
        } else if (c == '\r') {
          s->state = S_LF;
          s->next_after_lf = S_CHUNK_HEADER_DONE;
        } else if (c != ' ' && c != '\t') {
          FAIL(H1_ERR_INVALID_CHUNK_SIZE, "invalid chunk size");
        }
        p++;
        break;

      case S_CHUNK_EXT:
        /* Extensions are checked for control characters and dropped; no callback sees them. */
        if (c == '\r') {
          s->state = S_LF;
          s->next_after_lf = S_CHUNK_HEADER_DONE;
        } else if (c == '\n') {
          FAIL(H1_ERR_INVALID_LINE_ENDING, "LF without CR");
        } else if (c != '\t' && (c < 0x20 || c == 0x7f)) {
          FAIL(H1_ERR_INVALID_CHUNK, "invalid chunk extension");
        }
        p++;
        break;

      case S_CHUNK_DATA_END:
        if (c != '\r') FAIL(H1_ERR_INVALID_CHUNK, "expected CRLF after chunk data");
        s->state = S_LF;
        s->next_after_lf = S_CHUNK_DONE;
        p++;
        break;

      case S_CHUNK_HEADER_DONE:
        /* A size of 0 is the last chunk: trailers follow instead of data. on_chunk_header runs for
           it too, and its on_chunk_complete comes after the trailers. */
        if (s->content_length == 0) {
          s->in_trailers = 1;
          s->state = S_HEADER_START;
        } else {
          s->state = S_CHUNK_DATA;
        }
        STOP_IF(call(s, cb->on_chunk_header), p);
        break;

      case S_CHUNK_DONE:
        s->state = S_CHUNK_SIZE_START;
        STOP_IF(call(s, cb->on_chunk_complete), p);
        break;

      case S_TRAILERS_DONE:
        s->state = S_MESSAGE_DONE;
        STOP_IF(call(s, cb->on_chunk_complete), p);
        break;

      case S_MESSAGE_DONE: {
        int upgraded = s->upgrade;
        /* An upgrade goes before the question of keeping the connection. Otherwise the next
           message may start, or S_CLOSED refuses any further byte; input that ends here is no
           error. */
        if (upgraded)
          s->state = S_UPGRADED;
        else if (h1_should_keep_alive(s) || (s->lenient & L_KEEP_ALIVE))
          s->state = S_START;
        else
          s->state = S_CLOSED;
        STOP_IF(call(s, cb->on_message_complete), p);
        break;
      }

      case S_UPGRADED:
        /* The position is the first byte of the new protocol, for the caller to take over. The
           pause lasts until h1_resume_after_upgrade, as h1_resume does not clear it. */
        s->error = H1_PAUSED_UPGRADE;
        s->error_pos = p;
        s->reason = "paused at a protocol upgrade";
        return H1_PAUSED_UPGRADE;

      case S_CLOSED:
        FAIL(H1_ERR_CLOSED_CONNECTION, "data after a message that closes the connection");

      default:
        FAIL(H1_ERR_INTERNAL, "internal state error");
    }
  }

  /* Spans point into the caller's buffer, which may be gone by the next call, so the open part is
     reported now. The state stays, and the next call goes on with the same span. */
  if (mark != NULL && mark < end) {
    h1_data_cb span = s->state == S_URL      ? cb->on_url
                      : s->state == S_REASON ? cb->on_status
                      : s->state == S_FIELD  ? cb->on_header_field
                                             : cb->on_header_value;
    STOP_IF(call_data(s, span, mark, (size_t)(end - mark)), end);
  }
  s->error_pos = end;
  return 0;
}

int h1_finish(h1_state* s) {
  if (s->error != 0) {
    /* There is no input here that a position could point into. */
    s->error_pos = NULL;
    return s->error;
  }
  switch (s->state) {
    case S_START:
    case S_CLOSED:
    case S_UPGRADED:
      return 0;
    case S_BODY_EOF:
      /* For this kind of body the end of the input is the regular end of the message. The state
         changes first, so a second h1_finish does not report it again. */
      s->state = S_CLOSED;
      STOP_IF(call(s, s->cb->on_message_complete), NULL);
      return 0;
    default:
      return fail(s, H1_ERR_INVALID_EOF_STATE, NULL, "the input ended inside a message");
  }
}

/* Takes hold when h1_execute is next called; the running loop does not look at s->error. A
   callback that wants to stop at once returns H1_PAUSED instead. An error already set is kept. */
void h1_pause(h1_state* s) {
  if (s->error == 0) {
    s->error = H1_PAUSED;
    s->reason = "paused";
  }
}

/* Clears nothing but a pause; real errors stay. Parsing goes on with the bytes from error_pos. */
void h1_resume(h1_state* s) {
  if (s->error == H1_PAUSED) s->error = 0;
}

/* For a caller that stays with HTTP after all: the bytes that follow are read as a new message. */
void h1_resume_after_upgrade(h1_state* s) {
  if (s->error == H1_PAUSED_UPGRADE) {
    s->error = 0;
    s->state = S_START;
  }
}

static void set_lenient(h1_state* s, int flag, int on) {
  s->lenient = (uint8_t)(on ? (s->lenient | flag) : (s->lenient & ~flag));
}
void h1_set_lenient_headers(h1_state* s, int on) { set_lenient(s, L_HEADERS, on); }
void h1_set_lenient_chunked_length(h1_state* s, int on) { set_lenient(s, L_CHUNKED_LENGTH, on); }
void h1_set_lenient_keep_alive(h1_state* s, int on) { set_lenient(s, L_KEEP_ALIVE, on); }

/* Keeps the pointer, not a copy, so the text must stay valid while the reason can be read. */
void h1_set_reason(h1_state* s, const char* reason) { s->reason = reason; }

const char* h1_method_name(int method) {
  return method >= 0 && method < METHOD_COUNT ? kMethods[method] : NULL;
}

/* Answers from the status, method and flags alone, without the result of on_headers_complete, so
   it can be asked inside that callback. It reads cl_value because content_length is filled in only
   afterwards. */
int h1_body_follows(const h1_state* s) {
  if (s->kind == H1_REQUEST) {
    if (s->method == METHOD_CONNECT) return 0;
  } else if (s->status_code / 100 == 1 || s->status_code == 204 || s->status_code == 304) {
    return 0;
  }
  if (s->flags & (F_TE_PRESENT | F_TE_CHUNKED)) return 1;
  if (s->flags & F_CL_PRESENT) return s->cl_value != 0;
  /* With neither header a response runs to the end of the connection, while a request has no body. */
  return s->kind == H1_RESPONSE;
}

/* From HTTP/1.1 on, the connection stays open unless close was given; before that it needs
   keep-alive. The flags hold until the next message begins. */
int h1_should_keep_alive(const h1_state* s) {
  if (s->http_major == 1 && s->http_minor >= 1) {
    if (s->flags & F_CONN_CLOSE) return 0;
  } else if (!(s->flags & F_CONN_KEEP_ALIVE)) {
    return 0;
  }
  /* A body that ran to the end of the connection has used it up, whatever the headers asked for. */
  return !(s->flags & F_EOF_BODY);
}

const char* h1_error_name(int error) {
  switch (error) {
    case H1_OK: return "ERR_HTTP1_OK";
    case H1_ERR_INTERNAL: return "ERR_HTTP1_INTERNAL";
    case H1_ERR_INVALID_METHOD: return "ERR_HTTP1_INVALID_METHOD";
    case H1_ERR_INVALID_URL: return "ERR_HTTP1_INVALID_URL";
    case H1_ERR_INVALID_CONSTANT: return "ERR_HTTP1_INVALID_CONSTANT";
    case H1_ERR_INVALID_VERSION: return "ERR_HTTP1_INVALID_VERSION";
    case H1_ERR_INVALID_STATUS: return "ERR_HTTP1_INVALID_STATUS";
    case H1_ERR_INVALID_HEADER_TOKEN: return "ERR_HTTP1_INVALID_HEADER_TOKEN";
    case H1_ERR_INVALID_HEADER_VALUE: return "ERR_HTTP1_INVALID_HEADER_VALUE";
    case H1_ERR_INVALID_CONTENT_LENGTH: return "ERR_HTTP1_INVALID_CONTENT_LENGTH";
    case H1_ERR_UNEXPECTED_CONTENT_LENGTH: return "ERR_HTTP1_UNEXPECTED_CONTENT_LENGTH";
    case H1_ERR_INVALID_TRANSFER_ENCODING: return "ERR_HTTP1_INVALID_TRANSFER_ENCODING";
    case H1_ERR_INVALID_CHUNK_SIZE: return "ERR_HTTP1_INVALID_CHUNK_SIZE";
    case H1_ERR_INVALID_CHUNK: return "ERR_HTTP1_INVALID_CHUNK";
    case H1_ERR_INVALID_EOF_STATE: return "ERR_HTTP1_INVALID_EOF_STATE";
    case H1_ERR_CLOSED_CONNECTION: return "ERR_HTTP1_CLOSED_CONNECTION";
    case H1_ERR_LINE_FOLDING: return "ERR_HTTP1_LINE_FOLDING";
    case H1_ERR_INVALID_LINE_ENDING: return "ERR_HTTP1_INVALID_LINE_ENDING";
    case H1_ERR_CALLBACK_FAILED: return "ERR_HTTP1_CALLBACK_FAILED";
    case H1_ERR_INVALID_REASON: return "ERR_HTTP1_INVALID_REASON";
    case H1_PAUSED: return "ERR_HTTP1_PAUSED";
    case H1_PAUSED_UPGRADE: return "ERR_HTTP1_PAUSED_UPGRADE";
    case H1_ERR_USER: return "ERR_HTTP1_USER";
    /* Callbacks may return positive codes of their own, which end up here. */
    default: return "ERR_HTTP1_UNKNOWN";
  }
}
