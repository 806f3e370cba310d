#pragma once

// The certified NIST StRD linear least-squares problems, read from the
// shared test data: one CSV per dataset (header line, then rows) and
// certified.json with the certified coefficients, standard errors, residual
// standard deviation and R².

#include "RapidJsonConfig.h"

#include <rapidjson/document.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace varkolin::nist {

struct Dataset {
  std::string Name;
  std::vector<std::string> Columns;          // "y" first, then "x" or "x1".."x6"
  std::vector<std::vector<double>> Values;   // per column, 0-based rows
  std::vector<double> Coefficients;          // constant first when there is one
  std::vector<double> StandardErrors;
  double ResidualSd = 0;
  double RSquared = 0;
  int Degree = 0;                            // polynomial degree, 0 for Longley
  bool Constant = true;
  bool Polynomial = true;
};

inline std::string DataDir() { return std::string(VARKOLIN_TESTDATA_DIR) + "/strd/lls/"; }

inline Dataset Load(const std::string& name) {
  Dataset d;
  d.Name = name;
  std::ifstream csv(DataDir() + name + ".csv");
  std::string line;
  std::getline(csv, line);
  std::stringstream header(line);
  for (std::string cell; std::getline(header, cell, ',');) d.Columns.push_back(cell);
  d.Values.assign(d.Columns.size(), {});
  while (std::getline(csv, line)) {
    if (line.empty() || line == "\r") continue;
    std::stringstream row(line);
    std::size_t c = 0;
    for (std::string cell; std::getline(row, cell, ',') && c < d.Values.size(); ++c) {
      d.Values[c].push_back(std::stod(cell));
    }
  }
  std::ifstream jsonFile(DataDir() + "certified.json");
  std::stringstream text;
  text << jsonFile.rdbuf();
  rapidjson::Document doc;
  doc.Parse(text.str().c_str());
  const rapidjson::Value& entry = doc[name.c_str()];
  for (const auto& v : entry["coefficients"].GetArray()) d.Coefficients.push_back(v.GetDouble());
  for (const auto& v : entry["std_errors"].GetArray()) d.StandardErrors.push_back(v.GetDouble());
  d.ResidualSd = entry["residual_sd"].GetDouble();
  d.RSquared = entry["r_squared"].GetDouble();
  const std::string model = entry["model"].GetString();
  d.Polynomial = model.rfind("polynomial", 0) == 0;
  d.Constant = model.find("without constant") == std::string::npos;
  d.Degree = d.Polynomial ? static_cast<int>(d.Coefficients.size()) - (d.Constant ? 1 : 0) : 0;
  return d;
}

inline const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = {
      "norris", "pontius", "noint1", "noint2", "filip", "longley",
      "wampler1", "wampler2", "wampler3", "wampler4", "wampler5"};
  return names;
}

// Correct significant digits of a value against its certified value (the
// log relative error, as NIST grades results); an exact match counts 17. A
// certified 0 (an exact fit's standard errors) is compared against `scale`.
inline double CorrectDigits(double value, double certified, double scale = 0) {
  const double reference = certified != 0 ? std::fabs(certified) : scale;
  const double error = std::fabs(value - certified);
  if (error == 0) return 17;
  if (reference == 0) return 0;
  return -std::log10(error / reference);
}

}  // namespace varkolin::nist
