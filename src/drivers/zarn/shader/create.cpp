// The completion of a zarn shader: the lowerings that every variant needs, the buffer-block merge, IO locations and
// descriptor bindings, bindless handles and 64-bit temporaries, transform-feedback decoration, and at the end the
// serialised NIR from which every variant starts.
#include <algorithm>
#include <bit>

#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/xfb_description.h"
#include "compiler/nir/lower/alu/bit_size.h"
#include "compiler/nir/lower/alu/frexp.h"
#include "compiler/nir/lower/alu_width.h"
#include "compiler/nir/lower/discard_if.h"
#include "compiler/nir/lower/io/io_to_scalar.h"
#include "compiler/nir/lower/io/split_io_arrays.h"
#include "compiler/nir/lower/memory/access_bit_sizes.h"
#include "compiler/nir/lower/sort_variables.h"
#include "compiler/nir/lower/subgroups/subgroups.h"
#include "compiler/nir/lower/variables/compute_system_values.h"
#include "compiler/nir/lower/wide_vector_srcs.h"
#include "compiler/nir/opt/values/vectorize_alu.h"
#include "compiler/nir/opt/variables/dead_variables.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/draw/push_constants.h"
#include "drivers/zarn/emulation/emulation.h"
#include "drivers/zarn/shader/passes.h"
#include "util/debug/log.h"
#include "util/format/queries.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// Said for each such atomic that a shader holds.
void warn_missing_atomic_float() {
  print_message(message_stream::standard_error,
                "zarn: Vulkan driver missing VK_EXT_shader_atomic_float but attempting to do atomic ops!\n");
}

bool is_graphics(gl_shader_stage stage) { return stage <= VORL_SHADER_FRAGMENT; }

// A constant index past the end of its array reads element 0, as does an index of all ones into a non-array.
bool clamp_constant_index(nir_builder& b, nir_deref_instr& deref) {
  if (deref.deref_type != nir_deref_type_array || !deref.array_index.ssa->is_const()) return false;
  const nir_deref_instr* parent = deref.parent_deref();
  if (!parent) return false;
  const nir_def& index = *deref.array_index.ssa;
  const unsigned bits = index.bit_size <= 8 ? 8 : index.bit_size == 16 ? 16 : 32;
  const uint64_t value = index.const_uint() & bit_mask64(bits);
  const bool out_of_range = parent->type->is_array() ? value >= parent->type->length && parent->type->length != 0
                                                     : index.bit_size >= 32 && uint32_t(index.const_uint()) == ~0u;
  if (!out_of_range) return false;
  b.cursor = nir_before_instr(&deref);
  nir_src_rewrite(&deref.array_index, b.imm_int(0, 32));
  return true;
}

struct instruction_scan {
  zarn_shader& zs;
  nir_shader* nir;
  const zarn_screen& screen;

  void mark_image(const nir_intrinsic_instr& intr) {
    const nir_variable* var = intr.deref()->root_variable();
    if (!var) return;
    const unsigned count = var->type->is_array() ? std::max(glsl_type_flat_array_length(var->type), 1u) : 1;
    for (unsigned i = var->data.binding; i < var->data.binding + count && i < nir->info.images_used.size(); i++)
      nir->info.images_used.set(i);
  }

  void clip_cull(const nir_intrinsic_instr& intr) {
    const nir_io_semantics semantics = intr.io_semantics();
    const unsigned slot = semantics.location;
    if (slot < VARYING_SLOT_CLIP_DIST0 || slot > VARYING_SLOT_CULL_DIST1) return;
    unsigned k = intr.component() + 1;
    if (slot == VARYING_SLOT_CLIP_DIST1 || slot == VARYING_SLOT_CULL_DIST1) k += 4;
    const unsigned n = std::max(k, unsigned(semantics.num_slots));
    uint8_t& size =
        slot <= VARYING_SLOT_CLIP_DIST1 ? nir->info.clip_distance_array_size : nir->info.cull_distance_array_size;
    size = uint8_t(std::max(unsigned(size), n));
  }

  void per_vertex(const nir_intrinsic_instr& intr, uint64_t& mask) {
    const unsigned location = intr.io_semantics().location;
    if (location < 64) mask |= bit64(location);
  }

  void visit(nir_intrinsic_instr& intr) {
    switch (intr.intrinsic) {
      case nir_intrinsic_image_deref_sparse_load:
        zs.spirv_info.emit.uses_sparse = true;
        mark_image(intr);
        break;
      case nir_intrinsic_image_deref_atomic: {
        mark_image(intr);
        const nir_variable* var = intr.deref()->root_variable();
        if (!screen.info.have_EXT_shader_atomic_float && !screen.is_cpu && intr.atomic_op() == nir_atomic_op_iadd &&
            var && format_is_float(var->data.image_format))
          warn_missing_atomic_float();
        break;
      }
      case nir_intrinsic_image_deref_atomic_swap:
      case nir_intrinsic_image_deref_format:
      case nir_intrinsic_image_deref_load:
      case nir_intrinsic_image_deref_order:
      case nir_intrinsic_image_deref_samples:
      case nir_intrinsic_image_deref_size:
      case nir_intrinsic_image_deref_store: mark_image(intr); break;
      case nir_intrinsic_is_sparse_texels_resident: zs.spirv_info.emit.uses_sparse = true; break;
      case nir_intrinsic_load_per_vertex_input: per_vertex(intr, zs.per_vertex_input_mask); [[fallthrough]];
      case nir_intrinsic_load_input:
      case nir_intrinsic_load_interpolated_input:
        if (nir->info.stage != VORL_SHADER_VERTEX) clip_cull(intr);
        break;
      case nir_intrinsic_load_per_primitive_output:
      case nir_intrinsic_load_per_vertex_output:
      case nir_intrinsic_store_per_primitive_output:
      case nir_intrinsic_store_per_vertex_output: per_vertex(intr, zs.per_vertex_output_mask); [[fallthrough]];
      case nir_intrinsic_load_output:
      case nir_intrinsic_store_output: clip_cull(intr); break;
      default: break;
    }
  }

  void run() {
    for (nir_function_impl& impl : nir->impls())
      for (nir_instr& instr : impl.each<nir_instr>()) {
        if (auto* tex = instr.as<nir_tex_instr>()) zs.spirv_info.emit.uses_sparse |= tex->is_sparse;
        if (auto* intr = instr.as<nir_intrinsic_instr>()) visit(*intr);
      }
  }
};

// The base vertex reads 0 for draws that are not indexed, as GL defines gl_BaseVertex.
bool lower_base_vertex(nir_builder& b, nir_intrinsic_instr& intr) {
  if (intr.intrinsic != nir_intrinsic_load_base_vertex) return false;
  b.cursor = nir_after_instr(&intr);
  nir_def* indexed =
      b.load_push_constant_zarn(b.imm_int(ZARN_GFX_PUSHCONST_DRAW_MODE_IS_INDEXED), {.components = 1, .bit_size = 32});
  nir_def* value = b.bcsel(b.ieq(indexed, b.imm_int(1)), &intr.def, b.imm_int(0));
  nir_def_rewrite_uses_after(&intr.def, value, value->parent_instr);
  return true;
}

// Vulkan's instance index counts from the base instance; GL's does not.
bool lower_instance_id(nir_builder& b, nir_intrinsic_instr& intr) {
  if (intr.intrinsic != nir_intrinsic_load_instance_id) return false;
  b.cursor = nir_after_instr(&intr);
  nir_def* value = b.isub(&intr.def, b.load_base_instance());
  nir_def_rewrite_uses_after(&intr.def, value, value->parent_instr);
  b.shader->info.system_values_read.set(SYSTEM_VALUE_BASE_INSTANCE);
  return true;
}

// Bitfield operations on vectors become one scalar operation a component.
bool scalarize_bitfields(nir_shader* nir) {
  return nir_run_instruction_pass<nir_alu_instr>(
      nir, nir_metadata_control_flow, [](nir_builder& b, nir_alu_instr& alu) {
        if (alu.op != nir_op_bitfield_insert && alu.op != nir_op_ibitfield_extract &&
            alu.op != nir_op_ubitfield_extract)
          return false;
        if (alu.def.num_components == 1) return false;
        std::vector<nir_def*> components;
        for (unsigned c = 0; c < alu.def.num_components; c++) {
          std::vector<nir_operand> sources;
          for (unsigned s = 0; s < alu.info().num_inputs; s++)
            sources.push_back(b.channel(nir_builder_alu_src_as_def(b, &alu, s), c));
          components.push_back(b.alu(alu.op, {sources.data(), sources.size()}));
        }
        nir_def_rewrite_uses(&alu.def, b.vec(components));
        nir_instr_remove(&alu);
        return true;
      });
}

bool has_handle_io(const nir_shader* nir) {
  for (const nir_variable& var : nir->variables_of(nir_var_shader_in | nir_var_shader_out))
    if (var.type->is_sampler() || var.type->is_image()) return true;
  return false;
}

// Whether some output at the point-size slot was declared by the shader rather than added for the rasteriser.
bool has_explicit_point_size(const nir_shader* nir) {
  for (const nir_variable& var : nir->variables_of(nir_var_shader_out))
    if (var.data.location == VARYING_SLOT_PSIZ && var.data.explicit_location) return true;
  return false;
}

uint64_t flat_inputs(const nir_shader* nir) {
  uint64_t mask = 0;
  for (const nir_variable& var : nir->variables_of(nir_var_shader_in))
    if (var.data.interpolation == INTERP_MODE_FLAT) mask |= bit64(unsigned(var.data.location) % 64);
  return mask;
}

// The generic input locations that a vertex shader reads as integers, by the attribute locations that it is given.
void record_input_types(zarn_shader& zs, const nir_shader& nir) {
  zs.input_types = {};
  for (const nir_variable& var : nir.variables_of(nir_var_shader_in)) {
    const glsl_base_type base = glsl_type_strip_arrays(var.type)->base_type;
    uint32_t* mask = base == GLSL_TYPE_INT    ? &zs.input_types.sint
                     : base == GLSL_TYPE_UINT ? &zs.input_types.uint
                                              : nullptr;
    if (mask) *mask |= zarn_slot_range(var.data.driver_location, var.type->is_array() ? var.type->length : 1);
  }
}

void lower_subgroups(const zarn_screen& screen, nir_shader* nir) {
  nir_lower_subgroups_options options;
  options.subgroup_size = uint8_t(screen.info.subgroup.subgroupSize);
  options.ballot_bit_size = 32;
  options.ballot_components = 4;
  options.lower_to_scalar = true;
  options.lower_subgroup_masks = true;
  options.lower_inverse_ballot = true;
  const unsigned stage = nir->info.stage == VORL_SHADER_KERNEL ? unsigned(VORL_SHADER_COMPUTE) : nir->info.stage;
  if (!(screen.info.subgroup.supportedStages & (1u << stage))) {
    options.subgroup_size = 1;
    options.lower_vote_trivial = true;
  }
  nir_pass(nir, nir_lower_subgroups, options);
}

void retype_images(nir_shader* nir, nir_variable_mode modes, auto&& retype) {
  for (nir_variable& var : nir->variables_of(modes)) {
    const glsl_type* bare = glsl_type_strip_arrays(var.type);
    if (const glsl_type* replacement = retype(bare)) var.type = glsl_type_rewrap_arrays(replacement, var.type);
  }
}

// The IO of a lowered-IO shader goes back to variables, merged into vectors where the split left single components.
void restore_io_variables(zarn_shader& zs, nir_shader* nir) {
  nir_pass(nir, zarn_vectorize_io);
  for (nir_variable& stale : nir->variables_of(nir_var_shader_in | nir_var_shader_out)) list_remove(stale);
  zarn_rebuild_io_variables(nir, nir_var_shader_in, zs);
  zarn_rebuild_io_variables(nir, nir_var_shader_out, zs);
  nir_run_intrinsic_pass(nir, nir_metadata_control_flow, zarn_lowered_io_to_vars_callback);
  nir->info.io_lowered = false;
  nir_shader_gather_info(nir, nir_entrypoint_impl(nir));
}

// Kernel memory accesses are cut to what the address's alignment allows: elements no wider than the alignment.
nir_mem_access_request memory_access_size(nir_intrinsic_op, uint8_t bytes, uint8_t bit_size, uint32_t align_mul,
                                          uint32_t align_offset, bool, unsigned, const void*) {
  const unsigned alignment = align_offset ? 1u << std::countr_zero(align_offset) : align_mul;
  const unsigned element = std::max(std::min<unsigned>(alignment, bit_size / 8), 1u);
  return {.num_components = uint8_t(std::min(bytes / element, 4u)),
          .bit_size = uint8_t(8 * element),
          .align = uint16_t(element),
          .shift = nir_mem_access_shift_scalar};
}

// Scratch of a kernel is accessed in elements of one size, its smallest access's, which the datum holds.
nir_mem_access_request scratch_access_size(nir_intrinsic_op, uint8_t bytes, uint8_t, uint32_t, uint32_t, bool, unsigned,
                                           const void* data) {
  const uint8_t bits = *static_cast<const uint8_t*>(data);
  const unsigned element = bits / 8u;
  return {.num_components = uint8_t(std::min(bytes / element, 4u)),
          .bit_size = bits,
          .align = uint16_t(element),
          .shift = nir_mem_access_shift_scalar};
}

// The bit-counting opcodes are computed at 32 bits.
unsigned bit_count_size(const nir_instr& instr) {
  const auto* alu = instr.as<nir_alu_instr>();
  if (!alu) return 0;
  switch (alu->op) {
    case nir_op_bit_count:
    case nir_op_find_lsb:
    case nir_op_ifind_msb:
    case nir_op_ufind_msb: return alu->src[0].ssa->bit_size != 32 ? 32 : 0;
    default: return 0;
  }
}

uint8_t smallest_scratch_bit_size(nir_shader* nir) {
  uint8_t smallest = 64;
  for (nir_function_impl& impl : nir->impls())
    for (nir_intrinsic_instr& intr : impl.each<nir_intrinsic_instr>()) {
      if (intr.intrinsic == nir_intrinsic_load_scratch)
        smallest = std::min<uint8_t>(smallest, intr.def.bit_size);
      else if (intr.intrinsic == nir_intrinsic_store_scratch)
        smallest = std::min<uint8_t>(smallest, intr.src[0].ssa->bit_size);
    }
  return smallest;
}

// What SPIR-V of the kernel execution model cannot take as it comes: memory accesses wider than their alignment,
// bit counts of other widths, scratch of mixed element sizes and vectors above four components.
void lower_kernel(nir_shader* nir) {
  nir_pass(nir, nir_lower_mem_access_bit_sizes,
           nir_mem_access_bit_size_options{.callback = memory_access_size,
                                           .modes = nir_variable_mode(nir_var_all & ~nir_var_function_temp),
                                           .reserved_flag = true});
  nir_pass(nir, nir_lower_bit_size, bit_count_size);
  const uint8_t scratch_bits = smallest_scratch_bit_size(nir);
  nir_pass(nir, nir_lower_mem_access_bit_sizes,
           nir_mem_access_bit_size_options{.callback = scratch_access_size,
                                           .modes = nir_var_function_temp,
                                           .reserved_flag = true,
                                           .callback_data = &scratch_bits});
  constexpr unsigned widest_alu = 4;
  nir_pass(nir, nir_lower_alu_width, [](const nir_alu_instr&) { return widest_alu; });
  nir_pass(nir, nir_lower_wide_vector_srcs);
}

}  // namespace

void zarn_shader_create(zarn_screen* screen, zarn_shader* zs) {
  nir_shader* nir = zs->nir;
  const gl_shader_stage stage = nir->info.stage;
  const VkPhysicalDeviceFeatures& features = screen->info.feats.features;

  if (stage == VORL_SHADER_KERNEL) lower_kernel(nir);
  nir_pass(nir, nir_lower_io_to_scalar, nir_var_shader_in | nir_var_shader_out, nullptr);
  // GL dispatches have no base workgroup: the bases that the front end leaves read zero.
  const nir_lower_compute_system_values_options no_bases;
  if (stage == VORL_SHADER_COMPUTE) nir_pass(nir, nir_lower_compute_system_values, &no_bases);
  zarn_optimize_nir(nir, nullptr, true);
  nir_run_instruction_pass<nir_deref_instr>(nir, nir_metadata_control_flow, clamp_constant_index);
  zarn_flatten_sampler_arrays(nir);
  if (has_handle_io(nir)) zarn_lower_bindless_io(nir);
  nir_shader_gather_info(nir, nir_entrypoint_impl(nir));
  instruction_scan{*zs, nir, *screen}.run();
  nir_pass(nir, nir_opt_vectorize_alu, nullptr);
  const bool restored_io = nir->info.io_lowered && stage != VORL_SHADER_COMPUTE && stage != VORL_SHADER_KERNEL;
  if (restored_io) restore_io_variables(*zs, nir);

  if (is_graphics(stage)) zarn_add_gfx_push_constant_block(nir);
  if (stage == VORL_SHADER_TESS_CTRL || stage == VORL_SHADER_TESS_EVAL)
    nir_pass(nir, nir_split_io_arrays_to_elements, false);
  bool point_size_explicit = false;
  const unsigned generic_locations = screen->caps.max_varyings,
                 patch_locations = screen->caps.max_shader_patch_varyings;
  if (stage <= VORL_SHADER_GEOMETRY) {
    point_size_explicit = has_explicit_point_size(nir);
    if (nir->info.separate_shader) {
      if (stage != VORL_SHADER_VERTEX)
        zarn_assign_separate_io_locations(nir, nir_var_shader_in, generic_locations, patch_locations);
      zarn_assign_separate_io_locations(nir, nir_var_shader_out, generic_locations, patch_locations);
    }
  } else if (stage == VORL_SHADER_FRAGMENT) {
    zs->flat_input_mask = flat_inputs(nir);
    if (nir->info.separate_shader)
      zarn_assign_separate_io_locations(nir, nir_var_shader_in, generic_locations, patch_locations);
  }

  if (stage == VORL_SHADER_VERTEX) {
    if (nir->info.system_values_read.test(SYSTEM_VALUE_BASE_VERTEX))
      nir_run_intrinsic_pass(nir, nir_metadata_control_flow, lower_base_vertex);
    // Without draw parameters the device has no base instance to subtract, and GL then draws from instance 0.
    if (screen->caps.shader_draw_parameters) nir_run_intrinsic_pass(nir, nir_metadata_control_flow, lower_instance_id);
  }
  nir_pass(nir, scalarize_bitfields);
  if (!features.shaderStorageImageMultisample) zarn_lower_ms_images(nir);
  nir_pass(nir, nir_lower_frexp);
  if (screen->need_2D_zs) zarn_lower_1d_shadow(*screen, nir);
  lower_subgroups(*screen, nir);

  zarn_optimize_nir(nir, nullptr, true);
  nir_pass(nir, nir_remove_dead_variables, nir_var_function_temp, nullptr);
  nir_pass(nir, nir_lower_discard_if, nir_lower_demote_if_to_branch | nir_lower_terminate_if_to_branch);

  const bool needs_size = zarn_scan_buffer_usage(*zs, nir);
  if (nir->info.num_ubos || nir->info.num_ssbos) zarn_merge_buffer_blocks(*zs, nir, needs_size);
  // A shader whose uniforms may be inlined is rewritten per variant, after inlining; every variant then does it.
  zs->needs_inlining = screen->driconf.inline_uniforms || nir->info.num_inlinable_uniforms;
  if (!zs->needs_inlining) zarn_lower_buffer_access(*screen, *zs, nir);

  zarn_bindless_vars bindless{};
  for (nir_variable& var : nir->variables_of(nir_var_shader_in | nir_var_shader_out)) var.data.explicit_xfb_stride = 0;
  zarn_optimize_nir(nir, nullptr, true);
  zarn_remove_unused_io_variables(nir);
  if (stage == VORL_SHADER_VERTEX) record_input_types(*zs, *nir);
  zarn_assign_descriptor_bindings(*zs, *nir, *screen, &bindless);
  if (zarn_lower_bindless(nir, bindless, screen->desc_set_id[ZARN_DESCRIPTOR_BINDLESS])) {
    nir_fixup_deref_modes(nir);
    nir_pass(nir, nir_remove_dead_variables, nir_var_shader_temp, nullptr);
    zarn_optimize_nir(nir, nullptr, true);
    zs->uses_bindless = true;
  }
  if (!features.shaderInt64 || !features.shaderFloat64) zarn_split_64bit_temporaries(nir, features.shaderInt64);
  if (stage != VORL_SHADER_KERNEL) zarn_rewrite_tex_result_types(nir, zs);
  // Graphics variants of optimal keys cannot name the samplers that GL magnifies up to half a level: every variant
  // reads them from the draw's push constants.
  if (screen->optimal_keys && is_graphics(stage)) nir_pass(nir, zarn_lower_half_lod_magnification_at_draw);
  if (!nir->info.internal)
    for (nir_variable& var : nir->variables_of(nir_var_shader_out)) var.data.explicit_xfb_buffer = 0;
  if (nir->xfb_info && !nir->xfb_info->outputs.empty() && nir->info.outputs_written) {
    zarn_decorate_xfb_outputs(*zs, nir, point_size_explicit);
    // Capture copies are outputs of their own, at slots of their own: they take the locations of their slots as the
    // other outputs did, since a stage that is not linked with a next one keeps these.
    if (nir->info.separate_shader || restored_io)
      zarn_assign_separate_io_locations(nir, nir_var_shader_out,
                                        nir->info.separate_shader ? generic_locations : zarn_all_generic_locations,
                                        nir->info.separate_shader ? patch_locations : zarn_unlinked_patch_locations);
  }
  // A separate stage does not know what the next one reads; without maintenance4 an output wider than its input is
  // refused, so there only a link mends the two.
  if (nir->info.separate_shader && screen->info.KHR_maintenance4_feats.maintenance4 &&
      (stage == VORL_SHADER_VERTEX || stage == VORL_SHADER_TESS_EVAL || stage == VORL_SHADER_GEOMETRY))
    zarn_widen_separate_outputs(nir);

  // The shader's info stays the front end's, which context threads read while this runs on the compile queue;
  // variants take theirs from the serialised NIR.
  zarn_shader_serialize(nir, zs->serialized);
}

}  // namespace brelind
