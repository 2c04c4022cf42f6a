// glCopyImageSubData: raw blocks between copy-compatible images. The driver copies when it can; where the two
// formats differ, both sides are viewed in a "canonical" format of the same bit layout, so that a blit moves bits
// instead of converting values. Images whose blocks the driver cannot hold are copied on the CPU.

#include "gl/state_tracker/copy_image.h"

#include <cstring>

#include "gl/formats/format_info.h"
#include "gl/records/framebuffers/renderbuffer.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/pixel_rectangles.h"
#include "gl/state_tracker/textures/compressed_fallback.h"
#include "gl/state_tracker/textures/resources.h"
#include "pipe/interface/screen.h"
#include "util/format/description.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

using desc = format_description;

// One side of the copy, as the driver sees it.
struct copy_end {
  // Either image or renderbuffer is set and the other is null; the later steps test image to tell
  // the two cases apart.
  gl_texture_image* image;
  gl_renderbuffer* renderbuffer;
  // Null when the side has no storage. The entry point tests for that before it takes the driver
  // path.
  pipe_resource* resource;
  // These index the resource, not the GL object: the cube face and the offsets of a texture view
  // are already added.
  unsigned level, slice;
  GLint x, y;
};

// Turns a GL position into resource coordinates. A cube face becomes a layer, so z 0 on face 3
// gives slice 3.
copy_end resolve(const copy_position& position) {
  if (gl_texture_image* image = position.image) {
    const gl_texture_object& texture = *image->texture;
    // A resource with a single level holds this image at level 0 whatever level the image has in
    // its texture, so image->level counts only when last_level is not zero.
    unsigned level = image->resource && image->resource->last_level ? image->level : 0;
    unsigned slice = unsigned(position.z) + image->face;
    // An immutable texture may be a view that starts inside its resource. With view_min_level 2
    // and view_min_layer 3, image level 1 and z 4 of a mipmapped resource become level 3 and slice
    // 7.
    if (texture.immutable) {
      level += texture.view_min_level;
      slice += texture.view_min_layer;
    }
    return {image, nullptr, image->resource.get(), level, slice, position.x, position.y};
  }
  return {nullptr,   position.renderbuffer, position.renderbuffer->texture.get(), 0, unsigned(position.z), position.x,
          position.y};
}

// Swizzle values beyond W are constants or unused slots, which read no channel of the format.
constexpr bool selects_channel(uint8_t swizzle) { return swizzle <= FORMAT_SWIZZLE_W; }

// Compares the first count letters; the rest are padding to fill the array. It lets a caller
// ignore what the format returns for channels that it does not store.
bool swizzle_starts(const desc& d, const char (&letters)[5], unsigned count) {
  const swizzle4 wanted = make_swizzle(letters);
  return std::equal(wanted.begin(), wanted.begin() + count, d.swizzle.begin());
}

// Accepts the same channel order with a stored alpha or with a constant 1 in its place, so an X8
// format is treated as its A8 twin.
bool swizzle_is(const desc& d, const char (&opaque)[5], const char (&with_alpha)[5]) {
  return d.swizzle == make_swizzle(opaque) || d.swizzle == make_swizzle(with_alpha);
}

// Picks a format with the same channel order and size, whatever the number type. The size of
// channel 0 stands for the others, so the caller passes array formats here. Combinations without a
// twin give PIPE_FORMAT_NONE.
pipe_format canonical_by_channels(const desc& d) {
  const unsigned size = d.channel[0].size;
  const auto by_size = [&](pipe_format s8, pipe_format s16, pipe_format s32) {
    return size == 8 ? s8 : size == 16 ? s16 : size == 32 ? s32 : PIPE_FORMAT_NONE;
  };
  switch (d.channel_count) {
    case 1:
      return swizzle_starts(d, "x___", 1) ? by_size(PIPE_FORMAT_R8_UINT, PIPE_FORMAT_R16_UINT, PIPE_FORMAT_R32_UINT)
                                          : PIPE_FORMAT_NONE;
    case 2:
      if (swizzle_starts(d, "xy__", 2))
        return by_size(PIPE_FORMAT_R8G8_UNORM, PIPE_FORMAT_R16G16_UNORM, PIPE_FORMAT_R32G32_UINT);
      if (swizzle_starts(d, "yx__", 2))
        return by_size(PIPE_FORMAT_G8R8_UNORM, PIPE_FORMAT_G16R16_UNORM, PIPE_FORMAT_NONE);
      return PIPE_FORMAT_NONE;
    case 3:
      return swizzle_starts(d, "xyz_", 3)
                 ? by_size(PIPE_FORMAT_R8G8B8_UINT, PIPE_FORMAT_R16G16B16_UINT, PIPE_FORMAT_R32G32B32_UINT)
                 : PIPE_FORMAT_NONE;
    case 4:
      // Four channels of 8 bits exist in four memory orders, and the order must survive: the blit
      // matches channels by name and so reorders the bytes. The formats with X map to those with A
      // so that the fourth byte is written too.
      if (size == 8) {
        if (swizzle_is(d, "xyzw", "xyz1")) return PIPE_FORMAT_R8G8B8A8_UNORM;
        if (swizzle_is(d, "zyxw", "zyx1")) return PIPE_FORMAT_B8G8R8A8_UNORM;
        if (swizzle_is(d, "yzwx", "yzw1")) return PIPE_FORMAT_A8R8G8B8_UNORM;
        if (swizzle_is(d, "wzyx", "wzy1")) return PIPE_FORMAT_A8B8G8R8_UNORM;
        return PIPE_FORMAT_NONE;
      }
      return swizzle_is(d, "xyzw", "xyz1")
                 ? by_size(PIPE_FORMAT_NONE, PIPE_FORMAT_R16G16B16A16_UINT, PIPE_FORMAT_R32G32B32A32_UINT)
                 : PIPE_FORMAT_NONE;
    default: return PIPE_FORMAT_NONE;
  }
}

// The canonical format stands in for a resource format in swizzled(). PIPE_FORMAT_NONE means that
// there is none, as for 10-10-10-2 formats that do not start with red; complex() takes those
// first.
pipe_format canonical_copy_format(const pipe_screen& screen, pipe_format format) {
  const desc& d = pixel_format_description(format);
  pipe_format canonical = PIPE_FORMAT_NONE;
  // These two pack 32 bits that a blit would decode as floats. Viewed as four 8-bit integers, the
  // same bits pass through unchanged.
  if (format == PIPE_FORMAT_R11G11B10_FLOAT || format == PIPE_FORMAT_R9G9B9E5_FLOAT)
    canonical = PIPE_FORMAT_R8G8B8A8_UINT;
  else if (d.channel_count == 4 && d.channel[0].size == 10 && d.channel[1].size == 10 && d.channel[2].size == 10 &&
           d.channel[3].size == 2)
    canonical = swizzle_starts(d, "xyz_", 3) ? PIPE_FORMAT_R8G8B8A8_UINT : PIPE_FORMAT_NONE;
  else if (d.is_array)
    canonical = canonical_by_channels(d);
  // The driver may substitute a view format that suits it better, so callers must test the result
  // for PIPE_FORMAT_NONE again.
  if (canonical && screen.get_canonical_format)
    canonical = screen.get_canonical_format(const_cast<pipe_screen*>(&screen), canonical);
  return canonical;
}

// Finds a format by block size and channel size, to split or join channels: 32 bits in channels of
// 16 gives two channels.
pipe_format canonical_format_from_bits(const pipe_screen& screen, unsigned bits, unsigned channel_size) {
  struct row {
    unsigned bits, channel_size;
    pipe_format format;
  };
  static constexpr row rows[] = {
      {8, 8, PIPE_FORMAT_R8_UINT},
      {16, 8, PIPE_FORMAT_R8G8_UINT},
      {16, 16, PIPE_FORMAT_R16_UINT},
      {32, 8, PIPE_FORMAT_R8G8B8A8_UINT},
      {32, 16, PIPE_FORMAT_R16G16_UINT},
      {32, 32, PIPE_FORMAT_R32_UINT},
      {64, 16, PIPE_FORMAT_R16G16B16A16_UINT},
      {64, 32, PIPE_FORMAT_R32G32_UINT},
      {128, 32, PIPE_FORMAT_R32G32B32A32_UINT},
  };
  // The row's format goes through canonical_copy_format, so the result may differ from the table:
  // 32 bits in channels of 8 finds R8G8B8A8_UINT and, before the driver's substitution, comes back
  // as R8G8B8A8_UNORM.
  for (const row& r : rows)
    if (r.bits == bits && r.channel_size == channel_size) return canonical_copy_format(screen, r.format);
  return PIPE_FORMAT_NONE;
}

// Compares layout, channel sizes and order but not the number type, so B10G10R10A2_UNORM matches
// B10G10R10A2_UINT.
bool same_size_and_swizzle(const desc& a, const desc& b) {
  if (a.layout != b.layout || a.channel_count != b.channel_count || a.is_array != b.is_array) return false;
  for (unsigned i = 0; i < a.channel_count; ++i) {
    if (a.channel[i].size != b.channel[i].size) return false;
    // Orders conflict only where both formats read a channel. A constant on one side is accepted,
    // which makes X2 match A2.
    if (selects_channel(a.swizzle[i]) && selects_channel(b.swizzle[i]) && a.swizzle[i] != b.swizzle[i]) return false;
  }
  return true;
}

bool like(pipe_format format, pipe_format model) {
  return same_size_and_swizzle(pixel_format_description(format), pixel_format_description(model));
}

// Looks at the stored channels alone, so R8 passes although its other components are constants.
// R8G8B8X8 fails, as its fourth channel is not read as W.
bool swizzle_is_identity(const desc& d) {
  for (unsigned i = 0; i < d.channel_count; ++i)
    if (d.swizzle[i] != FORMAT_SWIZZLE_X + i) return false;
  return true;
}

// Whether the format keeps its channels in memory in the order that the GL format names them, so that its bytes are
// the texels that the application copies. Packed formats count, as they keep red in the low bits.
bool in_channel_order(pipe_format format) {
  if (format == PIPE_FORMAT_R11G11B10_FLOAT || format == PIPE_FORMAT_R9G9B9E5_FLOAT) return true;
  const desc& d = pixel_format_description(format);
  // Depth, stencil and compressed or otherwise non-plain layouts have no red-first order to speak
  // of, so they are refused.
  if (d.colorspace == FORMAT_COLORSPACE_ZS || d.layout != FORMAT_LAYOUT_PLAIN) return false;
  // The second test lets in formats such as R8G8B8X8, whose fourth channel is padding and fails
  // the identity test.
  return swizzle_is_identity(d) || (d.channel_count == 4 && swizzle_starts(d, "xyz_", 3));
}

// A box of the source, and where it goes.
struct copy_job {
  pipe_context& pipe;
  pipe_resource& dst;
  unsigned dst_level, dst_x, dst_y, dst_z;
  pipe_resource& src;
  unsigned src_level;
  pipe_box box;

  // Views both resources in the given formats, whatever formats they were created with. Raw bits
  // survive only if the two formats agree in channel size and number type; channels are matched by
  // name, so a different order moves them.
  void blit_as(pipe_format dst_format, pipe_format src_format) const {
    const desc& d = pixel_format_description(dst_format);
    pipe_blit_info blit{};
    blit.dst = {ref(&dst), dst_level, box_3d(dst_x, dst_y, dst_z, box.width, box.height, box.depth), dst_format};
    blit.src = {ref(&src), src_level, box, src_format};
    blit.mask =
        d.colorspace == FORMAT_COLORSPACE_ZS && (d.has_depth() || d.has_stencil()) ? PIPE_MASK_ZS : PIPE_MASK_RGBA;
    // The boxes have equal size, so nearest picks exactly one texel for each target texel and
    // nothing is blended.
    blit.filter = PIPE_TEX_FILTER_NEAREST;
    pipe.blit(&pipe, blit);
  }

  // Both sides in canonical formats of equal channel size.
  void swizzled() const {
    const pipe_screen& screen = *pipe.screen;
    pipe_format s = canonical_copy_format(screen, src.format), d = canonical_copy_format(screen, dst.format);
    if (!s || !d) return;
    const desc &sd = pixel_format_description(s), &dd = pixel_format_description(d);
    // Channels of different size would be converted by value. The side in plain order is re-viewed
    // with the other's channel size: R32_UINT to B8G8R8A8_UNORM reads the source as four 8-bit
    // channels. The side with a reordered swizzle keeps its format, since the table has no
    // reordered entries.
    if (sd.channel[0].size != dd.channel[0].size) {
      if (swizzle_is_identity(sd))
        s = canonical_format_from_bits(screen, sd.block_bits, dd.channel[0].size);
      else if (swizzle_is_identity(dd))
        d = canonical_format_from_bits(screen, sd.block_bits, sd.channel[0].size);
      else
        return;
      if (!s || !d) return;
    }
    // A blit converts between the types of number, so both sides are read as one: as unsigned integers of their
    // channel size, where each names its channels in order.
    if (format_is_pure_integer(s) != format_is_pure_integer(d)) {
      // Regrouping by bits loses a reordered swizzle, so this step needs both sides in plain
      // order.
      const desc &from = pixel_format_description(s), &to = pixel_format_description(d);
      if (!swizzle_is_identity(from) || !swizzle_is_identity(to)) return;
      // For R8G8B8A8_UINT against R8G8B8A8_UNORM both lookups ask for 32 bits in channels of 8 and
      // get the same format, so the blit has nothing to convert.
      s = canonical_format_from_bits(screen, from.block_bits, from.channel[0].size);
      d = canonical_format_from_bits(screen, to.block_bits, to.channel[0].size);
      if (!s || !d) return;
    }
    blit_as(d, s);
  }

  // A format `p` that has no canonical twin but `q`, which is its canonical format with the channels reordered.
  bool complex(pipe_format p, pipe_format q) const {
    // like() ignores the number type, so the blits below impose p and q as views and thereby keep
    // the values from being converted.
    const bool src_p = like(src.format, p), dst_p = like(dst.format, p);
    if (src_p && dst_p) {
      blit_as(p, p);
    } else if (src_p) {
      if (like(dst.format, q)) {
        // Red goes to red: the blit swaps the channels from the order of p to that of q, which is
        // the order the application counts in.
        blit_as(q, p);
      } else {
        // The other side is neither p nor q, so two steps are needed. The first reorders p into q
        // at the origin of a temporary; the second copies from q, which does have a canonical
        // format, to the real target.
        const ref<pipe_resource> temporary = make_temporary(q, src);
        if (!temporary) return true;
        copy_job{pipe, *temporary, 0, 0, 0, 0, src, src_level, box}.blit_as(q, p);
        copy_job{pipe, dst, dst_level, dst_x, dst_y, dst_z, *temporary, 0, temporary_box()}.swizzled();
      }
    } else if (dst_p) {
      if (like(src.format, q)) {
        blit_as(p, q);
      } else {
        const ref<pipe_resource> temporary = make_temporary(q, dst);
        if (!temporary) return true;
        // The same two steps in reverse: the raw bits must first land in a q layout, and only then
        // can the blit reorder them into p.
        copy_job{pipe, *temporary, 0, 0, 0, 0, src, src_level, box}.swizzled();
        copy_job{pipe, dst, dst_level, dst_x, dst_y, dst_z, *temporary, 0, temporary_box()}.blit_as(p, q);
      }
    } else {
      return false;
    }
    return true;
  }

  pipe_box temporary_box() const { return box_3d(0, 0, 0, box.width, box.height, box.depth); }

  // Makes a texture the size of the box, with the sample counts of the side that is like p. It is
  // bound both ways because one blit writes it and the next reads it.
  ref<pipe_resource> make_temporary(pipe_format format, const pipe_resource& like_p) const {
    const pipe_resource templ = {
        .target = box.depth < 2 ? PIPE_TEXTURE_2D : PIPE_TEXTURE_2D_ARRAY,
        .format = format,
        .width0 = uint32_t(box.width),
        .height0 = uint16_t(box.height),
        .depth0 = 1,
        .array_size = uint16_t(box.depth),
        .nr_samples = like_p.nr_samples,
        .nr_storage_samples = like_p.nr_storage_samples,
        .bind = PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_RENDER_TARGET,
    };
    // The handle takes over the reference that resource_create returns, so the temporary is
    // released when complex() leaves its scope.
    return ref<pipe_resource>::adopt(pipe.screen->resource_create(pipe.screen, templ));
  }
};

// Copies one slice and goes by the formats of the resources. It tries a raw region copy, then the
// reordered pairs, then canonical views.
void copy_by_driver(pipe_context& pipe, const copy_end& src, const copy_end& dst, GLsizei width, GLsizei height) {
  const copy_job job{pipe,
                     *dst.resource,
                     dst.level,
                     unsigned(dst.x),
                     unsigned(dst.y),
                     dst.slice,
                     *src.resource,
                     src.level,
                     box_3d(src.x, src.y, src.slice, width, height, 1)};
  const pipe_format s = src.resource->format, d = dst.resource->format;
  // Sample counts of 0 and 1 both mean a single sample.
  const bool single_sampled = src.resource->nr_samples <= 1 && dst.resource->nr_samples <= 1;
  // Equal texel size and red-first order on both sides make the memory itself what the application
  // copies, so R8G8B8A8_UNORM to R32_FLOAT needs no views. B8G8R8A8_UNORM to R32_FLOAT fails the
  // order test and goes on to the blits.
  if (s == d || format_is_block_compressed(s) || format_is_block_compressed(d) ||
      (single_sampled && format_get_bytes(s) == format_get_bytes(d) && in_channel_order(s) && in_channel_order(d))) {
    // The region copy is kept for single-sampled resources; multisampled ones of equal format go
    // through a blit.
    if (single_sampled)
      pipe.resource_copy_region(&pipe, dst.resource, dst.level, dst.x, dst.y, dst.slice, src.resource, src.level,
                                job.box);
    else
      job.blit_as(d, s);
    return;
  }
  // These pairs must come before swizzled(): B10G10R10A2 has no canonical format there. The first
  // pair that matches a side handles the copy.
  for (const auto [p, q] : {std::pair{PIPE_FORMAT_B10G10R10A2_UINT, PIPE_FORMAT_R10G10B10A2_UINT},
                            std::pair{PIPE_FORMAT_G8R8_UNORM, PIPE_FORMAT_R8G8_UNORM},
                            std::pair{PIPE_FORMAT_G16R16_UNORM, PIPE_FORMAT_R16G16_UNORM}})
    if (job.complex(p, q)) return;
  job.swizzled();
}

// A mapping of one side for the CPU path; images through the texture code, which shows fallback blocks.
class mapped_end {
 public:
  // `access` has GL_MAP_* bits.
  mapped_end(st_context& st, const copy_end& end, const pixel_rect& rect, GLbitfield access) : st_(st), end_(end) {
    if (end.image) {
      // resolve() added the face to the slice, while this call takes the image of one face, so the
      // face is taken off again. The destructor must pass the same value.
      rows_ = map_texture_image(*st.ctx, *end.image, end.slice - end.image->face, rect, access);
      return;
    }
    const uint32_t usage = (access & GL_MAP_READ_BIT ? PIPE_MAP_READ : 0) |
                           (access & GL_MAP_WRITE_BIT ? PIPE_MAP_WRITE : 0) |
                           (access & GL_MAP_INVALIDATE_RANGE_BIT ? PIPE_MAP_DISCARD_RANGE : 0);
    void* data = st.pipe->texture_map(st.pipe, end.resource, 0, usage,
                                      box_2d(rect.x, rect.y, rect.width, rect.height, end.slice), &transfer_);
    // A failed mapping leaves rows_ empty. Users must test rows() before they touch it, and the
    // destructor then has nothing to unmap.
    if (data) rows_ = {static_cast<uint8_t*>(data), ptrdiff_t(transfer_->stride)};
  }
  mapped_end(const mapped_end&) = delete;
  ~mapped_end() {
    if (!rows_) return;
    if (end_.image)
      unmap_texture_image(*st_.ctx, *end_.image, end_.slice - end_.image->face);
    else
      st_.pipe->texture_unmap(st_.pipe, transfer_);
  }

  const pixel_rows& rows() const { return rows_; }

 private:
  st_context& st_;
  // A reference, so the copy_end must outlive the mapping.
  const copy_end& end_;
  pixel_rows rows_;
  pipe_transfer* transfer_ = nullptr;
};

// An image's own format is what the application sees, and it may differ from that of the resource
// when a compressed format is held in a fallback. The CPU path counts in these blocks.
pipe_format format_of(const copy_end& end) { return end.image ? end.image->pixel_format : end.renderbuffer->format; }

// Width and height count source texels. Copy-compatible formats have blocks of equal byte size, so
// a row of source blocks fills a row of target blocks or texels exactly.
void copy_by_cpu(st_context& st, const copy_end& src, const copy_end& dst, GLsizei width, GLsizei height) {
  const pipe_format src_format = format_of(src), dst_format = format_of(dst);
  const block_size from = format_get_block_size(src_format), to = format_get_block_size(dst_format);
  const bool src_blocks = from.width > 1 || from.height > 1, dst_blocks = to.width > 1 || to.height > 1;

  GLsizei dst_width = width, dst_height = height, rows = height;
  // One block becomes one texel: 10 by 8 texels of 4 by 4 blocks fill 3 by 2 target texels, in 2
  // rows.
  if (src_blocks && !dst_blocks) {
    dst_width = div_round_up(width, GLsizei(from.width));
    dst_height = rows = div_round_up(height, GLsizei(from.height));
  } else if (!src_blocks && dst_blocks) {
    // One texel becomes one block: 3 by 2 texels cover 12 by 8 target texels in 4 by 4 blocks. The
    // number of rows stays 2, the source height.
    dst_width = width * GLsizei(to.width);
    dst_height = height * GLsizei(to.height);
  } else if (src_blocks && dst_blocks) {
    rows = div_round_up(height, GLsizei(from.height));
  }
  // Bytes in one row of blocks, not of texels: a width of 10 in blocks of 4 texels and 8 bytes
  // gives 3 blocks, or 24 bytes.
  const size_t row_bytes = format_row_stride(src_format, width);

  if (src.image && src.image == dst.image && src.slice == dst.slice) {
    // One mapping of both regions; they may overlap.
    const GLint x0 = std::min(src.x, dst.x), y0 = std::min(src.y, dst.y);
    // The smallest box around both regions: an 8 by 8 copy from (0, 0) to (4, 4) maps 12 by 12
    // texels.
    const GLint x1 = std::max(src.x + width, dst.x + dst_width), y1 = std::max(src.y + height, dst.y + dst_height);
    // The range is not invalidated, because the box also holds the source and texels outside both
    // regions, which must keep their contents.
    const mapped_end both(st, src, {x0, y0, x1 - x0, y1 - y0}, GLbitfield(GL_MAP_READ_BIT | GL_MAP_WRITE_BIT));
    if (!both.rows()) return;
    const unsigned block_bytes = format_get_bytes(src_format);
    // Turns texel coordinates into an address by whole blocks. With 4 by 4 blocks, a point 4
    // texels below y0 lies one stride further on. One block size serves both regions because they
    // share an image.
    const auto at = [&](GLint x, GLint y) {
      return both.rows().data + (y - y0) / GLint(from.height) * both.rows().stride +
             (x - x0) / GLint(from.width) * block_bytes;
    };
    uint8_t *from_row = at(src.x, src.y), *to_row = at(dst.x, dst.y);
    for (GLsizei row = 0; row < rows; ++row)
      std::memmove(to_row + row * both.rows().stride, from_row + row * both.rows().stride, row_bytes);
    return;
  }

  // The old contents of the target may be dropped, as the loop rewrites the whole rectangle.
  const mapped_end target(st, dst, {dst.x, dst.y, dst_width, dst_height},
                          GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
  const mapped_end source(st, src, {src.x, src.y, width, height}, GL_MAP_READ_BIT);
  // If one mapping failed, the destructor of the other still unmaps it.
  if (!target.rows() || !source.rows()) return;
  for (GLsizei row = 0; row < rows; ++row) std::memcpy(target.rows().row(row), source.rows().row(row), row_bytes);
}

// A renderbuffer does not count as a fallback, as it has no image to ask about.
bool is_fallback_image(const st_context& st, const copy_end& end) {
  return end.image && st_compressed_format_fallback(st, end.image->pixel_format);
}

}  // namespace

void st_copy_image_sub_data(st_context& st, const copy_position& src_position, const copy_position& dst_position,
                            GLsizei width, GLsizei height) {
  // Bitmaps queued by earlier calls must be drawn first, or the copy could read or be overwritten
  // by drawing in the wrong order.
  if (st.bitmaps_pending) flush_bitmap_cache(*st.ctx);
  // Pixels cached for an earlier read may come from the image that is about to change.
  st_invalidate_readpix_cache(*st.ctx);

  const copy_end src = resolve(src_position), dst = resolve(dst_position);
  // A fallback resource does not hold the compressed blocks, so a driver copy would move the wrong
  // bits. One such side is enough to send the whole copy to the CPU.
  if (is_fallback_image(st, src) || is_fallback_image(st, dst)) return copy_by_cpu(st, src, dst, width, height);
  if (!src.resource || !dst.resource) return;
  copy_by_driver(*st.pipe, src, dst, width, height);
}

}  // namespace brelind
