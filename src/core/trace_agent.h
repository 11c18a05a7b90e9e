// TraceAgent: the process-wide owner of the trace controller. While an agent
// is installed, its controller is the one every trace site asks.
#ifndef FESK_CORE_TRACE_AGENT_H_
#define FESK_CORE_TRACE_AGENT_H_

#include <memory>

#include "core/trace_events.h"

namespace fesk {

class TraceAgent {
 public:
  explicit TraceAgent(std::unique_ptr<TracingController> controller)
      : controller_(std::move(controller)) {}
  TracingController* controller() const { return controller_.get(); }

 private:
  std::unique_ptr<TracingController> controller_;
};

// The installed agent, or null. Installing makes its controller current;
// both happen during single-threaded start-up and tear-down.
TraceAgent* ProcessTraceAgent();
void InstallTraceAgent(TraceAgent* agent);

}  // namespace fesk

#endif  // FESK_CORE_TRACE_AGENT_H_
