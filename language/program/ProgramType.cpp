/*
 * Maps each ProgramType and ProgramSubType enumerator to the name reports print, spelled exactly
 * like the enumerator. The numbers in the header play no part here, so a new enumerator needs its
 * own case in the matching switch.
 */
#include "language/program/ProgramType.h"

namespace varkolin {

std::string_view ProgramTypeName(ProgramType type) {
  switch (type) {
    case ProgramType::LEQ:
      return "LEQ";
    case ProgramType::DEQ:
      return "DEQ";
    case ProgramType::NLE:
      return "NLE";
    case ProgramType::PLG:
      return "PLG";
    case ProgramType::RGT:
      return "RGT";
    case ProgramType::OPT:
      return "OPT";
    case ProgramType::NLP:
      return "NLP";
    case ProgramType::SMX:
      return "SMX";
    case ProgramType::DAE:
      return "DAE";
    case ProgramType::Unknown:
      return "Unknown";
  }
  // Reached only by a value cast from an int that matches no enumerator, such as ProgramType(9),
  // which then reads as Unknown.
  return "Unknown";
}

std::string_view ProgramSubTypeName(ProgramSubType subType) {
  switch (subType) {
    case ProgramSubType::leq:
      return "leq";
    case ProgramSubType::nle0:
      return "nle0";
    case ProgramSubType::nle1:
      return "nle1";
    case ProgramSubType::nles:
      return "nles";
    case ProgramSubType::deq:
      return "deq";
    case ProgramSubType::reg_pol:
      return "reg_pol";
    case ProgramSubType::reg_lin:
      return "reg_lin";
    case ProgramSubType::reg_mlin:
      return "reg_mlin";
    case ProgramSubType::reg_nlin:
      return "reg_nlin";
    case ProgramSubType::reg_integ:
      return "reg_integ";
    case ProgramSubType::opt_base:
      return "opt_base";
    case ProgramSubType::opt_grg:
      return "opt_grg";
    case ProgramSubType::opt_al:
      return "opt_al";
    case ProgramSubType::opt_nlp:
      return "opt_nlp";
    case ProgramSubType::unknown:
      return "unknown";
  }
  // The same guard for sub-types: a number between enumerators, such as 3, reads as unknown.
  return "unknown";
}

}  // namespace varkolin
