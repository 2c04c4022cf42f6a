#include "compiler/nir/lower/texture/image_derefs.h"

#include <algorithm>
#include <array>

#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"

namespace brelind {
namespace {

// The operations that name an image by index or handle once lowered. The others, such as the format and order
// queries, keep their derefs for the driver.
constexpr std::array lowered_image_operations = {
    nir_intrinsic_image_deref_atomic,         nir_intrinsic_image_deref_atomic_swap,
    nir_intrinsic_image_deref_descriptor_amd, nir_intrinsic_image_deref_load,
    nir_intrinsic_image_deref_sparse_load,    nir_intrinsic_image_deref_samples,
    nir_intrinsic_image_deref_size,           nir_intrinsic_image_deref_samples_identical,
    nir_intrinsic_image_deref_store,
};

// Every image of an array counts as one slot, so the flat offset of a deref is its image index.
glsl_size_align image_deref_flat_size(const glsl_type* type) {
  const unsigned size = type->is_array() ? glsl_type_flat_array_length(type) : 1;
  return {size, size};
}

bool is_plain_image_variable(const nir_variable* var) {
  return var && var->data.mode == nir_var_image && !var->data.bindless;
}

bool lower_image_deref(nir_builder& b, nir_intrinsic_instr& instr, bool bindless_only) {
  if (!is_image_deref_access(instr)) return false;
  nir_deref_instr* deref = instr.deref();
  const nir_variable* var = deref->root_variable();
  if (is_plain_image_variable(var)) {
    if (bindless_only) return false;
    nir_def* index = nir_build_deref_offset(b, deref, image_deref_flat_size);
    const unsigned first = var->data.driver_location;
    const bool in_range_base = b.options().image_binding_in_range_base;
    nir_rewrite_image_intrinsic(&instr, in_range_base ? index : b.iadd_imm(index, first), false);
    instr.set_range_base(in_range_base ? first : 0);
    return true;
  }
  nir_rewrite_image_intrinsic(&instr, b.load(deref), true);
  return true;
}

}  // namespace

bool is_image_deref_access(const nir_intrinsic_instr& instr) {
  return std::ranges::find(lowered_image_operations, instr.intrinsic) != lowered_image_operations.end();
}

bool glsl_nir_lower_image_derefs(nir_shader* shader, bool bindless_only) {
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& instr) {
    return lower_image_deref(b, instr, bindless_only);
  });
}

}  // namespace brelind
