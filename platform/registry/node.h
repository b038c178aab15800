// The registry's tree, shared by the key operations and the text writer.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"

namespace registry {

// A key's values in the order they were created, as the registry enumerates them, found by name
// through an index of the folded names (a key may hold hundreds of thousands of values).
class ValueList {
 public:
  using Entry = std::pair<std::string, Value>;

  const Value* find(std::string_view name) const;
  // Replaces the value of that name (the name keeps the case it was created with) or appends it.
  void set(std::string_view name, Value value);
  bool erase(std::string_view name);

  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;  // folded name -> position in entries_
};

struct Registry::Node {
  std::string name;
  // Keyed by the folded name, so iteration gives the subkeys in case-insensitive order.
  std::map<std::string, std::unique_ptr<Node>> children;
  ValueList values;
};

}  // namespace registry
