#pragma once
// Every request of the online clients is one curl run with an explicit
// argument list (never a shell) that is waited for.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace spindrel::online {

struct CurlRun {
  std::vector<std::string> args;          // curl's arguments, without the program name
  std::optional<std::string> stdin_data;  // header lines for "-H @-", e.g. the bearer token
  std::chrono::seconds limit;             // curl's own --max-time; the child is killed a little later
};

// Fails only when curl cannot be started, with the system's text.
std::expected<platform::ProcessResult, std::string> run_curl(const CurlRun& run);

// The header line that carries the account token on curl's standard input.
std::string bearer_header_line(const std::string& token);

}  // namespace spindrel::online
