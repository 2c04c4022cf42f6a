/*
 * Applies GL calls to the application thread's copies of context state, so that later draws can
 * tell client memory from buffer objects without asking the executing side. An array call must
 * pass the profile test and, where it carries a format, the executing side's own rules; it then
 * changes the bound object's copy or that of a named object. Display lists, programs and
 * framebuffers are followed in the shared glthread_state, whose list_mode keeps calls that are
 * only compiled from taking effect. Where the copies cannot know whether a call succeeded or what
 * it changed, a bit is set in `uncertain`.
 */
#include "gl/glthread/followed_calls.h"

#include <algorithm>
#include <cmath>

#include "gl/glthread/client_state.h"
#include "gl/glthread/lifecycle.h"
#include "gl/glthread/list_walk.h"
#include "gl/glthread/state.h"
#include "gl/main/draw/arrays/format_rules.h"
#include "gl/records/context/context.h"

namespace brelind {
namespace {

glthread_state& state(gl_context& ctx) { return *ctx.glthread; }

// The copy that a command names, or null where it names none; the core profile follows no attributes.
bool follows_attribs(const gl_context& ctx) { return !ctx.is_core(); }

// An enable of the bound object (null) or of a copy.
template <bool Enable>
void set_client_state(gl_context& ctx, glthread_vao* vao, unsigned attrib) {
  // VERT_ATTRIB_MAX is what the lookups return for an array or unit that does not exist, so such a
  // call ends here and changes no enable.
  if (attrib >= VERT_ATTRIB_MAX) return;
  if (vao)
    glthread_enable_attrib(*vao, attrib, Enable);
  else
    glthread_client_state(ctx, int(attrib), Enable);
}

// Null means that there is no copy to change, so each caller tests the result before using it.
glthread_vao* named(gl_context& ctx, GLuint vao, glthread_dsa naming) {
  return glthread_named_vao(ctx, vao, naming == glthread_dsa::ext);
}

// The attribute that a client-array enum names; GL_PRIMITIVE_RESTART_NV only where the context has it.
int client_array_attrib(gl_context& ctx, GLenum array) {
  // Without the extension the enum must not reach the lookup, whose -1 the callers take as
  // primitive restart; VERT_ATTRIB_MAX makes them drop the call instead.
  if (array == GL_PRIMITIVE_RESTART_NV && !ctx.has(gl_extension::NV_primitive_restart)) return int(VERT_ATTRIB_MAX);
  return glthread_attrib_of_array(ctx, array);
}

}  // namespace

// Replaces the placeholder for "the active texture unit's coordinates" by a real attribute: with
// client unit 2 active it becomes VERT_ATTRIB_TEX0 + 2. It has to be resolved when the call is
// made, since a later change of the active unit would give another answer.
unsigned glthread_resolve_attrib(const gl_context& ctx, unsigned attrib) {
  if (attrib != glthread_active_tex_coords) return attrib;
  return VERT_ATTRIB_TEX0 + ctx.glthread->client_active_texture;
}

unsigned glthread_tex_coords_of_unit(const gl_context& ctx, GLenum texunit) {
  // The subtraction is unsigned, so an enum below GL_TEXTURE0 wraps to a huge number and fails the
  // same comparison as a unit that is too high. GL_TEXTURE3 gives 3, while GL_VERTEX_ARRAY gives
  // VERT_ATTRIB_MAX.
  const unsigned unit = texunit - GL_TEXTURE0;
  return unit < std::min(glthread_tex_units, unsigned(ctx.consts.max_texture_coord_units)) ? VERT_ATTRIB_TEX0 + unit
                                                                                           : VERT_ATTRIB_MAX;
}

namespace {

// The rule that the executing side checks the format against, and the format as the copies keep it.
const format_rule& rule_of(const glthread_array_spec& array) {
  // Fixed-function attributes have a rule of their own, whatever the kind in the spec says; the
  // kind only chooses among the generic rules.
  if (const format_rule* fixed = fixed_function_format_rule(array.attrib)) return *fixed;
  static constexpr format_rule generic[] = {generic_format_rule(false), generic_format_rule(true), INTEGER_FORMAT_RULE,
                                            LONG_FORMAT_RULE};
  // The table is indexed by the kind's numeric value, so its order has to match that enumeration:
  // plain, normalized, integer, long.
  return generic[unsigned(array.kind)];
}

// The three flags come from the rule rather than from the call, so a fixed-function array gets the
// conversion that its attribute prescribes.
glthread_vertex_format format_of(const glthread_array_spec& array, const format_rule& rule) {
  return glthread_vertex_format::make(array.type, array.size, rule.kind == attrib_kind::normalized,
                                      rule.kind == attrib_kind::integer, rule.kind == attrib_kind::doubles);
}

// A call that the executing side refuses changes nothing there, and must not here either: the copies would have a
// draw read client memory, in a layout, that the executing side never took.
bool refused(const gl_context& ctx, const glthread_array_spec& array, const format_rule& rule, GLuint relative_offset) {
  return array.stride < 0 || exceeds_max_vertex_attrib_stride(ctx, array.stride) ||
         array_format_problem(ctx, rule, array.size, array.type, relative_offset) != format_problem::none;
}

}  // namespace

// `pointer` is a client address or an offset into a buffer. `buffer` counts only for a named
// object; for the bound one the array buffer binding decides which of the two it is.
void glthread_track_array(gl_context& ctx, glthread_vao* vao, GLuint buffer, const glthread_array_spec& array,
                          GLintptr pointer) {
  glthread_state& gt = state(ctx);
  if (!follows_attribs(ctx) || array.attrib >= VERT_ATTRIB_MAX) return;
  const format_rule& rule = rule_of(array);
  // A pointer call has no relative offset, so 0 is checked.
  if (refused(ctx, array, rule, 0)) return;
  const auto address = reinterpret_cast<const void*>(pointer);
  if (vao) {
    // A negative value is an error only as an offset into a buffer. Without a buffer it is an
    // address whose top bit happens to be set, and must be kept.
    if (buffer != 0 && pointer < 0) return;
    return glthread_set_attrib_pointer(*vao, buffer != 0, array.attrib, format_of(array, rule), array.stride, address);
  }
  // Client memory is refused while a named object is bound.
  if (pointer != 0 && gt.array_buffer == 0 && gt.current_vao != &gt.default_vao) return;
  // A null pointer gets here even with a named object bound and no array buffer, because GL
  // refuses only a non-null one there.
  glthread_attrib_pointer(ctx, array.attrib, format_of(array, rule), array.stride, address);
}

void glthread_track_format(gl_context& ctx, glthread_vao* vao, const glthread_array_spec& format,
                           GLuint relative_offset) {
  if (!follows_attribs(ctx) || format.attrib >= VERT_ATTRIB_MAX) return;
  const format_rule& rule = rule_of(format);
  if (refused(ctx, format, rule, relative_offset)) return;
  // The spec numbers attributes from the start of the whole enumeration, while the format setters
  // count generic ones from 0: VERT_ATTRIB_GENERIC0 + 3 becomes 3. The caller must pass a generic
  // attribute, since the subtraction would wrap for a lower one.
  const GLuint generic = format.attrib - VERT_ATTRIB_GENERIC0;
  if (vao) return glthread_set_generic_format(*vao, generic, format_of(format, rule), relative_offset);
  glthread_attrib_format(ctx, generic, format_of(format, rule), relative_offset);
}

void glthread_track_vertex_buffer(gl_context& ctx, GLuint binding, GLuint buffer, GLintptr offset, GLsizei stride) {
  // Only whether there is a buffer is passed on, not its name: that is enough to tell a binding
  // that reads client memory from one that does not.
  if (follows_attribs(ctx) && glthread_takes_vertex_buffer(ctx, offset, stride))
    glthread_vertex_buffer(ctx, binding, buffer != 0, offset, stride);
}

template <glthread_dsa Naming>
void glthread_track_vao_vertex_buffer(gl_context& ctx, GLuint vao, GLuint binding, GLuint buffer, GLintptr offset,
                                      GLsizei stride) {
  if (!follows_attribs(ctx) || !glthread_takes_vertex_buffer(ctx, offset, stride)) return;
  if (glthread_vao* copy = named(ctx, vao, Naming))
    glthread_set_generic_vertex_buffer(*copy, binding, buffer != 0, offset, stride);
}

// Unlike the single-binding form, nothing but the profile is checked here; the range, the arrays
// and their entries go to the helper as passed.
void glthread_track_vertex_buffers(gl_context& ctx, GLuint first, GLsizei count, const GLuint* buffers,
                                   const GLintptr* offsets, const GLsizei* strides) {
  if (follows_attribs(ctx))
    glthread_set_vertex_buffers(ctx, *state(ctx).current_vao, first, count, buffers, offsets, strides);
}

void glthread_track_vao_vertex_buffers(gl_context& ctx, GLuint vao, GLuint first, GLsizei count, const GLuint* buffers,
                                       const GLintptr* offsets, const GLsizei* strides) {
  if (!follows_attribs(ctx)) return;
  if (glthread_vao* copy = named(ctx, vao, glthread_dsa::core))
    glthread_set_vertex_buffers(ctx, *copy, first, count, buffers, offsets, strides);
}

void glthread_track_binding_divisor(gl_context& ctx, GLuint binding, GLuint divisor) {
  if (follows_attribs(ctx)) glthread_binding_divisor(ctx, binding, divisor);
}

template <glthread_dsa Naming>
void glthread_track_vao_binding_divisor(gl_context& ctx, GLuint vao, GLuint binding, GLuint divisor) {
  if (!follows_attribs(ctx)) return;
  if (glthread_vao* copy = named(ctx, vao, Naming)) glthread_set_generic_binding_divisor(*copy, binding, divisor);
}

// In GL this call also points the attribute back at the binding of its own number, so it cannot be
// replaced by the binding divisor above.
void glthread_track_attrib_divisor(gl_context& ctx, GLuint index, GLuint divisor) {
  if (follows_attribs(ctx))
    glthread_set_attrib_divisor(*state(ctx).current_vao, glthread_generic_attrib(index), divisor);
}

// Always the EXT naming: the core entry point for a named object sets the divisor of a binding,
// not of an attribute.
void glthread_track_vao_attrib_divisor(gl_context& ctx, GLuint vao, GLuint index, GLuint divisor) {
  if (!follows_attribs(ctx)) return;
  if (glthread_vao* copy = named(ctx, vao, glthread_dsa::ext))
    glthread_set_attrib_divisor(*copy, glthread_generic_attrib(index), divisor);
}

void glthread_track_attrib_binding(gl_context& ctx, GLuint index, GLuint binding) {
  if (follows_attribs(ctx)) glthread_attrib_binding(ctx, index, binding);
}

template <glthread_dsa Naming>
void glthread_track_vao_attrib_binding(gl_context& ctx, GLuint vao, GLuint index, GLuint binding) {
  if (!follows_attribs(ctx)) return;
  if (glthread_vao* copy = named(ctx, vao, Naming)) glthread_set_generic_binding(*copy, index, binding);
}

// In every profile: draws read the element buffer to tell client indices from offsets.
void glthread_track_vao_element_buffer(gl_context& ctx, GLuint vao, GLuint buffer) {
  // The name itself is stored, not just whether there is one; with 0 the draw's indices are a
  // client pointer.
  if (glthread_vao* copy = named(ctx, vao, glthread_dsa::core)) copy->element_buffer = buffer;
}

template <bool Enable>
void glthread_track_client_state(gl_context& ctx, GLenum array) {
  const int attrib = client_array_attrib(ctx, array);
  // -1 stands for primitive restart, which is an enable of the context and not an array of any
  // object.
  if (attrib == -1) return glthread_primitive_restart(ctx, GL_PRIMITIVE_RESTART_NV, Enable);
  set_client_state<Enable>(ctx, nullptr, unsigned(attrib));
}

template <bool Enable>
void glthread_track_client_state_indexed(gl_context& ctx, GLenum array, GLuint index) {
  // Of the client arrays only the texture coordinates exist once per unit, so another enum changes
  // nothing. Adding GL_TEXTURE0 here and subtracting it in the lookup gives the index back even if
  // the sum wraps, and an index beyond the last unit is dropped.
  if (array == GL_TEXTURE_COORD_ARRAY)
    set_client_state<Enable>(ctx, nullptr, glthread_tex_coords_of_unit(ctx, GL_TEXTURE0 + index));
}

template <bool Enable>
void glthread_track_vao_client_state(gl_context& ctx, GLuint vao, GLenum array) {
  // The object is looked up first, so a call that names none changes nothing, not even primitive
  // restart, which does not belong to the object.
  glthread_vao* copy = named(ctx, vao, glthread_dsa::ext);
  if (!copy) return;
  // The named-object form takes a texture unit for the texture coordinates of that unit.
  if (const unsigned attrib = glthread_tex_coords_of_unit(ctx, array); attrib < VERT_ATTRIB_MAX)
    return set_client_state<Enable>(ctx, copy, attrib);
  const int attrib = client_array_attrib(ctx, array);
  if (attrib == -1) return glthread_primitive_restart(ctx, GL_PRIMITIVE_RESTART_NV, Enable);
  set_client_state<Enable>(ctx, copy, unsigned(attrib));
}

template <bool Enable>
void glthread_track_attrib_array(gl_context& ctx, GLuint index) {
  if (follows_attribs(ctx)) set_client_state<Enable>(ctx, nullptr, glthread_generic_attrib(index));
}

template <glthread_dsa Naming, bool Enable>
void glthread_track_vao_attrib_array(gl_context& ctx, GLuint vao, GLuint index) {
  if (!follows_attribs(ctx)) return;
  if (glthread_vao* copy = named(ctx, vao, Naming)) set_client_state<Enable>(ctx, copy, glthread_generic_attrib(index));
}

// The templates are defined in this source file, so other files can link only to the combinations
// instantiated here; a new one needs its own line.
template void glthread_track_client_state<true>(gl_context&, GLenum);
template void glthread_track_client_state<false>(gl_context&, GLenum);
template void glthread_track_client_state_indexed<true>(gl_context&, GLenum, GLuint);
template void glthread_track_client_state_indexed<false>(gl_context&, GLenum, GLuint);
template void glthread_track_vao_client_state<true>(gl_context&, GLuint, GLenum);
template void glthread_track_vao_client_state<false>(gl_context&, GLuint, GLenum);
template void glthread_track_attrib_array<true>(gl_context&, GLuint);
template void glthread_track_attrib_array<false>(gl_context&, GLuint);
template void glthread_track_vao_attrib_array<glthread_dsa::core, true>(gl_context&, GLuint, GLuint);
template void glthread_track_vao_attrib_array<glthread_dsa::core, false>(gl_context&, GLuint, GLuint);
template void glthread_track_vao_attrib_array<glthread_dsa::ext, true>(gl_context&, GLuint, GLuint);
template void glthread_track_vao_attrib_array<glthread_dsa::ext, false>(gl_context&, GLuint, GLuint);
template void glthread_track_vao_vertex_buffer<glthread_dsa::core>(gl_context&, GLuint, GLuint, GLuint, GLintptr,
                                                                   GLsizei);
template void glthread_track_vao_vertex_buffer<glthread_dsa::ext>(gl_context&, GLuint, GLuint, GLuint, GLintptr,
                                                                  GLsizei);
template void glthread_track_vao_binding_divisor<glthread_dsa::core>(gl_context&, GLuint, GLuint, GLuint);
template void glthread_track_vao_binding_divisor<glthread_dsa::ext>(gl_context&, GLuint, GLuint, GLuint);
template void glthread_track_vao_attrib_binding<glthread_dsa::core>(gl_context&, GLuint, GLuint, GLuint);
template void glthread_track_vao_attrib_binding<glthread_dsa::ext>(gl_context&, GLuint, GLuint, GLuint);

void glthread_track_pixel_storef(gl_context& ctx, GLenum pname, GLfloat param) {
  // As the executing side converts it: flags are set by any value but 0, numbers are rounded.
  if (pname == GL_UNPACK_SWAP_BYTES || pname == GL_UNPACK_LSB_FIRST)
    return glthread_pixel_store(ctx, pname, param != 0);
  // 2.5 becomes 3, and 3e9 becomes 2147483647: the comparison is made in double, which holds that
  // limit exactly, where a float would round it up and overflow the conversion. Anything not above
  // -1, NaN included, becomes -1, which stays negative and so invalid.
  glthread_pixel_store(ctx, pname, param > -1 ? GLint(std::min<double>(std::round(param), INT32_MAX)) : -1);
}

// list_mode is 0 outside a list. The functions below stop following only for GL_COMPILE, because
// GL_COMPILE_AND_EXECUTE also carries out each call as it is compiled.
void glthread_track_new_list(gl_context& ctx, GLuint list, GLenum mode) {
  glthread_state& gt = state(ctx);
  // A list opened inside another, list 0 and a mode that is neither are refused, and nothing is compiled.
  if (gt.list_mode == 0 && list != 0 && (mode == GL_COMPILE || mode == GL_COMPILE_AND_EXECUTE))
    gt.list_mode = GLenum16(mode);
}

void glthread_track_end_list(gl_context& ctx) {
  glthread_state& gt = state(ctx);
  // An end without an open list is refused by GL, so it neither changes the mode nor sends a
  // batch.
  if (gt.list_mode == 0) return;
  gt.list_mode = 0;
  // The list is walked once it is called; that walk waits for this batch, which goes to the worker at once.
  threaded_dlist_flush(ctx);
}

void glthread_track_delete_lists(gl_context& ctx, GLuint, GLsizei range) {
  // The names are not needed, as no list contents are kept here; the batch is sent so that the
  // deletion reaches the worker promptly. A negative range is refused and deletes nothing.
  if (range >= 0) threaded_dlist_flush(ctx);
}

void glthread_track_list_base(gl_context& ctx, GLuint base) {
  glthread_state& gt = state(ctx);
  // In a list that is only compiled, the call goes into the list and the current base stays as it
  // is.
  if (gt.list_mode != GL_COMPILE) gt.list_base = base;
}

// True tells the caller to execute the call directly, false that it can be recorded. A call with a
// bad count, type or pointer gives false as well, since there is nothing to walk.
bool glthread_walk_call_lists(gl_context& ctx, GLsizei n, GLenum type, const void* lists) {
  glthread_state& gt = state(ctx);
  // Between glBegin and glEnd the copies cannot know what the call does.
  if (gt.inside_begin_end) return true;
  // A list compiled without being executed only takes the call into it; the lists called change nothing yet.
  if (gt.list_mode == GL_COMPILE || n <= 0 || !lists || !list_name_size(type)) return false;
  // The base is read once, as the replay reads it.
  const GLuint base = gt.list_base;
  for (GLsizei i = 0; i < n; ++i) {
    // Names are relative to the base: with base 100, the bytes 1 and 2 walk lists 101 and 102, in
    // that order, as later lists may override what earlier ones set.
    const list_walk_result walked = glthread_walk_display_list(ctx, base + list_name_at(type, lists, size_t(i)));
    // One list that cannot be followed settles it for the whole call, so the remaining lists are
    // not walked.
    if (walked == list_walk_result::execute_directly) return true;
    // Even a list that was followed may have effects that the copies do not hold, so those are
    // marked as uncertain.
    if (walked == list_walk_result::followed) gt.uncertain |= glthread_uncertain_list_effects;
  }
  return false;
}

void glthread_track_use_program(gl_context& ctx, GLuint program) {
  glthread_state& gt = state(ctx);
  if (gt.list_mode == GL_COMPILE) return;
  // The name is stored before anyone knows whether it is a usable program; the next call marks it
  // as uncertain for that reason.
  gt.current_program = program;
  glthread_track_program_binding(ctx);
}

void glthread_track_program_binding(gl_context& ctx) {
  // In a no-error context a call is taken to succeed, so the copy can be relied on and no mark is
  // needed.
  if (!ctx.is_no_error()) state(ctx).uncertain |= glthread_uncertain_program;
}

void glthread_track_bind_framebuffer(gl_context& ctx, GLenum target, GLuint framebuffer) {
  glthread_state& gt = state(ctx);
  if (target != GL_FRAMEBUFFER && target != GL_DRAW_FRAMEBUFFER && target != GL_READ_FRAMEBUFFER) return;
  // Each test excludes only the opposite target, so GL_FRAMEBUFFER passes both and sets both
  // bindings, while GL_READ_FRAMEBUFFER changes the read binding alone.
  if (target != GL_READ_FRAMEBUFFER) gt.draw_framebuffer = framebuffer;
  if (target != GL_DRAW_FRAMEBUFFER) gt.read_framebuffer = framebuffer;
  // The core profile refuses names that were never generated, which the copies cannot tell.
  if (framebuffer != 0 && ctx.is_core() && !ctx.is_no_error()) gt.uncertain |= glthread_uncertain_framebuffers;
}

void glthread_track_delete_framebuffers(gl_context& ctx, GLsizei n, const GLuint* framebuffers) {
  glthread_state& gt = state(ctx);
  if (n <= 0 || !framebuffers) return;
  for (GLsizei i = 0; i < n; ++i) {
    // GL ignores 0 in the list, and it must not match a binding that is already 0.
    if (framebuffers[i] == 0) continue;
    // Deleting a bound framebuffer puts its binding back to 0. The two are tested separately
    // because one name may be bound for both drawing and reading.
    if (gt.draw_framebuffer == framebuffers[i]) gt.draw_framebuffer = 0;
    if (gt.read_framebuffer == framebuffers[i]) gt.read_framebuffer = 0;
  }
}

bool glthread_inside_begin_end(const gl_context& ctx) { return ctx.glthread->inside_begin_end; }

}  // namespace brelind
