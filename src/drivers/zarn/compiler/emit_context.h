// The state of one translation from NIR to SPIR-V, and the rules that the ALU, intrinsic, texture and variable
// translators share. One context exists per call of nir_to_spirv and nothing of it outlives the call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compiler/nir/core/shader.h"
#include "drivers/zarn/compiler/nir_to_spirv.h"
#include "drivers/zarn/spirv/builder.h"
#include "drivers/zarn/spirv/declarations.h"
#include "drivers/zarn/spirv/instructions.h"

namespace brelind {

inline constexpr unsigned spirv_bit_sizes = 4;  // 8, 16, 32 and 64 bits, by spirv_bit_size_slot

constexpr unsigned spirv_bit_size_slot(unsigned bit_size) {
  return bit_size == 8 ? 0 : bit_size == 16 ? 1 : bit_size == 64 ? 3 : 2;
}

// A register: a Function variable whose class is fixed when it is made.
struct spirv_register {
  uint32_t variable = 0;
  nir_alu_type base = nir_type_uint;
};

struct spirv_shared_array {
  uint32_t variable = 0;
  uint32_t array_type = 0;
  uint32_t base = 0;  // the access chain to the array, made anew at each use
};

// A built-in Input variable: its pointee type and the class of the values loaded from it.
struct spirv_builtin_variable {
  uint32_t id = 0;
  uint32_t type = 0;
  nir_alu_type base = nir_type_uint;
};

struct spirv_emit_context {
  spirv_emit_context(nir_shader& shader, const zarn_spirv_emit_info& info, const zarn_spirv_target& target)
      : shader(shader), info(info), target(target), stage(shader.info.stage) {}

  spirv_builder b;
  nir_shader& shader;
  const zarn_spirv_emit_info& info;
  zarn_spirv_target target;
  gl_shader_stage stage;
  bool globals_in_interface = false;  // SPIR-V 1.4 and later list every global of the entry point
  uint32_t glsl450 = 0;
  bool implicit_lod_outside_fs = true;

  std::unordered_map<const glsl_type*, uint32_t> type_cache;           // without layout decorations
  std::unordered_map<const glsl_type*, uint32_t> laid_out_type_cache;  // with strides and offsets
  std::unordered_map<const nir_variable*, uint32_t> variables;
  std::unordered_map<const nir_variable*, uint32_t> block_types;
  std::unordered_map<const nir_variable*, uint32_t> member_array_types;
  std::unordered_map<const nir_variable*, uint32_t> image_types;
  uint32_t ssbo_32bit_variable = 0;
  const nir_variable* ssbo_32bit = nullptr;
  std::vector<uint32_t> interface;
  // spv_builtin to its Input variable: Vulkan allows one a built-in, so an IO variable and a system value share it.
  std::unordered_map<uint32_t, spirv_builtin_variable> builtins;
  uint32_t push_constant_variable = 0;
  uint32_t sample_mask_type = 0;
  uint32_t float_storage_pointer[2] = {};  // atomics on float data, 32 and 64 bits
  spirv_shared_array shared[spirv_bit_sizes];
  uint32_t scratch[spirv_bit_sizes] = {};

  // Per SSA value of the entry function.
  std::vector<uint32_t> ssa_ids;
  std::vector<nir_alu_type> ssa_types;  // the base type without bit size; invalid reads as unsigned
  std::vector<uint32_t> ssa_residency;
  std::unordered_map<const nir_def*, spirv_register> registers;  // by decl_reg
  std::vector<uint32_t> block_labels;

  bool block_open = false;
  uint32_t loop_break = 0;
  uint32_t loop_continue = 0;
  uint32_t discard_function = 0;
  uint32_t workgroup_size_id = 0;
  uint32_t variable_shared_mem_id = 0;
  uint32_t entry_point = 0;
  uint32_t void_function_type = 0;  // of the entry and the discard function: a function type is declared once
  uint32_t output_vertices_literal = 0;

  // Set with a message when something cannot be translated: no module comes out.
  bool failed = false;

  bool before(unsigned major, unsigned minor) const { return target.spirv_version < zarn_spirv_version(major, minor); }
};

// Prints the message to standard error and marks the translation failed.
[[gnu::format(printf, 2, 3)]] void spirv_unsupported(spirv_emit_context& ctx, const char* format, ...);

// Types of values: bit size 1 or the Boolean class give OpTypeBool, and a count above 1 a vector.
uint32_t spirv_value_type(spirv_emit_context& ctx, nir_alu_type base, unsigned components, unsigned bit_size);
inline uint32_t spirv_uint_type(spirv_emit_context& ctx, unsigned components, unsigned bit_size) {
  return spirv_value_type(ctx, nir_type_uint, components, bit_size);
}
// A 32-bit unsigned constant.
inline uint32_t spirv_uint_const(spirv_emit_context& ctx, uint32_t value) {
  return spirv_builder_const_uint(ctx.b, 32, value);
}
// A constant of that class and size, repeated into a constant vector for several components.
uint32_t spirv_splat_const(spirv_emit_context& ctx, nir_alu_type base, unsigned components, unsigned bit_size,
                           nir_const_value value);

// The value table.
inline nir_alu_type spirv_stored_base(const spirv_emit_context& ctx, const nir_def& def) {
  const nir_alu_type base = ctx.ssa_types[def.index];
  return def.bit_size == 1 ? nir_type_bool : base == nir_type_invalid ? nir_type_uint : base;
}
void spirv_store_def(spirv_emit_context& ctx, const nir_def& def, uint32_t id, nir_alu_type base);
// The value of a source, bitcast to the class when its stored class differs (never for Booleans).
uint32_t spirv_get_src_as(spirv_emit_context& ctx, const nir_def& def, nir_alu_type base);
uint32_t spirv_bitcast(spirv_emit_context& ctx, uint32_t id, nir_alu_type from, nir_alu_type to, unsigned components,
                       unsigned bit_size);
spv_scope spirv_scope_of(shader_scope scope);
uint32_t spirv_scope_const(spirv_emit_context& ctx, shader_scope scope);

// Translators of the instruction kinds.
void spirv_emit_alu(spirv_emit_context& ctx, nir_alu_instr& alu);
void spirv_emit_intrinsic(spirv_emit_context& ctx, nir_intrinsic_instr& intr);
void spirv_emit_load_const(spirv_emit_context& ctx, nir_load_const_instr& load);
void spirv_emit_tex(spirv_emit_context& ctx, nir_tex_instr& tex);
void spirv_emit_deref(spirv_emit_context& ctx, nir_deref_instr& deref);
// Image intrinsics; false when the intrinsic is not one of them.
bool spirv_emit_image_intrinsic(spirv_emit_context& ctx, nir_intrinsic_instr& intr);
// The atomic rule shared by memory and image atomics: `data` and `swap` are already of class `base`, the class of
// the value that `pointer` points to (the operation's own for memory, the sampled type's for images).
uint32_t spirv_emit_atomic(spirv_emit_context& ctx, nir_atomic_op op, uint32_t pointer, uint32_t data, uint32_t swap,
                           const nir_def& dest, nir_alu_type base);
// The class in which an atomic operation works.
nir_alu_type spirv_atomic_base(nir_atomic_op op);
// Splits the result of a sparse instruction into its residency code and its texel.
// `texel_width` is the component count of `texel_type`, `wanted` the count that the destination keeps.
uint32_t spirv_split_sparse(spirv_emit_context& ctx, uint32_t result, uint32_t texel_type, unsigned texel_width,
                            const nir_def& dest, unsigned wanted, nir_alu_type base);

// Types and variables.
// A type's SPIR-V type. Only storage with an explicit layout (push constants here) may see strides and offsets:
// variables of other storage, private and function ones above all, must not.
uint32_t spirv_glsl_type(spirv_emit_context& ctx, const glsl_type* type, bool laid_out = false);
bool spirv_has_explicit_layout(spv_storage_class storage);
nir_alu_type spirv_glsl_base(const glsl_type* type);  // of the type's innermost scalar (the sampled type of images)
uint32_t spirv_image_type(spirv_emit_context& ctx, const nir_variable& var);
spv_storage_class spirv_storage_class(nir_variable_mode mode);
void spirv_emit_variables(spirv_emit_context& ctx);
void spirv_emit_temporaries(spirv_emit_context& ctx, nir_function_impl& impl);
void spirv_add_interface(spirv_emit_context& ctx, uint32_t variable);
// A built-in Input variable, made on the first call of type `type` whose values are of class `base`, or the input
// variable that already has the built-in, whose own type and class then hold.
spirv_builtin_variable spirv_builtin_input(spirv_emit_context& ctx, spv_builtin builtin, std::string_view name,
                                           uint32_t type, nir_alu_type base = nir_type_uint);
// The access base of the shared array, or the scratch array, of that bit size.
uint32_t spirv_shared_base(spirv_emit_context& ctx, unsigned bit_size);
uint32_t spirv_scratch_array(spirv_emit_context& ctx, unsigned bit_size);
// How a uniform or storage buffer variable is declared: an array of words of its bit size, and for a storage
// buffer that ends in an unsized array a second, unsized array of words after it (for its length).
struct spirv_buffer_layout {
  unsigned bit_size = 32;
  unsigned head_length = 0;  // of the first member's array; 0 when it is unsized
  unsigned tail_stride = 0;  // 0 when there is no second member
  unsigned tail_offset = 0;
};
spirv_buffer_layout spirv_buffer_layout_of(const nir_variable& var);
// Whether the image of the variable is read through a sampled image.
bool spirv_is_sampled(const nir_variable& var);
// Whether the variable is a fragment shader's facing input held as an integer (as lowered IO rebuilds it): Vulkan's
// FrontFacing is a Boolean, so it is declared as one and each load turns it into GL's integer true or false.
bool spirv_is_integer_face(const spirv_emit_context& ctx, const nir_variable& var);

}  // namespace brelind
