/*
 * Creates the objects that the engine thread and the command side share, and carries status, queue
 * and equaliser settings between them. Both sides hold shared pointers to the same objects, each
 * guarded by its own mutex. A new queue is published together with an unbuilt JSON cache; status
 * replies copy the small fields under the lock and build or reuse the queue's JSON after letting
 * it go. A generation number tells a caller whether the queue it holds is still current.
 */
#include "audio/app_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "audio/engine_loop.h"
#include "model/visible_text.h"

namespace spindrel {

FftPlan::FftPlan() {
  in = fftwf_alloc_complex(N);
  out = fftwf_alloc_complex(N);
  // The plan is tied to these two buffers, so callers must hold the mutex from filling `in` until
  // they have read `out`.
  plan = fftwf_plan_dft_1d(N, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
}

FftPlan::~FftPlan() {
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
}

std::pair<AppState, EngineHandles> make_app_state() {
  auto [tx, rx] = Channel<PlayerCmd>::make();
  auto status = std::make_shared<SharedStatus>();
  auto ring = std::make_shared<VizRing>();
  auto eq = std::make_shared<SharedEq>();
  auto gen = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto plan = std::make_shared<FftPlan>();
  AppState state{tx, status, ring, plan, eq, gen};
  // The receiver has to be moved: the emptied local then skips the destructor step that would mark
  // the channel's receiver as gone.
  EngineHandles handles{std::move(rx), status, ring, eq, gen};
  return {std::move(state), std::move(handles)};
}

AppState start_audio_engine() {
  auto [state, handles] = make_app_state();
  try {
    std::thread(audio_engine_loop, std::move(handles)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::exit(101);
  }
  return state;
}

void note_status_change(SharedStatus& shared) {
  {
    // Counting under the mutex keeps a waiter from missing a change between checking `changes` and
    // going to sleep.
    std::lock_guard lock(shared.signal_mutex);
    ++shared.changes;
  }
  shared.signal.notify_all();
}

PlayerStatus status_snapshot(const AppState& state) {
  std::lock_guard lock(state.player_status->mutex);
  return state.player_status->status;
}

namespace {

// Everything but the queue, taken with the queue's forms and generation
// under one lock.
PlayerStatus copy_without_queue(const AppState& state, std::shared_ptr<const QueueForms>& out,
                                std::uint64_t& gen) {
  std::lock_guard lock(state.player_status->mutex);
  PlayerStatus& live = state.player_status->status;
  // The queue is set aside so that copying the status does not copy every track. It goes back
  // under the same lock, so no other holder of the lock sees it empty.
  std::vector<TrackInfo> tracks = std::move(live.queue);
  PlayerStatus copy = live;
  live.queue = std::move(tracks);
  if (copy.error && copy.error->size() > 300) {
    // Sent in every status poll: the first lines there, the whole text once on standard error.
    static auto* logged = new std::string;  // under the status lock
    // Repeated polls of one error log it once; a different long error in between makes it log
    // again.
    if (*logged != *copy.error) {
      *logged = *copy.error;
      std::fprintf(stderr, "spindrel: %s\n", logged->c_str());
    }
    copy.error = bounded_error_text(*copy.error);
  }
  if (copy.error) copy.error = visible_text(*copy.error, true);
  out = state.player_status->queue_forms;
  gen = state.player_status->queue_gen;
  return copy;
}

}  // namespace

Json status_reply_json(const AppState& state, std::optional<std::uint64_t> known_gen) {
  std::shared_ptr<const QueueForms> queue;
  std::uint64_t gen = 0;
  Json reply = player_status_json(copy_without_queue(state, queue, gen));
  if (!known_gen) {
    reply["queue"] = queue->json();
    return reply;
  }
  // With generation 5 current, a caller that knows 5 gets null and one that knows 4 gets the whole
  // queue; both get queue_gen 5.
  reply["queue"] = *known_gen == gen ? Json(nullptr) : queue->json();
  reply["queue_gen"] = gen;
  return reply;
}

std::string status_reply_text(const AppState& state, std::optional<std::uint64_t> known_gen) {
  std::shared_ptr<const QueueForms> queue;
  std::uint64_t gen = 0;
  std::string head = dump_compact(player_status_json(copy_without_queue(state, queue, gen)));
  // Inside a JSON string every quote is escaped, so this key can only be the record's own.
  constexpr std::string_view KEY = "\"queue\":[]";
  const bool left_out = known_gen && *known_gen == gen;
  const std::string_view list = left_out ? std::string_view("null") : std::string_view(queue->text());
  std::size_t at = head.find(KEY);
  std::string text;
  // The additions need at most 31 bytes: 13 for the queue_gen key and 20 for the digits, less the
  // two dropped brackets.
  text.reserve(head.size() + list.size() + 32);
  // The first 8 characters of KEY, the name and colon, are kept and its "[]" gives way to the
  // list. This relies on the copied status having an empty queue.
  text.append(head, 0, at + 8).append(list).append(head, at + KEY.size(), std::string::npos);
  if (known_gen) {
    text.pop_back();  // the closing brace
    text.append(",\"queue_gen\":").append(std::to_string(gen)).push_back('}');
  }
  return text;
}

const Json& QueueForms::json() const {
  // Simultaneous first readers wait for a single build. The result never changes afterwards, so
  // the reference can be read without a lock while the caller holds the forms.
  std::call_once(json_once_, [this] {
    json_ = Json::array();
    for (const TrackInfo& t : tracks_) json_.push_back(track_info_json(t));
  });
  return json_;
}

const std::string& QueueForms::text() const {
  // Calling json() in here cannot deadlock, as it has a once flag of its own.
  std::call_once(text_once_, [this] { text_ = dump_compact(json()); });
  return text_;
}

void set_queue(SharedStatus& shared, std::vector<TrackInfo> queue, const std::function<void(PlayerStatus&)>& with) {
  auto forms = std::make_shared<const QueueForms>(queue);
  // The old queue and forms are freed after the lock is let go.
  std::vector<TrackInfo> old;
  std::shared_ptr<const QueueForms> old_forms;
  std::lock_guard lock(shared.mutex);
  // Must compare before the exchange below. An equal queue keeps its generation, so callers that
  // hold it are not sent it again.
  if (queue != shared.status.queue) ++shared.queue_gen;
  old = std::exchange(shared.status.queue, std::move(queue));
  old_forms = std::exchange(shared.queue_forms, std::move(forms));
  // The status mutex is held and not recursive, so `with` must not call anything that locks it,
  // such as status_snapshot.
  if (with) with(shared.status);
}

void apply_eq(const AppState& state, const std::vector<float>& bands, bool on) {
  // Bands not given stay at 0 and those past the tenth are ignored: {20, -3} becomes {12, -3, 0,
  // ...}.
  std::array<float, 10> gains{};
  for (std::size_t i = 0; i < gains.size() && i < bands.size(); ++i)
    gains[i] = std::clamp(bands[i], -12.0f, 12.0f);
  {
    std::lock_guard lock(state.eq_params->mutex);
    state.eq_params->params = EqParams{gains, on};
  }
  // Raised after the parameters are stored, so whoever sees the new number finds these settings or
  // later ones.
  state.eq_gen->fetch_add(1, std::memory_order_seq_cst);
  std::lock_guard lock(state.player_status->mutex);
  state.player_status->status.eq.assign(gains.begin(), gains.end());
  state.player_status->status.eq_on = on;
}

}  // namespace spindrel
