#include "drivers/zarn/memory/image.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "drivers/zarn/memory/bo.h"
#include "drivers/zarn/screen/formats.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/vulkan/enum_names.h"
#include "drivers/zarn/vulkan/image_format_info.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/interface/external.h"
#include "util/debug/log.h"
#include "util/format/queries.h"
#include "util/numeric/bits.h"

namespace brelind {

namespace {

constexpr VkImageCreateFlags extended_usage_flags =
    VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;
constexpr unsigned cube_faces = 6;
constexpr unsigned rgba_channels = 4;
constexpr VkImageAspectFlagBits plane_aspects[zarn_max_planes] = {
    VK_IMAGE_ASPECT_PLANE_0_BIT, VK_IMAGE_ASPECT_PLANE_1_BIT, VK_IMAGE_ASPECT_PLANE_2_BIT};

struct format_features {
  VkFormatFeatureFlags linear = 0;
  VkFormatFeatureFlags optimal = 0;
  VkFormatFeatureFlags modifier = 0;  // of the modifier that an imported image is laid out by
};

format_features features_of(zarn_screen* screen, VkFormat format) {
  VkFormatProperties props{};
  VK_CALL(screen->vk_physical, vkGetPhysicalDeviceFormatProperties)(screen->pdev, format, &props);
  return {props.linearTilingFeatures, props.optimalTilingFeatures};
}

VkFormatFeatureFlags tiling_features(const format_features& features, VkImageTiling tiling) {
  switch (tiling) {
    case VK_IMAGE_TILING_LINEAR: return features.linear;
    case VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT: return features.modifier;
    default: return features.optimal;
  }
}

// An image laid out by a DRM format modifier. Memory that comes laid out by a modifier other than linear takes the
// modifier's tiling and features and the layouts of the handle's planes, never a tiling of its own; a new image
// asked for with a list of modifiers takes one of them that the device makes it with.
struct modifier_layout {
  enum class origin : uint8_t { none, handle, list };
  origin from = origin::none;
  uint64_t modifier = PIPE_MODIFIER_LINEAR;
  uint32_t plane_count = 0;
  VkFormatFeatureFlags features = 0;
  VkSubresourceLayout planes[zarn_max_planes] = {};
  VkPhysicalDeviceImageDrmFormatModifierInfoEXT probe{
      .sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_DRM_FORMAT_MODIFIER_INFO_EXT,
      .sharingMode = VK_SHARING_MODE_EXCLUSIVE};
  VkImageDrmFormatModifierExplicitCreateInfoEXT create{
      .sType = VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT};
  // The chosen modifier alone: every modifier of the list must make the image, and the others were not all tried.
  VkImageDrmFormatModifierListCreateInfoEXT list{
      .sType = VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_LIST_CREATE_INFO_EXT,
      .drmFormatModifierCount = 1,
      .pDrmFormatModifiers = &modifier};

  bool tiled() const { return from != origin::none; }
  // The structure that tells vkCreateImage the modifier.
  VkBaseInStructure* creation() {
    return from == origin::handle ? reinterpret_cast<VkBaseInStructure*>(&create)
                                  : reinterpret_cast<VkBaseInStructure*>(&list);
  }
};

// The memory planes that a modifier's layout takes, as the aspects that name them.
VkImageAspectFlags memory_plane_aspects(uint32_t planes) {
  constexpr uint32_t most_memory_planes = 4;
  const uint32_t count = std::clamp(planes, 1u, most_memory_planes);
  return VkImageAspectFlags((VK_IMAGE_ASPECT_MEMORY_PLANE_0_BIT_EXT << count) - VK_IMAGE_ASPECT_MEMORY_PLANE_0_BIT_EXT);
}

// Whether two descriptors name the same buffer.
bool same_buffer(int a, int b) {
  struct stat sa{}, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The layout of an import with a modifier of the device's own; an untiled one for anything else. False when the
// device does not list the modifier for the format, or a memory plane of it is not given in the same buffer.
bool find_modifier_layout(zarn_screen* screen, const pipe_resource& templ, const winsys_handle* handle,
                          modifier_layout& out) {
  if (!handle || handle->type != WINSYS_HANDLE_TYPE_FD || handle->modifier == PIPE_MODIFIER_LINEAR ||
      handle->modifier == zarn_invalid_modifier)
    return true;
  const zarn_format_props* props = zarn_format_props_of(screen, templ.format);
  if (!screen->info.have_EXT_image_drm_format_modifier || !props) return false;
  const auto listed = std::ranges::find(props->modifiers, handle->modifier, &zarn_modifier_props::modifier);
  if (listed == props->modifiers.end() || !listed->plane_count || listed->plane_count > zarn_max_planes) return false;
  out.from = modifier_layout::origin::handle;
  out.modifier = handle->modifier;
  out.plane_count = listed->plane_count;
  out.features = listed->tiling_features;
  out.planes[0] = {.offset = handle->offset, .rowPitch = handle->stride};
  // Further memory planes arrive as auxiliary resources chained to this one.
  for (unsigned plane = 1; plane < out.plane_count; plane++) {
    const zarn_resource_object* found = nullptr;
    for (const pipe_resource* next = templ.next.get(); next && !found; next = next->next.get()) {
      const zarn_resource_object* obj = zarn_resource_of(next)->obj.get();
      if (obj->auxiliary && obj->modifier_aspect == (VK_IMAGE_ASPECT_MEMORY_PLANE_0_BIT_EXT << plane)) found = obj;
    }
    if (!found || !same_buffer(found->handle, int(handle->handle))) return false;
    out.planes[plane] = {.offset = found->plane_offsets[plane], .rowPitch = found->plane_strides[plane]};
  }
  out.probe.drmFormatModifier = out.modifier;
  out.create.drmFormatModifier = out.modifier;
  out.create.drmFormatModifierPlaneCount = out.plane_count;
  out.create.pPlaneLayouts = out.planes;
  return true;
}

// A structure taken out of a create info's chain, and the link that named it, to put it back where it was.
struct unlinked_structure {
  const void** link = nullptr;
  const VkBaseInStructure* structure = nullptr;
};

unlinked_structure unlink_structure(VkImageCreateInfo& info, VkStructureType type) {
  for (const void** link = &info.pNext; *link;) {
    const auto* structure = static_cast<const VkBaseInStructure*>(*link);
    if (structure->sType == type) {
      *link = structure->pNext;
      return {link, structure};
    }
    link = reinterpret_cast<const void**>(&const_cast<VkBaseInStructure*>(structure)->pNext);
  }
  return {};
}

void relink_structure(const unlinked_structure& unlinked) { *unlinked.link = unlinked.structure; }

// The image being probed: its create info and what the probe has settled so far.
struct image_probe {
  zarn_screen* screen;
  const pipe_resource& templ;
  VkImageCreateInfo& info;
  format_features features;
  VkFormatFeatureFlags2 host_transfer_tilings[2] = {};  // the host-transfer feature of linear, optimal tiling
  bool strict_only = false;                             // while modifiers are tried: each takes the image whole

  // A usage. A strict try keeps the view-format list and the mutable flag; another may give both up, when the device
  // makes the image only without them: it is then viewed in its own format alone.
  bool try_usage(VkImageUsageFlags usage, bool strict = true) {
    if (!usage) return false;
    if (test_usage(usage)) return true;
    if (strict || strict_only) return false;
    const unlinked_structure list = unlink_structure(info, VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO);
    if (!list.structure) return false;
    const VkImageCreateFlags flags = info.flags;
    info.flags &= ~VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    if (test_usage(usage)) return true;
    relink_structure(list);
    info.flags = flags;
    return false;
  }

  // A usage, first with host transfers when the tiling allows them and then without.
  bool test_usage(VkImageUsageFlags usage) {
    const VkFormatFeatureFlags2 host = info.tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT
                                           ? 0
                                           : host_transfer_tilings[info.tiling == VK_IMAGE_TILING_OPTIMAL];
    // A transient attachment takes no other usage.
    if ((host & VK_FORMAT_FEATURE_2_HOST_IMAGE_TRANSFER_BIT_EXT) &&
        !(usage & VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT)) {
      info.usage = usage | VK_IMAGE_USAGE_HOST_TRANSFER_BIT_EXT;
      if (zarn_image_props_supported(screen, info)) return true;
    }
    info.usage = usage;
    return zarn_image_props_supported(screen, info);
  }

  // What extended usage lets the image be used for: what the features of the formats that it is viewed in give, its
  // own and those of its view-format list, in its tiling. Another tiling's features say nothing of this one: an
  // optimal image may not be stored to for what its linear features allow, nor a linear one rendered to for what its
  // optimal ones do. A modifier's features are known for the image's own format alone.
  VkFormatFeatureFlags view_features() const {
    VkFormatFeatureFlags out = tiling_features(features, info.tiling);
    if (info.tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT) return out;
    for (auto* at = static_cast<const VkBaseInStructure*>(info.pNext); at; at = at->pNext) {
      if (at->sType != VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO) continue;
      const auto& list = *reinterpret_cast<const VkImageFormatListCreateInfo*>(at);
      for (const VkFormat view : std::span(list.pViewFormats, list.viewFormatCount))
        if (view != info.format && view != VK_FORMAT_UNDEFINED)
          out |= tiling_features(features_of(screen, view), info.tiling);
    }
    return out;
  }

  // A usage from the features of the current tiling, with extended usage when the features ask for it.
  bool probe_tiling() {
    const VkFormatFeatureFlags tiling = tiling_features(features, info.tiling);
    const bool planar = format_plane_count(templ.format) > 1;
    // A modifier's planes are bound as one memory.
    if (planar && (tiling & VK_FORMAT_FEATURE_DISJOINT_BIT) && info.tiling != VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT)
      info.flags |= VK_IMAGE_CREATE_DISJOINT_BIT;
    bool need_extended = false;
    VkImageUsageFlags usage = zarn_image_usage_from_features(
        screen, info.flags & VK_IMAGE_CREATE_EXTENDED_USAGE_BIT ? view_features() : tiling, templ, templ.bind,
        &need_extended);
    if (need_extended) {
      info.flags |= extended_usage_flags;
      usage = zarn_image_usage_from_features(screen, view_features(), templ, templ.bind, &need_extended);
    }
    if (try_usage(usage)) return true;

    // Fallbacks: a colour image drops the attachment that it may only need for clears, then its views in other
    // formats, then both; a render target may only give up those views. A depth image that is never bound as depth
    // drops its attachment.
    if (!format_is_depth_or_stencil(templ.format)) {
      const VkImageUsageFlags without = usage & ~VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
      if (!(templ.bind & PIPE_BIND_RENDER_TARGET)) {
        if (try_usage(without) || try_usage(usage, false) || try_usage(without, false)) return true;
      } else if (try_usage(usage, false)) {
        return true;
      }
    } else if (!(templ.bind & PIPE_BIND_DEPTH_STENCIL)) {
      if (try_usage(usage & ~VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)) return true;
    }
    info.usage = 0;
    return false;
  }

  // A modifier of the caller's list, in DRM-modifier tiling: of those that the device lists for the format with
  // features and makes the image with, the last, and linear only when the list has it and no other serves. The
  // probe structure, chained to the create info, names the modifier being tried.
  bool probe_modifiers(std::span<const uint64_t> modifiers, modifier_layout& tiled) {
    const zarn_format_props* props = zarn_format_props_of(screen, templ.format);
    if (!props) return false;
    const VkImageTiling tiling = info.tiling;
    const VkImageCreateFlags flags = info.flags;
    info.tiling = VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT;
    strict_only = true;
    const zarn_modifier_props* chosen = nullptr;
    VkImageCreateFlags chosen_flags = 0;
    VkImageUsageFlags chosen_usage = 0;
    auto try_modifier = [&](uint64_t modifier) {
      const auto listed = std::ranges::find(props->modifiers, modifier, &zarn_modifier_props::modifier);
      if (listed == props->modifiers.end() || !listed->tiling_features) return false;
      tiled.probe.drmFormatModifier = modifier;
      features.modifier = listed->tiling_features;
      info.flags = flags;
      if (!probe_tiling()) return false;
      chosen = &*listed;
      chosen_flags = info.flags;
      chosen_usage = info.usage;
      return true;
    };
    for (const uint64_t modifier : modifiers)
      if (modifier != PIPE_MODIFIER_LINEAR) try_modifier(modifier);
    if (!chosen && std::ranges::find(modifiers, PIPE_MODIFIER_LINEAR) != modifiers.end())
      try_modifier(PIPE_MODIFIER_LINEAR);
    strict_only = false;
    if (!chosen) {
      info.tiling = tiling;
      info.flags = flags;
      features.modifier = 0;
      return false;
    }
    info.flags = chosen_flags;
    info.usage = chosen_usage;
    features.modifier = chosen->tiling_features;
    tiled.from = modifier_layout::origin::list;
    tiled.modifier = tiled.probe.drmFormatModifier = chosen->modifier;
    tiled.plane_count = chosen->plane_count;
    tiled.features = chosen->tiling_features;
    return true;
  }

  bool probe_with_fallbacks() {
    const bool cube_candidate =
        info.samples == VK_SAMPLE_COUNT_1_BIT &&
        (pipe_target_is_cube(templ.target) ||
         (templ.target == PIPE_TEXTURE_2D_ARRAY && templ.width0 == templ.height0 && templ.array_size >= cube_faces));
    const VkImageCreateFlags flags = info.flags;
    bool found = probe_tiling();
    if (info.tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT) {
      // The memory's own tiling: another one would read it wrongly.
      if (!found) {
        info.flags |= extended_usage_flags;
        found = probe_tiling();
      }
      if (!found) info.flags = flags;
      return found;
    }
    if (!found && info.tiling == VK_IMAGE_TILING_OPTIMAL) {
      info.flags |= extended_usage_flags;
      found = probe_tiling();
    }
    if (!found) {
      info.flags = flags;
      info.tiling = VK_IMAGE_TILING_LINEAR;
      found = probe_tiling();
      if (!found) {
        info.flags |= extended_usage_flags;
        found = probe_tiling();
      }
    }
    if (!found) {
      info.flags = flags;
      return false;
    }
    if (cube_candidate) {
      const VkImageUsageFlags usage = info.usage;
      info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
      if (!zarn_image_props_supported(screen, info)) {
        info.flags &= ~VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
        info.usage = usage;
      }
    }
    return true;
  }
};

void set_image_type(zarn_screen* screen, const pipe_resource& templ, VkImageCreateInfo& info) {
  const bool sparse = templ.flags & PIPE_RESOURCE_FLAG_SPARSE;
  if (sparse) info.flags |= VK_IMAGE_CREATE_SPARSE_BINDING_BIT | VK_IMAGE_CREATE_SPARSE_RESIDENCY_BIT;
  switch (templ.target) {
    case PIPE_TEXTURE_3D:
      info.imageType = VK_IMAGE_TYPE_3D;
      if (!sparse) {
        info.flags |= VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
        if (screen->info.have_EXT_image_2d_view_of_3d) info.flags |= VK_IMAGE_CREATE_2D_VIEW_COMPATIBLE_BIT_EXT;
      }
      break;
    case PIPE_TEXTURE_1D:
    case PIPE_TEXTURE_1D_ARRAY:
      info.imageType =
          (screen->need_2D_zs && format_is_depth_or_stencil(templ.format)) || (sparse && screen->need_2D_sparse)
              ? VK_IMAGE_TYPE_2D
              : VK_IMAGE_TYPE_1D;
      break;
    default: info.imageType = VK_IMAGE_TYPE_2D; break;
  }
}

// The image's memory requirements, summed over its planes, each plane placed at its own alignment. A plane's memory
// must serve every plane, so the memory types are those that all planes allow. Only a disjoint image is asked for
// its planes one by one: Vulkan gives any other image one requirement.
VkMemoryRequirements image_requirements(zarn_screen* screen, zarn_resource_object* obj, unsigned planes,
                                        bool* need_dedicated) {
  VkMemoryRequirements total{};
  auto get2 = VK_CALL(screen->vk, vkGetImageMemoryRequirements2);
  if (!get2) {
    VK_CALL(screen->vk, vkGetImageMemoryRequirements)(screen->dev, obj->image, &total);
    return total;
  }
  if (!(obj->create_flags & VK_IMAGE_CREATE_DISJOINT_BIT)) planes = 1;
  total.memoryTypeBits = ~0u;
  for (unsigned plane = 0; plane < planes; plane++) {
    VkImagePlaneMemoryRequirementsInfo plane_info{
        .sType = VK_STRUCTURE_TYPE_IMAGE_PLANE_MEMORY_REQUIREMENTS_INFO,
        .planeAspect = plane_aspects[plane],
    };
    VkImageMemoryRequirementsInfo2 info{
        .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2,
        .pNext = planes > 1 ? &plane_info : nullptr,
        .image = obj->image,
    };
    VkMemoryDedicatedRequirements dedicated{.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS};
    VkMemoryRequirements2 requirements{.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2, .pNext = &dedicated};
    get2(screen->dev, &info, &requirements);
    const VkDeviceSize alignment = std::max<VkDeviceSize>(requirements.memoryRequirements.alignment, 1);
    const VkDeviceSize offset = align_up(total.size, alignment);
    obj->plane_offsets[plane] = uint32_t(offset);
    total.size = offset + requirements.memoryRequirements.size;
    total.alignment = std::max(total.alignment, alignment);
    total.memoryTypeBits &= requirements.memoryRequirements.memoryTypeBits;
    *need_dedicated |= dedicated.prefersDedicatedAllocation || dedicated.requiresDedicatedAllocation;
  }
  return total;
}

// The modifier that the device laid a new image out by, of those it was allowed, and the memory planes it takes.
bool read_image_modifier(zarn_screen* screen, zarn_resource_object* obj, pipe_format format) {
  VkImageDrmFormatModifierPropertiesEXT props{.sType = VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_PROPERTIES_EXT};
  if (VK_CALL(screen->vk, vkGetImageDrmFormatModifierPropertiesEXT)(screen->dev, obj->image, &props) != VK_SUCCESS) {
    log_level(log_severity::error, "VORL", "ZARN: vkGetImageDrmFormatModifierPropertiesEXT failed");
    return false;
  }
  obj->modifier = props.drmFormatModifier;
  obj->modifier_aspect = memory_plane_aspects(screen->get_dmabuf_modifier_planes(screen, obj->modifier, format));
  return true;
}

zarn_image_result bind_memory(zarn_screen* screen, zarn_resource_object* obj, unsigned planes) {
  const VkDeviceMemory memory = zarn_bo_memory(obj->bo.get());
  if (!(obj->create_flags & VK_IMAGE_CREATE_DISJOINT_BIT)) {
    if (obj->create_flags & VK_IMAGE_CREATE_SPARSE_BINDING_BIT) return ZARN_IMAGE_CREATED;
    const std::unique_lock memory_lock = zarn_bo_lock_memory(obj->bo.get());
    if (VK_CALL(screen->vk, vkBindImageMemory)(screen->dev, obj->image, memory, obj->offset) != VK_SUCCESS) {
      log_level(log_severity::error, "VORL", "ZARN: vkBindImageMemory failed");
      return ZARN_IMAGE_BIND_FAILED;
    }
    return ZARN_IMAGE_CREATED;
  }
  // Each plane of a disjoint image names its aspect, whatever the image is for.
  VkBindImagePlaneMemoryInfo plane_infos[zarn_max_planes];
  VkBindImageMemoryInfo infos[zarn_max_planes];
  for (unsigned plane = 0; plane < planes; plane++) {
    plane_infos[plane] = {.sType = VK_STRUCTURE_TYPE_BIND_IMAGE_PLANE_MEMORY_INFO, .planeAspect = plane_aspects[plane]};
    infos[plane] = {.sType = VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_INFO,
                    .pNext = &plane_infos[plane],
                    .image = obj->image,
                    .memory = memory,
                    .memoryOffset = obj->offset + obj->plane_offsets[plane]};
  }
  const std::unique_lock memory_lock = zarn_bo_lock_memory(obj->bo.get());
  if (VK_CALL(screen->vk, vkBindImageMemory2)(screen->dev, planes, infos) != VK_SUCCESS) {
    log_level(log_severity::error, "VORL", "ZARN: vkBindImageMemory2 failed");
    return ZARN_IMAGE_BIND_FAILED;
  }
  return ZARN_IMAGE_CREATED;
}

// Settles the image's usage, flags and tiling: for a new image asked for with modifiers, one of them where one
// serves and rows otherwise; for an import, the layout of its memory; else what the probe's fallbacks find.
bool settle_layout(image_probe& probe, modifier_layout& tiled, std::span<const uint64_t> modifiers, bool from_list) {
  zarn_screen* screen = probe.screen;
  VkImageCreateInfo& info = probe.info;
  probe.features.modifier = tiled.features;
  if (tiled.tiled() || from_list) {
    tiled.probe.pNext = info.pNext;
    info.pNext = &tiled.probe;
  }
  if (screen->info.have_EXT_host_image_copy && screen->info.EXT_host_image_copy_feats.hostImageCopy &&
      !(probe.templ.flags & PIPE_RESOURCE_FLAG_SPARSE) && !tiled.tiled()) {
    if (const zarn_format_props* props = zarn_format_props_of(screen, probe.templ.format)) {
      probe.host_transfer_tilings[0] = props->linear_tiling_features;
      probe.host_transfer_tilings[1] = props->optimal_tiling_features;
    }
  }
  if (from_list) {
    if (probe.probe_modifiers(modifiers, tiled)) return true;
    // Rows are a layout that every reader of a dma-buf can be told.
    info.pNext = tiled.probe.pNext;
    info.tiling = VK_IMAGE_TILING_LINEAR;
  }
  return probe.probe_with_fallbacks();
}

// The formats that a video image's planes are viewed in, plane 0 then plane 1; a format that is not a video one is
// viewed in itself.
std::pair<pipe_format, pipe_format> video_plane_formats(pipe_format format) {
  switch (format) {
    case PIPE_FORMAT_YV12:
    case PIPE_FORMAT_YV16:
    case PIPE_FORMAT_IYUV:
    case PIPE_FORMAT_Y8_400_UNORM:
    case PIPE_FORMAT_Y8_U8_V8_422_UNORM:
    case PIPE_FORMAT_Y8_U8_V8_444_UNORM:
    case PIPE_FORMAT_Y8_U8_V8_440_UNORM:
    case PIPE_FORMAT_R8_G8_B8_UNORM:
    case PIPE_FORMAT_G8_B8_R8_420_UNORM: return {PIPE_FORMAT_R8_UNORM, PIPE_FORMAT_R8_UNORM};
    case PIPE_FORMAT_NV12:
    case PIPE_FORMAT_G8_B8R8_420_UNORM:
    case PIPE_FORMAT_NV16: return {PIPE_FORMAT_R8_UNORM, PIPE_FORMAT_R8G8_UNORM};
    case PIPE_FORMAT_NV21: return {PIPE_FORMAT_R8_UNORM, PIPE_FORMAT_G8R8_UNORM};
    case PIPE_FORMAT_Y16_U16_V16_420_UNORM:
    case PIPE_FORMAT_Y16_U16_V16_422_UNORM:
    case PIPE_FORMAT_Y16_U16_V16_444_UNORM: return {PIPE_FORMAT_R16_UNORM, PIPE_FORMAT_R16_UNORM};
    case PIPE_FORMAT_Y16_U16V16_422_UNORM:
    case PIPE_FORMAT_P010:
    case PIPE_FORMAT_P012:
    case PIPE_FORMAT_P016:
    case PIPE_FORMAT_P030: return {PIPE_FORMAT_R16_UNORM, PIPE_FORMAT_R16G16_UNORM};
    default: return {format, format};
  }
}

// The formats that the image is viewed in besides its own: its sRGB or linear counterpart, unless it may be viewed
// in any; for a video image, the formats of its first two planes.
struct view_format_list {
  VkFormat formats[3] = {};
  VkImageFormatListCreateInfo info{.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO, .pViewFormats = formats};
  pipe_format counterpart = PIPE_FORMAT_NONE;  // listed second

  view_format_list(zarn_screen* screen, const pipe_resource& templ) {
    formats[0] = zarn_get_format(screen, templ.format);
    const pipe_format partner = pixel_format_description(templ.format).srgb_counterpart;
    if (!(templ.bind & ZARN_BIND_MUTABLE) && partner != PIPE_FORMAT_NONE && partner != templ.format) {
      counterpart = partner;
      formats[1] = zarn_get_format(screen, partner);
    } else if (templ.bind & ZARN_BIND_VIDEO) {
      const auto [first, second] = video_plane_formats(templ.format);
      formats[1] = zarn_get_format(screen, first);
      if (format_plane_count(templ.format) > 1) formats[2] = zarn_get_format(screen, second);
    }
    info.viewFormatCount = formats[2] ? 3 : 2;
  }
  view_format_list(const view_format_list&) = delete;
  bool chained() const { return formats[0] && formats[1]; }
};

}  // namespace

VkImageAspectFlags zarn_aspect_from_format(pipe_format format) {
  VkImageAspectFlags aspect = 0;
  if (format_has_depth(format)) aspect |= VK_IMAGE_ASPECT_DEPTH_BIT;
  if (format_has_stencil(format)) aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
  return aspect ? aspect : VK_IMAGE_ASPECT_COLOR_BIT;
}

VkImageUsageFlags zarn_image_usage_from_features(zarn_screen* screen, VkFormatFeatureFlags2 features,
                                                 const pipe_resource& templ, uint32_t bind, bool* need_extended) {
  *need_extended = false;
  const bool planar = format_plane_count(templ.format) > 1;
  const bool zs = format_is_depth_or_stencil(templ.format);
  const bool transient = bind & ZARN_BIND_TRANSIENT;
  const bool color_ok = features & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
  const bool zs_ok = features & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
  const bool feedback_loop = screen->info.have_EXT_attachment_feedback_loop_layout;
  VkImageUsageFlags usage = 0;

  if (transient) {
    usage = VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT;
    if (bind & PIPE_BIND_RENDER_TARGET) {
      if (!color_ok) {
        *need_extended = true;
        return 0;
      }
      usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
      if (bind & PIPE_BIND_DEPTH_STENCIL) {
        if (!zs_ok) return 0;
        usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
      }
      goto stream_output;
    }
  } else {
    if (planar || (features & VK_FORMAT_FEATURE_TRANSFER_SRC_BIT)) usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if (planar || (features & VK_FORMAT_FEATURE_TRANSFER_DST_BIT)) usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if ((bind & PIPE_BIND_SHADER_IMAGE) && (planar || (features & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT)))
      usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  }
  if (!transient && (bind & PIPE_BIND_RENDER_TARGET)) {
    if (!color_ok) {
      *need_extended = true;
      return 0;
    }
    usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if ((bind & (PIPE_BIND_SHARED | PIPE_BIND_LINEAR)) != (PIPE_BIND_SHARED | PIPE_BIND_LINEAR))
      usage |= VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
    if (feedback_loop) usage |= VK_IMAGE_USAGE_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT;
  } else if ((bind & PIPE_BIND_SAMPLER_VIEW) && !zs) {
    // Sampled colour images are cleared and blitted as attachments where some view format allows it; a format that
    // no tiling renders to, such as a compressed one, is still sampled.
    if (color_ok)
      usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    else
      *need_extended = true;
  }
  if (bind & PIPE_BIND_DEPTH_STENCIL) {
    if (!zs_ok) return 0;
    usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if (feedback_loop && !transient) usage |= VK_IMAGE_USAGE_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT;
  } else if ((bind & PIPE_BIND_SAMPLER_VIEW) && zs && !(usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT)) {
    if (!color_ok) return 0;
    usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  }
stream_output:
  if (bind & PIPE_BIND_STREAM_OUTPUT) usage |= VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
  return usage;
}

bool zarn_image_props_supported(zarn_screen* screen, const VkImageCreateInfo& info) {
  const VkPhysicalDeviceImageFormatInfo2 format_info =
      vk_image_format_info(info.format, info.imageType, info.tiling, info.usage, info.flags, info.pNext);
  // An image that allows host transfers must not lose its device speed for them: the second form of the query must
  // say so, and a device that leaves the answer unwritten says it does not. The first form cannot ask.
  const bool asks_device_access = VK_CALL(screen->vk_physical, vkGetPhysicalDeviceImageFormatProperties2) != nullptr;
  VkHostImageCopyDevicePerformanceQueryEXT host_copy{
      .sType = VK_STRUCTURE_TYPE_HOST_IMAGE_COPY_DEVICE_PERFORMANCE_QUERY_EXT,
      .optimalDeviceAccess = asks_device_access ? VK_FALSE : VK_TRUE};
  const bool host_transfer = info.usage & VK_IMAGE_USAGE_HOST_TRANSFER_BIT_EXT;
  VkImageFormatProperties2 props2{.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2,
                                  .pNext = host_transfer ? &host_copy : nullptr};
  const VkResult result = zarn_image_format_properties(screen, format_info, props2);
  if (host_transfer && !host_copy.optimalDeviceAccess) return false;
  const VkImageFormatProperties& props = props2.imageFormatProperties;
  return result == VK_SUCCESS && props.maxExtent.width >= info.extent.width &&
         props.maxExtent.height >= info.extent.height && props.maxExtent.depth >= info.extent.depth &&
         props.maxMipLevels >= info.mipLevels && props.maxArrayLayers >= info.arrayLayers &&
         (props.sampleCounts & info.samples);
}

zarn_image_result zarn_image_object_init(zarn_screen* screen, zarn_resource_object* obj, const pipe_resource& templ,
                                         bool* linear, std::span<const uint64_t> modifiers,
                                         zarn_alloc_request request) {
  // Vulkan has no image without texels, and the format's limits below say nothing of them.
  if (util_texture_is_empty(templ)) return ZARN_IMAGE_FAILED;
  const unsigned planes = std::max(1u, format_plane_count(templ.format));
  view_format_list view_formats(screen, templ);
  if (!view_formats.formats[0]) return ZARN_IMAGE_FAILED;
  const bool chain_list = view_formats.chained();
  modifier_layout tiled;
  if (!find_modifier_layout(screen, templ, request.handle, tiled)) return ZARN_IMAGE_FAILED;
  // An import is laid out by its handle's modifier, whatever list comes with it.
  const bool from_list = !request.handle && !modifiers.empty() && screen->info.have_EXT_image_drm_format_modifier;

  // A cube's layers are counted with its faces already; an old template may give one cube as one layer.
  unsigned layers = std::max<unsigned>(templ.array_size, 1);
  if (pipe_target_is_cube(templ.target) && layers < cube_faces) layers = cube_faces;
  VkImageCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
      .pNext = chain_list ? &view_formats.info : nullptr,
      .format = view_formats.formats[0],
      .extent = {templ.width0, templ.height0, templ.depth0},
      .mipLevels = templ.last_level + 1u,
      .arrayLayers = layers,
      .samples = VkSampleCountFlagBits(std::max<unsigned>(templ.nr_samples, 1)),
      .tiling = tiled.tiled()                                          ? VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT
                : (templ.bind & (PIPE_BIND_LINEAR | ZARN_BIND_DMABUF)) ? VK_IMAGE_TILING_LINEAR
                                                                       : VK_IMAGE_TILING_OPTIMAL,
      .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
      .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED,
  };
  if ((templ.bind & ZARN_BIND_MUTABLE) || chain_list) info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  if ((templ.bind & ZARN_BIND_MUTABLE) && !chain_list && format_is_block_compressed(templ.format))
    info.flags |= VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT;
  set_image_type(screen, templ, info);
  if (screen->info.have_EXT_sample_locations && (templ.bind & PIPE_BIND_DEPTH_STENCIL) &&
      format_has_depth(templ.format))
    info.flags |= VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;
  if (info.samples == VK_SAMPLE_COUNT_1_BIT && screen->info.have_EXT_multisampled_render_to_single_sampled &&
      !tiled.tiled() && !from_list)
    info.flags |= VK_IMAGE_CREATE_MULTISAMPLED_RENDER_TO_SINGLE_SAMPLED_BIT_EXT;

  image_probe probe{screen, templ, info, features_of(screen, info.format)};
  const VkImageTiling tiling = info.tiling;
  bool settled = settle_layout(probe, tiled, modifiers, from_list);
  if (!settled && info.format == VK_FORMAT_A8_UNORM_KHR && !tiled.tiled() && !from_list) {
    // Alpha that the device will not make an image of here is kept in the format that emulates it.
    const VkFormat emulation = zarn_get_format(screen, zarn_format_emulation_target(templ.format));
    if (emulation && emulation != info.format) {
      info.format = view_formats.formats[0] = emulation;
      info.tiling = tiling;
      probe.features = features_of(screen, emulation);
      settled = probe.probe_with_fallbacks();
    }
  }
  if (!settled) return ZARN_IMAGE_FAILED;
  // GL could never view memory that it cannot make again in the sRGB or linear counterpart that it may ask for.
  if (info.tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT && view_formats.counterpart != PIPE_FORMAT_NONE &&
      pixel_format_description(view_formats.counterpart).channel_count == rgba_channels &&
      !(info.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT)) {
    log_level(log_severity::error, "VORL",
              "zarn: refusing to create possibly-srgb dmabuf due to missing driver support: %s not supported!",
              format_name(view_formats.counterpart));
    return ZARN_IMAGE_FAILED;
  }
  if (tiled.tiled()) {
    // Created with the planes where the memory has them, all in the one memory.
    VkBaseInStructure* creation = tiled.creation();
    creation->pNext = static_cast<const VkBaseInStructure*>(tiled.probe.pNext);
    info.pNext = creation;
    info.flags &= ~VK_IMAGE_CREATE_DISJOINT_BIT;
    obj->modifier = tiled.modifier;
    obj->modifier_aspect = VK_IMAGE_ASPECT_MEMORY_PLANE_0_BIT_EXT;
  } else if (info.tiling == VK_IMAGE_TILING_LINEAR && ((templ.bind & ZARN_BIND_DMABUF) || from_list) &&
             screen->info.have_EXT_image_drm_format_modifier) {
    obj->modifier = PIPE_MODIFIER_LINEAR;  // what a dma-buf of it is laid out by, for those it is shared with
  }

  obj->render_target = info.usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (info.tiling == VK_IMAGE_TILING_OPTIMAL) {
    request.import_type =
        VkExternalMemoryHandleTypeFlagBits(request.import_type & ~VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT);
    request.export_types &= ~VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
  }
  VkExternalMemoryImageCreateInfo external{
      .sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO,
      .pNext = info.pNext,
      .handleTypes = request.export_types,
  };
  if (request.shared || request.import_type) {
    info.pNext = &external;
    if (info.tiling == VK_IMAGE_TILING_OPTIMAL) request.shared = false;
  }
  *linear = info.tiling == VK_IMAGE_TILING_LINEAR;
  obj->transfer_dst = info.usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  obj->format_features = tiling_features(probe.features, info.tiling);
  // Only a multi-planar image may be disjoint, whatever the format's features say.
  if (planes > 1 && (obj->format_features & VK_FORMAT_FEATURE_DISJOINT_BIT) && !tiled.tiled())
    info.flags |= VK_IMAGE_CREATE_DISJOINT_BIT;

  const VkResult created = VK_CALL(screen->vk, vkCreateImage)(screen->dev, &info, nullptr, &obj->image);
  if (created != VK_SUCCESS) {
    log_level(log_severity::error, "VORL", "ZARN: vkCreateImage failed (%s)", vk_result_to_str(created));
    obj->image = VK_NULL_HANDLE;
    return ZARN_IMAGE_FAILED;
  }
  if (tiled.from == modifier_layout::origin::list && !read_image_modifier(screen, obj, templ.format)) {
    VK_CALL(screen->vk, vkDestroyImage)(screen->dev, obj->image, nullptr);
    obj->image = VK_NULL_HANDLE;
    return ZARN_IMAGE_FAILED;
  }
  obj->create_flags = info.flags;
  obj->vk_usage = info.usage;
  obj->image_format = info.format;
  obj->plane_count = planes;

  const VkMemoryRequirements requirements = image_requirements(screen, obj, planes, &request.need_dedicated);
  const bool staging_linear = templ.usage == PIPE_USAGE_STAGING && info.tiling == VK_IMAGE_TILING_LINEAR;
  request.memory_flags = staging_linear ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  if (zarn_resource_object_alloc_memory(screen, templ, requirements, obj, request) != ZARN_ALLOC_OK)
    return ZARN_IMAGE_NO_MEMORY;
  return bind_memory(screen, obj, planes);
}

}  // namespace brelind
