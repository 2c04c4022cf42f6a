// The queries of vertex arrays and of the current values of generic attributes. A failed one writes nothing.

#include <algorithm>
#include <cstring>
#include <optional>

#include "gl/glapi/commands.h"
#include "gl/main/draw/arrays/vao_call.h"

namespace brelind {
namespace {

// `attrib` is a slot among all attributes, not a generic index, and the caller must have checked
// it. An unknown pname and one that this context does not offer both give nullopt, which becomes
// GL_INVALID_ENUM.
std::optional<GLuint> generic_array_value(const gl_context& ctx, const gl_vertex_array_object& vao, unsigned attrib,
                                          GLenum pname) {
  using enum gl_extension;
  const vao_attrib_record& record = vao.attribs[attrib];
  // Buffer and divisor belong to the binding the attribute points to, which need not have the
  // attribute's own number.
  const vao_binding_record& binding = vao.bindings[record.binding_index];
  const bool has_bindings = ctx.is_desktop() || ctx.is_es(31);
  const auto when = [](bool available, GLuint value) { return available ? std::optional(value) : std::nullopt; };
  switch (pname) {
    case GL_VERTEX_ATTRIB_ARRAY_ENABLED: return vao.enabled >> attrib & 1;
    // A BGRA array answers with GL_BGRA, the value that was passed as its size, and not with a
    // number of components.
    case GL_VERTEX_ATTRIB_ARRAY_SIZE: return record.format.bgra ? GL_BGRA : record.format.size;
    // This is the stride kept with the attribute. The binding has one of its own, which
    // glGetVertexArrayIndexediv reads for GL_VERTEX_BINDING_STRIDE.
    case GL_VERTEX_ATTRIB_ARRAY_STRIDE: return record.stride;
    case GL_VERTEX_ATTRIB_ARRAY_TYPE: return record.format.type;
    case GL_VERTEX_ATTRIB_ARRAY_NORMALIZED: return record.format.normalized();
    case GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING: return buffer_name(binding.buffer);
    case GL_VERTEX_ATTRIB_ARRAY_INTEGER:
      // Version 3.0 is enough on desktop and ES alike, while the extension counts on desktop only.
      return when(ctx.version >= 30 || (ctx.is_desktop() && ctx.extensions[EXT_gpu_shader4]), record.format.integer());
    case GL_VERTEX_ATTRIB_ARRAY_LONG: return when(ctx.is_desktop(), record.format.doubles());
    case GL_VERTEX_ATTRIB_ARRAY_DIVISOR:
      return when(ctx.has(ARB_instanced_arrays) || ctx.has(EXT_instanced_arrays) || ctx.is_es(30),
                  binding.instance_divisor);
    // Bindings are stored by slot but numbered from the first generic one, so a binding_index of
    // VERT_ATTRIB_GENERIC0 + 3 answers 3.
    case GL_VERTEX_ATTRIB_BINDING: return when(has_bindings, record.binding_index - VERT_ATTRIB_GENERIC0);
    case GL_VERTEX_ATTRIB_RELATIVE_OFFSET: return when(has_bindings, record.relative_offset);
    default: return std::nullopt;
  }
}

// `limit` is exclusive. The caller chooses it, because attributes, bindings and texture units each
// have their own.
bool validate_index(const vao_call& call, GLuint index, unsigned limit) {
  if (index < limit) return true;
  return gl_refuse(call.ctx, GL_INVALID_VALUE, "%s(index=%u)", call.caller, index);
}

void refuse_pname(const vao_call& call, GLenum pname) {
  gl_record_error(call.ctx, GL_INVALID_ENUM, "%s(pname=0x%x)", call.caller, pname);
}

template <class T>
void get_vertex_array_attrib(const vao_call& call, GLuint index, GLenum pname, T* result) {
  // The index goes first because it addresses the records below. A call with a bad index and a bad
  // pname therefore records GL_INVALID_VALUE.
  if (!validate_index(call, index, max_vertex_attribs(call.ctx))) return;
  const std::optional<GLuint> value = generic_array_value(call.ctx, *call.vao, vert_attrib_generic(index), pname);
  if (!value) return refuse_pname(call, pname);
  *result = T(*value);
}

template <class T>
T convert_current(float value) {
  // The largest float below 2^31.
  constexpr float limit = 2147483520.0f;
  // Casting a float outside the range of an int is undefined in C++, so the value is clamped
  // first: 3e9 becomes 2147483520 and -3e9 becomes -2147483520. NaN is the one value unequal to
  // itself and gives 0. The cast drops a fraction, so 2.7 gives 2.
  if constexpr (std::same_as<T, GLint>) return value == value ? T(std::clamp(value, -limit, limit)) : 0;
  return T(value);
}

// A current value is taken to consist of four `Stored`.
template <class Stored, class T>
void get_vertex_attrib(GLuint index, GLenum pname, T* result, const char* caller) {
  const vao_call call = bound_vao(caller);
  gl_context& ctx = call.ctx;
  // All other names ask about the array of the bound object and not about a current value.
  if (pname != GL_CURRENT_VERTEX_ATTRIB) return get_vertex_array_attrib(call, index, pname, result);
  // Where generic attribute 0 serves as the position, it has no current value to read.
  if (index == 0 && ctx.generic_attrib_zero_is_position)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(index==0)", caller);
  if (index >= max_vertex_attribs(ctx))
    return gl_record_error(ctx, GL_INVALID_VALUE, "%s(index>=GL_MAX_VERTEX_ATTRIBS)", caller);

  // Pending values have to reach ctx.current before it is read, or the answer could be an older
  // one.
  flush_current(ctx);
  const current_attrib& current = ctx.current.attrib[vert_attrib_generic(index)];
  // With equal types the four components are copied bit for bit, 16 bytes for floats and 32 for
  // doubles. The other branch converts from floats and is used by glGetVertexAttribdv and
  // glGetVertexAttribiv.
  if constexpr (std::same_as<Stored, T>)
    std::memcpy(result, &current, 4 * sizeof(T));
  else
    std::ranges::transform(current.value, result, convert_current<T>);
}

// The order is also that of the names in each row of conventional_arrays. find_conventional_query
// casts a position in the row to this enum, so the two must change together.
enum class array_property { enabled, size, type, stride, buffer, pointer };

// The names under which a conventional array's properties are asked for, in the order above; 0 where there is none.
struct conventional_array {
  gl_vert_attrib attrib;
  std::array<GLenum16, 6> pnames;
};

// One row serves the texture coordinates of all units, as the unit is applied only when a query is
// answered. Normals, fog coordinates and colour indices have no name for a size, and edge flags
// have none for a size or a type.
constexpr conventional_array conventional_arrays[] = {
    {VERT_ATTRIB_POS,
     {GL_VERTEX_ARRAY, GL_VERTEX_ARRAY_SIZE, GL_VERTEX_ARRAY_TYPE, GL_VERTEX_ARRAY_STRIDE,
      GL_VERTEX_ARRAY_BUFFER_BINDING, GL_VERTEX_ARRAY_POINTER}},
    {VERT_ATTRIB_NORMAL,
     {GL_NORMAL_ARRAY, 0, GL_NORMAL_ARRAY_TYPE, GL_NORMAL_ARRAY_STRIDE, GL_NORMAL_ARRAY_BUFFER_BINDING,
      GL_NORMAL_ARRAY_POINTER}},
    {VERT_ATTRIB_COLOR0,
     {GL_COLOR_ARRAY, GL_COLOR_ARRAY_SIZE, GL_COLOR_ARRAY_TYPE, GL_COLOR_ARRAY_STRIDE, GL_COLOR_ARRAY_BUFFER_BINDING,
      GL_COLOR_ARRAY_POINTER}},
    {VERT_ATTRIB_COLOR1,
     {GL_SECONDARY_COLOR_ARRAY, GL_SECONDARY_COLOR_ARRAY_SIZE, GL_SECONDARY_COLOR_ARRAY_TYPE,
      GL_SECONDARY_COLOR_ARRAY_STRIDE, GL_SECONDARY_COLOR_ARRAY_BUFFER_BINDING, GL_SECONDARY_COLOR_ARRAY_POINTER}},
    {VERT_ATTRIB_FOG,
     {GL_FOG_COORD_ARRAY, 0, GL_FOG_COORD_ARRAY_TYPE, GL_FOG_COORD_ARRAY_STRIDE, GL_FOG_COORD_ARRAY_BUFFER_BINDING,
      GL_FOG_COORD_ARRAY_POINTER}},
    {VERT_ATTRIB_COLOR_INDEX,
     {GL_INDEX_ARRAY, 0, GL_INDEX_ARRAY_TYPE, GL_INDEX_ARRAY_STRIDE, GL_INDEX_ARRAY_BUFFER_BINDING,
      GL_INDEX_ARRAY_POINTER}},
    {VERT_ATTRIB_TEX0,
     {GL_TEXTURE_COORD_ARRAY, GL_TEXTURE_COORD_ARRAY_SIZE, GL_TEXTURE_COORD_ARRAY_TYPE, GL_TEXTURE_COORD_ARRAY_STRIDE,
      GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING, GL_TEXTURE_COORD_ARRAY_POINTER}},
    {VERT_ATTRIB_EDGEFLAG,
     {GL_EDGE_FLAG_ARRAY, 0, 0, GL_EDGE_FLAG_ARRAY_STRIDE, GL_EDGE_FLAG_ARRAY_BUFFER_BINDING,
      GL_EDGE_FLAG_ARRAY_POINTER}},
};

// A pname resolved to an array and one of its properties. It refers to no object, so finding the
// name and reading the answer are separate steps.
struct conventional_query {
  // The result is as wide as a pointer, so that glGetVertexArrayPointervEXT can cast it back
  // without loss.
  GLintptr answer(const gl_vertex_array_object& vao, unsigned texture_unit) const {
    // The unit matters to texture coordinates alone; the other arrays have a single slot and
    // ignore it.
    const unsigned index = attrib == VERT_ATTRIB_TEX0 ? vert_attrib_tex(texture_unit) : attrib;
    const vao_attrib_record& record = vao.attribs[index];
    switch (property) {
      case array_property::enabled: return vao.enabled >> index & 1;
      case array_property::size: return record.format.size;
      case array_property::type: return record.format.type;
      case array_property::stride: return record.stride;
      case array_property::buffer: return buffer_name(vao.bindings[index].buffer);
      case array_property::pointer: return reinterpret_cast<GLintptr>(record.pointer);
    }
    return 0;
  }

  gl_vert_attrib attrib;
  array_property property;
};

std::optional<conventional_query> find_conventional_query(GLenum pname) {
  // 0 fills the gaps in the table, so without the test of `pname` itself a query for 0 would be
  // answered as the size of the normal array.
  for (const conventional_array& array : conventional_arrays)
    if (const auto found = std::ranges::find(array.pnames, pname); pname && found != array.pnames.end())
      return conventional_query{array.attrib, array_property(found - array.pnames.begin())};
  return std::nullopt;
}

void* array_pointer(const gl_vertex_array_object& vao, unsigned attrib) {
  // The stored pointer is const, but GL hands it out through a void**, so the const has to go.
  return const_cast<uint8_t*>(vao.attribs[attrib].pointer);
}

}  // namespace

void glGetVertexAttribfv(GLuint index, GLenum pname, GLfloat* params) {
  get_vertex_attrib<GLfloat>(index, pname, params, __func__);
}
void glGetVertexAttribdv(GLuint index, GLenum pname, GLdouble* params) {
  // The current value is read as floats and widened to doubles.
  get_vertex_attrib<GLfloat>(index, pname, params, __func__);
}
void glGetVertexAttribiv(GLuint index, GLenum pname, GLint* params) {
  // Floats are turned into integers by convert_current, with its clamping and its 0 for NaN.
  get_vertex_attrib<GLfloat>(index, pname, params, __func__);
}
void glGetVertexAttribIiv(GLuint index, GLenum pname, GLint* params) {
  // The stored bits are taken as integers already, so nothing is clamped or rounded, unlike in
  // glGetVertexAttribiv.
  get_vertex_attrib<GLint>(index, pname, params, __func__);
}
void glGetVertexAttribIuiv(GLuint index, GLenum pname, GLuint* params) {
  get_vertex_attrib<GLuint>(index, pname, params, __func__);
}
void glGetVertexAttribLdv(GLuint index, GLenum pname, GLdouble* params) {
  // The value is read as doubles, so it keeps the precision that the float form of
  // glGetVertexAttribdv cannot give.
  get_vertex_attrib<GLdouble>(index, pname, params, __func__);
}
void glGetVertexAttribLui64vARB(GLuint index, GLenum pname, GLuint64EXT* params) {
  get_vertex_attrib<GLuint64EXT>(index, pname, params, __func__);
}

void glGetVertexAttribPointerv(GLuint index, GLenum pname, void** pointer) {
  const vao_call call = bound_vao(__func__);
  // The index is judged before the pname, so it decides the error when both are wrong.
  if (index >= max_vertex_attribs(call.ctx))
    return gl_record_error(call.ctx, GL_INVALID_VALUE, "glGetVertexAttribPointerARB(index)");
  if (pname != GL_VERTEX_ATTRIB_ARRAY_POINTER)
    return gl_record_error(call.ctx, GL_INVALID_ENUM, "glGetVertexAttribPointerARB(pname)");
  *pointer = array_pointer(*call.vao, vert_attrib_generic(index));
}

void glGetVertexArrayIndexediv(GLuint vaobj, GLuint index, GLenum pname, GLint* param) {
  const vao_call call = named_vao(vaobj, __func__);
  if (!call.vao) return;
  // The four binding names share this check against the number of bindings. Other names go to
  // get_vertex_array_attrib, which checks the same index against the number of attributes instead.
  const auto answer = [&](auto value_of) {
    if (validate_index(call, index, call.ctx.consts.max_vertex_attrib_bindings))
      *param = GLint(value_of(call.vao->bindings[vert_attrib_generic(index)]));
  };
  switch (pname) {
    case GL_VERTEX_BINDING_DIVISOR: return answer([](const auto& binding) { return binding.instance_divisor; });
    // The cast in `answer` narrows the offset to a GLint; glGetVertexArrayIndexed64iv returns it
    // in 64 bits.
    case GL_VERTEX_BINDING_OFFSET: return answer([](const auto& binding) { return binding.offset; });
    case GL_VERTEX_BINDING_STRIDE: return answer([](const auto& binding) { return binding.stride; });
    case GL_VERTEX_BINDING_BUFFER: return answer([](const auto& binding) { return buffer_name(binding.buffer); });
    default: return get_vertex_array_attrib(call, index, pname, param);
  }
}

void glGetVertexArrayIndexed64iv(GLuint vaobj, GLuint index, GLenum pname, GLint64* param) {
  const vao_call call = named_vao(vaobj, __func__);
  if (!call.vao) return;
  const unsigned limit = call.ctx.consts.max_vertex_attrib_bindings;
  // Here the pname comes before the index, so with both wrong the error is GL_INVALID_ENUM, where
  // glGetVertexArrayIndexediv would record GL_INVALID_VALUE.
  if (pname != GL_VERTEX_BINDING_OFFSET)
    return gl_record_error(call.ctx, GL_INVALID_ENUM, "%s(pname != GL_VERTEX_BINDING_OFFSET)", call.caller);
  if (index >= limit)
    return gl_record_error(call.ctx, GL_INVALID_VALUE, "%s(index%d >= the value of GL_MAX_VERTEX_ATTRIB_BINDINGS (%d))",
                           call.caller, index, limit);
  *param = call.vao->bindings[vert_attrib_generic(index)].offset;
}

void glGetVertexArrayIntegervEXT(GLuint vaobj, GLenum pname, GLint* param) {
  const vao_call call = ext_named_vao(vaobj, __func__);
  if (!call.vao) return;
  // The names for texture coordinates are answered for this unit, since the command has no index
  // of its own.
  const unsigned unit = call.ctx.array.client_active_texture;
  // This is state of the context and not of the object, and it is answered as an enum: unit 2
  // gives GL_TEXTURE2.
  if (pname == GL_CLIENT_ACTIVE_TEXTURE)
    *param = GL_TEXTURE0 + unit;
  else if (const std::optional<conventional_query> query = find_conventional_query(pname))
    *param = GLint(query->answer(*call.vao, unit));
  else
    gl_record_error(call.ctx, GL_INVALID_ENUM, "%s(pname)", call.caller);
}

void glGetVertexArrayPointervEXT(GLuint vaobj, GLenum pname, void** param) {
  const vao_call call = ext_named_vao(vaobj, __func__);
  if (!call.vao) return;
  const std::optional<conventional_query> query = find_conventional_query(pname);
  // A name such as GL_VERTEX_ARRAY_SIZE is found in the table too, but its answer is a number, so
  // it is refused like an unknown one.
  if (!query || query->property != array_property::pointer)
    return gl_record_error(call.ctx, GL_INVALID_ENUM, "%s(pname)", call.caller);
  *param = reinterpret_cast<void*>(query->answer(*call.vao, call.ctx.array.client_active_texture));
}

void glGetVertexArrayIntegeri_vEXT(GLuint vaobj, GLuint index, GLenum pname, GLint* param) {
  const vao_call call = ext_named_vao(vaobj, __func__);
  if (!call.vao) return;
  const std::optional<conventional_query> query = find_conventional_query(pname);
  // Only the texture coordinate names, apart from their pointer, take the index as a unit. The
  // rest are tried as properties of a generic attribute, so GL_VERTEX_ATTRIB_ARRAY_SIZE is
  // answered there and GL_COLOR_ARRAY_SIZE ends in GL_INVALID_ENUM.
  if (!query || query->attrib != VERT_ATTRIB_TEX0 || query->property == array_property::pointer)
    return get_vertex_array_attrib(call, index, pname, param);
  // The index itself is the unit here, and the active client texture plays no part. It is checked
  // before answer() turns it into a slot.
  if (validate_index(call, index, VERT_ATTRIB_TEX_MAX)) *param = GLint(query->answer(*call.vao, index));
}

void glGetVertexArrayPointeri_vEXT(GLuint vaobj, GLuint index, GLenum pname, void** param) {
  const vao_call call = ext_named_vao(vaobj, __func__);
  // Decides both the limit of the index and the slot that is read. A pname that is neither of the
  // two accepted is held to the attribute limit first, so a bad index is reported ahead of it.
  const bool texcoord = pname == GL_TEXTURE_COORD_ARRAY_POINTER;
  if (!call.vao) return;
  // Past the texture coordinates an index would read other arrays.
  if (index >= (texcoord ? VERT_ATTRIB_TEX_MAX : max_vertex_attribs(call.ctx)))
    return gl_record_error(call.ctx, GL_INVALID_VALUE, "%s(index)", call.caller);
  if (!texcoord && pname != GL_VERTEX_ATTRIB_ARRAY_POINTER)
    return gl_record_error(call.ctx, GL_INVALID_ENUM, "%s(pname)", call.caller);
  *param = array_pointer(*call.vao, texcoord ? vert_attrib_tex(index) : vert_attrib_generic(index));
}

}  // namespace brelind
