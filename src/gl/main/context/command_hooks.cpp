/*
 * Ties the hook table declared among the records to its functions, so that callers need not
 * include the draw, sync and pixel headers; constinit has it ready before any dynamic initialiser
 * runs.
 */
#include "gl/records/context/command_hooks.h"

#include "gl/glapi/entry_point.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/draw/array_element.h"
#include "gl/main/draw/validation.h"
#include "gl/main/objects/sync.h"
#include "gl/main/pixels/accum.h"

namespace brelind {

constinit const command_hooks installed_command_hooks = {
    .update_state = update_state,
    .draw_error_for_mode = [](gl_context& ctx, GLenum mode) { return draw_error_for_mode(ctx, mode); },
    .array_element = guarded<exec_array_element>,
    .clear_accum_buffer = clear_accum_buffer,
    .fence_sync = fence_sync,
};

}  // namespace brelind
