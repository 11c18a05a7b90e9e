// ThreadPoolJob; see thread_pool_job.h.
#include "core/thread_pool_job.h"

#include "core/assert.h"
#include "core/environment.h"

namespace fesk {

void ThreadPoolJob::Schedule() {
  // Raised before queuing, because AfterWork lowers it once for every queued job, cancelled ones
  // included.
  env_->resources().IncreaseRequestsInFlight();
  CHECK_EQ(uv_queue_work(env_->event_loop(), &slot_.work, RunOnPool, AfterWork), 0);
}

int ThreadPoolJob::TryCancel() { return uv_cancel(reinterpret_cast<uv_req_t*>(&slot_.work)); }

void ThreadPoolJob::RunOnPool(uv_work_t* work) {
  reinterpret_cast<Slot*>(work)->owner->DoWork();
}

void ThreadPoolJob::AfterWork(uv_work_t* work, int status) {
  ThreadPoolJob* job = reinterpret_cast<Slot*>(work)->owner;
  // Done before OnWorkDone, after which this function no longer touches the job, so an override
  // may destroy it.
  job->env_->resources().DecreaseRequestsInFlight();
  job->OnWorkDone(status);
}

}  // namespace fesk
