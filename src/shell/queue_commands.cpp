// Commands that build engine messages from files and cassettes.
#include <system_error>

#include "audio/app_state.h"
#include "library/audio_files.h"
#include "library/folder.h"
#include "library/handoff.h"
#include "shell/workers.h"

namespace spindrel::commands {

// Folders are expanded to their sorted audio files; other paths stay when
// their extension is audio. Duplicates are kept: the user asked twice.
Reply enqueue(Call& c) {
  Paths paths;
  for (const std::string& text : c.args.text_list("paths")) {
    std::error_code ec;
    if (std::filesystem::is_directory(text, ec)) {
      for (std::string& found : library::scan_audio_dir_sorted(text)) paths.emplace_back(std::move(found));
    } else if (library::is_audio_file(text)) {
      paths.emplace_back(text);
    }
  }
  if (!paths.empty()) c.state.send(cmd::Enqueue{std::move(paths)});
  return nullptr;
}

Reply toggle_record(Call& c) {
  c.state.send(cmd::ToggleRecord{library::loaded_cassette_file(c.app, c.state)});
  return nullptr;
}

Reply insert_cassette(Call& c) {
  auto sent = library::insert_cassette(c.app, c.state, c.args.text("name"));
  if (!sent) return fail(sent.error());
  return nullptr;
}

Reply scan_audio_dir(Call& c) {
  Json list = Json::array();
  for (const std::string& path : library::scan_audio_dir_sorted(c.args.text("dir"))) list.push_back(path);
  return list;
}

}  // namespace spindrel::commands
