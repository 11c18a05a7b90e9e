// The kinds of asynchronous resource, by number. The number is a resource's
// provider type; the name is what scripts see in the providers table, what
// a resource's debug lines start with, the name of its debug category and
// the name of its trace events. Every table indexed by provider type has
// exactly these entries, in this order.
//
// The names are ours: upper case, one word per resource kind. Type 0 means
// "no provider"; types 26 (promises) and 56 are used by no native resource.
#ifndef FESK_CORE_PROVIDER_TYPES_H_
#define FESK_CORE_PROVIDER_TYPES_H_

#include <cstdint>

#define FESK_ASYNC_PROVIDER_TYPES(V) \
  V(NONE)                            \
  V(DIRHANDLE)                       \
  V(DNSCHANNEL)                      \
  V(TIMERHISTOGRAM)                  \
  V(FILEHANDLE)                      \
  V(FILEHANDLECLOSEREQ)              \
  V(BLOBCOPYJOB)                     \
  V(FSWATCHER)                       \
  V(FSREQCALLBACK)                   \
  V(FSREQPROMISE)                    \
  V(GETADDRINFOREQ)                  \
  V(GETNAMEINFOREQ)                  \
  V(HEAPSNAPSHOT)                    \
  V(HTTP2SESSION)                    \
  V(HTTP2STREAM)                     \
  V(HTTP2PING)                       \
  V(HTTP2SETTINGS)                   \
  V(HTTP1REQUESTPARSER)              \
  V(HTTP1RESPONSEPARSER)             \
  V(JSSTREAM)                        \
  V(JSDGRAM)                         \
  V(MESSAGEPORT)                     \
  V(PIPECONNECTREQ)                  \
  V(PIPESERVER)                      \
  V(PIPE)                            \
  V(PROCESS)                         \
  V(PROMISE)                         \
  V(DNSQUERY)                        \
  V(SHUTDOWNREQ)                     \
  V(SIGNAL)                          \
  V(STATWATCHER)                     \
  V(STREAMBRIDGE)                    \
  V(TCPCONNECTREQ)                   \
  V(TCPSERVER)                       \
  V(TCP)                             \
  V(TTY)                             \
  V(UDPSENDREQ)                      \
  V(UDP)                             \
  V(SIGINTWATCHDOG)                  \
  V(WORKER)                          \
  V(WORKERHEAPSNAPSHOT)              \
  V(WRITEREQ)                        \
  V(CODECSTREAM)                     \
  V(RANDOMBYTESJOB)                  \
  V(PBKDF2JOB)                       \
  V(KEYPAIRGENJOB)                   \
  V(SECRETKEYGENJOB)                 \
  V(KEYEXPORTJOB)                    \
  V(CIPHERJOB)                       \
  V(DERIVEBITSJOB)                   \
  V(HASHJOB)                         \
  V(RANDOMPRIMEJOB)                  \
  V(CHECKPRIMEJOB)                   \
  V(SCRYPTJOB)                       \
  V(SIGNJOB)                         \
  V(TLSWRAP)                         \
  V(RESERVED)

namespace fesk {

enum AsyncProviderType : int32_t {
#define V(name) PROVIDER_##name,
  FESK_ASYNC_PROVIDER_TYPES(V)
#undef V
  kAsyncProviderTypeCount
};

static_assert(kAsyncProviderTypeCount == 57, "57 provider types");

// The name of a provider type; null outside 0..56.
const char* AsyncProviderName(int32_t type);

}  // namespace fesk

#endif  // FESK_CORE_PROVIDER_TYPES_H_
