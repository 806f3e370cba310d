#pragma once

// The certified NIST StRD linear least-squares problems, read from the
// repository's test data: one CSV per dataset (header line, then rows) and
// certified.json with the certified coefficients, standard errors, residual
// standard deviation and R². A missing or malformed file throws an error
// that names it, so the test that needed it fails saying which.

#include <string>
#include <vector>

namespace varkolin::nist {

struct Dataset {
  std::string Name;
  std::vector<std::string> Columns;         // "y" first, then "x" or "x1".."x6"
  std::vector<std::vector<double>> Values;  // per column, 0-based rows
  std::vector<double> Coefficients;         // constant first when there is one
  std::vector<double> StandardErrors;
  double ResidualSd = 0;
  double RSquared = 0;
  int Degree = 0;  // polynomial degree, 0 for Longley
  bool Constant = true;
  bool Polynomial = true;
};

Dataset Load(const std::string& name);

const std::vector<std::string>& Names();

// Correct significant digits of a value against its certified value (the
// log relative error, as NIST grades results); an exact match counts 17. A
// certified 0 (an exact fit's standard errors) is compared against `scale`.
double CorrectDigits(double value, double certified, double scale = 0);

}  // namespace varkolin::nist
