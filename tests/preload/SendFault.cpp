// Preloaded into the real program by a test: a socket write whose bytes
// hold the text in VARKOLIN_SEND_FAULT fails as if its client had reset the
// connection a moment before. A client's reset comes at a time no test
// controls; this puts it exactly where the test needs it. Other writes, and
// every write when the variable is unset, go through untouched.
#include <dlfcn.h>
#include <errno.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdlib>
#include <string_view>

namespace {

using SendFunction = ssize_t (*)(int, const void*, size_t, int);
using SendMessageFunction = ssize_t (*)(int, const msghdr*, int);

std::string_view Marker() {
  static const char* marker = std::getenv("VARKOLIN_SEND_FAULT");
  return marker == nullptr ? std::string_view() : std::string_view(marker);
}

bool Holds(const void* data, size_t size) {
  const std::string_view marker = Marker();
  return !marker.empty() && std::string_view(static_cast<const char*>(data), size).find(marker) !=
                                std::string_view::npos;
}

}  // namespace

extern "C" ssize_t send(int fd, const void* data, size_t size, int flags) {
  static const auto next = reinterpret_cast<SendFunction>(dlsym(RTLD_NEXT, "send"));
  if (Holds(data, size)) {
    errno = ECONNRESET;
    return -1;
  }
  return next(fd, data, size, flags);
}

extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  static const auto next = reinterpret_cast<SendMessageFunction>(dlsym(RTLD_NEXT, "sendmsg"));
  for (size_t i = 0; i < message->msg_iovlen; ++i) {
    if (Holds(message->msg_iov[i].iov_base, message->msg_iov[i].iov_len)) {
      errno = ECONNRESET;
      return -1;
    }
  }
  return next(fd, message, flags);
}
