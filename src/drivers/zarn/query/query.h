// Queries on Vulkan query pools. A query may be begun and ended many times and live across many batches, and must
// stop wherever Vulkan forbids an active query; so every begin or resume opens a start with fresh slots, the starts'
// results are copied on the GPU into result buffers, and reading sums them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "drivers/zarn/vulkan/vk_declarations.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/interface/draw.h"
#include "pipe/interface/enums.h"
#include "pipe/interface/query.h"
#include "util/memory/ref.h"

namespace brelind {

struct zarn_batch_state;
struct zarn_batch_usage;
struct zarn_bo;
void ref_acquire(const zarn_bo* bo);
void ref_release(const zarn_bo* bo);
struct zarn_context;
struct zarn_screen;
struct zarn_tc_fence;

inline constexpr uint32_t zarn_query_pool_size = 500;      // slots per Vulkan query pool
inline constexpr unsigned zarn_max_vk_queries = 4;         // per start
inline constexpr uint32_t zarn_query_buffer_starts = 500;  // results of this many starts per result buffer
inline constexpr unsigned zarn_xfb_streams = 4;
inline constexpr pipe_query_type ZARN_QUERY_RENDER_PASSES = PIPE_QUERY_DRIVER_SPECIFIC;

// Counted by the slots taken from it. The last one hands the VkQueryPool to the context's current batch, which may
// still use it, and takes the pool off the context's list.
struct zarn_query_pool {
  reference_count reference;
  zarn_context* ctx = nullptr;  // none once the context has destroyed the VkQueryPool
  VkQueryType type = VK_QUERY_TYPE_OCCLUSION;
  VkQueryPipelineStatisticFlags statistics = 0;
  VkQueryPool pool = VK_NULL_HANDLE;
  uint32_t next_id = 0;  // full at zarn_query_pool_size
};
void ref_acquire(const zarn_query_pool* pool);
void ref_release(const zarn_query_pool* pool);

// One slot of a pool, shared by the starts (and, for stream queries, the queries) that refer to it.
struct zarn_vk_query : ref_counted<zarn_vk_query> {
  zarn_vk_query(ref<zarn_query_pool> pool, uint32_t id) : pool(std::move(pool)), id(id) {}
  ref<zarn_query_pool> pool;
  uint32_t id = 0;
  bool needs_reset = true;
  bool started = false;
};

struct zarn_query_start {
  // What was bound when the start was recorded, which decides how its values count.
  bool have_gs = false;
  bool have_xfb = false;
  bool was_line_loop = false;
  ref<zarn_vk_query> vkq[zarn_max_vk_queries];
};

// A buffer that the GPU copies results into and the CPU reads.
struct zarn_query_result_buffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  ref<zarn_bo> bo;
};

// Results of consecutive starts, one buffer per Vulkan query of a start; 64-bit values, start after start.
struct zarn_query_buffer {
  uint32_t first_start = 0;  // of the query's starts, the one at offset 0
  uint32_t num_results = 0;  // starts copied in
  zarn_query_result_buffer buffers[zarn_max_vk_queries];
};

struct zarn_query : tc_query {
  pipe_query_type type = PIPE_QUERY_OCCLUSION_COUNTER;
  std::vector<zarn_query_start> starts;
  uint32_t first_uncopied = 0;  // the first start whose results are not copied yet
  VkQueryType vkqtype = VK_QUERY_TYPE_OCCLUSION;
  unsigned index = 0;       // stream or statistic
  unsigned vk_queries = 0;  // per start
  unsigned results_per_vk_query = 1;
  bool precise = false;
  // Under rasterizer discard the device may count no primitives: while the query runs, rasterization stays on and
  // the colour writes go off instead.
  bool needs_rast_discard_workaround = false;
  // A primitives-generated query on a device with neither statistics nor stream queries: the draws add their
  // primitives to `cpu_count` from begin to end.
  bool counted_on_cpu = false;
  uint64_t cpu_count = 0;
  bool active = false;
  bool needs_reset = false;
  bool dead = false;          // destroyed while a batch still uses it
  bool needs_update = false;  // starts with uncopied results exist
  bool suspended = false;
  bool started_in_rp = false;
  bool has_draws = false;
  uint32_t poll_count = 0;
  zarn_batch_usage* batch_uses = nullptr;  // of the last batch that recorded it
  // Groups of result buffers; the first `current + 1` hold the results since the last begin.
  std::vector<std::unique_ptr<zarn_query_buffer>> buffers;
  unsigned current = 0;
  ref<zarn_tc_fence> fence;  // PIPE_QUERY_GPU_FINISHED: the flush's
  // For conditional rendering on the GPU: the result as a 64-bit value, rewritten after a restart.
  zarn_query_result_buffer predicate;
  bool predicate_dirty = true;
};

// The context's query state.
struct zarn_context_queries {
  std::vector<zarn_query_pool*> pools;      // not yet full; the pools' slots own them
  std::vector<zarn_query*> suspended;       // waiting for a render pass, re-enabling or the next batch
  std::vector<zarn_query*> statistics;      // whose starts depend on the draw state
  std::vector<zarn_query*> counted_on_cpu;  // begun and not ended
  zarn_vk_query* current_xfb[zarn_xfb_streams] = {};
  zarn_query* vertices_query = nullptr;  // the input-assembly vertex count, which line loops change
  bool line_loop_draw = false;           // the current draw is a line loop drawn as lines
  bool disabled = false;
  bool occlusion_seen = false;
  bool fs_query_active = false;
  uint64_t render_passes = 0;  // begun since the last waited read of ZARN_QUERY_RENDER_PASSES

  // Conditional rendering: on the GPU through the query's predicate with VK_EXT_conditional_rendering, else
  // decided on the CPU when the condition is set.
  zarn_query* render_condition = nullptr;
  bool render_condition_inverted = false;
  pipe_render_cond_mode render_condition_mode{};
  bool render_condition_passes = true;  // the CPU's decision
  bool conditional_rendering_active = false;
};

// The driver interface's query operations of a context, and its timestamp of the screen.
void zarn_context_query_init(zarn_context* ctx);
query_object* zarn_create_query(pipe_context* pipe, pipe_query_type type, unsigned index);
void zarn_destroy_query(pipe_context* pipe, query_object* query);
bool zarn_begin_query(pipe_context* pipe, query_object* query);
bool zarn_end_query(pipe_context* pipe, query_object* query);
bool zarn_get_query_result(pipe_context* pipe, query_object* query, bool wait, query_result* result);
void zarn_set_active_query_state(pipe_context* pipe, bool enable);
void zarn_render_condition(pipe_context* pipe, query_object* query, bool inverted, pipe_render_cond_mode mode);
// Writes the result, or with index -1 its availability, into a buffer at `offset`, as a value of `type`.
void zarn_get_query_result_resource(pipe_context* pipe, query_object* query, uint32_t flags, pipe_query_value_type type,
                                    int index, pipe_resource* resource, uint32_t offset);
uint64_t zarn_get_timestamp(pipe_screen* screen);
// The one group of driver queries, "Zarn counters", and its one query, "render-passes". Without a record, the count.
int zarn_get_driver_query_group_info(pipe_screen* screen, unsigned index, pipe_driver_query_group_info* info);
int zarn_get_driver_query_info(pipe_screen* screen, unsigned index, pipe_driver_query_info* info);

// For the batches and for rendering.
bool zarn_queries_disabled(const zarn_context* ctx);
void zarn_suspend_queries(zarn_context* ctx);     // every active query of the batch
void zarn_suspend_rp_queries(zarn_context* ctx);  // those begun inside the render pass
void zarn_resume_queries(zarn_context* ctx);
// Before a draw: adds the primitives of the draws to the queries counted on the CPU.
void zarn_count_draw_primitives(zarn_context* ctx, const pipe_draw_info& info,
                                std::span<const pipe_draw_start_count_bias> draws);
// Whether a suspended primitives-generated query still holds rasterization on under rasterizer discard.
bool zarn_primitives_generated_suspended(const zarn_context* ctx);
// Before a dispatch, outside any render pass: the compute-invocation queries that wait for one.
void zarn_resume_cs_queries(zarn_context* ctx);
// How a draw's conditions (a geometry shader, stream output, a line loop) reach the active queries whose counts
// depend on them: before a draw, the queries whose newest start counted under others restart, and every newest start
// takes the draw's; as a pass that a query was just resumed in opens, only starts that have counted nothing take them.
enum class zarn_query_update : uint8_t { restart, fresh_starts_only };
void zarn_update_active_query_states(zarn_context* ctx, zarn_query_update update = zarn_query_update::restart);
void zarn_prune_query(zarn_context* ctx, zarn_batch_state* bs, zarn_query* query);
// The current batch records the query and keeps it, should it be destroyed, until the batch has run.
void zarn_query_record_batch(zarn_context* ctx, zarn_query* query);
void zarn_context_destroy_query_pools(zarn_context* ctx);

// Rendering, clears and blits begin and stop the GPU's conditional rendering around their work; without the
// extension, they ask whether to go ahead at all.
void zarn_begin_conditional_render(zarn_context* ctx);
void zarn_stop_conditional_render(zarn_context* ctx);
bool zarn_render_condition_passes(const zarn_context* ctx);

// Copies the results of the starts not copied yet into the result buffers.
void zarn_query_copy_results(zarn_context* ctx, zarn_query* query);
// The same, when there are any: at the end of a batch, so that the threaded context may read them on its own.
void zarn_query_sync(zarn_context* ctx, zarn_query* query);
// Sums every start's results; false when a buffer cannot be mapped, or, without `wait`, they are not ready.
bool zarn_query_get_results(zarn_context* ctx, zarn_query* query, bool wait, query_result* result);
bool zarn_query_buffer_add(zarn_screen* screen, zarn_query* query);
void zarn_query_buffers_release(zarn_screen* screen, zarn_query* query);

}  // namespace brelind
