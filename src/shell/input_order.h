#pragma once
// A page meets keys and clicks in the order they were made.
//
// WebKit hands a page its key events one at a time, each only after the page
// has dealt with the one before, and its mouse events likewise, but the two
// queues do not wait for each other. On a busy machine a click can therefore
// overtake keys typed before it (the click acts on a field that misses them:
// a cut-off name is saved), and keys typed just after a click can overtake
// it (they land in the field the click was leaving). The shell counts the
// key presses and the button presses and releases it hands a view. A click
// that comes while the page has not yet seen every key is held back, with
// everything after it, and so is a key that comes while the page has not yet
// seen every button; they go on, in order, as soon as the page says it has
// seen what they wait for. The page then meets them as a slow typist would
// have made them.
//
// This is the bookkeeping only; the shell feeds it the view's events and asks
// the page. Single-threaded (the GTK main thread).
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

namespace spindrel {

class InputOrder {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Kind { KeyPress, KeyRelease, ButtonPress, ButtonRelease, Other };

  struct Event {
    Kind kind = Kind::Other;
    // Names a key event so that the view handing one back (WebKit gives a key
    // the page did not take back to the window) is not counted twice; 0 for
    // other events.
    std::uint64_t id = 0;
    // Whether the page will count it: every key press, and the button
    // presses and releases that it sees as pointer presses and releases.
    bool counted = true;
    std::function<void()> deliver;  // hands a held event to the view
  };
  // What the page says it has seen.
  struct Seen {
    std::uint64_t keys = 0, buttons = 0;
  };

  struct Hooks {
    std::function<void()> ask_seen;  // ask the page; its answer comes to seen()
    std::function<void(std::chrono::milliseconds)> schedule;  // call on_timer() then (replaces any earlier one)
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };

  // How long to wait between two questions while events are still on their
  // way, and how long the page may go without taking a single one before the
  // held events go anyway (an event the page never counts must not hold the
  // ones after it forever). Time spent waiting for an answer does not count:
  // a page that cannot answer cannot take events either (its process stands
  // still on a busy machine), and handing them on then would only let them
  // arrive out of order once it moves again. A question left unanswered for
  // NO_ANSWER lets everything go all the same.
  static constexpr std::chrono::milliseconds ASK_AGAIN{4};
  static constexpr std::chrono::milliseconds GIVE_UP{2000};
  static constexpr std::chrono::milliseconds NO_ANSWER{30000};

  explicit InputOrder(Hooks hooks) : hooks_(std::move(hooks)) {}

  // An event on its way to the view. True: held here, its `deliver` runs
  // later (the caller stops the event). False: it goes on now.
  bool offer(Event event);

  // The page's answer; none when it keeps no count (another page), which
  // releases everything.
  void seen(std::optional<Seen> count);
  void on_timer();

  // A new document in the view: it starts counting from nothing.
  void reset();

  std::size_t held() const { return queue_.size(); }
  Seen handed() const { return handed_; }

 private:
  bool must_wait(const Event& e) const;
  void pass(const Event& e);
  void wait();
  void drain();
  void give_up();
  bool recently_handed(std::uint64_t id) const;
  std::chrono::milliseconds quiet() const;

  Hooks hooks_;
  std::deque<Event> queue_;
  Seen handed_;    // passed to the view
  Seen credited_;  // of those, what the page has seen (as far as we know)
  Seen offset_;    // what the page was never going to count
  bool asking_ = false;
  bool delivering_ = false;
  Clock::time_point last_progress_{};
  Clock::time_point asked_at_{};
  static constexpr std::size_t RECENT = 64;
  std::uint64_t recent_[RECENT] = {};
  std::size_t recent_at_ = 0;
};

}  // namespace spindrel
