// The worker section of a diagnostic report: every running worker writes
// its own report on its own thread, at the parent's request, and the
// parent embeds the texts in the order they arrive.
//
// Easy to get wrong: the parent waits for an answer from every worker it
// asked, and a worker may end before it gets to the request. The request
// answers for itself when it is destroyed unrun (the worker's queue goes
// with its environment), so such a worker counts as answered, without a
// text, and the parent never waits for ever; also on the fatal-error road.
#ifndef FESK_DIAGNOSTICS_WORKER_REPORTS_H_
#define FESK_DIAGNOSTICS_WORKER_REPORTS_H_

#include <string>
#include <vector>

namespace fesk {

class Environment;

// The event text of a worker's own report.
inline constexpr char kWorkerReportEvent[] = "Worker report";

// Asks each of `env`'s running workers for its report (indented, with
// `trigger`) and waits for all of them; the texts in arrival order.
std::vector<std::string> CollectWorkerReports(Environment* env, const char* trigger);

// The report a worker writes when asked: of `env` (of nothing when null).
std::string WriteWorkerReport(Environment* env, const std::string& trigger);

}  // namespace fesk

#endif  // FESK_DIAGNOSTICS_WORKER_REPORTS_H_
