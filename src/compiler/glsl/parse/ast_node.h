// What all nodes of the syntax tree share. Nodes live in the parse state's arena and are never destroyed.
// The parser builds them; their `hir` operations, which translate them to GLSL IR, are in glsl/hir.
#pragma once

#include <algorithm>
#include <string>

#include "compiler/glsl/ir/instruction.h"
#include "compiler/glsl/parse/location.h"
#include "util/memory/linear_alloc.h"

namespace brelind {

struct glsl_parse_state;

struct ast_node {
  // Appends a debugging form of the node.
  virtual void print(std::string& out) const;
  // Appends the node's IR, and returns its value; null for what has none.
  virtual ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) { return nullptr; }

  glsl_location location;
};

// Children in source order: a range of pointers, stored in the arena.
template <typename T>
class ast_list {
 public:
  T* const* begin() const { return nodes_; }
  T* const* end() const { return nodes_ + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* operator[](size_t index) const { return nodes_[index]; }
  T* front() const { return nodes_[0]; }
  T* back() const { return nodes_[size_ - 1]; }

  void push_back(linear_context* arena, T* node) {
    if (size_ == capacity_) {
      capacity_ = capacity_ ? 2 * capacity_ : 2;
      T** grown = linear_new_array<T*>(arena, capacity_).data();
      std::copy_n(nodes_, size_, grown);
      nodes_ = grown;
    }
    nodes_[size_++] = node;
  }

 private:
  T** nodes_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

}  // namespace brelind
