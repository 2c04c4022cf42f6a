#include "gl/records/context/shared_state.h"

#include <cassert>
#include <mutex>

#include "compiler/program/gl_program.h"
#include "gl/main/context/share_group.h"
#include "gl/main/dlist/display_list.h"
#include "gl/main/objects/sync.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/context.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/records/framebuffers/renderbuffer.h"
#include "gl/records/objects/last_reference.h"
#include "gl/records/shaders/ati_fragment_shader.h"
#include "gl/records/textures/sampler_object.h"
#include "util/debug/implementation_problem.h"
#include "util/os/os_process.h"

namespace brelind {
namespace {

// Whatever refers to an object goes before it.
void free_shared_objects(gl_context& ctx) {
  free_shared_display_lists(ctx);
  free_shared_shader_objects(ctx);
  free_shared_programs(ctx);
  free_shared_buffers(ctx);
  free_shared_framebuffers(ctx);
  free_shared_syncs(ctx);
  free_shared_samplers(ctx);
  free_shared_textures(ctx);
  free_shared_external_objects(ctx);
}

}  // namespace

shared_state::shared_state(bool reuse_gl_names) : reuse_gl_names(reuse_gl_names) {
  for (untyped_name_table* table : std::initializer_list<untyped_name_table*>{
           &display_lists, &tex_objects, &programs, &ati_shaders, &buffer_objects, &shader_objects, &framebuffer_table,
           &renderbuffer_table, &sampler_objects, &memory_objects, &semaphore_objects})
    table->set_reuse_names(reuse_gl_names);
}

shared_state::~shared_state() = default;

bool should_reuse_gl_names(std::string_view process_name, int option) {
  // These virtual machine monitors cannot cope with a name coming back.
  return option != 0 && !process_name.starts_with("qemu-system") && process_name.find("crosvm") == process_name.npos;
}

void alloc_shared_state(gl_context& ctx, int reuse_gl_names_option) {
  assert(!ctx.shared);
  ctx.shared = make_ref<shared_state>(should_reuse_gl_names(process_name_cached(), reuse_gl_names_option));
  init_shared_programs(ctx);
  init_shared_textures(ctx);
}

void join_share_group(gl_context& ctx, const ref<shared_state>& group) {
  ctx.shared = group;
  // Counted now, the context waits for the command that holds the store lock, if one does.
  const std::lock_guard counted(ctx.shared->buffer_store_mutex);
}

void leave_share_group(gl_context& ctx) {
  if (!ctx.shared) return;
  // What frees the objects finds the group through the context.
  give_up_reference(ctx.shared, ctx.shared->contexts, [&] { free_shared_objects(ctx); });
}

void ref_acquire(const shared_state* shared) { shared->contexts.acquire(); }

void ref_release(const shared_state* shared) {
  // Without a context leaving, the objects' driver parts cannot be freed, so the group is left as it is.
  std::unique_ptr<const shared_state> last = take_last_reference(shared, shared->contexts);
  if (!last) return;
  report_implementation_problem("Unable to delete share group, no context");
  (void)last.release();
}

}  // namespace brelind
