/*
 * Serves creation, maps, flushes and unmaps for a driver that stores depth, stencil or
 * multisampled texels otherwise than callers see them. Map, flush and unmap first ask `emulated`,
 * and a resource that is not goes straight to the driver's own operations. Otherwise a map hands
 * out converted memory: a staging block filled by `interleave_layer`, or the map of a
 * single-sampled copy filled by a blit. Writes return through `write_back`, at a flush or at the
 * unmap, before `release` ends the driver's maps. A transfer carries no mark of its kind, so
 * `emulated` must answer alike from map to unmap.
 */
#include "pipe/auxiliary/transfer_helper.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <new>
#include <vector>

#include "pipe/auxiliary/state_records.h"
#include "util/format/access.h"
#include "util/format/queries.h"

namespace brelind {

// Set once at creation. Resources are made and mapped by these flags, so changing one while
// resources exist would make them look like another kind of storage.
struct transfer_helper {
  transfer_helper_ops ops;
  bool separate_z32s8 = false;
  bool separate_stencil = false;
  bool msaa_map = false;
  bool z24_in_z32f = false;
  bool in_place = false;
};

namespace {

// A map that the transfer layer serves: the caller's transfer, and the driver's transfers behind it.
struct helper_transfer : pipe_transfer {
  // Holds a reference of its own, so that the resource is still there at the unmap if the caller
  // has dropped it meanwhile.
  explicit helper_transfer(pipe_resource* mapped) : pipe_transfer{.resource = ref(mapped)} {}

  pipe_transfer* inner = nullptr;          // depth, or the only plane
  pipe_transfer* inner_stencil = nullptr;  // stencil, for a format with both
  // Both plane maps point at the first texel of the mapped box, not of the resource, so offsets
  // into them are relative to the box.
  std::byte* inner_map = nullptr;
  std::byte* stencil_map = nullptr;
  std::unique_ptr<std::byte[]> staging;  // the interleaved texels of every layer of the box
  // Null unless the resource is multisampled; flush, unmap and `release` choose their path by it.
  ref<pipe_resource> msaa_staging;
};

transfer_helper& helper_of(pipe_screen* screen) { return *screen->transfer_helper; }

pipe_format internal_format_of(const transfer_helper& helper, pipe_resource* resource) {
  // A driver without the hook is taken to store what the resource says, so a map is then emulated
  // only through `resolves` or `interleaves`.
  return helper.ops.internal_format ? helper.ops.internal_format(resource) : resource->format;
}

bool has_depth_and_stencil(pipe_format format) { return format_has_depth(format) && format_has_stencil(format); }

// Whether the format's depth and stencil are kept apart: as two resources, or as two aspects mapped one at a time.
bool aspects_apart(const transfer_helper& helper, pipe_format format) {
  return (helper.separate_stencil && has_depth_and_stencil(format)) ||
         (helper.separate_z32s8 && format == PIPE_FORMAT_Z32_FLOAT_S8X24_UINT);
}

// Whether the aspects of the format are mapped one at a time from one resource and interleaved here.
bool interleaves(const transfer_helper& helper, pipe_format format) {
  if (!helper.in_place) return false;
  // Z24X8 has no second aspect to weave in, but its stored 32-bit floats must still be turned into
  // 24-bit integers.
  return aspects_apart(helper, format) || (helper.z24_in_z32f && format == PIPE_FORMAT_Z24X8_UNORM);
}

// Whether the format is created as a depth resource with a stencil resource attached.
bool splits(const transfer_helper& helper, pipe_format format) {
  return !helper.in_place && aspects_apart(helper, format);
}

// The format of the depth resource of a split depth and stencil format.
pipe_format split_depth_format(const transfer_helper& helper, pipe_format format) {
  // Depth keeps its place in the 24-bit words and the stencil byte becomes padding. Under
  // `z24_in_z32f`, Z24_UNORM_S8_UINT goes to floats instead.
  switch (format) {
    case PIPE_FORMAT_S8_UINT_Z24_UNORM: return PIPE_FORMAT_X8Z24_UNORM;
    case PIPE_FORMAT_Z32_FLOAT_S8X24_UINT: return PIPE_FORMAT_Z32_FLOAT;
    case PIPE_FORMAT_Z24_UNORM_S8_UINT: return helper.z24_in_z32f ? PIPE_FORMAT_Z32_FLOAT : PIPE_FORMAT_Z24X8_UNORM;
    default: return format;
  }
}

bool resolves(const transfer_helper& helper, const pipe_resource* resource) {
  // The copy made by `map_multisampled` keeps a sample count of 0, so mapping it cannot resolve a
  // second time.
  return helper.msaa_map && resource->nr_samples > 1;
}

// Only depth and stencil are converted between what the driver stores and what the caller sees. A colour resource
// that the driver keeps in another format of its own (an imported image's) is mapped by the driver as it is.
bool emulated(const transfer_helper& helper, pipe_resource* resource) {
  const bool stored_otherwise =
      format_is_depth_or_stencil(resource->format) && internal_format_of(helper, resource) != resource->format;
  return stored_otherwise || resolves(helper, resource) || interleaves(helper, resource->format);
}

bool reads(uint32_t usage) {
  // A discard cancels the read: with PIPE_MAP_READ and PIPE_MAP_DISCARD_RANGE together the old
  // texels are not fetched.
  return (usage & PIPE_MAP_READ) && !(usage & (PIPE_MAP_DISCARD_RANGE | PIPE_MAP_DISCARD_WHOLE_RESOURCE));
}

// The format that the driver hands back for the depth plane: what its depth-only map gives, or what it stores.
pipe_format depth_plane_format(const transfer_helper& helper, pipe_resource* resource) {
  const pipe_format stored = internal_format_of(helper, resource);
  if (!interleaves(helper, resource->format)) return stored;
  switch (stored) {
    case PIPE_FORMAT_Z32_FLOAT_S8X24_UINT:
    case PIPE_FORMAT_Z32_FLOAT: return PIPE_FORMAT_Z32_FLOAT;
    // A depth-only map of 24-bit depth gives it in the low bits of each word, whichever end the format keeps it at.
    case PIPE_FORMAT_Z24_UNORM_S8_UINT:
    case PIPE_FORMAT_Z24X8_UNORM:
    case PIPE_FORMAT_S8_UINT_Z24_UNORM:
    case PIPE_FORMAT_X8Z24_UNORM: return helper.z24_in_z32f ? PIPE_FORMAT_Z32_FLOAT : PIPE_FORMAT_Z24X8_UNORM;
    default: return stored;
  }
}

// Copies depth between two formats' rows through 32-bit unsigned values, exact for every depth of 24 bits or less,
// or through floats when either side stores floats.
void convert_depth(pipe_format dst_format, void* dst, ptrdiff_t dst_stride, pipe_format src_format, const void* src,
                   ptrdiff_t src_stride, unsigned width, unsigned height) {
  const auto float_depth = [](pipe_format format) {
    const format_description& desc = pixel_format_description(format);
    return desc.channel[desc.swizzle[0]].type == FORMAT_TYPE_FLOAT;
  };
  const bool through_float = float_depth(src_format) || float_depth(dst_format);
  // One row of 32-bit cells serves both routes, holding unsigned integers or floats. The strides
  // given as 0 below have no effect, since each call converts a single row.
  std::vector<uint32_t> row(width);
  const auto unpack = through_float ? pixel_format_unpack_description(src_format).unpack_z_float
                                    : pixel_format_unpack_description(src_format).unpack_z_32unorm;
  const auto pack = through_float ? pixel_format_pack_description(dst_format).pack_z_float
                                  : pixel_format_pack_description(dst_format).pack_z_32unorm;
  for (unsigned y = 0; y < height; ++y) {
    unpack(row.data(), 0, static_cast<const std::byte*>(src) + y * src_stride, 0, width, 1);
    pack(static_cast<std::byte*>(dst) + y * dst_stride, 0, row.data(), 0, width, 1);
  }
}

// The interleaved texels of one layer from the planes, or the planes from them.
void interleave_layer(const transfer_helper& helper, helper_transfer& t, unsigned layer) {
  pipe_resource* resource = t.resource.get();
  const pipe_format format = resource->format;
  const unsigned width = t.box.width, height = t.box.height;
  std::byte* staging = t.staging.get() + layer * t.layer_stride;
  // Depth fills the texels first and the stencil bytes are then packed into the same texels, so
  // the stencil pack has to leave the depth bits alone. Staging and the two planes each step by
  // their own strides.
  convert_depth(format, staging, t.stride, depth_plane_format(helper, resource),
                t.inner_map + layer * t.inner->layer_stride, t.inner->stride, width, height);
  if (t.inner_stencil)
    pixel_format_pack_description(format).pack_s_8uint(staging, t.stride,
                                                       t.stencil_map + layer * t.inner_stencil->layer_stride,
                                                       t.inner_stencil->stride, width, height);
}

void write_back_layer(const transfer_helper& helper, helper_transfer& t, const pipe_box& box, unsigned layer) {
  pipe_resource* resource = t.resource.get();
  const pipe_format format = resource->format;
  const pipe_format depth_format = depth_plane_format(helper, resource);
  // `box` is relative to the mapped box, as the pointers are. For PIPE_FORMAT_Z32_FLOAT_S8X24_UINT
  // a box.x of 3 skips 24 bytes of staging, 12 bytes of the float depth plane and 3 bytes of the
  // stencil plane, whose texels take one byte.
  const std::byte* staging =
      t.staging.get() + layer * t.layer_stride + box.y * t.stride + box.x * format_block_bytes(format);
  std::byte* depth =
      t.inner_map + layer * t.inner->layer_stride + box.y * t.inner->stride + box.x * format_block_bytes(depth_format);
  convert_depth(depth_format, depth, t.inner->stride, format, staging, t.stride, box.width, box.height);
  if (t.inner_stencil) {
    std::byte* stencil =
        t.stencil_map + layer * t.inner_stencil->layer_stride + box.y * t.inner_stencil->stride + box.x;
    pixel_format_unpack_description(format).unpack_s_8uint(stencil, t.inner_stencil->stride, staging, t.stride,
                                                           box.width, box.height);
  }
}

pipe_blit_info whole_mask_blit(pipe_format format) {
  pipe_blit_info blit{};
  blit.mask = util_format_channel_mask(format);
  // Both uses copy between boxes of equal size, so no blending of neighbouring texels is wanted.
  blit.filter = PIPE_TEX_FILTER_NEAREST;
  return blit;
}

void* map_multisampled(pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage, const pipe_box& box,
                       helper_transfer* t) {
  // Fields left at zero give the copy a single level and no multisampling. It has the size of the
  // box and holds one layer, the one at box.z, so an array resource is copied to a plain 2D one.
  pipe_resource templ{};
  templ.target = resource->target;
  templ.format = resource->format;
  templ.width0 = box.width;
  templ.height0 = box.height;
  templ.depth0 = templ.array_size = 1;
  templ.bind = format_is_depth_or_stencil(resource->format) ? PIPE_BIND_DEPTH_STENCIL : PIPE_BIND_RENDER_TARGET;
  // A copy that the caller reads is asked for in staging memory; one that is just written is read
  // back by the blit alone.
  templ.usage = reads(usage) ? PIPE_USAGE_STAGING : PIPE_USAGE_DEFAULT;
  if (templ.target == PIPE_TEXTURE_2D_ARRAY) templ.target = PIPE_TEXTURE_2D;
  t->msaa_staging = ref<pipe_resource>::adopt(pipe->screen->resource_create(pipe->screen, templ));
  if (!t->msaa_staging) return nullptr;
  const pipe_box flat = box_2d(0, 0, box.width, box.height);
  if (reads(usage)) {
    pipe_blit_info blit = whole_mask_blit(resource->format);
    blit.src = {ref(resource), level, box_3d(box.x, box.y, box.z, box.width, box.height, 1), resource->format};
    blit.dst = {t->msaa_staging, 0, flat, resource->format};
    pipe->blit(pipe, blit);
  }
  // Goes through the context and not through the driver's operations, so that a depth or stencil
  // copy can be converted by this layer in its turn when the context's entry points lead here. On
  // failure the copy stays in `t`, and the caller's `release` drops it.
  void* pointer = pipe->texture_map(pipe, t->msaa_staging.get(), 0, usage, flat, &t->inner);
  if (!pointer) return nullptr;
  t->stride = t->inner->stride;
  t->layer_stride = t->inner->layer_stride;
  return pointer;
}

void write_back(pipe_context* pipe, const transfer_helper& helper, helper_transfer& t, const pipe_box& box) {
  // A read-only map ends here, so stray changes to its staging do not reach the resource.
  if (!(t.usage & PIPE_MAP_WRITE)) return;
  if (t.msaa_staging) {
    pipe_blit_info blit = whole_mask_blit(t.resource->format);
    blit.src = {t.msaa_staging, 0, box_2d(box.x, box.y, box.width, box.height), t.resource->format};
    // The copy begins at the box's origin, which the destination adds back: with a map at x = 16,
    // a region flushed at x = 4 lands at x = 20.
    blit.dst = {t.resource, t.level, box_3d(t.box.x + box.x, t.box.y + box.y, t.box.z, box.width, box.height, 1),
                t.resource->format};
    pipe->blit(pipe, blit);
    return;
  }
  for (int layer = 0; layer < box.depth; ++layer) write_back_layer(helper, t, box, box.z + layer);
}

void release(pipe_context* pipe, const transfer_helper& helper, std::unique_ptr<helper_transfer> t) {
  // The copy was mapped through the context and the planes through the driver's operations, and
  // each is unmapped the way it was mapped. A map that failed halfway ends here too, hence the
  // null tests. Staging memory and references go with `t`, after the unmaps.
  if (t->msaa_staging) {
    if (t->inner) pipe->texture_unmap(pipe, t->inner);
  } else {
    if (t->inner) helper.ops.unmap(pipe, t->inner);
    if (t->inner_stencil) helper.ops.unmap(pipe, t->inner_stencil);
  }
}

}  // namespace

transfer_helper* transfer_helper_create(const transfer_helper_ops& ops, uint32_t flags) {
  auto* helper = new (std::nothrow) transfer_helper;
  if (!helper) return nullptr;
  helper->ops = ops;
  helper->separate_z32s8 = flags & TRANSFER_HELPER_SEPARATE_Z32S8;
  helper->separate_stencil = flags & TRANSFER_HELPER_SEPARATE_STENCIL;
  helper->msaa_map = flags & TRANSFER_HELPER_MSAA_MAP;
  helper->z24_in_z32f = flags & TRANSFER_HELPER_Z24_IN_Z32F;
  helper->in_place = flags & TRANSFER_HELPER_INTERLEAVE_IN_PLACE;
  // Split resources need the driver to keep the stencil resource and hand it back.
  assert(helper->in_place || !(helper->separate_stencil || helper->separate_z32s8) ||
         (ops.attach_stencil && ops.stencil_of));
  return helper;
}

void transfer_helper_destroy(transfer_helper* helper) { const std::unique_ptr<transfer_helper> owned(helper); }

pipe_resource* transfer_helper_resource_create(pipe_screen* screen, const pipe_resource& templ) {
  const transfer_helper& helper = helper_of(screen);
  const bool split = splits(helper, templ.format);
  pipe_resource stored = templ;
  if (split)
    stored.format = split_depth_format(helper, templ.format);
  else if (templ.format == PIPE_FORMAT_Z24X8_UNORM && helper.z24_in_z32f)
    stored.format = PIPE_FORMAT_Z32_FLOAT;
  else
    return helper.ops.resource_create(screen, templ);
  pipe_resource* resource = helper.ops.resource_create(screen, stored);
  if (!resource) return nullptr;
  // Callers must see the format they asked for. Z24X8 under `z24_in_z32f` is allocated as
  // Z32_FLOAT and relabelled here; `emulated` later finds the difference by asking the driver's
  // `internal_format`.
  resource->format = templ.format;
  if (split) {
    pipe_resource stencil_templ = templ;
    stencil_templ.format = PIPE_FORMAT_S8_UINT;
    pipe_resource* stencil = helper.ops.resource_create(screen, stencil_templ);
    if (!stencil) {
      // The stencil resource is attached only once both exist, so here the depth resource is the
      // one thing to undo.
      helper.ops.resource_destroy(screen, resource);
      return nullptr;
    }
    helper.ops.attach_stencil(resource, stencil);  // the driver keeps this reference
  }
  return resource;
}

void transfer_helper_resource_destroy(pipe_screen* screen, pipe_resource* resource) {
  const transfer_helper& helper = helper_of(screen);
  // Comes before the driver's destroy, because the stencil resource is found through the depth
  // resource.
  if (!helper.in_place && helper.ops.stencil_of)
    ref<pipe_resource>::adopt(helper.ops.stencil_of(resource)).reset();  // the reference that attach_stencil gave
  helper.ops.resource_destroy(screen, resource);
}

void* transfer_helper_map(pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage,
                          const pipe_box& box, pipe_transfer** out) {
  const transfer_helper& helper = helper_of(pipe->screen);
  if (!emulated(helper, resource)) return helper.ops.map(pipe, resource, level, usage, box, out);

  std::unique_ptr<helper_transfer> t(new (std::nothrow) helper_transfer(resource));
  if (!t) return nullptr;
  t->level = level;
  t->usage = usage;
  t->box = box;
  void* pointer = nullptr;
  // Tested first because a multisampled depth resource may need converting as well; its
  // single-sampled copy is then the thing to convert.
  if (resolves(helper, resource)) {
    pointer = map_multisampled(pipe, resource, level, usage, box, t.get());
  } else {
    const pipe_format format = resource->format;
    // Staging rows are packed without padding: 5 texels of an 8-byte format give a stride of 40,
    // and 3 such rows a layer stride of 120.
    t->stride = format_blocks_x(format, uint32_t(box.width)) * format_block_bytes(format);
    t->layer_stride = uint64_t(t->stride) * format_blocks_y(format, uint32_t(box.height));
    const unsigned layers = std::max(box.depth, 1);
    // The trailing parentheses zero the block. A failed allocation is not acted on here: `mapped`
    // below turns false and `release` ends whatever driver maps were made.
    t->staging.reset(new (std::nothrow) std::byte[t->layer_stride * layers]());
    const bool aspects = interleaves(helper, format);
    t->inner_map = static_cast<std::byte*>(
        helper.ops.map(pipe, resource, level, usage | (aspects ? PIPE_MAP_DEPTH_ONLY : 0), box, &t->inner));
    if (t->staging && t->inner_map && has_depth_and_stencil(format)) {
      if (aspects)
        t->stencil_map = static_cast<std::byte*>(
            helper.ops.map(pipe, resource, level, usage | PIPE_MAP_STENCIL_ONLY, box, &t->inner_stencil));
      else if (pipe_resource* stencil = helper.ops.stencil_of ? helper.ops.stencil_of(resource) : nullptr)
        t->stencil_map = static_cast<std::byte*>(helper.ops.map(pipe, stencil, level, usage, box, &t->inner_stencil));
    }
    // A format with both aspects needs both planes; a missing stencil map fails the whole map
    // instead of handing out depth alone.
    const bool mapped = t->staging && t->inner_map && (!has_depth_and_stencil(format) || t->stencil_map);
    if (mapped) {
      // A plane without stencil is converted whatever the usage: nothing else would fill its staging.
      if (reads(usage) || !has_depth_and_stencil(format))
        for (unsigned layer = 0; layer < layers; ++layer) interleave_layer(helper, *t, layer);
      pointer = t->staging.get();
    }
  }
  if (!pointer) {
    release(pipe, helper, std::move(t));
    return nullptr;
  }
  *out = t.release();
  return pointer;
}

void transfer_helper_flush_region(pipe_context* pipe, pipe_transfer* transfer, const pipe_box& box) {
  const transfer_helper& helper = helper_of(pipe->screen);
  if (!emulated(helper, transfer->resource.get())) return helper.ops.flush_region(pipe, transfer, box);
  auto& t = static_cast<helper_transfer&>(*transfer);
  if (t.msaa_staging) {
    // The copy's writes are flushed before the blit reads them. For the planes below the order is
    // reversed, since the conversion is what writes into the driver's maps and there is nothing to
    // flush before it.
    pipe->transfer_flush_region(pipe, t.inner, box);
    write_back(pipe, helper, t, box);
    return;
  }
  write_back(pipe, helper, t, box);
  helper.ops.flush_region(pipe, t.inner, box);
  if (t.inner_stencil) helper.ops.flush_region(pipe, t.inner_stencil, box);
}

void transfer_helper_unmap(pipe_context* pipe, pipe_transfer* transfer) {
  const transfer_helper& helper = helper_of(pipe->screen);
  if (!emulated(helper, transfer->resource.get())) return helper.ops.unmap(pipe, transfer);
  // Takes the transfer back from the caller, whose pointer is dead once this returns.
  std::unique_ptr<helper_transfer> t(static_cast<helper_transfer*>(transfer));
  // With PIPE_MAP_FLUSH_EXPLICIT the regions the caller named were written back at their flushes,
  // and other changes are dropped. Without it the whole box goes back now. The planes are written
  // through the driver's maps, so `release` has to come last.
  if (!(t->usage & PIPE_MAP_FLUSH_EXPLICIT)) {
    const pipe_box whole =
        box_3d(0, 0, 0, t->box.width, t->box.height, t->msaa_staging ? 1 : std::max(t->box.depth, 1));
    if (t->msaa_staging) pipe->transfer_flush_region(pipe, t->inner, box_2d(0, 0, t->box.width, t->box.height));
    write_back(pipe, helper, *t, whole);
  }
  release(pipe, helper, std::move(t));
}

}  // namespace brelind
