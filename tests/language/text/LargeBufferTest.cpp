#include "language/text/LargeBuffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace varkolin {
namespace {

// A reserve that grows past the advice threshold moves the buffer: what it
// held must come along, and the room asked for must be there.
TEST(LargeBuffer, ReserveKeepsTheContentsAcrossTheThreshold) {
  std::string text = "program text ";
  std::vector<double> values = {1.5, -2.0, 3.25};
  for (std::size_t count : {std::size_t{64}, LargeBuffer::kAdviseBytes / 2,
                            LargeBuffer::kAdviseBytes + 12345, std::size_t{3} << 22}) {
    const std::string textBefore = text;
    const std::vector<double> valuesBefore = values;
    LargeBuffer::Reserve(text, count);
    LargeBuffer::Reserve(values, count / sizeof(double));
    EXPECT_EQ(text, textBefore);
    EXPECT_EQ(values, valuesBefore);
    EXPECT_GE(text.capacity(), count);
    EXPECT_GE(values.capacity(), count / sizeof(double));
    text.append(count - text.size(), 'x');
    values.push_back(static_cast<double>(count));
  }
  LargeBuffer::Reserve(text, 1);  // room already there: nothing moves
  EXPECT_EQ(text.substr(0, 13), "program text ");
}

}  // namespace
}  // namespace varkolin
