#pragma once

#include <optional>
#include <string>
#include <vector>

#include "language/program/OrderedMap.h"

namespace varkolin {

// Orders explicit definitions so that each comes after the definitions it
// uses, keeping the program's order wherever the dependencies allow.
class TopologicalSorter {
 public:
  // Defined name → the names its expression uses, in definition order.
  // Used names that are not keys are ignored; a name used twice counts twice.
  using DependencyMap = OrderedMap<std::vector<std::string>>;

  struct SortResult {
    std::optional<std::vector<std::string>> SortedNames;  // null when the sort failed
    std::optional<std::string> ErrorMessage;              // null on success
    bool Success = false;
    bool IsReordered = false;
  };

  static SortResult OrderExplicitExpressions(const DependencyMap& map);
  // A null map gives "Input is null.".
  static SortResult OrderExplicitExpressions(const DependencyMap* map);

 private:
  // Flat adjacency: per node the head of its edge list, per edge the next
  // edge and the target.
  struct Graph {
    std::vector<int> Head;
    std::vector<int> Next;
    std::vector<int> Target;
    std::vector<int> Incoming;
  };

  static Graph BuildGraph(const DependencyMap& map);
  static std::vector<int> TopologicalSort(Graph& graph);
};

}  // namespace varkolin
