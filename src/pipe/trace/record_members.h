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

// The primary template is declared but never defined, so for a record without a specialisation the
// requirement fails and the concept is false instead of a compile error. A specialisation has to
// be visible before the concept is first asked about its record.
template <class Record>
concept has_trace_members = requires { trace_members<Record>::fields; };

// The stringised member is the trace name, so renaming a member of the record would rename it in
// the file too. The lambda returns by value: a bit-field comes out as a plain value, but a
// built-in array would come out as a bare pointer, which is why lists below are written by hand
// with std::span.
#define BRELIND_TRACE_MEMBER(record, member) field<record>(#member, nullptr, [](const record& r) { return r.member; })
// A member that the format writes as an unsigned number, whatever the field's type.
#define BRELIND_TRACE_UINT(record, member) \
  field<record>(#member, nullptr, [](const record& r) { return unsigned(r.member); })

template <>
struct trace_members<pipe_rasterizer_state> {
  using R = pipe_rasterizer_state;
  // Entry order is output order, so moving a line here changes the file. The winding, cull and
  // fill members go out as numbers, while sprite_coord_mode is reduced to a flag: zero gives false
  // and any other value true.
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
  // The stencil states go through a span, so they are written as a list, and each element then has
  // its own member list in the pipe_stencil_state specialisation below.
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
  // logicop_func keeps its own type here while advanced_blend_func is turned into a number; the
  // two macros are not interchangeable, since the choice decides how the value appears in the
  // file.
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
                 // max_rt is the index of the last target, hence the added one: with independent
                 // blending a max_rt of 3 writes four entries, without it one entry is written
                 // whatever max_rt says. The clamp to PIPE_MAX_COLOR_BUFS bounds the length passed
                 // to first(), which must not exceed the span. The span points into the record and
                 // is valid only as long as the record is.
                 return std::span(r.rt).first(
                     r.independent_blend_enable ? std::min<size_t>(r.max_rt + 1u, PIPE_MAX_COLOR_BUFS) : 1);
               }),
  };
};

template <>
struct trace_members<pipe_vertex_element> {
  using R = pipe_vertex_element;
  // The buffer index is the one member forced to a number; src_format keeps its type, so it is
  // written as a format.
  static constexpr auto fields = std::tuple{
      BRELIND_TRACE_MEMBER(R, src_offset),       BRELIND_TRACE_UINT(R, vertex_buffer_index),
      BRELIND_TRACE_MEMBER(R, instance_divisor), BRELIND_TRACE_MEMBER(R, dual_slot),
      BRELIND_TRACE_MEMBER(R, src_format),       BRELIND_TRACE_MEMBER(R, src_stride),
  };
};

template <>
struct trace_members<pipe_stencil_state> {
  using R = pipe_stencil_state;
  // Used for each element of the depth-stencil-alpha record's stencil list. The compare function
  // and the three operations are numbers, the masks keep their own type.
  static constexpr auto fields = std::tuple{
      BRELIND_TRACE_MEMBER(R, enabled),   BRELIND_TRACE_UINT(R, func),     BRELIND_TRACE_UINT(R, fail_op),
      BRELIND_TRACE_UINT(R, zpass_op),    BRELIND_TRACE_UINT(R, zfail_op), BRELIND_TRACE_MEMBER(R, valuemask),
      BRELIND_TRACE_MEMBER(R, writemask),
  };
};

template <>
struct trace_members<pipe_sampler_state> {
  using R = pipe_sampler_state;
  // The wrap, filter and compare members are numbers, but border_color_format keeps its type. The
  // border colour is always read through the same member, whatever border_color_format says, and
  // its trace name spells out the path to that member.
  static constexpr auto fields = std::tuple{
      BRELIND_TRACE_UINT(R, wrap_s),
      BRELIND_TRACE_UINT(R, wrap_t),
      BRELIND_TRACE_UINT(R, wrap_r),
      BRELIND_TRACE_UINT(R, min_img_filter),
      BRELIND_TRACE_UINT(R, min_mip_filter),
      BRELIND_TRACE_UINT(R, mag_img_filter),
      BRELIND_TRACE_UINT(R, compare_mode),
      BRELIND_TRACE_UINT(R, compare_func),
      BRELIND_TRACE_MEMBER(R, unnormalized_coords),
      BRELIND_TRACE_MEMBER(R, max_anisotropy),
      BRELIND_TRACE_MEMBER(R, seamless_cube_map),
      BRELIND_TRACE_MEMBER(R, lod_bias),
      BRELIND_TRACE_MEMBER(R, min_lod),
      BRELIND_TRACE_MEMBER(R, max_lod),
      field<R>("border_color.f", nullptr, [](const R& r) { return std::span(r.border_color.f); }),
      BRELIND_TRACE_MEMBER(R, border_color_format),
  };
};

template <>
struct trace_members<pipe_draw_info> {
  using R = pipe_draw_info;
  // has_user_indices is written as 0 or 1, but primitive_restart as a boolean. The last entry
  // keeps the name index.resource in both cases: with has_user_indices set it holds index.user,
  // otherwise the resource's address, so a reader must look at has_user_indices to tell which it
  // is.
  static constexpr auto fields = std::tuple{
      BRELIND_TRACE_MEMBER(R, index_size),
      BRELIND_TRACE_UINT(R, has_user_indices),
      BRELIND_TRACE_UINT(R, mode),
      BRELIND_TRACE_MEMBER(R, start_instance),
      BRELIND_TRACE_MEMBER(R, instance_count),
      BRELIND_TRACE_MEMBER(R, min_index),
      BRELIND_TRACE_MEMBER(R, max_index),
      field<R>("primitive_restart", nullptr, [](const R& r) { return bool(r.primitive_restart); }),
      BRELIND_TRACE_MEMBER(R, restart_index),
      // One pointer, to the buffer or to the user memory.
      field<R>("index.resource", nullptr,
               [](const R& r) { return r.has_user_indices ? r.index.user : r.index.resource.get(); }),
  };
};

template <>
struct trace_members<pipe_draw_vertex_state_info> {
  using R = pipe_draw_vertex_state_info;
  static constexpr auto fields = std::tuple{
      BRELIND_TRACE_UINT(R, mode),
      // The driver borrows the vertex state and takes no reference over.
      field<R>("take_vertex_state_ownership", nullptr, [](const R&) { return 0u; }),
  };
};

// The names that the trace gives the chroma formats of a codec template.
enum class trace_chroma_format : unsigned {};

// The enum has no enumerators but a fixed underlying type, so it can hold any unsigned value;
// being a type of its own, it selects this overload and leaves the naming of other enums alone.
constexpr const char* pipe_enum_name(trace_chroma_format format) {
  // The numbering has a gap: 1 gives the 420 name and 5 the NONE name, while 4 and anything above
  // 5 fall to the default.
  switch (unsigned(format)) {
    case 0: return "PIPE_VIDEO_CHROMA_FORMAT_400";
    case 1: return "PIPE_VIDEO_CHROMA_FORMAT_420";
    case 2: return "PIPE_VIDEO_CHROMA_FORMAT_422";
    case 3: return "PIPE_VIDEO_CHROMA_FORMAT_444";
    case 5: return "PIPE_VIDEO_CHROMA_FORMAT_NONE";
    // The escapes stand for plain question marks, so the name ends in three of them; they keep
    // adjacent question marks out of the source, where older language standards look for
    // trigraphs.
    default: return "PIPE_VIDEO_CHROMA_FORMAT_?\?\?";
  }
}

template <>
struct trace_members<pipe_video_codec> {
  using R = pipe_video_codec;
  // chroma_format is cast to trace_chroma_format so that it gets the names above instead of those
  // of its own type.
  static constexpr auto fields = std::tuple{
      BRELIND_TRACE_MEMBER(R, profile),
      BRELIND_TRACE_MEMBER(R, level),
      BRELIND_TRACE_MEMBER(R, entrypoint),
      field<R>("chroma_format", nullptr, [](const R& r) { return trace_chroma_format(r.chroma_format); }),
      BRELIND_TRACE_MEMBER(R, width),
      BRELIND_TRACE_MEMBER(R, height),
      BRELIND_TRACE_MEMBER(R, max_references),
      BRELIND_TRACE_MEMBER(R, expect_chunked_decode),
  };
};

template <>
struct trace_members<pipe_picture_desc> {
  using R = pipe_picture_desc;
  // The trace name has an underscore that the member lacks, so the macro cannot make it. The codec
  // record above writes the same member name without one; the two spellings must stay different.
  static constexpr auto fields = std::tuple{
      BRELIND_TRACE_MEMBER(R, profile),
      field<R>("entry_point", nullptr, [](const R& r) { return r.entrypoint; }),
  };
};

// The blend of a processing step, which the format writes as a record of its own.
struct trace_vpp_blend {
  // The vpp list below fills this struct by position, so the order of the two members matters.
  pipe_video_vpp_blend_mode mode;
  float global_alpha;
};

// This type exists for the trace only and has no shared list that trace_members could replace, so
// it specialises record_fields itself, which also supplies the record's name.
template <>
struct record_fields<trace_vpp_blend> {
  // The name written to the file, which differs from the name of the struct.
  static constexpr const char* name = "pipe_vpp_blend";
  static constexpr auto fields = std::tuple{
      field<trace_vpp_blend>("mode", nullptr, [](const trace_vpp_blend& r) { return r.mode; }),
      field<trace_vpp_blend>("global_alpha", nullptr, [](const trace_vpp_blend& r) { return r.global_alpha; }),
  };
};

template <>
struct trace_members<pipe_vpp_desc> {
  using R = pipe_vpp_desc;
  // Two flat members of the description are gathered into one nested record. It is built afresh
  // and returned by value, so nothing refers to a temporary.
  static constexpr auto fields = std::tuple{
      BRELIND_TRACE_MEMBER(R, orientation),
      field<R>("blend", nullptr, [](const R& r) { return trace_vpp_blend{r.blend_mode, r.global_alpha}; }),
  };
};

// Window-system handles appear in the trace alone, not in the state text.
template <>
struct record_fields<winsys_handle> {
  using R = winsys_handle;
  // Unlike a trace_members list, this one has to supply the record name as well. It serves the
  // handle that resource_get_handle writes out, whose layout takes it after the call.
  static constexpr const char* name = "winsys_handle";
  // The type is a number; the other members keep their own types.
  static constexpr auto fields = std::tuple{
      BRELIND_TRACE_UINT(R, type),     BRELIND_TRACE_MEMBER(R, layer),    BRELIND_TRACE_MEMBER(R, plane),
      BRELIND_TRACE_MEMBER(R, handle), BRELIND_TRACE_MEMBER(R, stride),   BRELIND_TRACE_MEMBER(R, offset),
      BRELIND_TRACE_MEMBER(R, format), BRELIND_TRACE_MEMBER(R, modifier), BRELIND_TRACE_MEMBER(R, size),
  };
};

#undef BRELIND_TRACE_UINT
#undef BRELIND_TRACE_MEMBER

}  // namespace brelind
