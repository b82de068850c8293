#pragma once
// Ending the program at once, from any thread, whatever its other threads are
// blocked in. Nothing is torn down: no destructor or exit handler runs.
//
// A thread stuck in a call the kernel does not interrupt (a read on a FUSE
// share whose server stopped answering) keeps the process, and every file it
// has open, until that call returns. So before it ends, the program lets go of
// its sockets: the windows' display connection, listening ports, the sound
// server. Each socket's descriptor is pointed at /dev/null rather than closed,
// so that its number cannot be handed to another thread's open meanwhile.
namespace spindrel::platform {

// Flushes standard output and error, lets go of the sockets and ends with `code`.
[[noreturn]] void end_process_now(int code);

// The same without the flush, for a signal handler: only calls that are safe
// there are made.
[[noreturn]] void end_process_from_signal(int code) noexcept;

// Installs a handler for SIGTERM and SIGINT that ends the program with exit
// code 0 as end_process_from_signal does.
void end_process_on_termination_signals();

}  // namespace spindrel::platform
