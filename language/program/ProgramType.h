#pragma once

#include <string_view>

namespace varkolin {

// The program's kind; the numbers are written into reports and job records.
enum class ProgramType : int {
  LEQ = 0,
  DEQ = 1,
  NLE = 2,
  PLG = 3,
  RGT = 4,
  OPT = 5,
  NLP = 6,
  SMX = 7,
  DAE = 8,
  Unknown = 30,
};

// The refined kind ("ProgSubTypeID" / "ProgSubType" in reports).
enum class ProgramSubType : int {
  leq = 0,
  nle0 = 2,
  nle1 = 4,
  nles = 6,
  deq = 8,
  reg_pol = 10,
  reg_lin = 12,
  reg_mlin = 14,
  reg_nlin = 16,
  reg_integ = 32,
  opt_base = 36,
  opt_grg = 37,
  opt_al = 40,
  opt_nlp = 42,
  unknown = 99,
};

// Member names as reports write them ("NLP", "opt_al").
std::string_view ProgramTypeName(ProgramType type);
std::string_view ProgramSubTypeName(ProgramSubType subType);

}  // namespace varkolin
