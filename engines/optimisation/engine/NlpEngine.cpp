#include "engines/optimisation/engine/NlpEngine.h"

namespace varkolin {

void NlpEngine::PopulateData(ProgramMetaData& program) {
  program_ = &program;
  NlpParseResult result;
  if (const std::optional<NlpEngineBody::Program> read =
          NlpEngineBody::Validate(program, requireFiniteBounds_, result)) {
    HasFiniteBounds = read->Parts.HasFiniteBounds;
    IsBoundsOnly = read->Parts.IsBoundsOnly;
    FiniteBoundSides = read->Parts.FiniteBoundSides;
    result.Valid = ReadModel(*read, program, result);
  }
  program.IsValid = result.Valid;
  result.MoveInto(MessageList);
}

}  // namespace varkolin
