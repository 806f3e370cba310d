#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace varkolin {

// At most a number of solves run at once (the slots); the others wait in
// line and, once a slot passes to them, run on a helper thread, off the
// event loops, so that their start stalls no loop. A solve that finds a slot
// free runs on the loop thread that read its request, which saves handing
// it to another thread and back; should it take more than a moment, the
// watcher sends a helper to serve the rest of that loop until it has a free
// thread of its own again.
class SolveScheduler {
 public:
  // A solve waiting in line. Owned by the line: it has nothing else pending
  // that would keep it alive. Run holds the slot that passed to it and
  // gives it back with ReleaseSlot.
  class Waiting {
   public:
    virtual ~Waiting() = default;
    virtual void RunWaited() = 0;
  };

  // The threads of one event loop as the watcher sees them.
  struct Lane {
    std::atomic<int> Running{0};  // threads serving the loop
    std::atomic<int> Solving{0};  // of those, the ones inside a solve
    std::atomic<std::uint64_t> SolveEnds{0};
    std::atomic<bool> HelpAsked{false};
    // The watcher's own view at its last look.
    bool SeenStuck = false;
    std::uint64_t SeenEnds = 0;
  };
  // Serves a lane on a helper thread (counted in its Running) until the lane
  // has a free thread of its own again.
  using Serve = std::function<void(Lane&)>;

  SolveScheduler() = default;
  ~SolveScheduler();
  SolveScheduler(const SolveScheduler&) = delete;
  SolveScheduler& operator=(const SolveScheduler&) = delete;

  void SetSlots(std::size_t slots) { slots_ = slots; }
  std::size_t Slots() const { return slots_; }

  // True: the caller has a slot and runs the solve itself. False: the solve
  // waits in line and runs on a helper once a slot passes to it.
  bool TakeSlot(std::shared_ptr<Waiting> solve);
  // The slot passes to the first solve in line, or becomes free.
  void ReleaseSlot();

  // Around a solve on a lane's own thread, holding a slot.
  void SolveBegins(Lane& lane);
  void SolveEnds(Lane& lane);

  // Starts the helpers and the watcher over these lanes.
  void Start(std::vector<Lane*> lanes, std::size_t helpers, Serve serve);
  // Solves handed to the helpers still run; those in line stay there. Joins
  // every thread; safe without Start.
  void Stop();

 private:
  void Watch();
  void Help();

  std::size_t slots_ = 1;
  std::mutex solveLock_;
  std::size_t active_ = 0;
  std::deque<std::shared_ptr<Waiting>> waiting_;

  std::mutex helpLock_;
  // Helpers and the watcher wait on conditions of their own: a wake-up
  // meant for a helper (a solve handed over by notify_one) must never be
  // taken by the watcher, which would leave the solve and its slot waiting
  // until some later wake-up.
  std::condition_variable helpWake_;
  std::condition_variable watchWake_;
  std::deque<Lane*> helpQueue_;
  std::deque<std::shared_ptr<Waiting>> handedOver_;
  bool threadsStop_ = false;
  std::vector<std::thread> helpers_;
  std::thread watcher_;
  std::vector<Lane*> lanes_;
  Serve serve_;
  // Solves running on a lane's own thread: the watcher looks while there
  // are any and sleeps otherwise.
  std::atomic<int> solvesOnLanes_{0};
};

}  // namespace varkolin
