#pragma once

#include <chrono>
#include <string>

#include "logging/HeldFolder.h"
#include "server/common/HttpMessage.h"
#include "server/common/RouteLog.h"
#include "server/diagnostics/AppPerfStats.h"

namespace varkolin {

// The read-only diagnostics routes: the live health text, the history of
// closed windows, recent metric and job lines, and the metric titles.
class DiagnosticsRoutes {
 public:
  // What the routes read of the process, as it stands when a request comes.
  struct Sources {
    // None before start-up has built the statistics or after the stop.
    AppPerfStats* Stats = nullptr;
    const std::string& LogDirectory;
    // The log folder as the logger holds it; none before there is a logger.
    const HeldFolder* LogFolder = nullptr;
    int Port = 0;
  };

  DiagnosticsRoutes(Sources sources, RouteLog log);

  void HandleHealthRequest(HttpContext& context) const;
  void HandleHealthHistoryRequest(HttpContext& context) const;
  void HandleMetricsRequest(HttpContext& context) const;
  void HandleMetricsHeadersRequest(HttpContext& context) const;
  void HandleJobsRequest(HttpContext& context) const;

 private:
  // The statistics, or null with the request answered 503 when there are none.
  AppPerfStats* StatsOrRefuse(HttpContext& context) const;
  void AnswerJson(HttpContext& context, std::string body,
                  std::chrono::steady_clock::time_point start) const;

  Sources sources_;
  RouteLog log_;
};

}  // namespace varkolin
