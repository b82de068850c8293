#include "online/curl.h"

namespace spindrel::online {

std::expected<platform::ProcessResult, std::string> run_curl(const CurlRun& run) {
  platform::ProcessSpec spec;
  spec.argv.reserve(run.args.size() + 1);
  spec.argv.push_back("curl");
  spec.argv.insert(spec.argv.end(), run.args.begin(), run.args.end());
  spec.stdin_data = run.stdin_data;
  // curl keeps its own limit; this only catches a curl that hangs past it.
  spec.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(run.limit) + std::chrono::seconds(5);
  return platform::run_process(spec);
}

std::string bearer_header_line(const std::string& token) { return "Authorization: Bearer " + token + "\n"; }

}  // namespace spindrel::online
