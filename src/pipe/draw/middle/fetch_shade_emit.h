// The shortest road through the draw module, for draws that need nothing but the vertex shader: a variant of it
// fetches, shades and writes each run straight into the back end's vertex buffer in the back end's layout, and the run
// is drawn with the front end's indices or in order. Nothing is clipped, and no stage runs.
#pragma once

#include <memory>

#include "pipe/draw/middle/middle_end.h"
#include "pipe/draw/shaders/vertex_variant.h"

namespace brelind {

class draw_fse_middle_end final : public draw_middle_end {
 public:
  explicit draw_fse_middle_end(draw_module_state& draw) : draw_(draw) {}

  // Also 0 where the key cannot say what the draw needs: instanced inputs, viewports chosen by the shader, buffers
  // whose elements disagree on their stride, or runs too short for a primitive.
  unsigned prepare(vorl_prim prim) override;
  void run(const draw_fetch_info& fetch, const draw_prim_info& prims) override;

  // The vertices `fetch_elts` names, drawn by `draw_elts`, which count within them.
  void run(std::span<const uint32_t> fetch_elts, std::span<const uint16_t> draw_elts);
  void run_linear(uint32_t start, uint32_t count);
  // The vertices from `start` on, drawn by `draw_elts`. False if the back end gave no memory for them.
  bool run_linear_elts(uint32_t start, uint32_t count, std::span<const uint16_t> draw_elts);

  const draw_fse_key& key() const { return key_; }

 private:
  // Tells the back end the primitive and the view, and makes the key and the variant for its layout.
  bool tell_backend(vorl_prim prim);
  bool make_key();
  // Null if there is no variant, or the back end gives no memory.
  std::byte* vertices_for(uint32_t count);

  draw_module_state& draw_;
  draw_fse_key key_ = {};
  draw_vs_variant* variant_ = nullptr;
  draw_vertex_layout layout_;
  uint32_t buffers_ = 0;                     // that the elements read, a bit each
  uint32_t strides_[PIPE_MAX_ATTRIBS] = {};  // of each of those
  vorl_prim told_prim_ = VORL_PRIM_POINTS;
  unsigned told_view_ = 0;
};

// Null when memory runs out.
std::unique_ptr<draw_fse_middle_end> draw_fse_create(draw_module_state& draw);

}  // namespace brelind
