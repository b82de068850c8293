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
    if (droppable_.size() + settled_ >= limit_) {
      if (droppable_.empty()) return out;
      Entry oldest = droppable_.front();
      droppable_.pop_front();
      // Its place stays alive until it takes this lock to leave.
      oldest.place->state_ = Place::State::out;
      victim = oldest.place->who_.lock();
    }
    droppable_.push_back(Entry{&place});
    place.who_ = std::move(who);
    place.admitted_ = ++admitted_;
    place.table_ = this;
    place.state_ = Place::State::droppable;
    place.entry_ = std::prev(droppable_.end());
    out.admitted = true;
    out.full = droppable_.size() + settled_ >= limit_;
  }
  // Outside the lock: the victim's last owner may be this pointer, and its
  // place takes the lock as it goes.
  if (victim) victim->drop();
  return out;
}

bool ConnectionTable::settle(Place& place) {
  std::lock_guard guard(lock_);
  if (place.state_ != Place::State::droppable) return place.state_ == Place::State::settled;
  droppable_.erase(place.entry_);
  place.state_ = Place::State::settled;
  ++settled_;
  return true;
}

bool ConnectionTable::unsettle(Place& place) {
  std::lock_guard guard(lock_);
  if (place.state_ != Place::State::settled) return place.state_ == Place::State::droppable;
  auto younger = droppable_.end();
  while (younger != droppable_.begin() && std::prev(younger)->place->admitted_ > place.admitted_) --younger;
  place.entry_ = droppable_.insert(younger, Entry{&place});
  place.state_ = Place::State::droppable;
  --settled_;
  return true;
}

std::size_t ConnectionTable::size() const {
  std::lock_guard guard(lock_);
  return droppable_.size() + settled_;
}

void ConnectionTable::leave(Place& place) {
  std::lock_guard guard(lock_);
  if (place.state_ == Place::State::droppable) droppable_.erase(place.entry_);
  else if (place.state_ == Place::State::settled) --settled_;
  place.state_ = Place::State::out;
}

}  // namespace spindrel
