// zarn_context: a pipe_context on a zarn screen. It records into its current batch and keeps the state from which
// its pipelines, descriptors and render passes are made. One allocation; the parts below are grouped by use.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/pipeline/pipeline_state.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/render/clear.h"
#include "drivers/zarn/render/framebuffer.h"
#include "pipe/auxiliary/primitives/prim_converter.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/auxiliary/upload_manager.h"
#include "pipe/interface/context.h"
#include "pipe/interface/limits.h"
#include "util/enum_flags.h"
#include "util/memory/idalloc.h"
#include "util/memory/slab_pool.h"
#include "util/threads/queue_fence.h"

namespace brelind {

class blitter_context;
class slab_child_pool;
struct tc_context_wrapper;
struct tc_pass_usage;
struct zarn_buffer_view;
struct zarn_blend_state;
struct zarn_context_descriptors;
struct zarn_context_libraries;
struct zarn_depth_stencil_alpha_state;
struct zarn_context_queries;
struct zarn_ctx_surface;
struct zarn_framebuffer;
struct zarn_render_pass;
struct zarn_render_pass_cache;
struct zarn_rasterizer_state;
struct zarn_rendering_info_cache;
struct zarn_resource;
struct zarn_sampler_state;
struct zarn_screen;
struct zarn_vertex_elements_state;

// Bits of creation flags that zarn acts on.
enum zarn_context_create_flags : uint32_t {
  ZARN_CONTEXT_NO_BINDLESS = 0x1,  // no bindless; noreorder ignored; never threaded
  ZARN_CONTEXT_ROBUST_BUFFER_ACCESS = 0x4,
  ZARN_CONTEXT_PREFER_THREADED = 0x8,
  ZARN_CONTEXT_COPY_ONLY = 0x40000000,  // the screen's copy context
};

// The context's flag byte.
enum zarn_context_flags : uint8_t {
  ZARN_CONTEXT_FLUSHING_CLEARS = 1 << 0,
  ZARN_CONTEXT_BLITTING = 1 << 1,        // a blit runs through the blitter
  ZARN_CONTEXT_BLIT_SCISSORED = 1 << 2,  // ... with a scissor
  ZARN_CONTEXT_UNORDERED_BLIT = 1 << 3,  // a blit is recorded on the reordered command buffer
  ZARN_CONTEXT_BLIT_NEAREST = 1 << 4,    // ... with nearest filtering
};

// The groups of the context's state that the next draw or scope must emit or evaluate again: one set,
// `zarn_context::dirty`. A setter marks its group; the step that emits a group clears its mark.
enum class zarn_dirty : uint64_t {
  none = 0,
  // Fixed-function state, emitted as dynamic state or baked into the pipeline key.
  blend_color = 1ull << 0,
  stencil_ref = 1ull << 1,
  rasterizer = 1ull << 2,  // the bound rasterizer state: face, culling, discard, depth bias and its pipeline bits
  line_width = 1ull << 3,
  blend = 1ull << 4,                // the bound blend state
  depth_stencil_alpha = 1ull << 5,  // the bound depth/stencil/alpha state
  viewports = 1ull << 6,
  scissors = 1ull << 7,
  sample_locations = 1ull << 8,
  sample_locations_enable = 1ull << 49,  // programmed locations were switched on or off: shader objects set it again
  sample_mask = 1ull << 48,              // with full extended dynamic state 3: the samples and the mask are set again
  // Vertex input.
  vertex_buffer_slots = 1ull << 9,      // the bound slots changed: vertex elements and buffers are evaluated again
  vertex_elements = 1ull << 10,         // the vertex elements changed and are baked into pipelines
  vertex_buffers = 1ull << 11,          // the vertex buffers are bound again for the elements' bindings
  vertex_buffer_contents = 1ull << 12,  // the buffers in the slots changed, or their storage did
  // Render targets and their scope.
  framebuffer = 1ull << 13,         // the pass record is to be taken anew: a new framebuffer or a new batch
  framebuffer_scope = 1ull << 14,   // the open scope or the cached render pass no longer fits the framebuffer
  render_pass = 1ull << 15,         // set_framebuffer_state ran since the last scope
  load_ops = 1ull << 16,            // the load operations changed
  attachment_layouts = 1ull << 17,  // an attachment's layout changed
  framebuffer_object = 1ull << 18,  // the framebuffer object of render passes is to be looked up again
  // Shaders and programs.
  gfx_shaders = 1ull << 19,        // the bound graphics shaders changed: the program is selected again
  last_vertex_stage = 1ull << 20,  // the last vertex stage changed
  // A stage's shader key changed: its variant is looked up again. One group per stage, in the order of zarn_stage.
  vertex_key = 1ull << 21,
  tess_ctrl_key = 1ull << 22,
  tess_eval_key = 1ull << 23,
  geometry_key = 1ull << 24,
  fragment_key = 1ull << 25,
  compute_key = 1ull << 26,
  gfx_keys = vertex_key | tess_ctrl_key | tess_eval_key | geometry_key | fragment_key,
  half_lod_magnification = 1ull << 50,  // with optimal keys: the stages' masks are pushed again
  // Stream output and bindless handles.
  stream_output_targets = 1ull << 27,  // the targets are bound again
  bindless_textures = 1ull << 28,      // bindless texture handles to write into the bindless set
  bindless_images = 1ull << 29,        // ... image handles
  bindless_residency = 1ull << 30,     // the batch takes the resident handles' resources again
  // The batch.
  new_batch = 1ull << 31,         // the batch changed since the last draw: its resource usage is taken again
  last_was_compute = 1ull << 32,  // the last command recorded was a dispatch
  // The states of extended dynamic state 3 that a bind asks the next draw to set.
  ds3_line_stipple = 1ull << 33,
  ds3_depth_clip = 1ull << 34,
  ds3_depth_clamp = 1ull << 35,
  ds3_polygon_mode = 1ull << 36,
  ds3_clip_halfz = 1ull << 37,
  ds3_provoking_vertex = 1ull << 38,
  ds3_line_rasterization_mode = 1ull << 39,
  ds3_line_stipple_enable = 1ull << 40,
  ds3_alpha_to_coverage = 1ull << 41,
  ds3_alpha_to_one = 1ull << 42,
  ds3_blend_enable = 1ull << 43,
  ds3_blend_write_mask = 1ull << 44,
  ds3_blend_equation = 1ull << 45,
  ds3_logic_op_enable = 1ull << 46,
  ds3_logic_op = 1ull << 47,
  // What a rasteriser bound after none sets besides the stipple states.
  ds3_rasterizer_all = ds3_depth_clip | ds3_depth_clamp | ds3_polygon_mode | ds3_clip_halfz | ds3_provoking_vertex |
                       ds3_line_rasterization_mode,
  // The rasteriser's states, which every device with extended dynamic state 3 sets.
  ds3_rasterizer_states = ds3_line_stipple | ds3_rasterizer_all | ds3_line_stipple_enable,
  // What a blend state sets for each colour attachment.
  ds3_blend_attachments = ds3_blend_enable | ds3_blend_write_mask | ds3_blend_equation,
  // What a blend state sets.
  ds3_blend_all = ds3_alpha_to_coverage | ds3_alpha_to_one | ds3_blend_attachments | ds3_logic_op_enable | ds3_logic_op,
  ds3_states = ds3_rasterizer_states | ds3_blend_all,
};
BRELIND_ENUM_FLAGS(zarn_dirty);

// The group of a stage's shader key: zarn_dirty::vertex_key for ZARN_STAGE_VERTEX up to compute_key.
constexpr zarn_dirty zarn_key_dirty(unsigned stage) {
  return zarn_dirty(to_underlying(zarn_dirty::vertex_key) << stage);
}
// The key groups of a mask of graphics stages (bit n: stage n), and back.
constexpr zarn_dirty zarn_keys_dirty(uint32_t stages) {
  return zarn_dirty(uint64_t(stages) << std::countr_zero(to_underlying(zarn_dirty::vertex_key))) & zarn_dirty::gfx_keys;
}
constexpr uint32_t zarn_stages_of_keys(zarn_dirty groups) {
  return uint32_t(to_underlying(groups & zarn_dirty::gfx_keys) >>
                  std::countr_zero(to_underlying(zarn_dirty::vertex_key)));
}
// The group of a kind of bindless handle: textures, images.
constexpr zarn_dirty zarn_bindless_dirty(unsigned kind) {
  return kind ? zarn_dirty::bindless_images : zarn_dirty::bindless_textures;
}

// Attachment slots in clear masks: depth and stencil, then colour i at bit 2 + i.
enum zarn_attachment_bits : uint16_t {
  ZARN_CLEAR_DEPTH = 1 << 0,
  ZARN_CLEAR_STENCIL = 1 << 1,
  ZARN_CLEAR_COLOR0 = 1 << 2,
};
inline constexpr unsigned zarn_depth_stencil_slot = 8;  // after the eight colour slots
inline constexpr uint16_t zarn_clear_depth_stencil_bits = ZARN_CLEAR_DEPTH | ZARN_CLEAR_STENCIL;
// The bits of an attachment slot in clear masks.
constexpr uint16_t zarn_clear_slot_bits(unsigned slot) {
  return slot == zarn_depth_stencil_slot ? zarn_clear_depth_stencil_bits : uint16_t(ZARN_CLEAR_COLOR0 << slot);
}

inline constexpr unsigned zarn_max_dummy_surfaces = 7;  // by log2 of the sample count
inline constexpr unsigned zarn_rendering_info_caches = 6;
inline constexpr unsigned zarn_bindless_handles = 1024;

// Variants of a draw or dispatch function: [0] normal, [1] right after a new batch.
using zarn_draw_vbo_fn = decltype(pipe_context::draw_vbo);
using zarn_draw_vertex_state_fn = decltype(pipe_context::draw_vertex_state);
using zarn_launch_grid_fn = decltype(pipe_context::launch_grid);

struct zarn_bindless_descriptor;

// One kind of bindless handle, textures or images. A handle below zarn_bindless_handles names an image and is its
// element of `img_infos`; one above names a texel buffer, element handle - zarn_bindless_handles of `buffer_infos`.
// Id 0 of each id space is never handed out, so no handle is 0.
struct zarn_bindless_records {
  util_idalloc ids[2] = {util_idalloc(zarn_bindless_handles), util_idalloc(zarn_bindless_handles)};  // image, buffer
  std::unordered_map<uint32_t, std::unique_ptr<zarn_bindless_descriptor>> handles[2];
  // zarn_bindless_handles elements each, made by allocate_infos. The buffer infos are one array of the two: views, or
  // addresses in descriptor-buffer mode.
  std::unique_ptr<VkDescriptorImageInfo[]> img_infos;
  std::unique_ptr<VkBufferView[]> buffer_views;
  std::unique_ptr<VkDescriptorAddressInfoEXT[]> db_buffer_infos;
  std::vector<uint32_t> pending_updates;            // handles whose element the next update writes
  std::vector<zarn_bindless_descriptor*> resident;  // referenced by every batch that draws

  // Defined beside the handles, whose records only that file knows.
  zarn_bindless_records();
  ~zarn_bindless_records();

  // Allocates the buffer infos, then the image infos. False, having said which of them, when one cannot be had; `index`
  // is the record's in the context's bindless table.
  bool allocate_infos(unsigned index);
};

// Locations programmed by set_sample_locations: the 4-bit x, y pairs as given, and the locations made of them.
struct zarn_programmed_sample_locations {
  uint8_t packed[zarn_sample_locations_bytes] = {};
  VkSampleLocationEXT locations[zarn_sample_locations_bytes] = {};
};

// The rasteriser's, blending's and depth/stencil's state: the bound constant state objects, and the values set
// beside them. Their groups of zarn_dirty are rasterizer, line_width, blend, depth_stencil_alpha, stencil_ref,
// blend_color, viewports and scissors. The setters below return the group that the caller marks; the binds of the
// state objects (draw/state_objects.cpp) mark theirs.
struct zarn_fixed_function_record {
  zarn_rasterizer_state* rasterizer = nullptr;
  zarn_blend_state* blend = nullptr;
  zarn_depth_stencil_alpha_state* depth_stencil_alpha = nullptr;
  uint8_t stencil_ref[2] = {};  // front, back
  float blend_color[4] = {};
  pipe_viewport_state viewports[PIPE_MAX_VIEWPORTS] = {};
  pipe_scissor_state scissors[PIPE_MAX_VIEWPORTS] = {};
  // Kept apart from the context: 9 KiB that only programs of programmable locations use.
  std::unique_ptr<zarn_programmed_sample_locations> sample_locations =
      std::make_unique<zarn_programmed_sample_locations>();
  bool sample_locations_given = false;  // which apply only where the device takes them

  zarn_dirty set_stencil_ref(const pipe_stencil_ref& ref) {
    std::copy(std::begin(ref.ref_value), std::end(ref.ref_value), stencil_ref);
    return zarn_dirty::stencil_ref;
  }
  zarn_dirty set_blend_color(const pipe_blend_color& color) {
    std::copy_n(color.color, 4, blend_color);
    return zarn_dirty::blend_color;
  }
  zarn_dirty set_viewports(unsigned start, std::span<const pipe_viewport_state> states) {
    std::ranges::copy(states, viewports + start);
    return zarn_dirty::viewports;
  }
  zarn_dirty set_scissors(unsigned start, std::span<const pipe_scissor_state> states) {
    std::ranges::copy(states, scissors + start);
    return zarn_dirty::scissors;
  }
  // Locations that fill less than the array leave the rest as they were.
  void set_sample_locations(std::span<const uint8_t> locations) {
    std::copy_n(locations.begin(), std::min(locations.size(), std::size(sample_locations->packed)),
                sample_locations->packed);
  }
};

// The vertex input: the bound vertex elements and the vertex buffers in their slots. Its groups of zarn_dirty are
// vertex_buffer_slots, vertex_elements, vertex_buffers and vertex_buffer_contents. What pipelines bake of it (the
// elements' Vulkan part, the enabled slots and the strides) the pipeline state copies, as part of the key.
struct zarn_vertex_input_record {
  zarn_vertex_elements_state* elements = nullptr;
  pipe_vertex_buffer buffers[zarn_max_vertex_buffers] = {};  // as the blitter saves them
  uint32_t enabled_mask = 0;                                 // bit per slot that holds a buffer

  // The slots up to the highest enabled one.
  unsigned slot_count() const { return unsigned(std::bit_width(enabled_mask)); }
  void fill_slot(unsigned slot, const pipe_vertex_buffer& entry) { buffers[slot] = entry; }
  void clear_slot(unsigned slot) { buffers[slot] = {}; }
  // The slots that hold a buffer after a bind; the pipeline key's copy follows.
  zarn_dirty set_enabled_slots(uint32_t mask) {
    const bool changed = mask != enabled_mask;
    enabled_mask = mask;
    return flag_if(changed, zarn_dirty::vertex_buffer_slots);
  }
};

// The bound shader stages, their keys and the programs selected for them. Its groups of zarn_dirty are gfx_shaders,
// last_vertex_stage, one key group per stage (zarn_key_dirty) and half_lod_magnification.
struct zarn_shader_stage_record {
  zarn_shader* gfx_stages[ZARN_GFX_STAGES] = {};
  zarn_shader* last_vertex_stage = nullptr;
  uint8_t shader_stages = 0;  // bit per bound graphics stage
  uint32_t gfx_hash = 0;      // XOR of the bound graphics shaders' hashes
  zarn_shader_key shader_keys[ZARN_GFX_STAGES] = {};
  zarn_shader_key compute_key = {};
  // With optimal keys, the graphics stages' sampler slots that the key would name in half_lod_magnification_mask:
  // the draw pushes them to the shaders.
  uint32_t half_lod_magnification_masks[ZARN_GFX_STAGES] = {};
  uint32_t inlinable_uniforms_valid_mask = 0;  // bit per stage whose shader takes inlined uniforms
  zarn_gfx_program* curr_program = nullptr;
  zarn_compute_program* curr_compute = nullptr;

  // A stage's key; the compute stage's is compute_key.
  zarn_shader_key& key(unsigned stage) { return stage == ZARN_STAGE_COMPUTE ? compute_key : shader_keys[stage]; }
  // Puts a shader, or none, in a graphics stage: the mask, the hash and the inlined-uniform stages follow. Defined
  // beside the selection of programs (program/program_selection.cpp).
  void place(unsigned stage, zarn_shader* zs);
  // The last vertex stage bound: geometry, else tessellation evaluation, else vertex.
  zarn_shader* find_last_vertex_stage() const {
    for (const zarn_stage stage : {ZARN_STAGE_GEOMETRY, ZARN_STAGE_TESS_EVAL})
      if (gfx_stages[stage]) return gfx_stages[stage];
    return gfx_stages[ZARN_STAGE_VERTEX];
  }
  // A draw needs both.
  bool has_vertex_and_fragment() const { return gfx_stages[ZARN_STAGE_VERTEX] && gfx_stages[ZARN_STAGE_FRAGMENT]; }
};

// The render targets: the bound framebuffer, the rendering scope or render pass open on it, what the pass does to
// its attachments, and the clears that wait for it. The pipeline state holds the current render pass and the
// rendering formats. Its groups of zarn_dirty are framebuffer, framebuffer_scope, render_pass, load_ops,
// attachment_layouts and framebuffer_object.
struct zarn_render_target_record {
  held_framebuffer fb_state;
  ref<pipe_surface> resolve_surface;  // a view of fb_state's resolve, for passes that end by resolving into it
  bool resolve_after_pass = false;    // a render pass that could not resolve into it: a blit does at its end
  bool in_rp = false;                 // a rendering scope or render pass is open
  VkRenderingInfo dynamic_render{};
  VkRenderingAttachmentInfo dynamic_attachments[PIPE_MAX_COLOR_BUFS + 2]{};  // colour, depth, stencil
  VkMultisampledRenderToSingleSampledInfoEXT msrtss{};
  std::unique_ptr<zarn_rendering_info_cache> rendering_info_cache[zarn_rendering_info_caches];
  uint16_t feedback_loops = 0;  // bit per colour slot, bit 8 depth/stencil
  uint16_t fbfetch_outputs = 0;
  bool fbfetch_enabled = false;
  bool zsbuf_readonly = false;         // depth is attached read-only
  bool zsbuf_unused = false;           // the pass leaves depth/stencil out
  uint16_t transient_attachments = 0;  // bit per colour slot, bit 8 depth/stencil: rendering into a transient
  uint16_t fb_layer_mismatch = 0;      // attachments with more layers than the framebuffer
  uint16_t void_clears = 0;            // colour slots to clear to (0, 0, 0, 1) before use: emulated alpha
  uint32_t depth_bias_scale_factor = 0;
  // What the pass does to the attachments: the threaded context's record while it tracks passes, else our own.
  std::unique_ptr<tc_pass_usage> own_pass_usage;
  const tc_pass_usage* pass_usage = nullptr;

  // Render passes and framebuffer objects, without dynamic rendering.
  std::unique_ptr<zarn_render_pass_cache> render_pass_cache;
  zarn_framebuffer* framebuffer = nullptr;  // the framebuffer object for render passes
  uint32_t swapchain_size[2] = {};          // a pending swapchain size, or zeros

  // Pending clears.
  std::vector<zarn_clear_record> fb_clears[PIPE_MAX_COLOR_BUFS + 1];  // colour slots, then depth/stencil
  uint16_t clears_enabled = 0;                                        // zarn_attachment_bits
  uint16_t rp_clears_enabled = 0;  // of those, done by the render pass's load operation

  // Recomputes a slot's bits in both masks from its list: a load operation does the first clear when it covers the
  // whole attachment unconditionally.
  void update_clear_masks(unsigned slot) {
    const uint16_t bits = zarn_clear_slot_bits(slot);
    const std::vector<zarn_clear_record>& list = fb_clears[slot];
    clears_enabled &= ~bits;
    rp_clears_enabled &= ~bits;
    if (list.empty()) return;
    const bool by_load_op = !list.front().has_scissor && !list.front().conditional;
    if (slot == zarn_depth_stencil_slot) {
      uint8_t aspects = 0;
      for (const zarn_clear_record& record : list) aspects |= record.aspects;
      clears_enabled |= aspects & zarn_clear_depth_stencil_bits;
      if (by_load_op) rp_clears_enabled |= list.front().aspects;
    } else {
      clears_enabled |= bits;
      if (by_load_op) rp_clears_enabled |= bits;
    }
  }
  // Forgets a slot's clears; the load operations change when one was to do the first.
  zarn_dirty forget_slot_clears(unsigned slot) {
    const uint16_t before = rp_clears_enabled;
    fb_clears[slot].clear();
    update_clear_masks(slot);
    return flag_if(before != rp_clears_enabled, zarn_dirty::load_ops);
  }
  // Forgets every pending clear; the load operations change when one was to do a clear.
  zarn_dirty forget_clears() {
    for (std::vector<zarn_clear_record>& list : fb_clears) list.clear();
    const bool by_load_ops = rp_clears_enabled != 0;
    clears_enabled = rp_clears_enabled = 0;
    return flag_if(by_load_ops, zarn_dirty::load_ops);
  }
};

// The resources whose bindings on one side need barriers before that side's next draw or dispatch. Bind counts are
// the resource's own, shared by every context that binds it, so the last binding may go in another context, which
// cannot take the resource out of this one's set: each member holds a reference, released when the barriers are
// recorded or the resource leaves the set.
class zarn_barrier_set {
 public:
  using members = std::unordered_map<const zarn_resource*, ref<zarn_resource>>;

  zarn_barrier_set() = default;
  zarn_barrier_set(const zarn_barrier_set&) = delete;
  zarn_barrier_set& operator=(const zarn_barrier_set&) = delete;
  ~zarn_barrier_set();

  void insert(zarn_resource* res);
  // Takes the resource out, handing the set's reference to the caller (null when it was not a member).
  [[nodiscard]] ref<zarn_resource> remove(const zarn_resource* res);
  void clear();
  bool contains(const zarn_resource* res) const { return members_.contains(res); }
  bool empty() const { return members_.empty(); }
  members::const_iterator begin() const { return members_.begin(); }
  members::const_iterator end() const { return members_.end(); }

 private:
  members members_;
};

struct zarn_context : pipe_context {
  // What the next draw must emit again, by group.
  zarn_dirty dirty = zarn_dirty::none;
  bool is_dirty(zarn_dirty groups) const { return has_any(dirty, groups); }
  void mark_dirty(zarn_dirty groups) { dirty |= groups; }
  void mark_dirty_if(zarn_dirty groups, bool condition) { dirty |= flag_if(condition, groups); }
  void clear_dirty(zarn_dirty groups) { dirty &= ~groups; }
  void set_dirty(zarn_dirty groups, bool on) { dirty = on ? dirty | groups : dirty & ~groups; }

  // Creation and lifetime.
  uint32_t flags = 0;                        // zarn_context_create_flags
  std::unique_ptr<blitter_context> blitter;  // none in a copy-only context
  tc_context_wrapper* tc = nullptr;          // when wrapped
  std::unique_ptr<slab_child_pool> transfer_pool;
  std::unique_ptr<slab_child_pool> transfer_pool_unsync;
  std::unique_ptr<upload_mgr> own_uploader;  // stream_uploader and const_uploader point at it
  debug_callback dbg{};
  pipe_device_reset_callback reset{};
  // Reported once; read by the reset status, which the threaded context asks from the application thread.
  std::atomic<bool> is_device_lost = false;
  bool counted = false;  // among the screen's contexts
  bool no_reorder = false;
  bool track_renderpasses = false;
  ref<pipe_resource> dummy_vertex_buffer;
  ref<pipe_resource> dummy_xfb_buffer;
  ref<zarn_buffer_view> dummy_bufferview;  // of dummy_vertex_buffer, for empty texel-buffer slots
  zarn_ctx_surface* dummy_surface[zarn_max_dummy_surfaces] = {};
  std::vector<ref<pipe_resource>> di_global_bindings;  // written by every draw and dispatch

  // Batches and flushing.
  zarn_batch_state* bs = nullptr;  // current
  zarn_batch_state* last_batch_state = nullptr;
  uint64_t handover_id = 0;  // names the context to the images that its batches hand over; 0 until the first
  intrusive_list<zarn_batch_state> free_batch_states;
  intrusive_list<zarn_batch_state> batch_states;  // pending, oldest first
  std::atomic<uint32_t> batch_states_count = 0;   // read by the post-submit step on the flush queue
  zarn_batch_state* deferred_fence = nullptr;
  queue_fence unsync_fence;
  queue_fence flush_fence;
  bool oom_flush = false;
  bool oom_stall = false;
  ref<pipe_resource> needs_present;  // handed to presentation at the next end-of-frame flush
  uint32_t memory_barrier = 0;       // pending barrier flags
  uint8_t context_flags = 0;         // zarn_context_flags

  // Render targets, the rendering scope and pending clears.
  zarn_render_target_record targets;
  pipe_resource* swapchain = nullptr;  // presented when the batch ends, set by flush_resource

  // Pipeline state.
  uint16_t patch_vertices = 0;
  float default_outer_level[4] = {};  // tessellation levels without a control shader
  float default_inner_level[2] = {};
  zarn_gfx_pipeline_state gfx_pipeline_state{};
  zarn_compute_pipeline_state compute_pipeline_state{};

  // Rasteriser, blend and depth/stencil.
  zarn_fixed_function_record fixed;

  // The vertex elements and buffers.
  zarn_vertex_input_record vertex_input;
  bool primitives_generated_active = false;  // a primitives-generated query holds rasterization on

  // Bound shaders and programs.
  zarn_shader_stage_record shaders;
  std::unordered_multimap<uint32_t, zarn_gfx_program*> program_cache[zarn_program_caches];
  simple_mutex program_lock[zarn_program_caches];
  std::unique_ptr<zarn_context_libraries> libraries;  // vertex-input and fragment-output libraries

  // Descriptors and bindings.
  zarn_sampler_state* sampler_states[ZARN_STAGES][PIPE_MAX_SAMPLERS] = {};
  std::unique_ptr<zarn_context_descriptors> di;  // Vulkan-ready descriptor contents and binding tracking
  uint32_t num_samplers[ZARN_STAGES] = {};
  uint32_t di_emulate_cube_mask[ZARN_STAGES] = {};  // seamless-cube emulation
  uint32_t di_cube_mask[ZARN_STAGES] = {};
  void (*invalidate_descriptor_state)(zarn_context* ctx, zarn_stage stage, zarn_descriptor_class type, unsigned start,
                                      unsigned count) = nullptr;
  std::unique_ptr<zarn_bindless_records> bindless[2];  // textures, images

  // Queries, resource barriers and draw functions.
  std::unique_ptr<zarn_context_queries> queries;
  zarn_barrier_set need_barriers[2][2];  // [compute][current or next]
  zarn_barrier_set* current_barriers[2] = {};
  bool disable_color_writes = false;  // rasterizer discard kept rasterising for a primitives-generated query
  bool dynamic_color_writes = false;  // ... and switched colour writes off instead of the fragment shader
  bool null_fs_bound = false;         // ... or bound the empty fragment shader in place of `saved_fs`
  zarn_shader* saved_fs = nullptr;
  zarn_shader* null_fs = nullptr;  // made on first use
  zarn_draw_vbo_fn draw_vbo[2] = {};
  zarn_draw_vertex_state_fn draw_state[2] = {};
  zarn_launch_grid_fn launch_grid[2] = {};
  // Draws of primitive types, restart forms or index sizes that the device lacks go through the converter first.
  std::unique_ptr<prim_converter> primconvert;
  uint32_t draw_prim_mask = 0;     // bit p: the device draws primitive type p
  uint32_t restart_prim_mask = 0;  // bit p: it restarts type p at the all-ones index
  bool byte_indices = false;       // it takes one-byte indices
  uint32_t draws_in_batch = 0;     // draw ranges and dispatches recorded into the current batch
  uint8_t draw_variant = 0;        // 1: batch changed
  uint8_t grid_variant = 0;

  // With ZARN_DEBUG "shaderdb": what creation binds so that shaders compile without an application's state.
  vertex_elements_handle shaderdb_elements;
  depth_stencil_alpha_handle shaderdb_dsa;
  rasterizer_handle shaderdb_rasterizer;

  ~zarn_context();
};

inline zarn_context* zarn_context_of(pipe_context* pipe) { return static_cast<zarn_context*>(pipe); }

// The screen's context_create: the threaded context's wrapper when it wraps, else the zarn context; null on failure.
pipe_context* zarn_context_create(pipe_screen* screen, void* priv, uint32_t flags);
void zarn_context_destroy(pipe_context* pipe);
// The zarn context behind a wrapped one (threaded, traced or debugged), after the threaded context has run everything
// recorded; null when none is behind it (a no-op context).
zarn_context* zarn_tc_context_unwrap(pipe_context* pipe);
// The threaded context's callbacks, run on the application's thread. Whether a map of `usage` would have to wait for
// the GPU: a write for its reads and writes, a read for its writes; an unsynchronised map also while the resource was
// last used outside the unsynchronised command buffer, or is a window's.
bool zarn_tc_is_resource_busy(pipe_screen* pscreen, pipe_resource* pres, uint32_t usage);
// What a depth/stencil/alpha state or a fragment shader does to the attachments, added to the record of the pass.
void zarn_tc_parse_dsa(depth_stencil_alpha_handle handle, tc_pass_usage* usage);
void zarn_tc_parse_fs(fs_handle handle, tc_pass_usage* usage);

// Called by every draw and dispatch: the batch uses what they bind outside the descriptors (global bindings).
void zarn_update_resource_usage(zarn_context* ctx, bool is_compute);
// When the rasterizer state, the fragment shader or the query state changes.
void zarn_update_rasterizer_discard(zarn_context* ctx);
void zarn_set_color_write_enables(zarn_context* ctx);
// The next draw and dispatch give their command buffer every state again: a new batch, or a blit recorded on the
// reordered command buffer and back.
void zarn_emit_all_state_next(zarn_context* ctx);

// Flushing: the flush operation, and the batch switch that ends the current batch and opens the next (sync: wait
// until the ended batch has been handed to the queue).
void zarn_flush(pipe_context* pipe, fence_handle** fence, uint32_t flags);
void zarn_flush_batch(zarn_context* ctx, bool sync);
void zarn_flush_and_wait_idle(zarn_context* ctx);
// Flags PIPE_TEXTURE_BARRIER_FRAMEBUFFER: for framebuffer fetch; else for sampling what was rendered.
void zarn_texture_barrier(pipe_context* pipe, uint32_t flags);
bool zarn_resource_commit(pipe_context* pipe, pipe_resource* resource, unsigned level, const pipe_box& box,
                          bool commit);

// Memory barriers wait in the context until the next draw or dispatch records them.
void zarn_memory_barrier(pipe_context* pipe, uint32_t flags);
void zarn_flush_memory_barrier(zarn_context* ctx, bool is_compute);

// Setters that store a value for the next draw.
void zarn_set_stencil_ref(pipe_context* pipe, pipe_stencil_ref ref);
void zarn_set_viewport_states(pipe_context* pipe, unsigned start, std::span<const pipe_viewport_state> states);
void zarn_set_scissor_states(pipe_context* pipe, unsigned start, std::span<const pipe_scissor_state> states);
void zarn_set_sample_mask(pipe_context* pipe, uint32_t mask);
void zarn_set_min_samples(pipe_context* pipe, unsigned min_samples);
void zarn_set_inlinable_constants(pipe_context* pipe, gl_shader_stage shader, std::span<const uint32_t> values);
void zarn_set_debug_callback(pipe_context* pipe, const debug_callback* callback);
pipe_reset_status zarn_get_device_reset_status(pipe_context* pipe);
// PIPE_CONTEXT_PARAM_UPDATE_THREAD_SCHEDULING, with the application thread's CPU, moves the screen's submission
// thread next to that CPU's L3 cache; installed only on a context that the threaded context wraps.
void zarn_set_context_param(pipe_context* pipe, pipe_context_param param, unsigned value);

}  // namespace brelind
