#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace varkolin {

// The look at the client of a solve that runs or waits for a slot: whether
// it is still there, learnt without promising an outcome, and what was sent
// ahead of the answer by looking, which the answer then does not send again.
//
// The library cannot say that a client went away while nothing is read or
// written, so the host's timer looks at the socket of every solve (the
// session's own executor is busy solving). A client that shut down its
// sending side may still be reading (a request written in full, then
// half-closed), or may be gone; the only way to tell is to write: a closed
// socket answers new bytes with a reset, a live one takes them into the
// stream its client reads. So a look sends only what the client may read
// ahead of its answer: on HTTP/1.1 an interim answer, on HTTP/1.0 (which
// knows none) the first byte of the answer itself, with which every status
// line begins. Neither promises an outcome; the final status follows once
// it is known. A look that sends nothing into the stream cannot tell: a
// closed socket still lingering answers a keep-alive probe as a live one
// does, and urgent data reaches the stream of a client that keeps it inline.
class ClientProbe {
 public:
  // For a new solve of a client that speaks HTTP/1.1 or not.
  void Reset(bool http11);
  // False when the client is gone. Under the lock of the socket `fd`.
  bool Look(int fd);
  // The answer's head, with the rest of a probe the socket took only in
  // part first and without the start of the answer that went out as one.
  std::string Complete(std::string head);

 private:
  bool http11_ = false;
  std::atomic<bool> sent_{false};
  std::size_t probeUnsent_ = 0;
  // Bytes of the answer's head already sent as the look at an HTTP/1.0 client.
  std::size_t answerSent_ = 0;
};

}  // namespace varkolin
