// The constant state objects of a zarn context: rasteriser, blend, depth-stencil-alpha and vertex elements, turned
// into the Vulkan structures that pipeline keys and dynamic state read. The Vulkan part of the blend, depth-stencil
// and vertex-elements objects is counted: a pipeline-cache entry holds it for as long as the entry lives, so that a
// key never names freed memory and a background compile reads what the draw saw.
#pragma once

#include <cstdint>
#include <memory>

#include "drivers/zarn/pipeline/pipeline_state.h"
#include "drivers/zarn/vulkan/vk_declarations.h"
#include "pipe/auxiliary/vertex_state_cache.h"
#include "pipe/interface/context.h"
#include "pipe/interface/limits.h"
#include "pipe/interface/state.h"
#include "util/memory/ref.h"

namespace brelind {

struct zarn_context;
struct zarn_screen;

// Line modes of the rasteriser's hardware word, as zarn_pipeline_dynamic_state3 keeps them.
enum zarn_line_mode : uint8_t {
  ZARN_LINE_MODE_DEFAULT = 0,
  ZARN_LINE_MODE_RECTANGULAR = 1,
  ZARN_LINE_MODE_BRESENHAM = 2,
  ZARN_LINE_MODE_RECTANGULAR_SMOOTH = 3,
};

struct zarn_rasterizer_state {
  pipe_rasterizer_state base;
  uint16_t line_stipple_factor = 1;  // the repeat count itself, 1 to 256
  bool offset_fill = false;          // depth bias in the chosen polygon mode
  float offset_units = 0, offset_clamp = 0, offset_scale = 0;
  float line_width = 1;
  VkFrontFace front_face = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  VkCullModeFlags cull_mode = VK_CULL_MODE_NONE;
  VkLineRasterizationModeEXT dynamic_line_mode = VK_LINE_RASTERIZATION_MODE_DEFAULT_EXT;
  zarn_pipeline_dynamic_state3 hw_state{};  // copied into the pipeline key
};

// What pipelines read of a blend state. `id` is never reused, so it names the contents in hashes.
struct zarn_blend_state_vk {
  reference_count reference;
  uint32_t id = 0;
  uint32_t num_rts = 0;
  VkPipelineColorBlendAttachmentState attachments[PIPE_MAX_COLOR_BUFS] = {};
  // The same state in the form of the dynamic-state-3 commands.
  VkBool32 enables[PIPE_MAX_COLOR_BUFS] = {};
  VkColorBlendEquationEXT equations[PIPE_MAX_COLOR_BUFS] = {};
  VkColorComponentFlags write_masks[PIPE_MAX_COLOR_BUFS] = {};
  VkBool32 logicop_enable = VK_FALSE;
  VkLogicOp logicop_func = VK_LOGIC_OP_CLEAR;
  VkBool32 alpha_to_coverage = VK_FALSE;
  VkBool32 alpha_to_one = VK_FALSE;
  uint32_t write_mask_word = 0;  // the 4-bit mask of attachment i at bit 4i
  uint8_t enable_mask = 0;       // bit i: attachment i blends
  bool dual_src_blend = false;
};

struct zarn_blend_state {
  ref<const zarn_blend_state_vk> vk;
};

// The depth and stencil tests of a VkPipelineDepthStencilStateCreateInfo; compared by contents in pipeline keys.
struct zarn_depth_stencil_alpha_vk {
  reference_count reference;
  struct tests {
    VkBool32 depth_test = VK_FALSE;
    VkCompareOp depth_compare_op = VK_COMPARE_OP_NEVER;
    VkBool32 depth_bounds_test = VK_FALSE;
    float min_depth_bounds = 0, max_depth_bounds = 0;
    VkBool32 stencil_test = VK_FALSE;
    VkStencilOpState stencil_front{};
    VkStencilOpState stencil_back{};
    VkBool32 depth_write = VK_FALSE;
  } hw;
};

struct zarn_depth_stencil_alpha_state {
  pipe_depth_stencil_alpha_state base;
  ref<const zarn_depth_stencil_alpha_vk> vk;
};

// What pipelines read of a vertex-elements state: the Vulkan descriptions of its bindings and attributes.
struct zarn_vertex_elements_vk {
  reference_count reference;
  uint32_t id = 0;  // never reused
  uint32_t num_bindings = 0;
  uint32_t num_attribs = 0;
  uint32_t split_locations = 0;  // of the further channels of split attributes, which a variant's shader reads
  // With dynamic vertex input the dynamic forms are filled, else the pipeline forms.
  VkVertexInputAttributeDescription2EXT dynattribs[PIPE_MAX_ATTRIBS] = {};
  VkVertexInputBindingDescription2EXT dynbindings[PIPE_MAX_ATTRIBS] = {};
  VkVertexInputAttributeDescription attribs[PIPE_MAX_ATTRIBS] = {};
  VkVertexInputBindingDescription bindings[PIPE_MAX_ATTRIBS] = {};
  pipe_format formats[PIPE_MAX_ATTRIBS] = {};  // of each attribute, as the descriptions give it
  VkVertexInputBindingDivisorDescriptionEXT divisors[PIPE_MAX_ATTRIBS] = {};
  uint32_t num_divisors = 0;
  uint8_t binding_map[PIPE_MAX_ATTRIBS] = {};  // the vertex-buffer index of each binding
};

struct zarn_vertex_elements_state {
  bool has_decomposed_attrs = false;
  struct {
    uint8_t binding = 0;
    VkVertexInputRate input_rate = VK_VERTEX_INPUT_RATE_VERTEX;
  } bindings[PIPE_MAX_ATTRIBS];
  uint32_t divisor[PIPE_MAX_ATTRIBS] = {};
  uint32_t min_stride[PIPE_MAX_ATTRIBS] = {};  // the largest offset plus element size, per binding
  // Attributes split into single channels: those whose format has four channels, and the others.
  uint32_t decomposed_attrs = 0;
  uint32_t decomposed_attrs_without_w = 0;
  uint32_t decomposed_attrs_size = 0;  // 1, 2 or 4 bytes
  ref<const zarn_vertex_elements_vk> vk;
};

// Built from a whole template; shared by the context operations and the draw path's own uses.
std::unique_ptr<zarn_rasterizer_state> zarn_create_rasterizer(const zarn_screen* screen,
                                                              const pipe_rasterizer_state& templ);
std::unique_ptr<zarn_blend_state> zarn_create_blend(const pipe_blend_state& templ);
std::unique_ptr<zarn_depth_stencil_alpha_state> zarn_create_depth_stencil_alpha(
    const pipe_depth_stencil_alpha_state& templ);
std::unique_ptr<zarn_vertex_elements_state> zarn_create_vertex_elements(zarn_screen* screen,
                                                                        std::span<const pipe_vertex_element> elements);

// A screen-made vertex input for draw_vertex_state: one buffer, its elements translated for dynamic vertex input, and
// 32-bit indices. Shared by all contexts of the screen through its vertex-state cache.
struct zarn_vertex_state : pipe_vertex_state {
  std::unique_ptr<zarn_vertex_elements_state> velems;
};

// Installs create_vertex_state and vertex_state_destroy on a screen whose draws take their vertex input as dynamic
// state, which vertex-state draws set themselves; others get neither. The second frees the screen's cache.
void zarn_init_vertex_states(zarn_screen* screen);
void zarn_fini_vertex_states(zarn_screen* screen);

// The twelve create, bind and delete operations.
void zarn_init_state_functions(zarn_context* ctx);

// Rasteriser discard follows the bound rasteriser unless `disable`; true when the pipeline's bit changed.
bool zarn_set_rasterizer_discard(zarn_context* ctx, bool disable);
// The geometry key's copy of the rasteriser's rectangular-lines bit.
void zarn_update_gs_rast_key(zarn_context* ctx);

// False when a bound vertex buffer's nonzero stride is below what its binding's elements need.
bool zarn_check_vertex_strides(zarn_context* ctx);

// Vulkan enumerants of the driver interface's.
VkBlendFactor zarn_blend_factor(pipe_blendfactor factor);
VkLogicOp zarn_logic_op(pipe_logicop op);
VkStencilOp zarn_stencil_op(pipe_stencil_op op);

}  // namespace brelind
