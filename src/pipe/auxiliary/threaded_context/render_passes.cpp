// Render-pass usage records: while the application's thread records a render pass (the calls between two framebuffer
// changes or flushes), it notes how the pass uses each attachment, so that a tiling driver knows at the start of the
// pass what it must load and store. The driver reads a record once it is marked ready.
#include <cstring>
#include <new>

#include "pipe/auxiliary/threaded_context/records.h"

namespace brelind {
namespace {

// Offset into the usage bits, not a bit position. tc_pass_framebuffer carries this one byte into
// the next record when the depth buffer stays bound.
inline constexpr size_t tc_pass_depth_stencil_byte = 3;
// Doubles as the length of the bytes in front of it, which tc_pass_after_sync clears or copies
// without touching what the callbacks added.
inline constexpr size_t tc_pass_callback_bytes = 4;  // and 5: what the driver's callbacks add
inline constexpr size_t tc_pass_callback_size = 2;

std::byte* bytes_of(tc_pass_usage* usage) { return reinterpret_cast<std::byte*>(usage); }

// Every later read of the attachments is allowed, since the pass may go on in ways not yet recorded.
void make_safe_for_release(tc_context_wrapper& tc, tc_pass_usage& usage) {
  // Each attachment not cleared counts as loaded: a clear mask of 0x05 gives a load mask of 0xFA.
  usage.cbuf_load = uint8_t(~usage.cbuf_clear);
  usage.zsbuf_clear_partial = true;
  usage.has_query_ends = tc.active_queries > 0;
  usage.next = nullptr;
  usage.ready.signal();
}

}  // namespace

// Returns false when the allocation fails. The index starts at -1 so that the first
// tc_pass_advance lands on record 0.
bool tc_pass_setup(tc_context_wrapper&, tc_call_batch& batch) {
  batch.pass_records.reset(new (std::nothrow) tc_pass_usage[TC_MAX_PASSES_PER_BATCH]());
  batch.pass_index = -1;
  return batch.pass_records != nullptr;
}

// Opens the batch's next record and closes the one being recorded. With full_copy the pass goes on
// in the new record, which inherits the usage bits and is linked from the old one; otherwise a new
// pass starts from zero.
void tc_pass_advance(tc_context_wrapper& tc, tc_call_batch& batch, bool full_copy) {
  tc_pass_usage* old = tc.pass_recording;
  if (batch.pass_records[0].next || batch.used_slots) {
    // Every batch is in flight, and the driver may be waiting for the record that is open.
    if (old && !old->ready.is_signalled()) make_safe_for_release(tc, *old);
    // The wait must come after the open record is signalled: a driver blocked on that record would
    // never finish the batch, and both threads would hang.
    batch.done.wait();
  }

  // Past the last record, recording goes on in it.
  if (batch.pass_index + 1 < int(TC_MAX_PASSES_PER_BATCH)) ++batch.pass_index;
  tc_pass_usage* fresh = &batch.pass_records[batch.pass_index];
  // Happens when the last record is already the open one. Going on would link it to itself, and
  // tc_get_pass_usage would loop forever.
  if (fresh == old) return;

  if (full_copy && old) {
    std::memcpy(bytes_of(fresh), bytes_of(old), TC_PASS_USAGE_BITS_SIZE);
    old->next = fresh;
    fresh->prev = old;
  } else {
    std::memset(bytes_of(fresh), 0, TC_PASS_USAGE_BITS_SIZE);
    // What the callbacks added describes state that stays bound across passes and may not be bound
    // again, so it is carried over.
    if (old) {
      std::memcpy(bytes_of(fresh) + tc_pass_callback_bytes, bytes_of(old) + tc_pass_callback_bytes,
                  tc_pass_callback_size);
      old->next = nullptr;
    }
    fresh->prev = nullptr;
  }
  // Signalled after next is written, because the reader follows next as soon as the wait returns.
  if (old) old->ready.signal();
  fresh->ready.reset();
  tc.pass_recording = fresh;
  batch.max_pass_index = uint16_t(batch.pass_index);
}

void tc_pass_signal(tc_context_wrapper& tc) {
  if (tc.pass_recording && !tc.pass_recording->ready.is_signalled()) tc.pass_recording->ready.signal();
}

void tc_pass_sanitize(tc_context_wrapper& tc) {
  tc_pass_usage& usage = *tc.pass_recording;
  usage.cbuf_invalidate = 0;
  usage.zsbuf_invalidate = false;
  usage.cbuf_load |= uint8_t(~usage.cbuf_clear);
  // A bound depth buffer with none of these uses noted is marked partially cleared, so that its
  // old contents are not taken as unneeded.
  const bool zs_known = usage.zsbuf_clear || usage.zsbuf_clear_partial || usage.zsbuf_write_fs ||
                        usage.zsbuf_write_dsa || usage.zsbuf_read_dsa || usage.zsbuf_fbfetch;
  if (tc.fb_resources[PIPE_MAX_COLOR_BUFS] && !zs_known) usage.zsbuf_clear_partial = true;
  if (tc.active_queries) usage.has_query_ends = true;
}

void tc_pass_after_sync(tc_context_wrapper& tc) {
  tc_call_batch& batch = tc.current_batch();
  tc_pass_usage* old = tc.pass_recording;
  if (!old) return;  // a wrapper that failed before its first record
  // Goes back to record 0 through -1. A framebuffer set but not yet drawn to keeps the clears
  // noted for it, since its pass is still to come.
  if (batch.pass_index > 0) {
    batch.pass_index = -1;
    tc_pass_advance(tc, batch, false);
    if (tc.fb_seen && !old->has_draw) std::memcpy(bytes_of(tc.pass_recording), bytes_of(old), tc_pass_callback_bytes);
  } else {
    if (old->has_draw) std::memset(bytes_of(old), 0, tc_pass_callback_bytes);
    // The replayed record is recorded into again, so the driver must wait for it anew.
    if (old->ready.is_signalled()) old->ready.reset();
  }
  tc.fb_seen = tc.query_ended = false;
}

// The first use decides: attachments not cleared by now become loads, and tc_pass_clear no longer
// counts a later clear of them. Earlier invalidations lapse because the draw may write new
// contents.
void tc_pass_draw(tc_context_wrapper& tc) {
  tc_pass_usage& usage = *tc.pass_recording;
  usage.cbuf_load |= uint8_t(~usage.cbuf_clear);
  if (!usage.zsbuf_clear) usage.zsbuf_load = true;
  usage.cbuf_invalidate = 0;
  usage.zsbuf_invalidate = false;
  usage.has_draw = true;
  if (tc.query_ended) usage.has_query_ends = true;
  tc.in_pass = tc.fb_seen = true;
  tc.query_ended = false;
}

void tc_pass_clear(tc_context_wrapper& tc, uint32_t buffers, bool scissored) {
  if (!tc.options.track_render_passes) return;
  tc_pass_usage& usage = *tc.pass_recording;
  const bool depth_stencil = buffers & PIPE_CLEAR_DEPTHSTENCIL;
  // A scissored clear leaves the pixels outside it needed. Colour needs no note: its clear bit
  // stays unset, so the next draw marks a load.
  if (scissored) {
    if (depth_stencil && !usage.zsbuf_clear) usage.zsbuf_clear_partial = true;
    return;
  }
  // The division moves the colour bits down to bit 0. Clearing colours 0 and 2 gives 0x05; if
  // colour 2 is already loaded (0x04), just 0x01 is added.
  usage.cbuf_clear |= uint8_t((buffers / PIPE_CLEAR_COLOR0) & ~usage.cbuf_load);
  if (!depth_stencil) return;
  if (!usage.zsbuf_load && !usage.zsbuf_clear_partial)
    usage.zsbuf_clear = true;
  else if (!usage.zsbuf_clear)
    usage.zsbuf_clear_partial = true;
}

void tc_pass_invalidate(tc_context_wrapper& tc, pipe_resource* texture) {
  if (!tc.options.track_render_passes) return;
  tc_pass_usage& usage = *tc.pass_recording;
  if (texture == tc.fb_resources[PIPE_MAX_COLOR_BUFS]) usage.zsbuf_invalidate = true;
  // No early exit, as one texture may be bound to several attachments.
  for (unsigned i = 0; i < tc.bound_cbufs; ++i)
    if (tc.fb_resources[i] == texture) usage.cbuf_invalidate |= uint8_t(1u << i);
}

void tc_pass_bind_fs(tc_context_wrapper& tc, tc_operation_argument<&pipe_context::bind_fs_state, 0> shader) {
  if (!tc.options.track_render_passes || !shader) return;
  tc_pass_usage& usage = *tc.pass_recording;
  // Before the first draw the previous shader has had no effect on this pass, so its bits are
  // dropped. After a draw, the bits of successive shaders accumulate.
  if (!tc.in_pass) {
    usage.cbuf_fbfetch = 0;
    usage.zsbuf_write_fs = false;
  }
  if (tc.options.fragment_shader_parse) tc.options.fragment_shader_parse(shader, &usage);
}

void tc_pass_bind_depth_stencil_alpha(tc_context_wrapper& tc,
                                      tc_operation_argument<&pipe_context::bind_depth_stencil_alpha_state, 0> state) {
  if (!tc.options.track_render_passes || !state) return;
  tc_pass_usage& usage = *tc.pass_recording;
  // The same rule as for the fragment shader: state replaced before a draw leaves no trace.
  if (!tc.in_pass) usage.zsbuf_write_dsa = usage.zsbuf_read_dsa = false;
  if (tc.options.depth_state_parse) tc.options.depth_state_parse(state, &usage);
}

// True just for a multisampled source going to the single-sampled fb_resolve, for example 4
// samples to 1. A resolve of a bound colour buffer to elsewhere is noted but still returns false.
bool tc_pass_blit_is_resolve_only(tc_context_wrapper& tc, const pipe_blit_info& info) {
  if (!tc.options.track_render_passes || !info.src.resource || !info.dst.resource) return false;
  if (info.src.resource->nr_samples <= 1 || info.dst.resource->nr_samples > 1) return false;
  if (info.dst.resource == tc.fb_resolve) {
    tc.pass_recording->has_resolve = true;
    return true;
  }
  for (unsigned i = 0; i < tc.bound_cbufs; ++i)
    if (tc.fb_resources[i] == info.src.resource) tc.pass_recording->has_resolve = true;
  return false;
}

void tc_pass_framebuffer(tc_context_wrapper& tc, bool zsbuf_changed) {
  if (!tc.options.track_render_passes) return;
  tc_call_batch& batch = tc.current_batch();
  tc_pass_usage& usage = *tc.pass_recording;
  if (!usage.has_draw && !usage.cbuf_clear && !usage.cbuf_load && !usage.zsbuf_load && !usage.zsbuf_clear_partial)
    batch.first_fb_seen = false;
  std::byte depth_stencil{};
  // Read before tc_pass_advance replaces the open record. It stays zero once the pass has drawn,
  // so that just clears still waiting for a draw move on to the new framebuffer.
  if (!usage.has_draw) depth_stencil = bytes_of(&usage)[tc_pass_depth_stencil_byte];
  if (tc.fb_seen) {
    tc_pass_advance(tc, batch, false);
    if (!zsbuf_changed) bytes_of(tc.pass_recording)[tc_pass_depth_stencil_byte] = depth_stencil;
  } else {
    // The first framebuffer since a sync opens no new record; the pass uses the one already open.
    batch.pass_index = 0;
  }
  tc.fb_seen = true;
  tc.in_pass = false;
}

// Blocks until recording has closed the pass. A pass that runs over several batches is a chain in
// which each record starts as a copy of the one before, so the last holds the whole usage.
const tc_pass_usage* tc_get_pass_usage(tc_context_wrapper* wrapper) {
  tc_pass_usage* usage = wrapper->pass_executing;
  usage->ready.wait();
  while (usage->next) {
    usage = usage->next;
    usage->ready.wait();
  }
  return usage;
}

}  // namespace brelind
