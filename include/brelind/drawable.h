// Drawables: the windows, pixmaps and pbuffers that a context renders into, and the ways to present them.
// Rectangles are four integers each (x, y, width, height), with y counted from the bottom.
#pragma once

#include "brelind/types.h"

BRELIND_BEGIN_DECLS

BRELIND_API dri_drawable* dri_create_drawable(dri_screen*, const dri_config*, bool is_pixmap, void* loader);
// Drops the client's reference; a bound drawable lives until it is unbound.
BRELIND_API void driDestroyDrawable(dri_drawable*);
// Has the library ask for the drawable's size before it next renders to it. Any thread may call it.
BRELIND_API void dri_invalidate_drawable(dri_drawable*);

// These act through the calling thread's current context, and do nothing without one.
BRELIND_API void driSwapBuffers(dri_drawable*);
BRELIND_API void driSwapBuffersWithDamage(dri_drawable*, int count, const int* rectangles);
BRELIND_API void driswCopySubBuffer(dri_drawable*, int x, int y, int width, int height);
BRELIND_API void dri_flush_drawable(dri_drawable*);

// How many swaps old the back buffer's content is; 0 when it is undefined.
BRELIND_API int driSWRastQueryBufferAge(dri_drawable*);
BRELIND_API void dri_set_damage_region(dri_drawable*, unsigned count, const int* rectangles);

// Drawables of kopper screens present through the driver's swapchains. A swap gives -1 when the window's swapchain
// can no longer be used, so that the client makes the drawable again; the damage rectangles are the client's.
BRELIND_API int64_t kopperSwapBuffers(dri_drawable*, uint32_t flush_flags);
BRELIND_API int64_t kopperSwapBuffersWithDamage(dri_drawable*, uint32_t flush_flags, int count, const int* rectangles);
BRELIND_API bool kopperSetSwapInterval(dri_drawable*, int interval);
BRELIND_API int kopperQueryBufferAge(dri_drawable*);
BRELIND_API void kopperQuerySurfaceSize(dri_drawable*, int* width, int* height);

enum dri_flush_flag {
  DRI_FLUSH_DRAWABLE = 1 << 0,
  DRI_FLUSH_CONTEXT = 1 << 1,
  DRI_FLUSH_INVALIDATE_ANCILLARY = 1 << 2,
};
enum dri_throttle_reason {
  DRI_THROTTLE_NONE = -1,
  DRI_THROTTLE_SWAP_BUFFERS,
  DRI_THROTTLE_COPY_SUB_BUFFER,
  DRI_THROTTLE_FLUSH_FRONT,
  DRI_THROTTLE_FULL_SCREEN,
};
BRELIND_API void dri_flush(dri_context*, dri_drawable*, unsigned flags, int reason);
BRELIND_API void dri_throttle(dri_context*, dri_drawable*, int reason);

// Makes the drawable's front buffer level 0 of the texture bound to the GL `target`.
enum dri_texture_format { DRI_TEXTURE_FORMAT_RGB = 0x20D9, DRI_TEXTURE_FORMAT_RGBA };
BRELIND_API bool dri_set_tex_buffer2(dri_context*, int target, int texture_format, dri_drawable*);

BRELIND_END_DECLS
