/*
 * Answers queries about sample counts and positions, and stores the multisample settings in
 * ctx.multisample. Each setter announces its change through begin_state_change before it writes
 * the field. Queries that depend on the number of samples first bring the draw framebuffer up to
 * date, because the driver has a say in that number. check_sample_count stands apart: it picks the
 * limit that fits the format and target, and returns an error code without recording it.
 */
#include "gl/records/state/multisample.h"

#include <algorithm>

#include "gl/formats/internal_formats.h"
#include "gl/glapi/commands.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/state/multisample_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/format.h"
#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

constexpr float pixel_centre = 0.5f;

// Only the state tracker knows what the driver makes of a default sample count.
unsigned draw_framebuffer_samples(gl_context& ctx) {
  // The order matters: pending buffer state is resolved before completeness is tested, and the
  // sample count is read only after the state tracker has validated a complete framebuffer.
  if (ctx.new_state & STATE_BUFFERS) update_state(ctx);
  if (ctx.draw_buffer->is_complete()) st_validate_state(ctx, DIRTY_FRAMEBUFFER);
  return ctx.draw_buffer->geometric_samples();
}

bool get_sample_position(gl_context& ctx, GLuint index, GLfloat* position) {
  const unsigned samples = draw_framebuffer_samples(ctx);
  if (index >= samples) return false;
  // The centre stands when the driver offers no position callback. With flip_y the position is
  // mirrored afterwards, so y = 0.125 becomes 0.875.
  position[0] = position[1] = pixel_centre;
  if (ctx.pipe->get_sample_position) ctx.pipe->get_sample_position(ctx.pipe, samples, index, position);
  if (ctx.draw_buffer->flip_y) position[1] = 1 - position[1];
  return true;
}

bool get_programmed_location(const gl_context& ctx, GLuint index, GLfloat* coordinate) {
  // `index` counts single coordinates, two to a location, hence the doubled bound. Only one float
  // is written, and without a table it is the pixel centre.
  if (index >= 2 * MAX_SAMPLE_LOCATIONS) return false;
  const auto& table = ctx.draw_buffer->sample_location_table;
  *coordinate = table ? (*table)[index] : pixel_centre;
  return true;
}

GLenum refuse_above(GLsizei count, int64_t limit, GLenum error = GL_INVALID_OPERATION) {
  return count > limit ? error : GL_NO_ERROR;
}

}  // namespace

GLenum check_sample_count(gl_context& ctx, GLenum target, GLenum internal_format, GLsizei samples,
                          GLsizei storage_samples) {
  using enum gl_extension;
  const context_constants& limits = ctx.consts;
  const bool integer = is_integer_format_enum(internal_format);
  const bool depth_or_stencil = is_depth_or_stencil_format_enum(internal_format);
  // This applies to version 3.0 of ES alone; an integer format with a count of 0 goes on to the
  // later checks.
  if (ctx.is_es() && ctx.version == 30 && integer && samples > 0) return GL_INVALID_OPERATION;

  if (ctx.extensions[AMD_framebuffer_multisample_advanced] && target == GL_RENDERBUFFER) {
    if (!depth_or_stencil) {
      if (samples > GLsizei(limits.max_color_framebuffer_samples)) return GL_INVALID_OPERATION;
      // Storage may exceed neither the context's limit nor `samples`: with a limit of 8 and
      // samples = 4, storage_samples = 6 is refused.
      return refuse_above(storage_samples, std::min<int64_t>(limits.max_color_framebuffer_storage_samples, samples));
    }
    // Depth and stencil formats can't store fewer samples than they claim, so the two counts must
    // match. They then go through the general limits below.
    if (samples != storage_samples) return GL_INVALID_OPERATION;
  }

  if (ctx.extensions[ARB_internalformat_query]) {
    // The counts come in descending order.
    internal_format_answer counts{};
    st_query_internal_format(ctx, target, internal_format, GL_SAMPLES, counts);
    return refuse_above(samples, counts[0]);
  }
  if (ctx.extensions[ARB_texture_multisample]) {
    if (integer) return refuse_above(samples, limits.max_integer_samples);
    if (target == GL_TEXTURE_2D_MULTISAMPLE || target == GL_TEXTURE_2D_MULTISAMPLE_ARRAY)
      return refuse_above(samples,
                          depth_or_stencil ? limits.max_depth_texture_samples : limits.max_color_texture_samples);
  }
  // Renderbuffers of non-integer formats get here even with ARB_texture_multisample. This limit
  // gives GL_INVALID_VALUE, where the others give GL_INVALID_OPERATION.
  return refuse_above(samples, limits.max_samples, GL_INVALID_VALUE);
}

programmable_sample_caps get_programmable_sample_caps(gl_context& ctx) {
  programmable_sample_caps caps;
  // A driver without the operation has one set of locations for every pixel.
  if (!ctx.extensions[gl_extension::ARB_sample_locations] || !ctx.screen->get_sample_pixel_grid) return caps;
  // A framebuffer that reports 0 samples is asked about as if it had 1.
  ctx.screen->get_sample_pixel_grid(ctx.screen, std::max(draw_framebuffer_samples(ctx), 1u), &caps.grid_width,
                                    &caps.grid_height);
  // A grid too large on either axis is not cut down to fit: the default caps are returned in its
  // place.
  const bool fits = std::max(caps.grid_width, caps.grid_height) <= PIPE_MAX_SAMPLE_LOCATION_GRID_SIZE;
  return fits ? caps : programmable_sample_caps{};
}

void glSampleCoverage(GLfloat value, GLboolean invert) {
  gl_context& ctx = current_context();
  multisample_state& state = ctx.multisample;
  value = clamp_unit(value);
  if (state.sample_coverage_value == value && state.sample_coverage_invert == bool(invert)) return;
  begin_state_change(ctx, GL_MULTISAMPLE_BIT, DIRTY_SAMPLE_MASK);
  state.sample_coverage_value = value;
  state.sample_coverage_invert = invert;
}

template <validation V>
void glSampleMaski(GLuint index, GLbitfield mask) {
  gl_context& ctx = current_context();
  if constexpr (V == validation::on) {
    if (!ctx.extensions[gl_extension::ARB_texture_multisample])
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glSampleMaski");
    // The state holds a single mask word, so 0 is the only valid index. The unchecked form ignores
    // `index`.
    if (index != 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glSampleMaski(index)");
  }
  if (ctx.multisample.sample_mask_value == mask) return;
  begin_state_change(ctx, 0, DIRTY_SAMPLE_MASK);
  ctx.multisample.sample_mask_value = mask;
}

template <validation V>
void glMinSampleShading(GLfloat value) {
  gl_context& ctx = current_context();
  if (V == validation::on && !ctx.has(gl_extension::ARB_sample_shading) && !ctx.has(gl_extension::OES_sample_shading))
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glMinSampleShading");
  value = clamp_unit(value);
  if (ctx.multisample.min_sample_shading_value == value) return;
  begin_state_change(ctx, GL_MULTISAMPLE_BIT, ctx.dirty_on.sample_shading);
  ctx.multisample.min_sample_shading_value = value;
}

template <validation V>
void glAlphaToCoverageDitherControlNV(GLenum mode) {
  gl_context& ctx = current_context();
  if (V == validation::on && mode != GL_ALPHA_TO_COVERAGE_DITHER_DEFAULT_NV &&
      mode != GL_ALPHA_TO_COVERAGE_DITHER_ENABLE_NV && mode != GL_ALPHA_TO_COVERAGE_DITHER_DISABLE_NV)
    return gl_record_error(ctx, GL_INVALID_ENUM, "glAlphaToCoverageDitherControlNV(invalid parameter)");
  // The stored mode is not compared first, so setting the same mode again still marks the blend
  // state dirty.
  begin_state_change(ctx, GL_MULTISAMPLE_BIT, DIRTY_BLEND);
  ctx.multisample.alpha_to_coverage_dither_mode = mode;
}

void glGetMultisamplefv(GLenum pname, GLuint index, GLfloat* values) {
  gl_context& ctx = current_context();
  // Without the extension, the programmable name is refused like an unknown one. It writes one
  // float, while GL_SAMPLE_POSITION writes two.
  const bool programmed =
      pname == GL_PROGRAMMABLE_SAMPLE_LOCATION_ARB && ctx.extensions[gl_extension::ARB_sample_locations];
  if (!programmed && pname != GL_SAMPLE_POSITION)
    return gl_record_error(ctx, GL_INVALID_ENUM, "glGetMultisamplefv(pname)");
  if (!(programmed ? get_programmed_location(ctx, index, values) : get_sample_position(ctx, index, values)))
    gl_record_error(ctx, GL_INVALID_VALUE, "glGetMultisamplefv(index)");
}

}  // namespace brelind
