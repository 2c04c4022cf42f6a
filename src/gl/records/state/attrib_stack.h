// The stacks of glPushAttrib and glPushClientAttrib.
// A level's node is made by the first push that reaches it, and then reused.
#pragma once

#include <array>
#include <memory>

namespace brelind {

inline constexpr unsigned MAX_ATTRIB_STACK_DEPTH = 16;

struct saved_attribs;
struct saved_client_attribs;

struct saved_attribs_deleter {
  void operator()(saved_attribs* node) const;
  void operator()(saved_client_attribs* node) const;
};

template <class Node>
struct attrib_stack {
  unsigned depth = 0;
  std::array<std::unique_ptr<Node, saved_attribs_deleter>, MAX_ATTRIB_STACK_DEPTH> nodes;
};

}  // namespace brelind
