/*
 * Turns a CurlRun into a process description with limits on time and size, runs it to its end and
 * gives back the process result or an error text.
 */
#include "online/curl.h"

namespace spindrel::online {

std::vector<std::string> curl_argv(const CurlRun& run) {
  std::vector<std::string> argv{"curl", "-q"};
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  return argv;
}

std::expected<platform::ProcessResult, std::string> run_curl(const CurlRun& run) {
  platform::ProcessSpec spec;
  spec.argv = curl_argv(run);
  spec.stdin_data = run.stdin_data;
  spec.max_output = run.max_reply;
  spec.max_file_size = run.max_file_size;
  // curl keeps its own limit; this only catches a curl that hangs past it.
  spec.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(run.limit) + std::chrono::seconds(5);
  auto result = platform::run_process(spec);
  // Only an oversized reply becomes an error here; anything else goes back as run_process gave it.
  if (result && result->output_over_limit) return std::unexpected(std::string(REPLY_TOO_LARGE_TEXT));
  return result;
}

// The line break ends the header, as curl reads one header per line from "@-".
std::string bearer_header_line(const std::string& token) { return "Authorization: Bearer " + token + "\n"; }

}  // namespace spindrel::online
