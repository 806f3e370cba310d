#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "language/expression/Instruction.h"
#include "language/expression/OpCode.h"
#include "language/text/InvariantNumber.h"

namespace varkolin::test_support {

// Case texts become test names: keep them to characters every tool takes.
inline std::string Printable(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "'";
  for (const unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view(" +-*/^()<>=.,_").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + "'";
}

// Postfix code written as "x, 1, Add": numbers in shortest form, variables
// by name, everything else by opcode member name.
inline std::string Show(const std::vector<Instruction>& code,
                        const std::vector<std::string>& names) {
  std::string s;
  for (const auto& ins : code) {
    if (!s.empty()) s += ", ";
    if (ins.Op == OpCode::Number) {
      s += InvariantNumber::ToShortest(ins.Value);
    } else if (ins.Op == OpCode::Variable) {
      s += ins.VariableIndex >= 0 && ins.VariableIndex < static_cast<int>(names.size())
               ? names[static_cast<std::size_t>(ins.VariableIndex)]
               : "VAR_" + std::to_string(ins.VariableIndex);
    } else {
      s += OpCodeName(ins.Op);
    }
  }
  return s;
}

}  // namespace varkolin::test_support
