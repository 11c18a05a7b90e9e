// The name of an operating-system signal by number, for exit reports of
// child processes.
#ifndef FESK_PROCESS_SIGNAL_NAME_H_
#define FESK_PROCESS_SIGNAL_NAME_H_

namespace fesk {

// "SIGTERM" for 15 and so on over this platform's signal set; "" for any
// other number, 0 and the real-time signals included.
const char* SignalName(int signal);

}  // namespace fesk

#endif  // FESK_PROCESS_SIGNAL_NAME_H_
