#include "server/http/HttpSession.h"

#include <boost/asio.hpp>

#include <mutex>
#include <utility>

#include "engines/kernels/DenseMatrixBudget.h"

// A solve's run: its slot, its share of the memory budget, the watch on its
// client while it runs, and its answer or the reason it has none.

namespace varkolin {

namespace asio = boost::asio;

void HttpSession::RunSolve() {
  state_ = State::Solving;
  cancel_ = false;
  gone_ = false;
  probe_.Reset(http11_);
  solving_ = true;
  if (host_.Solves().TakeSlot(Self())) ExecuteSolve();
}

// On this session's executor, holding a solver slot: a solve that found a
// slot free runs on the loop thread that read its request.
void HttpSession::ExecuteSolve() {
  if (state_ == State::Closed) return host_.Solves().ReleaseSlot(this);
  host_.Solves().SolveBegins(lane_);
  HttpResponse response = Solve();
  host_.Solves().SolveEnds(lane_);
  OnSolved(std::move(response));
}

// A solve that waited in line runs off the loops, so that its start stalls
// no loop. Nothing else of the session runs meanwhile but a stop's close,
// which waits for the solving flag (Close) and is seen here.
void HttpSession::RunWaited() {
  // The client may have left while its request waited: one more look now,
  // so that a reset that came after the timer's last look is seen before
  // the solve starts.
  if (!closed_) CheckClient();
  HttpResponse response;
  if (closed_) {
    // Closed while in line (the stop's deadline closes every connection):
    // the slot that passed here goes on to the next in line, or the solves
    // behind this one would wait for it forever and the host never end.
    host_.Solves().ReleaseSlot(this);
  } else {
    response = Solve();
  }
  asio::post(stream_.get_executor(), [self = Self(), response = std::move(response)]() mutable {
    self->OnSolved(std::move(response));
  });
}

// The stop's deadline closed the line before a slot passed here: the solve
// will not start, and its handler answers at once, cancelled, without a slot.
void HttpSession::Withdrawn() {
  asio::post(stream_.get_executor(), [self = Self()] {
    if (self->state_ == State::Closed) return;
    self->cancel_ = true;
    self->OnSolved(self->Solve(false));
  });
}

HttpResponse HttpSession::Solve(bool holdsSlot) {
  // The solve's share of the memory budget, which its program joins: held
  // once, and no room taken from the solve's own matrices.
  DenseMatrixBudget share;
  PassBody(share);
  HttpResponse response;
  HttpContext context{request_, response, &cancel_, &gone_};
  // Taken apart from the watch: its looks take the socket's lock.
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(socketLock_);
    if (!closed_) fd = stream_.socket().native_handle();
  }
  const std::uint64_t watch = host_.Clients().Watch(fd, [this] { CheckClient(); });
  HttpRouter::Invoke(route_->Handle, context);
  // Not kept beyond the share that counts it.
  Free(request_.Body);
  KeepAnswer(response.Body.size());
  host_.Clients().Unwatch(watch);
  if (holdsSlot) host_.Solves().ReleaseSlot(this);
  std::lock_guard<std::mutex> lock(socketLock_);
  solving_ = false;
  return response;
}

// The host's timer and the client watch look while a solve runs or waits.
void HttpSession::CheckClient() {
  std::lock_guard<std::mutex> lock(socketLock_);
  if (!solving_ || gone_) return;
  if (!probe_.Look(stream_.socket().native_handle())) ClientLeft();
}

void HttpSession::ClientLeft() {
  gone_ = true;
  cancel_ = true;
}

void HttpSession::OnSolved(HttpResponse response) {
  if (state_ == State::Closed || gone_) {
    if (response.Settled) {
      response.Settled({.Outcome = HttpDelivery::Fate::Undelivered,
                        .Status = response.Status,
                        .BodyBytes = response.Body.size(),
                        .Reason = gone_ ? "its client left before it was written"
                                        : "the connection was closed before it was written",
                        .RefusedFor = {}});
    }
    return Close();
  }
  Answer(std::move(response));
}

}  // namespace varkolin
