// Names in nested scopes, for the assembly parser, the GLSL front end and the linker.
// A name declared in an inner scope hides the outer one until that scope closes. The table owns none of the data.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brelind {

// A new table has one open scope.
template <class T>
class symbol_table {
 public:
  symbol_table() = default;
  symbol_table(const symbol_table&) = delete;
  symbol_table& operator=(const symbol_table&) = delete;

  void push_scope() { ++depth_; }

  void pop_scope() {
    assert(depth_ > 0);
    while (!bindings_.empty() && bindings_.back().depth == depth_) {
      *bindings_.back().innermost = bindings_.back().hidden;
      bindings_.pop_back();
    }
    --depth_;
  }

  // False, and nothing changes, if the current scope has the name already.
  bool add_symbol(std::string_view name, T* data) {
    auto entry = names_.find(name);
    if (entry == names_.end()) entry = names_.emplace(name, unbound).first;
    size_t& innermost = entry->second;
    if (innermost != unbound && bindings_[innermost].depth == depth_) return false;

    bindings_.push_back({data, depth_, innermost, &innermost});
    innermost = bindings_.size() - 1;
    return true;
  }

  // Changes the data of the innermost binding. False if the name is unbound.
  bool replace_symbol(std::string_view name, T* data) {
    const size_t index = look_up(name);
    if (index != unbound) bindings_[index].data = data;
    return index != unbound;
  }

  T* find_symbol(std::string_view name) const {
    const size_t index = look_up(name);
    return index == unbound ? nullptr : bindings_[index].data;
  }

  // How many scopes out the innermost binding lies: 0 is the current one.
  std::optional<unsigned> symbol_scope(std::string_view name) const {
    const size_t index = look_up(name);
    if (index == unbound) return std::nullopt;
    return depth_ - bindings_[index].depth;
  }

 private:
  static constexpr size_t unbound = ~size_t{0};

  struct binding {
    T* data;
    unsigned depth;
    size_t hidden;      // the outer binding of the same name
    size_t* innermost;  // the name's entry in `names_`
  };

  struct name_hash : std::hash<std::string_view> {
    using is_transparent = void;
  };

  size_t look_up(std::string_view name) const {
    const auto entry = names_.find(name);
    return entry == names_.end() ? unbound : entry->second;
  }

  // Entries stay when their last binding goes, since local names tend to come back.
  std::unordered_map<std::string, size_t, name_hash, std::equal_to<>> names_;
  std::vector<binding> bindings_;  // a stack, the innermost scope on top
  unsigned depth_ = 1;
};

}  // namespace brelind
