#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace varkolin {

// The log operations of the process, for the routes that live below the
// server root: they write the same lines as every other route, through the
// one logger the root owns.
struct RouteLog {
  std::function<void(const std::string& message)> Info;
  std::function<void(std::string_view method, std::string_view path, int statusCode,
                     std::int64_t answerSize, std::int64_t requestNumber, double elapsedMs)>
      Response;
};

}  // namespace varkolin
