#include "server/http/ClientWatch.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace varkolin {

namespace {

// The token of the wake-up that ends the thread; watches count from 1.
constexpr std::uint64_t kStopToken = 0;

}  // namespace

ClientWatch::ClientWatch() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ < 0 || wake_ < 0) return;
  epoll_event stop{};
  stop.events = EPOLLIN;
  stop.data.u64 = kStopToken;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &stop) != 0) return;
  thread_ = std::thread([this] { Run(); });
}

ClientWatch::~ClientWatch() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    // An eventfd write of 8 bytes cannot be short; a failure would leave
    // the thread asleep, which the join below would then wait on for ever.
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  if (wake_ >= 0) ::close(wake_);
  if (epoll_ >= 0) ::close(epoll_);
}

std::uint64_t ClientWatch::Watch(int fd, std::function<void()> look) {
  if (!thread_.joinable() || fd < 0) return 0;
  std::lock_guard<std::mutex> lock(lock_);
  const std::uint64_t token = next_++;
  // Edge-triggered: a half-closed or reset socket stays so, and would wake
  // a level-triggered watch without end.
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  event.data.u64 = token;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return 0;
  watches_.emplace(token, Entry{fd, std::move(look)});
  return token;
}

void ClientWatch::Unwatch(std::uint64_t token) {
  if (token == 0) return;
  std::lock_guard<std::mutex> lock(lock_);
  const auto found = watches_.find(token);
  if (found == watches_.end()) return;
  // The socket may be closed already (a stop), which took it out of the
  // set by itself.
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, found->second.fd, nullptr);
  watches_.erase(found);
}

void ClientWatch::Run() {
  epoll_event events[32];
  for (;;) {
    const int count = ::epoll_wait(epoll_, events, 32, -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looks run under the lock, so that Unwatch waits for a look in
    // progress and its caller may end what the look refers to.
    std::lock_guard<std::mutex> lock(lock_);
    for (int i = 0; i < count; ++i) {
      if (events[i].data.u64 == kStopToken) return;
      const auto found = watches_.find(events[i].data.u64);
      if (found != watches_.end()) found->second.look();
    }
  }
}

}  // namespace varkolin
