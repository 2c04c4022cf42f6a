/*
 * Moves attribute values between the vertices of immediate mode and the context, which holds them
 * among the current attributes, the materials or, for the selection result, the select state.
 * Writing compares first and raises state flags only for what differs, so that repeating a value
 * causes no new validation. Reading serves two sides: shader inputs get a pointer with a fetch
 * format, and immediate mode gets a copy with as few components as will do.
 */
#include "gl/vbo/current_values.h"

#include <cstring>

#include "gl/records/context/context.h"

namespace brelind {
namespace {

constexpr attrib_format vec4_format = attrib_format_of<float, 4>;

// Compares bits, not numbers: 0.0 and -0.0 differ, and a NaN equals the same NaN.
bool assign_if_different(void* target, const attrib_value& value, size_t size) {
  if (std::memcmp(target, value.words.data(), size) == 0) return false;
  std::memcpy(target, value.words.data(), size);
  return true;
}

void write_material(gl_context& ctx, unsigned material, const attrib_value& value) {
  if (!assign_if_different(&ctx.light.material[material], value, sizeof(vec4f))) return;
  ctx.changed_attrib_groups |= GL_LIGHTING_BIT;
  ctx.new_state |= STATE_MATERIAL;
  // The generated vertex shader leaves out the specular power when it is zero.
  if (material == MAT_ATTRIB_FRONT_SHININESS || material == MAT_ATTRIB_BACK_SHININESS)
    ctx.new_state |= STATE_FF_VERTEX_PROGRAM;
}

// True when the value has changed.
bool write_attrib(gl_context& ctx, unsigned attrib, const attrib_value& value) {
  // 32-bit values are always fetched whole, so that their sizes cause no new vertex elements.
  const bool wide = words_per_component(value.format.type) > 1;
  const attrib_format format = wide ? value.format : attrib_format{value.format.type, 4};
  // The format is stored even when the bits match. Four float zeros and four integer zeros have
  // equal bits, for example, but are fetched differently, so a change of type alone counts as a
  // change.
  const bool retyped = std::exchange(ctx.current.formats[attrib], format) != format;
  const bool changed =
      assign_if_different(&ctx.current.attrib[attrib], value, wide ? sizeof(current_attrib) : sizeof(vec4f));
  if (!changed && !retyped) return false;
  ctx.changed_attrib_groups |= GL_CURRENT_BIT;
  ctx.new_state |= STATE_CURRENT_ATTRIB;
  ctx.array.new_vertex_elements |= retyped;
  if (attrib == VERT_ATTRIB_EDGEFLAG) update_edgeflag_state(ctx);
  return true;
}

struct stored_value {
  attrib_format format;
  const void* data;
};

stored_value find_current_value(const gl_context& ctx, unsigned attrib) {
  if (attrib < VERT_ATTRIB_MAX) return {ctx.current.formats[attrib], &ctx.current.attrib[attrib]};
  if (attrib == VBO_ATTRIB_SELECT_OFFSET) return {attrib_format_of<uint32_t, 1>, &ctx.select.result_offset};
  return {vec4_format, &ctx.light.material[attrib - VBO_ATTRIB_MATERIAL0]};
}

}  // namespace

vertex_format array_format_of(attrib_format format) {
  const int size = format.components();
  switch (format.type) {
    case attrib_type::int32: return make_vertex_format(size, GL_INT, attrib_kind::integer);
    case attrib_type::uint32: return make_vertex_format(size, GL_UNSIGNED_INT, attrib_kind::integer);
    case attrib_type::float64: return make_vertex_format(size, GL_DOUBLE, attrib_kind::doubles);
    case attrib_type::uint64: return make_vertex_format(size, GL_UNSIGNED_INT64_ARB, attrib_kind::doubles);
    case attrib_type::float32: break;
  }
  return make_vertex_format(size, GL_FLOAT);
}

current_value vbo_current_attrib(const gl_context& ctx, unsigned attrib) {
  // The shader's input number becomes an attribute number first, as the consumer decides which
  // attribute feeds an input.
  const auto [format, data] = find_current_value(ctx, attrib_for_input(current_vertex_consumer(ctx.program), attrib));
  return {data, format == vec4_format ? PIPE_FORMAT_R32G32B32A32_FLOAT : array_format_of(format).driver_format,
          unsigned(format.words * sizeof(attrib_word))};
}

attrib_value read_current_value(const gl_context& ctx, unsigned attrib) {
  const auto [format, data] = find_current_value(ctx, attrib);
  attrib_value value(format, data);
  // 64-bit values keep their full format. As floats, (0.5, 0.5, 0, 1) shrinks to 2 words, while
  // (0, 0, 0, 1) keeps 1, since the loop stops there.
  if (words_per_component(format.type) == 1) {
    const attrib_words& defaults = default_attrib_words[unsigned(format.type)];
    uint8_t& words = value.format.words;
    while (words > 1 && value.words[words - 1] == defaults[words - 1]) --words;
  }
  return value;
}

void write_current_values(gl_context& ctx, const vertex_layout& layout, const attrib_word* vertex) {
  bool color_changed = false;
  // The selection offset already lives in ctx.select, so it is masked out along with the position.
  for (unsigned attrib : set_bits(layout.attribs & ~(VBO_BIT_POS | bit64(VBO_ATTRIB_SELECT_OFFSET)))) {
    const attrib_value value = layout.read(vertex, attrib);
    if (attrib >= VBO_ATTRIB_MATERIAL0)
      write_material(ctx, attrib - VBO_ATTRIB_MATERIAL0, value);
    else if (write_attrib(ctx, attrib, value))
      color_changed |= attrib == VERT_ATTRIB_COLOR0;
  }
  // After the loop, so that the colour has the last word over material values from the same
  // vertex.
  if (color_changed && ctx.light.color_material_enabled)
    apply_color_material(ctx, ctx.current.attrib[VERT_ATTRIB_COLOR0].value);
}

}  // namespace brelind
