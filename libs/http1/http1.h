/* An incremental HTTP/1 message parser: bytes go in through h1_execute in
 * pieces of any size, events come out through ten callbacks. It is strict by
 * default (RFC 9112): every framing ambiguity a request could use to smuggle
 * a second message past a proxy is an error, not a guess.
 *
 * Easy to get wrong: data callbacks (URL, status, header field and value,
 * body) may be called several times for one token, once per input piece; the
 * caller concatenates. Only token bytes reach them (no CR, LF, colon or
 * leading white space of a value; trailing white space of a value is passed
 * on). A callback that returns H1_PAUSED stops h1_execute right after the
 * event, with error_pos where the next call must start. */
#ifndef FESK_HTTP1_H
#define FESK_HTTP1_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum h1_kind { H1_REQUEST = 1, H1_RESPONSE = 2 };

/* Error numbers. 21, 22 and 24 are fixed; the rest are ours. */
enum h1_error {
  H1_OK = 0,
  H1_ERR_INTERNAL = 1,
  H1_ERR_INVALID_METHOD = 2,
  H1_ERR_INVALID_URL = 3,
  H1_ERR_INVALID_CONSTANT = 4,
  H1_ERR_INVALID_VERSION = 5,
  H1_ERR_INVALID_STATUS = 6,
  H1_ERR_INVALID_HEADER_TOKEN = 7,
  H1_ERR_INVALID_HEADER_VALUE = 8,
  H1_ERR_INVALID_CONTENT_LENGTH = 9,
  H1_ERR_UNEXPECTED_CONTENT_LENGTH = 10,
  H1_ERR_INVALID_TRANSFER_ENCODING = 11,
  H1_ERR_INVALID_CHUNK_SIZE = 12,
  H1_ERR_INVALID_CHUNK = 13,
  H1_ERR_INVALID_EOF_STATE = 14,
  H1_ERR_CLOSED_CONNECTION = 15,
  H1_ERR_LINE_FOLDING = 16,
  H1_ERR_INVALID_LINE_ENDING = 17,
  H1_ERR_CALLBACK_FAILED = 18,
  H1_ERR_INVALID_REASON = 19,
  H1_PAUSED = 21,
  H1_PAUSED_UPGRADE = 22,
  H1_ERR_USER = 24
};

typedef struct h1_state h1_state;
typedef int (*h1_cb)(h1_state*);
typedef int (*h1_data_cb)(h1_state*, const char* p, size_t n);

/* Each returns 0 to go on, H1_PAUSED to stop right after the event,
 * H1_ERR_USER after setting the reason to "CODE:text", -1 or another error
 * number. on_headers_complete may also return 1 (the message has no body,
 * as the answer to a HEAD request) or 2 (no body, and the connection is
 * upgraded: the answer to CONNECT). A null entry counts as returning 0. */
typedef struct h1_callbacks {
  h1_cb on_message_begin;
  h1_data_cb on_url;
  h1_data_cb on_status;
  h1_data_cb on_header_field;
  h1_data_cb on_header_value;
  h1_cb on_headers_complete;
  h1_data_cb on_body;
  h1_cb on_message_complete;
  h1_cb on_chunk_header;
  h1_cb on_chunk_complete;
} h1_callbacks;

struct h1_state {
  /* Read by users. */
  uint8_t kind;
  uint8_t method; /* index into the method table, see h1_method_name */
  uint8_t http_major;
  uint8_t http_minor;
  uint8_t upgrade;
  uint16_t status_code;
  uint64_t content_length; /* bytes left of the body or current chunk */
  const char* error_pos;   /* where the last h1_execute stopped */
  const char* reason;      /* text of the last error; callbacks may set it */
  void* data;              /* the user's */

  /* Private. */
  const h1_callbacks* cb;
  int error;
  uint8_t state;
  uint8_t next_after_lf;
  uint8_t lenient;
  uint8_t in_trailers;
  uint8_t header_kind;
  uint8_t body_kind;
  uint16_t flags;
  uint8_t name_len;
  uint8_t tok_len;
  uint8_t tok_state;
  uint8_t const_idx;
  char name_buf[24];
  char tok_buf[16];
  uint64_t cl_value;
  uint64_t cl_parsed;
};

/* Resets everything but `data`, which the caller sets first (so zero or
 * assign the state before its first init). */
void h1_init(h1_state* s, int kind, const h1_callbacks* callbacks);
/* Returns 0 when every byte was consumed, else an error number; error_pos
 * then points at the first byte not consumed. An error other than a pause
 * sticks: later calls return it again until h1_init. */
int h1_execute(h1_state* s, const char* p, size_t n);
/* The end of input: completes a body that runs to the end of the
 * connection, or reports an incomplete message. */
int h1_finish(h1_state* s);

void h1_pause(h1_state* s);
void h1_resume(h1_state* s);
void h1_resume_after_upgrade(h1_state* s);

/* Lenient headers: control bytes (but CR and LF) allowed in header values.
 * Lenient chunked length: space and tab allowed after a chunk size.
 * Lenient keep-alive: bytes after a message that closes the connection are
 * parsed as the next message instead of refused. */
void h1_set_lenient_headers(h1_state* s, int on);
void h1_set_lenient_chunked_length(h1_state* s, int on);
void h1_set_lenient_keep_alive(h1_state* s, int on);

void h1_set_reason(h1_state* s, const char* reason);
const char* h1_error_name(int error);
/* The token of a method number, or null. */
const char* h1_method_name(int method);
/* In on_headers_complete: non-zero when the framing of the head says a body
 * follows it (the callback's answer of 1 or 2 may still cut it off); zero
 * when the head is the whole message. */
int h1_body_follows(const h1_state* s);
/* Non-zero when the connection stays open after the current message (valid
 * from headers complete on). */
int h1_should_keep_alive(const h1_state* s);

#ifdef __cplusplus
}
#endif

#endif
