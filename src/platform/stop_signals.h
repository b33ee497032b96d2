// The requests to stop that a command without windows gets from outside:
// SIGINT and SIGTERM on POSIX; on Windows the console's Ctrl-C and
// Ctrl-Break, which count as SIGINT, and the closing of its window, a
// logoff and a shutdown, which count as SIGTERM.
#pragma once

namespace platform {

// From now on each such request calls `handler` with SIGINT or SIGTERM
// (the numbers of <csignal>); the handler may do only what a signal handler
// may (store to lock-free atomics). On POSIX both signals are handled even
// when the process was started with them ignored, as a shell starts the
// background jobs of a script, and interrupted system calls go on. On
// Windows, after a close, logoff or shutdown the system ends the process
// within seconds: the command's main thread has until then to finish its
// generation and end.
void HandleStopRequests(void (*handler)(int signal));

}  // namespace platform
