// The commands that set the parts of a generic vertex array one by one: buffer, format, binding, divisor and enable.

#include "gl/glapi/commands.h"
#include "gl/main/buffers/buffer_commands.h"
#include "gl/main/draw/arrays/format_rules.h"
#include "gl/main/draw/arrays/vao_call.h"
#include "gl/records/context/refuse.h"

namespace brelind {
namespace {

// Where a command may not change the default object: the core profile has none for any command, and OpenGL ES 3.1
// keeps its own from the commands of separate formats and bindings. glEnableVertexAttribArray and
// glDisableVertexAttribArray are taken on it all the same, as the conformance suite's core-profile programs expect.
enum class default_vao_rule : uint8_t { refused_in_core, refused_in_core_and_es31 };

// Gives the bound object, or a null one once an error is recorded. In an OpenGL ES 3.1 context
// with the default object bound, glBindVertexBuffer is refused, while glVertexAttribDivisor, which
// passes refused_in_core, goes through. With validation off the default object is accepted
// everywhere.
template <validation V = validation::on, default_vao_rule Rule = default_vao_rule::refused_in_core_and_es31>
vao_call bound_application_vao(const char* caller) {
  vao_call call = bound_vao(caller);
  const gl_context& ctx = call.ctx;
  const bool refused = ctx.is_core() || (Rule == default_vao_rule::refused_in_core_and_es31 && ctx.is_es(31));
  // The refusal makes the object null, which the setters below take as a sign to return without a
  // second error.
  if (V == validation::on && ctx.array.default_vao == call.vao && refused)
    call.vao = gl_refuse(call.ctx, GL_INVALID_OPERATION, "%s(No array object bound)", caller);
  return call;
}

// The index checks; their reports differ in what they compare, as each command has always worded its own.
enum class index_report : uint8_t { above_limit, at_limit };

// The report only selects the wording: with a limit of 16, index 16 is refused either way. The
// glBegin/glEnd check comes first, so inside such a pair the index is not looked at.
bool validate_attrib_index(const vao_call& call, GLuint index, index_report report = index_report::at_limit) {
  if (!check_outside_begin_end(call.ctx)) return false;
  if (index < max_vertex_attribs(call.ctx)) return true;
  return gl_refuse(call.ctx, GL_INVALID_VALUE,
                   report == index_report::at_limit ? "%s(attribindex=%u >= GL_MAX_VERTEX_ATTRIBS)"
                                                    : "%s(attribindex=%u > GL_MAX_VERTEX_ATTRIBS)",
                   call.caller, index);
}

bool validate_binding_index(const vao_call& call, GLuint index, index_report report = index_report::at_limit) {
  if (!check_outside_begin_end(call.ctx)) return false;
  // Bindings have a limit of their own, apart from that of the attributes, so an index valid for
  // one need not be valid for the other.
  if (index < call.ctx.consts.max_vertex_attrib_bindings) return true;
  return gl_refuse(call.ctx, GL_INVALID_VALUE,
                   report == index_report::at_limit ? "%s(bindingindex=%u >= GL_MAX_VERTEX_ATTRIB_BINDINGS)"
                                                    : "%s(bindingindex=%u > GL_MAX_VERTEX_ATTRIB_BINDINGS)",
                   call.caller, index);
}

// Stops at the first failure, so a call records one error at most. Zero is accepted for both
// values.
bool validate_offset_and_stride(const vao_call& call, GLintptr offset, GLsizei stride) {
  const auto& [ctx, vao, caller] = call;
  if (offset < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(offset=%ld < 0)", caller, offset);
  if (stride < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(stride=%d < 0)", caller, stride);
  if (exceeds_max_vertex_attrib_stride(ctx, stride))
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(stride=%d > GL_MAX_VERTEX_ATTRIB_STRIDE)", caller, stride);
  return true;
}

// The same for element `i` of a multi-bind list, which names the element.
bool validate_listed_offset_and_stride(const vao_call& call, unsigned i, GLintptr offset, GLsizei stride) {
  // `i` is the place in the caller's list, not the binding: with first = 4, element 1 is about
  // binding 5 but is reported as offsets[1].
  const auto& [ctx, vao, caller] = call;
  if (offset < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(offsets[%u]=%ld < 0)", caller, i, offset);
  if (stride < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(strides[%u]=%d < 0)", caller, i, stride);
  if (exceeds_max_vertex_attrib_stride(ctx, stride))
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(strides[%u]=%d > GL_MAX_VERTEX_ATTRIB_STRIDE)", caller, i, stride);
  return true;
}

// Every check comes before the change, so a refused call leaves the binding as it was. Buffer name
// 0 takes the buffer away but still sets the offset and stride.
template <validation V = validation::on>
void set_vertex_buffer(const vao_call& call, GLuint index, GLuint name, GLintptr offset, GLsizei stride) {
  const auto& [ctx, vao, caller] = call;
  if (!vao) return;
  if (V == validation::on && !(validate_binding_index(call, index, index_report::above_limit) &&
                               validate_offset_and_stride(call, offset, stride)))
    return;
  // Inside the object, bindings are numbered by attribute slot, so the index from the application
  // must be translated first.
  const unsigned binding = vert_attrib_generic(index);
  // Tries the buffer already in this binding first, so a call that only moves the offset of the
  // same buffer needs no lookup by name.
  ref<gl_buffer_object> buffer(name ? vao->bindings[binding].buffer.get() : nullptr);
  if (name && !is_buffer_named(buffer.get(), name)) {
    // Outside the compatibility profile a name must have been generated first. The compatibility
    // profile, and any call without validation, may bring a new name into use by binding it.
    const bool strict = V == validation::on && !ctx.is_compat();
    buffer = lookup_or_create_buffer(ctx, name, strict ? buffer_names::generated_only : buffer_names::any, caller);
    if (!buffer) return;
  }
  vao_bind_vertex_buffer(ctx, *vao, binding, buffer.get(), offset, stride);
}

// A bad element is passed over, and the others still apply.
template <validation V>
void set_vertex_buffers(const vao_call& call, GLuint first, GLsizei count, const GLuint* names, const GLintptr* offsets,
                        const GLsizei* strides) {
  const auto& [ctx, vao, caller] = call;
  if (!vao) return;
  // A failure here refuses the whole call, unlike a bad element in the loop: first = 14 with count
  // = 4 runs past a limit of 16 bindings, so none of the four is changed.
  if constexpr (V == validation::on) {
    if (!check_outside_begin_end(ctx)) return;
    if (!check_bind_range(ctx, first, count, ctx.consts.max_vertex_attrib_bindings, "GL_MAX_VERTEX_ATTRIB_BINDINGS",
                          caller))
      return;
  }
  // Taken once for the whole list rather than for each name, and only after the checks that can
  // refuse the call.
  const buffer_table_lock lock(ctx);
  for (GLsizei i = 0; i < count; ++i) {
    const unsigned binding = vert_attrib_generic(first + i);
    // The lookup starts from the buffer now bound here and replaces it with the one that names[i]
    // asks for.
    gl_buffer_object* buffer = vao->bindings[binding].buffer.get();
    // A null list resets each binding in the range to no buffer, offset 0 and the stride of a
    // default element. The offsets and strides are not read, so they may be null as well.
    if (!names)
      vao_bind_vertex_buffer(ctx, *vao, binding, nullptr, 0, vertex_format{}.element_size);
    else if ((V == validation::off || validate_listed_offset_and_stride(call, i, offsets[i], strides[i])) &&
             lock.lookup_in_list(names, i, buffer, caller))
      vao_bind_vertex_buffer(ctx, *vao, binding, buffer, offsets[i], strides[i]);
  }
}

// The format commands check the bound object themselves, unless the context is one without errors.
vao_call format_vao(const char* caller) {
  // The format commands have no validation parameter, so the choice is made at run time here, and
  // again in set_format for the remaining checks.
  return current_context().is_no_error() ? bound_vao(caller) : bound_application_vao(caller);
}

// Shared by the float, integer and 64-bit commands, which differ only in the rule: it governs
// which sizes and types pass, and its kind goes into the stored format. For example,
// glVertexAttribIFormat(2, 3, GL_INT, 12) gives generic attribute 2 three integers that start 12
// bytes into each element.
void set_format(const vao_call& call, GLuint index, const format_rule& rule, GLint size, GLenum type,
                GLuint relative_offset) {
  const auto& [ctx, vao, caller] = call;
  if (vao && (ctx.is_no_error() || (validate_attrib_index(call, index, index_report::above_limit) &&
                                    validate_array_format(ctx, rule, size, type, relative_offset, caller))))
    vao_set_attrib_format(ctx, *vao, vert_attrib_generic(index), make_vertex_format(size, type, rule.kind),
                          relative_offset);
}

// Both indices are checked, the attribute first, before either is used. Several attributes may
// name the same binding, which is how interleaved arrays share one buffer, offset and stride.
template <validation V = validation::on>
void set_attrib_binding(const vao_call& call, GLuint attrib, GLuint binding) {
  if (call.vao &&
      (V == validation::off || (validate_attrib_index(call, attrib) && validate_binding_index(call, binding))))
    vao_set_attrib_binding(call.ctx, *call.vao, vert_attrib_generic(attrib), vert_attrib_generic(binding));
}

// Both divisor setters call this, so without the extension a divisor is refused before its index
// is checked.
bool validate_instancing(const vao_call& call) {
  if (call.ctx.extensions[gl_extension::ARB_instanced_arrays]) return true;
  return gl_refuse(call.ctx, GL_INVALID_OPERATION, "%s()", call.caller);
}

// The divisor belongs to the binding, so it applies to every attribute that reads from it. Its
// value is not checked: 0 advances per vertex, and 3 advances once in three instances.
template <validation V = validation::on>
void set_binding_divisor(const vao_call& call, GLuint binding, GLuint divisor) {
  if (call.vao && (V == validation::off || (check_outside_begin_end(call.ctx) && validate_instancing(call) &&
                                            validate_binding_index(call, binding, index_report::above_limit))))
    vao_set_binding_divisor(call.ctx, *call.vao, vert_attrib_generic(binding), divisor);
}

// Takes an attribute rather than a binding. The attribute limit is the only one tested, because
// the binding used has the same number.
template <validation V = validation::on>
void set_attrib_divisor(const vao_call& call, GLuint index, GLuint divisor) {
  if (!call.vao) return;
  if (V == validation::on && !(check_outside_begin_end(call.ctx) && validate_instancing(call))) return;
  if (V == validation::on && index >= max_vertex_attribs(call.ctx))
    return gl_record_error(call.ctx, GL_INVALID_VALUE, "%s(index = %u)", call.caller, index);
  const unsigned attrib = vert_attrib_generic(index);
  // The attribute must return to its own binding before the divisor is set. If attribute 3 was
  // reading binding 0, it goes back to binding 3 and the divisor lands there, leaving the other
  // attributes on binding 0 at their old rate.
  vao_set_attrib_binding(call.ctx, *call.vao, attrib, attrib);
  vao_set_binding_divisor(call.ctx, *call.vao, attrib, divisor);
}

// Change is vao_enable_arrays or vao_disable_arrays, fixed at compile time, so both directions
// share the same index check.
template <auto Change, validation V = validation::on>
void set_enabled(const vao_call& call, GLuint index) {
  if (!call.vao) return;
  if (V == validation::on && index >= max_vertex_attribs(call.ctx))
    return gl_record_error(call.ctx, GL_INVALID_VALUE, "%s(index)", call.caller);
  // Change takes a mask of attribute slots, so the index becomes a slot and then a single bit.
  Change(call.ctx, *call.vao, vert_bit(vert_attrib_generic(index)));
}

}  // namespace

// V is chosen at compile time, and must go to both the object lookup and the setter; otherwise
// half of the checks would remain in the instance without validation. __func__ supplies the
// command name for the error reports.
template <validation V>
void glBindVertexBuffer(GLuint index, GLuint buffer, GLintptr offset, GLsizei stride) {
  set_vertex_buffer<V>(bound_application_vao<V>(__func__), index, buffer, offset, stride);
}
template <validation V>
void glVertexArrayVertexBuffer(GLuint vao, GLuint index, GLuint buffer, GLintptr offset, GLsizei stride) {
  set_vertex_buffer<V>(named_vao(vao, __func__), index, buffer, offset, stride);
}
// Has no validation parameter, so the setter's default applies and the checks are always made.
void glVertexArrayBindVertexBufferEXT(GLuint vao, GLuint index, GLuint buffer, GLintptr offset, GLsizei stride) {
  set_vertex_buffer(ext_named_vao(vao, __func__), index, buffer, offset, stride);
}

template <validation V>
void glBindVertexBuffers(GLuint first, GLsizei count, const GLuint* buffers, const GLintptr* offsets,
                         const GLsizei* strides) {
  // The looser rule lets an OpenGL ES 3.1 context change its default object here, unlike the
  // single-buffer command above.
  set_vertex_buffers<V>(bound_application_vao<V, default_vao_rule::refused_in_core>(__func__), first, count, buffers,
                        offsets, strides);
}
template <validation V>
void glVertexArrayVertexBuffers(GLuint vao, GLuint first, GLsizei count, const GLuint* buffers, const GLintptr* offsets,
                                const GLsizei* strides) {
  set_vertex_buffers<V>(named_vao(vao, __func__), first, count, buffers, offsets, strides);
}

void glVertexAttribFormat(GLuint index, GLint size, GLenum type, GLboolean normalized, GLuint offset) {
  // The flag only selects the rule; the integer and 64-bit commands have no such flag, since their
  // values are never normalized.
  set_format(format_vao(__func__), index, generic_format_rule(normalized), size, type, offset);
}
void glVertexAttribIFormat(GLuint index, GLint size, GLenum type, GLuint offset) {
  set_format(format_vao(__func__), index, INTEGER_FORMAT_RULE, size, type, offset);
}
void glVertexAttribLFormat(GLuint index, GLint size, GLenum type, GLuint offset) {
  set_format(format_vao(__func__), index, LONG_FORMAT_RULE, size, type, offset);
}
void glVertexArrayAttribFormat(GLuint vao, GLuint index, GLint size, GLenum type, GLboolean normalized, GLuint offset) {
  // Only the way the object is found differs from the bound form; set_format still asks the
  // context whether to check.
  set_format(named_vao(vao, __func__), index, generic_format_rule(normalized), size, type, offset);
}
void glVertexArrayAttribIFormat(GLuint vao, GLuint index, GLint size, GLenum type, GLuint offset) {
  set_format(named_vao(vao, __func__), index, INTEGER_FORMAT_RULE, size, type, offset);
}
void glVertexArrayAttribLFormat(GLuint vao, GLuint index, GLint size, GLenum type, GLuint offset) {
  set_format(named_vao(vao, __func__), index, LONG_FORMAT_RULE, size, type, offset);
}
void glVertexArrayVertexAttribFormatEXT(GLuint vao, GLuint index, GLint size, GLenum type, GLboolean normalized,
                                        GLuint offset) {
  set_format(ext_named_vao(vao, __func__), index, generic_format_rule(normalized), size, type, offset);
}
void glVertexArrayVertexAttribIFormatEXT(GLuint vao, GLuint index, GLint size, GLenum type, GLuint offset) {
  set_format(ext_named_vao(vao, __func__), index, INTEGER_FORMAT_RULE, size, type, offset);
}
void glVertexArrayVertexAttribLFormatEXT(GLuint vao, GLuint index, GLint size, GLenum type, GLuint offset) {
  set_format(ext_named_vao(vao, __func__), index, LONG_FORMAT_RULE, size, type, offset);
}

template <validation V>
void glVertexAttribBinding(GLuint attrib, GLuint binding) {
  set_attrib_binding<V>(bound_application_vao<V>(__func__), attrib, binding);
}
template <validation V>
void glVertexArrayAttribBinding(GLuint vao, GLuint attrib, GLuint binding) {
  set_attrib_binding<V>(named_vao(vao, __func__), attrib, binding);
}
void glVertexArrayVertexAttribBindingEXT(GLuint vao, GLuint attrib, GLuint binding) {
  set_attrib_binding(ext_named_vao(vao, __func__), attrib, binding);
}

template <validation V>
void glVertexBindingDivisor(GLuint binding, GLuint divisor) {
  // Uses the stricter default rule, as separate bindings are part of what OpenGL ES 3.1 keeps from
  // its default object.
  set_binding_divisor<V>(bound_application_vao<V>(__func__), binding, divisor);
}
template <validation V>
void glVertexArrayBindingDivisor(GLuint vao, GLuint binding, GLuint divisor) {
  set_binding_divisor<V>(named_vao(vao, __func__), binding, divisor);
}
void glVertexArrayVertexBindingDivisorEXT(GLuint vao, GLuint binding, GLuint divisor) {
  set_binding_divisor(ext_named_vao(vao, __func__), binding, divisor);
}

template <validation V>
void glVertexAttribDivisor(GLuint index, GLuint divisor) {
  // Divisors by attribute are older than separate bindings in OpenGL ES, so its default object is
  // accepted here.
  set_attrib_divisor<V>(bound_application_vao<V, default_vao_rule::refused_in_core>(__func__), index, divisor);
}
void glVertexArrayVertexAttribDivisorEXT(GLuint vao, GLuint index, GLuint divisor) {
  set_attrib_divisor(named_vao(vao, __func__), index, divisor);
}

template <validation V>
void glEnableVertexAttribArray(GLuint index) {
  // V covers only the index check here, because bound_vao does not apply the default-object rule.
  set_enabled<vao_enable_arrays, V>(bound_vao(__func__), index);
}
template <validation V>
void glEnableVertexArrayAttrib(GLuint vao, GLuint index) {
  set_enabled<vao_enable_arrays, V>(named_vao(vao, __func__), index);
}
void glEnableVertexArrayAttribEXT(GLuint vao, GLuint index) {
  set_enabled<vao_enable_arrays>(ext_named_vao(vao, __func__), index);
}

template <validation V>
void glDisableVertexAttribArray(GLuint index) {
  // Disabling clears only the enable: the format, binding and buffer of the array stay, and
  // enabling it again brings them back.
  set_enabled<vao_disable_arrays, V>(bound_vao(__func__), index);
}
template <validation V>
void glDisableVertexArrayAttrib(GLuint vao, GLuint index) {
  set_enabled<vao_disable_arrays, V>(named_vao(vao, __func__), index);
}
void glDisableVertexArrayAttribEXT(GLuint vao, GLuint index) {
  set_enabled<vao_disable_arrays>(ext_named_vao(vao, __func__), index);
}

}  // namespace brelind
