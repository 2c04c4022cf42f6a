/*
 * Implements the GL attribute stacks: one for server state, one for client state, each a fixed
 * array of nodes with a depth. A push fills the node at the current depth, allocating it on first
 * use, and raises the depth once the copy is done; a pop lowers the depth and writes the node
 * back. The server side also keeps ctx.changed_attrib_groups, which a push sets aside and clears,
 * so that a pop restores just the pushed groups that changed in between. Some groups go back as
 * plain copies with dirty flags, others through setters or GL commands, because further state
 * hangs on them. The client side has no such record and restores what its mask names, taking care
 * with objects deleted since the push.
 */
#include "gl/records/state/attrib_stack.h"

#include <bitset>
#include <cstring>
#include <new>
#include <vector>

#include "gl/glapi/commands.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/context/state_groups.h"
#include "gl/main/draw/validation.h"
#include "gl/main/draw/vertex_array_commands.h"
#include "gl/main/state/client_state.h"
#include "gl/main/state/color_commands.h"
#include "gl/main/state/enable.h"
#include "gl/main/state/matrix_commands.h"
#include "gl/main/state/transform_commands.h"
#include "gl/main/state/viewport_commands.h"
#include "gl/main/textures/sampler_object_commands.h"
#include "gl/main/textures/texture_object_commands.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/draw/array_state.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_target.h"
#include "gl/state_tracker/sampler_view.h"
#include "gl/vbo/evaluate.h"
#include "util/numeric/bits.h"

namespace brelind {

// More than any context has: see for_each_attrib_enable.
inline constexpr unsigned MAX_ATTRIB_ENABLES = 128;

// What GL_TEXTURE_BIT keeps of a texture object.
struct saved_texture_parameters {
  texture_attrib texture;
  sampler_attrib sampler;
};

// The state of every group that the mask of its push names. A level's node is reused, so only the groups of the
// latest push hold anything meaningful.
struct saved_attribs {
  GLbitfield mask = 0;
  GLbitfield changed_before = 0;  // ctx.changed_attrib_groups at the push

  vec4f accum_clear{};
  color_state color;
  // Taken from the bound draw framebuffer, not from ctx.color, and compared with the framebuffer
  // again in restore_color.
  std::array<GLenum16, MAX_DRAW_BUFFERS> draw_buffers{};
  current_state current;
  depth_state depth;

  // One bit for each capability, in the order in which for_each_attrib_enable visits them: the
  // third capability has bit 2. Saving and restoring must walk the same sequence, and the index is
  // not checked against the size of the bitset.
  std::bitset<MAX_ATTRIB_ENABLES> enables;
  uint32_t blend_enabled = 0, scissor_enabled = 0;
  std::array<uint16_t, MAX_TEXTURE_COORD_UNITS> texture_targets_enabled{};
  std::array<uint8_t, MAX_TEXTURE_COORD_UNITS> texgen_enabled{};

  eval_state eval;
  fog_state fog;
  hint_state hint;
  lighting_state light;
  line_state line;
  GLuint list_base = 0;
  pixel_state pixel;
  point_state point;
  polygon_state polygon;
  std::array<uint32_t, 32> polygon_stipple{};
  scissor_state scissor;
  stencil_state stencil;
  transform_state transform;

  unsigned active_texture_unit = 0;
  std::array<fixed_function_texture_unit, MAX_TEXTURE_COORD_UNITS> texture_units;
  // Bounds what is meaningful in lod_bias, texture_names and texture_parameters: entries of units
  // at or above it may be left over from an earlier push into the same node.
  unsigned texture_units_used = 0;
  std::array<float, MAX_COMBINED_TEXTURE_IMAGE_UNITS> lod_bias{};
  std::array<std::array<GLuint, NUM_TEXTURE_TARGETS>, MAX_COMBINED_TEXTURE_IMAGE_UNITS> texture_names{};
  // By unit below texture_units_used, then target: the parameters of the bound texture.
  std::vector<saved_texture_parameters> texture_parameters;
  // The default textures have name 0 and can be bound on many units at once, so their parameters
  // are kept once per target here and written back from here, not from the entries of the units.
  std::array<saved_texture_parameters, NUM_TEXTURE_TARGETS> default_texture_parameters;

  std::array<viewport_attrib, MAX_VIEWPORTS> viewports;
  GLuint subpixel_bias_x = 0, subpixel_bias_y = 0;
  multisample_state multisample;
};

// A saved level of the client stack. It holds counted references to buffers, which keep deleted
// buffers alive for as long as the node has them; glPopClientAttrib therefore empties the groups
// it has restored.
struct saved_client_attribs {
  GLbitfield mask = 0;
  pixelstore_attrib pack, unpack;

  // The arrays of the bound vertex array object, and the array state of the context.
  GLuint vao_name = 0;
  vertex_array_setup arrays;
  ref<gl_buffer_object> array_buffer;
  unsigned client_active_texture = 0;
  GLint lock_first = 0;
  GLsizei lock_count = 0;
  bool primitive_restart = false, primitive_restart_fixed_index = false;
  GLuint restart_index = 0;
};

// The deleters stand below both structs because delete needs the complete types to run their
// destructors.
void saved_attribs_deleter::operator()(saved_attribs* node) const { delete node; }
void saved_attribs_deleter::operator()(saved_client_attribs* node) const { delete node; }

// Walks every slot and not just those below the depth, since a pop leaves its node allocated:
// after two pushes and two pops the depth is 0, but two nodes still exist.
void free_attrib_stacks(gl_context& ctx) {
  for (auto& node : ctx.server_attrib_stack.nodes) node.reset();
  for (auto& node : ctx.client_attrib_stack.nodes) node.reset();
  ctx.server_attrib_stack.depth = ctx.client_attrib_stack.depth = 0;
}

namespace {

// Saving.

void save_enables(gl_context& ctx, saved_attribs& node) {
  unsigned index = 0;
  // The lambda advances the index once per capability; restore_enables repeats the same walk to
  // find each bit again.
  for_each_attrib_enable(ctx, [&](GLenum cap) { node.enables[index++] = is_enabled(ctx, cap); });
  node.blend_enabled = ctx.color.blend_enabled;
  node.scissor_enabled = ctx.scissor.enabled;
  for (unsigned unit = 0; unit < MAX_TEXTURE_COORD_UNITS; ++unit) {
    node.texture_targets_enabled[unit] = ctx.texture.fixed_function_units[unit].enabled_targets;
    node.texgen_enabled[unit] = ctx.texture.fixed_function_units[unit].texgen_enabled;
  }
}

// The cast copies only the texture_attrib part of the object, so its name and other members stay
// out of the saved parameters.
saved_texture_parameters parameters_of(const gl_texture_object& texture) {
  return {static_cast<const texture_attrib&>(texture), texture.sampler};
}

bool is_multisample(gl_texture_index index) {
  return index == TEXTURE_2D_MULTISAMPLE_INDEX || index == TEXTURE_2D_MULTISAMPLE_ARRAY_INDEX;
}

// Buffer textures have no parameters; multisample textures no sampler parameters.
void restore_parameters(gl_context& ctx, gl_texture_object& texture, gl_texture_index index,
                        const saved_texture_parameters& saved) {
  if (index == TEXTURE_BUFFER_INDEX) return;
  // Assigns the texture_attrib base alone; the identity of the object and whatever else it holds
  // stay as they are.
  static_cast<texture_attrib&>(texture) = saved.texture;
  if (!is_multisample(index)) texture.sampler = saved.sampler;
  // Swizzle, completeness and sampler views all follow from the parameters just replaced. Without
  // these three calls the texture would go on being used with results computed from the old ones.
  update_texture_object_swizzle(ctx, texture);
  mark_texture_incomplete(ctx, texture);
  st_texture_release_sampler_views(*ctx.st, texture);
}

void save_textures(gl_context& ctx, saved_attribs& node) {
  // Texture objects can be shared between contexts, so their parameters are read under the lock.
  const texture_lock lock(ctx);
  texture_state& texture = ctx.texture;
  node.active_texture_unit = texture.current_unit;
  node.texture_units = texture.fixed_function_units;
  node.texture_units_used = texture.num_units_used;
  // A flat table of units × targets: with 3 units in use it has 3 × NUM_TEXTURE_TARGETS entries,
  // and target 1 of unit 2 lies at 2 × NUM_TEXTURE_TARGETS + 1. The resize may throw
  // std::bad_alloc, which glPushAttrib catches before it has changed the depth of the stack.
  node.texture_parameters.resize(texture.num_units_used * NUM_TEXTURE_TARGETS);
  for (unsigned unit = 0; unit < texture.num_units_used; ++unit) {
    node.lod_bias[unit] = texture.units[unit].lod_bias;
    for (unsigned target = 0; target < NUM_TEXTURE_TARGETS; ++target) {
      const gl_texture_object& bound = *texture.units[unit].current_tex[target];
      node.texture_names[unit][target] = bound.name;
      node.texture_parameters[unit * NUM_TEXTURE_TARGETS + target] = parameters_of(bound);
    }
  }
  for (unsigned target = 0; target < NUM_TEXTURE_TARGETS; ++target)
    if (const gl_texture_object* fallback = ctx.shared->default_tex[target].get())
      node.default_texture_parameters[target] = parameters_of(*fallback);
}

void save(gl_context& ctx, saved_attribs& node, GLbitfield mask) {
  // Current values and materials may still be held back by the vertex path. They have to reach
  // ctx.current and ctx.light before those are copied, or the node would keep older values.
  if (mask & (GL_CURRENT_BIT | GL_LIGHTING_BIT)) flush_current(ctx);
  if (mask & GL_ACCUM_BUFFER_BIT) node.accum_clear = ctx.accum.clear_color;
  if (mask & GL_COLOR_BUFFER_BIT) {
    node.color = ctx.color;
    node.draw_buffers = ctx.draw_buffer->color_draw_buffer;
  }
  if (mask & GL_CURRENT_BIT) node.current = ctx.current;
  if (mask & GL_DEPTH_BUFFER_BIT) node.depth = ctx.depth;
  if (mask & GL_ENABLE_BIT) save_enables(ctx, node);
  if (mask & GL_EVAL_BIT) node.eval = ctx.eval;
  if (mask & GL_FOG_BIT) node.fog = ctx.fog;
  if (mask & GL_HINT_BIT) node.hint = ctx.hint;
  if (mask & GL_LIGHTING_BIT) node.light = ctx.light;
  if (mask & GL_LINE_BIT) node.line = ctx.line;
  if (mask & GL_LIST_BIT) node.list_base = ctx.list.base;
  if (mask & GL_PIXEL_MODE_BIT) {
    node.pixel = ctx.pixel;
    // Overwrites the read buffer that came with the copy by that of the bound read framebuffer,
    // which is what restore_pixel_mode compares against.
    node.pixel.read_buffer = ctx.read_buffer->color_read_buffer;
  }
  if (mask & GL_POINT_BIT) node.point = ctx.point;
  if (mask & GL_POLYGON_BIT) node.polygon = ctx.polygon;
  if (mask & GL_POLYGON_STIPPLE_BIT) node.polygon_stipple = ctx.polygon_stipple;
  if (mask & GL_SCISSOR_BIT) node.scissor = ctx.scissor;
  if (mask & GL_STENCIL_BUFFER_BIT) node.stencil = ctx.stencil;
  if (mask & GL_TEXTURE_BIT) save_textures(ctx, node);
  if (mask & GL_TRANSFORM_BIT) node.transform = ctx.transform;
  if (mask & GL_VIEWPORT_BIT) {
    node.viewports = ctx.viewports;
    node.subpixel_bias_x = ctx.rasterizer.subpixel_bias_x;
    node.subpixel_bias_y = ctx.rasterizer.subpixel_bias_y;
  }
  if (mask & GL_MULTISAMPLE_BIT) node.multisample = ctx.multisample;
}

// Restoring. A group is copied back as a whole when its fields have no effects beyond their own group; the
// changes are announced as the setters announce them.

template <class T>
bool differs(const T& a, const T& b) {
  // Compares bytes, not values, so padding or the sign of a zero can make equal states count as
  // different. That costs a needless restore, but never leaves out a needed one.
  return std::memcmp(&a, &b, sizeof(T)) != 0;
}

void restore_color(gl_context& ctx, const saved_attribs& node) {
  color_state& color = ctx.color;
  flush_vertices(ctx);
  // Blending has its own setter, which also recomputes what depends on it.
  set_blend_enables(ctx, node.color.blend_enabled);
  // The effective clamp and the draw buffers must survive the copy of the whole group. The clamp
  // is brought up to date by update_clamp_fragment_color below; the draw buffers change only
  // through the GL commands at the end, if the framebuffer's differ from the saved ones.
  const bool effective_clamp = color.effective_clamp_fragment_color;
  const std::array<GLenum16, MAX_DRAW_BUFFERS> window_draw_buffers = color.draw_buffer;
  color = node.color;
  color.effective_clamp_fragment_color = effective_clamp;
  color.draw_buffer = window_draw_buffers;
  ctx.new_state |= STATE_COLOR | STATE_FF_FRAGMENT_PROGRAM;
  ctx.new_driver_state |= DIRTY_BLEND | DIRTY_BLEND_COLOR | DIRTY_DSA | DIRTY_FRAMEBUFFER | ctx.dirty_on.alpha_test;
  update_clamp_fragment_color(ctx, ctx.draw_buffer.get());
  update_allow_draw_out_of_order(ctx);

  gl_framebuffer& draw = *ctx.draw_buffer;
  if (draw.color_draw_buffer != node.draw_buffers) {
    const unsigned count = ctx.consts.max_draw_buffers;
    // The first test also keeps the range valid, as begin + 1 would lie past begin + count for a
    // count of 0. With 8 draw buffers and a saved list of GL_FRONT_AND_BACK followed by seven
    // GL_NONE, the result is true and glDrawBuffer is used, which matters because glDrawBuffers
    // does not accept GL_FRONT_AND_BACK.
    const bool single = count <= 1 || std::all_of(node.draw_buffers.begin() + 1, node.draw_buffers.begin() + count,
                                                  [](GLenum16 buffer) { return buffer == GL_NONE; });
    if (single) {
      glDrawBuffer(node.draw_buffers[0]);
    } else {
      // The saved list holds 16-bit enums, while glDrawBuffers reads an array of GLenum, so the
      // values are widened first.
      std::array<GLenum, MAX_DRAW_BUFFERS> buffers;
      std::copy(node.draw_buffers.begin(), node.draw_buffers.end(), buffers.begin());
      glDrawBuffers(GLsizei(count), buffers.data());
    }
  }
}

void restore_current(gl_context& ctx, const saved_attribs& node) {
  flush_vertices(ctx);
  // Empties what the vertex path holds back before the assignment; flushed later, those values
  // would land on top of the restored ones.
  flush_current(ctx);
  ctx.current = node.current;
  ctx.new_state |= STATE_CURRENT_ATTRIB;
  ctx.new_driver_state |= DIRTY_VERTEX_ARRAYS;
  // With color material on, the current color feeds the material, so a restored color has to be
  // applied again. The flag read is the live one, since restore brings back the enable and
  // lighting groups after this one.
  if (ctx.light.color_material_enabled) apply_color_material(ctx, ctx.current.attrib[VERT_ATTRIB_COLOR0].value);
  update_edgeflag_state(ctx);
}

void restore_enables(gl_context& ctx, const saved_attribs& node) {
  unsigned index = 0;
  for_each_attrib_enable(ctx, [&](GLenum cap) {
    // The index must advance for each capability, also for those that already match; otherwise all
    // later bits would go to the wrong capability.
    const bool saved = node.enables[index++];
    if (is_enabled(ctx, cap) != saved) set_enable(ctx, cap, saved);
  });
  // Blending is enabled per draw buffer and scissoring per viewport, so their masks go back whole:
  // one flag per capability could not express a mask such as 0b101.
  set_blend_enables(ctx, node.blend_enabled);
  set_scissor_enables(ctx, node.scissor_enabled);
  for (unsigned unit = 0; unit < MAX_TEXTURE_COORD_UNITS; ++unit) {
    fixed_function_texture_unit& current = ctx.texture.fixed_function_units[unit];
    if (current.enabled_targets == node.texture_targets_enabled[unit] &&
        current.texgen_enabled == node.texgen_enabled[unit])
      continue;
    begin_state_change(ctx, GL_ENABLE_BIT | GL_TEXTURE_BIT,
                       STATE_TEXTURE_STATE | STATE_FF_VERTEX_PROGRAM | STATE_FF_FRAGMENT_PROGRAM);
    current.enabled_targets = node.texture_targets_enabled[unit];
    current.texgen_enabled = node.texgen_enabled[unit];
  }
}

// What update_state derives from the lighting group, which a restored copy must not overwrite.
void restore_lighting(gl_context& ctx, const saved_attribs& node) {
  lighting_state& light = ctx.light;
  flush_vertices(ctx);
  gl_matrix& modelview = ctx.matrices.modelview.top;
  if (matrix_is_dirty(modelview)) matrix_analyse(modelview);
  // The group is copied whole and the seven derived fields are then put back from this copy.
  // Matrices and other inputs may have changed since the push, so the derived values in the node
  // can be stale. A new derived field in lighting_state needs a line here too.
  const lighting_state derived = light;
  light = node.light;
  light.effective_clamp_vertex_color = derived.effective_clamp_vertex_color;
  light.needs_vertex_position = derived.needs_vertex_position;
  light.need_eye_coords = derived.need_eye_coords;
  light.eye_z_direction = derived.eye_z_direction;
  light.normal_scale = derived.normal_scale;
  light.normal_scale_eye_space = derived.normal_scale_eye_space;
  light.placements = derived.placements;
  ctx.new_state |=
      STATE_LIGHT | STATE_LIGHTING_ENABLE | STATE_MATERIAL | STATE_FF_VERTEX_PROGRAM | STATE_FF_FRAGMENT_PROGRAM;
  ctx.new_driver_state |= DIRTY_RASTERIZER;
  update_clamp_vertex_color(ctx, ctx.draw_buffer.get());
}

void restore_pixel_mode(gl_context& ctx, const saved_attribs& node) {
  // Keeps the live read buffer across the copy, so that a change of it goes through glReadBuffer
  // alone, and only if the framebuffer's read buffer differs from the saved one.
  const GLenum16 read_buffer = ctx.pixel.read_buffer;
  ctx.pixel = node.pixel;
  ctx.pixel.read_buffer = read_buffer;
  ctx.new_state |= STATE_PIXEL;
  ctx.new_driver_state |= DIRTY_PIXEL_TRANSFER;
  if (ctx.read_buffer->color_read_buffer != node.pixel.read_buffer) glReadBuffer(node.pixel.read_buffer);
}

void restore_scissor(gl_context& ctx, const saved_attribs& node) {
  for (unsigned index = 0; index < ctx.consts.max_viewports; ++index)
    set_scissor_indexed(ctx, index, node.scissor.rects[index]);
  set_scissor_enables(ctx, node.scissor.enabled);
  scissor_state& scissor = ctx.scissor;
  // The window rectangles are compared and written as one unit, because count, mode and rectangles
  // only have a meaning together.
  if (scissor.num_window_rects != node.scissor.num_window_rects ||
      scissor.window_rect_mode != node.scissor.window_rect_mode || scissor.window_rects != node.scissor.window_rects) {
    begin_state_change(ctx, GL_SCISSOR_BIT, DIRTY_WINDOW_RECTANGLES);
    scissor.num_window_rects = node.scissor.num_window_rects;
    scissor.window_rect_mode = node.scissor.window_rect_mode;
    scissor.window_rects = node.scissor.window_rects;
  }
}

void restore_textures(gl_context& ctx, const saved_attribs& node) {
  const texture_lock lock(ctx);
  texture_state& texture = ctx.texture;
  texture.fixed_function_units = node.texture_units;
  for (unsigned unit = 0; unit < node.texture_units_used; ++unit) {
    texture.units[unit].lod_bias = node.lod_bias[unit];
    // The quantized bias is not saved, so it is computed again from the restored one.
    texture.units[unit].lod_bias_quantized = quantize_lod_bias(node.lod_bias[unit]);
  }
  // Covers units that came into use after the push as well. If 1 unit was in use then and 3 are
  // now, units 1 and 2 take the saved name 0 and go back to the default textures.
  const unsigned used = std::max(texture.num_units_used, node.texture_units_used);
  for (unsigned unit = 0; unit < used; ++unit) {
    for (unsigned target = 0; target < NUM_TEXTURE_TARGETS; ++target) {
      const auto index = gl_texture_index(target);
      // Multisample textures are not bound again, but get their parameters back.
      const GLuint saved = unit < node.texture_units_used ? node.texture_names[unit][target] : 0;
      if (!is_multisample(index) && texture.units[unit].current_tex[target]->name != saved) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(texture_index_to_target(index), saved);
      }
      gl_texture_object& bound = *texture.units[unit].current_tex[target];
      // Default textures, which have name 0, are left to the loop below. The test against
      // texture_units_used keeps the index inside the saved table, which has no entries for units
      // that came into use later.
      if (bound.name && unit < node.texture_units_used)
        restore_parameters(ctx, bound, index, node.texture_parameters[unit * NUM_TEXTURE_TARGETS + target]);
    }
  }
  for (unsigned target = 0; target < NUM_TEXTURE_TARGETS; ++target)
    if (gl_texture_object* fallback = ctx.shared->default_tex[target].get())
      restore_parameters(ctx, *fallback, gl_texture_index(target), node.default_texture_parameters[target]);
  // Must come after the loop, whose binds move the active unit to whichever unit they last
  // touched.
  glActiveTexture(GL_TEXTURE0 + node.active_texture_unit);
  ctx.new_state |= STATE_TEXTURE_OBJECT | STATE_TEXTURE_STATE | STATE_FF_VERTEX_PROGRAM | STATE_FF_FRAGMENT_PROGRAM;
}

void restore_transform(gl_context& ctx, const saved_attribs& node) {
  transform_state& transform = ctx.transform;
  const transform_state& saved = node.transform;
  if (transform.matrix_mode != saved.matrix_mode) glMatrixMode(saved.matrix_mode);
  flush_vertices(ctx);
  // The plane equations go in before the loop below, because set_enable and update_clip_plane work
  // from them.
  transform.eye_planes = saved.eye_planes;
  for (unsigned plane = 0; plane < ctx.consts.max_clip_planes; ++plane) {
    // A plane whose enable changes goes through set_enable; one that stays enabled is still
    // refreshed, as its equation may be new; one that stays disabled needs nothing. With saved
    // bits 0b011 and current bits 0b010, plane 0 is enabled, plane 1 is refreshed and plane 2 is
    // skipped.
    const bool enabled = saved.clip_planes_enabled & bit(plane);
    if (bool(transform.clip_planes_enabled & bit(plane)) != enabled)
      set_enable(ctx, GL_CLIP_DISTANCE0 + plane, enabled);
    else if (enabled)
      update_clip_plane(ctx, plane);
  }
  transform.normalize = saved.normalize;
  transform.rescale_normal = saved.rescale_normal;
  transform.raster_position_unclipped = saved.raster_position_unclipped;
  transform.depth_clamp_near = saved.depth_clamp_near;
  transform.depth_clamp_far = saved.depth_clamp_far;
  ctx.new_state |= STATE_TRANSFORM | STATE_FF_VERTEX_PROGRAM;
  ctx.new_driver_state |= DIRTY_CLIP | DIRTY_RASTERIZER;
  // The clip origin and depth mode have a command of their own, called only when one of them
  // differs and the context has the extension that provides it.
  if (ctx.has(gl_extension::ARB_clip_control) &&
      (transform.clip_origin != saved.clip_origin || transform.clip_depth_mode != saved.clip_depth_mode))
    glClipControl(saved.clip_origin, saved.clip_depth_mode);
}

void restore_viewports(gl_context& ctx, const saved_attribs& node) {
  bool restored = false;
  for (unsigned index = 0; index < ctx.consts.max_viewports; ++index) {
    if (!differs(ctx.viewports[index], node.viewports[index])) continue;
    begin_state_change(ctx, 0, STATE_VIEWPORT, DIRTY_VIEWPORT);
    ctx.viewports[index] = node.viewports[index];
    restored = true;
  }
  // Runs once after the loop, when all viewports have their final values, and not at all if none
  // differed.
  if (restored) revalidate_drawables_on_viewport(ctx);
  rasterizer_controls& rasterizer = ctx.rasterizer;
  if (rasterizer.subpixel_bias_x != node.subpixel_bias_x || rasterizer.subpixel_bias_y != node.subpixel_bias_y) {
    begin_state_change(ctx, 0, DIRTY_RASTERIZER);
    rasterizer.subpixel_bias_x = node.subpixel_bias_x;
    rasterizer.subpixel_bias_y = node.subpixel_bias_y;
  }
}

void restore_multisample(gl_context& ctx, const saved_attribs& node) {
  multisample_state& multisample = ctx.multisample;
  // Goes through the setter before the group is copied. After the copy the flag would already
  // match, and the setter would never be called.
  if (multisample.enabled != node.multisample.enabled) set_enable(ctx, GL_MULTISAMPLE, node.multisample.enabled);
  // The sample mask belongs to no attribute group.
  const bool sample_mask = multisample.sample_mask;
  const GLbitfield sample_mask_value = multisample.sample_mask_value;
  flush_vertices(ctx);
  multisample = node.multisample;
  multisample.sample_mask = sample_mask;
  multisample.sample_mask_value = sample_mask_value;
  ctx.new_state |= STATE_MULTISAMPLE;
  ctx.new_driver_state |= DIRTY_BLEND | DIRTY_SAMPLE_MASK | DIRTY_RASTERIZER | ctx.dirty_on.sample_shading;
}

// Copies a group back, announcing it as its setters would.
template <class T>
void restore_copy(gl_context& ctx, T& current, const T& saved, uint32_t state, dirty_flags dirty) {
  if (!differs(current, saved)) return;
  // Names no attribute group as changed: glPopAttrib settles the changed groups itself once
  // everything is restored. The announcement comes before the assignment, so that it takes place
  // under the old state.
  begin_state_change(ctx, 0, state, dirty);
  current = saved;
}

// The polygon group, and what glPolygonMode derives from the modes.
void restore_polygon(gl_context& ctx, const saved_attribs& node) {
  polygon_state& polygon = ctx.polygon;
  // Has to be worked out before restore_copy, after which both sides are equal.
  const bool modes_change =
      polygon.front_mode != node.polygon.front_mode || polygon.back_mode != node.polygon.back_mode;
  restore_copy(ctx, polygon, node.polygon, 0, DIRTY_RASTERIZER);
  if (!modes_change) return;
  update_edgeflag_state(ctx);
  update_valid_to_render_state(ctx);
}

// `groups` is already narrowed to what was pushed and has changed. Some state belongs to two
// groups, such as the blend enables in the color and the enable group; both copies were taken at
// the same push, so restoring it twice gives the same result.
void restore(gl_context& ctx, const saved_attribs& node, GLbitfield groups) {
  if (groups & GL_ACCUM_BUFFER_BIT) ctx.accum.clear_color = node.accum_clear;
  if (groups & GL_COLOR_BUFFER_BIT) restore_color(ctx, node);
  if (groups & GL_CURRENT_BIT) restore_current(ctx, node);
  if (groups & GL_DEPTH_BUFFER_BIT) {
    restore_copy(ctx, ctx.depth, node.depth, 0, DIRTY_DSA);
    update_allow_draw_out_of_order(ctx);
  }
  if (groups & GL_ENABLE_BIT) restore_enables(ctx, node);
  // Evaluators have no state bits here: the vertex module is told directly that its maps are out
  // of date.
  if (groups & GL_EVAL_BIT && differs(ctx.eval, node.eval)) {
    flush_vertices(ctx);
    ctx.eval = node.eval;
    vbo_mark_eval_maps_dirty(ctx);
  }
  if (groups & GL_FOG_BIT)
    restore_copy(ctx, ctx.fog, node.fog, STATE_FOG | STATE_FF_VERTEX_PROGRAM | STATE_FF_FRAGMENT_PROGRAM, 0);
  if (groups & GL_HINT_BIT) restore_copy(ctx, ctx.hint, node.hint, STATE_HINT, 0);
  if (groups & GL_LIGHTING_BIT) restore_lighting(ctx, node);
  if (groups & GL_LINE_BIT) restore_copy(ctx, ctx.line, node.line, 0, DIRTY_RASTERIZER);
  if (groups & GL_LIST_BIT) ctx.list.base = node.list_base;
  if (groups & GL_PIXEL_MODE_BIT) restore_pixel_mode(ctx, node);
  if (groups & GL_POINT_BIT)
    restore_copy(ctx, ctx.point, node.point, STATE_POINT | STATE_FF_VERTEX_PROGRAM | STATE_FF_FRAGMENT_PROGRAM,
                 DIRTY_RASTERIZER);
  if (groups & GL_POLYGON_BIT) restore_polygon(ctx, node);
  if (groups & GL_POLYGON_STIPPLE_BIT)
    restore_copy(ctx, ctx.polygon_stipple, node.polygon_stipple, 0, DIRTY_POLY_STIPPLE);
  if (groups & GL_SCISSOR_BIT) restore_scissor(ctx, node);
  if (groups & GL_STENCIL_BUFFER_BIT) {
    restore_copy(ctx, ctx.stencil, node.stencil, 0, DIRTY_DSA | DIRTY_RASTERIZER);
    update_allow_draw_out_of_order(ctx);
  }
  if (groups & GL_TRANSFORM_BIT) restore_transform(ctx, node);
  if (groups & GL_TEXTURE_BIT) restore_textures(ctx, node);
  if (groups & GL_VIEWPORT_BIT) restore_viewports(ctx, node);
  if (groups & GL_MULTISAMPLE_BIT) restore_multisample(ctx, node);
}

}  // namespace

void glPushAttrib(GLbitfield mask) {
  gl_context& ctx = current_context();
  attrib_stack<saved_attribs>& stack = ctx.server_attrib_stack;
  if (stack.depth >= MAX_ATTRIB_STACK_DEPTH) return gl_record_error(ctx, GL_STACK_OVERFLOW, "glPushAttrib");
  // Nodes stay allocated after a pop, so a level costs an allocation only the first time it is
  // reached.
  auto& node = stack.nodes[stack.depth];
  if (!node) {
    node.reset(new (std::nothrow) saved_attribs);
    if (!node) return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glPushAttrib");
  }
  node->mask = mask;
  node->changed_before = ctx.changed_attrib_groups;
  try {
    save(ctx, *node, mask);
  } catch (const std::bad_alloc&) {
    return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glPushAttrib");  // the textures' parameters did not fit
  }
  // Only now does the level count. An error above returns with the depth and the changed groups
  // untouched, and the half-filled node is simply overwritten by the next push.
  ++stack.depth;
  // From here on the field records changes since this push; the earlier ones wait in
  // changed_before.
  ctx.changed_attrib_groups = 0;
}

void glPopAttrib() {
  gl_context& ctx = current_context();
  // Queued vertices were given under the state that is about to be replaced, so they are drawn
  // first.
  flush_vertices(ctx);
  // Materials and current values given since the push are held back until then, and count as changes.
  flush_current(ctx);
  attrib_stack<saved_attribs>& stack = ctx.server_attrib_stack;
  if (stack.depth == 0) return gl_record_error(ctx, GL_STACK_UNDERFLOW, "glPopAttrib");
  // A depth of 3 pops node 2. The reference stays valid after the decrement because popping does
  // not free the node.
  const saved_attribs& node = *stack.nodes[--stack.depth];
  // After a push of fog and depth with only fog changed since, only fog is restored. This relies
  // on setters reporting their group in changed_attrib_groups: a change that goes unreported would
  // survive the pop.
  restore(ctx, node, node.mask & ctx.changed_attrib_groups);
  // Restored groups are back where they were at the push, so their bits fall to what
  // changed_before says; other groups keep theirs. Say an outer push takes everything, depth
  // changes, and an inner push takes depth. If depth and fog then change, the inner pop leaves fog
  // | depth, and the outer pop still restores both.
  ctx.changed_attrib_groups = (ctx.changed_attrib_groups & ~node.mask) | node.changed_before;
}

// The client stack.

namespace {

void save_arrays(gl_context& ctx, saved_client_attribs& node) {
  array_state& array = ctx.array;
  node.vao_name = array.current_vao->name;
  // Copies the vertex_array_setup part of the bound object, including its references to buffers.
  node.arrays = *array.current_vao;
  node.array_buffer = array.array_buffer;
  node.client_active_texture = array.client_active_texture;
  node.lock_first = array.lock_first;
  node.lock_count = array.lock_count;
  node.primitive_restart = array.primitive_restart;
  node.primitive_restart_fixed_index = array.primitive_restart_fixed_index;
  node.restart_index = array.restart_index;
}

// Buffers that have been deleted since the push are not bound again.
bool still_named(gl_context& ctx, const ref<gl_buffer_object>& buffer) {
  // Comparing the object and not just the name catches reuse: if buffer 5 was deleted and a new
  // buffer got the name 5, the lookup finds another object and the result is false. A null
  // reference passes, so an empty binding can be restored.
  return !buffer || lookup_buffer_object(ctx, buffer->name) == buffer;
}

void restore_arrays(gl_context& ctx, saved_client_attribs& node) {
  array_state& array = ctx.array;
  // An object that has been deleted since the push is not brought back.
  if (node.vao_name && !lookup_vao(ctx, node.vao_name)) return;
  // Comes first, because the arrays below are written into whatever object is then current.
  if (array.current_vao->name != node.vao_name) glBindVertexArray(node.vao_name);
  array.client_active_texture = node.client_active_texture;
  array.lock_first = node.lock_first;
  array.lock_count = node.lock_count;
  array.primitive_restart = node.primitive_restart;
  array.primitive_restart_fixed_index = node.primitive_restart_fixed_index;
  array.restart_index = node.restart_index;
  update_primitive_restart_state(ctx);
  gl_vertex_array_object& vao = *array.current_vao;
  // If the array buffer has been deleted, neither its binding nor the saved arrays are put back,
  // and the object keeps the arrays it has.
  if (still_named(ctx, node.array_buffer)) {
    static_cast<vertex_array_setup&>(vao) = node.arrays;
    array.array_buffer = node.array_buffer;
  }
  // The element buffer comes back whatever became of the array buffer, unless it was deleted itself.
  vao.element_buffer = still_named(ctx, node.arrays.element_buffer) ? node.arrays.element_buffer : nullptr;
  // Called once the arrays and the element buffer are final, and before the object's enabled
  // arrays are read for the vertex inputs below.
  update_vao_derived_state(ctx, vao);
  array.new_vertex_elements = true;
  ctx.new_driver_state |= DIRTY_VERTEX_ARRAYS;
  update_edgeflag_state(ctx);
  set_draw_vertex_inputs(ctx, array.current_vao->enabled_with_map_mode & ctx.program.vertex_input_filter);
}

// What glClientAttribDefaultEXT gives the pixel store, in this order.
struct pixel_store_default {
  GLenum pname;
  GLint value;
};
// Alignment is the one setting whose default is not 0. With 4, a row of 5 one-byte pixels takes up
// 8 bytes in client memory.
constexpr pixel_store_default default_pixel_store[] = {
    {GL_UNPACK_SWAP_BYTES, 0}, {GL_UNPACK_LSB_FIRST, 0}, {GL_UNPACK_IMAGE_HEIGHT, 0}, {GL_UNPACK_SKIP_IMAGES, 0},
    {GL_UNPACK_ROW_LENGTH, 0}, {GL_UNPACK_SKIP_ROWS, 0}, {GL_UNPACK_SKIP_PIXELS, 0},  {GL_UNPACK_ALIGNMENT, 4},
    {GL_PACK_SWAP_BYTES, 0},   {GL_PACK_LSB_FIRST, 0},   {GL_PACK_IMAGE_HEIGHT, 0},   {GL_PACK_SKIP_IMAGES, 0},
    {GL_PACK_ROW_LENGTH, 0},   {GL_PACK_SKIP_ROWS, 0},   {GL_PACK_SKIP_PIXELS, 0},    {GL_PACK_ALIGNMENT, 4},
};

// The node outlives the pop, so references left in it would keep buffers alive until the level is
// pushed again or the stacks are freed.
void release_arrays(saved_client_attribs& node) {
  node.arrays = {};
  node.array_buffer.reset();
}

}  // namespace

void glPushClientAttrib(GLbitfield mask) {
  gl_context& ctx = current_context();
  attrib_stack<saved_client_attribs>& stack = ctx.client_attrib_stack;
  if (stack.depth >= MAX_ATTRIB_STACK_DEPTH) return gl_record_error(ctx, GL_STACK_OVERFLOW, "glPushClientAttrib");
  auto& node = stack.nodes[stack.depth];
  if (!node) {
    node.reset(new (std::nothrow) saved_client_attribs);
    if (!node) return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glPushClientAttrib");
  }
  node->mask = mask;
  // The mask decides alone what is saved and later restored, as client state has no record of
  // changed groups.
  if (mask & GL_CLIENT_PIXEL_STORE_BIT) {
    node->pack = ctx.pack;
    node->unpack = ctx.unpack;
  }
  if (mask & GL_CLIENT_VERTEX_ARRAY_BIT) save_arrays(ctx, *node);
  ++stack.depth;
}

void glPopClientAttrib() {
  gl_context& ctx = current_context();
  attrib_stack<saved_client_attribs>& stack = ctx.client_attrib_stack;
  if (stack.depth == 0) return gl_record_error(ctx, GL_STACK_UNDERFLOW, "glPopClientAttrib");
  saved_client_attribs& node = *stack.nodes[--stack.depth];
  if (node.mask & GL_CLIENT_PIXEL_STORE_BIT) {
    // Moves the saved state out and leaves an empty one in the node, which thereby gives up its
    // reference to the pixel buffer.
    ctx.pack = std::exchange(node.pack, {});
    ctx.unpack = std::exchange(node.unpack, {});
    // A pixel buffer deleted since the push is unbound here; the other pixel store settings still
    // come back.
    for (pixelstore_attrib* store : {&ctx.pack, &ctx.unpack})
      if (!still_named(ctx, store->buffer)) store->buffer.reset();
  }
  if (node.mask & GL_CLIENT_VERTEX_ARRAY_BIT) {
    restore_arrays(ctx, node);
    release_arrays(node);
  }
}

// Resets through the public commands, so that each setting takes the same path, with the same side
// effects, as when the application sets it.
void glClientAttribDefaultEXT(GLbitfield mask) {
  gl_context& ctx = current_context();
  if (mask & GL_CLIENT_PIXEL_STORE_BIT) {
    for (const auto& [pname, value] : default_pixel_store) glPixelStorei(pname, value);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  }
  if (mask & GL_CLIENT_VERTEX_ARRAY_BIT) {
    // Must precede the pointer commands: each of them takes up the array buffer bound at the time,
    // and with none bound the arrays refer to no buffer.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDisableClientState(GL_EDGE_FLAG_ARRAY);
    glEdgeFlagPointer(0, nullptr);
    glDisableClientState(GL_INDEX_ARRAY);
    glIndexPointer(GL_FLOAT, 0, nullptr);
    glDisableClientState(GL_SECONDARY_COLOR_ARRAY);
    glSecondaryColorPointer(4, GL_FLOAT, 0, nullptr);
    glDisableClientState(GL_FOG_COORD_ARRAY);
    glFogCoordPointer(GL_FLOAT, 0, nullptr);
    for (unsigned unit = 0; unit < ctx.consts.max_texture_coord_units; ++unit) {
      // Texture coordinate arrays are addressed through the client's active unit, so the loop has
      // to move it; it is set to unit 0 again below.
      glClientActiveTexture(GL_TEXTURE0 + unit);
      glDisableClientState(GL_TEXTURE_COORD_ARRAY);
      glTexCoordPointer(4, GL_FLOAT, 0, nullptr);
    }
    glDisableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_FLOAT, 0, nullptr);
    glDisableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, 0, nullptr);
    glDisableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(4, GL_FLOAT, 0, nullptr);
    for (unsigned attrib = 0; attrib < ctx.consts.stage[VORL_SHADER_VERTEX].max_attribs; ++attrib) {
      glDisableVertexAttribArray(attrib);
      glVertexAttribPointer(attrib, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    }
    glClientActiveTexture(GL_TEXTURE0);
    glPrimitiveRestartIndex(0);
    // Since GL 3.1 primitive restart is an ordinary capability, while the NV extension makes it
    // client state, hence the two different commands.
    if (ctx.version >= 31)
      glDisable(GL_PRIMITIVE_RESTART);
    else if (ctx.has(gl_extension::NV_primitive_restart))
      glDisableClientState(GL_PRIMITIVE_RESTART_NV);
    if (ctx.has(gl_extension::ARB_ES3_compatibility)) glDisable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
  }
}

void glPushClientAttribDefaultEXT(GLbitfield mask) {
  // The push comes first so that it saves the state as it was before the reset.
  glPushClientAttrib(mask);
  glClientAttribDefaultEXT(mask);
}

}  // namespace brelind
