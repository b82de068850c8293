// Small commands the shell answers itself.
#include <cstdio>
#include <string>

#include "platform/opener.h"
#include "shell/workers.h"

namespace spindrel::commands {

Reply open_url(Call& c) {
  const std::string& url = c.args.text("url");
  if (!url.starts_with("https://") && !url.starts_with("http://")) return fail("invalid url");
  if (auto opened = platform::open_with_shell(url); !opened) return fail(opened.error());
  return nullptr;
}

Reply debug_log(Call& c) {
  std::string line = "[SNAP] " + c.args.text("msg") + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return nullptr;
}

Reply reset_input_region(Call&) { return nullptr; }

Reply ytgrab_enabled(Call&) { return false; }

// The reply names the command it was called for, so this one function can answer for several
// commands.
Reply not_available_yet(Call& c) { return fail(std::string(c.command) + " is not available yet"); }

}  // namespace spindrel::commands
