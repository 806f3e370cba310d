#include <chrono>

#include "server/Program.h"
#include "server/console/ConsoleTerminal.h"

namespace varkolin {

void Program::HandleShutdownRequest(HttpContext& context) {
  LogInfo("--> Received shutdown command via admin endpoint");
  // The same graceful stop as the Q key, once the answer is on its way: the
  // requests in flight are answered and their lines reach the files, where
  // ending the process from here would cut them off.
  if (Lifetime != nullptr) Lifetime->RequestStopAfter(std::chrono::milliseconds(500));
  context.Response.Status = 200;
  context.Response.SetContent("{\"status\":\"ShuttingDown\"}", "application/json; charset=utf-8");
}

void Program::OnHostStopped(bool interactiveOutput) {
  if (interactiveOutput) ConsoleTerminal::Write("\n[System] Varkolin Server stopped cleanly.\n");
  if (Logger) Logger->Dispose();
}

}  // namespace varkolin
