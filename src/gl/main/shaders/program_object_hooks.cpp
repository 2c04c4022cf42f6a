#include "gl/state_tracker/shaders/program_object_hooks.h"

#include "gl/main/shaders/link_results.h"
#include "gl/main/shaders/shader_lookup.h"
#include "gl/main/shaders/uniform_values.h"

namespace brelind {

constinit const program_object_hooks installed_program_object_hooks = {
    .associate_uniform_storage = associate_uniform_storage,
    .update_shader_textures_used = update_shader_textures_used,
    .create_program_resource_hash = create_program_resource_hash,
    .lookup_shader_program = lookup_shader_program,
    .set_uniform = set_uniform,
};

}  // namespace brelind
