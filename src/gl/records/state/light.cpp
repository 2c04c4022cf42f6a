/*
 * Writes a colour into the tracked materials and flags STATE_MATERIAL only when one changes.
 */
#include "gl/records/state/light.h"

#include <cstring>

#include "gl/records/context/context.h"

namespace brelind {

void apply_color_material(gl_context& ctx, const vec4f& color) {
  for (const unsigned attrib : set_bits(ctx.light.color_material_mask)) {
    vec4f& stored = ctx.light.material[attrib];
    // Compared as bytes, so an identical NaN counts as unchanged.
    if (std::memcmp(stored.data(), color.data(), sizeof(vec4f)) == 0) continue;
    stored = color;
    ctx.new_state |= STATE_MATERIAL;
  }
}

}  // namespace brelind
