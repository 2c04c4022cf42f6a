// Query objects: their Vulkan slots, begin and end on the batch, and suspension where Vulkan forbids an active query.

#include "drivers/zarn/query/query.h"

#include <algorithm>
#include <new>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/batch/fence.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/draw/state_objects.h"
#include "drivers/zarn/render/framebuffer.h"
#include "drivers/zarn/screen/screen.h"
#include "pipe/auxiliary/primitives/prim_counts.h"
#include "pipe/interface/fence.h"
#include "pipe/interface/flags.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

// Geometry-shader primitives and clipping invocations: the primitives generated without a stream-output query.
constexpr VkQueryPipelineStatisticFlags generated_primitives_statistics =
    VK_QUERY_PIPELINE_STATISTIC_GEOMETRY_SHADER_PRIMITIVES_BIT | VK_QUERY_PIPELINE_STATISTIC_CLIPPING_INVOCATIONS_BIT;
// The index of a single-statistic query is also the bit position that new_vk_query shifts into the
// pool's statistics mask: 1 << 7 selects fragment-shader invocations, 1 << 0 input-assembly
// vertices and 1 << 10 compute-shader invocations.
constexpr unsigned statistic_fs_invocations = 7;
constexpr unsigned statistic_ia_vertices = 0;
constexpr unsigned statistic_cs_invocations = 10;

zarn_screen* screen_of(const zarn_context* ctx) { return zarn_screen_of(ctx->screen); }
zarn_query* query_of(query_object* query) { return static_cast<zarn_query*>(query); }
zarn_context_queries& queries_of(zarn_context* ctx) { return *ctx->queries; }

// Types that have no Vulkan query of their own.
bool is_cpu_only(pipe_query_type type) {
  return type == PIPE_QUERY_TIMESTAMP_DISJOINT || type == PIPE_QUERY_GPU_FINISHED || type >= ZARN_QUERY_RENDER_PASSES;
}
// Such queries own no slots, so begin_on_batch and end_on_batch return at once for them.
bool has_no_vulkan_query(const zarn_query* query) { return is_cpu_only(query->type) || query->counted_on_cpu; }
bool is_time(pipe_query_type type) { return type == PIPE_QUERY_TIMESTAMP || type == PIPE_QUERY_TIME_ELAPSED; }
// True once map_generated has fallen back to pipeline statistics. Slot 0 then counts statistics
// and slot 1, where there is one, counts a transform-feedback stream.
bool emulates_generated(const zarn_query* query) {
  return query->type == PIPE_QUERY_PRIMITIVES_GENERATED && query->vkqtype == VK_QUERY_TYPE_PIPELINE_STATISTICS;
}
// Queries whose starts record whether a geometry shader and stream output were active.
// zarn_update_active_query_states restarts them when either changes, so each must be on the
// statistics list while it runs.
bool uses_statistics_list(const zarn_query* query) {
  return emulates_generated(query) || query->type == PIPE_QUERY_SO_OVERFLOW_PREDICATE ||
         query->type == PIPE_QUERY_SO_OVERFLOW_ANY_PREDICATE;
}
// Depends on the occlusion types having the lowest values of the enum.
bool is_occlusion(pipe_query_type type) { return type <= PIPE_QUERY_OCCLUSION_PREDICATE_CONSERVATIVE; }
// Compute invocations happen outside render passes only: such a query runs from one dispatch on.
bool counts_dispatches(const zarn_query* query) {
  return query->type == PIPE_QUERY_PIPELINE_STATISTICS_SINGLE && query->index == statistic_cs_invocations;
}

// Removes every occurrence and does nothing when the item is absent, so callers need not check
// which lists a query is on.
template <typename T>
void remove_from(std::vector<T*>& list, T* item) {
  std::erase(list, item);
}

bool has_statistics(const zarn_screen* screen) { return screen->info.feats.features.pipelineStatisticsQuery; }
bool has_stream_queries(const zarn_screen* screen) {
  return screen->info.have_EXT_transform_feedback && screen->info.EXT_transform_feedback_props.transformFeedbackQueries;
}

// A primitives-generated query, by what the device can count: its own query type; else the pipeline statistics with,
// where stream output can be active, a stream query; else the draws, counted on the CPU.
bool map_generated(const zarn_screen* screen, zarn_query* query) {
  // The dedicated query type counts a stream other than 0 only with the non-zero-streams feature;
  // otherwise such a query falls through to the statistics path below.
  if (screen->info.have_EXT_primitives_generated_query &&
      (!query->index || screen->info.EXT_primitives_generated_query_feats.primitivesGeneratedQueryWithNonZeroStreams)) {
    query->vkqtype = VK_QUERY_TYPE_PRIMITIVES_GENERATED_EXT;
    query->vk_queries = 1;
    query->needs_rast_discard_workaround =
        !screen->info.EXT_primitives_generated_query_feats.primitivesGeneratedQueryWithRasterizerDiscard;
    return true;
  }
  const bool streams = has_stream_queries(screen);
  if (query->index && !streams) return false;  // no stream but the first exists
  if (!has_statistics(screen)) {
    // Without stream queries the device has no geometry stage that could add primitives either.
    if (streams) return false;
    // Such a query gets no slots and no buffer: zarn_count_draw_primitives adds to its cpu_count
    // instead.
    query->counted_on_cpu = true;
    return true;
  }
  query->vkqtype = VK_QUERY_TYPE_PIPELINE_STATISTICS;
  // Both slots yield two values: slot 0 because its mask has two statistics bits set, slot 1
  // because a stream query reports primitives written and primitives needed.
  query->vk_queries = streams ? 2 : 1;
  query->results_per_vk_query = 2;
  query->needs_rast_discard_workaround = true;
  return true;
}

// The Vulkan query type and slots that stand for a query of the driver interface; false when the device has none.
bool map_query(const zarn_screen* screen, zarn_query* query) {
  // Fields may already be set when this returns false, so the query must be dropped then, as
  // zarn_create_query does.
  switch (query->type) {
    case PIPE_QUERY_OCCLUSION_COUNTER: query->precise = true; [[fallthrough]];
    case PIPE_QUERY_OCCLUSION_PREDICATE:
    case PIPE_QUERY_OCCLUSION_PREDICATE_CONSERVATIVE:
      query->vkqtype = VK_QUERY_TYPE_OCCLUSION;
      query->vk_queries = 1;
      return true;
    case PIPE_QUERY_TIMESTAMP:
    case PIPE_QUERY_TIME_ELAPSED:
      query->vkqtype = VK_QUERY_TYPE_TIMESTAMP;
      query->vk_queries = 1;
      return true;
    case PIPE_QUERY_PRIMITIVES_GENERATED: return map_generated(screen, query);
    case PIPE_QUERY_PRIMITIVES_EMITTED:
    case PIPE_QUERY_SO_OVERFLOW_PREDICATE:
    case PIPE_QUERY_SO_OVERFLOW_ANY_PREDICATE:
      query->vkqtype = VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT;
      // The any-stream predicate needs one slot per stream, and the slot number then serves as the
      // stream number. The other types here use one slot, on the stream given by the query's
      // index.
      query->vk_queries = query->type == PIPE_QUERY_SO_OVERFLOW_ANY_PREDICATE ? zarn_xfb_streams : 1;
      query->results_per_vk_query = 2;
      return has_stream_queries(screen) && query->index < zarn_xfb_streams;
    case PIPE_QUERY_PIPELINE_STATISTICS_SINGLE:
      query->vkqtype = VK_QUERY_TYPE_PIPELINE_STATISTICS;
      query->vk_queries = 1;
      // The bound keeps the later shift by index within the statistics bits up to compute-shader
      // invocations.
      return has_statistics(screen) && query->index <= statistic_cs_invocations;
    default: return false;
  }
}

// A pool with room, found or made; the caller takes the first reference to a new one.
ref<zarn_query_pool> find_or_create_pool(zarn_context* ctx, VkQueryType type,
                                         VkQueryPipelineStatisticFlags statistics) {
  // The list holds plain pointers and no references. Statistics masks must match too, because a
  // Vulkan pool fixes its mask at creation. The pool returned may have just handed out its last
  // slot, which new_vk_query checks for.
  zarn_context_queries& queries = queries_of(ctx);
  for (zarn_query_pool* pool : queries.pools)
    if (pool->type == type && (type != VK_QUERY_TYPE_PIPELINE_STATISTICS || pool->statistics == statistics))
      return ref<zarn_query_pool>(pool);
  zarn_screen* screen = screen_of(ctx);
  auto pool = std::unique_ptr<zarn_query_pool>(new (std::nothrow) zarn_query_pool{
      .ctx = ctx,
      .type = type,
      .statistics = statistics,
  });
  if (!pool) return nullptr;
  const VkQueryPoolCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO,
      .queryType = type,
      .queryCount = zarn_query_pool_size,
      .pipelineStatistics = statistics,
  };
  // On failure the unique_ptr frees the record directly. It has not been listed yet, so no list
  // entry is left behind.
  if (const VkResult result = VK_CALL(screen->vk, vkCreateQueryPool)(screen->dev, &info, nullptr, &pool->pool);
      result != VK_SUCCESS) {
    zarn_log_vk_failure("vkCreateQueryPool", result);
    return nullptr;
  }
  queries.pools.push_back(pool.get());
  return ref<zarn_query_pool>::adopt(pool.release());
}

// Gives one slot of a start its Vulkan query: either the one already running on the same
// transform-feedback stream, or the next unused id of a matching pool. Null means that a pool or
// the slot record could not be made.
ref<zarn_vk_query> new_vk_query(zarn_context* ctx, zarn_query* query, unsigned slot) {
  VkQueryType type = query->vkqtype;
  VkQueryPipelineStatisticFlags statistics = 0;
  if (emulates_generated(query) && slot == 1) type = VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT;
  if (emulates_generated(query) && slot == 0) statistics = generated_primitives_statistics;
  if (query->type == PIPE_QUERY_PIPELINE_STATISTICS_SINGLE)
    statistics = VkQueryPipelineStatisticFlags(1) << query->index;

  const unsigned stream = query->type == PIPE_QUERY_SO_OVERFLOW_ANY_PREDICATE ? slot : query->index;
  // Vulkan allows one active query per type and stream in a command buffer, so queries that
  // overlap on a stream share the running one. Its started flag then keeps begin_on_batch from
  // beginning it twice.
  if (type == VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT)
    if (zarn_vk_query* shared = queries_of(ctx).current_xfb[stream]) return ref<zarn_vk_query>(shared);

  ref<zarn_query_pool> pool = find_or_create_pool(ctx, type, statistics);
  if (pool && pool->next_id == zarn_query_pool_size) {
    remove_from(queries_of(ctx).pools, pool.get());  // full: lives on while its slots do
    // The full pool is off the list by now, so this makes a new one unless another match is
    // listed. Without the removal the same full pool would come back.
    pool = find_or_create_pool(ctx, type, statistics);
  }
  if (!pool) return nullptr;
  // The id is read before the pool reference moves into the slot, and next_id advances only once
  // the slot exists, so a failed allocation uses up no id.
  const uint32_t id = pool->next_id;
  auto vkq = ref<zarn_vk_query>::adopt(new (std::nothrow) zarn_vk_query(std::move(pool), id));
  if (!vkq) {
    log_level(log_severity::error, "VORL", "ZARN: failed to allocate vkq!");
    return nullptr;
  }
  vkq->pool->next_id++;
  return vkq;
}

// Appends a start, the record of one uninterrupted run. A query suspended once between begin and
// end therefore has two starts. A timestamp keeps a single start and replaces its slot. On null
// the start stays in the list without all its slots.
zarn_query_start* new_start(zarn_context* ctx, zarn_query* query) {
  if (query->type != PIPE_QUERY_TIMESTAMP || query->starts.empty()) query->starts.emplace_back();
  zarn_query_start& start = query->starts.back();
  start.have_gs = start.have_xfb = start.was_line_loop = false;
  for (unsigned i = 0; i < query->vk_queries; i++) {
    ref<zarn_vk_query> vkq = new_vk_query(ctx, query, i);
    if (!vkq) return nullptr;
    start.vkq[i] = std::move(vkq);
  }
  return &start;
}

// Vulkan wants a query reset before use but forbids vkCmdResetQueryPool inside a render pass,
// where the main command buffer may be. The reset is therefore recorded on the reordered buffer.
// Clearing needs_reset keeps a shared slot from being reset again while it runs.
void reset_slots(zarn_context* ctx, zarn_query_start& start, unsigned count) {
  zarn_screen* screen = screen_of(ctx);
  for (unsigned i = 0; i < count; i++) {
    zarn_vk_query* vkq = start.vkq[i].get();
    if (!vkq || !vkq->needs_reset) continue;
    VK_CALL(screen->vk, vkCmdResetQueryPool)(ctx->bs->reordered_cmdbuf, vkq->pool->pool, vkq->id, 1);
    vkq->needs_reset = false;
    ctx->bs->has_reordered_work = true;
  }
}

// The copy of pending results and the first group after a reset, as begin and end both need them.
void prepare_start(zarn_context* ctx, zarn_query* query) {
  if (!query->needs_reset) return;
  // Pending results must be copied before the position below goes back to 0.
  if (query->needs_update) zarn_query_copy_results(ctx, query);
  query->needs_reset = false;
  // This condition lets through every type except the plain timestamp.
  if (!is_time(query->type) || query->type == PIPE_QUERY_TIME_ELAPSED)
    if (zarn_query_buffer_add(screen_of(ctx), query)) {
      query->current = 0;
      query->buffers.front()->num_results = 0;
      query->buffers.front()->first_start = 0;
    }
}

// Whether a query that the device counts only while rasterising runs on the batch.
bool holds_rasterization(const zarn_context* ctx) {
  return std::ranges::any_of(ctx->bs->active_queries, [](const zarn_query* query) {
    return query->active && query->needs_rast_discard_workaround;
  });
}

// Under rasterizer discard, rasterization stays on while such a query runs, and the colour writes go off instead.
void update_held_rasterization(zarn_context* ctx) {
  // Recomputed from the whole batch instead of toggled: when one of two such queries ends, the
  // other still holds rasterization on. Callers must therefore update query->active, and on begin
  // also record the query on the batch, before calling this.
  ctx->primitives_generated_active = holds_rasterization(ctx);
  if (zarn_set_rasterizer_discard(ctx, ctx->primitives_generated_active)) zarn_update_rasterizer_discard(ctx);
}

// Starts a new run of the query: takes slots, resets them and records the begin commands on the
// main command buffer. If no slot can be had, the query stays inactive and no end will be recorded
// for it.
void begin_on_batch(zarn_context* ctx, zarn_query* query) {
  if (has_no_vulkan_query(query) || query->type == PIPE_QUERY_TIMESTAMP) return;
  // A query begun inside a render pass has to end inside it, where no dispatch can happen, so this
  // one waits on the suspended list.
  if (counts_dispatches(query) && ctx->targets.in_rp) {
    queries_of(ctx).suspended.push_back(query);  // until the next dispatch
    query->suspended = true;
    return;
  }
  zarn_screen* screen = screen_of(ctx);
  zarn_query_start* start = new_start(ctx, query);
  ctx->bs->has_work = true;
  query->has_draws = false;
  query->predicate_dirty = true;
  if (!start) return;
  prepare_start(ctx, query);
  reset_slots(ctx, *start, query->vk_queries);
  query->active = true;
  VkCommandBuffer cmdbuf = ctx->bs->main_cmdbuf;

  // Elapsed time is a pair of timestamps, not a begin and end command. This writes the first;
  // zarn_end_query adds a second start for the other.
  if (query->type == PIPE_QUERY_TIME_ELAPSED) {
    VK_CALL(screen->vk, vkCmdWriteTimestamp)(cmdbuf, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, start->vkq[0]->pool->pool,
                                             start->vkq[0]->id);
    if (!ctx->targets.in_rp) zarn_query_copy_results(ctx, query);
    zarn_query_record_batch(ctx, query);
    return;
  }
  // Vulkan requires a query to end on the same side of a render pass boundary as it began.
  // suspend_filtered and zarn_end_query choose what to do by this flag.
  query->started_in_rp = ctx->targets.in_rp;
  const VkQueryControlFlags control = query->precise ? VK_QUERY_CONTROL_PRECISE_BIT : 0;
  for (unsigned i = 0; i < query->vk_queries; i++) {
    zarn_vk_query* vkq = start->vkq[i].get();
    const bool xfb_stream = vkq->pool->type == VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT;
    const unsigned stream = query->type == PIPE_QUERY_SO_OVERFLOW_ANY_PREDICATE ? i : query->index;
    if (xfb_stream || vkq->pool->type == VK_QUERY_TYPE_PRIMITIVES_GENERATED_EXT) {
      // A stream slot shared with another query may be running already.
      if (!vkq->started) {
        VK_CALL(screen->vk, vkCmdBeginQueryIndexedEXT)(cmdbuf, vkq->pool->pool, vkq->id, control, stream);
        vkq->started = true;
      }
      // Publishes the running slot so that new_vk_query can share it. The pointer holds no
      // reference; end_on_batch clears it.
      if (xfb_stream) queries_of(ctx).current_xfb[stream] = vkq;
    } else {
      VK_CALL(screen->vk, vkCmdBeginQuery)(cmdbuf, vkq->pool->pool, vkq->id, control);
    }
  }
  if (query->type == PIPE_QUERY_PIPELINE_STATISTICS_SINGLE && query->index == statistic_ia_vertices)
    queries_of(ctx).vertices_query = query;
  if (uses_statistics_list(query)) queries_of(ctx).statistics.push_back(query);
  // Recording comes before the rasterization update, which looks only at the batch's active
  // queries.
  zarn_query_record_batch(ctx, query);
  if (query->needs_rast_discard_workaround) update_held_rasterization(ctx);
}

// Ends the current run, which is the last start. The query must be active, since that is what
// guarantees a start to end; both callers check it.
void end_on_batch(zarn_context* ctx, zarn_query* query) {
  if (has_no_vulkan_query(query)) return;
  zarn_screen* screen = screen_of(ctx);
  // Cleared before the rasterization update at the end, which would otherwise still count this
  // query.
  query->active = false;
  zarn_query_start& start = query->starts.back();
  VkCommandBuffer cmdbuf = ctx->bs->main_cmdbuf;
  for (unsigned i = 0; i < query->vk_queries; i++) {
    zarn_vk_query* vkq = start.vkq[i].get();
    if (!vkq) continue;
    const unsigned stream = query->type == PIPE_QUERY_SO_OVERFLOW_ANY_PREDICATE ? i : query->index;
    if (vkq->pool->type == VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT ||
        vkq->pool->type == VK_QUERY_TYPE_PRIMITIVES_GENERATED_EXT) {
      // When a suspension ends several queries that share a stream slot, the first one records the
      // end and the rest skip it here.
      if (!vkq->started) continue;
      VK_CALL(screen->vk, vkCmdEndQueryIndexedEXT)(cmdbuf, vkq->pool->pool, vkq->id, stream);
      vkq->started = false;
      if (queries_of(ctx).current_xfb[stream] == vkq) queries_of(ctx).current_xfb[stream] = nullptr;
    } else {
      VK_CALL(screen->vk, vkCmdEndQuery)(cmdbuf, vkq->pool->pool, vkq->id);
    }
  }
  if (queries_of(ctx).vertices_query == query) queries_of(ctx).vertices_query = nullptr;
  remove_from(queries_of(ctx).statistics, query);
  // The results of this run still have to be copied out of the slots.
  query->needs_update = true;
  if (query->needs_rast_discard_workaround) update_held_rasterization(ctx);
}

void suspend_filtered(zarn_context* ctx, bool only_rp) {
  zarn_context_queries& queries = queries_of(ctx);
  // Iterates over a copy, so changes that the calls below make to the batch's set cannot disturb
  // the loop.
  std::vector<zarn_query*> active(ctx->bs->active_queries.begin(), ctx->bs->active_queries.end());
  for (zarn_query* query : active) {
    // With only_rp set, queries begun outside the render pass keep running across its boundary.
    if (query->suspended || (only_rp && !query->started_in_rp)) continue;
    // Time queries are never suspended: they write single timestamps, so nothing stays open
    // between begin and end.
    if (query->active && !is_time(query->type)) {
      queries.suspended.push_back(query);
      query->suspended = true;
      end_on_batch(ctx, query);
    }
    // Copying query results is not allowed inside a render pass. There needs_update stays set and
    // a later call makes the copy.
    if (!ctx->targets.in_rp && query->needs_update) zarn_query_copy_results(ctx, query);
  }
}

// Takes back the frontend's query; its slots and fence go with it.
void destroy_now(zarn_context* ctx, zarn_query* query) {
  // The query is deleted on leaving the function, after its buffers have been released.
  const std::unique_ptr<zarn_query> owned(query);
  zarn_query_buffers_release(screen_of(ctx), query);
}

}  // namespace

void ref_acquire(const zarn_query_pool* pool) { pool->reference.acquire(); }

// The last reference usually belongs to a slot. Recorded commands may still name the Vulkan pool,
// so its handle goes to the current batch's dead list instead of being destroyed here. Without a
// context the handle is already gone and only the record is freed.
void ref_release(const zarn_query_pool* pool) {
  if (!pool->reference.release()) return;
  const std::unique_ptr<const zarn_query_pool> owned(pool);
  if (zarn_context* ctx = pool->ctx) {
    ctx->bs->dead_query_pools.push_back(pool->pool);
    remove_from(queries_of(ctx).pools, const_cast<zarn_query_pool*>(pool));
  }
}

void zarn_query_record_batch(zarn_context* ctx, zarn_query* query) {
  // Points at the latest batch that uses the query. zarn_prune_query compares against it, so
  // finishing an earlier batch does not release the query.
  query->batch_uses = &ctx->bs->usage;
  ctx->bs->active_queries.insert(query);
}

void zarn_resume_cs_queries(zarn_context* ctx) {
  if (!ctx->queries) return;
  std::vector<zarn_query*>& suspended = queries_of(ctx).suspended;
  std::vector<zarn_query*> resumed;
  // The queries leave the list before any is begun, because begin_on_batch may append to that same
  // list. Called inside a render pass, this would put them straight back.
  std::erase_if(suspended, [&](zarn_query* query) {
    if (!counts_dispatches(query)) return false;
    resumed.push_back(query);
    return true;
  });
  for (zarn_query* query : resumed) {
    query->suspended = false;
    begin_on_batch(ctx, query);
  }
}

bool zarn_primitives_generated_suspended(const zarn_context* ctx) {
  if (zarn_queries_disabled(ctx)) return false;
  return std::ranges::any_of(ctx->queries->suspended,
                             [](const zarn_query* query) { return query->needs_rast_discard_workaround; });
}

void zarn_count_draw_primitives(zarn_context* ctx, const pipe_draw_info& info,
                                std::span<const pipe_draw_start_count_bias> draws) {
  if (!ctx->queries || queries_of(ctx).counted_on_cpu.empty() || zarn_queries_disabled(ctx) ||
      ctx->context_flags & ZARN_CONTEXT_BLITTING)
    return;
  // The draws are those that the device takes: quads, polygons and loops have become lists and strips.
  const prim_steps steps = split_prim_counts(info.mode, std::max<unsigned>(ctx->patch_vertices, 1));
  uint64_t primitives = 0;
  for (const pipe_draw_start_count_bias& draw : draws)
    if (draw.count >= steps.first) primitives += (draw.count - steps.first) / steps.increment + 1;
  primitives *= info.instance_count;
  for (zarn_query* query : queries_of(ctx).counted_on_cpu) query->cpu_count += primitives;
}

// Makes each start cover draws of one kind only, because which counter values apply depends on the
// geometry shader, stream output or line loops in use. If a query counted its first draw without a
// geometry shader and one is now bound, it is suspended and resumed, leaving one start with
// have_gs false and one with it true.
void zarn_update_active_query_states(zarn_context* ctx, zarn_query_update update) {
  // Queries run on the main command buffer, never beside a blit recorded on the reordered one.
  if (zarn_queries_disabled(ctx) || (ctx->context_flags & ZARN_CONTEXT_UNORDERED_BLIT)) return;
  zarn_context_queries& queries = queries_of(ctx);
  if (queries.statistics.empty() && !queries.vertices_query) return;
  const bool have_gs = ctx->shaders.gfx_stages[ZARN_STAGE_GEOMETRY] != nullptr;
  const bool have_xfb = ctx->di && ctx->di->num_so_targets != 0;
  // Only starts that have counted draws can count under other conditions.
  const auto counted_otherwise = [&](zarn_query* query) {
    // A start without draws can still take on the new conditions, so it never forces a restart.
    if (!query->has_draws || query->starts.empty()) return false;
    const zarn_query_start& start = query->starts.back();
    return query == queries.vertices_query ? start.was_line_loop != queries.line_loop_draw
                                           : start.have_gs != have_gs || start.have_xfb != have_xfb;
  };
  const bool restart = std::ranges::any_of(queries.statistics, counted_otherwise) ||
                       (queries.vertices_query && counted_otherwise(queries.vertices_query));
  // This mode records conditions without ending or beginning any query.
  if (update == zarn_query_update::fresh_starts_only) {
    // The starts that have counted keep their conditions until the next draw restarts them.
    for (zarn_query* query : queries.statistics) {
      if (query->has_draws || query->starts.empty()) continue;
      query->starts.back().have_gs = have_gs;
      query->starts.back().have_xfb = have_xfb;
      query->has_draws = true;
    }
    zarn_query* vertices = queries.vertices_query;
    if (vertices && !vertices->has_draws && !vertices->starts.empty()) {
      vertices->starts.back().was_line_loop = queries.line_loop_draw;
      vertices->has_draws = true;
    }
    return;
  }
  if (restart) {
    // A query begun outside rendering must also end outside it.
    const bool begun_outside = std::ranges::any_of(
        ctx->bs->active_queries, [](const zarn_query* query) { return query->active && !query->started_in_rp; });
    if (ctx->targets.in_rp && begun_outside) zarn_end_render_pass_if_open(ctx);
    // Ending and beginning again gives the queries fresh starts with cleared flags and has_draws
    // false; the code below then stores the present conditions in them.
    suspend_filtered(ctx, false);
    zarn_resume_queries(ctx);
  }
  for (zarn_query* query : queries.statistics) {
    if (query->starts.empty()) continue;
    query->starts.back().have_gs = have_gs;
    query->starts.back().have_xfb = have_xfb;
    query->has_draws = true;
  }
  if (zarn_query* vertices = queries.vertices_query; vertices && !vertices->starts.empty()) {
    vertices->starts.back().was_line_loop = queries.line_loop_draw;
    vertices->has_draws = true;
  }
}

void zarn_context_query_init(zarn_context* ctx) {
  // Until this has run ctx->queries is null, a case that the suspend and resume functions accept.
  ctx->queries = std::make_unique<zarn_context_queries>();
  ctx->create_query = zarn_create_query;
  ctx->destroy_query = zarn_destroy_query;
  ctx->begin_query = zarn_begin_query;
  ctx->end_query = zarn_end_query;
  ctx->get_query_result = zarn_get_query_result;
  ctx->get_query_result_resource = zarn_get_query_result_resource;
  ctx->set_active_query_state = zarn_set_active_query_state;
  ctx->render_condition = zarn_render_condition;
}

query_object* zarn_create_query(pipe_context* pipe, pipe_query_type type, unsigned index) {
  zarn_context* ctx = zarn_context_of(pipe);
  auto query = std::unique_ptr<zarn_query>(new (std::nothrow) zarn_query);
  if (!query) return nullptr;
  query->type = type;
  query->index = index;
  // These types need neither slots nor a buffer, so creation ends here.
  if (is_cpu_only(type)) return query.release();
  if (!map_query(screen_of(ctx), query.get())) return nullptr;
  if (query->counted_on_cpu) return query.release();
  if (!zarn_query_buffer_add(screen_of(ctx), query.get())) return nullptr;
  ctx->bs->has_work = true;
  query->needs_reset = true;
  // begin_on_batch returns early for timestamps and would not set this.
  if (type == PIPE_QUERY_TIMESTAMP) query->active = true;
  return query.release();
}

void zarn_destroy_query(pipe_context* pipe, query_object* object) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_query* query = query_of(object);
  // The context's references to the query are dropped first, so that no later resume begins a
  // query that is only waiting to be freed.
  if (queries_of(ctx).render_condition == query) queries_of(ctx).render_condition = nullptr;
  remove_from(queries_of(ctx).suspended, query);
  remove_from(queries_of(ctx).statistics, query);
  remove_from(queries_of(ctx).counted_on_cpu, query);
  // A batch still uses the slots and buffers. The query is only marked here, and zarn_prune_query
  // frees it when that batch lets go.
  if (zarn_batch_usage_exists(query->batch_uses)) {
    query->dead = true;
    return;
  }
  destroy_now(ctx, query);
}

bool zarn_begin_query(pipe_context* pipe, query_object* object) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_query* query = query_of(object);
  if (is_cpu_only(query->type)) return true;
  if (query->counted_on_cpu) {
    query->cpu_count = 0;
    query->predicate_dirty = true;
    std::vector<zarn_query*>& counted = queries_of(ctx).counted_on_cpu;
    // Listed twice, the query would count every draw twice.
    if (std::ranges::find(counted, query) == counted.end()) counted.push_back(query);
    return true;
  }
  // A new begin discards the earlier results: the write position, the first buffer's counts and
  // all starts go back to empty.
  query->current = 0;
  if (!query->buffers.empty()) {
    query->buffers.front()->num_results = 0;
    query->buffers.front()->first_start = 0;
  }
  if (is_occlusion(query->type)) queries_of(ctx).occlusion_seen = true;
  query->predicate_dirty = true;
  if (query->type == PIPE_QUERY_PIPELINE_STATISTICS_SINGLE && query->index == statistic_fs_invocations)
    queries_of(ctx).fs_query_active = true;
  query->starts.clear();
  query->first_uncopied = 0;
  // Elapsed time must start counting at once, in or out of a render pass. Other queries begun
  // outside one wait on the suspended list until a resume function begins them.
  if (ctx->targets.in_rp || query->type == PIPE_QUERY_TIME_ELAPSED) {
    begin_on_batch(ctx, query);
  } else {
    queries_of(ctx).suspended.push_back(query);
    query->suspended = true;
  }
  return true;
}

bool zarn_end_query(pipe_context* pipe, query_object* object) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_query* query = query_of(object);
  if (query->type == PIPE_QUERY_TIMESTAMP_DISJOINT || query->type >= ZARN_QUERY_RENDER_PASSES) return true;
  // This query is just a fence: a deferred flush supplies it, and no Vulkan query is involved.
  if (query->type == PIPE_QUERY_GPU_FINISHED) {
    // The flush replaces the query's fence by a new one, and keeps it when it fails.
    pipe_fence fence(ctx->screen, query->fence.get());
    query->fence = nullptr;
    ctx->flush(ctx, fence.slot(), PIPE_FLUSH_DEFERRED);
    query->fence.reset(zarn_tc_fence_of(fence.get()));
    return true;
  }
  if (query->counted_on_cpu) {
    remove_from(queries_of(ctx).counted_on_cpu, query);
    return true;
  }
  // A suspended query that held rasterization on lets it go with its end.
  const bool held = query->needs_rast_discard_workaround && query->suspended;
  if (is_occlusion(query->type)) queries_of(ctx).occlusion_seen = false;
  if (query->type == PIPE_QUERY_PIPELINE_STATISTICS_SINGLE && query->index == statistic_fs_invocations)
    queries_of(ctx).fs_query_active = false;
  remove_from(queries_of(ctx).statistics, query);
  remove_from(queries_of(ctx).suspended, query);
  // Cleared only after `held` was computed from it above.
  query->suspended = false;

  // For elapsed time this is the second timestamp, taken at the bottom of the pipe where begin
  // used the top, so the interval covers the work between them. A plain timestamp has this one
  // write only.
  if (is_time(query->type)) {
    zarn_screen* screen = screen_of(ctx);
    zarn_query_start* start = new_start(ctx, query);
    ctx->bs->has_work = true;
    query->has_draws = false;
    if (!start) return true;
    prepare_start(ctx, query);
    reset_slots(ctx, *start, 1);
    VK_CALL(screen->vk, vkCmdWriteTimestamp)(ctx->bs->main_cmdbuf, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                                             start->vkq[0]->pool->pool, start->vkq[0]->id);
    zarn_query_record_batch(ctx, query);
    query->needs_update = true;
  } else if (query->active) {
    // A query begun outside rendering must end outside it.
    if (!query->started_in_rp) zarn_end_render_pass_if_open(ctx);
    // Reached only by a running query. A suspended one had its end recorded when it was suspended,
    // and a second would have no matching begin.
    end_on_batch(ctx, query);
  }
  if (held) zarn_update_rasterizer_discard(ctx);
  return true;
}

void zarn_set_active_query_state(pipe_context* pipe, bool enable) {
  zarn_context* ctx = zarn_context_of(pipe);
  if (ctx->context_flags & ZARN_CONTEXT_UNORDERED_BLIT) return;
  queries_of(ctx).disabled = !enable;
  // Enabling outside a render pass begins nothing; the queries stay on the suspended list for a
  // later zarn_resume_queries.
  if (!enable)
    zarn_suspend_queries(ctx);
  else if (ctx->targets.in_rp)
    zarn_resume_queries(ctx);
}

// A missing query state counts as disabled, so callers may use ctx->queries once this has returned
// false.
bool zarn_queries_disabled(const zarn_context* ctx) { return !ctx->queries || ctx->queries->disabled; }

void zarn_suspend_queries(zarn_context* ctx) {
  if (ctx->queries) suspend_filtered(ctx, false);
}

void zarn_suspend_rp_queries(zarn_context* ctx) {
  if (ctx->queries) suspend_filtered(ctx, true);
}

void zarn_resume_queries(zarn_context* ctx) {
  if (!ctx->queries) return;
  // The list is taken out whole first, because begin_on_batch can put a dispatch-counting query
  // back on it during the loop.
  std::vector<zarn_query*> suspended = std::move(queries_of(ctx).suspended);
  queries_of(ctx).suspended.clear();
  for (zarn_query* query : suspended) {
    query->suspended = false;
    // Results of the previous run are copied, where a copy is allowed, before a new start is
    // added.
    if (!ctx->targets.in_rp && query->needs_update) zarn_query_copy_results(ctx, query);
    begin_on_batch(ctx, query);
  }
}

void zarn_prune_query(zarn_context* ctx, zarn_batch_state* bs, zarn_query* query) {
  // A later batch has recorded the query since, so it is that batch's turn to release it.
  if (query->batch_uses != &bs->usage) return;
  query->batch_uses = nullptr;
  if (query->dead) destroy_now(ctx, query);
}

void zarn_context_destroy_query_pools(zarn_context* ctx) {
  // The Vulkan pools are destroyed at once, not through a batch's dead list, so the device must
  // have finished with them.
  if (!ctx->queries) return;
  zarn_screen* screen = screen_of(ctx);
  // Slots of queries that outlive the context keep only the record.
  for (zarn_query_pool* pool : queries_of(ctx).pools) {
    VK_CALL(screen->vk, vkDestroyQueryPool)(screen->dev, pool->pool, nullptr);
    pool->pool = VK_NULL_HANDLE;
    // Tells ref_release that there is no context left to reach when the last slot goes.
    pool->ctx = nullptr;
  }
  queries_of(ctx).pools.clear();
}

}  // namespace brelind
