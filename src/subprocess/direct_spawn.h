// Starting a child without copying the parent: posix_spawn, which glibc
// runs as a clone that shares the parent's memory until the exec, in place
// of libuv's fork. A fork copies the page tables of the whole runtime (the
// engine reserves a lot of address space) and shoots down the TLB on every
// thread of ours; a program that starts many children pays that per child.
//
// Only for options that need nothing in the child beyond what posix_spawn
// does: no uid or gid change and no new session. The child gets what libuv
// would give it: the stdio layout (pipes as socket pairs, /dev/null for an
// ignored descriptor below 3, inherited descriptors, blocking for 0-2), the
// working directory, the environment, default signal dispositions and an
// empty signal mask; the program is looked up the way execvp does, on the
// child's PATH (default /bin:/usr/bin), relative entries from the child's
// working directory, and a file the kernel cannot run is run by /bin/sh.
//
// The caller reaps the child itself (libuv's SIGCHLD watcher only reaps
// children of its own process handles).
#ifndef FESK_SUBPROCESS_DIRECT_SPAWN_H_
#define FESK_SUBPROCESS_DIRECT_SPAWN_H_

#include <sys/types.h>
#include <uv.h>

namespace fesk {

// Whether `options` may be spawned by SpawnDirectly. False for what only
// libuv's fork does (uid, gid, detached) and for a working directory that
// cannot be entered (libuv reports that error as it always has).
bool CanSpawnDirectly(const uv_process_options_t& options);

// Starts the child: 0 with `*pid` set, or a negative libuv code (the exec's
// or the working directory's error, as libuv reports them). On success the
// pipes of UV_CREATE_PIPE entries are open on the parent's end.
int SpawnDirectly(const uv_process_options_t& options, pid_t* pid);

// Reaps `pid` if it has ended, without waiting: true with its exit status
// and ending signal (0 for none) as libuv reports a process's exit.
bool ReapDirectChild(pid_t pid, int64_t* exit_status, int* term_signal);

}  // namespace fesk

#endif  // FESK_SUBPROCESS_DIRECT_SPAWN_H_
