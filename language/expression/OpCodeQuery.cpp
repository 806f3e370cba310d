#include "language/expression/OpCodeQuery.h"

#include <array>
#include <cstdint>
#include <stdexcept>

namespace varkolin {
namespace {

// Every token of every expression is looked up here, most of them ("(",
// names) in vain, so the table is an open-addressed hash built at compile
// time: one short hash and, nearly always, one comparison.
struct Spelling {
  std::string_view text;  // empty: a free slot
  OpCode op = OpCode::None;
};

constexpr std::size_t kSlots = 256;  // a power of two, several times the spellings

constexpr std::size_t Slot(std::string_view text) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h & (kSlots - 1);
}

constexpr std::array<Spelling, kSlots> kSpellings = [] {
  std::array<Spelling, kSlots> slots{};
  const auto add = [&slots](std::string_view text, OpCode op) {
    std::size_t i = Slot(text);
    for (; !slots[i].text.empty(); i = (i + 1) & (kSlots - 1)) {
      if (slots[i].text == text) throw std::logic_error("two opcodes share a spelling");
    }
    slots[i] = {text, op};
  };
  // Comparisons the lexer takes in either order besides the table's text.
  add("=>", OpCode::GreaterEqual);
  add("=<", OpCode::SmallerEqual);
  add("><", OpCode::NotEqual);
  for (std::size_t v = 0; v < kOpCodeTable.size(); ++v) {
    const OpCodeInfo& row = kOpCodeTable[v];
    const auto op = static_cast<OpCode>(v);
    switch (row.Role) {
      case OpCodeRole::Arithmetic:
      case OpCodeRole::Comparison:
        add(row.Text, op);
        break;
      // Words are spelled as the member name in lower case ("and", "if",
      // "neg", "log10"), whatever case rebuilt text writes them in.
      case OpCodeRole::Logical:
      case OpCodeRole::Condition:
      case OpCodeRole::Function:
      case OpCodeRole::Unlisted:
        add(row.LowerName, op);
        break;
      case OpCodeRole::NotAnOperation:
      case OpCodeRole::Leaf:
        break;
    }
  }
  return slots;
}();

}  // namespace

OpCode OpCodeQuery::StringToOpCode(std::string_view text) {
  if (text.empty()) return OpCode::None;
  for (std::size_t i = Slot(text); !kSpellings[i].text.empty(); i = (i + 1) & (kSlots - 1)) {
    if (kSpellings[i].text == text) return kSpellings[i].op;
  }
  return OpCode::None;
}

}  // namespace varkolin
