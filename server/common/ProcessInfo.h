#pragma once

#include <string>

namespace varkolin {

// What the server asks of the process and the machine it runs on.
class ProcessInfo {
 public:
  // The folder of the running executable; the working directory when the
  // system cannot tell.
  static std::string ExecutableDirectory();

  // The effective user's name from the password database; the numeric id
  // when the user has no entry there.
  static std::string UserName();
  static std::string MachineName();

  // "Linux 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC ..." (kernel name, release
  // and version).
  static std::string OsDescription();

  // The distribution's name and the kernel release ("Debian GNU/Linux 12
  // (bookworm) 6.1.0-18-amd64"). Never holds "win" in any letter case:
  // readers take that for Windows and show its commands.
  static std::string OsName();
  static std::string OsName(const std::string& osRelease, const std::string& kernelRelease);

  // The full path of the running executable; its folder when unknown.
  static std::string ExecutablePath();

  // Started by systemd: the parent process is named "systemd", or this is
  // process 1 with NOTIFY_SOCKET or LISTEN_PID set.
  static bool IsSystemdService();

  static bool StdinIsTerminal();
  static bool StdoutIsTerminal();
};

}  // namespace varkolin
