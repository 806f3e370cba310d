/*
 * Answers questions about the running process and its host from Linux sources: /proc, the password
 * database, uname, gethostname and /etc/os-release. Each call reads afresh and keeps no state.
 * Queries that can fail fall back to a plain value, such as the working directory, the numeric
 * user id, "localhost" or "Linux", instead of reporting an error.
 */
#include "server/common/ProcessInfo.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "language/text/Utf8Text.h"

namespace varkolin {

namespace fs = std::filesystem;

std::string ProcessInfo::ExecutableDirectory() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) return exe.parent_path().string();
  const fs::path cwd = fs::current_path(ec);
  return ec ? std::string(".") : cwd.string();
}

std::string ProcessInfo::UserName() {
  const uid_t uid = geteuid();
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no limit, and 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

std::string ProcessInfo::MachineName() {
  std::array<char, 256> name{};
  // The length passed is one byte short of the zeroed buffer, so a name that gethostname cuts off
  // still ends in a zero.
  if (gethostname(name.data(), name.size() - 1) != 0) return "localhost";
  return name.data();
}

std::string ProcessInfo::OsDescription() {
  utsname info{};
  if (uname(&info) != 0) return "Linux";
  return std::string(info.sysname) + " " + info.release + " " + info.version;
}

std::string ProcessInfo::OsName() {
  std::ifstream file("/etc/os-release");
  const std::string osRelease((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
  utsname info{};
  return OsName(osRelease, uname(&info) == 0 ? std::string(info.release) : std::string());
}

std::string ProcessInfo::OsName(const std::string& osRelease, const std::string& kernelRelease) {
  std::string pretty;
  std::istringstream lines(osRelease);
  for (std::string line; std::getline(lines, line);) {
    // Only lines starting with PRETTY_NAME= count, and a later one replaces an earlier one.
    // Matching single or double quotes around the value are removed, so PRETTY_NAME="Debian
    // GNU/Linux 12" gives Debian GNU/Linux 12.
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    pretty = line.substr(12);
    if (pretty.size() >= 2 && (pretty.front() == '"' || pretty.front() == '\'') &&
        pretty.back() == pretty.front()) {
      pretty = pretty.substr(1, pretty.size() - 2);
    }
  }
  const auto mentionsWindows = [](const std::string& text) {
    return Utf8Text::AsciiLower(text).find("win") != std::string::npos;
  };
  // The first candidate without "win" is returned. A pretty name holding "win" falls back to
  // "Linux" plus the kernel release, and if the release holds it too the answer is plain "Linux".
  const std::string candidates[] = {
      pretty.empty() ? "Linux " + kernelRelease : pretty + " " + kernelRelease,
      "Linux " + kernelRelease,
  };
  for (const std::string& candidate : candidates) {
    const std::string trimmed(Utf8Text::Trim(candidate));
    if (!mentionsWindows(trimmed)) return trimmed;
  }
  return "Linux";
}

std::string ProcessInfo::ExecutablePath() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? ExecutableDirectory() : exe.string();
}

bool ProcessInfo::IsSystemdService() {
  std::ifstream comm("/proc/" + std::to_string(getppid()) + "/comm");
  std::string parent;
  // Process 1 has parent id 0, whose /proc entry does not exist, so it is judged by the systemd
  // environment variables instead.
  if (comm && std::getline(comm, parent) && parent == "systemd") return true;
  return getpid() == 1 &&
         (std::getenv("NOTIFY_SOCKET") != nullptr || std::getenv("LISTEN_PID") != nullptr);
}

bool ProcessInfo::StdinIsTerminal() {
  return isatty(STDIN_FILENO) == 1;
}

bool ProcessInfo::StdoutIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}

}  // namespace varkolin
