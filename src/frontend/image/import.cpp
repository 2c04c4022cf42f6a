// Images over buffers that come from elsewhere: dma-bufs and global names.

#include <algorithm>
#include <vector>

#include "frontend/exported.h"
#include "frontend/image/image.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// How the driver will see an image: in one format, or when that is none as a resource of its own for each plane.
struct import_plan {
  pipe_format format;
  uint32_t bind;
};

// The row's own format wins when the driver can sample or render to it; the YUV fallbacks allow
// sampling only. The combined format is tried before separate planes, so the last test, which
// accepts either, can succeed only through the planes. Null means that all three ways failed.
std::optional<import_plan> plan_import(const dri_screen& screen, const image_format& row) {
  if (const uint32_t bind = supported_image_bindings(screen, row.format)) return import_plan{row.format, bind};
  if (row.combined_format != PIPE_FORMAT_NONE && screen.supports(row.combined_format, PIPE_BIND_SAMPLER_VIEW))
    return import_plan{row.combined_format, PIPE_BIND_SAMPLER_VIEW};
  if (can_sample_planes(screen, row)) return import_plan{PIPE_FORMAT_NONE, PIPE_BIND_SAMPLER_VIEW};
  return std::nullopt;
}

// The planes are imported last first, each taking over the chain of those after it.
ref<pipe_resource> import_planes(const dri_screen& screen, int width, int height, const image_format& row,
                                 std::span<const winsys_handle> handles, uint32_t bind) {
  pipe_screen* driver = screen.screen;
  const std::optional<import_plan> plan = plan_import(screen, row);
  // The height limit comes from height0, a 16-bit field in which 65536 would become 0.
  if (!plan || !driver->resource_from_handle || width <= 0 || height <= 0 || height > UINT16_MAX) return nullptr;
  const bool checks_protection = driconf_query_bool(screen.device->options(), "force_protected_content_check");

  ref<pipe_resource> chain;
  const auto prepend = [&](image_plane plane) {
    // A format may want more buffers than were given: one global name for a format of two native
    // planes that is not lowered fails here at index 1, before the handle list is read past its
    // end.
    if (plane.buffer >= handles.size()) return false;
    // A plane with both shifts at 1 in a 1920x1080 image is imported as 960x540.
    const pipe_resource templ = {.target = screen.window_target,
                                 .format = plane.format,
                                 .width0 = uint32_t(width) >> plane.width_shift,
                                 .height0 = uint16_t(height >> plane.height_shift),
                                 .depth0 = 1,
                                 .array_size = 1,
                                 .bind = plan->bind | bind};
    auto resource = ref<pipe_resource>::adopt(
        driver->resource_from_handle(driver, templ, handles[plane.buffer], PIPE_HANDLE_USAGE_FRAMEBUFFER_WRITE));
    // With the option on, protection must agree both ways: a protected buffer imported without the
    // flag is refused, like an ordinary one imported with it.
    if (!resource || (checks_protection && ((resource->bind ^ bind) & PIPE_BIND_PROTECTED))) return false;
    resource->next = std::move(chain);
    chain = std::move(resource);
    return true;
  };

  // Buffers beyond the format's own planes belong to the modifier.
  const unsigned native_planes = format_plane_count(row.format);
  // With three buffers and two native planes, buffer 2 is imported first, at full size and without
  // a format, and so ends up last in the chain. Without extra buffers the loop does not run.
  for (unsigned buffer = handles.size(); buffer-- > native_planes;)
    if (!prepend({buffer, 0, 0, PIPE_FORMAT_NONE})) return nullptr;

  const bool is_lowered = plan->format == PIPE_FORMAT_NONE;
  // A lowered plane brings its own buffer index and format; otherwise plane and buffer index are
  // the same and the planes share the plan's format. Counting down leaves plane 0 at the head.
  for (unsigned index = is_lowered ? row.plane_count() : native_planes; index--;) {
    const image_plane own = row.planes.empty() ? image_plane{} : row.planes[index];
    if (!prepend(is_lowered ? own : image_plane{index, own.width_shift, own.height_shift, plan->format}))
      return nullptr;
  }
  return chain;
}

// `strides` and `offsets` must have as many entries as `buffers`. Each handle carries the row's
// format and the same modifier, even when the planes are then imported in formats of their own.
dri_image* import_image(dri_screen& screen, int width, int height, const image_format& row, winsys_handle_type type,
                        std::span<const int> buffers, const int* strides, const int* offsets, uint64_t modifier,
                        uint32_t bind, void* loader) {
  return unless_out_of_memory([&]() -> dri_image* {
    std::vector<winsys_handle> handles;
    for (uint32_t i = 0; i < buffers.size(); ++i)
      handles.push_back({.type = type,
                         .plane = i,
                         .handle = uint32_t(buffers[i]),
                         .stride = uint32_t(strides[i]),
                         .offset = uint32_t(offsets[i]),
                         .format = row.format,
                         .modifier = modifier});
    const ref<pipe_resource> resource = import_planes(screen, width, height, row, handles, bind);
    if (!resource) return nullptr;
    return new dri_image{.screen = screen,
                         .loader_private = loader,
                         .resource = resource,
                         .format = row.plain_format(),
                         .fourcc = row.fourcc,
                         .components = row.components};
  });
}

}  // namespace

dri_image* dri2_from_names(dri_screen* screen, int width, int height, int fourcc, const int* names, int name_count,
                           const int* strides, const int* offsets, void* loader) {
  const image_format* row = image_format_by_fourcc(fourcc);
  if (!row || name_count != 1) return nullptr;
  return import_image(*screen, width, height, *row, WINSYS_HANDLE_TYPE_SHARED, {names, 1}, strides, offsets,
                      PIPE_MODIFIER_INVALID, 0, loader);
}

dri_image* dri2_from_dma_bufs(dri_screen* screen, int width, int height, int fourcc, uint64_t modifier, const int* fds,
                              int fd_count, const int* strides, const int* offsets, unsigned yuv_color_space,
                              unsigned sample_range, unsigned, unsigned, unsigned flags, unsigned* error,
                              void* loader) {
  const auto result = [&](dri_image_error code, dri_image* image = nullptr) {
    if (error) *error = code;
    return image;
  };
  if (!screen->can_import_dma_bufs) return result(DRI_IMAGE_BAD_PARAMETER);
  // The expected count is 0 for an unknown fourcc or an unsupported modifier, which no positive
  // fd_count matches. Past this line the fourcc therefore has a row, so the lookup below can be
  // dereferenced, and the span is not empty, as std::ranges::min requires.
  if (fd_count <= 0 || fd_count != modifier_plane_count(*screen, fourcc, modifier)) return result(DRI_IMAGE_BAD_MATCH);
  const std::span<const int> buffers(fds, fd_count);
  if (std::ranges::min(buffers) < 0) return result(DRI_IMAGE_BAD_ALLOC);

  const uint32_t bind = (flags & DRI_IMAGE_IMPORT_PROTECTED ? PIPE_BIND_PROTECTED : 0) |
                        (flags & DRI_IMAGE_IMPORT_PRIME_LINEAR ? PIPE_BIND_PRIME_BLIT_DST : 0);
  dri_image* image = import_image(*screen, width, height, *image_format_by_fourcc(fourcc), WINSYS_HANDLE_TYPE_FD,
                                  buffers, strides, offsets, modifier, bind, loader);
  // A size out of range or a protection mismatch also ends up here, as import_image gives no
  // reason for a null.
  if (!image) return result(DRI_IMAGE_BAD_ALLOC);
  image->imported_dma_buf = true;
  image->yuv_color_space = yuv_color_space;
  image->sample_range = sample_range;
  return result(DRI_IMAGE_SUCCESS, image);
}

}  // namespace brelind
