/*
 * Decides whether a size, a type and a relative offset make a vertex format that both the context
 * and a rule accept. The type becomes one bit, or 0 where the context lacks it, and is masked with
 * the types of the rule. The first check that fails names the problem without touching the error
 * state; a second step turns that problem into a GL error and false. Strides are judged apart from
 * this, since a rule says nothing of them.
 */
#include "gl/main/draw/arrays/format_rules.h"

#include "gl/records/context/context.h"

namespace brelind {
namespace {

// 0 for a type that this context does not have.
uint16_t vertex_type_bit(const gl_context& ctx, GLenum type) {
  using enum gl_extension;
  const bool beyond_es2 = ctx.is_desktop() || ctx.is_es(30);
  const auto when = [](bool available, uint16_t bit) { return available ? bit : 0; };
  switch (type) {
    case GL_BYTE: return TYPE_BYTE;
    case GL_UNSIGNED_BYTE: return TYPE_UNSIGNED_BYTE;
    case GL_SHORT: return TYPE_SHORT;
    case GL_UNSIGNED_SHORT: return TYPE_UNSIGNED_SHORT;
    case GL_FLOAT: return TYPE_FLOAT;
    case GL_INT: return when(beyond_es2, TYPE_INT);
    case GL_UNSIGNED_INT: return when(beyond_es2, TYPE_UNSIGNED_INT);
    case GL_DOUBLE: return when(ctx.is_desktop(), TYPE_DOUBLE);
    case GL_FIXED: return when(!ctx.is_desktop() || ctx.extensions[ARB_ES2_compatibility], TYPE_FIXED);
    case GL_HALF_FLOAT:
    case GL_HALF_FLOAT_OES:
      // Both enum values share one bit, and the kind of context, not the value passed, picks the
      // extension that must be there.
      return when(beyond_es2 ? ctx.extensions[ARB_half_float_vertex] : ctx.has(OES_vertex_half_float), TYPE_HALF);
    case GL_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
      return when(ctx.is_es() ? ctx.is_es(30) : ctx.extensions[ARB_vertex_type_2_10_10_10_rev], TYPE_2_10_10_10);
    case GL_UNSIGNED_INT_10F_11F_11F_REV:
      return when(ctx.is_desktop() && ctx.extensions[ARB_vertex_type_10f_11f_11f_rev], TYPE_10F_11F_11F);
    default: return 0;
  }
}

}  // namespace

format_problem array_format_problem(const gl_context& ctx, const format_rule& rule, GLint size, GLenum type,
                                    GLuint relative_offset) {
  // One AND covers both refusals: a type the context lacks is 0 already, and one the rule leaves
  // out becomes 0 here. GL_INT under LONG_FORMAT_RULE gives TYPE_INT & TYPE_DOUBLE = 0.
  const uint16_t type_bit = vertex_type_bit(ctx, type) & rule.types;
  if (!type_bit) return format_problem::type;
  // GL_BGRA is 0x80E1, far above any max_size, so where it is not allowed the range check below
  // refuses it as a size.
  if (size == GL_BGRA && rule.allows_bgra && ctx.extensions[gl_extension::EXT_vertex_array_bgra]) {
    if (!(type_bit & (TYPE_UNSIGNED_BYTE | TYPE_2_10_10_10))) return format_problem::bgra_type;
    if (rule.kind != attrib_kind::normalized) return format_problem::bgra_unnormalized;
  } else if (size < rule.min_size || size > rule.max_size) {
    return format_problem::size;
  } else if ((type_bit == TYPE_2_10_10_10 && size != rule.max_size) || (type_bit == TYPE_10F_11F_11F && size != 3)) {
    // The 2_10_10_10 types must have the most components the rule takes: 4 for generic arrays, but
    // 3 for normals.
    return format_problem::packed_size;
  }
  if (relative_offset > ctx.consts.max_vertex_attrib_relative_offset) return format_problem::relative_offset;
  return format_problem::none;
}

bool validate_array_format(gl_context& ctx, const format_rule& rule, GLint size, GLenum type, GLuint relative_offset,
                           const char* caller) {
  switch (array_format_problem(ctx, rule, size, type, relative_offset)) {
    case format_problem::none: return true;
    case format_problem::type: return gl_refuse(ctx, GL_INVALID_ENUM, "%s(type = %s)", caller, gl_enum_name(type));
    case format_problem::bgra_type:
      return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(size=GL_BGRA and type=%s)", caller, gl_enum_name(type));
    case format_problem::bgra_unnormalized:
      return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(size=GL_BGRA and normalized=GL_FALSE)", caller);
    case format_problem::size: return gl_refuse(ctx, GL_INVALID_VALUE, "%s(size=%d)", caller, size);
    case format_problem::packed_size: return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(size=%d)", caller, size);
    case format_problem::relative_offset:
      return gl_refuse(ctx, GL_INVALID_VALUE, "%s(relativeOffset=%d > GL_MAX_VERTEX_ATTRIB_RELATIVE_OFFSET)", caller,
                       relative_offset);
  }
  return true;
}

bool exceeds_max_vertex_attrib_stride(const gl_context& ctx, GLsizei stride) {
  // The cast keeps the comparison signed, so a negative stride is not taken for a huge one;
  // validate_array refuses it beforehand.
  return stride > GLsizei(ctx.consts.max_vertex_attrib_stride) && (ctx.is_desktop(44) || ctx.is_es(31));
}

}  // namespace brelind
