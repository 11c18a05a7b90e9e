// ThreadPoolJob: work for the libuv thread pool, with one operation on a
// pool thread (DoWork) and one afterwards on the environment's loop thread
// (OnWorkDone). A scheduled job counts among the environment's requests in
// flight until OnWorkDone is about to run, so the loop and tear-down see
// pending pool work.
//
// Easy to get wrong: DoWork runs on a pool thread and must touch neither
// the engine nor the environment. A job cancelled before it started still
// gets OnWorkDone, with UV_ECANCELED. The owner (usually an
// AsyncResourceWrap that is also the job) keeps the job alive until then.
#ifndef FESK_CORE_THREAD_POOL_JOB_H_
#define FESK_CORE_THREAD_POOL_JOB_H_

#include <uv.h>

namespace fesk {

class Environment;

class ThreadPoolJob {
 public:
  explicit ThreadPoolJob(Environment* env) : env_(env) { slot_.owner = this; }
  virtual ~ThreadPoolJob() = default;
  ThreadPoolJob(const ThreadPoolJob&) = delete;
  ThreadPoolJob& operator=(const ThreadPoolJob&) = delete;

  void Schedule();
  // Cancels the job if it has not started; it then completes with
  // UV_ECANCELED. False when it is running or done.
  bool Cancel() { return TryCancel() == 0; }
  // The same with libuv's answer: 0, or UV_EBUSY when it cannot be.
  int TryCancel();

  virtual void DoWork() = 0;
  virtual void OnWorkDone(int status) = 0;

  Environment* job_env() const { return env_; }

 private:
  static void RunOnPool(uv_work_t* work);
  static void AfterWork(uv_work_t* work, int status);

  struct Slot {
    uv_work_t work;  // first, so that the request's address is its slot's
    ThreadPoolJob* owner;
  };
  Environment* env_;
  Slot slot_;
};

}  // namespace fesk

#endif  // FESK_CORE_THREAD_POOL_JOB_H_
