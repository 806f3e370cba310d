/*
 * Holds the StRD nonlinear problems with each model rewritten in the solver's syntax, reads a
 * problem's .dat file into a Dataset, and turns a Dataset into program text for the solver. Load
 * scans the file line by line. Parameter lines and the residual sum of squares are read only
 * before the data section, and the second line starting with "Data:" names the columns and
 * switches to reading rows. Program needs a Dataset from Load, since it indexes Values[0] and
 * Starts[start]. Lre scores a result against its certified value.
 */
#include "support/nist/NlsData.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/nist/StrdFile.h"

namespace varkolin::nls {

using strd::Malformed;
using strd::Number;

// Spliced into the model strings by adjacent string-literal concatenation, and undefined right
// after the table so it does not reach other code.
#define VARKOLIN_PI "3.14159265358979324"

const std::vector<Problem>& Problems() {
  // Built once on the first call and returned by reference, so callers may keep the reference for
  // the life of the program.
  static const std::vector<Problem> problems = {
      {"Misra1a", Difficulty::Lower, "y = b1*(1-exp(-b2*x))", ""},
      {"Chwirut2", Difficulty::Lower, "y = exp(-b1*x)/(b2+b3*x)", ""},
      {"Chwirut1", Difficulty::Lower, "y = exp(-b1*x)/(b2+b3*x)", ""},
      {"Lanczos3", Difficulty::Lower, "y = b1*exp(-b2*x) + b3*exp(-b4*x) + b5*exp(-b6*x)", ""},
      {"Gauss1", Difficulty::Lower,
       "y = b1*exp(-b2*x) + b3*exp(-(x-b4)^2/b5^2) + b6*exp(-(x-b7)^2/b8^2)", ""},
      {"Gauss2", Difficulty::Lower,
       "y = b1*exp(-b2*x) + b3*exp(-(x-b4)^2/b5^2) + b6*exp(-(x-b7)^2/b8^2)", ""},
      {"DanWood", Difficulty::Lower, "y = b1*x^b2", ""},
      {"Misra1b", Difficulty::Lower, "y = b1*(1-(1+b2*x/2)^(-2))", ""},
      {"Kirby2", Difficulty::Average, "y = (b1 + b2*x + b3*x^2)/(1 + b4*x + b5*x^2)", ""},
      {"Hahn1", Difficulty::Average, "y = (b1+b2*x+b3*x^2+b4*x^3)/(1+b5*x+b6*x^2+b7*x^3)", ""},
      {"Nelson", Difficulty::Average, "ly = b1 - b2*x1*exp(-b3*x2)", "ly = ln(y)\n"},
      {"MGH17", Difficulty::Average, "y = b1 + b2*exp(-x*b4) + b3*exp(-x*b5)", ""},
      {"Lanczos1", Difficulty::Average, "y = b1*exp(-b2*x) + b3*exp(-b4*x) + b5*exp(-b6*x)", ""},
      {"Lanczos2", Difficulty::Average, "y = b1*exp(-b2*x) + b3*exp(-b4*x) + b5*exp(-b6*x)", ""},
      {"Gauss3", Difficulty::Average,
       "y = b1*exp(-b2*x) + b3*exp(-(x-b4)^2/b5^2) + b6*exp(-(x-b7)^2/b8^2)", ""},
      {"Misra1c", Difficulty::Average, "y = b1*(1-(1+2*b2*x)^(-0.5))", ""},
      {"Misra1d", Difficulty::Average, "y = b1*b2*x*((1+b2*x)^(-1))", ""},
      {"Roszman1", Difficulty::Average, "y = b1 - b2*x - arctan(b3/(x-b4))/" VARKOLIN_PI, ""},
      {"ENSO", Difficulty::Average,
       "y = b1 + b2*cos(2*" VARKOLIN_PI "*x/12) + b3*sin(2*" VARKOLIN_PI
       "*x/12) + b5*cos(2*" VARKOLIN_PI "*x/b4) + b6*sin(2*" VARKOLIN_PI
       "*x/b4) + b8*cos(2*" VARKOLIN_PI "*x/b7) + b9*sin(2*" VARKOLIN_PI "*x/b7)",
       ""},
      {"MGH09", Difficulty::Higher, "y = b1*(x^2+x*b2)/(x^2+x*b3+b4)", ""},
      {"Thurber", Difficulty::Higher, "y = (b1+b2*x+b3*x^2+b4*x^3)/(1+b5*x+b6*x^2+b7*x^3)", ""},
      {"BoxBOD", Difficulty::Higher, "y = b1*(1-exp(-b2*x))", ""},
      {"Rat42", Difficulty::Higher, "y = b1/(1+exp(b2-b3*x))", ""},
      {"MGH10", Difficulty::Higher, "y = b1*exp(b2/(x+b3))", ""},
      {"Eckerle4", Difficulty::Higher, "y = (b1/b2)*exp(-0.5*((x-b3)/b2)^2)", ""},
      {"Rat43", Difficulty::Higher, "y = b1/((1+exp(b2-b3*x))^(1/b4))", ""},
      {"Bennett5", Difficulty::Higher, "y = b1*(b2+x)^(-1/b3)", ""},
  };
  return problems;
}

#undef VARKOLIN_PI

// The folder is fixed when the tree is configured, so that tests, benchmarks
// and tools read the same files wherever the clone is.
std::string DefaultDirectory() {
  return std::string(VARKOLIN_TESTDATA_DIR) + "/strd/nls";
}

Dataset Load(const Problem& problem, const std::string& directory) {
  Dataset d;
  d.Definition = problem;
  const std::string path = directory + "/" + problem.Name + ".dat";
  std::ifstream file(path);
  if (!file) Malformed(path, "cannot be opened");
  std::string line;
  // Matches a parameter line with four whitespace-separated fields after the name. For example,
  // "b2 = 1 0.5 0.7 0.01" yields starts 1 and 0.5, certified value 0.7 and deviation 0.01.
  const std::regex parameter(R"(^\s*b\d+\s*=\s*(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s*$)");
  bool inData = false;
  int dataHeaders = 0;
  while (std::getline(file, line)) {
    // Stripping a trailing CR lets files with CRLF endings still satisfy the regex's end anchor
    // and the prefix tests below.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (!inData && std::regex_match(line, m, parameter)) {
      // Starts gets its two rows on the first parameter line, so an empty Starts after the loop
      // means no parameter line was found.
      if (d.Starts.empty()) d.Starts.assign(2, {});
      d.Starts[0].push_back(Number(path, m[1]));
      d.Starts[1].push_back(Number(path, m[2]));
      d.Certified.push_back(Number(path, m[3]));
      d.CertifiedSd.push_back(Number(path, m[4]));
      continue;
    }
    const std::string rss = "Residual Sum of Squares:";
    if (!inData && line.rfind(rss, 0) == 0) {
      // Only the first whitespace-delimited token after the label is parsed; anything further on
      // the line is ignored.
      std::stringstream value(line.substr(rss.size()));
      std::string text;
      value >> text;
      d.CertifiedRss = Number(path, text);
      continue;
    }
    if (line.rfind("Data:", 0) == 0) {
      // The first "Data:" line describes the variables; the second heads
      // the columns.
      if (++dataHeaders == 2) {
        // Five is the length of "Data:"; the rest of the line holds the column names separated by
        // blanks.
        std::stringstream header(line.substr(5));
        for (std::string name; header >> name;) d.Columns.push_back(name);
        d.Values.assign(d.Columns.size(), {});
        inData = true;
      }
      continue;
    }
    if (inData) {
      std::stringstream row(line);
      std::vector<double> cells;
      for (double v; row >> v;) cells.push_back(v);
      // A line whose leading numbers do not fill every column, such as a blank line or one with
      // text, is skipped rather than rejected, because >> stops at the first token that is not a
      // number.
      if (cells.size() != d.Columns.size()) continue;
      for (std::size_t c = 0; c < cells.size(); ++c) d.Values[c].push_back(cells[c]);
    }
  }
  if (d.Starts.empty()) Malformed(path, "has no starting values");
  // The negated comparison also catches NaN and the initial 0 left when no residual-sum line was
  // seen.
  if (!(d.CertifiedRss > 0)) Malformed(path, "has no certified residual sum of squares");
  // Requiring more rows than certified parameters rejects a file whose data section was never
  // reached or holds too few rows; the Columns test comes first so Values[0] exists.
  if (d.Columns.empty() || d.Values[0].size() <= d.Certified.size()) {
    Malformed(path, "has too few data rows");
  }
  return d;
}

// start indexes Starts directly, so only 0 and 1 are valid. The text is extra, the bracketed
// table, the problem's definitions, one "m(bN) = guess" line per parameter numbered from 1, then
// the nlinfit line with the model.
std::string Program(const Dataset& d, int start, const std::string& extra) {
  std::string text = extra + "[\n";
  for (std::size_t c = 0; c < d.Columns.size(); ++c) text += (c ? " " : "") + d.Columns[c];
  text += "\n";
  char buffer[40];
  for (std::size_t i = 0; i < d.Values[0].size(); ++i) {
    for (std::size_t c = 0; c < d.Columns.size(); ++c) {
      // %.17g prints enough significant digits for the solver to read back the same double.
      std::snprintf(buffer, sizeof buffer, "%.17g", d.Values[c][i]);
      text += (c ? " " : "") + std::string(buffer);
    }
    text += "\n";
  }
  text += "]\n";
  text += d.Definition.Definitions;
  for (std::size_t p = 0; p < d.Starts[start].size(); ++p) {
    std::snprintf(buffer, sizeof buffer, "%.17g", d.Starts[start][p]);
    text += "m(b" + std::to_string(p + 1) + ") = " + buffer + "\n";
  }
  return text + "nlinfit " + d.Definition.Model + "\n";
}

double Lre(double value, double certified) {
  // A NaN or infinite result scores 0. Otherwise an error of 1e-5 on a certified 1 scores 5.
  // Negative scores are raised to 0, and a certified 0 with any error gives an infinite ratio and
  // so scores 0.
  if (!std::isfinite(value)) return 0;
  const double error = std::fabs(value - certified);
  if (error == 0) return 17;
  const double lre = -std::log10(error / std::fabs(certified));
  return lre < 0 ? 0 : lre;
}

}  // namespace varkolin::nls
