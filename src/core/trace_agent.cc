// The process-wide trace agent; see trace_agent.h.
#include "core/trace_agent.h"

namespace fesk {

namespace {
TraceAgent* process_agent = nullptr;
}  // namespace

TraceAgent* ProcessTraceAgent() { return process_agent; }

void InstallTraceAgent(TraceAgent* agent) {
  process_agent = agent;
  ReplaceTraceController(agent != nullptr ? agent->controller() : nullptr);
}

}  // namespace fesk
