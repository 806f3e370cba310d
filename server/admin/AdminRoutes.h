#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "logging/FileLogger.h"
#include "server/common/HttpMessage.h"
#include "server/common/RouteLog.h"
#include "server/diagnostics/AppPerfStats.h"

namespace varkolin {

// The admin page's read-only routes: who and where the process is, a quick
// health check, and the log files with the text of one of them.
class AdminRoutes {
 public:
  // What the routes read of the process, as it stands when a request comes.
  struct Sources {
    // None before start-up has built them or after the stop.
    AppPerfStats* Stats = nullptr;
    const FileLogger* Logger = nullptr;
    const std::string& LogDirectory;
    const std::string& UserName;
    const std::string& MachineName;
    int Port = 0;
  };

  // A log file larger than this is shown from the first line start of its
  // last kMaxLogTextBytes, behind a note of what is not shown.
  static constexpr std::size_t kMaxLogTextBytes = 8u << 20;

  // A part of a log file the viewer asks for: the whole lines within the
  // last `Bytes` before byte `End` (the end of the file when absent).
  struct LogPart {
    std::size_t Bytes = 0;
    std::optional<std::uint64_t> End;
  };

  // The text shown and the file's name as shown; for a part read, the byte
  // range the text covers and the file's length.
  struct LogText {
    std::string Text;
    std::string Selected;
    struct Range {
      std::uint64_t Start = 0;
      std::uint64_t End = 0;
      std::uint64_t FileSize = 0;
    };
    std::optional<Range> Part;
  };

  AdminRoutes(Sources sources, RouteLog log);

  void HandleAdminStatusRequest(HttpContext& context) const;
  void HandleAdminHealthRequest(HttpContext& context) const;
  void HandleAdminLogsRequest(HttpContext& context) const;

  // The text of one log file inside the log folder, or the newest one, and
  // the file's name as shown; problems come back as bracketed texts, and
  // nothing outside the folder (links followed) is ever read.
  std::pair<std::string, std::string> GetLogText(const std::optional<std::string>& requested) const;
  // The same with a part of the file instead of all of it, when one is asked.
  LogText GetLogText(const std::optional<std::string>& requested,
                     const std::optional<LogPart>& part) const;

 private:
  Sources sources_;
  RouteLog log_;
};

}  // namespace varkolin
