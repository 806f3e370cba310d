/*
 * `Solve` runs a program the way the dispatcher does: `ProgramMetaData` loads the text,
 * `EngReg::PopulateData` takes the loaded data, and `SolveRegressionToJson` returns the answer
 * text with a success flag. The answer is parsed into `Report` only on success, so report
 * accessors are meaningful only when `Ok` is true. Failure text stays in `Answer`. The other
 * members read engine messages by severity and pull numbers from the report.
 */
#pragma once

#include "language/report/RapidJsonConfig.h"

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engines/regression/EngReg.h"
#include "language/program/ProgramMetaData.h"
#include "support/programs/DataTableText.h"

namespace varkolin::regtest {

// One solve as the dispatcher runs it: load, data step, solve.
struct Solve {
  std::unique_ptr<EngReg> Engine = std::make_unique<EngReg>();
  std::string Answer;
  bool Ok = false;
  rapidjson::Document Report;

  // Passing `solve = false` stops after loading, so a test can drive the engine itself.
  explicit Solve(const std::string& program, bool solve = true) {
    ProgramMetaData meta;
    meta.LoadProgram(program);
    Engine->PopulateData(std::move(meta));
    if (!solve) return;
    auto [answer, ok] = Engine->SolveRegressionToJson();
    Answer = std::move(answer);
    Ok = ok;
    // On failure `Answer` is plain text, not JSON, so `Report` is left empty.
    if (Ok) Report.Parse(Answer.c_str());
  }

  std::vector<std::string> Texts(MessageSeverity severity) const {
    std::vector<std::string> texts;
    for (const MessageItem& m : Engine->MessageList) {
      if (m.Severity == severity) texts.push_back(m.Message);
    }
    return texts;
  }
  std::vector<std::string> Errors() const { return Texts(MessageSeverity::Error); }

  std::vector<double> Numbers(const char* object, const char* member) const {
    std::vector<double> values;
    for (const auto& v : Report[object][member].GetArray()) {
      // Non-numeric entries, such as the "NaN" strings the report writes, become NaN here.
      values.push_back(v.IsNumber() ? v.GetDouble() : std::nan(""));
    }
    return values;
  }
  double Statistic(const char* name) const {
    const auto& v = Report["Outputs"]["Statistics"][name];
    return v.IsNumber() ? v.GetDouble() : std::nan("");
  }
};

// A program with a data table of the given columns.
inline std::string Table(const std::vector<std::string>& names,
                         const std::vector<std::vector<double>>& columns) {
  // Builds the data-table text for a program from the given column names and columns.
  return support::DataTableText(names, columns);
}

}  // namespace varkolin::regtest
