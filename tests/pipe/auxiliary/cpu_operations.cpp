// The CPU copies and clears, and the references that a blit leaves, on a software driver.
#include <gtest/gtest.h>

#include "drivers/spanpipe/spanpipe.h"
#include "pipe/auxiliary/blit/cpu_clear.h"
#include "pipe/auxiliary/blit/cpu_copy.h"
#include "pipe/auxiliary/mapping.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/auxiliary/tile.h"
#include "support/pipe/driver_rig.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// Copies keep their offsets, clears stay inside their box and reach every layer of it, and a clear of depth alone
// keeps the stencil.
TEST(cpu_operations, copy_and_clear_stay_inside_their_boxes) {
  driver_rig rig(spanpipe_create_screen);
  constexpr unsigned size = 4, layers = 3;
  const ref<pipe_resource> source = rig.texture(PIPE_FORMAT_R32_FLOAT, size, size),
                           layered = rig.texture(PIPE_FORMAT_R32_FLOAT, size, size, layers);
  std::array<float, size * size> texels;
  for (unsigned i = 0; i < texels.size(); ++i) texels[i] = float(i);
  rig.write(*source, texels.data());

  util_resource_copy_region(rig.pipe, layered.get(), 0, 1, 2, 2, source.get(), 0, box_2d(2, 0, 2, 2));
  const float one = 1.0f;
  util_clear_texture_default(rig.pipe, layered.get(), 0, box_3d(0, 0, 0, 1, 1, 2), &one);
  for (unsigned layer = 0; layer < layers; ++layer) {
    const std::vector<vec4> read = rig.read(*layered, layer);
    for (unsigned y = 0; y < size; ++y)
      for (unsigned x = 0; x < size; ++x) {
        float expected = 0;
        if (layer < 2 && x == 0 && y == 0) expected = 1;
        if (layer == 2 && x >= 1 && x < 3 && y >= 2) expected = texels[(y - 2) * size + x + 1];
        ASSERT_EQ(read[y * size + x][0], expected) << x << ", " << y << ", layer " << layer;
      }
  }

  const ref<pipe_resource> depth = rig.texture(PIPE_FORMAT_Z24_UNORM_S8_UINT, size, size);
  rig.write(*depth, std::array<uint32_t, size * size>{0xAB000000u, 0xCD000000u}.data());
  const auto surface =
      ref<pipe_surface>::adopt(rig.pipe->create_surface(rig.pipe, depth.get(), util_surface_template(depth->format)));
  util_clear_depth_stencil(*rig.pipe, *surface, PIPE_CLEAR_DEPTH, 1.0, 0, 0, 0, 1, size);
  const scoped_mapping words(*rig.pipe, *depth, 0, PIPE_MAP_READ, box_2d(0, 0, size, size));
  const auto word = [&](unsigned x, unsigned y) {
    return load_unaligned<uint32_t>(words.data() + y * words.transfer().stride + 4 * x);
  };
  EXPECT_EQ(word(0, 0), 0xABFFFFFFu);
  EXPECT_EQ(word(1, 0), 0xCD000000u);
  EXPECT_EQ(word(0, 3), 0x00FFFFFFu);
}

// A framebuffer's layers are its attachments' widest layer range; only one without any attachment slot goes by its
// own count, and colour slots that are all empty give none.
TEST(cpu_operations, framebuffer_layers_come_from_the_attachments) {
  driver_rig rig(spanpipe_create_screen);
  const ref<pipe_resource> layered = rig.texture(PIPE_FORMAT_R32_FLOAT, 4, 4, 4);
  const ref<pipe_resource> depth = rig.texture(PIPE_FORMAT_Z32_FLOAT, 4, 4, 4);
  const auto surface = [&](const ref<pipe_resource>& texture, unsigned first, unsigned count) {
    return ref<pipe_surface>::adopt(
        rig.pipe->create_surface(rig.pipe, texture.get(), util_surface_template(texture->format, 0, first, count)));
  };
  const ref<pipe_surface> three = surface(layered, 1, 3), two = surface(depth, 0, 2);
  ASSERT_TRUE(three && two);
  const struct {
    const char* name;
    uint8_t nr_cbufs;
    ref<pipe_surface> cbuf1, zsbuf;
    unsigned layers;
  } cases[] = {{"no attachment slot", 0, {}, {}, 5},
               {"empty colour slots", 2, {}, {}, 0},
               {"a colour buffer", 2, three, {}, 3},
               {"depth alone", 0, {}, two, 2},
               {"empty colour slots and depth", 2, {}, two, 2},
               {"the widest", 2, three, two, 3}};
  for (const auto& c : cases) {
    pipe_framebuffer_state state{.width = 4, .height = 4, .layers = 5, .nr_cbufs = c.nr_cbufs};
    state.cbufs[1] = c.cbuf1;
    state.zsbuf = c.zsbuf;
    EXPECT_EQ(util_framebuffer_layer_count(state), c.layers) << c.name;
  }
}

// The blitter binds views, surfaces and vertex buffers of its own, and lets go of all of them when it restores the
// caller's state.
// A surface that views compressed blocks as texels measures the level in blocks, so that drawing into all of it stays
// inside the level; one in the resource's own format measures it in pixels.
TEST(cpu_operations, surfaces_measure_the_level_in_their_own_blocks) {
  driver_rig rig(spanpipe_create_screen);
  const ref<pipe_resource> compressed = rig.texture(PIPE_FORMAT_DXT1_RGBA, 10, 6);
  const struct {
    pipe_format format;
    unsigned level;
    uint16_t width, height;
  } cases[] = {{PIPE_FORMAT_R16G16B16A16_UINT, 0, 3, 2},
               {PIPE_FORMAT_R16G16B16A16_UINT, 1, 2, 1},
               {PIPE_FORMAT_DXT1_RGBA, 0, 10, 6},
               {PIPE_FORMAT_DXT1_RGBA, 2, 2, 1}};
  for (const auto& c : cases) {
    const auto surface = ref<pipe_surface>::adopt(
        rig.pipe->create_surface(rig.pipe, compressed.get(), util_surface_template(c.format, c.level)));
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->width, c.width) << format_name(c.format) << " level " << c.level;
    EXPECT_EQ(surface->height, c.height) << format_name(c.format) << " level " << c.level;
  }
}

// Tiles count from the corner of the mapped box and are clipped to it, an RGBA tile keeps its full width as pitch,
// and raw blocks go both ways unconverted.
TEST(tiles, stay_inside_the_mapped_box) {
  driver_rig rig(spanpipe_create_screen);
  constexpr unsigned size = 4, tile_width = 3;
  const ref<pipe_resource> texture = rig.texture(PIPE_FORMAT_R8G8B8A8_UNORM, size, size);
  rig.write(*texture, std::array<uint32_t, size * size>{}.data());
  std::array<color_union, tile_width * tile_width> colors{};
  for (unsigned i = 0; i < colors.size(); ++i) {
    colors[i].f[0] = float(i + 1) / 255;
    colors[i].f[3] = 1;
  }
  {
    const scoped_mapping map(*rig.pipe, *texture, 0, PIPE_MAP_READ_WRITE, box_2d(1, 1, 3, 3));
    ASSERT_TRUE(map);
    tile_write_rgba(map.transfer(), map.data(), {1, 1, tile_width, tile_width}, texture->format, colors.data());
    const uint32_t red = 0xff;
    tile_write_raw(map.transfer(), map.data(), {0, 0, 1, 1}, &red, 0);
    tile_write_raw(map.transfer(), map.data(), {3, 0, 1, 1}, &red, 0);  // outside the box
  }
  const std::vector<vec4> read = rig.read(*texture);
  for (unsigned y = 0; y < size; ++y)
    for (unsigned x = 0; x < size; ++x) {
      float expected = 0;
      if (x == 1 && y == 1) expected = 1;
      if (x >= 2 && y >= 2) expected = colors[(y - 2) * tile_width + x - 2].f[0];
      EXPECT_FLOAT_EQ(read[y * size + x][0], expected) << x << ", " << y;
    }

  const scoped_mapping map(*rig.pipe, *texture, 0, PIPE_MAP_READ, box_2d(1, 1, 3, 3));
  ASSERT_TRUE(map);
  std::array<uint32_t, 4> raw{};
  tile_read_raw(map.transfer(), map.data(), {1, 1, 2, 2}, raw.data(), 0);
  EXPECT_EQ(raw, (std::array<uint32_t, 4>{0xff000001u, 0xff000002u, 0xff000004u, 0xff000005u}));

  // Cut to the box's last two rows and columns, the rows still lie the requested width apart.
  std::array<color_union, tile_width * tile_width> back{};
  tile_read_rgba(map.transfer(), map.data(), {1, 1, tile_width, tile_width}, texture->format, back.data());
  for (unsigned y = 0; y < tile_width; ++y)
    for (unsigned x = 0; x < tile_width; ++x) {
      const float expected = x < 2 && y < 2 ? colors[y * tile_width + x].f[0] : 0;
      EXPECT_FLOAT_EQ(back[y * tile_width + x].f[0], expected) << x << ", " << y;
    }
}

// Depth reads as a float and stencil as an integer in all four values, whichever end of the word each lies at and
// whether the resource's format or a stencil-only view of it names them; RGBA is never written into depth or stencil.
TEST(tiles, read_depth_and_stencil_as_values) {
  struct tile_case {
    pipe_format stored, read;
    uint64_t raw;  // one texel, in the stored format
    float depth;   // when the read format has depth
    uint32_t stencil;
  };
  constexpr tile_case cases[] = {
      {PIPE_FORMAT_Z16_UNORM, PIPE_FORMAT_Z16_UNORM, 0xffff, 1.0f, 0},
      {PIPE_FORMAT_Z32_FLOAT, PIPE_FORMAT_Z32_FLOAT, 0x3e800000, 0.25f, 0},
      {PIPE_FORMAT_Z24X8_UNORM, PIPE_FORMAT_Z24X8_UNORM, 0xabffffff, 1.0f, 0},
      {PIPE_FORMAT_Z24_UNORM_S8_UINT, PIPE_FORMAT_Z24_UNORM_S8_UINT, 0x12ffffff, 1.0f, 0},
      {PIPE_FORMAT_Z24_UNORM_S8_UINT, PIPE_FORMAT_X24S8_UINT, 0x12ffffff, 0, 0x12},
      {PIPE_FORMAT_S8_UINT_Z24_UNORM, PIPE_FORMAT_S8_UINT_Z24_UNORM, 0xffffff34, 1.0f, 0},
      {PIPE_FORMAT_S8_UINT_Z24_UNORM, PIPE_FORMAT_S8X24_UINT, 0xffffff34, 0, 0x34},
      {PIPE_FORMAT_S8_UINT, PIPE_FORMAT_S8_UINT, 0x56, 0, 0x56},
      {PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, 0x78'3f000000, 0.5f, 0},
      {PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, PIPE_FORMAT_X32_S8X24_UINT, 0x78'3f000000, 0, 0x78},
  };
  driver_rig rig(spanpipe_create_screen);
  for (const tile_case& c : cases) {
    const ref<pipe_resource> texture = rig.texture(c.stored, 1, 1);
    ASSERT_TRUE(texture) << format_name(c.stored);
    const scoped_mapping map(*rig.pipe, *texture, 0, PIPE_MAP_READ_WRITE, box_2d(0, 0, 1, 1));
    ASSERT_TRUE(map);
    tile_write_raw(map.transfer(), map.data(), {0, 0, 1, 1}, &c.raw, 0);
    const color_union white = {.f = {1, 1, 1, 1}};
    tile_write_rgba(map.transfer(), map.data(), {0, 0, 1, 1}, c.read, &white);

    color_union read;
    tile_read_rgba(map.transfer(), map.data(), {0, 0, 1, 1}, c.read, &read);
    for (unsigned channel = 0; channel < 4; ++channel) {
      if (format_has_depth(c.read))
        EXPECT_FLOAT_EQ(read.f[channel], c.depth) << format_name(c.read);
      else
        EXPECT_EQ(read.ui[channel], c.stencil) << format_name(c.read);
    }
  }
}

TEST(blitter, leaves_no_reference_behind) {
  driver_rig rig(spanpipe_create_screen);
  const ref<pipe_resource> source = rig.texture(PIPE_FORMAT_R8G8B8A8_UNORM, 8, 8, 2),
                           destination = rig.texture(PIPE_FORMAT_R32G32B32A32_FLOAT, 4, 4, 2);
  const auto whole = [](const ref<pipe_resource>& texture) {
    return pipe_blit_region{texture, 0, util_level_box(*texture, 0), texture->format};
  };
  rig.pipe->flush(rig.pipe, nullptr, 0);
  const int color_references = rig.color->reference.count();
  for (const pipe_tex_filter filter : {PIPE_TEX_FILTER_NEAREST, PIPE_TEX_FILTER_LINEAR})
    rig.pipe->blit(rig.pipe,
                   {.dst = whole(destination), .src = whole(source), .mask = PIPE_MASK_RGBA, .filter = filter});
  rig.pipe->flush(rig.pipe, nullptr, 0);
  EXPECT_EQ(source->reference.count(), 1);
  EXPECT_EQ(destination->reference.count(), 1);
  EXPECT_EQ(rig.color->reference.count(), color_references);
}

}  // namespace
}  // namespace brelind
