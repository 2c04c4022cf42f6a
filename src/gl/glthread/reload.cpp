// Copies of the tracked state taken from the executing side, for when the copies cannot have followed the calls:
// when the GL thread starts or returns, and after a call that was executed directly instead of recorded.

#include "gl/glthread/reload.h"

#include <memory>
#include <new>

#include "compiler/program/shader_program.h"
#include "gl/glthread/client_state.h"
#include "gl/glthread/lifecycle.h"
#include "gl/glthread/matrix_stacks.h"
#include "gl/glthread/state.h"
#include "gl/records/context/context.h"
#include "gl/records/draw/vertex_array_object.h"
#include "gl/records/framebuffers/framebuffer.h"

namespace brelind {
namespace {

glthread_vertex_format format_of(const vertex_format& format) {
  return glthread_vertex_format::make(format.type, format.bgra ? GL_BGRA : format.size, format.normalized(),
                                      format.integer(), format.doubles());
}

// A binding that a recorded draw pointed at one of the GL thread's upload buffers still holds the application's
// client array: the copy keeps the pointer that it had, which the executing side no longer knows.
bool holds_upload(const vao_binding_record& binding) {
  return binding.buffer && binding.buffer->is_mapped(MAP_GL_THREAD);
}

void reload_copy(glthread_vao& copy, const gl_vertex_array_object& vao) {
  std::array<uint64_t, VERT_ATTRIB_MAX> client_pointers;
  for (unsigned i = 0; i < VERT_ATTRIB_MAX; ++i) client_pointers[i] = copy.attribs[i].pointer;
  const uint32_t client_arrays = copy.user_pointer_mask;
  copy.reset();
  copy.name = vao.name;
  copy.ever_bound = vao.ever_bound;
  copy.element_buffer = buffer_name(vao.element_buffer);
  for (unsigned i = 0; i < VERT_ATTRIB_MAX; ++i) {
    const vao_attrib_record& attrib = vao.attribs[i];
    const vao_binding_record& binding = vao.bindings[i];
    glthread_vao_attrib& entry = copy.attribs[i];
    entry.format = format_of(attrib.format);
    entry.element_size = attrib.format.element_size;
    entry.relative_offset = uint16_t(attrib.relative_offset);
    entry.binding = attrib.binding_index;
    entry.divisor = binding.instance_divisor;
    entry.stride = binding.stride;
    const bool upload = holds_upload(binding) && (client_arrays & 1u << i);
    entry.pointer = upload ? client_pointers[i] : uint64_t(binding.offset);
    if (!binding.buffer || upload) copy.user_pointer_mask |= 1u << i;
    if (entry.pointer != 0) copy.non_null_pointer_mask |= 1u << i;
    if (binding.instance_divisor != 0) copy.non_zero_divisor_mask |= 1u << i;
  }
  for (unsigned i = 0; i < VERT_ATTRIB_MAX; ++i)
    if (vao.enabled & 1u << i) glthread_enable_attrib(copy, i, true);
}

// Null where there is no memory for a new copy.
glthread_vao* copy_for(glthread_state& gt, const gl_vertex_array_object& vao) noexcept {
  if (vao.name == 0) return &gt.default_vao;
  if (const auto found = gt.vao_table.copies.find(vao.name); found != gt.vao_table.copies.end())
    return found->second.get();
  try {
    auto copy = std::make_unique<glthread_vao>();
    return gt.vao_table.copies.emplace(vao.name, std::move(copy)).first->second.get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Without a copy the application's calls cannot be recorded safely: the client arrays of a draw would be unknown.
bool switch_off_without_copy(gl_context& ctx) {
  if (ctx.glthread->enabled) glthread_switch_to_direct_table(ctx);
  return false;
}

}  // namespace

bool glthread_reload_vao(gl_context& ctx, const gl_vertex_array_object& vao) {
  glthread_vao* copy = copy_for(*ctx.glthread, vao);
  if (!copy) return switch_off_without_copy(ctx);
  reload_copy(*copy, vao);
  return true;
}

bool glthread_reload_current_state(gl_context& ctx) {
  glthread_state& gt = *ctx.glthread;
  const gl_vertex_array_object& vao = *ctx.array.current_vao;
  glthread_vao* copy = copy_for(gt, vao);
  if (!copy) return switch_off_without_copy(ctx);
  reload_copy(*copy, vao);
  gt.current_vao = copy;
  gt.last_looked_up_vao = nullptr;

  gt.array_buffer = buffer_name(ctx.array.array_buffer);
  gt.draw_indirect_buffer = buffer_name(ctx.buffers.draw_indirect);
  gt.query_buffer = buffer_name(ctx.buffers.query);
  glthread_reload_generic_buffers(ctx);
  gt.pixel_pack_buffer = ctx.pack.buffer ? ctx.pack.buffer->name : 0;
  gt.pixel_unpack_buffer = ctx.unpack.buffer ? ctx.unpack.buffer->name : 0;
  gt.client_active_texture = ctx.array.client_active_texture;
  gt.primitive_restart = ctx.array.primitive_restart;
  gt.primitive_restart_fixed_index = ctx.array.primitive_restart_fixed_index;
  gt.restart_index = ctx.array.restart_index;
  glthread_update_primitive_restart(gt);
  gt.unpack = ctx.unpack;
  gt.unpack.buffer = nullptr;  // the followed state keeps no buffer alive

  gt.inside_begin_end = ctx.inside_begin_end();
  gt.list_mode = ctx.list.compile ? GLenum16(ctx.list.execute ? GL_COMPILE_AND_EXECUTE : GL_COMPILE) : 0;
  gt.list_base = ctx.list.base;
  gt.active_texture = ctx.texture.current_unit;
  gt.blend = ctx.color.blend_enabled & 1;
  gt.depth_test = ctx.depth.test;
  gt.cull_face = ctx.polygon.cull_enabled;
  gt.lighting = ctx.light.enabled;
  gt.polygon_stipple = ctx.polygon.stipple_enabled;
  glthread_reload_matrix_state(ctx);
  gt.attrib_stack_depth = int(ctx.server_attrib_stack.depth);
  gt.attrib_stack_unknown_below = gt.attrib_stack_depth;
  gt.client_attrib_stack_top = int(ctx.client_attrib_stack.depth);
  const shader_program* program = ctx.shader.binding_point.active_program.get();
  gt.current_program = program ? program->name : 0;
  gt.draw_framebuffer = ctx.draw_buffer ? ctx.draw_buffer->name : 0;
  gt.read_framebuffer = ctx.read_buffer ? ctx.read_buffer->name : 0;
  gt.uncertain = 0;
  return true;
}

void glthread_reload_after_direct_call(gl_context& ctx) {
  // A call that switched the GL thread off leaves nothing to follow.
  if (!ctx.glthread->enabled) return;
  glthread_follow_debug_output(ctx);
  if (ctx.glthread->enabled) glthread_reload_current_state(ctx);
}

bool glthread_reload_tracked_state(gl_context& ctx) {
  glthread_state& gt = *ctx.glthread;
  // Copies of objects that no longer exist go; the others are reloaded in place, keeping their client pointers.
  std::erase_if(gt.vao_table.copies,
                [&](const auto& entry) { return !ctx.array.vao_names.lookup_unlocked(entry.first); });
  gt.last_looked_up_vao = nullptr;
  gt.current_vao = &gt.default_vao;
  bool complete = true;
  ctx.array.vao_names.walk_unlocked([&](gl_vertex_array_object* vao) { complete &= glthread_reload_vao(ctx, *vao); });
  if (ctx.array.default_vao) complete &= glthread_reload_vao(ctx, *ctx.array.default_vao);
  return glthread_reload_current_state(ctx) && complete;
}

}  // namespace brelind
