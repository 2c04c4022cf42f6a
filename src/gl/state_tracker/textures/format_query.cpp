// The driver's answers to glGetInternalformat*.
#include "gl/formats/format_info.h"
#include "gl/formats/internal_formats.h"
#include "gl/records/context/context.h"
#include "gl/records/objects/object_hooks.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/textures/compressed_fallback.h"
#include "gl/state_tracker/textures/resources.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

constexpr unsigned MAX_QUERIED_SAMPLES = 16;

GLenum as_rendered(const gl_context& ctx, GLenum internal_format) {
  return ctx.screen->caps.framebuffer_srgb ? internal_format : srgb_to_linear_format_enum(internal_format);
}

// GL_NONE stands in for the client's format and type, since a query has no pixel data to match.
// The result may be no format at all, which list_page_sizes tests for.
pipe_format stored_texture_format(gl_context& ctx, GLenum target, GLenum internal_format) {
  return st_gl_format_to_pipe_format(*ctx.st, st_choose_texture_format(ctx, target, internal_format, GL_NONE, GL_NONE));
}

// In descending order. The context's limit is always among them, as the standard demands.
GLint list_sample_counts(gl_context& ctx, GLenum internal_format, internal_format_answer& counts) {
  const unsigned limit = is_integer_format_enum(internal_format)            ? ctx.consts.max_integer_samples
                         : is_depth_or_stencil_format_enum(internal_format) ? ctx.consts.max_depth_texture_samples
                                                                            : ctx.consts.max_color_texture_samples;
  GLint found = 0;
  // The limit is compared before the driver is asked, so it is listed whatever the driver says.
  // With a limit of 8 and a driver that takes 4 and 2, the list is 8, 4, 2.
  for (unsigned samples = MAX_QUERIED_SAMPLES; samples > 1; --samples)
    if (samples == limit || st_choose_renderbuffer_format(ctx, as_rendered(ctx, internal_format), samples, samples))
      counts[found++] = samples;
  // A limit of 1 cannot match in the loop, so a format without multisampling gets the single count
  // 1 and the list is never empty.
  if (!found) counts[found++] = 1;
  return found;
}

// Without the driver's hook the count is 0 and `enums` stays untouched. The rates go through a
// scratch array of the same size, because each must be turned into a GL enum.
GLint list_compression_rates(gl_context& ctx, GLenum internal_format, internal_format_answer& enums) {
  if (!ctx.screen->query_compression_rates) return 0;
  std::array<uint32_t, std::tuple_size_v<internal_format_answer>> rates;
  const unsigned count =
      ctx.screen->query_compression_rates(ctx.screen, st_choose_renderbuffer_format(ctx, internal_format, 1, 1), rates);
  for (unsigned i = 0; i < count; ++i) enums[i] = st_compression_rate_to_gl_enum(rates[i]);
  return count;
}

GLint list_page_sizes(gl_context& ctx, GLenum target, GLenum internal_format, GLenum pname,
                      internal_format_answer& sizes) {
  // This must come before the format choice and the target conversion, as both use the changed
  // value.
  if (target == GL_RENDERBUFFER) target = GL_TEXTURE_2D;
  const pipe_format format = stored_texture_format(ctx, target, internal_format);
  if (!format || !ctx.screen->get_sparse_texture_virtual_page_size) return 0;
  // The driver gets a place to write for the axis that `pname` names.
  // GL_NUM_VIRTUAL_PAGE_SIZES_ARB names none, so all three pointers are null and just the count
  // comes back.
  const auto if_asked = [&](GLenum axis) { return pname == axis ? sizes.data() : nullptr; };
  return ctx.screen->get_sparse_texture_virtual_page_size(
      ctx.screen, st_gl_target_to_pipe_target(target), is_multisample_target(target), format, 0, sizes.size(),
      if_asked(GL_VIRTUAL_PAGE_SIZE_X_ARB), if_asked(GL_VIRTUAL_PAGE_SIZE_Y_ARB), if_asked(GL_VIRTUAL_PAGE_SIZE_Z_ARB));
}

}  // namespace

void st_query_internal_format(gl_context& ctx, GLenum target, GLenum internal_format, GLenum pname,
                              internal_format_answer& answer) {
  const auto supports = [&](uint32_t bind) {
    return st_supports_format(*ctx.st, stored_texture_format(ctx, target, internal_format), {bind});
  };
  // A count query runs the same function as its list query and lets the entries fall in here, so
  // the two agree.
  internal_format_answer unwanted;
  switch (pname) {
    case GL_SAMPLES: list_sample_counts(ctx, internal_format, answer); break;
    case GL_NUM_SAMPLE_COUNTS: answer[0] = list_sample_counts(ctx, internal_format, unwanted); break;
    case GL_SURFACE_COMPRESSION_EXT: list_compression_rates(ctx, internal_format, answer); break;
    case GL_NUM_SURFACE_COMPRESSION_FIXED_RATES_EXT:
      answer[0] = list_compression_rates(ctx, internal_format, unwanted);
      break;
    case GL_VIRTUAL_PAGE_SIZE_X_ARB:
    case GL_VIRTUAL_PAGE_SIZE_Y_ARB:
    case GL_VIRTUAL_PAGE_SIZE_Z_ARB: list_page_sizes(ctx, target, internal_format, pname, answer); break;
    case GL_NUM_VIRTUAL_PAGE_SIZES_ARB:
      answer[0] = list_page_sizes(ctx, target, internal_format, pname, unwanted);
      break;
    case GL_INTERNALFORMAT_PREFERRED:
      answer[0] = st_choose_renderbuffer_format(ctx, internal_format, 0, 0) ? internal_format : GL_NONE;
      break;
    // This answers 1 or 0, while blending below answers with a support enum and needs both bind
    // flags at once.
    case GL_TEXTURE_REDUCTION_MODE_ARB: answer[0] = supports(PIPE_BIND_SAMPLER_REDUCTION_MINMAX); break;
    case GL_FRAMEBUFFER_BLEND:
      answer[0] = supports(PIPE_BIND_RENDER_TARGET | PIPE_BIND_BLENDABLE) ? GL_FULL_SUPPORT : GL_NONE;
      break;
    default: installed_object_hooks.query_internal_format_default(ctx, internal_format, pname, answer);
  }
}

// What is tested is sampling from a 2D texture; the target decides just whether sample counts are
// tried.
bool st_is_format_supported_for_target(gl_context& ctx, GLenum target, GLenum internal_format) {
  const st_context& st = *ctx.st;
  const pipe_format compressed = glenum_to_compressed_format(internal_format);
  const auto supports = [&](unsigned samples) {
    const format_use use{PIPE_BIND_SAMPLER_VIEW, PIPE_TEXTURE_2D, samples};
    return compressed ? st_supports_format(st, st_gl_format_to_pipe_format(st, compressed), use)
                      : st_choose_pipe_format(st, as_rendered(ctx, internal_format), use) != PIPE_FORMAT_NONE;
  };
  if (!is_multisample_target(target)) return supports(1);
  // One working count is enough. Halving tries 16, 8, 4 and 2, while list_sample_counts also tries
  // the numbers between.
  for (unsigned samples = MAX_QUERIED_SAMPLES; samples > 1; samples /= 2)
    if (supports(samples)) return true;
  return false;
}

}  // namespace brelind
