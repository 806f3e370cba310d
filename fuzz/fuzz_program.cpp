// Program loading and classification on arbitrary text, with the hint
// readers every engine calls afterwards.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "language/program/ProgramMetaData.h"

// Every result is discarded, so only a crash, timeout or sanitizer report counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The load result is ignored, and every reader runs on the same object afterwards, so each
  // reader must cope with whatever a failed or partial load leaves.
  varkolin::ProgramMetaData program;
  (void)program.LoadProgram(text);
  (void)program.DataTableInfo();
  (void)program.GetHintValueAsBoolean("comma_decimal_symbol", false);
  (void)program.GetHintValueAsInteger("NLE_max_iter", 100, 1, 1000000);
  (void)program.GetHintValueAsDouble("NLE_tolerance", 1e-9);
  (void)program.GetHintValueAsIntegersArray("DEQ_print", {});
  (void)program.GetHintValueAsDoublesArray("DEQ_t", {});
  (void)program.GetHintValueAsStringsList("NlpSolver");
  (void)program.VectorSeperator();
  return 0;
}
