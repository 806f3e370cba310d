#pragma once

// The certified NIST StRD nonlinear least-squares problems, read from the
// original .dat files of the repository's test data: starting values 1 and
// 2, certified parameters and standard deviations, and the data. A missing
// or malformed file throws an error that names it. The models
// are written here in the solver's language, since the files give them in
// their own notation.

#include <string>
#include <vector>

namespace varkolin::nls {

enum class Difficulty { Lower, Average, Higher };

struct Problem {
  const char* Name;
  Difficulty Level;
  // The dependent name, "=", the model; "ly" is ln(y), defined in the program.
  const char* Model;
  const char* Definitions;
};

struct Dataset {
  Problem Definition;
  std::vector<std::vector<double>> Starts;  // [start 0 or 1][parameter]
  std::vector<double> Certified;
  std::vector<double> CertifiedSd;
  double CertifiedRss = 0;                  // the certified residual sum of squares
  std::vector<std::string> Columns;         // "y", then "x" or "x1", "x2"
  std::vector<std::vector<double>> Values;  // per column
};

const std::vector<Problem>& Problems();

// The repository's copy of the data.
std::string DefaultDirectory();

Dataset Load(const Problem& problem, const std::string& directory = DefaultDirectory());

// The program of a dataset from one start: the table, the definitions, the
// guesses and the nlinfit line; extra lines (hints) go first.
std::string Program(const Dataset& d, int start, const std::string& extra = "");

// Correct significant digits (log relative error); 17 for an exact match.
double Lre(double value, double certified);

}  // namespace varkolin::nls
