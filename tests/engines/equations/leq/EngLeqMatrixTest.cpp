#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engines/equations/leq/EngLeq.h"

namespace varkolin {
namespace {

bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A random linear program: names in any letter case and order, repeated
// names, constants on both sides, signed and divided factors, and names
// that only the full reader reads (non-ASCII) on either side.
std::string RandomProgram(std::mt19937& random) {
  static const std::vector<std::string> names = {"x",  "X",   "y1",       "Y1",
                                                 "_w", "a_b", "\xC3\xA9", "z"};
  static const std::vector<std::string> numbers = {"2",   "0.5", "1e-3",  "3.",
                                                   ".25", "0",   "7.125", "1E2"};
  std::string program;
  const int lines = 1 + static_cast<int>(random() % 5);
  for (int line = 0; line < lines; ++line) {
    const int terms = 1 + static_cast<int>(random() % 7);
    const int equalsAfter = static_cast<int>(random() % terms);
    for (int t = 0; t < terms; ++t) {
      if (t > 0 || random() % 3 == 0) program += random() % 2 ? " - " : " + ";
      const std::string& number = numbers[random() % numbers.size()];
      const std::string& name = names[random() % names.size()];
      switch (random() % 5) {
        case 0:
          program += number;
          break;
        case 1:
          program += name;
          break;
        case 2:
          program += number + "*" + name;
          break;
        case 3:
          program += name + "/" + (number == "0" ? "4" : number);
          break;
        default:
          program += number + name;
          break;  // "2x", "1e-3y1"
      }
      if (t == equalsAfter) program += random() % 2 ? " = 1" : " = -";
      if (t == equalsAfter && program.back() == '-') program += numbers[random() % numbers.size()];
    }
    program += random() % 4 == 0 ? "\r\n" : "\n";
  }
  return program;
}

// The system reader fills the matrix from its terms in the order read; the
// one-line reader sums each line's terms by name. Both must give the same
// bits in every cell, whichever reader a line takes; a refused line gives
// the one-line reader's message. True when the set was read.
bool ExpectCellsAreTheOneLineReadersSums(const std::string& program) {
  EngLeq engine;
  engine.Program.LoadProgram(program);
  if (engine.Program.Type != ProgramType::LEQ) return false;

  std::vector<std::unordered_map<std::string, double>> rows;
  std::vector<double> constants;
  std::set<std::string> distinct;
  std::string firstError;
  for (std::size_t i = 0; i < engine.Program.Lines.size() && firstError.empty(); ++i) {
    const std::string_view line = engine.Program.Lines[i];
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    std::unordered_map<std::string, double> coefficients;
    double constant = 0;
    if (!EngLeq::IsLinearEquationLine(line, coefficients, constant, firstError,
                                      static_cast<int>(i) + 1))
      break;
    for (const auto& entry : coefficients) distinct.insert(entry.first);
    rows.push_back(std::move(coefficients));
    constants.push_back(constant);
  }

  const bool read = engine.IsLinearEquaionsSet();
  if (!firstError.empty() || distinct.size() != rows.size()) {
    EXPECT_FALSE(read) << program;
    EXPECT_TRUE(engine.Matrix.empty()) << program;
    EXPECT_EQ(engine.MessageList().size(), 1u);
    if (!engine.MessageList().empty()) {
      EXPECT_EQ(engine.MessageList()[0].Message,
                firstError.empty() ? "Equations count must match variable count." : firstError)
          << program;
    }
    return false;
  }
  EXPECT_TRUE(read) << program;
  if (!read) return false;
  EXPECT_EQ(engine.VariableCount, static_cast<int>(distinct.size()));
  EXPECT_EQ(engine.Matrix.size(), rows.size());
  if (engine.Matrix.size() != rows.size()) return false;
  int column = 0;
  for (const std::string& name : distinct) {  // sorted by bytes, as the columns are
    EXPECT_EQ(engine.VariableIndex.at(name), column) << program;
    EXPECT_EQ(engine.IndexVariable.at(column), name) << program;
    ++column;
  }
  for (std::size_t j = 0; j < rows.size(); ++j) {
    EXPECT_TRUE(SameBits(engine.Constants[j], constants[j])) << program << " row " << j;
    EXPECT_EQ(engine.Matrix[j].size(), distinct.size());
    for (const std::string& name : distinct) {
      const auto it = rows[j].find(name);
      const double expected = it == rows[j].end() ? 0.0 : it->second;
      const double cell = engine.Matrix[j][static_cast<std::size_t>(engine.VariableIndex.at(name))];
      EXPECT_TRUE(SameBits(cell, expected))
          << program << " row " << j << " " << name << ": " << cell << " vs " << expected;
    }
  }
  return true;
}

TEST(EngLeqMatrix, EveryCellIsTheOneLineReadersSum) {
  std::mt19937 random(31);
  int solvable = 0;
  for (int round = 0; round < 3000; ++round) {
    if (ExpectCellsAreTheOneLineReadersSums(RandomProgram(random))) ++solvable;
  }
  EXPECT_GT(solvable, 100);
}

// Long sparse systems, whose matrix is large beside their text, are read
// through a list of terms rather than straight into the matrix: the same
// cells either way.
TEST(EngLeqMatrix, SparseSystemsGiveTheSameCells) {
  for (int n : {150, 400}) {
    std::string program;
    for (int i = 1; i <= n; ++i) {
      const int next = i % n + 1;
      program += std::to_string(i % 7) + "*X" + std::to_string(next) + " + 3x" + std::to_string(i);
      program += i % 9 == 0 ? " + 0.5\xC3\xA9 = 1" : " = 2 - x" + std::to_string(i);
      program += "\n";
    }
    // One unknown more than equations when "é" appears: add its equation.
    program += "\xC3\xA9 = 4\n";
    EXPECT_TRUE(ExpectCellsAreTheOneLineReadersSums(program)) << n;
  }
}

// Dense rows naming the unknowns in a different order on every line, so the
// name at the same place in the previous line is mostly not the one read.
TEST(EngLeqMatrix, ShuffledNamesLandInTheirColumns) {
  const int n = 12;
  std::mt19937 random(5);
  std::vector<int> order(n);
  for (int k = 0; k < n; ++k) order[static_cast<std::size_t>(k)] = k + 1;
  std::string program;
  for (int i = 1; i <= n; ++i) {
    std::shuffle(order.begin(), order.end(), random);
    for (int k : order) {
      program += (k == order.front() ? "" : " + ") + std::to_string(k == i ? 100 : k) +
                 (k % 2 ? "*X" : "*x") + std::to_string(k);
    }
    program += " = " + std::to_string(i) + "\n";
  }
  EngLeq engine;
  engine.Program.LoadProgram(program);
  ASSERT_TRUE(engine.IsLinearEquaionsSet()) << program;
  for (int i = 1; i <= n; ++i) {
    for (int k = 1; k <= n; ++k) {
      const int column = engine.VariableIndex.at("x" + std::to_string(k));
      EXPECT_EQ(engine.Matrix[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(column)],
                k == i ? 100 : k);
    }
    EXPECT_EQ(engine.Constants[static_cast<std::size_t>(i - 1)], i);
  }
}

// A line the fast reading gives up half-way (its right side names a
// non-ASCII unknown) must not leave the names of its left side behind
// twice or out of place.
TEST(EngLeqMatrix, HalfReadLineIsReadOnceByTheFullReader) {
  EngLeq engine;
  engine.Program.LoadProgram("q + 2r = 5\n3q = \xC3\xA9 + r\nr = 1");
  ASSERT_TRUE(engine.IsLinearEquaionsSet());
  ASSERT_EQ(engine.VariableCount, 3);
  const std::size_t q = static_cast<std::size_t>(engine.VariableIndex.at("q"));
  const std::size_t r = static_cast<std::size_t>(engine.VariableIndex.at("r"));
  const std::size_t e = static_cast<std::size_t>(engine.VariableIndex.at("\xC3\xA9"));
  EXPECT_EQ(engine.Matrix[1][q], 3.0);
  EXPECT_EQ(engine.Matrix[1][r], -1.0);
  EXPECT_EQ(engine.Matrix[1][e], -1.0);
  EXPECT_EQ(engine.Matrix[0][q], 1.0);
  EXPECT_EQ(engine.Matrix[0][r], 2.0);
  EXPECT_EQ(engine.Matrix[0][e], 0.0);
}

}  // namespace
}  // namespace varkolin
