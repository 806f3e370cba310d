#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varkolin {

// How an opcode is written and where it comes from.
enum class OpCodeRole : std::uint8_t {
  NotAnOperation,  // None
  Leaf,            // pushes a value
  Arithmetic,      // infix + - * / ^
  Comparison,      // infix > < == >= <= <>
  Logical,         // infix and, or, xor
  Condition,       // if ... then ... else
  Function,        // a name in the lexer's function list
  // One operand, spelled by its lower-case name but not in the function list:
  // Neg is made by sign folding, Log10 only by hand-built code.
  Unlisted,
};

// When the optimiser may replace an operation on constants by its value.
enum class FoldRule : std::uint8_t {
  Never,
  // The evaluator's own function: folded when it refuses no argument and
  // the result is finite. A result the evaluator refuses as out of range
  // still folds when finite, so exp(-1000) folds to 0.
  Evaluated,
  // The platform power alone. The evaluator's power rules add exact products
  // for small integer exponents and a table of tens, which may differ from
  // it in the last bit; folded constants keep the platform value.
  PlatformPower,
};

// The one table of opcodes, in value order from 0: member name, operands
// popped (-1: not an operation), role, operator text in rebuilt expressions,
// folding rule. The numbering is part of the design: ranges are tested as
// ranges (3..16 binary operators, 17 the three-operand If, 18..20 the
// two-argument functions, 21..61 one operand, 21 being the folded unary
// minus). Names, lower-case names, the lexer's function list, operand counts,
// spellings and folding all come from here; the arithmetic of each
// operation lives once, in Operations.
// clang-format off
#define VARKOLIN_OPCODES(X)                                     \
  X(None,          -1,  NotAnOperation,  "",     Never)         \
  X(Number,        0,   Leaf,            "",     Never)         \
  X(Variable,      0,   Leaf,            "",     Never)         \
  X(Add,           2,   Arithmetic,      "+",    Evaluated)     \
  X(Sub,           2,   Arithmetic,      "-",    Evaluated)     \
  X(Mul,           2,   Arithmetic,      "*",    Evaluated)     \
  X(Div,           2,   Arithmetic,      "/",    Evaluated)     \
  X(Pow,           2,   Arithmetic,      "^",    PlatformPower) \
  X(Greater,       2,   Comparison,      ">",    Never)         \
  X(Smaller,       2,   Comparison,      "<",    Never)         \
  X(EqualEquals,   2,   Comparison,      "==",   Never)         \
  X(GreaterEqual,  2,   Comparison,      ">=",   Never)         \
  X(SmallerEqual,  2,   Comparison,      "<=",   Never)         \
  X(NotEqual,      2,   Comparison,      "<>",   Never)         \
  X(And,           2,   Logical,         "AND",  Never)         \
  X(Or,            2,   Logical,         "OR",   Never)         \
  X(Xor,           2,   Logical,         "XOR",  Never)         \
  X(If,            3,   Condition,       "",     Never)         \
  X(Mod,           2,   Function,        "",     Evaluated)     \
  X(Min,           2,   Function,        "",     Evaluated)     \
  X(Max,           2,   Function,        "",     Evaluated)     \
  X(Neg,           1,   Unlisted,        "",     Never)         \
  X(Exp,           1,   Function,        "",     Evaluated)     \
  X(Sqrt,          1,   Function,        "",     Evaluated)     \
  X(Ln,            1,   Function,        "",     Evaluated)     \
  X(Log,           1,   Function,        "",     Evaluated)     \
  X(Log10,         1,   Unlisted,        "",     Evaluated)     \
  X(Sin,           1,   Function,        "",     Evaluated)     \
  X(Cos,           1,   Function,        "",     Evaluated)     \
  X(Tan,           1,   Function,        "",     Evaluated)     \
  X(Sec,           1,   Function,        "",     Never)         \
  X(Cosec,         1,   Function,        "",     Never)         \
  X(Cotan,         1,   Function,        "",     Never)         \
  X(ArcSin,        1,   Function,        "",     Evaluated)     \
  X(ArcCos,        1,   Function,        "",     Evaluated)     \
  X(ArcTan,        1,   Function,        "",     Evaluated)     \
  X(ArcSec,        1,   Function,        "",     Never)         \
  X(ArcCosec,      1,   Function,        "",     Never)         \
  X(ArcCotan,      1,   Function,        "",     Never)         \
  X(Abs,           1,   Function,        "",     Evaluated)     \
  X(Fix,           1,   Function,        "",     Never)         \
  X(Int,           1,   Function,        "",     Never)         \
  X(Rand,          1,   Function,        "",     Never)         \
  X(Sign,          1,   Function,        "",     Evaluated)     \
  X(Not,           1,   Function,        "",     Never)         \
  X(Sinh,          1,   Function,        "",     Evaluated)     \
  X(Cosh,          1,   Function,        "",     Evaluated)     \
  X(Tanh,          1,   Function,        "",     Evaluated)     \
  X(Sech,          1,   Function,        "",     Never)         \
  X(Cosech,        1,   Function,        "",     Never)         \
  X(Coth,          1,   Function,        "",     Never)         \
  X(ArcSinh,       1,   Function,        "",     Evaluated)     \
  X(ArcCosh,       1,   Function,        "",     Evaluated)     \
  X(ArcTanh,       1,   Function,        "",     Evaluated)     \
  X(ArcSech,       1,   Function,        "",     Never)         \
  X(ArcCosech,     1,   Function,        "",     Never)         \
  X(ArcCotanh,     1,   Function,        "",     Never)         \
  X(Exp2,          1,   Function,        "",     Evaluated)     \
  X(Exp10,         1,   Function,        "",     Evaluated)     \
  X(Frac,          1,   Function,        "",     Evaluated)     \
  X(Cbrt,          1,   Function,        "",     Evaluated)     \
  X(Round,         1,   Function,        "",     Evaluated)
// clang-format on

// Instruction codes shared by tokens, postfix code, the optimiser and the
// evaluator.
enum class OpCode : std::uint8_t {
#define VARKOLIN_OPCODE_MEMBER(name, ...) name,
  VARKOLIN_OPCODES(VARKOLIN_OPCODE_MEMBER)
#undef VARKOLIN_OPCODE_MEMBER
};

#define VARKOLIN_OPCODE_ONE(...) +1
inline constexpr int kOpCodeCount = 0 VARKOLIN_OPCODES(VARKOLIN_OPCODE_ONE);
#undef VARKOLIN_OPCODE_ONE

// The ranges other code tests as ranges.
static_assert(static_cast<int>(OpCode::Add) == 3 && static_cast<int>(OpCode::Xor) == 16);
static_assert(static_cast<int>(OpCode::If) == 17 && static_cast<int>(OpCode::Mod) == 18);
static_assert(static_cast<int>(OpCode::Neg) == 21 && static_cast<int>(OpCode::Round) == 61);

// One row of the table.
struct OpCodeInfo {
  std::string_view Name;       // "ArcCotanh"
  std::string_view LowerName;  // "arccotanh"
  std::string_view Text;       // "+", "AND"; "" for all but the infix operators
  int Operands = -1;
  OpCodeRole Role = OpCodeRole::NotAnOperation;
  FoldRule Fold = FoldRule::Never;
};

namespace opcode_detail {

// A member name in lower case, kept in static storage so that the table can
// hold views of it.
template <std::size_t N>
struct LowerText {
  char text[N] = {};
  constexpr LowerText(const char (&name)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
      const char c = name[i];
      text[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  constexpr std::string_view View() const { return {text, N - 1}; }
};

#define VARKOLIN_OPCODE_LOWER(name, ...) inline constexpr LowerText kLower##name{#name};
VARKOLIN_OPCODES(VARKOLIN_OPCODE_LOWER)
#undef VARKOLIN_OPCODE_LOWER

// Bytes that name no member read this row.
inline constexpr OpCodeInfo kNoOperation{};

}  // namespace opcode_detail

inline constexpr std::array<OpCodeInfo, kOpCodeCount> kOpCodeTable = {{
#define VARKOLIN_OPCODE_ROW(name, operands, role, text, fold) \
  {#name, opcode_detail::kLower##name.View(), text, operands, OpCodeRole::role, FoldRule::fold},
    VARKOLIN_OPCODES(VARKOLIN_OPCODE_ROW)
#undef VARKOLIN_OPCODE_ROW
}};

// The row of any byte value; one that names no member gets an empty row
// with no operands.
constexpr const OpCodeInfo& OpCodeInfoOf(OpCode op) {
  const auto v = static_cast<std::size_t>(op);
  return v < kOpCodeTable.size() ? kOpCodeTable[v] : opcode_detail::kNoOperation;
}

// The member's name as messages quote it ("Add", "ArcCotanh"); "" for a
// byte value that names no member.
constexpr std::string_view OpCodeName(OpCode op) {
  return OpCodeInfoOf(op).Name;
}

// The member's name in lower case, as reconstructed calls are written
// ("sqrt", "log10", "arccotanh"); "" for a byte value that names no member.
constexpr std::string_view OpCodeLowerName(OpCode op) {
  return OpCodeInfoOf(op).LowerName;
}

}  // namespace varkolin
