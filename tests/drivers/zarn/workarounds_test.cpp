/*
 * Describes a device in a screen record, lets `zarn_init_driver_workarounds` judge it, and checks
 * which workarounds come on and which extensions or features are taken away. Each case goes
 * through `screen_with`, which sets capable defaults, applies the case's own change and only then
 * runs the initialization. The cases make no Vulkan calls; they only fill in and read back the
 * record. The debug flags are a global outside the record, so the case that changes them has to
 * put them back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "compiler/types/glsl_type.h"
#include "drivers/zarn/screen/screen.h"

namespace brelind {
namespace {

// A screen record whose device information a case sets up, with every extended-dynamic-state feature present.
std::unique_ptr<zarn_screen> screen_with(const std::function<void(zarn_screen&)>& change) {
  auto screen = std::make_unique<zarn_screen>();
  zarn_device_info& info = screen->info;
  // Enough sets that the defaults do not cost an extension; the case about few sets lowers this to
  // 5.
  info.props.limits.maxBoundDescriptorSets = 8;
  info.have_EXT_extended_dynamic_state = info.have_EXT_extended_dynamic_state2 = true;
  info.have_EXT_extended_dynamic_state3 = true;
  VkPhysicalDeviceExtendedDynamicState3FeaturesEXT& ds3 = info.EXT_extended_dynamic_state3_feats;
  for (VkBool32* feature : {&ds3.extendedDynamicState3PolygonMode, &ds3.extendedDynamicState3DepthClampEnable,
                            &ds3.extendedDynamicState3DepthClipNegativeOneToOne,
                            &ds3.extendedDynamicState3DepthClipEnable, &ds3.extendedDynamicState3ProvokingVertexMode,
                            &ds3.extendedDynamicState3LineRasterizationMode, &ds3.extendedDynamicState3SampleMask,
                            &ds3.extendedDynamicState3AlphaToCoverageEnable, &ds3.extendedDynamicState3ColorBlendEnable,
                            &ds3.extendedDynamicState3RasterizationSamples, &ds3.extendedDynamicState3ColorWriteMask,
                            &ds3.extendedDynamicState3ColorBlendEquation, &ds3.extendedDynamicState3LogicOpEnable})
    *feature = VK_TRUE;
  info.EXT_extended_dynamic_state2_feats.extendedDynamicState2LogicOp = VK_TRUE;
  // The change comes after the defaults, so that it can override them, and before the
  // initialization, so that its effect is seen.
  change(*screen);
  zarn_init_driver_workarounds(screen.get());
  return screen;
}

TEST(zarn_workarounds, layered_driver_id_decides_but_the_raw_id_decides_implicit_sync) {
  const auto screen = screen_with([](zarn_screen& s) {
    s.info.have_KHR_maintenance7 = true;
    s.info.layered_api_props.layeredAPI = VK_PHYSICAL_DEVICE_LAYERED_API_VULKAN_KHR;
    // The layered and the raw id differ, so the results show which of the two was consulted.
    s.info.layered_driver_props.driverID = VkDriverId(4);
    s.info.driver_props.driverID = VkDriverId(22);
  });
  const zarn_workarounds& wa = screen->driver_workarounds;
  EXPECT_TRUE(wa.broken_l4a4);
  // The biases are half the range of the depth format: 2^15 for 16 bits and 2^23 for 24 bits.
  EXPECT_EQ(wa.z16_unscaled_bias, 32768u);
  EXPECT_EQ(wa.z24_unscaled_bias, 8388608u);
  EXPECT_TRUE(wa.general_layout_quirk);
  EXPECT_FALSE(wa.implicit_sync);
}

TEST(zarn_workarounds, full_dynamic_blend_state_needs_its_extension) {
  // The defaults alone give full dynamic blend state, so each loss below is due to the one change
  // its case makes.
  EXPECT_TRUE(screen_with([](zarn_screen&) {})->have_full_ds3);
  // Without the first extended dynamic state, the third goes too, and blend state with it.
  const auto cleared = screen_with([](zarn_screen& s) { s.info.have_EXT_extended_dynamic_state = false; });
  EXPECT_FALSE(cleared->info.have_EXT_extended_dynamic_state3);
  EXPECT_FALSE(cleared->have_full_ds3);
  // All three stippled line modes are on here, while `screen_with` sets no dynamic line stipple
  // feature. The whole third extension goes, not just the one state.
  const auto stipple = screen_with([](zarn_screen& s) {
    s.info.line_rast_feats.stippledRectangularLines = s.info.line_rast_feats.stippledBresenhamLines =
        s.info.line_rast_feats.stippledSmoothLines = VK_TRUE;
  });
  EXPECT_FALSE(stipple->info.have_EXT_extended_dynamic_state3);
  EXPECT_FALSE(stipple->have_full_ds3);
  // A single missing feature is enough to lose the extension along with `have_full_ds3`.
  const auto no_polygon_mode = screen_with(
      [](zarn_screen& s) { s.info.EXT_extended_dynamic_state3_feats.extendedDynamicState3PolygonMode = VK_FALSE; });
  EXPECT_FALSE(no_polygon_mode->info.have_EXT_extended_dynamic_state3);
  EXPECT_FALSE(no_polygon_mode->have_full_ds3);
}

TEST(zarn_workarounds, render_pass_tracking_follows_driver_and_flags) {
  // The flags are read while `screen_with` runs, so they are set before each call. The checks are
  // EXPECTs, which do not leave the test, so the restoring line at the end is reached even after a
  // failure.
  const uint64_t saved = zarn_debug;
  zarn_debug = ZARN_DEBUG_NORP;
  EXPECT_FALSE(screen_with([](zarn_screen& s) {
                 s.info.driver_props.driverID = VkDriverId(13);
               })->driver_workarounds.track_renderpasses);
  // The callback clears the flags before the initialization reads them, so here driver 13 alone
  // turns tracking on, where the norp flag kept it off above.
  EXPECT_TRUE(screen_with([](zarn_screen& s) {
                s.info.driver_props.driverID = VkDriverId(13);
                zarn_debug = 0;
              })->driver_workarounds.track_renderpasses);
  zarn_debug = ZARN_DEBUG_RP;
  // No driver id is set, so it is the rp flag that turns tracking on.
  EXPECT_TRUE(screen_with([](zarn_screen&) {})->driver_workarounds.track_renderpasses);
  zarn_debug = ZARN_DEBUG_RP | ZARN_DEBUG_NORP;
  // The statement runs in a child process, so the abort for contradictory flags does not end this
  // one.
  EXPECT_DEATH(screen_with([](zarn_screen&) {}), "Cannot specify ZARN_DEBUG=rp and ZARN_DEBUG=norp");
  zarn_debug = saved;
}

TEST(zarn_workarounds, line_stipple_is_emulated_only_with_geometry_shaders) {
  EXPECT_FALSE(screen_with([](zarn_screen&) {})->driver_workarounds.no_linestipple);
  // Both the geometry shader and the sample rate shading feature are switched on here; with
  // neither set, the line above expects no emulation.
  EXPECT_TRUE(screen_with([](zarn_screen& s) {
                s.info.feats.features.geometryShader = s.info.feats.features.sampleRateShading = VK_TRUE;
              })->driver_workarounds.no_linestipple);
}

TEST(zarn_workarounds, few_sets_and_old_drivers_lose_extensions) {
  EXPECT_FALSE(screen_with([](zarn_screen& s) {
                 // The extension is first marked present, so its absence afterwards comes from the
                 // limit of 5 sets.
                 s.info.have_EXT_shader_object = true;
                 s.info.props.limits.maxBoundDescriptorSets = 5;
               })->info.have_EXT_shader_object);
  const auto first_driver = screen_with([](zarn_screen& s) {
    s.info.driver_props.driverID = VkDriverId(1);
    s.info.have_KHR_push_descriptor = true;
  });
  EXPECT_FALSE(first_driver->info.have_KHR_push_descriptor);
  // `screen_with` had set this one, so the driver id took it away.
  EXPECT_FALSE(first_driver->info.have_EXT_extended_dynamic_state2);
  EXPECT_TRUE(first_driver->driver_workarounds.blit_rect_quirk);
  EXPECT_EQ(first_driver->driver_workarounds.z24_unscaled_bias, 8388608u);
}

TEST(zarn_workarounds, robust_buffers_drop_update_after_bind_buffers_that_cannot_be_robust) {
  // Buffers are to be robust, but the property that allows this together with update after bind is
  // left unset. The texel buffer feature is therefore dropped, while the sampled image feature
  // stays, as it concerns no buffer.
  const auto screen = screen_with([](zarn_screen& s) {
    s.info.have_vulkan12 = true;
    s.info.feats.features.robustBufferAccess = VK_TRUE;
    s.info.feats12.descriptorBindingUniformTexelBufferUpdateAfterBind = VK_TRUE;
    s.info.feats12.descriptorBindingSampledImageUpdateAfterBind = VK_TRUE;
  });
  EXPECT_FALSE(screen->info.feats12.descriptorBindingUniformTexelBufferUpdateAfterBind);
  EXPECT_TRUE(screen->info.feats12.descriptorBindingSampledImageUpdateAfterBind);
  const auto robust = screen_with([](zarn_screen& s) {
    s.info.have_vulkan12 = true;
    s.info.feats.features.robustBufferAccess = VK_TRUE;
    // The same device with the property set keeps the feature.
    s.info.props12.robustBufferAccessUpdateAfterBind = VK_TRUE;
    s.info.feats12.descriptorBindingUniformTexelBufferUpdateAfterBind = VK_TRUE;
  });
  EXPECT_TRUE(robust->info.feats12.descriptorBindingUniformTexelBufferUpdateAfterBind);
}

}  // namespace
}  // namespace brelind
