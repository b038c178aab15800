/*
 * Keeps the key tree in memory and reaches nodes through one of two lookups: find walks existing
 * nodes, and find_or_create makes any that are missing. Both first check the path with
 * parse_key_path. ValueList pairs an ordered vector with a folded-name index, so lookup goes
 * through the hash while enumeration keeps creation order. Each successful change calls changed(),
 * which runs the single listener if one is set.
 */
#include "platform/registry/registry.h"


#include "platform/registry/key_path.h"
#include "platform/registry/node.h"

namespace registry {
const Value* ValueList::find(std::string_view name) const {
  const auto it = index_.find(fold(name));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void ValueList::set(std::string_view name, Value value) {
  // try_emplace reserves the next position only when the folded name is new; setting "Path" after
  // "PATH" replaces the data but keeps the name "PATH".
  const auto [it, added] = index_.try_emplace(fold(name), entries_.size());
  if (added)
    entries_.emplace_back(std::string(name), std::move(value));
  else
    entries_[it->second].second = std::move(value);
}

bool ValueList::erase(std::string_view name) {
  const auto it = index_.find(fold(name));
  if (it == index_.end()) return false;
  const std::size_t position = it->second;
  index_.erase(it);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
  // Erasing shifts every later entry down one place, so each index past it is lowered to match:
  // erasing position 2 of 5 turns 3 and 4 into 2 and 3.
  for (auto& [folded, at] : index_)
    if (at > position) --at;
  return true;
}

Registry::Registry() : root_(std::make_unique<Node>()) {
  // The roots always exist; a registry file lists them only when they hold values.
  for (std::string_view name : root_names()) {
    auto node = std::make_unique<Node>();
    node->name = name;
    // The at() calls in find and find_or_create rely on this: every long root name has a node
    // under root_, so a parsed root always resolves.
    root_->children.emplace(fold(name), std::move(node));
  }
}

Registry::~Registry() = default;
Registry::Registry(Registry&&) noexcept = default;
Registry& Registry::operator=(Registry&&) noexcept = default;

Registry::Node* Registry::find(std::string_view path) const {
  const auto parsed = parse_key_path(path);
  if (!parsed) return nullptr;
  Node* node = root_->children.at(fold(parsed->root)).get();
  for (std::string_view name : parsed->names) {
    const auto it = node->children.find(fold(name));
    if (it == node->children.end()) return nullptr;
    node = it->second.get();
  }
  return node;
}

Registry::Node* Registry::find_or_create(std::string_view path) {
  const auto parsed = parse_key_path(path);
  if (!parsed) return nullptr;
  Node* node = root_->children.at(fold(parsed->root)).get();
  for (std::string_view name : parsed->names) {
    // operator[] inserts an empty slot that the next lines fill; the listener runs once for each
    // key actually created, so creating A\B\C from nothing runs it three times.
    auto& child = node->children[fold(name)];
    if (!child) {
      child = std::make_unique<Node>();
      child->name = name;
      changed();
    }
    node = child.get();
  }
  return node;
}

bool Registry::key_exists(std::string_view path) const { return find(path) != nullptr; }

bool Registry::create_key(std::string_view path) { return find_or_create(path) != nullptr; }

bool Registry::delete_key(std::string_view path) {
  const auto parsed = parse_key_path(path);
  if (!parsed || parsed->names.empty()) return false;  // a root cannot go
  // The parse above guarantees at least one name, so a backslash exists, and the parent path is
  // everything before the last one.
  const std::size_t slash = path.rfind('\\');
  Node* parent = find(path.substr(0, slash));
  if (!parent || parent->children.erase(fold(path.substr(slash + 1))) != 1) return false;
  changed();
  return true;
}

std::optional<std::vector<std::string>> Registry::subkeys(std::string_view path) const {
  const Node* node = find(path);
  if (!node) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& [folded, child] : node->children) names.push_back(child->name);
  return names;
}

std::optional<std::vector<std::string>> Registry::value_names(std::string_view path) const {
  const Node* node = find(path);
  if (!node) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& [name, value] : node->values) names.push_back(name);
  return names;
}

std::optional<Value> Registry::get(std::string_view path, std::string_view name) const {
  Node* node = find(path);
  if (!node) return std::nullopt;
  const Value* value = node->values.find(name);
  if (!value) return std::nullopt;
  return *value;
}

bool Registry::set(std::string_view path, std::string_view name, Value value) {
  if (!valid_value_name(name)) return false;
  Node* node = find_or_create(path);
  if (!node) return false;
  node->values.set(name, std::move(value));
  // changed() runs even when the new value equals the old one.
  changed();
  return true;
}

bool Registry::erase(std::string_view path, std::string_view name) {
  Node* node = find(path);
  if (!node) return false;
  if (!node->values.erase(name)) return false;
  changed();
  return true;
}

void Registry::on_change(std::function<void()> listener) { on_change_ = std::move(listener); }

void Registry::changed() {
  if (on_change_) on_change_();
}

}  // namespace registry
