#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "engines/kernels/DenseMatrixBudget.h"
#include "language/program/TesEnv.h"
#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"
#include "server/Program.h"
#include "server/common/BomTextDecoder.h"
#include "server/common/ExceptionMessage.h"
#include "server/common/LogText.h"
#include "server/common/ServerJson.h"
#include "server/http/HttpHost.h"
#include "server/http/RequestBody.h"
#include "server/solve/Api.h"
#include "server/solve/JobRecord.h"

namespace varkolin {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
// Besides its body, held from its read on, a solve keeps its decoded text,
// its report (which repeats what the program says) and the job record that
// carries the text to the log: three more copies of the program at its
// peak, measured on a program of little more than its text. Counted before
// they are made, so that the solves' copies and the held bodies and
// answers cannot together go beyond the budget.
constexpr std::size_t kProgramCopies = 3;
// Every solve counts for the one local user.
constexpr std::int32_t kUserId = 1;

// glibc keeps what a thread frees in that thread's arena for its next
// allocations, so after a burst of programs every worker would hold tens of
// megabytes it no longer uses. Trimming after each request costs more than
// solving it (the pages handed back are faulted in again by the next one),
// so the heap is trimmed once, when the solve route has been quiet for a
// moment after its requests have held this many bytes of program and answer
// text since the last trim: a burst of small programs counts as much as one
// large one.
constexpr std::size_t kTrimAfterBytes = 256 * 1024;
constexpr std::chrono::milliseconds kQuietBeforeTrim{500};

class IdleHeapTrim {
 public:
  static IdleHeapTrim& Instance() {
    static IdleHeapTrim trim;
    return trim;
  }
  IdleHeapTrim(const IdleHeapTrim&) = delete;
  IdleHeapTrim& operator=(const IdleHeapTrim&) = delete;
  ~IdleHeapTrim() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void Begin() {
    std::lock_guard<std::mutex> lock(lock_);
    ++active_;
  }
  void End(std::size_t bytes) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(lock_);
      --active_;
      lastEnd_ = std::chrono::steady_clock::now();
      heldBytes_ += bytes;
      // The thread waits until enough has been held, then for the route
      // to be free; the end of the quiet spell it finds by itself.
      const bool due = !pending_ && heldBytes_ >= kTrimAfterBytes;
      wake = due || (pending_ && active_ == 0);
      pending_ = pending_ || due;
      if (pending_ && !thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    if (wake) wake_.notify_one();
  }

 private:
  IdleHeapTrim() = default;

  void Run() {
    std::unique_lock<std::mutex> lock(lock_);
    while (!stop_) {
      if (!pending_ || active_ > 0) {
        wake_.wait(lock);
        continue;
      }
      const auto due = lastEnd_ + kQuietBeforeTrim;
      if (std::chrono::steady_clock::now() < due) {
        wake_.wait_until(lock, due);
        continue;
      }
      pending_ = false;
      heldBytes_ = 0;
      lock.unlock();
      malloc_trim(0);
      lock.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::thread thread_;
  int active_ = 0;
  std::size_t heldBytes_ = 0;
  bool pending_ = false;
  bool stop_ = false;
  std::chrono::steady_clock::time_point lastEnd_;
};

// Marks a request of the solve route from its start to its end, when its
// program text has been freed.
class SolveRouteActivity {
 public:
  SolveRouteActivity() { IdleHeapTrim::Instance().Begin(); }
  ~SolveRouteActivity() { IdleHeapTrim::Instance().End(bytes_); }
  SolveRouteActivity(const SolveRouteActivity&) = delete;
  SolveRouteActivity& operator=(const SolveRouteActivity&) = delete;
  void Note(std::size_t bytes) { bytes_ += bytes; }

 private:
  std::size_t bytes_ = 0;
};

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// How an answer counts in the statistics once its client has it.
enum class Counted { Success, KnownError, Failure };

// An answer's "<--" line and its count wait for its fate: a client whose
// answer was refused for its memory read a 503, one that never got its
// answer was not answered, and both count as failed requests, as the
// requests refused before their solve do.
std::function<void(const HttpDelivery&)> SettleAnswer(std::string path, std::int64_t number,
                                                      double elapsed, std::int64_t loggedSize,
                                                      Counted counted) {
  return [path = std::move(path), number, elapsed, loggedSize, counted](const HttpDelivery& fate) {
    AppPerfStats* stats = Program::Stats.get();
    const auto ms = static_cast<float>(elapsed);
    if (fate.Outcome != HttpDelivery::Fate::Delivered) {
      if (stats) stats->AddFailedJob(kUserId, ms);
    } else if (stats && counted == Counted::Success) {
      stats->AddSuccessJob(kUserId, ms);
    } else if (stats && counted == Counted::KnownError) {
      stats->AddKnownErrorJob(kUserId);
    } else if (stats) {
      stats->AddFailedJob(kUserId, ms);
    }
    const std::string numberText = std::to_string(number);
    switch (fate.Outcome) {
      case HttpDelivery::Fate::Delivered:
        Program::LogResponse("POST", path, fate.Status, loggedSize, number, elapsed);
        break;
      case HttpDelivery::Fate::Refused:
        Program::LogWarn(HttpHost::RefusalText("POST", path, fate.Status, fate.Reason) + " [req-" +
                         numberText + "]");
        Program::LogResponse("POST", path, fate.Status, static_cast<std::int64_t>(fate.BodyBytes),
                             number, elapsed);
        break;
      case HttpDelivery::Fate::Undelivered: {
        // An answer refused for its memory was replaced by the 503 that then
        // did not reach its client: both are said.
        const bool refused = !fate.RefusedFor.empty();
        if (refused) {
          Program::LogWarn(HttpHost::RefusalText("POST", path, fate.Status, fate.RefusedFor) +
                           " [req-" + numberText + "]");
        }
        const auto size = refused ? static_cast<std::int64_t>(fate.BodyBytes) : loggedSize;
        Program::LogWarn("Answer not delivered on req-" + numberText + " (Status " +
                         std::to_string(fate.Status) + ", " + std::to_string(size) +
                         " bytes): " + fate.Reason + ".");
        break;
      }
    }
  };
}

Counted CountedAs(TessamarGeneral::SolveResult outcome) {
  switch (outcome) {
    case TessamarGeneral::SolveResult::Success:
      return Counted::Success;
    case TessamarGeneral::SolveResult::KnownError:
      return Counted::KnownError;
    case TessamarGeneral::SolveResult::Failure:
      break;
  }
  return Counted::Failure;
}

int JobSuccessValue(TessamarGeneral::SolveResult outcome) {
  switch (outcome) {
    case TessamarGeneral::SolveResult::Success:
      return 1;
    case TessamarGeneral::SolveResult::KnownError:
      return 2;
    case TessamarGeneral::SolveResult::Failure:
      break;
  }
  return 0;
}

}  // namespace

void Program::WriteErrorJsonAsync(HttpContext& context, int statusCode,
                                  const std::optional<std::string>& message) {
  context.Response.Status = statusCode;
  context.Response.SetContent(ServerJson::ErrorObject(message), kJsonType);
}

void Program::HandleSolveRequest(HttpContext& context) {
  SolveRouteActivity activity;
  const std::int64_t number = ++requestCounter_;
  const auto start = std::chrono::steady_clock::now();
  const HttpRequest& request = context.Request;
  const std::string client =
      request.RemoteAddress.empty() ? std::string("127.0.0.1") : request.RemoteAddress;
  const std::string& path = request.Path;

  RequestBody::Text program;
  if (RequestBody::HasFormContentType(request)) {
    std::vector<std::string> values;
    if (RequestBody::ReadFormField(request, "program", values) == RequestBody::Status::Unreadable) {
      const std::string reason = "Request body could not be read.";
      LogWarn(HttpHost::RefusalText("POST", path, 400, reason) + " [req-" + std::to_string(number) +
              "]");
      WriteErrorJsonAsync(context, 400, reason);
      return;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) program.Utf8 += ',';
      program.Utf8 += values[i];
    }
    program.CodePoints = BomTextDecoder::CharacterCount(program.Utf8);
  } else {
    program = RequestBody::DecodeText(request.Body);
  }
  const std::string& text = program.Utf8;
  const auto characters = static_cast<std::int64_t>(program.CodePoints);
  activity.Note(text.size());

  LogRequest("POST", path, client, characters, number);
  // The answer's line and count, once its client has it (or not).
  const auto settle = [&](double elapsed, std::int64_t loggedSize, Counted counted) {
    context.Response.Settled = SettleAnswer(path, number, elapsed, loggedSize, counted);
  };

  if (Utf8Text::Trim(text).empty()) {
    settle(MillisecondsSince(start), 50, Counted::Failure);
    WriteErrorJsonAsync(context, 400, "Program content is empty.");
    return;
  }

  if (std::optional<std::string> refused = HoldBesideMatrices(
          kProgramCopies * text.size(),
          "The program would need " + DenseMatrixBudget::MibText(kProgramCopies * text.size()) +
              " MiB of memory more while it is solved")) {
    LogWarn(HttpHost::RefusalText("POST", path, 503, *refused) + " [req-" + std::to_string(number) +
            "]");
    settle(MillisecondsSince(start), static_cast<std::int64_t>(refused->size()), Counted::Failure);
    WriteErrorJsonAsync(context, 503, *refused);
    return;
  }

  const auto writeJobRecord = [&](int success, int progType, double elapsed, bool cancelled) {
    JobRecord record;
    record.Timestamp = std::chrono::system_clock::now();
    record.Success = success;
    record.ProgType = progType;
    record.ElapseMs = elapsed;
    record.SourceLen = characters;
    // The text is not read after its record: moved, not copied.
    record.Source = std::move(program.Utf8);
    record.Cancelled = cancelled;
    if (!Logger) return;
    const std::size_t sourceBytes = record.Source.size();
    Logger->LogInternal(LogLevel::INF, record.ToJson(), nullptr, std::string("job-metric"));
    // The record of a large program is one of the copies the solve's share
    // counts: the share ends with the handler, so the record must be out of
    // the log's queue by then, or a burst of them would wait there beyond
    // the budget. A small one is left to the log writer.
    if (sourceBytes > kAlwaysHeldSolveBytes) Logger->Flush();
  };
  const auto cancelled = [&] { return context.Cancel != nullptr && context.Cancel->load(); };
  // A cancelled request is a failure whatever it answered: it stopped short.
  const auto answerCancelled = [&](const std::string& tail, double elapsed) {
    const bool gone = context.ClientGone != nullptr && context.ClientGone->load();
    LogWarn("Cancelled" + tail +
            (gone ? ": the client disconnected." : ": the server is stopping."));
    if (gone) {
      // Nobody reads this answer; the status is the one servers log for
      // a request its client closed.
      if (Stats) Stats->AddFailedJob(kUserId, static_cast<float>(elapsed));
      LogResponse("POST", path, 499, 0, number, elapsed);
      context.Response.Status = 499;
      return;
    }
    const std::string message = "The server is stopping; the solve was cancelled.";
    settle(elapsed, static_cast<std::int64_t>(message.size()), Counted::Failure);
    WriteErrorJsonAsync(context, 503, message);
  };

  try {
    // A request that waited for a solver while its client left (or the
    // stop ran out of time) is not solved at all.
    if (cancelled()) {
      const double elapsed = MillisecondsSince(start);
      answerCancelled(" on req-" + std::to_string(number) + " before its solve began, after " +
                          InvariantNumber::FormatF(elapsed, 2) + " ms",
                      elapsed);
      return;
    }
    // The host runs this handler inside the solve's share of the memory
    // budget: its dense matrices count against what all running solves may
    // hold together, beside its program, until the handler returns.
    Api::SolveAnswer solved = Api::Solve(text, context.Cancel);
    const double elapsed = MillisecondsSince(start);
    const std::string code = Api::JobProgramTypeFormmated(solved.Type);
    const std::string tail = " on req-" + std::to_string(number) + " for " + code + " after " +
                             InvariantNumber::FormatF(elapsed, 2) + " ms";

    if (cancelled()) {
      writeJobRecord(JobSuccessValue(TessamarGeneral::SolveResult::Failure),
                     static_cast<int>(solved.Type), elapsed, true);
      answerCancelled(tail, elapsed);
      return;
    }
    context.Response.SetHeader("Content-Type", kJsonType);
    switch (solved.Outcome) {
      case TessamarGeneral::SolveResult::Success:
        LogInfo("Success" + tail);
        break;
      case TessamarGeneral::SolveResult::KnownError:
        LogWarn(
            "Known error" + tail + " | " +
            LogText::Field(TesEnv::StripHtmlToPlainText(solved.Answer), LogText::kExcerptBytes));
        break;
      case TessamarGeneral::SolveResult::Failure:
        LogWarn(
            "Failed" + tail + " | " +
            LogText::Field(TesEnv::StripHtmlToPlainText(solved.Answer), LogText::kExcerptBytes));
        break;
    }
    writeJobRecord(JobSuccessValue(solved.Outcome), static_cast<int>(solved.Type), elapsed, false);

    settle(elapsed, static_cast<std::int64_t>(BomTextDecoder::CharacterCount(solved.Answer)),
           CountedAs(solved.Outcome));
    context.Response.Status = 200;
    activity.Note(solved.Answer.size());
    context.Response.Body = std::move(solved.Answer);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    const double elapsed = MillisecondsSince(start);
    LogError("Solve failed on request req-" + std::to_string(number) + " " + path, error);
    settle(elapsed, 100, Counted::Failure);
    WriteErrorJsonAsync(context, 500, ExceptionMessage(error));
  }
}

}  // namespace varkolin
