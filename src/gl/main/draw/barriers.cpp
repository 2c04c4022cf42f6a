// The commands that make what has been written visible to later reads.

#include "gl/glapi/commands.h"
#include "gl/records/context/context.h"
#include "pipe/interface/context.h"

namespace brelind {
namespace {

// Turns each GL barrier command into driver barrier flags. The memory barriers go through
// issue_memory_barrier, which looks up their bits in the table below, while the texture, blend and
// framebuffer fetch barriers go through texture_barrier, which first needs an extension. Both
// paths flush pending vertices before they call the driver, so that earlier drawing lands ahead of
// the barrier. A GL bit without a row asks for nothing, and two bits may share a driver flag.
constexpr std::pair<GLbitfield, pipe_barrier_flags> barrier_counterparts[] = {
    {GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT, PIPE_BARRIER_VERTEX_BUFFER},
    {GL_ELEMENT_ARRAY_BARRIER_BIT, PIPE_BARRIER_INDEX_BUFFER},
    {GL_UNIFORM_BARRIER_BIT, PIPE_BARRIER_CONSTANT_BUFFER},
    {GL_TEXTURE_FETCH_BARRIER_BIT, PIPE_BARRIER_TEXTURE},
    {GL_SHADER_IMAGE_ACCESS_BARRIER_BIT, PIPE_BARRIER_IMAGE},
    {GL_COMMAND_BARRIER_BIT, PIPE_BARRIER_INDIRECT_BUFFER},
    {GL_PIXEL_BUFFER_BARRIER_BIT, PIPE_BARRIER_TEXTURE},  // an unpack buffer may be read as a texture
    {GL_TEXTURE_UPDATE_BARRIER_BIT, PIPE_BARRIER_UPDATE_TEXTURE},
    {GL_BUFFER_UPDATE_BARRIER_BIT, PIPE_BARRIER_UPDATE_BUFFER},
    {GL_FRAMEBUFFER_BARRIER_BIT, PIPE_BARRIER_FRAMEBUFFER},
    {GL_TRANSFORM_FEEDBACK_BARRIER_BIT, PIPE_BARRIER_STREAMOUT_BUFFER},
    {GL_ATOMIC_COUNTER_BARRIER_BIT, PIPE_BARRIER_SHADER_BUFFER},
    {GL_SHADER_STORAGE_BARRIER_BIT, PIPE_BARRIER_SHADER_BUFFER},
    {GL_CLIENT_MAPPED_BUFFER_BARRIER_BIT, PIPE_BARRIER_MAPPED_BUFFER},
    {GL_QUERY_BUFFER_BARRIER_BIT, PIPE_BARRIER_QUERY_BUFFER},
};

// What a fragment shader can see.
constexpr GLbitfield region_barriers = GL_ATOMIC_COUNTER_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT |
                                       GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT |
                                       GL_TEXTURE_FETCH_BARRIER_BIT | GL_UNIFORM_BARRIER_BIT;

// Never records an error: callers that restrict the bits check them first.
void issue_memory_barrier(gl_context& ctx, GLbitfield barriers) {
  uint32_t flags = 0;
  // Flags are merged with OR, so atomic counter and shader storage bits together still yield the
  // one shader buffer flag.
  for (const auto& [gl_bit, driver_flag] : barrier_counterparts)
    if (barriers & gl_bit) flags |= driver_flag;
  flush_vertices(ctx);
  // The hook is optional, and is skipped when no bit had a counterpart.
  if (flags && ctx.pipe->memory_barrier) ctx.pipe->memory_barrier(ctx.pipe, flags);
}

// Unlike memory_barrier, the driver hook is called without a null test, so a driver that exposes
// one of these extensions has to supply it.
void texture_barrier(gl_extension extension, pipe_texture_barrier_flags flags, const char* caller) {
  gl_context& ctx = current_context();
  if (!ctx.extensions[extension]) return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(not supported)", caller);
  flush_vertices(ctx);
  ctx.pipe->texture_barrier(ctx.pipe, flags);
}

}  // namespace

void glMemoryBarrier(GLbitfield barriers) { issue_memory_barrier(current_context(), barriers); }

// GL_ALL_BARRIER_BITS asks for what a fragment shader can see. The unchecked form orders whatever it is given.
template <validation V>
void glMemoryBarrierByRegion(GLbitfield barriers) {
  gl_context& ctx = current_context();
  // This must come before the check below, which would refuse GL_ALL_BARRIER_BITS because it holds
  // bits outside region_barriers.
  if (barriers == GL_ALL_BARRIER_BITS) return issue_memory_barrier(ctx, region_barriers);
  if (V == validation::on && barriers & ~region_barriers)
    return gl_record_error(ctx, GL_INVALID_VALUE, "glMemoryBarrierByRegion(unsupported barrier bit");
  issue_memory_barrier(ctx, barriers);
}

void glTextureBarrier() { texture_barrier(gl_extension::NV_texture_barrier, PIPE_TEXTURE_BARRIER_SAMPLER, __func__); }

// Advanced blending reads the framebuffer, hence the same driver flag as framebuffer fetch.
void glBlendBarrier() {
  texture_barrier(gl_extension::KHR_blend_equation_advanced, PIPE_TEXTURE_BARRIER_FRAMEBUFFER, __func__);
}

void glFramebufferFetchBarrierEXT() {
  texture_barrier(gl_extension::EXT_shader_framebuffer_fetch_non_coherent, PIPE_TEXTURE_BARRIER_FRAMEBUFFER, __func__);
}

}  // namespace brelind
