// What start-up gives the worker area: the body of a worker thread (its
// loop, isolate and environment, from the first step to the last) and the
// parser of a worker's runtime arguments.
#ifndef FESK_STARTUP_WORKER_MAIN_H_
#define FESK_STARTUP_WORKER_MAIN_H_

namespace fesk {

// Installs both; per-process registration calls it once, before any
// environment exists.
void InstallWorkerStartup();

}  // namespace fesk

#endif  // FESK_STARTUP_WORKER_MAIN_H_
