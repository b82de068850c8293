#pragma once
// Jobs that name a key run one at a time in the order they were posted, each
// key on a thread of its own, started when work for it arrives and gone once
// its queue is empty; jobs of different keys run side by side. A job posted
// without a key gets a thread to itself. So a job that hangs (a file on a
// share that stopped answering) holds up only the later jobs of its own key,
// and no fixed set of threads can all be taken by hung work.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace spindrel {

class KeyedLanes {
 public:
  KeyedLanes();
  // Waits for every job posted so far to end.
  ~KeyedLanes();
  KeyedLanes(const KeyedLanes&) = delete;
  KeyedLanes& operator=(const KeyedLanes&) = delete;

  // An empty key: no order with any other job.
  void post(const std::string& key, std::function<void()> job);

  // Jobs posted and not yet ended.
  std::size_t pending() const;

 private:
  struct Shared;
  static void drain(const std::shared_ptr<Shared>& shared, const std::string& key);
  std::shared_ptr<Shared> shared_;
};

}  // namespace spindrel
