// The GL framebuffer that one context keeps for a window-system drawable, made when the context is first bound to
// the drawable and brought up to date with it before draws, reads and presents.
#pragma once

#include "gl/records/framebuffers/framebuffer.h"
#include "gl/state_tracker/window_framebuffer.h"

namespace brelind {

framebuffer_visual st_visual_to_config(const st_visual& visual);

// The hooks of window_framebuffer.h.
bool st_add_window_color_renderbuffer(gl_context& ctx, gl_framebuffer& framebuffer, buffer_index index);
void st_validate_winsys_framebuffers(gl_context& ctx);
void st_update_window_framebuffers(gl_context& ctx);
void st_manager_flush_frontbuffer(st_context& st);
void st_manager_flush_swapbuffers();

}  // namespace brelind
