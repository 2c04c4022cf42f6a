/*
 * Checks how the driver picks Vulkan formats and judges what a device can do with them, using a
 * fake device in place of real hardware. The table tests need no screen and compare the pure
 * format functions with each other. The fixture tests describe a device first, then create a
 * screen from it, because the driver reads features, limits and extensions at creation. From there
 * they ask the screen about resolved formats, binding support, modifiers, sparse pages and colour
 * conversion. The fake Vulkan state is global, so each fixture test starts by resetting it and
 * ends by checking that no object is left alive.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/formats.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/zarn.h"
#include "pipe/interface/flags.h"
#include "support/fake_vulkan/fake_vulkan.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// In VkFormatProperties the order is linear, optimal, buffer, so an initialiser such as {0,
// all_image_features, 0} grants these only to optimally tiled images.
constexpr VkFormatFeatureFlags all_image_features =
    VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
    VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT | VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT |
    VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
// These bits belong in the third field of VkFormatProperties. Putting them in the first two would
// set image feature bits that have nothing to do with buffers.
constexpr VkFormatFeatureFlags all_buffer_features = VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT |
                                                     VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT |
                                                     VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT;

// Holds a device description and the screen made from it. A test edits the description, calls
// make() and then queries the screen; a test that needs a second screen destroys the first itself.
class zarn_fake_formats : public testing::Test {
 protected:
  // The debug flags are assigned after the options are read, so whatever the reading sets is
  // replaced and each test runs with the same flags. No screen is made here, which leaves the test
  // free to change the device first.
  void SetUp() override {
    fake_vulkan() = {};
    zarn_read_debug_options();
    zarn_debug = ZARN_DEBUG_QUIET;
    device = fake_capable_device();
  }
  // The screen goes first, since the objects it owns would otherwise still be counted. The null
  // check covers tests that have already destroyed their screen and cleared the pointer.
  void TearDown() override {
    if (screen) screen->destroy(screen);
    EXPECT_EQ(fake_vulkan().live_objects(), 0);
  }
  // The device is copied into the fake, so later edits to the member have no effect until the next
  // call. The old screen pointer is overwritten without being destroyed; a caller making a second
  // screen has to destroy the first beforehand, or its objects stay in the live count.
  void make() {
    fake_vulkan().devices = {device};
    screen = zarn_screen_of(zarn_create_screen(nullptr, nullptr));
    ASSERT_NE(screen, nullptr);
  }
  // Passes the same count for both sample arguments, so these tests never ask about a format whose
  // two counts differ.
  bool supported(pipe_format format, pipe_texture_target target, unsigned samples, uint32_t bind) {
    return screen->is_format_supported(screen, format, target, samples, samples, bind);
  }

  // Edited before make(); SetUp fills it with the capable defaults.
  fake_device device;
  // Null means there is nothing for TearDown to destroy.
  zarn_screen* screen = nullptr;
};

// Every VkFormat that the table gives maps back to a pipe format with the same VkFormat, and the table has the
// entries that Vulkan has formats for.
TEST(zarn_format_table, the_inverse_undoes_the_table) {
  unsigned entries = 0;
  for (unsigned i = 0; i < PIPE_FORMAT_COUNT; ++i) {
    const pipe_format format = pipe_format(i);
    const VkFormat vk = zarn_pipe_format_to_vk(format);
    // VK_FORMAT_UNDEFINED is 0, so this skips the pipe formats that the table has no entry for.
    if (!vk) continue;
    ++entries;
    const pipe_format back = zarn_vk_format_to_pipe(vk);
    // The comparison is made on the Vulkan side and not as back == format, which allows several
    // pipe formats to share a VkFormat: the inverse can name only one of them.
    EXPECT_EQ(zarn_pipe_format_to_vk(back), vk) << format_name(format);
    // The same block in both descriptions.
    EXPECT_EQ(format_block_bits(back), format_block_bits(format)) << format_name(format);
  }
  // The loop passes over missing entries in silence, so this total is what catches one that was
  // dropped. It has to change together with the table.
  EXPECT_EQ(entries, 179u);
  EXPECT_EQ(zarn_vk_format_to_pipe(VK_FORMAT_UNDEFINED), PIPE_FORMAT_NONE);
  // A screen does resolve R4A4 and L4A4 to this VkFormat through emulation, yet the inverse names
  // no pipe format for it.
  EXPECT_EQ(zarn_vk_format_to_pipe(VK_FORMAT_R4G4_UNORM_PACK8), PIPE_FORMAT_NONE);
  EXPECT_EQ(zarn_vk_format_to_pipe(VK_FORMAT_G16_B16R16_2PLANE_420_UNORM), PIPE_FORMAT_P016);
  // Packed Vulkan names start at the most significant bits while the pipe names start at the
  // least, so A4B4G4R4 and R4G4B4A4 describe the same 16 bits. The next line has the same reversal
  // with a 5-5-5-1 layout.
  EXPECT_EQ(zarn_vk_format_to_pipe(VK_FORMAT_A4B4G4R4_UNORM_PACK16), PIPE_FORMAT_R4G4B4A4_UNORM);
  EXPECT_EQ(zarn_vk_format_to_pipe(VK_FORMAT_A1B5G5R5_UNORM_PACK16_KHR), PIPE_FORMAT_R5G5B5A1_UNORM);
  EXPECT_EQ(zarn_vk_format_to_pipe(VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK), PIPE_FORMAT_ETC2_RGB8);
  EXPECT_EQ(zarn_pipe_format_to_vk(PIPE_FORMAT_ASTC_3x3x3), VK_FORMAT_UNDEFINED);
  EXPECT_EQ(zarn_pipe_format_to_vk(PIPE_FORMAT_R32_UNORM), VK_FORMAT_UNDEFINED);
}

TEST(zarn_format_table, emulated_formats_store_their_channels_in_red_and_green) {
  for (unsigned i = 0; i < PIPE_FORMAT_COUNT; ++i) {
    const pipe_format format = pipe_format(i);
    const pipe_format target = zarn_format_emulation_target(format);
    // A format that is its own target has no substitute here. The loop therefore checks one
    // direction only: a substitute implies an emulated format, not the reverse.
    if (target == format) continue;
    EXPECT_TRUE(zarn_format_is_emulated(format)) << format_name(format);
    // The texels are stored in the substitute format, so both need the same block size, and both
    // must be integer or both not, because shaders sample the two kinds through different types.
    EXPECT_EQ(format_block_bits(target), format_block_bits(format)) << format_name(format);
    EXPECT_EQ(format_is_pure_integer(target), format_is_pure_integer(format)) << format_name(format);
  }
  // This sRGB pair has no substitute and comes back unchanged, which is why the resolution test
  // below expects VK_FORMAT_UNDEFINED for it.
  EXPECT_EQ(zarn_format_emulation_target(PIPE_FORMAT_L8A8_SRGB), PIPE_FORMAT_L8A8_SRGB);
  EXPECT_EQ(zarn_format_x_to_a(PIPE_FORMAT_R16G16B16X16_FLOAT), PIPE_FORMAT_R16G16B16A16_FLOAT);
  EXPECT_FALSE(zarn_format_has_x_mapping(PIPE_FORMAT_R8G8B8A8_UNORM));
  // The component format keeps the channel's size and type and drops the channel count. A
  // 10-10-10-2 format has channels of unequal size, so no single-channel format can stand for it
  // and the answer is PIPE_FORMAT_NONE.
  EXPECT_EQ(zarn_vertex_component_format(PIPE_FORMAT_R16G16B16_SSCALED), PIPE_FORMAT_R16_SSCALED);
  EXPECT_EQ(zarn_vertex_component_format(PIPE_FORMAT_R8G8B8_UINT), PIPE_FORMAT_R8_UINT);
  EXPECT_EQ(zarn_vertex_component_format(PIPE_FORMAT_R16G16_FLOAT), PIPE_FORMAT_R16_FLOAT);
  EXPECT_EQ(zarn_vertex_component_format(PIPE_FORMAT_R10G10B10A2_UNORM), PIPE_FORMAT_NONE);
  EXPECT_EQ(zarn_vk_format_aspect(VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM),
            VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT | VK_IMAGE_ASPECT_PLANE_2_BIT);
  EXPECT_EQ(zarn_vk_format_aspect(VK_FORMAT_G16_B16R16_2PLANE_444_UNORM),
            VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT);
  // The X8 bits are padding, so there is no stencil aspect to report.
  EXPECT_EQ(zarn_vk_format_aspect(VK_FORMAT_X8_D24_UNORM_PACK32), VK_IMAGE_ASPECT_DEPTH_BIT);
  EXPECT_EQ(zarn_vk_format_aspect(VK_FORMAT_S8_UINT), VK_IMAGE_ASPECT_STENCIL_BIT);
}

TEST_F(zarn_fake_formats, formats_resolve_by_what_the_device_has) {
  make();
  struct format_case {
    pipe_format format;
    // A plain function pointer is enough because the tweaks capture nothing; each gets the screen
    // as its argument and edits it after creation.
    void (*tweak)(zarn_screen&);
    VkFormat expected;
  };
  const auto none = [](zarn_screen&) {};
  // Pairs of rows show the fallbacks. Z24X8 gives X8_D24 while the screen has it and D32_SFLOAT
  // once that flag is cleared; Z24S8 and the stencil-only X24S8 both move to D32_SFLOAT_S8_UINT.
  // X32_S8X24 has nothing further to fall back on, so losing its format leaves it undefined.
  const format_case cases[] = {
      {PIPE_FORMAT_B8G8R8X8_UNORM, none, VK_FORMAT_B8G8R8A8_UNORM},
      {PIPE_FORMAT_L8A8_SRGB, none, VK_FORMAT_UNDEFINED},
      {PIPE_FORMAT_L8A8_UNORM, none, VK_FORMAT_R8G8_UNORM},
      {PIPE_FORMAT_R4A4_UNORM, none, VK_FORMAT_R4G4_UNORM_PACK8},
      {PIPE_FORMAT_L4A4_UNORM, none, VK_FORMAT_R4G4_UNORM_PACK8},
      {PIPE_FORMAT_L4A4_UNORM, [](zarn_screen& s) { s.driver_workarounds.broken_l4a4 = true; }, VK_FORMAT_UNDEFINED},
      {PIPE_FORMAT_Z24X8_UNORM, none, VK_FORMAT_X8_D24_UNORM_PACK32},
      {PIPE_FORMAT_Z24X8_UNORM, [](zarn_screen& s) { s.have_X8_D24_UNORM_PACK32 = false; }, VK_FORMAT_D32_SFLOAT},
      {PIPE_FORMAT_Z24_UNORM_S8_UINT, [](zarn_screen& s) { s.have_D24_UNORM_S8_UINT = false; },
       VK_FORMAT_D32_SFLOAT_S8_UINT},
      {PIPE_FORMAT_X24S8_UINT, [](zarn_screen& s) { s.have_D24_UNORM_S8_UINT = false; }, VK_FORMAT_D32_SFLOAT_S8_UINT},
      {PIPE_FORMAT_X32_S8X24_UINT, [](zarn_screen& s) { s.have_D32_SFLOAT_S8_UINT = false; }, VK_FORMAT_UNDEFINED},
      {PIPE_FORMAT_R4G4B4A4_UNORM, none, VK_FORMAT_UNDEFINED},  // without formatA4B4G4R4
      {PIPE_FORMAT_A8_UNORM, none, VK_FORMAT_R8_UNORM},         // without maintenance5
      {PIPE_FORMAT_A8_UNORM, [](zarn_screen& s) { s.driver_workarounds.missing_a8_unorm = false; },
       VK_FORMAT_A8_UNORM_KHR},
      {PIPE_FORMAT_R8G8B8A8_SRGB, none, VK_FORMAT_A8B8G8R8_SRGB_PACK32},
  };
  // All cases share one screen, so its state is saved before the tweak and put back afterwards;
  // otherwise a cleared depth flag would change the result of the rows that follow. A tweak that
  // writes any other field needs that field saved here too.
  for (const format_case& c : cases) {
    const zarn_workarounds workarounds = screen->driver_workarounds;
    const bool depth_formats[] = {screen->have_X8_D24_UNORM_PACK32, screen->have_D24_UNORM_S8_UINT,
                                  screen->have_D32_SFLOAT_S8_UINT};
    c.tweak(*screen);
    EXPECT_EQ(zarn_get_format(screen, c.format), c.expected) << format_name(c.format);
    screen->driver_workarounds = workarounds;
    screen->have_X8_D24_UNORM_PACK32 = depth_formats[0];
    screen->have_D24_UNORM_S8_UINT = depth_formats[1];
    screen->have_D32_SFLOAT_S8_UINT = depth_formats[2];
  }
}

// With maintenance5 the device may still list VK_FORMAT_A8_UNORM without features: then 8-bit alpha is emulated.
TEST_F(zarn_fake_formats, an_alpha_format_without_features_falls_back_to_red) {
  device.extensions.push_back("VK_KHR_maintenance5");
  device.formats[VK_FORMAT_A8_UNORM_KHR] = {};
  device.formats[VK_FORMAT_R8_UNORM] = {0, all_image_features, 0};
  make();
  // The extension alone does not settle this: creation looked at the format's features, found none
  // and set the workaround, and the next line shows resolution following it.
  EXPECT_TRUE(screen->driver_workarounds.missing_a8_unorm);
  EXPECT_EQ(zarn_get_format(screen, PIPE_FORMAT_A8_UNORM), VK_FORMAT_R8_UNORM);
  // Emulated now, so never written as a storage image or a render target.
  EXPECT_TRUE(supported(PIPE_FORMAT_A8_UNORM, PIPE_TEXTURE_2D, 0, PIPE_BIND_SAMPLER_VIEW));
  EXPECT_FALSE(supported(PIPE_FORMAT_A8_UNORM, PIPE_TEXTURE_2D, 0, PIPE_BIND_RENDER_TARGET));
}

TEST_F(zarn_fake_formats, support_follows_features_bindings_and_samples) {
  for (VkFormat vk : {VK_FORMAT_R8G8B8_UNORM, VK_FORMAT_R8_UNORM, VK_FORMAT_R16_UNORM, VK_FORMAT_R8G8B8A8_UNORM,
                      VK_FORMAT_R8G8B8A8_UINT})
    device.formats[vk] = {all_image_features, all_image_features, all_buffer_features};
  // With its own buffer features gone, the three-channel format can pass the vertex buffer case
  // only through its component format R8_UNORM, which keeps them.
  device.formats[VK_FORMAT_R8G8B8_UNORM].bufferFeatures = 0;
  // An attachment-less framebuffer is asked about as PIPE_FORMAT_NONE. With 1 and 4 allowed, 4
  // samples pass, 2 fail for want of the bit, and 3 is no valid Vulkan sample count at all.
  device.limits.framebufferNoAttachmentsSampleCounts = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT;
  device.limits.framebufferColorSampleCounts = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT;
  device.limits.sampledImageColorSampleCounts = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT;
  // Integer textures get only one sample here while the image query below still allows four, so
  // the 4-sample R8G8B8A8_UINT sampler case fails on this limit alone.
  device.limits.sampledImageIntegerSampleCounts = VK_SAMPLE_COUNT_1_BIT;
  device.image_sample_counts = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT;
  // The integer attachment limit is not part of VkPhysicalDeviceLimits but of the Vulkan 1.2
  // properties structure, so it is filled in through this hook, which picks that structure by its
  // sType before casting.
  device.fill_properties = [](VkBaseOutStructure& next) {
    if (next.sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES)
      reinterpret_cast<VkPhysicalDeviceVulkan12Properties&>(next).framebufferIntegerColorSampleCounts =
          VK_SAMPLE_COUNT_1_BIT;
  };
  make();
  struct support_case {
    pipe_format format;
    pipe_texture_target target;
    unsigned samples;
    uint32_t bind;
    bool expected;
  };
  const support_case cases[] = {
      {PIPE_FORMAT_NONE, PIPE_TEXTURE_2D, 0, PIPE_BIND_RENDER_TARGET, false},
      {PIPE_FORMAT_NONE, PIPE_TEXTURE_2D, 4, PIPE_BIND_RENDER_TARGET, true},
      {PIPE_FORMAT_NONE, PIPE_TEXTURE_2D, 2, PIPE_BIND_RENDER_TARGET, false},
      {PIPE_FORMAT_NONE, PIPE_TEXTURE_2D, 3, PIPE_BIND_RENDER_TARGET, false},
      // Three 8-bit channels are never an image, whatever the device says; the vertex fetch goes by component.
      {PIPE_FORMAT_R8G8B8_UNORM, PIPE_TEXTURE_2D, 0, PIPE_BIND_SAMPLER_VIEW, false},
      {PIPE_FORMAT_R8G8B8_UNORM, PIPE_TEXTURE_2D, 0, PIPE_BIND_RENDER_TARGET, false},
      {PIPE_FORMAT_R8G8B8_UNORM, PIPE_BUFFER, 0, PIPE_BIND_VERTEX_BUFFER, true},
      {PIPE_FORMAT_R8G8B8_UNORM, PIPE_BUFFER, 0, PIPE_BIND_SAMPLER_VIEW, false},
      // Emulated formats are sampled only.
      {PIPE_FORMAT_A16_UNORM, PIPE_TEXTURE_2D, 0, PIPE_BIND_SAMPLER_VIEW, true},
      {PIPE_FORMAT_A16_UNORM, PIPE_TEXTURE_2D, 0, PIPE_BIND_RENDER_TARGET, false},
      {PIPE_FORMAT_A16_UNORM, PIPE_TEXTURE_2D, 0, PIPE_BIND_SHADER_IMAGE, false},
      {PIPE_FORMAT_A16_UNORM, PIPE_BUFFER, 0, PIPE_BIND_SAMPLER_VIEW, false},
      {PIPE_FORMAT_R16_UNORM, PIPE_BUFFER, 0, PIPE_BIND_SAMPLER_VIEW, true},
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_TEXTURE_2D, 4, PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW, true},
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_TEXTURE_2D, 8, PIPE_BIND_RENDER_TARGET, false},
      {PIPE_FORMAT_R8G8B8A8_UINT, PIPE_TEXTURE_2D, 4, PIPE_BIND_SAMPLER_VIEW, false},
      // Integer attachments have sample counts of their own, which the image format query need not narrow.
      {PIPE_FORMAT_R8G8B8A8_UINT, PIPE_TEXTURE_2D, 4, PIPE_BIND_RENDER_TARGET, false},
      {PIPE_FORMAT_R8G8B8A8_UINT, PIPE_TEXTURE_2D, 1, PIPE_BIND_RENDER_TARGET, true},
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_TEXTURE_2D, 0, PIPE_BIND_DEPTH_STENCIL, true},
      {PIPE_FORMAT_R16G16_UNORM, PIPE_TEXTURE_2D, 0, PIPE_BIND_SAMPLER_VIEW, false},  // no features listed
      // Index buffers take three formats only.
      {PIPE_FORMAT_R16_UINT, PIPE_BUFFER, 0, PIPE_BIND_INDEX_BUFFER, true},
      {PIPE_FORMAT_R8_UINT, PIPE_BUFFER, 0, PIPE_BIND_INDEX_BUFFER, false},
      {PIPE_FORMAT_R8_UNORM, PIPE_BUFFER, 0, PIPE_BIND_INDEX_BUFFER, false},
  };
  for (const support_case& c : cases)
    EXPECT_EQ(supported(c.format, c.target, c.samples, c.bind), c.expected)
        << format_name(c.format) << " target " << int(c.target) << " samples " << c.samples << " bind " << c.bind;
}

TEST_F(zarn_fake_formats, modifier_lists_are_read_once_and_cut_at_128) {
  // The modifier queries depend on these extensions; the test asserts that the entry point is set
  // before calling it.
  device.extensions.insert(device.extensions.end(),
                           {"VK_EXT_image_drm_format_modifier", "VK_EXT_external_memory_dma_buf",
                            "VK_KHR_external_memory_fd", "VK_KHR_external_memory"});
  std::vector<VkDrmFormatModifierPropertiesEXT>& listed = device.modifiers[VK_FORMAT_B8G8R8A8_UNORM];
  // Entry i has modifier 0x100 + i, one plane when i is even and two when odd, and no features
  // when i is a multiple of 3. So 0x100 has one plane and no features, and 0x101 has two planes
  // and can be a colour attachment. 130 entries go two past the limit.
  for (uint64_t i = 0; i < 130; ++i)
    listed.push_back({0x100 + i, uint32_t(1 + i % 2), i % 3 ? VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT : 0u});
  device.formats[VK_FORMAT_B8G8R8A8_UNORM] = {0, all_image_features, 0};
  make();
  ASSERT_NE(screen->query_dmabuf_modifiers, nullptr);
  // An empty output range asks for the count alone, which is 128 and not the 130 listed. With room
  // for four, the next query writes and returns four, in the device's order.
  EXPECT_EQ(screen->query_dmabuf_modifiers(screen, PIPE_FORMAT_B8G8R8A8_UNORM, {}, nullptr), 128u);
  uint64_t modifiers[4];
  unsigned external_only[4];
  EXPECT_EQ(screen->query_dmabuf_modifiers(screen, PIPE_FORMAT_B8G8R8A8_UNORM, modifiers, external_only), 4u);
  EXPECT_EQ(modifiers[3], 0x103u);
  // Entry 0 has no features and is reported as external only; entry 1 can be a colour attachment
  // and is not.
  EXPECT_EQ(external_only[0], 1u);
  EXPECT_EQ(external_only[1], 0u);
  // Index 127 is the last entry kept and index 128 the first one cut, so the pair pins the limit
  // from both sides.
  EXPECT_TRUE(screen->is_dmabuf_modifier_supported(screen, 0x100 + 127, PIPE_FORMAT_B8G8R8A8_UNORM, nullptr));
  EXPECT_FALSE(screen->is_dmabuf_modifier_supported(screen, 0x100 + 128, PIPE_FORMAT_B8G8R8A8_UNORM, nullptr));
  EXPECT_EQ(screen->get_dmabuf_modifier_planes(screen, 0x101, PIPE_FORMAT_B8G8R8A8_UNORM), 2u);
  // Modifier 7 is not in any list, so the answer is the format's own plane count: two for NV12,
  // three for IYUV and one for a plain colour format.
  EXPECT_EQ(screen->get_dmabuf_modifier_planes(screen, 7, PIPE_FORMAT_NV12), 2u);
  EXPECT_EQ(screen->get_dmabuf_modifier_planes(screen, 7, PIPE_FORMAT_IYUV), 3u);
  EXPECT_EQ(screen->get_dmabuf_modifier_planes(screen, 7, PIPE_FORMAT_R8_UNORM), 1u);
}

// The sparse query is asked for usages that the format's features allow, never for feature bits as usage bits.
TEST_F(zarn_fake_formats, sparse_page_sizes_ask_for_the_usage_that_the_features_allow) {
  device.features.sparseResidencyImage2D = VK_TRUE;
  device.formats[VK_FORMAT_R8G8B8A8_UNORM] = {
      0, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT | VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT,
      0};
  device.sparse_image_properties = {{VK_IMAGE_ASPECT_COLOR_BIT, {128, 128, 1}, 0}};
  make();
  fake_vulkan().sparse_image_queries.clear();  // creation's own probe of 1-D pages
  int x = 0, y = 0, z = 0;
  EXPECT_EQ(screen->get_sparse_texture_virtual_page_size(screen, PIPE_TEXTURE_2D, false, PIPE_FORMAT_R8G8B8A8_UNORM, 0,
                                                         1, &x, &y, &z),
            1);
  EXPECT_EQ(x, 128);
  EXPECT_EQ(z, 1);
  ASSERT_EQ(fake_vulkan().sparse_image_queries.size(), 1u);
  // Feature and usage bits have different values: the sampled, storage and transfer destination
  // features are 0x1, 0x2 and 0x8000, while the usages are 0x4, 0x8 and 0x2. Feature bits passed
  // straight through would ask for transfers instead of sampling, so the exact mask is compared.
  EXPECT_EQ(fake_vulkan().sparse_image_queries[0],
            VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_STORAGE_BIT);
  // The device lists a single page size, so starting at index 1 leaves nothing to return.
  EXPECT_EQ(screen->get_sparse_texture_virtual_page_size(screen, PIPE_TEXTURE_2D, false, PIPE_FORMAT_R8G8B8A8_UNORM, 1,
                                                         1, &x, &y, &z),
            0);
  EXPECT_EQ(screen->get_sparse_texture_virtual_page_size(screen, PIPE_TEXTURE_2D, true, PIPE_FORMAT_R8G8B8A8_UNORM, 0,
                                                         1, &x, &y, &z),
            0);  // no sparseResidency2Samples

  // Buffers take the standard block shape of their texel size; with nothing found, storage is dropped and asked again.
  EXPECT_EQ(screen->get_sparse_texture_virtual_page_size(screen, PIPE_BUFFER, false, PIPE_FORMAT_R16G16B16A16_FLOAT, 0,
                                                         1, &x, &y, &z),
            1);
  // A texel of this format takes 8 bytes, and 128 x 64 texels of 8 bytes fill the standard 64 KiB
  // block.
  EXPECT_EQ(x, 128);
  EXPECT_EQ(y, 64);
}

// A device that reads a vertex format only one channel at a time says so at creation (which keeps the optimal keys
// from being chosen); one with every format says nothing.
TEST_F(zarn_fake_formats, vertex_formats_read_channel_by_channel_are_found_at_creation) {
  // The first two formats are refused while their single channels, R16_SFLOAT and R8_SSCALED, stay
  // readable, so creation can split them and names them in its message.
  device.no_vertex_buffer = {VK_FORMAT_R16G16B16_SFLOAT, VK_FORMAT_R8G8B8_SSCALED,
                             // Without its single channel as well: not decomposable, so not reported.
                             VK_FORMAT_R16G16_SNORM, VK_FORMAT_R16_SNORM};
  // The messages are printed while the screen is being created, so the capture has to begin before
  // make().
  testing::internal::CaptureStderr();
  make();
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(screen->need_decompose_attrs);
  for (const char* format : {"PIPE_FORMAT_R16G16B16_FLOAT", "PIPE_FORMAT_R8G8B8_SSCALED"})
    EXPECT_NE(messages.find(std::string("zarn: this application would be much faster if fake device supported "
                                        "vertex format ") +
                            format),
              std::string::npos)
        << messages;
  EXPECT_EQ(messages.find("R16G16_SNORM"), std::string::npos) << messages;
  // make() is about to overwrite the pointer, and TearDown destroys only the last screen.
  screen->destroy(screen);

  device = fake_capable_device();
  testing::internal::CaptureStderr();
  make();
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("would be much faster"), std::string::npos);
  EXPECT_FALSE(screen->need_decompose_attrs);
}

// Sparse 1-D images are made as 2-D ones when the device has sparse 2-D images but no page for a 1-D one.
TEST_F(zarn_fake_formats, sparse_one_dimensional_images_without_pages_become_two_dimensional) {
  struct sparse_case {
    bool sparse_2d;
    bool one_d_pages;
    bool need_2d;
  };
  // The third case has no sparse 2-D images, so there is nothing to convert to and the flag stays
  // off even though no 1-D page exists.
  for (const sparse_case c : {sparse_case{true, false, true}, {true, true, false}, {false, false, false}}) {
    device = fake_capable_device();
    device.features.sparseResidencyImage2D = c.sparse_2d;
    // Left empty otherwise, so the probe for 1-D pages at creation finds none.
    if (c.one_d_pages) device.sparse_image_properties = {{VK_IMAGE_ASPECT_COLOR_BIT, {256, 1, 1}, 0}};
    make();
    EXPECT_EQ(screen->need_2D_sparse, c.need_2d) << c.sparse_2d << c.one_d_pages;
    screen->destroy(screen);
    // Cleared so that TearDown does not destroy the last screen a second time.
    screen = nullptr;
  }
}

TEST_F(zarn_fake_formats, colours_clamp_to_their_channels_and_missing_channels_read_one) {
  make();
  struct colour_case {
    pipe_format format;
    color_union in;
    color_union expected;
  };
  // The bits of 1.0f, since the expected values are written as integers.
  constexpr uint32_t one = 0x3F800000;
  // Integer channels clamp to their width, so 300 becomes 255 in R8_UINT and -300 becomes -128 in
  // R8G8_SINT, while absent channels read the largest integer. For L8A8_UINT, red 300 clamps to
  // 255 and alpha 4 moves to green, where the emulated format keeps it.
  const colour_case cases[] = {
      // A float format without alpha: alpha is 1.0, not the NaN of all ones.
      {PIPE_FORMAT_R32G32B32_FLOAT, {.ui = {1, 2, 3, 4}}, {.ui = {1, 2, 3, one}}},
      {PIPE_FORMAT_R16_FLOAT, {.ui = {5, 6, 7, 8}}, {.ui = {5, one, one, one}}},
      {PIPE_FORMAT_R8G8_UNORM, {.ui = {5, 6, 7, 8}}, {.ui = {5, 6, one, one}}},
      {PIPE_FORMAT_R8_UINT, {.ui = {300, 6, 7, 8}}, {.ui = {255, UINT32_MAX, UINT32_MAX, UINT32_MAX}}},
      {PIPE_FORMAT_R8G8_SINT, {.i = {-300, 100, 7, 8}}, {.i = {-128, 100, INT32_MAX, INT32_MAX}}},
      {PIPE_FORMAT_R32_UINT, {.ui = {UINT32_MAX, 0, 0, 0}}, {.ui = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX}}},
      // Emulated formats move their channels to where they are stored.
      {PIPE_FORMAT_A8_UNORM, {.ui = {1, 2, 3, 4}}, {.ui = {4, 0, 0, 0}}},
      {PIPE_FORMAT_L8_UNORM, {.ui = {1, 2, 3, 4}}, {.ui = {1, 0, 0, one}}},
      {PIPE_FORMAT_L8A8_UINT, {.ui = {300, 2, 3, 4}}, {.ui = {255, 4, 0, one}}},
      {PIPE_FORMAT_R16A16_FLOAT, {.ui = {1, 2, 3, 4}}, {.ui = {1, 4, 0, 0}}},
  };
  for (const colour_case& c : cases) {
    color_union out{};
    zarn_convert_color_for_format(screen, c.format, &out, c.in);
    // Comparing the raw bits works for all the formats alike: a NaN would not equal itself as a
    // float, and a signed -128 has the same bits on both sides.
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(out.ui[i], c.expected.ui[i]) << format_name(c.format) << " " << i;
  }
  const format_description& srgb = pixel_format_description(PIPE_FORMAT_R8G8B8A8_SRGB);
  const color_union in{.f = {-0.5f, 0.25f, 2.0f, 1.0f}};
  color_union out{};
  // Clamps one channel per call to the range 0 to 1: -0.5 becomes 0, 0.25 is kept and 2.0 becomes
  // 1.
  for (unsigned i = 0; i < 4; ++i) zarn_clamp_channel_srgb(srgb, &out, in, i);
  EXPECT_EQ(out.f[0], 0.0f);
  EXPECT_EQ(out.f[1], 0.25f);
  EXPECT_EQ(out.f[2], 1.0f);
}

}  // namespace
}  // namespace brelind
