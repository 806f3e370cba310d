#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace varkolin {

// Instruction codes shared by tokens, postfix code, the optimiser and the
// evaluator. The numbering is part of the design: ranges are tested as
// ranges (3..16 binary operators, 17 the three-operand If, 18..20 the
// two-argument functions, 21..61 one operand, 21 being the folded unary
// minus).
enum class OpCode : std::uint8_t {
  None = 0,
  Number = 1,
  Variable = 2,
  Add = 3,
  Sub = 4,
  Mul = 5,
  Div = 6,
  Pow = 7,
  Greater = 8,
  Smaller = 9,
  EqualEquals = 10,
  GreaterEqual = 11,
  SmallerEqual = 12,
  NotEqual = 13,
  And = 14,
  Or = 15,
  Xor = 16,
  If = 17,
  Mod = 18,
  Min = 19,
  Max = 20,
  Neg = 21,
  Exp = 22,
  Sqrt = 23,
  Ln = 24,
  Log = 25,
  Log10 = 26,
  Sin = 27,
  Cos = 28,
  Tan = 29,
  Sec = 30,
  Cosec = 31,
  Cotan = 32,
  ArcSin = 33,
  ArcCos = 34,
  ArcTan = 35,
  ArcSec = 36,
  ArcCosec = 37,
  ArcCotan = 38,
  Abs = 39,
  Fix = 40,
  Int = 41,
  Rand = 42,
  Sign = 43,
  Not = 44,
  Sinh = 45,
  Cosh = 46,
  Tanh = 47,
  Sech = 48,
  Cosech = 49,
  Coth = 50,
  ArcSinh = 51,
  ArcCosh = 52,
  ArcTanh = 53,
  ArcSech = 54,
  ArcCosech = 55,
  ArcCotanh = 56,
  Exp2 = 57,
  Exp10 = 58,
  Frac = 59,
  Cbrt = 60,
  Round = 61,
};

inline constexpr int kOpCodeCount = 62;

namespace opcode_detail {
inline constexpr std::array<std::string_view, kOpCodeCount> kNames = {
    "None",      "Number",  "Variable", "Add",         "Sub",          "Mul",          "Div",
    "Pow",       "Greater", "Smaller",  "EqualEquals", "GreaterEqual", "SmallerEqual", "NotEqual",
    "And",       "Or",      "Xor",      "If",          "Mod",          "Min",          "Max",
    "Neg",       "Exp",     "Sqrt",     "Ln",          "Log",          "Log10",        "Sin",
    "Cos",       "Tan",     "Sec",      "Cosec",       "Cotan",        "ArcSin",       "ArcCos",
    "ArcTan",    "ArcSec",  "ArcCosec", "ArcCotan",    "Abs",          "Fix",          "Int",
    "Rand",      "Sign",    "Not",      "Sinh",        "Cosh",         "Tanh",         "Sech",
    "Cosech",    "Coth",    "ArcSinh",  "ArcCosh",     "ArcTanh",      "ArcSech",      "ArcCosech",
    "ArcCotanh", "Exp2",    "Exp10",    "Frac",        "Cbrt",         "Round",
};
inline constexpr std::array<std::string_view, kOpCodeCount> kLowerNames = {
    "none",      "number",  "variable", "add",         "sub",          "mul",          "div",
    "pow",       "greater", "smaller",  "equalequals", "greaterequal", "smallerequal", "notequal",
    "and",       "or",      "xor",      "if",          "mod",          "min",          "max",
    "neg",       "exp",     "sqrt",     "ln",          "log",          "log10",        "sin",
    "cos",       "tan",     "sec",      "cosec",       "cotan",        "arcsin",       "arccos",
    "arctan",    "arcsec",  "arccosec", "arccotan",    "abs",          "fix",          "int",
    "rand",      "sign",    "not",      "sinh",        "cosh",         "tanh",         "sech",
    "cosech",    "coth",    "arcsinh",  "arccosh",     "arctanh",      "arcsech",      "arccosech",
    "arccotanh", "exp2",    "exp10",    "frac",        "cbrt",         "round",
};
}  // namespace opcode_detail

// The member's name as messages quote it ("Add", "ArcCotanh"); "" for a
// byte value that names no member.
constexpr std::string_view OpCodeName(OpCode op) {
  const auto v = static_cast<std::size_t>(op);
  return v < opcode_detail::kNames.size() ? opcode_detail::kNames[v] : std::string_view{};
}

// The member's name in lower case, as reconstructed calls are written
// ("sqrt", "log10", "arccotanh"); "" for a byte value that names no member.
constexpr std::string_view OpCodeLowerName(OpCode op) {
  const auto v = static_cast<std::size_t>(op);
  return v < opcode_detail::kLowerNames.size() ? opcode_detail::kLowerNames[v] : std::string_view{};
}

}  // namespace varkolin
