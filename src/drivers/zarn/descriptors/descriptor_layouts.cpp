// Descriptor set layouts, shared by the programs of a screen; the pools that a batch state hands sets out of, grown
// in steps and rewound, never freed singly; the descriptor buffer of a batch state; and the context's push layouts.
#include <algorithm>
#include <cstddef>
#include <mutex>
#include <new>
#include <utility>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/pipeline/pipeline.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/views/surface.h"
#include "drivers/zarn/vulkan/enum_names.h"
#include "pipe/interface/flags.h"
#include "util/debug/log.h"
#include "util/hash/hash.h"

namespace brelind {
namespace {

constexpr uint32_t first_pool_sets = 10;
constexpr uint32_t pool_growth_factor = 10;
constexpr uint32_t max_sets_per_growth = 100;
constexpr uint32_t initial_db_descriptors = 250;
constexpr uint32_t initial_db_growth = 16;
constexpr uint32_t least_db_growth = 4;
// The stage uniforms take bindings 0 to ZARN_GFX_STAGES - 1, so this is the next free number. It
// is also the entry's index in push_entries, which lets create_templates include framebuffer fetch
// by making its span one entry longer.
constexpr uint32_t fbfetch_binding = ZARN_GFX_STAGES;  // after the stage uniforms
// The default uniform block is bound by stage number on the shader side too, so compute uses its
// stage number here and not 0.
constexpr uint32_t compute_push_binding = ZARN_STAGE_COMPUTE;
// The descriptor buffer stays mapped from create_db_buffer to destroy_db_buffer, hence persistent;
// coherent lets the writes through the map reach the GPU without explicit flushes.
constexpr uint32_t db_map_flags = PIPE_MAP_READ_WRITE | PIPE_MAP_PERSISTENT | PIPE_MAP_COHERENT | PIPE_MAP_THREAD_SAFE;

zarn_screen* screen_of(const zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

bool has_push_descriptors(const zarn_screen* screen) { return screen->info.have_KHR_push_descriptor; }

// The pool-size kind of a descriptor type, in default and compact numbering; the kinds of a class are contiguous.
struct size_kind {
  VkDescriptorType type;
  uint8_t kind, compact_kind;
};
// Row order matters: type_of_kind returns the first row of a kind. Default kind 1 therefore yields
// the combined image sampler, not the sampled image that shares the number. In the compact column
// storage buffers move to 1, next to uniform buffers, because the two then share a set.
constexpr size_kind size_kinds[] = {
    {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 0, 0}, {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, 2},
    {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, 2},  {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 2, 3},
    {VK_DESCRIPTOR_TYPE_SAMPLER, 3, 4},        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 4, 1},
    {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 5, 5},  {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 6, 6},
};
// The kind, and the type it is counted under (sampled images with combined ones).
unsigned kind_of(VkDescriptorType type, bool compact) {
  for (const size_kind& row : size_kinds)
    if (row.type == type) return compact ? row.compact_kind : row.kind;
  return 0;
}
VkDescriptorType type_of_kind(unsigned kind, bool compact) {
  for (const size_kind& row : size_kinds)
    if ((compact ? row.compact_kind : row.kind) == kind) return row.type;
  return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
}

// Where a descriptor type's contents lie in the context's descriptor record: the array of stage 0 and its element.
struct source_array {
  // Bytes from the start of zarn_context_descriptors, so an update template can read straight from
  // the context's record.
  size_t offset;
  uint16_t stride;
};
// Callers reach a stage's slot by adding (stage * zarn_descriptor_slots + slot) * stride to the
// offset, which relies on the per-stage arrays lying back to back. With `db` the buffer kinds come
// from the arrays of address infos; without it from those of buffer infos and buffer views. Images
// and samplers have one source for both modes.
source_array source_of(VkDescriptorType type, bool db) {
  using di = zarn_context_descriptors;
  const auto image = [](size_t offset) { return source_array{offset, uint16_t(sizeof(VkDescriptorImageInfo))}; };
  const uint16_t buffer_stride = uint16_t(db ? sizeof(VkDescriptorAddressInfoEXT) : sizeof(VkDescriptorBufferInfo));
  const uint16_t texel_stride = uint16_t(db ? sizeof(VkDescriptorAddressInfoEXT) : sizeof(VkBufferView));
  const size_t buffers = offsetof(di, buffers);
  switch (type) {
    case VK_DESCRIPTOR_TYPE_SAMPLER:
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE: return image(offsetof(di, textures));
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE: return image(offsetof(di, images_info));
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
      return {buffers + (db ? offsetof(zarn_buffer_descriptors, db.tbos) : offsetof(zarn_buffer_descriptors, t.tbos)),
              texel_stride};
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER:
      return {buffers + (db ? offsetof(zarn_buffer_descriptors, db.texel_images)
                            : offsetof(zarn_buffer_descriptors, t.texel_images)),
              texel_stride};
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
      return {buffers + (db ? offsetof(zarn_buffer_descriptors, db.ssbos) : offsetof(zarn_buffer_descriptors, t.ssbos)),
              buffer_stride};
    // Uniform buffers land here, the dynamic kind included.
    default:
      return {buffers + (db ? offsetof(zarn_buffer_descriptors, db.ubos) : offsetof(zarn_buffer_descriptors, t.ubos)),
              buffer_stride};
  }
}

}  // namespace

// Vulkan reports a plain and a robust size for the buffer kinds, and the robust one is used
// throughout. Sizes in the descriptor buffer and in the template entries both come from here, so
// they agree.
uint32_t zarn_db_descriptor_size(const zarn_screen* screen, VkDescriptorType type) {
  const VkPhysicalDeviceDescriptorBufferPropertiesEXT& p = screen->info.EXT_descriptor_buffer_props;
  switch (type) {
    case VK_DESCRIPTOR_TYPE_SAMPLER: return uint32_t(p.samplerDescriptorSize);
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER: return uint32_t(p.combinedImageSamplerDescriptorSize);
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE: return uint32_t(p.sampledImageDescriptorSize);
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE: return uint32_t(p.storageImageDescriptorSize);
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER: return uint32_t(p.robustUniformTexelBufferDescriptorSize);
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER: return uint32_t(p.robustStorageTexelBufferDescriptorSize);
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER: return uint32_t(p.robustStorageBufferDescriptorSize);
    case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT: return uint32_t(p.inputAttachmentDescriptorSize);
    default: return uint32_t(p.robustUniformBufferDescriptorSize);
  }
}

// Destroying the pool also frees every set allocated from it, so the handles in `sets` die here.
// The handle is null when create_set_pool could not make the pool.
zarn_set_pool::~zarn_set_pool() {
  if (pool) VK_CALL(screen->vk, vkDestroyDescriptorPool)(screen->dev, pool, nullptr);
}

namespace {

// Divides instead of masking, so the alignment need not be a power of two, and 0 leaves the value
// as it is. For example 100 aligned to 64 gives 163 / 64 * 64 = 128.
uint32_t align_up(uint64_t value, uint64_t alignment) {
  return uint32_t(alignment ? (value + alignment - 1) / alignment * alignment : value);
}

// The size of a descriptor-buffer layout, and the offsets of its bindings.
uint32_t db_layout_size(zarn_screen* screen, VkDescriptorSetLayout layout) {
  VkDeviceSize size = 0;
  VK_CALL(screen->vk, vkGetDescriptorSetLayoutSizeEXT)(screen->dev, layout, &size);
  // A set's offset in a descriptor buffer must be a multiple of this alignment. With sizes rounded
  // up, sets can follow one another directly.
  return align_up(size, screen->info.EXT_descriptor_buffer_props.descriptorBufferOffsetAlignment);
}
uint32_t db_binding_offset(zarn_screen* screen, VkDescriptorSetLayout layout, uint32_t binding) {
  VkDeviceSize offset = 0;
  VK_CALL(screen->vk, vkGetDescriptorSetLayoutBindingOffsetEXT)(screen->dev, layout, binding, &offset);
  return uint32_t(offset);
}

// Stage flags and immutable samplers are left out although the key's operator== compares them.
// Keys that differ only there share a hash and are told apart by the comparison; equal keys still
// hash equally, which is what the map needs. The order of the bindings changes the hash, as it
// changes equality.
uint32_t layout_key_hash(std::span<const VkDescriptorSetLayoutBinding> bindings) {
  uint32_t hash = hash_u32(uint32_t(bindings.size()));
  for (const VkDescriptorSetLayoutBinding& b : bindings) {
    hash = hash_u32(b.binding, hash);
    hash = hash_u32(uint32_t(b.descriptorType), hash);
    hash = hash_u32(b.descriptorCount, hash);
  }
  return hash;
}

VkDescriptorPool create_descriptor_pool(zarn_screen* screen, std::span<const VkDescriptorPoolSize> sizes,
                                        VkDescriptorPoolCreateFlags flags = 0, uint32_t max_sets = zarn_sets_per_pool) {
  // With the default flags of 0 the sets cannot be freed one by one; they go with the pool. That
  // fits the pools here, which are rewound and reuse their sets.
  const VkDescriptorPoolCreateInfo info{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
                                        .flags = flags,
                                        .maxSets = max_sets,
                                        .poolSizeCount = uint32_t(sizes.size()),
                                        .pPoolSizes = sizes.data()};
  VkDescriptorPool pool = VK_NULL_HANDLE;
  const VkResult result =
      zarn_retry_vram([&] { return VK_CALL(screen->vk, vkCreateDescriptorPool)(screen->dev, &info, nullptr, &pool); });
  if (result == VK_SUCCESS) return pool;
  log_level(log_severity::error, "VORL", "ZARN: vkCreateDescriptorPool failed (%s)", vk_result_to_str(result));
  return VK_NULL_HANDLE;
}

std::unique_ptr<zarn_set_pool> create_set_pool(zarn_screen* screen, std::span<const VkDescriptorPoolSize> sizes) {
  auto pool = std::unique_ptr<zarn_set_pool>(new (std::nothrow) zarn_set_pool(screen));
  if (!pool) return nullptr;
  // If this fails, the wrapper is dropped with a null handle, which its destructor skips, and the
  // caller gets null.
  pool->pool = create_descriptor_pool(screen, sizes);
  return pool->pool ? std::move(pool) : nullptr;
}

// The sets that a pool allocates next: ten at first, then ten times as many, at most a hundred at a time.
uint32_t next_growth(uint32_t allocated) {
  // Traced: 0 allocated gives a target of 10, so 10 more; 10 gives 100, so 90 more; 100 gives
  // 1000, capped at 100 more. The target is also held to zarn_sets_per_pool. `allocated` must not
  // exceed that limit, or the unsigned subtraction wraps; pool_with_free_set grows a pool only
  // below it.
  const uint32_t target = std::min(std::max(first_pool_sets, pool_growth_factor * allocated), zarn_sets_per_pool);
  return std::min(target - allocated, max_sets_per_growth);
}

bool grow_pool(zarn_screen* screen, VkDescriptorSetLayout layout, zarn_set_pool* pool) {
  const uint32_t count = next_growth(pool->sets_alloc);
  if (!zarn_allocate_sets(screen, layout, pool->pool, pool->sets + pool->sets_alloc, count)) return false;
  // Counted only after the allocation succeeded, so a failure leaves the pool with the sets it
  // had.
  pool->sets_alloc += count;
  return true;
}

// Parked pools of every group in the state: one list, or both.
bool release_parked_pools(zarn_screen* screen, zarn_batch_descriptor_data& dd, const zarn_set_pool_group* skip,
                          bool both_lists) {
  // Tells the caller whether anything was freed, since a new attempt at a pool is pointless
  // otherwise. Push pools are not in dd.pools and stay untouched.
  bool released = false;
  for (auto& groups : dd.pools)
    for (auto& group : groups) {
      // The group being rescued is skipped: it asks for a new pool only when its own spare list is
      // empty.
      if (!group || group.get() == skip) continue;
      for (unsigned list = 0; list < 2; ++list) {
        // The list at overflow_idx holds pools filled during the current recording, whose sets may
        // still be in use. Unless the caller asks for both lists, only the spares in the other
        // list are destroyed.
        if (!both_lists && list == group->overflow_idx) continue;
        released |= !group->overflowed_pools[list].empty();
        group->overflowed_pools[list].clear();
      }
    }
  return released;
}

// Device memory ran out: parked pools of other groups go, batch state by batch state, until a pool can be made.
std::unique_ptr<zarn_set_pool> rescue_pool(zarn_context* ctx, zarn_batch_state* bs, zarn_set_pool_group* group) {
  zarn_screen* screen = screen_of(ctx);
  const auto sizes = std::span(group->pool_key->sizes, group->pool_key->num_sizes);
  const auto try_in = [&](zarn_batch_state* state, bool both_lists) -> std::unique_ptr<zarn_set_pool> {
    if (!state || !state->descriptors) return nullptr;
    // Retrying is worthwhile only after something was released from this state.
    if (!release_parked_pools(screen, *state->descriptors, group, both_lists)) return nullptr;
    return create_set_pool(screen, sizes);
  };
  // The recording state gives up its spares first, keeping the pools it has already filled.
  if (std::unique_ptr<zarn_set_pool> pool = try_in(bs, false)) return pool;
  // Free states have no recorded work that needs their sets, so both of their lists can go. The
  // states in batch_states may, so below they lose just their spares.
  for (zarn_batch_state& state : ctx->free_batch_states)
    if (std::unique_ptr<zarn_set_pool> pool = try_in(&state, true)) return pool;
  for (zarn_batch_state& state : ctx->batch_states)
    if (std::unique_ptr<zarn_set_pool> pool = try_in(&state, false)) return pool;
  return nullptr;
}

// A pool of the group with an unused set: the current one, grown, or another after parking a full one.
template <typename MakePool>
zarn_set_pool* pool_with_free_set(zarn_screen* screen, zarn_set_pool_group& group, VkDescriptorSetLayout layout,
                                  MakePool&& make_pool) {
  // Each turn either returns or parks a full pool and tries the next. The set at set_idx is the
  // unused one that the caller gets; nothing here advances the index. A pool with set_idx 10 and
  // sets_alloc 10 is grown before it is parked, so it is given up only when it has reached
  // zarn_sets_per_pool.
  for (;;) {
    if (!group.pool) {
      // Spares come before new pools. They were rewound when parked and keep their allocated sets,
      // so taking one costs no Vulkan call.
      auto& spare = group.overflowed_pools[!group.overflow_idx];
      if (!spare.empty()) {
        group.pool = std::move(spare.back());
        spare.pop_back();
      } else {
        group.pool = make_pool();
      }
      if (!group.pool) return nullptr;
    }
    zarn_set_pool* pool = group.pool.get();
    if (pool->set_idx < pool->sets_alloc) return pool;
    if (pool->sets_alloc < zarn_sets_per_pool) return grow_pool(screen, layout, pool) ? pool : nullptr;
    // Rewound already at parking, although its sets are still in use by this recording. That is
    // harmless only because it goes to the overflow_idx list, which is not drawn from until
    // consolidate runs at reset.
    pool->set_idx = 0;
    group.overflowed_pools[group.overflow_idx].push_back(std::move(group.pool));
  }
}

// Pools parked while the state recorded become the spares of its next use.
void consolidate(zarn_set_pool_group& group) {
  // May run only once the sets recorded from these pools are no longer in use, because it makes
  // them available again.
  auto& lists = group.overflowed_pools;
  if (lists[0].empty() && lists[1].empty()) return;
  // The shorter list is emptied into the longer one to move fewer pools. With 3 pools in list 0
  // and 1 in list 1, the index becomes 1, the single pool moves to list 0, and list 1 is left
  // empty for the next recording's full pools. On a tie list 0 is emptied.
  group.overflow_idx = lists[0].size() > lists[1].size() ? 1 : 0;
  auto& from = lists[group.overflow_idx];
  auto& to = lists[!group.overflow_idx];
  std::move(from.begin(), from.end(), std::back_inserter(to));
  from.clear();
}

// Counts are for a whole pool: one graphics push set holds a uniform buffer for each graphics
// stage, and one input attachment with framebuffer fetch. They must stay in step with
// push_bindings, or the pool runs out before its zarn_sets_per_pool sets are allocated.
std::vector<VkDescriptorPoolSize> push_pool_sizes(bool is_compute, bool fbfetch) {
  if (is_compute) return {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, zarn_sets_per_pool}};
  std::vector<VkDescriptorPoolSize> sizes = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, zarn_sets_per_pool * ZARN_GFX_STAGES}};
  if (fbfetch) sizes.push_back({VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, zarn_sets_per_pool});
  return sizes;
}

std::vector<VkDescriptorSetLayoutBinding> push_bindings(bool is_compute, bool fbfetch) {
  if (is_compute)
    return {{compute_push_binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
  // Each stage's uniform buffer is bound at its stage number and is visible to that stage alone.
  // The shift depends on the graphics stages being numbered in the order of Vulkan's stage bits,
  // from vertex at 1 << 0 on.
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (uint32_t stage = 0; stage < ZARN_GFX_STAGES; ++stage)
    bindings.push_back({stage, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VkShaderStageFlags(1u << stage), nullptr});
  if (fbfetch)
    bindings.push_back(
        {fbfetch_binding, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
  return bindings;
}

bool create_push_layout(zarn_context* ctx, bool is_compute) {
  zarn_screen* screen = screen_of(ctx);
  zarn_context_descriptors& di = *ctx->di;
  const auto bindings = push_bindings(is_compute, !is_compute && di.has_fbfetch);
  const VkDescriptorSetLayout layout = zarn_create_set_layout(screen, ZARN_DESCRIPTOR_TYPE_UNIFORMS, bindings);
  if (!layout) return false;
  {
    // The layout is made before the lock is taken; the lock covers just the exchange, so
    // zarn_push_layout sees either the old handle or the new one.
    std::lock_guard guard(di.push_layout_lock);
    if (VkDescriptorSetLayout old = std::exchange(di.push_layout[is_compute], layout)) {
      // Programs made earlier still have the old layout in their pipeline layouts, so it is kept
      // instead of destroyed, and zarn_get_push_pool compares against it. At context creation
      // there is no old layout and this is skipped.
      di.replaced_push_layout = old;
      // Must come before db_push is overwritten below, or the size and offsets of the old layout
      // would be lost.
      di.db_replaced_push = di.db_push[is_compute];
    }
  }
  if (zarn_descriptor_buffer_mode()) {
    zarn_context_descriptors::db_push_layout& db = di.db_push[is_compute];
    db.size = db_layout_size(screen, layout);
    db.fbfetch = !is_compute && di.has_fbfetch;
    // Graphics offsets are stored by binding number, so framebuffer fetch lands at
    // fbfetch_binding, after the stages.
    if (!is_compute)
      for (const VkDescriptorSetLayoutBinding& b : bindings)
        db.offset[b.binding] = db_binding_offset(screen, layout, b.binding);
  }
  return true;
}

bool create_db_buffer(zarn_context* ctx, zarn_batch_descriptor_data& dd) {
  zarn_screen* screen = screen_of(ctx);
  // A batch state can be set up before zarn_descriptors_init has given the context its limit, or
  // without a descriptor record. The fallback is the same number that the limit starts with.
  const uint32_t limit = ctx->di && ctx->di->db_size_limit ? ctx->di->db_size_limit : initial_db_descriptors;
  pipe_resource templ{};
  templ.target = PIPE_BUFFER;
  templ.format = PIPE_FORMAT_R8_UNORM;
  // The limit counts descriptors, not bytes; taking the largest descriptor for each makes room for
  // any mix of that many.
  templ.width0 = limit * screen->max_descriptor_size;
  templ.height0 = templ.depth0 = templ.array_size = 1;
  templ.bind = ZARN_BIND_DESCRIPTOR;
  dd.db = ref<pipe_resource>::adopt(screen->resource_create(screen, templ));
  if (!dd.db) return false;
  const pipe_box box{0, 0, 0, int(templ.width0), 1, 1};
  dd.db_map = static_cast<uint8_t*>(ctx->buffer_map(ctx, dd.db.get(), 0, db_map_flags, box, &dd.db_xfer));
  if (dd.db_map) return true;
  // A buffer that cannot be mapped is dropped, so db and db_map are either both set or both empty.
  dd.db.reset();
  return false;
}

void destroy_db_buffer(zarn_context* ctx, zarn_batch_descriptor_data& dd) {
  // Unmapped before the reference is dropped, since the transfer belongs to that buffer. Clearing
  // the fields afterwards lets create_db_buffer fill the record again, and makes a second call
  // harmless.
  if (dd.db_xfer) ctx->buffer_unmap(ctx, dd.db_xfer);
  dd.db.reset();
  dd.db_xfer = nullptr;
  dd.db_map = nullptr;
  dd.db_offset = 0;
}

}  // namespace

bool zarn_set_layout_key::operator==(const zarn_set_layout_key& other) const {
  // Passing both ends makes lists of different lengths unequal. Bindings are compared in order, so
  // the same ones listed in another order form another key. Immutable samplers are compared by
  // pointer, not by content.
  return std::equal(bindings.begin(), bindings.end(), other.bindings.begin(), other.bindings.end(),
                    [](const VkDescriptorSetLayoutBinding& a, const VkDescriptorSetLayoutBinding& b) {
                      return a.binding == b.binding && a.descriptorType == b.descriptorType &&
                             a.descriptorCount == b.descriptorCount && a.stageFlags == b.stageFlags &&
                             a.pImmutableSamplers == b.pImmutableSamplers;
                    });
}

// Hashes what the key points to, so a temporary key on the stack can find an equal stored one.
size_t zarn_descriptor_layout_caches::key_hash::operator()(const zarn_set_layout_key* key) const {
  return layout_key_hash(key->bindings);
}

bool zarn_descriptor_layouts_init(zarn_screen* screen) {
  screen->descriptor_layouts.reset(new (std::nothrow) zarn_descriptor_layout_caches);
  return screen->descriptor_layouts != nullptr;
}

void zarn_descriptor_layouts_deinit(zarn_screen* screen) {
  // Taken out of the screen first; the caches, with the keys that the maps point to, are freed on
  // return, after the handles are destroyed. Without caches there is nothing to do, so a second
  // call is harmless.
  const std::unique_ptr<zarn_descriptor_layout_caches> caches = std::move(screen->descriptor_layouts);
  if (!caches) return;
  for (VkDescriptorSetLayout layout : caches->spare_layouts)
    VK_CALL(screen->vk, vkDestroyDescriptorSetLayout)(screen->dev, layout, nullptr);
  for (auto& cache : caches->layouts)
    for (auto& [key, layout] : cache)
      VK_CALL(screen->vk, vkDestroyDescriptorSetLayout)(screen->dev, layout->layout, nullptr);
}

VkDescriptorSetLayout zarn_create_set_layout(zarn_screen* screen, zarn_descriptor_class type,
                                             std::span<const VkDescriptorSetLayoutBinding> bindings) {
  // One zero flag for each binding: no binding asks for special behaviour. The vector must live
  // until the layout is created, because the info structure points into it.
  std::vector<VkDescriptorBindingFlags> flags(bindings.size(), 0);
  const VkDescriptorSetLayoutBindingFlagsCreateInfo binding_flags{
      .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO,
      .bindingCount = uint32_t(bindings.size()),
      .pBindingFlags = flags.data()};
  VkDescriptorSetLayoutCreateInfo info{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO,
                                       .bindingCount = uint32_t(bindings.size()),
                                       .pBindings = bindings.data()};
  // The flags structure is chained only where Vulkan 1.2 or the indexing extension defines it.
  if (screen->info.have_vulkan12 || screen->info.have_EXT_descriptor_indexing) info.pNext = &binding_flags;
  // Descriptor-buffer mode takes precedence over push descriptors, so in that mode the uniforms'
  // set gets the buffer flag as well. The bindless set is the exception and keeps an ordinary
  // layout in both modes.
  if (zarn_descriptor_buffer_mode() && type != ZARN_DESCRIPTOR_BINDLESS)
    info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_DESCRIPTOR_BUFFER_BIT_EXT;
  else if (type == ZARN_DESCRIPTOR_TYPE_UNIFORMS && has_push_descriptors(screen))
    info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  // Where the entry point is not available the check is skipped and creation itself decides. An
  // unsupported layout returns null without a log line.
  if (auto support_query = VK_CALL(screen->vk, vkGetDescriptorSetLayoutSupport)) {
    VkDescriptorSetLayoutSupport support{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_SUPPORT};
    support_query(screen->dev, &info, &support);
    if (!support.supported) return VK_NULL_HANDLE;
  }
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  const VkResult result = VK_CALL(screen->vk, vkCreateDescriptorSetLayout)(screen->dev, &info, nullptr, &layout);
  if (result == VK_SUCCESS) return layout;
  log_level(log_severity::error, "VORL", "ZARN: vkCreateDescriptorSetLayout failed (%s)", vk_result_to_str(result));
  return VK_NULL_HANDLE;
}

const zarn_set_layout* zarn_get_set_layout(zarn_screen* screen, zarn_descriptor_class type,
                                           std::span<const VkDescriptorSetLayoutBinding> bindings,
                                           const zarn_set_layout_key** key_out) {
  zarn_descriptor_layout_caches& caches = *screen->descriptor_layouts;
  auto& cache = caches.layouts[type];
  zarn_set_layout_key probe{{bindings.begin(), bindings.end()}};
  {
    // The lock is held for the lookup alone. `probe` is still intact after a miss and becomes the
    // stored key.
    std::lock_guard guard(caches.layouts_lock);
    if (auto it = cache.find(&probe); it != cache.end()) {
      if (key_out) *key_out = it->first;
      return it->second.get();
    }
  }
  // Made outside the lock: two contexts may make equal layouts, and both are kept.
  const VkDescriptorSetLayout handle = zarn_create_set_layout(screen, type, bindings);
  if (!handle) return nullptr;
  auto key = std::make_unique<zarn_set_layout_key>(std::move(probe));
  auto layout = std::make_unique<zarn_set_layout>();
  layout->layout = handle;
  std::lock_guard guard(caches.layouts_lock);
  const zarn_set_layout_key* stored_key = key.get();
  zarn_set_layout* stored = layout.get();
  // The map stores bare pointers to keys, so `keys` owns each one in its own allocation; growing
  // the vector does not move them.
  caches.keys.push_back(std::move(key));
  auto [it, inserted] = cache.emplace(stored_key, std::move(layout));
  if (!inserted) {
    // The equal layout made meanwhile serves; this one is kept alive with it until the screen goes.
    caches.spare_layouts.push_back(handle);
    stored = it->second.get();
    // Callers must get the map's key, not an equal copy: pool_key_for compares layout keys by
    // address, so a second address for one layout would split its pools into separate groups.
    stored_key = it->first;
  }
  if (key_out) *key_out = stored_key;
  return stored;
}

bool zarn_allocate_sets(zarn_screen* screen, VkDescriptorSetLayout layout, VkDescriptorPool pool, VkDescriptorSet* sets,
                        unsigned count) {
  // Vulkan wants one layout handle for each set, even when all are the same.
  std::vector<VkDescriptorSetLayout> layouts(count, layout);
  const VkDescriptorSetAllocateInfo info{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
                                         .descriptorPool = pool,
                                         .descriptorSetCount = count,
                                         .pSetLayouts = layouts.data()};
  const VkResult result = VK_CALL(screen->vk, vkAllocateDescriptorSets)(screen->dev, &info, sets);
  if (result == VK_SUCCESS) return true;
  log_level(log_severity::error, "VORL", "ZARN: %lu failed to allocate descriptor set :/ (%s)",
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(layout)), vk_result_to_str(result));
  return false;
}

zarn_set_pool* zarn_get_set_pool_group(zarn_context* ctx, const zarn_program* pg, unsigned set_slot,
                                       zarn_batch_state* bs) {
  zarn_screen* screen = screen_of(ctx);
  const zarn_pool_key* key = pg->dd->pool_key[set_slot].get();
  auto& groups = bs->descriptors->pools[set_slot];
  // Ids are positions in the screen's key list of this slot, so they serve as indices here. With 3
  // groups and id 5 the vector grows to 6, and entries 3 and 4 stay null until used; loops over
  // the groups must check for null.
  if (groups.size() <= key->id) {
    try {
      groups.resize(key->id + 1);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  auto& group = groups[key->id];
  if (!group) {
    group.reset(new (std::nothrow) zarn_set_pool_group);
    if (!group) return nullptr;
    group->pool_key = key;
  }
  const auto sizes = std::span(key->sizes, key->num_sizes);
  // Index 0 of `layouts` belongs to the push set, so class slot 0 has its layout at 1. If a new
  // pool cannot be made, rescue_pool frees parked ones and tries again.
  return pool_with_free_set(screen, *group, pg->dd->layouts[set_slot + 1]->layout, [&] {
    std::unique_ptr<zarn_set_pool> pool = create_set_pool(screen, sizes);
    return pool ? std::move(pool) : rescue_pool(ctx, bs, group.get());
  });
}

zarn_set_pool* zarn_get_push_pool(zarn_context* ctx, zarn_batch_state* bs, bool is_compute,
                                  VkDescriptorSetLayout layout) {
  zarn_screen* screen = screen_of(ctx);
  zarn_batch_descriptor_data& dd = *bs->descriptors;
  // A program made before framebuffer fetch takes its sets of the layout of its time, from pools of their own.
  const bool replaced = !is_compute && layout && layout == ctx->di->replaced_push_layout;
  auto& group = replaced ? dd.replaced_push_pool : dd.push_pool[is_compute];
  if (!group) {
    group.reset(new (std::nothrow) zarn_set_pool_group);
    if (!group) return nullptr;
  }
  const bool fbfetch = !is_compute && !replaced && ctx->di->has_fbfetch;
  if (!is_compute && !replaced && fbfetch != dd.has_fbfetch) {
    // Pools are made for one framebuffer-fetch state, and their sets with its layout: those of the other, the
    // current one and the spares, are parked and dropped at reset.
    auto& parked = group->overflowed_pools[group->overflow_idx];
    auto& spares = group->overflowed_pools[!group->overflow_idx];
    // Moving the pool out leaves group->pool null, so pool_with_free_set below has to make a new
    // one. With the spares emptied too, no set of the other layout can be handed out. The old
    // pools live on in the parked list because this recording may already use their sets.
    if (group->pool) parked.push_back(std::move(group->pool));
    std::move(spares.begin(), spares.end(), std::back_inserter(parked));
    spares.clear();
    // Makes reset destroy the parked pools instead of turning them into spares, which would bring
    // sets of the wrong layout back into use.
    group->reinit_overflow = true;
    dd.has_fbfetch = fbfetch;
  }
  // For the replaced layout `fbfetch` is false, so its pools have no input attachments, as that
  // layout has none.
  const auto sizes = push_pool_sizes(is_compute, fbfetch);
  zarn_set_pool* pool = pool_with_free_set(screen, *group, replaced ? layout : ctx->di->push_layout[is_compute],
                                           [&] { return create_set_pool(screen, sizes); });
  if (!pool) log_level(log_severity::error, "VORL", "ZARN: failed to allocate push set!");
  return pool;
}

bool zarn_batch_descriptor_init(zarn_screen* screen, zarn_batch_state* bs) {
  bs->descriptors.reset(new (std::nothrow) zarn_batch_descriptor_data);
  if (!bs->descriptors) return false;
  // Outside descriptor-buffer mode nothing is allocated yet: pools are made when a set is first
  // asked for. Copy-only contexts get no descriptor buffer.
  if (!zarn_descriptor_buffer_mode() || (bs->ctx->flags & ZARN_CONTEXT_COPY_ONLY)) return true;
  return create_db_buffer(bs->ctx, *bs->descriptors);
}

// Call this only when the GPU is done with the state's work, as it makes every set and the whole
// descriptor buffer available for writing again.
void zarn_batch_descriptor_reset(zarn_screen* screen, zarn_batch_state* bs) {
  zarn_batch_descriptor_data* dd = bs->descriptors.get();
  if (!dd) return;
  zarn_context* ctx = bs->ctx;
  if (zarn_descriptor_buffer_mode()) {
    dd->db_offset = 0;
    // A limit raised by zarn_descriptor_buffer_grow reaches this state here: a buffer smaller than
    // the new limit is replaced by a larger one. The product is taken in 64 bits so that it cannot
    // wrap before the comparison.
    const uint64_t wanted = uint64_t(ctx->di ? ctx->di->db_size_limit : 0) * screen->max_descriptor_size;
    if (dd->db && dd->db->width0 < wanted) {
      destroy_db_buffer(ctx, *dd);
      create_db_buffer(ctx, *dd);
    }
    dd->db_bound = false;
  } else {
    for (auto& groups : dd->pools)
      for (auto& group : groups) {
        if (!group) continue;
        // No program refers to the key any more, so the group and its pools are freed. Its entry
        // stays as null, which keeps the ids of the others valid, and is filled again if a program
        // takes up the key later.
        if (!group->pool_key->reference.count()) {
          group.reset();
          continue;
        }
        consolidate(*group);
        // The current pool is just rewound: its sets stay allocated and are written anew, with no
        // Vulkan reset.
        if (group->pool) group->pool->set_idx = 0;
      }
    if (auto& group = dd->replaced_push_pool) {
      consolidate(*group);
      if (group->pool) group->pool->set_idx = 0;
    }
    for (auto& group : dd->push_pool) {
      if (!group) continue;
      if (group->reinit_overflow)
        group->overflowed_pools[group->overflow_idx].clear();
      else
        consolidate(*group);
      if (group->pool) group->pool->set_idx = 0;
    }
  }
  // The remembered state refers to the finished recording, so the next one must start without it.
  for (auto& last : dd->last) last = {};
}

void zarn_batch_descriptor_deinit(zarn_screen* screen, zarn_batch_state* bs) {
  // The pool groups free their pools with the record.
  const std::unique_ptr<zarn_batch_descriptor_data> dd = std::move(bs->descriptors);
  if (!dd) return;
  // Unmapping needs a context. A state that went through zarn_batch_descriptor_leave_context has
  // no buffer left to unmap.
  if (dd->db && bs->ctx) destroy_db_buffer(bs->ctx, *dd);
}

void zarn_batch_descriptor_leave_context(zarn_context* ctx, zarn_batch_state* bs) {
  zarn_batch_descriptor_data* dd = bs->descriptors.get();
  if (!dd) return;
  // Push sets are made with layouts that the context owns and destroys, so their pools cannot
  // serve another context. The pools for class sets stay, because their layouts belong to the
  // screen's cache.
  for (auto& group : dd->push_pool) group.reset();
  dd->replaced_push_pool.reset();
  // Matches a context that does not use framebuffer fetch; zarn_get_push_pool switches it if the
  // next one does.
  dd->has_fbfetch = false;
  for (auto& last : dd->last) last = {};
  if (dd->db) destroy_db_buffer(ctx, *dd);
}

void zarn_batch_descriptor_replace_buffer(zarn_context* ctx, zarn_batch_state* bs) {
  // The new buffer is sized from the current limit, so raise that first to get a larger one.
  // Contents and offset are not carried over: descriptors written earlier must be written again.
  destroy_db_buffer(ctx, *bs->descriptors);
  create_db_buffer(ctx, *bs->descriptors);
}

uint32_t zarn_descriptor_buffer_grow(zarn_context* ctx) {
  zarn_context_descriptors& di = *ctx->di;
  // Counted in descriptors. Starting from 250 with factor 16, the calls give 4000, then 32000 with
  // factor 8, then 128000 with factor 4, which stays the factor from there on. Existing buffers
  // are not touched; they follow at the next reset or replacement.
  di.db_size_limit *= di.db_growth;
  di.db_growth = std::max(di.db_growth / 2, least_db_growth);
  return di.db_size_limit;
}

bool zarn_descriptors_init(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  zarn_context_descriptors& di = *ctx->di;
  const bool db = zarn_descriptor_buffer_mode();
  const source_array ubo = source_of(VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, db);
  for (uint32_t stage = 0; stage < ZARN_GFX_STAGES; ++stage)
    di.push_entries[stage] = {
        stage,     0, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, ubo.offset + stage * zarn_descriptor_slots * ubo.stride,
        ubo.stride};
  di.push_entries[fbfetch_binding] = {fbfetch_binding,
                                      0,
                                      1,
                                      VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT,
                                      offsetof(zarn_context_descriptors, fbfetch),
                                      sizeof(VkDescriptorImageInfo)};
  di.compute_push_entry = {compute_push_binding,
                           0,
                           1,
                           VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
                           ubo.offset + ZARN_STAGE_COMPUTE * zarn_descriptor_slots * ubo.stride,
                           ubo.stride};
  if (!create_push_layout(ctx, false) || !create_push_layout(ctx, true)) return false;
  // A layout without bindings fills the gaps in programs' set numbers. The screen's cache owns it,
  // so zarn_descriptors_deinit does not destroy it.
  di.empty_dsl = zarn_get_set_layout(screen, ZARN_DESCRIPTOR_TYPE_UBO, {}, nullptr);
  if (!di.empty_dsl) return false;
  // A combined descriptor needs a valid sampler even where no sampler state is bound.
  const VkSamplerCreateInfo sampler{.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO,
                                    .magFilter = VK_FILTER_NEAREST,
                                    .minFilter = VK_FILTER_NEAREST,
                                    .mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST,
                                    .addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
                                    .addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
                                    .addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE};
  if (VK_CALL(screen->vk, vkCreateSampler)(screen->dev, &sampler, nullptr, &di.dummy_sampler) != VK_SUCCESS) {
    // Vulkan ignores a null handle on destruction, so teardown works after this failure too.
    di.dummy_sampler = VK_NULL_HANDLE;
    return false;
  }
  for (auto& stage : di.textures)
    for (VkDescriptorImageInfo& info : stage) info.sampler = di.dummy_sampler;
  // Buffer slots that nothing was ever bound to are written as unbound ones: the push set writes every stage's.
  for (unsigned stage = 0; stage < ZARN_STAGES; ++stage)
    for (unsigned slot = 0; slot < zarn_descriptor_slots; ++slot) {
      zarn_write_uniform_descriptor(ctx, stage, slot, nullptr);
      zarn_write_storage_descriptor(ctx, stage, slot, nullptr);
    }
  if (db) {
    di.db_size_limit = initial_db_descriptors;
    di.db_growth = initial_db_growth;
  }
  return true;
}

void zarn_descriptors_deinit(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  // Everything below belongs to the context alone. Handles are nulled after they are destroyed,
  // and null ones are harmless to vkDestroySampler and vkDestroyDescriptorSetLayout, so a context
  // whose setup stopped halfway can be torn down here.
  zarn_descriptors_deinit_bindless(ctx);
  for (zarn_format_dummy& dummy : ctx->di->format_dummies)
    if (dummy.surface) zarn_ctx_surface_destroy(ctx, &dummy.surface->base);
  ctx->di->format_dummies.clear();
  ctx->di->storage_dummy_buffer = nullptr;
  VK_CALL(screen->vk, vkDestroySampler)(screen->dev, ctx->di->dummy_sampler, nullptr);
  ctx->di->dummy_sampler = VK_NULL_HANDLE;
  for (VkDescriptorSetLayout& layout : ctx->di->push_layout) {
    if (layout) VK_CALL(screen->vk, vkDestroyDescriptorSetLayout)(screen->dev, layout, nullptr);
    layout = VK_NULL_HANDLE;
  }
  VK_CALL(screen->vk, vkDestroyDescriptorSetLayout)(screen->dev, ctx->di->replaced_push_layout, nullptr);
  ctx->di->replaced_push_layout = VK_NULL_HANDLE;
}

VkDescriptorSetLayout zarn_push_layout(zarn_context* ctx, bool is_compute) {
  // Pairs with the exchange in create_push_layout. The returned handle stays valid after the lock
  // is released, as a graphics layout that is replaced later is kept until the context goes.
  std::lock_guard guard(ctx->di->push_layout_lock);
  return ctx->di->push_layout[is_compute];
}

void zarn_enable_fbfetch_layout(zarn_context* ctx) {
  zarn_context_descriptors& di = *ctx->di;
  // The switch happens once in a context's life. This matters because there is room for one
  // replaced layout: a second exchange would overwrite the first and lose its handle.
  if (di.has_fbfetch) return;
  // Set before the call, because create_push_layout reads it to decide whether to add the input
  // attachment.
  di.has_fbfetch = true;
  create_push_layout(ctx, false);
}

namespace {

// Uniform buffer 0 lives in the push set; every other binding in its class's set, `set_slot`.
void mark_changed(zarn_context* ctx, zarn_stage stage, zarn_descriptor_class type, unsigned start, unsigned set_slot) {
  // Changes are recorded by whole set, separately for graphics and compute, not by single slot.
  const bool push = type == ZARN_DESCRIPTOR_TYPE_UBO && start == 0;
  ctx->di->changed[zarn_side_of(stage)] |= push ? zarn_descriptor_marks::push_set : zarn_set_slot_marks(1u << set_slot);
}

}  // namespace

void zarn_invalidate_descriptors(zarn_context* ctx, zarn_stage stage, zarn_descriptor_class type, unsigned start,
                                 unsigned) {
  // In the default arrangement each class has a set of its own and its number is the slot.
  mark_changed(ctx, stage, type, start, type);
}

// Compact sets keep storage buffers with uniform buffers and images with sampler views.
void zarn_invalidate_descriptors_compact(zarn_context* ctx, zarn_stage stage, zarn_descriptor_class type,
                                         unsigned start, unsigned) {
  // The distance between the two buffer classes is also that between the two view classes.
  // Subtracting it takes storage buffers to the uniform buffers' slot and images to the sampler
  // views' slot; the two lower classes keep their own.
  constexpr unsigned compact_offset = ZARN_DESCRIPTOR_TYPE_SSBO - ZARN_DESCRIPTOR_TYPE_UBO;
  mark_changed(ctx, stage, type, start, type > ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW ? type - compact_offset : type);
}

namespace {

// Gathers one program's bindings per set slot, its pool sizes and its template entries.
// Dynamic uniform buffers are written as plain ones.
VkDescriptorType written_type(VkDescriptorType type) {
  return type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : type;
}

// Serves one program once: run gathers the bindings of all shaders, makes the set layouts, then
// the pipeline layout, and last the templates, which need both. The lists in `dd` are only
// appended to, so it must start out empty. After a failure, what was made so far stays in the
// program for its teardown.
struct program_layout_builder {
  zarn_context* ctx;
  zarn_screen* screen;
  zarn_program* pg;
  zarn_program_descriptor_data& dd;
  // The initializers of this and the next members run in declaration order, so `screen` has to
  // stay declared above.
  bool compact = screen->compact_descriptors;
  bool db = zarn_descriptor_buffer_mode();
  uint32_t sizes[zarn_class_set_slots][zarn_pool_size_kinds] = {};
  bool push_user = false;

  // Set numbers count from 1 for the classes, as set 0 is the push set. With compact descriptors
  // two classes give the same slot, and their bindings are gathered into one layout.
  unsigned slot_of(zarn_descriptor_class type) const { return screen->desc_set_id[type] - 1u; }

  void add_shader(const zarn_shader* shader) {
    const unsigned stage = shader->stage;
    const VkShaderStageFlags stage_bit = stage == ZARN_STAGE_COMPUTE ? VK_SHADER_STAGE_COMPUTE_BIT : 1u << stage;
    if (shader->reads_framebuffer) {
      dd.fbfetch = true;
      push_user = true;
    }
    // The default uniform block is not in the shader's binding tables; this flag is its only
    // trace, and it makes set 0 the push layout.
    if (shader->has_uniforms) {
      push_user = true;
      dd.push_usage |= uint8_t(1u << stage);
    }
    if (shader->uses_bindless) pg->bindless = true;
    for (unsigned type = 0; type < ZARN_DESCRIPTOR_BASE_TYPES; ++type) {
      const unsigned slot = slot_of(zarn_descriptor_class(type));
      for (size_t i = 0; i < shader->num_bindings[type]; ++i) {
        const zarn_shader_binding& b = shader->bindings[type][i];
        const auto vk_type = VkDescriptorType(b.descriptor_type);
        dd.bindings[slot].push_back({uint32_t(b.vk_binding), vk_type, b.array_size, stage_bit, nullptr});
        // Pools are sized in descriptors, not bindings: an array of 4 adds 4.
        sizes[slot][kind_of(vk_type, compact)] += b.array_size;
        if (db) {
          dd.db_entries[slot].push_back(
              zarn_db_template_entry_of(screen, vk_type, stage, uint32_t(b.resource_index), b.array_size));
        } else {
          const source_array source = source_of(vk_type, false);
          // resource_index is the slot in the context's record, while vk_binding is the number
          // within the set; the two usually differ. For stage 4 and index 3 the entry reads (4 *
          // zarn_descriptor_slots + 3) strides past the first element of stage 0.
          const size_t offset =
              source.offset + (stage * zarn_descriptor_slots + uint32_t(b.resource_index)) * source.stride;
          dd.entries[slot].push_back(
              {uint32_t(b.vk_binding), 0, b.array_size, written_type(vk_type), offset, source.stride});
        }
        dd.binding_usage |= uint8_t(1u << slot);
      }
    }
  }

  bool pool_key_for(unsigned slot, const zarn_set_layout_key* layout_key) {
    zarn_pool_key probe;
    probe.layout = layout_key;
    // `sizes` holds the needs of one set, so each is multiplied by the number of sets in a pool.
    // Walking the kinds in rising order gives equal needs the same list, which the
    // element-by-element comparison below relies on.
    for (unsigned kind = 0; kind < zarn_pool_size_kinds && probe.num_sizes < zarn_max_pool_sizes; ++kind)
      if (sizes[slot][kind])
        probe.sizes[probe.num_sizes++] = {type_of_kind(kind, compact), sizes[slot][kind] * zarn_sets_per_pool};
    zarn_descriptor_layout_caches& caches = *screen->descriptor_layouts;
    std::lock_guard guard(caches.pool_keys_lock);
    auto& keys = caches.pool_keys[slot];
    const auto same = [&](const std::unique_ptr<zarn_pool_key>& key) {
      // The layout key is compared by address, which works because zarn_get_set_layout returns one
      // stored key for equal bindings.
      return key->layout == probe.layout && key->num_sizes == probe.num_sizes &&
             std::equal(probe.sizes, probe.sizes + probe.num_sizes, key->sizes,
                        [](const VkDescriptorPoolSize& a, const VkDescriptorPoolSize& b) {
                          return a.type == b.type && a.descriptorCount == b.descriptorCount;
                        });
    };
    auto it = std::find_if(keys.begin(), keys.end(), same);
    if (it == keys.end()) {
      auto key = std::make_unique<zarn_pool_key>(probe);
      // The id is the key's position in this list, and batch states index their pool groups with
      // it. Removing or reordering keys would make groups belong to the wrong key.
      key->id = uint32_t(keys.size());
      keys.push_back(std::move(key));
      it = keys.end() - 1;
    }
    // Taken while the lock is held. The program's count on the key keeps the batch states' pool
    // groups for it alive at reset.
    dd.pool_key[slot].reset(it->get());
    return true;
  }

  bool run(std::span<zarn_shader* const> shaders) {
    // A graphics program passes all its stages, and those it does not have are null.
    for (const zarn_shader* shader : shaders)
      if (shader) add_shader(shader);
    const bool has_class_sets = dd.binding_usage != 0;
    const zarn_set_layout* empty = ctx->di->empty_dsl;
    const bool is_compute = pg->is_compute;
    pg->num_dsl = 0;
    const auto set = [&](unsigned number, VkDescriptorSetLayout layout) {
      pg->dsl[number] = layout;
      pg->dsl_mask |= uint8_t(1u << number);
      pg->num_dsl = uint8_t(std::max<unsigned>(pg->num_dsl, number + 1));
    };
    // Set 0 is filled as soon as another set is used, because a pipeline layout lists its sets
    // without gaps. Without a push user it gets the empty layout.
    if (has_class_sets || push_user || pg->bindless)
      set(0, push_user ? zarn_push_layout(ctx, is_compute) : empty->layout);
    if (has_class_sets) {
      for (unsigned slot = 0; slot < zarn_class_set_slots; ++slot) {
        if (!(dd.binding_usage & (1u << slot))) continue;
        // Fills the sets below this one. If just slot 2 is used, sets 1 and 2 get the empty layout
        // and set 3 the real one, so num_dsl becomes 4. The filled slots are marked as used too;
        // the outer loop has already passed them and does not visit them again.
        for (unsigned lower = 0; lower < slot; ++lower)
          if (!pg->dsl[lower + 1]) {
            set(lower + 1, empty->layout);
            dd.layouts[lower + 1] = empty;
            dd.binding_usage |= uint8_t(1u << lower);
          }
        const zarn_set_layout_key* key = nullptr;
        const zarn_set_layout* layout =
            zarn_get_set_layout(screen, zarn_descriptor_class(slot), dd.bindings[slot], &key);
        // The pool key is built from the stored layout key, so it can be made only after the
        // layout lookup.
        if (!layout || !pool_key_for(slot, key)) return false;
        dd.layouts[slot + 1] = layout;
        set(slot + 1, layout->layout);
        if (db) dd.db_size[slot] = zarn_db_layout_place(screen, layout->layout, dd.bindings[slot], dd.db_offset[slot]);
      }
    }
    if (pg->bindless) {
      // Must succeed before screen->bindless_layout is read below.
      if (!zarn_descriptors_init_bindless(ctx)) return false;
      const unsigned bindless_set = screen->desc_set_id[ZARN_DESCRIPTOR_BINDLESS];
      // The bindless set has a fixed number, so every set below it that is still missing gets the
      // empty layout, as above.
      for (unsigned number = 1; number < bindless_set; ++number)
        if (!pg->dsl[number]) {
          set(number, empty->layout);
          dd.layouts[number] = empty;
          dd.binding_usage |= uint8_t(1u << (number - 1));
        }
      set(bindless_set, screen->bindless_layout);
      dd.binding_usage |= (1u << zarn_class_set_slots) - 1;
    }
    pg->layout = zarn_pipeline_layout_create(screen, pg->dsl, pg->num_dsl, is_compute, 0);
    if (!pg->layout) return false;
    // Hashes the handles in set order. Equal bindings share one cached handle, so programs with
    // the same sets get the same id.
    dd.compat_id = hash_data(pg->dsl, pg->num_dsl * sizeof(VkDescriptorSetLayout));
    return db || create_templates();
  }

  bool create_templates() {
    const bool is_compute = pg->is_compute;
    const VkPipelineBindPoint bind_point =
        is_compute ? VK_PIPELINE_BIND_POINT_COMPUTE : VK_PIPELINE_BIND_POINT_GRAPHICS;
    auto create = VK_CALL(screen->vk, vkCreateDescriptorUpdateTemplate);
    const auto make = [&](unsigned number, std::span<const VkDescriptorUpdateTemplateEntry> entries,
                          VkDescriptorUpdateTemplateType type) {
      // A push template is described by bind point, pipeline layout and set number, an ordinary
      // one by its set layout. Vulkan ignores the fields that do not apply, so all are filled for
      // both.
      const VkDescriptorUpdateTemplateCreateInfo info{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_UPDATE_TEMPLATE_CREATE_INFO,
                                                      .descriptorUpdateEntryCount = uint32_t(entries.size()),
                                                      .pDescriptorUpdateEntries = entries.data(),
                                                      .templateType = type,
                                                      .descriptorSetLayout = pg->dsl[number],
                                                      .pipelineBindPoint = bind_point,
                                                      .pipelineLayout = pg->layout,
                                                      .set = number};
      return create(screen->dev, &info, nullptr, &dd.templates[number]) == VK_SUCCESS;
    };
    if (dd.push_usage || dd.fbfetch) {
      // Graphics templates write the uniforms of every stage, even if the program uses one,
      // because the push layout has a binding for each. The framebuffer-fetch entry follows
      // directly and is included by the longer count.
      const auto entries = is_compute ? std::span(&ctx->di->compute_push_entry, 1)
                                      : std::span(ctx->di->push_entries, ZARN_GFX_STAGES + (dd.fbfetch ? 1 : 0));
      // Without the push extension set 0 is an ordinary set, taken from the push pools, and needs
      // the ordinary template type.
      const auto type = has_push_descriptors(screen) ? VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_PUSH_DESCRIPTORS_KHR
                                                     : VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_DESCRIPTOR_SET;
      if (!make(0, entries, type)) return false;
    }
    // Slots filled with the empty layout have no entries; they get no template and their handle
    // stays null.
    for (unsigned slot = 0; slot < zarn_class_set_slots; ++slot)
      if (!dd.entries[slot].empty() &&
          !make(slot + 1, dd.entries[slot], VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_DESCRIPTOR_SET))
        return false;
    return true;
  }
};

zarn_program_descriptor_data* descriptor_data(zarn_program* pg) {
  if (!pg->dd) pg->dd.reset(new (std::nothrow) zarn_program_descriptor_data);
  return pg->dd.get();
}

}  // namespace

zarn_db_template_entry zarn_db_template_entry_of(const zarn_screen* screen, VkDescriptorType type, unsigned stage,
                                                 unsigned first_slot, uint32_t count) {
  // Two strides meet in an entry: the source stride steps through the context's record, and the
  // descriptor size steps through the descriptor buffer.
  const source_array source = source_of(type, true);
  return {source.stride, uint16_t(zarn_db_descriptor_size(screen, type)), count,
          source.offset + (stage * zarn_descriptor_slots + first_slot) * source.stride, written_type(type)};
}

uint32_t zarn_db_layout_place(zarn_screen* screen, VkDescriptorSetLayout layout,
                              std::span<const VkDescriptorSetLayoutBinding> bindings, std::vector<uint32_t>& offsets) {
  // Offsets are stored in the order of `bindings`. The builder appends to dd.bindings and
  // dd.db_entries together, so the same index finds an entry and its offset.
  offsets.clear();
  for (const VkDescriptorSetLayoutBinding& b : bindings)
    offsets.push_back(db_binding_offset(screen, layout, b.binding));
  return db_layout_size(screen, layout);
}

bool zarn_descriptor_program_init(zarn_context* ctx, zarn_program* pg) {
  zarn_program_descriptor_data* dd = descriptor_data(pg);
  if (!dd) return false;
  zarn_shader* const* shaders;
  size_t count;
  if (pg->is_compute) {
    // The single compute shader pointer is passed as an array of one, so run treats both kinds of
    // program alike.
    shaders = &static_cast<zarn_compute_program*>(pg)->shader;
    count = 1;
  } else {
    shaders = static_cast<zarn_gfx_program*>(pg)->shaders;
    count = ZARN_GFX_STAGES;
  }
  return program_layout_builder{ctx, screen_of(ctx), pg, *dd}.run(std::span(shaders, count));
}

void zarn_descriptor_program_deinit(zarn_screen* screen, zarn_program* pg) {
  // Its pool keys' counts drop with it.
  const std::unique_ptr<zarn_program_descriptor_data> dd = std::move(pg->dd);
  if (!dd) return;
  // Slots without a template hold null. Set layouts are left alone: they belong to the screen's
  // cache or to the context, and other programs may share them.
  for (VkDescriptorUpdateTemplate tmpl : dd->templates)
    if (tmpl) VK_CALL(screen->vk, vkDestroyDescriptorUpdateTemplate)(screen->dev, tmpl, nullptr);
}

}  // namespace brelind
