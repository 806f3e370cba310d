#pragma once

// Every file that uses RapidJSON includes this header first. RapidJSON's
// inline code is compiled into each translation unit that includes it, so all
// of them must see the same RAPIDJSON_ASSERT; a file that saw the library's
// default (abort) next to one that saw ours would break the one-definition
// rule. The check below turns a wrong include order into a build error.
#ifdef RAPIDJSON_RAPIDJSON_H_
#error "RapidJsonConfig.h must be included before any rapidjson header"
#endif

#include "language/report/JsonWriterException.h"

namespace varkolin {

// A broken structure (a value where a name belongs, a second root) is a
// caller error in a report builder; it must fail that one report, not abort
// the server that runs every user's solve.
[[noreturn]] inline void ThrowRapidJsonAssert(const char* condition) {
  throw JsonWriterException(std::string("JSON writer misuse: ") + condition);
}

}  // namespace varkolin

#define RAPIDJSON_ASSERT(x) ((x) ? static_cast<void>(0) : ::varkolin::ThrowRapidJsonAssert(#x))
// Checks inside noexcept functions cannot throw; RapidJSON releases that
// know this macro then use a plain assert there instead of the one above.
#define RAPIDJSON_ASSERT_THROWS 1

#include <rapidjson/rapidjson.h>
