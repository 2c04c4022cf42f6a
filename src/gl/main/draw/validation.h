// Whether the state allows drawing, and with which primitive modes.
// It is worked out when the state changes, so that a draw only tests a mask.
#pragma once

namespace brelind {

struct gl_context;

void update_valid_to_render_state(gl_context& ctx);

}  // namespace brelind
