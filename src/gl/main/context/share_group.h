// Making a share group, joining and leaving it, and the part that each kind of object plays in its setting up and
// tearing down. The group's record is in gl/records/context/shared_state.h.
#pragma once

#include <string_view>

#include "util/memory/ref.h"

namespace brelind {

struct gl_context;
struct shared_state;

// Whether a process of this name gets deleted names back. The option is -1 (default), 0 or 1.
bool should_reuse_gl_names(std::string_view process_name, int option);

// Gives a context that has none a new share group with its default objects. Throws std::bad_alloc, and then leaves the
// context with as much as was made, to be released as usual.
void alloc_shared_state(gl_context& ctx, int reuse_gl_names_option);

// Puts a context that has none into `group`. Once counted among its contexts, it waits for the command that holds the
// group's buffer store lock, if one does: such a command may take the count as settled for its whole run.
void join_share_group(gl_context& ctx, const ref<shared_state>& group);

// Takes the context out of its group, if it has one. The last context to leave frees the group's objects through
// itself and destroys the group.
void leave_share_group(gl_context& ctx);

// The share of each kind of object in the above, defined beside the kind. They work on `ctx.shared`, and no other
// context can reach it meanwhile. Release copes with default objects that were never made.
void init_shared_programs(gl_context& ctx);
void init_shared_textures(gl_context& ctx);

void free_shared_display_lists(gl_context& ctx);
void free_shared_shader_objects(gl_context& ctx);
void free_shared_programs(gl_context& ctx);  // and the ATI fragment shaders
void free_shared_buffers(gl_context& ctx);
void free_shared_framebuffers(gl_context& ctx);  // then the renderbuffers
void free_shared_syncs(gl_context& ctx);
void free_shared_samplers(gl_context& ctx);
void free_shared_textures(gl_context& ctx);
void free_shared_external_objects(gl_context& ctx);  // memory objects and semaphores

}  // namespace brelind
