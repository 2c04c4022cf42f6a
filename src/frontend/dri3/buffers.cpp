// The buffers of a DRI3 drawable: render buffers allocated here and shared with the server as pixmaps, the
// drawable's own pixmap imported as a front buffer, and the images that the GL renders into.

#include <drm_fourcc.h>
#include <unistd.h>
#include <xcb/sync.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
#include <vector>

#include "brelind/image.h"
#include "brelind/screen.h"
#include "frontend/dri3/loader.h"
#include "frontend/image/formats.h"
#include "pipe/interface/screen.h"
#include "util/os/os_file.h"

extern "C" {
#include <X11/xshmfence.h>
}

namespace brelind {
namespace {

// Supplies the images that the GL draws into and ties each buffer to an X pixmap and a fence
// shared with the server. A request enters at loader_dri3_get_buffers, which refreshes the size,
// drops back buffers long unused, and lets obtain_buffer reuse or replace the buffer of a slot, or
// get_pixmap_buffer import the drawable's own pixmap. New buffers come from alloc_render_buffer,
// where pending_buffer owns the half-made pieces until release(). The slots in draw.buffers and
// the blit source, a slot whose content goes into the next back buffer, carry state between calls.
constexpr int max_planes = 4;
// On one GPU the server reads the very image that the GL renders into, so no linear layout is
// demanded. linear_use is for the separate copy made on two GPUs.
constexpr unsigned same_gpu_use = DRI_IMAGE_USE_SHARE | DRI_IMAGE_USE_SCANOUT | DRI_IMAGE_USE_BACK_BUFFER;
constexpr unsigned linear_use =
    DRI_IMAGE_USE_SHARE | DRI_IMAGE_USE_SCANOUT | DRI_IMAGE_USE_LINEAR | DRI_IMAGE_USE_BACK_BUFFER;

struct fourcc_size {
  uint32_t fourcc;
  uint32_t bytes;
};
// A format needs a row here to be allocated: bytes_per_pixel gives 0 for any other, and
// alloc_render_buffer then refuses it. Sizes are in bytes and are multiplied by 8 where the
// protocol wants bits, so 4 becomes 32.
constexpr fourcc_size pixel_sizes[] = {
    {DRM_FORMAT_R8, 1},
    {DRM_FORMAT_RGB565, 2},
    {DRM_FORMAT_ARGB1555, 2},
    {DRM_FORMAT_GR88, 2},
    {DRM_FORMAT_XRGB8888, 4},
    {DRM_FORMAT_ARGB8888, 4},
    {DRM_FORMAT_XBGR8888, 4},
    {DRM_FORMAT_ABGR8888, 4},
    {DRM_FORMAT_XRGB2101010, 4},
    {DRM_FORMAT_ARGB2101010, 4},
    {DRM_FORMAT_XBGR2101010, 4},
    {DRM_FORMAT_ABGR2101010, 4},
    {fourcc_srgb_argb8888, 4},
    {fourcc_srgb_xrgb8888, 4},
    {fourcc_srgb_abgr8888, 4},
    {DRM_FORMAT_XBGR16161616, 8},
    {DRM_FORMAT_ABGR16161616, 8},
    {DRM_FORMAT_XBGR16161616F, 8},
    {DRM_FORMAT_ABGR16161616F, 8},
};

uint32_t bytes_per_pixel(uint32_t fourcc) {
  const auto found = std::ranges::find(pixel_sizes, fourcc, &fourcc_size::fourcc);
  return found == std::end(pixel_sizes) ? 0 : found->bytes;
}

pipe_format format_of_fourcc(uint32_t fourcc) {
  const image_format* row = image_format_by_fourcc(fourcc);
  return row ? row->format : PIPE_FORMAT_NONE;
}

// The modifiers that the server offers for the window, if the driver knows one of them, else those of the screen.
std::optional<std::vector<uint64_t>> server_modifiers(loader_dri3_drawable& draw, uint32_t fourcc, uint32_t cpp) {
  const xcb_reply<xcb_dri3_get_supported_modifiers_reply_t> reply(xcb_dri3_get_supported_modifiers_reply(
      draw.conn, xcb_dri3_get_supported_modifiers(draw.conn, draw.window, draw.depth, cpp * 8), nullptr));
  // A missing reply stops the allocation, unlike an empty list, which create_images passes on as
  // no modifiers at all.
  if (!reply) return std::nullopt;
  const std::span window(xcb_dri3_get_supported_modifiers_window_modifiers(reply.get()),
                         xcb_dri3_get_supported_modifiers_window_modifiers_length(reply.get()));
  const std::span screen(xcb_dri3_get_supported_modifiers_screen_modifiers(reply.get()),
                         xcb_dri3_get_supported_modifiers_screen_modifiers_length(reply.get()));
  int count = 0;
  std::vector<uint64_t> known;
  // Asked twice, first with no room to learn the count and then to fill the list; the second
  // resize fits the list to the count that came back. If the driver has no answer, known stays
  // empty and the screen's list is chosen.
  if (dri_query_dma_buf_modifiers(draw.render_screen, fourcc, 0, nullptr, nullptr, &count) && count > 0) {
    known.resize(count);
    dri_query_dma_buf_modifiers(draw.render_screen, fourcc, count, known.data(), nullptr, &count);
    known.resize(count);
  }
  const bool window_fits =
      std::ranges::any_of(window, [&](uint64_t modifier) { return std::ranges::find(known, modifier) != known.end(); });
  // One modifier in common is enough, and the window's list is then taken whole: with {A, B} from
  // the window and {B, C} known, the result is {A, B}. The result is a copy because both spans
  // point into the reply, which is freed on return.
  const std::span chosen = !window.empty() && window_fits ? window : screen;
  return std::vector<uint64_t>(chosen.begin(), chosen.end());
}

// What an allocation has made so far, undone unless it is released into a buffer.
struct pending_buffer {
  // Runs on success too, after release() has cleared the pointers. A descriptor given to the
  // connection must be replaced by -1 at once, or it would be closed a second time here.
  ~pending_buffer() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
    if (fence_fd >= 0) close(fence_fd);
    if (image) dri2_destroy_image(image);
    if (linear_image) dri2_destroy_image(linear_image);
    if (buffer) {
      if (buffer->shm_fence) xshmfence_unmap_shm(buffer->shm_fence);
      std::free(buffer);
    }
  }

  // A zeroed record with a mapped shared-memory fence, whose file is still ours to send.
  bool start() {
    fence_fd = xshmfence_alloc_shm();
    if (fence_fd < 0) return false;
    xshmfence* shm_fence = xshmfence_map_shm(fence_fd);
    if (!shm_fence) return false;
    // The zeros are relied on: the strides and offsets of planes that an image lacks are sent to
    // the server as they stand, and a last_swap of 0 marks a buffer that was not swapped yet.
    buffer = static_cast<loader_dri3_buffer*>(std::calloc(1, sizeof(loader_dri3_buffer)));
    // The mapping is not in a record yet, so the destructor could not undo it.
    if (!buffer) return xshmfence_unmap_shm(shm_fence), false;
    buffer->shm_fence = shm_fence;
    return true;
  }

  loader_dri3_buffer* release() {
    // Both images must already be copied into the record, since after this nothing else refers to
    // them.
    image = linear_image = nullptr;
    return std::exchange(buffer, nullptr);
  }

  loader_dri3_buffer* buffer = nullptr;
  dri_image* image = nullptr;
  dri_image* linear_image = nullptr;
  int fence_fd = -1;
  // One -1 is needed for each of max_planes. An element without an initialiser would be 0, which
  // is a valid descriptor, and the destructor would close it.
  std::array<int, max_planes> fds = {-1, -1, -1, -1};
};

// Fills in the strides, offsets and modifier, and puts one descriptor per plane into pending. It
// stops at the first plane that cannot be exported, so on false the descriptors of earlier planes
// may already be there and the caller has to deal with them.
bool export_planes(dri_image* shown, loader_dri3_buffer& buffer, pending_buffer& pending, int& plane_count) {
  if (!dri2_query_image(shown, DRI_IMAGE_ATTRIB_PLANE_COUNT, &plane_count)) plane_count = 1;
  if (plane_count < 1 || plane_count > max_planes) return false;
  for (int plane = 0; plane < plane_count; ++plane) {
    // Where the driver has no separate image for a plane, the whole image answers for it. Only an
    // image made here is destroyed below; shown still belongs to pending.
    dri_image* planar = dri2_from_planar(shown, plane, nullptr);
    dri_image* image = planar ? planar : shown;
    int offset = 0;
    const bool answered = dri2_query_image(image, DRI_IMAGE_ATTRIB_FD, &pending.fds[plane]) &&
                          dri2_query_image(image, DRI_IMAGE_ATTRIB_STRIDE, &buffer.strides[plane]) &&
                          dri2_query_image(image, DRI_IMAGE_ATTRIB_OFFSET, &offset);
    buffer.offsets[plane] = offset;
    if (planar) dri2_destroy_image(planar);
    if (!answered) return false;
  }
  int high = 0, low = 0;
  // The halves arrive as signed ints and pass through uint32_t so that a negative low half does
  // not spread ones over the high one: high 1 and low -1 give 0x1ffffffff. If either half is
  // missing, the buffer counts as having no modifier.
  buffer.modifier = dri2_query_image(shown, DRI_IMAGE_ATTRIB_MODIFIER_HIGH, &high) &&
                            dri2_query_image(shown, DRI_IMAGE_ATTRIB_MODIFIER_LOW, &low)
                        ? uint64_t(uint32_t(high)) << 32 | uint32_t(low)
                        : invalid_modifier;
  return true;
}

// Without a device whose buffers can be shared, the pixels live in a memory file of our own that the driver
// imports, so that the server can map the same pages. On two GPUs that is the linear copy, on the render GPU.
dri_image* import_memory_file(loader_dri3_drawable& draw, pending_buffer& pending, uint32_t fourcc, int width,
                              int height, loader_dri3_buffer& buffer) {
  const bool is_linear_copy = dri3_has_two_gpus(draw);
  constexpr int row_alignment = 64;
  // A rasteriser draws whole blocks of rows, and takes memory only where the last block fits; the server reads the
  // image's own rows alone.
  constexpr int rows_per_block = 64;
  // Both sizes are rounded up to a multiple of 64. An image of 100 by 100 pixels at 4 bytes has
  // rows of 400 bytes, which become 448, and its 100 rows become 128, so the file takes 57344
  // bytes.
  const int stride = (width * int(buffer.cpp) + row_alignment - 1) / row_alignment * row_alignment;
  const int rows = (height + rows_per_block - 1) / rows_per_block * rows_per_block;
  unique_fd file = anonymous_file_create(uint64_t(stride) * rows, "dri3 buffer");
  if (!file) return nullptr;
  const int fd = file.get(), offset = 0;
  dri_image* image =
      dri2_from_dma_bufs(draw.render_screen, width, height, fourcc, DRM_FORMAT_MOD_LINEAR, &fd, 1, &stride, &offset, 0,
                         0, 0, 0, is_linear_copy ? DRI_IMAGE_IMPORT_PRIME_LINEAR : 0, nullptr, nullptr);
  if (!image) return nullptr;
  // On one GPU the file replaces the render image, so the GL draws straight into the shared pages;
  // on two it replaces the linear copy alone. The earlier image is destroyed only once the import
  // has succeeded.
  dri_image*& replaced = is_linear_copy ? pending.linear_image : pending.image;
  if (replaced) dri2_destroy_image(replaced);
  replaced = image;
  pending.fds[0] = file.release();
  buffer.strides[0] = stride;
  buffer.offsets[0] = 0;
  // Without a modifier, alloc_render_buffer takes the request for a single buffer, which has no
  // field for one.
  buffer.modifier = invalid_modifier;
  return image;
}

// Gives the first visual listed for the depth, or null if the screen lacks the depth or lists no
// visual for it.
xcb_visualtype_t* visual_for_depth(xcb_screen_t* screen, int depth) {
  if (!screen) return nullptr;
  for (auto allowed = xcb_screen_allowed_depths_iterator(screen); allowed.rem; xcb_depth_next(&allowed))
    if (allowed.data->depth == depth) {
      const auto visuals = xcb_depth_visuals_iterator(allowed.data);
      return visuals.rem ? visuals.data : nullptr;
    }
  return nullptr;
}

// The server reads the linear copy, so its ten-bit channel order follows the screen's depth 30
// visual and not the render format. A red mask of 0x3ff means that red sits in the lowest ten bits
// and picks the R10G10B10 forms; another mask, or no such visual, picks B10G10R10. Whether there
// is alpha stays as it was, and other formats pass unchanged.
pipe_format linear_variant_format(const loader_dri3_drawable& draw, pipe_format format) {
  constexpr uint32_t red_low_mask = 0x3ff;
  const auto red_is_low = [&] {
    const xcb_visualtype_t* visual = visual_for_depth(draw.screen, 30);
    return visual && visual->red_mask == red_low_mask;
  };
  switch (format) {
    case PIPE_FORMAT_R10G10B10A2_UNORM:
    case PIPE_FORMAT_B10G10R10A2_UNORM:
      return red_is_low() ? PIPE_FORMAT_R10G10B10A2_UNORM : PIPE_FORMAT_B10G10R10A2_UNORM;
    case PIPE_FORMAT_R10G10B10X2_UNORM:
    case PIPE_FORMAT_B10G10R10X2_UNORM:
      return red_is_low() ? PIPE_FORMAT_R10G10B10X2_UNORM : PIPE_FORMAT_B10G10R10X2_UNORM;
    default: return format;
  }
}

// Makes the render image, and on two GPUs the linear copy that the server sees; returns the one that it sees.
dri_image* create_images(loader_dri3_drawable& draw, pending_buffer& pending, pipe_format format, uint32_t fourcc,
                         int width, int height, uint32_t cpp, bool& display_copy) {
  display_copy = false;
  if (!dri3_has_two_gpus(draw)) {
    std::vector<uint64_t> modifiers;
    pipe_screen* driver = dri_get_pipe_screen(draw.render_screen);
    // Modifiers are asked for only if they can be used at both ends. Otherwise the list stays
    // empty and the image is created with a count of 0.
    if (draw.multiplane_ok && driver && driver->resource_create_with_modifiers) {
      auto offered = server_modifiers(draw, fourcc, cpp);
      if (!offered) return nullptr;
      modifiers = std::move(*offered);
    }
    const unsigned use = same_gpu_use | (draw.protected_content ? DRI_IMAGE_USE_PROTECTED : 0);
    pending.image = dri_create_image_with_modifiers(draw.render_screen, width, height, format, use, modifiers.data(),
                                                    modifiers.size(), nullptr);
    return pending.image;
  }
  // This image gets no sharing or scanout use, because on two GPUs the server sees only the linear
  // copy.
  pending.image = dri_create_image(draw.render_screen, width, height, format, nullptr, 0, 0, nullptr);
  if (!pending.image) return nullptr;
  if (draw.display_screen) {
    pending.linear_image = dri_create_image(draw.display_screen, width, height, linear_variant_format(draw, format),
                                            nullptr, 0, linear_use, nullptr);
    display_copy = pending.linear_image != nullptr;
  }
  // Reached without a display screen, or when the display GPU could not make the copy. This one
  // already belongs to the render GPU, so display_copy stays false and the caller does not import
  // it again.
  if (!pending.linear_image)
    pending.linear_image = dri_create_image(draw.render_screen, width, height, linear_variant_format(draw, format),
                                            nullptr, 0, linear_use | DRI_IMAGE_USE_PRIME_BUFFER, nullptr);
  return pending.linear_image;
}

// Works in stages: record and fence, images, descriptors, pixmap, server fence. It gives null if a
// stage fails, and it puts nothing into a slot, which is left to the caller.
loader_dri3_buffer* alloc_render_buffer(loader_dri3_drawable& draw, uint32_t fourcc, int width, int height, int depth) {
  const pipe_format format = format_of_fourcc(fourcc);
  pending_buffer pending;
  if (!pending.start()) return nullptr;
  loader_dri3_buffer& buffer = *pending.buffer;
  buffer.cpp = bytes_per_pixel(fourcc);
  if (!buffer.cpp || format == PIPE_FORMAT_NONE) return nullptr;

  bool display_copy = false;
  dri_image* shown = create_images(draw, pending, format, fourcc, width, height, buffer.cpp, display_copy);
  int plane_count = 0;
  if (!shown) return nullptr;
  if (!export_planes(shown, buffer, pending, plane_count)) {
    // The export may have stopped midway. The memory file puts its own descriptor in the first
    // place, so one left there would be lost, and the others do not belong to the new image.
    for (int& fd : pending.fds)
      if (fd >= 0) close(std::exchange(fd, -1));
    if (!import_memory_file(draw, pending, fourcc, width, height, buffer)) return nullptr;
    plane_count = 1;
    display_copy = false;
  }
  if (display_copy) {
    // The copy was allocated on the display GPU, but the render GPU has to write to it. The
    // exported descriptors keep the memory alive while the first image is destroyed and the same
    // memory is imported on the render screen.
    dri2_destroy_image(pending.linear_image);
    pending.linear_image = dri2_from_dma_bufs(
        draw.render_screen, width, height, fourcc, invalid_modifier, pending.fds.data(), plane_count, buffer.strides,
        reinterpret_cast<const int*>(buffer.offsets), 0, 0, 0, 0, DRI_IMAGE_IMPORT_PRIME_LINEAR, nullptr, nullptr);
    if (!pending.linear_image) return nullptr;
  }

  const uint8_t bits_per_pixel = buffer.cpp * 8;
  buffer.pixmap = xcb_generate_id(draw.conn);
  xcb_void_cookie_t pixmap_cookie;
  const char* pixmap_request;
  // Only this request carries several planes, their offsets and a modifier. The other one sends
  // plane 0 with its stride alone, so the descriptors of further planes are closed there, as
  // nothing else would close them.
  if (draw.multiplane_ok && buffer.modifier != invalid_modifier) {
    pixmap_request = "xcb_dri3_pixmap_from_buffers";
    pixmap_cookie = xcb_dri3_pixmap_from_buffers_checked(
        draw.conn, buffer.pixmap, draw.window, plane_count, width, height, buffer.strides[0], buffer.offsets[0],
        buffer.strides[1], buffer.offsets[1], buffer.strides[2], buffer.offsets[2], buffer.strides[3],
        buffer.offsets[3], depth, bits_per_pixel, buffer.modifier, pending.fds.data());
  } else {
    pixmap_request = "xcb_dri3_pixmap_from_buffer";
    pixmap_cookie = xcb_dri3_pixmap_from_buffer_checked(draw.conn, buffer.pixmap, draw.drawable, 0, width, height,
                                                        buffer.strides[0], depth, bits_per_pixel, pending.fds[0]);
    for (int plane = 1; plane < plane_count; ++plane) close(std::exchange(pending.fds[plane], -1));
  }
  pending.fds.fill(-1);  // The connection closes what it sends.
  buffer.sync_fence = xcb_generate_id(draw.conn);
  // The fence is created on the new pixmap's screen, so the pixmap request has to go first. Both
  // are sent before either is checked, and each result is kept, so that a failure undoes just the
  // one that was made.
  const xcb_void_cookie_t fence_cookie = xcb_dri3_fence_from_fd_checked(draw.conn, buffer.pixmap, buffer.sync_fence,
                                                                        false, std::exchange(pending.fence_fd, -1));
  const bool pixmap_made =
      dri3_check_request(draw.conn, pixmap_cookie, "dri3_alloc_render_buffer", __LINE__, pixmap_request);
  const bool fence_made =
      dri3_check_request(draw.conn, fence_cookie, "dri3_alloc_render_buffer", __LINE__, "xcb_dri3_fence_from_fd");
  if (!pixmap_made || !fence_made) {
    // Nothing the client could see stays behind on the server.
    if (pixmap_made) xcb_free_pixmap(draw.conn, buffer.pixmap);
    if (fence_made) xcb_sync_destroy_fence(draw.conn, buffer.sync_fence);
    return nullptr;
  }

  buffer.image = pending.image;
  buffer.linear_image = pending.linear_image;
  buffer.width = width;
  buffer.height = height;
  buffer.own_pixmap = true;
  // A new buffer starts with its fence triggered, so a wait on it returns at once until the fence
  // is next reset.
  xshmfence_trigger(buffer.shm_fence);
  return pending.release();
}

bool import_pixmap_image(loader_dri3_drawable& draw, xcb_pixmap_t pixmap, dri_screen* screen, uint32_t fourcc,
                         bool multiplane, loader_dri3_buffer& buffer) {
  const dri3_pixmap_image imported = dri3_import_pixmap_image(draw.conn, pixmap, screen, fourcc, multiplane, &draw);
  buffer.image = imported.image;
  buffer.width = imported.width;
  buffer.height = imported.height;
  return buffer.image != nullptr;
}

// Imports once: while the front slot is filled, later calls return that buffer whatever fourcc
// they pass. A failed import must destroy the server's fence by hand, because pending undoes only
// what lives on the client's side.
loader_dri3_buffer* get_pixmap_buffer(loader_dri3_drawable& draw, uint32_t fourcc) {
  if (loader_dri3_buffer* front = dri3_front_buffer(draw)) return front;
  pending_buffer pending;
  if (!pending.start()) return nullptr;
  loader_dri3_buffer& buffer = *pending.buffer;
  dri_screen* screen = draw.ops->current_dri_screen();
  if (!screen) screen = draw.render_screen;
  buffer.sync_fence = xcb_generate_id(draw.conn);
  const xcb_void_cookie_t cookie = xcb_dri3_fence_from_fd_checked(draw.conn, draw.drawable, buffer.sync_fence, false,
                                                                  std::exchange(pending.fence_fd, -1));
  if (!dri3_check_request(draw.conn, cookie, "dri3_get_pixmap_buffer", __LINE__, "xcb_dri3_fence_from_fd"))
    return nullptr;
  if (!import_pixmap_image(draw, draw.drawable, screen, fourcc, draw.multiplane_ok, buffer)) {
    xcb_sync_destroy_fence(draw.conn, buffer.sync_fence);
    return nullptr;
  }
  buffer.pixmap = draw.drawable;
  buffer.own_pixmap = false;
  return draw.buffers[LOADER_DRI3_FRONT_ID] = pending.release();
}

// Copies the old buffer's content into its replacement, by blit or else through the server.
// Returns whether the blit did it.
bool carry_content(loader_dri3_drawable& draw, loader_dri3_buffer& old, loader_dri3_buffer& fresh) {
  // Copies just the area that both sizes share: from 800 by 600 to 1024 by 500, that is 800 by
  // 500.
  const bool blitted = dri3_blit_images(draw, fresh.image, old.image, 0, 0, std::min(fresh.width, old.width),
                                        std::min(fresh.height, old.height), 0, 0, 0);
  if (!blitted && !old.linear_image) {
    // The server handles requests in order, so a fence reset before the copy and triggered after
    // it tells when the copy is done. This is the one path that returns false, and the caller then
    // waits for that fence.
    dri3_fence_reset(fresh);
    dri3_copy_area(draw.conn, old.pixmap, fresh.pixmap, dri3_drawable_gc(draw), 0, 0, 0, 0, draw.width, draw.height);
    dri3_fence_trigger(draw.conn, fresh);
  }
  return blitted || old.linear_image;
}

// Copies the content of the remembered slot into the buffer and forgets the slot, so it happens
// once per request. With await_both the fences of both buffers are waited for first; obtain_buffer
// passes false because it has just waited for its own buffer.
void take_blit_source(loader_dri3_drawable& draw, loader_dri3_buffer& buffer, bool await_both) {
  if (draw.blit_source == dri3_no_slot) return;
  loader_dri3_buffer* source = draw.buffers[draw.blit_source];
  if (!source || source == &buffer) return;
  if (await_both) {
    dri3_fence_await(draw.conn, &draw, *source);
    dri3_fence_await(draw.conn, &draw, buffer);
  }
  dri3_blit_images(draw, buffer.image, source->image, 0, 0, draw.width, draw.height, 0, 0, 0);
  // The buffer now shows the source's frame, so it takes over that frame's swap number too.
  buffer.last_swap = source->last_swap;
  draw.blit_source = dri3_no_slot;
}

enum class buffer_type { back, front };

// Finds the slot, then keeps its buffer if the size matches and no reallocation is asked for, or
// else allocates a new one and carries the old content over. Null means that no back slot was to
// be had or the allocation failed; in the latter case the old buffer is still in its slot.
loader_dri3_buffer* obtain_buffer(loader_dri3_drawable& draw, uint32_t fourcc, buffer_type type) {
  int slot = LOADER_DRI3_FRONT_ID;
  if (type == buffer_type::back) {
    // Remembered for dri3_back_buffer_for_swap, which may have to allocate a back buffer when no
    // format is passed to it.
    draw.back_fourcc = fourcc;
    slot = dri3_pick_back_slot(draw, !draw.reuse_back_first);
    if (slot == dri3_no_slot) return nullptr;
  }
  loader_dri3_buffer* buffer = draw.buffers[slot];
  bool fits;
  {
    const dri3_lock lock(draw);  // Completions mark buffers for reallocation.
    fits = buffer && int(buffer->width) == draw.width && int(buffer->height) == draw.height && !buffer->reallocate;
  }
  // A back buffer is waited for even when it is reused, since the server may not be done with it.
  // A front buffer is waited for only after a copy by the server.
  bool awaits = type == buffer_type::back;
  if (!fits) {
    loader_dri3_buffer* fresh = alloc_render_buffer(draw, fourcc, draw.width, draw.height, draw.depth);
    if (!fresh) return nullptr;
    if (buffer && (type == buffer_type::back || draw.has_fake_front)) {
      const bool blitted = carry_content(draw, *buffer, *fresh);
      awaits = awaits || !blitted;
      dri3_release_buffer(draw, slot);
      // The blit involved no request to the server, so there is no fence to wait for.
      if (type == buffer_type::front && blitted) return draw.buffers[slot] = fresh;
    } else if (type == buffer_type::front) {
      // With no fake front to copy from, the content comes from the drawable itself. The barrier
      // stands before the copy so that swaps already under way are dealt with first.
      loader_dri3_swapbuffer_barrier(&draw);
      dri3_fence_reset(*fresh);
      dri3_copy_area(draw.conn, draw.drawable, fresh->pixmap, dri3_drawable_gc(draw), 0, 0, 0, 0, draw.width,
                     draw.height);
      dri3_fence_trigger(draw.conn, *fresh);
      awaits = true;
      // The server's copy landed in the pixmap, which on two GPUs is the linear image. It has to
      // be finished before the blit takes it over into the image that the GL renders into, and the
      // wait at the end is then not needed.
      if (fresh->linear_image) {
        dri3_fence_await(draw.conn, &draw, *fresh);
        dri3_blit_images(draw, fresh->image, fresh->linear_image, 0, 0, draw.width, draw.height, 0, 0, 0);
        awaits = false;
      }
    }
    // The front slot lies outside the back slots and is not counted.
    if (!draw.buffers[slot] && slot < LOADER_DRI3_MAX_BACK) ++draw.num_back;
    draw.buffers[slot] = buffer = fresh;
  } else if (type == buffer_type::front) {
    return buffer;
  }
  if (awaits) dri3_fence_await(draw.conn, &draw, *buffer);
  if (type == buffer_type::back) take_blit_source(draw, *buffer, false);
  return buffer;
}

}  // namespace

// Gives a swap its back buffer, with the blit source's content already in it. An existing buffer
// is returned without a check of its size.
loader_dri3_buffer* dri3_back_buffer_for_swap(loader_dri3_drawable& draw) {
  const int slot = dri3_pick_back_slot(draw, false);
  if (slot == dri3_no_slot) return nullptr;
  loader_dri3_buffer* back = draw.buffers[slot];
  if (!back) {
    // The fourcc is 0 until a back buffer has been requested, and then there is nothing to
    // allocate from. The size is refreshed first because the new buffer takes it from the
    // drawable.
    if (!draw.back_fourcc || !dri3_refresh_drawable(draw)) return nullptr;
    back = alloc_render_buffer(draw, draw.back_fourcc, draw.width, draw.height, draw.depth);
    if (!back) return nullptr;
    draw.buffers[slot] = back;
    ++draw.num_back;
  }
  // Nothing has waited for either buffer on this path, so both fences are awaited before the blit.
  take_blit_source(draw, *back, true);
  return back;
}

bool loader_dri3_get_buffers(dri_drawable*, unsigned format, unsigned* stamp, void* loader_private, uint32_t request,
                             dri_image_buffers* out) {
  auto& draw = *static_cast<loader_dri3_drawable*>(loader_private);
  const image_format* row = image_format_by_plain_format(pipe_format(format));
  // An unknown format gives 0, for which alloc_render_buffer makes no buffer.
  const uint32_t fourcc = row ? row->fourcc : 0;
  *out = {};
  if (!dri3_refresh_drawable(draw)) return false;
  {
    // Another thread may be applying a completion, which sets the mode that the limit follows.
    const dri3_lock lock(draw);
    dri3_update_max_back(draw);
  }

  // Counted in swaps. A buffer last swapped at 100 has age 200 when 299 swaps were sent and is
  // kept; at 300 its age is 201 and it is released. Buffers not swapped yet and the blit source
  // are passed over.
  constexpr int32_t max_unused_age = 200;
  for (int slot = 0; slot < LOADER_DRI3_MAX_BACK; ++slot)
    if (const loader_dri3_buffer* buffer = draw.buffers[slot];
        buffer && buffer->last_swap && slot != draw.blit_source &&
        int32_t(draw.sbc_sent - buffer->last_swap + 1) > max_unused_age)
      dri3_release_buffer(draw, slot);

  loader_dri3_buffer* front = nullptr;
  if (draw.kind == LOADER_DRI3_DRAWABLE_WINDOW) {
    if (request & DRI_IMAGE_BUFFER_FRONT) {
      if (!(front = obtain_buffer(draw, fourcc, buffer_type::front))) return false;
    } else {
      // A window's front buffer is a copy of ours that is dropped once the GL stops asking for it,
      // unless its content is still due to be blitted into a back buffer.
      if (draw.blit_source != LOADER_DRI3_FRONT_ID) dri3_release_buffer(draw, LOADER_DRI3_FRONT_ID);
      draw.has_fake_front = false;
    }
  } else {
    request |= DRI_IMAGE_BUFFER_FRONT;
    // On one GPU the GL renders into the drawable's own pixmap. On two it gets a buffer allocated
    // here, which obtain_buffer fills by a server copy.
    front = dri3_has_two_gpus(draw) ? obtain_buffer(draw, fourcc, buffer_type::front) : get_pixmap_buffer(draw, fourcc);
    if (!front) return false;
  }

  loader_dri3_buffer* back = nullptr;
  if (request & DRI_IMAGE_BUFFER_BACK) {
    if (!(back = obtain_buffer(draw, fourcc, buffer_type::back))) return false;
    draw.has_back = true;
  } else {
    // Cleared before the slots are emptied, or a later back buffer could take its content from
    // whatever fills that slot next.
    draw.blit_source = dri3_no_slot;
    for (int slot = 0; slot < LOADER_DRI3_MAX_BACK; ++slot) dri3_release_buffer(draw, slot);
    draw.has_back = false;
  }

  if (front) {
    out->image_mask |= DRI_IMAGE_BUFFER_FRONT;
    out->front = front->image;
    // The next obtain_buffer call reads this to decide whether the old front buffer holds the
    // content to carry over, or the drawable does.
    draw.has_fake_front = dri3_has_two_gpus(draw) || draw.kind == LOADER_DRI3_DRAWABLE_WINDOW;
  }
  if (back) {
    out->image_mask |= DRI_IMAGE_BUFFER_BACK;
    out->back = back->image;
  }
  // Reached only on success, so after a failed call the drawable keeps the stamp pointer it had.
  draw.stamp = stamp;
  return true;
}

dri_image* loader_dri3_create_image(xcb_connection_t* conn, xcb_dri3_buffer_from_pixmap_reply_t* reply, unsigned fourcc,
                                    dri_screen* screen, void* loader_private) {
  // The descriptors that came with the reply are the receiver's to close. The import does not take
  // them over, so they are closed whether or not it succeeds; the reply itself stays with the
  // caller.
  int* fds = xcb_dri3_buffer_from_pixmap_reply_fds(conn, reply);
  const int stride = reply->stride, offset = 0;
  dri_image* image = dri2_from_dma_bufs(screen, reply->width, reply->height, fourcc, invalid_modifier, fds, 1, &stride,
                                        &offset, 0, 0, 0, 0, 0, nullptr, loader_private);
  close(fds[0]);
  if (!image) return nullptr;
  // If the driver gives an image of plane 0, that one is returned and the first is destroyed, so
  // the caller has a single image to destroy.
  if (dri_image* plane = dri2_from_planar(image, 0, loader_private)) {
    dri2_destroy_image(image);
    image = plane;
  }
  return image;
}

dri_image* loader_dri3_create_image_from_buffers(xcb_connection_t* conn, xcb_dri3_buffers_from_pixmap_reply_t* reply,
                                                 unsigned fourcc, dri_screen* screen, void* loader_private) {
  const std::span fds(xcb_dri3_buffers_from_pixmap_reply_fds(conn, reply), reply->nfd);
  const auto close_all = [&] {
    for (int fd : fds) close(fd);
  };
  // A larger count would overrun the fixed arrays below. The descriptors have arrived all the same
  // and must be closed.
  if (fds.size() > max_planes) return close_all(), nullptr;
  std::array<int, max_planes> strides{}, offsets{};
  const std::span reply_strides(xcb_dri3_buffers_from_pixmap_strides(reply), fds.size());
  const std::span reply_offsets(xcb_dri3_buffers_from_pixmap_offsets(reply), fds.size());
  std::ranges::copy(reply_strides, strides.begin());
  std::ranges::copy(reply_offsets, offsets.begin());
  dri_image* image =
      dri2_from_dma_bufs(screen, reply->width, reply->height, fourcc, reply->modifier, fds.data(), int(fds.size()),
                         strides.data(), offsets.data(), 0, 0, 0, 0, 0, nullptr, loader_private);
  close_all();
  return image;
}

// Without a reply the result is empty. With one, the size is filled in even if the import failed,
// so callers have to test the image and not the size.
dri3_pixmap_image dri3_import_pixmap_image(xcb_connection_t* conn, xcb_pixmap_t pixmap, dri_screen* screen,
                                           uint32_t fourcc, bool multiplane, void* loader_private) {
  if (multiplane) {
    const xcb_reply<xcb_dri3_buffers_from_pixmap_reply_t> reply(
        xcb_dri3_buffers_from_pixmap_reply(conn, xcb_dri3_buffers_from_pixmap(conn, pixmap), nullptr));
    if (!reply) return {};
    return {loader_dri3_create_image_from_buffers(conn, reply.get(), fourcc, screen, loader_private), reply->width,
            reply->height};
  }
  const xcb_reply<xcb_dri3_buffer_from_pixmap_reply_t> reply(
      xcb_dri3_buffer_from_pixmap_reply(conn, xcb_dri3_buffer_from_pixmap(conn, pixmap), nullptr));
  if (!reply) return {};
  return {loader_dri3_create_image(conn, reply.get(), fourcc, screen, loader_private), reply->width, reply->height};
}

}  // namespace brelind
