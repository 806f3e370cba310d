#pragma once

#include <chrono>
#include <string>

namespace varkolin::testing {

// A client's connection to 127.0.0.1 with its socket options set before it
// connects, for clients RawConnection cannot play: one whose small receive
// window keeps an answer waiting in the server, one that reads urgent data
// as data.
class ClientSocket {
 public:
  struct Options {
    int ReceiveBuffer = 0;  // bytes; 0 leaves the system's
    bool UrgentInline = false;
  };

  ClientSocket(int port, Options options);
  ~ClientSocket();
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;

  bool Connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes);
  // Shuts the sending side: the server reads end of file.
  void HalfClose();
  // What arrives first within `wait` (empty when nothing does).
  std::string ReadSome(std::chrono::milliseconds wait);
  // Everything until the server closes, or until `wait` passes with nothing new.
  std::string ReadAll(std::chrono::milliseconds wait);
  // Waits until the server has reset the connection; false when `wait`
  // passed first.
  bool WaitForReset(std::chrono::milliseconds wait);
  // Closes with a reset, as a client that gave up does.
  void Reset();

 private:
  int fd_ = -1;
};

}  // namespace varkolin::testing
