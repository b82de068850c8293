#pragma once
// Children end with this program, however it ends (a crash or SIGKILL too):
// each is started with the parent-death signal set. The kernel sends that
// signal when the thread that started the child ends, not the whole process,
// so every child is started on one thread that lives as long as the process.
#include <functional>

namespace spindrel::platform {

// Runs `start` on the process-long starting thread and waits for it.
void on_starting_thread(const std::function<void()>& start);

// The child setup (a GSpawnChildSetupFunc, run in the child before exec)
// that asks for SIGKILL when the program ends; `program` is this process's
// pid from tethered_to_this_program(). A child whose program already ended
// before it asked ends itself at once.
void die_with_program(void* program);
void* tethered_to_this_program();

}  // namespace spindrel::platform
