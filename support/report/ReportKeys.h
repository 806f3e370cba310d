#pragma once

#include "language/report/RapidJsonConfig.h"  // first: every user of RapidJSON sees the same assert

#include <string>
#include <vector>

#include <rapidjson/document.h>

namespace varkolin::support {

// The member names of a report object, in the order the report writes
// them: what a test compares against the fixed layout of a block.
inline std::vector<std::string> Keys(const rapidjson::Value& object) {
  std::vector<std::string> keys;
  for (const auto& member : object.GetObject()) keys.emplace_back(member.name.GetString());
  return keys;
}

}  // namespace varkolin::support
