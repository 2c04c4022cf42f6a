#include "gl/records/draw/feedback.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "gl/glapi/commands.h"
#include "gl/glapi/dispatch_table.h"
#include "gl/main/buffers/storage.h"
#include "gl/main/context/state_groups.h"
#include "gl/records/context/context.h"
#include "gl/state_tracker/draw.h"

namespace brelind {
namespace {

using result_slots = std::array<select_result_slot, SELECT_RESULT_SLOTS>;

void write_hit_record(select_state& select, const select_result_slot& hit, std::span<const GLuint> names) {
  if (!hit.hit) return;
  for (GLuint value : {GLuint(names.size()), hit.min_z, hit.max_z}) select.buffer.push(value);
  for (GLuint name : names) select.buffer.push(name);
  ++select.hits;
}

// Puts the names aside with the result slot that draws have been using. True when there is no room for more.
bool save_name_stack_entry(select_state& select) {
  if (!select.hit.hit && !select.result_used) return false;
  select.saved_stacks.push_back(
      {std::exchange(select.hit, {}), select.result_used, uint8_t(select.name_stack_depth), select.name_stack});
  if (std::exchange(select.result_used, false)) select.result_offset += sizeof(select_result_slot);
  return select.saved_stacks.size() == SELECT_RESULT_SLOTS;
}

void write_saved_hit_records(gl_context& ctx) {
  select_state& select = ctx.select;
  result_slots results;
  get_buffer_subdata_driver(ctx, 0, select.result_offset, results.data(), *select.result_buffer);
  auto result = results.begin();
  for (select_state::saved_stack& saved : select.saved_stacks) {
    if (saved.result_used) saved.cpu_hit.include(std::exchange(*result++, {}));
    write_hit_record(select, saved.cpu_hit, {saved.names.data(), saved.depth});
  }
  buffer_subdata_driver(ctx, 0, select.result_offset, results.data(), *select.result_buffer);
  select.saved_stacks.clear();
  select.result_offset = 0;
}

enum class hit_records : bool { may_wait, write_now };

// Call before the names change: what has been hit so far belongs to the old ones.
void close_hit(gl_context& ctx, hit_records when) {
  select_state& select = ctx.select;
  ctx.new_state |= STATE_RENDERMODE;
  if (!ctx.consts.hw_accel_select) {
    flush_vertices(ctx);
    return write_hit_record(select, std::exchange(select.hit, {}), {select.name_stack.data(), select.name_stack_depth});
  }
  // Held vertices carry their result slot with them, so they need not be drawn yet; but only the fixed-function
  // vertex program hands it on to the selection shader, which otherwise takes the slot current at the draw.
  if (ctx.program.vertex_processing_mode != vertex_processing::fixed_function) flush_vertices(ctx);
  if (save_name_stack_entry(select) || when == hit_records::write_now) {
    flush_vertices(ctx);
    write_saved_hit_records(ctx);
  }
}

// Each is made only once. Without one of them the mode cannot be entered.
bool alloc_hw_select_resources(gl_context& ctx) {
  if (!ctx.dispatch.hw_select_begin_end) {
    try {
      ctx.dispatch.hw_select_begin_end = alloc_dispatch_table();
    } catch (const std::bad_alloc&) {
      return gl_refuse(ctx, GL_OUT_OF_MEMORY, "Cannot allocate HWSelectModeBeginEnd");
    }
    vbo_install_hw_select_dispatch(ctx);
  }
  // Room for every entry that can be saved before the results are read, so that saving one never allocates.
  if (ctx.select.saved_stacks.capacity() < SELECT_RESULT_SLOTS) {
    try {
      ctx.select.saved_stacks.reserve(SELECT_RESULT_SLOTS);
    } catch (const std::bad_alloc&) {
      return gl_refuse(ctx, GL_OUT_OF_MEMORY, "Cannot allocate name stack save buffer");
    }
  }
  if (ctx.select.result_buffer) return true;
  static constexpr result_slots free_slots{};
  ref<gl_buffer_object> buffer;
  try {
    buffer = make_ref<gl_buffer_object>();
  } catch (const std::bad_alloc&) {
    return gl_refuse(ctx, GL_OUT_OF_MEMORY, "Cannot allocate select result buffer");
  }
  if (!buffer_data_store(ctx, GL_SHADER_STORAGE_BUFFER, sizeof free_slots, free_slots.data(), GL_STATIC_DRAW, 0,
                         *buffer))
    return gl_refuse(ctx, GL_OUT_OF_MEMORY, "Cannot init result buffer");
  ctx.select.result_buffer = std::move(buffer);
  return true;
}

// Whether the mode can be entered. Without a buffer it is entered all the same, after recording the error.
bool can_enter_render_mode(gl_context& ctx, GLenum mode) {
  if (mode == GL_RENDER) return true;
  if (mode != GL_SELECT && mode != GL_FEEDBACK) return gl_refuse(ctx, GL_INVALID_ENUM, "glRenderMode");
  if (mode == GL_SELECT ? !ctx.select.buffer.size : !ctx.feedback.buffer.size)
    gl_record_error(ctx, GL_INVALID_OPERATION, "glRenderMode");
  return mode != GL_SELECT || !ctx.consts.hw_accel_select || alloc_hw_select_resources(ctx);
}

template <class T>
GLint take_result(report_buffer<T>& buffer, uint64_t value) {
  const GLint result = buffer.overflowed() ? -1 : GLint(value);
  buffer.count = 0;
  return result;
}

GLint leave_render_mode(gl_context& ctx) {
  if (ctx.render_mode == GL_FEEDBACK) return take_result(ctx.feedback.buffer, ctx.feedback.buffer.count);
  if (ctx.render_mode != GL_SELECT) return 0;
  glInitNames();
  return take_result(ctx.select.buffer, std::exchange(ctx.select.hits, 0));
}

}  // namespace

void free_feedback_state(gl_context& ctx) { ctx.select.result_buffer = nullptr; }

void glFeedbackBuffer(GLsizei size, GLenum type, GLfloat* buffer) {
  gl_context& ctx = current_context();
  if (ctx.render_mode == GL_FEEDBACK) return gl_record_error(ctx, GL_INVALID_OPERATION, "glFeedbackBuffer");
  if (size < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glFeedbackBuffer(size<0)");
  if (!buffer && size) {
    // The refused buffer leaves none, so that the next glRenderMode(GL_FEEDBACK) is refused too.
    ctx.feedback.buffer.size = 0;
    return gl_record_error(ctx, GL_INVALID_VALUE, "glFeedbackBuffer(buffer==NULL)");
  }
  if (type < GL_2D || type > GL_4D_COLOR_TEXTURE) return gl_record_error(ctx, GL_INVALID_ENUM, "glFeedbackBuffer");
  begin_state_change(ctx, 0, STATE_RENDERMODE);
  ctx.feedback = {GLenum16(type), {buffer, uint32_t(size)}};
}

void glSelectBuffer(GLsizei size, GLuint* buffer) {
  gl_context& ctx = current_context();
  if (size < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glSelectBuffer(size)");
  if (ctx.render_mode == GL_SELECT) return gl_record_error(ctx, GL_INVALID_OPERATION, "glSelectBuffer");
  begin_state_change(ctx, 0, STATE_RENDERMODE);
  ctx.select.buffer = {buffer, uint32_t(size)};
  ctx.select.hit = {};
}

void glPassThrough(GLfloat token) {
  gl_context& ctx = current_context();
  if (ctx.render_mode != GL_FEEDBACK) return;
  flush_vertices(ctx);
  feedback_token(ctx, GL_PASS_THROUGH_TOKEN);
  feedback_token(ctx, token);
}

void glInitNames() {
  gl_context& ctx = current_context();
  if (ctx.render_mode != GL_SELECT) return;
  flush_vertices(ctx);
  close_hit(ctx, hit_records::write_now);
  ctx.select.name_stack_depth = 0;
}

void glLoadName(GLuint name) {
  gl_context& ctx = current_context();
  if (ctx.render_mode != GL_SELECT) return;
  if (ctx.select.name_stack_depth == 0) return gl_record_error(ctx, GL_INVALID_OPERATION, "glLoadName");
  close_hit(ctx, hit_records::may_wait);
  ctx.select.name_stack[ctx.select.name_stack_depth - 1] = name;
}

void glPushName(GLuint name) {
  gl_context& ctx = current_context();
  if (ctx.render_mode != GL_SELECT) return;
  if (ctx.select.name_stack_depth == MAX_NAME_STACK_DEPTH) return gl_record_error(ctx, GL_STACK_OVERFLOW, "glPushName");
  close_hit(ctx, hit_records::may_wait);
  ctx.select.name_stack[ctx.select.name_stack_depth++] = name;
}

void glPopName() {
  gl_context& ctx = current_context();
  if (ctx.render_mode != GL_SELECT) return;
  if (ctx.select.name_stack_depth == 0) return gl_record_error(ctx, GL_STACK_UNDERFLOW, "glPopName");
  close_hit(ctx, hit_records::may_wait);
  --ctx.select.name_stack_depth;
}

GLint glRenderMode(GLenum mode) {
  gl_context& ctx = current_context();
  if (!check_outside_begin_end(ctx)) return 0;
  begin_state_change(ctx, 0, STATE_RENDERMODE | STATE_FF_VERTEX_PROGRAM | STATE_FF_FRAGMENT_PROGRAM);
  // The old mode's results are taken even when the new mode is refused; the mode then stays.
  const GLint result = leave_render_mode(ctx);
  if (!can_enter_render_mode(ctx, mode)) return 0;
  st_render_mode(ctx, mode);
  ctx.render_mode = mode;
  return result;
}

}  // namespace brelind
