// Tags, pictures and cover downloads.
#include "audio/app_state.h"
#include "audio/tags/cover_download.h"
#include "audio/tags/data_uri.h"
#include "audio/tags/tag_reader.h"
#include "audio/tags/tag_writer.h"
#include "model/tag_data.h"
#include "audio/tags/tags_written.h"
#include "shell/workers.h"

namespace spindrel::commands {

Reply read_tags(Call& c) {
  note_tags_read(c.args.text("path"));
  return tag_data_json(read_tag_data(c.args.text("path")));
}

// The path comes from inside the record itself. A record that does not convert is answered as an
// invalid argument before anything is written.
Reply write_tags(Call& c) {
  auto data = tag_data_from_json(c.args.record("data"));
  if (!data) return fail(c.invalid_args("data", data.error()));
  if (auto written = write_tag_data(data->path, *data); !written) return fail(written.error());
  // Reached only after a successful write. The release store lets a thread that sees the flag
  // through an acquire load also see what was done before it.
  TAGS_WRITTEN.store(true, std::memory_order_release);
  note_status_change(*c.state.player_status);
  return Json(nullptr);
}

Reply image_data_uri(Call& c) {
  auto uri = image_file_data_uri(c.args.text("path"));
  if (!uri) return fail(uri.error());
  return Json(std::move(*uri));
}

// A failed fetch replies with its error; otherwise the string is moved into the reply rather than
// copied.
Reply fetch_cover_data(Call& c) {
  auto uri = fetch_cover_data_uri(c.args.text("url"));
  if (!uri) return fail(uri.error());
  return Json(std::move(*uri));
}

}  // namespace spindrel::commands
