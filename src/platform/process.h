#pragma once
// Child processes: an argument vector (never a shell), standard input from
// /dev/null unless the caller writes to it, output and error captured, and a
// time limit after which the child is killed. A child never outlives the
// program (platform/child_tether.h).
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace spindrel::platform {

struct ProcessSpec {
  std::vector<std::string> argv{};           // argv[0] is looked up on the search path
  std::optional<std::string> stdin_data{};   // written to the child's standard input
  std::chrono::milliseconds timeout{60'000};
  std::optional<std::string> working_dir{};
  // Open descriptors the child gets as 3, 4, ... in this order (the caller
  // keeps its own); nothing else of this process is passed on.
  std::vector<int> pass_fds{};
  // When set, at most this many bytes of standard output are kept; a child
  // that writes more is killed at once and the result says so.
  std::optional<std::size_t> max_output{};
  // When set, the largest file the child may write: a write past it fails
  // (EFBIG), so a download cannot fill the disk however long it runs.
  std::optional<std::uint64_t> max_file_size = std::nullopt;
};

struct ProcessResult {
  int exit_status = -1;  // the exit code, or -1 when the child did not exit normally
  bool timed_out = false;
  bool output_over_limit = false;
  std::string out;
  std::string err;
  bool success() const { return exit_status == 0 && !timed_out; }
};

// Fails only when the program cannot be started; the text is the system's.
std::expected<ProcessResult, std::string> run_process(const ProcessSpec& spec);

}  // namespace spindrel::platform
