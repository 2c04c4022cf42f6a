// Stands in front of a driver's draw_vbo for draws that it cannot take as they are: primitive types that it lacks,
// restart that it cannot honour for a type or an index, and one-byte indices. Each such draw becomes an indexed draw
// of a type that the driver has, with its indices in a piece of the stream uploader, and the provoking vertex where
// the application expects it. One converter belongs to one context.
#pragma once

#include <optional>
#include <span>

#include "pipe/auxiliary/translate/index_conversion.h"
#include "pipe/interface/context.h"

namespace brelind {

struct prim_converter_config {
  uint32_t prim_mask;          // bit p: the driver draws primitive type p
  uint32_t restart_prim_mask;  // bit p: it honours primitive restart for type p
  bool fixed_restart_only;     // it restarts only at the all-ones index of the index size
};

// A draw for the driver, which holds the reference to its index buffer.
struct converted_draw {
  pipe_draw_info info;
  pipe_draw_start_count_bias range;
  ref<pipe_resource> indices;
};

class prim_converter {
 public:
  prim_converter(pipe_context& pipe, const prim_converter_config& config) : pipe_(pipe), config_(config) {}

  // The bound rasterizer's flatshade_first, given before each converted draw.
  void save_rasterizer_flag(bool flatshade_first) {
    provoking_vertex_ = flatshade_first ? INDEX_PV_FIRST : INDEX_PV_LAST;
  }

  // As pipe_context::draw_vbo. Empty ranges are skipped, and an owned index buffer is released at the end.
  void draw_vbo(const pipe_draw_info& info, unsigned drawid_offset, const pipe_draw_indirect_info* indirect,
                std::span<const pipe_draw_start_count_bias> draws);
  void draw_one(const pipe_draw_info& info, unsigned drawid, const pipe_draw_start_count_bias& range);

  // None when there is nothing to draw, or memory or a mapping failed.
  std::optional<converted_draw> translate_draw(const pipe_draw_info& info,
                                               const pipe_draw_start_count_bias& range) const;

 private:
  pipe_context& pipe_;
  const prim_converter_config config_;
  index_provoking_vertex provoking_vertex_ = INDEX_PV_FIRST;
};

}  // namespace brelind
