#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varkolin::support {

// A port on 127.0.0.1 that the system handed out a moment ago, for a server
// a benchmark starts; when it hands out none in 1024..49151, one picked from
// the process id.
inline int FreePort() {
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
  if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    socklen_t length = sizeof address;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
  }
  close(sock);
  return port >= 1024 && port <= 49151 ? port : 30000 + getpid() % 10000;
}

}  // namespace varkolin::support
