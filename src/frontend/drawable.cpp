/*
 * Supplies the textures that a context draws into for a window, pbuffer or pixmap, and gets
 * finished frames shown. validate() takes the colour buffers from a kopper swapchain, the image
 * loader, the DRI2 client or the driver, and depth from the driver outside kopper; textures_ holds
 * the single-sampled ones and multisample_textures_ the twins drawn into when multisampling, which
 * resolve() copies back before anything is shown. An invalidation moves stamp away from
 * size_stamp_, and the next validation asks for the size again. Frames leave either through
 * swap_buffers(), which presents them here, or through flush(), which finishes the back buffer for
 * a loader to show. The exported functions at the end mostly wrap these methods for the current
 * context and contain a lack of memory.
 */
#include "frontend/drawable.h"

#include <algorithm>
#include <cstring>

#include "frontend/config.h"
#include "frontend/context.h"
#include "frontend/exported.h"
#include "frontend/image/image.h"
#include "pipe/auxiliary/postprocess/postprocess.h"
#include "pipe/hud/hud.h"
#include "util/format/queries.h"
#include "util/numeric/bits.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

// Left, bottom or top, width and height, as clients pass them; the exported functions multiply a
// count of rectangles by this to get the length of the list.
constexpr size_t rectangle_words = 4;
// A swap with more rectangles than this passes on an empty damage list instead of a long one.
constexpr size_t max_damage_rectangles = 64;
constexpr int image_loader_flush_swap_version = 3;  // the image loader's first that hears of finished contexts
constexpr int dri2_loader_flush_front_version = 2;  // the DRI2 loader's first that shows a flushed front buffer
// The software loader's first version that reads a window into memory of a given stride, and its first versions that
// read it into a shared-memory segment, and say whether they could.
constexpr int swrast_strided_get_version = 3;
constexpr int swrast_shm_get_version = 4;
constexpr int swrast_shm_try_get_version = 6;
constexpr size_t loader_row_alignment = 4;  // of the rows that the loader writes into a segment

pipe_blit_region whole(pipe_resource* texture) {
  return {ref(texture), 0, box_2d(0, 0, texture->width0, texture->height0), texture->format};
}

void blit_whole(pipe_context* pipe, const ref<pipe_resource>& to, const ref<pipe_resource>& from) {
  // A missing side makes this a no-op, so resolve() can be called without a test on a drawable
  // that has no multisample twin.
  if (!to || !from) return;
  pipe->blit(
      pipe,
      {.dst = whole(to.get()), .src = whole(from.get()), .mask = PIPE_MASK_RGBA, .filter = PIPE_TEX_FILTER_NEAREST});
}

// A rectangle with y counted from the bottom, as a box inside a texture whose rows run top-down.
pipe_box flipped_box(std::span<const int> rectangle, int width, int height) {
  // The sums below are made in 64 bits, so that a left edge and a width near the largest int do
  // not overflow before they are clamped.
  const auto clamp = [](int64_t value, int limit) { return int(std::clamp<int64_t>(value, 0, limit)); };
  const int left = clamp(rectangle[0], width), right = clamp(int64_t{rectangle[0]} + rectangle[2], width);
  const int bottom = clamp(rectangle[1], height), top = clamp(int64_t{rectangle[1]} + rectangle[3], height);
  // In a 100 by 100 drawable the rectangle 10, 20, 30, 40 spans rows 20 to 60 from the bottom, and
  // becomes the box at 10, 40 of size 30 by 40. A negative width or height ends as an empty box.
  return box_2d(left, height - top, std::max(right - left, 0), std::max(top - bottom, 0));
}

// Gives the format of the same bit layout whose alpha is padding, so that the same memory can be
// sampled as opaque. Formats not listed pass unchanged.
pipe_format without_alpha(pipe_format format) {
  switch (format) {
    case PIPE_FORMAT_R16G16B16A16_FLOAT: return PIPE_FORMAT_R16G16B16X16_FLOAT;
    case PIPE_FORMAT_R10G10B10A2_UNORM: return PIPE_FORMAT_R10G10B10X2_UNORM;
    case PIPE_FORMAT_B10G10R10A2_UNORM: return PIPE_FORMAT_B10G10R10X2_UNORM;
    case PIPE_FORMAT_B8G8R8A8_UNORM: return PIPE_FORMAT_B8G8R8X8_UNORM;
    case PIPE_FORMAT_A8R8G8B8_UNORM: return PIPE_FORMAT_X8R8G8B8_UNORM;
    default: return format;
  }
}

bool is_requested(std::span<const st_attachment> attachments, st_attachment attachment) {
  return std::ranges::find(attachments, attachment) != attachments.end();
}

bool ends_frame(int reason) { return reason == DRI_THROTTLE_SWAP_BUFFERS || reason == DRI_THROTTLE_FULL_SCREEN; }

// The two bits have separate sources: the end of a frame follows from the reason alone, and the
// front flush from the flags alone.
uint32_t state_tracker_flush_flags(unsigned flags, int reason) {
  return (ends_frame(reason) ? ST_FLUSH_END_OF_FRAME : 0) | (flags & DRI_FLUSH_CONTEXT ? ST_FLUSH_FRONT : 0);
}

template <class Body>
void with_current_context(Body body) {
  // Without a current context the body does not run, so the exported swaps then do nothing and
  // report nothing.
  if (dri_context* context = dri_get_current_context()) unless_out_of_memory([&] { body(*context); });
}

}  // namespace

dri_drawable::dri_drawable(dri_screen& owner, const dri_config* config, bool is_pixmap, void* loader_private)
    : owner(owner), loader_private(loader_private), throttle_fence_(owner.screen) {
  // Shared by the drawables of all screens and atomic, since drawables may be created on several
  // threads. The first id is 1.
  static std::atomic<uint32_t> last_id = 0;
  id = ++last_id;
  screen = &owner;
  visual = visual_from_config(config);
  if (owner.is_kopper) kopper_set_up(config, is_pixmap);
}

dri_drawable::~dri_drawable() {
  // The state tracker is told first, while the drawable is still whole.
  st_api_destroy_drawable(*this);
  const std::scoped_lock lock(window->mutex);
  // The window object can outlast the drawable, so its pointer back is cleared, under the mutex
  // that guards it.
  window->drawable = nullptr;
}

pipe_box dri_drawable::query_geometry() {
  pipe_box geometry = box_2d(0, 0, 0, 0);
  // Only the software loader is asked; without one the geometry is empty, and the size has to come
  // from the loader's images or the client's buffers.
  if (const dri_swrast_loader* loader = owner.loader.swrast)
    loader->get_drawable_info(this, &geometry.x, &geometry.y, &geometry.width, &geometry.height, loader_private);
  return geometry;
}

void dri_drawable::update_size() {
  // Noted before the question is asked: an invalidation that arrives during the query leaves the
  // two stamps different, and the loop in validate() asks once more.
  size_stamp_ = stamp;
  const pipe_box geometry = query_geometry();
  // An unchanged size keeps the textures and their contents, so an invalidation alone costs no
  // reallocation.
  if (geometry.width == width && geometry.height == height) return;
  width = geometry.width;
  height = geometry.height;
  // New textures hold no earlier frame, which is what an age of 0 tells the client.
  buffer_age = 0;
  std::ranges::fill(textures_, nullptr);
  std::ranges::fill(multisample_textures_, nullptr);
}

void dri_drawable::allocate(pipe_context* pipe, st_attachment attachment) {
  // Relies on the order of the enumeration, where the colour attachments come before depth and
  // stencil.
  const bool is_color = attachment < ST_ATTACHMENT_DEPTH_STENCIL;
  const uint32_t bind = is_color ? PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW : PIPE_BIND_DEPTH_STENCIL;
  // A pbuffer may be empty, which a texture may not.
  pipe_resource templ = {.target = owner.window_target,
                         .format = is_color ? format_to_linear(visual.color_format) : visual.depth_stencil_format,
                         .width0 = uint32_t(std::max(width, 1)),
                         .height0 = uint16_t(std::clamp<int>(height, 1, UINT16_MAX)),
                         .depth0 = 1,
                         .array_size = 1,
                         .bind = bind | (is_color && owner.presents ? PIPE_BIND_DISPLAY_TARGET : 0)};
  // Accumulation buffers get no texture here, nor does an attachment that the visual has no format
  // for; validate() then hands out null for it.
  if (attachment == ST_ATTACHMENT_ACCUM || templ.format == PIPE_FORMAT_NONE) return;

  pipe_screen* driver = owner.screen;
  // The front texture of a software window is created with the drawable itself as an argument,
  // where the driver has that hook and the loader can read a window at a given stride.
  const bool mirrors_window = attachment == ST_ATTACHMENT_FRONT_LEFT && driver->resource_create_front &&
                              owner.loader.swrast && owner.loader.swrast->base.version >= swrast_strided_get_version;
  textures_[attachment] = ref<pipe_resource>::adopt(mirrors_window ? driver->resource_create_front(driver, templ, this)
                                                                   : driver->resource_create(driver, templ));
  // Drops the display-target bit, since the multisample twin is only drawn into and resolved, and
  // is not itself shown.
  templ.bind = bind;
  allocate_multisample(pipe, attachment, templ);
}

void dri_drawable::allocate_multisample(pipe_context* pipe, st_attachment attachment, pipe_resource templ) {
  if (!is_multisampled()) return;
  // The template is a private copy, so the sample counts do not reach the caller's.
  templ.nr_samples = templ.nr_storage_samples = visual.samples;
  multisample_textures_[attachment] = ref<pipe_resource>::adopt(owner.screen->resource_create(owner.screen, templ));
  // The twin starts with what the single-sampled texture holds, so drawing goes on over the
  // existing picture. Depth and stencil start undefined.
  if (attachment < ST_ATTACHMENT_DEPTH_STENCIL)
    blit_whole(pipe, multisample_textures_[attachment], textures_[attachment]);
}

// A colour texture that the loader gave keeps its multisample twin while the size stays; without one the twin goes.
void dri_drawable::keep_multisample(pipe_context* pipe, st_attachment attachment) {
  if (!is_multisampled()) return;
  const ref<pipe_resource>& texture = textures_[attachment];
  ref<pipe_resource>& multisample = multisample_textures_[attachment];
  if (!texture) {
    multisample = nullptr;
    return;
  }
  // Compares sizes only: when the loader gives another image of the same size, the twin keeps its
  // own pixels and is not filled from that image.
  if (multisample && multisample->width0 == texture->width0 && multisample->height0 == texture->height0) return;
  allocate_multisample(pipe, attachment,
                       {.target = texture->target,
                        .format = texture->format,
                        .width0 = texture->width0,
                        .height0 = texture->height0,
                        .depth0 = 1,
                        .array_size = 1,
                        .bind = PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW});
}

// Depth and stencil are always our own: kept while asked for at the drawable's size, else released.
void dri_drawable::keep_depth_stencil(pipe_context* pipe, bool requested) {
  constexpr st_attachment depth_stencil = ST_ATTACHMENT_DEPTH_STENCIL;
  // When multisampling, the context draws into the twin, so that is the one whose presence and
  // size decide.
  const ref<pipe_resource>& kept = (is_multisampled() ? multisample_textures_ : textures_)[depth_stencil];
  // Uses the limits of allocate(): an empty pbuffer has a 1 by 1 texture, which a comparison with
  // the plain size of 0 would throw away on each call.
  if (requested && kept && kept->width0 == uint32_t(std::max(width, 1)) &&
      kept->height0 == std::clamp<int>(height, 1, UINT16_MAX))
    return;
  textures_[depth_stencil] = multisample_textures_[depth_stencil] = nullptr;
  if (requested) allocate(pipe, depth_stencil);
}

// Attachments that the loader gives no image for stay without a texture. The context learns whether it draws into
// a buffer that the display shares.
bool dri_drawable::take_loader_images(st_context& st, std::span<const st_attachment> attachments) {
  pipe_context* pipe = st_pipe_context(st);
  uint32_t request = 0;
  // Only the left front and back have a bit in the request; other attachments add nothing to it.
  for (const st_attachment attachment : attachments)
    request |= attachment == ST_ATTACHMENT_FRONT_LEFT  ? DRI_IMAGE_BUFFER_FRONT
               : attachment == ST_ATTACHMENT_BACK_LEFT ? DRI_IMAGE_BUFFER_BACK
                                                       : 0;
  const pipe_format format = format_to_linear(visual.color_format);
  // The loader is still called with an empty request, so its answer and its stamp are taken in
  // even then.
  if (format == PIPE_FORMAT_NONE) request = 0;
  dri_image_buffers images{};
  // On a refusal the textures stay as they were, and validate() goes on to allocate what is
  // missing itself.
  if (!owner.loader.image->get_buffers(this, format, &loader_stamp_, loader_private, request, &images)) return false;
  if (auto* context = static_cast<dri_context*>(st_frontend_context(st)))
    context->is_shared_buffer_bound = images.image_mask & DRI_IMAGE_BUFFER_SHARED;
  // An image that is not given drops the old texture. Otherwise the drawable takes the size of the
  // image, and as the back is taken after the front, the back's size stands when both are given.
  const auto take = [&](st_attachment attachment, dri_image* image) {
    ref<pipe_resource>& texture = textures_[attachment];
    texture = image ? image->resource : nullptr;
    if (!texture) return;
    dri_image_take_in_fence(pipe, *image);
    width = texture->width0;
    height = texture->height0;
    keep_multisample(pipe, attachment);
  };
  take(ST_ATTACHMENT_FRONT_LEFT, images.image_mask & DRI_IMAGE_BUFFER_FRONT ? images.front : nullptr);
  // A buffer shared with the display arrives in the back's place, so either bit makes the back
  // image valid.
  take(ST_ATTACHMENT_BACK_LEFT,
       images.image_mask & (DRI_IMAGE_BUFFER_BACK | DRI_IMAGE_BUFFER_SHARED) ? images.back : nullptr);
  // The damage region is set on a texture, not on the drawable, so a newly taken back buffer has
  // to be told of it.
  if (textures_[ST_ATTACHMENT_BACK_LEFT]) apply_damage();
  return true;
}

namespace {

// What a DRI2 request that carries formats gives as a buffer's bits per pixel: padding counts only where the
// client's visuals do.
unsigned client_bits_per_pixel(pipe_format format) {
  // B8G8R8X8 fills 32 bits in memory but is asked for as 24, while B8G8R8A8 falls to the default
  // and is asked for as 32.
  switch (format) {
    case PIPE_FORMAT_B8G8R8X8_UNORM:
    case PIPE_FORMAT_R8G8B8X8_UNORM: return 24;
    case PIPE_FORMAT_B10G10R10X2_UNORM:
    case PIPE_FORMAT_R10G10B10X2_UNORM: return 30;
    case PIPE_FORMAT_R16G16B16X16_FLOAT: return 48;
    default: return format_block_bits(format);
  }
}

std::optional<dri_dri2_attachment> client_attachment(st_attachment attachment, bool with_formats) {
  switch (attachment) {
    case ST_ATTACHMENT_FRONT_LEFT:
      return with_formats ? std::optional(DRI_DRI2_BUFFER_FRONT_LEFT) : std::nullopt;  // asked for first anyway
    case ST_ATTACHMENT_BACK_LEFT: return DRI_DRI2_BUFFER_BACK_LEFT;
    case ST_ATTACHMENT_FRONT_RIGHT: return DRI_DRI2_BUFFER_FRONT_RIGHT;
    case ST_ATTACHMENT_BACK_RIGHT: return DRI_DRI2_BUFFER_BACK_RIGHT;
    // Depth, stencil and accumulation are not asked of the client; keep_depth_stencil() sees to
    // the first two.
    default: return std::nullopt;
  }
}

}  // namespace

// The client's DRI2 buffers become the colour textures; an answer like the last one keeps every texture. False when
// nothing changed.
bool dri_drawable::take_client_buffers(pipe_context* pipe, std::span<const st_attachment> attachments) {
  const dri_dri2_loader& loader = *owner.loader.dri2;
  const bool with_formats =
      loader.base.version >= dri2_loader_buffers_with_format_version && loader.get_buffers_with_format;
  const pipe_format color_format = format_to_linear(visual.color_format);
  std::vector<unsigned> request;
  // The older request lists the front buffer first whatever the context wants, which is why
  // client_attachment() leaves it out in that case.
  if (!with_formats) request.push_back(DRI_DRI2_BUFFER_FRONT_LEFT);
  for (const st_attachment attachment : attachments) {
    const std::optional<dri_dri2_attachment> asked = client_attachment(attachment, with_formats);
    if (!asked || color_format == PIPE_FORMAT_NONE) continue;
    request.push_back(*asked);
    if (with_formats) request.push_back(client_bits_per_pixel(color_format));
  }
  // Counts buffers, not words: a back buffer asked for with 32 bits makes two words but a count of
  // 1.
  const int count = with_formats ? int(request.size() / 2) : int(request.size());
  int answer_width = 0, answer_height = 0, buffer_count = 0;
  const dri_dri2_buffer* answer = (with_formats ? loader.get_buffers_with_format : loader.get_buffers)(
      this, &answer_width, &answer_height, request.data(), count, &buffer_count, loader_private);
  if (!answer) return false;
  const std::span buffers(answer, size_t(std::max(buffer_count, 0)));
  // Compares the size and the raw bytes of all the buffer records, so any difference in a record
  // counts as a new answer and leads to a fresh import.
  if (last_client_answer_ && last_client_answer_->width == answer_width &&
      last_client_answer_->height == answer_height && last_client_answer_->buffers.size() == buffers.size() &&
      std::memcmp(last_client_answer_->buffers.data(), buffers.data(), buffers.size_bytes()) == 0)
    return false;

  const bool depth_requested = is_requested(attachments, ST_ATTACHMENT_DEPTH_STENCIL);
  for (unsigned attachment = 0; attachment < ST_ATTACHMENT_COUNT; ++attachment) {
    // A depth texture that is still wanted survives this loop, since keep_depth_stencil() later
    // decides by size whether it can stay.
    if (attachment == ST_ATTACHMENT_DEPTH_STENCIL && depth_requested) continue;
    // Drawing already made to a buffer shared with the client must reach it before our reference
    // goes.
    if (attachment != ST_ATTACHMENT_DEPTH_STENCIL && textures_[attachment])
      pipe->flush_resource(pipe, textures_[attachment].get());
    textures_[attachment] = nullptr;
  }
  // Twins of attachments that are still requested stay for now, so that keep_multisample() can
  // reuse them if the size is the same.
  if (is_multisampled())
    for (unsigned attachment = 0; attachment < ST_ATTACHMENT_COUNT; ++attachment)
      if (!is_requested(attachments, st_attachment(attachment))) multisample_textures_[attachment] = nullptr;

  // The size has to be set before the import, which describes the buffers to the driver by it.
  width = answer_width;
  height = answer_height;
  import_client_buffers(buffers);
  for (const st_attachment attachment : attachments)
    if (attachment < ST_ATTACHMENT_DEPTH_STENCIL) keep_multisample(pipe, attachment);
  // Kept for the comparison on the next call. Its presence also tells flush_front() that the
  // client, and not this drawable, shows the front buffer.
  last_client_answer_ = client_answer{answer_width, answer_height, {buffers.begin(), buffers.end()}};
  return true;
}

void dri_drawable::import_client_buffers(std::span<const dri_dri2_buffer> buffers) {
  pipe_screen* driver = owner.screen;
  const pipe_format format = format_to_linear(visual.color_format);
  if (!driver->resource_from_handle || format == PIPE_FORMAT_NONE) return;
  for (const dri_dri2_buffer& buffer : buffers) {
    // A fake front stands in for the window's front buffer. The real one is used only where the
    // screen has automatic fake fronts; buffers other than these and the left back are passed
    // over.
    const bool is_front = buffer.attachment == DRI_DRI2_BUFFER_FAKE_FRONT_LEFT ||
                          (buffer.attachment == DRI_DRI2_BUFFER_FRONT_LEFT && owner.has_auto_fake_front);
    if (!is_front && buffer.attachment != DRI_DRI2_BUFFER_BACK_LEFT) continue;
    const pipe_resource templ = {
        .target = owner.window_target,
        .format = format,
        .width0 = uint32_t(std::max(width, 1)),
        .height0 = uint16_t(std::clamp<int>(height, 1, UINT16_MAX)),
        .depth0 = 1,
        .array_size = 1,
        .bind = PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_DISPLAY_TARGET | PIPE_BIND_SHARED};
    // The client's name is read as a shared name or as a KMS handle depending on the screen, and
    // the two are not interchangeable.
    const winsys_handle handle = {.type = owner.can_share_buffers ? WINSYS_HANDLE_TYPE_SHARED : WINSYS_HANDLE_TYPE_KMS,
                                  .handle = buffer.name,
                                  .stride = buffer.pitch,
                                  .offset = 0,
                                  .format = format,
                                  .modifier = invalid_modifier};
    // Explicit flush is a promise to the driver that flush_resource is called before others read
    // the buffer, as take_client_buffers(), flush_loader_front() and finish_back_buffer() do.
    textures_[is_front ? ST_ATTACHMENT_FRONT_LEFT : ST_ATTACHMENT_BACK_LEFT] = ref<pipe_resource>::adopt(
        driver->resource_from_handle(driver, templ, handle, PIPE_HANDLE_USAGE_EXPLICIT_FLUSH));
  }
}

bool dri_drawable::validate(st_context& st, std::span<const st_attachment> attachments, st_drawable_textures& out) {
  if (kopper_) return kopper_validate(st, attachments, out);
  pipe_context* pipe = st_pipe_context(st);
  // The image loader has precedence: where there is one, the DRI2 loader is not asked for buffers.
  const bool from_client =
      !owner.loader.image && owner.takes_client_buffers && owner.loader.dri2 && owner.loader.dri2->get_buffers;
  bool reallocates = false;
  if (from_client) {
    // The client's answer sets the size.
    reallocates = take_client_buffers(pipe, attachments);
  } else {
    // A loader that does not promise to invalidate the drawable is asked for the size whenever the context asks
    // again, as it does after glViewport.
    if (!owner.loader.use_invalidate) update_size();
    while (size_stamp_ != stamp) update_size();
  }
  // Remembered beyond this call, since flush_front() and flush() choose by it between showing a
  // frame and handing it to the loader.
  images_from_loader_ = owner.loader.image && take_loader_images(st, attachments);
  reallocates |= images_from_loader_;
  const bool colors_from_client = images_from_loader_ || from_client;
  // Runs only after the colour buffers may have changed size. Where the drawable sizes itself,
  // update_size() has already dropped a depth texture that no longer fits.
  if (reallocates) keep_depth_stencil(pipe, is_requested(attachments, ST_ATTACHMENT_DEPTH_STENCIL));
  for (const st_attachment attachment : attachments) {
    // A colour buffer that the loader or client did not give stays null, because drawing into a
    // texture of our own would not reach the window. Depth is allocated here in all cases.
    if (!textures_[attachment] && !(colors_from_client && attachment < ST_ATTACHMENT_DEPTH_STENCIL)) {
      allocate(pipe, attachment);
      if (attachment == ST_ATTACHMENT_BACK_LEFT) apply_damage();
    }
    out.attachments[attachment] = (is_multisampled() ? multisample_textures_ : textures_)[attachment];
  }
  // The single-sampled texture that the samples end up in: the front if there is one, otherwise
  // the back.
  if (is_multisampled())
    out.resolve = textures_[textures_[ST_ATTACHMENT_FRONT_LEFT] ? ST_ATTACHMENT_FRONT_LEFT : ST_ATTACHMENT_BACK_LEFT];
  return true;
}

void dri_drawable::resolve(pipe_context* pipe, st_attachment attachment) {
  blit_whole(pipe, textures_[attachment], multisample_textures_[attachment]);
}

void dri_drawable::show(pipe_context* pipe, st_attachment attachment, std::span<const pipe_box> damage) {
  // On a screen that does not present, this does nothing, and getting the picture to the window is
  // left to the loader.
  if (owner.presents)
    owner.screen->flush_frontbuffer(owner.screen, pipe, textures_[attachment].get(), 0, 0, this, damage);
}

bool dri_drawable::flush_front(st_context& st, st_attachment attachment) {
  if (kopper_) return kopper_flush_front(st, attachment);
  // Buffers owned by a loader or client must be handed over and not presented, so this comes
  // before the drawable's own path.
  if (images_from_loader_ || last_client_answer_) return flush_loader_front(st, attachment);
  if (attachment != ST_ATTACHMENT_FRONT_LEFT) return false;
  // A front buffer without a texture has nothing to show, which counts as success; false is for
  // attachments that are not shown at all.
  if (!textures_[attachment]) return true;
  resolve(st_pipe_context(st), attachment);
  show(st_pipe_context(st), attachment, {});
  invalidate();
  return true;
}

// The image loader hears of it; a kopper drawable's swapchain needs nothing here.
void dri_drawable::flush_swapbuffers(st_context& /*st*/) {
  const dri_image_loader* loader = owner.loader.image;
  if (!kopper_ && loader && loader->base.version >= image_loader_flush_swap_version && loader->flush_swap_buffers)
    loader->flush_swap_buffers(this, loader_private);
}

// The client shows what its buffers hold. A shared buffer, which the display reads while it is drawn into, is shown
// with a fence that the client waits for; any other buffer is finished first.
bool dri_drawable::flush_loader_front(st_context& st, st_attachment attachment) {
  const auto* context = static_cast<const dri_context*>(st_frontend_context(st));
  const bool shared = context && context->is_shared_buffer_bound;
  // A shared buffer sits in the back's place, as take_loader_images() puts it there, so flushing
  // the back then counts as flushing the front.
  if (attachment != ST_ATTACHMENT_FRONT_LEFT && !(shared && attachment == ST_ATTACHMENT_BACK_LEFT)) return false;
  pipe_resource* texture = textures_[attachment].get();
  if (!texture) return true;
  pipe_context* pipe = st_pipe_context(st);
  resolve(pipe, attachment);
  // The order is fixed: the samples are resolved into the texture, the texture is made ready for
  // other readers, and the flush with its fence then covers both.
  pipe->flush_resource(pipe, texture);
  pipe_fence fence(owner.screen);
  pipe->flush(pipe, fence.receive(), shared ? PIPE_FLUSH_FENCE_FD : 0);
  if (!shared) fence.finish();

  const loader_extensions& loader = owner.loader;
  // One of the two loaders is present here, since flush_front() comes this way only with images
  // from the one or an answer from the other.
  if (loader.image) {
    if (loader.image->flush_front_buffer) loader.image->flush_front_buffer(this, loader_private);
  } else if (loader.dri2->base.version >= dri2_loader_flush_front_version && loader.dri2->flush_front_buffer)
    loader.dri2->flush_front_buffer(this, loader_private);
  if (shared && loader.mutable_render_buffer && loader.mutable_render_buffer->display_shared_buffer) {
    // A descriptor of -1 says that there is no fence to wait for, either because the flush gave
    // none or because the driver cannot export it.
    const int descriptor =
        fence && owner.screen->fence_get_fd ? owner.screen->fence_get_fd(owner.screen, fence.get()) : -1;
    loader.mutable_render_buffer->display_shared_buffer(this, descriptor, loader_private);
  }
  return true;
}

// After a swap the front buffer holds the frame just shown, for the reads and the drawing that select it.
void dri_drawable::take_shown_frame_as_front(pipe_context* pipe) {
  // Goes through both sets, so that a multisampled front twin, which is the one later reads go
  // through, is updated too. This is a copy and not an exchange, so the back still holds the
  // frame, as the buffer age in swap_buffers() claims.
  for (const auto* set : {textures_, multisample_textures_})
    if (set[ST_ATTACHMENT_FRONT_LEFT] && set[ST_ATTACHMENT_BACK_LEFT])
      blit_whole(pipe, set[ST_ATTACHMENT_FRONT_LEFT], set[ST_ATTACHMENT_BACK_LEFT]);
}

void dri_drawable::present(dri_context& context, std::span<const pipe_box> damage, bool frame_ends) {
  if (!textures_[ST_ATTACHMENT_BACK_LEFT]) return;
  pipe_fence fence(owner.screen);
  // The resolve and the overlays run inside the flush so that the fence covers them as well. The
  // resolve comes first, because the overlays are drawn on the single-sampled texture and would be
  // overwritten by it.
  st_context_flush(context.state_tracker(), ST_FLUSH_FRONT | (frame_ends ? ST_FLUSH_END_OF_FRAME : 0), fence.receive(),
                   [&] {
                     resolve(context.pipe(), ST_ATTACHMENT_BACK_LEFT);
                     if (frame_ends) draw_overlays(context);
                   });
  // The wait comes before show(), so that the picture is complete when it is presented.
  fence.finish();
  show(context.pipe(), ST_ATTACHMENT_BACK_LEFT, damage);
}

void dri_drawable::swap_buffers(dri_context& context, std::span<const int> rectangles) {
  if (kopper_) {
    kopper_swap(context, 0, rectangles);
    return;
  }
  std::vector<pipe_box> damage;
  // The boxes are computed against the current size, ahead of the invalidation below that may lead
  // to another one.
  if (rectangles.size() <= max_damage_rectangles * rectangle_words)
    for (; !rectangles.empty(); rectangles = rectangles.subspan(rectangle_words))
      damage.push_back(flipped_box(rectangles, width, height));
  present(context, damage, true);
  // Follows present(), so the front copy includes the overlays as they were shown.
  take_shown_frame_as_front(context.pipe());
  invalidate();
  // The back texture is kept across the swap, so the next frame starts on contents that are one
  // frame old. Without a back texture the contents are undefined, hence 0.
  buffer_age = textures_[ST_ATTACHMENT_BACK_LEFT] ? 1 : 0;
  st_context_invalidate_state(context.state_tracker(), ST_INVALIDATE_FB_STATE);
}

// Runs when the frame's drawing has reached the driver, and before the driver flushes.
void dri_drawable::draw_overlays(dri_context& context) {
  pipe_resource* back = textures_[ST_ATTACHMENT_BACK_LEFT].get();
  if (!back) return;
  // The filters work on the back buffer in place, and the HUD is drawn after them so that it is
  // not filtered itself.
  if (context.post_processing)
    pp_queue_run(*context.post_processing, *back, *back, textures_[ST_ATTACHMENT_DEPTH_STENCIL].get());
  hud_draw_frame(context.hud.get(), &st_context_cso(*context.st), back);
}

// Called from inside the flush in flush(), and only when there is a back texture, which the last
// line relies on.
void dri_drawable::finish_back_buffer(dri_context& context, unsigned flags, int reason) {
  pipe_context* pipe = context.pipe();
  // A copy of part of the buffer needs resolved pixels too, but it does not end the frame and so
  // gets no overlays.
  if (ends_frame(reason) || reason == DRI_THROTTLE_COPY_SUB_BUFFER) resolve(pipe, ST_ATTACHMENT_BACK_LEFT);
  if (ends_frame(reason)) draw_overlays(context);
  // A kopper window's front buffer, unless it is the swapchain's, is an ordinary texture beside it: it takes each
  // frame that is shown, so that reads of the front buffer after a swap see that frame.
  if (kopper_ && ends_frame(reason) && !is_multisampled() && !is_swapchain_backed(textures_[ST_ATTACHMENT_FRONT_LEFT]))
    blit_whole(pipe, textures_[ST_ATTACHMENT_FRONT_LEFT], textures_[ST_ATTACHMENT_BACK_LEFT]);
  // The client no longer needs depth and stencil, so the driver is told that their contents may be
  // lost. The hook is optional, and skipping it changes no result.
  if ((flags & DRI_FLUSH_INVALIDATE_ANCILLARY) && pipe->invalidate_resource)
    for (const auto* set : {textures_, multisample_textures_})
      if (pipe_resource* depth = set[ST_ATTACHMENT_DEPTH_STENCIL].get()) pipe->invalidate_resource(pipe, depth);
  // Must stay last, after the resolve, the overlays and the front copy have finished with the back
  // buffer.
  pipe->flush_resource(pipe, textures_[ST_ATTACHMENT_BACK_LEFT].get());
}

void dri_drawable::flush(dri_context& context, unsigned flags, int reason) {
  // Flushing the state tracker may lead back into this method for the same drawable; the inner
  // call returns at once, and the outer one completes the work.
  if (std::exchange(is_flushing_, true)) return;
  // Clears the mark on every way out, including an exception for lack of memory, which would
  // otherwise block all later flushes.
  const scope_exit done([&] { is_flushing_ = false; });

  const bool finishes_back = (flags & DRI_FLUSH_DRAWABLE) && textures_[ST_ATTACHMENT_BACK_LEFT];
  const bool throttles =
      owner.screen->caps.throttle && (reason == DRI_THROTTLE_SWAP_BUFFERS || reason == DRI_THROTTLE_FLUSH_FRONT);
  // The loader shows its own image after this call returns, so the drawing must be complete by
  // then.
  const bool hands_over = finishes_back && images_from_loader_;
  pipe_fence fence(owner.screen);
  // dri_throttle() comes here with no flags, so it flushes only for the two throttling reasons and
  // on a screen that wants throttling. A fence is asked for only when something below uses it.
  if (throttles || (flags & (DRI_FLUSH_DRAWABLE | DRI_FLUSH_CONTEXT)))
    st_context_flush(context.state_tracker(), state_tracker_flush_flags(flags, reason),
                     throttles || hands_over ? fence.receive() : nullptr, [&] {
                       if (finishes_back) finish_back_buffer(context, flags, reason);
                     });
  if (hands_over) fence.finish();
  if (throttles) {
    // Waits for the fence of the throttled flush before this one and then keeps the new one, so
    // the client can run ahead of the driver by about a frame but not further.
    throttle_fence_.finish();
    throttle_fence_ = std::move(fence);
  }

  // Reading the front buffer after a swap must give what was drawn.
  if (finishes_back && ends_frame(reason) && multisample_textures_[ST_ATTACHMENT_FRONT_LEFT]) {
    // Exchanging the twins gives the front the finished frame without a copy. The context still
    // has them in their old places, so the drawable is invalidated to make it fetch them again.
    multisample_textures_[ST_ATTACHMENT_FRONT_LEFT].swap(multisample_textures_[ST_ATTACHMENT_BACK_LEFT]);
    invalidate();
  }
  st_context_invalidate_state(context.state_tracker(), ST_INVALIDATE_FB_STATE);
}

void dri_drawable::apply_damage() {
  // The region belongs on the texture that is drawn into, which is the twin when multisampling.
  // Without a back texture it waits in damage_ until one is made or taken.
  pipe_resource* back = (is_multisampled() ? multisample_textures_ : textures_)[ST_ATTACHMENT_BACK_LEFT].get();
  if (back && owner.screen->set_damage_region) owner.screen->set_damage_region(owner.screen, back, damage_);
}

void dri_drawable::set_damage(std::span<const int> rectangles) {
  // Replaces the earlier region, so an empty list clears it. The rectangles are kept as given,
  // without the flip and the clamping that swaps apply.
  damage_.clear();
  for (; !rectangles.empty(); rectangles = rectangles.subspan(rectangle_words))
    damage_.push_back(box_2d(rectangles[0], rectangles[1], rectangles[2], rectangles[3]));
  // While an invalidation is pending the back texture may be about to be replaced, so the region
  // is left for validate() to apply to a new one.
  if (size_stamp_ == stamp) apply_damage();
}

// Where the texture lies in a shared-memory segment, the loader can have the server write into it directly. It
// writes rows of its own stride, which are then moved apart to the mapping's.
bool dri_drawable::read_window_through_segment(pipe_resource* texture, const pipe_box& box, pipe_transfer& transfer,
                                               std::byte* pixels) {
  const dri_swrast_loader& loader = *owner.loader.swrast;
  pipe_screen* driver = owner.screen;
  // False here, as further down, means that nothing usable was read, and the caller then reads
  // through the mapping instead.
  if (loader.base.version < swrast_shm_get_version || !loader.get_image_shm || !driver->resource_get_handle)
    return false;
  winsys_handle handle = {.type = WINSYS_HANDLE_TYPE_SHMID};
  if (!driver->resource_get_handle(driver, nullptr, texture, &handle, PIPE_HANDLE_USAGE_FRAMEBUFFER_WRITE))
    return false;
  const int segment = int(handle.handle);
  // From version 6 on the loader says whether the read worked. An older one gives no answer, so
  // its read is taken as done.
  if (loader.base.version >= swrast_shm_try_get_version && loader.try_get_image_shm) {
    if (!loader.try_get_image_shm(this, box.x, box.y, box.width, box.height, segment, loader_private)) return false;
  } else {
    loader.get_image_shm(this, box.x, box.y, box.width, box.height, segment, loader_private);
  }
  const size_t row_bytes = size_t(box.width) * format_block_bytes(texture->format);
  // Five pixels of two bytes make rows of 10 bytes, which the loader writes 12 apart. With a
  // mapping stride of 64, row 3 then moves from offset 36 to offset 192.
  const size_t loader_stride = align_up(row_bytes, loader_row_alignment);
  // Runs from the last row up, because rows move towards higher offsets and the other order would
  // overwrite rows not yet moved. Row 0 is already in place, and memmove is needed as a row's old
  // and new places can overlap.
  for (int row = box.height - 1; row > 0; --row)
    std::memmove(pixels + size_t(row) * transfer.stride, pixels + size_t(row) * loader_stride, row_bytes);
  return true;
}

void dri_drawable::read_window_into(pipe_context* pipe, pipe_resource* texture) {
  const dri_swrast_loader* loader = owner.loader.swrast;
  if (!loader || loader->base.version < swrast_strided_get_version) return;
  const pipe_box geometry = query_geometry();
  // The window may have been resized since the texture was made, so only the part that both cover
  // is read.
  const pipe_box box =
      box_2d(0, 0, std::min<int>(geometry.width, texture->width0), std::min<int>(geometry.height, texture->height0));
  pipe_transfer* transfer = nullptr;
  auto* pixels = static_cast<std::byte*>(pipe->texture_map(pipe, texture, 0, PIPE_MAP_WRITE, box, &transfer));
  // When mapping fails the texture keeps its old contents, and the caller still binds it.
  if (!pixels) return;
  if (!read_window_through_segment(texture, box, *transfer, pixels))
    loader->get_image_strided(this, 0, 0, box.width, box.height, transfer->stride, pixels, loader_private);
  pipe->texture_unmap(pipe, transfer);
}

bool dri_drawable::bind_as_texture(dri_context& context, GLenum target, bool ignore_alpha) {
  if (!textures_[ST_ATTACHMENT_FRONT_LEFT] && (kopper_ ? kopper_imports_pixmap() : owner.loader.image != nullptr)) {
    // A pixmap's front buffer is the client's own image, which only the loader can give, or on a kopper screen the
    // server's buffer of the pixmap.
    std::vector<st_attachment> attachments;
    // The existing attachments are asked for along with the front, because an image that is left
    // out of the request would lose its texture in take_loader_images().
    for (unsigned attachment = 0; attachment < ST_ATTACHMENT_COUNT; ++attachment)
      if (textures_[attachment] && attachment != ST_ATTACHMENT_FRONT_LEFT)
        attachments.push_back(st_attachment(attachment));
    attachments.push_back(ST_ATTACHMENT_FRONT_LEFT);
    // The list handed out is not needed; the call is made for the front texture that it leaves in
    // textures_.
    st_drawable_textures unused;
    validate(context.state_tracker(), attachments, unused);
  } else if (!textures_[ST_ATTACHMENT_FRONT_LEFT]) {
    update_size();
    allocate(context.pipe(), ST_ATTACHMENT_FRONT_LEFT);
  }
  pipe_resource* front = textures_[ST_ATTACHMENT_FRONT_LEFT].get();
  if (!front) return false;
  // The window may have changed since the last bind, so its pixels are read anew each time.
  // Without a software loader that can do this, the call returns at once.
  if (!kopper_ || kopper_reads_back()) read_window_into(context.pipe(), front);
  return st_context_teximage(context.state_tracker(), target, front,
                             ignore_alpha ? without_alpha(front->format) : front->format);
}

dri_drawable* dri_create_drawable(dri_screen* screen, const dri_config* config, bool is_pixmap, void* loader) {
  // The caller gets the first reference and gives it back through driDestroyDrawable; when memory
  // runs out the result is null.
  return unless_out_of_memory([&] { return new dri_drawable(*screen, config, is_pixmap, loader); });
}

// The loader gives back the reference that dri_create_drawable handed it; bound contexts hold their own.
void driDestroyDrawable(dri_drawable* drawable) { const auto released = ref<dri_drawable>::adopt(drawable); }

void dri_invalidate_drawable(dri_drawable* drawable) { drawable->invalidate(); }

void driSwapBuffers(dri_drawable* drawable) { driSwapBuffersWithDamage(drawable, 0, nullptr); }

void driSwapBuffersWithDamage(dri_drawable* drawable, int count, const int* rectangles) {
  with_current_context([&](dri_context& context) {
    // A negative count is taken as 0, so driSwapBuffers can pass a null pointer that is not read.
    drawable->swap_buffers(context, {rectangles, std::max(count, 0) * rectangle_words});
  });
}

void driswCopySubBuffer(dri_drawable* drawable, int x, int y, int width, int height) {
  const pipe_box box = flipped_box(std::array{x, y, width, height}, drawable->width, drawable->height);
  // Passing false for the end of the frame keeps the overlays off, and the front copy and the
  // buffer age stay as they were, since those belong to swap_buffers().
  with_current_context([&](dri_context& context) { drawable->present(context, {&box, 1}, false); });
}

int driSWRastQueryBufferAge(dri_drawable* drawable) {
  if (drawable->owner.is_kopper) return kopperQueryBufferAge(drawable);
  return drawable->buffer_age;
}

void dri_set_damage_region(dri_drawable* drawable, unsigned count, const int* rectangles) {
  unless_out_of_memory([&] { drawable->set_damage({rectangles, count * rectangle_words}); });
}

void dri_flush(dri_context* context, dri_drawable* drawable, unsigned flags, int reason) {
  if (!context) return;
  unless_out_of_memory([&] {
    // Without a drawable there is no buffer to finish, so only the context's commands are flushed,
    // and only when the flags ask for it.
    if (drawable)
      drawable->flush(*context, flags, reason);
    else if (flags & DRI_FLUSH_CONTEXT)
      st_context_flush(context->state_tracker(), state_tracker_flush_flags(flags, reason));
  });
}

void dri_flush_drawable(dri_drawable* drawable) {
  dri_flush(dri_get_current_context(), drawable, DRI_FLUSH_DRAWABLE, DRI_THROTTLE_NONE);
}

void dri_throttle(dri_context* context, dri_drawable* drawable, int reason) { dri_flush(context, drawable, 0, reason); }

bool dri_set_tex_buffer2(dri_context* context, int target, int texture_format, dri_drawable* drawable) {
  return unless_out_of_memory(
      [&] { return drawable->bind_as_texture(*context, target, texture_format == DRI_TEXTURE_FORMAT_RGB); });
}

}  // namespace brelind
