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

// One end of a connected pair is watched, the other plays the client.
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
  void ClientSends() { EXPECT_EQ(::write(ends_[1], "x", 1), 1); }
  void ClientLeaves() {
    ::close(ends_[1]);
    ends_[1] = -1;
  }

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

TEST(ClientWatch, LooksWhenTheClientSendsAndWhenItLeaves) {
  ClientWatch watch;
  SocketPair pair;
  Looks looks;
  const std::uint64_t token = watch.Watch(pair.Server(), [&] { looks.Seen(); });
  ASSERT_NE(token, 0u);
  pair.ClientSends();
  ASSERT_TRUE(looks.WaitFor(1));
  pair.ClientLeaves();
  ASSERT_TRUE(looks.WaitFor(2));
  watch.Unwatch(token);
}

// Once Unwatch returns, that socket's news wakes no look: another socket's
// look, run after it, finds the first one's count unchanged.
TEST(ClientWatch, NoLookAfterUnwatch) {
  ClientWatch watch;
  SocketPair first, second;
  Looks firstLooks, secondLooks;
  const std::uint64_t token = watch.Watch(first.Server(), [&] { firstLooks.Seen(); });
  ASSERT_NE(token, 0u);
  watch.Unwatch(token);
  const std::uint64_t other = watch.Watch(second.Server(), [&] { secondLooks.Seen(); });
  first.ClientLeaves();
  second.ClientLeaves();
  ASSERT_TRUE(secondLooks.WaitFor(1));
  EXPECT_EQ(firstLooks.Count(), 0);
  watch.Unwatch(other);
}

TEST(ClientWatch, ASocketThatCannotBeWatchedGetsNoToken) {
  ClientWatch watch;
  EXPECT_EQ(watch.Watch(-1, [] {}), 0u);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  // A closed descriptor.
  EXPECT_EQ(watch.Watch(pipeEnds[0], [] {}), 0u);
  watch.Unwatch(0);
}

}  // namespace
}  // namespace varkolin
