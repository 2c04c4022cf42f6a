// How the slots, system values and execution modes of the shader compiler are named in TGSI, and back.
// With `texcoord_semantics` the eight texture coordinates are TEXCOORD; without, they are the first GENERICs.
#pragma once

#include <optional>

#include "compiler/tgsi/enums.h"
#include "compiler/types/shader_info.h"
#include "util/function_ref.h"

namespace brelind {

struct tgsi_semantic_slot {
  tgsi_semantic name;
  unsigned index = 0;
  bool operator==(const tgsi_semantic_slot&) const = default;
};

// Cull distances have no semantic: they must have been merged into the clip distances.
tgsi_semantic_slot tgsi_semantic_for_varying_slot(unsigned slot, bool texcoord_semantics);
tgsi_semantic_slot tgsi_semantic_for_frag_result(unsigned result);
tgsi_semantic tgsi_semantic_for_system_value(gl_system_value value);
tgsi_interpolation tgsi_interpolation_for_mode(glsl_interp_mode mode, bool is_color);
unsigned tgsi_generic_index_for_varying_slot(unsigned slot, bool texcoord_semantics);

// The inverse of tgsi_semantic_for_varying_slot with texture-coordinate semantics.
std::optional<gl_varying_slot> tgsi_to_nir_varying_slot(tgsi_semantic_slot semantic);

// Calls `set` for the properties that describe the execution modes of the shader's stage.
void tgsi_stage_properties(const shader_info& info, function_ref<void(tgsi_property, uint32_t)> set);

}  // namespace brelind
