// The report binding: writing a diagnostic report, getting one as text, and
// the report settings, for lib/internal/process/report.js.
//
//   produceReport(event, trigger, fileName, error) -> the file name used, or
//     "" when the file could not be opened (fileName is used only when it
//     is a string; error is left out when undefined)
//   reportAsText(error) -> an indented report (error used when an object)
//   get/set CompactFlag, OutputDirectory, OutputFileName, OnFatalError:
//     per-process settings, read and written under the options lock
//   get/set Signal, OnSignal, OnUncaughtException, ExcludeNetwork: settings
//     of the caller's isolate, which only the scripts act on (but
//     ExcludeNetwork, which the report itself reads)
//
// Easy to get wrong: the setters are reachable from any program, so their
// arguments are checked here as well as in the module.
#include <mutex>
#include <sstream>
#include <string>

#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/options.h"
#include "core/per_isolate_data.h"
#include "core/value_bytes.h"
#include "diagnostics/diagnostic_report.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr char kTextReportEvent[] = "Report requested by the program";
constexpr char kTextReportTrigger[] = "GetReport";

void ReturnText(const Info& info, const std::string& text) {
  engine::Local<engine::String> result;
  if (engine::String::NewFromUtf8(info.GetIsolate(), text.data(), engine::NewStringType::kNormal,
                                  static_cast<int>(text.size()))
          .ToLocal(&result)) {
    info.GetReturnValue().Set(result);
  }
}

void ProduceReport(const Info& info) {
  CHECK_ARG_COUNT(info, 4);
  engine::Isolate* isolate = info.GetIsolate();
  Environment* env = GetCallerEnvironment(info);
  const std::string event = Utf8Text(isolate, info[0]).ToString();
  const std::string trigger = Utf8Text(isolate, info[1]).ToString();
  const std::string file_name = info[2]->IsString() ? Utf8Text(isolate, info[2]).ToString() : "";
  engine::Local<engine::Value> error = info[3]->IsUndefined() ? engine::Local<engine::Value>() : info[3];
  ReturnText(info, WriteDiagnosticReport(isolate, env, event.c_str(), trigger.c_str(), file_name,
                                         error));
}

void ReportAsText(const Info& info) {
  CHECK_ARG_COUNT(info, 1);
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Value> error =
      info[0]->IsObject() ? info[0] : engine::Local<engine::Value>();
  std::ostringstream text;
  ReportToText(isolate, GetCallerEnvironment(info), kTextReportEvent, kTextReportTrigger, error,
               text);
  ReturnText(info, text.str());
}

// ---- Per-process settings ---------------------------------------------------

template <bool PerProcessOptions::*flag>
void GetProcessFlag(const Info& info) {
  std::lock_guard<std::mutex> lock(OptionsMutex());
  info.GetReturnValue().Set(ProcessOptions().get()->*flag);
}

// The compact flag takes any value's truth; the others want a boolean.
template <bool PerProcessOptions::*flag, bool any_value>
void SetProcessFlag(const Info& info) {
  if (!any_value) CHECK_ARG(info, 0, IsBoolean);
  const bool value = info[0]->BooleanValue(info.GetIsolate());
  std::lock_guard<std::mutex> lock(OptionsMutex());
  ProcessOptions().get()->*flag = value;
}

template <std::string PerProcessOptions::*text>
void GetProcessText(const Info& info) {
  std::string value;
  {
    std::lock_guard<std::mutex> lock(OptionsMutex());
    value = ProcessOptions().get()->*text;
  }
  ReturnText(info, value);
}

template <std::string PerProcessOptions::*text>
void SetProcessText(const Info& info) {
  CHECK_ARG(info, 0, IsString);
  std::string value = Utf8Text(info.GetIsolate(), info[0]).ToString();
  std::lock_guard<std::mutex> lock(OptionsMutex());
  ProcessOptions().get()->*text = std::move(value);
}

// ---- Settings of the caller's isolate ---------------------------------------

std::shared_ptr<PerIsolateOptions> IsolateOptions(const Info& info) {
  return GetCallerEnvironment(info)->isolate_data()->options();
}

void GetSignal(const Info& info) { ReturnText(info, IsolateOptions(info)->reportSignal); }

void SetSignal(const Info& info) {
  CHECK_ARG(info, 0, IsString);
  IsolateOptions(info)->reportSignal = Utf8Text(info.GetIsolate(), info[0]).ToString();
}

template <bool PerIsolateOptions::*flag>
void GetIsolateFlag(const Info& info) {
  info.GetReturnValue().Set(IsolateOptions(info).get()->*flag);
}

template <bool PerIsolateOptions::*flag>
void SetIsolateFlag(const Info& info) {
  CHECK_ARG(info, 0, IsBoolean);
  IsolateOptions(info).get()->*flag = info[0]->BooleanValue(info.GetIsolate());
}

const BindingMember kMembers[] = {
    {"produceReport", ProduceReport},
    {"reportAsText", ReportAsText},
    {"getCompactFlag", GetProcessFlag<&PerProcessOptions::reportCompact>, true},
    {"setCompactFlag", SetProcessFlag<&PerProcessOptions::reportCompact, true>},
    {"getOutputDirectory", GetProcessText<&PerProcessOptions::reportDirectory>, true},
    {"setOutputDirectory", SetProcessText<&PerProcessOptions::reportDirectory>},
    {"getOutputFileName", GetProcessText<&PerProcessOptions::reportFileName>, true},
    {"setOutputFileName", SetProcessText<&PerProcessOptions::reportFileName>},
    {"getSignal", GetSignal, true},
    {"setSignal", SetSignal},
    {"getOnFatalError", GetProcessFlag<&PerProcessOptions::reportOnFatalError>, true},
    {"setOnFatalError", SetProcessFlag<&PerProcessOptions::reportOnFatalError, false>},
    {"getOnSignal", GetIsolateFlag<&PerIsolateOptions::reportOnSignal>, true},
    {"setOnSignal", SetIsolateFlag<&PerIsolateOptions::reportOnSignal>},
    {"getOnUncaughtException", GetIsolateFlag<&PerIsolateOptions::reportUncaughtException>, true},
    {"setOnUncaughtException", SetIsolateFlag<&PerIsolateOptions::reportUncaughtException>},
    {"getExcludeNetwork", GetIsolateFlag<&PerIsolateOptions::reportExcludeNetwork>, true},
    {"setExcludeNetwork", SetIsolateFlag<&PerIsolateOptions::reportExcludeNetwork>},
};

}  // namespace

FESK_BINDING(report, kMembers);

}  // namespace fesk
