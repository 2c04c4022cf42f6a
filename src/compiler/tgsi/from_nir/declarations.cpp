// What is declared before any instruction is translated: registers, fragment inputs and outputs, and resources.

#include <utility>

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/metadata.h"
#include "compiler/nir/lower/io/lower_io.h"
#include "compiler/tgsi/from_nir/context.h"
#include "compiler/tgsi/semantics.h"
#include "compiler/types/glsl_type_layout.h"
#include "pipe/interface/screen.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Declares the shader's registers, inputs, outputs and resources to the ureg builder, and notes in
// the context what the instructions will look up later. Control enters at n2t_declare, whose order
// matters because later steps read what earlier ones found. The notes are mainly
// shared_output_slots, register_values, fs_input_map, centroid_inputs and first_ubo. Too many
// inputs or uniform buffers, or too wide a register, are reported through c.fail.
constexpr unsigned register_bytes = TGSI_NUM_CHANNELS * sizeof(uint32_t);

void declare_properties(n2t_context& c) {
  const shader_info& info = c.shader.info;
  ureg_builder_apply_shader_info(c.builder, info);
  if (info.use_legacy_math_rules && c.screen.caps.legacy_math_rules)
    ureg_builder_set_property(c.builder, TGSI_PROPERTY_LEGACY_MATH_RULES, true);
  // The position can arrive as an input or as a system value, and both follow the same origin and
  // pixel center conventions.
  if (info.stage == VORL_SHADER_FRAGMENT &&
      ((info.inputs_read & slot_bit(VARYING_SLOT_POS)) || info.system_values_read[SYSTEM_VALUE_FRAG_COORD])) {
    ureg_builder_set_property(
        c.builder, TGSI_PROPERTY_FS_COORD_ORIGIN,
        info.fs.origin_upper_left ? TGSI_FS_COORD_ORIGIN_UPPER_LEFT : TGSI_FS_COORD_ORIGIN_LOWER_LEFT);
    ureg_builder_set_property(
        c.builder, TGSI_PROPERTY_FS_COORD_PIXEL_CENTER,
        info.fs.pixel_center_integer ? TGSI_FS_COORD_PIXEL_CENTER_INTEGER : TGSI_FS_COORD_PIXEL_CENTER_HALF_INTEGER);
  }
}

unsigned slot_count(const nir_variable& var) {
  // A compact array packs its scalars four to a slot: six of them from component 0 take 6 / 4
  // rounded up, 2 slots. Counted as an ordinary array they would take six.
  if (var.data.compact) return div_round_up(var.data.component + var.type->length, TGSI_NUM_CHANNELS);
  return nir_type_size_vec4(var.type);
}

unsigned usage_mask(const nir_variable& var) {
  const glsl_type* type = glsl_type_strip_arrays(var.type);
  if (var.data.compact || !type->vector_elements) return TGSI_WRITEMASK_XYZW;
  // A 64-bit component fills two channels. A vec2 at component 1 gives bits 1 and 2, or yz; a
  // dvec3 gives six bits, of which the AND keeps xyzw.
  return bit_range(var.data.component, type->vector_elements * (type->is_64bit() ? 2 : 1)) & TGSI_WRITEMASK_XYZW;
}

// TGSI gives +1 or -1 where NIR wants a Boolean.
ureg_src front_facing(n2t_context& c, const ureg_src& face) {
  // With native integers, FSGE against 0 turns the sign into all ones or zero. Without them a
  // Boolean is a float, and saturation maps +1 to 1.0 and -1 to 0.0.
  const ureg_dst temp = c.new_temp();
  if (c.native_integers)
    c.emit(TGSI_OPCODE_FSGE, temp, {face.scalar(TGSI_SWIZZLE_X), c.immediate(0.0f)});
  else
    c.emit(TGSI_OPCODE_MOV, temp.saturated(), {face.scalar(TGSI_SWIZZLE_X)});
  return temp;
}

// The map is indexed by driver location, so that a load finds its register from its base alone. A
// slot that no variable covers makes such a load fail in first_input_register.
void declare_fragment_inputs(n2t_context& c) {
  c.fs_input_map.resize(PIPE_MAX_SHADER_INPUTS);
  unsigned arrays = 0;
  for (const nir_variable& var : c.shader.variables_of(nir_var_shader_in)) {
    const unsigned first = var.data.driver_location, slots = slot_count(var);
    if (first + slots > c.fs_input_map.size()) return c.fail("NIR-to-TGSI: error: too many inputs");
    const tgsi_semantic_slot semantic = tgsi_semantic_for_varying_slot(var.data.location, true);
    const tgsi_interpolation interpolation = semantic.name == TGSI_SEMANTIC_POSITION
                                                 ? TGSI_INTERPOLATE_LINEAR
                                                 : tgsi_interpolation_for_mode(glsl_interp_mode(var.data.interpolation),
                                                                               semantic.name == TGSI_SEMANTIC_COLOR);
    const tgsi_interpolation_location location = var.data.sample     ? TGSI_INTERPOLATE_LOC_SAMPLE
                                                 : var.data.centroid ? TGSI_INTERPOLATE_LOC_CENTROID
                                                                     : TGSI_INTERPOLATE_LOC_CENTER;
    ureg_src input = ureg_declare_input(c.builder, {.semantic = semantic.name,
                                                    .semantic_index = semantic.index,
                                                    .first = first,
                                                    .size = slots,
                                                    .usage_mask = usage_mask(var),
                                                    .array_id = var.type->is_array() ? ++arrays : 0,
                                                    .interpolation = interpolation,
                                                    .location = location});
    if (semantic.name == TGSI_SEMANTIC_FACE) input = front_facing(c, input);
    // Each slot gets its own entry because a load may start inside a variable. The centroid flag
    // lets emit_load_input skip an interpolation that the declaration already gives.
    for (unsigned slot = 0; slot < slots; slot++) {
      c.fs_input_map[first + slot] = input.offset_by(slot);
      c.centroid_inputs[first + slot] = location == TGSI_INTERPOLATE_LOC_CENTROID;
    }
  }
}

void declare_fragment_outputs(n2t_context& c) {
  // Sorting by location and then blend index keeps the order of declarations independent of the
  // order of the variables.
  nir_sort_variables_with_modes(
      &c.shader,
      [](const nir_variable& a, const nir_variable& b) {
        return std::pair(a.data.location, a.data.index) < std::pair(b.data.location, b.data.index);
      },
      nir_var_shader_out);
  for (const nir_variable& var : c.shader.variables_of(nir_var_shader_out)) {
    if (var.data.location == FRAG_RESULT_COLOR)
      ureg_builder_set_property(c.builder, TGSI_PROPERTY_FS_COLOR0_WRITES_ALL_CBUFS, true);
    const tgsi_semantic_slot semantic = tgsi_semantic_for_frag_result(var.data.location);
    // Only colors can span several slots. A color array of three whose semantic index starts at 0
    // declares 0, 1 and 2.
    const unsigned slots = semantic.name == TGSI_SEMANTIC_COLOR ? slot_count(var) : 1;
    for (unsigned slot = 0; slot < slots; slot++)
      ureg_declare_output_simple(c.builder, semantic.name, semantic.index + var.data.index + slot);
  }
}

// Marks output slots touched by more than one access, loads included. n2t_try_output_destination
// refuses these, since computing a value straight in such an output could disturb what another
// access reads or writes there.
void find_shared_outputs(n2t_context& c) {
  decltype(c.shared_output_slots) accessed;
  for (const nir_intrinsic_instr& access : c.impl.each<nir_intrinsic_instr>()) {
    if (nir_io_intrinsic_mode(&access) != nir_var_shader_out) continue;
    const nir_def& offset = *nir_io_offset_src(&access)->ssa;
    // A constant offset names one slot: location 4 with offset 2 gives slot 6 alone. With any
    // other offset, every slot of the range may be touched.
    const unsigned first = access.io_semantics().location + (offset.is_const() ? c.constant_index(offset) : 0);
    const unsigned end = first + (offset.is_const() ? 1 : access.io_semantics().num_slots);
    for (unsigned slot = first; slot < end && slot < accessed.size(); slot++) {
      // The first constant access to a slot only sets `accessed`; the second makes it shared, even
      // if it uses other channels. An indirect access makes its slots shared at once.
      if (accessed[slot] || !offset.is_const()) c.shared_output_slots[slot] = true;
      accessed[slot] = true;
    }
  }
}

// A register can be an output if it is read only at the very end, to be stored there.
std::optional<ureg_dst> register_as_output(n2t_context& c, const nir_def& handle) {
  const nir_intrinsic_instr* only_load = nullptr;
  unsigned last_store = 0;
  // Uses without a destination are stores, the rest loads. std::exchange returns the load seen
  // before, so a second load ends the search.
  for (const nir_src& use : handle.uses) {
    const nir_intrinsic_instr* access = use.user<nir_intrinsic_instr>();
    if (!access->info().has_dest)
      last_store = std::max(last_store, access->index);
    else if (std::exchange(only_load, access))
      return {};
  }
  // Control flow has joined again in the last block, so a load there with no store after it sees
  // the final value. The comparison needs the instruction indices that declare_registers requires.
  if (!only_load || only_load->block != c.impl.last_block() || only_load->index < last_store) return {};
  return n2t_try_output_destination(c, only_load->def);
}

void declare_registers(n2t_context& c) {
  nir_metadata_require(&c.impl, nir_metadata_instr_index);
  std::vector<const nir_intrinsic_instr*> declarations;
  for (nir_intrinsic_instr& instr : c.impl.each<nir_intrinsic_instr>())
    if (instr.intrinsic == nir_intrinsic_decl_reg) declarations.push_back(&instr);
  // Arrays go first because each one moves first_non_array_temp and temp_count up to the builder's
  // count of temporaries. A plain register made earlier would end up below first_non_array_temp.
  std::stable_partition(declarations.begin(), declarations.end(),
                        [](const nir_intrinsic_instr* instr) { return instr->num_array_elems(); });

  for (const nir_intrinsic_instr* declaration : declarations) {
    const unsigned components = declaration->reg_num_components(), bit_size = declaration->reg_bit_size();
    // Two 64-bit components fill the 128 bits of a register exactly; three need 192 and fail.
    if (components * bit_size > register_bytes * 8)
      c.fail(string_printf("NIR-to-TGSI: error: %d-component NIR r%d", components, declaration->def.index).c_str());

    ureg_dst storage;
    if (const unsigned elements = declaration->num_array_elems()) {
      storage = ureg_declare_temporary_array(c.builder, elements, true);
      c.first_non_array_temp = c.temp_count = c.builder.temporaries.size();
    } else if (const std::optional output = register_as_output(c, declaration->def)) {
      storage = *output;
    } else {
      storage = c.new_temp();
      c.is_register_temp[storage.index()] = true;
    }
    c.register_values[declaration->def.index] = storage.masked(n2t_channel_mask(bit_mask(components), bit_size));
  }
}

tgsi_return_type return_type_of(glsl_base_type sampled) {
  switch (sampled) {
    case GLSL_TYPE_UINT: return TGSI_RETURN_TYPE_UINT;
    case GLSL_TYPE_INT: return TGSI_RETURN_TYPE_SINT;
    case GLSL_TYPE_FLOAT: return TGSI_RETURN_TYPE_FLOAT;
    default: return TGSI_RETURN_TYPE_UNORM;
  }
}

void declare_opaque_uniform(n2t_context& c, const nir_variable& var) {
  const glsl_type* type = glsl_type_strip_arrays(var.type);
  const tgsi_texture_target target =
      tgsi_texture_target_for(type->sampler_dim, type->sampler_array, type->sampler_shadow);
  const unsigned first = var.data.binding, end = first + std::max(glsl_type_flat_array_length(var.type), 1u);
  // Offset and size are in bytes, and the range includes its last counter: three counters at
  // offset 8 give 2 to 4.
  if (type->is_atomic_uint()) {
    const unsigned counter = var.data.offset / sizeof(uint32_t);
    ureg_declare_atomic_range(c.builder, counter, counter + glsl_type_atomic_size(var.type) / sizeof(uint32_t) - 1,
                              var.data.binding, 0);
  }
  if (!type->is_handle() || var.data.bindless) return;
  for (unsigned unit = first; unit < end; unit++) {
    if (type->is_image()) {
      ureg_declare_image(c.builder, unit, target, var.data.image_format, !(var.data.access & ACCESS_NON_WRITEABLE),
                         false);
    } else {
      ureg_declare_sampler_view(c.builder, unit, target, return_type_of(type->sampled_type));
      ureg_declare_sampler(c.builder, unit);
    }
  }
}

void declare_uniform_buffers(n2t_context& c) {
  std::array<unsigned, PIPE_MAX_CONSTANT_BUFFERS> sizes{};
  std::optional<unsigned> first_block;
  for (const nir_variable& var : c.shader.variables_of(nir_var_mem_ubo)) {
    const unsigned first = var.data.driver_location;
    // A location of -1 means no buffer. Taken as unsigned, it would wrap around when the count is
    // added below.
    if (int(first) == -1) continue;
    // The default block at 0 is kept out of first_block, which becomes the base for indirect block
    // indices in uniform_buffer.
    if (first != 0 || !c.shader.info.first_ubo_is_default_ubo)
      first_block = std::min(first_block.value_or(first), first);
    // Only an array of blocks takes a buffer per element; any other variable lies in a single one.
    const unsigned count =
        glsl_type_strip_arrays(var.type)->is_interface() ? std::max(glsl_type_flat_array_length(var.type), 1u) : 1;
    if (first + count > sizes.size()) return c.fail("NIR-to-TGSI: error: too many uniform buffers");
    std::fill_n(&sizes[first], count, glsl_type_explicit_size(var.interface_type ? var.interface_type : var.type));
  }
  c.first_ubo = first_block.value_or(0);
  // A size of 0 marks an unused buffer. Ranges count 16-byte registers and include the last: 20
  // bytes round up to 2, giving 0 to 1.
  for (unsigned buffer = 0; buffer < sizes.size(); buffer++)
    if (sizes[buffer])
      ureg_declare_constant_range(c.builder, 0, div_round_up(sizes[buffer], register_bytes) - 1, buffer);
}

}  // namespace

// Fragment outputs are declared before registers, which may pick an output themselves, so that the
// sorted order holds. The shared slots must be known by then too. Fragment inputs follow the
// registers because front_facing takes a temporary, and declare_registers sets the temporary count
// anew for each array.
void n2t_declare(n2t_context& c) {
  const bool is_fragment = c.shader.info.stage == VORL_SHADER_FRAGMENT;
  declare_properties(c);
  if (is_fragment) declare_fragment_outputs(c);
  find_shared_outputs(c);
  declare_registers(c);
  if (is_fragment) declare_fragment_inputs(c);
  for (const nir_variable& var : c.shader.variables_of(nir_var_uniform | nir_var_image)) declare_opaque_uniform(c, var);
  declare_uniform_buffers(c);
  for (unsigned unit = 0; unit < c.shader.info.num_ssbos; unit++) ureg_declare_buffer(c.builder, unit, false);
}

}  // namespace brelind
