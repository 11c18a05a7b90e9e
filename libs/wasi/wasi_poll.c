/* poll_oneoff: waits until a descriptor subscription is ready or the earliest
 * clock subscription is due, with one ppoll over the descriptors and the
 * nearest deadline as its time-out.
 *
 * Every deadline is turned into a point on the monotonic clock when the call
 * starts, so an interrupted wait resumes with what is left. A subscription
 * that cannot be waited on (a closed descriptor, one without the right, an
 * unknown clock) is answered at once with an event carrying its error, and
 * then the call does not wait at all. */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>

#include "wasi_internal.h"

struct waiter {
  uint64_t deadline; /* clock subscriptions: monotonic nanoseconds */
  int poll_index;    /* descriptor subscriptions: the slot in the poll set */
  int answered;      /* an event was made at once */
};

static uint64_t now_ns(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

static int clock_of(uint32_t id, clockid_t* out) {
  static const clockid_t kClocks[] = {CLOCK_REALTIME, CLOCK_MONOTONIC, CLOCK_PROCESS_CPUTIME_ID,
                                      CLOCK_THREAD_CPUTIME_ID};
  if (id >= sizeof kClocks / sizeof kClocks[0]) return 0;
  *out = kClocks[id];
  return 1;
}

static void add_event(fwasi_event* out, uint32_t* count, const fwasi_subscription* sub,
                      fwasi_errno error) {
  fwasi_event* event = &out[(*count)++];
  memset(event, 0, sizeof *event);
  event->userdata = sub->userdata;
  event->type = sub->type;
  event->error = error;
}

fwasi_errno fwasi_poll_oneoff(fwasi* w, const fwasi_subscription* in, fwasi_event* out,
                              uint32_t count, uint32_t* nevents) {
  if (count == 0) return FWASI_EINVAL;
  struct waiter* waiters = fwasi_zalloc(w, count, sizeof *waiters);
  struct pollfd* polls = fwasi_zalloc(w, count, sizeof *polls);
  if (waiters == NULL || polls == NULL) {
    fwasi_free(w, waiters);
    fwasi_free(w, polls);
    return FWASI_ENOMEM;
  }
  uint64_t start = now_ns(CLOCK_MONOTONIC);
  uint64_t nearest = UINT64_MAX;
  uint32_t events = 0;
  int poll_count = 0;
  for (uint32_t i = 0; i < count; i++) {
    const fwasi_subscription* sub = &in[i];
    waiters[i].poll_index = -1;
    if (sub->type == FWASI_EVENTTYPE_CLOCK) {
      clockid_t clock;
      if (!clock_of(sub->clock_id, &clock)) {
        add_event(out, &events, sub, FWASI_EINVAL);
        waiters[i].answered = 1;
        continue;
      }
      uint64_t wait = sub->timeout;
      if (sub->clock_flags & FWASI_SUBSCRIPTION_CLOCK_ABSTIME) {
        uint64_t now = now_ns(clock);
        wait = sub->timeout > now ? sub->timeout - now : 0;
      }
      waiters[i].deadline = wait > UINT64_MAX - start ? UINT64_MAX : start + wait;
      if (waiters[i].deadline < nearest) nearest = waiters[i].deadline;
    } else if (sub->type == FWASI_EVENTTYPE_FD_READ || sub->type == FWASI_EVENTTYPE_FD_WRITE) {
      int reading = sub->type == FWASI_EVENTTYPE_FD_READ;
      fwasi_errno error;
      fwasi_fd* entry =
          fwasi_fd_get(w, sub->fd, reading ? FWASI_RIGHT_FD_READ : FWASI_RIGHT_FD_WRITE, &error);
      if (entry == NULL) {
        add_event(out, &events, sub, error);
        waiters[i].answered = 1;
        continue;
      }
      polls[poll_count].fd = entry->host;
      polls[poll_count].events = reading ? POLLIN : POLLOUT;
      waiters[i].poll_index = poll_count++;
    } else {
      add_event(out, &events, sub, FWASI_EINVAL);
      waiters[i].answered = 1;
    }
  }

  fwasi_errno result = FWASI_ESUCCESS;
  for (;;) {
    struct timespec timeout, *timeout_ptr = NULL;
    uint64_t now = now_ns(CLOCK_MONOTONIC);
    if (events > 0) nearest = now; /* something to report already: only look */
    if (nearest != UINT64_MAX) {
      uint64_t wait = nearest > now ? nearest - now : 0;
      timeout.tv_sec = (time_t)(wait / 1000000000ull);
      timeout.tv_nsec = (long)(wait % 1000000000ull);
      timeout_ptr = &timeout;
    }
    if (ppoll(polls, (nfds_t)poll_count, timeout_ptr, NULL) >= 0) break;
    if (errno != EINTR) {
      result = FWASI_HOST_ERROR();
      break;
    }
  }

  if (result == FWASI_ESUCCESS) {
    uint64_t now = now_ns(CLOCK_MONOTONIC);
    for (uint32_t i = 0; i < count; i++) {
      const fwasi_subscription* sub = &in[i];
      if (waiters[i].answered) continue;
      if (sub->type == FWASI_EVENTTYPE_CLOCK) {
        if (waiters[i].deadline <= now) add_event(out, &events, sub, FWASI_ESUCCESS);
        continue;
      }
      const struct pollfd* p = &polls[waiters[i].poll_index];
      if (p->revents == 0) continue;
      fwasi_errno error = FWASI_ESUCCESS;
      if (p->revents & POLLNVAL) error = FWASI_EBADF;
      add_event(out, &events, sub, error);
      fwasi_event* event = &out[events - 1];
      if (p->revents & POLLHUP) event->flags = FWASI_EVENT_FD_READWRITE_HANGUP;
      int available = 0;
      if (sub->type == FWASI_EVENTTYPE_FD_READ && error == FWASI_ESUCCESS &&
          ioctl(p->fd, FIONREAD, &available) == 0 && available > 0) {
        event->nbytes = (uint64_t)available;
      }
    }
    *nevents = events;
  }
  fwasi_free(w, waiters);
  fwasi_free(w, polls);
  return result;
}
