#pragma once
// What a run killed half-way through a write leaves behind: temporary tape
// files and lock files in the cassettes folder, package work folders in the
// temporary folder. Removed at the next start; only names the program itself
// makes, and only when no copy of the program is still using them.
namespace spindrel {
class AppHandle;
}

namespace spindrel::library {

void remove_leftovers(const AppHandle& app);

}  // namespace spindrel::library
