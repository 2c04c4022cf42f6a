// How each kind of node replays, and what it owns. Indexed by opcode.
#pragma once

#include <array>

#include "gl/main/dlist/display_list.h"

namespace brelind {

using replay_fn = void (*)(gl_context& ctx, const list_unit* payload);
using destroy_fn = void (*)(list_unit* payload);

struct node_ops {
  replay_fn replay = nullptr;    // null for what nothing records
  destroy_fn destroy = nullptr;  // null for a node that owns nothing
};

const std::array<node_ops, OPCODE_COUNT>& list_node_ops();

}  // namespace brelind
