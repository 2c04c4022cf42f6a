// The DRI3 drawable: its set-up and tear-down, the Present events that the server sends it, and the choice of the
// next back buffer among those that the server has released.

#include <xcb/sync.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <mutex>

#include "brelind/context.h"
#include "brelind/drawable.h"
#include "brelind/image.h"
#include "brelind/screen.h"
#include "frontend/dri3/loader.h"
#include "util/debug/log.h"

extern "C" {
#include <X11/xshmfence.h>
}

namespace brelind {
namespace {

// An X error code: XCB_WINDOW is 3, the core protocol's BadWindow. dri3_refresh_drawable takes it
// as the sign that an id of unknown kind names no window.
constexpr uint8_t bad_window_error = XCB_WINDOW;
constexpr char log_tag[] = "VORL";
constexpr char variable_refresh_property[] = "_VARIABLE_REFRESH";

// The context that blits for drawables whose own context is not current here, one for the whole process.
struct blit_context {
  // Guards both fields below and is held through the whole blit as well, since a context must not
  // be used by two threads at once.
  std::mutex mutex;
  dri_context* context = nullptr;
  // The screen that the context was created for. It is null whenever the context is null, so a
  // comparison with a live screen tells whether the context can be reused.
  dri_screen* screen = nullptr;
};

blit_context& process_blit_context() {
  // A function-local static is built on first use, and the language makes that safe when several
  // threads arrive together.
  static blit_context instance;
  return instance;
}

// Waits for a round trip to the server. A null result means that the request failed, for example
// because the drawable no longer exists, and callers must test for it.
xcb_reply<xcb_get_geometry_reply_t> geometry_of(xcb_connection_t* conn, xcb_drawable_t drawable) {
  xcb_generic_error_t* error = nullptr;
  xcb_reply<xcb_get_geometry_reply_t> reply(xcb_get_geometry_reply(conn, xcb_get_geometry(conn, drawable), &error));
  // Passing an error pointer hands ownership of the error to the caller, so it has to be freed
  // here; the comma expression does that and then yields null.
  if (error) return std::free(error), nullptr;
  return reply;
}

xcb_screen_t* screen_with_root(xcb_connection_t* conn, xcb_window_t root) {
  for (auto screen = xcb_setup_roots_iterator(xcb_get_setup(conn)); screen.rem; xcb_screen_next(&screen))
    if (screen.data->root == root) return screen.data;
  return nullptr;
}

// Copies the size and depth, then tells the owner of the drawable about the size through its
// resize callback. The callback can run with the drawable's lock held, as it does from
// dri3_refresh_drawable, so it must not take that lock.
void take_geometry(loader_dri3_drawable& draw, const xcb_get_geometry_reply_t& geometry) {
  draw.width = geometry.width;
  draw.height = geometry.height;
  draw.depth = geometry.depth;
  draw.ops->resize(&draw, draw.width, draw.height);
}

void register_present_queue(loader_dri3_drawable& draw) {
  // Present events for this event id go to a queue of their own, so the application's event loop
  // does not see them. The waiting and draining functions read only this queue.
  draw.special_events = xcb_register_for_special_xge(draw.conn, &xcb_present_id, draw.event_id, draw.stamp);
}

bool read_option(dri_screen* screen, const char* name) {
  unsigned char value = 0;
  // The query returns 0 on success, so an option that the screen does not know counts as off.
  return dri2BrelindConfigQueryb(screen, name, &value) == 0 && value;
}

// A 64-bit swap count from the low half that the server echoes, or none when it fits no swap we sent.
std::optional<uint64_t> completed_swap(const loader_dri3_drawable& draw, uint32_t serial) {
  constexpr uint64_t wrap = uint64_t{1} << 32;
  // Joins the high half of the last count sent to the 32 bits received. With sbc_sent 0x100000005
  // and serial 4 this gives 0x100000004, which is not above the sent count and is accepted as it
  // is.
  const uint64_t count = (draw.sbc_sent & ~(wrap - 1)) | serial;
  if (count <= draw.sbc_sent) return count;
  // The low half may have wrapped between the completed swap and the latest one sent. With
  // sbc_sent 0x100000002, sbc_done 0xFFFFFFFE and serial 0xFFFFFFFF, count is 0x1FFFFFFFF, exactly
  // sbc_done + wrap + 1, so the result is 0xFFFFFFFF. Anything else above sbc_sent is rejected,
  // which keeps a stray serial from moving sbc_done ahead of what was sent.
  if (count == draw.sbc_done + wrap + 1) return count - wrap;
  return std::nullopt;
}

// Handles two kinds of completion: a presented pixmap, which advances the swap count and the
// present mode, and a plain notification, which only records its time and frame counter.
void apply_completion(loader_dri3_drawable& draw, const xcb_present_complete_notify_event_t& event) {
  if (event.kind == XCB_PRESENT_COMPLETE_KIND_PIXMAP) {
    if (const auto count = completed_swap(draw, event.serial)) draw.sbc_done = *count;
    // Must be read before last_present_mode is overwritten below, since both tests look for a
    // change of mode.
    const uint32_t previous = draw.last_present_mode;
    const bool copies_after_flips = event.mode == LOADER_DRI3_PRESENT_COPY && previous == LOADER_DRI3_PRESENT_FLIP;
    const bool first_suboptimal =
        event.mode == LOADER_DRI3_PRESENT_SUBOPTIMAL_COPY && previous != LOADER_DRI3_PRESENT_SUBOPTIMAL_COPY;
    // Buffers are only marked here, not freed, because they may still be in use. Testing for the
    // change of mode marks them once: a run of suboptimal copies does not ask for new buffers
    // after every frame.
    if (copies_after_flips || first_suboptimal)
      for (loader_dri3_buffer* buffer : draw.buffers)
        if (buffer) buffer->reallocate = true;
    draw.last_present_mode = event.mode;
    draw.last_ust = event.ust;
    draw.last_msc = event.msc;
  } else if (event.serial == draw.event_id) {
    draw.notify_ust = event.ust;
    draw.notify_msc = event.msc;
  }
}

}  // namespace

bool dri3_has_two_gpus(const loader_dri3_drawable& draw) { return draw.display_screen != draw.render_screen; }

loader_dri3_buffer* dri3_back_buffer(const loader_dri3_drawable& draw) {
  // The result is null both when no slot is chosen and when the chosen slot has no buffer yet.
  return draw.cur_back >= 0 ? draw.buffers[draw.cur_back] : nullptr;
}

loader_dri3_buffer* dri3_front_buffer(const loader_dri3_drawable& draw) { return draw.buffers[LOADER_DRI3_FRONT_ID]; }

void dri3_fence_reset(loader_dri3_buffer& buffer) { xshmfence_reset(buffer.shm_fence); }

void dri3_fence_trigger(xcb_connection_t* conn, const loader_dri3_buffer& buffer) {
  xcb_sync_trigger_fence(conn, buffer.sync_fence);
}

void dri3_fence_await(xcb_connection_t* conn, loader_dri3_drawable* draw, loader_dri3_buffer& buffer) {
  // The request that triggers the fence may still sit in xcb's output buffer. Without the flush
  // the server might never see it and the wait below would not end.
  xcb_flush(conn);
  xshmfence_await(buffer.shm_fence);
  if (!draw) return;
  // The lock is taken only after the wait, so other threads can use the drawable while this one
  // blocks.
  const dri3_lock lock(*draw);
  dri3_drain_present_events_locked(*draw);
}

// Sets how many back buffers may exist, from the last present mode and the swap interval. Flipping
// allows 3, or 4 at interval 0, while copying needs only 2. A skipped frame says nothing about how
// the next one will be shown, so it keeps the limit. Lowering the limit frees no buffer; it only
// stops dri3_pick_back_slot from choosing further empty slots.
void dri3_update_max_back(loader_dri3_drawable& draw) {
  switch (draw.last_present_mode) {
    case LOADER_DRI3_PRESENT_FLIP: draw.max_back = draw.swap_interval == 0 ? 4 : 3; break;
    case LOADER_DRI3_PRESENT_SKIP: break;
    default: draw.max_back = 2;
  }
}

bool dri3_check_request(xcb_connection_t* conn, xcb_void_cookie_t cookie, const char* function, int line,
                        const char* request) {
  // The cookie must come from a checked request; errors of unchecked ones go to the event queue
  // instead. The check may cost a round trip.
  const xcb_reply<xcb_generic_error_t> error(xcb_request_check(conn, cookie));
  if (!error) return true;
  log_level(log_severity::error, log_tag, "%s:%d %s failed", function, line, request);
  log_level(log_severity::error, log_tag, "X error: %d\n", error->error_code);
  return false;
}

void dri3_set_variable_refresh(xcb_connection_t* conn, xcb_drawable_t drawable, bool on) {
  // The length leaves out the terminating zero, as atom names are sent with an explicit length.
  const xcb_reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      conn, xcb_intern_atom(conn, false, sizeof variable_refresh_property - 1, variable_refresh_property), nullptr));
  if (!atom) return;
  const uint32_t value = 1;
  const xcb_void_cookie_t cookie = on ? xcb_change_property_checked(conn, XCB_PROP_MODE_REPLACE, drawable, atom->atom,
                                                                    XCB_ATOM_CARDINAL, 32, 1, &value)
                                      : xcb_delete_property_checked(conn, drawable, atom->atom);
  // The request is checked and its reply discarded, so an error, such as one for a window already
  // gone, is dropped and does not reach the application's event queue.
  xcb_discard_reply(conn, cookie.sequence);
}

// Call with the drawable's lock held once other threads can reach the drawable, as it changes the
// size, swap counts and busy flags that they read.
bool dri3_process_present_event(loader_dri3_drawable& draw, xcb_present_generic_event_t* generic) {
  // Takes ownership at once, so each return path frees the event. The references below point into
  // it and must not outlive this call.
  const xcb_reply<xcb_present_generic_event_t> owned(generic);
  switch (generic->evtype) {
    case XCB_PRESENT_EVENT_CONFIGURE_NOTIFY: {
      const auto& event = *reinterpret_cast<const xcb_present_configure_notify_event_t*>(generic);
      if (event.pixmap_flags & dri3_window_destroyed_flag) return false;
      draw.width = event.width;
      draw.height = event.height;
      draw.ops->resize(&draw, draw.width, draw.height);
      dri_invalidate_drawable(draw.dri_drawable);
      break;
    }
    case XCB_PRESENT_EVENT_COMPLETE_NOTIFY:
      apply_completion(draw, *reinterpret_cast<const xcb_present_complete_notify_event_t*>(generic));
      break;
    case XCB_PRESENT_EVENT_IDLE_NOTIFY: {
      const auto& event = *reinterpret_cast<const xcb_present_idle_notify_event_t*>(generic);
      // A pixmap that matches no slot is ignored: its buffer may have been released before the
      // notification came.
      for (loader_dri3_buffer* buffer : draw.buffers)
        if (buffer && buffer->pixmap == event.pixmap) buffer->busy = false;
      break;
    }
  }
  return true;
}

// Blocks until one event has been handled, by this thread or another, and drops the lock
// meanwhile. Callers must therefore test their condition again afterwards. False means that no
// event could be read or that the window was destroyed.
bool dri3_wait_event_locked(loader_dri3_drawable& draw, uint32_t* full_sequence) {
  xcb_flush(draw.conn);
  // Only one thread reads the queue at a time. The others sleep here and return true whatever woke
  // them, so true promises no particular change.
  if (draw.event_waiter) {
    pthread_cond_wait(&draw.event_cond, &draw.lock);
    if (full_sequence) *full_sequence = draw.last_event_sequence;
    return true;
  }
  draw.event_waiter = true;
  pthread_mutex_unlock(&draw.lock);
  xcb_generic_event_t* event =
      draw.special_events ? xcb_wait_for_special_event(draw.conn, draw.special_events) : nullptr;
  pthread_mutex_lock(&draw.lock);
  draw.event_waiter = false;
  // The lock is still held, so the woken threads cannot go on until this one has applied the event
  // and its caller lets go of the lock.
  pthread_cond_broadcast(&draw.event_cond);
  if (!event) return false;
  draw.last_event_sequence = event->full_sequence;
  if (full_sequence) *full_sequence = event->full_sequence;
  return dri3_process_present_event(draw, reinterpret_cast<xcb_present_generic_event_t*>(event));
}

void dri3_drain_present_events_locked(loader_dri3_drawable& draw) {
  // While another thread waits on the queue, events are left to it. Drawables that are not windows
  // have no queue and nothing to drain.
  if (draw.event_waiter || !draw.special_events) return;
  while (xcb_generic_event_t* event = xcb_poll_for_special_event(draw.conn, draw.special_events))
    if (!dri3_process_present_event(draw, reinterpret_cast<xcb_present_generic_event_t*>(event))) break;
}

bool dri3_refresh_drawable(loader_dri3_drawable& draw) {
  const dri3_lock lock(draw);
  if (draw.needs_setup) {
    draw.needs_setup = false;
    if (draw.kind == LOADER_DRI3_DRAWABLE_WINDOW || draw.kind == LOADER_DRI3_DRAWABLE_UNKNOWN) {
      draw.event_id = xcb_generate_id(draw.conn);
      if (draw.kind == LOADER_DRI3_DRAWABLE_WINDOW) {
        xcb_present_select_input(draw.conn, draw.event_id, draw.drawable, dri3_present_event_mask);
        register_present_queue(draw);
      } else {
        // For an unknown kind the server's answer decides: success means a window, BadWindow means
        // a pbuffer, and any other error makes the refresh fail.
        const xcb_reply<xcb_generic_error_t> error(xcb_request_check(
            draw.conn,
            xcb_present_select_input_checked(draw.conn, draw.event_id, draw.drawable, dri3_present_event_mask)));
        if (!error) {
          draw.kind = LOADER_DRI3_DRAWABLE_WINDOW;
          register_present_queue(draw);
        } else if (error->error_code == bad_window_error) {
          draw.kind = LOADER_DRI3_DRAWABLE_PBUFFER;
        } else {
          return false;
        }
      }
    }
  }
  const auto geometry = geometry_of(draw.conn, draw.drawable);
  if (!geometry) return false;
  take_geometry(draw, *geometry);
  // A pixmap or pbuffer is no window itself, so the root window of its screen stands in for it.
  draw.window = draw.kind == LOADER_DRI3_DRAWABLE_WINDOW ? draw.drawable : geometry->root;
  dri3_drain_present_events_locked(draw);
  return true;
}

int dri3_pick_back_slot(loader_dri3_drawable& draw, bool prefer_other) {
  const dri3_lock lock(draw);
  if (!prefer_other) {
    dri3_drain_present_events_locked(draw);
    // Draining first may clear the busy flag of the current buffer, which is then kept without a
    // search.
    if (const loader_dri3_buffer* current = dri3_back_buffer(draw); current && !current->busy) return draw.cur_back;
  }
  for (;;) {
    int slots = LOADER_DRI3_MAX_BACK;
    if (draw.blit_source != dri3_no_slot) {
      slots = 1;
      draw.blit_source = dri3_no_slot;
    }
    int best = dri3_no_slot;
    uint64_t best_swap = 0;
    for (int step = 0; step < slots; ++step) {
      // The scan starts at the current slot and wraps around, so on equal terms the slot nearest
      // after it wins.
      const int slot = (draw.cur_back + step) % LOADER_DRI3_MAX_BACK;
      const loader_dri3_buffer* buffer = draw.buffers[slot];
      if (!buffer) {
        // An empty slot is a candidate only while fewer than max_back buffers exist. It leaves
        // best_swap at 0, so an idle buffer that has been swapped before still replaces it later
        // in the scan, which avoids an allocation.
        if (best == dri3_no_slot && draw.num_back < draw.max_back) best = slot;
      } else if (buffer->busy || (prefer_other && slot == draw.cur_back)) {
        continue;
      } else if (best == dri3_no_slot || buffer->last_swap > best_swap) {
        best = slot;
        best_swap = buffer->last_swap;
      }
    }
    if (best != dri3_no_slot) return draw.cur_back = best;
    // Reusing the current buffer is better than blocking, even when the caller would rather have
    // another one.
    if (prefer_other)
      if (const loader_dri3_buffer* current = dri3_back_buffer(draw); current && !current->busy) return draw.cur_back;
    // The lock is released during the wait, so the buffers can have changed and the next round
    // scans them afresh.
    if (!dri3_wait_event_locked(draw, nullptr)) return dri3_no_slot;
  }
}

bool dri3_blit_images(loader_dri3_drawable& draw, dri_image* destination, dri_image* source, int destination_x,
                      int destination_y, int width, int height, int source_x, int source_y, int flags) {
  dri_context* context = draw.ops->current_dri_context(&draw);
  // The drawable's own context is used only if it is current on this thread.
  if (context && draw.ops->context_is_current(&draw)) {
    dri2_blit_image(context, destination, source, destination_x, destination_y, width, height, source_x, source_y,
                    width, height, flags);
    return true;
  }
  blit_context& blitter = process_blit_context();
  const std::lock_guard guard(blitter.mutex);
  // A context belongs to one screen, so blitting for another screen replaces it. If creation
  // fails, screen stays null and the next call tries again.
  if (!blitter.context || blitter.screen != draw.render_screen) {
    if (blitter.context) driDestroyContext(blitter.context);
    blitter.context = driCreateNewContext(draw.render_screen, nullptr, nullptr, nullptr);
    blitter.screen = blitter.context ? draw.render_screen : nullptr;
  }
  // The shared context gets the flush flag because no application call will flush it later, and
  // the copy would otherwise stay queued.
  if (blitter.context)
    dri2_blit_image(blitter.context, destination, source, destination_x, destination_y, width, height, source_x,
                    source_y, width, height, flags | DRI_IMAGE_BLIT_FLUSH);
  return blitter.context != nullptr;
}

xcb_gcontext_t dri3_drawable_gc(loader_dri3_drawable& draw) {
  if (!draw.gc) {
    // Turns off the exposure events that the server would otherwise send for each copy made with
    // this context.
    const uint32_t no_exposures = 0;
    draw.gc = xcb_generate_id(draw.conn);
    xcb_create_gc(draw.conn, draw.gc, draw.drawable, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
  }
  return draw.gc;
}

void dri3_copy_area(xcb_connection_t* conn, xcb_drawable_t source, xcb_drawable_t destination, xcb_gcontext_t gc,
                    int source_x, int source_y, int destination_x, int destination_y, int width, int height) {
  const xcb_void_cookie_t cookie = xcb_copy_area_checked(conn, source, destination, gc, source_x, source_y,
                                                         destination_x, destination_y, width, height);
  xcb_discard_reply(conn, cookie.sequence);
}

void dri3_release_buffer(loader_dri3_drawable& draw, int slot) {
  loader_dri3_buffer* buffer = draw.buffers[slot];
  if (!buffer) return;
  // A pixmap that the loader does not own is left alone, since its owner frees it.
  if (buffer->own_pixmap) xcb_free_pixmap(draw.conn, buffer->pixmap);
  xcb_sync_destroy_fence(draw.conn, buffer->sync_fence);
  xshmfence_unmap_shm(buffer->shm_fence);
  dri2_destroy_image(buffer->image);
  if (buffer->linear_image) dri2_destroy_image(buffer->linear_image);
  std::free(buffer);
  draw.buffers[slot] = nullptr;
  // Only back slots count towards num_back; the front buffer lies outside their range.
  if (slot < LOADER_DRI3_MAX_BACK) --draw.num_back;
}

int loader_dri3_drawable_init(xcb_connection_t* conn, xcb_drawable_t drawable, int kind, dri_screen* render_screen,
                              dri_screen* display_screen, bool multiplane_ok, bool reuse_back_first,
                              const dri_config* config, const loader_dri3_drawable_ops* ops,
                              loader_dri3_drawable* draw) {
  *draw = {};
  draw->conn = conn;
  draw->drawable = drawable;
  draw->kind = kind;
  draw->render_screen = render_screen;
  draw->display_screen = display_screen;
  draw->multiplane_ok = multiplane_ok;
  draw->reuse_back_first = reuse_back_first;
  draw->ops = ops;
  // The Present set-up is put off until the first dri3_refresh_drawable, which clears this flag.
  draw->needs_setup = true;
  draw->blit_source = dri3_no_slot;
  pthread_mutex_init(&draw->lock, nullptr);
  pthread_cond_init(&draw->event_cond, nullptr);

  draw->adaptive_sync = read_option(render_screen, "adaptive_sync");
  draw->block_when_depleted = read_option(render_screen, "block_on_depleted_buffers");
  // Removes a property that may be left on the drawable from earlier use.
  if (!draw->adaptive_sync) dri3_set_variable_refresh(conn, drawable, false);

  draw->swap_interval = dri_get_initial_swap_interval(render_screen);
  // Needs swap_interval, so it comes after the line that reads it.
  dri3_update_max_back(*draw);

  draw->dri_drawable = dri_create_drawable(render_screen, config, kind == LOADER_DRI3_DRAWABLE_PIXMAP, draw);
  const auto fail = [&] {
    pthread_cond_destroy(&draw->event_cond);
    pthread_mutex_destroy(&draw->lock);
    return 1;
  };
  if (!draw->dri_drawable) return fail();
  const auto geometry = geometry_of(conn, drawable);
  if (!geometry) {
    driDestroyDrawable(draw->dri_drawable);
    draw->dri_drawable = nullptr;
    return fail();
  }
  draw->screen = screen_with_root(conn, geometry->root);
  take_geometry(*draw, *geometry);
  // Runs last, when the drawable is fully set up, and passes on the interval that was read above.
  loader_dri3_set_swap_interval(draw, draw->swap_interval);
  return 0;
}

void loader_dri3_drawable_fini(loader_dri3_drawable* draw) {
  driDestroyDrawable(draw->dri_drawable);
  draw->dri_drawable = nullptr;
  for (int slot = 0; slot < LOADER_DRI3_SLOT_COUNT; ++slot) dri3_release_buffer(*draw, slot);
  if (draw->special_events) {
    // An empty event mask stops the events at the server. This comes before the queue is
    // unregistered, and its error is discarded because the window may already be gone.
    const xcb_void_cookie_t cookie = xcb_present_select_input_checked(draw->conn, draw->event_id, draw->drawable, 0);
    xcb_discard_reply(draw->conn, cookie.sequence);
    xcb_unregister_for_special_event(draw->conn, draw->special_events);
    draw->special_events = nullptr;
  }
  if (draw->region) xcb_xfixes_destroy_region(draw->conn, draw->region);
  if (draw->gc) xcb_free_gc(draw->conn, draw->gc);
  xcb_flush(draw->conn);
  pthread_cond_destroy(&draw->event_cond);
  pthread_mutex_destroy(&draw->lock);
}

void loader_dri3_update_drawable_geometry(loader_dri3_drawable* draw) {
  const auto geometry = geometry_of(draw->conn, draw->drawable);
  // An unchanged size returns early, which spares the owner a resize call and the driver an
  // invalidation.
  if (!geometry || (geometry->width == draw->width && geometry->height == draw->height)) return;
  draw->width = geometry->width;
  draw->height = geometry->height;
  draw->ops->resize(draw, draw->width, draw->height);
  dri_invalidate_drawable(draw->dri_drawable);
}

void loader_dri3_close_screen(dri_screen* screen) {
  blit_context& blitter = process_blit_context();
  const std::lock_guard guard(blitter.mutex);
  // The shared context is destroyed only if it belongs to this screen; one made for another screen
  // stays usable. Call this before the screen itself is destroyed, as the context depends on it.
  if (!blitter.context || blitter.screen != screen) return;
  driDestroyContext(blitter.context);
  blitter.context = nullptr;
  blitter.screen = nullptr;
}

}  // namespace brelind
