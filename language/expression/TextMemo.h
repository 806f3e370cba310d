#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace varkolin {

// A small memory of what a pure function made of an expression text. The
// engines lex and check the same few texts several times per request (while
// loading, in syntax checks, when compiling into each of their parsers), and
// a remembered answer costs a copy instead of the whole pipeline.
//
// Direct-mapped: a text's slot is fixed by its hash and a new text replaces
// whatever the slot held, so finding and remembering stay O(1) however many
// expressions a program has, and the memory is bounded (long texts are never
// kept). Not shared between threads: each thread keeps its own.
template <typename Value, std::size_t Slots = 32, std::size_t LongestText = 128>
class TextMemo {
 public:
  // nullptr when the text is not remembered.
  const Value* Find(std::string_view text) const {
    if (text.size() > LongestText) return nullptr;
    const Slot& slot = slots_[SlotOf(text)];
    return slot.used && slot.text == text ? &slot.value : nullptr;
  }

  void Remember(std::string_view text, const Value& value) {
    if (text.size() > LongestText) return;
    Slot& slot = slots_[SlotOf(text)];
    slot.text.assign(text);
    slot.value = value;
    slot.used = true;
  }

 private:
  struct Slot {
    std::string text;
    Value value{};
    bool used = false;
  };

  static std::size_t SlotOf(std::string_view text) {
    return std::hash<std::string_view>{}(text) % Slots;
  }

  std::array<Slot, Slots> slots_{};
};

}  // namespace varkolin
