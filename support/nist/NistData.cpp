/*
 * Loads one StRD linear least-squares dataset by name. The CSV header gives the column names, and
 * each later row gives one number per column, stored column by column. The shared certified.json
 * supplies the certified results and the model text, from which the polynomial flag, the constant
 * flag and the degree are derived. Every failure goes through strd::Malformed, which throws, so a
 * returned Dataset is complete. CorrectDigits grades a computed value against a certified one.
 */
#include "support/nist/NistData.h"

#include "language/report/RapidJsonConfig.h"

#include <rapidjson/document.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "support/nist/StrdFile.h"

namespace varkolin::nist {

namespace {

using strd::Malformed;

std::string DataDir() {
  return std::string(VARKOLIN_TESTDATA_DIR) + "/strd/lls/";
}

}  // namespace

Dataset Load(const std::string& name) {
  Dataset d;
  d.Name = name;
  const std::string csvPath = DataDir() + name + ".csv";
  std::ifstream csv(csvPath);
  if (!csv) Malformed(csvPath, "cannot be opened");
  std::string line;
  std::getline(csv, line);
  std::stringstream header(line);
  for (std::string cell; std::getline(header, cell, ',');) d.Columns.push_back(cell);
  // An empty file leaves the header line empty, so no cells are read and it fails here too.
  if (d.Columns.size() < 2) Malformed(csvPath, "has no header of y and x columns");
  d.Values.assign(d.Columns.size(), {});
  while (std::getline(csv, line)) {
    if (line.empty() || line == "\r") continue;
    std::stringstream row(line);
    std::size_t c = 0;
    // The loop stops at the header's column count, so extra cells are ignored and a shorter row
    // leaves c below that count.
    for (std::string cell; std::getline(row, cell, ',') && c < d.Values.size(); ++c) {
      d.Values[c].push_back(strd::Number(csvPath, cell));
    }
    if (c != d.Values.size()) Malformed(csvPath, "row '" + line + "' is short");
  }
  // Column 0 exists here because the header check demands at least two columns.
  if (d.Values[0].empty()) Malformed(csvPath, "has no rows");

  const std::string jsonPath = DataDir() + "certified.json";
  std::ifstream jsonFile(jsonPath);
  if (!jsonFile) Malformed(jsonPath, "cannot be opened");
  std::stringstream text;
  text << jsonFile.rdbuf();
  rapidjson::Document doc;
  doc.Parse(text.str().c_str());
  if (doc.HasParseError() || !doc.IsObject()) Malformed(jsonPath, "is not a JSON object");
  const auto found = doc.FindMember(name.c_str());
  if (found == doc.MemberEnd() || !found->value.IsObject()) {
    Malformed(jsonPath, "has no entry for " + name);
  }
  const rapidjson::Value& entry = found->value;
  const auto numbers = [&](const char* key, std::vector<double>& out) {
    const auto member = entry.FindMember(key);
    if (member == entry.MemberEnd() || !member->value.IsArray()) {
      Malformed(jsonPath, name + " has no array " + key);
    }
    for (const auto& v : member->value.GetArray()) {
      if (!v.IsNumber()) Malformed(jsonPath, name + "." + key + " holds a non-number");
      out.push_back(v.GetDouble());
    }
  };
  const auto number = [&](const char* key) {
    const auto member = entry.FindMember(key);
    if (member == entry.MemberEnd() || !member->value.IsNumber()) {
      Malformed(jsonPath, name + " has no number " + key);
    }
    return member->value.GetDouble();
  };
  numbers("coefficients", d.Coefficients);
  numbers("std_errors", d.StandardErrors);
  d.ResidualSd = number("residual_sd");
  d.RSquared = number("r_squared");
  const auto model = entry.FindMember("model");
  if (model == entry.MemberEnd() || !model->value.IsString()) {
    Malformed(jsonPath, name + " has no model text");
  }
  const std::string modelText = model->value.GetString();
  // rfind at position 0 is a prefix test: true only when the model text starts with "polynomial".
  d.Polynomial = modelText.rfind("polynomial", 0) == 0;
  d.Constant = modelText.find("without constant") == std::string::npos;
  // Example: three coefficients with a constant give degree 2, and one coefficient without a
  // constant gives degree 1; other models get 0.
  d.Degree = d.Polynomial ? static_cast<int>(d.Coefficients.size()) - (d.Constant ? 1 : 0) : 0;
  return d;
}

const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = {"norris",   "pontius",  "noint1",   "noint2",
                                                 "filip",    "longley",  "wampler1", "wampler2",
                                                 "wampler3", "wampler4", "wampler5"};
  return names;
}

double CorrectDigits(double value, double certified, double scale) {
  // With a certified 0 and the default scale 0, any inexact value scores 0. Example: 1.0001
  // against 1 gives error 1e-4 and 4 digits. The result is not clamped, so an error larger than
  // the reference scores below 0.
  const double reference = certified != 0 ? std::fabs(certified) : scale;
  const double error = std::fabs(value - certified);
  if (error == 0) return 17;
  if (reference == 0) return 0;
  return -std::log10(error / reference);
}

}  // namespace varkolin::nist
