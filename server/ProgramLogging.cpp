/*
 * Builds the logger configuration and carries every log line of the server. LogInfo, LogWarn and
 * LogError first write to the console, with INF only in Verbose mode, and then to Logger when it
 * exists. RequestLine and ResponseLine make the "-->" and "<--" texts that LogRequest and
 * LogResponse pass on to LogInfo. MakeConfigPath turns absolute paths under the program folder
 * into relative ones with forward slashes, and Target applies it to each of the four log targets.
 * Every logging entry point swallows its own exceptions.
 */
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "language/text/InvariantNumber.h"
#include "logging/LogTimeFormat.h"
#include "server/Program.h"
#include "server/common/ExceptionMessage.h"
#include "server/common/LogText.h"
#include "server/common/ProcessInfo.h"
#include "server/console/ConsoleTerminal.h"

namespace varkolin {

namespace {

std::string ConsoleTime() {
  return LogTimeFormat::Format(std::chrono::system_clock::now(), "yyyy-MM-dd HH:mm:ss", true);
}

// Joins with a single slash. "logs" and "a.log" give "logs/a.log", and so does "logs/". An empty
// directory returns the bare name, which is then a relative path.
std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

std::string RequestTag(std::int64_t requestNumber) {
  // Numbers of zero or below get no tag. A request number of 17 gives " [req-17]".
  return requestNumber > 0 ? " [req-" + std::to_string(requestNumber) + "]" : std::string();
}

LoggerConfig::LogTargetConfig Target(std::string path, LogLevel minLevel,
                                     std::string timestampFormat, std::string levelFormat,
                                     std::optional<std::string> category, bool useLocalTime,
                                     int retainDays) {
  LoggerConfig::LogTargetConfig target;
  // Every target path goes through MakeConfigPath, so paths inside the program folder are stored
  // relative to it.
  target.PathTemplate = Program::MakeConfigPath(path);
  target.MinLevel = minLevel;
  target.TimestampFormat = std::move(timestampFormat);
  target.LevelFormat = std::move(levelFormat);
  target.Category = std::move(category);
  target.UseLocalTime = useLocalTime;
  target.RetainDays = retainDays;
  return target;
}

}  // namespace

LoggerConfig Program::BuildLoggerConfig(const std::optional<std::string>& logDirectory,
                                        int retainDays) {
  // Only an absent directory throws. An empty string is accepted and puts the files beside the
  // working names given by JoinPath.
  if (!logDirectory) throw std::invalid_argument("logDirectory");
  const std::string& dir = *logDirectory;

  LoggerConfig config;
  config.General = LoggerConfig::GeneralSection();
  config.General->RetentionHours = 24;
  config.General->MaxSyncWritesPerSecond = 20;

  LoggerConfig::LogSection log;
  log.Queue = LoggerConfig::LogQueueConfig();
  log.Queue->Capacity = 50000;
  log.Queue->FlushIntervalMs = 250;
  log.Queue->SyncMinLevel = static_cast<std::int32_t>(LogLevel::ERR);
  // There are four targets. The daily main log starts at INF, and the daily error log starts at
  // WRN with milliseconds. The "job-metric" category goes to daily JSON files under "job", with no
  // timestamp or level prefix and without local time. The "agg-metric" category goes to monthly
  // files under "mtr".
  log.Targets = std::vector<LoggerConfig::LogTargetConfig>{
      Target(JoinPath(dir, "varkolin-YYYYMMDD.log"), LogLevel::INF, "yyyy-MM-dd HH:mm:ss ",
             "[{0}] ", std::nullopt, true, retainDays),
      Target(JoinPath(dir, "err-varkolin-YYYYMMDD.log"), LogLevel::WRN, "yyyy-MM-dd HH:mm:ss.fff ",
             "[{0}] ", std::nullopt, true, retainDays),
      Target(JoinPath(JoinPath(dir, "job"), "job-YYYYMMDD.json"), LogLevel::INF, "", "",
             "job-metric", false, retainDays),
      Target(JoinPath(JoinPath(dir, "mtr"), "mtr-YYYYMM.log"), LogLevel::INF, "yyyy-MM-dd HH:mm\t",
             "", "agg-metric", true, retainDays),
  };
  config.Log = std::move(log);
  // The metric section keeps its defaults.
  config.Metric = LoggerConfig::MetricSection();
  return config;
}

std::string Program::MakeConfigPath(const std::string& path) {
  return MakeConfigPath(path, ProcessInfo::ExecutableDirectory());
}

std::string Program::MakeConfigPath(const std::string& path, const std::string& programFolder) {
  namespace fs = std::filesystem;
  std::string answer = path;
  const fs::path full(path);
  // Relative inputs skip this block and only get their separators changed.
  if (full.is_absolute()) {
    const std::string relative = full.lexically_normal()
                                     .lexically_relative(fs::path(programFolder).lexically_normal())
                                     .generic_string();
    // Example: with the folder "/opt/vk", "/opt/vk/log/a.log" becomes "log/a.log". "/var/a.log"
    // yields "../../var/a.log" and so stays absolute.
    if (!relative.empty() && relative.front() != '/' && relative.rfind("..", 0) != 0)
      answer = relative;
  }
  // This runs on every result, so backslash separators end up as '/'.
  for (char& c : answer) {
    if (c == '\\') c = '/';
  }
  return answer;
}

void Program::WriteConsoleLine(const std::string& line,
                               std::optional<ConsoleTerminal::Colour> colour) noexcept {
  try {
    std::string text;
    text.reserve(line.size() + 16);
    // The colour codes are added outside the escaping, so only the message text is neutralised and
    // the line's own colour still works.
    if (colour) text += ConsoleTerminal::Code(*colour);
    // A program's text in a message must not drive the terminal.
    FileLogger::AppendEscaped(text, line);
    if (colour) text += ConsoleTerminal::ResetCode();
    text += '\n';
    // One write per line, so concurrent lines never interleave within a line.
    ConsoleTerminal::Write(text);
  } catch (...) {
  }
}

void Program::LogInfo(const std::string& message) noexcept {
  try {
    // Until Logger is built, or after it is released, a line reaches only the console, and an INF
    // line only does so in Verbose mode.
    if (Verbose) WriteConsoleLine(ConsoleTime() + " [INF] " + message, std::nullopt);
    if (Logger) Logger->Log(LogLevel::INF, message);
  } catch (...) {
  }
}

void Program::LogWarn(const std::string& message) noexcept {
  try {
    // Warnings reach the console in yellow whether or not Verbose is set.
    WriteConsoleLine(ConsoleTime() + " [WRN] " + message, ConsoleTerminal::Colour::Yellow);
    if (Logger) Logger->Log(LogLevel::WRN, message);
  } catch (...) {
  }
}

void Program::LogError(const std::string& message, std::exception_ptr error) noexcept {
  try {
    std::string consoleText = message;
    // The exception text is added only to the console copy. The logger receives the bare message
    // with the exception passed separately.
    if (error) consoleText += " | Exception: " + ExceptionMessage(error).value_or("unknown error");
    WriteConsoleLine(ConsoleTime() + " [ERR] " + consoleText, ConsoleTerminal::Colour::Red);
    if (Logger) Logger->Log(LogLevel::ERR, error, message);
  } catch (...) {
  }
}

std::string Program::RequestLine(std::string_view method, std::string_view path,
                                 std::string_view clientAddress, std::int64_t bodySize,
                                 std::int64_t requestNumber) {
  std::string line = "--> ";
  line.append(method)
      .append(" ")
      .append(LogText::Field(path))
      .append(" from ")
      .append(clientAddress);
  line += " (" + std::to_string(bodySize) + " bytes)" + RequestTag(requestNumber);
  return line;
}

std::string Program::ResponseLine(std::string_view method, std::string_view path, int statusCode,
                                  std::int64_t answerSize, std::int64_t requestNumber,
                                  double elapsedMs) {
  // Example: status 200, an elapsed time of 12.3456 ms, 2048 bytes and request 3 give "<-- POST
  // /api/solve Status 200 (12.35 ms) [2048 bytes] [req-3]".
  std::string line = "<-- ";
  line.append(method).append(" ").append(LogText::Field(path));
  line += " Status " + std::to_string(statusCode) + " (" + InvariantNumber::FormatF(elapsedMs, 2) +
          " ms) [" + std::to_string(answerSize) + " bytes]" + RequestTag(requestNumber);
  return line;
}

void Program::LogRequest(std::string_view method, std::string_view path,
                         std::string_view clientAddress, std::int64_t bodySize,
                         std::int64_t requestNumber) noexcept {
  try {
    // Request and response lines go through LogInfo, so they reach the console only in Verbose
    // mode.
    LogInfo(RequestLine(method, path, clientAddress, bodySize, requestNumber));
  } catch (...) {
  }
}

void Program::LogResponse(std::string_view method, std::string_view path, int statusCode,
                          std::int64_t answerSize, std::int64_t requestNumber,
                          double elapsedMs) noexcept {
  try {
    LogInfo(ResponseLine(method, path, statusCode, answerSize, requestNumber, elapsedMs));
  } catch (...) {
  }
}

}  // namespace varkolin
