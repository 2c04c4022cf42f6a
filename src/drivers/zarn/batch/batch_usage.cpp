// How objects record their use by a batch, how a batch forgets them at its reset, and how completion is decided.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/memory/bo.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/present/kopper.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/screen/screen.h"
#include "pipe/interface/flags.h"
#include "util/debug/log.h"
#include "util/os/os_time.h"

namespace brelind {
namespace {

// A busy object with more views than this has the older ones destroyed once its batches have finished.
constexpr size_t view_prune_threshold = 500;
// A waiter for another thread's submission looks at the device between sleeps this long.
constexpr auto flush_wait_slice = std::chrono::milliseconds(10);
// The try-wait gives another context's submission this long.
constexpr int64_t try_wait_ns = 10'000;
// The full wait gives another context's submission at most this long. Only that context's thread ends its batch,
// and it may be waiting meanwhile for something this thread holds (an object that both contexts share, locked across
// the map); until it flushes, GL promises this context nothing of what it recorded.
constexpr int64_t foreign_flush_wait_ns = 100'000'000;

zarn_screen* screen_of(const zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

zarn_batch_object_list& list_for(zarn_batch_state* bs, const zarn_resource* res) {
  if (res->flags & PIPE_RESOURCE_FLAG_SPARSE) return bs->sparse_objects;
  return res->obj->bo && !res->obj->bo->memory ? bs->slab_objects : bs->real_objects;
}

void note_hash_slot(zarn_batch_state* bs, uint32_t slot) {
  bs->hash_list_min = std::min<uint16_t>(bs->hash_list_min, uint16_t(slot));
  bs->hash_list_max = bs->hash_list_max == zarn_batch_hash_list_untouched
                          ? uint16_t(slot)
                          : std::max<uint16_t>(bs->hash_list_max, uint16_t(slot));
}

// The batch cannot go on without its record of what it uses.
void append(zarn_batch_object_list& list, zarn_resource_object* obj) {
  try {
    list.emplace_back(obj);
  } catch (const std::bad_alloc&) {
    log_level(log_severity::error, "VORL", "zarn: buffer list realloc failed due to oom!\n");
    std::abort();
  }
}

// Whether the object is in the list already; a collision finds it by a search from the end, and the slot then
// names it.
bool find_tracked(zarn_batch_state* bs, const zarn_batch_object_list& list, const zarn_resource_object* obj,
                  uint32_t slot) {
  const int16_t index = bs->bo_hash_list[slot];
  if (index < 0) return false;
  if (size_t(index) < list.size() && list[size_t(index)] == obj) return true;
  for (size_t i = list.size(); i-- > 0;)
    if (list[i] == obj) {
      bs->bo_hash_list[slot] = int16_t(i & zarn_batch_hash_list_mask);
      note_hash_slot(bs, slot);
      return true;
    }
  return false;
}

bool usage_matches_current(const zarn_bo_usage& usage, const zarn_batch_state* bs) {
  return usage.u.load(std::memory_order_relaxed) == &bs->usage &&
         usage.submit_count.load(std::memory_order_relaxed) == bs->usage.submit_count;
}

void clear_if_ours(zarn_bo_usage& usage, zarn_batch_state* bs) {
  zarn_batch_usage* expected = &bs->usage;
  usage.u.compare_exchange_strong(expected, nullptr);
}

uint32_t usage_id(const zarn_bo_usage& usage) {
  const zarn_batch_usage* u = usage.u.load(std::memory_order_relaxed);
  return u ? u->usage.load(std::memory_order_relaxed) : 0;
}

// The common start of every completion test; nullopt when the batch id must decide.
std::optional<bool> completion_before_id(const zarn_batch_usage* usage) {
  if (!usage) return true;
  if (!usage->usage) return !usage->unflushed;
  if (usage->unflushed) return false;
  return std::nullopt;
}

}  // namespace

void zarn_batch_reference_resource(zarn_context* ctx, zarn_resource* res) {
  zarn_batch_state* bs = ctx->bs;
  zarn_resource_object* obj = res->obj.get();
  std::lock_guard lock(bs->ref_lock);
  if (res->swapchain) {
    // The first batch that uses an acquired image waits for the presentation engine to let it go.
    kopper_add_acquire_wait(zarn_screen_of(ctx->screen), bs, res);
    if (std::find(bs->swapchain_objects.begin(), bs->swapchain_objects.end(), obj) == bs->swapchain_objects.end())
      append(bs->swapchain_objects, obj);
    return;
  }
  if (bs->last_added_object == obj) return;

  zarn_batch_object_list& list = list_for(bs, res);
  const uint32_t slot = obj->bo->unique_id & zarn_batch_hash_list_mask;
  if (find_tracked(bs, list, obj, slot)) return;

  const size_t index = list.size();
  append(list, obj);
  bs->bo_hash_list[slot] = int16_t(index & zarn_batch_hash_list_mask);
  note_hash_slot(bs, slot);
  bs->last_added_object = obj;
  if (!(res->flags & PIPE_RESOURCE_FLAG_SPARSE)) bs->resource_size += obj->size;
  if (bs->resource_size >= screen_of(ctx)->device_memory_clamp) ctx->oom_flush = ctx->oom_stall = true;
}

zarn_resource_object* zarn_batch_use_resource(zarn_context* ctx, zarn_resource* res, bool write) {
  zarn_batch_state* bs = ctx->bs;
  zarn_resource_object* obj = res->obj.get();
  zarn_bo* bo = obj->bo.get();
  const bool bound = res->bind_count[0] || res->bind_count[1];
  if ((!usage_matches_current(bo->reads, bs) && !usage_matches_current(bo->writes, bs)) || !bound) {
    zarn_batch_reference_resource(ctx, res);
  } else if (res->swapchain) {
    // Taken already, the window may since have presented and acquired another image, whose wait this batch owes.
    std::lock_guard lock(bs->ref_lock);
    kopper_add_acquire_wait(zarn_screen_of(ctx->screen), bs, res);
  }
  if (!obj->is_buffer && write) {
    if (!res->valid.exchange(true, std::memory_order_relaxed) && res->fb_bind_count)
      ctx->mark_dirty(zarn_dirty::render_pass);
    res->image_writes.fetch_add(1, std::memory_order_relaxed);
  }
  zarn_bo_usage& usage = write ? bo->writes : bo->reads;
  usage.u = &bs->usage;
  usage.submit_count = bs->usage.submit_count.load(std::memory_order_relaxed);
  obj->unsync_access.store(false, std::memory_order_relaxed);
  return obj;
}

void zarn_batch_reset_object(zarn_screen* screen, zarn_batch_state* bs, ref<zarn_resource_object> obj) {
  zarn_bo* bo = obj->bo.get();
  clear_if_ours(bo->reads, bs);
  clear_if_ours(bo->writes, bs);
  if (!bo->reads.u && !bo->writes.u) {
    obj->access = obj->last_write = obj->unordered_access = 0;
    obj->access_stage = obj->unordered_access_stage = 0;
    obj->unordered_read = obj->unordered_write = obj->unsync_access = obj->copies_need_reset = true;
    std::lock_guard lock(obj->view_lock);
    zarn_destroy_object_views(screen, obj.get(), obj->views.size());
    obj->view_prune_count = obj->view_prune_point = 0;
  } else if (obj->view_count.load(std::memory_order_relaxed) > view_prune_threshold &&
             !zarn_bo_usage_unflushed(bo->reads) && !zarn_bo_usage_unflushed(bo->writes)) {
    std::lock_guard lock(obj->view_lock);
    if (!obj->view_prune_point && obj->views.size() > view_prune_threshold) {
      obj->view_prune_count = uint32_t(obj->views.size());
      obj->view_prune_point = std::max(usage_id(bo->writes), usage_id(bo->reads));
    }
  }
  // Busy or not, the window's swapchains stop waiting for this state, which is about to live again.
  if (obj->dt) zarn_kopper_forget_batch_usage(obj->dt.get(), &bs->usage);
  bs->unref_resources.push_back(std::move(obj));
}

void zarn_batch_reference_program(zarn_context* ctx, zarn_program* program) {
  zarn_batch_state* bs = ctx->bs;
  std::atomic_ref<zarn_batch_usage*> uses(program->batch_uses);
  if (uses.load(std::memory_order_relaxed) == &bs->usage) return;
  if (!bs->programs.try_emplace(program, program).second) return;
  uses.store(&bs->usage, std::memory_order_relaxed);
  bs->has_work = true;
}

void zarn_batch_release_programs(zarn_batch_state* bs) {
  for (auto& [program, held] : bs->programs) {
    zarn_batch_usage* ours = &bs->usage;
    std::atomic_ref<zarn_batch_usage*>(held->batch_uses).compare_exchange_strong(ours, nullptr);
  }
  // The last reference destroys a program that no cache holds.
  bs->programs.clear();
}

bool zarn_screen_usage_check_completion(zarn_screen* screen, const zarn_batch_usage* usage) {
  if (std::optional<bool> early = completion_before_id(usage)) return *early;
  return zarn_screen_timeline_wait(screen, usage->usage, 0);
}

bool zarn_screen_usage_check_completion_fast(zarn_screen* screen, const zarn_batch_usage* usage) {
  if (std::optional<bool> early = completion_before_id(usage)) return *early;
  return zarn_batch_id_is_finished(screen->last_finished, usage->usage);
}

bool zarn_batch_usage_check_completion(zarn_context* ctx, const zarn_batch_usage* usage) {
  if (std::optional<bool> early = completion_before_id(usage)) return *early;
  return zarn_check_batch_completion(ctx, usage->usage);
}

bool zarn_check_batch_completion(zarn_context* ctx, uint32_t batch_id) {
  if (!batch_id) return false;
  zarn_screen* screen = screen_of(ctx);
  if (zarn_batch_id_is_finished(screen->last_finished, batch_id)) return true;
  if (zarn_screen_timeline_wait(screen, batch_id, 0)) return true;
  zarn_report_device_lost_once(ctx);
  return false;
}

void zarn_report_device_lost_once(zarn_context* ctx) {
  if (!screen_of(ctx)->device_lost || ctx->is_device_lost) return;
  if (ctx->reset.reset) ctx->reset.reset(ctx->reset.data, PIPE_GUILTY_CONTEXT_RESET);
  ctx->is_device_lost = true;
}

bool zarn_batch_usage_wait_flushed(zarn_screen* screen, zarn_batch_usage* usage, std::optional<int64_t> deadline) {
  std::unique_lock lock(usage->flush_mutex);
  while (usage->unflushed && !screen->device_lost) {
    auto slice = flush_wait_slice;
    if (deadline) {
      const int64_t left = *deadline - os_time_get_nano();
      if (left <= 0) return false;
      slice = std::min(slice, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(left)) +
                                  std::chrono::milliseconds(1));
    }
    usage->flush_cond.wait_for(lock, slice);
  }
  return !usage->unflushed;
}

namespace {

void wait_for_usage(zarn_context* ctx, zarn_batch_usage* usage, int64_t flush_deadline) {
  if (!zarn_batch_usage_exists(usage)) return;
  if (usage->unflushed) {
    if (ctx->bs && usage == &ctx->bs->usage)
      zarn_flush_batch(ctx, true);  // its batch must end, with or without recorded work
    else
      zarn_batch_usage_wait_flushed(screen_of(ctx), usage, flush_deadline);
  }
  zarn_wait_on_batch(ctx, usage->usage);
}

}  // namespace

void zarn_batch_usage_wait(zarn_context* ctx, zarn_batch_usage* usage) {
  wait_for_usage(ctx, usage, os_time_get_nano() + foreign_flush_wait_ns);
}

void zarn_batch_usage_try_wait(zarn_context* ctx, zarn_batch_usage* usage) {
  wait_for_usage(ctx, usage, os_time_get_nano() + try_wait_ns);
}

void zarn_wait_on_batch(zarn_context* ctx, uint32_t batch_id) {
  zarn_screen* screen = screen_of(ctx);
  if (!batch_id) {
    zarn_flush_batch(ctx, true);
    if (!ctx->last_batch_state) return;
    batch_id = uint32_t(ctx->last_batch_state->fence.batch_id);
  }
  if (!zarn_screen_timeline_wait(screen, batch_id, UINT64_MAX)) zarn_report_device_lost_once(ctx);
}

}  // namespace brelind
