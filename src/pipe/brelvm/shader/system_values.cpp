/*
 * Answers the intrinsics for system values from what the caller put into the translation's
 * parameters. One table pairs each intrinsic with its value and with whether all lanes share it,
 * and both public functions look there. A few values are derived instead of looked up, and
 * compute_system_value() tries those first. The result is then fitted to the width that the
 * instruction asks for.
 */
#include "pipe/brelvm/shader/system_values.h"

namespace brelind {
namespace {

using sysvals = brelvm_system_values;

// Views a field as a list of components, so that the table can treat single values and arrays
// alike. The span points into the caller's parameters and copies nothing.
template <auto Member>
std::span<const jit_value> member(const sysvals& values) {
  if constexpr (std::is_same_v<decltype(Member), jit_value sysvals::*>)
    return {&(values.*Member), 1};
  else
    return values.*Member;
}

// Gives no components, yet the intrinsic still counts as handled, unlike one that the table lacks.
std::span<const jit_value> zeros(const sysvals&) { return {}; }

// Based on bool so that a table entry answers brelvm_is_uniform_system_value() directly.
enum sharing : bool { per_lane, uniform };

// A new entry may be `uniform` only if no lane can differ, since that is passed on to callers as a
// fact. Both forms of the tessellation coordinate share a field and so give the same number of
// components.
constexpr struct system_value {
  nir_intrinsic_op op;
  sharing is_uniform;
  std::span<const jit_value> (*get)(const sysvals&);
} system_values[] = {
    {nir_intrinsic_load_vertex_id, per_lane, member<&sysvals::vertex_id>},
    {nir_intrinsic_load_vertex_id_zero_base, per_lane, member<&sysvals::vertex_id_nobase>},
    {nir_intrinsic_load_primitive_id, per_lane, member<&sysvals::prim_id>},
    {nir_intrinsic_load_invocation_id, per_lane, member<&sysvals::invocation_id>},
    {nir_intrinsic_load_sample_mask_in, per_lane, member<&sysvals::sample_mask_in>},
    {nir_intrinsic_load_tess_coord, per_lane, member<&sysvals::tess_coord>},
    {nir_intrinsic_load_tess_coord_xy, per_lane, member<&sysvals::tess_coord>},
    {nir_intrinsic_load_local_invocation_id, per_lane, member<&sysvals::thread_id>},
    {nir_intrinsic_load_instance_id, uniform, member<&sysvals::instance_id>},
    {nir_intrinsic_load_base_instance, uniform, member<&sysvals::base_instance>},
    {nir_intrinsic_load_base_vertex, uniform, member<&sysvals::basevertex>},
    {nir_intrinsic_load_first_vertex, uniform, member<&sysvals::firstvertex>},
    {nir_intrinsic_load_draw_id, uniform, member<&sysvals::draw_id>},
    {nir_intrinsic_load_view_index, uniform, member<&sysvals::view_index>},
    {nir_intrinsic_load_patch_vertices_in, uniform, member<&sysvals::vertices_in>},
    {nir_intrinsic_load_tess_level_outer, uniform, member<&sysvals::tess_outer>},
    {nir_intrinsic_load_tess_level_inner, uniform, member<&sysvals::tess_inner>},
    {nir_intrinsic_load_front_face, uniform, member<&sysvals::front_facing>},
    {nir_intrinsic_load_sample_id, uniform, member<&sysvals::sample_id>},
    {nir_intrinsic_load_sample_pos, uniform, member<&sysvals::sample_pos>},
    {nir_intrinsic_load_workgroup_id, uniform, member<&sysvals::block_id>},
    {nir_intrinsic_load_num_workgroups, uniform, member<&sysvals::grid_size>},
    {nir_intrinsic_load_workgroup_size, uniform, member<&sysvals::block_size>},
    {nir_intrinsic_load_work_dim, uniform, member<&sysvals::work_dim>},
    {nir_intrinsic_load_subgroup_id, uniform, member<&sysvals::subgroup_id>},
    {nir_intrinsic_load_num_subgroups, uniform, member<&sysvals::num_subgroups>},
    {nir_intrinsic_load_base_workgroup_id, uniform, zeros},
    {nir_intrinsic_load_base_global_invocation_id, uniform, zeros},
};

// Null for an intrinsic that the table does not list.
const system_value* find_system_value(nir_intrinsic_op op) {
  const auto found = std::ranges::find(system_values, op, &system_value::op);
  return found == std::end(system_values) ? nullptr : found;
}

// Returns the values as the caller supplied them, of whatever width. An empty result means that
// the intrinsic is not handled.
brelvm_emitted compute_system_value(const brelvm_nir_context& ctx, nir_intrinsic_op op) {
  const sysvals& given = ctx.params.system_values;
  const auto &id = given.thread_id, &size = given.block_size;
  switch (op) {
    case nir_intrinsic_load_helper_invocation:
    // Helper lanes are those that the caller's mask leaves out, so `params.mask` must be set
    // wherever these intrinsics can occur.
    case nir_intrinsic_is_helper_invocation: return {{~ctx.params.mask->value()}};
    case nir_intrinsic_load_local_invocation_index:
      // Without an invocation id there is nothing to derive the index from.
      if (!id[0].exists()) return {};
      // x runs fastest, then y. In a workgroup 4 wide and 2 high, id (1, 1, 2) gives (2 * 2 + 1) *
      // 4 + 1 = 21.
      return {{(id[2] * size[1] + id[1]) * size[0] + id[0]}};
    default: break;
  }
  const system_value* value = find_system_value(op);
  if (!value) return {};
  const std::span<const jit_value> components = value->get(given);
  return brelvm_components(components.begin(), components.end());
}

}  // namespace

// Derived values are not in the table, so they count as differing by lane.
bool brelvm_is_uniform_system_value(nir_intrinsic_op op) {
  const system_value* value = find_system_value(op);
  return value && value->is_uniform;
}

brelvm_emitted brelvm_emit_system_value(brelvm_nir_context& ctx, const nir_intrinsic_instr& instr) {
  brelvm_emitted result = compute_system_value(ctx, instr.intrinsic);
  if (!result) return result;
  const unsigned bits = instr.def.bit_size;
  for (jit_value& component : *result) {
    // Values that the caller did not supply are passed on as nonexistent.
    if (!component.exists()) continue;
    // Bit 0 of the allowed sizes marks a boolean result. Any nonzero value then becomes all ones
    // at the destination's width, whatever form the caller gave it in. Other values are only
    // resized, as unsigned bits, and stay untouched if their width already fits.
    if (instr.info().dest_bit_sizes & 1)
      component = (component != 0).to_mask(bits);
    else if (component.width() != bits)
      component = component.as_uint().to_width(bits);
  }
  return result;
}

}  // namespace brelind
