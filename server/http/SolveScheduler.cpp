#include "server/http/SolveScheduler.h"

#include <algorithm>
#include <utility>

namespace varkolin {

namespace {

// How often the lanes are looked at for a thread stuck in a long solve.
constexpr std::chrono::microseconds kWatchInterval{1000};

}  // namespace

SolveScheduler::~SolveScheduler() {
  Stop();
}

bool SolveScheduler::TakeSlot(std::shared_ptr<Waiting> solve) {
  {
    std::lock_guard<std::mutex> lock(solveLock_);
    if (solve) solve->start_ = std::max(virtualNow_, solve->finish_);
    if (active_ < slots_) {
      ++active_;
      if (solve) Began(*solve);
      return true;
    }
    if (!lineClosed_) {
      const std::chrono::nanoseconds start = solve ? solve->start_ : virtualNow_;
      waiting_.emplace(std::make_pair(start, arrivals_++), std::move(solve));
      return false;
    }
  }
  if (solve) solve->Withdrawn();
  return false;
}

void SolveScheduler::CloseLine() {
  std::vector<std::shared_ptr<Waiting>> withdrawn;
  {
    std::lock_guard<std::mutex> lock(solveLock_);
    lineClosed_ = true;
    for (auto& [place, solve] : waiting_) {
      if (solve) withdrawn.push_back(std::move(solve));
    }
    waiting_.clear();
  }
  for (const std::shared_ptr<Waiting>& solve : withdrawn) solve->Withdrawn();
}

void SolveScheduler::Began(Waiting& solve) {
  virtualNow_ = std::max(virtualNow_, solve.start_);
  solve.began_ = std::chrono::steady_clock::now();
}

void SolveScheduler::ReleaseSlot(Waiting* ended) {
  std::lock_guard<std::mutex> lock(solveLock_);
  if (ended != nullptr) {
    // Every solve costs something, so that even the quickest ones move
    // their connection back in the line.
    const auto held = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - ended->began_);
    ended->finish_ = ended->start_ + std::max(held, std::chrono::nanoseconds(1));
  }
  if (waiting_.empty()) {
    --active_;
    return;
  }
  std::shared_ptr<Waiting> next = std::move(waiting_.begin()->second);
  waiting_.erase(waiting_.begin());
  if (next) Began(*next);
  {
    std::lock_guard<std::mutex> helpLock(helpLock_);
    handedOver_.push_back(std::move(next));
  }
  helpWake_.notify_one();
}

// Only the first solve of a quiet spell wakes the watcher; the lock makes
// sure the wake-up is not lost between the watcher's look and its sleep.
void SolveScheduler::SolveBegins(Lane& lane) {
  ++lane.Solving;
  if (solvesOnLanes_++ > 0) return;
  { std::lock_guard<std::mutex> lock(helpLock_); }
  watchWake_.notify_all();
}

void SolveScheduler::SolveEnds(Lane& lane) {
  --lane.Solving;
  ++lane.SolveEnds;
  --solvesOnLanes_;
}

void SolveScheduler::Start(std::vector<Lane*> lanes, std::size_t helpers, Serve serve) {
  lanes_ = std::move(lanes);
  serve_ = std::move(serve);
  for (std::size_t i = 0; i < helpers; ++i) helpers_.emplace_back([this] { Help(); });
  watcher_ = std::thread([this] { Watch(); });
}

void SolveScheduler::Stop() {
  {
    std::lock_guard<std::mutex> lock(helpLock_);
    threadsStop_ = true;
  }
  helpWake_.notify_all();
  watchWake_.notify_all();
  for (std::thread& t : helpers_) t.join();
  helpers_.clear();
  if (watcher_.joinable()) watcher_.join();
}

// Every millisecond while a lane's thread solves: a lane whose every thread
// has been inside one and the same solve since the last look gets a helper,
// so its other connections wait a millisecond or two at most. Quick solves
// end before the second look and cost no thread switch. With no solve on a
// lane the watcher sleeps: an idle server has no reason to wake.
void SolveScheduler::Watch() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(helpLock_);
      watchWake_.wait(lock, [this] { return threadsStop_ || solvesOnLanes_.load() > 0; });
      if (watchWake_.wait_for(lock, kWatchInterval, [this] { return threadsStop_; })) return;
    }
    for (Lane* lane : lanes_) {
      const bool stuck = lane->Running.load() - lane->Solving.load() <= 0;
      const std::uint64_t ends = lane->SolveEnds.load();
      if (stuck && lane->SeenStuck && ends == lane->SeenEnds && !lane->HelpAsked.exchange(true)) {
        {
          std::lock_guard<std::mutex> lock(helpLock_);
          helpQueue_.push_back(lane);
        }
        helpWake_.notify_one();
      }
      lane->SeenStuck = stuck;
      lane->SeenEnds = ends;
    }
  }
}

// A helper serves a lane until the lane has a free thread of its own again,
// or runs a solve whose slot passed to it. On a stop it runs what was
// handed over before it ends.
void SolveScheduler::Help() {
  for (;;) {
    Lane* lane = nullptr;
    std::shared_ptr<Waiting> solve;
    {
      std::unique_lock<std::mutex> lock(helpLock_);
      helpWake_.wait(
          lock, [this] { return threadsStop_ || !helpQueue_.empty() || !handedOver_.empty(); });
      if (!helpQueue_.empty()) {
        lane = helpQueue_.front();
        helpQueue_.pop_front();
      } else if (!handedOver_.empty()) {
        solve = std::move(handedOver_.front());
        handedOver_.pop_front();
      } else {
        return;
      }
    }
    if (solve) {
      solve->RunWaited();
      continue;
    }
    ++lane->Running;
    lane->HelpAsked = false;
    serve_(*lane);
    --lane->Running;
  }
}

}  // namespace varkolin
