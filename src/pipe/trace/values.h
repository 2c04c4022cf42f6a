// Writes any argument or result of a driver operation as a trace value, chosen by its type: records through their
// member lists, enumerators by name, spans as arrays.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "compiler/types/shader_enums.h"
#include "pipe/dump/record_fields.h"
#include "pipe/interface/enum_names.h"
#include "pipe/interface/shader.h"
#include "pipe/trace/record_members.h"
#include "pipe/trace/writer.h"

namespace brelind {

template <class T>
struct trace_is_span : std::false_type {};
template <class T, size_t N>
struct trace_is_span<std::span<T, N>> : std::true_type {};

template <class T>
void trace_write_value(const T& value);

// What the trace calls a value without a name, where its enumeration's shared names say only that it has none: one
// row an enumeration, found by its type.
template <class E>
struct trace_unnamed_name {
  const char* name;
};
inline constexpr std::tuple trace_unnamed_names{
    trace_unnamed_name<pipe_texture_target>{"PIPE_TEXTURE_TARGET_UNKNOWN"},
    trace_unnamed_name<pipe_blendfactor>{"PIPE_BLENDFACTOR_UNKNOWN"},
    trace_unnamed_name<pipe_blend_func>{"PIPE_BLEND_FUNC_UNKNOWN"},
    trace_unnamed_name<pipe_logicop>{"PIPE_LOGICOP_UNKNOWN"},
    trace_unnamed_name<pipe_video_profile>{"PIPE_VIDEO_PROFILE_UNKNOWN"},
    trace_unnamed_name<pipe_video_entrypoint>{"PIPE_VIDEO_ENTRYPOINT_UNKNOWN"},
    trace_unnamed_name<pipe_video_vpp_orientation>{"PIPE_VIDEO_VPP_ORIENTATION_UNKNOWN"},
    trace_unnamed_name<pipe_video_vpp_blend_mode>{"PIPE_VIDEO_VPP_BLEND_MODE_UNKNOWN"},
};
template <class E>
constexpr const char* trace_unnamed_enum() {
  return std::apply(
      [](auto... rows) {
        const char* name = pipe_unnamed_enum;
        ((name = std::is_same_v<decltype(rows), trace_unnamed_name<E>> ? rows.name : name), ...);
        return name;
      },
      trace_unnamed_names);
}

template <class E>
const char* trace_enum_name(E value) {
  if constexpr (std::is_same_v<E, pipe_texture_target>)
    if (value == PIPE_MAX_TEXTURE_TYPES) return "PIPE_MAX_TEXTURE_TYPES";
  const char* name = pipe_enum_name(value);
  return name == pipe_unnamed_enum ? trace_unnamed_enum<E>() : name;
}

// Through the trace's own member list where it has one, else through the shared fields.
template <listed_record Record>
void trace_write_record(const Record& record) {
  trace_begin_struct(record_fields<Record>::name);
  const auto write = [&](const auto& field) {
    if (!field.trace_name) return;
    trace_begin_member(field.trace_name);
    trace_write_value(field.read(record));
    trace_end_member();
  };
  if constexpr (has_trace_members<Record>)
    std::apply([&](const auto&... fields) { (write(fields), ...); }, trace_members<Record>::fields);
  else
    for_each_field<Record>(write);
  trace_end_struct();
}

// One member of a record whose value is an unsigned number.
inline void trace_write_uint_member(const char* name, uint64_t value) {
  trace_begin_member(name);
  trace_write_uint(value);
  trace_end_member();
}

// The union of a texture range and a buffer range, as member "u": a struct without a name that holds "tex" or "buf",
// itself a struct without a name of the range's members.
inline void trace_write_range_union(bool is_buffer, std::initializer_list<std::pair<const char*, uint64_t>> members) {
  trace_begin_member("u");
  trace_begin_struct("");
  trace_begin_member(is_buffer ? "buf" : "tex");
  trace_begin_struct("");
  for (const auto& [name, value] : members) trace_write_uint_member(name, value);
  trace_end_struct();
  trace_end_member();
  trace_end_struct();
  trace_end_member();
}

// A surface with the texture target that chooses its union's member: that of the resource it is made for.
inline void trace_write_surface(const pipe_surface& surface, pipe_texture_target target) {
  trace_begin_struct("pipe_surface");
  trace_begin_member("format");
  trace_write_format(surface.format);
  trace_end_member();
  trace_begin_member("texture");
  trace_write_ptr(surface.texture.get());
  trace_end_member();
  trace_write_uint_member("width", surface.width);
  trace_write_uint_member("height", surface.height);
  trace_begin_member("target");
  trace_write_enum(trace_enum_name(target));
  trace_end_member();
  if (target == PIPE_BUFFER)
    trace_write_range_union(
        true, {{"first_element", surface.u.buf.first_element}, {"last_element", surface.u.buf.last_element}});
  else
    trace_write_range_union(false, {{"level", surface.u.tex.level},
                                    {"first_layer", surface.u.tex.first_layer},
                                    {"last_layer", surface.u.tex.last_layer}});
  trace_end_struct();
}

// The view's own target chooses its union's member.
inline void trace_write_sampler_view(const pipe_sampler_view& view) {
  trace_begin_struct("pipe_sampler_view");
  trace_begin_member("format");
  trace_write_format(view.format);
  trace_end_member();
  trace_begin_member("target");
  trace_write_enum(trace_enum_name(view.target));
  trace_end_member();
  trace_begin_member("texture");
  trace_write_ptr(view.texture.get());
  trace_end_member();
  if (view.target == PIPE_BUFFER)
    trace_write_range_union(true, {{"offset", view.u.buf.offset}, {"size", view.u.buf.size}});
  else
    trace_write_range_union(false, {{"first_layer", view.u.tex.first_layer},
                                    {"last_layer", view.u.tex.last_layer},
                                    {"first_level", view.u.tex.first_level},
                                    {"last_level", view.u.tex.last_level}});
  for (const auto& [name, swizzle] : {std::pair{"swizzle_r", view.swizzle_r},
                                      {"swizzle_g", view.swizzle_g},
                                      {"swizzle_b", view.swizzle_b},
                                      {"swizzle_a", view.swizzle_a}})
    trace_write_uint_member(name, swizzle);
  trace_end_struct();
}

// The target of the view's resource chooses its union's member; a view of no resource is written as null.
inline void trace_write_image_view(const pipe_image_view& view) {
  if (!view.resource) return trace_write_null();
  trace_begin_struct("pipe_image_view");
  trace_begin_member("resource");
  trace_write_ptr(view.resource.get());
  trace_end_member();
  trace_begin_member("format");
  trace_write_format(view.format);
  trace_end_member();
  trace_write_uint_member("access", view.access);
  if (view.resource->target == PIPE_BUFFER)
    trace_write_range_union(true, {{"offset", view.u.buf.offset}, {"size", view.u.buf.size}});
  else
    trace_write_range_union(
        false,
        {{"first_layer", view.u.tex.first_layer}, {"last_layer", view.u.tex.last_layer}, {"level", view.u.tex.level}});
  trace_end_struct();
}

// A surface that is not a template names its own texture's target.
inline pipe_texture_target trace_surface_target(const pipe_surface& surface) {
  return surface.texture ? surface.texture->target : PIPE_TEXTURE_2D;
}

// Shader text is written while the shader is still the caller's: the driver may free it. TGSI text is cut at
// trace_shader_text_limit bytes without notice (what a 64 KiB buffer holds with its NUL); a compute program's NIR is
// never written.
inline constexpr size_t trace_shader_text_limit = 65536 - 1;
void trace_write_shader_state(const pipe_shader_state& state);
void trace_write_compute_state(const pipe_compute_state& state);

// A blit's channels as six letters, R, G, B, A, Z and S, each a dash where the mask leaves it out.
inline std::string trace_blit_mask(uint32_t mask) {
  constexpr std::string_view letters = "RGBAZS";
  std::string text(letters.size(), '-');
  for (size_t bit = 0; bit < letters.size(); ++bit)
    if (mask & 1u << bit) text[bit] = letters[bit];
  return text;
}

// The source of each destination channel: a channel's letter, 0 or 1.
inline std::string trace_blit_swizzle(std::span<const format_swizzle, 4> swizzle) {
  constexpr std::string_view sources = "RGBA01";
  std::string text;
  for (const format_swizzle source : swizzle) text += source < sources.size() ? sources[source] : '?';
  return text;
}

inline void trace_write_blit_region(const char* side, const pipe_blit_region& region) {
  trace_begin_struct(side);
  trace_begin_member("resource");
  trace_write_ptr(region.resource.get());
  trace_end_member();
  trace_begin_member("level");
  trace_write_uint(region.level);
  trace_end_member();
  trace_begin_member("format");
  trace_write_format(region.format);
  trace_end_member();
  trace_begin_member("box");
  trace_write_record(region.box);
  trace_end_member();
  trace_end_struct();
}

inline void trace_write_blit_info(const pipe_blit_info& info) {
  trace_begin_struct("pipe_blit_info");
  for (const auto& [side, region] : {std::pair{"dst", &info.dst}, std::pair{"src", &info.src}}) {
    trace_begin_member(side);
    trace_write_blit_region(side, *region);
    trace_end_member();
  }
  trace_begin_member("mask");
  trace_write_string(trace_blit_mask(info.mask));
  trace_end_member();
  trace_begin_member("filter");
  trace_write_uint(info.filter);
  trace_end_member();
  trace_begin_member("scissor_enable");
  trace_write_bool(info.scissor_enable);
  trace_end_member();
  trace_begin_member("scissor");
  trace_write_record(info.scissor);
  trace_end_member();
  trace_begin_member("swizzle_enable");
  trace_write_bool(info.swizzle_enable);
  trace_end_member();
  trace_begin_member("swizzle");
  trace_write_string(trace_blit_swizzle(info.swizzle));
  trace_end_member();
  trace_end_struct();
}

template <class T>
void trace_write_value(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    trace_write_bool(value);
  } else if constexpr (std::is_same_v<T, pipe_format>) {
    trace_write_format(value);
  } else if constexpr (std::is_same_v<T, gl_shader_stage>) {
    trace_write_enum(shader_stage_enum_name(value));
  } else if constexpr (std::is_same_v<T, pipe_query_type>) {
    trace_write_enum(query_type_text(value));
  } else if constexpr (requires { pipe_enum_name(value); }) {
    trace_write_enum(trace_enum_name(value));
  } else if constexpr (std::is_enum_v<T>) {
    trace_write_value(std::underlying_type_t<T>(value));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    trace_write_int(value);
  } else if constexpr (std::is_integral_v<T>) {
    trace_write_uint(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    trace_write_float(value);
  } else if constexpr (std::is_same_v<T, const char*>) {
    if (value)
      trace_write_string(value);
    else
      trace_write_null();
  } else if constexpr (std::is_same_v<T, std::string_view> || std::is_same_v<T, std::string>) {
    trace_write_string(value);
  } else if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
    trace_write_ptr(reinterpret_cast<const void*>(value));
  } else if constexpr (std::is_pointer_v<T>) {
    trace_write_ptr(value);
  } else if constexpr (is_ref_v<T>) {
    trace_write_ptr(value.get());
  } else if constexpr (requires { driver_cast<void>(value); }) {
    trace_write_ptr(driver_cast<void>(value));
  } else if constexpr (std::is_array_v<T>) {
    trace_write_value(std::span(value));
  } else if constexpr (trace_is_span<T>::value) {
    // What the driver is to write is not there yet: its address stands for it.
    if constexpr (!std::is_const_v<typename T::element_type>) return trace_write_ptr(value.data());
    trace_begin_array();
    for (const auto& element : value) {
      trace_begin_elem();
      trace_write_value(element);
      trace_end_elem();
    }
    trace_end_array();
  } else if constexpr (std::is_same_v<T, pipe_surface>) {
    trace_write_surface(value, trace_surface_target(value));
  } else if constexpr (std::is_same_v<T, pipe_sampler_view>) {
    trace_write_sampler_view(value);
  } else if constexpr (std::is_same_v<T, pipe_image_view>) {
    trace_write_image_view(value);
  } else if constexpr (listed_record<T>) {
    trace_write_record(value);
  } else if constexpr (std::is_same_v<T, pipe_shader_state>) {
    trace_write_shader_state(value);
  } else if constexpr (std::is_same_v<T, pipe_compute_state>) {
    trace_write_compute_state(value);
  } else if constexpr (std::is_same_v<T, pipe_blit_info>) {
    trace_write_blit_info(value);
  } else if constexpr (std::is_same_v<T, color_union>) {
    trace_write_value(std::span(value.ui));
  } else {
    // A record without a member list: its address, which stays valid for the call.
    trace_write_ptr(&value);
  }
}

}  // namespace brelind
