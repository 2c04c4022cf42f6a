/*
 * Runs draws in which a variant of the vertex shader writes straight into memory from the back
 * end. prepare has tell_backend announce the primitive and the view first, since the layout that
 * the back end answers with goes into the key, and the key chooses the variant. run then takes one
 * of three ways, by which index lists are present, and each gets its memory from vertices_for,
 * which also gives the variant the current buffers. key_, layout_, strides_, buffers_ and variant_
 * all follow from tell_backend, and a null variant_ marks that nothing can be drawn with them.
 */
#include "pipe/draw/middle/fetch_shade_emit.h"

#include <algorithm>

#include "pipe/draw/module_state.h"
#include "pipe/draw/shaders/vertex_shader.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// Enough for the front end to cut any type into runs that each hold whole primitives and move on.
constexpr unsigned min_run_vertices = 16;

}  // namespace

unsigned draw_fse_middle_end::prepare(vorl_prim prim) {
  if (!tell_backend(prim)) return 0;
  // The stride is not 0 here, as make_key refuses an empty layout. A layout of 8 words has a
  // stride of 32 bytes: 1024 bytes then hold 32 vertices, but 400 bytes only 12, which is below
  // min_run_vertices and refuses the draw.
  const unsigned most = draw_.render->max_vertex_buffer_bytes / key_.output_stride;
  return most >= min_run_vertices ? most : 0;
}

bool draw_fse_middle_end::tell_backend(vorl_prim prim) {
  draw_render_backend& backend = *draw_.render;
  backend.set_primitive(prim);
  backend.set_view_index(draw_.progress.viewid);
  // Noted even if no variant follows: run then does not ask again for the same pair, and the null
  // variant_ makes vertices_for give nothing.
  told_prim_ = prim, told_view_ = draw_.progress.viewid;
  // The layout may follow the primitive.
  layout_ = backend.get_vertex_layout();
  variant_ = make_key() ? draw_.vs->create_variant(key_) : nullptr;
  return variant_;
}

bool draw_fse_middle_end::make_key() {
  const draw_vs_object& vs = *draw_.vs;
  if (!layout_.size || layout_.count > PIPE_MAX_ATTRIBS || vs.info.input_count > PIPE_MAX_ATTRIBS ||
      vs.slots.viewport_index >= 0)
    return false;
  // Assigning the whole key also clears const_vbuffers and the elements of the last key, since the
  // loops below only add to them.
  key_ = {.output_stride = uint32_t(layout_.size * sizeof(uint32_t)),
          .nr_elements = uint8_t(std::max<unsigned>(vs.info.input_count, layout_.count)),
          .nr_inputs = uint8_t(vs.info.input_count),
          .nr_outputs = uint8_t(layout_.count),
          .viewport = !draw_.clip.bypass_viewport,
          .clip = draw_.clip.any()};

  const std::span<const pipe_vertex_element> elements = draw_.input.elements();
  uint32_t seen = 0;
  for (unsigned i = 0; i < std::min<size_t>(key_.nr_inputs, elements.size()); ++i) {
    const pipe_vertex_element& element = elements[i];
    const unsigned buffer = element.vertex_buffer_index;
    // The range test has to stand before the shift and the look into strides_. `seen` keeps a
    // stride left over from an earlier key from counting as a disagreement.
    if (element.instance_divisor || buffer >= PIPE_MAX_ATTRIBS ||
        (seen & (1u << buffer) && strides_[buffer] != element.src_stride))
      return false;
    seen |= 1u << buffer;
    strides_[buffer] = element.src_stride;
    key_.element[i].in = {element.src_format, buffer, element.src_offset, 0};
    // With a stride of 0 all vertices read the same bytes. The key can note this only for the
    // first DRAW_FSE_CONST_VBUFFERS buffers.
    if (!element.src_stride && buffer < DRAW_FSE_CONST_VBUFFERS) key_.const_vbuffers |= 1u << buffer;
  }
  buffers_ = seen;

  uint32_t offset = 0;
  for (unsigned j = 0; j < layout_.count; ++j) {
    const draw_vertex_layout::attribute attribute = layout_.attributes[j];
    key_.element[j].out = {attribute.emit, attribute.source, offset};
    // Attributes are packed without gaps: sizes of 16, 4 and 8 bytes give the offsets 0, 16 and
    // 20.
    offset += draw_emit_size(attribute.emit);
  }
  return true;
}

std::byte* draw_fse_middle_end::vertices_for(uint32_t count) {
  // What the stages have queued goes first.
  draw_.flush();
  if (!variant_ || !count) return nullptr;
  // The driver maps the buffers anew for each draw.
  const std::span<const pipe_vertex_buffer> buffers = *draw_.input.buffers;
  for (unsigned buffer : set_bits(buffers_)) {
    // Stays empty for a buffer that is not bound, or whose offset is at or past the end of its
    // mapping, where subspan would be out of range.
    std::span<const std::byte> bytes;
    if (buffer < buffers.size() && buffers[buffer].buffer_offset < draw_.input.mappings[buffer].size())
      bytes = draw_.input.mappings[buffer].subspan(buffers[buffer].buffer_offset);
    variant_->set_buffer(buffer, bytes, strides_[buffer]);
  }
  draw_render_backend& backend = *draw_.render;
  if (!backend.allocate_vertices(key_.output_stride, count)) return nullptr;
  return static_cast<std::byte*>(backend.map_vertices());
}

void draw_fse_middle_end::run(const draw_fetch_info& fetch, const draw_prim_info& prims) {
  // A line loop comes in strips when it is cut, and views come one after the other.
  if ((prims.prim != told_prim_ || draw_.progress.viewid != told_view_) && !tell_backend(prims.prim)) return;
  if (fetch.elts)
    run({fetch.elts, fetch.count}, {prims.elts, prims.count});
  else if (prims.elts)
    run_linear_elts(fetch.start, fetch.count, {prims.elts, prims.count});
  else
    run_linear(fetch.start, fetch.count);
}

// With `fetch_elts` 7, 9, 12 and `draw_elts` 0, 2, 1, the vertices 7, 12 and 9 are drawn in that
// order.
void draw_fse_middle_end::run(std::span<const uint32_t> fetch_elts, std::span<const uint16_t> draw_elts) {
  std::byte* vertices = vertices_for(fetch_elts.size());
  if (!vertices) return;
  variant_->run_elts(fetch_elts, vertices);
  draw_render_backend& backend = *draw_.render;
  // Takes the last vertex and not a count: 4 vertices give 0 to 3. A count of 0 would wrap, but
  // vertices_for has turned it away.
  backend.unmap_vertices(0, fetch_elts.size() - 1);
  backend.draw_elements(draw_elts);
  backend.release_vertices();
}

void draw_fse_middle_end::run_linear(uint32_t start, uint32_t count) {
  std::byte* vertices = vertices_for(count);
  if (!vertices) return;
  variant_->run_linear(start, count, vertices);
  draw_render_backend& backend = *draw_.render;
  backend.unmap_vertices(0, count - 1);
  backend.draw_arrays(0, count);
  backend.release_vertices();
}

// The indices are relative to `start`: with a start of 100, index 2 draws vertex 102.
bool draw_fse_middle_end::run_linear_elts(uint32_t start, uint32_t count, std::span<const uint16_t> draw_elts) {
  std::byte* vertices = vertices_for(count);
  if (!vertices) return false;
  variant_->run_linear(start, count, vertices);
  draw_render_backend& backend = *draw_.render;
  backend.draw_elements(draw_elts);
  backend.unmap_vertices(0, count - 1);
  backend.release_vertices();
  return true;
}

std::unique_ptr<draw_fse_middle_end> draw_fse_create(draw_module_state& draw) {
  return std::make_unique<draw_fse_middle_end>(draw);
}

}  // namespace brelind
