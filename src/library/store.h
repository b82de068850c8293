#pragma once
// The cassette store: one JSON file per cassette in the cassettes folder, and
// the five operations that list, create, read, update and delete them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "audio/probe_cache.h"
#include "platform/files.h"
#include "model/cassette.h"

namespace spindrel {
class AppHandle;
}

namespace spindrel::library {

// One cassette file: its text, read as UTF-8 and parsed as a Cassette.
std::expected<Cassette, std::string> read_cassette_at(const std::filesystem::path& path);

// The pretty form of the record, replacing the whole file at once.
std::expected<void, std::string> write_cassette_at(const std::filesystem::path& path, const Cassette& cassette,
                                                   platform::Existing existing = platform::Existing::Replace);

// Runs `work` (giving a std::expected with a text error) holding the lock that
// every write of the tape file at `path` takes, in this process and in every
// other copy of the program, so that no read-modify-write loses another's.
template <typename Work>
auto with_tape_lock(const std::filesystem::path& path, Work&& work) -> std::invoke_result_t<Work&> {
  auto lock = platform::FileLock::for_file(path);
  if (!lock) return std::unexpected(lock.error());
  return work();
}

// The same for two tape files (a rename), taken in one order so that two
// renames the other way round cannot wait for each other.
template <typename Work>
auto with_tape_locks(const std::filesystem::path& one, const std::filesystem::path& other, Work&& work)
    -> std::invoke_result_t<Work&> {
  if (one == other) return with_tape_lock(one, work);
  const bool ordered = one.native() < other.native();
  return with_tape_lock(ordered ? one : other, [&] { return with_tape_lock(ordered ? other : one, work); });
}

// Every readable cassette file of the folder, in listing order; never fails.
std::vector<Cassette> list_all_cassettes(const AppHandle& app);

// Both sides probed through the cache, each distinct path once.
CassetteFull cassette_full(const Cassette& cassette, ProbeCache& cache = probe_cache());
Json cassette_full_reply(const Cassette& cassette, ProbeCache& cache = probe_cache());

std::expected<void, std::string> create_cassette(const AppHandle& app, std::string_view name, std::uint32_t length_min,
                                                 const std::string& color, const std::string& design);
std::expected<Cassette, std::string> read_cassette(const AppHandle& app, std::string_view name);
std::expected<Cassette, std::string> update_cassette(const AppHandle& app, std::string_view old_name,
                                                     std::string_view name, std::uint32_t length_min,
                                                     const std::string& color, const std::string& design);
std::expected<void, std::string> delete_cassette(const AppHandle& app, std::string_view name);

// True when anything (also a dangling link) stands at `path`.
bool path_taken(const std::filesystem::path& path);

}  // namespace spindrel::library
