/*
 * Groups the last shader's outputs by how they vary across a primitive, so that stages that make
 * or change vertices can blend or copy a whole group at once. The groups depend on the bound
 * shaders and on flat shading, so classify must run again after such state changes and before
 * interpolate.
 */
#include "pipe/draw/stages/stages.h"

namespace brelind {
namespace {

tgsi_interpolation interpolation_of(const draw_fs_object* fs, tgsi_semantic_slot output) {
  // A fragment shader reads either face's colour through its COLOR input, so a back colour takes
  // that input's mode.
  if (output.name == TGSI_SEMANTIC_BCOLOR) output.name = TGSI_SEMANTIC_COLOR;
  for (unsigned input = 0; fs && input < fs->info.input_count; ++input)
    if (fs->info.input_semantic[input] == output.name && fs->info.input_semantic_index[input] == output.index)
      return fs->info.input_interpolation[input];
  // Reached without a fragment shader, or when it does not read this output.
  switch (output.name) {
    case TGSI_SEMANTIC_COLOR: return TGSI_INTERPOLATE_COLOR;
    case TGSI_SEMANTIC_VIEWPORT_INDEX:
    case TGSI_SEMANTIC_LAYER:
    case TGSI_SEMANTIC_PRIM_ID: return TGSI_INTERPOLATE_CONSTANT;
    default: return TGSI_INTERPOLATE_PERSPECTIVE;
  }
}

}  // namespace

void draw_attribute_classes::classify(const draw_module_state& draw) {
  flat.clear(), linear.clear(), perspective.clear();
  const auto add = [&](unsigned slot, tgsi_semantic_slot output) {
    // Position belongs to no group, since whoever makes a vertex works it out separately.
    if (output.name == TGSI_SEMANTIC_POSITION) return;
    switch (interpolation_of(draw.fs, output)) {
      case TGSI_INTERPOLATE_CONSTANT: return flat.add(slot);
      case TGSI_INTERPOLATE_LINEAR: return linear.add(slot);
      case TGSI_INTERPOLATE_COLOR: return (draw.rasterizer->flatshade ? flat : perspective).add(slot);
      default: return perspective.add(slot);
    }
  };
  const tgsi_scan_result& info = draw.last_shader->info;
  unsigned slot = 0;
  for (; slot < info.output_count; ++slot) add(slot, {info.output_semantic[slot], info.output_semantic_index[slot]});
  // Extra outputs take the slots straight after the shader's own.
  for (const tgsi_semantic_slot extra : draw.extra_outputs) add(slot++, extra);
}

void draw_attribute_classes::interpolate(draw_vertex_header& to, float t, const draw_vertex_header& a,
                                         const draw_vertex_header& b, int position) const {
  // Must come first, as the perspective weight below reads the new position's fourth component.
  to[position] = draw_lerp(t, a[position], b[position]);
  linear.lerp(to, t, a, b);
  // The fourth component serves as 1/w. With 1 at a, 0.5 at b and t = 0.5, the new one is 0.75 and
  // the weight 0.5 * 0.5 / 0.75 = 1/3. Flat attributes are left as they were in `to`.
  perspective.lerp(to, to[position][3] ? t * b[position][3] / to[position][3] : t, a, b);
}

}  // namespace brelind
