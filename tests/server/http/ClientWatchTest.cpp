#include "server/http/ClientWatch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace varkolin {
namespace {

using namespace std::chrono_literals;

// Bounds the waits for what must happen; it measures nothing.
constexpr auto kPatience = 60s;

// A connected pair: one end stands for a client's socket.
class SocketPair {
 public:
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0); }
  ~SocketPair() {
    for (int fd : ends_)
      if (fd >= 0) ::close(fd);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  int Server() const { return ends_[0]; }

 private:
  int ends_[2] = {-1, -1};
};

// Counts the looks of one watch.
class Looks {
 public:
  void Seen() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      ++count_;
    }
    wake_.notify_all();
  }
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(lock_);
    return wake_.wait_for(lock, kPatience, [&] { return count_ >= count; });
  }
  int Count() {
    std::lock_guard<std::mutex> lock(lock_);
    return count_;
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  int count_ = 0;
};

TEST(ClientWatch, LooksAgainAndAgainWhileWatched) {
  ClientWatch watch(1ms);
  SocketPair pair;
  Looks looks;
  const std::uint64_t token = watch.Watch(pair.Server(), [&] { looks.Seen(); });
  ASSERT_NE(token, 0u);
  ASSERT_TRUE(looks.WaitFor(3));
  watch.Unwatch(token);
}

// Once Unwatch returns, that watch's look never runs again: a second
// watch's looks come and go while the first one's count stays.
TEST(ClientWatch, NoLookAfterUnwatch) {
  ClientWatch watch(1ms);
  SocketPair first, second;
  Looks firstLooks, secondLooks;
  const std::uint64_t token = watch.Watch(first.Server(), [&] { firstLooks.Seen(); });
  ASSERT_NE(token, 0u);
  ASSERT_TRUE(firstLooks.WaitFor(1));
  watch.Unwatch(token);
  const int seen = firstLooks.Count();
  const std::uint64_t other = watch.Watch(second.Server(), [&] { secondLooks.Seen(); });
  ASSERT_TRUE(secondLooks.WaitFor(3));
  EXPECT_EQ(firstLooks.Count(), seen);
  watch.Unwatch(other);
}

TEST(ClientWatch, NoSocketGetsNoToken) {
  ClientWatch watch;
  EXPECT_EQ(watch.Watch(-1, [] {}), 0u);
  watch.Unwatch(0);
}

}  // namespace
}  // namespace varkolin
