#pragma once
// Runs a shell script as a second local user (uid and gid 1001), as another
// person on a shared machine would: through setpriv, which needs root.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace spindrel::testing {

inline constexpr uid_t OTHER_UID = 1001;

// Why a second user cannot be had here, or empty when it can.
inline std::string other_user_unavailable() {
  if (::geteuid() != 0) return "a second user needs root (setpriv --reuid); running as uid " + std::to_string(::geteuid());
  if (!std::filesystem::exists("/usr/bin/setpriv")) return "setpriv (util-linux) is not installed";
  return {};
}

// `script` run by bash as the other user with `args` as $1, $2, ...
inline platform::ProcessSpec as_other_user(const std::string& script, const std::vector<std::string>& args,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  platform::ProcessSpec spec;
  spec.argv = {"/usr/bin/setpriv", "--reuid", std::to_string(OTHER_UID), "--regid", std::to_string(OTHER_UID),
               "--clear-groups", "/bin/bash", "-c", script, "bash"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.working_dir = "/";
  spec.timeout = timeout;
  return spec;
}

}  // namespace spindrel::testing
