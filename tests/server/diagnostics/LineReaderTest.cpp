// The line reader of the diagnostics routes takes a file only as it is when
// opened: a name that is a link then, even one leading back inside, or a
// FIFO, is refused at once, whatever a look at it before had found.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "logging/FolderHandle.h"
#include "server/diagnostics/LineReader.h"
#include "tests/server/ServerProcess.h"

namespace varkolin::testing {
namespace {

namespace fs = std::filesystem;

TEST(LineReaderOpen, TakesARegularFileAndRefusesALinkOrAFifoInItsPlace) {
  TempFolder temp;
  const fs::path log = temp.Path() / "log";
  WriteFile(log / "job" / "day.json", "\xEF\xBB\xBF{\"Job\":1}\r\n\n{\"Job\":2}\n");
  WriteFile(temp.Path() / "outside.json", "{\"OUTSIDE\":1}\n");
  fs::create_symlink(temp.Path() / "outside.json", log / "job" / "out.json");
  fs::create_symlink(log / "job" / "day.json", log / "job" / "alias.json");
  ASSERT_EQ(::mkfifo((log / "job" / "pipe.json").c_str(), 0600), 0);
  std::string failed;
  const FolderHandle folder = FolderHandle::Reach(log, log / "job", false, failed);
  ASSERT_TRUE(folder.IsOpen()) << failed;

  LineReader reader(1024, 1 << 20);
  ASSERT_TRUE(reader.Open(folder, "day.json"));
  std::string line;
  EXPECT_EQ(reader.Next(line), LineReader::Result::Line);
  EXPECT_EQ(line, "{\"Job\":1}");
  EXPECT_EQ(reader.Next(line), LineReader::Result::Line);
  EXPECT_EQ(line, "{\"Job\":2}");
  EXPECT_EQ(reader.Next(line), LineReader::Result::End);

  struct Refused {
    const char* name;
    int error;
  };
  for (const Refused& refused :
       {Refused{"out.json", ELOOP}, Refused{"alias.json", ELOOP}, Refused{"pipe.json", EINVAL}}) {
    LineReader other(1024, 1 << 20);
    EXPECT_FALSE(other.Open(folder, refused.name)) << refused.name;
    EXPECT_EQ(errno, refused.error) << refused.name;
    EXPECT_EQ(other.Next(line), LineReader::Result::End) << refused.name;
  }
}

}  // namespace
}  // namespace varkolin::testing
