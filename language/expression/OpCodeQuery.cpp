#include "language/expression/OpCodeQuery.h"

#include <string>
#include <unordered_map>

namespace varkolin {
namespace {

using SpellingTable = std::unordered_map<std::string_view, OpCode>;

SpellingTable BuildSpellings() {
  SpellingTable t = {
      {"+", OpCode::Add},           {"-", OpCode::Sub},           {"*", OpCode::Mul},
      {"/", OpCode::Div},           {"^", OpCode::Pow},           {">", OpCode::Greater},
      {"<", OpCode::Smaller},       {"==", OpCode::EqualEquals},  {">=", OpCode::GreaterEqual},
      {"=>", OpCode::GreaterEqual}, {"<=", OpCode::SmallerEqual}, {"=<", OpCode::SmallerEqual},
      {"<>", OpCode::NotEqual},     {"><", OpCode::NotEqual},     {"and", OpCode::And},
      {"or", OpCode::Or},           {"xor", OpCode::Xor},         {"if", OpCode::If},
      {"mod", OpCode::Mod},         {"min", OpCode::Min},         {"max", OpCode::Max},
      {"neg", OpCode::Neg},
  };
  // Every one-operand function is spelled as its member name in lower case.
  for (int v = static_cast<int>(OpCode::Exp); v <= static_cast<int>(OpCode::Round); ++v) {
    const auto op = static_cast<OpCode>(v);
    t.emplace(OpCodeLowerName(op), op);
  }
  return t;
}

}  // namespace

OpCode OpCodeQuery::StringToOpCode(std::string_view text) {
  static const SpellingTable spellings = BuildSpellings();
  const auto it = spellings.find(text);
  return it == spellings.end() ? OpCode::None : it->second;
}

}  // namespace varkolin
