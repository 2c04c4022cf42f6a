/*
 * Turns a TGSI source operand into the NIR value of its whole register. source() chooses by
 * register file: variables are loaded through deref(), constants become uniform or buffer loads,
 * and system values become intrinsics unless a variable was declared for them. An indirect operand
 * comes back through source() once more for its address register. Errors do not stop the work:
 * fail() sets `failed` and gives an undefined vec4, so the flag has to be checked before the
 * shader is used.
 */
#include "compiler/tgsi/to_nir/context.h"

#include "compiler/tgsi/names.h"
#include "pipe/interface/screen.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

// Four channels of 4 bytes, so 16.
constexpr unsigned register_bytes = TGSI_NUM_CHANNELS * sizeof(uint32_t);

// Repeats the last component.
nir_def* widen(nir_builder& b, nir_def* value) {
  // One component gives xxxx, three give xyzz, and four stay as they are.
  const auto pick = [&](unsigned channel) { return std::min(channel, value->num_components - 1u); };
  return b.swizzle(value, {pick(0), pick(1), pick(2), pick(3)});
}

// Results keep the width of their intrinsic, often a scalar or a vec3; source() widens them
// afterwards.
nir_def* system_value(tgsi_to_nir_context& c, tgsi_semantic semantic) {
  nir_builder& b = c.b;
  switch (semantic) {
    case TGSI_SEMANTIC_POSITION: return b.load_frag_coord();
    case TGSI_SEMANTIC_PCOORD: return b.load_point_coord();
    case TGSI_SEMANTIC_FACE:
      // Here the face is an integer mask, ~0 in front and 0 behind, unlike the floats that input()
      // makes from a face variable.
      return b.vec({b.bcsel(b.load_front_face({.bit_size = 1}), -1, 0), b.imm_int(0), b.imm_int(0), b.imm_int(1)});
    case TGSI_SEMANTIC_INSTANCEID: return b.load_instance_id();
    case TGSI_SEMANTIC_VERTEXID: return b.load_vertex_id();
    case TGSI_SEMANTIC_VERTEXID_NOBASE: return b.load_vertex_id_zero_base();
    case TGSI_SEMANTIC_BASEVERTEX: return b.load_base_vertex();
    case TGSI_SEMANTIC_BASEINSTANCE: return b.load_base_instance();
    case TGSI_SEMANTIC_DRAWID: return b.load_draw_id();
    case TGSI_SEMANTIC_INVOCATIONID: return b.load_invocation_id();
    case TGSI_SEMANTIC_PRIM_ID: return b.load_primitive_id();
    case TGSI_SEMANTIC_VERTICESIN: return b.load_patch_vertices_in();
    case TGSI_SEMANTIC_TESSCOORD: return b.load_tess_coord();
    case TGSI_SEMANTIC_GRID_SIZE: return b.load_num_workgroups();
    case TGSI_SEMANTIC_BLOCK_ID: return b.load_workgroup_id();
    case TGSI_SEMANTIC_BLOCK_SIZE: return b.load_workgroup_size();
    case TGSI_SEMANTIC_THREAD_ID: return b.load_local_invocation_id();
    case TGSI_SEMANTIC_DEFAULT_TESS_OUTER: return b.load_tess_level_outer_default();
    case TGSI_SEMANTIC_DEFAULT_TESS_INNER: return b.load_tess_level_inner_default();
    // Sample number and position differ between the samples of a pixel, so reading either one asks
    // for the shader to run per sample.
    case TGSI_SEMANTIC_SAMPLEID: b.shader->info.fs.uses_sample_shading = true; return b.load_sample_id();
    case TGSI_SEMANTIC_SAMPLEPOS: b.shader->info.fs.uses_sample_shading = true; return b.load_sample_pos();
    case TGSI_SEMANTIC_SAMPLEMASK: return b.load_sample_mask_in();
    // TGSI has no 1-bit values; true is ~0 in a 32-bit channel.
    case TGSI_SEMANTIC_HELPER_INVOCATION: return b.bcsel(b.load_helper_invocation({.bit_size = 1}), -1, 0);
    case TGSI_SEMANTIC_TESSOUTER: return b.load_tess_level_outer();
    case TGSI_SEMANTIC_TESSINNER: return b.load_tess_level_inner();
    case TGSI_SEMANTIC_SUBGROUP_SIZE: return b.load_subgroup_size();
    case TGSI_SEMANTIC_SUBGROUP_INVOCATION: return b.load_subgroup_invocation();
    // Each mask is a vector of 32-bit words, the lowest lanes first.
    case TGSI_SEMANTIC_SUBGROUP_EQ_MASK: return b.load_subgroup_eq_mask({.components = 4, .bit_size = 32});
    case TGSI_SEMANTIC_SUBGROUP_GE_MASK: return b.load_subgroup_ge_mask({.components = 4, .bit_size = 32});
    case TGSI_SEMANTIC_SUBGROUP_GT_MASK: return b.load_subgroup_gt_mask({.components = 4, .bit_size = 32});
    case TGSI_SEMANTIC_SUBGROUP_LE_MASK: return b.load_subgroup_le_mask({.components = 4, .bit_size = 32});
    case TGSI_SEMANTIC_SUBGROUP_LT_MASK: return b.load_subgroup_lt_mask({.components = 4, .bit_size = 32});
    // A register holds the first four of the eight words.
    case TGSI_SEMANTIC_CS_USER_DATA_AMD: return b.load_user_data_amd();
    default: return c.fail("Bad TGSI semantic: %d/%d", semantic, 0);
  }
}

nir_def* load_register(tgsi_to_nir_context& c, std::span<const tgsi_to_nir_context::register_storage> file,
                       const tgsi_src_operand& operand) {
  // When this is null, deref() has already reported the failure, and the undefined vec4 only keeps
  // the translation going.
  nir_deref_instr* deref = c.deref(file, operand.reg.index, c.indirect_of(operand));
  return deref ? c.b.load(deref) : c.b.undef(TGSI_NUM_CHANNELS, 32);
}

nir_def* input(tgsi_to_nir_context& c, const tgsi_src_operand& operand) {
  // Unsigned, so that a negative index becomes huge and fails the bound test before input_semantic
  // is indexed.
  const unsigned index = operand.reg.index;
  if (c.scan.processor == VORL_SHADER_FRAGMENT && index < c.scan.input_count &&
      tgsi_to_nir_is_system_value(c, c.scan.input_semantic[index]))
    return system_value(c, c.scan.input_semantic[index]);
  nir_builder& b = c.b;
  nir_def* value = load_register(c, c.registers[TGSI_FILE_IN], operand);
  // The face is recognised by its boolean type alone. As an input it reads as the float 1.0 in
  // front and -1.0 behind.
  const bool is_face = value->bit_size == 1;
  return is_face ? b.vec({b.bcsel(value, 1.0, -1.0), b.imm_float(0), b.imm_float(0), b.imm_float(1)}) : value;
}

// A system value that the screen interpolates, in the form of the system value: the face is ~0 or 0.
nir_def* interpolated_system_value(tgsi_to_nir_context& c, const tgsi_src_operand& operand) {
  nir_builder& b = c.b;
  nir_def* value = load_register(c, c.registers[TGSI_FILE_SV], operand);
  if (value->bit_size != 1) return value;
  return b.vec({b.bcsel(value, -1, 0), b.imm_int(0), b.imm_int(0), b.imm_int(1)});
}

// A fragment shader that reads an output reads the framebuffer.
nir_def* output(tgsi_to_nir_context& c, const tgsi_src_operand& operand) {
  if (c.scan.processor != VORL_SHADER_FRAGMENT) return load_register(c, c.registers[TGSI_FILE_OUT], operand);
  // Loads from the shader's output variables, not from the OUT registers, which are local copies
  // holding what this invocation wrote.
  nir_def* value = load_register(c, c.outputs, operand);
  // If nothing has failed, the load has shown that the index is in range and the variable exists,
  // so both can be used unchecked.
  if (!c.failed) c.outputs[operand.reg.index].var->data.fb_fetch_output = true;
  return value;
}

// Buffer 0 holds the plain uniforms, and buffer n is NIR's uniform buffer n - 1.
nir_def* constant(tgsi_to_nir_context& c, const tgsi_src_operand& operand, bool is_float) {
  nir_builder& b = c.b;
  const int index = operand.reg.index;
  const unsigned buffer = operand.dimension.index;
  nir_def* indirect = c.indirect_of(operand);
  // With an address on the buffer index, buffer 0 is just a starting point, so it takes the path
  // of the others: the block starts at -1, and an address of 3 gives block 2.
  if (buffer == 0 && !operand.has_indirect_dimension()) {
    return b.load_uniform(indirect ? indirect : b.imm_int(0),
                          {.components = TGSI_NUM_CHANNELS,
                           .base = index,
                           .dest_type = is_float ? nir_type_float : nir_type_int,
                           .range = indirect ? b.shader->num_uniforms * register_bytes - index : 1});
  }
  // Also guards the lookup in const_max further down.
  if (buffer >= c.scan.const_max.size()) return c.fail("tgsi_to_nir: no constant buffer %u", buffer);

  // A direct read covers one register: index 5 starts at byte 80 and spans 16. A negative index,
  // which can be valid once an address is added, counts as 0 for the base.
  nir_intrinsic_args args{.components = TGSI_NUM_CHANNELS,
                          .align_mul = register_bytes,
                          .range = register_bytes,
                          .range_base = std::max(index, 0) * register_bytes};
  nir_def* block = b.imm_int(int(buffer) - 1);
  nir_def* element = b.imm_int(index);
  // The read may now reach any register from the base to the highest one scanned: with a highest
  // index of 9 and an index of 2, the range is 160 - 32 = 128 bytes.
  if (indirect) {
    element = b.iadd(element, indirect);
    args.range = (c.scan.const_max[buffer] + 1) * register_bytes - args.range_base;
  }
  // The buffer is unknown until run time and so is its size. This replaces the range set above, so
  // it has to stay after it.
  if (operand.has_indirect_dimension()) {
    block = b.iadd(block, c.indirect_source(operand.dimension_indirect));
    args.range = UINT32_MAX;
  }
  return b.load_ubo(block, b.imul_imm(element, register_bytes), args);
}

}  // namespace

// Other semantics give false whatever the screen's caps say.
bool tgsi_to_nir_is_system_value(const tgsi_to_nir_context& c, tgsi_semantic semantic) {
  const screen_caps& caps = c.screen.caps;
  return (semantic == TGSI_SEMANTIC_FACE && caps.face_is_system_value) ||
         (semantic == TGSI_SEMANTIC_POSITION && caps.position_is_system_value) ||
         (semantic == TGSI_SEMANTIC_PCOORD && caps.point_coord_is_system_value);
}

// Ends the line itself, so messages come without a newline.
nir_def* tgsi_to_nir_context::fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  debug_vprintf(format, args);
  va_end(args);
  debug_printf("\n");
  failed = true;
  return b.undef(TGSI_NUM_CHANNELS, 32);
}

nir_deref_instr* tgsi_to_nir_context::deref(std::span<const register_storage> file, int index, nir_def* indirect) {
  // The cast makes a negative index huge, so it gets an empty storage and fails like an undeclared
  // register.
  const register_storage storage = unsigned(index) < file.size() ? file[index] : register_storage{};
  if (!storage.var || (indirect && !storage.var->type->is_array())) {
    fail("tgsi_to_nir: register %d is not declared%s", index, indirect ? " as part of an array" : "");
    return nullptr;
  }
  nir_deref_instr* whole = b.deref_var(storage.var);
  if (!storage.var->type->is_array()) return whole;
  // The address counts from the named register, not from the start of the array: if the register
  // is element 2, an address of 3 reads element 5.
  return b.deref_array(whole, indirect ? b.iadd_imm(indirect, storage.element) : b.imm_int(storage.element));
}

nir_def* tgsi_to_nir_context::indirect_source(tgsi_indirect address) {
  // The operand built from file and index alone is a direct one, so the recursion ends after one
  // level.
  return b.channel(source(address.file, address.index), address.swizzle);
}

nir_def* tgsi_to_nir_context::source(const tgsi_src_operand& operand, bool is_float) {
  const tgsi_file file = operand.reg.file;
  const unsigned index = operand.reg.index;
  switch (file) {
    case TGSI_FILE_NULL: return b.imm_zero(TGSI_NUM_CHANNELS, 32);
    case TGSI_FILE_TEMP:
    case TGSI_FILE_ADDR: return load_register(*this, registers[file], operand);
    case TGSI_FILE_IN: return widen(b, input(*this, operand));
    case TGSI_FILE_OUT: return widen(b, output(*this, operand));
    case TGSI_FILE_CONST: return constant(*this, operand, is_float);
    case TGSI_FILE_IMM:
      // Immediates are plain values with no variable behind them, so an address cannot select
      // among them and an indirect read fails.
      if (index < immediates.size() && !operand.reg.indirect) return immediates[index];
      break;
    case TGSI_FILE_SV:
      // A register with a variable is one the screen interpolates, and it takes precedence over
      // the intrinsic for its semantic.
      if (index < registers[file].size() && registers[file][index].var)
        return interpolated_system_value(*this, operand);
      if (index < scan.system_value_count) return widen(b, system_value(*this, scan.system_value_semantic[index]));
      break;
    default: break;
  }
  // Reached by files that cannot be read and by the immediates and system values that were turned
  // down above.
  return fail("tgsi_to_nir: cannot read %s[%d]", tgsi_register_file_name(file), operand.reg.index);
}

}  // namespace brelind
