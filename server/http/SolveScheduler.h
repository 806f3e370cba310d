#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace varkolin {

// At most a number of solves run at once (the slots); the others wait in
// line and, once a slot passes to them, run on a helper thread, off the
// event loops, so that their start stalls no loop.
//
// The line is fair between connections, not first come first served: a
// free slot passes to the solve whose connection has had the least solver
// time (start-time fair queueing, with the time a solve held its slot as
// its cost). A connection that keeps the slots busy with long solves then
// waits behind one that asks for a short one now and then, instead of
// every other connection waiting behind its backlog. A connection that
// was idle a while starts level with the connections served lately, not
// ahead of them by all the time they used before it came. A solve that finds a slot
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
    // The line closed before a slot passed to it: it will never run, and
    // holds no slot. Called once, from the thread that closed the line or
    // that asked for the slot.
    virtual void Withdrawn() = 0;

   private:
    friend class SolveScheduler;
    // The connection's share, under the scheduler's lock: its last solve's
    // place on the scheduler's virtual clock (start and finish), when it
    // began, and its arrival for ties.
    std::chrono::nanoseconds start_{0};
    std::chrono::nanoseconds finish_{0};
    std::chrono::steady_clock::time_point began_;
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
  // waits in line and runs on a helper once a slot passes to it. A null
  // solve takes a free slot outside the fair share, or none.
  bool TakeSlot(std::shared_ptr<Waiting> solve);
  // The slot passes to the solve in line whose connection has had the
  // least solver time, or becomes free; `ended` (the solve that held it)
  // is charged the time it held the slot.
  void ReleaseSlot(Waiting* ended = nullptr);
  // For a stop that ran out of time: every solve in line is withdrawn now,
  // and from now on a solve that finds no free slot is withdrawn instead of
  // waiting. The running solves keep their slots.
  void CloseLine();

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

  // Under solveLock_: a solve holds a slot from here.
  void Began(Waiting& solve);

  std::size_t slots_ = 1;
  std::mutex solveLock_;
  std::size_t active_ = 0;
  // By start on the virtual clock, then by arrival.
  std::map<std::pair<std::chrono::nanoseconds, std::uint64_t>, std::shared_ptr<Waiting>> waiting_;
  std::uint64_t arrivals_ = 0;
  bool lineClosed_ = false;
  // The virtual clock: the start of the latest solve to take a slot.
  std::chrono::nanoseconds virtualNow_{0};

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
