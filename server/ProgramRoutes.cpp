/*
 * Maps the server's HTTP routes onto a host and answers them. Fixed service routes return constant
 * JSON, and the root page is the solver page with the user and machine names filled in.
 * Diagnostics and admin routes are forwarded to route objects that are built anew for each request
 * from Program's static state. Solve routes and routes that read the log folder are mapped with
 * their own route kinds, so the host runs them apart from the loops serving other requests.
 */
#include <chrono>

#include "language/text/Utf8Text.h"
#include "server/Program.h"
#include "server/admin/AdminRoutes.h"
#include "server/admin/BenchmarkSuite.h"
#include "server/common/RouteLog.h"
#include "server/diagnostics/DiagnosticsRoutes.h"
#include "server/http/WebRoot.h"
#include "server/solve/Api.h"

namespace varkolin {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

// The next search starts just past the inserted value, so a value that itself contains the token
// is not scanned again. Replacing "{{A}}" with "x{{A}}" in "{{A}}" resumes at offset 6 and stops,
// where resuming at 0 would never end.
void ReplaceAll(std::string& text, std::string_view token, const std::string& value) {
  for (std::size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The service routes answer fixed texts; the sizes in their log lines are
// fixed numbers too.
void AnswerServiceRoute(HttpContext& context, const std::string& body, std::int64_t loggedSize) {
  const auto start = std::chrono::steady_clock::now();
  context.Response.Status = 200;
  context.Response.SetContent(body, kJsonType);
  Program::LogResponse("GET", context.Request.Path, 200, loggedSize, 0, MillisecondsSince(start));
}

// The routes below the server root read the process's state as it stands
// at each request and log through the process's logger.
RouteLog ProcessLog() {
  // Both members point at Program's static log functions, so every route object logs to the same
  // place.
  return {.Info = &Program::LogInfo, .Response = &Program::LogResponse};
}

DiagnosticsRoutes Diagnostics() {
  // Built on each call rather than kept, so a handler sees Stats and Logger as they are now,
  // including null after shutdown. LogFolder is null whenever no logger exists.
  return DiagnosticsRoutes({.Stats = Program::Stats.get(),
                            .LogDirectory = Program::LogDirectory,
                            .LogFolder = Program::Logger ? &Program::Logger->LogFolder() : nullptr,
                            .Port = Program::Port},
                           ProcessLog());
}

AdminRoutes Admin() {
  return AdminRoutes({.Stats = Program::Stats.get(),
                      .Logger = Program::Logger.get(),
                      .LogDirectory = Program::LogDirectory,
                      .UserName = Program::UserName,
                      .MachineName = Program::MachineName,
                      .Port = Program::Port},
                     ProcessLog());
}

}  // namespace

// Incremented atomically by each solve request, so concurrent solves get distinct numbers starting
// at 1.
std::atomic<std::int64_t> Program::requestCounter_{0};

// Each handler is registered under two or three paths, and all paths for one handler behave the
// same. Only Solve and Files routes pass an explicit route kind.
void Program::MapRoutes(HttpHost& host) {
  host.MapRoute("GET", "/", HandleGetDefaultRoute);
  host.MapRoute("GET", "/solver.html", HandleGetDefaultRoute);
  host.MapRoute("POST", "/solver", HandleSolveRequest, true, HttpHost::RouteKind::Solve);
  host.MapRoute("POST", "/api/solve", HandleSolveRequest, true, HttpHost::RouteKind::Solve);
  host.MapRoute("POST", "/ajaxSolveProgram.php", HandleSolveRequest, true,
                HttpHost::RouteKind::Solve);
  host.MapRoute("GET", "/ping", HandlePingRequest);
  host.MapRoute("GET", "/api/ping", HandlePingRequest);
  host.MapRoute("GET", "/version", HandleVersionRequest);
  host.MapRoute("GET", "/api/version", HandleVersionRequest);
  host.MapRoute("GET", "/ready", HandleReadyRequest);
  host.MapRoute("GET", "/api/ready", HandleReadyRequest);
  host.MapRoute("GET", "/health", HandleHealthRequest);
  host.MapRoute("GET", "/api/admin/health/summary", HandleHealthRequest);
  host.MapRoute("GET", "/healthHistory", HandleHealthHistoryRequest);
  host.MapRoute("GET", "/api/admin/health/history", HandleHealthHistoryRequest);
  // The log folder's files are read off the loops that answer everyone else.
  host.MapRoute("GET", "/metrics", HandleMetricsRequest, false, HttpHost::RouteKind::Files);
  host.MapRoute("GET", "/api/admin/metrics", HandleMetricsRequest, false,
                HttpHost::RouteKind::Files);
  host.MapRoute("GET", "/metrics/headers", HandleMetricsHeadersRequest);
  host.MapRoute("GET", "/api/admin/metrics/headers", HandleMetricsHeadersRequest);
  host.MapRoute("GET", "/jobs", HandleJobsRequest, false, HttpHost::RouteKind::Files);
  host.MapRoute("GET", "/api/admin/jobs", HandleJobsRequest, false, HttpHost::RouteKind::Files);
  host.MapRoute("GET", "/api/admin/status", HandleAdminStatusRequest);
  host.MapRoute("GET", "/api/admin/health", HandleAdminHealthRequest);
  host.MapRoute("GET", "/api/admin/logs", HandleAdminLogsRequest, false,
                HttpHost::RouteKind::Files);
  // Eight solves: on a solver slot, never on a loop that answers others.
  host.MapRoute("POST", "/api/admin/test", HandleAdminTestRequest, false,
                HttpHost::RouteKind::Solve);
  host.MapRoute("POST", "/api/admin/restart", HandleShutdownRequest);
  host.MapRoute("POST", "/api/admin/shutdown", HandleShutdownRequest);
}

// Every value is HTML-escaped before insertion, so a name containing "<" or "&" cannot add markup
// to the page. The "Lower" tokens cannot be matched by the shorter tokens, because those include
// their closing braces.
std::string Program::FillPagePlaceholders(std::string page, const std::string& userName,
                                          const std::string& machineName) {
  ReplaceAll(page, "{{UserNameLower}}", Api::HtmlEscape(Utf8Text::AsciiLower(userName)));
  ReplaceAll(page, "{{MachineNameLower}}", Api::HtmlEscape(Utf8Text::AsciiLower(machineName)));
  ReplaceAll(page, "{{UserName}}", Api::HtmlEscape(userName));
  ReplaceAll(page, "{{MachineName}}", Api::HtmlEscape(machineName));
  return page;
}

void Program::HandleGetDefaultRoute(HttpContext& context) {
  std::optional<std::string> page = WebRoot::GetFileContent("solver.html");
  // A missing page gets a plain-text 404 with no content type, and no placeholders are filled.
  if (!page) {
    context.Response.Status = 404;
    context.Response.Body = "solver.html not found.";
    return;
  }
  // The whole response is replaced, so nothing set on it before this line survives.
  context.Response = WebRoot::AnswerPage(
      context.Request, FillPagePlaceholders(std::move(*page), UserName, MachineName),
      "text/html; charset=utf-8");
}

void Program::HandlePingRequest(HttpContext& context) {
  // The logged size is the fixed number passed here, not a measure of the body.
  AnswerServiceRoute(context, "{\"ping\":\"pong\",\"status\":\"ok\"}", 25);
}

void Program::HandleVersionRequest(HttpContext& context) {
  AnswerServiceRoute(context, VersionJson, 68);
}

void Program::HandleReadyRequest(HttpContext& context) {
  AnswerServiceRoute(context, "{\"ready\":true}", 14);
}

void Program::HandleHealthRequest(HttpContext& context) {
  // Each diagnostics handler builds its own Diagnostics object, so no state carries over between
  // requests.
  Diagnostics().HandleHealthRequest(context);
}

void Program::HandleHealthHistoryRequest(HttpContext& context) {
  Diagnostics().HandleHealthHistoryRequest(context);
}

void Program::HandleMetricsRequest(HttpContext& context) {
  Diagnostics().HandleMetricsRequest(context);
}

void Program::HandleMetricsHeadersRequest(HttpContext& context) {
  Diagnostics().HandleMetricsHeadersRequest(context);
}

void Program::HandleJobsRequest(HttpContext& context) {
  Diagnostics().HandleJobsRequest(context);
}

void Program::HandleAdminStatusRequest(HttpContext& context) {
  Admin().HandleAdminStatusRequest(context);
}

void Program::HandleAdminHealthRequest(HttpContext& context) {
  Admin().HandleAdminHealthRequest(context);
}

void Program::HandleAdminLogsRequest(HttpContext& context) {
  Admin().HandleAdminLogsRequest(context);
  // Compression runs after the admin handler has filled the response, so it acts on whatever body
  // and status that handler left.
  WebRoot::CompressAnswer(context.Request, context.Response);
}

void Program::HandleAdminTestRequest(HttpContext& context) {
  // The benchmark runs on a solver slot, as mapped above, and logs through the same process
  // logger.
  BenchmarkSuite::HandleTestRequest(context, ProcessLog());
}

std::pair<std::string, std::string> Program::GetLogText(
    const std::optional<std::string>& requested) {
  // Uses the same route object the logs route uses, so the CLI and HTTP paths produce the same log
  // text.
  return Admin().GetLogText(requested);
}

int Program::RunCliTests(const std::string& userName, const std::string& machineName) {
  // The suite's return value becomes Main's exit code for the test mode.
  return BenchmarkSuite::RunOnConsole(userName, machineName);
}

}  // namespace varkolin
