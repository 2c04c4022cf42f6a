// Presenting a frame through Present, copying between the back buffer, the fake front and the window, and waiting
// for the server: for a media stream count, for a swap count, or for the X and GL streams to meet.

#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "brelind/drawable.h"
#include "brelind/image.h"
#include "frontend/dri3/loader.h"

namespace brelind {
namespace {

// A swap with more damage than this is presented with no region, so the server updates the whole
// pixmap.
constexpr int max_damage_rectangles = 64;
constexpr int values_per_rectangle = 4;
// The region requests came with this version of XFixes.
constexpr uint32_t xfixes_region_major_version = 2, xfixes_region_minor_version = 0;

// Reads `blit_source`, so the swap must have settled it first. A set `blit_source` means the frame
// is still needed as a source for the next back buffer, and the copy option keeps the server from
// flipping to the pixmap and holding on to it.
uint32_t present_options(const loader_dri3_drawable& draw) {
  uint32_t options = XCB_PRESENT_OPTION_NONE;
  // Negative intervals are asynchronous too, but `present_window` still uses their absolute value
  // for the target: at -1 a punctual frame waits for its count, and a late one is shown at once.
  if (draw.swap_interval <= 0) options |= XCB_PRESENT_OPTION_ASYNC;
  if (draw.blit_source != dri3_no_slot) options |= XCB_PRESENT_OPTION_COPY;
  if (draw.multiplane_ok) options |= XCB_PRESENT_OPTION_SUBOPTIMAL;
  return options;
}

// The update region of a swap: the damage as X rectangles, or none (the whole pixmap) without usable damage.
xcb_xfixes_region_t update_region(loader_dri3_drawable& draw, const int* rectangles, int count) {
  // The region is made empty at the first swap and kept; later swaps only replace its rectangles.
  if (!draw.region) {
    // A server refuses every XFixes request but QueryVersion until the client has said which version it speaks. The
    // server answers requests in order, so the region need not wait for the reply, which says nothing that we use.
    xcb_discard_reply(
        draw.conn,
        xcb_xfixes_query_version(draw.conn, xfixes_region_major_version, xfixes_region_minor_version).sequence);
    draw.region = xcb_generate_id(draw.conn);
    xcb_xfixes_create_region(draw.conn, draw.region, 0, nullptr);
  }
  if (count < 1 || count > max_damage_rectangles) return XCB_NONE;
  std::vector<xcb_rectangle_t> boxes(count);
  for (int i = 0; i < count; ++i) {
    const int* box = rectangles + i * values_per_rectangle;
    // GL counts rows from the bottom and X from the top. In a drawable 100 high, the box {10, 20,
    // 30, 40} has its top edge at 100 - 20 - 40 = 40 and becomes {10, 40, 30, 40}.
    boxes[i] = {int16_t(box[0]), int16_t(draw.height - box[1] - box[3]), uint16_t(box[2]), uint16_t(box[3])};
  }
  xcb_xfixes_set_region(draw.conn, draw.region, count, boxes.data());
  return draw.region;
}

// Queues the Present request for a window; the caller holds the lock and flushes the connection.
// The buffer's own fence goes along as the idle fence, which the server triggers once it is done
// with the pixmap, so it has to be reset before the request.
void present_window(loader_dri3_drawable& draw, loader_dri3_buffer& back, int64_t target_msc, int64_t divisor,
                    int64_t remainder, const int* rectangles, int rectangle_count) {
  dri3_fence_reset(back);
  ++draw.sbc_sent;
  // All zeros asks for the default pace: one interval after the last known count for each swap
  // still outstanding, this one included because `sbc_sent` has already grown. With `last_msc`
  // 1000, interval 1, 7 sent and 5 done, the target is 1002. Otherwise, a remainder without a
  // divisor has no meaning and is dropped.
  if (target_msc == 0 && divisor == 0 && remainder == 0)
    target_msc =
        int64_t(draw.last_msc + uint64_t(std::abs(int64_t{draw.swap_interval})) * (draw.sbc_sent - draw.sbc_done));
  else if (divisor == 0 && remainder > 0)
    remainder = 0;
  const uint32_t options = present_options(draw);
  back.last_swap = draw.sbc_sent;
  back.busy = true;
  const xcb_xfixes_region_t update = update_region(draw, rectangles, rectangle_count);
  // The serial has 32 bits, so it carries only the low half of the swap count.
  xcb_present_pixmap(draw.conn, draw.drawable, back.pixmap, uint32_t(draw.sbc_sent), XCB_NONE, update, 0, 0, XCB_NONE,
                     XCB_NONE, back.sync_fence, options, target_msc, divisor, remainder, 0, nullptr);
}

// No Present event will follow for a drawable that is not a window, so the swap counts as done at
// once and nobody waiting for its count blocks. The frame reaches the front by a blit on the GPU,
// or by a server copy when there are two GPUs, no front, or the blit fails.
void present_offscreen(loader_dri3_drawable& draw, loader_dri3_buffer& back) {
  ++draw.sbc_sent;
  back.last_swap = draw.sbc_done = draw.sbc_sent;
  loader_dri3_buffer* front = dri3_front_buffer(draw);
  const bool blitted =
      !dri3_has_two_gpus(draw) && front &&
      dri3_blit_images(draw, front->image, back.image, 0, 0, draw.width, draw.height, 0, 0, DRI_IMAGE_BLIT_FLUSH);
  if (!blitted)
    dri3_copy_area(draw.conn, back.pixmap, draw.drawable, dri3_drawable_gc(draw), 0, 0, 0, 0, draw.width, draw.height);
}

}  // namespace
// Returns the new swap count, or 0 when nothing was swapped. The counters, slots and requests
// change under one lock, so that swaps from several threads keep their order; the invalidation and
// the wait for a free slot come after it is released.
int64_t loader_dri3_swap_buffers_msc(loader_dri3_drawable* draw, int64_t target_msc, int64_t divisor, int64_t remainder,
                                     unsigned flush_flags, const int* rectangles, int rectangle_count,
                                     bool force_copy) {
  if (!draw->has_back || draw->kind == LOADER_DRI3_DRAWABLE_PIXMAP) return 0;
  draw->ops->flush_before_swap(draw, flush_flags);
  loader_dri3_buffer* back = dri3_back_buffer_for_swap(*draw);
  if (!back) return 0;

  bool waits_for_next = false;
  int64_t result;
  {
    const dri3_lock lock(*draw);
    if (draw->adaptive_sync && !draw->adaptive_sync_set) {
      dri3_set_variable_refresh(draw->conn, draw->drawable, true);
      draw->adaptive_sync_set = true;
    }
    // With two GPUs the frame is drawn in `image` while the server reads the linear copy, which
    // must therefore be brought up to date before the present.
    if (dri3_has_two_gpus(*draw))
      dri3_blit_images(*draw, back->linear_image, back->image, 0, 0, back->width, back->height, 0, 0,
                       DRI_IMAGE_BLIT_FLUSH);
    // `blit_source` names the slot that holds the finished frame. With a fake front the slots
    // trade places, so the frame is then found in the front slot; `back` still points to the same
    // buffer.
    if (force_copy) draw->blit_source = draw->cur_back;
    if (draw->has_fake_front) {
      std::swap(draw->buffers[LOADER_DRI3_FRONT_ID], draw->buffers[draw->cur_back]);
      if (force_copy) draw->blit_source = LOADER_DRI3_FRONT_ID;
    }
    // Events that have already arrived bring `last_msc` and `sbc_done` up to date, from which
    // `present_window` works out its target.
    dri3_drain_present_events_locked(*draw);

    if (draw->kind == LOADER_DRI3_DRAWABLE_WINDOW)
      present_window(*draw, *back, target_msc, divisor, remainder, rectangles, rectangle_count);
    else
      present_offscreen(*draw, *back);
    result = int64_t(draw->sbc_sent);

    // The frame sits in another slot than the current back, so its pixels are copied there for a
    // client that expects to find them after the swap. Taking over `last_swap` gives the copy the
    // age of its source, here 1.
    if (draw->blit_source != dri3_no_slot && draw->blit_source != draw->cur_back) {
      const loader_dri3_buffer& source = *draw->buffers[draw->blit_source];
      if (loader_dri3_buffer* current = dri3_back_buffer(*draw)) {
        dri3_fence_reset(*current);
        dri3_copy_area(draw->conn, source.pixmap, current->pixmap, dri3_drawable_gc(*draw), 0, 0, 0, 0, draw->width,
                       draw->height);
        // The server handles requests in order, so the fence triggers only after the copy before
        // it.
        dri3_fence_trigger(draw->conn, *current);
        current->last_swap = source.last_swap;
      }
    }
    xcb_flush(draw->conn);
    if (draw->stamp) ++*draw->stamp;
    // Blocks only when no further back buffer may be allocated and the client has not asked for
    // buffer ages. It is decided here because the lock guards these fields.
    waits_for_next = draw->num_back == draw->max_back && !draw->age_queried && draw->block_when_depleted;
  }
  dri_invalidate_drawable(draw->dri_drawable);
  if (waits_for_next) dri3_pick_back_slot(*draw, draw->reuse_back_first);
  return result;
}

// Copies a rectangle of the back buffer to the window without counting as a swap, then brings the
// fake front in line with it.
void loader_dri3_copy_sub_buffer(loader_dri3_drawable* draw, int x, int y, int width, int height, bool flush) {
  if (!draw->has_back || draw->kind != LOADER_DRI3_DRAWABLE_WINDOW) return;
  loader_dri3_flush(draw, flush ? DRI_FLUSH_DRAWABLE | DRI_FLUSH_CONTEXT : DRI_FLUSH_DRAWABLE,
                    DRI_THROTTLE_COPY_SUB_BUFFER);
  loader_dri3_buffer* back = dri3_back_buffer_for_swap(*draw);
  if (!back) return;
  // From GL's bottom-up rows to X's: in a window 100 high, 20 rows from y = 10 start at 100 - 10 -
  // 20 = 70.
  y = draw->height - y - height;
  if (dri3_has_two_gpus(*draw))
    dri3_blit_images(*draw, back->linear_image, back->image, 0, 0, back->width, back->height, 0, 0,
                     DRI_IMAGE_BLIT_FLUSH);
  // Swaps still pending would otherwise land on the window after this copy and cover it with older
  // frames.
  loader_dri3_swapbuffer_barrier(draw);
  dri3_fence_reset(*back);
  dri3_copy_area(draw->conn, back->pixmap, draw->drawable, dri3_drawable_gc(*draw), x, y, x, y, width, height);
  dri3_fence_trigger(draw->conn, *back);
  if (loader_dri3_buffer* front = dri3_front_buffer(*draw); draw->has_fake_front && front) {
    const bool blitted =
        dri3_blit_images(*draw, front->image, back->image, x, y, width, height, x, y, DRI_IMAGE_BLIT_FLUSH);
    if (!blitted && !dri3_has_two_gpus(*draw)) {
      dri3_fence_reset(*front);
      dri3_copy_area(draw->conn, back->pixmap, front->pixmap, dri3_drawable_gc(*draw), x, y, x, y, width, height);
      dri3_fence_trigger(draw->conn, *front);
      dri3_fence_await(draw->conn, nullptr, *front);
    }
  }
  // Waits until the server has read the back buffer, which the client may draw to as soon as this
  // returns.
  dri3_fence_await(draw->conn, draw, *back);
}

// Borrows the front buffer's fence to learn when the server has finished the copy, whichever way
// it goes. Without a front buffer the copy is only queued.
void loader_dri3_copy_drawable(loader_dri3_drawable* draw, xcb_drawable_t destination, xcb_drawable_t source) {
  loader_dri3_flush(draw, DRI_FLUSH_DRAWABLE, DRI_THROTTLE_COPY_SUB_BUFFER);
  loader_dri3_buffer* front = dri3_front_buffer(*draw);
  if (front) dri3_fence_reset(*front);
  dri3_copy_area(draw->conn, source, destination, dri3_drawable_gc(*draw), 0, 0, 0, 0, draw->width, draw->height);
  if (!front) return;
  dri3_fence_trigger(draw->conn, *front);
  dri3_fence_await(draw->conn, draw, *front);
}

// Makes what X has drawn visible to GL: the window is copied to the fake front, and with two GPUs
// from there to the image that GL uses, in that order.
void loader_dri3_wait_x(loader_dri3_drawable* draw) {
  if (!draw || !draw->has_fake_front) return;
  loader_dri3_buffer* front = dri3_front_buffer(*draw);
  if (!front) return;
  loader_dri3_copy_drawable(draw, front->pixmap, draw->drawable);
  if (dri3_has_two_gpus(*draw))
    dri3_blit_images(*draw, front->image, front->linear_image, 0, 0, front->width, front->height, 0, 0, 0);
}

// The reverse of `loader_dri3_wait_x`: the linear copy is refreshed first since the server reads
// that one, and pending swaps are let through so that they do not cover the result.
void loader_dri3_wait_gl(loader_dri3_drawable* draw) {
  if (!draw || !draw->has_fake_front) return;
  loader_dri3_buffer* front = dri3_front_buffer(*draw);
  if (!front) return;
  if (dri3_has_two_gpus(*draw))
    dri3_blit_images(*draw, front->linear_image, front->image, 0, 0, front->width, front->height, 0, 0,
                     DRI_IMAGE_BLIT_FLUSH);
  loader_dri3_swapbuffer_barrier(draw);
  loader_dri3_copy_drawable(draw, draw->drawable, front->pixmap);
}

void loader_dri3_flush(loader_dri3_drawable* draw, unsigned flush_flags, int throttle_reason) {
  if (dri_context* context = draw->ops->current_dri_context(draw))
    dri_flush(context, draw->dri_drawable, flush_flags, throttle_reason);
}

// Asks for an event at the target count. If that has passed, a divisor picks the next count with
// the given remainder: at 1000, divisor 4 and remainder 1 give 1001. The outputs are written only
// on success.
bool loader_dri3_wait_for_msc(loader_dri3_drawable* draw, int64_t target_msc, int64_t divisor, int64_t remainder,
                              int64_t* ust, int64_t* msc, int64_t* sbc) {
  const xcb_void_cookie_t cookie =
      xcb_present_notify_msc(draw->conn, draw->drawable, draw->event_id, target_msc, divisor, remainder);
  const dri3_lock lock(*draw);
  for (;;) {
    uint32_t sequence = 0;
    if (!dri3_wait_event_locked(*draw, &sequence)) return false;
    // Other events wake this loop too; the sequence number ties the answer to our own request.
    if (sequence == cookie.sequence && int64_t(draw->notify_msc) >= target_msc) break;
  }
  *ust = int64_t(draw->notify_ust);
  *msc = int64_t(draw->notify_msc);
  *sbc = int64_t(draw->sbc_done);
  return true;
}

// A target of 0 stands for all swaps sent up to now: with 7 sent and 5 done, it waits for two
// more. The times returned are those of the last completed swap, which may be later than the
// target.
bool loader_dri3_wait_for_sbc(loader_dri3_drawable* draw, int64_t target_sbc, int64_t* ust, int64_t* msc,
                              int64_t* sbc) {
  const dri3_lock lock(*draw);
  if (target_sbc == 0) target_sbc = int64_t(draw->sbc_sent);
  while (int64_t(draw->sbc_done) < target_sbc)
    if (!dri3_wait_event_locked(*draw, nullptr)) return false;
  *ust = int64_t(draw->last_ust);
  *msc = int64_t(draw->last_msc);
  *sbc = int64_t(draw->sbc_done);
  return true;
}

void loader_dri3_swapbuffer_barrier(loader_dri3_drawable* draw) {
  int64_t ust, msc, sbc;
  loader_dri3_wait_for_sbc(draw, 0, &ust, &msc, &sbc);
}

void loader_dri3_set_swap_interval(loader_dri3_drawable* draw, int interval) {
  // `present_window` multiplies the interval by the number of outstanding swaps, so those sent
  // under the old interval must finish before it changes.
  if (interval != draw->swap_interval) loader_dri3_swapbuffer_barrier(draw);
  draw->swap_interval = interval;
}

// The age is 1 for the frame just swapped and one more for each swap since: with 10 sent and the
// buffer last used for swap 9, it is 2. An age of 0 means that the contents are undefined. Asking
// also stops later swaps from blocking for a free buffer.
int loader_dri3_query_buffer_age(loader_dri3_drawable* draw) {
  const loader_dri3_buffer* back = dri3_back_buffer_for_swap(*draw);
  const dri3_lock lock(*draw);
  draw->age_queried = true;
  if (!back || !back->last_swap) return 0;
  return int(draw->sbc_sent - back->last_swap + 1);
}

}  // namespace brelind
