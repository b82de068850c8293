/*
 * Field tables for the reply records, and thin writers on top of them. Each record_spec overload
 * ties JSON keys to members, and the writers pass only the record to shared helpers, so the shape
 * of a reply is set in its table and not in the writer. A new member reaches the front end only
 * once it has a line there.
 */
#include "model/replies.h"

namespace spindrel {

using namespace json_read;

// Written only; the readers come with the specs.
const RecordSpec<AccountInfo>& record_spec(std::type_identity<AccountInfo>) {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers. C++ makes this first initialisation safe when several threads arrive together.
  static const RecordSpec<AccountInfo> spec("AccountInfo", {
      field("email", &AccountInfo::email),
      field("name", &AccountInfo::name),
      field("image", &AccountInfo::image),
  });
  return spec;
}

const RecordSpec<CoverHit>& record_spec(std::type_identity<CoverHit>) {
  // The keys are separate from the member names: renaming a member leaves the JSON alone, while
  // changing a quoted key changes what the front end receives.
  static const RecordSpec<CoverHit> spec("CoverHit", {
      field("thumb", &CoverHit::thumb),
      field("full", &CoverHit::full),
      field("track", &CoverHit::track),
      field("artist", &CoverHit::artist),
      field("album", &CoverHit::album),
  });
  return spec;
}

const RecordSpec<RadioStation>& record_spec(std::type_identity<RadioStation>) {
  static const RecordSpec<RadioStation> spec("RadioStation", {
      field("name", &RadioStation::name),
      field("url", &RadioStation::url),
      field("country", &RadioStation::country),
      field("language", &RadioStation::language),
      field("genre", &RadioStation::genre),
      field("codec", &RadioStation::codec),
      field("bitrate", &RadioStation::bitrate),
      field("favicon", &RadioStation::favicon),
  });
  return spec;
}

const RecordSpec<RadioCategory>& record_spec(std::type_identity<RadioCategory>) {
  static const RecordSpec<RadioCategory> spec("RadioCategory", {
      field("code", &RadioCategory::code),
      field("name", &RadioCategory::name),
      field("count", &RadioCategory::count),
  });
  return spec;
}

const RecordSpec<UpdateProgress>& record_spec(std::type_identity<UpdateProgress>) {
  static const RecordSpec<UpdateProgress> spec("UpdateProgress", {
      field("bytes", &UpdateProgress::bytes),
      field("total", &UpdateProgress::total),
  });
  return spec;
}

// These share the signature json_list expects, so a list reply is json_list(hits, cover_hit_json).
Json account_info_json(const AccountInfo& info) { return record_json(info); }
Json cover_hit_json(const CoverHit& hit) { return record_json(hit); }
Json radio_station_json(const RadioStation& station) { return record_json(station); }
Json radio_category_json(const RadioCategory& category) { return record_json(category); }
Json update_progress_json(const UpdateProgress& progress) { return record_json(progress); }

std::string account_info_to_json(const AccountInfo& info) { return to_compact_text(info); }

// Appends and leaves the earlier content of `out` in place. Brackets and commas are the caller's
// part: two calls in a row give {...}{...} with nothing between.
void write_account_info_json(std::string& out, const AccountInfo& info) { out += to_compact_text(info); }
void write_cover_hit_json(std::string& out, const CoverHit& hit) { out += to_compact_text(hit); }
void write_radio_station_json(std::string& out, const RadioStation& station) { out += to_compact_text(station); }
void write_radio_category_json(std::string& out, const RadioCategory& category) { out += to_compact_text(category); }

}  // namespace spindrel
