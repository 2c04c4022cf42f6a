// Stands between the state tracker and a driver whose vertex fetch cannot take every layout the GL allows. Vertex
// elements and buffers are bound as the state tracker sets them; what the driver can use passes through, and at draw
// time the rest is rewritten: formats that the driver cannot fetch, misaligned offsets and strides, user memory,
// more buffers than the driver has. Primitive types, restart modes and one-byte indices that it lacks go to the
// primitive converter. One translator belongs to one context and its thread.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <unordered_map>

#include "pipe/auxiliary/primitives/prim_converter.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/auxiliary/translate/vertex_translator.h"
#include "pipe/interface/screen.h"

namespace brelind {

struct vbuf_limits {
  std::array<pipe_format, PIPE_FORMAT_COUNT> fetch_format;  // the format that the driver fetches instead of each
  bool unaligned_4byte_ok = false;                          // offsets and strides need not be multiples of 4
  bool unaligned_component_ok = false;                      // nor of the component size
  bool user_memory_ok = false;                              // the driver reads vertex buffers in user memory
  uint8_t vb_slots = 0;                                     // the driver's vertex-buffer slots
  uint32_t max_stride = UINT32_MAX;                         // the largest stride that the driver fetches
  uint32_t restart_prims = 0;                               // bit p: primitive type p may be drawn with restart
  uint32_t native_prims = 0;                                // bit p: the driver draws type p
  bool always_needed = false;                               // the translator must be in every draw path
  bool needed_for_user_memory = false;                      // only while user buffers are bound
  bool convert_byte_indices = false;                        // one-byte indices must be widened
  bool convert_restart_index = false;                       // restart indices other than all ones must be rewritten
};

// `needs64b`: whether 64-bit vertex formats are fetched at all.
vbuf_limits vbuf_query_limits(pipe_screen& screen, bool needs64b);

// What the translator knows of one vertex-elements state.
struct vbuf_layout {
  uint32_t element_count = 0;
  std::array<pipe_vertex_element, PIPE_MAX_ATTRIBS> elements{};
  std::array<uint32_t, PIPE_MAX_ATTRIBS> src_size{}, fetch_size{}, comp_size{};
  std::array<pipe_format, PIPE_MAX_ATTRIBS> fetch_fmt{};
  std::array<uint32_t, PIPE_MAX_ATTRIBS> vb_strides{};  // by buffer: the stride of the elements that read it
  // Masks of buffers, but elem_bad which is one of elements.
  uint32_t vb_used = 0, elem_bad = 0, vb_bad_any = 0, vb_bad_all = 0, vb_good_any = 0, vb_good_all = 0;
  std::array<uint32_t, 2> vb_comp_align{};  // buffers whose compatible elements have 2- and 4-byte components
  uint32_t vb_per_vertex = 0, vb_shared = 0, vb_strided = 0, vb_bad_stride = 0;
  vertex_elements_handle driver_state;  // made only when no element is incompatible

  std::span<const pipe_vertex_element> bound() const { return {elements.data(), element_count}; }
};

struct vertex_buffer_translator {
  // Null when memory runs out.
  static std::unique_ptr<vertex_buffer_translator> create(pipe_context& pipe, const vbuf_limits& limits);
  ~vertex_buffer_translator();

  void bind_elements(std::span<const pipe_vertex_element> elements) { layout = lookup_layout(elements); }
  void unbind_elements() { layout = nullptr; }
  void save_elements() { saved_layout = layout; }
  void restore_elements();
  void set_first_vertex_flat(bool flag) { first_vertex_flat = flag; }
  // The caller's references pass to the translator, as in set_vertex_buffers.
  void bind_buffers(std::span<const pipe_vertex_buffer> buffers);

  // As pipe_context::draw_vbo.
  void draw(const pipe_draw_info& info, unsigned drawid_offset, const pipe_draw_indirect_info* indirect,
            std::span<const pipe_draw_start_count_bias> draws);

  const vbuf_limits limits;
  const bool negative_offsets_ok;
  pipe_context& pipe;
  std::unique_ptr<prim_converter> converter;  // when the driver lacks types, restart forms or byte indices
  bool first_vertex_flat = false;

  std::array<pipe_vertex_buffer, PIPE_MAX_ATTRIBS> app_buffers{};  // as the caller set them
  uint8_t app_count = 0;
  uint8_t driver_count = 0;
  bool driver_dirty = false;
  uint32_t vb_enabled = 0;
  std::array<uint32_t, 2> vb_offset_misaligned{};                     // not 2- and not 4-byte aligned
  std::array<pipe_vertex_buffer, PIPE_MAX_ATTRIBS> driver_buffers{};  // for the driver
  const vbuf_layout* layout = nullptr;
  const vbuf_layout* saved_layout = nullptr;
  const vbuf_layout* translated_layout = nullptr;  // bound while a draw call translates
  uint32_t translated_mask = 0;                    // slots that hold translated data
  uint32_t vb_user = 0;                            // user memory that the driver cannot read
  uint32_t vb_bad_offset = 0;                      // offsets that break the 4-byte alignment that the driver needs
  uint32_t vb_allowed = 0;                         // slots that the driver has
  bool translating = false;

  static constexpr uint32_t unused_slot = UINT32_MAX;

 private:
  class draw_call;

  vertex_buffer_translator(pipe_context& pipe, const vbuf_limits& limits);
  const vbuf_layout* lookup_layout(std::span<const pipe_vertex_element> elements);
  std::unique_ptr<vbuf_layout> analyse_elements(std::span<const pipe_vertex_element> elements) const;
  void free_layout(vbuf_layout& layout);
  // Sets the driver's copy of one slot from the caller's.
  void refresh_driver_slot(unsigned slot);
  void push_driver_buffers();
  void end_translation();

  translate_cache translators_;
  std::unordered_map<std::string, std::unique_ptr<vbuf_layout>> layouts_;  // by the elements' bytes
};

// A draw_vbo for a context whose `vbuf` is set.
void vbuf_draw(pipe_context* pipe, const pipe_draw_info& info, unsigned drawid_offset,
               const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> draws);

// The smallest and largest index of a draw, skipping restart values when restart is on; 0 and 0 for no indices.
void vbuf_index_bounds_mapped(const pipe_draw_info& info, uint32_t count, const void* indices, uint32_t& min,
                              uint32_t& max);
void vbuf_index_bounds(pipe_context& pipe, const pipe_draw_info& info, const pipe_draw_start_count_bias& draw,
                       uint32_t& min, uint32_t& max);

}  // namespace brelind
