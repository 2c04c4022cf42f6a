/*
 * Defines st_context's constructor and destructor here because its unique_ptr members can be
 * destroyed only where their types are complete.
 */
#include "gl/state_tracker/context.h"

#include "compiler/program/gl_program.h"
#include "gl/state_tracker/clear_state.h"
#include "gl/state_tracker/drawable_framebuffer.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/upload_throttle.h"

namespace brelind {

st_context::st_context() = default;
st_context::~st_context() = default;

}  // namespace brelind
