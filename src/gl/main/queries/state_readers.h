// What the rows of the state queries share: how a row reads a value and when its name exists. Only the tables of
// value_rows.cpp and indexed_rows.cpp include this.
#pragma once

#include <algorithm>
#include <array>

#include "gl/main/context/version.h"
#include "gl/main/queries/query_value.h"
#include "gl/records/context/context.h"
#include "gl/records/draw/vertex_array_object.h"
#include "pipe/interface/screen.h"

namespace brelind::state_queries {

using enum gl_extension;

using query_condition = bool (*)(const gl_context& ctx);
// False after recording an error.
using query_reader = bool (*)(gl_context& ctx, GLenum pname, const char* caller, query_value& value);

// Conditions.

template <gl_extension... Flags>
bool flag(const gl_context& ctx) {
  return (ctx.extensions[Flags] || ...);
}
template <unsigned Version, gl_extension... Flags>
bool version_or(const gl_context& ctx) {
  return ctx.version >= Version || flag<Flags...>(ctx);
}
template <unsigned Version, gl_extension... Flags>
bool es_or(const gl_context& ctx) {
  return ctx.is_es(Version) || flag<Flags...>(ctx);
}
// For extensions that the table offers only from some version, whose flag the driver may set below it.
template <gl_extension... Extensions>
bool exposed(const gl_context& ctx) {
  return (ctx.has(Extensions) || ...);
}
template <unsigned Version, gl_extension... Extensions>
bool es_or_exposed(const gl_context& ctx) {
  return ctx.is_es(Version) || exposed<Extensions...>(ctx);
}
template <unsigned Desktop, unsigned Es>
bool desktop_or_es(const gl_context& ctx) {
  return ctx.is_desktop(Desktop) || ctx.is_es(Es);
}
inline bool desktop_or_es2(const gl_context& ctx) { return ctx.is_desktop() || ctx.is_es(); }
inline bool desktop_4_3(const gl_context& ctx) { return ctx.is_desktop(43); }
inline bool glsl_130(const gl_context& ctx) {
  return ctx.consts.glsl_version >= 130 || ctx.is_es(30) || flag<EXT_gpu_shader4>(ctx);
}
inline bool provoking_vertex_32(const gl_context& ctx) {
  return (ctx.is_compat() || ctx.version == 32) && ctx.extensions[EXT_provoking_vertex];
}
template <gl_extension Flag>
bool with_geometry_shaders(const gl_context& ctx) {
  return ctx.extensions[Flag] && ctx.has_geometry_shaders();
}
template <gl_extension Flag>
bool with_tessellation(const gl_context& ctx) {
  return ctx.extensions[Flag] && ctx.has_tessellation();
}
inline bool image_gs(const gl_context& ctx) {
  return (ctx.extensions[ARB_shader_image_load_store] || ctx.is_es(31)) && ctx.has_geometry_shaders();
}
inline bool framebuffer_layers(const gl_context& ctx) {
  return ctx.extensions[ARB_framebuffer_no_attachments] && (ctx.is_desktop() || ctx.has(OES_geometry_shader));
}
template <gl_extension Flag>
bool flag_or_es_gs(const gl_context& ctx) {
  return ctx.extensions[Flag] || ctx.has(OES_geometry_shader);
}
template <gl_extension Extension>
bool exposed_or_es_gs(const gl_context& ctx) {
  return ctx.has(Extension) || ctx.has(OES_geometry_shader);
}
inline bool version_3_2_or_es_gs(const gl_context& ctx) { return ctx.version >= 32 || ctx.has(OES_geometry_shader); }

// A value reached from an object through a path of members.
template <auto First, auto... Rest, class Object>
const auto& follow(const Object& object) {
  if constexpr (sizeof...(Rest) == 0)
    return object.*First;
  else
    return follow<Rest...>(object.*First);
}

template <int64_t Value>
bool constant(gl_context&, GLenum, const char*, query_value& value) {
  value.set_integers(query_kind::integer, {Value});
  return true;
}

// The bound vertex array object.
inline gl_vertex_array_object& bound_vao(gl_context& ctx) { return *ctx.array.current_vao; }

// An identifier of GL_EXT_memory_object as integers, whose bytes are its bytes; all zero when the driver has none.
template <void (*Get)(const gl_context&, void*), unsigned Bytes>
bool identifier(gl_context& ctx, GLenum, const char*, query_value& value) {
  std::array<int32_t, GL_UUID_SIZE_EXT / sizeof(int32_t)> words{};
  static_assert(Bytes <= sizeof words);
  Get(ctx, words.data());
  value.kind = query_kind::integer;
  value.count = Bytes / sizeof(int32_t);
  std::copy_n(words.begin(), value.count, value.integers.begin());
  return true;
}

inline bool device_node_mask(gl_context& ctx, GLenum, const char*, query_value& value) {
  pipe_screen& screen = *ctx.screen;
  value.set(GLint(screen.get_device_node_mask ? screen.get_device_node_mask(&screen) : 0));
  return true;
}

}  // namespace brelind::state_queries
