// The argument parser's entry points and exit codes.
//
// Options precede the script name and "--" ends them. Every message goes into
// an error list instead of being printed; start-up prints each one after the
// program name and exits with kExitBadArguments, or with kExitBadOptionValue
// for the two checks it makes on the parsed record afterwards.
#ifndef FESK_STARTUP_ARG_PARSER_H_
#define FESK_STARTUP_ARG_PARSER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "startup/option_registry.h"
#include "startup/options.h"

namespace fesk {

constexpr int kExitBadArguments = 9;
constexpr int kExitBadOptionValue = 12;

// OptionRegistry::Parse with ProcessOptionRegistry() or IsolateOptionRegistry().
void ParseProcessArgs(std::vector<std::string>* args, std::vector<std::string>* execArgs,
                      std::vector<std::string>* engineArgs, PerProcessOptions* options,
                      OptionParseMode mode, std::vector<std::string>* errors);
void ParseIsolateArgs(std::vector<std::string>* args, std::vector<std::string>* execArgs,
                      std::vector<std::string>* engineArgs, PerIsolateOptions* options,
                      OptionParseMode mode, std::vector<std::string>* errors);

// The option half of start-up's argument processing: under OptionsMutex(),
// parse in command-line mode, then check the security reverts and the proto
// access mode. Returns 0, kExitBadArguments or kExitBadOptionValue. Handing
// `engineArgs` to the engine (whose refusals are kExitBadArguments too) is
// start-up's next step.
int ParseProcessOptions(PerProcessOptions* options, std::vector<std::string>* args,
                        std::vector<std::string>* execArgs,
                        std::vector<std::string>* engineArgs,
                        std::vector<std::string>* errors);

// "[host]", "host:port", "[host]:port", "port" or "host". A missing port reads
// as 9229, except after a bare ":" (port 0); a port-only text leaves the host
// empty, which HostAndPort::Update reads as "keep the stored host".
HostAndPort ParseHostAndPort(const std::string& text, std::vector<std::string>* errors);
// A decimal port: 0 or 1024 to 65535; the empty text reads as 0. Anything else
// appends an error (the number read is returned either way).
int32_t ParsePort(const std::string& text, std::vector<std::string>* errors);

}  // namespace fesk

#endif  // FESK_STARTUP_ARG_PARSER_H_
