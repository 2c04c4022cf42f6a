#include "gl/main/shaders/link_results.h"

#include "compiler/glsl/parse/context.h"
#include "compiler/program/shader_program.h"
#include "gl/main/shaders/program_resources.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/shaders/pipeline.h"
#include "gl/records/shaders/shader_objects.h"
#include "pipe/interface/screen.h"

namespace brelind {

glsl_context make_glsl_context(gl_context& ctx) {
  disk_cache* cache =
      ctx.screen && ctx.screen->get_disk_shader_cache ? ctx.screen->get_disk_shader_cache(ctx.screen) : nullptr;
  return {.constants = ctx.consts,
          .extensions = ctx.extensions,
          .debug_flags = current_shader_flags(ctx),
          .cache = cache,
          .includes = &ctx.shared->shader_includes};
}

void create_program_resource_hash(shader_program& program) {
  shader_program_data& data = *program.data;
  data.resources_by_name.clear();
  data.resources_by_index.clear();
  for (const program_resource& resource : data.resources) {
    if (program_resource_name(resource))
      data.resources_by_name[resource.interface].try_emplace(program_resource_name_string(resource), &resource);
    std::vector<const program_resource*>& by_index = data.resources_by_index[resource.interface];
    const GLuint index = natural_resource_index(data, resource, GLuint(by_index.size()));
    if (index >= by_index.size()) by_index.resize(index + 1);
    by_index[index] = &resource;
  }
}

}  // namespace brelind
