// glPushMatrix, glPopMatrix and glMultMatrixf recorded in the compatibility profile, with the copies of the stack
// depths that they keep. A push whose pop follows with only a draw or a matrix product between them replays as the
// draw alone, or as nothing.

#include "gl/glthread/matrix_stacks.h"

#include <algorithm>
#include <cstring>

#include "gl/glthread/direct_calls.h"
#include "gl/glthread/marshal_table.h"
#include "gl/glthread/record.h"
#include "gl/glthread/reload.h"
#include "gl/records/context/context.h"
#include "gl/records/state/matrix_stack.h"

namespace brelind {
namespace {

struct push_matrix_record {
  glthread_cmd_header header;
  // The push cannot fail: it is made outside glBegin/glEnd, outside a display list, on a stack that has room.
  bool droppable;
};

struct pop_matrix_record {
  glthread_cmd_header header;
};

struct mult_matrix_record {
  glthread_cmd_header header;
  GLfloat m[16];
};

constexpr uint32_t push_slots = glthread_slots_for(sizeof(push_matrix_record));
constexpr uint32_t pop_slots = glthread_slots_for(sizeof(pop_matrix_record));
constexpr uint32_t mult_slots = glthread_slots_for(sizeof(mult_matrix_record));

const matrix_stack* stack_at(const gl_context& ctx, unsigned index) {
  const matrix_state& matrices = ctx.matrices;
  if (index == glthread_modelview_stack) return &matrices.modelview;
  if (index == glthread_projection_stack) return &matrices.projection;
  if (index - glthread_program_stacks < MAX_PROGRAM_MATRICES) return &matrices.program[index - glthread_program_stacks];
  if (index - glthread_texture_stacks < NUM_TEXTURE_MATRIX_STACKS)
    return &matrices.texture[index - glthread_texture_stacks];
  return nullptr;
}

// Whether the copies know what the call does: outside glBegin/glEnd and display lists, on a stack that exists, and
// not after a called list that may have left the copies unsure.
bool tracks_matrix_call(const gl_context& ctx) {
  const glthread_state& gt = *ctx.glthread;
  return !gt.inside_begin_end && gt.list_mode == 0 && gt.matrix_index != glthread_no_stack &&
         !(gt.uncertain & glthread_uncertain_list_effects);
}

template <auto Slot>
void call_and_reload(gl_context& ctx) {
  glthread_call_directly<Slot>(ctx);
  glthread_reload_current_state(ctx);
}

void marshal_PushMatrix() {
  gl_context& ctx = current_context();
  glthread_state& gt = *ctx.glthread;
  if (!tracks_matrix_call(ctx)) return call_and_reload<&gl_dispatch_table::PushMatrix>(ctx);
  int& depth = gt.matrix_stack_depth[gt.matrix_index];
  const bool room = depth < glthread_matrix_push_limit(ctx, gt.matrix_index);
  glthread_append<push_matrix_record>(ctx, glthread_command_id::PushMatrix).droppable = room;
  if (room) ++depth;
}

void marshal_PopMatrix() {
  gl_context& ctx = current_context();
  glthread_state& gt = *ctx.glthread;
  if (!tracks_matrix_call(ctx)) return call_and_reload<&gl_dispatch_table::PopMatrix>(ctx);
  glthread_append<pop_matrix_record>(ctx, glthread_command_id::PopMatrix);
  if (int& depth = gt.matrix_stack_depth[gt.matrix_index]; depth > 0) --depth;
}

void marshal_MultMatrixf(const GLfloat* m) {
  gl_context& ctx = current_context();
  if (!m) {
    glthread_finish_before(ctx, "MultMatrixf");
    return ctx.dispatch.current->MultMatrixf(m);
  }
  std::memcpy(glthread_append<mult_matrix_record>(ctx, glthread_command_id::MultMatrixf).m, m, sizeof(GLfloat[16]));
}

glthread_command_id id_at(const glthread_slot* slot) { return reinterpret_cast<const glthread_cmd_header*>(slot)->id; }

}  // namespace

unsigned glthread_matrix_index(const glthread_state& gt, GLenum mode) {
  switch (mode) {
    case GL_MODELVIEW: return glthread_modelview_stack;
    case GL_PROJECTION: return glthread_projection_stack;
    case GL_TEXTURE:
      return gt.active_texture < NUM_TEXTURE_MATRIX_STACKS ? glthread_texture_stacks + gt.active_texture
                                                           : glthread_no_stack;
  }
  if (const unsigned m = mode - GL_MATRIX0_ARB; m < MAX_PROGRAM_MATRICES) return glthread_program_stacks + m;
  if (const unsigned unit = mode - GL_TEXTURE0; unit < NUM_TEXTURE_MATRIX_STACKS) return glthread_texture_stacks + unit;
  return glthread_no_stack;
}

void glthread_track_active_texture(gl_context& ctx, GLenum texture) {
  glthread_state& gt = *ctx.glthread;
  const unsigned unit = texture - GL_TEXTURE0;
  if (unit >= std::max(ctx.consts.max_texture_coord_units, ctx.consts.max_combined_texture_image_units)) return;
  gt.active_texture = unit;
  if (gt.matrix_mode == GL_TEXTURE) gt.matrix_index = glthread_matrix_index(gt, GL_TEXTURE);
}

int glthread_matrix_push_limit(const gl_context& ctx, unsigned index) {
  const matrix_stack* stack = stack_at(ctx, index);
  return stack ? int(stack->max_depth) - 1 : 0;
}

void glthread_push_matrix_stack(gl_context& ctx, unsigned index) {
  glthread_state& gt = *ctx.glthread;
  if (index != glthread_no_stack && gt.matrix_stack_depth[index] < glthread_matrix_push_limit(ctx, index))
    ++gt.matrix_stack_depth[index];
}

void glthread_pop_matrix_stack(gl_context& ctx, unsigned index) {
  glthread_state& gt = *ctx.glthread;
  if (index != glthread_no_stack && gt.matrix_stack_depth[index] > 0) --gt.matrix_stack_depth[index];
}

bool glthread_matrix_call_directly(gl_context& ctx, GLenum mode) {
  const glthread_state& gt = *ctx.glthread;
  // Program matrices, which the context may not have, and names that it refuses are left to the executing side.
  const bool known = mode == GL_MODELVIEW || mode == GL_PROJECTION || mode == GL_TEXTURE ||
                     mode - GL_TEXTURE0 < ctx.consts.max_texture_coord_units;
  return !known || glthread_matrix_index(gt, mode) == glthread_no_stack || gt.list_mode != 0 ||
         gt.uncertain & glthread_uncertain_list_effects;
}

void glthread_track_matrix_push(gl_context& ctx, GLenum mode) {
  glthread_push_matrix_stack(ctx, glthread_matrix_index(*ctx.glthread, mode));
}

void glthread_track_matrix_pop(gl_context& ctx, GLenum mode) {
  glthread_pop_matrix_stack(ctx, glthread_matrix_index(*ctx.glthread, mode));
}

void glthread_reload_matrix_state(gl_context& ctx) {
  glthread_state& gt = *ctx.glthread;
  gt.matrix_mode = ctx.transform.matrix_mode;
  gt.matrix_index = glthread_no_stack;
  for (unsigned index = 0; index < glthread_no_stack; ++index) {
    const matrix_stack* stack = stack_at(ctx, index);
    gt.matrix_stack_depth[index] = int(stack->depth()) - 1;
    if (stack == ctx.matrices.current) gt.matrix_index = index;
  }
}

uint32_t unmarshal_PushMatrix(gl_context& ctx, const void* record) {
  const auto& push = *static_cast<const push_matrix_record*>(record);
  const glthread_slot* const next = static_cast<const glthread_slot*>(record) + push_slots;
  if (push.droppable) {
    switch (id_at(next)) {
      case glthread_command_id::DrawElements:
      case glthread_command_id::DrawElementsPacked: {
        // The record after the draw is read only once the draw's own size is known; the end marker stops the look.
        const uint32_t draw_slots = glthread_unmarshal_table[unsigned(id_at(next))](ctx, next);
        if (id_at(next + draw_slots) == glthread_command_id::PopMatrix) return push_slots + draw_slots + pop_slots;
        ctx.dispatch.current->PushMatrix();
        // The draw is done already: the push that preceded it cannot have changed what it drew.
        return push_slots + draw_slots;
      }
      case glthread_command_id::MultMatrixf:
        if (id_at(next + mult_slots) == glthread_command_id::PopMatrix) return push_slots + mult_slots + pop_slots;
        break;
      default: break;
    }
  }
  ctx.dispatch.current->PushMatrix();
  return push_slots;
}

uint32_t unmarshal_PopMatrix(gl_context& ctx, const void*) {
  ctx.dispatch.current->PopMatrix();
  return pop_slots;
}

uint32_t unmarshal_MultMatrixf(gl_context& ctx, const void* record) {
  ctx.dispatch.current->MultMatrixf(static_cast<const mult_matrix_record*>(record)->m);
  return mult_slots;
}

void install_matrix_marshal(gl_context& ctx, gl_dispatch_table& table) {
  if (!ctx.is_compat()) return;
  table.PushMatrix = glthread_guarded<marshal_PushMatrix>;
  table.PopMatrix = glthread_guarded<marshal_PopMatrix>;
  table.MultMatrixf = glthread_guarded<marshal_MultMatrixf>;
}

}  // namespace brelind
