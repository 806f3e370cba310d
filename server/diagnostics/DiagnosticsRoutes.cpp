#include "server/diagnostics/DiagnosticsRoutes.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "language/text/Utf8Text.h"
#include "logging/FolderHandle.h"
#include "logging/HeldFolder.h"
#include "server/common/BomTextDecoder.h"
#include "server/common/ExceptionMessage.h"
#include "server/common/IntegerText.h"
#include "server/diagnostics/LineReader.h"
#include "server/diagnostics/MetricsReader.h"
#include "server/diagnostics/MetricsText.h"

namespace varkolin {

namespace {

namespace fs = std::filesystem;

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kNotInitialized = R"({"error":"AppPerfStats not initialized"})";

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// {"error":"<prefix><message>"}, written without a content type.
void AnswerError(HttpContext& context, const std::string& prefix, const std::exception_ptr& error) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> json(buffer);
  const std::string text = prefix + ExceptionMessage(error).value_or(std::string());
  json.StartObject();
  json.Key("error");
  json.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
  json.EndObject();
  context.Response.Status = 500;
  context.Response.Headers.clear();
  context.Response.Body = buffer.GetString();
}

// A header's integer: the first value, or all of them joined with ","
// (which then is no integer).
std::optional<int> HeaderInteger(const HttpRequest& request, std::string_view name,
                                 bool firstOnly) {
  const std::size_t count = request.HeaderCount(name);
  if (count == 0) return std::nullopt;
  std::string text = request.Header(name, 0);
  if (!firstOnly) {
    for (std::size_t i = 1; i < count; ++i) text += "," + request.Header(name, i);
  }
  return IntegerText::Parse(text);
}

// What one request of /metrics or /jobs reads at most, over all files: any
// page can make a browser send these, and they run beside every other
// request.
constexpr std::uint64_t kMaxReadBytes = 16 * 1048576;
// A job record quotes its program; one above this is left out rather than
// sent to a page that shows a hundred of them.
constexpr std::size_t kMaxJobLineBytes = 1048576;

// The lines of the files in a folder, newest file first, earliest lines of
// each file first, until `limit` lines are kept. Only regular files right in
// the folder are read, within kMaxReadBytes in all; a line that is not
// well-formed UTF-8 (a damaged file) is repaired, since it goes into JSON.
// The folder is held open and its files are opened from it, never through
// a link: a link in place of the folder or of a file, even one swapped in
// after the listing, leads nowhere.
template <typename Keep>
std::vector<std::string> RecentLines(const HeldFolder& logFolder, const std::string& subfolder,
                                     std::string_view extension, std::size_t maxLine, int limit,
                                     Keep keep) {
  std::vector<std::string> kept;
  const fs::path folderPath = logFolder.Path() / subfolder;
  std::string failed;
  const FolderHandle folder = logFolder.Reach(folderPath, false, failed);
  if (!folder.IsOpen()) {
    // A missing folder, or a link or a file in its place, holds no lines.
    if (errno == ENOENT || errno == ENOTDIR) return kept;
    throw std::runtime_error("Could not open folder '" + failed + "'.");
  }
  std::vector<std::string> names;
  for (const FolderHandle::Entry& entry : folder.List()) {
    if (!S_ISREG(entry.Info.st_mode) || fs::path(entry.Name).extension() != extension) continue;
    names.push_back(entry.Name);
  }
  // One folder: the names order the files as their paths do.
  std::sort(names.begin(), names.end(), std::greater<>());
  std::uint64_t budget = kMaxReadBytes;
  std::string line;
  for (const std::string& name : names) {
    const std::string file = (folderPath / name).string();
    LineReader reader(maxLine, budget);
    if (!reader.Open(folder, name)) {
      // Swapped for a link or for no file at all since the listing: as if
      // it had not been listed.
      if (errno == ELOOP || errno == EINVAL) continue;
      throw std::runtime_error("Could not open file '" + file + "'.");
    }
    for (LineReader::Result r = reader.Next(line); r != LineReader::Result::End;
         r = reader.Next(line)) {
      if (r == LineReader::Result::Error)
        throw std::runtime_error("Could not read file '" + file + "'.");
      if (r == LineReader::Result::TooLong || Utf8Text::Trim(line).empty() || !keep(line)) continue;
      kept.push_back(BomTextDecoder::SanitizeUtf8(line));
      if (static_cast<int>(kept.size()) >= limit) return kept;
    }
    if (reader.Truncated()) break;
    budget -= std::min(budget, reader.BytesRead());
    if (budget == 0) break;
  }
  return kept;
}

// The log folder the logger holds, or, before there is a logger, the
// configured one resolved for this request alone.
const HeldFolder& HeldOrResolved(const HeldFolder* held, const std::string& directory,
                                 std::optional<HeldFolder>& own) {
  if (held != nullptr) return *held;
  return own.emplace(fs::absolute(directory).lexically_normal(), false);
}

std::string IndentedStrings(const std::vector<std::string>& lines) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> json(buffer);
  json.SetIndent(' ', 2);
  json.StartArray();
  for (const std::string& line : lines)
    json.String(line.c_str(), static_cast<rapidjson::SizeType>(line.size()));
  json.EndArray();
  return buffer.GetString();
}

template <typename Writer>
void WriteFloat(Writer& json, float value) {
  if (!std::isfinite(value)) {
    json.Null();
    return;
  }
  const std::string text = MetricsText::Float(value);
  json.RawValue(text.c_str(), text.size(), rapidjson::kNumberType);
}

template <typename Writer, typename T>
void WriteOptional(Writer& json, const std::optional<T>& value) {
  if (!value) {
    json.Null();
  } else if constexpr (std::is_same_v<T, float>) {
    WriteFloat(json, *value);
  } else {
    json.Int(*value);
  }
}

std::string HistoryJson(const std::vector<MetricsEntry>& records) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> json(buffer);
  json.SetIndent(' ', 2);
  json.StartArray();
  for (const MetricsEntry& e : records) {
    const auto& k = MetricsEntry::kNames;
    const auto key = [&json](std::string_view name) {
      json.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    };
    json.StartObject();
    key(k[0]),
        json.String(e.Timestamp.c_str(), static_cast<rapidjson::SizeType>(e.Timestamp.size()));
    key(k[1]), json.Int(e.UserCount);
    key(k[2]), json.Int(e.SuccessJobsCount);
    key(k[3]), WriteOptional(json, e.SuccessJobsAvgElapse);
    key(k[4]), json.Int(e.FailedJobsCount);
    key(k[5]), WriteOptional(json, e.FailedJobsAvgElapse);
    key(k[6]), WriteFloat(json, e.CpuPercentUsage);
    key(k[7]), json.Int(e.MemoryUsageMB);
    key(k[8]), json.Int(e.HandleCount);
    key(k[9]), json.Int(e.ThreadCount);
    key(k[10]), json.Int(e.UptimeMinutes);
    key(k[11]), WriteOptional(json, e.SuccessJobsMinElapse);
    key(k[12]), WriteOptional(json, e.SuccessJobsMaxElapse);
    key(k[13]), WriteOptional(json, e.FailedJobsMinElapse);
    key(k[14]), WriteOptional(json, e.FailedJobsMaxElapse);
    key(k[15]), json.Int(e.KnownErrorJobsCount);
    key(k[16]), json.Int(e.SolverUserRateLimitFailures);
    key(k[17]), json.Int(e.SolverGlobalRateLimitFailures);
    key(k[18]), json.Int(e.ApiGlobalRateLimitFailures);
    key(k[19]), json.Int(e.UserRateLimiterCacheUsers);
    key(k[20]), WriteFloat(json, e.UserRateLimiterCleanupRemovedAvg);
    json.EndObject();
  }
  json.EndArray();
  return buffer.GetString();
}

}  // namespace

DiagnosticsRoutes::DiagnosticsRoutes(Sources sources, RouteLog log)
    : sources_(sources), log_(std::move(log)) {}

void DiagnosticsRoutes::AnswerJson(HttpContext& context, std::string body,
                                   std::chrono::steady_clock::time_point start) const {
  const auto size = static_cast<std::int64_t>(body.size());
  context.Response.Status = 200;
  context.Response.SetContent(std::move(body), kJsonType);
  log_.Response("GET", context.Request.Path, 200, size, 0, MillisecondsSince(start));
}

AppPerfStats* DiagnosticsRoutes::StatsOrRefuse(HttpContext& context) const {
  if (sources_.Stats == nullptr) {
    context.Response.Status = 503;
    context.Response.Body = kNotInitialized;
  }
  return sources_.Stats;
}

void DiagnosticsRoutes::HandleHealthRequest(HttpContext& context) const {
  const auto start = std::chrono::steady_clock::now();
  AppPerfStats* const stats = StatsOrRefuse(context);
  if (stats == nullptr) return;
  try {
    const HttpRequest& request = context.Request;
    // Exactly this text, letter case included, selects the users.
    const bool users =
        request.HeaderCount("X-Request") > 0 && request.Header("X-Request") == "ActiveUsers";
    std::string body = users ? stats->GetCurrentDistinctUsers()
                             : stats->GetHealth(sources_.LogDirectory, sources_.Port);
    context.Response.Status = 200;
    context.Response.SetContent(std::move(body), "text/plain; charset=utf-8");
  } catch (...) {
    AnswerError(context, "Error retrieving health: ", std::current_exception());
  }
  log_.Response("GET", context.Request.Path, context.Response.Status,
                static_cast<std::int64_t>(context.Response.Body.size()), 0,
                MillisecondsSince(start));
}

void DiagnosticsRoutes::HandleHealthHistoryRequest(HttpContext& context) const {
  const auto start = std::chrono::steady_clock::now();
  AppPerfStats* const stats = StatsOrRefuse(context);
  if (stats == nullptr) return;
  try {
    const int n = HeaderInteger(context.Request, "X-History-Records", true).value_or(6);
    AnswerJson(context,
               HistoryJson(n > 0 ? stats->History().ToArray(n) : stats->History().ToArray()),
               start);
  } catch (...) {
    AnswerError(context, "Error retrieving health state: ", std::current_exception());
  }
}

void DiagnosticsRoutes::HandleMetricsRequest(HttpContext& context) const {
  const auto start = std::chrono::steady_clock::now();
  try {
    std::optional<int> minutesBack = HeaderInteger(context.Request, "X-Minutes-Back", false);
    if (!minutesBack || *minutesBack < 1) minutesBack = 60;
    std::optional<int> limit = HeaderInteger(context.Request, "X-Record-Limit", false);
    if (!limit || *limit <= 0) limit = 100;
    const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(*minutesBack) * 60;
    std::optional<HeldFolder> own;
    const std::vector<std::string> lines =
        RecentLines(HeldOrResolved(sources_.LogFolder, sources_.LogDirectory, own), "mtr", ".log",
                    MetricsReader::kMaxLineBytes, *limit, [cutoff](std::string_view line) {
                      const std::optional<std::time_t> stamp =
                          MetricsText::ParseLocalMinute(line.substr(0, line.find('\t')));
                      // A line without a stamp is always shown: it cannot be placed.
                      return !stamp || *stamp >= cutoff;
                    });
    AnswerJson(context, IndentedStrings(lines), start);
  } catch (...) {
    AnswerError(context, "Error reading metrics log files: ", std::current_exception());
  }
}

void DiagnosticsRoutes::HandleMetricsHeadersRequest(HttpContext& context) const {
  const auto start = std::chrono::steady_clock::now();
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> json(buffer);
  json.StartObject();
  json.Key("headers");
  json.StartArray();
  for (const std::string_view title : AppPerfStats::MetricHeaders()) {
    json.String(title.data(), static_cast<rapidjson::SizeType>(title.size()));
  }
  json.EndArray();
  json.EndObject();
  AnswerJson(context, buffer.GetString(), start);
}

void DiagnosticsRoutes::HandleJobsRequest(HttpContext& context) const {
  const auto start = std::chrono::steady_clock::now();
  try {
    std::optional<int> limit = HeaderInteger(context.Request, "X-Record-Limit", false);
    if (!limit || *limit <= 0) limit = 100;
    std::optional<HeldFolder> own;
    const std::vector<std::string> lines =
        RecentLines(HeldOrResolved(sources_.LogFolder, sources_.LogDirectory, own), "job", ".json",
                    kMaxJobLineBytes, *limit, [](std::string_view) { return true; });
    AnswerJson(context, IndentedStrings(lines), start);
  } catch (...) {
    AnswerError(context, "Error reading job log files: ", std::current_exception());
  }
}

}  // namespace varkolin
