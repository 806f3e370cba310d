// Writes the expression language's function names, read from the opcode
// table, as an ES module for the browser's program checker: the checker
// then knows exactly the names and argument counts the compiler accepts.
//
// Usage: function_names <output.js>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "language/expression/OpCodeQuery.h"

int main(int argc, char** argv) {
  using varkolin::OpCodeQuery;
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <output.js>\n";
    return 2;
  }

  std::string text =
      "// Written at build time from the expression language's opcode table; do not edit.\n"
      "// Function names are matched without regard to letter case.\n"
      "\n"
      "export const FUNCTION_NAMES = Object.freeze([\n";
  for (const std::string_view name : OpCodeQuery::FunctionNames) {
    text.append("  '").append(name).append("',\n");
  }
  text.append(
      "]);\n"
      "\n"
      "// How many arguments each function takes.\n"
      "export const FUNCTION_ARGUMENT_COUNTS = Object.freeze({\n");
  for (const std::string_view name : OpCodeQuery::FunctionNames) {
    const int count = OpCodeQuery::OperandCount(OpCodeQuery::StringToOpCode(name));
    text.append("  ").append(name).append(": ").append(std::to_string(count)).append(",\n");
  }
  text.append("});\n");

  // A half-written module must not look current to the build: write a
  // sibling and move it into place.
  const std::string path = argv[1];
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::cerr << "cannot write " << partial << "\n";
      return 1;
    }
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::cerr << "cannot replace " << path << "\n";
    return 1;
  }
  return 0;
}
