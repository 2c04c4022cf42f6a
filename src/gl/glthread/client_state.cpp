/*
 * Keeps copies of GL state in glthread_state, so that code on the application's thread can answer
 * questions such as which buffer a target has without asking the executing side. The tracking
 * functions repeat the effect of a GL call on the copies and leave them alone where that call
 * would be refused. A generic buffer binding whose outcome cannot be told is marked unknown, and
 * glthread_bound_buffer then gives no answer until a later bind or reload settles it. Two stacks
 * save and restore the copies along with the GL attribute stacks. Primitive restart has derived
 * values, which must be worked out again after a change to its enables or index.
 */
#include "gl/glthread/client_state.h"

#include <algorithm>

#include "compiler/program/gl_maxima.h"
#include "gl/glthread/followed_calls.h"
#include "gl/glthread/matrix_stacks.h"
#include "gl/glthread/state.h"
#include "gl/glthread/vertex_arrays.h"
#include "gl/main/buffers/buffer_commands.h"
#include "gl/main/state/enable.h"
#include "gl/records/context/context.h"
#include "gl/records/state/attrib_stack.h"

namespace brelind {
namespace {

glthread_state& state(gl_context& ctx) { return *ctx.glthread; }

// The position of a target in glthread_generic_buffer_targets, or -1.
int generic_target_index(GLenum target) {
  // When the target is not in the list, find returns the end. Callers must test for the resulting
  // -1 before they shift by it, since shifting by a negative count is undefined.
  const auto* found = std::ranges::find(glthread_generic_buffer_targets, target);
  return found == std::end(glthread_generic_buffer_targets) ? -1 : int(found - glthread_generic_buffer_targets);
}

// The copy of a target's generic binding, or null for a target that is not followed.
GLuint* tracked_binding(glthread_state& gt, GLenum target) {
  switch (target) {
    case GL_ARRAY_BUFFER: return &gt.array_buffer;
    // The element buffer belongs to the vertex array object, so this pointer is right only as long
    // as current_vao stays the same.
    case GL_ELEMENT_ARRAY_BUFFER: return &gt.current_vao->element_buffer;
    case GL_PIXEL_PACK_BUFFER: return &gt.pixel_pack_buffer;
    case GL_PIXEL_UNPACK_BUFFER: return &gt.pixel_unpack_buffer;
    case GL_DRAW_INDIRECT_BUFFER: return &gt.draw_indirect_buffer;
    case GL_QUERY_BUFFER: return &gt.query_buffer;
  }
  const int generic = generic_target_index(target);
  // The shift binds tighter than the `&`, so this tests the single bit of this target. A listed
  // target that the context lacks gives null, as an unlisted one does.
  return generic >= 0 && gt.generic_buffers_present & 1u << generic ? &gt.generic_buffers[generic] : nullptr;
}

}  // namespace

// Empty means that the binding cannot be told, either because the target is not followed or
// because its unknown bit is set. That differs from 0, which means that no buffer is bound: the
// sub-data path treats 0 as a range outside the buffer, and empty as a reason to execute directly.
std::optional<GLuint> glthread_bound_buffer(glthread_state& gt, GLenum target) {
  const GLuint* bound = tracked_binding(gt, target);
  const int generic = generic_target_index(target);
  if (!bound || (generic >= 0 && gt.generic_buffers_unknown & 1u << generic)) return std::nullopt;
  return *bound;
}

// Writing the name also clears the unknown bit, so one bind with a known outcome is enough to make
// the copy usable again.
void glthread_follow_buffer_bind(glthread_state& gt, GLenum target, GLuint buffer) {
  if (GLuint* bound = tracked_binding(gt, target)) *bound = buffer;
  if (const int generic = generic_target_index(target); generic >= 0) gt.generic_buffers_unknown &= ~(1u << generic);
}

// The old name stays in the copy, and only the bit keeps it from being read. Targets outside the
// generic list have no such bit, so for them this does nothing.
void glthread_forget_buffer_bind(glthread_state& gt, GLenum target) {
  if (const int generic = generic_target_index(target); generic >= 0) gt.generic_buffers_unknown |= 1u << generic;
}

// Reads the bindings of the context itself, so the worker must be idle meanwhile. Afterwards no
// generic binding is unknown.
void glthread_reload_generic_buffers(gl_context& ctx) {
  glthread_state& gt = state(ctx);
  gt.generic_buffers_present = gt.generic_buffers_unknown = 0;
  for (unsigned i = 0; i < glthread_generic_buffer_target_count; ++i) {
    const buffer_binding_point point = buffer_target_binding(ctx, glthread_generic_buffer_targets[i]);
    // Both a missing binding point and an empty one are copied as 0; the present bit set below
    // tells them apart.
    gt.generic_buffers[i] = point.exists() && point.get() ? point.get()->name : 0;
    if (point.exists()) gt.generic_buffers_present |= 1u << i;
  }
}

namespace {

// The indexed binding points of a target other than transform feedback's, as the executing side checks a bind to
// them.
struct indexed_points {
  // `count` is the first index that is refused. An offset must be a multiple of `alignment`, which
  // is used as a divisor and so must not be 0.
  unsigned count, alignment;
};

// Empty for a target without indexed points here; the bind then leaves the copies as they are.
std::optional<indexed_points> indexed_points_of(const gl_context& ctx, GLenum target) {
  const context_constants& limits = ctx.consts;
  switch (target) {
    case GL_UNIFORM_BUFFER:
      return indexed_points{limits.max_uniform_buffer_bindings, limits.uniform_buffer_offset_alignment};
    case GL_SHADER_STORAGE_BUFFER:
      return indexed_points{limits.max_shader_storage_buffer_bindings, limits.shader_storage_buffer_offset_alignment};
    case GL_ATOMIC_COUNTER_BUFFER: return indexed_points{limits.max_atomic_buffer_bindings, ATOMIC_COUNTER_SIZE};
    default: return std::nullopt;
  }
}

struct bound_range {
  GLintptr offset;
  GLsizeiptr size;
};

// The generic binding follows the bind where the executing side takes it. Whether a transform feedback is active,
// which refuses it, is not known here; nor whether a context without errors checks the range of a bind that would
// be refused, so that the binding is then unknown.
void track_indexed_bind(gl_context& ctx, GLenum target, GLuint index, GLuint buffer, std::optional<bound_range> range) {
  glthread_state& gt = state(ctx);
  if (target == GL_TRANSFORM_FEEDBACK_BUFFER) return glthread_forget_buffer_bind(gt, target);
  const std::optional<indexed_points> points = indexed_points_of(ctx, target);
  if (!points) return;
  // With an alignment of 256, offset 512 passes and offset 128 is refused, because 128 % 256 is
  // 128. Buffer 0 skips the checks for a positive size and a non-negative offset, but not the
  // alignment check. A base bind has no range, so only its index is checked.
  const bool refused = index >= points->count || (range && ((buffer && (range->size <= 0 || range->offset < 0)) ||
                                                            range->offset % GLintptr(points->alignment) != 0));
  // A refused bind in a context that reports errors falls through both branches: the command fails
  // without binding, so the old copy is still right.
  if (!refused)
    glthread_follow_buffer_bind(gt, target, buffer);
  else if (ctx.is_no_error())
    glthread_forget_buffer_bind(gt, target);
}

}  // namespace

void glthread_track_bind_buffer_base(gl_context& ctx, GLenum target, GLuint index, GLuint buffer) {
  track_indexed_bind(ctx, target, index, buffer, std::nullopt);
}

void glthread_track_bind_buffer_range(gl_context& ctx, GLenum target, GLuint index, GLuint buffer, GLintptr offset,
                                      GLsizeiptr size) {
  track_indexed_bind(ctx, target, index, buffer, bound_range{offset, size});
}

// Only transform feedback has this form of bind. Whether it succeeds depends on state that is not
// followed, so the index, buffer and offset are of no use here.
void glthread_track_bind_buffer_offset(gl_context& ctx, GLenum target, GLuint, GLuint, GLintptr) {
  if (target == GL_TRANSFORM_FEEDBACK_BUFFER) glthread_forget_buffer_bind(state(ctx), target);
}

void glthread_delete_buffers(gl_context& ctx, GLsizei count, const GLuint* names) {
  if (!names || count <= 0) return;
  glthread_state& gt = state(ctx);
  const auto unbind = [&](GLuint& binding) {
    for (GLsizei i = 0; i < count; ++i)
      if (names[i] != 0 && binding == names[i]) binding = 0;
  };
  // A deleted name can be given to a new buffer. A size left behind would then be used to judge
  // ranges of a store that it does not describe.
  for (GLsizei i = 0; i < count; ++i) gt.buffer_sizes.erase(names[i]);
  // Of the vertex array objects, only the current one loses its element buffer; GL leaves the
  // others attached to the deleted buffer.
  for (GLuint* binding : {&gt.array_buffer, &gt.current_vao->element_buffer, &gt.draw_indirect_buffer,
                          &gt.pixel_pack_buffer, &gt.pixel_unpack_buffer, &gt.query_buffer})
    unbind(*binding);
  // A binding marked unknown may be zeroed here too, but its bit stays set, so the 0 is not taken
  // for an answer.
  for (GLuint& binding : gt.generic_buffers) unbind(binding);
  // A client pop does not bind again the element and pixel buffers deleted since its push.
  for (int level = 0; level < gt.client_attrib_stack_top; ++level) {
    glthread_client_attrib& saved = gt.client_attrib_stack[level];
    for (GLuint* binding : {&saved.vao.element_buffer, &saved.pixel_pack_buffer, &saved.pixel_unpack_buffer})
      unbind(*binding);
  }
}

// Must run after a change to either enable or to restart_index. Slots 0, 1 and 3 serve indices of
// 1, 2 and 4 bytes; slot 2 fits no index type and keeps its value. With restart_index 7 the three
// slots hold 7, but once the fixed index is enabled it wins and they hold 0xFF, 0xFFFF and
// 0xFFFFFFFF.
void glthread_update_primitive_restart(glthread_state& gt) {
  gt.primitive_restart_any = gt.primitive_restart || gt.primitive_restart_fixed_index;
  if (gt.primitive_restart_fixed_index)
    gt.restart_index_by_size = {0xFF, 0xFFFF, gt.restart_index_by_size[2], 0xFFFFFFFF};
  else
    gt.restart_index_by_size = {gt.restart_index, gt.restart_index, gt.restart_index_by_size[2], gt.restart_index};
}

void glthread_primitive_restart(gl_context& ctx, GLenum cap, bool enable) {
  glthread_state& gt = state(ctx);
  switch (cap) {
    case GL_PRIMITIVE_RESTART:
    case GL_PRIMITIVE_RESTART_NV: gt.primitive_restart = enable; break;
    case GL_PRIMITIVE_RESTART_FIXED_INDEX: gt.primitive_restart_fixed_index = enable; break;
    default: return;
  }
  glthread_update_primitive_restart(gt);
}

bool glthread_track_enable(gl_context& ctx, GLenum cap, bool enable) {
  // False tells the caller that this context has no such capability, and no copy has changed. True
  // is returned even for a capability that is not followed.
  if (!capability_exists(ctx, cap)) return false;
  glthread_state& gt = state(ctx);
  switch (cap) {
    case GL_BLEND: gt.blend = enable; return true;
    case GL_DEPTH_TEST: gt.depth_test = enable; return true;
    case GL_CULL_FACE: gt.cull_face = enable; return true;
    case GL_LIGHTING: gt.lighting = enable; return true;
    case GL_POLYGON_STIPPLE: gt.polygon_stipple = enable; return true;
    case GL_PRIMITIVE_RESTART:
    case GL_PRIMITIVE_RESTART_FIXED_INDEX: glthread_primitive_restart(ctx, cap, enable); return true;
  }
  // The capability may instead name a vertex array. A result outside the attribute range means
  // that it does not, and the arrays are left alone.
  const int attrib = glthread_attrib_of_array(ctx, cap);
  if (attrib >= 0 && attrib < int(VERT_ATTRIB_MAX)) glthread_client_state(ctx, attrib, enable);
  return true;
}

void glthread_primitive_restart_index(gl_context& ctx, GLuint index) {
  glthread_state& gt = state(ctx);
  // Stored even while the fixed index is in force, so that disabling the fixed index brings this
  // value back.
  gt.restart_index = index;
  glthread_update_primitive_restart(gt);
}

namespace {

// What a mask saves of the followed enables.
template <class Copy>
void transfer(GLbitfield mask, Copy copy) {
  // GL_ENABLE_BIT covers all five enables, so the group bits need no look after it. Without it,
  // GL_POLYGON_BIT | GL_LIGHTING_BIT, for example, copies cull_face, polygon_stipple and lighting.
  // Push and pop both choose through this function, so they agree on what an entry holds.
  if (mask & GL_ENABLE_BIT) {
    copy(&glthread_server_attrib::blend, &glthread_state::blend);
    copy(&glthread_server_attrib::cull_face, &glthread_state::cull_face);
    copy(&glthread_server_attrib::polygon_stipple, &glthread_state::polygon_stipple);
    copy(&glthread_server_attrib::depth_test, &glthread_state::depth_test);
    copy(&glthread_server_attrib::lighting, &glthread_state::lighting);
    return;
  }
  if (mask & GL_COLOR_BUFFER_BIT) copy(&glthread_server_attrib::blend, &glthread_state::blend);
  if (mask & GL_POLYGON_BIT) {
    copy(&glthread_server_attrib::cull_face, &glthread_state::cull_face);
    copy(&glthread_server_attrib::polygon_stipple, &glthread_state::polygon_stipple);
  }
  if (mask & GL_DEPTH_BUFFER_BIT) copy(&glthread_server_attrib::depth_test, &glthread_state::depth_test);
  if (mask & GL_LIGHTING_BIT) copy(&glthread_server_attrib::lighting, &glthread_state::lighting);
}

}  // namespace

void glthread_push_attrib(gl_context& ctx, GLbitfield mask) {
  glthread_state& gt = state(ctx);
  // GL refuses a push onto a full stack. Counting it here would pair later pops with the wrong
  // entries.
  if (gt.attrib_stack_depth >= int(MAX_ATTRIB_STACK_DEPTH)) return;
  glthread_server_attrib& entry = gt.attrib_stack[gt.attrib_stack_depth++];
  entry.mask = mask;
  transfer(mask, [&](bool glthread_server_attrib::* saved, bool glthread_state::* live) { entry.*saved = gt.*live; });
  // Saved whatever the mask says; the pop looks at the mask before it uses them.
  entry.active_texture = gt.active_texture;
  entry.matrix_mode = gt.matrix_mode;
}

void glthread_pop_attrib(gl_context& ctx) {
  glthread_state& gt = state(ctx);
  if (gt.attrib_stack_depth <= 0) return;
  const glthread_server_attrib& entry = gt.attrib_stack[--gt.attrib_stack_depth];
  // Entries below attrib_stack_unknown_below have no usable saved values, so the copies are left
  // alone and marked uncertain. With depth and mark both 3, a pop brings both to 2. A push then
  // fills entry 2, and its pop returns to depth 2, which is not below the mark, so it restores
  // normally.
  if (gt.attrib_stack_depth < gt.attrib_stack_unknown_below) {
    gt.attrib_stack_unknown_below = gt.attrib_stack_depth;
    gt.uncertain |= glthread_uncertain_list_effects;
    return;
  }
  transfer(entry.mask,
           [&](bool glthread_server_attrib::* saved, bool glthread_state::* live) { gt.*live = entry.*saved; });
  if (entry.mask & GL_TEXTURE_BIT) gt.active_texture = entry.active_texture;
  if (entry.mask & GL_TRANSFORM_BIT) {
    gt.matrix_mode = entry.matrix_mode;
    // A mode without a stack keeps the previous matrix_index, except GL_TEXTURE, for which even
    // glthread_no_stack is stored. The lookup comes after the active texture and the mode are
    // restored because it works from the state as it now is.
    if (const unsigned index = glthread_matrix_index(gt, gt.matrix_mode);
        index != glthread_no_stack || gt.matrix_mode == GL_TEXTURE)
      gt.matrix_index = index;
  }
}

void glthread_push_client_attrib(gl_context& ctx, GLbitfield mask, bool set_defaults) {
  glthread_state& gt = state(ctx);
  // A push refused for lack of room also skips the defaults below. An accepted one takes an entry
  // even if the mask has neither client bit, so that pushes and pops stay paired.
  if (gt.client_attrib_stack_top >= int(glthread_attrib_stack_depth)) return;
  glthread_client_attrib& top = gt.client_attrib_stack[gt.client_attrib_stack_top++];
  top.valid = mask & GL_CLIENT_VERTEX_ARRAY_BIT;
  if (top.valid) {
    // The whole object is copied by value, so later changes to its arrays do not reach the saved
    // entry.
    top.vao = *gt.current_vao;
    top.array_buffer = gt.array_buffer;
    top.client_active_texture = gt.client_active_texture;
    top.restart_index = gt.restart_index;
    top.primitive_restart = gt.primitive_restart;
    top.primitive_restart_fixed_index = gt.primitive_restart_fixed_index;
  }
  // The pixel-store bit saves the unpack parameters and the pixel buffer bindings, which decide whether a pointer
  // is client memory or an offset.
  top.pixel_store_valid = mask & GL_CLIENT_PIXEL_STORE_BIT;
  if (top.pixel_store_valid) {
    top.unpack = gt.unpack;
    top.pixel_pack_buffer = gt.pixel_pack_buffer;
    top.pixel_unpack_buffer = gt.pixel_unpack_buffer;
  }
  // Must come last, or the entry would save the defaults instead of the application's state.
  if (set_defaults) glthread_client_attrib_default(ctx, mask);
}

void glthread_pop_client_attrib(gl_context& ctx) {
  glthread_state& gt = state(ctx);
  if (gt.client_attrib_stack_top <= 0) return;
  const glthread_client_attrib& top = gt.client_attrib_stack[--gt.client_attrib_stack_top];
  // Handled before the test of `valid`, since an entry may hold pixel-store state alone.
  if (top.pixel_store_valid) {
    gt.unpack = top.unpack;
    gt.pixel_pack_buffer = top.pixel_pack_buffer;
    gt.pixel_unpack_buffer = top.pixel_unpack_buffer;
  }
  if (!top.valid) return;
  // Looked up again by name, since the object may have been deleted after the push. If it is gone,
  // none of the vertex array part is restored, not even the array buffer or the restart state.
  // Name 0 stands for the default object, which is held in the state itself.
  glthread_vao* vao = top.vao.name == 0 ? &gt.default_vao : glthread_lookup_vao(ctx, top.vao.name);
  if (!vao) return;
  *vao = top.vao;
  gt.current_vao = vao;
  gt.array_buffer = top.array_buffer;
  gt.client_active_texture = top.client_active_texture;
  gt.restart_index = top.restart_index;
  gt.primitive_restart = top.primitive_restart;
  gt.primitive_restart_fixed_index = top.primitive_restart_fixed_index;
  // The entry does not hold the index values by size, so they are worked out from the restored
  // fields.
  glthread_update_primitive_restart(gt);
}

void glthread_client_attrib_default(gl_context& ctx, GLbitfield mask) {
  glthread_state& gt = state(ctx);
  if (mask & GL_CLIENT_PIXEL_STORE_BIT) {
    gt.unpack = pixelstore_attrib{};
    gt.pixel_pack_buffer = gt.pixel_unpack_buffer = 0;
  }
  if (!(mask & GL_CLIENT_VERTEX_ARRAY_BIT)) return;
  gt.array_buffer = 0;
  gt.client_active_texture = 0;
  gt.restart_index = 0;
  gt.primitive_restart = gt.primitive_restart_fixed_index = false;
  glthread_update_primitive_restart(gt);
  // A named object that was current keeps its arrays; only the default object is reset.
  gt.current_vao = &gt.default_vao;
  gt.default_vao.reset();
}

// A value that GL refuses leaves the copy as it was, such as a row length of -1 or an alignment of
// 3. Pack parameters reach the default case and are not followed.
void glthread_pixel_store(gl_context& ctx, GLenum pname, GLint value) {
  pixelstore_attrib& unpack = state(ctx).unpack;
  const auto set_if_not_negative = [value](GLint& field) {
    if (value >= 0) field = value;
  };
  switch (pname) {
    case GL_UNPACK_SWAP_BYTES: unpack.swap_bytes = value != 0; break;
    case GL_UNPACK_LSB_FIRST: unpack.lsb_first = value != 0; break;
    case GL_UNPACK_ROW_LENGTH: set_if_not_negative(unpack.row_length); break;
    case GL_UNPACK_SKIP_ROWS: set_if_not_negative(unpack.skip_rows); break;
    case GL_UNPACK_SKIP_PIXELS: set_if_not_negative(unpack.skip_pixels); break;
    case GL_UNPACK_ALIGNMENT:
      if (value == 1 || value == 2 || value == 4 || value == 8) unpack.alignment = value;
      break;
    case GL_UNPACK_IMAGE_HEIGHT: set_if_not_negative(unpack.image_height); break;
    case GL_UNPACK_SKIP_IMAGES: set_if_not_negative(unpack.skip_images); break;
    case GL_UNPACK_COMPRESSED_BLOCK_WIDTH: set_if_not_negative(unpack.compressed_block_width); break;
    case GL_UNPACK_COMPRESSED_BLOCK_HEIGHT: set_if_not_negative(unpack.compressed_block_height); break;
    case GL_UNPACK_COMPRESSED_BLOCK_DEPTH: set_if_not_negative(unpack.compressed_block_depth); break;
    case GL_UNPACK_COMPRESSED_BLOCK_SIZE: set_if_not_negative(unpack.compressed_block_size); break;
    default: break;
  }
}

void glthread_client_active_texture(gl_context& ctx, GLenum texture) {
  // The subtraction is unsigned, so an enum below GL_TEXTURE0 wraps to a huge number and the one
  // comparison rejects it together with units that are too high. GL_TEXTURE3 gives unit 3.
  const unsigned unit = texture - GL_TEXTURE0;
  if (unit < glthread_tex_units) state(ctx).client_active_texture = unit;
}

}  // namespace brelind
