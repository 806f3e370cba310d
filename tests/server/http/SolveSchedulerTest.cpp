// The solver slots and their waiting line on plain tasks: no sockets, no
// loops. Every wait is on what a task produces, bounded only so that a
// fault fails the test instead of hanging it.
#include "server/http/SolveScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace varkolin::testing {
namespace {

using namespace std::chrono_literals;

// Bounds a wait for what must happen; it measures nothing.
constexpr auto kPatience = 30s;

class Task : public SolveScheduler::Waiting {
 public:
  explicit Task(std::function<void()> run, std::function<void()> withdrawn = {})
      : run_(std::move(run)), withdrawn_(std::move(withdrawn)) {}
  void RunWaited() override { run_(); }
  void Withdrawn() override {
    if (withdrawn_) return withdrawn_();
    ADD_FAILURE() << "a solve was withdrawn from a line that stayed open";
  }

 private:
  std::function<void()> run_;
  std::function<void()> withdrawn_;
};

// Counts down to zero and says so once.
class Countdown {
 public:
  explicit Countdown(int count) : left_(count) {}
  void Done() {
    if (--left_ == 0) all_.set_value();
  }
  bool Wait() { return all_.get_future().wait_for(kPatience) == std::future_status::ready; }

 private:
  std::atomic<int> left_;
  std::promise<void> all_;
};

TEST(SolveScheduler, SolvesNeverExceedTheSlots) {
  constexpr int kSlots = 2;
  constexpr int kSolves = 8;
  SolveScheduler scheduler;
  scheduler.SetSlots(kSlots);
  scheduler.Start({}, kSlots + 2, [](SolveScheduler::Lane&) {});
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  Countdown finished(kSolves);
  // Each solve holds its slot until the gate opens, so that all of them
  // would overlap if the slots let them.
  const auto solve = [&] {
    const int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    open.wait();
    --running;
    scheduler.ReleaseSlot();
    finished.Done();
  };
  std::vector<std::thread> loopThreads;
  int waited = 0;
  for (int i = 0; i < kSolves; ++i) {
    if (scheduler.TakeSlot(std::make_shared<Task>(solve))) {
      loopThreads.emplace_back(solve);
    } else {
      ++waited;
    }
  }
  EXPECT_EQ(loopThreads.size(), static_cast<std::size_t>(kSlots));
  EXPECT_EQ(waited, kSolves - kSlots);
  gate.set_value();
  ASSERT_TRUE(finished.Wait());
  for (std::thread& t : loopThreads) t.join();
  EXPECT_LE(most.load(), kSlots);
  // Every slot came back: as many solves find one free again.
  for (int i = 0; i < kSlots; ++i) EXPECT_TRUE(scheduler.TakeSlot(nullptr));
  EXPECT_FALSE(scheduler.TakeSlot(std::make_shared<Task>([] {})));
  scheduler.Stop();
}

TEST(SolveScheduler, TheWaitingLineIsServedInOrder) {
  constexpr int kWaiting = 6;
  SolveScheduler scheduler;
  scheduler.SetSlots(1);
  // More helpers than one: the order must not depend on which one runs a
  // solve.
  scheduler.Start({}, 4, [](SolveScheduler::Lane&) {});
  ASSERT_TRUE(scheduler.TakeSlot(nullptr));
  std::mutex lock;
  std::vector<int> order;
  Countdown finished(kWaiting);
  for (int i = 0; i < kWaiting; ++i) {
    ASSERT_FALSE(scheduler.TakeSlot(std::make_shared<Task>([&, i] {
      {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(i);
      }
      scheduler.ReleaseSlot();
      finished.Done();
    })));
  }
  scheduler.ReleaseSlot();
  ASSERT_TRUE(finished.Wait());
  scheduler.Stop();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// One connection's solves, one at a time: each notes its name when it runs
// from the line and gives its slot back as the connection's.
class Connection : public SolveScheduler::Waiting {
 public:
  Connection(SolveScheduler& scheduler, std::string name, std::mutex& lock,
             std::vector<std::string>& order, Countdown& done)
      : scheduler_(scheduler), name_(std::move(name)), lock_(lock), order_(order), done_(done) {}
  void RunWaited() override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      order_.push_back(name_);
    }
    scheduler_.ReleaseSlot(this);
    done_.Done();
  }
  void Withdrawn() override { ADD_FAILURE() << name_ << " withdrawn"; }

 private:
  SolveScheduler& scheduler_;
  std::string name_;
  std::mutex& lock_;
  std::vector<std::string>& order_;
  Countdown& done_;
};

// Two connections that have had solver time wait for the one slot; a third
// that has had none comes last, yet is served first: the slot goes by the
// connections' share, not by arrival.
TEST(SolveScheduler, TheSlotPassesToTheConnectionWithTheLeastSolverTime) {
  SolveScheduler scheduler;
  scheduler.SetSlots(1);
  scheduler.Start({}, 2, [](SolveScheduler::Lane&) {});
  std::mutex lock;
  std::vector<std::string> order;
  Countdown finished(3);
  auto busy1 = std::make_shared<Connection>(scheduler, "busy1", lock, order, finished);
  auto busy2 = std::make_shared<Connection>(scheduler, "busy2", lock, order, finished);
  auto fresh = std::make_shared<Connection>(scheduler, "fresh", lock, order, finished);
  // Each busy connection has had a solve of its own, on a free slot.
  for (const auto& busy : {busy1, busy2}) {
    ASSERT_TRUE(scheduler.TakeSlot(busy));
    scheduler.ReleaseSlot(busy.get());
  }
  ASSERT_TRUE(scheduler.TakeSlot(nullptr));
  ASSERT_FALSE(scheduler.TakeSlot(busy1));
  ASSERT_FALSE(scheduler.TakeSlot(busy2));
  ASSERT_FALSE(scheduler.TakeSlot(fresh));
  scheduler.ReleaseSlot();
  ASSERT_TRUE(finished.Wait());
  scheduler.Stop();
  // The busy two follow in the order of the time their first solves took.
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order.front(), "fresh");
}

TEST(SolveScheduler, ALaneStuckInASolveGetsAHelper) {
  SolveScheduler::Lane idle;
  SolveScheduler::Lane stuck;
  idle.Running = 1;
  stuck.Running = 1;
  std::promise<SolveScheduler::Lane*> served;
  std::once_flag first;
  std::atomic<int> runningWhileServed{0};
  SolveScheduler scheduler;
  scheduler.Start({&idle, &stuck}, 2, [&](SolveScheduler::Lane& lane) {
    std::call_once(first, [&] {
      runningWhileServed = lane.Running.load();
      served.set_value(&lane);
    });
  });
  scheduler.SolveBegins(stuck);
  std::future<SolveScheduler::Lane*> helped = served.get_future();
  ASSERT_EQ(helped.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(helped.get(), &stuck);
  // The helper counts as a thread of the lane while it serves it.
  EXPECT_EQ(runningWhileServed.load(), 2);
  scheduler.SolveEnds(stuck);
  scheduler.Stop();
  EXPECT_EQ(stuck.Solving.load(), 0);
  EXPECT_EQ(stuck.SolveEnds.load(), 1u);
  EXPECT_EQ(stuck.Running.load(), 1);
}

TEST(SolveScheduler, AStopRunsTheSolvesHandedOverAndReleasesTheLine) {
  SolveScheduler scheduler;
  scheduler.SetSlots(1);
  scheduler.Start({}, 1, [](SolveScheduler::Lane&) {});
  ASSERT_TRUE(scheduler.TakeSlot(nullptr));
  std::atomic<bool> handedOverRan{false};
  std::atomic<bool> inLineRan{false};
  ASSERT_FALSE(scheduler.TakeSlot(std::make_shared<Task>([&] { handedOverRan = true; })));
  // The slot passes to the first; the second stays in line, as the first
  // never gives the slot back.
  auto inLine = std::make_shared<Task>([&] { inLineRan = true; });
  std::weak_ptr<Task> released = inLine;
  ASSERT_FALSE(scheduler.TakeSlot(std::move(inLine)));
  scheduler.ReleaseSlot();
  scheduler.Stop();
  EXPECT_TRUE(handedOverRan.load());
  EXPECT_FALSE(inLineRan.load());
  EXPECT_FALSE(released.expired());
}

// A stop closes the line: the solves waiting in it are withdrawn at once,
// without a slot, instead of waiting for one that a running solve may hold
// until the stop's deadline; a later solve takes a free slot when there is
// one and is withdrawn when there is none. The running solves keep theirs,
// and a slot they give back is free, not passed down the closed line.
TEST(SolveScheduler, AClosedLineWithdrawsWhatWouldWait) {
  SolveScheduler scheduler;
  scheduler.SetSlots(2);
  scheduler.Start({}, 2, [](SolveScheduler::Lane&) {});
  ASSERT_TRUE(scheduler.TakeSlot(nullptr));
  ASSERT_TRUE(scheduler.TakeSlot(nullptr));
  std::vector<std::string> events;
  const auto task = [&](const std::string& name) {
    return std::make_shared<Task>([&events, name] { events.push_back(name + " ran"); },
                                  [&events, name] { events.push_back(name + " withdrawn"); });
  };
  ASSERT_FALSE(scheduler.TakeSlot(task("first")));
  ASSERT_FALSE(scheduler.TakeSlot(task("second")));
  EXPECT_TRUE(events.empty());
  scheduler.CloseLine();
  EXPECT_EQ(events, (std::vector<std::string>{"first withdrawn", "second withdrawn"}));
  EXPECT_FALSE(scheduler.TakeSlot(task("late")));
  EXPECT_EQ(events.back(), "late withdrawn");
  scheduler.ReleaseSlot();
  EXPECT_TRUE(scheduler.TakeSlot(task("in time")));
  scheduler.Stop();
  EXPECT_EQ(events,
            (std::vector<std::string>{"first withdrawn", "second withdrawn", "late withdrawn"}));
}

TEST(SolveScheduler, ASchedulerGoesWithTheSolvesInItsLine) {
  std::weak_ptr<Task> released;
  {
    SolveScheduler scheduler;
    scheduler.SetSlots(1);
    ASSERT_TRUE(scheduler.TakeSlot(nullptr));
    auto inLine = std::make_shared<Task>([] {});
    released = inLine;
    ASSERT_FALSE(scheduler.TakeSlot(std::move(inLine)));
    EXPECT_FALSE(released.expired());
  }
  EXPECT_TRUE(released.expired());
}

}  // namespace
}  // namespace varkolin::testing
