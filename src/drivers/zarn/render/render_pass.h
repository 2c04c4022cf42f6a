// The caches behind the rendering scopes: compact ids of the attachment formats that pipelines are made for, and the
// render passes and imageless framebuffers of devices or states that dynamic rendering does not serve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "drivers/zarn/pipeline/pipeline_state.h"
#include "drivers/zarn/views/surface.h"
#include "drivers/zarn/vulkan/vk_declarations.h"
#include "pipe/interface/limits.h"
#include "util/hash/hash.h"

namespace brelind {

// What a pipeline needs to know of the attachments under dynamic rendering.
struct zarn_rendering_key {
  uint32_t view_mask = 0;
  uint32_t color_count = 0;
  VkFormat color_formats[zarn_max_color_attachments] = {};
  VkFormat depth_format = VK_FORMAT_UNDEFINED;
  VkFormat stencil_format = VK_FORMAT_UNDEFINED;

  bool operator==(const zarn_rendering_key&) const = default;
};

struct zarn_rendering_key_hash {
  size_t operator()(const zarn_rendering_key& key) const;
};

// Ids are handed out in order of first use; one cache per rasterisation-sample exponent.
struct zarn_rendering_info_cache {
  std::unordered_map<zarn_rendering_key, uint16_t, zarn_rendering_key_hash> ids;
};

// One attachment of a pass. Plain bytes, without padding, so that keys hash and compare as memory.
struct zarn_rp_attachment {
  VkFormat format;
  uint32_t samples;
  VkImageLayout
      layout;  // initial, subpass and final: the one that dynamic rendering would take (zarn_attachment_layout)
  uint8_t clear_color;    // colour: a full clear is the load operation; depth/stencil: depth is cleared
  uint8_t second;         // colour: framebuffer fetch reads it; depth/stencil: stencil is cleared
  uint8_t invalid;        // no valid contents: DONT_CARE
  uint8_t needs_write;    // depth/stencil is written
  uint8_t resolve;        // renders into a multisampled transient resolved into the image
  uint8_t feedback_loop;  // also sampled
  uint8_t unused;         // an empty colour slot
  uint8_t padding;
};
static_assert(sizeof(zarn_rp_attachment) == 20);

struct zarn_render_pass_key {
  uint8_t color_count;
  uint8_t has_zs;
  uint8_t color_resolves;
  uint8_t zs_resolve;
  uint32_t count;  // attachment records in use: colour, then depth/stencil
  zarn_rp_attachment attachments[PIPE_MAX_COLOR_BUFS + 1];

  bool operator==(const zarn_render_pass_key& other) const {
    return count == other.count && std::memcmp(this, &other, used_bytes()) == 0;
  }
  size_t used_bytes() const { return offsetof(zarn_render_pass_key, attachments) + count * sizeof(zarn_rp_attachment); }
};

// What pipelines depend on: the attachment formats and samples and how the pass uses them.
struct zarn_rp_pipeline_state {
  uint32_t count;
  uint8_t input_attachments;
  uint8_t color_read;
  uint8_t zs_read;
  uint8_t zs_write;
  uint8_t color_resolves;
  uint8_t zs_resolve;
  uint16_t padding;
  // An empty colour slot has no format; which slots resolve and which framebuffer fetch reads tell compatible
  // passes apart as well.
  struct {
    VkFormat format;
    uint32_t samples;
    uint8_t resolve;
    uint8_t input;
    uint16_t padding;
  } attachments[PIPE_MAX_COLOR_BUFS + 1];

  bool operator==(const zarn_rp_pipeline_state& other) const {
    return count == other.count && std::memcmp(this, &other, used_bytes()) == 0;
  }
  size_t used_bytes() const { return offsetof(zarn_rp_pipeline_state, attachments) + count * sizeof(attachments[0]); }
};

struct zarn_render_pass {
  VkRenderPass pass = VK_NULL_HANDLE;
  zarn_render_pass_key key;
  uint32_t clear_mask = 0;  // zarn_attachment_bits of the full clears the load operations do
  uint16_t pipeline_state = 0;
};

// The views a framebuffer is made for, in attachment order. Counts are full width: layers and attachments are not cut.
struct zarn_framebuffer_key {
  uint32_t width;
  uint32_t height;
  uint32_t layers;
  uint32_t samples;
  uint32_t count;
  zarn_surface_attachment_info attachments[2 * PIPE_MAX_COLOR_BUFS + 2];

  bool operator==(const zarn_framebuffer_key& other) const {
    return count == other.count && std::memcmp(this, &other, used_bytes()) == 0;
  }
  size_t used_bytes() const {
    return offsetof(zarn_framebuffer_key, attachments) + count * sizeof(zarn_surface_attachment_info);
  }
};

struct zarn_framebuffer {
  zarn_framebuffer_key key;
  std::unordered_map<const zarn_render_pass*, VkFramebuffer> objects;
  VkFramebufferAttachmentImageInfo infos[2 * PIPE_MAX_COLOR_BUFS + 2];
};

// Keys hash as the bytes they use.
template <class Key>
struct zarn_key_bytes_hash {
  size_t operator()(const Key& key) const { return hash_data(&key, key.used_bytes(), 0); }
};

struct zarn_render_pass_cache {
  std::unordered_map<zarn_render_pass_key, std::unique_ptr<zarn_render_pass>, zarn_key_bytes_hash<zarn_render_pass_key>>
      passes;
  std::unordered_map<zarn_rp_pipeline_state, uint16_t, zarn_key_bytes_hash<zarn_rp_pipeline_state>> states;
  std::unordered_map<zarn_framebuffer_key, std::unique_ptr<zarn_framebuffer>, zarn_key_bytes_hash<zarn_framebuffer_key>>
      framebuffers;
};

}  // namespace brelind
