#pragma once
// The one door from the front end to the back end: selects a command by name,
// converts its arguments by key and runs its worker. No command waits behind
// unrelated work: the three that only touch the engine's shared state under
// its locks have a thread, those that only send the engine messages another,
// the panel commands a third; every command that waits on a service runs on
// the pool; the library, settings and file commands run on keyed lanes, where
// only the writers of one thing (a tape, the settings, a file's tags) and
// the commands that feed the engine keep an order among themselves, and every
// reader (and quit) runs beside all of them.
#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "shell/command.h"
#include "shell/keyed_lanes.h"
#include "shell/serial_executor.h"

namespace spindrel {

// nullptr when `name` is none of the commands. Allocates nothing.
const CommandSpec* find_command(std::string_view name);

// The shell's answer to a name that is not a command.
std::string command_not_found(std::string_view name);

// Steps 3 to 5 for one selected command, on the calling thread.
Reply run_command(const CommandSpec& spec, const Json& args, AppHandle& app, const AppState& state);

// The same, to the reply's compact JSON text: the command's text worker where
// it has one, else its value written out.
TextReply run_command_text(const CommandSpec& spec, const Json& args, AppHandle& app, const AppState& state);

class Dispatcher {
 public:
  using ReplyFn = std::function<void(Reply)>;
  using TextReplyFn = std::function<void(TextReply)>;

  Dispatcher(AppHandle& app, const AppState& state);
  ~Dispatcher();

  // False (and `reply` dropped) when the name is not a command; otherwise the
  // reply arrives later, on the thread of the command's lane or a pool thread.
  bool invoke(std::string_view name, Json args, ReplyFn reply);
  // The same with the reply as its text, written on the worker's thread.
  bool invoke_text(std::string_view name, Json args, TextReplyFn reply);

  // Runs a command on the calling thread; for tests and tools.
  Reply invoke_now(std::string_view name, const Json& args);

 private:
  template <typename Run, typename Fn>
  bool post(std::string_view name, Json args, Fn reply, Run run);
  // Runs `spec` on the pool unless the same argument-less command is already
  // running there under the same account token, in which case `reply` waits
  // for that one's reply.
  void post_shared(const CommandSpec& spec, Json args, std::function<void(const Reply&)> reply);

  AppHandle& app_;
  const AppState& state_;
  SerialExecutor engine_lane_;
  SerialExecutor state_thread_;
  SerialExecutor window_thread_;
  std::mutex shared_mutex_;
  // A shared run is keyed by its command and the account token's generation.
  // The command, the token generation and the arguments' text.
  using SharedKey = std::tuple<std::string_view, std::uint64_t, std::string>;
  std::map<SharedKey, std::vector<std::function<void(const Reply&)>>> shared_waiters_;
  std::unique_ptr<boost::asio::thread_pool> pool_;
  KeyedLanes keyed_;  // its destructor waits for the keyed commands
};

}  // namespace spindrel
