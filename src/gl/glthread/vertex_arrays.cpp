/*
 * Mirrors the application's vertex array calls into per-object copies, so that a draw can answer
 * its questions from a few bit masks instead of walking the attributes. Functions that take a
 * context choose the current copy, or find one by name through a one-entry cache, and hand it to
 * functions that work on a glthread_vao. Those end in a few small setters that change an entry and
 * its mask bits together. The rule behind the masks is that a binding point's count equals the
 * number of enabled_attribs that use it, so enabling an attribute and moving it to another binding
 * both adjust counts. Calls that cannot be applied are dropped without an error.
 */
#include "gl/glthread/vertex_arrays.h"

#include <bit>

#include "gl/glthread/client_state.h"
#include "gl/glthread/state.h"
#include "gl/main/draw/arrays/format_rules.h"
#include "gl/main/draw/interleaved_layout.h"
#include "gl/records/context/context.h"

namespace brelind {
namespace {

// Bytes per component. The packed 2_10_10_10 types give 1 because their four components share one
// 32-bit word, so that 4 components times 1 yields the right 4 bytes.
unsigned type_size(GLenum type) {
  switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE:
    case GL_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_2_10_10_10_REV: return 1;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_HALF_FLOAT:
    case GL_HALF_FLOAT_OES: return 2;
    case GL_DOUBLE:
    case GL_UNSIGNED_INT64_ARB: return 8;
    default: return 4;
  }
}

// The 10F_11F_11F type packs three components into 4 bytes, which no whole size per component can
// express, so it is handled before the multiplication. Otherwise three shorts, for example, give 3
// * 2 = 6.
unsigned element_size(const glthread_vertex_format& format) {
  if (format.type == GL_UNSIGNED_INT_10F_11F_11F_REV) return 4;
  return format.components * type_size(format.type);
}

void set_bit(uint32_t& mask, unsigned bit, bool value) { mask = value ? mask | 1u << bit : mask & ~(1u << bit); }

// The use count of a binding point, which decides whether it is enabled and interleaved.
void add_binding_use(glthread_vao& vao, unsigned binding, int delta) {
  // The masks are derived again from the count after each change. Going from one user to two sets
  // the interleaved bit, and going back to one clears it while the enabled bit stays.
  int8_t& count = vao.attribs[binding].enabled_attrib_count;
  count = int8_t(count + delta);
  set_bit(vao.binding_enabled, binding, count >= 1);
  set_bit(vao.binding_interleaved, binding, count >= 2);
}

// Must run after each change of user_enabled. Position is only masked out here and stays in
// user_enabled, so it comes back by itself once generic attribute 0 is disabled.
void update_enabled_attribs(glthread_vao& vao) {
  vao.enabled_attribs = vao.user_enabled;
  if (vao.user_enabled & 1u << VERT_ATTRIB_GENERIC0) vao.enabled_attribs &= ~(1u << VERT_ATTRIB_POS);
}

glthread_state& state(gl_context& ctx) { return *ctx.glthread; }

glthread_vao* current(gl_context& ctx) { return state(ctx).current_vao; }

// With a buffer object, offset is a byte offset into it; without one it is the client address
// itself. An offset of 0 into a buffer also clears the non-null bit, which does no harm because
// glthread_user_buffer_mask considers only binding points without a buffer.
void set_vertex_buffer(glthread_vao& vao, unsigned binding, bool has_buffer, GLintptr offset, GLsizei stride) {
  glthread_vao_attrib& entry = vao.attribs[binding];
  entry.stride = stride;
  entry.pointer = uint64_t(offset);
  set_bit(vao.user_pointer_mask, binding, !has_buffer);
  set_bit(vao.non_null_pointer_mask, binding, offset != 0);
}

void set_attrib_format(glthread_vao& vao, unsigned attrib, glthread_vertex_format format, GLuint relative_offset) {
  glthread_vao_attrib& entry = vao.attribs[attrib];
  entry.format = format;
  // Fits in 8 bits: make() limits the count to 5 and the largest component has 8 bytes, so the
  // size is at most 40.
  entry.element_size = uint8_t(element_size(format));
  entry.relative_offset = uint16_t(relative_offset);
}

// The divisor belongs to the binding point, so it applies to whichever attributes are bound there.
void set_binding_divisor(glthread_vao& vao, unsigned binding, GLuint divisor) {
  vao.attribs[binding].divisor = divisor;
  set_bit(vao.non_zero_divisor_mask, binding, divisor != 0);
}

}  // namespace

glthread_vertex_format glthread_vertex_format::make(GLenum type, GLint size, bool normalized, bool integer,
                                                    bool is_double) {
  glthread_vertex_format format;
  // Clamped rather than cut, so that an invalid enum cannot turn into a valid one: 0x11406 cut to
  // 16 bits would read as GL_FLOAT, 0x1406.
  format.type = uint16_t(type > 0xFFFF ? 0xFFFF : type);
  format.bgra = size == GL_BGRA;
  const GLint components = format.bgra ? 4 : size;
  // Negative and too large counts both become 5. A plain conversion to 8 bits would turn 260 into
  // a valid 4.
  format.components = uint8_t(components < 0 || components > int(max_components) ? max_components : components);
  format.normalized = normalized;
  format.integer = integer;
  format.is_double = is_double;
  return format;
}

glthread_vao::glthread_vao() { reset(); }

// Each attribute returns to the binding point of its own number, with a tightly packed stride: 12
// bytes for the normal's three floats, 1 for the edge flag, 16 for four floats. Besides the name,
// ever_bound is kept too.
void glthread_vao::reset() {
  element_buffer = 0;
  user_enabled = enabled_attribs = binding_enabled = binding_interleaved = 0;
  user_pointer_mask = non_null_pointer_mask = non_zero_divisor_mask = 0;
  for (unsigned i = 0; i < VERT_ATTRIB_MAX; ++i) {
    glthread_vao_attrib& entry = attribs[i];
    entry = {};
    entry.binding = uint8_t(i);
    GLint components = 4;
    GLenum type = GL_FLOAT;
    switch (i) {
      case VERT_ATTRIB_NORMAL:
      case VERT_ATTRIB_COLOR1: components = 3; break;
      case VERT_ATTRIB_FOG:
      case VERT_ATTRIB_COLOR_INDEX:
      case VERT_ATTRIB_POINT_SIZE: components = 1; break;
      case VERT_ATTRIB_EDGEFLAG:
        components = 1;
        type = GL_UNSIGNED_BYTE;
        break;
      default: break;
    }
    entry.format = glthread_vertex_format::make(type, components);
    entry.element_size = uint8_t(element_size(entry.format));
    entry.stride = entry.element_size;
  }
}

glthread_vao* glthread_lookup_vao(gl_context& ctx, GLuint name) {
  glthread_state& gt = state(ctx);
  // Repeated use of one object skips the hash lookup. The cached pointer is not owned, so whatever
  // destroys a copy must clear it. A failed lookup leaves the cache as it was.
  if (gt.last_looked_up_vao && gt.last_looked_up_vao->name == name) return gt.last_looked_up_vao;
  const auto found = gt.vao_table.copies.find(name);
  if (found == gt.vao_table.copies.end()) return nullptr;
  return gt.last_looked_up_vao = found->second.get();
}

namespace {

// Name 0 is skipped, so the table never holds it; the default object lives outside the table, in
// default_vao.
void add_copies(gl_context& ctx, GLsizei count, const GLuint* names, bool bound) {
  if (count <= 0 || !names) return;
  glthread_state& gt = state(ctx);
  for (GLsizei i = 0; i < count; ++i) {
    if (names[i] == 0) continue;
    try {
      auto copy = std::make_unique<glthread_vao>();
      copy->name = names[i];
      copy->ever_bound = bound;
      gt.vao_table.copies[names[i]] = std::move(copy);
    } catch (const std::bad_alloc&) {
      // The name gets no copy; what is done to it later is ignored.
    }
  }
  // Storing under a name that already had a copy destroys the old one, which the cache could still
  // point to.
  gt.last_looked_up_vao = nullptr;
}

}  // namespace

void glthread_gen_vertex_arrays(gl_context& ctx, GLsizei count, const GLuint* names) {
  add_copies(ctx, count, names, false);
}

void glthread_create_vertex_arrays(gl_context& ctx, GLsizei count, const GLuint* names) {
  add_copies(ctx, count, names, true);
}

void glthread_delete_vertex_arrays(gl_context& ctx, GLsizei count, const GLuint* names) {
  if (count <= 0 || !names) return;
  glthread_state& gt = state(ctx);
  for (GLsizei i = 0; i < count; ++i) {
    if (names[i] == 0) continue;
    const auto found = gt.vao_table.copies.find(names[i]);
    if (found == gt.vao_table.copies.end()) continue;
    // The current pointer and the cache are moved off the copy before erase() frees it. Deleting
    // the bound object thus falls back to the default one. A name listed twice is not found the
    // second time and is skipped.
    if (gt.current_vao == found->second.get()) gt.current_vao = &gt.default_vao;
    gt.last_looked_up_vao = nullptr;
    gt.vao_table.copies.erase(found);
  }
}

// An unknown name leaves the current copy in place.
void glthread_bind_vertex_array(gl_context& ctx, GLuint name) {
  glthread_state& gt = state(ctx);
  if (name == 0) {
    gt.current_vao = &gt.default_vao;
  } else if (glthread_vao* vao = glthread_lookup_vao(ctx, name)) {
    gt.current_vao = vao;
    vao->ever_bound = true;
  }
}

glthread_vao* glthread_named_vao(gl_context& ctx, GLuint name, bool ext_dsa) {
  if (name == 0) return ext_dsa || ctx.is_core() ? nullptr : &state(ctx).default_vao;
  glthread_vao* vao = glthread_lookup_vao(ctx, name);
  if (!vao || !(vao->ever_bound || ext_dsa)) return nullptr;
  // Changes something only for the EXT forms, since the core forms get here only when the flag is
  // already set.
  vao->ever_bound = true;
  return vao;
}

void glthread_set_attrib_binding(glthread_vao& vao, unsigned attrib, unsigned binding) {
  const unsigned old = vao.attribs[attrib].binding;
  if (old == binding) return;
  vao.attribs[attrib].binding = uint8_t(binding);
  // Tests enabled_attribs, not user_enabled: a position hidden by generic attribute 0 is not
  // counted on any binding point, so there is no use to move. For a counted attribute moved from
  // binding 18 to 20, the count of 20 rises by one and that of 18 falls by one.
  if (vao.enabled_attribs & 1u << attrib) {
    add_binding_use(vao, binding, 1);
    add_binding_use(vao, old, -1);
  }
}

// The gl*Pointer calls set format, buffer and binding in one go, always on the binding point with
// the attribute's own number, and undo an earlier separate binding.
void glthread_set_attrib_pointer(glthread_vao& vao, bool has_buffer, unsigned attrib, glthread_vertex_format format,
                                 GLsizei stride, const void* pointer) {
  if (attrib >= VERT_ATTRIB_MAX) return;
  set_attrib_format(vao, attrib, format, 0);
  // Read after the format is set, because a stride of 0 means tightly packed: three floats give a
  // stride of 12.
  const unsigned size = vao.attribs[attrib].element_size;
  set_vertex_buffer(vao, attrib, has_buffer, GLintptr(pointer), stride ? stride : GLsizei(size));
  glthread_set_attrib_binding(vao, attrib, attrib);
}

void glthread_attrib_pointer(gl_context& ctx, unsigned attrib, glthread_vertex_format format, GLsizei stride,
                             const void* pointer) {
  // The array buffer bound at the time of this call decides whether the pointer is an offset or a
  // client address; binding another buffer later does not alter it.
  glthread_set_attrib_pointer(*current(ctx), state(ctx).array_buffer != 0, attrib, format, stride, pointer);
}

void glthread_set_generic_format(glthread_vao& vao, GLuint generic, glthread_vertex_format format,
                                 GLuint relative_offset) {
  if (generic < glthread_generic_attribs)
    set_attrib_format(vao, VERT_ATTRIB_GENERIC0 + generic, format, relative_offset);
}

void glthread_attrib_format(gl_context& ctx, GLuint generic, glthread_vertex_format format, GLuint relative_offset) {
  glthread_set_generic_format(*current(ctx), generic, format, relative_offset);
}

void glthread_set_generic_vertex_buffer(glthread_vao& vao, GLuint binding, bool has_buffer, GLintptr offset,
                                        GLsizei stride) {
  if (binding < glthread_generic_attribs)
    set_vertex_buffer(vao, VERT_ATTRIB_GENERIC0 + binding, has_buffer, offset, stride);
}

void glthread_vertex_buffer(gl_context& ctx, GLuint binding, bool has_buffer, GLintptr offset, GLsizei stride) {
  glthread_set_generic_vertex_buffer(*current(ctx), binding, has_buffer, offset, stride);
}

bool glthread_takes_vertex_buffer(const gl_context& ctx, GLintptr offset, GLsizei stride) {
  return offset >= 0 && stride >= 0 && !exceeds_max_vertex_attrib_stride(ctx, stride);
}

void glthread_set_vertex_buffers(const gl_context& ctx, glthread_vao& vao, GLuint first, GLsizei count,
                                 const GLuint* buffers, const GLintptr* offsets, const GLsizei* strides) {
  // Added in 64 bits, since first = 0xFFFFFFFF with count = 2 would wrap to 1 in 32 bits and pass.
  // A list that is too long is dropped whole, whereas a bad element below is skipped alone.
  if (count < 0 || uint64_t{first} + uint64_t(count) > ctx.consts.max_vertex_attrib_bindings) return;
  for (GLsizei i = 0; i < count && first + GLuint(i) < glthread_generic_attribs; ++i) {
    const unsigned binding = VERT_ATTRIB_GENERIC0 + first + i;
    // Without buffers every binding of the range is reset; the strides and offsets are then not read.
    if (!buffers) {
      set_vertex_buffer(vao, binding, false, 0, vertex_format{}.element_size);
      continue;
    }
    const GLintptr offset = offsets ? offsets[i] : 0;
    // Without a stride list the binding point keeps the stride it has.
    const GLsizei stride = strides ? strides[i] : vao.attribs[binding].stride;
    if (glthread_takes_vertex_buffer(ctx, offset, stride))
      set_vertex_buffer(vao, binding, buffers[i] != 0, offset, stride);
  }
}

void glthread_set_generic_binding_divisor(glthread_vao& vao, GLuint binding, GLuint divisor) {
  if (binding < glthread_generic_attribs) set_binding_divisor(vao, VERT_ATTRIB_GENERIC0 + binding, divisor);
}

void glthread_binding_divisor(gl_context& ctx, GLuint binding, GLuint divisor) {
  glthread_set_generic_binding_divisor(*current(ctx), binding, divisor);
}

void glthread_set_attrib_divisor(glthread_vao& vao, unsigned attrib, GLuint divisor) {
  if (attrib >= VERT_ATTRIB_MAX) return;
  // This writes the divisor of the binding point numbered like the attribute, so the attribute
  // must then be bound to that point for the divisor to reach it.
  vao.attribs[attrib].divisor = divisor;
  glthread_set_attrib_binding(vao, attrib, attrib);
  set_bit(vao.non_zero_divisor_mask, attrib, divisor != 0);
}

void glthread_set_generic_binding(glthread_vao& vao, GLuint generic, GLuint binding) {
  if (generic < glthread_generic_attribs && binding < glthread_generic_attribs)
    glthread_set_attrib_binding(vao, VERT_ATTRIB_GENERIC0 + generic, VERT_ATTRIB_GENERIC0 + binding);
}

void glthread_attrib_binding(gl_context& ctx, GLuint generic, GLuint binding) {
  glthread_set_generic_binding(*current(ctx), generic, binding);
}

void glthread_enable_attrib(glthread_vao& vao, unsigned attrib, bool enable) {
  const uint32_t bit = 1u << attrib;
  // Enabling twice must not count twice, so a call that changes nothing ends here.
  if (bool(vao.user_enabled & bit) == enable) return;
  const bool position_enabled = vao.user_enabled & 1u << VERT_ATTRIB_POS;
  const bool generic0_enabled = vao.user_enabled & 1u << VERT_ATTRIB_GENERIC0;
  const int delta = enable ? 1 : -1;
  // Position adds no use while generic attribute 0 hides it. With position enabled, enabling
  // generic attribute 0 adds a use to its own binding point and takes one from position's;
  // disabling it does the reverse. Both flags were read before user_enabled changes below.
  if (attrib != VERT_ATTRIB_POS || !generic0_enabled) add_binding_use(vao, vao.attribs[attrib].binding, delta);
  // Generic attribute 0 takes the place of position while both are enabled.
  if (attrib == VERT_ATTRIB_GENERIC0 && position_enabled)
    add_binding_use(vao, vao.attribs[VERT_ATTRIB_POS].binding, -delta);
  set_bit(vao.user_enabled, attrib, enable);
  update_enabled_attribs(vao);
}

void glthread_client_state(gl_context& ctx, int attrib, bool enable) {
  // -1 is what glthread_attrib_of_array returns for primitive restart, which is no attribute and
  // is kept elsewhere.
  if (attrib == -1) return glthread_primitive_restart(ctx, GL_PRIMITIVE_RESTART_NV, enable);
  if (attrib >= 0 && attrib < int(VERT_ATTRIB_MAX)) glthread_enable_attrib(*current(ctx), unsigned(attrib), enable);
}

void glthread_interleaved_arrays(gl_context& ctx, GLenum format, GLsizei stride, const void* pointer) {
  if (stride < 0) return;
  const std::optional<interleaved_layout> layout = get_interleaved_layout(format);
  if (!layout) return;
  if (stride == 0) stride = layout->default_stride;
  glthread_state& gt = state(ctx);
  glthread_vao& vao = *gt.current_vao;
  const bool has_buffer = gt.array_buffer != 0;
  const auto at = [pointer](int offset) {
    return static_cast<const void*>(static_cast<const uint8_t*>(pointer) + offset);
  };
  // An array that the format lacks is only disabled; its earlier pointer and format stay, and the
  // format built from 0 components is not used.
  const auto set = [&](unsigned attrib, bool present, glthread_vertex_format attrib_format, int offset) {
    glthread_enable_attrib(vao, attrib, present);
    if (present) glthread_set_attrib_pointer(vao, has_buffer, attrib, attrib_format, stride, at(offset));
  };
  glthread_enable_attrib(vao, VERT_ATTRIB_EDGEFLAG, false);
  glthread_enable_attrib(vao, VERT_ATTRIB_COLOR_INDEX, false);
  const unsigned unit = gt.client_active_texture;
  if (unit < glthread_tex_units)
    set(VERT_ATTRIB_TEX0 + unit, layout->texcoord_components != 0,
        glthread_vertex_format::make(GL_FLOAT, layout->texcoord_components), 0);
  set(VERT_ATTRIB_COLOR0, layout->color_components != 0,
      glthread_vertex_format::make(layout->color_type, layout->color_components, true), layout->color_offset);
  set(VERT_ATTRIB_NORMAL, layout->normal_components != 0, glthread_vertex_format::make(GL_FLOAT, 3, true),
      layout->normal_offset);
  set(VERT_ATTRIB_POS, true, glthread_vertex_format::make(GL_FLOAT, layout->vertex_components), layout->vertex_offset);
}

int glthread_attrib_of_array(gl_context& ctx, GLenum array) {
  switch (array) {
    case GL_VERTEX_ARRAY: return VERT_ATTRIB_POS;
    case GL_NORMAL_ARRAY: return VERT_ATTRIB_NORMAL;
    case GL_COLOR_ARRAY: return VERT_ATTRIB_COLOR0;
    case GL_SECONDARY_COLOR_ARRAY: return VERT_ATTRIB_COLOR1;
    case GL_FOG_COORD_ARRAY: return VERT_ATTRIB_FOG;
    case GL_INDEX_ARRAY: return VERT_ATTRIB_COLOR_INDEX;
    case GL_TEXTURE_COORD_ARRAY: return VERT_ATTRIB_TEX0 + state(ctx).client_active_texture;
    case GL_POINT_SIZE_ARRAY_OES: return VERT_ATTRIB_POINT_SIZE;
    case GL_EDGE_FLAG_ARRAY: return VERT_ATTRIB_EDGEFLAG;
    case GL_PRIMITIVE_RESTART_NV: return -1;
    // One past the last attribute, which glthread_client_state and glthread_set_attrib_pointer
    // both ignore.
    default: return int(VERT_ATTRIB_MAX);
  }
}

}  // namespace brelind
