// The object behind a fragment shader handle: its NIR, and how each of its inputs is interpolated.
#pragma once

#include "compiler/tgsi/scan.h"
#include "drivers/lanepipe/codegen/linear_shader.h"
#include "drivers/lanepipe/codegen/variant.h"

namespace brelind {

struct draw_fs_object;

enum class lp_interp : uint8_t {
  constant,
  color,  // constant under flat shading, else perspective
  linear,
  perspective,
  position,
  facing,
};

enum class lp_interp_location : uint8_t { center, centroid, sample };

struct lp_shader_input {
  lp_interp interp = lp_interp::constant;
  lp_interp_location location = lp_interp_location::center;
  uint8_t usage_mask = 0;  // the channels that the shader reads
  uint8_t src_index = 0;   // the attribute of a vertex that feeds it: its driver location + 1, or 0 for the position

  lp_interp resolved(bool flatshade) const {
    return interp != lp_interp::color ? interp : flatshade ? lp_interp::constant : lp_interp::perspective;
  }
};

struct lp_fs_shader_state : lp_shader, ref_counted<lp_fs_shader_state> {
  tgsi_scan_result info = {};           // with TEXCOORD semantics
  std::vector<lp_shader_input> inputs;  // by driver location
  draw_fs_object* draw_data = nullptr;  // made and deleted by the context
  lp_linear_shader_info linear;

  // Takes over the template's NIR. Null on failure.
  static ref<lp_fs_shader_state> create(pipe_screen& screen, pipe_shader_state state);
};

}  // namespace brelind
