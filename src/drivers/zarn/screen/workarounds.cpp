/*
 * Settles what the rest of the driver may rely on for a given Vulkan device: it withdraws
 * extension and feature flags that cannot be used, and records quirks in the screen's workaround
 * flags. Everything runs in one pass over the screen's device information, edited in place, so a
 * flag cleared early decides the tests after it. The driver id comes first, resolved through any
 * Vulkan-on-Vulkan layer. It then selects a row of a constant table as well as several short lists
 * of ids. ZARN_DEBUG can override some of the results, so the order of the steps matters.
 */
#include "drivers/zarn/screen/workarounds.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include "drivers/zarn/screen/screen.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

bool is_one_of(uint32_t driver_id, std::initializer_list<uint32_t> ids) {
  return std::find(ids.begin(), ids.end(), driver_id) != ids.end();
}

// The per-driver rows: feedback-loop flags (L: with VK_EXT_attachment_feedback_loop_layout), bias factors and the rest.
struct driver_row {
  // The second slot is 0 where a row serves a single driver, so a lookup must rule out driver id 0
  // before comparing.
  uint32_t ids[2];                       // 0: no driver
  bool feedback_loop, feedback_loop_zs;  // each only with the layout extension
  uint32_t z16_bias, z24_bias;
  bool general_layout_quirk, zs_shader_swizzle, imagination_flags;
};

// These are 2^16 and 2^24, used for a driver without a row. Rows may halve them: driver 4 gets
// 32768 and 8388608.
constexpr uint32_t default_z16_bias = 65536;
constexpr uint32_t default_z24_bias = 16777216;

constexpr driver_row driver_rows[] = {
    {{1, 2}, false, false, 65536, 8388608, false, false, false},
    {{3, 0}, true, false, 65536, 8388608, true, false, false},
    {{4, 0}, true, true, 32768, 8388608, true, false, false},
    {{5, 6}, true, false, 65536, 16777216, false, false, false},
    {{7, 0}, true, true, 65536, 16777216, false, true, true},
    {{13, 0}, true, true, 65536, 16777216, false, false, false},
    {{24, 0}, false, false, 65536, 16777216, true, false, false},
    {{25, 0}, false, false, 65536, 16777216, false, true, false},
};

}  // namespace

// On a layered implementation the quirks to work around are those of the driver underneath, so its
// id wins. The layered properties count only with VK_KHR_maintenance7 and a layered API of Vulkan
// itself; otherwise the device's own id is returned.
uint32_t zarn_driverid(const zarn_screen* screen) {
  const zarn_device_info& info = screen->info;
  if (info.have_KHR_maintenance7 && info.layered_api_props.layeredAPI == VK_PHYSICAL_DEVICE_LAYERED_API_VULKAN_KHR)
    return info.layered_driver_props.driverID;
  return info.driver_props.driverID;
}

void zarn_init_driver_workarounds(zarn_screen* screen) {
  zarn_device_info& info = screen->info;
  zarn_workarounds& wa = screen->driver_workarounds;
  const uint32_t driver_id = zarn_driverid(screen);
  const uint32_t raw_driver_id = info.driver_props.driverID;

  // The raw id is tested as well because the resolved id hides the layer. With raw id 22 over
  // driver 5, the list alone would give true, but the first test makes it false.
  wa.implicit_sync = raw_driver_id != 22 && !is_one_of(driver_id, {3, 6, 13, 18, 19, 20, 24});

  if (info.props.limits.maxBoundDescriptorSets <= 5 || zarn_debug_has(ZARN_DEBUG_COMPACT | ZARN_DEBUG_NOSHOBJ))
    info.have_EXT_shader_object = false;

  // Losses cascade down this chain: without the first extension the second goes, and without the
  // second so do the third and dynamic vertex input. The driver 1 exception has to stand between
  // the two tests, so that dropping the second extension there takes its dependants along.
  if (!info.have_EXT_extended_dynamic_state) {
    info.have_EXT_extended_dynamic_state2 = false;
    info.have_EXT_color_write_enable = false;
  }
  if (driver_id == 1) info.have_EXT_extended_dynamic_state2 = false;
  if (!info.have_EXT_extended_dynamic_state2) {
    info.have_EXT_extended_dynamic_state3 = false;
    info.have_EXT_vertex_input_dynamic_state = false;
  }

  const VkPhysicalDeviceLineRasterizationFeaturesEXT& lines = info.line_rast_feats;
  const VkPhysicalDeviceExtendedDynamicState3FeaturesEXT& ds3 = info.EXT_extended_dynamic_state3_feats;
  // This must precede the have_full_ds3 decision below, which requires the extension to be still
  // enabled.
  if (lines.stippledRectangularLines && lines.stippledBresenhamLines && lines.stippledSmoothLines &&
      !ds3.extendedDynamicState3LineStippleEnable)
    info.have_EXT_extended_dynamic_state3 = false;

  // A single missing feature from this group gives up the whole extension, so later code need not
  // handle a partial set of these states. Alpha-to-one, tested further down, is demanded only
  // where the device has that feature at all.
  if (!ds3.extendedDynamicState3PolygonMode || !ds3.extendedDynamicState3DepthClampEnable ||
      !ds3.extendedDynamicState3DepthClipNegativeOneToOne || !ds3.extendedDynamicState3DepthClipEnable ||
      !ds3.extendedDynamicState3ProvokingVertexMode || !ds3.extendedDynamicState3LineRasterizationMode) {
    info.have_EXT_extended_dynamic_state3 = false;
  } else if (info.have_EXT_extended_dynamic_state3 && ds3.extendedDynamicState3SampleMask &&
             ds3.extendedDynamicState3AlphaToCoverageEnable &&
             (!info.feats.features.alphaToOne || ds3.extendedDynamicState3AlphaToOneEnable) &&
             ds3.extendedDynamicState3ColorBlendEnable && ds3.extendedDynamicState3RasterizationSamples &&
             ds3.extendedDynamicState3ColorWriteMask && ds3.extendedDynamicState3ColorBlendEquation &&
             ds3.extendedDynamicState3LogicOpEnable &&
             info.EXT_extended_dynamic_state2_feats.extendedDynamicState2LogicOp) {
    // Blend state is dynamic only while the extension that makes it so is enabled.
    screen->have_full_ds3 = true;
  }

  const bool gpl_debug = zarn_debug_has(ZARN_DEBUG_GPL);
  // Pipeline libraries depend on the flags as corrected above, so this has to follow the cascade.
  // Driver 1, for example, has lost its second dynamic-state extension by now and therefore loses
  // pipeline libraries too.
  if (!(info.have_EXT_extended_dynamic_state && info.have_EXT_extended_dynamic_state2 &&
        (gpl_debug || info.EXT_extended_dynamic_state2_feats.extendedDynamicState2PatchControlPoints) &&
        info.have_EXT_extended_dynamic_state3 && info.have_KHR_dynamic_rendering &&
        info.have_EXT_non_seamless_cube_map &&
        (!gpl_debug || info.EXT_graphics_pipeline_library_props.graphicsPipelineLibraryFastLinking || screen->is_cpu)))
    info.have_EXT_graphics_pipeline_library = false;

  wa.broken_l4a4 = driver_id == 4;
  if (driver_id == 18) info.EXT_custom_border_color_feats.customBorderColorWithoutFormat = false;
  if (!info.have_KHR_maintenance5) wa.missing_a8_unorm = true;

  wa.no_linestipple = (!info.have_EXT_line_rasterization || !lines.stippledBresenhamLines) &&
                      info.feats.features.geometryShader && info.feats.features.sampleRateShading;

  // Set before the table lookup, so that a matching row overwrites them and an unlisted driver
  // keeps them.
  wa.z16_unscaled_bias = default_z16_bias;
  wa.z24_unscaled_bias = default_z24_bias;
  const bool layout_loop = info.have_EXT_attachment_feedback_loop_layout;
  for (const driver_row& row : driver_rows)
    if (driver_id && (driver_id == row.ids[0] || driver_id == row.ids[1])) {
      // Driver 3 with the layout extension gets true here and false for depth/stencil; without the
      // extension both are false.
      wa.always_feedback_loop = row.feedback_loop && layout_loop;
      wa.always_feedback_loop_zs = row.feedback_loop_zs && layout_loop;
      wa.z16_unscaled_bias = row.z16_bias;
      wa.z24_unscaled_bias = row.z24_bias;
      wa.general_layout_quirk = row.general_layout_quirk;
      wa.zs_shader_swizzle = row.zs_shader_swizzle;
      if (row.imagination_flags) {
        wa.clamp_layer = wa.compiler_quirk = wa.no_linesmooth = wa.no_hw_gl_point = true;
      }
    }
  // This has to follow the loop, which assigns these flags and would overwrite an earlier value.
  // The dynamic-state extension turns both on for any driver, even one whose row says false or
  // that has no row.
  wa.always_feedback_loop |= info.have_EXT_attachment_feedback_loop_dynamic_state;
  wa.always_feedback_loop_zs |= info.have_EXT_attachment_feedback_loop_dynamic_state;

  wa.near_zero_w_quirk = driver_id == VK_DRIVER_ID_GOOGLE_SWIFTSHADER;

  // Emulation needs the weaker robustImageAccess to build on, so the flag stays false where the
  // device lacks both levels.
  wa.lower_robust_image_access2 = info.feats.features.robustBufferAccess && info.rb_image_feats.robustImageAccess &&
                                  !info.rb2_feats.robustImageAccess2;

  if (zarn_debug_has(ZARN_DEBUG_RP) && zarn_debug_has(ZARN_DEBUG_NORP)) {
    log_level(log_severity::error, "VORL", "Cannot specify ZARN_DEBUG=rp and ZARN_DEBUG=norp");
    std::abort();
  }
  // The list gives only the default, and the debug options override it either way: driver 7 with
  // norp ends up false, driver 1 with rp ends up true.
  wa.track_renderpasses = is_one_of(driver_id, {7, 8, 9, 12, 13, 18, 19, 20, 26});
  if (zarn_debug_has(ZARN_DEBUG_RP))
    wa.track_renderpasses = true;
  else if (zarn_debug_has(ZARN_DEBUG_NORP))
    wa.track_renderpasses = false;

  wa.invalid_linear_modifier_ok = is_one_of(driver_id, {13, 18, 24});
  wa.no_optimized_compile = driver_id == 13 || zarn_debug_has(ZARN_DEBUG_NOOPT);

  if (is_one_of(driver_id, {1, 2, 3})) {
    info.have_KHR_push_descriptor = false;
    wa.blit_rect_quirk = true;
  }

  // Vulkan forbids enabling robust buffer access with update-after-bind buffer descriptors unless the device says
  // that the two work together, so those descriptors go.
  const bool robust_update_after_bind = info.have_vulkan12
                                            ? info.props12.robustBufferAccessUpdateAfterBind
                                            : info.EXT_descriptor_indexing_props.robustBufferAccessUpdateAfterBind;
  if (info.feats.features.robustBufferAccess && !robust_update_after_bind) {
    // The same bits exist in the Vulkan 1.2 structure and in the descriptor-indexing one. Clearing
    // both keeps them in agreement, whichever is read later. Only the buffer and texel-buffer bits
    // change here, so update-after-bind for images and samplers is unaffected.
    info.feats12.descriptorBindingUniformBufferUpdateAfterBind = VK_FALSE;
    info.EXT_descriptor_indexing_feats.descriptorBindingUniformBufferUpdateAfterBind = VK_FALSE;
    info.feats12.descriptorBindingStorageBufferUpdateAfterBind = VK_FALSE;
    info.feats12.descriptorBindingUniformTexelBufferUpdateAfterBind = VK_FALSE;
    info.feats12.descriptorBindingStorageTexelBufferUpdateAfterBind = VK_FALSE;
    info.EXT_descriptor_indexing_feats.descriptorBindingStorageBufferUpdateAfterBind = VK_FALSE;
    info.EXT_descriptor_indexing_feats.descriptorBindingUniformTexelBufferUpdateAfterBind = VK_FALSE;
    info.EXT_descriptor_indexing_feats.descriptorBindingStorageTexelBufferUpdateAfterBind = VK_FALSE;
  }
}

}  // namespace brelind
