// glGetGraphicsResetStatus, which also turns a context whose device has been reset into a lost one.
#include "gl/glapi/commands.h"
#include "gl/records/context/context.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/context_lost.h"
#include "pipe/interface/screen.h"

namespace brelind {

GLenum glGetGraphicsResetStatus() {
  gl_context& ctx = current_context();
  if (ctx.consts.reset_strategy == GL_NO_RESET_NOTIFICATION || !ctx.screen->caps.device_reset_status_query)
    return GL_NO_ERROR;
  const GLenum status = st_get_graphics_reset_status(ctx);
  if (status != GL_NO_ERROR) set_context_lost_dispatch(ctx);
  return status;
}

}  // namespace brelind
