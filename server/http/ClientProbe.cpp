#include "server/http/ClientProbe.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string_view>

namespace varkolin {

namespace {

// Sent to a half-closed client while its request is solved, to learn
// whether it is still there without promising an outcome.
constexpr std::string_view kProbe = "HTTP/1.1 102 Processing\r\n\r\n";
// What every answer's head begins with: sent as the look at an HTTP/1.0
// client, it is the start of the answer that follows.
constexpr std::string_view kAnswerStart = "H";

}  // namespace

void ClientProbe::Reset(bool http11) {
  http11_ = http11;
  sent_ = false;
}

bool ClientProbe::Look(int fd) {
  pollfd probe{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
  if (::poll(&probe, 1, 0) < 0) return true;
  if ((probe.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  if ((probe.revents & POLLRDHUP) == 0 || sent_) return true;
  sent_ = true;
  const std::string_view look = http11_ ? kProbe : kAnswerStart;
  const ssize_t sent = ::send(fd, look.data(), look.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0) {
    // A full send buffer says nothing of the client: the next look tries again.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      sent_ = false;
      return true;
    }
    return false;
  }
  if (http11_) {
    probeUnsent_ = kProbe.size() - static_cast<std::size_t>(sent);
  } else {
    answerSent_ = static_cast<std::size_t>(sent);
  }
  return true;
}

std::string ClientProbe::Complete(std::string head) {
  if (probeUnsent_ > 0) head.insert(0, kProbe.substr(kProbe.size() - probeUnsent_));
  head.erase(0, answerSent_);
  probeUnsent_ = 0;
  answerSent_ = 0;
  return head;
}

}  // namespace varkolin
