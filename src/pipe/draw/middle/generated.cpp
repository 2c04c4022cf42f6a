// The middle end whose shaders are compiled. With only a vertex shader, one call fetches, shades, tests and projects a
// whole run.
#include "pipe/draw/jit/state.h"
#include "pipe/draw/middle/middle_end.h"
#include "pipe/draw/middle/primitive_path.h"
#include "pipe/draw/shaders/geometry_shader.h"
#include "pipe/draw/shaders/tessellation.h"
#include "pipe/draw/shaders/vertex_shader.h"
#include "util/format/description.h"

namespace brelind {
namespace {

// Finds where one input begins and how far it may be read. If not even one whole element fits, as
// with the empty span of an unbound buffer, the input reads the zeros, and the stride of 0 keeps
// every vertex on them.
draw_fetch_stream fetch_stream(const draw_module_state& draw, const pipe_vertex_element& element) {
  static constexpr std::byte zeros[4 * sizeof(double)] = {};
  const std::span<const std::byte> bytes = draw.input.bytes_of(element);
  const unsigned size = pixel_format_description(element.src_format).block_bytes();
  uint64_t offset = 0;
  // With start_instance 10, instance_id 7 and a divisor of 2, the element is 10 + 7 / 2 = 13. The
  // sum and product are made in 64 bits so that they cannot wrap before the test against the
  // buffer's size.
  if (element.instance_divisor)
    offset = (uint64_t{draw.progress.start_instance} + draw.progress.instance_id / element.instance_divisor) *
             element.src_stride;
  if (offset + size > bytes.size()) return {zeros, 0, 0};
  // The last value counts the byte positions where a whole element can begin: 100 bytes, offset 0
  // and size 12 leave 89 of them, 0 to 88. The test above keeps it at 1 or more.
  return {bytes.data() + offset, element.src_stride, uint32_t(bytes.size() - offset - (size - 1))};
}

class draw_jit_middle_end final : public draw_middle_end {
 public:
  explicit draw_jit_middle_end(draw_module_state& draw) : draw_(draw), path_(draw) {
    call_.planes = draw.planes;
    call_.viewport = draw.viewports;
  }

  unsigned prepare(vorl_prim prim) override {
    const bool tessellates = draw_.tcs || draw_.tes;
    // Refuses patches without tessellation shaders as well as other types with them.
    if (tessellates != (prim == VORL_PRIM_PATCHES)) return 0;
    if (tessellates && !tessellation_) tessellation_ = std::make_unique<draw_tessellation>(draw_, path_);
    path_.prepare(prim);
    // A shader that is not compiled does not stand in the way; a compiled one for which no variant
    // can be selected refuses the draw.
    for (draw_shader* shader : std::initializer_list<draw_shader*>{draw_.vs, draw_.tcs, draw_.tes, draw_.gs})
      if (shader && shader->is_compiled() && !draw_.jit->select_variant(*shader)) return 0;
    return DRAW_ANY_RUN_LENGTH;
  }

  void run(const draw_fetch_info& fetch, const draw_prim_info& prims) override {
    const draw_variant& variant = *draw_.vs->variants.current;
    shade(variant, fetch);
    if (prims.prim == VORL_PRIM_PATCHES) return tessellation_->run(vertices_, prims);
    using enum draw_clip_result;
    // needs_pipeline says something only after shade, and only if the variant finishes its
    // vertices. Otherwise the path is told `untested` and does the clip test itself.
    path_.run(*draw_.vs, vertices_, prims,
              !variant.key.options.finishes_vertices ? untested
              : call_.needs_pipeline                 ? needs_pipeline
                                                     : inside);
  }

 private:
  void shade(const draw_variant& variant, const draw_fetch_info& fetch) {
    const draw_progress& progress = draw_.progress;
    // Has to come before the address and stride are taken below, as it lays out the store for this
    // run. The size is asked for each time because extra outputs may have been added.
    vertices_.reset(draw_.vertex_size_of(*draw_.vs), fetch.count);
    call_.elts = fetch.elts, call_.start = fetch.start, call_.count = fetch.count;
    call_.output = &vertices_[0], call_.vertex_size = vertices_.stride;
    call_.instance_id = progress.instance_id, call_.start_instance = progress.start_instance;
    call_.first_vertex = progress.first_vertex, call_.base_vertex = progress.index_bias;
    call_.draw_id = progress.drawid, call_.view_index = progress.viewid;
    for (size_t i = 0; i < std::min<size_t>(variant.key.inputs.size(), draw_.input.element_count); ++i)
      call_.streams[i] = fetch_stream(draw_, draw_.input.elements()[i]);
    call_.scratch = draw_.jit->scratch(variant.scratch_bytes);
    variant.call(call_, draw_.jit->bindings[VORL_SHADER_VERTEX].resources);
  }

  draw_module_state& draw_;
  // Stands before tessellation_, which is built with a reference to it and so has to be destroyed
  // first.
  draw_primitive_path path_;
  std::unique_ptr<draw_tessellation> tessellation_;
  draw_vertex_store vertices_;
  draw_vs_call call_ = {};
};

}  // namespace

std::unique_ptr<draw_middle_end> draw_llvm_middle_end_create(draw_module_state& draw) {
  return std::make_unique<draw_jit_middle_end>(draw);
}

}  // namespace brelind
