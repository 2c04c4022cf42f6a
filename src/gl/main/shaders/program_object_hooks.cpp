/*
 * Fills one constant table of function pointers, so that code holding only the table can reach the
 * program object functions for shader lookup, creation and deletion, uniform values, and the
 * uniform storage, texture use and resource hash built for a program.
 */
#include "gl/state_tracker/shaders/program_object_hooks.h"

#include "gl/main/shaders/link_results.h"
#include "gl/main/shaders/pipeline_commands.h"
#include "gl/main/shaders/shader_lookup.h"
#include "gl/main/shaders/shader_objects.h"
#include "gl/main/shaders/uniform_values.h"
#include "gl/records/shaders/pipeline.h"

namespace brelind {

// The lookup entry calls get() on a temporary holder, so its callers receive a bare pointer with
// no share in the program's lifetime.
constinit const program_object_hooks installed_program_object_hooks = {
    .associate_uniform_storage = associate_uniform_storage,
    .update_shader_textures_used = update_shader_textures_used,
    .create_program_resource_hash = create_program_resource_hash,
    .write_subroutine_indices = write_subroutine_indices,
    .create_shader_program_from_source = create_shader_program_from_source,
    .lookup_own_shader_program = [](gl_context& ctx, GLuint name) { return lookup_shader_program(ctx, name).get(); },
    .set_uniform = set_uniform,
    .delete_shader_program = delete_shader_program,
};

}  // namespace brelind
