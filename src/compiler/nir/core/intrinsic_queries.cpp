/*
 * Answers questions about NIR intrinsics, varying slots and resource handles, and makes a few
 * in-place changes that rest on the answers. The queries combine the per-opcode table
 * nir_intrinsic_infos with switches over opcodes for facts such as source positions, so a new I/O
 * opcode may need an entry in several switches. Changing an opcode goes through
 * nir_intrinsic_change_op, which carries constant indices over by kind because their slots differ
 * between opcodes. Dropping a varying joins the fixed-function and transform feedback queries to
 * decide whether the store can go or must only be marked. No state is kept between calls.
 */
#include "compiler/nir/core/intrinsic_queries.h"

#include "compiler/nir/core/value_queries.h"

namespace brelind {
namespace {

// Both flags are needed: an intrinsic that may be reordered but not eliminated does not count as
// pure.
bool is_pure(nir_intrinsic_op op) {
  return nir_intrinsic_infos[op].can_eliminate && nir_intrinsic_infos[op].can_reorder;
}

// The value that a mov or vecN merely copies, or null.
nir_def* copied_value(const nir_alu_instr& alu) {
  // Source 0 fixes the candidate, and every result component i must then be component i of that
  // same value. So vec2(a.x, a.y) gives a, while vec2(a.y, a.x) and vec2(a.x, b.y) give null. A
  // result narrower than the value still matches, as with a mov of the first two components of a
  // vec4.
  nir_def* value = alu.src[0].ssa;
  if (!nir_op_is_vec_or_mov(alu.op)) return nullptr;
  for (unsigned i = 0; i < alu.def.num_components; i++)
    if ((alu.op == nir_op_mov ? alu.src[0].scalar(i) : alu.src[i].scalar(0)) != nir_scalar{value, i}) return nullptr;
  return value;
}

// Folds the slots into one 64-bit mask. At least one slot is required, since a fold over | has no
// value for an empty pack.
template <typename... Slots>
constexpr uint64_t slot_set(Slots... slots) {
  return (slot_bit(slots) | ...);
}

constexpr uint64_t clip_and_cull_slots =
    slot_set(VARYING_SLOT_CLIP_DIST0, VARYING_SLOT_CLIP_DIST1, VARYING_SLOT_CULL_DIST0, VARYING_SLOT_CULL_DIST1);
constexpr uint64_t tess_level_slots = slot_set(VARYING_SLOT_TESS_LEVEL_OUTER, VARYING_SLOT_TESS_LEVEL_INNER);

}  // namespace

unsigned nir_intrinsic_src_components(const nir_intrinsic_instr* instr, unsigned index) {
  // The table entry has three cases: a positive count is fixed, 0 defers to the instruction's
  // num_components, and a negative one takes the size of the value in use. In the last case the
  // source must already be set.
  const int components = instr->info().src_components[index];
  return components > 0 ? components : components == 0 ? instr->num_components : instr->src[index].ssa->num_components;
}

unsigned nir_intrinsic_result_num_components(const nir_intrinsic_instr* instr) {
  const nir_intrinsic_info& info = instr->info();
  return !info.has_dest ? 0 : info.dest_components ? info.dest_components : instr->num_components;
}

// Gives nir_type_invalid where neither the deref, the src_type index nor the role as an offset
// settles the type. The offset position is -1 for intrinsics without one, which matches no real
// source index.
nir_alu_type nir_intrinsic_src_alu_type(const nir_intrinsic_instr* instr, unsigned index) {
  if (instr->intrinsic == nir_intrinsic_store_deref && index == 1)
    return nir_alu_type_for_glsl_base_type(instr->deref()->type->base_type);
  if (instr->intrinsic == nir_intrinsic_store_output && index == 0) return instr->src_type();
  return int(index) == nir_io_offset_src_index(instr) ? nir_type_int : nir_type_invalid;
}

nir_alu_type nir_intrinsic_result_alu_type(const nir_intrinsic_instr* instr) {
  switch (instr->intrinsic) {
    case nir_intrinsic_load_deref: return nir_alu_type_for_glsl_base_type(instr->deref()->type->base_type);
    case nir_intrinsic_load_input:
    case nir_intrinsic_load_per_primitive_input:
    case nir_intrinsic_load_uniform: return instr->dest_type();
    default: return nir_type_invalid;
  }
}

// Matches indices by kind, not by slot, because two opcodes may keep the same kind in different
// slots. Kinds that dest lacks are dropped, and kinds that src lacks keep their value in dest.
void nir_intrinsic_copy_const_indices(nir_intrinsic_instr* dest, const nir_intrinsic_instr* src) {
  const nir_intrinsic_info& info = src->info();
  for (unsigned slot = 0; slot < info.num_indices; slot++)
    if (dest->has_index(info.indices[slot]))
      dest->const_index[dest->index_slot(info.indices[slot])] = src->const_index[slot];
}

void nir_intrinsic_change_op(nir_intrinsic_instr* instr, nir_intrinsic_op op) {
  // The source array is kept as it is, so the new opcode must take the same number of sources.
  assert(nir_intrinsic_infos[op].num_srcs == instr->src.size());
  // Only the opcode and the indices of this temporary are filled in, which is all that the copy
  // below reads: the old opcode says which kind each old slot held. Clearing the live indices
  // first leaves 0 in kinds that the old opcode did not have.
  nir_intrinsic_instr old;
  old.intrinsic = std::exchange(instr->intrinsic, op);
  old.const_index = std::exchange(instr->const_index, {});
  nir_intrinsic_copy_const_indices(instr, &old);
}

bool nir_intrinsic_is_reorderable(const nir_intrinsic_instr* instr) {
  // Volatile is tested first so that it wins when both access bits are set.
  if (instr->has_access() && (instr->access() & ACCESS_VOLATILE)) return false;
  if (instr->has_access() && (instr->access() & ACCESS_CAN_REORDER)) return true;
  if (instr->intrinsic != nir_intrinsic_load_deref) return is_pure(instr->intrinsic);

  const nir_deref_instr* deref = instr->deref();
  // Without a possible system value, every mode the deref may have must be read-only; one writable
  // mode is enough to refuse.
  if (!deref->mode_may_be(nir_var_system_value)) return deref->mode_must_be(nir_var_read_only_modes);
  const nir_variable* var = deref->root_variable();
  // A cast on the way to the root hides which system value is read, so the answer is the cautious
  // one.
  if (!var) return false;
  const nir_intrinsic_op load = nir_intrinsic_for_system_value(var->data.location);
  // A system value with no intrinsic of its own counts as reorderable; otherwise the purity of its
  // load intrinsic decides.
  return load == nir_num_intrinsics || is_pure(load);
}

void nir_rewrite_image_intrinsic(nir_intrinsic_instr* instr, nir_def* handle, bool bindless) {
  // The three families list the same operations in the same order, one after another.
  constexpr int family_size = nir_intrinsic_image_load - nir_intrinsic_image_deref_load;
  // Guards the opcode arithmetic below: an operation added to one family only would shift this
  // distance and stop the build.
  static_assert(nir_intrinsic_bindless_image_samples_identical - nir_intrinsic_image_deref_samples_identical ==
                2 * family_size);
  assert(instr->intrinsic >= nir_intrinsic_image_deref_load && instr->intrinsic < nir_intrinsic_image_load);

  // One family further on is the plain image form, two is the bindless form. Sources are untouched
  // by this, so source 0 is still the deref that the next lines read.
  nir_intrinsic_change_op(instr, nir_intrinsic_op(instr->intrinsic + (bindless ? 2 : 1) * family_size));
  // The variable's format and access must be saved now, as the deref is lost to the instruction
  // once source 0 is rewritten. A format already on the instruction takes precedence, while access
  // bits are merged. Behind a cast there is no variable and both stay as they were.
  if (const nir_variable* var = instr->deref()->root_variable()) {
    if (instr->format() == PIPE_FORMAT_NONE) instr->set_format(var->data.image_format);
    instr->set_access(instr->access() | var->data.access);
  }
  // The source has to be on a use list here, so the instruction must be in a block.
  nir_src_rewrite(&instr->src[0], handle);
}

nir_src* nir_get_shader_call_payload_src(const nir_intrinsic_instr* call) {
  constexpr unsigned trace_payload = 10, callable_payload = 1;
  switch (call->intrinsic) {
    case nir_intrinsic_trace_ray:
    case nir_intrinsic_rt_trace_ray: return &call->src[trace_payload];
    case nir_intrinsic_execute_callable:
    case nir_intrinsic_rt_execute_callable: return &call->src[callable_payload];
    default: assert(!"not a shader call"); return nullptr;
  }
}

// Works in two stages: first up a chain of derefs to a variable, then, if the chain ends in
// something else, back through copies and descriptor intrinsics to a constant or a binding. A
// failure anywhere returns a fresh result, so partly collected indices do not leak out.
nir_binding nir_chase_binding(nir_def* resource) {
  nir_binding result;
  auto found = [&](unsigned desc_set, unsigned binding) {
    result.success = true;
    result.desc_set = desc_set;
    result.binding = binding;
    return result;
  };

  if (auto* leaf = resource->as<nir_deref_instr>()) {
    const glsl_type* element = glsl_type_strip_arrays(leaf->type);
    while (auto* deref = resource->as<nir_deref_instr>()) {
      if (deref->deref_type == nir_deref_type_var) {
        result.var = deref->var;
        return found(deref->var->data.descriptor_set, deref->var->data.binding);
      }
      // Indices are recorded only for arrays of samplers and images. The walk starts at the leaf,
      // so for tex[i][j] the order is j, then i.
      if (deref->deref_type == nir_deref_type_array && (element->is_sampler() || element->is_image())) {
        // More array levels than the result can hold means failure, not a truncated list.
        if (result.num_indices == result.indices.size()) return {};
        result.indices[result.num_indices++] = deref->array_index.ssa;
      }
      resource = deref->parent.ssa;
    }
  }

  while (resource) {
    // A bare constant is taken as a binding in set 0: the value 3 gives set 0, binding 3.
    if (resource->is_const()) return found(0, resource->const_uint());
    if (auto* alu = resource->as<nir_alu_instr>()) {
      // Becomes null when the ALU instruction does more than copy, which ends the loop.
      resource = copied_value(*alu);
    } else if (auto* first = resource->as(nir_intrinsic_read_first_invocation)) {
      result.read_first_invocation = true;
      resource = first->src[0].ssa;
    } else if (auto* descriptor = resource->as(nir_intrinsic_load_vulkan_descriptor)) {
      resource = descriptor->src[0].ssa;
    } else if (auto* index = resource->as(nir_intrinsic_vulkan_resource_index)) {
      // Replaces any indices gathered from derefs above.
      result.num_indices = 1;
      result.indices[0] = index->src[0].ssa;
      return found(index->desc_set(), index->binding());
    } else if (auto* handle = resource->as(nir_intrinsic_resource_intel)) {
      result.num_indices = 2;
      result.indices[0] = handle->src[0].ssa;
      result.indices[1] = handle->src[1].ssa;
      return found(handle->desc_set(), handle->binding());
    } else {
      break;
    }
  }
  return {};
}

nir_variable* nir_get_binding_variable(const nir_shader* shader, const nir_binding& binding) {
  if (!binding.success || binding.var) return binding.var;
  nir_variable* match = nullptr;
  for (nir_variable& var : shader->variables_of(nir_var_mem_ubo | nir_var_mem_ssbo)) {
    if (var.data.descriptor_set != binding.desc_set || var.data.binding != binding.binding) continue;
    // Two variables may share a set and binding; the choice would then be arbitrary, so none is
    // returned.
    if (match) return nullptr;
    match = &var;
  }
  return match;
}

// Tells whether the outermost array level of the variable counts vertices, primitives or views
// instead of belonging to its own type. The order of the tests matters: patch variables are ruled
// out first, and per-view ones are accepted for any stage.
bool nir_is_arrayed_io(const nir_variable* var, gl_shader_stage stage) {
  const nir_variable_data& data = var->data;
  if (data.patch || !var->type->is_array()) return false;
  if (data.per_view) return true;
  if (stage == VORL_SHADER_MESH && data.location == VARYING_SLOT_PRIMITIVE_INDICES) return data.per_primitive;
  // The range test relies on the enum order, with the tessellation stages and geometry adjacent.
  if (data.mode == nir_var_shader_in)
    return data.per_vertex || (stage >= VORL_SHADER_TESS_CTRL && stage <= VORL_SHADER_GEOMETRY);
  return data.mode == nir_var_shader_out && (stage == VORL_SHADER_TESS_CTRL || stage == VORL_SHADER_MESH);
}

nir_variable_mode nir_io_intrinsic_mode(const nir_intrinsic_instr* instr) {
  switch (instr->intrinsic) {
    case nir_intrinsic_load_input:
    case nir_intrinsic_load_per_primitive_input:
    case nir_intrinsic_load_per_vertex_input:
    case nir_intrinsic_load_input_vertex:
    case nir_intrinsic_load_interpolated_input:
    case nir_intrinsic_load_fs_input_interp_deltas:
    case nir_intrinsic_load_coefficients_orx: return nir_var_shader_in;
    // Whatever has I/O semantics and is not listed above counts as an output, so a new input load
    // has to be added to the list.
    default: return instr->has_io_semantics() ? nir_var_shader_out : nir_var_none;
  }
}

int nir_io_offset_src_index(const nir_intrinsic_instr* instr) {
  // With I/O semantics the offset is the last source, so three sources give 2. The cases below
  // cover intrinsics without them, where a buffer or a stored value ahead of the offset pushes it
  // back by one each; store_ssbo has both.
  if (instr->has_io_semantics()) return int(instr->src.size()) - 1;
  switch (instr->intrinsic) {
    case nir_intrinsic_load_uniform:
    case nir_intrinsic_load_push_constant:
    case nir_intrinsic_load_constant:
    case nir_intrinsic_load_kernel_input:
    case nir_intrinsic_load_scratch:
    case nir_intrinsic_load_shared:
    case nir_intrinsic_load_task_payload:
    case nir_intrinsic_load_global:
    case nir_intrinsic_load_global_2x32:
    case nir_intrinsic_load_global_constant:
    case nir_intrinsic_global_atomic:
    case nir_intrinsic_global_atomic_2x32:
    case nir_intrinsic_global_atomic_swap:
    case nir_intrinsic_global_atomic_swap_2x32:
    case nir_intrinsic_shared_atomic:
    case nir_intrinsic_shared_atomic_swap:
    case nir_intrinsic_task_payload_atomic:
    case nir_intrinsic_task_payload_atomic_swap: return 0;
    case nir_intrinsic_load_ubo_vec4:
    case nir_intrinsic_load_ubo:
    case nir_intrinsic_load_ssbo:
    case nir_intrinsic_ssbo_atomic:
    case nir_intrinsic_ssbo_atomic_swap:
    case nir_intrinsic_load_smem_amd:
    case nir_intrinsic_ldc_nv:
    case nir_intrinsic_ldcx_nv:
    case nir_intrinsic_store_shared:
    case nir_intrinsic_store_task_payload:
    case nir_intrinsic_store_scratch:
    case nir_intrinsic_store_global:
    case nir_intrinsic_store_global_2x32: return 1;
    case nir_intrinsic_store_ssbo: return 2;
    default: return -1;
  }
}

nir_src* nir_io_offset_src(const nir_intrinsic_instr* instr) {
  const int index = nir_io_offset_src_index(instr);
  return index < 0 ? nullptr : &instr->src[index];
}

// Loads have the index first; in stores the written value comes before it.
nir_src* nir_io_arrayed_index_src(const nir_intrinsic_instr* instr) {
  switch (instr->intrinsic) {
    case nir_intrinsic_load_per_vertex_input:
    case nir_intrinsic_load_per_vertex_output:
    case nir_intrinsic_load_per_primitive_output:
    case nir_intrinsic_load_per_view_output: return &instr->src[0];
    case nir_intrinsic_store_per_vertex_output:
    case nir_intrinsic_store_per_primitive_output:
    case nir_intrinsic_store_per_view_output: return &instr->src[1];
    default: return nullptr;
  }
}

bool nir_varying_slot_is_fixed_function_output(unsigned slot, gl_shader_stage next_stage) {
  constexpr uint64_t to_rasterizer =
      clip_and_cull_slots | tess_level_slots |
      slot_set(VARYING_SLOT_POS, VARYING_SLOT_PSIZ, VARYING_SLOT_EDGE, VARYING_SLOT_CLIP_VERTEX, VARYING_SLOT_LAYER,
               VARYING_SLOT_VIEWPORT, VARYING_SLOT_PRIMITIVE_SHADING_RATE, VARYING_SLOT_VIEW_INDEX,
               VARYING_SLOT_VIEWPORT_MASK);
  constexpr uint64_t to_tessellator =
      tess_level_slots | slot_set(VARYING_SLOT_BOUNDING_BOX0, VARYING_SLOT_BOUNDING_BOX1);
  // Leaves before the mask tests, which can only represent slots 0 to 63.
  if (slot >= VARYING_SLOT_VAR0) return false;
  switch (next_stage) {
    case VORL_SHADER_FRAGMENT: return to_rasterizer & slot_bit(slot);
    case VORL_SHADER_TESS_EVAL: return to_tessellator & slot_bit(slot);
    case VORL_SHADER_MESH: return slot == VARYING_SLOT_TASK_COUNT;
    // Here a slot counts if either the rasterizer or the tessellator would consume it.
    case VORL_SHADER_NONE: return (to_rasterizer | to_tessellator) & slot_bit(slot);
    default: return false;
  }
}

// Being a varying does not exclude fixed-function use: VARYING_SLOT_LAYER before a fragment shader
// is both, which is why nir_remove_varying asks about the two separately.
bool nir_slot_is_varying(unsigned slot, gl_shader_stage next_stage) {
  constexpr uint64_t always =
      clip_and_cull_slots | tess_level_slots | bit_range64(VARYING_SLOT_TEX0, 8) |
      slot_set(VARYING_SLOT_COL0, VARYING_SLOT_COL1, VARYING_SLOT_FOGC, VARYING_SLOT_BFC0, VARYING_SLOT_BFC1,
               VARYING_SLOT_PNTC, VARYING_SLOT_PRIMITIVE_ID, VARYING_SLOT_LAYER, VARYING_SLOT_VIEWPORT);
  switch (slot) {
    case VARYING_SLOT_POS:
    case VARYING_SLOT_CLIP_VERTEX: return next_stage <= VORL_SHADER_GEOMETRY;
    case VARYING_SLOT_VIEW_INDEX: return next_stage == VORL_SHADER_FRAGMENT || next_stage == VORL_SHADER_NONE;
    default: return slot >= VARYING_SLOT_VAR0 || (always & slot_bit(slot));
  }
}

unsigned nir_instr_xfb_write_mask(const nir_intrinsic_instr* store) {
  if (!store->has_io_xfb()) return 0;
  // Shifts the mask from the store's own components to those of the slot: mask 0b11 at component 2
  // becomes 0b1100.
  const unsigned written = store->write_mask() << store->component();
  unsigned captured = 0;
  for (unsigned component : set_bits(written & nir_all_components(4))) {
    // Each index holds two entries: components 0 and 1 are in io_xfb, 2 and 3 in io_xfb2. An entry
    // describes a run that starts at its component, so a count of 3 at component 0 covers 0b111.
    const nir_io_xfb xfb = component < 2 ? store->io_xfb() : store->io_xfb2();
    captured |= bit_range(component, xfb.out[component % 2].num_components);
  }
  // A run can span components that this store does not write, so they are masked off again.
  return captured & written;
}

// Returns true if the store was removed. It is then out of its block, so a caller walking the
// block must have fetched the next instruction beforehand.
bool nir_remove_varying(nir_intrinsic_instr* store, gl_shader_stage next_stage) {
  nir_io_semantics semantics = store->io_semantics();
  const bool feeds_fixed_function =
      !semantics.no_sysval_output && nir_varying_slot_is_fixed_function_output(semantics.location, next_stage);
  if (!feeds_fixed_function && !nir_instr_xfb_write_mask(store)) {
    nir_instr_remove(store);
    return true;
  }
  // The store still feeds fixed function or transform feedback, so it stays and is only marked as
  // not read by the next stage. The semantics are a decoded copy and must be written back.
  semantics.no_varying = true;
  store->set_io_semantics(semantics);
  return false;
}

}  // namespace brelind
