/*
 * Orders a dependency map's keys so each name comes after the names it uses, using Kahn's
 * algorithm over the keys' indexes. The public overload builds the graph, sorts it and maps the
 * indexes back to names. When the sort fails, it lists every name that still waits for an input.
 * Edges run from a used name to the name that uses it, stored in flat per-source lists. Among the
 * ready nodes the smallest index goes first, which keeps the map's own order wherever the
 * dependencies allow.
 */
#include "language/program/TopologicalSorter.h"

#include <functional>
#include <queue>

#include "language/text/HelperArrays.h"

namespace varkolin {

TopologicalSorter::SortResult TopologicalSorter::OrderExplicitExpressions(
    const DependencyMap* map) {
  if (map == nullptr) return SortResult{std::nullopt, std::string("Input is null."), false, false};
  return OrderExplicitExpressions(*map);
}

TopologicalSorter::SortResult TopologicalSorter::OrderExplicitExpressions(
    const DependencyMap& map) {
  if (map.empty()) return SortResult{std::vector<std::string>{}, std::nullopt, true, false};
  const std::vector<std::string> names = HelperArrays::KeysToArray(map);
  Graph graph = BuildGraph(map);
  const std::vector<int> order = TopologicalSort(graph);

  // A shorter order means some nodes never reached zero incoming edges, so there is a cycle.
  if (order.size() == names.size()) {
    std::vector<std::string> sorted;
    sorted.reserve(order.size());
    bool reordered = false;
    for (std::size_t i = 0; i < order.size(); ++i) {
      // For example, with keys a and b where a uses b, the order is [1, 0], giving b, a and
      // IsReordered true.
      if (order[i] != static_cast<int>(i)) reordered = true;
      sorted.push_back(names[static_cast<std::size_t>(order[i])]);
    }
    return SortResult{std::move(sorted), std::nullopt, true, reordered};
  }

  // Whatever still waits for an input lies on a cycle or depends on one.
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (graph.Incoming[i] > 0) {
      if (!joined.empty()) joined += ", ";
      joined += names[i];
    }
  }
  return SortResult{std::nullopt, "Circular dependency detected involving: " + joined, false,
                    false};
}

TopologicalSorter::Graph TopologicalSorter::BuildGraph(const DependencyMap& map) {
  const std::size_t n = map.size();
  // Edges are counted first so that Next and Target are reserved only once; used names that are
  // not keys add no edge.
  std::size_t edgeCount = 0;
  for (const auto& entry : map) {
    for (const std::string& used : entry.second) {
      if (map.Contains(used)) ++edgeCount;
    }
  }
  Graph g;
  g.Head.assign(n, -1);
  g.Incoming.assign(n, 0);
  g.Next.reserve(edgeCount);
  g.Target.reserve(edgeCount);
  for (std::size_t j = 0; j < n; ++j) {
    for (const std::string& used : map.At(j).second) {
      const long u = map.IndexOf(used);
      if (u < 0) continue;
      const int edge = static_cast<int>(g.Target.size());
      g.Target.push_back(static_cast<int>(j));
      // The new edge is pushed onto the front of u's list. A name used twice makes two edges and
      // two incoming counts, and both are removed when u leaves the queue.
      g.Next.push_back(g.Head[static_cast<std::size_t>(u)]);
      g.Head[static_cast<std::size_t>(u)] = edge;
      ++g.Incoming[j];
    }
  }
  return g;
}

std::vector<int> TopologicalSorter::TopologicalSort(Graph& graph) {
  const int n = static_cast<int>(graph.Head.size());
  // Among the ready names the one defined first goes next.
  std::priority_queue<int, std::vector<int>, std::greater<int>> ready;
  for (int p = 0; p < n; ++p) {
    if (graph.Incoming[static_cast<std::size_t>(p)] == 0) ready.push(p);
  }
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(n));
  while (!ready.empty()) {
    const int p = ready.top();
    ready.pop();
    order.push_back(p);
    for (int e = graph.Head[static_cast<std::size_t>(p)]; e >= 0;
         e = graph.Next[static_cast<std::size_t>(e)]) {
      const int t = graph.Target[static_cast<std::size_t>(e)];
      // A target is queued only when its last remaining input has been emitted.
      if (--graph.Incoming[static_cast<std::size_t>(t)] == 0) ready.push(t);
    }
  }
  return order;
}

}  // namespace varkolin
