// The shaders with which a context clears what the driver cannot clear directly. Each is made when first needed.
#pragma once

namespace brelind {

class cso_binding_context;

struct st_clear_state {
  explicit st_clear_state(cso_binding_context& cso) : cso(cso) {}
  st_clear_state(const st_clear_state&) = delete;
  ~st_clear_state();

  cso_binding_context& cso;
  void *vs = nullptr, *fs = nullptr;
  void *layered_vs = nullptr, *layered_gs = nullptr;
};

}  // namespace brelind
