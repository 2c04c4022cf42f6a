// Descriptors: what the frontend bound to a zarn context, the Vulkan-ready contents of every descriptor slot derived
// from it at bind time, the set layouts, pools and descriptor buffers those contents are written into per draw, and
// the per-resource binding counts that barriers and rebinding read. Binding operations keep the three in step.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/pipeline/pipeline_state.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/shader/shader.h"
#include "drivers/zarn/views/views.h"
#include "pipe/interface/context.h"
#include "pipe/interface/limits.h"
#include "util/enum_flags.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

struct zarn_batch_state;
struct zarn_ctx_surface;
struct zarn_gfx_program;
struct zarn_program;

// Slots of each descriptor class per stage, and vertex-buffer slots.
inline constexpr unsigned zarn_descriptor_slots = 32;
inline constexpr unsigned zarn_max_stream_outputs = PIPE_MAX_SO_BUFFERS;
inline constexpr unsigned zarn_max_descriptor_bytes = 256;  // the largest descriptor-buffer descriptor kept here
static_assert(zarn_resource_bind_stages == ZARN_STAGES);

// Graphics stages bind on side 0, compute on side 1.
enum zarn_side : uint8_t { ZARN_SIDE_GRAPHICS = 0, ZARN_SIDE_COMPUTE = 1, ZARN_SIDES = 2 };
constexpr zarn_side zarn_side_of(unsigned stage) {
  return stage == ZARN_STAGE_COMPUTE ? ZARN_SIDE_COMPUTE : ZARN_SIDE_GRAPHICS;
}

inline constexpr VkPipelineStageFlags zarn_stage_pipeline_bits[ZARN_STAGES] = {
    VK_PIPELINE_STAGE_VERTEX_SHADER_BIT,
    VK_PIPELINE_STAGE_TESSELLATION_CONTROL_SHADER_BIT,
    VK_PIPELINE_STAGE_TESSELLATION_EVALUATION_SHADER_BIT,
    VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT,
    VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT};

// The mask of `count` slots from `first`; 32 is the whole mask.
constexpr uint32_t zarn_slot_range(unsigned first, unsigned count) {
  const uint32_t bits = count >= 32 ? ~0u : (1u << count) - 1;
  return first >= 32 ? 0 : bits << first;
}

static_assert(std::tuple_size_v<zarn_image_formats> == zarn_descriptor_slots);

// Without null descriptors, what an empty slot reads where its shader declares there another numeric type or format
// than the plain dummies' (normalised RGBA8): a zero-filled one-texel image of that format and a texel-buffer view of
// it, each made on first use. Sampler slots and image units have dummies of their own, so that stores to an empty unit
// reach no sampler; the views of image units are of a zero-filled buffer of their own, the others of the dummy
// vertex buffer.
struct zarn_format_dummy {
  pipe_format format = PIPE_FORMAT_NONE;
  bool storage = false;  // read by image units
  zarn_ctx_surface* surface = nullptr;
  ref<zarn_buffer_view> buffer_view;
};

// Descriptor-buffer mode keeps addresses where the other modes keep buffer infos and views. The mode never changes
// after start-up, so both forms share storage.
union zarn_buffer_descriptors {
  struct {
    VkDescriptorBufferInfo ubos[ZARN_STAGES][zarn_descriptor_slots];
    VkDescriptorBufferInfo ssbos[ZARN_STAGES][zarn_descriptor_slots];
    VkBufferView tbos[ZARN_STAGES][zarn_descriptor_slots];
    VkBufferView texel_images[ZARN_STAGES][zarn_descriptor_slots];
  } t;
  struct {
    VkDescriptorAddressInfoEXT ubos[ZARN_STAGES][zarn_descriptor_slots];
    VkDescriptorAddressInfoEXT ssbos[ZARN_STAGES][zarn_descriptor_slots];
    VkDescriptorAddressInfoEXT tbos[ZARN_STAGES][zarn_descriptor_slots];
    VkDescriptorAddressInfoEXT texel_images[ZARN_STAGES][zarn_descriptor_slots];
  } db;
};

// Set-layout keys, layouts, pool keys and pools; see zarn_get_set_layout and zarn_get_set_pool_group.
struct zarn_set_layout_key {
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  bool operator==(const zarn_set_layout_key& other) const;
};
struct zarn_set_layout {
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
};
inline constexpr unsigned zarn_pool_size_kinds = 7;
inline constexpr unsigned zarn_max_pool_sizes = 4;
// Counted by the programs that hold it, through ref<zarn_pool_key>. It stays in the screen's cache when none does,
// and batch states then drop their pools of it.
struct zarn_pool_key {
  reference_count reference{0};
  uint32_t num_sizes = 0;
  uint32_t id = 0;  // by creation within its class
  VkDescriptorPoolSize sizes[zarn_max_pool_sizes] = {};
  const zarn_set_layout_key* layout = nullptr;
};
inline void ref_acquire(const zarn_pool_key* key) { key->reference.acquire(); }
inline void ref_release(const zarn_pool_key* key) { (void)key->reference.release(); }

// Sets handed out from a pool, never freed singly: a reset rewinds `set_idx`.
inline constexpr uint32_t zarn_sets_per_pool = 500;
struct zarn_set_pool {
  explicit zarn_set_pool(zarn_screen* screen) : screen(screen) {}
  zarn_set_pool(const zarn_set_pool&) = delete;
  zarn_set_pool& operator=(const zarn_set_pool&) = delete;
  ~zarn_set_pool();

  zarn_screen* screen;
  uint32_t set_idx = 0;
  uint32_t sets_alloc = 0;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet sets[zarn_sets_per_pool] = {};
};

// The pools of one pool key in one batch state: the current one, and full ones parked in two lists, the one at
// `overflow_idx` taking pools while the batch records and the other giving them back.
struct zarn_set_pool_group {
  bool reinit_overflow = false;
  uint32_t overflow_idx = 0;
  std::vector<std::unique_ptr<zarn_set_pool>> overflowed_pools[2];
  std::unique_ptr<zarn_set_pool> pool;
  const zarn_pool_key* pool_key = nullptr;
};

// Set slots of the class sets: set number - 1.
inline constexpr unsigned zarn_class_set_slots = ZARN_DESCRIPTOR_BASE_TYPES;

// What a side's descriptor update must write again: one mark per class set slot (set number - 1), and the push set.
enum class zarn_descriptor_marks : uint8_t {
  none = 0,
  ubo_set = 1 << ZARN_DESCRIPTOR_TYPE_UBO,
  sampler_view_set = 1 << ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW,
  ssbo_set = 1 << ZARN_DESCRIPTOR_TYPE_SSBO,
  image_set = 1 << ZARN_DESCRIPTOR_TYPE_IMAGE,
  class_sets = ubo_set | sampler_view_set | ssbo_set | image_set,
  push_set = 1 << zarn_class_set_slots,
};
BRELIND_ENUM_FLAGS(zarn_descriptor_marks);

// The marks of a mask of class set slots (bit n: slot n), and back.
constexpr zarn_descriptor_marks zarn_set_slot_marks(uint32_t slots) {
  return zarn_descriptor_marks(slots) & zarn_descriptor_marks::class_sets;
}
constexpr uint8_t zarn_set_slots_of(zarn_descriptor_marks marks) {
  return to_underlying(marks & zarn_descriptor_marks::class_sets);
}

// Bits of a program's push usage and binding usage.
struct zarn_program_descriptor_data {
  uint8_t push_usage = 0;     // bit per stage that reads uniform slot 0
  uint8_t binding_usage = 0;  // bit per set slot in use
  bool fbfetch = false;
  ref<zarn_pool_key> pool_key[zarn_class_set_slots];
  const zarn_set_layout* layouts[zarn_max_descriptor_sets] = {};
  VkDescriptorUpdateTemplate templates[zarn_max_descriptor_sets] = {};
  std::vector<VkDescriptorSetLayoutBinding> bindings[zarn_class_set_slots];  // of each class set
  std::vector<VkDescriptorUpdateTemplateEntry> entries[zarn_class_set_slots];
  std::vector<zarn_db_template_entry> db_entries[zarn_class_set_slots];
  uint32_t db_size[zarn_class_set_slots] = {};
  std::vector<uint32_t> db_offset[zarn_class_set_slots];  // of each binding in its set
  uint32_t compat_id = 0;                                 // hash of the set-layout handles
};

// What a batch state keeps of descriptors: its pools, its descriptor buffer, and what its command buffer has bound.
struct zarn_batch_descriptor_data {
  std::vector<std::unique_ptr<zarn_set_pool_group>> pools[zarn_class_set_slots];  // by pool-key id
  std::unique_ptr<zarn_set_pool_group> push_pool[ZARN_SIDES];
  // Graphics push sets of the layout from before framebuffer fetch, for the programs made with it.
  std::unique_ptr<zarn_set_pool_group> replaced_push_pool;
  bool has_fbfetch = false;  // the framebuffer-fetch state the push pools were made for
  struct {
    const zarn_program* prog = nullptr;
    uint32_t compat_id = 0;
    const zarn_set_layout* dsl[zarn_class_set_slots] = {};
    VkDescriptorSetLayout push_layout = VK_NULL_HANDLE;  // set 0 of the last program
    uint8_t push_usage = 0;
    bool bindless_bound = false;                              // the bindless set, through a layout of compat_id
    VkDescriptorSet sets[zarn_max_descriptor_sets - 1] = {};  // push set, then the class sets
    uint64_t offsets[zarn_max_descriptor_sets - 1] = {};      // in descriptor-buffer mode
  } last[ZARN_SIDES];
  // Descriptor-buffer mode.
  ref<pipe_resource> db;
  pipe_transfer* db_xfer = nullptr;
  uint8_t* db_map = nullptr;
  uint64_t db_offset = 0;  // next free byte
  bool db_bound = false;
};

// The layout caches of a screen, one per class set, and its pool keys; each group under its own lock.
struct zarn_descriptor_layout_caches {
  struct key_hash {
    size_t operator()(const zarn_set_layout_key* key) const;
  };
  struct key_equal {
    bool operator()(const zarn_set_layout_key* a, const zarn_set_layout_key* b) const { return *a == *b; }
  };
  simple_mutex layouts_lock;
  std::unordered_map<const zarn_set_layout_key*, std::unique_ptr<zarn_set_layout>, key_hash, key_equal>
      layouts[zarn_class_set_slots];
  std::vector<std::unique_ptr<zarn_set_layout_key>> keys;  // owned, under layouts_lock
  std::vector<VkDescriptorSetLayout> spare_layouts;        // equal to a cached one, made at the same time
  simple_mutex pool_keys_lock;
  std::vector<std::unique_ptr<zarn_pool_key>> pool_keys[zarn_class_set_slots];
};

// A uniform or storage buffer as bound: its range, and the context's reference to it. A user's constant data is
// uploaded before it is bound.
struct zarn_buffer_binding {
  ref<pipe_resource> buffer;
  uint32_t buffer_offset = 0, buffer_size = 0;
};

// The context's descriptor record: the frontend's bindings slot by slot (holding references), the descriptor
// contents derived from them (holding none), and the context's layouts, templates and change flags.
struct zarn_context_descriptors {
  // Bindings by stage and slot.
  zarn_buffer_binding ubos[ZARN_STAGES][zarn_descriptor_slots];
  zarn_buffer_binding ssbos[ZARN_STAGES][zarn_descriptor_slots];
  uint32_t writable_ssbos[ZARN_STAGES] = {};
  zarn_image_view images[ZARN_STAGES][zarn_descriptor_slots];
  ref<pipe_sampler_view> sampler_views[ZARN_STAGES][zarn_descriptor_slots];
  ref<zarn_so_target> so_targets[zarn_max_stream_outputs];
  unsigned num_so_targets = 0;
  // The screen's rebind counters as this context last caught up with them.
  uint32_t buffer_rebind_counter = 0;
  uint32_t image_rebind_counter = 0;

  // Descriptor contents.
  uint8_t num_ubos[ZARN_STAGES] = {};
  uint8_t num_ssbos[ZARN_STAGES] = {};
  VkDescriptorImageInfo textures[ZARN_STAGES][zarn_descriptor_slots] = {};
  uint8_t num_sampler_views[ZARN_STAGES] = {};
  VkDescriptorImageInfo images_info[ZARN_STAGES][zarn_descriptor_slots] = {};
  uint8_t num_images[ZARN_STAGES] = {};
  zarn_buffer_descriptors buffers{};
  VkDescriptorImageInfo fbfetch{};
  uint8_t fbfetch_db[zarn_max_descriptor_bytes] = {};  // the null input attachment, in descriptor-buffer mode
  zarn_zs_swizzle_key shadow[ZARN_STAGES] = {};        // the slots whose views the stage's variants swizzle
  zarn_resource* bound[ZARN_DESCRIPTOR_BASE_TYPES][ZARN_STAGES][zarn_descriptor_slots] = {};
  // The sampled types of the stage's shader that its sampler descriptors were last written for: a view of another
  // numeric type is replaced there by an empty descriptor.
  zarn_sampled_types sampled_types[ZARN_STAGES] = {};
  // The same of its images, and the formats that it declares for them, which only the dummies of empty units follow.
  zarn_sampled_types image_types[ZARN_STAGES] = {};
  zarn_image_formats image_formats[ZARN_STAGES] = {};
  // One of each format and use, destroyed with the descriptors; and the buffer that the image units' views show.
  std::vector<zarn_format_dummy> format_dummies;
  ref<pipe_resource> storage_dummy_buffer;

  // Layouts, templates and change state.
  const zarn_set_layout* push_dsl[ZARN_SIDES] = {};
  VkDescriptorSetLayout push_layout[ZARN_SIDES] = {};  // made for the context, never cached
  // Background compiles read the graphics push layout while framebuffer fetch may replace it; the one replaced
  // stays until the context goes, since a compile may have read it.
  simple_mutex push_layout_lock;
  VkDescriptorSetLayout replaced_push_layout = VK_NULL_HANDLE;
  const zarn_set_layout* empty_dsl = nullptr;
  VkSampler dummy_sampler = VK_NULL_HANDLE;  // in combined descriptors of slots without a sampler state
  bool has_fbfetch = false;
  bool bindless_init = false;
  zarn_descriptor_marks changed[ZARN_SIDES] = {};                          // by side: the sets to write again
  VkDescriptorUpdateTemplateEntry push_entries[ZARN_GFX_STAGES + 1] = {};  // stage uniforms, framebuffer fetch
  VkDescriptorUpdateTemplateEntry compute_push_entry{};
  // Where a push layout keeps its descriptors in a descriptor buffer: those of the current layouts by side, and those
  // of the graphics layout that framebuffer fetch replaced, which programs made before it still use.
  struct db_push_layout {
    uint32_t size = 0;
    uint32_t offset[ZARN_GFX_STAGES + 1] = {};  // by binding: the stages' uniform buffers, then framebuffer fetch
    bool fbfetch = false;
  };
  db_push_layout db_push[ZARN_SIDES];
  db_push_layout db_replaced_push;
  uint32_t db_bindless_offset[4] = {};
  uint32_t db_size_limit = 0;  // descriptors the next descriptor buffer holds
  uint32_t db_growth = 0;
  VkDescriptorPool bindless_pool = VK_NULL_HANDLE;
  VkDescriptorSet bindless_set = VK_NULL_HANDLE;
  ref<pipe_resource> bindless_db;
  pipe_transfer* bindless_db_xfer = nullptr;
  uint8_t* bindless_db_map = nullptr;
  const zarn_program* last_written[ZARN_SIDES] = {};
};

// Buffer descriptors by mode.
inline bool zarn_descriptor_buffer_mode() { return zarn_descriptor_mode == ZARN_DESCRIPTOR_MODE_DB; }

// Descriptor contents of one slot, from the resource bound there or none (the null or dummy contents). The
// uniform writer returns the resource.
zarn_resource* zarn_write_uniform_descriptor(zarn_context* ctx, unsigned stage, unsigned slot, zarn_resource* res);
void zarn_write_storage_descriptor(zarn_context* ctx, unsigned stage, unsigned slot, zarn_resource* res);
void zarn_write_sampler_descriptor(zarn_context* ctx, unsigned stage, unsigned slot, zarn_resource* res);
void zarn_write_image_descriptor(zarn_context* ctx, unsigned stage, unsigned slot, zarn_resource* res);
// The device address that storage texel buffers of the buffer are written through: that of the object's buffer with
// the storage-texel usage where it has one, since its main buffer lacks that usage.
VkDeviceAddress zarn_storage_texel_address(zarn_screen* screen, zarn_resource* res);
// Gives every slot of every stage the contents of an empty slot, as a new context starts: without null descriptors,
// the dummy buffer, its view and the dummy surface.
void zarn_write_empty_descriptors(zarn_context* ctx);

// One binding of any kind is gone from a side: keeps the barrier sets and the batch's hold on the resource.
void zarn_drop_binding(zarn_context* ctx, zarn_resource* res, zarn_side side);
void zarn_refresh_sampled_layouts(zarn_context* ctx, zarn_resource* res, zarn_side side);
// After an image binding on a side: sampled layouts, barrier sets, and the unordered flags when it needs neither.
void zarn_side_layout_recheck(zarn_context* ctx, zarn_resource* res, zarn_side side);
// Only the barrier sets; true when it put the resource in one.
bool zarn_layout_barrier_check(zarn_context* ctx, zarn_resource* res, zarn_side side);
// Whether the resource awaits barriers before either side's next draw or dispatch.
bool zarn_in_barrier_set(const zarn_context* ctx, const zarn_resource* res);
// Stage and access bits that no binding backs any more leave the resource; `stage` is the one just unbound.
void zarn_unbind_stage_bits(zarn_resource* res, unsigned stage);
void zarn_unbind_read_access(zarn_resource* res, zarn_side side);
void zarn_refresh_fragment_sampler_slots(zarn_context* ctx, uint32_t mask);
// Before the stage's descriptors are written for a shader: the sampler slots whose sampled type the shader declares
// otherwise than the descriptors were written for are written again, and so are the image units whose type or format
// it declares otherwise while they are empty.
void zarn_match_sampled_types(zarn_context* ctx, unsigned stage, const zarn_shader* shader);
// The stage key's depth/stencil swizzle bit, after the stage's swizzled slots, their swizzles (`shadow_changed`) or
// the bound fragment shader changed; the stage is dirty when its variant changes.
void zarn_update_zs_swizzle_key(zarn_context* ctx, unsigned stage, bool shadow_changed);
// The context's dummy surface for 2^index samples, made or enlarged on demand; none when it cannot be made.
zarn_ctx_surface* zarn_dummy_surface(zarn_context* ctx, unsigned index);
VkImageLayout zarn_sampled_image_layout(zarn_context* ctx, zarn_resource* res, bool is_compute);
// The attachment slots that hold the resource: colour slot i at bit i, depth/stencil at zarn_depth_stencil_slot.
uint16_t zarn_framebuffer_slots_of(const zarn_context* ctx, const zarn_resource* res);
// Records on the current batch every resource bound to the stage, by the access its binding implies.
void zarn_update_stage_resource_refs(zarn_context* ctx, unsigned stage);

// Installs the view, sampler, binding and small-setter operations of this header and views.h.
void zarn_context_bindings_init(zarn_context* ctx);

// Binding operations.
void zarn_set_constant_buffer(pipe_context* pctx, gl_shader_stage shader, unsigned index, pipe_constant_buffer cb);
void zarn_set_shader_buffers(pipe_context* pctx, gl_shader_stage shader, unsigned start,
                             std::span<const pipe_shader_buffer> buffers, unsigned unbind_trailing,
                             uint32_t writable_bitmask);
void zarn_set_sampler_views(pipe_context* pctx, gl_shader_stage shader, unsigned start,
                            std::span<pipe_sampler_view* const> views, unsigned unbind_trailing);
void zarn_set_shader_images(pipe_context* pctx, gl_shader_stage shader, unsigned start,
                            std::span<const pipe_image_view> images, unsigned unbind_trailing);
void zarn_bind_sampler_states(pipe_context* pctx, gl_shader_stage shader, unsigned start,
                              std::span<const sampler_handle> states);
void zarn_image_slot_unbind(zarn_context* ctx, unsigned stage, unsigned slot);
// Unbinds every resource of every slot, as context destruction needs.
void zarn_unbind_all(zarn_context* ctx);
void zarn_set_vertex_buffers(pipe_context* pctx, std::span<const pipe_vertex_buffer> buffers);
void zarn_set_stream_output_targets(pipe_context* pctx, std::span<stream_output_target* const> targets,
                                    std::span<const uint32_t> offsets, vorl_prim output_prim);
void zarn_set_global_binding(pipe_context* pctx, unsigned first, std::span<pipe_resource* const> resources,
                             std::span<uint32_t* const> handles);
void zarn_set_blend_color(pipe_context* pctx, const pipe_blend_color& color);
void zarn_set_tess_state(pipe_context* pctx, std::span<const float, 4> outer, std::span<const float, 2> inner);
void zarn_set_sample_locations(pipe_context* pctx, std::span<const uint8_t> locations);
void zarn_set_device_reset_callback(pipe_context* pctx, const pipe_device_reset_callback* callback);

// Rebinding after a resource's storage changed.
void zarn_replace_buffer_storage(pipe_context* pctx, pipe_resource* dst, pipe_resource* src, unsigned num_rebinds,
                                 uint32_t rebind_mask, uint32_t delete_buffer_id);
unsigned zarn_rebind_buffer_bindings(zarn_context* ctx, zarn_resource* res, uint32_t rebind_mask, unsigned expected);
bool zarn_rebind_resource(zarn_context* ctx, zarn_resource* res);
void zarn_rebind_every_buffer(zarn_context* ctx);
void zarn_rebind_every_image(zarn_context* ctx);
// Points the framebuffer's surfaces of the resource (or of any older storage) at current storage; true on a change.
bool zarn_rebind_fb_surfaces(zarn_context* ctx, zarn_resource* res);
// Storage this context replaced and rebound here may be bound in other contexts too: the screen's counter sends
// every other context through a full rebind at its next draw. This context skips that rebind only when it had
// caught up with every earlier change.
void zarn_announce_buffer_rebind(zarn_context* ctx);
void zarn_announce_image_rebind(zarn_context* ctx);

// Layouts, pools and modes.
bool zarn_descriptor_layouts_init(zarn_screen* screen);
void zarn_descriptor_layouts_deinit(zarn_screen* screen);
VkDescriptorSetLayout zarn_create_set_layout(zarn_screen* screen, zarn_descriptor_class type,
                                             std::span<const VkDescriptorSetLayoutBinding> bindings);
const zarn_set_layout* zarn_get_set_layout(zarn_screen* screen, zarn_descriptor_class type,
                                           std::span<const VkDescriptorSetLayoutBinding> bindings,
                                           const zarn_set_layout_key** key);
bool zarn_descriptors_init(zarn_context* ctx);
void zarn_descriptors_deinit(zarn_context* ctx);
// Switches the graphics push layout to the variant with the framebuffer-fetch input, once.
void zarn_enable_fbfetch_layout(zarn_context* ctx);
// The push layout of a side, as a background compile may read it.
VkDescriptorSetLayout zarn_push_layout(zarn_context* ctx, bool is_compute);
// Descriptor buffers grow x16, then x8, then x4 for ever; returns the new limit in descriptors.
uint32_t zarn_descriptor_buffer_grow(zarn_context* ctx);
// Descriptor-buffer mode: the entry of `count` descriptors of a type whose sources start at a slot of the stage's
// array in the context's record, and a layout's size (rounded up to the offset alignment) with the offsets of the
// given bindings.
uint32_t zarn_db_descriptor_size(const zarn_screen* screen, VkDescriptorType type);
zarn_db_template_entry zarn_db_template_entry_of(const zarn_screen* screen, VkDescriptorType type, unsigned stage,
                                                 unsigned first_slot, uint32_t count);
uint32_t zarn_db_layout_place(zarn_screen* screen, VkDescriptorSetLayout layout,
                              std::span<const VkDescriptorSetLayoutBinding> bindings, std::vector<uint32_t>& offsets);
// A program's set layouts, pool keys, pipeline layout and templates; false on failure.
bool zarn_descriptor_program_init(zarn_context* ctx, zarn_program* pg);
void zarn_descriptor_program_deinit(zarn_screen* screen, zarn_program* pg);
bool zarn_batch_descriptor_init(zarn_screen* screen, zarn_batch_state* bs);
void zarn_batch_descriptor_reset(zarn_screen* screen, zarn_batch_state* bs);
void zarn_batch_descriptor_deinit(zarn_screen* screen, zarn_batch_state* bs);
// Before the state serves another context: drops the push sets, which were allocated with the push layouts of the
// context that it leaves, and the descriptor buffer, which is mapped through that context (the next context makes
// its own when it first writes descriptors).
void zarn_batch_descriptor_leave_context(zarn_context* ctx, zarn_batch_state* bs);
zarn_set_pool* zarn_get_set_pool_group(zarn_context* ctx, const zarn_program* pg, unsigned set_slot,
                                       zarn_batch_state* bs);
zarn_set_pool* zarn_get_push_pool(zarn_context* ctx, zarn_batch_state* bs, bool is_compute,
                                  VkDescriptorSetLayout layout);
bool zarn_allocate_sets(zarn_screen* screen, VkDescriptorSetLayout layout, VkDescriptorPool pool, VkDescriptorSet* sets,
                        unsigned count);
void zarn_invalidate_descriptors(zarn_context* ctx, zarn_stage stage, zarn_descriptor_class type, unsigned start,
                                 unsigned count);
void zarn_invalidate_descriptors_compact(zarn_context* ctx, zarn_stage stage, zarn_descriptor_class type,
                                         unsigned start, unsigned count);

// A batch state's descriptor buffer, made anew at the context's current size limit.
void zarn_batch_descriptor_replace_buffer(zarn_context* ctx, zarn_batch_state* bs);

// Bindless handles. Handles are per context; the id of a deleted one returns when the batch that was current then
// is reset (zarn_bindless_release_handles). More handles than an array holds give handle 0.
void zarn_context_bindless_init(zarn_context* ctx);
uint64_t zarn_create_texture_handle(pipe_context* pctx, pipe_sampler_view* view, const pipe_sampler_state& state);
void zarn_delete_texture_handle(pipe_context* pctx, uint64_t handle);
void zarn_make_texture_handle_resident(pipe_context* pctx, uint64_t handle, bool resident);
uint64_t zarn_create_image_handle(pipe_context* pctx, const pipe_image_view& image);
void zarn_delete_image_handle(pipe_context* pctx, uint64_t handle);
void zarn_make_image_handle_resident(pipe_context* pctx, uint64_t handle, uint32_t access, bool resident);
void zarn_bindless_release_handles(zarn_context* ctx, zarn_batch_state* bs);
// Records every resident handle's resource on the current batch: images made resident for writing as written.
void zarn_bindless_use_resident(zarn_context* ctx);
// Resident handles whose elements may name storage that their resource no longer has are written again at the next
// update: those of one resource, returning the bindings they count (one per side for each handle); or every
// handle of a buffer, or of an image whose storage changed.
unsigned zarn_bindless_rebind_resource(zarn_context* ctx, const zarn_resource* res);
void zarn_bindless_rebind_every_buffer(zarn_context* ctx);
void zarn_bindless_rebind_every_image(zarn_context* ctx);
// The bindless set of a lazy-mode context, made on first use; false when it cannot be made.
bool zarn_descriptors_init_bindless(zarn_context* ctx);
void zarn_descriptors_deinit_bindless(zarn_context* ctx);
// Writes the elements of every handle whose residency changed.
void zarn_descriptors_update_bindless(zarn_context* ctx);

// Writes element `element` of a descriptor-buffer binding of `array_size` descriptors that starts at `binding`. A
// combined image sampler in an array of more than one, on a device that keeps no single array for them, is split as
// descriptor buffers lay such arrays out: its image part into the binding's image array, its sampler part into the
// sampler array that follows it.
void zarn_write_db_descriptor(zarn_screen* screen, VkDescriptorType type, const void* source, uint32_t size,
                              uint32_t array_size, uint32_t element, uint8_t* binding);
// Updates per draw and dispatch: the bind point's sets that changed are written and bound. False when a set or
// descriptor space could not be had: the draw is to be dropped, no null set was bound, and the next update writes
// every set of the program again.
bool zarn_descriptors_update(zarn_context* ctx, bool is_compute);
// Barriers on the bound stream-output targets' counters, before a draw that writes them.
void zarn_xfb_counter_barriers(zarn_context* ctx);

}  // namespace brelind
