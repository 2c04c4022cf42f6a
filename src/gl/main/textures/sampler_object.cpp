/*
 * Implements sampler objects: their names, their bindings to texture units and the translation of
 * GL parameters into driver state. Names live in a table of the share group, and a sampler stays
 * alive for as long as the table, a unit or a caller holds a reference. Deleting a name takes it
 * out of the table and unbinds it in the current context, and the last reference to go also frees
 * the texture handles. After a parameter change, sampler_attrib_changed has to run, so that the
 * driver template, the clamp mask and the context's count of clamping samplers stay in step.
 */
#include "gl/records/textures/sampler_object.h"

#include <algorithm>
#include <cmath>

#include "gl/glapi/commands.h"
#include "gl/main/context/share_group.h"
#include "gl/main/objects/object_names.h"
#include "gl/main/textures/bindless_commands.h"
#include "gl/main/textures/sampler_object_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/objects/last_reference.h"

namespace brelind {
namespace {

// When the driver has no GL_CLAMP, the nearest equivalent depends on the filter: linear filtering
// at the edge blends in the border colour, so it gets clamp to border, while nearest filtering
// gets clamp to edge. GL_REPEAT, and any value not listed, ends in the default.
pipe_tex_wrap translate_wrap(GLenum wrap, bool emulate_clamp, bool linear) {
  switch (wrap) {
    case GL_CLAMP:
      if (!emulate_clamp) return PIPE_TEX_WRAP_CLAMP;
      return linear ? PIPE_TEX_WRAP_CLAMP_TO_BORDER : PIPE_TEX_WRAP_CLAMP_TO_EDGE;
    case GL_MIRROR_CLAMP_EXT:
      if (!emulate_clamp) return PIPE_TEX_WRAP_MIRROR_CLAMP;
      return linear ? PIPE_TEX_WRAP_MIRROR_CLAMP_TO_BORDER : PIPE_TEX_WRAP_MIRROR_CLAMP_TO_EDGE;
    case GL_CLAMP_TO_EDGE: return PIPE_TEX_WRAP_CLAMP_TO_EDGE;
    case GL_CLAMP_TO_BORDER: return PIPE_TEX_WRAP_CLAMP_TO_BORDER;
    case GL_MIRRORED_REPEAT: return PIPE_TEX_WRAP_MIRROR_REPEAT;
    case GL_MIRROR_CLAMP_TO_EDGE: return PIPE_TEX_WRAP_MIRROR_CLAMP_TO_EDGE;
    case GL_MIRROR_CLAMP_TO_BORDER_EXT: return PIPE_TEX_WRAP_MIRROR_CLAMP_TO_BORDER;
    default: return PIPE_TEX_WRAP_REPEAT;
  }
}

pipe_tex_filter image_filter(GLenum filter) {
  const bool linear = filter == GL_LINEAR || filter == GL_LINEAR_MIPMAP_NEAREST || filter == GL_LINEAR_MIPMAP_LINEAR;
  return linear ? PIPE_TEX_FILTER_LINEAR : PIPE_TEX_FILTER_NEAREST;
}

// The comparison relies on the order of the GL values: the two names ending in MIPMAP_NEAREST come
// first, then the two ending in MIPMAP_LINEAR.
pipe_tex_mipfilter mipmap_filter(GLenum filter) {
  if (filter == GL_NEAREST || filter == GL_LINEAR) return PIPE_TEX_MIPFILTER_NONE;
  return filter >= GL_NEAREST_MIPMAP_LINEAR ? PIPE_TEX_MIPFILTER_LINEAR : PIPE_TEX_MIPFILTER_NEAREST;
}

// Consumes the reference. Only if it was the last one does the object come back, to be destroyed
// at the end of this function, after its handles are deleted. Without a context that step is
// skipped.
void release(gl_context* ctx, ref<gl_sampler_object> held) {
  const std::unique_ptr<gl_sampler_object> last = take_last_reference(std::move(held));
  if (last && ctx) delete_sampler_object_handles(*ctx, *last);
}

void create_samplers(GLsizei n, GLuint* names, const char* caller) {
  gl_context& ctx = current_context();
  if (n < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "%s(n<0)", caller);
  auto& table = ctx.shared->sampler_objects;
  // One lock spans the whole batch of names and the creation of their objects.
  const std::lock_guard lock(table);
  generate_names(ctx, table, n, names, caller, [](GLuint name) {
    auto sampler = make_ref<gl_sampler_object>();
    sampler->name = name;
    return sampler;
  });
}

}  // namespace

// The bias that samplers hold: [-32, 31] in steps of 1/256, NaN taken as the lowest.
float quantize_lod_bias(float bias) {
  constexpr float lowest = -32, highest = 31, steps = 256;
  // Written as a negation so that NaN, for which every comparison is false, is caught as well and
  // never reaches the rounding.
  if (!(bias >= lowest)) return lowest;
  // For example, 0.3 * 256 = 76.8 rounds to 77, giving 0.30078125.
  return std::round(std::min(bias, highest) * steps) / steps;
}

// Rebuilds the whole driver template from the GL parameters. It leaves the context alone; a live
// sampler goes through sampler_attrib_changed, which does the accounting.
void sampler_attrib::translate(bool emulate_clamp) {
  pipe_sampler_state& state = driver_template;
  state.min_img_filter = image_filter(min_filter);
  state.mag_img_filter = image_filter(mag_filter);
  state.min_mip_filter = mipmap_filter(min_filter);

  // One wrap mode serves both minification and magnification, so border clamping is chosen only if
  // both filter linearly.
  const bool linear = state.min_img_filter == PIPE_TEX_FILTER_LINEAR && state.mag_img_filter == PIPE_TEX_FILTER_LINEAR;
  state.wrap_s = translate_wrap(wrap[0], emulate_clamp, linear);
  state.wrap_t = translate_wrap(wrap[1], emulate_clamp, linear);
  state.wrap_r = translate_wrap(wrap[2], emulate_clamp, linear);
  clamp_mask = 0;
  // Bit i stands for axis i and records the GL wrap mode, emulated or not: GL_CLAMP on the first
  // and third axes gives 5.
  for (unsigned i = 0; i < wrap.size(); ++i)
    if (wrap[i] == GL_CLAMP || wrap[i] == GL_MIRROR_CLAMP_EXT) clamp_mask |= bit(i);

  // The GL comparison functions are consecutive from GL_NEVER and in the driver's order, so
  // GL_LEQUAL becomes 3.
  state.compare_func = pipe_compare_func(compare_func - GL_NEVER);
  // A maximum of 1 means no anisotropic filtering, which the driver state writes as 0.
  state.max_anisotropy = max_anisotropy == 1 ? 0 : uint8_t(max_anisotropy);
  state.seamless_cube_map = cube_map_seamless;
  state.reduction_mode = reduction_mode == GL_MIN   ? PIPE_TEX_REDUCTION_MIN
                         : reduction_mode == GL_MAX ? PIPE_TEX_REDUCTION_MAX
                                                    : PIPE_TEX_REDUCTION_WEIGHTED_AVERAGE;
  state.lod_bias = quantize_lod_bias(lod_bias);
  state.min_lod = min_lod > 0 ? min_lod : 0;
  state.max_lod = max_lod;
  // Looks at the raw words, so it works for integer and float colours alike; a float of -0.0
  // counts as nonzero.
  border_color_nonzero = std::ranges::any_of(state.border_color.ui, [](uint32_t word) { return word != 0; });
}

void sampler_attrib_changed(gl_context& ctx, sampler_attrib& sampler) {
  // Must be read before translate overwrites it, as the count below depends on the difference.
  const uint8_t old_mask = sampler.clamp_mask;
  // A context that has a dirty bit for sampler wraps is one that wants GL_CLAMP emulated.
  sampler.translate(ctx.dirty_on.sampler_wrap != 0);
  if (sampler.clamp_mask == old_mask) return;
  ctx.new_driver_state |= ctx.dirty_on.sampler_wrap;
  // Counts samplers, not axes: a mask going from 0 to 5 adds 1, from 1 to 3 adds nothing, and from
  // 5 to 0 takes 1 away.
  ctx.texture.num_samplers_with_clamp += int(sampler.clamp_mask != 0) - int(old_mask != 0);
}

void ref_acquire(gl_sampler_object* sampler) { sampler->reference.acquire(); }
// Adopting takes over the count being given up without adding to it. There may be no current
// context, which release allows for.
void ref_release(gl_sampler_object* sampler) { release(get_current_context(), ref<gl_sampler_object>::adopt(sampler)); }

void free_shared_samplers(gl_context& ctx) {
  // Through this context, which frees the samplers' texture handles, whether or not it is current.
  auto& table = ctx.shared->sampler_objects;
  // Drops the table's reference alone; a sampler that is still referenced elsewhere lives on.
  table.walk_unlocked([&](gl_sampler_object* sampler) { release(&ctx, table.take_unlocked(sampler->name)); });
}

ref<gl_sampler_object> lookup_sampler(gl_context& ctx, GLuint name) {
  auto& table = ctx.shared->sampler_objects;
  const std::lock_guard lock(table);
  // The reference is made before the guard is destroyed. An unknown name gives null, which the
  // callers test for.
  return ref(table.lookup_unlocked(name));
}

void bind_sampler(gl_context& ctx, unsigned unit, gl_sampler_object* sampler) {
  ref<gl_sampler_object>& slot = ctx.texture.units[unit].sampler;
  // Binding again is how an application picks up what another context has done.
  if (slot == sampler && (!sampler || ctx.shared->contexts.count() == 1)) return;
  // Announced while the slot still holds the old sampler, so it must stay ahead of the reset.
  begin_state_change(ctx, GL_TEXTURE_BIT, STATE_TEXTURE_OBJECT,
                     ctx.texture.num_samplers_with_clamp ? ctx.dirty_on.sampler_wrap : 0);
  // The slot keeps a reference of its own, since glBindSampler drops its one on return.
  slot.reset(sampler);
}

// Generating and creating do the same here: the object exists as soon as its name does, so
// glIsSampler accepts it before it is ever bound.
template <validation V>
void glGenSamplers(GLsizei count, GLuint* samplers) {
  create_samplers(count, samplers, __func__);
}

template <validation V>
void glCreateSamplers(GLsizei count, GLuint* samplers) {
  create_samplers(count, samplers, __func__);
}

template <validation V>
void glDeleteSamplers(GLsizei count, const GLuint* samplers) {
  gl_context& ctx = current_context();
  if (count < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glDeleteSamplers(count)");
  if (!samplers) return;
  flush_vertices(ctx);
  auto& table = ctx.shared->sampler_objects;
  const std::lock_guard lock(table);
  for (const GLuint name : std::span(samplers, count)) {
    // Removing the name first makes a repeated name harmless, because the second lookup finds
    // nothing and is skipped like any unknown name. The local reference keeps the sampler alive
    // while it is unbound.
    const ref<gl_sampler_object> sampler = table.take_unlocked(name);
    if (!sampler) continue;
    sampler->delete_pending = true;
    // Covers the units of this context alone. Another context that has the sampler bound keeps it
    // alive through its own slot.
    for (unsigned unit = 0; unit < ctx.consts.max_combined_texture_image_units; ++unit)
      if (ctx.texture.units[unit].sampler == sampler) bind_sampler(ctx, unit, nullptr);
  }
}

GLboolean glIsSampler(GLuint sampler) {
  gl_context& ctx = current_context();
  return check_outside_begin_end(ctx) && lookup_sampler(ctx, sampler);
}

template <validation V>
void glBindSampler(GLuint unit, GLuint name) {
  gl_context& ctx = current_context();
  // The reference is held until the binding is done. Without validation an unknown name yields
  // null and so unbinds the unit.
  const ref<gl_sampler_object> sampler = name ? lookup_sampler(ctx, name) : nullptr;
  if constexpr (V == validation::on) {
    if (unit >= ctx.consts.max_combined_texture_image_units)
      return gl_record_error(ctx, GL_INVALID_VALUE, "glBindSampler(unit %u)", unit);
    if (name && !sampler) return gl_record_error(ctx, GL_INVALID_OPERATION, "glBindSampler(sampler)");
  }
  bind_sampler(ctx, unit, sampler.get());
}

template <validation V>
void glBindSamplers(GLuint first, GLsizei count, const GLuint* samplers) {
  gl_context& ctx = current_context();
  if (V == validation::on && !check_bind_range(ctx, first, count, ctx.consts.max_combined_texture_image_units,
                                               "GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS", "glBindSamplers"))
    return;
  // Held across the whole list, so that a deletion in another context comes before it or after it.
  auto& table = ctx.shared->sampler_objects;
  const std::lock_guard lock(table);
  for (GLsizei i = 0; i < count; ++i) {
    // A null array unbinds every unit in the range: first 4 and count 3 clear units 4, 5 and 6.
    const GLuint name = samplers ? samplers[i] : 0;
    // A plain pointer is enough, as the table's lock keeps the name's reference in place until the
    // slot has taken its own.
    gl_sampler_object* const sampler = name ? table.lookup_unlocked(name) : nullptr;
    // A bad name is reported and leaves its unit as it was, and the loop carries on with the rest
    // of the list.
    if (V == validation::on && name && !sampler)
      gl_record_error(ctx, GL_INVALID_OPERATION,
                      "glBindSamplers(samplers[%d]=%u is not zero or the name of an existing sampler object)", i, name);
    else
      bind_sampler(ctx, first + i, sampler);
  }
}

}  // namespace brelind
