// Presenting X11 windows, pixmaps and pbuffers through DRI3 and Present: the client library embeds one
// loader_dri3_drawable per drawable, fills its callbacks, and calls these functions. Buffers travel to the server as
// file descriptors, and their idleness comes back through shared-memory fences and Present events.
#pragma once

#include <pthread.h>
#include <xcb/dri3.h>
#include <xcb/xcb.h>

#include "brelind/loader.h"
#include "brelind/types.h"

struct xshmfence;

BRELIND_BEGIN_DECLS

enum loader_dri3_drawable_kind {
  LOADER_DRI3_DRAWABLE_UNKNOWN,
  LOADER_DRI3_DRAWABLE_WINDOW,
  LOADER_DRI3_DRAWABLE_PIXMAP,
  LOADER_DRI3_DRAWABLE_PBUFFER,
};

// How the server completed a presentation.
enum loader_dri3_present_mode {
  LOADER_DRI3_PRESENT_COPY,
  LOADER_DRI3_PRESENT_FLIP,
  LOADER_DRI3_PRESENT_SKIP,
  LOADER_DRI3_PRESENT_SUBOPTIMAL_COPY,
};

enum { LOADER_DRI3_MAX_BACK = 4, LOADER_DRI3_FRONT_ID = LOADER_DRI3_MAX_BACK, LOADER_DRI3_SLOT_COUNT };

// One buffer of a drawable. The loader owns it; the fields are for reading.
typedef struct loader_dri3_buffer {
  dri_image* image;
  uint32_t pixmap;
  dri_image* linear_image;  // What the display GPU reads, when it is not the one that renders.
  uint32_t sync_fence;      // The server's name for shm_fence.
  struct xshmfence* shm_fence;
  bool busy;  // Presented, and not yet reported idle.
  bool own_pixmap;
  bool reallocate;  // Allocate afresh at next use.
  uint32_t size;
  int strides[4];
  uint32_t offsets[4];
  uint64_t modifier;
  uint32_t cpp;
  uint32_t width, height;
  uint64_t last_swap;  // The swap count that last presented it; 0 when never.
} loader_dri3_buffer;

typedef struct loader_dri3_drawable loader_dri3_drawable;

typedef struct loader_dri3_drawable_ops {
  void (*resize)(loader_dri3_drawable*, int width, int height);
  bool (*context_is_current)(loader_dri3_drawable*);
  dri_context* (*current_dri_context)(loader_dri3_drawable*);
  dri_screen* (*current_dri_screen)(void);
  void (*flush_before_swap)(loader_dri3_drawable*, unsigned flush_flags);
} loader_dri3_drawable_ops;

// Client libraries allocate it and read its fields, so their order and widths are fixed.
struct loader_dri3_drawable {
  xcb_connection_t* conn;
  xcb_screen_t* screen;  // Whose root is the drawable's.
  struct dri_drawable* dri_drawable;
  xcb_drawable_t drawable;
  xcb_window_t window;  // The drawable when it is a window, else its root.
  uint32_t region;      // For damage; 0 until the first swap makes it.
  int32_t width, height;
  int32_t depth;
  bool has_back;
  bool has_fake_front;
  int32_t kind;  // loader_dri3_drawable_kind.
  bool multiplane_ok;
  bool reuse_back_first;
  dri_screen* render_screen;
  dri_screen* display_screen;  // Of the display GPU: render_screen with one GPU, or null.

  uint64_t sbc_sent;  // Swaps sent; Present's serial is its low half.
  uint64_t sbc_done;  // Swaps known to be complete.
  uint64_t last_ust, last_msc;
  uint64_t notify_ust, notify_msc;

  loader_dri3_buffer* buffers[LOADER_DRI3_SLOT_COUNT];  // Backs, then the front.
  int32_t cur_back;
  int32_t num_back;
  int32_t max_back;
  int32_t blit_source;  // The slot to copy into the next back buffer, or -1.

  unsigned* stamp;  // The client's invalidation counter.
  uint32_t event_id;
  xcb_gcontext_t gc;
  xcb_special_event_t* special_events;

  bool needs_setup;
  bool adaptive_sync;
  bool adaptive_sync_set;
  bool block_when_depleted;
  bool age_queried;
  int32_t swap_interval;
  const loader_dri3_drawable_ops* ops;
  uint32_t back_fourcc;
  uint32_t last_present_mode;  // loader_dri3_present_mode.
  bool protected_content;

  pthread_mutex_t lock;       // Guards the swap counts, the event fields and the slot choice.
  pthread_cond_t event_cond;  // Broadcast when the thread waiting for an event returns.
  uint32_t last_event_sequence;
  bool event_waiter;
};

// Returns 0 on success and 1 on failure.
BRELIND_API int loader_dri3_drawable_init(xcb_connection_t*, xcb_drawable_t, int kind, dri_screen* render_screen,
                                          dri_screen* display_screen, bool multiplane_ok, bool reuse_back_first,
                                          const dri_config*, const loader_dri3_drawable_ops*, loader_dri3_drawable*);
// Releases what the record holds, not the record.
BRELIND_API void loader_dri3_drawable_fini(loader_dri3_drawable*);
BRELIND_API void loader_dri3_update_drawable_geometry(loader_dri3_drawable*);
BRELIND_API void loader_dri3_close_screen(dri_screen*);

// `rectangles` are four integers each, with y counted from the bottom. Returns the swap count, or 0.
BRELIND_API int64_t loader_dri3_swap_buffers_msc(loader_dri3_drawable*, int64_t target_msc, int64_t divisor,
                                                 int64_t remainder, unsigned flush_flags, const int* rectangles,
                                                 int rectangle_count, bool force_copy);
BRELIND_API void loader_dri3_copy_sub_buffer(loader_dri3_drawable*, int x, int y, int width, int height, bool flush);
BRELIND_API void loader_dri3_copy_drawable(loader_dri3_drawable*, xcb_drawable_t destination, xcb_drawable_t source);
BRELIND_API void loader_dri3_wait_x(loader_dri3_drawable*);
BRELIND_API void loader_dri3_wait_gl(loader_dri3_drawable*);
BRELIND_API void loader_dri3_flush(loader_dri3_drawable*, unsigned flush_flags, int throttle_reason);
BRELIND_API bool loader_dri3_wait_for_msc(loader_dri3_drawable*, int64_t target_msc, int64_t divisor, int64_t remainder,
                                          int64_t* ust, int64_t* msc, int64_t* sbc);
BRELIND_API bool loader_dri3_wait_for_sbc(loader_dri3_drawable*, int64_t target_sbc, int64_t* ust, int64_t* msc,
                                          int64_t* sbc);
BRELIND_API void loader_dri3_swapbuffer_barrier(loader_dri3_drawable*);
BRELIND_API void loader_dri3_set_swap_interval(loader_dri3_drawable*, int interval);
// How many swaps old the next back buffer's content is; 0 when unknown.
BRELIND_API int loader_dri3_query_buffer_age(loader_dri3_drawable*);

// The image loader's get_buffers: `format` is a driver pixel format; `request` holds dri_image_buffer_mask bits.
BRELIND_API bool loader_dri3_get_buffers(dri_drawable*, unsigned format, unsigned* stamp, void* loader_private,
                                         uint32_t request, dri_image_buffers* out);
// Import what the server answered for a pixmap. The descriptors of the reply are closed.
BRELIND_API dri_image* loader_dri3_create_image(xcb_connection_t*, xcb_dri3_buffer_from_pixmap_reply_t*,
                                                unsigned fourcc, dri_screen*, void* loader_private);
BRELIND_API dri_image* loader_dri3_create_image_from_buffers(xcb_connection_t*, xcb_dri3_buffers_from_pixmap_reply_t*,
                                                             unsigned fourcc, dri_screen*, void* loader_private);

BRELIND_END_DECLS
