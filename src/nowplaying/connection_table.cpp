#include "nowplaying/connection_table.h"

#include <iterator>

namespace spindrel {

ConnectionTable::Place::~Place() {
  if (table_) table_->leave(*this);
}

ConnectionTable::Admission ConnectionTable::admit(Place& place, std::weak_ptr<Droppable> who) {
  std::shared_ptr<Droppable> victim;
  Admission out;
  {
    std::lock_guard guard(lock_);
    if (members_.size() >= limit_) {
      // The oldest member not being answered right now; one being answered
      // cannot settle or unsettle while this claims it.
      auto oldest = members_.begin();
      for (; oldest != members_.end(); ++oldest) {
        Place::State expected = Place::State::droppable;
        if (oldest->place->state_.compare_exchange_strong(expected, Place::State::out, std::memory_order_acq_rel)) break;
      }
      if (oldest == members_.end()) return out;
      // Its place stays alive until it takes this lock to leave.
      victim = oldest->place->who_.lock();
      members_.erase(oldest);
    }
    members_.push_back(Entry{&place});
    place.who_ = std::move(who);
    place.table_ = this;
    place.entry_ = std::prev(members_.end());
    place.state_.store(Place::State::droppable, std::memory_order_release);
    out.admitted = true;
    out.full = members_.size() >= limit_;
  }
  // Outside the lock: the victim's last owner may be this pointer, and its
  // place takes the lock as it goes.
  if (victim) victim->drop();
  return out;
}

bool ConnectionTable::settle(Place& place) {
  Place::State expected = Place::State::droppable;
  if (place.state_.compare_exchange_strong(expected, Place::State::settled, std::memory_order_acq_rel)) return true;
  return expected == Place::State::settled;
}

bool ConnectionTable::unsettle(Place& place) {
  Place::State expected = Place::State::settled;
  if (place.state_.compare_exchange_strong(expected, Place::State::droppable, std::memory_order_acq_rel)) return true;
  return expected == Place::State::droppable;
}

std::size_t ConnectionTable::size() const {
  std::lock_guard guard(lock_);
  return members_.size();
}

void ConnectionTable::leave(Place& place) {
  std::lock_guard guard(lock_);
  if (place.state_.load(std::memory_order_acquire) != Place::State::out) members_.erase(place.entry_);
  place.state_.store(Place::State::out, std::memory_order_release);
}

}  // namespace spindrel
