// The worker section of a diagnostic report; see worker_reports.h.
#include "diagnostics/worker_reports.h"

#include <uv.h>

#include <memory>
#include <sstream>
#include <utility>

#include "core/assert.h"
#include "core/environment.h"
#include "diagnostics/diagnostic_report.h"

namespace fesk {

namespace {

// What the writer and the workers it asked share: the texts so far and how
// many workers have answered.
struct ReportExchange {
  ReportExchange() {
    CHECK_EQ(uv_mutex_init(&mutex), 0);
    CHECK_EQ(uv_cond_init(&answered_cond), 0);
  }
  ~ReportExchange() {
    uv_cond_destroy(&answered_cond);
    uv_mutex_destroy(&mutex);
  }
  ReportExchange(const ReportExchange&) = delete;
  ReportExchange& operator=(const ReportExchange&) = delete;

  void Answer(std::string text) {
    uv_mutex_lock(&mutex);
    if (!text.empty()) texts.push_back(std::move(text));
    ++answered;
    uv_cond_signal(&answered_cond);
    uv_mutex_unlock(&mutex);
  }

  uv_mutex_t mutex;
  uv_cond_t answered_cond;
  std::vector<std::string> texts;
  size_t answered = 0;
};

// One worker's request. Every copy of the task shares it, so it answers
// (without a text) when the last copy goes unrun.
class ReportRequest {
 public:
  ReportRequest(std::shared_ptr<ReportExchange> exchange, std::string trigger)
      : exchange_(std::move(exchange)), trigger_(std::move(trigger)) {}
  ~ReportRequest() {
    if (!answered_) exchange_->Answer(std::string());
  }
  ReportRequest(const ReportRequest&) = delete;
  ReportRequest& operator=(const ReportRequest&) = delete;

  void Run(Environment* env) {
    if (answered_) return;
    answered_ = true;
    exchange_->Answer(WriteWorkerReport(env, trigger_));
  }

 private:
  std::shared_ptr<ReportExchange> exchange_;
  const std::string trigger_;
  bool answered_ = false;
};

}  // namespace

std::string WriteWorkerReport(Environment* env, const std::string& trigger) {
  std::ostringstream text;
  if (env == nullptr) {
    ReportToText(nullptr, nullptr, kWorkerReportEvent, trigger.c_str(),
                 engine::Local<engine::Value>(), text);
    return text.str();
  }
  engine::HandleScope scope(env->isolate());
  ReportToText(env->isolate(), env, kWorkerReportEvent, trigger.c_str(),
               engine::Local<engine::Value>(), text);
  return text.str();
}

std::vector<std::string> CollectWorkerReports(Environment* env, const char* trigger) {
  auto exchange = std::make_shared<ReportExchange>();
  size_t expected = 0;
  // Every request answers once: run, dropped by a worker without a running
  // environment, or destroyed with the queue of one that ended first.
  for (ChildThread* worker : env->resources().child_workers()) {
    auto request = std::make_shared<ReportRequest>(exchange, trigger);
    worker->QueueInterrupt([request](Environment* worker_env) { request->Run(worker_env); });
    ++expected;
  }
  if (expected == 0) return {};
  uv_mutex_lock(&exchange->mutex);
  while (exchange->answered < expected) uv_cond_wait(&exchange->answered_cond, &exchange->mutex);
  std::vector<std::string> texts = std::move(exchange->texts);
  uv_mutex_unlock(&exchange->mutex);
  return texts;
}

}  // namespace fesk
