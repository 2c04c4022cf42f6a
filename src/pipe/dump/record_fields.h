// The members of the driver interface's records, listed once for every reader that prints them: the trace and the
// state dump text. Each member has its trace name and its label in the text (they differ in places; a null name
// leaves the member out of that output), a reader of its value, and the condition under which the text shows it.
//
// A reader returns a scalar, an enumerator, a pixel format, a pointer, a nested record or a span of any of those.
// The printers choose the form by the type returned: a bool is 0 or 1, an enumerator with a pipe_enum_name is its
// name and any other enumerator its number.
#pragma once

#include <span>
#include <tuple>

#include "pipe/interface/context.h"
#include "pipe/interface/draw.h"
#include "pipe/interface/screen.h"
#include "pipe/interface/shader.h"
#include "pipe/interface/video.h"

namespace brelind {

// Gives listed driver records constexpr tuples of readers, so that a printer can walk a record
// without knowing its members. A record_fields specialisation holds the tuple, field() and the
// macros below build its entries, and for_each_field passes them to a visitor in list order. The
// entries hold no record: the visitor calls read with the record it is printing and applies the
// names and the condition itself. Counted references come back as plain pointers, so a dump stops
// at the address, while records held by value, such as a transfer's box, are followed.
template <class Record, class Read>
struct record_field {
  const char* trace_name;
  // Written as it stands in front of the value, so a dotted label such as u.tex.level is plain
  // text and does not nest the output.
  const char* text_name;
  // The type this returns, not the member's declared type, selects the printed form, so a cast
  // inside a reader changes the output.
  Read read;
  bool (*shown_in_text)(const Record&) = nullptr;  // null: always
};

// The caller names Record, while Read is deduced because a lambda's type cannot be written out.
// Without the last argument the member is unconditional.
template <class Record, class Read>
constexpr record_field<Record, Read> field(const char* trace_name, const char* text_name, Read read,
                                           bool (*shown_in_text)(const Record&) = nullptr) {
  return {trace_name, text_name, read, shown_in_text};
}

// Specialised for each listed record with `name` and `fields`.
template <class Record>
struct record_fields;

// The primary template is declared but not defined, so for an unlisted record the expression is
// ill-formed and the concept is simply false. Only `fields` is tested; a specialisation without
// `name` would still pass.
template <class Record>
concept listed_record = requires { record_fields<Record>::fields; };

// The member's spelling becomes both labels, so renaming a member in the interface also changes
// the output. Where the labels differ, a value needs a cast or a condition applies, the entry is
// written out with field() instead.
#define BRELIND_FIELD(record, member) field<record>(#member, #member, [](const record& r) { return r.member; })
// A counted member, shown as the object that it refers to.
#define BRELIND_REF_FIELD(record, member) \
  field<record>(#member, #member, [](const record& r) { return r.member.get(); })
// Returns a view into the record, because an array returned by value would decay to a pointer and
// print as an address. The span must not outlive the record, and it covers the whole declared
// array, not just the part in use.
#define BRELIND_ARRAY_FIELD(record, member) \
  field<record>(#member, #member, [](const record& r) { return std::span(r.member); })

// The sizes are spelled out because the trace drops the 0 from width0, height0 and depth0. The
// cast makes usage print as a number.
template <>
struct record_fields<pipe_resource> {
  // print_fields does not write this name, so a text dump starts with a bare brace.
  static constexpr const char* name = "pipe_resource";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(pipe_resource, target),
      BRELIND_FIELD(pipe_resource, format),
      field<pipe_resource>("width", "width0", [](const pipe_resource& r) { return r.width0; }),
      field<pipe_resource>("height", "height0", [](const pipe_resource& r) { return r.height0; }),
      field<pipe_resource>("depth", "depth0", [](const pipe_resource& r) { return r.depth0; }),
      BRELIND_FIELD(pipe_resource, array_size),
      BRELIND_FIELD(pipe_resource, last_level),
      BRELIND_FIELD(pipe_resource, nr_samples),
      BRELIND_FIELD(pipe_resource, nr_storage_samples),
      field<pipe_resource>("usage", "usage", [](const pipe_resource& r) { return unsigned(r.usage); }),
      BRELIND_FIELD(pipe_resource, bind),
      BRELIND_FIELD(pipe_resource, flags),
  };
};

// Every shown member is followed by a comma and a space, the last one too: a 64 by 32 box at the
// origin prints as {x = 0, y = 0, z = 0, width = 64, height = 32, depth = 1, }.
template <>
struct record_fields<pipe_box> {
  static constexpr const char* name = "pipe_box";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(pipe_box, x),     BRELIND_FIELD(pipe_box, y),      BRELIND_FIELD(pipe_box, z),
      BRELIND_FIELD(pipe_box, width), BRELIND_FIELD(pipe_box, height), BRELIND_FIELD(pipe_box, depth),
  };
};

// No member here has a condition, so settings of a disabled feature are printed as well:
// line_stipple_factor and line_stipple_pattern appear even when line_stipple_enable is 0. Two
// readers convert: front_ccw becomes an unsigned number, and sprite_coord_mode becomes a bool, so
// that any nonzero mode prints as 1.
template <>
struct record_fields<pipe_rasterizer_state> {
  using R = pipe_rasterizer_state;
  static constexpr const char* name = "pipe_rasterizer_state";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(R, flatshade),
      BRELIND_FIELD(R, light_twoside),
      BRELIND_FIELD(R, clamp_vertex_color),
      BRELIND_FIELD(R, clamp_fragment_color),
      field<R>("front_ccw", "front_ccw", [](const R& r) { return unsigned(r.front_ccw); }),
      BRELIND_FIELD(R, cull_face),
      BRELIND_FIELD(R, fill_front),
      BRELIND_FIELD(R, fill_back),
      BRELIND_FIELD(R, offset_point),
      BRELIND_FIELD(R, offset_line),
      BRELIND_FIELD(R, offset_tri),
      BRELIND_FIELD(R, scissor),
      BRELIND_FIELD(R, poly_smooth),
      BRELIND_FIELD(R, poly_stipple_enable),
      BRELIND_FIELD(R, point_smooth),
      BRELIND_FIELD(R, sprite_coord_enable),
      field<R>("sprite_coord_mode", "sprite_coord_mode", [](const R& r) { return bool(r.sprite_coord_mode); }),
      BRELIND_FIELD(R, point_quad_rasterization),
      BRELIND_FIELD(R, point_line_tri_clip),
      BRELIND_FIELD(R, point_size_per_vertex),
      BRELIND_FIELD(R, multisample),
      BRELIND_FIELD(R, line_smooth),
      BRELIND_FIELD(R, line_stipple_enable),
      BRELIND_FIELD(R, line_stipple_factor),
      BRELIND_FIELD(R, line_stipple_pattern),
      BRELIND_FIELD(R, line_last_pixel),
      BRELIND_FIELD(R, flatshade_first),
      BRELIND_FIELD(R, half_pixel_center),
      BRELIND_FIELD(R, bottom_edge_rule),
      BRELIND_FIELD(R, rasterizer_discard),
      BRELIND_FIELD(R, depth_clip_near),
      BRELIND_FIELD(R, depth_clip_far),
      BRELIND_FIELD(R, clip_halfz),
      BRELIND_FIELD(R, clip_plane_enable),
      BRELIND_FIELD(R, line_width),
      BRELIND_FIELD(R, point_size),
      BRELIND_FIELD(R, offset_units),
      BRELIND_FIELD(R, offset_scale),
      BRELIND_FIELD(R, offset_clamp),
  };
};

template <>
struct record_fields<pipe_poly_stipple> {
  static constexpr const char* name = "pipe_poly_stipple";
  static constexpr auto fields = std::tuple{BRELIND_ARRAY_FIELD(pipe_poly_stipple, stipple)};
};

// Each array prints as a braced list, so a scale of 1, 1 and 0.5 becomes scale = {1, 1, 0.5, }.
template <>
struct record_fields<pipe_viewport_state> {
  static constexpr const char* name = "pipe_viewport_state";
  static constexpr auto fields =
      std::tuple{BRELIND_ARRAY_FIELD(pipe_viewport_state, scale), BRELIND_ARRAY_FIELD(pipe_viewport_state, translate)};
};

template <>
struct record_fields<pipe_scissor_state> {
  static constexpr const char* name = "pipe_scissor_state";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(pipe_scissor_state, minx),
      BRELIND_FIELD(pipe_scissor_state, miny),
      BRELIND_FIELD(pipe_scissor_state, maxx),
      BRELIND_FIELD(pipe_scissor_state, maxy),
  };
};

// A plane of the clip state is itself an array.
template <>
struct record_fields<pipe_clip_state> {
  // The elements of ucp reach print_value as arrays, which it wraps in spans again. The result is
  // a list of lists, such as ucp = {{0, 1, 0, 0, }, {0, 0, 1, 0, }, }.
  static constexpr const char* name = "pipe_clip_state";
  static constexpr auto fields = std::tuple{BRELIND_ARRAY_FIELD(pipe_clip_state, ucp)};
};

// A disabled face prints as {enabled = 0, } and nothing more. The condition belongs to the text:
// for_each_field still visits the hidden members, and it is print_fields that skips them.
template <>
struct record_fields<pipe_stencil_state> {
  using R = pipe_stencil_state;
  static constexpr bool enabled(const R& r) { return r.enabled; }
  static constexpr const char* name = "pipe_stencil_state";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(R, enabled),
      field<R>(
          "func", "func", [](const R& r) { return r.func; }, enabled),
      field<R>(
          "fail_op", "fail_op", [](const R& r) { return r.fail_op; }, enabled),
      field<R>(
          "zpass_op", "zpass_op", [](const R& r) { return r.zpass_op; }, enabled),
      field<R>(
          "zfail_op", "zfail_op", [](const R& r) { return r.zfail_op; }, enabled),
      field<R>(
          "valuemask", "valuemask", [](const R& r) { return r.valuemask; }, enabled),
      field<R>(
          "writemask", "writemask", [](const R& r) { return r.writemask; }, enabled),
  };
};

// The stencil array has no condition here because each face hides its own details. With depth,
// alpha and both of two faces off, the text is {depth_enabled = 0, stencil = {{enabled = 0, },
// {enabled = 0, }, }, alpha_enabled = 0, }. The null text label keeps depth_bounds_test out of it.
template <>
struct record_fields<pipe_depth_stencil_alpha_state> {
  using R = pipe_depth_stencil_alpha_state;
  static constexpr bool depth(const R& r) { return r.depth_enabled; }
  static constexpr bool alpha(const R& r) { return r.alpha_enabled; }
  static constexpr const char* name = "pipe_depth_stencil_alpha_state";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(R, depth_enabled),
      field<R>(
          "depth_writemask", "depth_writemask", [](const R& r) { return r.depth_writemask; }, depth),
      field<R>(
          "depth_func", "depth_func", [](const R& r) { return r.depth_func; }, depth),
      field<R>("depth_bounds_test", nullptr, [](const R& r) { return r.depth_bounds_test; }),
      BRELIND_ARRAY_FIELD(R, stencil),
      BRELIND_FIELD(R, alpha_enabled),
      field<R>(
          "alpha_func", "alpha_func", [](const R& r) { return r.alpha_func; }, alpha),
      field<R>(
          "alpha_ref_value", "alpha_ref_value", [](const R& r) { return r.alpha_ref_value; }, alpha),
  };
};

template <>
struct record_fields<pipe_rt_blend_state> {
  using R = pipe_rt_blend_state;
  // Hides the functions and factors of a target that does not blend. colormask stays visible,
  // since it limits colour writes whether or not the target blends.
  static constexpr bool blending(const R& r) { return r.blend_enable; }
  static constexpr const char* name = "pipe_rt_blend_state";
  static constexpr auto fields = std::tuple{
      field<R>("blend_enable", "blend_enable", [](const R& r) { return unsigned(r.blend_enable); }),
      field<R>(
          "rgb_func", "rgb_func", [](const R& r) { return r.rgb_func; }, blending),
      field<R>(
          "rgb_src_factor", "rgb_src_factor", [](const R& r) { return r.rgb_src_factor; }, blending),
      field<R>(
          "rgb_dst_factor", "rgb_dst_factor", [](const R& r) { return r.rgb_dst_factor; }, blending),
      field<R>(
          "alpha_func", "alpha_func", [](const R& r) { return r.alpha_func; }, blending),
      field<R>(
          "alpha_src_factor", "alpha_src_factor", [](const R& r) { return r.alpha_src_factor; }, blending),
      field<R>(
          "alpha_dst_factor", "alpha_dst_factor", [](const R& r) { return r.alpha_dst_factor; }, blending),
      field<R>("colormask", "colormask", [](const R& r) { return unsigned(r.colormask); }),
  };
};

template <>
struct record_fields<pipe_blend_state> {
  using R = pipe_blend_state;
  static constexpr bool logicop(const R& r) { return r.logicop_enable; }
  // The exact opposite of logicop, so the text shows either logicop_func or the blend members.
  // With a logic op enabled, the whole rt list is hidden, and the colour masks inside it too.
  static constexpr bool blending(const R& r) { return !r.logicop_enable; }
  static constexpr const char* name = "pipe_blend_state";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(R, dither),
      BRELIND_FIELD(R, alpha_to_coverage),
      BRELIND_FIELD(R, alpha_to_one),
      field<R>("max_rt", "max_rt", [](const R& r) { return unsigned(r.max_rt); }),
      BRELIND_FIELD(R, logicop_enable),
      field<R>(
          "logicop_func", "logicop_func", [](const R& r) { return r.logicop_func; }, logicop),
      field<R>(
          "independent_blend_enable", "independent_blend_enable", [](const R& r) { return r.independent_blend_enable; },
          blending),
      // Without independent blending the first target's state holds for all.
      field<R>(
          "rt", "rt",
          [](const R& r) {
            // max_rt is the index of the last target, not a count, hence the added one: with
            // independent blending, max_rt = 2 gives three entries, and max_rt = 0 gives one. The
            // clamp matters because asking first() for more elements than the span holds is
            // undefined behaviour.
            return std::span(r.rt).first(
                r.independent_blend_enable ? std::min<size_t>(r.max_rt + 1u, PIPE_MAX_COLOR_BUFS) : 1);
          },
          blending),
  };
};

template <>
struct record_fields<pipe_blend_color> {
  static constexpr const char* name = "pipe_blend_color";
  static constexpr auto fields = std::tuple{BRELIND_ARRAY_FIELD(pipe_blend_color, color)};
};

template <>
struct record_fields<pipe_stencil_ref> {
  static constexpr const char* name = "pipe_stencil_ref";
  static constexpr auto fields = std::tuple{field<pipe_stencil_ref>(
      "ref_value", "ref_value", [](const pipe_stencil_ref& r) { return std::span(r.ref_value); })};
};

// nr_cbufs does not shorten the list: cbufs is printed over its full declared length, so slots
// past the count appear too. zsbuf prints as an address or NULL; the surface behind it needs its
// own dump_record call.
template <>
struct record_fields<pipe_framebuffer_state> {
  using R = pipe_framebuffer_state;
  static constexpr const char* name = "pipe_framebuffer_state";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(R, width),    BRELIND_FIELD(R, height),      BRELIND_FIELD(R, samples),   BRELIND_FIELD(R, layers),
      BRELIND_FIELD(R, nr_cbufs), BRELIND_ARRAY_FIELD(R, cbufs), BRELIND_REF_FIELD(R, zsbuf),
  };
};

// compare_func is printed whatever compare_mode says, and the cast makes the mode a number. The
// border colour is read through its f member only, which the text label states and the trace name
// does not.
template <>
struct record_fields<pipe_sampler_state> {
  using R = pipe_sampler_state;
  static constexpr const char* name = "pipe_sampler_state";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(R, wrap_s),
      BRELIND_FIELD(R, wrap_t),
      BRELIND_FIELD(R, wrap_r),
      BRELIND_FIELD(R, min_img_filter),
      BRELIND_FIELD(R, min_mip_filter),
      BRELIND_FIELD(R, mag_img_filter),
      field<R>("compare_mode", "compare_mode", [](const R& r) { return unsigned(r.compare_mode); }),
      BRELIND_FIELD(R, compare_func),
      BRELIND_FIELD(R, unnormalized_coords),
      BRELIND_FIELD(R, max_anisotropy),
      BRELIND_FIELD(R, seamless_cube_map),
      BRELIND_FIELD(R, lod_bias),
      BRELIND_FIELD(R, min_lod),
      BRELIND_FIELD(R, max_lod),
      field<R>("border_color", "border_color.f", [](const R& r) { return std::span(r.border_color.f); }),
  };
};

// texture prints as an address, so the format, width and height shown here are the surface's own
// and not the resource's.
template <>
struct record_fields<pipe_surface> {
  using R = pipe_surface;
  static constexpr const char* name = "pipe_surface";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(R, format),
      BRELIND_FIELD(R, width),
      BRELIND_FIELD(R, height),
      BRELIND_REF_FIELD(R, texture),
      field<R>("u.tex.level", "u.tex.level", [](const R& r) { return r.u.tex.level; }),
      field<R>("u.tex.first_layer", "u.tex.first_layer", [](const R& r) { return r.u.tex.first_layer; }),
      field<R>("u.tex.last_layer", "u.tex.last_layer", [](const R& r) { return r.u.tex.last_layer; }),
  };
};

template <>
struct record_fields<pipe_image_view> {
  using R = pipe_image_view;
  // The null test has to come first, because the target is read through the resource. It also
  // means that on_texture is not the opposite of on_buffer: without a resource both are false, and
  // the text shows just resource = NULL and the format.
  static constexpr bool on_buffer(const R& r) { return r.resource && r.resource->target == PIPE_BUFFER; }
  static constexpr bool on_texture(const R& r) { return r.resource && r.resource->target != PIPE_BUFFER; }
  static constexpr const char* name = "pipe_image_view";
  static constexpr auto fields = std::tuple{
      BRELIND_REF_FIELD(R, resource),
      BRELIND_FIELD(R, format),
      field<R>(
          "u.tex.single_layer_view", "u.tex.single_layer_view", [](const R& r) { return r.u.tex.single_layer_view; },
          on_texture),
      field<R>(
          "u.tex.first_layer", "u.tex.first_layer", [](const R& r) { return r.u.tex.first_layer; }, on_texture),
      field<R>(
          "u.tex.last_layer", "u.tex.last_layer", [](const R& r) { return r.u.tex.last_layer; }, on_texture),
      field<R>(
          "u.tex.level", "u.tex.level", [](const R& r) { return r.u.tex.level; }, on_texture),
      field<R>(
          "u.buf.offset", "u.buf.offset", [](const R& r) { return r.u.buf.offset; }, on_buffer),
      field<R>(
          "u.buf.size", "u.buf.size", [](const R& r) { return r.u.buf.size; }, on_buffer),
  };
};

template <>
struct record_fields<pipe_shader_buffer> {
  static constexpr const char* name = "pipe_shader_buffer";
  static constexpr auto fields = std::tuple{
      BRELIND_REF_FIELD(pipe_shader_buffer, buffer),
      BRELIND_FIELD(pipe_shader_buffer, buffer_offset),
      BRELIND_FIELD(pipe_shader_buffer, buffer_size),
  };
};

template <>
struct record_fields<pipe_sampler_view> {
  using R = pipe_sampler_view;
  // Decided by the view's own target, so no resource is touched and exactly one of the two
  // conditions holds, even when texture is null. The u members of the other kind are left out of
  // the text.
  static constexpr bool on_buffer(const R& r) { return r.target == PIPE_BUFFER; }
  static constexpr bool on_texture(const R& r) { return r.target != PIPE_BUFFER; }
  static constexpr const char* name = "pipe_sampler_view";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(R, target),
      BRELIND_FIELD(R, format),
      BRELIND_REF_FIELD(R, texture),
      field<R>(
          "u.tex.first_layer", "u.tex.first_layer", [](const R& r) { return r.u.tex.first_layer; }, on_texture),
      field<R>(
          "u.tex.last_layer", "u.tex.last_layer", [](const R& r) { return r.u.tex.last_layer; }, on_texture),
      field<R>(
          "u.tex.first_level", "u.tex.first_level", [](const R& r) { return r.u.tex.first_level; }, on_texture),
      field<R>(
          "u.tex.last_level", "u.tex.last_level", [](const R& r) { return r.u.tex.last_level; }, on_texture),
      field<R>(
          "u.buf.offset", "u.buf.offset", [](const R& r) { return r.u.buf.offset; }, on_buffer),
      field<R>(
          "u.buf.size", "u.buf.size", [](const R& r) { return r.u.buf.size; }, on_buffer),
      field<R>("swizzle_r", "swizzle_r", [](const R& r) { return unsigned(r.swizzle_r); }),
      field<R>("swizzle_g", "swizzle_g", [](const R& r) { return unsigned(r.swizzle_g); }),
      field<R>("swizzle_b", "swizzle_b", [](const R& r) { return unsigned(r.swizzle_b); }),
      field<R>("swizzle_a", "swizzle_a", [](const R& r) { return unsigned(r.swizzle_a); }),
  };
};

// The text shows both possible sources, and a null one reads NULL. Only the address of user memory
// is printed; its contents are not read.
template <>
struct record_fields<pipe_constant_buffer> {
  static constexpr const char* name = "pipe_constant_buffer";
  static constexpr auto fields = std::tuple{
      BRELIND_REF_FIELD(pipe_constant_buffer, buffer),
      BRELIND_FIELD(pipe_constant_buffer, buffer_offset),
      BRELIND_FIELD(pipe_constant_buffer, buffer_size),
      // The trace does not write the user-memory pointer.
      field<pipe_constant_buffer>(nullptr, "user_buffer", [](const pipe_constant_buffer& r) { return r.user_buffer; }),
  };
};

// The flag is listed first because the pointer below carries the label buffer.resource in either
// case; only is_user_buffer tells the reader which kind of memory it points to. The same flag
// picks the member to read, so the two cannot disagree.
template <>
struct record_fields<pipe_vertex_buffer> {
  using R = pipe_vertex_buffer;
  static constexpr const char* name = "pipe_vertex_buffer";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(R, is_user_buffer),
      BRELIND_FIELD(R, buffer_offset),
      // Written as one pointer, to the buffer or the user memory.
      field<R>("buffer.resource", "buffer.resource",
               [](const R& r) { return r.is_user_buffer ? r.buffer.user : r.buffer.resource.get(); }),
  };
};

template <>
struct record_fields<pipe_vertex_element> {
  using R = pipe_vertex_element;
  static constexpr const char* name = "pipe_vertex_element";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(R, src_offset), BRELIND_FIELD(R, instance_divisor), BRELIND_FIELD(R, vertex_buffer_index),
      BRELIND_FIELD(R, src_format), BRELIND_FIELD(R, src_stride),
  };
};

// The name carries a pipe_ prefix that the C++ type lacks.
template <>
struct record_fields<stream_output_target> {
  static constexpr const char* name = "pipe_stream_output_target";
  static constexpr auto fields = std::tuple{
      BRELIND_REF_FIELD(stream_output_target, buffer),
      BRELIND_FIELD(stream_output_target, buffer_offset),
      BRELIND_FIELD(stream_output_target, buffer_size),
  };
};

template <>
struct record_fields<pipe_draw_info> {
  using R = pipe_draw_info;
  static constexpr bool restarts(const R& r) { return r.primitive_restart; }
  // Both index conditions also need a nonzero index_size, so a draw without indices shows neither
  // pointer. With index_size = 2 and has_user_indices = 0, the text shows index.resource and
  // leaves out index.user. The trace ignores these conditions and takes the single combined entry
  // at the end of the list.
  static constexpr bool user_indices(const R& r) { return r.index_size && r.has_user_indices; }
  static constexpr bool buffer_indices(const R& r) { return r.index_size && !r.has_user_indices; }
  static constexpr const char* name = "pipe_draw_info";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(R, index_size),
      field<R>("has_user_indices", "has_user_indices", [](const R& r) { return unsigned(r.has_user_indices); }),
      BRELIND_FIELD(R, mode),
      BRELIND_FIELD(R, start_instance),
      BRELIND_FIELD(R, instance_count),
      BRELIND_FIELD(R, min_index),
      BRELIND_FIELD(R, max_index),
      field<R>("primitive_restart", "primitive_restart", [](const R& r) { return bool(r.primitive_restart); }),
      field<R>(
          "restart_index", "restart_index", [](const R& r) { return r.restart_index; }, restarts),
      field<R>(
          nullptr, "index.user", [](const R& r) { return r.index.user; }, user_indices),
      field<R>(
          nullptr, "index.resource", [](const R& r) { return r.index.resource.get(); }, buffer_indices),
      // The trace writes the indices as one pointer, to the buffer or the user memory.
      field<R>("index.resource", nullptr,
               [](const R& r) { return r.has_user_indices ? r.index.user : r.index.resource.get(); }),
  };
};

// index_bias keeps its own type, so a signed bias prints with its minus sign.
template <>
struct record_fields<pipe_draw_start_count_bias> {
  static constexpr const char* name = "pipe_draw_start_count_bias";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(pipe_draw_start_count_bias, start),
      BRELIND_FIELD(pipe_draw_start_count_bias, count),
      BRELIND_FIELD(pipe_draw_start_count_bias, index_bias),
  };
};

// The three counted members print as addresses, with NULL for those not set. state_text.cpp has no
// INSTANTIATE line for this record, so calling dump_record on it from another file needs one added
// there.
template <>
struct record_fields<pipe_draw_indirect_info> {
  using R = pipe_draw_indirect_info;
  static constexpr const char* name = "pipe_draw_indirect_info";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(R, offset),
      BRELIND_FIELD(R, stride),
      BRELIND_FIELD(R, draw_count),
      BRELIND_FIELD(R, indirect_draw_count_offset),
      BRELIND_REF_FIELD(R, buffer),
      BRELIND_REF_FIELD(R, indirect_draw_count),
      BRELIND_REF_FIELD(R, count_from_stream_output),
  };
};

// The cast prints the mode as a number, whereas the mode of pipe_draw_info goes through its
// declared type.
template <>
struct record_fields<pipe_draw_vertex_state_info> {
  using R = pipe_draw_vertex_state_info;
  static constexpr const char* name = "pipe_draw_vertex_state_info";
  static constexpr auto fields = std::tuple{
      field<R>("mode", "mode", [](const R& r) { return unsigned(r.mode); }),
  };
};

// variable_shared_mem goes to the trace alone and work_dim to the text alone. block and grid are
// printed in full, whatever work_dim is.
template <>
struct record_fields<pipe_grid_info> {
  using R = pipe_grid_info;
  static constexpr const char* name = "pipe_grid_info";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(R, pc),
      BRELIND_FIELD(R, input),
      field<R>("variable_shared_mem", nullptr, [](const R& r) { return r.variable_shared_mem; }),
      field<R>(nullptr, "work_dim", [](const R& r) { return r.work_dim; }),
      BRELIND_ARRAY_FIELD(R, block),
      BRELIND_ARRAY_FIELD(R, grid),
      BRELIND_REF_FIELD(R, indirect),
      BRELIND_FIELD(R, indirect_offset),
  };
};

// usage is converted to pipe_map_flags so that the text spells out the flags through
// dump_map_flags, unlike the usage of pipe_resource, which is a number. The box is held by value
// and prints as a nested record.
template <>
struct record_fields<pipe_transfer> {
  using R = pipe_transfer;
  static constexpr const char* name = "pipe_transfer";
  static constexpr auto fields = std::tuple{
      BRELIND_REF_FIELD(R, resource),
      BRELIND_FIELD(R, level),
      field<R>("usage", "usage", [](const R& r) { return pipe_map_flags(r.usage); }),
      BRELIND_FIELD(R, box),
      BRELIND_FIELD(R, stride),
      BRELIND_FIELD(R, layer_stride),
  };
};

// This record and those after it have tables but no INSTANTIATE line in state_text.cpp, so the
// tables alone do not make dump_record available to other files.
template <>
struct record_fields<pipe_video_codec> {
  using R = pipe_video_codec;
  static constexpr const char* name = "pipe_video_codec";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(R, profile),        BRELIND_FIELD(R, level),
      BRELIND_FIELD(R, entrypoint),     BRELIND_FIELD(R, chroma_format),
      BRELIND_FIELD(R, width),          BRELIND_FIELD(R, height),
      BRELIND_FIELD(R, max_references), BRELIND_FIELD(R, expect_chunked_decode),
  };
};

template <>
struct record_fields<pipe_video_buffer> {
  using R = pipe_video_buffer;
  static constexpr const char* name = "pipe_video_buffer";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(R, buffer_format), BRELIND_FIELD(R, width), BRELIND_FIELD(R, height),
      BRELIND_FIELD(R, interlaced),    BRELIND_FIELD(R, bind),
  };
};

template <>
struct record_fields<pipe_picture_desc> {
  static constexpr const char* name = "pipe_picture_desc";
  static constexpr auto fields =
      std::tuple{BRELIND_FIELD(pipe_picture_desc, profile), BRELIND_FIELD(pipe_picture_desc, entrypoint)};
};

template <>
struct record_fields<pipe_vpp_desc> {
  static constexpr const char* name = "pipe_vpp_desc";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(pipe_vpp_desc, orientation),
      BRELIND_FIELD(pipe_vpp_desc, blend_mode),
      BRELIND_FIELD(pipe_vpp_desc, global_alpha),
  };
};

// Values are passed on unscaled and without units.
template <>
struct record_fields<pipe_memory_info> {
  using R = pipe_memory_info;
  static constexpr const char* name = "pipe_memory_info";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(R, total_device_memory),   BRELIND_FIELD(R, avail_device_memory),
      BRELIND_FIELD(R, total_staging_memory),  BRELIND_FIELD(R, avail_staging_memory),
      BRELIND_FIELD(R, device_memory_evicted), BRELIND_FIELD(R, nr_device_memory_evictions),
  };
};

template <>
struct record_fields<pipe_compute_state_object_info> {
  using R = pipe_compute_state_object_info;
  static constexpr const char* name = "pipe_compute_state_object_info";
  static constexpr auto fields = std::tuple{
      BRELIND_FIELD(R, max_threads),
      BRELIND_FIELD(R, preferred_simd_size),
      BRELIND_FIELD(R, simd_sizes),
      BRELIND_FIELD(R, private_memory),
  };
};

#undef BRELIND_FIELD
#undef BRELIND_ARRAY_FIELD

// Calls `visit(field)` for each member of a listed record, in order.
template <listed_record Record, class Visit>
constexpr void for_each_field(Visit&& visit) {
  // The comma fold runs left to right, so output follows the order of the list. Each entry has its
  // own type, so the visitor must be generic; it is called once per member as an lvalue, which is
  // why it is not forwarded.
  std::apply([&](const auto&... fields) { (visit(fields), ...); }, record_fields<Record>::fields);
}

}  // namespace brelind
