/*
 * Lists the JSON keys and members of the tape records, and writes and reads those records through
 * the shared record templates. Each record_spec overload holds one record's table, and the
 * functions below it are thin wrappers that choose between a Json value, compact text and pretty
 * text. A list of cassettes is the one output put together by hand here, entry by entry.
 */
#include "model/cassette.h"

namespace spindrel {

using namespace json_read;

// The argument carries no data; its type picks the overload, as functions cannot be overloaded on
// the return type alone. The table is a local static, built once on the first call, so the
// returned reference stays valid afterwards.
const RecordSpec<Cassette>& record_spec(std::type_identity<Cassette>) {
  static const RecordSpec<Cassette> spec("Cassette", {
                                                         required("name", &Cassette::name),
                                                         required("tracks", &Cassette::tracks),
                                                         field("tracks_b", &Cassette::tracks_b),
                                                         field("length_min", &Cassette::length_min),
                                                         field("color", &Cassette::color),
                                                         field("design", &Cassette::design),
                                                     });
  return spec;
}

// Written only (the editing replies); the reader comes with the spec.
const RecordSpec<CassetteFull>& record_spec(std::type_identity<CassetteFull>) {
  // No member is marked required, a mark that matters only to reading.
  static const RecordSpec<CassetteFull> spec("CassetteFull", {
                                                                 field("name", &CassetteFull::name),
                                                                 field("tracks", &CassetteFull::tracks),
                                                                 field("tracks_b", &CassetteFull::tracks_b),
                                                                 field("length_min", &CassetteFull::length_min),
                                                                 field("color", &CassetteFull::color),
                                                                 field("design", &CassetteFull::design),
                                                             });
  return spec;
}

// Both keys are required, so a backup without `version` does not read as version 1 by default.
const RecordSpec<LibraryBackup>& record_spec(std::type_identity<LibraryBackup>) {
  static const RecordSpec<LibraryBackup> spec("LibraryBackup", {
                                                                   required("version", &LibraryBackup::version),
                                                                   required("cassettes", &LibraryBackup::cassettes),
                                                               });
  return spec;
}

Json cassette_json(const Cassette& c) { return record_json(c); }

std::string cassette_to_json(const Cassette& c) { return to_pretty_text(c); }

// The list must be an array or null, since push_back throws on any other kind of value.
void write_cassette_json(Json& list, const Cassette& c) { list.push_back(cassette_json(c)); }

std::string cassette_list_to_json(const std::vector<Cassette>& cassettes) {
  // Starts as an array because a default Json is null, and with no cassettes to append it would
  // print as `null`.
  Json list = Json::array();
  for (const Cassette& c : cassettes) write_cassette_json(list, c);
  return dump_compact(list);
}

Json cassette_full_json(const CassetteFull& c) { return record_json(c); }

std::string cassette_full_to_json(const CassetteFull& c) { return to_compact_text(c); }

Json library_backup_json(const LibraryBackup& b) { return record_json(b); }

std::string library_backup_to_json(const LibraryBackup& b) { return to_pretty_text(b); }

std::expected<Cassette, std::string> cassette_from_json_text(std::string_view text) {
  // The record type has to be spelled out, as it cannot be deduced from a string_view.
  return from_text<Cassette>(text);
}

std::expected<Cassette, std::string> cassette_from_json(const Json& value) { return from_value<Cassette>(value); }

std::expected<LibraryBackup, std::string> library_backup_from_json_text(std::string_view text) {
  return from_text<LibraryBackup>(text);
}

}  // namespace spindrel
