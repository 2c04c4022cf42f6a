/*
 * Checks what a zarn screen reports about itself when the Vulkan device behind it is a fake whose
 * features, limits, extensions and memory the test picks. A case edits a copy of the capable fake
 * device and hands it to make, which puts it in the global fake Vulkan state and creates the
 * screen; caps, query results and hooks are then compared with values worked out by hand. The
 * device and the instance extensions must be set before make, because creation reads them. A case
 * that needs several screens destroys one and clears the pointer before making the next, and a
 * screen still held at the end goes to TearDown, which expects that no Vulkan object is left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/formats.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/shader/shader.h"
#include "drivers/zarn/zarn.h"
#include "pipe/interface/flags.h"
#include "support/fake_vulkan/fake_vulkan.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

constexpr uint64_t mib = uint64_t(1) << 20;
// Both constants are 64-bit, so that 4 * gib stays 4294967296 instead of wrapping to 0 in 32 bits.
constexpr uint64_t gib = uint64_t(1) << 30;

// A screen on a device that the case has shaped.
class zarn_fake_caps : public testing::Test {
 protected:
  void SetUp() override {
    fake_vulkan() = {};
    // The options are read before the flags are set below: the other way round, the environment
    // could replace the flags that the tests rely on.
    zarn_read_debug_options();
    zarn_debug = ZARN_DEBUG_QUIET;
  }
  // Destroys a screen that the case still holds. Loops that destroy their own set the pointer to
  // null, without which this would destroy it a second time. The count comes last, as a live
  // screen holds Vulkan objects.
  void TearDown() override {
    if (screen) screen->destroy(screen);
    EXPECT_EQ(fake_vulkan().live_objects(), 0);
  }
  // Replaces the device list with this one device and overwrites the screen pointer, so a case
  // that calls it again must have destroyed the earlier screen.
  void make(const fake_device& device) {
    fake_vulkan().devices = {device};
    screen = zarn_screen_of(zarn_create_screen(nullptr, nullptr));
    ASSERT_NE(screen, nullptr);
  }
  int shader_param(gl_shader_stage stage, pipe_shader_cap cap) { return screen->get_shader_param(screen, stage, cap); }

  zarn_screen* screen = nullptr;
};

// A stage that the device cannot run reports 0 instructions, and a vertex shader always reports
// some. Tessellation needs more than its feature bit: the second row sets the bit without
// VK_KHR_maintenance2 and still expects 0 for both tessellation stages.
TEST_F(zarn_fake_caps, stages_without_their_features_have_no_instructions) {
  struct stage_case {
    bool tessellation, geometry;
    const char* extension;
  };
  for (const stage_case& c : {stage_case{false, false, nullptr}, stage_case{true, false, nullptr},
                              stage_case{true, true, "VK_KHR_maintenance2"}}) {
    SCOPED_TRACE(testing::Message() << c.tessellation << c.geometry);
    fake_device device = fake_capable_device();
    device.features.tessellationShader = c.tessellation;
    device.features.geometryShader = c.geometry;
    if (c.extension) device.extensions.push_back(c.extension);
    make(device);
    const bool tess = c.tessellation && c.extension;
    EXPECT_EQ(shader_param(VORL_SHADER_TESS_CTRL, PIPE_SHADER_CAP_MAX_INSTRUCTIONS) != 0, tess);
    EXPECT_EQ(shader_param(VORL_SHADER_TESS_EVAL, PIPE_SHADER_CAP_MAX_INSTRUCTIONS) != 0, tess);
    EXPECT_EQ(shader_param(VORL_SHADER_GEOMETRY, PIPE_SHADER_CAP_MAX_INSTRUCTIONS) != 0, c.geometry);
    EXPECT_NE(shader_param(VORL_SHADER_VERTEX, PIPE_SHADER_CAP_MAX_INSTRUCTIONS), 0);
    // No geometry shader of zarn's own draws quads: they are converted before the draw.
    EXPECT_EQ((screen->caps.supported_prim_modes >> VORL_PRIM_QUADS) & 1, 0u);
    // Line loops must be missing from the mask on every row, with geometry shaders or without.
    EXPECT_EQ(screen->caps.supported_prim_modes & (1u << VORL_PRIM_LINE_LOOP), 0u);
    screen->destroy(screen);
    screen = nullptr;
  }
}

// The size is limited by the heap as well as by maxUniformBufferRange. With 256 MiB of heap and
// the largest range, the heap decides: 256 * 1048576 = 268435456. With 4 GiB of heap and a range
// of 65536, the range decides.
TEST_F(zarn_fake_caps, the_first_constant_buffer_is_bounded_by_the_smallest_heap) {
  struct heap_case {
    uint64_t heap;
    uint32_t range;
    // An int, as get_shader_param returns one. The second row's INT32_MIN has the bits 0x80000000,
    // which read as unsigned are 2147483648, or 2 GiB.
    int expected;
  };
  for (const heap_case& c : {heap_case{256 * mib, 0xFFFFFFFF, 268435456}, heap_case{4 * gib, 0xFFFFFFFF, INT32_MIN},
                             heap_case{4 * gib, 65536, 65536}}) {
    fake_device device = fake_capable_device();
    device.heap_size = c.heap;
    device.limits.maxUniformBufferRange = c.range;
    make(device);
    EXPECT_EQ(shader_param(VORL_SHADER_FRAGMENT, PIPE_SHADER_CAP_MAX_CONST_BUFFER0_SIZE), c.expected) << c.heap;
    screen->destroy(screen);
    screen = nullptr;
  }
}

// GL gives textures, renderbuffers, framebuffers and viewports one size, and every image that zarn makes of a
// renderable format is an attachment: the size is the least of the device's image, framebuffer and viewport sizes.
TEST_F(zarn_fake_caps, texture_sizes_are_within_what_the_device_renders_to) {
  // The seven values after the name go into the device limits, and the last three are the caps
  // expected from them. Levels count the mip chain down to 1, log2(size) + 1: 16384 is 2^14 and
  // gives 15, 2048 is 2^11 and gives 12.
  struct row {
    const char* what;
    uint32_t image, cube, volume, framebuffer_width, framebuffer_height, viewport_width, viewport_height;
    uint32_t size, cube_levels, volume_levels;
  };
  // The other rows lower one kind of limit at a time, so that a bound left out of the minimum
  // shows up in its own row. "narrower viewports" also raises the volume limit to 16384: its 14
  // levels stand for 8192, which shows that volumes are held to the viewport size too.
  const row rows[] = {
      {"all alike", 16384, 16384, 2048, 16384, 16384, 16384, 16384, 16384, 15, 12},
      {"narrower framebuffers", 16384, 16384, 2048, 8192, 16384, 16384, 16384, 8192, 14, 12},
      {"lower framebuffers", 16384, 16384, 2048, 16384, 8192, 16384, 16384, 8192, 14, 12},
      {"narrower viewports", 16384, 16384, 16384, 16384, 16384, 8192, 16384, 8192, 14, 14},
      {"lower viewports", 16384, 16384, 2048, 16384, 16384, 16384, 4096, 4096, 13, 12},
      {"smaller images", 4096, 4096, 256, 16384, 16384, 16384, 16384, 4096, 13, 9},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    fake_device device = fake_capable_device();
    VkPhysicalDeviceLimits& l = device.limits;
    // The 1D limit moves with the 2D one because it bounds max_texture_2d_size as well; left
    // alone, it could decide the result in place of the limit under test.
    l.maxImageDimension1D = l.maxImageDimension2D = r.image;
    l.maxImageDimensionCube = r.cube;
    l.maxImageDimension3D = r.volume;
    l.maxFramebufferWidth = r.framebuffer_width;
    l.maxFramebufferHeight = r.framebuffer_height;
    l.maxViewportDimensions[0] = r.viewport_width;
    l.maxViewportDimensions[1] = r.viewport_height;
    make(device);
    EXPECT_EQ(screen->caps.max_texture_2d_size, r.size);
    EXPECT_EQ(screen->caps.max_texture_cube_levels, r.cube_levels);
    EXPECT_EQ(screen->caps.max_texture_3d_levels, r.volume_levels);
    screen->destroy(screen);
    screen = nullptr;
  }
}

// Gives neighbouring limits different values, so that each expected cap shows which limit it came
// from and where the driver's own ceiling cuts in.
TEST_F(zarn_fake_caps, limits_follow_the_device) {
  fake_device device = fake_capable_device();
  VkPhysicalDeviceLimits& l = device.limits;
  // Lower than the 2D limit on purpose: max_texture_2d_size is expected to be this 8192, not
  // 16384.
  l.maxImageDimension1D = 8192;
  l.maxImageDimension2D = 16384;
  l.maxImageDimension3D = 2048;
  l.maxImageDimensionCube = 0;
  l.maxFramebufferWidth = l.maxFramebufferHeight = 16384;
  l.maxViewportDimensions[0] = l.maxViewportDimensions[1] = 16384;
  // At four components to an output, 64 make the 16 vertex outputs expected below; the expected
  // max_varyings is half of that, 8.
  l.maxVertexOutputComponents = 64;
  // Above the 32 inputs that a vertex shader may report, so the ceiling decides. The 500 fragment
  // components below do the same: 500 / 4 = 125 is cut to 64.
  l.maxVertexInputAttributes = 40;
  l.maxFragmentInputComponents = 500;
  // Samplers and sampled images share one cap, which takes the smaller limit: 16, not 100.
  l.maxPerStageDescriptorSamplers = 16;
  l.maxPerStageDescriptorSampledImages = 100;
  l.maxComputeSharedMemorySize = 32768;
  l.timestampPeriod = 1.5f;
  // Vertex shaders may not write storage buffers without this feature, so they report 0 of them
  // despite the limit of 50. Fragment shaders have their feature and compute shaders need none, so
  // both report 50 cut to 32.
  device.features.vertexPipelineStoresAndAtomics = VK_FALSE;
  device.features.fragmentStoresAndAtomics = VK_TRUE;
  l.maxPerStageDescriptorStorageBuffers = 50;
  make(device);
  const screen_caps& caps = screen->caps;
  EXPECT_EQ(caps.max_texture_2d_size, 8192u);
  EXPECT_EQ(caps.max_texture_3d_levels, 12u);
  EXPECT_EQ(caps.max_texture_cube_levels, 1u);  // a dimension of 0 counts as 1
  EXPECT_EQ(caps.max_varyings, 8u);
  // The period of 1.5 ns is reported as a whole number, 2.
  EXPECT_EQ(caps.timer_resolution, 2u);
  EXPECT_EQ(shader_param(VORL_SHADER_VERTEX, PIPE_SHADER_CAP_MAX_INPUTS), 32);
  EXPECT_EQ(shader_param(VORL_SHADER_FRAGMENT, PIPE_SHADER_CAP_MAX_INPUTS), 64);
  EXPECT_EQ(shader_param(VORL_SHADER_VERTEX, PIPE_SHADER_CAP_MAX_OUTPUTS), 16);
  EXPECT_EQ(shader_param(VORL_SHADER_FRAGMENT, PIPE_SHADER_CAP_MAX_TEXTURE_SAMPLERS), 16);
  EXPECT_EQ(shader_param(VORL_SHADER_VERTEX, PIPE_SHADER_CAP_MAX_SHADER_BUFFERS), 0);
  EXPECT_EQ(shader_param(VORL_SHADER_FRAGMENT, PIPE_SHADER_CAP_MAX_SHADER_BUFFERS), 32);
  EXPECT_EQ(shader_param(VORL_SHADER_COMPUTE, PIPE_SHADER_CAP_MAX_SHADER_BUFFERS), 32);
  EXPECT_EQ(shader_param(VORL_SHADER_VERTEX, PIPE_SHADER_CAP_SUPPORTED_IRS),
            1 << PIPE_SHADER_IR_TGSI | 1 << PIPE_SHADER_IR_NIR);
  // The state tracker lowers the fixed-function state that Vulkan pipelines lack.
  EXPECT_FALSE(caps.flatshade || caps.alpha_test || caps.two_sided_color || caps.gl_clamp);
  EXPECT_EQ(caps.max_clip_distances, 0u);
  EXPECT_EQ(caps.point_size, PIPE_POINT_SIZE_SHADER_ALWAYS);
  EXPECT_TRUE(caps.emulate_nonfixed_restart_index);
  EXPECT_EQ(caps.supported_restart_prim_modes, 0x2868u);

  uint64_t value = 0;
  // get_compute_param returns the size in bytes of its answer, here 8 for a uint64_t. With a null
  // destination it only reports the size, so a caller can ask before it allocates.
  EXPECT_EQ(screen->get_compute_param(screen, PIPE_SHADER_IR_NIR, PIPE_COMPUTE_CAP_MAX_LOCAL_SIZE, nullptr), 8);
  EXPECT_EQ(screen->get_compute_param(screen, PIPE_SHADER_IR_NIR, PIPE_COMPUTE_CAP_MAX_LOCAL_SIZE, &value), 8);
  EXPECT_EQ(value, 32768u);
  char target[8] = {};
  // Four bytes: the three letters and the terminating zero.
  EXPECT_EQ(screen->get_compute_param(screen, PIPE_SHADER_IR_NIR, PIPE_COMPUTE_CAP_IR_TARGET, target), 4);
  EXPECT_STREQ(target, "nir");
  // A size of 0 says that there is no answer for this parameter.
  EXPECT_EQ(screen->get_compute_param(screen, PIPE_SHADER_IR_NIR, PIPE_COMPUTE_CAP_MAX_CLOCK_FREQUENCY, &value), 0);
  // At 64 by 64 by 1 the answer is no for either value of the last argument. With that argument
  // true, one more row is enough to change it: 64 * 65 = 4160 against 64 * 64 = 4096.
  EXPECT_FALSE(screen->is_compute_copy_faster(screen, PIPE_FORMAT_NONE, PIPE_FORMAT_NONE, 64, 64, 1, false));
  EXPECT_FALSE(screen->is_compute_copy_faster(screen, PIPE_FORMAT_NONE, PIPE_FORMAT_NONE, 64, 64, 1, true));
  EXPECT_TRUE(screen->is_compute_copy_faster(screen, PIPE_FORMAT_NONE, PIPE_FORMAT_NONE, 64, 65, 1, true));
}

TEST_F(zarn_fake_caps, list_restart_adds_the_lists_to_the_restart_mask) {
  for (bool patches : {false, true}) {
    fake_device device = fake_capable_device();
    device.extensions.push_back("VK_EXT_primitive_topology_list_restart");
    // Sees a feature structure through its common header, so sType must be checked before the
    // cast. The callback is stored with the device, hence patches is captured by value.
    device.fill_features = [patches](VkBaseOutStructure& s) {
      if (s.sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRIMITIVE_TOPOLOGY_LIST_RESTART_FEATURES_EXT) {
        auto& f = reinterpret_cast<VkPhysicalDevicePrimitiveTopologyListRestartFeaturesEXT&>(s);
        f.primitiveTopologyListRestart = VK_TRUE;
        f.primitiveTopologyPatchListRestart = patches;
      }
    };
    make(device);
    // Without the extension the mask is 0x2868, as limits_follow_the_device expects. List restart
    // adds 0x1413, which makes 0x3C7B, and the patch feature adds the single bit 0x4000 for
    // 0x7C7B.
    EXPECT_EQ(screen->caps.supported_restart_prim_modes, patches ? 0x7C7Bu : 0x3C7Bu);
    screen->destroy(screen);
    screen = nullptr;
  }
}

// The GL thread starts only on a screen that takes maps from a thread other than the context's while buffers stay
// mapped under draws: both are what its uploads of client memory do.
TEST_F(zarn_fake_caps, buffers_may_be_mapped_beside_the_context_thread) {
  make(fake_capable_device());
  EXPECT_TRUE(screen->caps.map_unsynchronized_thread_safe);
  EXPECT_TRUE(screen->caps.draw_with_mapped_buffers);
}

// Without host-visible coherent memory, stream buffers land in device-local memory and their maps go through staging
// buffers, which reach the buffer only at a flush or unmap: a buffer may not stay mapped under draws.
TEST_F(zarn_fake_caps, buffers_stay_mapped_under_draws_only_in_coherent_memory) {
  fake_device device = fake_capable_device();
  // The second type can be mapped but lacks the coherent flag, so being host-visible alone does
  // not earn the cap.
  device.memory_types = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                         VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT};
  make(device);
  EXPECT_FALSE(screen->caps.draw_with_mapped_buffers);
}

TEST_F(zarn_fake_caps, memory_without_a_budget_is_all_available) {
  fake_device device = fake_capable_device();
  device.heap_size = 4 * gib;
  // The first extra heap is device-local and counts together with the main one; the second has no
  // flags and counts as staging memory.
  device.extra_heaps = {{4 * gib, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}, {2 * gib, 0}};
  make(device);
  pipe_memory_info info{};
  screen->query_memory_info(screen, &info);
  // In KiB: 4 GiB + 4 GiB = 8 * 1048576 = 8388608. Available equals total because no budget says
  // otherwise. The video_memory cap below gives the same 8 GiB in MiB, 8192.
  EXPECT_EQ(info.total_device_memory, 8388608u);
  EXPECT_EQ(info.avail_device_memory, 8388608u);
  EXPECT_EQ(info.total_staging_memory, 2097152u);
  EXPECT_EQ(info.avail_staging_memory, 2097152u);
  EXPECT_EQ(info.nr_device_memory_evictions, 0u);
  EXPECT_EQ(screen->caps.video_memory, 8192u);
}

// The rectangles are merged into one bounding box, clipped to the 100 by 50 resource and flipped,
// y becoming 50 - y - height. The first row gives 50 - 5 - 10 = 35. The second covers x from 10 to
// 60 and y from 5 to 40, hence width 50, height 35 and a flipped y of 10.
TEST_F(zarn_fake_caps, damage_regions_flip_to_the_image_origin_and_a_full_one_is_no_damage) {
  make(fake_capable_device());
  zarn_resource res{};
  res.width0 = 100;
  res.height0 = 50;
  struct damage_case {
    std::vector<pipe_box> rects;
    bool valid;
    pipe_box expected;
  };
  const damage_case cases[] = {
      {{box_2d(10, 5, 20, 10)}, true, {10, 35, 0, 20, 10, 1}},
      {{box_2d(10, 5, 20, 10), box_2d(50, 30, 10, 10)}, true, {10, 10, 0, 50, 35, 1}},
      {{box_2d(-10, -10, 30, 300)}, true, {0, 0, 0, 20, 50, 1}},
      {{box_2d(200, 10, 5, 5)}, true, {0, 35, 0, 0, 5, 1}},  // clipped away in x
      {{box_2d(0, 0, 100, 50)}, false, {}},
      {{}, false, {}},
  };
  for (const damage_case& c : cases) {
    // Set before each call so that the rows with no damage prove that the call clears it, instead
    // of finding it false already.
    res.use_damage = true;
    screen->set_damage_region(screen, &res, c.rects);
    EXPECT_EQ(res.use_damage, c.valid) << c.rects.size();
    // A region clipped to zero width still counts as damage, unlike an empty list, so its box is
    // compared too.
    if (c.valid) EXPECT_EQ(res.damage, c.expected);
  }
}

// A query that the instance cannot answer is a null hook, so callers must test the pointer before
// they call it. The conformance version is always callable and falls back to zeros.
TEST_F(zarn_fake_caps, identity_queries_need_their_instance_extension) {
  make(fake_capable_device());
  EXPECT_EQ(screen->get_device_uuid, nullptr);
  EXPECT_EQ(screen->get_device_luid, nullptr);
  EXPECT_STREQ(screen->get_conformance_version(screen), "v0000-00-00-00");
  // Screens share one Vulkan instance, so the first has to go before an instance extension can be
  // added for the second.
  screen->destroy(screen);
  screen = nullptr;
  fake_vulkan().instance_extensions = {"VK_KHR_external_memory_capabilities"};
  make(fake_capable_device());
  ASSERT_NE(screen->get_device_uuid, nullptr);
  char uuid[16];
  screen->get_device_uuid(screen, uuid);
  EXPECT_EQ(std::memcmp(uuid, screen->info.props11.deviceUUID, sizeof uuid), 0);
}

// Native fence descriptors are sync files: offered only where semaphores export to them and import them.
TEST_F(zarn_fake_caps, native_fences_need_semaphores_that_go_to_sync_files) {
  struct fence_case {
    bool instance_extension, device_extension;
    VkExternalSemaphoreHandleTypeFlags types;
    bool offered;
  };
  // The first row has all that is needed; each of the others spoils one part of it, so no single
  // part is enough to offer the cap.
  constexpr fence_case cases[] = {
      {true, true, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT, true},
      {true, true, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT, false},
      {false, true, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT, false},
      {true, false, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT, false},
  };
  for (const fence_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.instance_extension << c.device_extension << " types " << c.types);
    // The fake state outlives the iteration; without this the third row would still find the
    // extension that the second one set.
    fake_vulkan().instance_extensions.clear();
    if (c.instance_extension) fake_vulkan().instance_extensions = {"VK_KHR_external_semaphore_capabilities"};
    fake_device device = fake_capable_device();
    if (c.device_extension) device.extensions.push_back("VK_KHR_external_semaphore_fd");
    device.semaphore_handle_types = c.types;
    make(device);
    EXPECT_EQ(screen->caps.native_fence_fd, c.offered);
    screen->destroy(screen);
    screen = nullptr;
  }
}

// A shader is finished once its own precompile and every graphics program's cache job are; a compute state once
// the precompile that it was marked for is.
TEST_F(zarn_fake_caps, shader_compilation_is_finished_when_its_jobs_are) {
  make(fake_capable_device());
  // Wraps a shader or a program in the handle that the screen takes. For the compute stage the
  // object is a program, for the others a shader.
  const auto finished = [this](auto* object, gl_shader_stage stage) {
    return screen->is_parallel_shader_compilation_finished(screen, shader_handle::of(object), stage);
  };
  zarn_shader shader;
  zarn_gfx_program first, second;
  zarn_compute_program compute_program;
  EXPECT_TRUE(finished(&shader, VORL_SHADER_FRAGMENT));  // no programs yet
  // Each list entry takes a reference of its own, so the programs' creator references keep them alive.
  for (zarn_program* program : std::initializer_list<zarn_program*>{&first, &second, &compute_program})
    shader.programs.try_emplace(program, program);
  compute_program.is_compute = true;
  // This fence stays unsignalled while second's is signalled below, and the shader still counts as
  // finished: compute programs in its list are not waited for.
  compute_program.cache_fence.reset();
  second.cache_fence.reset();
  EXPECT_FALSE(finished(&shader, VORL_SHADER_FRAGMENT));
  second.cache_fence.signal();
  EXPECT_TRUE(finished(&shader, VORL_SHADER_FRAGMENT));
  shader.precompile_fence.reset();
  EXPECT_FALSE(finished(&shader, VORL_SHADER_VERTEX));
  shader.precompile_fence.signal();
  // The programs are destroyed before the shader, which was declared first. The entries have to go
  // while the programs still exist.
  shader.programs.clear();

  EXPECT_TRUE(finished(&compute_program, VORL_SHADER_COMPUTE));  // not marked for precompilation
  // The fence has been unsignalled since its reset above; only this mark makes the query look at
  // it.
  compute_program.can_precompile = true;
  EXPECT_FALSE(finished(&compute_program, VORL_SHADER_COMPUTE));
  compute_program.cache_fence.signal();
  EXPECT_TRUE(finished(&compute_program, VORL_SHADER_COMPUTE));
}

}  // namespace
}  // namespace brelind
