// The middle end that fetches through a vertex translator into vertex records and interprets the shaders there.
#include "pipe/auxiliary/translate/vertex_translator.h"
#include "pipe/draw/middle/middle_end.h"
#include "pipe/draw/middle/primitive_path.h"
#include "pipe/draw/module_state.h"
#include "pipe/draw/shaders/vertex_shader.h"

namespace brelind {
namespace {

// Fetches each input into the slot of the same number, and shades the vertices in place.
class interpreted_vertex_stage {
 public:
  explicit interpreted_vertex_stage(draw_module_state& draw) : draw_(draw) {}

  bool prepare() {
    const unsigned inputs = draw_.vs->info.input_count;
    // Shading happens in place, so a record must hold the larger of the two sets: 3 inputs and 5
    // outputs need room for 5 values.
    vertex_translator_key key = {draw_vertex_size(std::max<unsigned>(inputs, draw_.vs->info.output_count))};
    for (const pipe_vertex_element& element : draw_.input.elements()) {
      const uint32_t slot = key.elements.size();
      // Elements beyond the shader's inputs are not fetched.
      if (slot == inputs) break;
      // Each element is a source of its own, even if several share a buffer, because bytes_of
      // already starts at the element's first byte. draw_vertex_size(slot) is the size of a record
      // with `slot` values, and so the place where the next one begins.
      key.elements.push_back({.in_format = element.src_format,
                              .out_format = draw_register_format(element.src_format),
                              .in_buffer = slot,
                              .divisor = element.instance_divisor,
                              .out_offset = draw_vertex_size(slot)});
    }
    key_ = std::move(key);
    translator_ = translators_.find(key_);
    return translator_;
  }

  const draw_vertex_info& run(const draw_fetch_info& fetch) {
    // Extra outputs come and go without a change of state.
    if (const unsigned size = draw_.vertex_size_of(*draw_.vs); size > key_.vertex_stride) {
      // The stride is part of the key, so wider records need another translator. It only grows
      // here; the next prepare starts again from the shader's own counts.
      key_.vertex_stride = size;
      translator_ = translators_.find(key_);
    }
    vertices_.reset(key_.vertex_stride, fetch.count);
    for (unsigned slot = 0; slot < key_.elements.size(); ++slot) {
      const pipe_vertex_element& element = draw_.input.elements()[slot];
      const std::span<const std::byte> bytes = draw_.input.bytes_of(element);
      // The slot serves as the source number because prepare has set in_buffer to it; the two have
      // to stay in step.
      translator_->bind_source(slot, bytes.data(), bytes.size(), element.src_stride);
    }
    const draw_progress& progress = draw_.progress;
    if (fetch.elts)
      translator_->run_indexed(std::span(fetch.elts, fetch.count), progress.start_instance, progress.instance_id,
                               vertices_.verts);
    else
      translator_->run_linear(fetch.start, fetch.count, progress.start_instance, progress.instance_id, vertices_.verts);
    // Gets the number of slots that were fetched, which is below the shader's input count if fewer
    // elements are set.
    draw_.vs->interpret(vertices_, fetch, key_.elements.size());
    return vertices_;
  }

 private:
  draw_module_state& draw_;
  translate_cache translators_;
  vertex_translator_key key_;
  vertex_translator* translator_ = nullptr;
  draw_vertex_store vertices_;
};

// Joins the interpreted vertex stage to the common path. The vertices stay in the stage's own
// store, which the next run resets, so nothing may hold on to them after run returns.
class general_middle_end final : public draw_middle_end {
 public:
  explicit general_middle_end(draw_module_state& draw) : draw_(draw), vertex_stage_(draw), path_(draw) {}

  unsigned prepare(vorl_prim prim) override {
    path_.prepare(prim);
    // The order of the operands matters: patches are turned away before the vertex stage looks for
    // a translator.
    return prim != VORL_PRIM_PATCHES && vertex_stage_.prepare() ? DRAW_ANY_RUN_LENGTH : 0;
  }

  void run(const draw_fetch_info& fetch, const draw_prim_info& prims) override {
    path_.run(*draw_.vs, vertex_stage_.run(fetch), prims);
  }

 private:
  draw_module_state& draw_;
  interpreted_vertex_stage vertex_stage_;
  draw_primitive_path path_;
};

}  // namespace

std::unique_ptr<draw_middle_end> draw_fpme_create(draw_module_state& draw) {
  return std::make_unique<general_middle_end>(draw);
}

}  // namespace brelind
