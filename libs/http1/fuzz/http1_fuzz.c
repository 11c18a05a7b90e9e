/* A fuzz target for the HTTP/1 parser. The first byte chooses the kind, the
 * leniency switches and where the input is split in two; the rest is fed to
 * the parser. It aborts when the parser breaks one of its promises: data
 * callbacks see only bytes of the current input, fields and values
 * alternate, and a stop position lies inside the input given. */
#include <stdint.h>
#include <stdlib.h>

#include "http1.h"

struct watch {
  const char* from;
  const char* to;
  int last; /* 0 none, 1 field, 2 value */
};

static void check_span(h1_state* s, const char* p, size_t n) {
  struct watch* w = (struct watch*)s->data;
  if (p < w->from || p + n > w->to) abort();
}
static int on_data(h1_state* s, const char* p, size_t n) {
  check_span(s, p, n);
  return 0;
}
static int on_field(h1_state* s, const char* p, size_t n) {
  struct watch* w = (struct watch*)s->data;
  check_span(s, p, n);
  if (w->last == 2) w->last = 0;
  if (w->last != 0 && w->last != 1) abort();
  w->last = 1;
  return 0;
}
static int on_value(h1_state* s, const char* p, size_t n) {
  struct watch* w = (struct watch*)s->data;
  check_span(s, p, n);
  if (w->last != 1 && w->last != 2) abort();
  w->last = 2;
  return 0;
}
static int on_event(h1_state* s) {
  ((struct watch*)s->data)->last = 0;
  return 0;
}
static int on_headers(h1_state* s) {
  ((struct watch*)s->data)->last = 0;
  /* Now and then answer as to a HEAD request. */
  return s->status_code == 200 && (s->content_length & 1) ? 1 : 0;
}

static const h1_callbacks kCallbacks = {on_event, on_data,    on_data,  on_field, on_value,
                                        on_headers, on_data, on_event, on_event, on_event};

static void feed(h1_state* s, struct watch* w, const char* p, size_t n) {
  w->from = p;
  w->to = p + n;
  for (;;) {
    int rc = h1_execute(s, p, n);
    if (rc == 0) return;
    if (s->error_pos < p || s->error_pos > p + n) abort();
    if (rc != H1_PAUSED) return;
    h1_resume(s);
    n -= (size_t)(s->error_pos - p);
    p = s->error_pos;
  }
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t choice = data[0];
  const char* p = (const char*)data + 1;
  size_t n = size - 1;
  size_t cut = (size_t)choice * n / 256;
  struct watch w = {0, 0, 0};
  h1_state s;
  s.data = &w;
  h1_init(&s, (choice & 1) ? H1_RESPONSE : H1_REQUEST, &kCallbacks);
  h1_set_lenient_headers(&s, choice & 2);
  h1_set_lenient_chunked_length(&s, choice & 4);
  h1_set_lenient_keep_alive(&s, choice & 8);
  feed(&s, &w, p, cut);
  feed(&s, &w, p + cut, n - cut);
  h1_finish(&s);
  return 0;
}
