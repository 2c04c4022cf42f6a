// The shaders with which a context clears what the driver cannot clear directly. Each is made when first needed.
#pragma once

#include "pipe/interface/state_handle.h"

namespace brelind {

class cso_binding_context;

struct st_clear_state {
  explicit st_clear_state(cso_binding_context& cso) : cso(cso) {}
  st_clear_state(const st_clear_state&) = delete;
  ~st_clear_state();

  cso_binding_context& cso;
  shader_handle vs, fs;
  shader_handle layered_vs, layered_gs;
};

}  // namespace brelind
