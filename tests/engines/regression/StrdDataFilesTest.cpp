#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "support/nist/NlsData.h"

namespace varkolin {
namespace {

// The reference data travel with the repository; a file that went missing
// or got damaged must fail the test that reads it with the file's name, not
// pass vacuously or crash.
class StrdDataFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("varkolin-strd-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string LoadError(const char* contents) {
    if (contents != nullptr) std::ofstream(dir_ / "Misra1a.dat") << contents;
    try {
      nls::Load(nls::Problems().front(), dir_.string());
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }

  std::filesystem::path dir_;
};

TEST_F(StrdDataFiles, EveryCertifiedFileIsInTheRepository) {
  for (const nls::Problem& p : nls::Problems()) {
    const nls::Dataset d = nls::Load(p);
    EXPECT_EQ(d.Starts.size(), 2u) << p.Name;
    EXPECT_GT(d.Values[0].size(), d.Certified.size()) << p.Name;
  }
}

TEST_F(StrdDataFiles, MissingOrMalformedFilesAreNamed) {
  const std::string path = (dir_ / "Misra1a.dat").string();
  const char* const cases[] = {
      nullptr,                                     // no file at all
      "",                                          // empty
      "  b1 =   500   250   2.38E+02  2.7E+00\n",  // no sum of squares, no data
      "  b1 =   5x0   250   2.38E+02  2.7E+00\n",  // a damaged number
  };
  for (const char* contents : cases) {
    const std::string error = LoadError(contents);
    EXPECT_NE(error.find(path), std::string::npos)
        << "contents: " << (contents ? contents : "(none)") << "\nerror: " << error;
  }
}

}  // namespace
}  // namespace varkolin
