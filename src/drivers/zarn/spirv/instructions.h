// The instructions of function bodies: structure and control flow, memory access, one generic emitter for every
// arithmetic, conversion, comparison, atomic and subgroup instruction, composites, images, barriers and geometry
// streams. Scopes, semantics (masks of spv_memory_semantics bits) and other literals that SPIR-V takes as ids
// become 32-bit unsigned constants here.
#pragma once

#include <array>
#include <concepts>

#include "drivers/zarn/spirv/builder.h"

namespace brelind {

// The operands of a sample, fetch or gather; 0 is an absent id. A nonzero `proj` selects the projective form and
// writes no operand of its own.
struct spirv_image_operands {
  uint32_t coord = 0;
  uint32_t proj = 0;
  uint32_t bias = 0;
  uint32_t lod = 0;
  uint32_t dref = 0;
  uint32_t dx = 0;
  uint32_t dy = 0;
  uint32_t const_offset = 0;
  uint32_t offset = 0;
  uint32_t sample = 0;
  uint32_t min_lod = 0;
  bool sparse = false;
};

// Any instruction with a result type and a result, followed by operand words. OpSpecConstant and
// OpSpecConstantOp go among the global declarations, everything else into the current function.
uint32_t spirv_builder_emit_op(spirv_builder& b, spv_op op, uint32_t type, std::span<const uint32_t> operands);
template <std::convertible_to<uint32_t>... Operands>
uint32_t spirv_builder_emit_op(spirv_builder& b, spv_op op, uint32_t type, Operands... operands) {
  const std::array<uint32_t, sizeof...(Operands)> words{uint32_t(operands)...};
  return spirv_builder_emit_op(b, op, type, std::span<const uint32_t>(words));
}
// An instruction whose one operand is a literal that SPIR-V takes as the id of a constant.
uint32_t spirv_builder_emit_unop_const(spirv_builder& b, spv_op op, uint32_t type, uint32_t literal);
// A subgroup vote over the whole subgroup.
uint32_t spirv_builder_emit_vote(spirv_builder& b, spv_op op, uint32_t predicate);
uint32_t spirv_builder_emit_ext_inst(spirv_builder& b, uint32_t type, uint32_t set, uint32_t instruction,
                                     std::span<const uint32_t> operands);

// Function and label ids come from spirv_builder_new_id.
void spirv_builder_function(spirv_builder& b, uint32_t function, uint32_t return_type, spv_function_control control,
                            uint32_t function_type);
void spirv_builder_function_end(spirv_builder& b);
uint32_t spirv_builder_function_call(spirv_builder& b, uint32_t type, uint32_t function,
                                     std::span<const uint32_t> arguments);
void spirv_builder_label(spirv_builder& b, uint32_t label);
void spirv_builder_return(spirv_builder& b);
void spirv_builder_emit_branch(spirv_builder& b, uint32_t label);
void spirv_builder_emit_selection_merge(spirv_builder& b, uint32_t merge, spv_selection_control control);
void spirv_builder_emit_loop_merge(spirv_builder& b, uint32_t merge, uint32_t continue_target,
                                   spv_loop_control control);
void spirv_builder_emit_branch_conditional(spirv_builder& b, uint32_t condition, uint32_t true_label,
                                           uint32_t false_label);
void spirv_builder_emit_kill(spirv_builder& b);
void spirv_builder_emit_terminate(spirv_builder& b);
void spirv_builder_emit_demote(spirv_builder& b);
uint32_t spirv_builder_emit_is_helper_invocation(spirv_builder& b);
// Begins the invocation interlock, or ends it when `end` is set.
void spirv_builder_emit_interlock(spirv_builder& b, bool end);

uint32_t spirv_builder_emit_undef(spirv_builder& b, uint32_t type);
uint32_t spirv_builder_emit_load(spirv_builder& b, uint32_t type, uint32_t pointer);
// Coherent accesses are made visible or available at Device scope (they need the Vulkan memory model).
uint32_t spirv_builder_emit_load_aligned(spirv_builder& b, uint32_t type, uint32_t pointer, uint32_t alignment,
                                         bool coherent);
void spirv_builder_emit_store(spirv_builder& b, uint32_t pointer, uint32_t object);
void spirv_builder_emit_store_aligned(spirv_builder& b, uint32_t pointer, uint32_t object, uint32_t alignment,
                                      bool coherent);
uint32_t spirv_builder_emit_access_chain(spirv_builder& b, uint32_t type, uint32_t base,
                                         std::span<const uint32_t> indices);
void spirv_builder_emit_atomic_store(spirv_builder& b, uint32_t pointer, spv_scope scope, uint32_t semantics,
                                     uint32_t value);
void spirv_builder_emit_memory_barrier(spirv_builder& b, spv_scope scope, uint32_t semantics);
void spirv_builder_emit_control_barrier(spirv_builder& b, spv_scope execution, spv_scope memory, uint32_t semantics);

uint32_t spirv_builder_emit_composite_extract(spirv_builder& b, uint32_t type, uint32_t composite,
                                              std::span<const uint32_t> indices);
uint32_t spirv_builder_emit_composite_construct(spirv_builder& b, uint32_t type,
                                                std::span<const uint32_t> constituents);
uint32_t spirv_builder_emit_vector_shuffle(spirv_builder& b, uint32_t type, uint32_t vector1, uint32_t vector2,
                                           std::span<const uint32_t> components);
uint32_t spirv_builder_emit_vector_extract(spirv_builder& b, uint32_t type, uint32_t vector, uint32_t index);

uint32_t spirv_builder_emit_sampled_image(spirv_builder& b, uint32_t type, uint32_t image, uint32_t sampler);
uint32_t spirv_builder_emit_image(spirv_builder& b, uint32_t type, uint32_t sampled_image);
uint32_t spirv_builder_emit_image_texel_pointer(spirv_builder& b, uint32_t texel_type, uint32_t image,
                                                uint32_t coordinate, uint32_t sample);
// OpImageQuerySizeLod when `lod` is an id, else OpImageQuerySize.
uint32_t spirv_builder_emit_image_query_size(spirv_builder& b, uint32_t type, uint32_t image, uint32_t lod);
uint32_t spirv_builder_emit_image_query_levels(spirv_builder& b, uint32_t type, uint32_t image);
uint32_t spirv_builder_emit_image_query_lod(spirv_builder& b, uint32_t type, uint32_t sampled_image,
                                            uint32_t coordinate);
// The sparse forms return a new residency structure (spirv_builder_type_sparse_result) of `type`.
uint32_t spirv_builder_emit_image_sample(spirv_builder& b, uint32_t type, uint32_t sampled_image,
                                         const spirv_image_operands& operands);
uint32_t spirv_builder_emit_image_fetch(spirv_builder& b, uint32_t type, uint32_t image,
                                        const spirv_image_operands& operands);
uint32_t spirv_builder_emit_image_gather(spirv_builder& b, uint32_t type, uint32_t sampled_image,
                                         const spirv_image_operands& operands, uint32_t component);
uint32_t spirv_builder_emit_image_read(spirv_builder& b, uint32_t type, uint32_t image, uint32_t coordinate,
                                       uint32_t lod, uint32_t sample, uint32_t offset, bool sparse);
void spirv_builder_emit_image_write(spirv_builder& b, uint32_t image, uint32_t coordinate, uint32_t texel, uint32_t lod,
                                    uint32_t sample, uint32_t offset);

// The stream forms are used when `stream` is nonzero or the shader writes several streams.
void spirv_builder_emit_vertex(spirv_builder& b, uint32_t stream, bool multistream);
void spirv_builder_end_primitive(spirv_builder& b, uint32_t stream, bool multistream);

}  // namespace brelind
