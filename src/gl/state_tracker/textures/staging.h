// Transfers that the driver converts, by a blit from or to a temporary texture with the application's layout.
// Whatever here fails has left no trace, so that the CPU can take over.
#pragma once

#include "gl/pixels/client_image.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/format.h"
#include "pipe/interface/screen.h"

namespace brelind {

inline bool prefers_blit_transfers(const st_context& st) {
  return st.screen->caps.texture_transfer_modes & PIPE_TEXTURE_TRANSFER_BLIT;
}

// The format in which a blit neither decodes sRGB nor spreads luminance.
pipe_format st_transfer_view_format(pipe_format format);

// The pipe_channel_mask of what two base formats, or formats of pixels, have in common.
uint32_t st_get_blit_mask(GLenum a, GLenum b);

// The slices of an application's image. Those of a 1-D array are its rows.
struct client_slices {
  client_slices(GLenum target, const pixelstore_attrib& store, const pipe_box& region, GLenum format, GLenum type);

  int64_t offset;  // from the application's pointer
  ptrdiff_t row_stride, slice_stride;
};

// A texture of the size of `box`, as the end of a blit. The resource is null on failure.
struct staging_texture : pipe_blit_region {
  staging_texture(const st_context& st, pipe_format format, const pipe_box& box, uint32_t bind);
};

// The format to stage a download of `source` in, if the driver can convert it to the application's: one of the
// application's layout, or for a compressed source one that holds its decoded texels.
pipe_format st_choose_download_format(const st_context& st, const pipe_blit_region& source, GLenum format, GLenum type,
                                      const pixelstore_attrib& pack);
ref<pipe_resource> st_blit_to_staging(st_context& st, const pipe_blit_region& source, pipe_format format,
                                      uint32_t mask);
// Into the application's memory, from a staging texture of its layout.
bool st_copy_from_staging(st_context& st, pipe_resource& staging, const pipe_box& box, const client_slices& slices,
                          const pixelstore_attrib& pack, void* pixels);
// The same from a staging texture of another layout, whose texels are converted on the way. No pixel-transfer
// operation applies, as none does to a texture download.
bool st_convert_from_staging(st_context& st, pipe_resource& staging, const pipe_box& box, const client_slices& slices,
                             const client_format& client, const pixelstore_attrib& pack, void* pixels);

}  // namespace brelind
