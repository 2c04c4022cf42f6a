// What the compiler and the linker are told of the context.
#include "compiler/glsl/parse/context.h"
#include "gl/records/context/context.h"
#include "gl/records/context/debug_output.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/shaders/pipeline.h"
#include "pipe/interface/screen.h"

namespace brelind {

uint32_t current_shader_flags(const gl_context& ctx) {
  return ctx.shader.current_pipeline ? ctx.shader.current_pipeline->flags : 0;
}

glsl_context make_glsl_context(gl_context& ctx) {
  disk_cache* cache =
      ctx.screen && ctx.screen->get_disk_shader_cache ? ctx.screen->get_disk_shader_cache(ctx.screen) : nullptr;
  return {.constants = ctx.consts,
          .extensions = ctx.extensions,
          .debug_flags = current_shader_flags(ctx),
          .cache = cache,
          // Each error and warning of a compile is also a message of the context's debug output.
          .messages =
              [&ctx](bool is_error, std::string_view text) {
                // Given its number at the first message, as every message of the debug output is.
                static constinit uint32_t id = 0;
                gl_debug_message_shader(ctx, is_error ? debug_type::error : debug_type::other, id, text);
              },
          .includes = &ctx.shared->shader_includes};
}

}  // namespace brelind
