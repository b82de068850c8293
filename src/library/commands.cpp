// Cassette library commands: convert the reply of each library operation.
#include "audio/app_state.h"
#include "library/backup.h"
#include "library/editing.h"
#include "library/handoff.h"
#include "library/package.h"
#include "library/store.h"
#include "shell/workers.h"

namespace spindrel::commands {

namespace {

// For operations with nothing to hand back: success becomes a null reply, failure carries the
// operation's own text.
Reply null_or_error(const std::expected<void, std::string>& done) {
  if (!done) return fail(done.error());
  return nullptr;
}

// For operations that give a record: the reply holds the tape as it stands after the operation, so
// the caller needs no second read.
Reply full_or_error(const std::expected<Cassette, std::string>& cassette) {
  if (!cassette) return fail(cassette.error());
  return library::cassette_full_reply(*cassette);
}

}  // namespace

// Replies null in every case, so the caller gets no sign here of whether a tape was restored.
Reply restore_session(Call& c) {
  library::restore_session_cassette(c.app, c.args.text_list("paths"), c.args.i64("index"), c.args.f64("pos"),
                                    c.args.opt_text("cassette"), c.args.u32("cassetteLen"), c.state);
  return nullptr;
}

// Entries go through cassette_json, whereas reading a single tape uses cassette_full_reply. An
// empty library gives an empty array, not null.
Reply list_cassettes(Call& c) {
  Json list = Json::array();
  for (const Cassette& cassette : library::list_all_cassettes(c.app)) list.push_back(cassette_json(cassette));
  return list;
}

Reply read_cassette(Call& c) { return full_or_error(library::read_cassette(c.app, c.args.text("name"))); }

Reply create_cassette(Call& c) {
  return null_or_error(library::create_cassette(c.app, c.args.text("name"), c.args.u32("lengthMin"),
                                                c.args.text("color"), c.args.text("design")));
}

Reply save_cassette(Call& c) {
  return null_or_error(library::save_queue_as_cassette(c.app, c.state, c.args.text("name"),
                                                       c.args.text_list("paths"), c.args.u32("lengthMin")));
}

Reply load_cassette(Call& c) {
  return null_or_error(
      library::load_cassette(c.app, c.state, c.args.text("name"), c.args.u64("start"), c.args.opt_u8("side")));
}

// Paths that are not audio or are already on that side are dropped without an error; the returned
// record shows what was taken.
Reply add_to_cassette(Call& c) {
  return full_or_error(
      library::add_to_cassette(c.app, c.args.text("name"), c.args.text_list("paths"), c.args.u8("side")));
}

// Takes no side, because the fill itself shares the tracks out between the two by playing time.
Reply fill_cassette(Call& c) {
  return full_or_error(library::fill_cassette(c.app, c.args.text("name"), c.args.text_list("paths")));
}

// An index past the end is not an error: the reply is then the tape with its tracks as they were.
Reply remove_track(Call& c) {
  return full_or_error(library::remove_track(c.app, c.args.text("name"), c.args.u64("index"), c.args.u8("side")));
}

// `to` is the place the track has once the move is done, not a gap in the old list.
Reply move_track(Call& c) {
  return full_or_error(
      library::move_track(c.app, c.args.text("name"), c.args.u64("from"), c.args.u64("to"), c.args.u8("side")));
}

Reply move_track_side(Call& c) {
  return full_or_error(library::move_track_side(c.app, c.args.text("name"), c.args.u8("fromSide"),
                                                c.args.u64("from"), c.args.u8("toSide"), c.args.u64("to")));
}

Reply resync_cassette(Call& c) {
  return null_or_error(library::resync_cassette(c.app, c.state, c.args.text("name")));
}

Reply update_cassette(Call& c) {
  // The update must succeed before the player's state follows the new name; after a failure the
  // state keeps the old one. The name passed on comes from the returned record rather than from
  // the argument.
  auto updated = library::update_cassette(c.app, c.args.text("oldName"), c.args.text("name"), c.args.u32("lengthMin"),
                                          c.args.text("color"), c.args.text("design"));
  if (updated) library::follow_renamed_cassette(c.state, c.args.text("oldName"), updated->name);
  return full_or_error(updated);
}

Reply delete_cassette(Call& c) { return null_or_error(library::delete_cassette(c.app, c.args.text("name"))); }

Reply export_cassette(Call& c) {
  auto summary = library::export_cassette(c.app, c.args.text("name"), c.args.text("dest"));
  if (!summary) return fail(summary.error());
  return *summary;
}

// Replies with the name that the import gives back, so the caller can address the new tape.
Reply import_cassette(Call& c) {
  auto name = library::import_cassette(c.app, c.args.text("src"));
  if (!name) return fail(name.error());
  return *name;
}

Reply export_library(Call& c) {
  auto count = library::export_library(c.app, c.args.text("dest"));
  if (!count) return fail(count.error());
  return *count;
}

// The count is of files put in place. A cassette whose file could not be placed lowers it without
// failing the command, so it can be smaller than the number in the backup.
Reply import_library(Call& c) {
  auto count = library::import_library(c.app, c.args.text("src"));
  if (!count) return fail(count.error());
  return *count;
}

}  // namespace spindrel::commands
