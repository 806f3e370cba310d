/*
 * Opens a TCP connection to the loopback address with its options applied before connect. After a
 * failed socket or connect, fd_ stays -1, so every method sends nothing, reads empty or reports
 * false. Reset ends the connection with an RST rather than an orderly close.
 */
#include "tests/server/http/ClientSocket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace varkolin::testing {

ClientSocket::ClientSocket(int port, Options options) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return;
  // Set before the connection: the window offered in the handshake follows it.
  if (options.ReceiveBuffer > 0)
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &options.ReceiveBuffer, sizeof options.ReceiveBuffer);
  // SO_OOBINLINE is always set, so a 0 turns it off explicitly.
  const int inline_ = options.UrgentInline ? 1 : 0;
  ::setsockopt(fd_, SOL_SOCKET, SO_OOBINLINE, &inline_, sizeof inline_);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // On failure the socket is closed and fd_ set to -1, so Connected() is false.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

ClientSocket::~ClientSocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool ClientSocket::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE,
    // which would end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return fd_ >= 0;
}

void ClientSocket::HalfClose() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

std::string ClientSocket::ReadSome(std::chrono::milliseconds wait) {
  std::string out;
  pollfd in{fd_, POLLIN, 0};
  // A timeout or a poll error answers empty, and so does recv at end of file, so callers cannot
  // tell a close from silence.
  if (fd_ < 0 || ::poll(&in, 1, static_cast<int>(wait.count())) <= 0) return out;
  char buffer[65536];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n > 0) out.assign(buffer, static_cast<std::size_t>(n));
  return out;
}

std::string ClientSocket::ReadAll(std::chrono::milliseconds wait) {
  std::string out;
  // The wait applies to each piece, not to the whole read: any stream that keeps arriving keeps
  // the loop going.
  for (std::string piece = ReadSome(wait); !piece.empty(); piece = ReadSome(wait)) out += piece;
  return out;
}

bool ClientSocket::WaitForReset(std::chrono::milliseconds wait) {
  // No event asked for: poll answers the error and the hang-up of a reset
  // alone, not the answer's bytes waiting unread.
  pollfd gone{fd_, 0, 0};
  return fd_ >= 0 && ::poll(&gone, 1, static_cast<int>(wait.count())) == 1 &&
         (gone.revents & (POLLERR | POLLHUP)) != 0;
}

void ClientSocket::Reset() {
  if (fd_ < 0) return;
  // Linger on with a zero timeout makes close drop unsent data and send a reset instead of a FIN.
  const linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace varkolin::testing
