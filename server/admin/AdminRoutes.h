#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "logging/FileLogger.h"
#include "server/common/RouteLog.h"
#include "server/diagnostics/AppPerfStats.h"
#include "server/http/HttpMessage.h"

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

  AdminRoutes(Sources sources, RouteLog log);

  void HandleAdminStatusRequest(HttpContext& context) const;
  void HandleAdminHealthRequest(HttpContext& context) const;
  void HandleAdminLogsRequest(HttpContext& context) const;

  // The text of one log file inside the log folder, or the newest one, and
  // the file's name as shown; problems come back as bracketed texts, and
  // nothing outside the folder (links followed) is ever read.
  std::pair<std::string, std::string> GetLogText(const std::optional<std::string>& requested) const;

 private:
  Sources sources_;
  RouteLog log_;
};

}  // namespace varkolin
