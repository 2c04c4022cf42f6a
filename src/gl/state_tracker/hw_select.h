// GL_SELECT on the device. Draws go to the driver as usual, but a geometry shader of ours follows the vertex stage:
// it clips and culls each primitive, and records a hit with the window-depth range of what is left in the GL side's
// result buffer, by atomics. It emits no vertex, so nothing is rasterised.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "pipe/interface/state_handle.h"

namespace brelind {

class cso_binding_context;
struct gl_context;

// The generated geometry shaders by their key. Owned by the state-tracker context, which deletes it before its
// binding context.
struct st_hw_select_shaders {
  explicit st_hw_select_shaders(cso_binding_context& cso) : cso(cso) {}
  st_hw_select_shaders(const st_hw_select_shaders&) = delete;
  ~st_hw_select_shaders();

  cso_binding_context& cso;
  std::unordered_map<uint32_t, shader_handle> by_key;
};

// Makes the draws of GL_SELECT mode record their hits on the device.
void st_install_hw_select_draw_hooks(gl_context& ctx);

}  // namespace brelind
