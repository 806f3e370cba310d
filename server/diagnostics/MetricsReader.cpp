#include "server/diagnostics/MetricsReader.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "language/text/Utf8Text.h"
#include "server/diagnostics/MetricsText.h"

namespace varkolin {

namespace {

std::int16_t Int16Field(std::string_view field, int index) {
  const std::optional<std::int16_t> value = MetricsText::ParseInt16(field);
  if (!value)
    throw std::invalid_argument("Field " + std::to_string(index) + " is not a 16-bit integer.");
  return *value;
}

std::optional<std::int16_t> OptionalInt16Field(std::string_view field, int index) {
  if (Utf8Text::Trim(field).empty()) return std::nullopt;
  return Int16Field(field, index);
}

float FloatField(std::string_view field, int index) {
  const std::optional<float> value = MetricsText::ParseFloat(field);
  if (!value) throw std::invalid_argument("Field " + std::to_string(index) + " is not a number.");
  return *value;
}

std::optional<float> OptionalFloatField(std::string_view field, int index) {
  if (Utf8Text::Trim(field).empty()) return std::nullopt;
  return FloatField(field, index);
}

std::int32_t Int32Field(std::string_view field, int index) {
  const std::optional<std::int32_t> value = MetricsText::ParseInt32(field);
  if (!value)
    throw std::invalid_argument("Field " + std::to_string(index) + " is not a 32-bit integer.");
  return *value;
}

}  // namespace

std::string_view MetricsReader::WithoutBom(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

std::vector<std::string_view> MetricsReader::SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
      if (i > start) lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

MetricsEntry MetricsReader::ParseLine(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t tab = line.find('\t'); tab != std::string_view::npos;
       tab = line.find('\t', start)) {
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(line.substr(start));
  if (fields.size() < 15) throw std::invalid_argument("A metric line has at least 15 fields.");

  const std::optional<std::time_t> stamp = MetricsText::ParseLocalMinute(fields[0]);
  if (!stamp) throw std::invalid_argument("Field 0 is not a time stamp.");

  MetricsEntry e;
  e.Timestamp = MetricsText::UtcMinute(*stamp);
  e.UserCount = Int16Field(fields[1], 1);
  e.SuccessJobsCount = Int16Field(fields[2], 2);
  e.SuccessJobsAvgElapse = OptionalInt16Field(fields[3], 3);
  e.FailedJobsCount = Int16Field(fields[4], 4);
  e.FailedJobsAvgElapse = OptionalInt16Field(fields[5], 5);
  e.CpuPercentUsage = FloatField(fields[6], 6);
  e.MemoryUsageMB = Int16Field(fields[7], 7);
  e.HandleCount = Int16Field(fields[8], 8);
  e.ThreadCount = Int16Field(fields[9], 9);
  e.UptimeMinutes = Int16Field(fields[10], 10);
  e.SuccessJobsMinElapse = OptionalFloatField(fields[11], 11);
  e.SuccessJobsMaxElapse = OptionalFloatField(fields[12], 12);
  e.FailedJobsMinElapse = OptionalFloatField(fields[13], 13);
  e.FailedJobsMaxElapse = OptionalFloatField(fields[14], 14);
  // The later columns came with later versions; a line without them still
  // reads.
  const auto present = [&fields](std::size_t i) {
    return i < fields.size() && !Utf8Text::Trim(fields[i]).empty();
  };
  if (present(15)) e.KnownErrorJobsCount = Int16Field(fields[15], 15);
  if (present(16)) e.SolverUserRateLimitFailures = Int32Field(fields[16], 16);
  if (present(17)) e.SolverGlobalRateLimitFailures = Int32Field(fields[17], 17);
  if (present(18)) e.ApiGlobalRateLimitFailures = Int32Field(fields[18], 18);
  if (present(19)) e.UserRateLimiterCacheUsers = Int32Field(fields[19], 19);
  if (present(20)) e.UserRateLimiterCleanupRemovedAvg = FloatField(fields[20], 20);
  return e;
}

MetricsReader::ReadResult MetricsReader::ReadLastEntriesFromLogFile(const std::string& path,
                                                                    std::int32_t maximum) {
  ReadResult result;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return result;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return ReadResult();
    const std::vector<std::string_view> lines = SplitLines(WithoutBom(text));
    result.TotalLines = static_cast<std::int32_t>(lines.size());
    const std::size_t first = maximum > 0 && lines.size() > static_cast<std::size_t>(maximum)
                                  ? lines.size() - static_cast<std::size_t>(maximum)
                                  : (maximum > 0 ? 0 : lines.size());
    for (std::size_t i = first; i < lines.size(); ++i) {
      if (Utf8Text::Trim(lines[i]).empty()) {
        ++result.FailedLines;
        continue;
      }
      try {
        result.Entries.push_back(ParseLine(lines[i]));
        ++result.ParsedLines;
      } catch (const std::exception&) {
        ++result.FailedLines;
      }
    }
  } catch (...) {
    return ReadResult();
  }
  return result;
}

}  // namespace varkolin
