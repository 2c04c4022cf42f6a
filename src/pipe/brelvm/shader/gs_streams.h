// The vertex and primitive counters of a geometry shader, one set for each vertex stream, and the calls to its
// interface that advance them. Both translators count through this.
#pragma once

#include <vector>

#include "pipe/brelvm/shader/stage_interfaces.h"

namespace brelind {

class brelvm_gs_streams {
 public:
  // No streams without an interface. `max_vertices` is the shader's limit for each stream.
  brelvm_gs_streams(jit_module_state& state, brelvm_gs_iface* iface, unsigned stream_count, unsigned length,
                    unsigned max_vertices);

  // In the lanes of `active`; the lanes at the limit emit nothing. A stream beyond the count is ignored.
  void emit_vertex(const brelvm_shader_outputs& outputs, const jit_value& active, unsigned stream);
  // Ends the primitive in the lanes of `active` that have emitted vertices since the last end.
  void end_primitive(const jit_value& active, unsigned stream);
  // After the last instruction: closes the open primitives and reports the counts.
  void finish(const jit_value& active);

 private:
  struct counters {
    jit_var vertices, total_vertices, primitives;
  };

  brelvm_gs_iface* iface_;
  unsigned max_vertices_;
  std::vector<counters> streams_;
};

}  // namespace brelind
