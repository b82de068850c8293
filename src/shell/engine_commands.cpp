// Commands that drive the player: each sends one message to the engine and
// answers at once, or reads or writes the engine's shared state.
#include "audio/app_state.h"
#include "audio/visualiser.h"
#include "shell/workers.h"

namespace spindrel::commands {

namespace {

Reply send(const Call& c, PlayerCmd message) {
  c.state.send(std::move(message));
  return nullptr;
}

Paths to_paths(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

}  // namespace

Reply play(Call& c) { return send(c, cmd::Play{}); }
Reply pause(Call& c) { return send(c, cmd::Pause{}); }
Reply stop(Call& c) { return send(c, cmd::Stop{}); }
Reply next_track(Call& c) { return send(c, cmd::Next{}); }
Reply prev_track(Call& c) { return send(c, cmd::Prev{}); }
Reply rescan_meta(Call& c) { return send(c, cmd::RescanMeta{}); }
Reply play_index(Call& c) { return send(c, cmd::PlayIndex{c.args.u64("index")}); }
Reply seek(Call& c) { return send(c, cmd::Seek{c.args.f64("secs")}); }
Reply set_volume(Call& c) { return send(c, cmd::SetVolume{c.args.f32("value")}); }
Reply set_shuffle(Call& c) { return send(c, cmd::SetShuffle{c.args.boolean("value")}); }
Reply set_repeat(Call& c) { return send(c, cmd::SetRepeat{c.args.u8("mode")}); }
Reply set_tape_mode(Call& c) { return send(c, cmd::SetTapeMode{c.args.boolean("realistic")}); }
Reply flip_side(Call& c) { return send(c, cmd::FlipSide{c.args.boolean("mirror")}); }
Reply play_radio(Call& c) { return send(c, cmd::PlayRadio{c.args.text("url"), c.args.text("name")}); }

Reply load_queue(Call& c) {
  c.state.send(cmd::LoadQueue{to_paths(c.args.text_list("paths")), c.args.u64("start")});
  return status_reply_json(c.state);
}

Reply set_eq(Call& c) {
  apply_eq(c.state, c.args.number_list("bands"), c.args.boolean("on"));
  return nullptr;
}

// A window that holds the queue of generation `queueGen` gets the rest alone.
Reply status(Call& c) { return status_reply_json(c.state, c.args.opt_u64("queueGen")); }
TextReply status_text(Call& c) { return status_reply_text(c.state, c.args.opt_u64("queueGen")); }

Reply viz(Call& c) { return viz_data_json(compute_viz(c.state)); }

}  // namespace spindrel::commands
