// Cost of compiling one expression through the whole pipeline (tokenize,
// verify tokens, compile, verify, optimise, verify) as the expression grows.
// Compilation must stay linear: programs can be generated, and a solve must
// not stall on a long line.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "language/expression/MathCompiler.h"

namespace varkolin {
namespace {

// glibc maps blocks above 32 MB afresh on every allocation, so from about
// 100k terms on each iteration would pay first-touch page faults for its
// token arrays (very costly on virtual machines) while smaller sizes reuse
// the heap. Keeping every block on the heap makes all sizes measure the
// compiler's own work; a cold single compile costs more at every size.
const bool kHeapReused = [] {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

// A sum of varied terms over 100 variables: products, calls, chains the
// optimiser merges, constant sub-expressions it folds, comparisons and ifs.
std::string FlatExpression(int terms) {
  std::string text;
  for (int i = 0; i < terms; ++i) {
    std::string v(1, 'v');
    v += std::to_string(i % 100);
    if (i > 0) text += i % 3 == 0 ? " - " : " + ";
    switch (i % 8) {
      case 0:
        text += "3*" + v;
        break;
      case 1:
        text += "sin(" + v + ")^2";
        break;
      case 2:
        text += "(" + v + " + 1 + 2)*2";
        break;
      case 3:
        text += v + "/2/4";
        break;
      case 4:
        text += "(if " + v + " > 0 then 1 else 2)";
        break;
      case 5:
        text += "max(" + v + ", 2*3)";
        break;
      case 6:
        text += "-" + v + "^0.5";
        break;
      default:
        text += "2" + v;
        break;
    }
  }
  return text;
}

// Every term opens one more level: (((x*2+1)*2+1)...), a tree as deep as
// the expression is long.
std::string NestedExpression(int terms) {
  std::string text(static_cast<std::size_t>(terms), '(');
  text += "x";
  for (int i = 0; i < terms; ++i) text += "*2+" + std::to_string(i % 10) + ")";
  return text;
}

// sqrt(sin(...)) nested as deep as the expression is long: checks of function
// arguments must not rescan to each closing parenthesis.
std::string NestedCalls(int terms) {
  std::string text;
  for (int i = 0; i < terms; ++i) text += i % 2 == 0 ? "sin(" : "sqrt(";
  text += "x";
  text += std::string(static_cast<std::size_t>(terms), ')');
  return text;
}

// The whole pipeline once; false when a stage refuses the text.
bool Compile(const std::string& text, std::vector<Instruction>& code) {
  std::vector<Token> tokens;
  if (!MathCompiler::TokenizeExpression(text, tokens).ok) return false;
  int count = 0;
  std::vector<std::string> names;
  std::string message;
  if (!MathCompiler::VerifyTokens(tokens, true, count, names, message)) return false;
  code = MathCompiler::CompileRpn(tokens, names);
  if (!MathCompiler::VerifyRpn(code, message, count)) return false;
  code = MathCompiler::OptimizeRpn(code);
  return MathCompiler::VerifyRpn(code, message, count);
}

void CompileWholePipeline(benchmark::State& state, const std::string& text) {
  std::vector<Instruction> code;
  // One untimed run grows the heap to its working size, so that a size
  // measured in a single iteration is not charged for that growth alone.
  if (!Compile(text, code)) {
    state.SkipWithError("expression refused");
    return;
  }
  for (auto _ : state) {
    Compile(text, code);
    benchmark::DoNotOptimize(code.data());
  }
  benchmark::DoNotOptimize(kHeapReused);
  state.SetComplexityN(state.range(0));
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["instructions"] = static_cast<double>(code.size());
}

void BM_CompileFlat(benchmark::State& state) {
  CompileWholePipeline(state, FlatExpression(static_cast<int>(state.range(0))));
}

void BM_CompileNested(benchmark::State& state) {
  CompileWholePipeline(state, NestedExpression(static_cast<int>(state.range(0))));
}

void BM_CompileNestedCalls(benchmark::State& state) {
  CompileWholePipeline(state, NestedCalls(static_cast<int>(state.range(0))));
}

BENCHMARK(BM_CompileFlat)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_CompileNested)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_CompileNestedCalls)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
}  // namespace varkolin
