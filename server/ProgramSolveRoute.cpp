#include <malloc.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <utility>

#include "server/solve/Api.h"
#include "server/http/BomTextDecoder.h"
#include "language/text/InvariantNumber.h"
#include "server/solve/JobRecord.h"
#include "server/ExceptionMessage.h"
#include "server/Program.h"
#include "server/http/HttpHost.h"
#include "server/http/RequestBody.h"
#include "server/ServerJson.h"
#include "language/program/TesEnv.h"
#include "language/text/Utf8Text.h"

namespace varkolin {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
// Every solve counts for the one local user.
constexpr std::int32_t kUserId = 1;

// glibc keeps what a thread frees in that thread's arena for its next
// allocations, so after a burst of large programs every worker would hold
// tens of megabytes it no longer uses. A solve of a program this large
// returns the free memory to the system as it ends; the cost of the trim
// is small beside the solve of such a program.
constexpr std::size_t kTrimAfterProgramBytes = 32 * 1024;

// Ends the request: when the program was large, trims the heap after the
// request's own memory (declared after this guard) has been freed. One
// trim runs at a time, since a trim walks every arena; a request that finds
// one running marks the work pending instead of waiting, and the trimming
// thread (or the next to get the turn) trims again, so memory freed during
// a trim is not left behind when the burst ends.
class TrimAfterLargeSolve {
 public:
  TrimAfterLargeSolve() = default;
  TrimAfterLargeSolve(const TrimAfterLargeSolve&) = delete;
  TrimAfterLargeSolve& operator=(const TrimAfterLargeSolve&) = delete;
  ~TrimAfterLargeSolve() {
    if (!large_) return;
    pending_.store(true);
    while (pending_.load() && !trimming_.test_and_set()) {
      pending_.store(false);
      malloc_trim(0);
      trimming_.clear();
    }
  }
  void Note(std::size_t programBytes) { large_ = programBytes >= kTrimAfterProgramBytes; }

 private:
  static inline std::atomic_flag trimming_;
  static inline std::atomic<bool> pending_{false};
  bool large_ = false;
};

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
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

void Program::WriteErrorJsonAsync(HttpContext& context, int statusCode, const std::optional<std::string>& message) {
  context.Response.Status = statusCode;
  context.Response.SetContent(ServerJson::ErrorObject(message), kJsonType);
}

void Program::HandleSolveRequest(HttpContext& context) {
  TrimAfterLargeSolve trim;
  const std::int64_t number = ++requestCounter_;
  const auto start = std::chrono::steady_clock::now();
  const HttpRequest& request = context.Request;
  const std::string client = request.RemoteAddress.empty() ? std::string("127.0.0.1") : request.RemoteAddress;
  const std::string& path = request.Path;

  std::string text;
  if (RequestBody::HasFormContentType(request)) {
    std::vector<std::string> values;
    if (RequestBody::ReadFormField(request, "program", values) == RequestBody::Status::Unreadable) {
      const std::string reason = "Request body could not be read.";
      LogWarn(HttpHost::RefusalText("POST", path, 400, reason) + " [req-" + std::to_string(number) + "]");
      WriteErrorJsonAsync(context, 400, reason);
      return;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) text += ',';
      text += values[i];
    }
  } else {
    text = BomTextDecoder::Decode(request.Body);
  }
  trim.Note(text.size());

  LogRequest("POST", path, client, static_cast<std::int64_t>(BomTextDecoder::CharacterCount(text)), number);

  if (Utf8Text::Trim(text).empty()) {
    const double elapsed = MillisecondsSince(start);
    if (Stats) Stats->AddFailedJob(kUserId, static_cast<float>(elapsed));
    LogResponse("POST", path, 400, 50, number, elapsed);
    WriteErrorJsonAsync(context, 400, "Program content is empty.");
    return;
  }

  const auto writeJobRecord = [&](int success, int progType, double elapsed, bool cancelled) {
    JobRecord record;
    record.Timestamp = std::chrono::system_clock::now();
    record.Success = success;
    record.ProgType = progType;
    record.ElapseMs = elapsed;
    record.SourceLen = static_cast<long long>(BomTextDecoder::CharacterCount(text));
    record.Source = text;
    record.Cancelled = cancelled;
    if (Logger) Logger->LogInternal(LogLevel::INF, record.ToJson(), nullptr, std::string("job-metric"));
  };

  try {
    Api::SolveAnswer solved = Api::Solve(text, context.Cancel);
    const double elapsed = MillisecondsSince(start);
    const std::string code = Api::JobProgramTypeFormmated(solved.Type);
    const std::string tail = " on req-" + std::to_string(number) + " for " + code + " after " +
                             InvariantNumber::FormatF(elapsed, 2) + " ms";

    // A cancelled solve is a failure whatever it answered: it stopped short.
    if (context.Cancel != nullptr && context.Cancel->load()) {
      const bool gone = context.ClientGone != nullptr && context.ClientGone->load();
      if (Stats) Stats->AddFailedJob(kUserId, static_cast<float>(elapsed));
      LogWarn("Cancelled" + tail + (gone ? ": the client disconnected." : ": the server is stopping."));
      writeJobRecord(JobSuccessValue(TessamarGeneral::SolveResult::Failure), static_cast<int>(solved.Type),
                     elapsed, true);
      if (gone) {
        // Nobody reads this answer; the status is the one servers log for
        // a request its client closed.
        LogResponse("POST", path, 499, 0, number, elapsed);
        context.Response.Status = 499;
        return;
      }
      const std::string message = "The server is stopping; the solve was cancelled.";
      LogResponse("POST", path, 503, static_cast<std::int64_t>(message.size()), number, elapsed);
      WriteErrorJsonAsync(context, 503, message);
      return;
    }

    context.Response.SetHeader("Content-Type", kJsonType);
    switch (solved.Outcome) {
      case TessamarGeneral::SolveResult::Success:
        if (Stats) Stats->AddSuccessJob(kUserId, static_cast<float>(elapsed));
        LogInfo("Success" + tail);
        break;
      case TessamarGeneral::SolveResult::KnownError:
        if (Stats) Stats->AddKnownErrorJob(kUserId);
        LogWarn("Known error" + tail + " | " + TesEnv::StripHtmlToPlainText(solved.Answer));
        break;
      case TessamarGeneral::SolveResult::Failure:
        if (Stats) Stats->AddFailedJob(kUserId, static_cast<float>(elapsed));
        LogWarn("Failed" + tail + " | " + TesEnv::StripHtmlToPlainText(solved.Answer));
        break;
    }
    writeJobRecord(JobSuccessValue(solved.Outcome), static_cast<int>(solved.Type), elapsed, false);

    LogResponse("POST", path, 200, static_cast<std::int64_t>(BomTextDecoder::CharacterCount(solved.Answer)),
                number, elapsed);
    context.Response.Status = 200;
    context.Response.Body = std::move(solved.Answer);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    const double elapsed = MillisecondsSince(start);
    if (Stats) Stats->AddFailedJob(kUserId, static_cast<float>(elapsed));
    LogError("Solve failed on request req-" + std::to_string(number) + " " + path, error);
    LogResponse("POST", path, 500, 100, number, elapsed);
    WriteErrorJsonAsync(context, 500, ExceptionMessage(error));
  }
}

}  // namespace varkolin
