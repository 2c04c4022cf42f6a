// The trace file's own member lists for the records whose members or order differ from the shared field lists of
// pipe/dump: other tools read these records, so they follow the file format member by member. A record without a
// list here is written through its shared fields.
#pragma once

#include <algorithm>
#include <span>
#include <tuple>

#include "pipe/dump/record_fields.h"

namespace brelind {

// Specialised with `fields`, a tuple of record_field whose trace names are written in order.
template <class Record>
struct trace_members;

template <class Record>
concept has_trace_members = requires { trace_members<Record>::fields; };

#define BRELIND_TRACE_MEMBER(record, member) field<record>(#member, nullptr, [](const record& r) { return r.member; })
// A member that the format writes as an unsigned number, whatever the field's type.
#define BRELIND_TRACE_UINT(record, member) \
  field<record>(#member, nullptr, [](const record& r) { return unsigned(r.member); })

template <>
struct trace_members<pipe_rasterizer_state> {
  using R = pipe_rasterizer_state;
  static constexpr auto fields = std::tuple{
      BRELIND_TRACE_MEMBER(R, flatshade),
      BRELIND_TRACE_MEMBER(R, light_twoside),
      BRELIND_TRACE_MEMBER(R, clamp_vertex_color),
      BRELIND_TRACE_MEMBER(R, clamp_fragment_color),
      BRELIND_TRACE_UINT(R, front_ccw),
      BRELIND_TRACE_UINT(R, cull_face),
      BRELIND_TRACE_UINT(R, fill_front),
      BRELIND_TRACE_UINT(R, fill_back),
      BRELIND_TRACE_MEMBER(R, offset_point),
      BRELIND_TRACE_MEMBER(R, offset_line),
      BRELIND_TRACE_MEMBER(R, offset_tri),
      BRELIND_TRACE_MEMBER(R, scissor),
      BRELIND_TRACE_MEMBER(R, poly_smooth),
      BRELIND_TRACE_MEMBER(R, poly_stipple_enable),
      BRELIND_TRACE_MEMBER(R, point_smooth),
      field<R>("sprite_coord_mode", nullptr, [](const R& r) { return bool(r.sprite_coord_mode); }),
      BRELIND_TRACE_MEMBER(R, point_quad_rasterization),
      BRELIND_TRACE_MEMBER(R, point_size_per_vertex),
      BRELIND_TRACE_MEMBER(R, multisample),
      BRELIND_TRACE_MEMBER(R, no_ms_sample_mask_out),
      BRELIND_TRACE_MEMBER(R, force_persample_interp),
      BRELIND_TRACE_MEMBER(R, line_smooth),
      BRELIND_TRACE_MEMBER(R, line_rectangular),
      BRELIND_TRACE_MEMBER(R, line_stipple_enable),
      BRELIND_TRACE_MEMBER(R, line_last_pixel),
      BRELIND_TRACE_MEMBER(R, flatshade_first),
      BRELIND_TRACE_MEMBER(R, half_pixel_center),
      BRELIND_TRACE_MEMBER(R, bottom_edge_rule),
      BRELIND_TRACE_MEMBER(R, rasterizer_discard),
      BRELIND_TRACE_MEMBER(R, depth_clamp),
      BRELIND_TRACE_MEMBER(R, depth_clip_near),
      BRELIND_TRACE_MEMBER(R, depth_clip_far),
      BRELIND_TRACE_MEMBER(R, clip_halfz),
      BRELIND_TRACE_UINT(R, clip_plane_enable),
      BRELIND_TRACE_UINT(R, line_stipple_factor),
      BRELIND_TRACE_UINT(R, line_stipple_pattern),
      BRELIND_TRACE_UINT(R, sprite_coord_enable),
      BRELIND_TRACE_MEMBER(R, line_width),
      BRELIND_TRACE_MEMBER(R, point_size),
      BRELIND_TRACE_MEMBER(R, offset_units),
      BRELIND_TRACE_MEMBER(R, offset_scale),
      BRELIND_TRACE_MEMBER(R, offset_clamp),
  };
};

template <>
struct trace_members<pipe_depth_stencil_alpha_state> {
  using R = pipe_depth_stencil_alpha_state;
  static constexpr auto fields = std::tuple{
      BRELIND_TRACE_MEMBER(R, depth_enabled),
      BRELIND_TRACE_MEMBER(R, depth_writemask),
      BRELIND_TRACE_UINT(R, depth_func),
      field<R>("stencil", nullptr, [](const R& r) { return std::span(r.stencil); }),
      BRELIND_TRACE_MEMBER(R, alpha_enabled),
      BRELIND_TRACE_UINT(R, alpha_func),
      BRELIND_TRACE_MEMBER(R, alpha_ref_value),
  };
};

template <>
struct trace_members<pipe_blend_state> {
  using R = pipe_blend_state;
  static constexpr auto fields = std::tuple{
      BRELIND_TRACE_MEMBER(R, independent_blend_enable),
      BRELIND_TRACE_MEMBER(R, logicop_enable),
      BRELIND_TRACE_MEMBER(R, logicop_func),
      BRELIND_TRACE_MEMBER(R, dither),
      BRELIND_TRACE_MEMBER(R, alpha_to_coverage),
      BRELIND_TRACE_MEMBER(R, alpha_to_coverage_dither),
      BRELIND_TRACE_MEMBER(R, alpha_to_one),
      BRELIND_TRACE_UINT(R, max_rt),
      BRELIND_TRACE_UINT(R, advanced_blend_func),
      // Without independent blending the first target's state holds for all.
      field<R>("rt", nullptr,
               [](const R& r) {
                 return std::span(r.rt).first(
                     r.independent_blend_enable ? std::min<size_t>(r.max_rt + 1u, PIPE_MAX_COLOR_BUFS) : 1);
               }),
  };
};

template <>
struct trace_members<pipe_vertex_element> {
  using R = pipe_vertex_element;
  static constexpr auto fields = std::tuple{
      BRELIND_TRACE_MEMBER(R, src_offset),       BRELIND_TRACE_UINT(R, vertex_buffer_index),
      BRELIND_TRACE_MEMBER(R, instance_divisor), BRELIND_TRACE_MEMBER(R, dual_slot),
      BRELIND_TRACE_MEMBER(R, src_format),       BRELIND_TRACE_MEMBER(R, src_stride),
  };
};

#undef BRELIND_TRACE_UINT
#undef BRELIND_TRACE_MEMBER

}  // namespace brelind
