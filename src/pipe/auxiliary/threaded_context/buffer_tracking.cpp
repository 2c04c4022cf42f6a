// What the application's thread knows of buffers without asking the driver: which batches use them, where they are
// bound, and which bytes hold data; and the replacement of a busy buffer's storage.
#include <cstdlib>
#include <mutex>

#include "pipe/auxiliary/threaded_context/records.h"

namespace brelind {

// A new buffer is its own latest storage until an invalidation replaces it. The CPU copy is
// permitted only if the caller asks and no flag or binding rules it out, for instance a persistent
// mapping, whose writes go to the storage directly.
void tc_resource_init(pipe_resource* resource, bool allow_cpu_storage) {
  tc_resource_state& state = tc_state(resource);
  state.latest = resource;
  state.allow_cpu_storage = allow_cpu_storage &&
                            !(resource->flags & (PIPE_RESOURCE_FLAG_MAP_PERSISTENT | PIPE_RESOURCE_FLAG_SPARSE |
                                                 PIPE_RESOURCE_FLAG_NO_CPU_COPY)) &&
                            !(resource->bind & PIPE_BIND_VERTEX_STATE);
}

void tc_resource_fini(pipe_resource* resource) {
  tc_resource_state& state = tc_state(resource);
  // `latest` is a plain pointer that may point at the replacement, so it is cleared before the
  // reference that keeps that storage is dropped.
  state.latest = nullptr;
  state.replacement.reset();
  std::free(std::exchange(state.cpu_storage, nullptr));
}

// Keeps one interval, so separate writes also cover the gap between them: 0 to 64 joined with 128
// to 256 gives 0 to 256. The range may therefore claim bytes that were never written, but does not
// lose any that were.
void tc_buffer_range_add(pipe_resource*, tc_byte_range& range, uint32_t start, uint32_t end) {
  std::lock_guard guard(range.lock);
  // Tested under the lock, as both ends have to belong to the same update.
  if (start >= range.start && end <= range.end) return;
  range.start = std::min(range.start, start);
  range.end = std::max(range.end, end);
}

void tc_buffer_disable_cpu_storage(pipe_resource* buffer) {
  if (!buffer) return;
  tc_resource_state& state = tc_state(buffer);
  // Once off, the copy stays off and these are only read: a thread-safe map may test them on another thread.
  if (!state.allow_cpu_storage && !state.cpu_storage) return;
  std::free(std::exchange(state.cpu_storage, nullptr));
  state.allow_cpu_storage = false;
}

bool tc_is_buffer_busy(tc_context_wrapper& tc, pipe_resource* buffer, uint32_t map_usage) {
  // Without the driver's query there is no way to prove a buffer idle, so it counts as busy.
  if (!tc.options.resource_busy) return true;
  const uint32_t id = tc_state(buffer).buffer_id_unique;
  // A list that is not yet flushed may name work the driver has not seen, so the driver's answer
  // alone would not do. An id of 0 cannot be looked up and counts as used by any such list. Only
  // when these lists are ruled out is the driver asked, about the current storage.
  for (const tc_buffer_usage_list& list : tc.buffer_lists)
    if (!list.flushed.is_signalled() && (!id || list.has(id))) return true;
  return tc.options.resource_busy(tc.screen, tc_state(buffer).latest, map_usage);
}

namespace {

// Looks for `id` among the slots whose bit is set in `mask`; callers without a mask pass all ones.
// The bound on Size keeps a driver's larger limit from reading past the table.
template <size_t Size>
bool holds(const uint32_t (&table)[Size], unsigned count, uint64_t mask, uint32_t id) {
  for (unsigned slot = 0; slot < count && slot < Size; ++slot)
    if ((mask >> slot) & 1 && table[slot] == id) return true;
  return false;
}

// The stages in the order of the tests: the common ones first, the optional ones when they were ever bound.
template <class Visit>
bool any_stage(tc_context_wrapper& tc, Visit&& visit) {
  for (gl_shader_stage stage : {VORL_SHADER_VERTEX, VORL_SHADER_FRAGMENT, VORL_SHADER_COMPUTE})
    if (visit(stage)) return true;
  return (tc.tcs_used && visit(VORL_SHADER_TESS_CTRL)) || (tc.tes_used && visit(VORL_SHADER_TESS_EVAL)) ||
         (tc.gs_used && visit(VORL_SHADER_GEOMETRY));
}

}  // namespace

// Covers the ways a shader or stream output can write to a buffer: a read-only shader buffer or
// image does not count, because its bit in the writeable mask is clear.
bool tc_is_buffer_bound_for_write(tc_context_wrapper& tc, uint32_t id) {
  const tc_binding_tables& b = tc.bindings;
  if (tc.streamout_bound && holds(b.streamout_buffers, PIPE_MAX_SO_BUFFERS, ~uint64_t{0}, id)) return true;
  return any_stage(tc, [&](gl_shader_stage stage) {
    return (tc.shader_buffers_bound[stage] &&
            holds(b.shader_buffers[stage], tc.max_shader_buffers, b.shader_buffers_writeable_mask[stage], id)) ||
           (tc.images_bound[stage] &&
            holds(b.image_buffers[stage], tc.max_images, b.image_buffers_writeable_mask[stage], id));
  });
}

namespace {

template <size_t Size>
void mark_all(tc_context_wrapper& tc, const uint32_t (&table)[Size], unsigned count) {
  for (unsigned slot = 0; slot < count && slot < Size; ++slot) tc.mark_buffer(table[slot]);
}

}  // namespace

void tc_add_stage_bindings(tc_context_wrapper& tc, unsigned stage) {
  const tc_binding_tables& b = tc.bindings;
  // Constant buffers are marked without a test, while the other kinds are skipped for a stage that
  // has no binding of that kind.
  mark_all(tc, b.const_buffers[stage], tc.max_const_buffers);
  if (tc.shader_buffers_bound[stage]) mark_all(tc, b.shader_buffers[stage], tc.max_shader_buffers);
  if (tc.images_bound[stage]) mark_all(tc, b.image_buffers[stage], tc.max_images);
  if (tc.sampler_buffers_bound[stage]) mark_all(tc, b.sampler_buffers[stage], tc.max_samplers);
}

// Enters the bound graphics buffers in the current usage list, so that tc_is_buffer_busy finds
// them there. Compute bindings are not included. Clearing the flag at the end records that the
// work is done.
void tc_add_all_gfx_bindings(tc_context_wrapper& tc) {
  mark_all(tc, tc.bindings.vertex_buffers, tc.bound_vertex_buffers);
  if (tc.streamout_bound) mark_all(tc, tc.bindings.streamout_buffers, PIPE_MAX_SO_BUFFERS);
  tc_add_stage_bindings(tc, VORL_SHADER_VERTEX);
  tc_add_stage_bindings(tc, VORL_SHADER_FRAGMENT);
  if (tc.tcs_used) tc_add_stage_bindings(tc, VORL_SHADER_TESS_CTRL);
  if (tc.tes_used) tc_add_stage_bindings(tc, VORL_SHADER_TESS_EVAL);
  if (tc.gs_used) tc_add_stage_bindings(tc, VORL_SHADER_GEOMETRY);
  tc.add_all_gfx_bindings = false;
}

namespace {

// Carries a replacement from the recording thread to the replay. The two references keep both
// buffers alive in between, even if the application releases its own.
struct tc_replace_storage_record {
  tc_call_header header;
  uint16_t num_rebinds;
  uint32_t rebind_mask;
  uint32_t delete_buffer_id;
  ref<pipe_resource> dst;
  ref<pipe_resource> src;
  tc_replace_buffer_storage_function replace;
};

// Puts the new identity where the old one is bound; the count of groups that held it, and their bits in the mask.
struct rebinder {
  uint32_t old_id, new_id;
  unsigned count = 0;
  uint32_t mask = 0;

  template <size_t Size>
  void rebind(uint32_t (&table)[Size], unsigned used, uint32_t group) {
    bool found = false;
    for (unsigned slot = 0; slot < used && slot < Size; ++slot)
      if (table[slot] == old_id) table[slot] = new_id, found = true;
    // Counts groups, not slots: a buffer found in three vertex-buffer slots adds 1 to the count
    // and sets one bit.
    if (found) ++count, mask |= 1u << group;
  }
};

void rebind_everywhere(tc_context_wrapper& tc, rebinder& r) {
  tc_binding_tables& b = tc.bindings;
  r.rebind(b.vertex_buffers, tc.bound_vertex_buffers, TC_BINDING_VERTEX_BUFFER);
  if (tc.streamout_bound) r.rebind(b.streamout_buffers, PIPE_MAX_SO_BUFFERS, TC_BINDING_STREAMOUT_BUFFER);
  const auto stage = [&](gl_shader_stage s) {
    // The groups of a kind are laid out by stage, so the stage's number is added to that of the
    // vertex stage.
    r.rebind(b.const_buffers[s], tc.max_const_buffers, TC_BINDING_CONSTANT_BUFFER_VS + unsigned(s));
    if (tc.shader_buffers_bound[s])
      r.rebind(b.shader_buffers[s], tc.max_shader_buffers, TC_BINDING_SHADER_BUFFER_VS + unsigned(s));
    if (tc.images_bound[s]) r.rebind(b.image_buffers[s], tc.max_images, TC_BINDING_SHADER_IMAGE_VS + unsigned(s));
    if (tc.sampler_buffers_bound[s])
      r.rebind(b.sampler_buffers[s], tc.max_samplers, TC_BINDING_SAMPLERVIEW_VS + unsigned(s));
    return false;
  };
  stage(VORL_SHADER_VERTEX);
  stage(VORL_SHADER_FRAGMENT);
  if (tc.tcs_used) stage(VORL_SHADER_TESS_CTRL);
  if (tc.tes_used) stage(VORL_SHADER_TESS_EVAL);
  if (tc.gs_used) stage(VORL_SHADER_GEOMETRY);
  stage(VORL_SHADER_COMPUTE);
}

}  // namespace

// Drops a buffer's contents so that it can be written without waiting. True means the buffer can
// be used as if it were new, either because it was idle or because fresh storage took its place;
// false means the old storage remains and the caller must deal with it being busy.
bool tc_invalidate_buffer(tc_context_wrapper& tc, pipe_resource* buffer) {
  tc_resource_state& state = tc_state(buffer);
  if (!tc_is_buffer_busy(tc, buffer, PIPE_MAP_READ_WRITE)) {
    // A buffer that is bound for writing keeps its valid range, because the GPU may fill it
    // through that binding with no further call to extend the range.
    if (!tc_is_buffer_bound_for_write(tc, state.buffer_id_unique)) {
      std::lock_guard guard(state.valid_range.lock);
      state.valid_range.clear();
    }
    return true;
  }
  // Storage that others share, that the user owns or that must stay fixed cannot be swapped for
  // another allocation.
  if (!tc.replace_storage || state.is_shared || state.is_user_ptr ||
      (buffer->flags & (PIPE_RESOURCE_FLAG_FIXED_STORAGE | PIPE_RESOURCE_FLAG_SPARSE)))
    return false;

  // Old storage stays allocated until the replacement is replayed, so a loop of invalidations
  // could pile up memory. Crossing the limit starts an asynchronous flush; a limit of 0 turns this
  // off.
  tc.replaced_bytes += buffer->width0;
  if (tc.replaced_bytes_limit && tc.replaced_bytes > tc.replaced_bytes_limit) tc_flush(&tc, nullptr, PIPE_FLUSH_ASYNC);

  pipe_resource* storage = tc.screen->resource_create(tc.screen, *buffer);
  if (!storage) return false;
  // The replacement reference owns the new storage, while `latest` only points to it. Both change
  // at once on this thread, before the driver has carried out the swap.
  state.replacement = ref<pipe_resource>::adopt(storage);
  state.latest = storage;

  auto& record = tc.add<tc_replace_storage_record>(tc_call::replace_buffer_storage);
  record.replace = tc.replace_storage;
  record.dst.reset(buffer);
  record.src.reset(storage);
  record.delete_buffer_id = state.buffer_id_unique;

  // Has to be asked before rebind_everywhere, which removes the old id from the tables; afterwards
  // the answer would be false for every buffer.
  const bool bound_for_write = tc_is_buffer_bound_for_write(tc, state.buffer_id_unique);
  rebinder r{state.buffer_id_unique, tc_state(storage).buffer_id_unique};
  rebind_everywhere(tc, r);
  record.num_rebinds = uint16_t(r.count);
  record.rebind_mask = r.mask;
  // The rebound slots see no new bind call, so the new id is entered in the usage list here.
  // Otherwise the fresh storage could look idle while this batch uses it.
  if (r.count) tc.mark_buffer(r.new_id);

  if (!bound_for_write) {
    std::lock_guard guard(state.valid_range.lock);
    state.valid_range.clear();
  }
  // The buffer takes over the identity of its new storage, matching the rebound tables. The
  // storage object is left with 0, so no two resources carry the same id. This comes last because
  // the steps above still need the old id.
  state.buffer_id_unique = std::exchange(tc_state(storage).buffer_id_unique, 0);
  return true;
}

uint16_t tc_replay_replace_buffer_storage(tc_context_wrapper& tc, tc_call_header* header) {
  const tc_replayed<tc_replace_storage_record> record(header);
  // The rebind count and mask describe the bindings at the time of recording, so they are passed
  // on as stored; the tables may have changed since. The old id goes along for the driver to
  // retire.
  tc_call_driver(tc, record->replace, record->dst.get(), record->src.get(), record->num_rebinds, record->rebind_mask,
                 record->delete_buffer_id);
  return header->slot_count;
}

}  // namespace brelind
