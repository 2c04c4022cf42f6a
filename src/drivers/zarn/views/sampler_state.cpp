// Sampler states: one Vulkan sampler per state, and a second with a clamped border colour where depth formats are
// emulated in 32-bit float.
#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/formats.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/views/views.h"
#include "drivers/zarn/vulkan/enum_names.h"
#include "pipe/interface/lod_switch_over.h"
#include "util/debug/log.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// The driver for which the device's custom-border-colour-without-format feature is cleared by the workarounds.
constexpr uint32_t driver_without_formatless_border = 18;
// With nearest mip selection a LOD of up to 0.25 still rounds to level 0, while a value above zero
// lets the device tell minification from magnification and so choose between minFilter and
// magFilter.
constexpr float unmipmapped_lod_limit = 0.25f;  // only the base level is ever sampled

std::atomic<bool> warned_formatless_border{false};
std::atomic<bool> warned_border_swizzle{false};

constexpr VkSamplerAddressMode address_mode(pipe_tex_wrap wrap) {
  switch (wrap) {
    case PIPE_TEX_WRAP_REPEAT: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case PIPE_TEX_WRAP_CLAMP_TO_EDGE: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case PIPE_TEX_WRAP_CLAMP_TO_BORDER: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    case PIPE_TEX_WRAP_MIRROR_REPEAT: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    // Core Vulkan has no mirrored clamp to the border, so that mode takes the mirrored clamp to
    // the edge.
    case PIPE_TEX_WRAP_MIRROR_CLAMP_TO_EDGE:
    case PIPE_TEX_WRAP_MIRROR_CLAMP_TO_BORDER: return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    // The frontend lowers the legacy clamps before it makes sampler states.
    case PIPE_TEX_WRAP_CLAMP:
    case PIPE_TEX_WRAP_MIRROR_CLAMP: break;
  }
  return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}

constexpr bool wrap_uses_border(pipe_tex_wrap wrap) {
  return wrap == PIPE_TEX_WRAP_CLAMP || wrap == PIPE_TEX_WRAP_CLAMP_TO_BORDER || wrap == PIPE_TEX_WRAP_MIRROR_CLAMP ||
         wrap == PIPE_TEX_WRAP_MIRROR_CLAMP_TO_BORDER;
}

template <typename T>
bool color_is(const T (&color)[4], T r, T g, T b, T a) {
  return color[0] == r && color[1] == g && color[2] == b && color[3] == a;
}

// The border colour: one of the fixed ones, or custom when the border is used and no fixed one fits.
VkBorderColor border_color(const pipe_sampler_state& state, bool used) {
  const bool integer = state.border_color_is_integer;
  if (integer) {
    const auto& c = state.border_color.ui;
    if (color_is(c, 0u, 0u, 0u, 0u)) return VK_BORDER_COLOR_INT_TRANSPARENT_BLACK;
    if (color_is(c, 0u, 0u, 0u, 1u)) return VK_BORDER_COLOR_INT_OPAQUE_BLACK;
    if (color_is(c, 1u, 1u, 1u, 1u)) return VK_BORDER_COLOR_INT_OPAQUE_WHITE;
    // Custom colours need an extension, and a device limits how many samplers may have one. An
    // integer border of (0, 0, 0, 255) is therefore custom when some axis can reach it and
    // transparent black otherwise.
    return used ? VK_BORDER_COLOR_INT_CUSTOM_EXT : VK_BORDER_COLOR_INT_TRANSPARENT_BLACK;
  }
  const auto& c = state.border_color.f;
  if (color_is(c, 0.0f, 0.0f, 0.0f, 0.0f)) return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  if (color_is(c, 0.0f, 0.0f, 0.0f, 1.0f)) return VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
  if (color_is(c, 1.0f, 1.0f, 1.0f, 1.0f)) return VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
  return used ? VK_BORDER_COLOR_FLOAT_CUSTOM_EXT : VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
}

// The format and colour of a custom border on a device that needs the format.
void formatted_border(zarn_screen* screen, const pipe_sampler_state& state,
                      VkSamplerCustomBorderColorCreateInfoEXT& info) {
  // The caller has already copied the raw colour into `info`: the float depth path sets just the
  // format and keeps that copy, while the stencil and colour paths overwrite it.
  const format_description& desc = pixel_format_description(state.border_color_format);
  if (desc.colorspace == FORMAT_COLORSPACE_ZS && (desc.has_depth() || desc.has_stencil())) {
    // An integer border on a depth-stencil format belongs to stencil sampling. Stencil holds eight
    // bits, so 300 becomes 255.
    if (state.border_color_is_integer) {
      info.format = VK_FORMAT_S8_UINT;
      for (unsigned i = 0; i < 4; ++i) info.customBorderColor.uint32[i] = std::min(state.border_color.ui[i], 255u);
    } else {
      // Sampling depth reads a single aspect, so the three combined formats are replaced by their
      // depth-only forms; others, such as a 16-bit depth format, go through unchanged.
      pipe_format depth = state.border_color_format;
      if (depth == PIPE_FORMAT_S8_UINT_Z24_UNORM)
        depth = PIPE_FORMAT_X8Z24_UNORM;
      else if (depth == PIPE_FORMAT_Z32_FLOAT_S8X24_UINT)
        depth = PIPE_FORMAT_Z32_FLOAT;
      else if (depth == PIPE_FORMAT_Z24_UNORM_S8_UINT)
        depth = PIPE_FORMAT_Z24X8_UNORM;
      info.format = zarn_get_format(screen, depth);
    }
    return;
  }
  // A colour format: clamped to what it holds, then placed where its emulation stores the channels.
  info.format = zarn_get_format(screen, state.border_color_format);
  color_union colour;
  zarn_convert_color_for_format(screen, state.border_color_format, &colour, state.border_color);
  std::copy_n(colour.ui, 4, info.customBorderColor.uint32);
}

// Undoes a half-made state. If the first creation failed, record.sampler is null and there is
// nothing to destroy; if the second failed, the main sampler is destroyed here. The record's
// memory stays with the caller's unique_ptr.
sampler_handle fail(zarn_screen* screen, const zarn_sampler_state& record, VkResult result) {
  log_level(log_severity::error, "VORL", "ZARN: vkCreateSampler failed (%s)", vk_result_to_str(result));
  if (record.sampler) VK_CALL(screen->vk, vkDestroySampler)(screen->dev, record.sampler, nullptr);
  return nullptr;
}

}  // namespace

// Fills one create info and hangs optional structures on its pNext chain. Those are locals of this
// function, so both vkCreateSampler calls must happen before it returns. Yields null when the
// allocation or a creation fails; otherwise the handle owns the record until
// zarn_delete_sampler_state.
sampler_handle zarn_create_sampler_state(pipe_context* pctx, const pipe_sampler_state& state) {
  zarn_screen* screen = zarn_screen_of(pctx->screen);
  const zarn_device_info& info = screen->info;
  const bool nonseamless = !state.seamless_cube_map;

  VkSamplerCreateInfo sci{.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  if (info.have_EXT_non_seamless_cube_map && nonseamless) sci.flags = VK_SAMPLER_CREATE_NON_SEAMLESS_CUBE_MAP_BIT_EXT;
  sci.unnormalizedCoordinates = state.unnormalized_coords;
  sci.magFilter = VkFilter(state.mag_img_filter);
  // Vulkan demands equal filters with unnormalized coordinates, so the magnification filter serves
  // for both.
  sci.minFilter = VkFilter(state.unnormalized_coords ? state.mag_img_filter : state.min_img_filter);

  VkSamplerReductionModeCreateInfo reduction{.sType = VK_STRUCTURE_TYPE_SAMPLER_REDUCTION_MODE_CREATE_INFO};
  reduction.reductionMode = state.reduction_mode == PIPE_TEX_REDUCTION_MIN ? VK_SAMPLER_REDUCTION_MODE_MIN
                            : state.reduction_mode == PIPE_TEX_REDUCTION_MAX
                                ? VK_SAMPLER_REDUCTION_MODE_MAX
                                : VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE;
  // The zero mode needs no structure, so plain filtering does not depend on the device supporting
  // min/max reduction.
  if (state.reduction_mode) sci.pNext = &reduction;

  // Vulkan restricts unnormalized coordinates to clamping to the edge or border, the nearest mip
  // mode and a LOD range of zero. minLod and maxLod keep the zero of the initialiser, and any wrap
  // other than clamp-to-edge, repeat included, becomes clamp-to-border.
  if (state.unnormalized_coords) {
    const auto edge_or_border = [](pipe_tex_wrap wrap) {
      return wrap == PIPE_TEX_WRAP_CLAMP_TO_EDGE ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE
                                                 : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    };
    sci.addressModeU = edge_or_border(state.wrap_s);
    sci.addressModeV = edge_or_border(state.wrap_t);
    sci.addressModeW = edge_or_border(state.wrap_r);
    sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  } else {
    if (state.min_mip_filter == PIPE_TEX_MIPFILTER_NONE) {
      sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
      // A range of 0 to 1000 becomes 0 to 0.25, and a min_lod of 3 becomes 0.25.
      sci.minLod = std::clamp(state.min_lod, 0.0f, unmipmapped_lod_limit);
      sci.maxLod = std::clamp(state.max_lod, 0.0f, unmipmapped_lod_limit);
    } else {
      sci.mipmapMode = state.min_mip_filter == PIPE_TEX_MIPFILTER_LINEAR ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                                         : VK_SAMPLER_MIPMAP_MODE_NEAREST;
      sci.minLod = state.min_lod;
      // Vulkan requires maxLod to be no less than minLod: a state with min 2 and max 1 gives 2 and
      // 2.
      sci.maxLod = std::max(state.max_lod, state.min_lod);
    }
    sci.addressModeU = address_mode(state.wrap_s);
    sci.addressModeV = address_mode(state.wrap_t);
    sci.addressModeW = address_mode(state.wrap_r);
  }
  const float bias_limit = info.props.limits.maxSamplerLodBias;
  sci.mipLodBias = std::clamp(state.lod_bias, -bias_limit, bias_limit);
  sci.compareEnable = state.compare_mode;
  sci.compareOp = VkCompareOp(state.compare_func);
  if (state.max_anisotropy > 1) {
    sci.anisotropyEnable = VK_TRUE;
    sci.maxAnisotropy = float(state.max_anisotropy);
  }

  const bool border_used =
      wrap_uses_border(state.wrap_s) || wrap_uses_border(state.wrap_t) || wrap_uses_border(state.wrap_r);
  sci.borderColor = border_color(state, border_used);

  VkSamplerCustomBorderColorCreateInfoEXT custom{.sType =
                                                     VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT};
  VkSamplerCustomBorderColorCreateInfoEXT clamped = custom;
  bool want_clamped = false;
  if (sci.borderColor == VK_BORDER_COLOR_FLOAT_CUSTOM_EXT || sci.borderColor == VK_BORDER_COLOR_INT_CUSTOM_EXT) {
    const bool formatless =
        info.have_EXT_custom_border_color && info.EXT_custom_border_color_feats.customBorderColorWithoutFormat;
    if (!formatless && zarn_driverid(screen) != driver_without_formatless_border)
      zarn_warn_missing_feature(warned_formatless_border, "customBorderColorWithoutFormat");
    // A custom border is impossible without the extension, and also when the device needs a format
    // but the state names none; both fall back to transparent black.
    if (!info.have_EXT_custom_border_color || (!formatless && state.border_color_format == PIPE_FORMAT_NONE)) {
      sci.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    } else {
      if (!info.have_EXT_border_color_swizzle)
        zarn_warn_missing_feature(warned_border_swizzle, "VK_EXT_border_color_swizzle");
      std::copy_n(state.border_color.ui, 4, custom.customBorderColor.uint32);
      if (formatless)
        custom.format = VK_FORMAT_UNDEFINED;
      else
        formatted_border(screen, state, custom);
      // Put in front of whatever is chained already, so a reduction structure stays reachable
      // behind it.
      custom.pNext = sci.pNext;
      sci.pNext = &custom;
      // A depth format emulated in float no longer limits the border to 0 to 1. The second colour
      // repeats the clamped red channel: (1.5, 0, 0, 1) gives 1 in all four channels and asks for
      // a second sampler, while 0.5 in all four is unchanged and needs none.
      if (!state.border_color_is_integer && !screen->have_D24_UNORM_S8_UINT) {
        const float red = std::clamp(state.border_color.f[0], 0.0f, 1.0f);
        std::fill_n(clamped.customBorderColor.float32, 4, red);
        want_clamped = !color_is(state.border_color.f, red, red, red, red);
      }
    }
  }

  auto record = std::unique_ptr<zarn_sampler_state>(new (std::nothrow) zarn_sampler_state);
  if (!record) return nullptr;
  auto create = VK_CALL(screen->vk, vkCreateSampler);
  VkResult result = create(screen->dev, &sci, nullptr, &record->sampler);
  if (result != VK_SUCCESS) {
    // Nulling the handle keeps fail from destroying a sampler that was never made.
    record->sampler = VK_NULL_HANDLE;
    return fail(screen, *record, result);
  }
  if (want_clamped) {
    VkSamplerCreateInfo clamped_sci = sci;
    clamped_sci.pNext = &clamped;
    result = create(screen->dev, &clamped_sci, nullptr, &record->sampler_clamped);
    if (result != VK_SUCCESS) {
      record->sampler_clamped = VK_NULL_HANDLE;
      return fail(screen, *record, result);
    }
  }
  record->emulate_nonseamless = !info.have_EXT_non_seamless_cube_map && nonseamless;
  const float switch_over = pipe_lod_switch_over(state);
  // True when nothing else shifts the LOD: no bias, no positive lower limit, and an upper limit
  // beyond the switch-over point. With a switch-over of 0.5, a max_lod of 0.25 leaves it false.
  record->magnifies_to_half_lod = !state.unnormalized_coords && switch_over > 0 && state.lod_bias == 0.0f &&
                                  state.min_lod <= 0.0f && state.max_lod > switch_over;
  return sampler_handle::of(record.release());
}

void zarn_delete_sampler_state(pipe_context* pctx, sampler_handle state) {
  zarn_context* ctx = zarn_context_of(pctx);
  // Takes the record back from the handle and frees it on return; the Vulkan samplers outlive it
  // in the batch's list. A null state is ignored.
  const std::unique_ptr<zarn_sampler_state> record(driver_cast<zarn_sampler_state>(state));
  if (!record) return;
  // Commands of the current batch may still sample with it.
  ctx->bs->zombie_samplers.push_back(record->sampler);
  if (record->sampler_clamped) ctx->bs->zombie_samplers.push_back(record->sampler_clamped);
}

}  // namespace brelind
