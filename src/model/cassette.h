#pragma once
// A stored two-sided tape, the same with probed tracks (the editing replies)
// and the whole-library backup.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_reader.h"
#include "model/player_status.h"

namespace spindrel {

struct Cassette {
  std::string name;                   // required when read
  std::vector<std::string> tracks;    // side A, required when read
  std::vector<std::string> tracks_b;  // side B
  std::uint32_t length_min = 90;      // whole tape, 0 = endless; a file without it is a C-90
  std::string color;                  // as the front end chose it
  std::string design;                 // the front end's JSON text, never parsed here
  bool operator==(const Cassette&) const = default;
};

// Written only: the reply of reading and editing a cassette.
struct CassetteFull {
  std::string name;
  std::vector<TrackInfo> tracks;
  std::vector<TrackInfo> tracks_b;
  std::uint32_t length_min = 90;
  std::string color;
  std::string design;
};

struct LibraryBackup {
  std::uint32_t version = 1;  // any value reads
  std::vector<Cassette> cassettes;
};

const json_read::RecordSpec<Cassette>& record_spec(std::type_identity<Cassette>);
const json_read::RecordSpec<CassetteFull>& record_spec(std::type_identity<CassetteFull>);
const json_read::RecordSpec<LibraryBackup>& record_spec(std::type_identity<LibraryBackup>);

Json cassette_json(const Cassette& cassette);
// The cassette file's text: pretty, no line break after the closing brace.
std::string cassette_to_json(const Cassette& cassette);
// Appends one cassette to a list being built (the `list_cassettes` reply, the backup's list).
void write_cassette_json(Json& list, const Cassette& cassette);
// The `list_cassettes` reply: compact, "[]" for none.
std::string cassette_list_to_json(const std::vector<Cassette>& cassettes);

Json cassette_full_json(const CassetteFull& cassette);
std::string cassette_full_to_json(const CassetteFull& cassette);

Json library_backup_json(const LibraryBackup& backup);
std::string library_backup_to_json(const LibraryBackup& backup);

std::expected<Cassette, std::string> cassette_from_json_text(std::string_view text);
std::expected<Cassette, std::string> cassette_from_json(const Json& value);
std::expected<LibraryBackup, std::string> library_backup_from_json_text(std::string_view text);

}  // namespace spindrel
