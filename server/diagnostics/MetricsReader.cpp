/*
 * Turns metric files back into MetricsEntry records. ReadLastEntriesFromLogFile opens the file's
 * parent folder and reads the tail of the file through LineReader. It keeps the last `maximum`
 * lines, then hands each to ParseLine, counting what parsed and what failed. ParseLine splits a
 * tab-separated line and throws std::invalid_argument, naming the field's index, for the first
 * field it cannot read. The reader catches that throw per line.
 */
#include "server/diagnostics/MetricsReader.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "language/text/Utf8Text.h"
#include "server/diagnostics/LineReader.h"
#include "server/diagnostics/MetricsText.h"

namespace varkolin {

namespace {

std::int16_t Int16Field(std::string_view field, int index) {
  const std::optional<std::int16_t> value = MetricsText::ParseInt16(field);
  if (!value)
    throw std::invalid_argument("Field " + std::to_string(index) + " is not a 16-bit integer.");
  return *value;
}

// A blank or whitespace-only field means no value. Anything else must be a valid 16-bit integer,
// or the line fails.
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

MetricsEntry MetricsReader::ParseLine(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // Each tab closes one field, so N tabs give N+1 fields. A trailing tab gives an empty last
  // field.
  for (std::size_t tab = line.find('\t'); tab != std::string_view::npos;
       tab = line.find('\t', start)) {
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(line.substr(start));
  // Fields 0 to 14 are required. Any fields past index 20 are ignored.
  if (fields.size() < 15) throw std::invalid_argument("A metric line has at least 15 fields.");

  const std::optional<std::time_t> stamp = MetricsText::ParseLocalMinute(fields[0]);
  if (!stamp) throw std::invalid_argument("Field 0 is not a time stamp.");

  MetricsEntry e;
  // The stamp is written in the machine's local time. It is kept as the UTC minute, without
  // seconds.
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
    // A column that is absent or blank keeps its default of zero. One that is present but does not
    // parse still fails the line.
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
    // The metric folder is opened as a folder, so that a link in its place
    // cannot feed the history with what lies elsewhere.
    const std::filesystem::path file(path);
    const std::filesystem::path folderPath =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::string failed;
    const FolderHandle folder = FolderHandle::Reach(folderPath, folderPath, false, failed);
    if (!folder.IsOpen()) return result;
    // The read bound lies one byte above the tail, so the whole tail fits under it.
    LineReader reader(kMaxLineBytes, kReloadTailBytes + 1);
    if (!reader.Open(folder, file.filename().string(), kReloadTailBytes)) return result;
    // The last `maximum` lines, an over-long one kept as nullopt so that it
    // still takes its place and fails.
    std::deque<std::optional<std::string>> last;
    std::string line;
    for (LineReader::Result r = reader.Next(line); r != LineReader::Result::End;
         r = reader.Next(line)) {
      // A read error drops all the counts as well as the entries.
      if (r == LineReader::Result::Error) return ReadResult();
      ++result.TotalLines;
      if (r == LineReader::Result::TooLong) {
        ++result.SkippedLines;
        last.emplace_back(std::nullopt);
      } else {
        last.emplace_back(line);
      }
      // With `maximum` 2 and lines a, b, c, the deque ends as b, c. With `maximum` at zero or
      // below, every line is dropped at once and only the counts remain.
      if (last.size() > static_cast<std::size_t>(std::max(maximum, 0))) last.pop_front();
    }
    result.SkippedBytes = reader.SkippedBytes();
    for (const std::optional<std::string>& text : last) {
      // A line that was too long counts as both skipped and failed.
      if (!text || Utf8Text::Trim(*text).empty()) {
        ++result.FailedLines;
        continue;
      }
      try {
        result.Entries.push_back(ParseLine(*text));
        ++result.ParsedLines;
      } catch (const std::exception&) {
        ++result.FailedLines;
      }
    }
  } catch (...) {
    // Any other throw, from the filesystem or from allocation, gives an empty result, just like a
    // missing file.
    return ReadResult();
  }
  return result;
}

}  // namespace varkolin
