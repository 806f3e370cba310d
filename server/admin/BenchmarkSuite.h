#pragma once

#include <string>

#include "server/common/HttpMessage.h"
#include "server/common/RouteLog.h"

namespace varkolin {

// The built-in benchmark's two ways in: the command line and the admin page.
class BenchmarkSuite {
 public:
  // Prints one coloured line per case; answers the exit code.
  static int RunOnConsole(const std::string& userName, const std::string& machineName);
  // Answers the results as JSON.
  static void HandleTestRequest(HttpContext& context, const RouteLog& log);
};

}  // namespace varkolin
