/* The add-on side of bench_addon_async: each export times its own run with
 * uv_hrtime and passes the milliseconds to its callback.
 *   works(n, callback): n trivial works queued at once through the add-on
 *     interface; done when the last completion has run.
 *   threadSafe(threads, perThread, callback): each thread makes perThread
 *     non-blocking calls of one thread-safe function (no queue limit) and
 *     lets go; done when the finalizer runs, after every item reached the
 *     loop thread. */
#include <pthread.h>
#include <stdlib.h>
#include <uv.h>

#include "fesk_addon.h"

/* Each exported call allocates one Run, which its callbacks share and Report frees after the
   script callback returns. In Works, Complete counts `remaining` down to zero. In ThreadSafe,
   Produce threads post calls that Count tallies in `delivered`, and Finalize checks the tally once
   the threads have let go. The counters change only in callbacks on the loop thread, so they need
   no lock; the producer threads merely read fields set before they start. */
typedef struct {
  AddonReference callback;
  uint64_t start;
  long remaining;
  long delivered;
  long per_thread;
  AddonThreadSafeFunction function;
  pthread_t threads[16];
  int thread_count;
} Run;

/* Takes the elapsed time before calling the script, so the callback's own work is not counted. The
   callback may start another run, as the benchmark's script does, because that run gets a Run of
   its own. */
static void Report(AddonEnv env, Run* run) {
  AddonValue callback, undefined, elapsed;
  AddonReadReference(env, run->callback, &callback);
  AddonFetchUndefined(env, &undefined);
  AddonMakeDouble(env, (double)(uv_hrtime() - run->start) / 1e6, &elapsed);
  AddonDropReference(env, run->callback);
  AddonCallFunction(env, undefined, callback, 1, &elapsed, NULL);
  free(run);
}

typedef struct {
  Run* run;
  AddonAsyncWork work;
} Work;

static void Execute(AddonEnv env, void* data) {
  (void)env;
  (void)data;
}

static void Complete(AddonEnv env, AddonStatus status, void* data) {
  (void)status;
  Work* work = data;
  Run* run = work->run;
  /* The handle is stored inside `work`, so it must be deleted before the memory holding it is
     freed. */
  AddonDeleteAsyncWork(env, work->work);
  free(work);
  if (--run->remaining == 0) Report(env, run);
}

static Run* Start(AddonEnv env, AddonCallInfo info, long* a, long* b) {
  size_t argc = 3;
  AddonValue argv[3];
  AddonInspectCallInfo(env, info, &argc, argv, NULL, NULL);
  int64_t first = 0, second = 0;
  AddonReadInt64(env, argv[0], &first);
  AddonReadInt64(env, argv[1], &second);
  *a = (long)first;
  *b = (long)second;
  Run* run = calloc(1, sizeof *run);
  /* The callback is the last argument: index 2 when three were passed, otherwise index 1. The
     reference, with a count of 1, keeps it alive after this native call has returned. */
  AddonMakeReference(env, argv[argc == 3 ? 2 : 1], 1, &run->callback);
  run->start = uv_hrtime();
  return run;
}

static AddonValue Works(AddonEnv env, AddonCallInfo info) {
  long n, unused;
  Run* run = Start(env, info, &n, &unused);
  run->remaining = n;
  AddonValue name;
  AddonMakeUtf8String(env, "BenchWork", FESK_ADDON_AUTO_LENGTH, &name);
  for (long i = 0; i < n; i++) {
    Work* work = malloc(sizeof *work);
    work->run = run;
    AddonMakeAsyncWork(env, NULL, name, Execute, Complete, work, &work->work);
    AddonQueueAsyncWork(env, work->work);
  }
  return NULL;
}

static void Count(AddonEnv env, AddonValue function, void* context, void* data) {
  (void)env;
  (void)function;
  (void)data;
  ((Run*)context)->delivered++;
}

static void Finalize(AddonEnv env, void* data, void* context) {
  (void)data;
  Run* run = context;
  /* A producer may still be returning from its release call when this runs. Joining first ensures
     that no thread can touch `run` when Report frees it. */
  for (int i = 0; i < run->thread_count; i++) pthread_join(run->threads[i], NULL);
  if (run->delivered != run->per_thread * run->thread_count) abort();
  Report(env, run);
}

static void* Produce(void* arg) {
  Run* run = arg;
  for (long i = 0; i < run->per_thread; i++) {
    AddonCallThreadSafeFunction(run->function, NULL, AddonCallModeNonblocking);
  }
  /* Each thread gives up its share exactly once, matching the initial thread count passed at
     creation; the last release lets the function finish. */
  AddonReleaseThreadSafeFunction(run->function, AddonReleaseModeRelease);
  return NULL;
}

static AddonValue ThreadSafe(AddonEnv env, AddonCallInfo info) {
  long threads, per_thread;
  Run* run = Start(env, info, &threads, &per_thread);
  run->per_thread = per_thread;
  run->thread_count = (int)threads;
  AddonValue name;
  AddonMakeUtf8String(env, "BenchThreadSafe", FESK_ADDON_AUTO_LENGTH, &name);
  AddonMakeThreadSafeFunction(env, NULL, NULL, name, 0, (size_t)threads, NULL, Finalize, run,
                              Count, &run->function);
  /* Threads start only after `run->function` and the counts are set, since Produce reads them
     without synchronization. */
  for (int i = 0; i < run->thread_count; i++) {
    pthread_create(&run->threads[i], NULL, Produce, run);
  }
  return NULL;
}

static AddonValue Init(AddonEnv env, AddonValue exports) {
  AddonValue function;
  AddonMakeFunction(env, "works", FESK_ADDON_AUTO_LENGTH, Works, NULL, &function);
  AddonPutNamed(env, exports, "works", function);
  AddonMakeFunction(env, "threadSafe", FESK_ADDON_AUTO_LENGTH, ThreadSafe, NULL, &function);
  AddonPutNamed(env, exports, "threadSafe", function);
  return exports;
}

FESK_ADDON_INIT(Init)
