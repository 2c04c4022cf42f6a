// Keeping, measuring and filling in the records of the driver interface, with their references counted.
#pragma once

#include <array>
#include <span>
#include <utility>

#include "pipe/interface/context.h"
#include "util/numeric/bits.h"

namespace brelind {

// The whole of a level; layers, cube faces and slices all count along z.
pipe_box util_level_box(const pipe_resource& resource, unsigned level);
bool util_box_inside_resource(const pipe_resource& resource, const pipe_box& box, unsigned level);
// A texture whose level 0 has no texel in its rows or its columns, which no driver makes: a caller that could not
// describe a size leaves it 0. Buffers are never empty here.
bool util_texture_is_empty(const pipe_resource& resource);

// A framebuffer state whose colour slots beyond nr_cbufs are null, so that it holds no surface that it does not use.
class held_framebuffer {
 public:
  held_framebuffer() = default;
  held_framebuffer(const pipe_framebuffer_state& state) { *this = state; }

  held_framebuffer& operator=(const pipe_framebuffer_state& state);
  // Colour slots beyond nr_cbufs are not compared; in the held state they are null.
  bool operator==(const pipe_framebuffer_state& state) const;

  const pipe_framebuffer_state& operator*() const { return state_; }
  const pipe_framebuffer_state* operator->() const { return &state_; }

 private:
  pipe_framebuffer_state state_{};
};

unsigned util_framebuffer_layer_count(const pipe_framebuffer_state& framebuffer);
// At least 1.
unsigned util_framebuffer_sample_count(const pipe_framebuffer_state& framebuffer);

// Rearranges programmed sample locations for a framebuffer whose y axis is inverted.
void util_flip_sample_locations(pipe_screen& screen, unsigned framebuffer_height, unsigned samples,
                                std::span<uint8_t> locations);

// The vertex buffers that are bound from slot 0 on, up to the last slot that holds a buffer or user memory.
class held_vertex_buffers {
 public:
  void assign(std::span<const pipe_vertex_buffer> buffers);

  std::span<const pipe_vertex_buffer> operator*() const { return {buffers_, count_}; }

 private:
  pipe_vertex_buffer buffers_[PIPE_MAX_ATTRIBS]{};
  unsigned count_ = 0;
};

// The stream-output targets that are bound from slot 0 on, with references to them.
class held_stream_outputs {
 public:
  // The offsets with which binding the targets again resumes them where they stopped.
  static constexpr uint32_t append_offsets[PIPE_MAX_SO_BUFFERS] = {
      PIPE_STREAM_OUTPUT_APPEND, PIPE_STREAM_OUTPUT_APPEND, PIPE_STREAM_OUTPUT_APPEND, PIPE_STREAM_OUTPUT_APPEND};

  void assign(std::span<stream_output_target* const> targets, vorl_prim prim);

  std::span<stream_output_target* const> operator*() const { return {targets_, count_}; }
  std::span<const uint32_t> resume_offsets() const { return {append_offsets, count_}; }
  vorl_prim prim() const { return prim_; }

 private:
  stream_output_target* targets_[PIPE_MAX_SO_BUFFERS] = {};  // those that the references below keep
  std::array<ref<stream_output_target>, PIPE_MAX_SO_BUFFERS> held_;
  unsigned count_ = 0;
  vorl_prim prim_{};
};

// Rewrites 64-bit integer elements as 32-bit ones, two for a dual-slot element. The result may lie in `scratch`.
std::span<const pipe_vertex_element> util_split_64bit_vertex_elements(
    std::span<const pipe_vertex_element> elements, std::span<pipe_vertex_element, 2 * PIPE_MAX_ATTRIBS> scratch);

// A view of every level and layer.
pipe_sampler_view util_sampler_view_template(const pipe_resource& resource, pipe_format format);
pipe_surface util_surface_template(pipe_format format, unsigned level = 0, unsigned first_layer = 0,
                                   unsigned layer_count = 1);

// The viewport that covers a target, with depth from 0 to 1.
pipe_viewport_state util_viewport_for_size(float width, float height, bool invert_y);

// The pipe_channel_mask of everything that the format stores.
uint32_t util_format_channel_mask(pipe_format format);

}  // namespace brelind
