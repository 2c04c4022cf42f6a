// Query results: GPU copies of the starts' slots into result buffers, and the CPU's sum of them.

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/batch/fence.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/memory/bo.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/memory/transfer.h"
#include "drivers/zarn/query/query.h"
#include "drivers/zarn/render/blit.h"
#include "drivers/zarn/render/framebuffer.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/vulkan/enum_names.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/interface/flags.h"

namespace brelind {
namespace {

// Turns query starts into answers for the CPU, for conditional rendering and for application
// buffers. Ended starts are copied on the GPU from their pool slots into groups of host-visible
// buffers, and each such copy marks its batch as the buffer's writer. Readers first make pending
// copies, then use that mark to flush, poll or wait, and finally map the groups and sum the
// starts. Conditional rendering has the answer written to a small predicate buffer outside
// rendering, and the condition begins later. Where one slot is already the answer, the GPU copies
// it directly and the CPU does not wait.
constexpr uint64_t value_size = sizeof(uint64_t);
// The poll count is raised before it is compared, so from a count of 0 the first ten polls that
// find the batch unfinished return false and the eleventh is the first to read the pool itself.
constexpr uint32_t polls_before_peeking = 10;
constexpr uint64_t ns_per_second = 1'000'000'000;

zarn_screen* screen_of(const zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

// A primitives-generated query counted from pipeline statistics reads its stream query from the second buffer.
bool emulates_generated_stream(const zarn_query* query) {
  return query->type == PIPE_QUERY_PRIMITIVES_GENERATED && query->vkqtype == VK_QUERY_TYPE_PIPELINE_STATISTICS;
}

// A timestamp needs room for one value because only its first start is copied. For the other types
// each start takes results_per_vk_query values of 8 bytes, so with two results start n of a group
// lies at byte 16 * n.
uint64_t buffer_size(const zarn_query* query) {
  if (query->type == PIPE_QUERY_TIMESTAMP) return value_size;
  return uint64_t(zarn_query_buffer_starts) * query->results_per_vk_query * value_size;
}

// A host-visible buffer that vkCmdCopyQueryPoolResults may write.
bool create_result_buffer(zarn_screen* screen, uint64_t size, zarn_query_result_buffer& out,
                          VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT) {
  const VkBufferCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
      .size = size,
      .usage = usage,
      .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
  };
  if (VK_CALL(screen->vk, vkCreateBuffer)(screen->dev, &info, nullptr, &out.buffer) != VK_SUCCESS) {
    // The handle is set back to null so that release_result_buffer, which callers run after a
    // failure, does not destroy something that was never created.
    out.buffer = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements requirements{};
  VK_CALL(screen->vk, vkGetBufferMemoryRequirements)(screen->dev, out.buffer, &requirements);
  // Coherent memory lets the CPU read a mapped result without invalidating the range first; the
  // copy's barrier to the host stage is enough.
  const unsigned heap = ZARN_HEAP_HOST_VISIBLE_COHERENT;
  for (unsigned i = 0; i < screen->heap_count[heap] && !out.bo; i++) {
    const unsigned type = screen->heap_map[heap][i];
    // Bit n of memoryTypeBits says whether memory type n can back this buffer: 0b1010 allows types
    // 1 and 3. The loop tries the heap's types in order and stops at the first allocation that
    // succeeds.
    if (requirements.memoryTypeBits & (1u << type))
      out.bo = zarn_bo_create(screen, requirements.size, uint32_t(requirements.alignment), heap, 0, type, nullptr);
  }
  // From here on a failure leaves the VkBuffer, and perhaps its memory, in `out`. The caller must
  // pass `out` to release_result_buffer, as create_group and zarn_render_condition do.
  if (!out.bo) return false;
  // A bo with no memory of its own is part of a slab, and the slab's real bo has the
  // VkDeviceMemory to bind; the bo's offset gives the place within it.
  const VkDeviceMemory memory = out.bo->memory ? out.bo->memory : out.bo->slab.real->memory;
  const std::unique_lock memory_lock = zarn_bo_lock_memory(out.bo.get());
  return VK_CALL(screen->vk, vkBindBufferMemory)(screen->dev, out.buffer, memory, out.bo->offset) == VK_SUCCESS;
}

// Resetting the whole struct drops the bo reference along with the handle, so releasing a buffer
// twice, or one that was never created, does nothing. The VkBuffer is destroyed before its memory
// is let go.
void release_result_buffer(zarn_screen* screen, zarn_query_result_buffer& buffer) {
  if (buffer.buffer) VK_CALL(screen->vk, vkDestroyBuffer)(screen->dev, buffer.buffer, nullptr);
  buffer = {};
}

// A group has one buffer for each Vulkan query behind the query, and is made whole or not at all:
// if one buffer fails, those already created are released and null is returned.
std::unique_ptr<zarn_query_buffer> create_group(zarn_screen* screen, const zarn_query* query) {
  auto group = std::unique_ptr<zarn_query_buffer>(new (std::nothrow) zarn_query_buffer);
  if (!group) return nullptr;
  for (unsigned i = 0; i < query->vk_queries; i++)
    if (!create_result_buffer(screen, buffer_size(query), group->buffers[i])) {
      for (zarn_query_result_buffer& buffer : group->buffers) release_result_buffer(screen, buffer);
      return nullptr;
    }
  return group;
}

// Copies `count` consecutive slots into a result buffer; the batch becomes its writer.
void update_qbo(zarn_context* ctx, const zarn_query* query, const zarn_vk_query* first, zarn_query_result_buffer& dst,
                uint64_t offset, uint32_t count,
                VkQueryResultFlags flags = VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT) {
  zarn_screen* screen = screen_of(ctx);
  // Results are copied, and made visible to the host, only outside rendering.
  zarn_end_render_pass_if_open(ctx);
  zarn_batch_state* bs = ctx->bs;
  const bool labelled = zarn_begin_debug_label(ctx, bs->main_cmdbuf, "update_qbo(%s: id=%u, num_results=%u)",
                                               vk_query_type_to_str(first->pool->type), first->id, count);
  // The stride is the size of one start's results, so consecutive slots land as a packed array,
  // which is the layout accumulate indexes.
  const uint64_t stride = value_size * query->results_per_vk_query;
  VK_CALL(screen->vk, vkCmdCopyQueryPoolResults)(bs->main_cmdbuf, first->pool->pool, first->id, count, dst.buffer,
                                                 offset, stride, flags);
  // The CPU reads what the copy wrote once the batch has finished.
  const VkMemoryBarrier to_host{
      .sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
      .srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT,
      .dstAccessMask = VK_ACCESS_HOST_READ_BIT,
  };
  VK_CALL(screen->vk, vkCmdPipelineBarrier)(bs->main_cmdbuf, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                                            0, 1, &to_host, 0, nullptr, 0, nullptr);
  // This mark is what results_ready, results_unflushed and the wait in zarn_query_get_results look
  // at. Without it a reader would take the buffer as finished and map it before the copy has run.
  dst.bo->writes.u = &bs->usage;
  dst.bo->writes.submit_count = bs->usage.submit_count.load();
  bs->has_work = true;
  zarn_end_debug_label(ctx, bs->main_cmdbuf, labelled);
}

// Copies starts [begin, end) of Vulkan query i as runs of consecutive slots, from `offset` of the buffer.
void copy_runs(zarn_context* ctx, zarn_query* query, unsigned i, uint32_t begin, uint32_t end,
               zarn_query_result_buffer& dst, uint64_t offset) {
  // Slots are joined only while they share a pool and their ids rise by one. Starts at ids 4, 5, 6
  // and 9 of one pool give a copy of three slots at `offset` and a copy of one at offset + 3 *
  // stride, so each start keeps its own place however the runs are split.
  const uint64_t stride = value_size * query->results_per_vk_query;
  for (uint32_t b = begin; b < end;) {
    const zarn_vk_query* first = query->starts[b].vkq[i].get();
    uint32_t run = 1;
    while (b + run < end) {
      const zarn_vk_query* next = query->starts[b + run].vkq[i].get();
      if (!next || next->pool != first->pool || next->id != first->id + run) break;
      run++;
    }
    if (first) update_qbo(ctx, query, first, dst, offset + (b - begin) * stride, run);
    b += run;
  }
}

// Bits above the valid ones are masked off before scaling, which also repairs a difference taken
// across a counter wrap. With 8 valid bits, a start at 250 and an end at 4 give 4 - 250, whose low
// 8 bits are 10 ticks; at a period of 2.0 that is 20 ns.
uint64_t timestamp_ns(const zarn_screen* screen, uint64_t ticks) {
  const uint32_t bits = screen->timestamp_valid_bits;
  if (bits && bits < 64) ticks &= (uint64_t(1) << bits) - 1;
  return uint64_t(double(ticks) * double(screen->info.props.limits.timestampPeriod));
}

// The sum of one group's starts; `stream` has the second buffer's values when the query has one.
void accumulate(const zarn_query* query, const zarn_query_buffer& group, const uint64_t* values, const uint64_t* stream,
                query_result* result) {
  const unsigned per = query->results_per_vk_query;
  // Results are added to what `result` already holds, so a caller clears it once and then calls
  // this for each group. Position n in the buffer belongs to start first_start + n, whose flags
  // decide how its values are read.
  for (uint32_t n = 0; n < group.num_results; n++) {
    const zarn_query_start& start = query->starts[group.first_start + n];
    const uint64_t* v = values + size_t(n) * per;
    switch (query->type) {
      case PIPE_QUERY_OCCLUSION_COUNTER: result->u64 += v[0]; break;
      case PIPE_QUERY_OCCLUSION_PREDICATE:
      case PIPE_QUERY_OCCLUSION_PREDICATE_CONSERVATIVE:
      // One non-zero start is enough to make a boolean answer true, and later zeros do not take it
      // back.
      case PIPE_QUERY_GPU_FINISHED: result->b |= v[0] != 0; break;
      case PIPE_QUERY_TIMESTAMP: result->u64 = v[0]; break;
      case PIPE_QUERY_TIME_ELAPSED:
        // Each slot adds its distance from the slot before it, so the group's first slot adds
        // nothing and never reads before the buffer. Ticks of 100, 150 and 170 add 50 and 20,
        // giving 70.
        if (n > 0) result->u64 += v[0] - v[-1];
        break;
      case PIPE_QUERY_PRIMITIVES_GENERATED:
        // There are three sources for this count: the dedicated Vulkan query's only value; for
        // stream 0 without transform feedback, the statistics value that fits whether a geometry
        // shader was bound; otherwise the second value of the stream query, held in the other
        // buffer at the same start position.
        if (query->vkqtype == VK_QUERY_TYPE_PRIMITIVES_GENERATED_EXT)
          result->u64 += v[0];
        else if (!start.have_xfb && query->index == 0)
          result->u64 += start.have_gs ? v[0] : v[1];
        else if (stream)
          result->u64 += stream[size_t(n) * per + 1];
        break;
      case PIPE_QUERY_PRIMITIVES_EMITTED: result->u64 += v[0]; break;
      case PIPE_QUERY_SO_OVERFLOW_PREDICATE:
      case PIPE_QUERY_SO_OVERFLOW_ANY_PREDICATE:
        // The two values of a stream differ when it overflowed, as 10 against 12 would. Starts
        // recorded without transform feedback say nothing about overflow and are passed over.
        if (start.have_xfb) result->b |= v[0] != v[1];
        break;
      case PIPE_QUERY_PIPELINE_STATISTICS_SINGLE:
        // Only the statistic with index 0 is halved, and only for starts drawn as line loops: a
        // slot of 8 then counts as 4.
        result->u64 += query->index == 0 && start.was_line_loop ? v[0] / 2 : v[0];
        break;
      default: break;
    }
  }
}

// Whether the batches that wrote the query's results have finished; none wrote them when there is none.
bool results_ready(zarn_context* ctx, const zarn_query* query) {
  // Groups after `current` may be left from an earlier use of the query, so they are not looked
  // at. The second bound covers a query that has no groups, where `current` would still let index
  // 0 through.
  for (unsigned g = 0; g <= query->current && g < query->buffers.size(); g++)
    for (unsigned i = 0; i < query->vk_queries; i++)
      if (!zarn_screen_usage_check_completion(screen_of(ctx), query->buffers[g]->buffers[i].bo->writes.u)) return false;
  return true;
}

// True while a batch that the query depends on has not been submitted. Waiting or polling cannot
// succeed in that state, so zarn_get_query_result flushes first.
bool results_unflushed(const zarn_query* query) {
  if (query->batch_uses && query->batch_uses->unflushed) return true;
  for (unsigned g = 0; g <= query->current && g < query->buffers.size(); g++)
    for (unsigned i = 0; i < query->vk_queries; i++) {
      const zarn_batch_usage* writer = query->buffers[g]->buffers[i].bo->writes.u;
      if (writer && writer->unflushed) return true;
    }
  return false;
}

// A single start's first slot read straight from its pool, converted as the sum would convert it.
bool peek_single_start(zarn_context* ctx, zarn_query* query, query_result* result) {
  // Only a lone start with one value can be answered from one slot: several starts need a sum, and
  // elapsed time needs two slots to subtract.
  if (query->starts.size() != 1 || query->results_per_vk_query != 1 || query->type == PIPE_QUERY_TIME_ELAPSED)
    return false;
  zarn_screen* screen = screen_of(ctx);
  const zarn_vk_query* vkq = query->starts[0].vkq[0].get();
  uint64_t value = 0;
  // No wait bit is given, so an unfinished slot returns VK_NOT_READY instead of blocking, and the
  // caller goes on reporting that the result is not there.
  if (!vkq || VK_CALL(screen->vk, vkGetQueryPoolResults)(screen->dev, vkq->pool->pool, vkq->id, 1, sizeof value, &value,
                                                         sizeof value, VK_QUERY_RESULT_64_BIT) != VK_SUCCESS)
    return false;
  // A stand-alone group of one result lets accumulate apply the same per-type rules to the peeked
  // value as to a mapped buffer.
  zarn_query_buffer single;
  single.num_results = 1;
  *result = {};
  accumulate(query, single, &value, nullptr, result);
  if (query->type == PIPE_QUERY_TIMESTAMP) result->u64 = timestamp_ns(screen, result->u64);
  return true;
}

}  // namespace

bool zarn_query_buffer_add(zarn_screen* screen, zarn_query* query) {
  // Existing groups are kept and used again, so calling this for a query that already has buffers
  // costs nothing. When creation fails the query is left without buffers, and
  // zarn_query_copy_results then returns at once.
  if (!query->buffers.empty()) return true;
  std::unique_ptr<zarn_query_buffer> group = create_group(screen, query);
  if (!group) return false;
  query->buffers.push_back(std::move(group));
  query->current = 0;
  return true;
}

void zarn_query_buffers_release(zarn_screen* screen, zarn_query* query) {
  release_result_buffer(screen, query->predicate);
  for (std::unique_ptr<zarn_query_buffer>& group : query->buffers)
    for (zarn_query_result_buffer& buffer : group->buffers) release_result_buffer(screen, buffer);
  query->buffers.clear();
}

// Each start's results go after those of the starts before it; a full group gives way to the next, so that any
// number of starts between two begins keeps its results.
void zarn_query_copy_results(zarn_context* ctx, zarn_query* query) {
  if (query->buffers.empty()) return;
  const uint32_t end = uint32_t(query->starts.size());
  if (query->type == PIPE_QUERY_TIMESTAMP) {
    zarn_query_buffer& group = *query->buffers[0];
    // Only the first start is copied, always to offset 0, so a timestamp stays within its
    // one-value buffer and does not move on to another group.
    if (end) copy_runs(ctx, query, 0, 0, 1, group.buffers[0], 0);
    group.num_results = 1;
    query->first_uncopied = end;
    query->needs_update = false;
    zarn_query_record_batch(ctx, query);
    return;
  }
  const uint64_t stride = value_size * query->results_per_vk_query;
  for (uint32_t begin = query->first_uncopied; begin < end;) {
    zarn_query_buffer* group = query->buffers[query->current].get();
    // A full group is left before anything is copied. The next one is created only when the query
    // has none left over; otherwise a group from an earlier use is taken.
    if (group->num_results == zarn_query_buffer_starts) {
      if (query->current + 1 == query->buffers.size()) {
        std::unique_ptr<zarn_query_buffer> next = create_group(screen_of(ctx), query);
        if (!next) break;  // the later starts' results are lost, but nothing is written out of bounds
        query->buffers.push_back(std::move(next));
      }
      zarn_query_buffer* next = query->buffers[++query->current].get();
      // A reused group still has the count of its last use. It is emptied, and its first_start is
      // set to the start about to be copied, because accumulate finds each start's flags through
      // it.
      next->num_results = 0;
      next->first_start = begin;
      continue;
    }
    // Takes what still fits: with five starts pending and room for three, three are copied here,
    // and the loop comes round to put the other two into the next group.
    const uint32_t take = std::min(end - begin, zarn_query_buffer_starts - group->num_results);
    // Each Vulkan query fills its own buffer at the same offsets, so start n is at the same
    // position in all the buffers of a group. Reading the stream values next to the statistics
    // depends on this.
    for (unsigned i = 0; i < query->vk_queries; i++)
      copy_runs(ctx, query, i, begin, begin + take, group->buffers[i], group->num_results * stride);
    group->num_results += take;
    begin += take;
  }
  query->first_uncopied = end;
  query->needs_update = false;
  zarn_query_record_batch(ctx, query);  // which keeps the buffers until it has run
}

void zarn_query_sync(zarn_context* ctx, zarn_query* query) {
  if (query->needs_update) zarn_query_copy_results(ctx, query);
}

bool zarn_query_get_results(zarn_context* ctx, zarn_query* query, bool wait, query_result* result) {
  *result = {};
  // The CPU's count is the whole answer when there are no starts, since the next line returns with
  // it.
  if (query->counted_on_cpu) result->u64 = query->cpu_count;
  // With no starts nothing is pending on the GPU, so the answer is ready even for a caller that
  // does not wait.
  if (query->starts.empty()) return true;
  zarn_screen* screen = screen_of(ctx);
  if (!wait && !results_ready(ctx, query)) return false;
  // All groups in use are waited for before the first one is mapped, so the loop below reads only
  // finished copies.
  if (wait)
    for (unsigned g = 0; g <= query->current && g < query->buffers.size(); g++)
      for (unsigned i = 0; i < query->vk_queries; i++)
        zarn_batch_usage_wait(ctx, query->buffers[g]->buffers[i].bo->writes.u);

  for (unsigned g = 0; g <= query->current && g < query->buffers.size(); g++) {
    zarn_query_buffer& group = *query->buffers[g];
    if (!group.num_results) continue;
    const uint64_t* mapped[zarn_max_vk_queries] = {};
    bool ok = true;
    for (unsigned i = 0; i < query->vk_queries; i++) {
      mapped[i] = static_cast<const uint64_t*>(zarn_bo_map(screen, group.buffers[i].bo.get()));
      // One failed map spoils the group, but the loop goes on so that the unmapping below can
      // release exactly those buffers whose map succeeded before false is returned.
      ok &= mapped[i] != nullptr;
    }
    if (ok) {
      // Here the buffers hold one stream each, and any stream that overflowed settles the answer,
      // so they are summed one after another until the flag is set. For other types the first
      // buffer leads, and the second is passed only for the emulated generated count.
      if (query->type == PIPE_QUERY_SO_OVERFLOW_ANY_PREDICATE) {
        for (unsigned i = 0; i < query->vk_queries && !result->b; i++)
          accumulate(query, group, mapped[i], nullptr, result);
      } else {
        accumulate(query, group, mapped[0], emulates_generated_stream(query) ? mapped[1] : nullptr, result);
      }
    }
    for (unsigned i = 0; i < query->vk_queries; i++)
      if (mapped[i]) zarn_bo_unmap(screen, group.buffers[i].bo.get());
    if (!ok) return false;
    if (query->type == PIPE_QUERY_SO_OVERFLOW_ANY_PREDICATE && result->b) return true;
  }
  // Ticks are converted once, after the sum, so rounding does not build up from start to start and
  // the mask acts on the final difference.
  if (query->type == PIPE_QUERY_TIMESTAMP || query->type == PIPE_QUERY_TIME_ELAPSED)
    result->u64 = timestamp_ns(screen, result->u64);
  return true;
}

bool zarn_get_query_result(pipe_context* pipe, query_object* object, bool wait, query_result* result) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_screen* screen = screen_of(ctx);
  auto* query = static_cast<zarn_query*>(object);
  // These types have no result buffers: their answers come from a constant, the query's fence or a
  // counter in the context, so they return before any copy is made.
  switch (query->type) {
    case PIPE_QUERY_TIMESTAMP_DISJOINT:
      // Timestamps are given in nanoseconds.
      result->timestamp_disjoint = {ns_per_second, false};
      return true;
    case PIPE_QUERY_GPU_FINISHED:
      // A missing fence counts as finished. A timeout of 0 makes the fence check a poll, and for
      // this type the return value and the result are the same.
      result->b =
          !query->fence || screen->fence_finish(screen, ctx, query->fence.get(), wait ? PIPE_TIMEOUT_INFINITE : 0);
      return result->b;
    case ZARN_QUERY_RENDER_PASSES:
      // A poll, as for the result's availability, leaves the count to the read that follows it.
      result->u64 = wait ? std::exchange(ctx->queries->render_passes, 0) : ctx->queries->render_passes;
      return true;
    default: break;
  }
  // Pending copies are recorded before the flush check, because they make the current batch a
  // writer of the buffers. That batch must be submitted or the results would never arrive, however
  // often the caller polls.
  if (query->needs_update) zarn_query_copy_results(ctx, query);
  if (results_unflushed(query)) {
    ctx->flush(ctx, nullptr, 0);
    // The batch has only just been submitted, so a caller that does not wait is told to come back;
    // the next call can find it finished.
    if (!wait) return false;
  } else if (!wait && !results_ready(ctx, query)) {
    if (++query->poll_count <= polls_before_peeking) return false;
    if (query->buffers.size() == 1 || query->current == 0)
      if (peek_single_start(ctx, query, result)) return true;
    return false;
  }
  return zarn_query_get_results(ctx, query, wait, result);
}

namespace {

// Tells which member of query_result has the answer: `b` for the types listed, `u64` for the rest.
bool is_boolean(pipe_query_type type) {
  switch (type) {
    case PIPE_QUERY_OCCLUSION_PREDICATE:
    case PIPE_QUERY_OCCLUSION_PREDICATE_CONSERVATIVE:
    case PIPE_QUERY_SO_OVERFLOW_PREDICATE:
    case PIPE_QUERY_SO_OVERFLOW_ANY_PREDICATE:
    case PIPE_QUERY_GPU_FINISHED: return true;
    default: return false;
  }
}

// A single start whose first slot is the whole answer, which the GPU can copy into the predicate.
bool predicate_from_slot(const zarn_query* query) {
  // These cases need the CPU: several starts must be combined, overflow is a comparison of two
  // values, and an emulated generated count must choose its source by the start's flags.
  if (query->starts.size() != 1) return false;
  if (query->type == PIPE_QUERY_SO_OVERFLOW_PREDICATE || query->type == PIPE_QUERY_SO_OVERFLOW_ANY_PREDICATE)
    return false;
  return query->type != PIPE_QUERY_PRIMITIVES_GENERATED || query->vkqtype == VK_QUERY_TYPE_PRIMITIVES_GENERATED_EXT;
}

// Writes the query's answer into its predicate buffer, in the current batch, which keeps the query (and with it the
// buffer) until it has finished. An answer taken on the CPU is taken first: waiting for it may end the batch.
void write_predicate(zarn_context* ctx, zarn_query* query, bool wait) {
  zarn_screen* screen = screen_of(ctx);
  // Stays empty when the GPU can copy the slot itself. A value means that the answer is already
  // known and is written as a constant.
  std::optional<uint32_t> value;
  if (query->starts.empty() && !query->counted_on_cpu) {
    value = 0;
  } else if (!predicate_from_slot(query)) {
    if (query->needs_update) zarn_query_copy_results(ctx, query);
    query_result result{};
    zarn_query_get_results(ctx, query, true, &result);
    value = is_boolean(query->type) ? result.b : result.u64 != 0;
  }
  zarn_bo& bo = *query->predicate.bo;
  if (zarn_bo_usage_matches(bo.reads, *ctx->bs) || zarn_bo_usage_matches(bo.writes, *ctx->bs)) {
    // Written again in the batch that has written or read it: after those accesses.
    const VkMemoryBarrier before{
        .sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
        .srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_CONDITIONAL_RENDERING_READ_BIT_EXT,
        .dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT,
    };
    VK_CALL(screen->vk, vkCmdPipelineBarrier)(
        ctx->bs->main_cmdbuf, VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_CONDITIONAL_RENDERING_BIT_EXT,
        VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &before, 0, nullptr, 0, nullptr);
  }
  if (value) {
    // Vulkan's conditional rendering tests a 32-bit value at the buffer's start, so a 32-bit write
    // is enough even though the buffer has room for a 64-bit slot.
    VK_CALL(screen->vk, vkCmdUpdateBuffer)(ctx->bs->main_cmdbuf, query->predicate.buffer, 0, sizeof *value, &*value);
    bo.writes.u = &ctx->bs->usage;
    // Marked here because this path does not go through update_qbo, which marks the writer itself.
    // Without it, a second write in the same batch would miss the barrier above.
    bo.writes.submit_count = ctx->bs->usage.submit_count.load();
  } else {
    update_qbo(ctx, query, query->starts[0].vkq[0].get(), query->predicate, 0, 1,
               VK_QUERY_RESULT_64_BIT | (wait ? VK_QUERY_RESULT_WAIT_BIT : 0));
  }
  // The condition is read at its own pipeline stage, so the write must be made visible to that
  // stage before a later vkCmdBeginConditionalRenderingEXT tests it.
  const VkMemoryBarrier barrier{
      .sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
      .srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT,
      .dstAccessMask = VK_ACCESS_CONDITIONAL_RENDERING_READ_BIT_EXT,
  };
  VK_CALL(screen->vk, vkCmdPipelineBarrier)(ctx->bs->main_cmdbuf, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                            VK_PIPELINE_STAGE_CONDITIONAL_RENDERING_BIT_EXT, 0, 1, &barrier, 0, nullptr,
                                            0, nullptr);
  ctx->bs->has_work = true;
  zarn_query_record_batch(ctx, query);
  // Until the query is marked dirty again, further conditions on it use the predicate as it stands
  // and record nothing.
  query->predicate_dirty = false;
}

}  // namespace

void zarn_render_condition(pipe_context* pipe, query_object* object, bool inverted, pipe_render_cond_mode mode) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_screen* screen = screen_of(ctx);
  zarn_context_queries& queries = *ctx->queries;
  auto* query = static_cast<zarn_query*>(object);
  ctx->bs->has_work = true;
  zarn_fb_clears_apply_conditional(ctx);  // clears made before keep the condition they were made under
  // The predicate is written outside rendering; the next render pass begins the condition.
  zarn_end_render_pass_if_open(ctx);
  if (!query) {
    // An active condition must be ended on the command buffer before the query is forgotten, since
    // zarn_begin_conditional_render would otherwise see it as still running.
    zarn_stop_conditional_render(ctx);
    queries.render_condition = nullptr;
    queries.render_condition_passes = true;
    return;
  }
  // The by-region modes are treated as their plain counterparts; only waiting or not waiting is
  // told apart.
  const bool wait = mode == PIPE_RENDER_COND_WAIT || mode == PIPE_RENDER_COND_BY_REGION_WAIT;
  if (!screen->info.have_EXT_conditional_rendering) {
    // Without the GPU's help the answer is taken now; one that is not there yet lets rendering go ahead.
    query_result result{};
    const bool ready = zarn_get_query_result(ctx, query, wait, &result);
    const bool value = is_boolean(query->type) ? result.b : result.u64 != 0;
    // Rendering goes ahead when the truth of the answer differs from `inverted`. A count of 0
    // skips draws normally (false != false fails) and lets them through when inverted (false !=
    // true).
    queries.render_condition_passes = !ready || value != inverted;
  } else {
    if (!query->predicate.buffer &&
        !create_result_buffer(screen, value_size, query->predicate,
                              VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_CONDITIONAL_RENDERING_BIT_EXT))
      return release_result_buffer(screen, query->predicate);
    // Must come after the render pass was ended above, because the predicate is written with
    // transfer commands, which Vulkan does not allow inside rendering.
    if (query->predicate_dirty) write_predicate(ctx, query, wait);
  }
  // Only the choice is stored here. With the extension, zarn_begin_conditional_render turns it
  // into a command; without it, zarn_render_condition_passes gives out the stored answer.
  queries.render_condition_inverted = inverted;
  queries.render_condition_mode = mode;
  queries.render_condition = query;
}

void zarn_begin_conditional_render(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  zarn_context_queries& queries = *ctx->queries;
  // The active flag makes repeated calls harmless: Vulkan does not allow a second begin before the
  // first has ended.
  if (!screen->info.have_EXT_conditional_rendering || queries.conditional_rendering_active || !queries.render_condition)
    return;
  zarn_query* query = queries.render_condition;
  const VkConditionalRenderingBeginInfoEXT begin{
      .sType = VK_STRUCTURE_TYPE_CONDITIONAL_RENDERING_BEGIN_INFO_EXT,
      .buffer = query->predicate.buffer,
      .flags = queries.render_condition_inverted ? VK_CONDITIONAL_RENDERING_INVERTED_BIT_EXT : 0u,
  };
  VK_CALL(screen->vk, vkCmdBeginConditionalRenderingEXT)(ctx->bs->main_cmdbuf, &begin);
  // Recording the read lets write_predicate see that this batch already uses the buffer, so a
  // rewrite is ordered after the condition's read.
  query->predicate.bo->reads.u = &ctx->bs->usage;
  query->predicate.bo->reads.submit_count = ctx->bs->usage.submit_count.load();
  zarn_query_record_batch(ctx, query);
  queries.conditional_rendering_active = true;
}

void zarn_stop_conditional_render(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  // Does nothing when no condition is running, so callers need not check first; each recorded
  // begin is matched by one end.
  if (!screen->info.have_EXT_conditional_rendering || !ctx->queries->conditional_rendering_active) return;
  VK_CALL(screen->vk, vkCmdEndConditionalRenderingEXT)(ctx->bs->main_cmdbuf);
  ctx->queries->conditional_rendering_active = false;
}

bool zarn_render_condition_passes(const zarn_context* ctx) {
  const zarn_context_queries& queries = *ctx->queries;
  // With the extension the GPU drops the draws itself, so the CPU must let them all be recorded.
  // The stored answer counts only where there is no such help.
  if (!queries.render_condition || zarn_screen_of(ctx->screen)->info.have_EXT_conditional_rendering) return true;
  return queries.render_condition_passes;
}

// One group of one counter.
constexpr pipe_driver_query_group_info driver_query_group{"Zarn counters", 1, 1};
constexpr pipe_driver_query_info driver_query{
    .name = "render-passes",
    .query_type = ZARN_QUERY_RENDER_PASSES,
    .max_value = {0},
    .type = PIPE_DRIVER_QUERY_TYPE_UINT64,
    .result_type = PIPE_DRIVER_QUERY_RESULT_AVERAGE,
    .group_id = 0,
};

namespace {

// The destination of a GPU result copy, as the copy sees it.
zarn_query_result_buffer result_target(zarn_resource* res) { return {res->obj->buffer, res->obj->bo}; }

// Copies one slot into an application buffer, ordered after the buffer's earlier uses and recorded as its write.
void update_resource(zarn_context* ctx, const zarn_query* query, const zarn_vk_query* slot, zarn_resource* res,
                     uint32_t offset, VkQueryResultFlags flags, uint32_t written) {
  zarn_screen* screen = screen_of(ctx);
  // The barrier comes before the copy so that earlier reads and writes of the application's buffer
  // finish first.
  screen->buffer_barrier(ctx, res, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  zarn_query_result_buffer target = result_target(res);
  update_qbo(ctx, query, slot, target, offset, 1, flags);
  zarn_batch_use_resource(ctx, res, true);
  zarn_resource_object* obj = res->obj.get();
  // The object now describes this copy as its latest access, which is what the next barrier on the
  // buffer has to wait for.
  obj->access = VK_ACCESS_TRANSFER_WRITE_BIT;
  obj->access_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
  obj->last_write = VK_ACCESS_TRANSFER_WRITE_BIT;
  // The copy sits on the main command buffer, in order. Work on this buffer must therefore not be
  // moved to the reordered command buffer, which runs before it.
  obj->unordered_read = obj->unordered_write = false;
  zarn_resource_extend_valid_range(res, offset, offset + written);
}

// Writes the first `size` bytes of the value, so a size of 4 stores its low word.
void write_value(zarn_context* ctx, zarn_resource* res, uint32_t offset, uint64_t value, uint32_t size) {
  uint8_t bytes[sizeof(uint64_t)];
  std::memcpy(bytes, &value, sizeof value);  // little-endian: the low word first
  ctx->buffer_subdata(ctx, res, PIPE_MAP_WRITE | uint32_t(TC_MAP_DECIDED), offset, size, bytes);
}

// The availability word of the newest start: read at once when its batch has finished, else copied on the GPU.
void write_availability(zarn_context* ctx, zarn_query* query, zarn_resource* res, uint32_t offset, uint32_t size) {
  zarn_screen* screen = screen_of(ctx);
  VkQueryResultFlags flags = VK_QUERY_RESULT_WITH_AVAILABILITY_BIT | (size == 8 ? VK_QUERY_RESULT_64_BIT : 0);
  // Vulkan does not allow the partial flag on timestamp queries, and elapsed time is measured with
  // timestamps too.
  if (query->type != PIPE_QUERY_TIMESTAMP && query->type != PIPE_QUERY_TIME_ELAPSED)
    flags |= VK_QUERY_RESULT_PARTIAL_BIT;
  // The newest start is the last to finish, so its availability stands for the whole query.
  const zarn_vk_query* slot = query->starts.back().vkq[0].get();
  const uint32_t words = query->results_per_vk_query;
  if (zarn_batch_usage_check_completion(ctx, query->batch_uses)) {
    // Read in 64 bits whatever the size written: the availability word is then the value after the results.
    uint64_t values[4] = {};
    const VkDeviceSize stride = (words + 1) * sizeof(uint64_t);
    const VkResult result = VK_CALL(screen->vk, vkGetQueryPoolResults)(
        screen->dev, slot->pool->pool, slot->id, 1, sizeof values, values, stride, flags | VK_QUERY_RESULT_64_BIT);
    // VK_NOT_READY is an answer here, not an error: with the availability flag Vulkan still writes
    // the word, as 0. Other codes are logged, and the GPU copy below is used instead.
    if (result == VK_SUCCESS || result == VK_NOT_READY) {
      // Vulkan gives any non-zero value for available, GL wants one.
      write_value(ctx, res, offset, values[words] != 0, size);
      return;
    }
    zarn_log_vk_failure("vkGetQueryPoolResults", result);
  }
  pipe_resource templ{};
  templ.target = PIPE_BUFFER;
  templ.format = PIPE_FORMAT_R8_UNORM;
  // The staging buffer takes the results and then the availability word, each in 64 bits. With one
  // result that is 16 bytes, and the word to copy out starts at byte 8.
  templ.width0 = (words + 1) * uint32_t(sizeof(uint64_t));
  templ.height0 = templ.depth0 = templ.array_size = 1;
  templ.usage = PIPE_USAGE_STAGING;
  templ.bind = PIPE_BIND_QUERY_BUFFER;
  const auto staging = ref<pipe_resource>::adopt(screen->resource_create(screen, templ));
  if (!staging) return;
  update_resource(ctx, query, slot, zarn_resource_of(staging.get()), 0, flags | VK_QUERY_RESULT_64_BIT, templ.width0);
  // The low bytes of the 64-bit word come first.
  zarn_copy_buffer(ctx, res, zarn_resource_of(staging.get()), offset, words * uint32_t(sizeof(uint64_t)), size);
}

// A count as a value of `type`, the largest that it holds when the count is larger.
uint64_t clamped(uint64_t value, pipe_query_value_type type) {
  // Counts that do not fit are held at the limit instead of wrapping: 5,000,000,000 becomes
  // 4,294,967,295 as a U32 and 2,147,483,647 as an I32.
  if (type == PIPE_QUERY_TYPE_I32) return std::min<uint64_t>(value, INT32_MAX);
  if (type == PIPE_QUERY_TYPE_U32) return std::min<uint64_t>(value, UINT32_MAX);
  return value;
}

bool copies_single_slot(const zarn_query* query) {
  // Several starts would have to be added up, which a plain slot copy cannot do.
  if (query->starts.size() != 1) return false;
  return query->type == PIPE_QUERY_OCCLUSION_COUNTER || query->type == PIPE_QUERY_PIPELINE_STATISTICS_SINGLE ||
         (query->type == PIPE_QUERY_PRIMITIVES_GENERATED && query->vkqtype == VK_QUERY_TYPE_PRIMITIVES_GENERATED_EXT);
}

}  // namespace

void zarn_get_query_result_resource(pipe_context* pipe, query_object* object, uint32_t, pipe_query_value_type type,
                                    int index, pipe_resource* presource, uint32_t offset) {
  zarn_context* ctx = zarn_context_of(pipe);
  auto* query = static_cast<zarn_query*>(object);
  zarn_resource* res = zarn_resource_of(presource);
  const uint32_t size = type == PIPE_QUERY_TYPE_I32 || type == PIPE_QUERY_TYPE_U32 ? 4 : 8;
  // The order of these checks matters: a query counted on the CPU or one without starts has no
  // slot to copy, and write_availability takes the last start without checking that there is one.
  if (query->counted_on_cpu) {
    // Counted as the draws were recorded: always available.
    write_value(ctx, res, offset, index == -1 ? 1 : clamped(query->cpu_count, type), size);
    return;
  }
  if (query->starts.empty()) {
    // Ended without a start, as outside any rendering: nothing was counted, and that result is there.
    write_value(ctx, res, offset, index == -1 ? 1 : 0, size);
    return;
  }
  // An index of -1 asks whether the result is available, not for the result.
  if (index == -1) {
    write_availability(ctx, query, res, offset, size);
    return;
  }
  if (copies_single_slot(query)) {
    // The wait bit makes the GPU hold the copy until the slot is ready, so the CPU records it and
    // goes on.
    update_resource(ctx, query, query->starts[0].vkq[0].get(), res, offset,
                    VK_QUERY_RESULT_WAIT_BIT | (size == 8 ? VK_QUERY_RESULT_64_BIT : 0), size);
    return;
  }
  // The remaining types need the CPU's sum, so this path blocks until the batches that wrote the
  // results have finished.
  if (query->needs_update) zarn_query_copy_results(ctx, query);
  query_result result{};
  zarn_query_get_results(ctx, query, true, &result);
  write_value(ctx, res, offset, is_boolean(query->type) ? uint64_t(result.b) : clamped(result.u64, type), size);
}

int zarn_get_driver_query_group_info(pipe_screen*, unsigned index, pipe_driver_query_group_info* info) {
  // Without a place to write, the call asks how many groups there are; with one, it returns 1 if
  // the index exists and 0 if not. zarn_get_driver_query_info follows the same rule.
  if (!info) return 1;
  if (index) return 0;
  *info = driver_query_group;
  return 1;
}

int zarn_get_driver_query_info(pipe_screen*, unsigned index, pipe_driver_query_info* info) {
  if (!info) return 1;
  if (index) return 0;
  *info = driver_query;
  return 1;
}

uint64_t zarn_get_timestamp(pipe_screen* pscreen) {
  zarn_screen* screen = zarn_screen_of(pscreen);
  // Reading the device's clock directly needs no batch and no wait for the GPU, so it is tried
  // before the timestamp query.
  if (screen->info.have_EXT_calibrated_timestamps) {
    const VkCalibratedTimestampInfoEXT info{
        .sType = VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_EXT,
        .timeDomain = VK_TIME_DOMAIN_DEVICE_EXT,
    };
    uint64_t ticks = 0, deviation = 0;
    const VkResult result =
        VK_CALL(screen->vk, vkGetCalibratedTimestampsEXT)(screen->dev, 1, &info, &ticks, &deviation);
    if (result == VK_SUCCESS) return timestamp_ns(screen, ticks);
    zarn_log_vk_failure("vkGetCalibratedTimestampsEXT", result);  // then the copy context tells
  }
  zarn_context* ctx = zarn_screen_get_copy_context(screen);
  // Remains 0 when there is no copy context, no query could be created, or its result could not be
  // read.
  uint64_t time = 0;
  if (ctx)
    if (query_object* query = ctx->create_query(ctx, PIPE_QUERY_TIMESTAMP, 0)) {
      // The query is begun, ended and read with waiting in one go, so the call blocks until the
      // GPU has written the time.
      ctx->begin_query(ctx, query);
      ctx->end_query(ctx, query);
      query_result result{};
      if (ctx->get_query_result(ctx, query, true, &result)) time = result.u64;
      ctx->destroy_query(ctx, query);
    }
  // The release is made even when no context was returned, so each get is paired with one release.
  zarn_screen_release_copy_context(screen);
  return time;
}

}  // namespace brelind
