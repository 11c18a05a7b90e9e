// The arguments stored in the executable, which the process entry puts right
// behind the program name so that the option parser reads them first, as if
// the user had typed them before everything else (and the user's own options
// can override them).
//
// There are two kinds: a block of arguments that is always inserted, and one
// extra argument that an environment variable can leave out. In this build
// the block is empty and the extra argument is "--openssl-shared-config":
// fesk reads the default section of the system's OpenSSL configuration,
// unless FESK_OPENSSL_SECTION starts with "fesk_conf", which leaves the
// extra argument out so that fesk reads its own section of that name.
//
// Easy to get wrong: the final array has no terminating null entry (its count
// travels with it), and every string it points at lies in one allocation, in
// array order, each followed by its NUL; both live until the process ends.
#ifndef FESK_STARTUP_STORED_ARGS_H_
#define FESK_STARTUP_STORED_ARGS_H_

#include <cstddef>

namespace fesk {

// NUL-terminated arguments laid end to end, ended by an empty one. At most
// kMaxStoredArguments - 1 of them, so that with the extra one no more than
// kMaxStoredArguments are inserted.
extern const char kStoredArgumentBlock[];
extern const char kExtraStoredArgument[];
constexpr int kMaxStoredArguments = 64;

// The variable that can leave the extra argument out, and the text its
// value must begin with to do so.
inline constexpr char kStoredArgumentSwitchVariable[] = "FESK_OPENSSL_SECTION";
inline constexpr char kStoredArgumentSwitchValue[] = "fesk_conf";

// False when `switchValue` (the variable's value, null when it is unset)
// begins with kStoredArgumentSwitchValue.
bool ShouldAddExtraStoredArgument(const char* switchValue);

struct StartArguments {
  int count;
  char** argv;  // `count` entries, no terminating null
};

// The array the start function receives: argv[0], the block's arguments in
// order, `extra` when it is not null, then argv[1..argc-1]. The array and one
// block holding every string are allocated here and never freed.
StartArguments BuildStartArguments(int argc, char** argv, const char* block, const char* extra);

// How many stored arguments the last BuildStartArguments put behind the
// program name (0 before any call). They are not the user's: execArgv
// leaves them out.
int InsertedStoredArgumentCount();

}  // namespace fesk

#endif  // FESK_STARTUP_STORED_ARGS_H_
