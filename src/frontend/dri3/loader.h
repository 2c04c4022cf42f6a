// What the DRI3 loader's parts share: the drawable's events and slots, its buffers, and the fences that tell when
// the server has finished with a buffer. Each function takes the drawable's lock itself unless its name ends in
// "_locked".
#pragma once

#include <xcb/present.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "brelind/loader_dri3.h"

namespace brelind {

inline constexpr uint32_t dri3_present_event_mask = XCB_PRESENT_EVENT_MASK_CONFIGURE_NOTIFY |
                                                    XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY |
                                                    XCB_PRESENT_EVENT_MASK_IDLE_NOTIFY;
inline constexpr uint32_t dri3_window_destroyed_flag = 1;  // Of a configure notification's pixmap flags.
inline constexpr int dri3_no_slot = -1;

struct free_reply {
  void operator()(void* reply) const { std::free(reply); }
};
// A reply, error or event that xcb allocated.
template <class Reply>
using xcb_reply = std::unique_ptr<Reply, free_reply>;

// Holds the drawable's lock for a scope.
class dri3_lock {
 public:
  explicit dri3_lock(loader_dri3_drawable& draw) : mutex_(draw.lock) { pthread_mutex_lock(&mutex_); }
  ~dri3_lock() { pthread_mutex_unlock(&mutex_); }
  dri3_lock(const dri3_lock&) = delete;

 private:
  pthread_mutex_t& mutex_;
};

void dri3_release_buffer(loader_dri3_drawable& draw, int slot);
void dri3_set_variable_refresh(xcb_connection_t* conn, xcb_drawable_t drawable, bool on);
// False only for a destroyed window. Frees the event.
bool dri3_process_present_event(loader_dri3_drawable& draw, xcb_present_generic_event_t* event);
bool dri3_wait_event_locked(loader_dri3_drawable& draw, uint32_t* full_sequence);
void dri3_drain_present_events_locked(loader_dri3_drawable& draw);
bool dri3_refresh_drawable(loader_dri3_drawable& draw);
int dri3_pick_back_slot(loader_dri3_drawable& draw, bool prefer_other);
bool dri3_check_request(xcb_connection_t* conn, xcb_void_cookie_t cookie, const char* function, int line,
                        const char* request);
bool dri3_blit_images(loader_dri3_drawable& draw, dri_image* destination, dri_image* source, int destination_x,
                      int destination_y, int width, int height, int source_x, int source_y, int flags);
void dri3_update_max_back(loader_dri3_drawable& draw);
xcb_gcontext_t dri3_drawable_gc(loader_dri3_drawable& draw);
void dri3_copy_area(xcb_connection_t* conn, xcb_drawable_t source, xcb_drawable_t destination, xcb_gcontext_t gc,
                    int source_x, int source_y, int destination_x, int destination_y, int width, int height);

bool dri3_has_two_gpus(const loader_dri3_drawable& draw);
loader_dri3_buffer* dri3_back_buffer(const loader_dri3_drawable& draw);
loader_dri3_buffer* dri3_front_buffer(const loader_dri3_drawable& draw);
loader_dri3_buffer* dri3_back_buffer_for_swap(loader_dri3_drawable& draw);

// The image of the buffers that the server holds for a pixmap, and the pixmap's size; no image when the server gives
// no buffer or the screen cannot import it. With `multiplane` the server may give several buffers and a modifier.
struct dri3_pixmap_image {
  dri_image* image = nullptr;
  int width = 0, height = 0;
};
dri3_pixmap_image dri3_import_pixmap_image(xcb_connection_t* conn, xcb_pixmap_t pixmap, dri_screen* screen,
                                           uint32_t fourcc, bool multiplane, void* loader_private);

void dri3_fence_reset(loader_dri3_buffer& buffer);
void dri3_fence_trigger(xcb_connection_t* conn, const loader_dri3_buffer& buffer);
// Blocks until the server has triggered the fence; with a drawable, then applies the events that have come.
void dri3_fence_await(xcb_connection_t* conn, loader_dri3_drawable* draw, loader_dri3_buffer& buffer);

}  // namespace brelind
