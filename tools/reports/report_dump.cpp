// Writes the dispatcher's answer to every program of a corpus folder, and to
// the programs of the certified data sets, one file each, with the elapsed
// times (the one part of an answer that depends on the machine) blanked.
// Two runs over the same corpus, before and after a change that must not
// alter behaviour, are then compared with diff -r.
//
// Usage: report_dump <corpus folder> <output folder>
#include "language/report/RapidJsonConfig.h"  // first: every user of RapidJSON sees the same assert

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>

#include "server/solve/Api.h"
#include "support/nist/NistData.h"
#include "support/nist/NlsData.h"
#include "support/programs/DataTableText.h"

namespace {

namespace fs = std::filesystem;

std::string Timeless(const std::string& answer) {
  static const std::regex elapsed(R"#("Elapsed time":"[^"]*"|"Elapsed_time":"[^"]*")#");
  return std::regex_replace(answer, elapsed, "\"Elapsed time\":\"\"");
}

void Dump(const fs::path& file, const std::string& program) {
  const varkolin::Api::SolveAnswer answer = varkolin::Api::Solve(program);
  std::ofstream out(file, std::ios::binary);
  out << "outcome " << static_cast<int>(answer.Outcome) << " type " << static_cast<int>(answer.Type)
      << "\n"
      << Timeless(answer.Answer);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: report_dump <corpus folder> <output folder>\n";
    return 2;
  }
  const fs::path corpus = argv[1], output = argv[2];
  fs::create_directories(output);
  int count = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    Dump(output / entry.path().filename(), text.str());
    ++count;
  }
  for (const varkolin::nls::Problem& problem : varkolin::nls::Problems()) {
    const varkolin::nls::Dataset d = varkolin::nls::Load(problem);
    for (int start = 0; start < 2; ++start) {
      Dump(output / ("nls-" + std::string(problem.Name) + "-" + std::to_string(start + 1) + ".txt"),
           varkolin::nls::Program(d, start));
      ++count;
    }
  }
  for (const std::string& name : varkolin::nist::Names()) {
    const varkolin::nist::Dataset d = varkolin::nist::Load(name);
    std::string program = varkolin::support::DataTableText(d.Columns, d.Values);
    program += d.Polynomial ? "polyfit x, y, " + std::to_string(d.Degree) +
                                  (d.Constant ? "" : ", origin") + "\n"
                            : std::string("mlinfit x1, x2, x3, x4, x5, x6, y\n");
    Dump(output / ("lls-" + name + ".txt"), program);
    ++count;
  }
  std::cout << count << " answers written to " << output.string() << "\n";
  return 0;
}
