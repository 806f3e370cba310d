#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "language/report/ProductVersion.h"
#include "logging/FileLogger.h"
#include "logging/LoggerConfig.h"
#include "server/ServerLifetime.h"
#include "server/admin/AdminRoutes.h"
#include "server/common/ExceptionMessage.h"
#include "server/console/ConsoleTerminal.h"
#include "server/diagnostics/AppPerfStats.h"
#include "server/http/HttpHost.h"

namespace varkolin {

// The server process: start-up, the process-wide state the routes read, the
// logging operations every part of the server goes through, and the route
// handlers of the main road (pages, solve, service routes).
class Program {
 public:
  static constexpr std::string_view kVersion = kProductVersion;
  static constexpr int kDefaultPort = 20208;
  static constexpr int kDefaultRetainLogDays = 36;
  static constexpr const char* kListenAddress = "127.0.0.1";

  // Written by the start-up thread before the host starts; read-only after.
  static inline std::string UserName;
  static inline std::string MachineName;
  static inline std::string VersionJson;
  static inline std::string LogDirectory;
  static inline int RetainLogDays = kDefaultRetainLogDays;
  static inline std::unique_ptr<FileLogger> Logger;
  static inline int Port = kDefaultPort;
  static inline bool Verbose = false;
  // Built before the host starts; stopped before the logger goes.
  static inline std::unique_ptr<AppPerfStats> Stats;

  // The process entry; answers the exit code.
  static int EntryPoint(int argc, char** argv);
  static int Main(const std::vector<std::string>& args);
  static void PrintHelp();

  // --- Command line -------------------------------------------------------
  enum class Mode { Serve, Verbose, Test, Help, Error };
  struct CommandLine {
    Mode Kind = Mode::Serve;
    int Port = kDefaultPort;
    std::string Error;  // the error line of Mode::Error
  };
  // Reads at most two arguments over the port already taken from the
  // environment; the option is checked before the port's range.
  static CommandLine ParseCommandLine(const std::vector<std::string>& args, int port);
  // Optional blanks around, optional sign, decimal digits; 32-bit range.
  static std::optional<int> ParseInteger(std::string_view text);
  // "VK_SRVR_PORT" when valid, else the default.
  static int PortFromEnvironment(const char* value);
  // "VK_RETAIN_LOG_COUNT" when a positive integer, else the default.
  static int RetainDaysFromEnvironment(const char* value);
  // "VK_SRVR_LOG_DIR": blank means "log" beside the program; a relative
  // folder is taken relative to the program's folder, so the writers and
  // every reader agree whatever the working directory.
  static std::string LogDirectoryFromEnvironment(const char* value,
                                                 const std::string& programFolder);

  // --- Port check ---------------------------------------------------------
  // True when a listener holds the port on that address or on 0.0.0.0, or
  // when the address and port cannot be bound.
  static bool IsPortInUse(const std::string& address, int port);
  // Asks whatever listens on the port for its version and prints what it is
  // and how to run beside it. Never fails towards its caller.
  static void ProbePortConflict(const std::string& host, int port);
  // Prints the key prompt, then waits for a key on an interactive console,
  // at most `seconds`; returns at once when no key can be read.
  static void WaitForKeyOrTimeout(int seconds);

  // --- Console ------------------------------------------------------------
  // The banner's eight lines as text, without colours.
  static std::vector<std::string> BannerLines(int port);
  static void PrintConsoleBanner();
  // Characters 0-44 blue, the rest cyan.
  static void Console_WriteLn03(std::string_view text);
  // Characters 0-44 blue, 45-52 cyan, the rest gray.
  static void Console_WriteLn04(std::string_view text);
  // Characters 0-39 in the current colour, the rest green.
  static void Console_WriteLn05(std::string_view text);
  // The S and L keys.
  static void PrintConsoleHealthStatus();
  static void PrintConsoleLogPaths();
  // Reads S, L and Q until the stop begins; Q asks for the stop.
  static void RunConsoleKeyLoop(ServerLifetime& lifetime, bool interactiveOutput);

  // --- Stopping -------------------------------------------------------------
  // POST "/api/admin/shutdown" and "/api/admin/restart": answers, then asks
  // for the same graceful stop as the Q key half a second later.
  static void HandleShutdownRequest(HttpContext& context);
  // After the host has stopped, whatever stopped it.
  static void OnHostStopped(bool interactiveOutput);
  // Every stop ends within this: the logger is flushed and the process
  // ends, whatever still runs. The host cancels running solves earlier, so
  // that those that heed it are answered within the time.
  static constexpr std::chrono::milliseconds kStopDeadline{10000};
  static constexpr std::chrono::milliseconds kSolveStopDeadline{8000};
  // The host closes what is still open this long before kStopDeadline, an
  // answer still being written included: its "not delivered" line, and the
  // host's end, must come before the process ends, or the request would be
  // left with no line at all.
  static constexpr std::chrono::milliseconds kStopLogTime{800};
  [[noreturn]] static void EndAtStopDeadline() noexcept;
  // The stop requests of the running server; set by Main while the host
  // serves, null otherwise.
  static inline ServerLifetime* Lifetime = nullptr;

  // --- Logging ------------------------------------------------------------
  // Throws std::invalid_argument for an absent directory.
  static LoggerConfig BuildLoggerConfig(const std::optional<std::string>& logDirectory,
                                        int retainDays);
  // Relative to the program folder when inside it, else unchanged; "\" → "/".
  static std::string MakeConfigPath(const std::string& path);
  static std::string MakeConfigPath(const std::string& path, const std::string& programFolder);

  // None of these ever fails towards its caller.
  static void LogInfo(const std::string& message) noexcept;
  static void LogWarn(const std::string& message) noexcept;
  static void LogError(const std::string& message, std::exception_ptr error = nullptr) noexcept;
  static void LogRequest(std::string_view method, std::string_view path,
                         std::string_view clientAddress, std::int64_t bodySize,
                         std::int64_t requestNumber) noexcept;
  static void LogResponse(std::string_view method, std::string_view path, int statusCode,
                          std::int64_t answerSize, std::int64_t requestNumber,
                          double elapsedMs) noexcept;
  // The texts of the two lines above.
  static std::string RequestLine(std::string_view method, std::string_view path,
                                 std::string_view clientAddress, std::int64_t bodySize,
                                 std::int64_t requestNumber);
  static std::string ResponseLine(std::string_view method, std::string_view path, int statusCode,
                                  std::int64_t answerSize, std::int64_t requestNumber,
                                  double elapsedMs);

  // --- Routes -------------------------------------------------------------
  // The route table; registered in this order.
  static void MapRoutes(HttpHost& host);
  static void HandleGetDefaultRoute(HttpContext& context);
  static void HandleSolveRequest(HttpContext& context);
  static void HandlePingRequest(HttpContext& context);
  static void HandleVersionRequest(HttpContext& context);
  static void HandleReadyRequest(HttpContext& context);
  // Diagnostics: read-only, each on two paths.
  static void HandleHealthRequest(HttpContext& context);
  static void HandleHealthHistoryRequest(HttpContext& context);
  static void HandleMetricsRequest(HttpContext& context);
  static void HandleMetricsHeadersRequest(HttpContext& context);
  static void HandleJobsRequest(HttpContext& context);
  // Admin: the process, a quick health check, the log files.
  static void HandleAdminStatusRequest(HttpContext& context);
  static void HandleAdminHealthRequest(HttpContext& context);
  static void HandleAdminLogsRequest(HttpContext& context);
  // POST "/api/admin/test": the eight benchmark programs.
  static void HandleAdminTestRequest(HttpContext& context);
  // The text of one log file inside the log folder, or the newest one, and
  // the file's name as shown; problems come back as bracketed texts, and
  // nothing outside the folder (links followed) is ever read.
  static std::pair<std::string, std::string> GetLogText(
      const std::optional<std::string>& requested);
  // "--test": runs the benchmark on the console; answers the exit code.
  static int RunCliTests(const std::string& userName, const std::string& machineName);
  static void WriteErrorJsonAsync(HttpContext& context, int statusCode,
                                  const std::optional<std::string>& message);

  // The main page's four placeholders filled in, the names as HTML text: a
  // host or user name is not the page's to give markup.
  static std::string FillPagePlaceholders(std::string page, const std::string& userName,
                                          const std::string& machineName);

 private:
  static void WriteConsoleLine(const std::string& line,
                               std::optional<ConsoleTerminal::Colour> colour) noexcept;
  static std::atomic<std::int64_t> requestCounter_;
};

}  // namespace varkolin
