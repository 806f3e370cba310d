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
    // Lines longer than any metric line (counted as failed when among the
    // last ones), and the bytes before the part of a large file read.
    std::int32_t SkippedLines = 0;
    std::uint64_t SkippedBytes = 0;
  };

  // A metric line is about 150 bytes; anything far longer is damage.
  static constexpr std::size_t kMaxLineBytes = 4096;
  // A month of records every ten minutes is well under a megabyte; only the
  // end of a file beyond this is read.
  static constexpr std::uint64_t kReloadTailBytes = 8 * 1048576;

  // Parses the last `maximum` non-empty lines of the file; nothing at all
  // when the file is missing, cannot be read or is no regular file, or when
  // the file or its folder is a link.
  static ReadResult ReadLastEntriesFromLogFile(const std::string& path, std::int32_t maximum);
  // Throws std::invalid_argument for a line it cannot read.
  static MetricsEntry ParseLine(std::string_view line);
};

}  // namespace varkolin
