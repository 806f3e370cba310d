#include <chrono>
#include <exception>

#include "Api.h"
#include "BomTextDecoder.h"
#include "InvariantNumber.h"
#include "JobRecord.h"
#include "Program.h"
#include "RequestBody.h"
#include "ServerJson.h"
#include "TesEnv.h"
#include "Utf8Text.h"

namespace varkolin {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string ExceptionMessage(const std::exception_ptr& error, bool& hasMessage) {
  hasMessage = true;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    hasMessage = false;
    return std::string();
  }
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
  context.Response.status = statusCode;
  context.Response.set_content(ServerJson::ErrorObject(message), kJsonType);
}

void Program::HandleSolveRequest(HttpContext& context) {
  const std::int64_t number = ++requestCounter_;
  const auto start = std::chrono::steady_clock::now();
  const httplib::Request& request = context.Request;
  const std::string client = request.remote_addr.empty() ? std::string("127.0.0.1") : request.remote_addr;
  const std::string& path = request.path;

  std::string text;
  RequestBody::Status read = RequestBody::Status::Ok;
  if (RequestBody::HasFormContentType(request)) {
    std::vector<std::string> values;
    read = RequestBody::ReadFormField(request, context.Response, context.Reader, "program", values);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) text += ',';
      text += values[i];
    }
  } else {
    std::string bytes;
    read = RequestBody::ReadRaw(request, context.Response, context.Reader, bytes);
    text = BomTextDecoder::Decode(bytes);
  }
  if (read == RequestBody::Status::TooLarge) {
    WriteErrorJsonAsync(context, 413,
                        "Request body is larger than " + std::to_string(RequestBody::kMaxBytes) + " bytes.");
    return;
  }
  if (read == RequestBody::Status::Unreadable) {
    WriteErrorJsonAsync(context, 400, "Request body could not be read.");
    return;
  }

  LogRequest("POST", path, client, static_cast<std::int64_t>(BomTextDecoder::CharacterCount(text)), number);

  if (Utf8Text::Trim(text).empty()) {
    const double elapsed = MillisecondsSince(start);
    // [Statistics: count a failed job here.]
    LogResponse("POST", path, 400, 50, number, elapsed);
    WriteErrorJsonAsync(context, 400, "Program content is empty.");
    return;
  }

  try {
    const Api::SolveAnswer solved = Api::Solve(text);
    const double elapsed = MillisecondsSince(start);
    const std::string code = Api::JobProgramTypeFormmated(solved.Type);
    context.Response.set_header("Content-Type", kJsonType);

    const std::string tail = " on req-" + std::to_string(number) + " for " + code + " after " +
                             InvariantNumber::FormatF(elapsed, 2) + " ms";
    // [Statistics: count the outcome first, in each branch below.]
    switch (solved.Outcome) {
      case TessamarGeneral::SolveResult::Success:
        LogInfo("Success" + tail);
        break;
      case TessamarGeneral::SolveResult::KnownError:
        LogWarn("Known error" + tail + " | " + TesEnv::StripHtmlToPlainText(solved.Answer));
        break;
      case TessamarGeneral::SolveResult::Failure:
        LogWarn("Failed" + tail + " | " + TesEnv::StripHtmlToPlainText(solved.Answer));
        break;
    }

    JobRecord record;
    record.Timestamp = std::chrono::system_clock::now();
    record.Success = JobSuccessValue(solved.Outcome);
    record.ProgType = static_cast<int>(solved.Type);
    record.ElapseMs = elapsed;
    record.SourceLen = static_cast<long long>(BomTextDecoder::CharacterCount(text));
    record.Source = text;
    if (Logger) Logger->LogInternal(LogLevel::INF, record.ToJson(), nullptr, std::string("job-metric"));

    LogResponse("POST", path, 200, static_cast<std::int64_t>(BomTextDecoder::CharacterCount(solved.Answer)),
                number, elapsed);
    context.Response.status = 200;
    context.Response.body = solved.Answer;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    const double elapsed = MillisecondsSince(start);
    // [Statistics: count a failed job here.]
    LogError("Solve failed on request req-" + std::to_string(number) + " " + path, error);
    LogResponse("POST", path, 500, 100, number, elapsed);
    bool hasMessage = false;
    const std::string message = ExceptionMessage(error, hasMessage);
    WriteErrorJsonAsync(context, 500, hasMessage ? std::optional<std::string>(message) : std::nullopt);
  }
}

}  // namespace varkolin
