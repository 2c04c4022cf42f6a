// The function section: the records of functions and blocks, their scan before anything is emitted, and their
// emission into NIR functions, structured through the construct tree of structured_cfg.h or, for kernels, as
// blocks joined by gotos.
#pragma once

#include <span>
#include <unordered_map>

#include "compiler/spirv/module/dispatch.h"
#include "compiler/spirv/module/state.h"

namespace brelind {

struct vtn_block_successor;
struct vtn_construct;

// The linkage type of a function without a LinkageAttributes decoration.
inline constexpr uint32_t vtn_no_linkage = 0x7fffffff;

// One per OpFunction, from the state's linear allocator.
struct vtn_function {
  vtn_type* type;  // the OpTypeFunction
  bool referenced;
  bool emitted;
  nir_function* nir_func;
  vtn_block* start_block;  // null for a declaration
  const uint32_t* end;     // the OpFunctionEnd
  uint32_t linkage;        // spv_linkage_type, or vtn_no_linkage
  uint32_t control;        // spv_function_control
  uint32_t block_count;

  // Filled by the structured analysis: the reachable blocks in structured order, and the constructs, each after
  // its parent, the function construct first.
  std::span<vtn_block*> ordered_blocks;
  std::span<vtn_construct*> constructs;
};

struct vtn_switch_case;

// One per OpLabel.
struct vtn_block {
  vtn_function* function;  // whose OpLabel it is
  const uint32_t* label;
  const uint32_t* merge;         // the OpSelectionMerge or OpLoopMerge before the terminator, or null
  const uint32_t* branch;        // the terminator
  vtn_switch_case* switch_case;  // of the last collection of the enclosing switch's cases that names this block
  // Emitted after the body, before the terminator's code; the phi stores of successors go right after it. Null
  // until the block is emitted.
  nir_intrinsic_instr* end_nop;
  nir_block* block;  // the NIR block, on the unstructured path

  vtn_construct* parent;  // the innermost construct
  std::span<vtn_block_successor> successors;
  uint32_t pos;  // in ordered_blocks
  bool visited;
};

// One per distinct target of an OpSwitch.
struct vtn_switch_case {
  vtn_block* block;
  std::span<uint64_t> values;  // the literals that lead here
  bool is_default;
};

// The block that the id labels, which must be one of the current function's.
vtn_block* vtn_block_of_id(spirv_translation_state& b, uint32_t id);

// The words of an instruction that a record points at; the walker has checked that they lie in the module.
vtn_words vtn_instruction_at(spirv_translation_state& b, const uint32_t* words);

// The cases of an OpSwitch, one per distinct target in order of first appearance, the default first.
std::span<vtn_switch_case*> vtn_collect_switch_cases(spirv_translation_state& b, vtn_words branch);

// The function-section walk that builds the records and the NIR functions with their parameters.
bool vtn_cfg_prepass_handler(spirv_translation_state& b, spv_op opcode, vtn_words w);

// Scans the function section, which starts at `start`, and emits every function that the entry point reaches (every
// function when building a library), so that the entry point's value holds its NIR function.
void vtn_translate_functions(spirv_translation_state& b, const uint32_t* start);

// Emits one function; `handler` translates the body instructions.
void vtn_emit_function_body(spirv_translation_state& b, vtn_function* func, vtn_instruction_handler handler);

// The phi variables of the function being emitted, by the words of their OpPhi.
struct vtn_phi_table {
  std::unordered_map<const uint32_t*, nir_variable*> variables;
};

// The first phi pass over the head of a block, from its label: gives every OpPhi its variable and its value. Returns
// the first instruction that is no OpLabel or OpPhi.
const uint32_t* vtn_emit_block_phis(spirv_translation_state& b, const uint32_t* start, const uint32_t* end);
// Emits the instructions of [start, end) through the handler.
void vtn_emit_instructions(spirv_translation_state& b, const uint32_t* start, const uint32_t* end,
                           vtn_instruction_handler handler);

// Stores the returned value through the return pointer when the block ends in OpReturnValue.
void vtn_store_return_value(spirv_translation_state& b, vtn_block* block);

// Demote or terminate, by the compiler options.
void vtn_emit_kill(spirv_translation_state& b);

void vtn_emit_function_call(spirv_translation_state& b, spv_op opcode, vtn_words w);
inline constexpr spv_op vtn_function_call_opcodes[] = {spv_op::OpFunctionCall};
inline constexpr vtn_body_family vtn_function_call_family{vtn_emit_function_call, vtn_function_call_opcodes};

}  // namespace brelind
