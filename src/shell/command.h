#pragma once
// The vocabulary of the command table: argument kinds, converted arguments,
// the call a worker receives and the reply it gives.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/json.h"
#include "model/visible_text.h"

namespace spindrel {

class AppHandle;
struct AppState;

enum class ArgKind {
  Text, OptText, TextList, NumberList, Bool, U8, OptU8, U32, U64, OptU64, I64, F32, F64,
  Record,  // a record's JSON form, read by the worker with the record's reader
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

enum class Runs { Main, Task };

using ArgValue = std::variant<std::monostate, std::string, std::optional<std::string>,
                              std::vector<std::string>, std::vector<float>, bool, std::uint8_t,
                              std::optional<std::uint8_t>, std::uint32_t, std::uint64_t,
                              std::optional<std::uint64_t>, std::int64_t, float, double, const Json*>;

// The arguments of one call after conversion, looked up by key.
class Args {
 public:
  void add(std::string_view key, ArgValue value) { values_.emplace_back(key, std::move(value)); }

  const std::string& text(std::string_view key) const { return get<std::string>(key); }
  const std::optional<std::string>& opt_text(std::string_view key) const { return get<std::optional<std::string>>(key); }
  const std::vector<std::string>& text_list(std::string_view key) const { return get<std::vector<std::string>>(key); }
  const std::vector<float>& number_list(std::string_view key) const { return get<std::vector<float>>(key); }
  bool boolean(std::string_view key) const { return get<bool>(key); }
  std::uint8_t u8(std::string_view key) const { return get<std::uint8_t>(key); }
  std::optional<std::uint8_t> opt_u8(std::string_view key) const { return get<std::optional<std::uint8_t>>(key); }
  std::uint32_t u32(std::string_view key) const { return get<std::uint32_t>(key); }
  std::uint64_t u64(std::string_view key) const { return get<std::uint64_t>(key); }
  std::optional<std::uint64_t> opt_u64(std::string_view key) const { return get<std::optional<std::uint64_t>>(key); }
  std::int64_t i64(std::string_view key) const { return get<std::int64_t>(key); }
  float f32(std::string_view key) const { return get<float>(key); }
  double f64(std::string_view key) const { return get<double>(key); }
  // A record argument is not copied: it points into the call's argument
  // object, which outlives the worker.
  const Json& record(std::string_view key) const { return *get<const Json*>(key); }

 private:
  template <typename T>
  const T& get(std::string_view key) const {
    for (const auto& [k, v] : values_)
      if (k == key) return std::get<T>(v);
    throw std::logic_error("argument not in the command's table row");
  }
  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

// The reply of a worker: a JSON value, or the error text the front end sees.
using Reply = std::expected<Json, std::string>;

struct Call {
  std::string_view command;
  AppHandle& app;
  const AppState& state;
  Args args;

  // The dispatcher's text for an argument that does not fit its kind; for
  // record arguments, which their workers read.
  std::string invalid_args(std::string_view key, std::string_view reason) const;
};

using Worker = Reply (*)(Call&);

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  Runs runs;
  Worker worker;
};

// The whole command surface, one row per command.
std::span<const CommandSpec> command_table();

// Control characters in a failure's text (a library's, a file name's) are made visible.
inline Reply fail(std::string text) { return std::unexpected(visible_text(text, true)); }

// A reply already written as the compact JSON text the front end receives.
using TextReply = std::expected<std::string, std::string>;
using TextWorker = TextReply (*)(Call&);

// The worker that writes `spec`'s reply text itself, for the few commands
// whose text the engine keeps ready; nullptr for the others.
TextWorker text_worker(const CommandSpec& spec);

}  // namespace spindrel
