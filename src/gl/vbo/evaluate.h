// glEvalCoord and glEvalPoint: vertices whose attributes come from the enabled evaluator maps.
// They leave the current values as they were.
#pragma once

#include "gl/glapi/dispatch_table.h"
#include "gl/records/state/evaluator.h"

namespace brelind {

struct gl_context;

struct active_eval_map {
  const eval_map* map = nullptr;
  unsigned components = 0;
};

// The enabled maps that win over the others of their attribute.
struct active_eval_set {
  active_eval_map position, normal, color, texcoord;
};
struct active_eval_maps {
  active_eval_set curves, surfaces;
};

void install_evaluator_commands(gl_dispatch_table& table);

// An evaluator map, grid or enable has changed.
void vbo_mark_eval_maps_dirty(gl_context& ctx);

}  // namespace brelind
