#include "shell/input_order.h"

#include <algorithm>

namespace spindrel {

namespace {

bool is_key(InputOrder::Kind k) { return k == InputOrder::Kind::KeyPress || k == InputOrder::Kind::KeyRelease; }
bool is_button(InputOrder::Kind k) {
  return k == InputOrder::Kind::ButtonPress || k == InputOrder::Kind::ButtonRelease;
}

}  // namespace

bool InputOrder::recently_handed(std::uint64_t id) const {
  return id != 0 && std::find(std::begin(recent_), std::end(recent_), id) != std::end(recent_);
}

// A click waits for the keys before it; a key waits for the clicks before it.
bool InputOrder::must_wait(const Event& e) const {
  if (is_button(e.kind)) return handed_.keys > credited_.keys;
  if (is_key(e.kind)) return handed_.buttons > credited_.buttons;
  return false;
}

void InputOrder::pass(const Event& e) {
  if (e.counted && e.kind == Kind::KeyPress) ++handed_.keys;
  if (e.counted && is_button(e.kind)) ++handed_.buttons;
  if (e.id != 0) {
    recent_[recent_at_] = e.id;
    recent_at_ = (recent_at_ + 1) % RECENT;
  }
}

bool InputOrder::offer(Event event) {
  // A held event being handed on comes through here again: it goes.
  if (delivering_) return false;
  if (is_key(event.kind) && recently_handed(event.id)) return false;
  if (!queue_.empty() || must_wait(event)) {
    queue_.push_back(std::move(event));
    if (queue_.size() == 1) {
      last_progress_ = hooks_.now();
      wait();
    }
    return true;
  }
  pass(event);
  return false;
}

// How long the page has gone without taking an event, leaving out the time
// of a question still waiting for its answer.
std::chrono::milliseconds InputOrder::quiet() const {
  auto upto = asking_ ? asked_at_ : hooks_.now();
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(upto - last_progress_),
                  std::chrono::milliseconds(0));
}

void InputOrder::wait() {
  if (!asking_) {
    asking_ = true;
    asked_at_ = hooks_.now();
    hooks_.ask_seen();
  }
  hooks_.schedule(std::max(GIVE_UP - quiet(), std::chrono::milliseconds(1)));
}

void InputOrder::seen(std::optional<Seen> count) {
  // The page stood still while its answer was on the way: that is not time
  // in which it failed to take the events.
  if (asking_) last_progress_ += hooks_.now() - asked_at_;
  asking_ = false;
  if (!count) {
    offset_ = {};
    credited_ = handed_;
  } else {
    Seen now{count->keys + offset_.keys, count->buttons + offset_.buttons};
    if (now.keys > credited_.keys || now.buttons > credited_.buttons) last_progress_ = hooks_.now();
    credited_.keys = std::max(credited_.keys, now.keys);
    credited_.buttons = std::max(credited_.buttons, now.buttons);
  }
  if (queue_.empty()) return;
  if (!must_wait(queue_.front())) return drain();
  if (quiet() >= GIVE_UP) return give_up();
  hooks_.schedule(ASK_AGAIN);
}

void InputOrder::on_timer() {
  if (queue_.empty()) return;
  if (asking_) {
    auto waiting = std::chrono::duration_cast<std::chrono::milliseconds>(hooks_.now() - asked_at_);
    if (waiting >= NO_ANSWER) return give_up();
    if (quiet() < GIVE_UP) return hooks_.schedule(NO_ANSWER - waiting);
  }
  if (quiet() >= GIVE_UP) return give_up();
  wait();
}

void InputOrder::give_up() {
  // Whatever the page has not counted by now it never will: count from here.
  offset_.keys += handed_.keys - credited_.keys;
  offset_.buttons += handed_.buttons - credited_.buttons;
  credited_ = handed_;
  asking_ = false;
  drain();
}

void InputOrder::drain() {
  while (!queue_.empty()) {
    if (must_wait(queue_.front())) {
      // Events held behind this one have gone ahead of it, and it waits for them.
      last_progress_ = hooks_.now();
      return wait();
    }
    Event e = std::move(queue_.front());
    queue_.pop_front();
    pass(e);
    delivering_ = true;
    e.deliver();
    delivering_ = false;
  }
}

void InputOrder::reset() {
  handed_ = credited_ = offset_ = {};
  asking_ = false;
  drain();
}

}  // namespace spindrel
