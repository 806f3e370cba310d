#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>

namespace varkolin::support {

// The first port the system hands out to outgoing connections. A port taken
// from that range can be claimed by another process's client between the
// probe and the server's bind, so servers started for tests and benchmarks
// listen below it.
inline int FirstEphemeralPort() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  if (!(range >> low) || low <= 1024) low = 32768;
  return std::min(low, 49152);
}

inline bool BindableOnLoopback(int port) {
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool free = bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(sock);
  return free;
}

// A port on 127.0.0.1 nothing is bound to right now, below the range the
// system uses for outgoing connections. Another process may still take it
// before the server binds, so callers start again when it turns out taken.
inline int FreePort() {
  // Random rather than sequential: tests run as several processes at once,
  // and each must not walk the same ports in the same order.
  static std::mt19937 random(std::random_device{}());
  const int high = FirstEphemeralPort() - 1;
  const int low = std::max(1024, high - 12000);
  std::uniform_int_distribution<int> pick(low, high);
  int port = pick(random);
  for (int attempt = 0; attempt < 200 && !BindableOnLoopback(port); ++attempt) port = pick(random);
  return port;
}

}  // namespace varkolin::support
