#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/diagnostics/MetricsEntry.h"

namespace varkolin {

// Reads the metric files back into records (the start-up reload).
class MetricsReader {
 public:
  struct ReadResult {
    std::vector<MetricsEntry> Entries;  // in file order
    std::int32_t TotalLines = 0;
    std::int32_t ParsedLines = 0;
    std::int32_t FailedLines = 0;
  };

  // Parses the last `maximum` non-empty lines of the file; nothing at all
  // when the file is missing or cannot be read.
  static ReadResult ReadLastEntriesFromLogFile(const std::string& path, std::int32_t maximum);
  // Throws std::invalid_argument for a line it cannot read.
  static MetricsEntry ParseLine(std::string_view line);
  // The pieces of a text split at every CR and every LF, empty ones dropped.
  static std::vector<std::string_view> SplitLines(std::string_view text);
  // The text without a leading UTF-8 byte-order mark.
  static std::string_view WithoutBom(std::string_view text);
};

}  // namespace varkolin
