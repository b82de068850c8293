#include "shell/dispatcher.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <array>
#include <type_traits>

#include "model/settings_store.h"
#include "library/names.h"
#include "shell/arg_convert.h"

namespace spindrel {

namespace {

constexpr std::size_t MAX_NAME = 22;

// Commands bucketed by name length, so a lookup compares only names of the
// same length and a name of any other length is refused at once.
struct NameIndex {
  std::array<std::vector<const CommandSpec*>, MAX_NAME + 1> by_length;
  NameIndex() {
    for (const CommandSpec& spec : command_table()) by_length[spec.name.size()].push_back(&spec);
  }
};

const NameIndex& name_index() {
  static const NameIndex index;
  return index;
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(reason);
}

Reply run_guarded(const CommandSpec& spec, Call& call) {
  try {
    return spec.worker(call);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

std::string Call::invalid_args(std::string_view key, std::string_view reason) const {
  return invalid_args_text(command, key, reason);
}

const CommandSpec* find_command(std::string_view name) {
  if (name.size() > MAX_NAME) return nullptr;
  for (const CommandSpec* spec : name_index().by_length[name.size()])
    if (spec->name == name) return spec;
  return nullptr;
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

namespace {

// The arguments by key in the table row's order; the error text when one is
// missing or does not fit its kind.
std::optional<std::string> convert_args(const CommandSpec& spec, const Json& args, Args& out) {
  for (const ArgSpec& arg : spec.args) {
    const Json* value = nullptr;
    if (args.is_object()) {
      auto it = args.find(arg.key);
      if (it != args.end()) value = &*it;
    }
    bool optional = arg.kind == ArgKind::OptText || arg.kind == ArgKind::OptU8 || arg.kind == ArgKind::OptU64;
    if (!value && !optional) {
      return invalid_args_text(spec.name, arg.key,
                               "command " + std::string(spec.name) + " missing required key " + std::string(arg.key));
    }
    auto converted = convert_arg(arg.kind, value);
    if (!converted) return invalid_args_text(spec.name, arg.key, converted.error());
    out.add(arg.key, std::move(*converted));
  }
  return std::nullopt;
}

}  // namespace

Reply run_command(const CommandSpec& spec, const Json& args, AppHandle& app, const AppState& state) {
  Call call{spec.name, app, state, {}};
  if (auto error = convert_args(spec, args, call.args)) return fail(std::move(*error));
  return run_guarded(spec, call);
}

TextReply run_command_text(const CommandSpec& spec, const Json& args, AppHandle& app, const AppState& state) {
  Call call{spec.name, app, state, {}};
  if (auto error = convert_args(spec, args, call.args)) return std::unexpected(std::move(*error));
  try {
    if (TextWorker write = text_worker(spec)) return write(call);
    Reply reply = run_guarded(spec, call);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return dump_compact(*reply);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

namespace {

enum class Lane {
  Keyed,    // the library, the settings and files: one at a time per key (lane_key)
  Engine,   // only posts a message to the engine: never behind other work
  State,    // the engine's shared state, taken under its locks for a moment
  Window,   // panel windows: never behind network work
  Shared,   // an argument-less network read: one run serves every caller meanwhile
  Network,  // the other network tasks, on the pool
};

// The workers that do nothing but put messages on the engine's channel. Run
// in order on a thread of their own, they keep their order among themselves,
// and one sent after another command's reply finds that command's messages
// ahead of it on the channel.
bool only_messages_the_engine(std::string_view name) {
  static constexpr std::string_view names[] = {
      "play",       "pause",       "stop",       "next_track",    "prev_track", "play_index",  "seek",
      "set_volume", "set_shuffle", "set_repeat", "set_tape_mode", "flip_side",  "rescan_meta", "play_radio",
      "load_queue"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

Lane lane_of(const CommandSpec& spec) {
  const std::string_view name = spec.name;
  if (spec.runs == Runs::Main) {
    if (name == "status" || name == "viz" || name == "set_eq") return Lane::State;
    return only_messages_the_engine(name) ? Lane::Engine : Lane::Keyed;
  }
  if (name == "open_panel" || name == "toggle_panel") return Lane::Window;
  if (name == "account_status" || name == "my_covers" || name == "check_update") return Lane::Shared;
  return Lane::Network;
}

// The text argument `key` of a call, as given (empty when it is not a text).
std::string text_arg(const Json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What a keyed command waits for. Writers of one tape (its file is named by
// the slug) keep their order, and so do the settings writers, the writers of
// one file's tags and the commands that feed the engine from files (their
// messages must reach it in the order they were sent). Every other command
// only reads, or waits for nothing: it runs beside all the rest (empty key),
// so that the library answers while a fill probes a share that stopped
// answering, or an export copies a big tape.
std::string lane_key(const CommandSpec& spec, const Json& args) {
  const std::string_view name = spec.name;
  if (is_one_of(name, {"create_cassette", "save_cassette", "add_to_cassette", "fill_cassette", "remove_track",
                       "move_track", "move_track_side", "delete_cassette", "export_cassette"}))
    return "tape:" + library::cassette_slug(text_arg(args, "name"));
  // A rename takes the locks of both files; it keeps its order with the edits of the old name.
  if (name == "update_cassette") return "tape:" + library::cassette_slug(text_arg(args, "oldName"));
  // The settings' readers too: a window that opens right after another saved
  // reads what was saved. The writes are short, and the reads have to wait
  // for a settings file that does not answer anyway.
  if (is_one_of(name, {"save_settings", "set_now_playing_config", "disconnect_account", "load_settings",
                       "now_playing_config"}))
    return "settings";
  if (is_one_of(name, {"read_tags", "image_data_uri"})) return "file:" + text_arg(args, "path");
  if (name == "write_tags" && args.is_object()) {
    auto data = args.find("data");
    if (data != args.end() && data->is_object()) return "file:" + text_arg(*data, "path");
    return "file:";
  }
  if (is_one_of(name, {"import_cassette", "export_library", "import_library"})) return "library";
  if (is_one_of(name, {"enqueue", "toggle_record", "insert_cassette", "load_cassette", "resync_cassette",
                       "restore_session"}))
    return "player";
  if (name == "debug_log") return "log";
  // list_cassettes, read_cassette, scan_audio_dir, open_url, open_obs_dir,
  // quit, restart_app and the small fixed answers.
  return {};
}

// The shared network reads coalesce and a waiting login gives way to a newer
// one, so the pool's threads are only ever held by distinct work: the radio
// panel's three lists, cover searches and downloads, each bounded by curl's
// time limit, with room to spare for a service that answers slowly.
constexpr std::size_t POOL_THREADS = 16;

TextReply as_text(const Reply& reply) {
  if (!reply) return std::unexpected(reply.error());
  return dump_compact(*reply);
}

}  // namespace

Dispatcher::Dispatcher(AppHandle& app, const AppState& state)
    : app_(app), state_(state), pool_(std::make_unique<boost::asio::thread_pool>(POOL_THREADS)) {}

Dispatcher::~Dispatcher() { pool_->join(); }

void Dispatcher::post_shared(const CommandSpec& spec, Json args, std::function<void(const Reply&)> reply) {
  // A run serves only callers that came while the same account token was
  // stored (one begun before a connect or disconnect would answer with the
  // other account's data) and that asked the same.
  SharedKey key{spec.name, token_generation(), dump_compact(args)};
  {
    std::lock_guard lock(shared_mutex_);
    auto& waiters = shared_waiters_[key];
    waiters.push_back(std::move(reply));
    if (waiters.size() > 1) return;  // the run in flight answers this caller too
  }
  boost::asio::post(*pool_, [this, &spec, key, args = std::move(args)] {
    Reply result = run_command(spec, args, app_, state_);
    std::vector<std::function<void(const Reply&)>> waiters;
    {
      std::lock_guard lock(shared_mutex_);
      auto it = shared_waiters_.find(key);
      waiters.swap(it->second);
      shared_waiters_.erase(it);
    }
    for (auto& answer : waiters) answer(result);
  });
}

template <typename Run, typename Fn>
bool Dispatcher::post(std::string_view name, Json args, Fn reply, Run run) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return false;
  const Lane lane = lane_of(*spec);
  if (lane == Lane::Shared) {
    // Callers that ask the same get the same reply.
    if constexpr (std::is_same_v<Fn, TextReplyFn>)
      post_shared(*spec, std::move(args), [reply = std::move(reply)](const Reply& r) { reply(as_text(r)); });
    else
      post_shared(*spec, std::move(args), [reply = std::move(reply)](const Reply& r) { reply(r); });
    return true;
  }
  const std::string key = lane == Lane::Keyed ? lane_key(*spec, args) : std::string();
  auto job = [this, spec, args = std::move(args), reply = std::move(reply), run] {
    reply(run(*spec, args, app_, state_));
  };
  switch (lane) {
    case Lane::Keyed: keyed_.post(key, std::move(job)); break;
    case Lane::Engine: engine_lane_.post(std::move(job)); break;
    case Lane::State: state_thread_.post(std::move(job)); break;
    case Lane::Window: window_thread_.post(std::move(job)); break;
    case Lane::Network: boost::asio::post(*pool_, std::move(job)); break;
    case Lane::Shared: break;  // posted above
  }
  return true;
}

bool Dispatcher::invoke(std::string_view name, Json args, ReplyFn reply) {
  return post(name, std::move(args), std::move(reply), run_command);
}

bool Dispatcher::invoke_text(std::string_view name, Json args, TextReplyFn reply) {
  return post(name, std::move(args), std::move(reply), run_command_text);
}

Reply Dispatcher::invoke_now(std::string_view name, const Json& args) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return fail(command_not_found(name));
  return run_command(*spec, args, app_, state_);
}

}  // namespace spindrel
