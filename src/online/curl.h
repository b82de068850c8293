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

// No reply of the services is near this; a larger one is refused as soon as
// it passes the limit rather than read into memory.
inline constexpr std::size_t MAX_REPLY_BYTES = 8u << 20;
inline constexpr const char* REPLY_TOO_LARGE_TEXT = "the service's reply is larger than 8 MB; it was not read";

struct CurlRun {
  std::vector<std::string> args;          // curl's arguments, without the program name
  std::optional<std::string> stdin_data;  // header lines for "-H @-", e.g. the bearer token
  std::chrono::seconds limit;             // curl's own --max-time; the child is killed a little later
  std::size_t max_reply = MAX_REPLY_BYTES;
  // For a run that writes a file ("-o"): the most it may write.
  std::optional<std::uint64_t> max_file_size = std::nullopt;
};

// The program name and arguments of a run; "-q" comes first so that the
// user's ~/.curlrc (a proxy, "insecure", a trace file) never applies.
std::vector<std::string> curl_argv(const CurlRun& run);

// Fails when curl cannot be started, with the system's text, and with
// REPLY_TOO_LARGE_TEXT when the reply passes the run's limit.
std::expected<platform::ProcessResult, std::string> run_curl(const CurlRun& run);

// The header line that carries the account token on curl's standard input.
std::string bearer_header_line(const std::string& token);

}  // namespace spindrel::online
