#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "language/text/Utf8Text.h"
#include "server/Program.h"
#include "server/StopSignalWatcher.h"
#include "server/common/IntegerText.h"
#include "server/common/LogText.h"
#include "server/common/ProcessInfo.h"
#include "server/console/ConsoleTerminal.h"
#include "server/http/WebRoot.h"

namespace varkolin {

namespace {

// Generous for a person reading the log, yet a flood of refusals adds at
// most a few tens of kilobytes a minute.
constexpr std::size_t kRefusalLinesPerWindow = 60;
constexpr auto kRefusalWindow = std::chrono::minutes(1);

// Every way out of Main hands the queued lines to the files first; the
// statistics timer, which writes through the logger, stops before that.
struct LoggerDisposal {
  ~LoggerDisposal() {
    Program::Stats.reset();
    if (Program::Logger) Program::Logger->Dispose();
  }
};

}  // namespace

int Program::EntryPoint(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  int exitCode = 0;
  try {
    exitCode = Main(args);
  } catch (...) {
    LogError("Varkolin Server stopped on an unexpected error.", std::current_exception());
    exitCode = 1;
  }
  ConsoleTerminal::Restore();
  // Joins the statistics timer and then the logger's threads before static
  // destruction begins; the timer writes through the logger.
  Stats.reset();
  // A logger whose writer is stuck in the file system (a FIFO, a hung
  // network mount) cannot be destroyed without waiting for it for ever; it
  // is left to the end of the process, which the stop must reach.
  if (Logger && !Logger->Dispose()) (void)Logger.release();
  Logger.reset();
  return exitCode;
}

int Program::Main(const std::vector<std::string>& args) {
  // Whether systemd runs the server, asked first: it decides which signals
  // stop the server, and the signals must be blocked before any thread
  // exists, so only the watcher ever receives them.
  const bool service = ProcessInfo::IsSystemdService();
  StopSignalWatcher::BlockStopSignals(service);
  StopSignalWatcher::IgnoreWriteSignals();
  StopSignalWatcher::HandleFaultSignals();

  // The console takes UTF-8 bytes as written on Linux; nothing to switch.

  // Who and where, for the log and the console.
  UserName = ProcessInfo::UserName();
  MachineName = ProcessInfo::MachineName();

  VersionJson = "{\"version\":\"" + std::string(kVersion) + "\",\"engine\":\"Varkolin\"}";

  // The log folder and how long its files are kept, before the logger.
  const std::string programFolder = ProcessInfo::ExecutableDirectory();
  LogDirectory = LogDirectoryFromEnvironment(std::getenv("VK_SRVR_LOG_DIR"), programFolder);
  RetainLogDays = RetainDaysFromEnvironment(std::getenv("VK_RETAIN_LOG_COUNT"));

  Logger = std::make_unique<FileLogger>(
      std::make_shared<const LoggerConfig>(BuildLoggerConfig(LogDirectory, RetainLogDays)));
  LoggerDisposal disposeLogger;

  // The port: the environment's, then the command line's.
  Port = PortFromEnvironment(std::getenv("VK_SRVR_PORT"));
  const CommandLine commandLine = ParseCommandLine(args, Port);
  Port = commandLine.Port;
  if (commandLine.Kind == Mode::Error || commandLine.Kind == Mode::Help) {
    if (commandLine.Kind == Mode::Error) LogError(commandLine.Error);
    PrintHelp();
    WaitForKeyOrTimeout(15);
    return 0;
  }
  Verbose = commandLine.Kind == Mode::Verbose;

  Stats = std::make_unique<AppPerfStats>(
      Logger.get(), (std::filesystem::path(LogDirectory) / "mtr" / "mtr-YYYYMM.log").string());

  // "--test" before the port check, so it runs beside a serving copy. The
  // process ends through Main's return, which flushes the logger.
  if (commandLine.Kind == Mode::Test) return RunCliTests(UserName, MachineName);

  // A serving copy already on the port is reported, not fought.
  if (IsPortInUse(kListenAddress, Port)) {
    ProbePortConflict(kListenAddress, Port);
    WaitForKeyOrTimeout(15);
    return 0;
  }

  LogInfo("Varkolin Server Initializing on " + MachineName + " for " + UserName);
  LogInfo("OS: " + ProcessInfo::OsDescription());
  LogInfo("Listening Address: http://" + std::string(kListenAddress) + ":" + std::to_string(Port));

  // The host, its limits, static files, refusal log and routes.
  HttpHost host(kListenAddress, Port);
  HttpHost::Limits limits;
  limits.StopDeadline = kSolveStopDeadline;
  limits.StopGrace = kStopDeadline - kSolveStopDeadline - kStopLogTime;
  host.SetLimits(limits);
  host.UseStaticFiles(std::make_unique<WebRoot>(WebRoot::DecideFolder()));
  // Only hostile refusals are held to the cap: a request refused because the
  // server is stopping was taken in, and its answer is always logged.
  const auto refusalLimit = std::make_shared<LogRateLimit>(kRefusalLinesPerWindow, kRefusalWindow);
  host.SetRefusalLog([limit = refusalLimit](const std::string& line, bool hostile) {
    if (!hostile) return LogWarn(line);
    for (const std::string& text : limit->Offer(line, LogRateLimit::Clock::now())) LogWarn(text);
  });
  MapRoutes(host);
  if (service) host.SetStartedHook([] { sd_notify(0, "READY=1"); });

  // A console of its own only outside systemd and on a terminal.
  const bool interactiveInput = !service && ProcessInfo::StdinIsTerminal();
  const bool interactiveOutput = !service && ProcessInfo::StdoutIsTerminal();

  if (interactiveOutput) PrintConsoleBanner();

  // The stopped hook (OnHostStopped) runs once Run has returned.
  bool startConflict = false;
  std::exception_ptr startError;

  if (!host.Bind()) {
    startError = std::make_exception_ptr(
        std::system_error(errno, std::generic_category(),
                          "bind " + std::string(kListenAddress) + ":" + std::to_string(Port)));
    startConflict = true;
  }

  // A port taken between the check and the bind: reported as the check
  // would have.
  if (startConflict) {
    if (interactiveInput) {
      ProbePortConflict(kListenAddress, Port);
      WaitForKeyOrTimeout(15);
      return 0;
    }
    LogError("Port conflict on port " + std::to_string(Port) + " while starting server.",
             startError);
    return 0;
  }

  // Serve until a stop signal or the console ends it.
  startError = nullptr;
  ServerLifetime lifetime({
      .StopHost = [&host] { host.RequestStop(); },
      .OnStopBegins =
          [service] {
            if (service) sd_notify(0, "STOPPING=1");
          },
      .Deadline = kStopDeadline,
      .OnDeadline = [] { EndAtStopDeadline(); },
  });
  Lifetime = &lifetime;
  StopSignalWatcher stopOnSignal([&lifetime] { lifetime.RequestStop(); });
  std::thread keyLoop;
  if (interactiveInput)
    keyLoop = std::thread(
        [&lifetime, interactiveOutput] { RunConsoleKeyLoop(lifetime, interactiveOutput); });
  const bool ran = host.Run();
  for (const std::string& text : refusalLimit->Flush()) LogWarn(text);
  Lifetime = nullptr;
  lifetime.Finish();
  if (keyLoop.joinable()) keyLoop.join();
  OnHostStopped(interactiveOutput);
  if (!ran) {
    LogError("The HTTP host stopped on an error.");
    return 1;
  }
  return 0;
}

void Program::EndAtStopDeadline() noexcept {
  LogWarn("The stop did not complete within " + std::to_string(kStopDeadline.count() / 1000) +
          " s: ending with requests still running.");
  ConsoleTerminal::Restore();
  if (Logger) Logger->Dispose();
  std::fflush(stdout);
  // Neither static destructors nor exit handlers may run while request
  // threads still work.
  std::_Exit(0);
}

void Program::PrintHelp() {
  static constexpr const char* kLines[] = {
      "Varkolin DidadAzezezo Server",
      "Usage: varkolin [PORT] [--verb|--test]",
      "       --verb and --test are mutually exclusive.",
      "       With two arguments, the first must be the port.",
      "",
      "Arguments:",
      "  [PORT]       Optional listening port; default is 20208",
      "  --verb       Write INFO logs to the console",
      "  --test       Run 8 benchmark tests and exit",
      "  --help, -h   Display this help",
      "",
      "Examples:",
      "  varkolin",
      "  varkolin 20208",
      "  varkolin --verb",
      "  varkolin 20208 --verb",
      "  varkolin 20208 --test",
  };
  std::string text;
  for (const char* line : kLines) {
    text += line;
    text += '\n';
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::optional<int> Program::ParseInteger(std::string_view text) {
  return IntegerText::Parse(text);
}

int Program::PortFromEnvironment(const char* value) {
  if (value == nullptr) return kDefaultPort;
  const std::optional<int> port = ParseInteger(value);
  return port && *port >= 1024 && *port <= 49151 ? *port : kDefaultPort;
}

int Program::RetainDaysFromEnvironment(const char* value) {
  if (value == nullptr) return kDefaultRetainLogDays;
  const std::optional<int> days = ParseInteger(value);
  return days && *days > 0 ? *days : kDefaultRetainLogDays;
}

std::string Program::LogDirectoryFromEnvironment(const char* value,
                                                 const std::string& programFolder) {
  namespace fs = std::filesystem;
  const std::string_view text = value == nullptr ? std::string_view() : std::string_view(value);
  if (Utf8Text::Trim(text).empty()) return (fs::path(programFolder) / "log").string();
  fs::path folder(text);
  if (folder.is_relative()) folder = fs::path(programFolder) / folder;
  FileLogger::CreatePrivateDirectories(folder);
  return folder.string();
}

Program::CommandLine Program::ParseCommandLine(const std::vector<std::string>& args, int port) {
  CommandLine result;
  result.Port = port;
  const auto fail = [&result](std::string message) {
    result.Kind = Mode::Error;
    result.Error = std::move(message);
    return result;
  };
  if (args.size() > 2) return fail("Invalid number of arguments. ");
  std::string option;
  if (!args.empty()) {
    const std::optional<int> first = ParseInteger(args[0]);
    if (args.size() == 2 && !first) {
      return fail("When two arguments are provided, the first must be a port number.");
    }
    if (first) {
      result.Port = *first;
      if (args.size() == 2) option = args[1];
    } else {
      option = args[0];
    }
  }

  if (Utf8Text::EqualsIgnoreAsciiCase(option, "--help") ||
      Utf8Text::EqualsIgnoreAsciiCase(option, "-h")) {
    result.Kind = Mode::Help;
    return result;
  }
  if (Utf8Text::EqualsIgnoreAsciiCase(option, "--test")) {
    result.Kind = Mode::Test;
  } else if (Utf8Text::EqualsIgnoreAsciiCase(option, "--verb")) {
    result.Kind = Mode::Verbose;
  } else if (!option.empty()) {
    return fail("Invalid argument: " + option);
  }

  if (result.Port < 1024 || result.Port > 49151) {
    return fail("Invalid port number: " + std::to_string(result.Port) +
                ". Must be between 1024 and 49151.");
  }
  return result;
}

}  // namespace varkolin
