#pragma once
// A bounded table of live connections, oldest first. When every place is
// taken a newcomer takes the place of the oldest connection that may still be
// dropped (one waiting on its client, for its request or to take its reply),
// so that one client holding every place cannot shut others out.
#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

namespace spindrel {

// A connection the table can tell to go; drop() is called from any thread.
class Droppable {
 public:
  virtual ~Droppable() = default;
  virtual void drop() = 0;
};

class ConnectionTable {
  struct Entry;

 public:
  // A connection's place; it leaves the table when the place is destroyed.
  class Place {
   public:
    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();

   private:
    friend class ConnectionTable;
    enum class State { out, droppable, settled };
    ConnectionTable* table_ = nullptr;
    // Moves between droppable and settled without the table's lock, so a
    // member answered at once costs no lock; only the table, holding its
    // lock, moves it to or from out.
    std::atomic<State> state_{State::out};
    std::list<Entry>::iterator entry_;  // while not out
    std::weak_ptr<Droppable> who_;
  };

  explicit ConnectionTable(std::size_t limit) : limit_(limit) {}

  struct Admission {
    bool admitted = false;
    bool full = false;  // every place is taken now
  };
  // Lets `who` in through `place`, dropping the oldest droppable member when
  // the table is full; refused only when no member may be dropped.
  Admission admit(Place& place, std::weak_ptr<Droppable> who);
  // The member may no longer be dropped (it is being answered); false when it
  // has been dropped already.
  bool settle(Place& place);
  // A settled member waits on its client again (a reply the client does not
  // take): it may be dropped once more, in its place by age. False when it
  // has been dropped already.
  bool unsettle(Place& place);
  std::size_t size() const;

 private:
  struct Entry {
    Place* place;
  };
  void leave(Place& place);

  mutable std::mutex lock_;
  std::list<Entry> members_;  // settled or not, oldest first
  std::size_t limit_;
};

}  // namespace spindrel
