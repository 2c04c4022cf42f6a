/*
 * Counts what each lane of a geometry shader emits and passes vertices and primitives on to the
 * interface. A true lane of a mask is -1, so subtracting a mask adds one in just those lanes. The
 * interface gets the counts from before each step, and finish must come last, since it closes open
 * primitives before it reports the totals.
 */
#include "pipe/brelvm/shader/gs_streams.h"

namespace brelind {

brelvm_gs_streams::brelvm_gs_streams(jit_module_state& state, brelvm_gs_iface* iface, unsigned stream_count,
                                     unsigned length, unsigned max_vertices)
    : iface_(iface), max_vertices_(max_vertices) {
  const jit_value zero = state.zero(jit_i32.lanes(length));
  // Without an interface the list stays empty, so the other methods never reach the null pointer.
  while (iface && streams_.size() < stream_count)
    streams_.push_back(
        {jit_var(zero, "emitted_vertices"), jit_var(zero, "total_emitted_vertices"), jit_var(zero, "emitted_prims")});
}

void brelvm_gs_streams::emit_vertex(const brelvm_shader_outputs& outputs, const jit_value& active, unsigned stream) {
  if (stream >= streams_.size()) return;
  const counters& count = streams_[stream];
  const jit_value total = count.total_vertices.load();
  // With a limit of 4, a lane that has emitted 4 vertices drops out here, and its counters stand
  // still.
  const jit_value mask = active & (total < max_vertices_);
  iface_->emit_vertex(outputs, total, mask, stream);
  count.vertices.store(count.vertices.load() - mask);
  count.total_vertices.store(total - mask);
}

void brelvm_gs_streams::end_primitive(const jit_value& active, unsigned stream) {
  if (stream >= streams_.size()) return;
  const counters& count = streams_[stream];
  const jit_value vertices = count.vertices.load(), primitives = count.primitives.load();
  const jit_value mask = active & (vertices != 0);
  iface_->end_primitive(vertices, primitives, mask, stream);
  count.primitives.store(primitives - mask);
  // Clears the count in the lanes that ended a primitive, so a second end in a row does nothing
  // there.
  count.vertices.store(vertices & ~mask);
}

void brelvm_gs_streams::finish(const jit_value& active) {
  for (unsigned stream = 0; stream < streams_.size(); ++stream) {
    end_primitive(active, stream);
    iface_->epilogue(streams_[stream].total_vertices.load(), streams_[stream].primitives.load(), stream);
  }
}

}  // namespace brelind
