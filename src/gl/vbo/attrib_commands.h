// The 349 commands that set a vertex attribute, as one template over the sink that takes their values.
// tools/gl/generate_attribute_commands.py works out from each name which of the steps here it is made of.
#pragma once

#include "gl/glapi/dispatch_table.h"
#include "gl/records/context/context.h"
#include "gl/records/vbo/attrib.h"
#include "gl/vbo/attrib_conversion.h"

namespace brelind {

template <class Sink>
concept attrib_sink = requires(gl_context& ctx, const std::array<float, 4>& value, const char* text) {
  Sink::set(ctx, VERT_ATTRIB_COLOR0, value);
  Sink::emit(ctx, value);  // a position, which completes a vertex
  { Sink::inside_primitive(ctx) } -> std::same_as<bool>;
  Sink::refuse_index(ctx, text);
  Sink::refuse_type(ctx, text);
};

// A sink that cannot tell whether a primitive will be open when generic attribute 0 takes effect, because it records
// the command for later, keeps that command's meaning: a vertex between glBegin and glEnd, else the attribute.
template <class Sink>
concept defers_generic_zero =
    requires(gl_context& ctx, const std::array<float, 4>& value) { Sink::set_generic_zero(ctx, value); };

template <attrib_sink Sink>
class attrib_commands {
 public:
  // glVertexAttrib* as the core profile has them.
  static void install_generic(gl_dispatch_table& table) {
#include "gl/vbo/generic_commands.inc"
  }
  // The other commands that can complete a vertex.
  static void install_positions(gl_dispatch_table& table) {
#include "gl/vbo/position_commands.inc"
  }
  static void install_conventional(gl_dispatch_table& table) {
#include "gl/vbo/conventional_commands.inc"
  }
  static void install_all(gl_dispatch_table& table) {
    install_generic(table);
    install_positions(table);
    install_conventional(table);
  }

 private:
  static unsigned texture_attrib(GLenum unit) { return vert_attrib_tex(unit % VERT_ATTRIB_TEX_MAX); }

  [[gnu::always_inline]] static void store(unsigned attrib, const auto& value) {
    if (attrib == VERT_ATTRIB_POS)
      Sink::emit(current_context(), value);
    else
      Sink::set(current_context(), attrib, value);
  }

  // `value_of` reads and converts the components, which a refused index leaves unread.
  static void store_generic(GLuint index, auto value_of, const char* name) {
    gl_context& ctx = current_context();
    if (index == 0 && ctx.generic_attrib_zero_is_position) {
      if (Sink::inside_primitive(ctx)) return Sink::emit(ctx, value_of());
      if constexpr (defers_generic_zero<Sink>) return Sink::set_generic_zero(ctx, value_of());
    }
    if (index >= VERT_ATTRIB_GENERIC_MAX) return Sink::refuse_index(ctx, name);
    Sink::set(ctx, vert_attrib_generic(index), value_of());
  }

  // The NV commands take our own numbers of the vertex's attributes, the materials and the selection result offset
  // after them included.
  static void store_numbered(GLuint attrib, auto value_of) {
    if (attrib < VBO_ATTRIB_MAX) store(attrib, value_of());
  }

  // Backwards, so that a position comes last.
  static void store_run(GLuint first, GLsizei count, auto value_at) {
    for (int64_t i = std::min<int64_t>(count, int64_t{VBO_ATTRIB_MAX} - first); i-- > 0;) store(first + i, value_at(i));
  }

  static bool check_packed_type(GLenum type, bool allow_floats, const char* name) {
    const bool known = type == GL_INT_2_10_10_10_REV || type == GL_UNSIGNED_INT_2_10_10_10_REV ||
                       (allow_floats && type == GL_UNSIGNED_INT_10F_11F_11F_REV);
    if (!known) Sink::refuse_type(current_context(), name);
    return known;
  }

  template <size_t N>
  static std::array<float, N> unpack(GLenum type, bool normalized, GLuint word) {
    const gl_context& ctx = current_context();
    const packed_scale scale = !normalized                           ? packed_scale::none
                               : ctx.is_desktop(42) || ctx.is_es(30) ? packed_scale::clamped
                                                                     : packed_scale::biased;
    return cast_components<float, N>(unpack_attrib(type, word, scale).data());
  }

  template <size_t N>
  [[gnu::noinline]] static void store_packed(unsigned attrib, GLenum type, bool normalized, const GLuint* word,
                                             const char* name) {
    if (check_packed_type(type, false, name)) store(attrib, unpack<N>(type, normalized, *word));
  }

  template <size_t N>
  [[gnu::noinline]] static void store_generic_packed(GLuint index, GLenum type, bool normalized, const GLuint* word,
                                                     const char* name) {
    if (check_packed_type(type, N < 4, name))
      store_generic(index, [&] { return unpack<N>(type, normalized, *word); }, name);
  }
};

}  // namespace brelind
