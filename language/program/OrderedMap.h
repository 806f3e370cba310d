#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "language/text/Utf8Text.h"

namespace varkolin {

enum class KeyComparison {
  Exact,
  // Hint names: the language's names are ASCII, so only ASCII letters fold.
  IgnoreAsciiCase,
};

// A text-keyed map that enumerates in first-insertion order. Reports copy
// hint tables and data columns in the order the program wrote them, which a
// sorted map would lose. Overwriting a key keeps the spelling and position
// of its first insertion.
template <class V, KeyComparison Cmp = KeyComparison::Exact>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, V>;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  // Inserts, or replaces the value of the existing entry.
  void Set(std::string_view key, V value) {
    auto [it, added] = index_.try_emplace(Fold(key), entries_.size());
    if (added) {
      entries_.emplace_back(std::string(key), std::move(value));
    } else {
      entries_[it->second].second = std::move(value);
    }
  }

  // Inserts only when the key is new; false when it was already there.
  bool TryAdd(std::string_view key, V value) {
    auto [it, added] = index_.try_emplace(Fold(key), entries_.size());
    if (added) entries_.emplace_back(std::string(key), std::move(value));
    return added;
  }

  const V* Find(std::string_view key) const {
    auto it = index_.find(Fold(key));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  V* Find(std::string_view key) {
    auto it = index_.find(Fold(key));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  bool Contains(std::string_view key) const { return index_.count(Fold(key)) != 0; }

  // Position of the key in enumeration order, or -1.
  long IndexOf(std::string_view key) const {
    auto it = index_.find(Fold(key));
    return it == index_.end() ? -1 : static_cast<long>(it->second);
  }
  const Entry& At(std::size_t position) const { return entries_.at(position); }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() {
    entries_.clear();
    index_.clear();
  }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

 private:
  static std::string Fold(std::string_view key) {
    if constexpr (Cmp == KeyComparison::IgnoreAsciiCase) {
      return Utf8Text::AsciiLower(key);
    } else {
      return std::string(key);
    }
  }

  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace varkolin
