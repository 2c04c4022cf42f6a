/*
 * Rewrites, in one walk over the intrinsics, reads through system-value derefs into load
 * intrinsics or arithmetic on them, and adapts some loads that are already intrinsics to the
 * compiler options. lower_intrinsic hands deref reads to lower_read, which settles explicit
 * interpolation, mesh view indices and indexing, and leaves the choice of load for a location to
 * load_variable. The variables are unlinked only after the walk, since each read finds its
 * location through its variable.
 */
#include "compiler/nir/lower/variables/system_values.h"

#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"

namespace brelind {

namespace {

struct barycentric_value {
  gl_system_value location;
  nir_intrinsic_op load;
  glsl_interp_mode mode;
};

// Perspective and linear forms share their load intrinsics, so only the mode tells them apart.
constexpr barycentric_value barycentric_values[] = {
    {SYSTEM_VALUE_BARYCENTRIC_PERSP_PIXEL, nir_intrinsic_load_barycentric_pixel, INTERP_MODE_SMOOTH},
    {SYSTEM_VALUE_BARYCENTRIC_PERSP_SAMPLE, nir_intrinsic_load_barycentric_sample, INTERP_MODE_SMOOTH},
    {SYSTEM_VALUE_BARYCENTRIC_PERSP_CENTROID, nir_intrinsic_load_barycentric_centroid, INTERP_MODE_SMOOTH},
    {SYSTEM_VALUE_BARYCENTRIC_LINEAR_PIXEL, nir_intrinsic_load_barycentric_pixel, INTERP_MODE_NOPERSPECTIVE},
    {SYSTEM_VALUE_BARYCENTRIC_LINEAR_SAMPLE, nir_intrinsic_load_barycentric_sample, INTERP_MODE_NOPERSPECTIVE},
    {SYSTEM_VALUE_BARYCENTRIC_LINEAR_CENTROID, nir_intrinsic_load_barycentric_centroid, INTERP_MODE_NOPERSPECTIVE},
    {SYSTEM_VALUE_BARYCENTRIC_PULL_MODEL, nir_intrinsic_load_barycentric_model, INTERP_MODE_NONE},
};

// Every location but the perspective one yields the linear mode, so this suits only the two
// barycentric coordinate variables.
nir_intrinsic_args barycentric_coord_args(const nir_variable& var) {
  const bool is_perspective = var.data.location == SYSTEM_VALUE_BARYCENTRIC_PERSP_COORD;
  return {.interp_mode = is_perspective ? INTERP_MODE_SMOOTH : INTERP_MODE_NOPERSPECTIVE};
}

// Whether an index picks a component of one load: of a vector, or of the tessellation levels, which come as one
// vector though their variables are arrays.
bool is_indexed_by_component(const nir_variable& var) {
  return glsl_type_is_vector_or_scalar(var.type) || var.data.location == SYSTEM_VALUE_TESS_LEVEL_INNER ||
         var.data.location == SYSTEM_VALUE_TESS_LEVEL_OUTER;
}

// Loads the variable as a whole. The component count comes from the variable's type and not from
// the read, because a read of one component of a vec3 still needs all three loaded for the caller
// to extract from.
nir_def* load_variable(nir_builder& b, const nir_variable& var, const nir_intrinsic_instr& load) {
  const unsigned bit_size = load.def.bit_size;
  const nir_intrinsic_args shape = {.components = glsl_type_strip_arrays(var.type)->vector_elements,
                                    .bit_size = bit_size};
  for (const auto& [location, op, mode] : barycentric_values)
    if (location == var.data.location) return &b.intrinsic(op, {}, {.interp_mode = mode})->def;

  switch (var.data.location) {
    // The instance id counts from zero in each draw while the index includes the base: id 2 with
    // base 10 gives 12.
    case SYSTEM_VALUE_INSTANCE_INDEX: return b.iadd(b.load_instance_id(), b.load_base_instance());
    case SYSTEM_VALUE_GLOBAL_INVOCATION_ID:
      return b.iadd(b.load_global_invocation_id(shape), b.load_base_global_invocation_id(shape));
    case SYSTEM_VALUE_WORKGROUP_ID:
      // This load is built without the requested shape, so it is converted to the read's bit size
      // before the addition, whose operands must agree in width.
      return b.iadd(b.u2u(b.load_workgroup_id(), bit_size), b.load_base_workgroup_id(shape));
    case SYSTEM_VALUE_HELPER_INVOCATION:
      // A volatile read asks for the state at this point, which a demote earlier in the shader can
      // have changed. Other reads take the generic load below.
      if (load.access() & ACCESS_VOLATILE) return b.is_helper_invocation();
      break;
    case SYSTEM_VALUE_DEVICE_INDEX:
      if (b.options().lower_device_index_to_zero) return b.imm_int(0);
      break;
    case SYSTEM_VALUE_BARYCENTRIC_PERSP_COORD:
    case SYSTEM_VALUE_BARYCENTRIC_LINEAR_COORD:
      // Sample qualification wins over centroid, and a variable with neither is interpolated at
      // the pixel.
      if (var.data.sample) return b.load_barycentric_coord_sample(barycentric_coord_args(var));
      if (var.data.centroid) return b.load_barycentric_coord_centroid(barycentric_coord_args(var));
      return b.load_barycentric_coord_pixel(barycentric_coord_args(var));
  }
  const nir_intrinsic_op op = nir_intrinsic_for_system_value(var.data.location);
  // The cases above that break also arrive here, so their locations need an intrinsic of their own
  // too.
  assert(op != nir_num_intrinsics);
  return &b.intrinsic(op, {}, shape)->def;
}

nir_def* lower_read(nir_builder& b, const nir_intrinsic_instr& read) {
  const nir_deref_instr* deref = read.deref();
  // The comparison is exact, so a deref that might also point into another mode is left alone.
  if (deref->modes != nir_var_system_value) return nullptr;
  const nir_variable& var = *deref->root_variable();
  // The explicit interpolation reads come first because the position they name overrides the
  // sample or centroid qualifier that load_variable would follow.
  switch (read.intrinsic) {
    case nir_intrinsic_interp_deref_at_centroid: return b.load_barycentric_coord_centroid(barycentric_coord_args(var));
    case nir_intrinsic_interp_deref_at_offset:
      return b.load_barycentric_coord_at_offset(read.src[1].ssa, barycentric_coord_args(var));
    case nir_intrinsic_interp_deref_at_sample:
      return b.load_barycentric_coord_at_sample(read.src[1].ssa, barycentric_coord_args(var));
    default: break;
  }
  if (var.data.location == SYSTEM_VALUE_MESH_VIEW_INDICES) {
    // The views are loaded one at a time, by their index.
    constexpr unsigned bits_per_byte = 8;
    const unsigned components = read.def.num_components, bit_size = read.def.bit_size;
    // The range is in bytes: three components of 32 bits give 3 * 32 / 8 = 12.
    return b.load_mesh_view_indices(
        deref->array_index.ssa,
        {.components = components, .bit_size = bit_size, .range = components * bit_size / bits_per_byte});
  }
  if (!deref->has_index()) return load_variable(b, var, read);
  nir_def* index = deref->array_index.ssa;
  if (is_indexed_by_component(var)) return b.vector_extract(load_variable(b, var, read), index);

  // The columns of a matrix, or the elements of an array, are loaded one by one and the indexed one is chosen.
  std::vector<nir_def*> columns(glsl_type_length_of(var.type));
  // Every column gets a load, whatever the index is, because the index may be known only at run
  // time. A matrix of four columns makes four loads and a select among them.
  const nir_intrinsic_op op = nir_intrinsic_for_system_value(var.data.location);
  for (unsigned i = 0; i < columns.size(); i++)
    columns[i] = nir_build_load_system_value(b, op, i, read.def.num_components, read.def.bit_size);
  return nir_build_indexed_select(b, columns, index, 0, columns.size());
}

nir_lowering lower_intrinsic(nir_builder& b, nir_instr& any) {
  auto& instr = any.to<nir_intrinsic_instr>();
  const nir_shader_compiler_options& options = b.options();
  if (nir_is_deref_read(instr)) return lower_read(b, instr);
  switch (instr.intrinsic) {
    case nir_intrinsic_load_vertex_id:
      return options.lower_vertex_id ? b.iadd(b.load_vertex_id_zero_base(), b.load_first_vertex()) : nullptr;
    case nir_intrinsic_load_base_vertex:
      // The AND acts as a select: an indexed draw supplies a mask of all ones and keeps the first
      // vertex, and any other draw supplies zero and reads 0.
      return options.lower_base_vertex ? b.iand(b.load_is_indexed_draw(), b.load_first_vertex()) : nullptr;
    case nir_intrinsic_load_helper_invocation:
      if (!options.lower_helper_invocation) break;
      // An invocation is a helper when its own sample is missing from the input coverage. Sample 2
      // tests bit 4 of the mask, and a result of 0 means helper.
      return b.ieq(b.iand(b.load_sample_mask_in(), b.ishl(1, b.load_sample_id_no_per_sample())), 0);
    case nir_intrinsic_load_local_invocation_id:
    case nir_intrinsic_load_local_invocation_index:
    case nir_intrinsic_load_num_workgroups:
    case nir_intrinsic_load_workgroup_id:
    case nir_intrinsic_load_workgroup_size: {
      // The load itself is narrowed to 32 bits in place and its former width kept in `wanted`. A
      // 64-bit read thus becomes a 32-bit load followed by a conversion, while a 32-bit one stays
      // as it was.
      const unsigned wanted = std::exchange(instr.def.bit_size, 32);
      return wanted == 32 ? nullptr : b.u2u(&instr.def, wanted);
    }
    case nir_intrinsic_load_input:
    case nir_intrinsic_load_per_primitive_input:
      // Only the layer slot in a fragment shader is redirected; all other inputs remain input
      // loads.
      if (options.layer_input_as_sysval && b.shader->info.stage == VORL_SHADER_FRAGMENT &&
          instr.io_semantics().location == VARYING_SLOT_LAYER)
        return b.load_layer_id();
      break;
    default: break;
  }
  return nir_lowering::unchanged;
}

}  // namespace

bool nir_lower_system_values(nir_shader* shader) {
  const bool progress = nir_shader_lower_filtered_instructions(
      shader, [](const nir_instr& instr) { return instr.is<nir_intrinsic_instr>(); }, lower_intrinsic);
  if (progress) nir_remove_unused_derefs(shader);
  // This does not depend on progress, so variables that nothing reads are removed as well.
  for (nir_variable& var : shader->variables_of(nir_var_system_value)) list_remove(var);
  return progress;
}

}  // namespace brelind
