#pragma once

#include <string_view>

namespace varkolin {

// The version text every report opens with ("VKVer") and the server shows.
inline constexpr std::string_view kProductVersion = "7.0.82";

}  // namespace varkolin
