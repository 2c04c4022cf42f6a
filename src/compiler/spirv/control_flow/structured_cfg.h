// Structured control flow: the analysis that orders each function's blocks, nests them in a tree of constructs
// (selections, loops, continue constructs, switches, cases) and classifies every edge, and the emission that turns
// the tree into NIR ifs and loops. A construct becomes at most one NIR if and one NIR loop; a selection or case that
// is left early in a way that nesting cannot express gets a loop that runs once, and boolean variables carry breaks,
// continues and fall-through across such loops.
#pragma once

#include <cstdint>

#include "compiler/spirv/module/functions.h"

namespace brelind {

enum vtn_construct_type : uint8_t {
  vtn_construct_type_function,
  vtn_construct_type_selection,
  vtn_construct_type_loop,
  vtn_construct_type_continue,
  vtn_construct_type_switch,
  vtn_construct_type_case,
};
const char* vtn_construct_type_name(vtn_construct_type type);

enum vtn_branch_type : uint8_t {
  vtn_branch_type_none,
  vtn_branch_type_forward,
  vtn_branch_type_if_break,
  vtn_branch_type_switch_break,
  vtn_branch_type_switch_fallthrough,
  vtn_branch_type_loop_break,
  vtn_branch_type_loop_continue,
  vtn_branch_type_loop_back_edge,
  vtn_branch_type_discard,
  vtn_branch_type_terminate_invocation,
  vtn_branch_type_ignore_intersection,
  vtn_branch_type_terminate_ray,
  vtn_branch_type_emit_mesh_tasks,
  vtn_branch_type_return,
};
const char* vtn_branch_type_name(vtn_branch_type type);

struct vtn_block_successor {
  vtn_block* block;  // null for a terminator that leaves the function or the invocation
  vtn_branch_type branch_type;
};

// One per construct, from the state's linear allocator. A construct covers the ordered blocks from start_pos up to,
// not including, end_pos.
struct vtn_construct {
  vtn_construct_type type;
  bool needs_nloop;
  bool needs_break_propagation;
  bool needs_continue_propagation;
  bool needs_fallthrough;  // of a case that another case falls into

  vtn_construct* parent;  // null only for the function construct
  vtn_construct* innermost_loop;
  vtn_construct* innermost_switch;
  vtn_construct* innermost_case;

  uint32_t start_pos, end_pos;
  uint32_t merge_pos;           // end_pos, except for a selection with an early merge
  uint32_t then_pos, else_pos;  // of a selection's header's targets
  uint32_t continue_pos;        // of a loop; start_pos for a single-block loop
  uint32_t index;               // in the function's constructs

  // Filled by the emission.
  nir_loop* nloop;
  nir_if* nif;
  nir_variable* break_var;
  nir_variable* continue_var;
  nir_variable* fallthrough_var;
};

inline bool vtn_is_single_block_loop(const vtn_construct* loop) { return loop->continue_pos == loop->start_pos; }

// Analyses every scanned function; failures end the translation.
void vtn_analyse_structured_cfg(spirv_translation_state& b);

// Emits the current function from its analysis at the builder's position.
void vtn_emit_structured_function(spirv_translation_state& b, vtn_function* func, vtn_instruction_handler handler);

}  // namespace brelind
