/*
 * Checks what a lanepipe screen promises before and around drawing: the formats and shader limits
 * it reports, the environment settings it obeys, how it lays out images in memory, and how it
 * hands out, shares and binds raw memory. Most tests build a driver_rig on lanepipe_create_screen
 * and call the screen's function pointers directly; a few make the screen by hand because they
 * need their own window system or a fresh process. Tests of settings read at creation set the
 * environment first and then make a new screen for each value. The memory tests also look into the
 * driver's own records, through lanepipe_resource_of and lanepipe_memory, for state that the pipe
 * interface does not report.
 */
#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>

#include "drivers/lanepipe/codegen/jit_records.h"
#include "drivers/lanepipe/lanepipe.h"
#include "drivers/lanepipe/resource/resource.h"
#include "drivers/lanepipe/screen.h"
#include "pipe/auxiliary/mapping.h"
#include "pipe/brelvm/core/jit_records.h"
#include "support/driver_suite/suite.h"
#include "support/main/scoped_environment.h"
#include "support/main/temporary_folder.h"
#include "support/pipe/no_window_system.h"
#include "util/cache/disk_cache.h"
#include "util/os/os_file.h"

namespace brelind {

// Stands outside the unnamed namespace, so it has external linkage and can be called from other
// translation units; the tests below pass lanepipe_create_screen themselves.
pipe_screen* create_tested_screen(soft_winsys& winsys) { return lanepipe_create_screen(winsys); }

namespace {

TEST(screen, formats_are_offered_for_the_uses_that_work) {
  const driver_rig rig(lanepipe_create_screen);
  // One count is passed for both sample arguments, so these checks never ask about a format whose
  // two counts differ.
  const auto offers = [&](pipe_format format, uint32_t bind, unsigned samples = 0) {
    return rig.screen->is_format_supported(rig.screen, format, PIPE_TEXTURE_2D, samples, samples, bind);
  };
  EXPECT_TRUE(offers(PIPE_FORMAT_R32G32B32_FLOAT, PIPE_BIND_RENDER_TARGET, 4));
  EXPECT_FALSE(offers(PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_BIND_RENDER_TARGET, 2));
  EXPECT_FALSE(offers(PIPE_FORMAT_R8G8B8_UNORM, PIPE_BIND_RENDER_TARGET));
  EXPECT_FALSE(offers(PIPE_FORMAT_Z16_UNORM, PIPE_BIND_RENDER_TARGET));
  // Each supported format adds one, since the bool converts to 0 or 1. The total is pinned, so
  // adding or dropping a shader image format in the driver means changing the 41 here too.
  int image_formats = 0;
  for (unsigned format = PIPE_FORMAT_NONE + 1; format < PIPE_FORMAT_COUNT; ++format)
    image_formats += offers(pipe_format(format), PIPE_BIND_SHADER_IMAGE);
  EXPECT_EQ(image_formats, 41);
  // 16384 x 16384 texels of 16 bytes are 4 GiB, above the 2 GiB limit that the layout test below
  // checks, so no texture may come back.
  EXPECT_FALSE(rig.texture(PIPE_FORMAT_R32G32B32A32_FLOAT, 16384, 16384));
}

// The code generator's switches are read as the screen is made, so that BRELVM_DEBUG=help answers where no shader is
// ever compiled. They are read once a process, so the screen is made in a fresh one.
TEST(screen, reads_the_code_generators_switches_when_it_is_made) {
  // The threadsafe style starts the test program again for the child, instead of only forking. A
  // forked child would inherit switches that an earlier test's screen had already read, and
  // setting BRELVM_DEBUG would then change nothing.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement has to end the process itself, because a death test fails if its body returns;
  // _Exit does so without running static destructors. The pattern is matched against stderr: any
  // number of lines may stand between the heading and the entry for ir, whose value is 2 after any
  // number of leading zeros.
  EXPECT_EXIT(
      {
        scoped_environment environment;
        environment.set("BRELVM_DEBUG", "help");
        const std::unique_ptr<soft_winsys> winsys = create_no_window_system();
        pipe_screen* screen = lanepipe_create_screen(*winsys);
        screen->destroy(screen);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "help for BRELVM_DEBUG:\n(.|\n)*\\| +ir \\[0x0+2\\]");
}

// Shows only some formats, and makes no targets.
struct choosy_winsys : soft_winsys {
  bool is_displaytarget_format_supported(uint32_t bind, pipe_format format) const override {
    asked_bindings = bind;
    return format == PIPE_FORMAT_B8G8R8A8_UNORM;
  }
  std::unique_ptr<display_target> create_target(pipe_format, uint32_t, uint32_t, uint32_t, const void*) override {
    return nullptr;
  }
  std::unique_ptr<display_target> import_target(const pipe_resource&, const winsys_handle&) override { return nullptr; }
  // Mutable because the format query that writes it is const. Each query overwrites it, so it
  // holds the bindings of the latest question only, and 0 until the first one.
  mutable uint32_t asked_bindings = 0;
};

// The screen is made on a reference to the local winsys, so it is destroyed by hand at the end,
// while the winsys still exists.
TEST(screen, a_display_target_needs_the_window_systems_format) {
  choosy_winsys winsys;
  pipe_screen* screen = lanepipe_create_screen(winsys);
  ASSERT_TRUE(screen);
  // R8G8B8A8 is refused only in the rows with PIPE_BIND_DISPLAY_TARGET, where the window system's
  // own answer counts. The same format passes as a plain render target and sampler view, and
  // PIPE_BIND_SHARED alone does not bring the window system in. The last flag is true in just the
  // rows that bind a display target.
  const window_binding_case cases[] = {
      {PIPE_FORMAT_B8G8R8A8_UNORM, PIPE_BIND_RENDER_TARGET | PIPE_BIND_DISPLAY_TARGET, true, true},
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_BIND_RENDER_TARGET | PIPE_BIND_DISPLAY_TARGET, false, true},
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_DISPLAY_TARGET, false, true},
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW, true, false},
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_SHARED, true, false},
  };
  expect_window_system_bindings(*screen, winsys.asked_bindings, cases);
  screen->destroy(screen);
}

TEST(screen, each_stage_offers_what_it_can_use) {
  const driver_rig rig(lanepipe_create_screen);
  // Takes the stage as an int so that values outside the enum can be asked about too, as the last
  // two checks do.
  const auto answer = [&](int stage, pipe_shader_cap cap) {
    return rig.screen->get_shader_param(rig.screen, gl_shader_stage(stage), cap);
  };
  // The rig is made before the loop and serves both settings, so DRAW_USE_LLVM has to be looked up
  // when a limit is asked for. Were it remembered from the screen's creation, one of the two
  // passes would fail.
  for (const auto [compiled_vertices, vertex_views] : {std::pair{"1", 128}, {"0", 0}}) {
    scoped_environment environment;
    environment.set("DRAW_USE_LLVM", compiled_vertices);
    SCOPED_TRACE(std::string("DRAW_USE_LLVM=") + compiled_vertices);
    for (int stage = VORL_SHADER_VERTEX; stage < int(VORL_SHADER_MESH_STAGES); ++stage)
      EXPECT_LE(answer(stage, PIPE_SHADER_CAP_MAX_CONST_BUFFERS), int(BRELVM_MAX_CONST_BUFFERS)) << "stage " << stage;
    // Interpreted vertex and geometry code is given no textures, images or storage buffers: the draw module's
    // interpreter reaches none of lanepipe's.
    for (const int stage : {VORL_SHADER_VERTEX, VORL_SHADER_GEOMETRY}) {
      SCOPED_TRACE(testing::Message() << "stage " << stage);
      EXPECT_EQ(answer(stage, PIPE_SHADER_CAP_MAX_SAMPLER_VIEWS), vertex_views);
      // vertex_views also serves as the switch for the other limits: 128 views go with 32 samplers
      // and the full buffer and image counts, and 0 views with 0 of everything.
      EXPECT_EQ(answer(stage, PIPE_SHADER_CAP_MAX_TEXTURE_SAMPLERS), vertex_views ? 32 : 0);
      EXPECT_EQ(answer(stage, PIPE_SHADER_CAP_MAX_SHADER_BUFFERS), vertex_views ? int(PIPE_MAX_SHADER_BUFFERS) : 0);
      EXPECT_EQ(answer(stage, PIPE_SHADER_CAP_MAX_SHADER_IMAGES), vertex_views ? int(PIPE_MAX_SHADER_IMAGES) : 0);
    }
  }
  // Task and mesh shaders are compiled as fragment and compute shaders are.
  for (int cap = 0; cap <= PIPE_SHADER_CAP_MAX_HW_ATOMIC_COUNTER_BUFFERS; ++cap)
    for (const int stage : {VORL_SHADER_TASK, VORL_SHADER_MESH})
      EXPECT_EQ(answer(stage, pipe_shader_cap(cap)), answer(VORL_SHADER_FRAGMENT, pipe_shader_cap(cap)))
          << "stage " << stage << ", cap " << cap;
  // The loop above only compares stages with each other and would pass if all of them answered 0,
  // so one limit is pinned to a number.
  EXPECT_EQ(answer(VORL_SHADER_MESH, PIPE_SHADER_CAP_MAX_SHADER_IMAGES), 64);
  // The value just past the last stage, and -1 below the first, must answer 0 even for a
  // capability as basic as integers.
  EXPECT_EQ(answer(VORL_SHADER_MESH_STAGES, PIPE_SHADER_CAP_INTEGERS), 0);
  EXPECT_EQ(answer(-1, PIPE_SHADER_CAP_INTEGERS), 0);
}

// GL reports where fragment code puts the samples, and only for the counts offered.
TEST(screen, sample_positions_are_reported_for_four_samples_only) {
  const driver_rig rig(lanepipe_create_screen);
  // No position within a pixel is negative, so -1 surviving the call shows that nothing was
  // written.
  constexpr float untouched[2] = {-1, -1};
  for (const unsigned count : {0u, 1u, 2u, 4u, 8u})
    for (unsigned index = 0; index < std::max(count, 1u); ++index) {
      float position[2] = {untouched[0], untouched[1]};
      rig.pipe->get_sample_position(rig.pipe, count, index, position);
      // Only the count equal to LP_MAX_SAMPLES expects the table that fragment code uses. The
      // values are compared exactly, so the reported position must be the table's own and not a
      // recomputed one.
      const float* wanted = count == LP_MAX_SAMPLES ? lp_sample_positions[index] : untouched;
      EXPECT_EQ(position[0], wanted[0]) << count << " samples, sample " << index;
      EXPECT_EQ(position[1], wanted[1]) << count << " samples, sample " << index;
    }
}

// At most 32, which a negative setting also gives; 0 draws on the calling thread.
TEST(screen, the_thread_count_is_taken_from_the_environment_within_its_limit) {
  for (const auto [setting, threads] : {std::pair{"0", 0u}, {"4", 4u}, {"100", 32u}, {"-1", 32u}}) {
    scoped_environment environment;
    environment.set("LP_NUM_THREADS", setting);
    // Made after the variable is set, and destroyed before the environment is restored, because
    // locals go in reverse order.
    driver_rig rig(lanepipe_create_screen);
    EXPECT_EQ(lanepipe_screen_of(rig.screen).workers->thread_count(), threads) << "LP_NUM_THREADS=" << setting;
    // A fill read back shows that the workers really draw at each count, including 0, where there
    // is no worker to hand the work to.
    rig.fill({0, 1, 0, 1});
    EXPECT_TRUE(is_near(rig.pixel(15, 15), {0, 1, 0, 1})) << "LP_NUM_THREADS=" << setting;
  }
}

// Code built with other performance switches must not be found, so they are part of the cache's identity.
TEST(screen, the_code_cache_is_kept_apart_for_other_switches) {
  // Declared first so that it outlives the environment and every rig whose cache writes into it.
  const temporary_folder folder;
  scoped_environment environment;
  environment.set("VORL_SHADER_CACHE_DIR", folder.path().c_str());
  environment.set("VORL_SHADER_CACHE_DISABLE", "false");
  constexpr uint8_t code_key[] = {1, 2, 3};
  std::set<disk_cache_key> keys;
  for (const char* switches : {"", "no_mipmap", "no_blend"}) {
    environment.set("LP_PERF", switches);
    const driver_rig rig(lanepipe_create_screen);
    disk_cache* cache = rig.screen->get_disk_shader_cache(rig.screen);
    ASSERT_TRUE(cache) << switches;
    // The code key is the same in each pass, so the results can differ only through the cache's
    // identity. The set drops duplicates: if one of the switches were left out of the identity,
    // fewer than three keys would remain.
    keys.insert(disk_cache_compute_key(*cache, code_key));
  }
  EXPECT_EQ(keys.size(), 3u);
}

// Rows of uncompressed levels are padded to four pixels and to cache lines, and columns to four pixels except in
// one-dimensional images; each level starts on a cache line, and each sample has its own chain of levels.
TEST(memory, levels_layers_and_samples_are_laid_out_linearly) {
  const driver_rig rig(lanepipe_create_screen);
  pipe_screen* screen = rig.screen;
  const struct {
    const char* name;
    pipe_resource templ;
    uint32_t row_stride, layer_stride;  // of level 0
    // Both follow from the strides. For 16x8 RGBA, level 0 takes 8 rows of 64 bytes, so level 1
    // starts at 512; its 8x4 texels need 32 bytes a row, padded to 64, and 4 rows add 256, which
    // gives 768. The 8x8 DXT1 image has 2 rows of two 8-byte blocks, 32 bytes, and only its total
    // is rounded up to 64. A buffer gets 48 bytes beyond its width unless
    // PIPE_RESOURCE_FLAG_NO_OVERALLOCATION is set.
    uint64_t last_level_offset, size;
  } cases[] = {
      {"4x4 RGBA",
       {.target = PIPE_TEXTURE_2D, .format = PIPE_FORMAT_R8G8B8A8_UNORM, .width0 = 4, .height0 = 4},
       64,
       256,
       0,
       256},
      {"1x1 R8",
       {.target = PIPE_TEXTURE_2D, .format = PIPE_FORMAT_R8_UNORM, .width0 = 1, .height0 = 1},
       64,
       256,
       0,
       256},
      {"16x8 RGBA, two levels",
       {.target = PIPE_TEXTURE_2D, .format = PIPE_FORMAT_R8G8B8A8_UNORM, .width0 = 16, .height0 = 8, .last_level = 1},
       64,
       512,
       512,
       768},
      {"cube",
       {.target = PIPE_TEXTURE_CUBE,
        .format = PIPE_FORMAT_R8G8B8A8_UNORM,
        .width0 = 4,
        .height0 = 4,
        .array_size = 6,
        .last_level = 1},
       64,
       256,
       1536,
       1536 + 6 * 256},
      {"4x4x4 volume",
       {.target = PIPE_TEXTURE_3D,
        .format = PIPE_FORMAT_R8G8B8A8_UNORM,
        .width0 = 4,
        .height0 = 4,
        .depth0 = 4,
        .last_level = 1},
       64,
       256,
       1024,
       1024 + 2 * 256},
      {"1-D array",
       {.target = PIPE_TEXTURE_1D_ARRAY, .format = PIPE_FORMAT_R8_UNORM, .width0 = 4, .height0 = 1, .array_size = 3},
       64,
       64,
       0,
       192},
      {"8x8 DXT1",
       {.target = PIPE_TEXTURE_2D, .format = PIPE_FORMAT_DXT1_RGBA, .width0 = 8, .height0 = 8},
       16,
       32,
       0,
       64},
      {"4 samples",
       {.target = PIPE_TEXTURE_2D, .format = PIPE_FORMAT_R8G8B8A8_UNORM, .width0 = 4, .height0 = 4, .nr_samples = 4},
       64,
       256,
       0,
       1024},
      {"buffer", {.target = PIPE_BUFFER, .format = PIPE_FORMAT_R8_UNORM, .width0 = 100, .height0 = 1}, 100, 0, 0, 148},
      {"buffer without padding",
       {.target = PIPE_BUFFER,
        .format = PIPE_FORMAT_R8_UNORM,
        .width0 = 100,
        .height0 = 1,
        .flags = PIPE_RESOURCE_FLAG_NO_OVERALLOCATION},
       100,
       0,
       0,
       100},
  };
  // Copied, not referenced, because the template is completed below: the cases leave depth0 and
  // array_size at 0 where they do not matter, and a real template has at least 1 in each.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.templ.depth0 = std::max<uint16_t>(c.templ.depth0, 1);
    c.templ.array_size = std::max<uint16_t>(c.templ.array_size, 1);
    uint64_t size = 0;
    // The unbacked resource has no memory but reports the size it would need, while the layout is
    // then queried from one made with memory. Both come with a reference that adopt takes over, so
    // neither is released by hand.
    const auto unbacked = ref<pipe_resource>::adopt(screen->resource_create_unbacked(screen, c.templ, &size));
    ASSERT_TRUE(unbacked);
    EXPECT_EQ(size, c.size);
    const auto resource = ref<pipe_resource>::adopt(screen->resource_create(screen, c.templ));
    ASSERT_TRUE(resource);
    const auto param = [&](pipe_resource_param which, unsigned level, unsigned layer = 0) {
      // Starts with all bits set, so a query that returns true without writing its answer fails
      // the comparison.
      uint64_t value = ~0ull;
      EXPECT_TRUE(screen->resource_get_param(screen, nullptr, resource.get(), 0, layer, level, which, 0, &value));
      return value;
    };
    EXPECT_EQ(param(PIPE_RESOURCE_PARAM_STRIDE, 0), c.row_stride);
    EXPECT_EQ(param(PIPE_RESOURCE_PARAM_LAYER_STRIDE, 0), c.layer_stride);
    EXPECT_EQ(param(PIPE_RESOURCE_PARAM_OFFSET, c.templ.last_level), c.last_level_offset);
    // Layer 2 is asked for even where the image has one layer: the offset is plain arithmetic on
    // the layer stride, 512 for the cube and 0 for a buffer.
    EXPECT_EQ(param(PIPE_RESOURCE_PARAM_OFFSET, 0, 2), 2 * c.layer_stride);
    // The offset starts at 1 so that the expected 0 has to be written by the call.
    uint32_t stride = 0, offset = 1;
    screen->resource_get_info(screen, resource.get(), &stride, &offset);
    EXPECT_EQ(stride, c.row_stride);
    EXPECT_EQ(offset, 0u);
  }

  // Only linear images are made, and none of more than 2 GiB.
  const pipe_resource large = {.target = PIPE_TEXTURE_2D_ARRAY,
                               .format = PIPE_FORMAT_R32G32B32A32_FLOAT,
                               .width0 = 4096,
                               .height0 = 4096,
                               .depth0 = 1,
                               .array_size = 9};
  // One layer is 4096 x 4096 x 16 bytes, 256 MiB. Eight layers would be exactly 2 GiB, so the
  // ninth takes the image over the limit; the query and the creation must agree on that.
  EXPECT_FALSE(screen->can_create_resource(screen, large));
  EXPECT_FALSE(screen->resource_create(screen, large));
  const pipe_resource small = {.target = PIPE_TEXTURE_2D,
                               .format = PIPE_FORMAT_R8_UNORM,
                               .width0 = 4,
                               .height0 = 4,
                               .depth0 = 1,
                               .array_size = 1};
  EXPECT_TRUE(screen->can_create_resource(screen, small));
  // A list is accepted if the linear modifier stands anywhere in it, here second; a list without
  // it gives no resource.
  const uint64_t tiled[] = {PIPE_MODIFIER_INVALID, 1}, linear[] = {1, PIPE_MODIFIER_LINEAR};
  EXPECT_FALSE(screen->resource_create_with_modifiers(screen, small, tiled));
  const auto made = ref<pipe_resource>::adopt(screen->resource_create_with_modifiers(screen, small, linear));
  EXPECT_TRUE(made);
  // With no room for results the call only counts the modifiers. Given room for two it writes one,
  // and the second slot must keep its filler.
  EXPECT_EQ(screen->query_dmabuf_modifiers(screen, PIPE_FORMAT_R8G8B8A8_UNORM, {}, nullptr), 1u);
  uint64_t modifiers[2] = {~0ull, ~0ull};
  EXPECT_EQ(screen->query_dmabuf_modifiers(screen, PIPE_FORMAT_R8G8B8A8_UNORM, modifiers, nullptr), 1u);
  EXPECT_EQ(modifiers[0], PIPE_MODIFIER_LINEAR);
  EXPECT_EQ(modifiers[1], ~0ull);
  EXPECT_TRUE(screen->is_dmabuf_modifier_supported(screen, PIPE_MODIFIER_LINEAR, PIPE_FORMAT_R8G8B8A8_UNORM, nullptr));
  EXPECT_FALSE(screen->is_dmabuf_modifier_supported(screen, 1, PIPE_FORMAT_R8G8B8A8_UNORM, nullptr));
  EXPECT_EQ(screen->get_dmabuf_modifier_planes(screen, PIPE_MODIFIER_LINEAR, PIPE_FORMAT_R8G8B8A8_UNORM), 1u);
  EXPECT_EQ(screen->get_dmabuf_modifier_planes(screen, 1, PIPE_FORMAT_R8G8B8A8_UNORM), 0u);
}

TEST(memory, a_resource_lies_at_its_offset_in_an_imported_object) {
  const driver_rig rig(lanepipe_create_screen);
  pipe_screen* screen = rig.screen;
  int fd = -1;
  pipe_memory_allocation* memory = screen->allocate_memory_fd(screen, 4096, &fd, false);
  // Closes the exported descriptor when the test ends, also when an assertion leaves it early; the
  // screen's calls below only borrow its number.
  const unique_fd owned(fd);
  ASSERT_TRUE(memory);
  // Written 256 bytes in, the offset at which the buffer is placed later, so the text turns up at
  // the buffer's first byte only if that offset is applied.
  std::strcpy(static_cast<char*>(screen->map_memory(screen, memory)) + 256, "shared");
  // Memory objects are made only from descriptors of this driver's own memory files.
  const unique_fd foreign = anonymous_file_create(4096, "foreign");
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(
      screen->memobj_create_from_handle(screen, {.type = WINSYS_HANDLE_TYPE_KMS, .handle = uint32_t(fd)}, false));
  EXPECT_FALSE(screen->memobj_create_from_handle(
      screen, {.type = WINSYS_HANDLE_TYPE_FD, .handle = uint32_t(foreign.get())}, false));
  pipe_memory_object* object =
      screen->memobj_create_from_handle(screen, {.type = WINSYS_HANDLE_TYPE_FD, .handle = uint32_t(fd)}, false);
  ASSERT_TRUE(object);

  const pipe_resource templ = {.target = PIPE_BUFFER, .format = PIPE_FORMAT_R8_UNORM, .width0 = 1024};
  // An offset of 1 MiB lies far past the 4096-byte object and is refused. At 256 the 1024-byte
  // buffer ends at 1280 and fits.
  EXPECT_FALSE(screen->resource_from_memobj(screen, templ, object, 1 << 20));
  const auto buffer = ref<pipe_resource>::adopt(screen->resource_from_memobj(screen, templ, object, 256));
  // The object and the allocation are both released before the buffer is read, so the buffer must
  // itself keep the memory alive.
  screen->memobj_destroy(screen, object);
  screen->free_memory_fd(screen, memory);
  // The mapping is a temporary that lasts until the comparison is done. Its 8 bytes hold the six
  // letters and their terminator.
  EXPECT_STREQ(reinterpret_cast<char*>(scoped_mapping(*rig.pipe, *buffer, 0, PIPE_MAP_READ, box_1d(0, 8)).data()),
               "shared");
}

TEST(memory, a_sparse_texture_loses_the_texels_of_an_unbound_tile) {
  const driver_rig rig(lanepipe_create_screen);
  pipe_screen* screen = rig.screen;
  constexpr unsigned tile_bytes = 64 * 1024;
  uint64_t size = 0;
  const auto texture = ref<pipe_resource>::adopt(screen->resource_create_unbacked(screen,
                                                                                  {.target = PIPE_TEXTURE_2D,
                                                                                   .format = PIPE_FORMAT_R32_FLOAT,
                                                                                   .width0 = 256,
                                                                                   .height0 = 128,
                                                                                   .depth0 = 1,
                                                                                   .array_size = 1,
                                                                                   .flags = PIPE_RESOURCE_FLAG_SPARSE},
                                                                                  &size));
  // 256 x 128 texels of 4 bytes are 128 KiB, two tiles. A tile covers 128 x 128 texels, so columns
  // 0 to 127 belong to tile 0 and columns 128 to 255 to tile 1.
  ASSERT_EQ(size, 2 * tile_bytes);
  pipe_memory_allocation* memory = screen->allocate_memory(screen, size);
  ASSERT_TRUE(screen->resource_bind_backing(screen, texture.get(), memory, 0, size, 0));
  rig.write(*texture, std::vector(256 * 128, 1.0f).data());
  // A null allocation takes the memory away from the range, here the second tile.
  ASSERT_TRUE(screen->resource_bind_backing(screen, texture.get(), nullptr, 0, tile_bytes, tile_bytes));
  const std::vector<vec4> texels = rig.read(*texture);
  // These two texels are neighbours in row 100 on either side of the tile border: column 127 keeps
  // its 1, and column 128, now without memory, reads as 0.
  EXPECT_EQ(texels[100 * 256 + 127][0], 1);
  EXPECT_EQ(texels[100 * 256 + 128][0], 0);
  // Each tile has a bit that says whether it has memory.
  const std::vector<uint32_t>& residency = lanepipe_resource_of(texture.get()).residency;
  ASSERT_EQ(residency.size(), 1u);
  EXPECT_EQ(residency[0], 0b01u);
  // Binds the same part of the allocation as at first, which is why the old texels come back
  // without another write.
  ASSERT_TRUE(screen->resource_bind_backing(screen, texture.get(), memory, tile_bytes, tile_bytes, tile_bytes));
  EXPECT_EQ(residency[0], 0b11u);
  EXPECT_EQ(rig.read(*texture)[100 * 256 + 128][0], 1);  // the tile's memory kept its texels
  // The range would start at the texture's end, where there is no third tile, so the binding is
  // refused.
  EXPECT_FALSE(screen->resource_bind_backing(screen, texture.get(), memory, 0, tile_bytes, 2 * tile_bytes));
  screen->free_memory(screen, memory);
}

// Raw memory is whole pages of one file of the screen's, which grows to hold them; a freed range is taken again first.
TEST(memory, allocations_are_pages_of_one_file_and_freed_pages_are_taken_again) {
  const driver_rig rig(lanepipe_create_screen);
  pipe_screen* screen = rig.screen;
  const uint64_t page = lanepipe_page_size();
  // The cast reaches the driver's own fields, the file, offset and size, which the pipe interface
  // keeps hidden.
  const auto allocate = [&](uint64_t size) {
    return static_cast<lanepipe_memory*>(screen->allocate_memory(screen, size));
  };
  // Sizes are rounded up to whole pages: 1 byte takes one page, and one byte more than two pages
  // takes three.
  lanepipe_memory *first = allocate(1), *second = allocate(2 * page + 1);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size, page);
  EXPECT_EQ(second->size, 3 * page);
  EXPECT_EQ(first->file, second->file);
  for (const lanepipe_memory* memory : {first, second}) {
    // The file's first page is never part of an allocation here, so a range's offset is at least
    // one page.
    EXPECT_GE(memory->file_offset, page);
    EXPECT_EQ(memory->file_offset % page, 0u);
    // Seeking to the end gives the file's length, which must reach past the range: touching a
    // mapped page beyond the end of its file raises SIGBUS.
    EXPECT_GE(uint64_t(lseek(memory->file, 0, SEEK_END)), memory->file_offset + memory->size);
  }
  // The ranges must not overlap, but either may come first.
  EXPECT_TRUE(first->file_offset + first->size <= second->file_offset ||
              second->file_offset + second->size <= first->file_offset);

  // What is written through a mapping is in the file, at the range's offset.
  auto* mapped = static_cast<char*>(screen->map_memory(screen, second));
  ASSERT_TRUE(mapped);
  // Mapping an allocation again gives the same address and no second view.
  EXPECT_EQ(screen->map_memory(screen, second), mapped);
  std::strcpy(mapped + page, "paged");
  char read_back[8] = {};
  // Reads through the descriptor instead of the mapping, so it finds the text only if the mapping
  // is shared with the file. Writing one page in also checks that offsets count from the start of
  // the range.
  ASSERT_EQ(pread(second->file, read_back, sizeof read_back, off_t(second->file_offset + page)),
            ssize_t{sizeof read_back});
  EXPECT_STREQ(read_back, "paged");

  // Saved now because the record must not be read once it is freed.
  const uint64_t freed = first->file_offset;
  screen->free_memory(screen, first);
  // Asks for exactly the size that was freed, so the range fits without the file growing.
  lanepipe_memory* again = allocate(page);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->file_offset, freed);
  screen->free_memory(screen, again);
  screen->free_memory(screen, second);
}

}  // namespace
}  // namespace brelind
