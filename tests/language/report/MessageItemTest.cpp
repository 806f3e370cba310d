/*
 * Checks MessageItem. CleanMessage must drop a leading severity marker and the white space after
 * it, and leave any other text as it is. Each constructor must set the severity, message and line
 * number. Severities must map to names and numbers as pinned below.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "language/report/MessageItem.h"

namespace varkolin {
namespace {

struct CleanCase {
  const char* message;
  const char* clean;
};

// Shown in test names, so bytes outside printable ASCII are masked.
void PrintTo(const CleanCase& c, std::ostream* os) {
  // An empty message would give a blank name in the test output, so it is shown as "(empty)".
  std::string shown = *c.message ? c.message : "(empty)";
  for (char& ch : shown) {
    // The test works whether char is signed or unsigned: bytes of 0x80 and up are negative when
    // signed and so below 0x20, or above 0x7E when unsigned.
    if (ch < 0x20 || ch > 0x7E) ch = '?';
  }
  *os << shown;
}

class MessageItemClean : public ::testing::TestWithParam<CleanCase> {};

TEST_P(MessageItemClean, StripsOnlyTheLeadingMarker) {
  const auto& c = GetParam();
  // The quotes make leading and trailing spaces visible in a failure message.
  EXPECT_EQ(MessageItem(MessageSeverity::Info, c.message, 1).CleanMessage(), c.clean)
      << '"' << c.message << '"';
}

// The marker and any spaces, tab or UTF-8 no-break space after it go, but a trailing space stays.
// A bare "-Error-" becomes empty. "-Info-", "-Warn-", a marker after a space and the cut "-Erro"
// are all left whole.
INSTANTIATE_TEST_SUITE_P(
    MessageItem, MessageItemClean,
    ::testing::Values(CleanCase{"", ""}, CleanCase{"-Error-", ""}, CleanCase{"-error-  x", "x"},
                      CleanCase{"-Error-x", "x"}, CleanCase{"-INFOR-\tvalue ", "value "},
                      CleanCase{"-WARNING-   check bounds", "check bounds"},
                      CleanCase{"-Warning-\xC2\xA0"
                                "after no-break space",
                                "after no-break space"},
                      CleanCase{"-Info- x", "-Info- x"}, CleanCase{"-Warn- x", "-Warn- x"},
                      CleanCase{" -Error- x", " -Error- x"}, CleanCase{"  kept  ", "  kept  "},
                      CleanCase{"-Erro", "-Erro"}));

TEST(MessageItem, ConstructorsSetSeverity) {
  const MessageItem a(MessageSeverity::Warning, "w", 3);
  EXPECT_EQ(a.Severity, MessageSeverity::Warning);
  EXPECT_EQ(a.Message, "w");
  EXPECT_EQ(a.LineNumber, 3);
  // The bool constructor maps true to Error and false to Info.
  EXPECT_EQ(MessageItem(true, "e", -1).Severity, MessageSeverity::Error);
  EXPECT_EQ(MessageItem(false, "i", 0).Severity, MessageSeverity::Info);
}

TEST(MessageItem, SeverityNamesAndNumbers) {
  EXPECT_EQ(MessageSeverityName(MessageSeverity::Info), "Info");
  EXPECT_EQ(MessageSeverityName(MessageSeverity::Warning), "Warning");
  EXPECT_EQ(MessageSeverityName(MessageSeverity::Error), "Error");
  // A value outside the named severities is written as its number.
  EXPECT_EQ(MessageSeverityName(static_cast<MessageSeverity>(7)), "7");
  EXPECT_EQ(static_cast<int>(MessageSeverity::Error), 2);
}

}  // namespace
}  // namespace varkolin
