/*
 * Works out what a draw needs from the bound state: the fragment and setup variants, the vertex
 * layout, the pixel regions and whether anything can be shaded. lp_update_derived_state() runs the
 * steps whose inputs are marked dirty, in an order that matters. The rasteriser copy comes first
 * because the other steps read it, the layout supplies the colour slots for interpolation, and its
 * viewport slot decides how many regions are computed. Finally the dirty flags pass to the
 * fragment store and are cleared.
 */
#include "drivers/lanepipe/state/derived.h"

#include "drivers/lanepipe/context.h"
#include "drivers/lanepipe/debug.h"

namespace brelind {
namespace {

using enum lp_dirty;

// The position, each input of the fragment shader in the order of its locations, and then what only setup reads.
void lay_out_vertices(lanepipe_context_state& context) {
  const draw_module_state& draw = *context.draw_module;
  lp_derived_state& derived = context.derived;
  draw_vertex_layout& layout = derived.vertex_layout;
  layout.count = layout.size = 0;
  layout.add(DRAW_EMIT_4F, draw_find_shader_output(draw, TGSI_SEMANTIC_POSITION));
  // Returns 0 for an output that no shader writes. That cannot be mistaken for a real slot,
  // because slot 0 is taken by the position.
  const auto add_if_written = [&](tgsi_semantic semantic, unsigned index = 0) {
    const int output = draw_find_shader_output(draw, semantic, index);
    return output < 0 ? 0 : layout.add(DRAW_EMIT_4F, output);
  };

  derived.color_slots = {};
  const size_t input_count = context.fs ? context.fs->inputs.size() : 0;
  for (size_t i = 0; i < input_count; ++i) {
    const tgsi_semantic semantic = context.fs->info.input_semantic[i];
    const unsigned index = context.fs->info.input_semantic_index[i];
    // Added even if no earlier shader writes it, so that input i is found in slot i + 1: the first
    // input is in slot 1, after the position.
    const unsigned slot = layout.add(DRAW_EMIT_4F, draw_find_shader_output(draw, semantic, index));
    if (semantic == TGSI_SEMANTIC_COLOR && index < 2) derived.color_slots.front[index] = slot;
  }

  lp_setup_state& setup = derived.setup;
  for (unsigned index = 0; index < 2; ++index)
    if (setup.rasterizer.light_twoside && derived.color_slots.front[index] >= 0)
      if (const unsigned slot = add_if_written(TGSI_SEMANTIC_BCOLOR, index)) derived.color_slots.back[index] = slot;
  setup.point_size_slot = setup.rasterizer.point_size_per_vertex ? add_if_written(TGSI_SEMANTIC_PSIZE) : 0;
  setup.viewport_slot = add_if_written(TGSI_SEMANTIC_VIEWPORT_INDEX);
  setup.layer_slot = add_if_written(TGSI_SEMANTIC_LAYER);
  setup.face_slot = add_if_written(TGSI_SEMANTIC_FACE);
  // This includes the slots that only setup reads, so lp_setup::rectangle() compares those as well
  // when it matches vertices.
  setup.attribute_count = layout.count;
}

void derive_interpolation(lanepipe_context_state& context, const lp_fs_shader_state& shader) {
  lp_setup_state& setup = context.derived.setup;
  const pipe_surface* depth = context.framebuffer->zsbuf.get();
  setup.setup_key = {shader, setup.rasterizer, context.derived.color_slots, depth ? depth->format : PIPE_FORMAT_NONE};
  setup.variant = context.setup_variants.get(setup.setup_key, [&] { context.scenes.finish(); });

  // The loop sets only the entries of current inputs, so those left from a shader with more inputs
  // are cleared first.
  setup.sprite_inputs.reset();
  for (unsigned i = 0; i < setup.setup_key.input_count; ++i) {
    // The index is checked against 32 before it is used as a bit number. With sprite_coord_enable
    // 0b100 only texture coordinate 2 is replaced, while a point coordinate input is replaced
    // whatever the mask.
    const unsigned index = shader.info.input_semantic_index[i];
    const bool is_replaced = shader.info.input_semantic[i] == TGSI_SEMANTIC_TEXCOORD && index < bits_in<uint32_t> &&
                             (setup.rasterizer.sprite_coord_enable & bit(index));
    setup.sprite_inputs[i] = is_replaced || shader.info.input_semantic[i] == TGSI_SEMANTIC_PCOORD;
  }
  const bool has_flat_input = setup.setup_key.has(lp_setup_flags::constant_input);
  // A rectangle's depths may round differently from those of its triangles, which a later pass might compare them with.
  setup.finds_rectangles = !has_flat_input && !depth && !setup.rasterizer.multisample && !setup.viewport_slot &&
                           !setup.layer_slot && !lp_debug(LP_DEBUG_NO_FASTPATH);
  // The accurate path may start from a different vertex, which would change the vertex that a
  // constant input takes its value from.
  setup.accurate_a0 = lp_debug(LP_DEBUG_ACCURATE_A0) && !has_flat_input;
}

// The pixels whose centres it holds.
lp_box viewport_box(const pipe_viewport_state& viewport) {
  const auto first_pixel_from = [&](unsigned axis, float side) {
    // The absolute scale makes side -1 the lower edge even in a flipped viewport.
    const float edge = viewport.translate[axis] + side * std::abs(viewport.scale[axis]);
    // Clamping keeps the conversion to an integer in range and turns a NaN into 0. With translate
    // 50 and scale 50 the edges are 0 and 100, giving ceil(-0.5) = 0 and ceil(99.5) = 100. The
    // caller takes 1 from the latter, for pixels 0 to 99.
    return int32_t(std::ceil(std::fmin(std::fmax(edge, 0), INT16_MAX) - 0.5f));
  };
  return {first_pixel_from(0, -1), first_pixel_from(1, -1), first_pixel_from(0, 1) - 1, first_pixel_from(1, 1) - 1};
}

void derive_regions(lanepipe_context_state& context) {
  lp_setup_state& setup = context.derived.setup;
  for (unsigned i = 0; i < (setup.viewport_slot ? PIPE_MAX_VIEWPORTS : 1); ++i) {
    // Boxes include their last pixel while sizes and scissor maxima do not, hence the - 1. A
    // scissor whose minimum equals its maximum ends before it begins and holds no pixel.
    lp_box region = {0, 0, context.framebuffer->width - 1, context.framebuffer->height - 1};
    if (const pipe_scissor_state& scissor = context.scissors[i]; setup.rasterizer.scissor)
      region = region & lp_box{scissor.minx, scissor.miny, scissor.maxx - 1, scissor.maxy - 1};
    setup.triangle_regions[i] = region;
    setup.point_and_line_regions[i] =
        setup.rasterizer.point_line_tri_clip ? region & viewport_box(context.viewports[i]) : region;
  }
}

void select_variant(lanepipe_context_state& context) {
  lp_derived_state& derived = context.derived;
  const pipe_rasterizer_state& rasterizer = derived.setup.rasterizer;
  // Without a variant can_shade becomes false, so the sink stops before it reads the value of
  // opaque left here.
  if (!context.fs || !context.blend || !context.depth_stencil || rasterizer.rasterizer_discard)
    return derived.fs_variant.reset();
  derived.fs_variant.reset(
      context.fs_variants.get(*context.fs, {.framebuffer = *context.framebuffer,
                                            .rasterizer = rasterizer,
                                            .depth_stencil_alpha = *context.depth_stencil,
                                            .blend = *context.blend,
                                            .bindings = context.stages[VORL_SHADER_FRAGMENT].bindings(),
                                            .min_samples = context.min_samples,
                                            .occlusion_count = context.queries.counts_samples(),
                                            .invocation_count = context.queries.counts_statistics()}));
  // A variant still being built may yet be refused, and hide nothing.
  derived.setup.opaque = derived.fs_variant && derived.fs_variant->opaque && derived.fs_variant->code.is_built();
}

}  // namespace

void lp_update_derived_state(lanepipe_context_state& context) {
  // Between scenes, optimised code takes the place of quick code that is still in use; code that memory ran out for
  // is built again at once.
  if (const lp_fs_variant* variant = context.derived.fs_variant.get();
      variant && ((!context.scenes.is_open() && variant->is_replaced()) ||
                  (variant->code.is_built() && variant->code.ran_out_of_memory())))
    context.dirty |= fragment_code;
  const lp_dirty dirty = context.dirty;
  if (!dirty) return;
  lp_derived_state& derived = context.derived;

  // The framebuffer counts too, since multisampling is masked by its sample count. Copying the
  // bound state afresh lets the flag come back when a multisampled framebuffer follows a
  // single-sampled one.
  if (has_any(dirty, rasterizer | framebuffer)) {
    derived.setup.rasterizer = context.rasterizer->for_setup;
    derived.setup.rasterizer.multisample &= util_framebuffer_sample_count(*context.framebuffer) > 1;
  }
  // First, so that the builders start on a new fragment variant while the setup variant is made here.
  if (has_any(dirty, ~(vertex_outputs | scissors | viewports | fragment_parameters))) select_variant(context);
  constexpr lp_dirty layout_inputs = rasterizer | fragment_shader | vertex_outputs;
  if (has_any(dirty, layout_inputs)) lay_out_vertices(context);
  // With no fragment shader the old setup variant stays in place, but can_shade is false then, for
  // want of a fragment variant.
  if (has_any(dirty, layout_inputs | framebuffer) && context.fs) derive_interpolation(context, *context.fs);
  if (has_any(dirty, layout_inputs | framebuffer | scissors | viewports)) derive_regions(context);

  // The sample mask applies to every sample of the framebuffer, whether or not the rasteriser covers them one by one.
  const uint32_t samples =
      bit_mask(std::clamp(util_framebuffer_sample_count(*context.framebuffer), 1u, LP_MAX_SAMPLES));
  // With four samples only the low four bits of the mask matter, so a mask of 0x10 shades nothing.
  // This is worked out only when something is dirty, so a change of the sample mask has to raise a
  // flag.
  derived.can_shade = derived.fs_variant && derived.setup.variant && (context.sample_mask & samples);
  // The store must see the flags before they are cleared, because it may not write the changes
  // into a scene until later.
  context.fragment_store.invalidate(dirty);
  context.dirty = none;
}

}  // namespace brelind
