#include <atomic>
#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logging/BoundedChannel.h"

namespace varkolin {
namespace {

using Channel = BoundedChannel<int>;
using Result = Channel::WaitResult;
using SteadyClock = std::chrono::steady_clock;

// Far enough away that only a wake-up, never the deadline, can end a wait.
SteadyClock::time_point Never() {
  return SteadyClock::now() + std::chrono::hours(1);
}

struct BacklogCase {
  const char* name;
  std::size_t capacity;
  int queued;
  std::size_t count;
  bool complete;
  bool cancel;
  bool deadlinePassed;
  Result expected;
};

void PrintTo(const BacklogCase& c, std::ostream* os) {
  *os << c.name;
}

class ChannelBacklogAnswer : public ::testing::TestWithParam<BacklogCase> {};

TEST_P(ChannelBacklogAnswer, AnswersTheFirstConditionThatHolds) {
  const BacklogCase& c = GetParam();
  Channel channel(c.capacity);
  for (int i = 0; i < c.queued; ++i) ASSERT_TRUE(channel.TryWrite(int{i}));
  if (c.complete) channel.Complete();
  std::atomic<bool> cancel{c.cancel};
  const auto deadline = c.deadlinePassed ? SteadyClock::now() - std::chrono::seconds(1) : Never();
  EXPECT_EQ(channel.WaitForBacklog(c.count, deadline, cancel), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    LogQueue, ChannelBacklogAnswer,
    ::testing::Values(
        BacklogCase{"BacklogReached", 10, 3, 3, false, false, false, Result::DataAvailable},
        BacklogCase{"ShortOfTheBacklogWhenTheDeadlinePasses", 10, 2, 3, false, false, true,
                    Result::TimedOut},
        BacklogCase{"FullQueueSmallerThanTheBacklog", 2, 2, 3, false, false, false,
                    Result::DataAvailable},
        // Queued lines still go out when a stop is asked for.
        BacklogCase{"BacklogReachedWhileCancelled", 10, 3, 3, true, true, false,
                    Result::DataAvailable},
        BacklogCase{"CancelledShortOfTheBacklog", 10, 1, 3, false, true, false, Result::Cancelled},
        BacklogCase{"CompletedShortOfTheBacklog", 10, 1, 3, true, false, false, Result::Completed}),
    [](const ::testing::TestParamInfo<BacklogCase>& info) { return std::string(info.param.name); });

// Each round starts the writes and the wait together, so that writes land
// both before the reader's check and while it sleeps; a wake-up lost between
// the two leaves the reader waiting for the deadline an hour away.
TEST(ChannelBacklogWake, WritesThatReachTheBacklogWakeTheReader) {
  constexpr std::size_t kCount = 64;
  for (int round = 0; round < 200; ++round) {
    Channel channel(1000);
    std::atomic<bool> cancel{false};
    std::thread writer([&] {
      for (std::size_t i = 0; i < kCount; ++i) ASSERT_TRUE(channel.TryWrite(static_cast<int>(i)));
    });
    EXPECT_EQ(channel.WaitForBacklog(kCount, Never(), cancel), Result::DataAvailable)
        << "round " << round;
    writer.join();
    std::vector<int> taken;
    EXPECT_EQ(channel.TryReadMany(taken, 1000), kCount);
  }
}

struct StopCase {
  const char* name;
  bool byCancel;  // otherwise by completing the channel
  Result expected;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class ChannelBacklogStop : public ::testing::TestWithParam<StopCase> {};

// The stop races the reader's way into its wait, round after round; a stop
// that slips between the reader's check and its sleep would hang the test.
TEST_P(ChannelBacklogStop, StopEndsTheWaitShortOfTheBacklog) {
  const StopCase& c = GetParam();
  for (int round = 0; round < 200; ++round) {
    Channel channel(1000);
    ASSERT_TRUE(channel.TryWrite(1));
    std::atomic<bool> cancel{false};
    std::thread stopper([&] {
      if (c.byCancel) {
        cancel.store(true);
        channel.WakeReaders();
      } else {
        channel.Complete();
      }
    });
    EXPECT_EQ(channel.WaitForBacklog(100, Never(), cancel), c.expected) << "round " << round;
    stopper.join();
  }
}

INSTANTIATE_TEST_SUITE_P(LogQueue, ChannelBacklogStop,
                         ::testing::Values(StopCase{"Cancel", true, Result::Cancelled},
                                           StopCase{"Complete", false, Result::Completed}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace varkolin
