// The transfer layer over a driver that keeps depth and stencil as two resources: the stencil attached to the depth
// resource, maps interleaved when read and split again when written.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "drivers/spanpipe/spanpipe.h"
#include "pipe/auxiliary/transfer_helper.h"
#include "support/pipe/driver_rig.h"
#include "support/pipe/mock_driver.h"
#include "util/format/queries.h"
#include "util/format/rect.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// A driver table over the software driver that stores the formats it is given, attaches stencil resources, and can
// refuse to make stencil resources.
class split_driver {
 public:
  // The ops lambdas capture nothing, so they reach the driver through current_; only one
  // split_driver may therefore be alive at a time. The helper's entry points then replace the
  // screen's and the context's own, and each call a test makes runs from the table into the helper
  // and from there, through the ops, back to the saved driver functions.
  explicit split_driver(uint32_t flags) : rig_(spanpipe_create_screen) {
    current_ = this;
    pipe_screen* screen = rig_.screen;
    pipe_context* pipe = rig_.pipe;
    // The driver's own functions must be saved before the table is changed below. The ops call
    // these copies; if they went through the table they would land in the helper again and
    // recurse.
    create_ = screen->resource_create;
    destroy_ = screen->resource_destroy;
    map_ = pipe->texture_map;
    unmap_ = pipe->texture_unmap;
    flush_ = pipe->transfer_flush_region;
    const transfer_helper_ops ops{
        .resource_create = [](pipe_screen* s, const pipe_resource& templ) -> pipe_resource* {
          // Only stencil-only resources are refused, so the depth half of a pair is still made and
          // the helper has to deal with a pair that fails halfway.
          if (current_->refuse_stencil && templ.format == PIPE_FORMAT_S8_UINT) return nullptr;
          pipe_resource* resource = current_->create_(s, templ);
          // What gets recorded is the format the helper asked for. It can differ from the format
          // the finished resource shows to callers, and map_stored relies on this record to lay
          // the storage out.
          if (resource) current_->stored[resource] = templ.format;
          return resource;
        },
        .resource_destroy =
            [](pipe_screen* s, pipe_resource* resource) {
              // Both entries go before the resource does, so no key outlives its object. Tests
              // read an empty `stored` as proof that everything was released. For a stencil
              // resource the second erase finds nothing, because `stencils` is keyed by the depth
              // resource.
              current_->stored.erase(resource);
              current_->stencils.erase(resource);
              current_->destroy_(s, resource);
            },
        .map = [](pipe_context* p, pipe_resource* resource, unsigned level, uint32_t usage, const pipe_box& box,
                  pipe_transfer** transfer) { return current_->map_stored(p, resource, level, usage, box, transfer); },
        .flush_region = [](pipe_context* p, pipe_transfer* t, const pipe_box& box) { current_->flush_(p, t, box); },
        .unmap = [](pipe_context* p, pipe_transfer* t) { current_->unmap_stored(p, t); },
        .internal_format = [](pipe_resource* resource) { return current_->stored_format(resource); },
        .attach_stencil = [](pipe_resource* resource,
                             pipe_resource* stencil) { current_->stencils[resource] = stencil; },
        .stencil_of =
            [](pipe_resource* resource) {
              // A lookup with find leaves the map as it was, where operator[] would insert a null
              // entry and spoil the tests that expect `stencils` to be empty.
              const auto found = current_->stencils.find(resource);
              return found == current_->stencils.end() ? nullptr : found->second;
            },
    };
    screen->transfer_helper = transfer_helper_create(ops, flags);
    screen->resource_create = transfer_helper_resource_create;
    screen->resource_destroy = transfer_helper_resource_destroy;
    pipe->texture_map = transfer_helper_map;
    pipe->texture_unmap = transfer_helper_unmap;
    pipe->transfer_flush_region = transfer_helper_flush_region;
  }

  // The driver's functions go back into the table before the helper is destroyed, and both happen
  // before rig_, which as a member is torn down after this body. Resources made through the helper
  // must be released earlier still; the tests get this by declaring their textures after the
  // driver.
  ~split_driver() {
    rig_.screen->resource_create = create_;
    rig_.screen->resource_destroy = destroy_;
    rig_.pipe->texture_map = map_;
    rig_.pipe->texture_unmap = unmap_;
    rig_.pipe->transfer_flush_region = flush_;
    transfer_helper_destroy(rig_.screen->transfer_helper);
    rig_.screen->transfer_helper = nullptr;
    current_ = nullptr;
  }

  // A resource that was not made through the ops has no record and counts as stored in the format
  // it shows.
  pipe_format stored_format(pipe_resource* resource) const {
    const auto found = stored.find(resource);
    return found == stored.end() ? resource->format : found->second;
  }

  // The driver lays a resource out in the format it stores, whatever the resource says. A map of one aspect of
  // PIPE_FORMAT_Z24_UNORM_S8_UINT gets the depth as 24-bit words in their low bits, or the stencil as bytes.
  void* map_stored(pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage, const pipe_box& box,
                   pipe_transfer** transfer) {
    // Aspect maps are served from a buffer of this class and leave last_driver_transfer untouched.
    if (usage & (PIPE_MAP_DEPTH_ONLY | PIPE_MAP_STENCIL_ONLY))
      return map_aspect(pipe, resource, level, usage, box, transfer);
    // The software driver reads the layout from resource->format, so the stored format is swapped
    // in for just this call. A texture shown as Z24_UNORM_S8_UINT but stored as Z32_FLOAT is thus
    // mapped as plain floats, and its callers see the shown format again as soon as the map
    // returns.
    const pipe_format shown = resource->format;
    resource->format = stored_format(resource);
    void* pointer = map_(pipe, resource, level, usage, box, transfer);
    resource->format = shown;
    // Tests compare this with the transfer they get from the context: equal means the helper
    // handed the driver's map straight through, different means it put a map of its own in
    // between.
    last_driver_transfer = *transfer;
    return pointer;
  }

  // Writes or reads one layer of a driver plane, row by row, through the driver's own map.
  template <class Row>
  void plane(pipe_resource* resource, unsigned layer, uint32_t usage, Row row) {
    // This goes around the helper, so what it sees is the storage itself. The usage carries no
    // aspect bits, which means map_stored returns the driver's own transfer and unmap_ can take it
    // directly. A failed map ends only this function, not the calling test.
    pipe_transfer* transfer = nullptr;
    auto* data = static_cast<std::byte*>(map_stored(
        rig_.pipe, resource, 0, usage, box_3d(0, 0, layer, resource->width0, resource->height0, 1), &transfer));
    ASSERT_NE(data, nullptr);
    for (unsigned y = 0; y < resource->height0; ++y) row(y, data + y * transfer->stride);
    unmap_(rig_.pipe, transfer);
  }

  // A transfer found in aspect_maps_ is one made by map_aspect; any other belongs to the driver
  // and is passed on unchanged.
  void unmap_stored(pipe_context* pipe, pipe_transfer* transfer) {
    const auto found = std::ranges::find(aspect_maps_, transfer, &std::unique_ptr<aspect_transfer>::get);
    if (found == aspect_maps_.end()) return unmap_(pipe, transfer);
    // Ownership is taken out of the list before the slot is erased, which keeps the plane and the
    // driver transfer usable until the end of the function.
    const std::unique_ptr<aspect_transfer> aspect = std::move(*found);
    aspect_maps_.erase(found);
    // The copy back needs the driver's words still mapped, so it comes before the unmap. Maps
    // without write access skip it.
    if (aspect->usage & PIPE_MAP_WRITE) copy_aspect(*aspect, true);
    unmap_(pipe, aspect->whole);
  }

  pipe_screen* screen() const { return rig_.screen; }
  pipe_context* pipe() const { return rig_.pipe; }

  // Holds one entry for each live resource made through the ops, so its size also tells how many
  // there are.
  std::map<const pipe_resource*, pipe_format> stored;
  // From depth resource to attached stencil resource. These are plain pointers that hold no
  // reference.
  std::map<const pipe_resource*, pipe_resource*> stencils;
  bool refuse_stencil = false;
  pipe_transfer* last_driver_transfer = nullptr;

 private:
  // Deriving from pipe_transfer lets its address serve as the caller's transfer and also as the
  // key by which unmap_stored finds it. `whole` is the driver's map of the interleaved words,
  // `plane` the separate buffer the caller reads and writes.
  struct aspect_transfer : pipe_transfer {
    pipe_transfer* whole = nullptr;
    std::byte* whole_map = nullptr;
    std::vector<std::byte> plane;
  };
  // Depth sits in the low 24 bits and stencil in the top 8: the word 0xAB123456 holds depth
  // 0x123456 and stencil 0xAB.
  static constexpr uint32_t depth_bits = 0xffffff, stencil_shift = 24;

  // Maps the full interleaved words through the driver, copies the wanted aspect into a tightly
  // packed buffer and returns that buffer. Writes stay in the buffer until unmap_stored merges
  // them into the words, so the driver's map is kept open as long as this one.
  void* map_aspect(pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage, const pipe_box& box,
                   pipe_transfer** transfer) {
    EXPECT_EQ(resource->format, PIPE_FORMAT_Z24_UNORM_S8_UINT);
    const uint32_t texel_bytes = usage & PIPE_MAP_DEPTH_ONLY ? sizeof(uint32_t) : 1;
    auto aspect = std::make_unique<aspect_transfer>();
    aspect->resource = ref(resource);
    aspect->usage = usage;
    aspect->level = level;
    aspect->box = box;
    // Rows and layers are packed without gaps. A 5 by 3 box of 2 layers gives strides of 20 and 60
    // bytes and a buffer of 120 for depth, or 5, 15 and 30 for stencil.
    aspect->stride = box.width * texel_bytes;
    aspect->layer_stride = uint64_t(aspect->stride) * box.height;
    aspect->plane.resize(aspect->layer_stride * box.depth);
    // The aspect bits are removed because the driver is asked for whole words. Read access is
    // added even for a write-only map, since merging one aspect back has to keep the bits of the
    // other.
    const uint32_t whole_usage = (usage & ~(PIPE_MAP_DEPTH_ONLY | PIPE_MAP_STENCIL_ONLY)) | PIPE_MAP_READ;
    aspect->whole_map = static_cast<std::byte*>(map_(pipe, resource, level, whole_usage, box, &aspect->whole));
    // On failure nothing has been listed yet, and the local owner frees the half-built transfer.
    if (!aspect->whole_map) return nullptr;
    copy_aspect(*aspect, false);
    *transfer = aspect.get();
    // Moving the unique_ptr moves the ownership and not the object, so the address already given
    // to the caller stays valid, also when the vector later grows.
    return aspect_maps_.emplace_back(std::move(aspect))->plane.data();
  }

  // From the interleaved words to the aspect's plane, or back.
  static void copy_aspect(aspect_transfer& aspect, bool back) {
    // One aspect bit is enough to choose the branch: whatever is not depth is treated as stencil.
    const bool depth = aspect.usage & PIPE_MAP_DEPTH_ONLY;
    for (int layer = 0; layer < aspect.box.depth; ++layer)
      for (int y = 0; y < aspect.box.height; ++y)
        for (int x = 0; x < aspect.box.width; ++x) {
          // Each side has its own strides, the driver's for the words and the packed ones for the
          // plane. Both pointers already start at the box's corner, so the box's x, y and z are
          // not added.
          std::byte* word_at = aspect.whole_map + layer * aspect.whole->layer_stride + y * aspect.whole->stride + 4 * x;
          std::byte* texel_at = aspect.plane.data() + layer * aspect.layer_stride + y * aspect.stride;
          uint32_t word = load_unaligned<uint32_t>(word_at);
          // Merging replaces only the aspect's own bits. With the word 0xAB123456, writing depth
          // 0x000001 gives 0xAB000001, and writing stencil 0x7F gives 0x7F123456. The mask on the
          // incoming depth keeps stray high bits out of the stencil.
          if (depth && back)
            word = (word & ~depth_bits) | (load_unaligned<uint32_t>(texel_at + 4 * x) & depth_bits);
          else if (depth)
            store_unaligned(texel_at + 4 * x, word & depth_bits);
          else if (back)
            word = (word & depth_bits) | uint32_t(texel_at[x]) << stencil_shift;
          else
            texel_at[x] = std::byte(word >> stencil_shift);
          store_unaligned(word_at, word);
        }
  }

  // Owns each aspect map from map_aspect until unmap_stored takes it out.
  std::vector<std::unique_ptr<aspect_transfer>> aspect_maps_;
  static inline split_driver* current_ = nullptr;
  driver_rig rig_;
  decltype(pipe_screen::resource_create) create_;
  decltype(pipe_screen::resource_destroy) destroy_;
  decltype(pipe_context::texture_map) map_;
  decltype(pipe_context::texture_unmap) unmap_;
  decltype(pipe_context::transfer_flush_region) flush_;
};

// Both flags together split the packed 24-bit formats as well as the 32-bit float one.
constexpr uint32_t split_flags = TRANSFER_HELPER_SEPARATE_Z32S8 | TRANSFER_HELPER_SEPARATE_STENCIL;
// The three sizes differ, so a mixed-up stride or coordinate lands on a texel with another
// expected value. In total there are 30 texels.
constexpr unsigned width = 5, height = 3, layers = 2;
// Two steps of a 24-bit normalized value. Depths in steps of 1/32 are exact as floats but mostly
// not as 24-bit words, so the conversions need this much room.
constexpr float depth_tolerance = 2.0f / 16777215;

// The depth and stencil of texel (x, y) of a layer, for a given round of writes.
float depth_at(unsigned round, unsigned x, unsigned y, unsigned layer) {
  // Stays within 0 and 31/32, and the 30 texels of one round all differ. Texel (2, 1) of layer 1
  // in round 1 gives 2 + 5 + 15 + 7 = 29, so 29/32. Rounds 0, 1 and 2 are 7 steps apart, so a
  // texel left over from another round shows up.
  return float((x + width * y + width * height * layer + 7 * round) % 32) / 32;
}
uint8_t stencil_at(unsigned round, unsigned x, unsigned y, unsigned layer) {
  // Wraps modulo 256 on purpose of the cast: texel (2, 1) of layer 1 in round 1 gives 37 * 22 + 11
  // + 101 = 926, stored as 158. As 37 is odd, the 30 texels of a round get different values.
  return uint8_t(37 * (x + width * y + width * height * layer) + 11 + 101 * round);
}

// Creation goes through the screen's table, and so through the helper when one is installed. The
// result is empty when creation fails, which callers have to check.
ref<pipe_resource> depth_stencil_texture(pipe_screen* screen, pipe_format format) {
  pipe_resource templ{};
  templ.target = PIPE_TEXTURE_2D_ARRAY;
  templ.format = format;
  templ.width0 = width;
  templ.height0 = height;
  templ.depth0 = 1;
  templ.array_size = layers;
  templ.last_level = 0;
  templ.bind = PIPE_BIND_DEPTH_STENCIL | PIPE_BIND_SAMPLER_VIEW;
  return ref<pipe_resource>::adopt(screen->resource_create(screen, templ));
}

// One input of the split test: the format a caller asks for, the helper's flags, and below them
// the format expected in storage.
struct split_case {
  pipe_format format;
  uint32_t flags;
  pipe_format depth_format;  // what the depth resource stores
};

class split_resources : public testing::TestWithParam<split_case> {};

// The planes of every layer hold round `round`'s values inside `written` and round `outside` elsewhere.
void expect_planes(split_driver& driver, pipe_resource* resource, unsigned round, const pipe_box& written,
                   unsigned outside) {
  // The resource must have a stencil attached; at() throws otherwise.
  pipe_resource* stencil = driver.stencils.at(resource);
  const pipe_format depth_format = driver.stored_format(resource);
  for (unsigned layer = 0; layer < layers; ++layer) {
    const auto expected_round = [&](unsigned x, unsigned y) {
      // The box is half open and its layer range is ignored, so it applies to every layer. For x
      // 1, y 1, width 3 and height 2, texel (3, 2) is inside and (4, 2) is outside. The casts keep
      // the comparison with the signed box fields signed.
      const bool inside = int(x) >= written.x && int(x) < written.x + written.width && int(y) >= written.y &&
                          int(y) < written.y + written.height;
      return inside ? round : outside;
    };
    driver.plane(resource, layer, PIPE_MAP_READ, [&](unsigned y, const std::byte* row) {
      float depths[width];
      // Unpacking by the stored format lets one check serve both 24-bit and float storage.
      format_unpack_z_float(depth_format, depths, row, width);
      for (unsigned x = 0; x < width; ++x)
        EXPECT_NEAR(depths[x], depth_at(expected_round(x, y), x, y, layer), depth_tolerance)
            << x << ", " << y << ", layer " << layer;
    });
    driver.plane(stencil, layer, PIPE_MAP_READ, [&](unsigned y, const std::byte* row) {
      for (unsigned x = 0; x < width; ++x)
        EXPECT_EQ(uint8_t(row[x]), stencil_at(expected_round(x, y), x, y, layer))
            << x << ", " << y << ", layer " << layer;
    });
  }
}

// Fills the interleaved texels of a map with round `round`'s values.
void fill_interleaved(pipe_format format, std::byte* data, const pipe_transfer& transfer, unsigned round) {
  // The map must cover the whole texture from its origin, since coordinates in the map are used as
  // texel coordinates.
  for (unsigned layer = 0; layer < layers; ++layer)
    for (unsigned y = 0; y < height; ++y) {
      std::byte* row = data + layer * transfer.layer_stride + y * transfer.stride;
      float depths[width];
      uint8_t stencils[width];
      for (unsigned x = 0; x < width; ++x) {
        depths[x] = depth_at(round, x, y, layer);
        stencils[x] = stencil_at(round, x, y, layer);
      }
      // The two packs write to the same texels, so the second has to leave the depth bits of the
      // first in place.
      format_pack_z_float(format, row, depths, width);
      format_pack_s_8uint(format, row, stencils, width);
    }
}

// The steps build on each other: round 0 is put in the planes and read through the helper, round 1
// replaces it through a full write, and round 2 covers only part of round 1. Each step is checked
// in the planes themselves, so an error in reading cannot hide one in writing.
TEST_P(split_resources, interleave_on_read_and_split_on_write) {
  const split_case c = GetParam();
  split_driver driver(c.flags);
  const ref<pipe_resource> texture = depth_stencil_texture(driver.screen(), c.format);
  ASSERT_TRUE(texture);
  // Callers keep seeing the format they asked for although the driver stores another.
  EXPECT_EQ(texture->format, c.format);
  EXPECT_EQ(driver.stored_format(texture.get()), c.depth_format);
  ASSERT_EQ(driver.stencils.count(texture.get()), 1u);
  pipe_resource* stencil = driver.stencils.at(texture.get());
  EXPECT_EQ(stencil->format, PIPE_FORMAT_S8_UINT);
  EXPECT_EQ(stencil->array_size, layers);
  // The depth resource and its stencil, and nothing else.
  EXPECT_EQ(driver.stored.size(), 2u);

  // Round 0 written straight into the planes comes back interleaved.
  const pipe_format depth_format = c.depth_format;
  for (unsigned layer = 0; layer < layers; ++layer) {
    driver.plane(texture.get(), layer, PIPE_MAP_WRITE, [&](unsigned y, std::byte* row) {
      float depths[width];
      for (unsigned x = 0; x < width; ++x) depths[x] = depth_at(0, x, y, layer);
      format_pack_z_float(depth_format, row, depths, width);
    });
    driver.plane(stencil, layer, PIPE_MAP_WRITE, [&](unsigned y, std::byte* row) {
      for (unsigned x = 0; x < width; ++x) row[x] = std::byte(stencil_at(0, x, y, layer));
    });
  }
  pipe_context* pipe = driver.pipe();
  const pipe_box whole = box_3d(0, 0, 0, width, height, layers);
  {
    pipe_transfer* transfer = nullptr;
    auto* data = static_cast<std::byte*>(pipe->texture_map(pipe, texture.get(), 0, PIPE_MAP_READ, whole, &transfer));
    ASSERT_NE(data, nullptr);
    // The interleaved texels live in a map of the helper's own, so the driver's last transfer must
    // not be the one returned.
    EXPECT_NE(transfer, driver.last_driver_transfer);
    // Rows are packed in the shown format: 5 texels take 20 bytes at 4 bytes each, or 40 at the 8
    // bytes of Z32_FLOAT_S8X24_UINT.
    EXPECT_EQ(transfer->stride, width * format_block_bytes(c.format));
    for (unsigned layer = 0; layer < layers; ++layer)
      for (unsigned y = 0; y < height; ++y) {
        const std::byte* row = data + layer * transfer->layer_stride + y * transfer->stride;
        float depths[width];
        uint8_t stencils[width];
        format_unpack_z_float(c.format, depths, row, width);
        format_unpack_s_8uint(c.format, stencils, row, width);
        for (unsigned x = 0; x < width; ++x) {
          EXPECT_NEAR(depths[x], depth_at(0, x, y, layer), depth_tolerance) << x << ", " << y << ", layer " << layer;
          EXPECT_EQ(stencils[x], stencil_at(0, x, y, layer)) << x << ", " << y << ", layer " << layer;
        }
      }
    pipe->texture_unmap(pipe, transfer);
  }
  // Unmapping a read must leave the planes as they were. The box covers everything here, so the
  // last argument plays no part.
  expect_planes(driver, texture.get(), 0, whole, 0);

  // A write-only map reads neither plane; its unmap writes both.
  {
    pipe_transfer* transfer = nullptr;
    auto* data = static_cast<std::byte*>(
        pipe->texture_map(pipe, texture.get(), 0, PIPE_MAP_WRITE | PIPE_MAP_DISCARD_RANGE, whole, &transfer));
    ASSERT_NE(data, nullptr);
    // The planes hold round 0, whose stencils are not all zero, so a buffer full of zeros shows
    // that nothing was read into it.
    for (uint64_t i = 0; i < transfer->layer_stride * layers; ++i) ASSERT_EQ(data[i], std::byte{0}) << i;
    fill_interleaved(c.format, data, *transfer, 1);
    pipe->texture_unmap(pipe, transfer);
  }
  expect_planes(driver, texture.get(), 1, whole, 1);

  // With explicit flushes only the flushed box reaches the planes.
  {
    pipe_transfer* transfer = nullptr;
    auto* data = static_cast<std::byte*>(pipe->texture_map(
        pipe, texture.get(), 0, PIPE_MAP_WRITE | PIPE_MAP_DISCARD_RANGE | PIPE_MAP_FLUSH_EXPLICIT, whole, &transfer));
    ASSERT_NE(data, nullptr);
    // All 30 texels are filled with round 2, though only some will be flushed; any of the others
    // reaching the planes would fail the check below.
    fill_interleaved(c.format, data, *transfer, 2);
    pipe->transfer_flush_region(pipe, transfer, box_3d(1, 1, 0, 3, 2, layers));
    pipe->texture_unmap(pipe, transfer);
  }
  // 3 by 2 texels in each of 2 layers hold round 2, and the remaining 18 still hold round 1, so
  // the unmap must not write what was never flushed.
  expect_planes(driver, texture.get(), 2, box_2d(1, 1, 3, 2), 1);
}

INSTANTIATE_TEST_SUITE_P(
    formats, split_resources,
    testing::Values(
        split_case{PIPE_FORMAT_Z24_UNORM_S8_UINT, split_flags, PIPE_FORMAT_Z24X8_UNORM},
        split_case{PIPE_FORMAT_Z24_UNORM_S8_UINT, split_flags | TRANSFER_HELPER_Z24_IN_Z32F, PIPE_FORMAT_Z32_FLOAT},
        split_case{PIPE_FORMAT_S8_UINT_Z24_UNORM, split_flags, PIPE_FORMAT_X8Z24_UNORM},
        split_case{PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, split_flags, PIPE_FORMAT_Z32_FLOAT},
        split_case{PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, TRANSFER_HELPER_SEPARATE_Z32S8, PIPE_FORMAT_Z32_FLOAT}),
    [](const testing::TestParamInfo<split_case>& info) {
      // Test names must be unique within the suite. Two formats appear twice, and the suffixes
      // taken from the flags tell their cases apart.
      return std::string(pixel_format_description(info.param.format).short_name) +
             (info.param.flags & TRANSFER_HELPER_Z24_IN_Z32F ? "_as_float" : "") +
             (info.param.flags & TRANSFER_HELPER_SEPARATE_STENCIL ? "" : "_z32s8_only");
    });

// A row of the driver's storage or of a map, to fill with round `round`'s values or, unless `write`, to check.
struct row_access {
  // `row` points at the first texel of row `y` in layer `layer`, with `width` texels behind it.
  unsigned round, layer, y;
  std::byte* row;
  bool write;
};

// Round 0, put into the driver's storage by `stored`, is checked by `shown` in a map that reads the whole texture and,
// when `filled_without_read`, in one that discards it; round 1, written by `shown` into the second map, is then
// checked in the storage.
template <class Stored, class Shown>
void expect_maps_show_the_storage(split_driver& driver, pipe_resource* texture, bool filled_without_read, Stored stored,
                                  Shown shown) {
  for (unsigned layer = 0; layer < layers; ++layer)
    driver.plane(texture, layer, PIPE_MAP_WRITE, [&](unsigned y, std::byte* row) { stored({0, layer, y, row, true}); });
  pipe_context* pipe = driver.pipe();
  const pipe_box whole = box_3d(0, 0, 0, width, height, layers);
  // The order matters: the read map needs round 0 still in storage, which the second map then
  // overwrites. The casts give both list elements one type.
  for (const uint32_t usage : {uint32_t(PIPE_MAP_READ), uint32_t(PIPE_MAP_WRITE | PIPE_MAP_DISCARD_RANGE)}) {
    pipe_transfer* transfer = nullptr;
    auto* data = static_cast<std::byte*>(pipe->texture_map(pipe, texture, 0, usage, whole, &transfer));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(transfer->stride, width * format_block_bytes(texture->format));
    for (unsigned layer = 0; layer < layers; ++layer)
      for (unsigned y = 0; y < height; ++y) {
        std::byte* row = data + layer * transfer->layer_stride + y * transfer->stride;
        // The check has to come before the write, which overwrites the same row. A discarding map
        // whose contents are not promised skips the check.
        if ((usage & PIPE_MAP_READ) || filled_without_read) shown({0, layer, y, row, false});
        if (usage & PIPE_MAP_WRITE) shown({1, layer, y, row, true});
      }
    pipe->texture_unmap(pipe, transfer);
  }
  for (unsigned layer = 0; layer < layers; ++layer)
    driver.plane(texture, layer, PIPE_MAP_READ, [&](unsigned y, std::byte* row) { stored({1, layer, y, row, false}); });
}

// Writes or checks a row of depth in `format`.
void access_depth_row(pipe_format format, const row_access& access) {
  // One function for both directions keeps the written and the expected values the same by
  // construction.
  float depths[width];
  if (access.write) {
    for (unsigned x = 0; x < width; ++x) depths[x] = depth_at(access.round, x, access.y, access.layer);
    format_pack_z_float(format, access.row, depths, width);
    return;
  }
  format_unpack_z_float(format, depths, access.row, width);
  for (unsigned x = 0; x < width; ++x)
    EXPECT_NEAR(depths[x], depth_at(access.round, x, access.y, access.layer), depth_tolerance)
        << format_name(format) << " " << x << ", " << access.y << ", layer " << access.layer;
}

// 24-bit depth kept as floats is shown as 24-bit words whatever the usage, and written back as floats.
TEST(transfer_helper, shows_float_depth_as_24_bit_words) {
  // With this flag alone no stencil is split off; only the depth storage changes its format.
  split_driver driver(TRANSFER_HELPER_Z24_IN_Z32F);
  constexpr pipe_format format = PIPE_FORMAT_Z24X8_UNORM;
  const ref<pipe_resource> texture = depth_stencil_texture(driver.screen(), format);
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->format, format);
  EXPECT_EQ(driver.stored_format(texture.get()), PIPE_FORMAT_Z32_FLOAT);
  EXPECT_TRUE(driver.stencils.empty());
  // The storage is accessed as floats and the maps as 24-bit words, so each round passes through a
  // conversion in one direction. Passing true demands that even the discarding map already shows
  // round 0.
  expect_maps_show_the_storage(
      driver, texture.get(), true, [](const row_access& a) { access_depth_row(PIPE_FORMAT_Z32_FLOAT, a); },
      [](const row_access& a) { access_depth_row(format, a); });
}

// Depth and stencil kept in one resource, mapped one aspect at a time, are shown interleaved and put back apart.
TEST(transfer_helper, interleaves_the_aspects_of_one_resource) {
  // No stencil resource is attached here, so the helper's aspect maps end up in map_aspect, and
  // writing one aspect back must not disturb the other.
  split_driver driver(TRANSFER_HELPER_SEPARATE_STENCIL | TRANSFER_HELPER_INTERLEAVE_IN_PLACE);
  const ref<pipe_resource> texture = depth_stencil_texture(driver.screen(), PIPE_FORMAT_Z24_UNORM_S8_UINT);
  ASSERT_TRUE(texture);
  EXPECT_TRUE(driver.stencils.empty());
  // The storage and the maps hold the same words.
  const auto words = [](const row_access& a) {
    for (unsigned x = 0; x < width; ++x) {
      // In round 0, texel (1, 0) of layer 0 has depth 1/32, which truncates to 0x07ffff, and
      // stencil 48, or 0x30, giving the word 0x3007ffff. The bits are only moved, never converted,
      // so the check is exact.
      const uint32_t word = uint32_t(depth_at(a.round, x, a.y, a.layer) * 0xffffff) |
                            uint32_t(stencil_at(a.round, x, a.y, a.layer)) << 24;
      if (a.write)
        store_unaligned(a.row + sizeof word * x, word);
      else
        EXPECT_EQ(load_unaligned<uint32_t>(a.row + sizeof word * x), word) << x << ", " << a.y << ", " << a.layer;
    }
  };
  expect_maps_show_the_storage(driver, texture.get(), false, words, words);
}

// A multisampled resource is mapped through a single-sampled copy of the box: blitted from the resource when the map
// reads, and blitted back, at the box's place, for what the map wrote and flushed.
TEST(transfer_helper, maps_multisampled_resources_through_a_single_sampled_copy) {
  struct blit_record {
    const pipe_resource *src, *dst;
    pipe_box src_box, dst_box;
    uint32_t mask;
  };
  // Static because the hooks that fill these lists are lambdas without captures. They are cleared
  // at the start and the end, since the records hold plain pointers into objects of this test.
  static std::vector<blit_record> blits;
  static std::vector<pipe_box> flushes;
  blits.clear();
  mock_driver driver;
  pipe_context* pipe = &driver.pipe;
  pipe_screen* screen = &driver.screen;
  pipe->blit = [](pipe_context*, const pipe_blit_info& info) {
    EXPECT_EQ(info.filter, PIPE_TEX_FILTER_NEAREST);
    blits.push_back({info.src.resource.get(), info.dst.resource.get(), info.src.box, info.dst.box, info.mask});
  };
  // Only the members this test needs are set; the stencil and format ones stay at their defaults.
  const transfer_helper_ops ops{
      .resource_create = screen->resource_create,
      .resource_destroy = screen->resource_destroy,
      .map = pipe->buffer_map,
      .flush_region = [](pipe_context*, pipe_transfer*, const pipe_box& box) { flushes.push_back(box); },
      .unmap = pipe->buffer_unmap,
  };
  screen->transfer_helper = transfer_helper_create(ops, TRANSFER_HELPER_MSAA_MAP);
  pipe->texture_map = transfer_helper_map;
  pipe->texture_unmap = transfer_helper_unmap;
  pipe->transfer_flush_region = transfer_helper_flush_region;

  const auto texture = ref<pipe_resource>::adopt(screen->resource_create(screen, {.target = PIPE_TEXTURE_2D,
                                                                                  .format = PIPE_FORMAT_R8G8B8A8_UNORM,
                                                                                  .width0 = 8,
                                                                                  .height0 = 8,
                                                                                  .depth0 = 1,
                                                                                  .array_size = 1,
                                                                                  .nr_samples = 4,
                                                                                  .bind = PIPE_BIND_RENDER_TARGET}));
  ASSERT_TRUE(texture);
  // The copy has the size of the box but starts at the origin, so the offset (2, 1) must be
  // applied on the way in and again on the way back.
  const pipe_box box = box_2d(2, 1, 3, 2), copy = box_2d(0, 0, 3, 2);
  // Runs one map from start to end and calls `between` while it is open. Both lists are cleared
  // first, so the counts afterwards belong to this map alone.
  const auto map = [&](uint32_t usage, auto between) {
    blits.clear();
    flushes.clear();
    pipe_transfer* transfer = nullptr;
    ASSERT_NE(pipe->texture_map(pipe, texture.get(), 0, usage, box, &transfer), nullptr);
    // The transfer names the multisampled texture and not the copy behind it.
    EXPECT_EQ(transfer->resource, texture);
    between(*transfer);
    pipe->texture_unmap(pipe, transfer);
  };

  map(PIPE_MAP_READ, [&](const pipe_transfer&) {
    ASSERT_EQ(blits.size(), 1u);
    EXPECT_EQ(blits[0].src, texture.get());
    EXPECT_EQ(blits[0].src_box, box);
    // The copy is inspected while the map is open, because the record holds no reference that
    // would keep it alive after the unmap.
    EXPECT_EQ(blits[0].dst->nr_samples, 0);
    EXPECT_EQ(blits[0].dst->usage, PIPE_USAGE_STAGING);
    EXPECT_EQ(std::tuple(blits[0].dst->width0, blits[0].dst->height0), std::tuple(3u, 2u));
    EXPECT_EQ(blits[0].dst_box, copy);
    EXPECT_EQ(blits[0].mask, PIPE_MASK_RGBA);
  });
  // Still the one blit from the map: unmapping a read writes nothing back.
  EXPECT_EQ(blits.size(), 1u);

  // A discarding write has nothing to fetch, so the single blit counted below comes from the
  // unmap.
  map(PIPE_MAP_WRITE | PIPE_MAP_DISCARD_RANGE, [&](const pipe_transfer&) { EXPECT_TRUE(blits.empty()); });
  ASSERT_EQ(blits.size(), 1u);
  EXPECT_EQ(std::tuple(blits[0].src_box, blits[0].dst), std::tuple(copy, texture.get()));
  EXPECT_EQ(blits[0].dst_box, box);

  // The single blit must stem from the flush: neither the map nor the unmap may add one. The
  // flushed box is relative to the map, so (1, 0) in the copy becomes (2 + 1, 1 + 0) = (3, 1) in
  // the texture.
  map(PIPE_MAP_WRITE | PIPE_MAP_FLUSH_EXPLICIT,
      [&](pipe_transfer& transfer) { pipe->transfer_flush_region(pipe, &transfer, box_2d(1, 0, 1, 1)); });
  ASSERT_EQ(blits.size(), 1u);
  EXPECT_EQ(blits[0].src_box, box_2d(1, 0, 1, 1));
  EXPECT_EQ(blits[0].dst_box, box_2d(3, 1, 1, 1));
  // The driver gets the flush in the copy's coordinates, without the offset.
  EXPECT_EQ(flushes, std::vector{box_2d(1, 0, 1, 1)});

  // The pointer is cleared from the screen before the helper is destroyed, so it never dangles
  // there.
  transfer_helper_destroy(std::exchange(screen->transfer_helper, nullptr));
  blits.clear();
}

// The stencil resource goes with its depth resource; a stencil resource that cannot be made takes the depth resource
// with it; formats kept whole, and colour formats, are made and mapped by the driver itself.
TEST(transfer_helper, split_resources_are_made_and_released_in_pairs) {
  split_driver driver(TRANSFER_HELPER_SEPARATE_Z32S8);
  // The temporary reference is dropped at the end of this statement, so depth and stencil must
  // both be gone on the next line.
  EXPECT_TRUE(depth_stencil_texture(driver.screen(), PIPE_FORMAT_Z32_FLOAT_S8X24_UINT));
  EXPECT_TRUE(driver.stored.empty());

  driver.refuse_stencil = true;
  // The caller gets nothing, and the empty record below shows that no depth resource was left
  // behind.
  EXPECT_FALSE(depth_stencil_texture(driver.screen(), PIPE_FORMAT_Z32_FLOAT_S8X24_UINT));
  EXPECT_TRUE(driver.stored.empty());
  driver.refuse_stencil = false;

  // Only Z32_FLOAT_S8X24_UINT is split under these flags.
  const ref<pipe_resource> whole = depth_stencil_texture(driver.screen(), PIPE_FORMAT_Z24_UNORM_S8_UINT);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(driver.stencils.empty());
  pipe_context* pipe = driver.pipe();
  pipe_transfer* transfer = nullptr;
  ASSERT_NE(pipe->texture_map(pipe, whole.get(), 0, PIPE_MAP_READ, box_2d(0, 0, width, height), &transfer), nullptr);
  // The driver's own transfer comes back, so no buffer was put in between.
  EXPECT_EQ(transfer, driver.last_driver_transfer);
  pipe->texture_unmap(pipe, transfer);

  // So is a colour resource that the driver stores in another format of the same bits, as it may an imported image.
  const auto color =
      ref<pipe_resource>::adopt(driver.screen()->resource_create(driver.screen(), {.target = PIPE_TEXTURE_2D,
                                                                                   .format = PIPE_FORMAT_B8G8R8A8_UNORM,
                                                                                   .width0 = width,
                                                                                   .height0 = height,
                                                                                   .depth0 = 1,
                                                                                   .array_size = 1,
                                                                                   .bind = PIPE_BIND_RENDER_TARGET}));
  ASSERT_TRUE(color);
  // Changing the record by hand makes the ops report a format unlike the resource's own. The
  // helper must not take that as a reason to convert, and both reads and writes must still get the
  // driver's map.
  driver.stored[color.get()] = PIPE_FORMAT_R8G8B8A8_UNORM;
  for (const uint32_t usage : {PIPE_MAP_READ, PIPE_MAP_WRITE}) {
    ASSERT_NE(pipe->texture_map(pipe, color.get(), 0, usage, box_2d(0, 0, width, height), &transfer), nullptr);
    EXPECT_EQ(transfer, driver.last_driver_transfer);
    pipe->texture_unmap(pipe, transfer);
  }
}

}  // namespace
}  // namespace brelind
