/*
 * Narrows the value that buffer, shared, scratch, output and image stores take to its leading
 * components. The pass callback asks value_needed for a component count and the index of the
 * value's source, trims that source and sets num_components to match. A store whose count is
 * unknown, or not below its present one, is left as it was.
 */
#include "compiler/nir/opt/variables/shrink_stores.h"

#include "compiler/nir/core/pass.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// The components that the store needs, and the source that holds them.
struct needed_value {
  unsigned components = 0;  // 0 when it is not known
  unsigned source = 0;
};

needed_value image_value(pipe_format format) {
  constexpr unsigned texel_source = 3;
  return {format == PIPE_FORMAT_NONE ? 0u : format_channel_count(format), texel_source};
}

needed_value value_needed(const nir_intrinsic_instr& store, bool shrink_image_stores) {
  switch (store.intrinsic) {
    case nir_intrinsic_store_global:
    case nir_intrinsic_store_output:
    case nir_intrinsic_store_per_vertex_output:
    case nir_intrinsic_store_per_view_output:
    case nir_intrinsic_store_scratch:
    case nir_intrinsic_store_shared:
    // The highest written component decides: mask 0b0101 gives 3, so x, y and z stay although y is
    // not written.
    case nir_intrinsic_store_ssbo: return {unsigned(std::bit_width(store.write_mask()))};
    case nir_intrinsic_image_store:
    case nir_intrinsic_bindless_image_store: return shrink_image_stores ? image_value(store.format()) : needed_value{};
    case nir_intrinsic_image_deref_store: {
      // Without a root variable there is no declared format to read, so the store stays as it is.
      const nir_variable* image = store.deref()->root_variable();
      return shrink_image_stores && image ? image_value(image->data.image_format) : needed_value{};
    }
    default: return {};
  }
}

}  // namespace

bool nir_opt_shrink_stores(nir_shader* shader, bool shrink_image_stores) {
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& store) {
    const auto [components, source] = value_needed(store, shrink_image_stores);
    if (!nir_num_components_valid(components) || components >= store.num_components) return false;
    nir_src_rewrite(&store.src[source], b.trim(store.src[source].ssa, components));
    store.num_components = components;
    return true;
  });
}

}  // namespace brelind
