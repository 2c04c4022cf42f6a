/*
 * Works out which primitive modes the current state can draw, and keeps the answer in ctx.draw as
 * masks with one bit for each mode. A state change clears the masks and marks the summary stale,
 * so the next draw fails the inline mask test and arrives at diagnose_draw_mode, which has
 * refresh_summary rebuild them. draw_state_check does the work by intersecting the modes that
 * separate parts of the state allow. Pixel rectangles share the framebuffer and fragment half of
 * the answer, but not the vertex half. Counting the primitives of a draw is separate and needs no
 * context.
 */
#include "gl/main/draw/validation.h"

#include <algorithm>
#include <shared_mutex>

#include "compiler/program/shader_program.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/shaders/pipeline_commands.h"
#include "gl/main/shaders/program_validation.h"
#include "gl/records/framebuffers/framebuffer.h"

namespace brelind {
namespace {

constexpr uint32_t point_modes = bit(GL_POINTS);
constexpr uint32_t line_modes = bit(GL_LINES) | bit(GL_LINE_LOOP) | bit(GL_LINE_STRIP);
constexpr uint32_t triangle_modes = bit(GL_TRIANGLES) | bit(GL_TRIANGLE_STRIP) | bit(GL_TRIANGLE_FAN);
constexpr uint32_t line_adjacency_modes = bit(GL_LINES_ADJACENCY) | bit(GL_LINE_STRIP_ADJACENCY);
constexpr uint32_t triangle_adjacency_modes = bit(GL_TRIANGLES_ADJACENCY) | bit(GL_TRIANGLE_STRIP_ADJACENCY);
constexpr uint32_t polygon_modes =
    triangle_modes | triangle_adjacency_modes | bit(GL_QUADS) | bit(GL_QUAD_STRIP) | bit(GL_POLYGON);
// A rule that does not restrict the mode returns every bit, which leaves an intersection
// unchanged. Bits that stand for no supported mode are cut off in refresh_summary.
constexpr uint32_t all_modes = ~0u, no_modes = 0;

constexpr uint32_t all_modes_if(bool condition) { return condition ? all_modes : no_modes; }

// Each step answers for one part of the state.
class draw_state_check {
 public:
  explicit draw_state_check(gl_context& ctx) : ctx_(ctx), pipeline_(*ctx.shader.current_pipeline) {}

  // Not const, because validating a pipeline object takes it as mutable. These conditions do not
  // depend on the primitive mode, so a failure rules out all of them at once.
  bool fragments_can_be_drawn() {
    return programs_are_valid() && dual_source_blending_fits() && advanced_blending_fits() &&
           fragment_stage_fits_framebuffer();
  }

  uint32_t drawable_modes() const {
    if (!vertex_stages_are_complete() || !api_allows_drawing()) return no_modes;
    // With an evaluation shader patches are the only mode left, and without one they are the only
    // mode removed. The feedback and geometry rules then judge what the tessellator puts out, not
    // the mode of the draw.
    return rasterizer_modes() & feedback_modes() & geometry_modes() &
           (evaluation_ ? bit(GL_PATCHES) : ~bit(GL_PATCHES));
  }

 private:
  const gl_program* program(gl_shader_stage stage) const { return pipeline_.current_program[stage].get(); }
  const gl_framebuffer& framebuffer() const { return *ctx_.draw_buffer; }

  bool programs_are_valid() {
    // A named pipeline object keeps its verdict in `validated`, so validation is skipped once that
    // is set. Otherwise the program in use is checked, and having none is fine here: later steps
    // decide whether fixed function can stand in.
    if (pipeline_.name) return pipeline_.validated || validate_program_pipeline(ctx_, pipeline_);
    const shader_program* in_use = pipeline_.active_program.get();
    if (!in_use) return true;
    // Another context may be linking the program meanwhile. A link never draws, so this thread holds no link lock.
    const std::shared_lock link_lock(in_use->link_lock);
    return sampler_uniforms_are_valid(*in_use);
  }

  bool dual_source_blending_fits() const {
    // With 4 draw buffers and a limit of 1, the mask is 1111 without 0001, which is 1110.
    // Dual-source blending on buffer 0 passes, and on buffer 2 it fails.
    const uint32_t beyond_limit =
        bit_mask(framebuffer().num_color_draw_buffers) & ~bit_mask(ctx_.consts.max_dual_source_draw_buffers);
    return !(ctx_.color.dual_source_blend & beyond_limit);
  }

  // An advanced equation counts on the draw buffers that are drawn to and blended. There it needs the first buffer
  // alone, selecting a single colour buffer, and a shader that has declared the equation.
  bool advanced_blending_fits() const {
    const auto& buffers = framebuffer().color_draw_buffer;
    uint32_t drawn = 0;
    for (unsigned i = 0; i < buffers.size(); ++i)
      if (buffers[i] != GL_NONE) drawn |= bit(i);
    // An advanced equation on a buffer that is set to GL_NONE or has blending off is ignored, and
    // the stricter rules below do not apply.
    if (!(ctx_.color.blend_enabled & ctx_.color.advanced_blend_buffers & drawn)) return true;
    constexpr uint32_t first_only = bit(0);
    if (drawn != first_only || buffers[0] == GL_FRONT_AND_BACK) return false;
    const gl_program* fragment = program(VORL_SHADER_FRAGMENT);
    return fragment && fragment->info.fs.advanced_blend_modes & bit(ctx_.color.advanced_blend_mode);
  }

  // Only GLSL can write integers.
  bool fragment_stage_fits_framebuffer() const {
    // Contexts without fixed function pass even with no fragment shader. In the others, an
    // assembly program that is enabled must also be usable, and integer buffers are refused.
    if (!ctx_.has_fixed_function() || program(VORL_SHADER_FRAGMENT)) return true;
    return (!ctx_.program.fragment_enabled || active_assembly_fragment_program(ctx_)) &&
           !framebuffer().draw_buffer_classes.integer;
  }

  bool vertex_stages_are_complete() const {
    const bool has_control = program(VORL_SHADER_TESS_CTRL);
    // A control shader needs an evaluation shader in every API. The reverse is required by OpenGL
    // ES alone; desktop contexts may leave the control shader out.
    if (has_control ? !evaluation_ : evaluation_ && ctx_.is_es()) return false;
    return program(VORL_SHADER_VERTEX) || !ctx_.program.vertex_enabled || active_assembly_vertex_program(ctx_);
  }

  bool api_allows_drawing() const {
    // The core profile has no usable default vertex array object, so one must have been bound. In
    // OpenGL ES, blending into 32-bit float buffers depends on an extension.
    if (ctx_.is_core()) return ctx_.array.current_vao != ctx_.array.default_vao;
    return !ctx_.is_es() || ctx_.extensions[gl_extension::EXT_float_blend] ||
           !(ctx_.color.blend_enabled & framebuffer().draw_buffer_classes.fp32);
  }

  uint32_t rasterizer_modes() const {
    const GLenum front = ctx_.polygon.front_mode, back = ctx_.polygon.back_mode;
    // Rectangle filling has to be chosen for both faces or for neither.
    if ((front == GL_FILL_RECTANGLE_NV) != (back == GL_FILL_RECTANGLE_NV)) return no_modes;
    if (!ctx_.rasterizer.conservative_intel) return all_modes;
    return front == GL_FILL && back == GL_FILL ? polygon_modes : no_modes;
  }

  // The result is compared with the feedback mode and with the geometry shader's input, whose
  // enums share their values. Quad domains count as triangles, since that is what they are cut
  // into.
  GLenum tessellated_primitive() const {
    const tess_shader_info& tess = evaluation_->info.tess;
    return tess.point_mode ? GL_POINTS : tess.primitive_mode == TESS_PRIMITIVE_ISOLINES ? GL_LINES : GL_TRIANGLES;
  }

  uint32_t feedback_modes() const {
    const gl_transform_feedback_object& feedback = *ctx_.transform_feedback.current;
    if (!feedback.is_recording()) return all_modes;
    // The last stage before rasterisation decides what is recorded, so geometry comes before
    // evaluation. Comparing vertex counts lets strips match: a triangle strip output and
    // GL_TRIANGLES both have 3.
    if (geometry_)
      return all_modes_if(vertices_per_prim(geometry_->info.gs.output_primitive) ==
                          vertices_per_prim(vorl_prim(feedback.mode)));
    if (evaluation_) return all_modes_if(tessellated_primitive() == feedback.mode);
    if (feedback.mode == GL_POINTS) return point_modes;
    return feedback.mode == GL_LINES ? line_modes | line_adjacency_modes : polygon_modes;
  }

  uint32_t geometry_modes() const {
    if (!geometry_) return all_modes;
    const vorl_prim input = geometry_->info.gs.input_primitive;
    if (evaluation_) return all_modes_if(tessellated_primitive() == input);
    switch (input) {
      case VORL_PRIM_POINTS: return point_modes;
      case VORL_PRIM_LINES: return line_modes;
      case VORL_PRIM_TRIANGLES: return triangle_modes;
      case VORL_PRIM_LINES_ADJACENCY: return line_adjacency_modes;
      case VORL_PRIM_TRIANGLES_ADJACENCY: return triangle_adjacency_modes;
      default: return all_modes;
    }
  }

  gl_context& ctx_;
  program_pipeline& pipeline_;
  // These initialisers read pipeline_ through program(), so they must stay declared after it.
  const gl_program* geometry_ = program(VORL_SHADER_GEOMETRY);
  const gl_program* evaluation_ = program(VORL_SHADER_TESS_EVAL);
};

void refresh_summary(gl_context& ctx) {
  if (!ctx.draw.summary_stale) return;
  // The checks read derived state, so it is updated first. The stale flag is cleared after that,
  // so that being marked again during the update does not cause a second rebuild.
  if (ctx.new_state) update_state(ctx);

  // Even without error checking, the driver must not see an incomplete framebuffer.
  const bool complete = ctx.draw_buffer && ctx.draw_buffer->is_complete();
  draw_state_check check(ctx);
  // Completeness has to be tested first, since the checks dereference the draw framebuffer, which
  // may be null. Contexts without error checking skip the rest.
  const bool fragments = complete && (ctx.is_no_error() || check.fragments_can_be_drawn());
  const uint32_t modes = !fragments ? no_modes : ctx.is_no_error() ? all_modes : check.drawable_modes();
  // OpenGL ES 3.0 only records draws whose size it can tell.
  const bool arrays_only =
      ctx.is_es() && !ctx.has(gl_extension::OES_geometry_shader) && ctx.transform_feedback.current->is_recording();

  draw_state& draw = ctx.draw;
  draw.summary_stale = false;
  draw.mode_error = complete ? GL_INVALID_OPERATION : GL_INVALID_FRAMEBUFFER_OPERATION;
  draw.pixel_rects_drawable = fragments;
  draw.drawable_modes = modes & ctx.supported_prim_modes;
  draw.drawable_modes_indexed = arrays_only ? no_modes : draw.drawable_modes;
}

uint32_t primitives_of_instance(GLenum mode, uint32_t count) {
  // Guards against wrapping below zero: a triangle strip of 5 vertices gives 3, and one of 1 gives
  // 0.
  const auto strip = [&](uint32_t overlap) { return count > overlap ? count - overlap : 0; };
  switch (mode) {
    case GL_POINTS: return count;
    case GL_LINES: return count / 2;
    // The closing line makes as many lines as vertices, so 2 vertices give 2.
    case GL_LINE_LOOP: return count >= 2 ? count : 0;
    case GL_LINE_STRIP: return strip(1);
    case GL_TRIANGLES: return count / 3;
    case GL_TRIANGLE_STRIP:
    case GL_TRIANGLE_FAN:
    case GL_POLYGON: return strip(2);
    // A quad counts as two triangles and leftover vertices are dropped: 9 vertices give 9 / 4 * 2
    // = 4.
    case GL_QUADS: return count / 4 * 2;
    case GL_QUAD_STRIP: return strip(2) / 2 * 2;
    case GL_LINES_ADJACENCY: return count / 4;
    case GL_LINE_STRIP_ADJACENCY: return strip(3);
    case GL_TRIANGLES_ADJACENCY: return count / 6;
    case GL_TRIANGLE_STRIP_ADJACENCY: return strip(4) / 2;
    default: return 0;
  }
}

}  // namespace

GLenum diagnose_draw_mode(gl_context& ctx, GLenum mode, draw_kind kind) {
  // The range test comes first, as shifting by a mode of 32 or more would be undefined.
  if (mode >= VORL_PRIM_COUNT || !(ctx.supported_prim_modes & bit(mode))) return GL_INVALID_ENUM;
  refresh_summary(ctx);
  const uint32_t modes = kind == draw_kind::indexed ? ctx.draw.drawable_modes_indexed : ctx.draw.drawable_modes;
  return modes & bit(mode) ? GL_NO_ERROR : ctx.draw.mode_error;
}

GLenum draw_error_for_pixel_rectangles(gl_context& ctx) {
  refresh_summary(ctx);
  return ctx.draw.pixel_rects_drawable ? GL_NO_ERROR : ctx.draw.mode_error;
}

uint64_t count_draw_primitives(GLenum mode, uint32_t count, uint32_t instances) {
  // Widened before multiplying: 3,000,000 points in 2,000 instances make 6,000,000,000, which 32
  // bits cannot hold.
  return uint64_t{primitives_of_instance(mode, count)} * instances;
}

}  // namespace brelind
