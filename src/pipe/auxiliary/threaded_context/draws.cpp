// Draws: small records on the way in, and on the way out runs of single draws that differ only in their ranges
// become one multi-draw call of the driver.
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "pipe/auxiliary/threaded_context/plain_call.h"
#include "pipe/auxiliary/threaded_context/records.h"

namespace brelind {
namespace {

// A record's share of the free slots of the current batch, counted in 4-byte units so that one record never takes
// much more than half; with few slots free, the next batch, which is empty, takes that many.
constexpr unsigned tc_multi_draw_capacity(unsigned free_slots, unsigned small_batch_capacity, unsigned head_units,
                                          unsigned free_threshold) {
  // With 1000 slots free and a head of 4, this gives 4000 / 12 - 4 = 329 ranges. At or below the
  // threshold the formula could reach zero or wrap around, so the full capacity is returned
  // instead; that record does not fit, and add_call moves on to an empty batch.
  return free_slots <= free_threshold ? small_batch_capacity : 4 * free_slots / 12 - head_units;
}
// Each threshold is the largest free count for which the formula gives no range: 14 slots give 56
// / 12 - 4 = 0 and 15 give 1. For vertex states 8 slots give 32 / 12 - 2 = 0 and 9 give 1. A zero
// would keep the splitting loops from advancing.
inline constexpr unsigned tc_draw_multi_full = 507, tc_draw_multi_threshold = 14, tc_draw_multi_head = 4;
inline constexpr unsigned tc_vstate_multi_full = 509, tc_vstate_multi_threshold = 8, tc_vstate_multi_head = 2;

// Uploaded indices start on a word, which every index size divides.
inline constexpr uint32_t tc_index_upload_alignment = 4;

unsigned free_slots(tc_context_wrapper& tc) { return TC_MAX_RECORD_SLOTS - tc.current_batch().used_slots; }

// Two single draws compare equal byte for byte exactly when they differ only in their range.
pipe_draw_info normalised(const pipe_draw_info& info, const pipe_draw_start_count_bias& draw) {
  // The copy holds its own reference to the index buffer, which is given back when the record is
  // destroyed after replay.
  pipe_draw_info result = info;
  result.has_user_indices = result.index_bounds_valid = result.increment_draw_id = 0;
  result.index_bias_varies = 0;
  result.unused = 0;
  // Without indices the restart setting and the index buffer have no effect, so clearing them lets
  // draws merge that differ only there.
  if (!info.index_size) {
    result.primitive_restart = 0;
    result.index = {};
  }
  if (!result.primitive_restart) result.restart_index = 0;
  // The index bounds were declared invalid above, which frees these two fields to carry the range:
  // a draw with start 6 and count 3 is stored as min_index 6 and max_index 3, and replay reads it
  // back from there.
  result.min_index = draw.start;
  result.max_index = draw.count;
  return result;
}

// The replay's own flags, which only the recorder knew.
void clear_replay_flags(pipe_draw_info& info, bool indirect) {
  if (!indirect) info.has_user_indices = 0;
  info.index_bounds_valid = 0;
}

// A draw id of zero is left out of the record. Replay merges just those shorter records and passes
// zero for the whole run.
tc_draw_single& add_single(tc_context_wrapper& tc, const pipe_draw_info& info, unsigned drawid_offset,
                           const pipe_draw_start_count_bias& draw) {
  tc_draw_single* record;
  if (drawid_offset) {
    auto& with_id = tc.add<tc_draw_single_drawid>(tc_call::draw_single_drawid);
    with_id.drawid_offset = drawid_offset;
    record = &with_id.base;
  } else {
    record = &tc.add<tc_draw_single>(tc_call::draw_single);
  }
  // Kept outside the info so that draws with different biases can still merge.
  record->index_bias = draw.index_bias;
  record->info = normalised(info, draw);
  return *record;
}

void draw_single(tc_context_wrapper& tc, const pipe_draw_info& info, unsigned drawid_offset,
                 const pipe_draw_start_count_bias& draw) {
  add_single(tc, info, drawid_offset, draw);
  // Marked after the record is added, since adding may submit the batch and start another buffer
  // list; marked earlier, the buffer could land in the list of the previous batch.
  if (info.index_size) tc.mark_buffer(info.index.resource.get());
}

void draw_single_user_indices(tc_context_wrapper& tc, const pipe_draw_info& info, unsigned drawid_offset,
                              const pipe_draw_start_count_bias& draw) {
  const uint32_t size = draw.count * info.index_size;
  if (!size) return;
  // Copies just the indices that the draw reads, so its start must be rebased. With 2-byte
  // indices, start 100 and count 30, 60 bytes are taken from byte 200; if they land at offset 256,
  // the new start is 128.
  upload_piece piece =
      tc.stream_uploader->upload(static_cast<const std::byte*>(info.index.user) + size_t{draw.start} * info.index_size,
                                 size, tc_index_upload_alignment);
  tc.stream_uploader->unmap();
  // Without memory for the indices the draw is dropped.
  if (!piece) return;
  pipe_draw_info uploaded = info;
  uploaded.index = {.resource = std::move(piece.buffer)};
  add_single(tc, uploaded, drawid_offset, {piece.offset / info.index_size, draw.count, draw.index_bias});
}

// Splits the draws over records that fit the batches; each record carries the draw id of its first range.
template <class Write>
void split_multi(tc_context_wrapper& tc, const pipe_draw_info& info, unsigned drawid_offset,
                 std::span<const pipe_draw_start_count_bias> draws, Write&& write_ranges) {
  // The capacity is worked out anew in each round, because each record uses up slots or opens a
  // new batch.
  for (size_t done = 0; done < draws.size();) {
    const size_t count = std::min<size_t>(
        draws.size() - done,
        tc_multi_draw_capacity(free_slots(tc), tc_draw_multi_full, tc_draw_multi_head, tc_draw_multi_threshold));
    auto& record = tc.add<tc_draw_multi>(
        tc_call::draw_multi, tc_slots_of(sizeof(tc_draw_multi) + count * sizeof(pipe_draw_start_count_bias)));
    record.count = uint32_t(count);
    record.info = info;
    // If ids increment, a draw starting at id 5 whose first record took 329 ranges continues with
    // id 334 in the second.
    record.drawid_offset = drawid_offset + (info.increment_draw_id ? uint32_t(done) : 0);
    record.unused = 0;
    // Repeated for each record, as each may fall into a different batch with its own buffer list.
    if (info.index_size) tc.mark_buffer(info.index.resource.get());
    write_ranges(tc_trailing_elements<pipe_draw_start_count_bias>(record), draws.subspan(done, count));
    done += count;
  }
}

void draw_multi(tc_context_wrapper& tc, const pipe_draw_info& info, unsigned drawid_offset,
                std::span<const pipe_draw_start_count_bias> draws) {
  split_multi(tc, info, drawid_offset, draws,
              [](pipe_draw_start_count_bias* to, std::span<const pipe_draw_start_count_bias> ranges) {
                std::memcpy(to, ranges.data(), ranges.size_bytes());
              });
}

void draw_multi_user_indices(tc_context_wrapper& tc, const pipe_draw_info& info, unsigned drawid_offset,
                             std::span<const pipe_draw_start_count_bias> draws) {
  uint64_t total = 0;
  // Summed in 64 bits and checked against the 32-bit limit, so that the byte counts and offsets
  // computed below fit in 32 bits.
  for (const pipe_draw_start_count_bias& draw : draws) total += draw.count;
  total *= info.index_size;
  if (!total || total > UINT32_MAX) return;
  // Out of memory, the draw is dropped, as when the upload fails.
  std::vector<pipe_draw_start_count_bias> uploaded;
  try {
    uploaded.resize(draws.size());
  } catch (const std::bad_alloc&) {
    return;
  }
  upload_piece piece = tc.stream_uploader->alloc(uint32_t(total), tc_index_upload_alignment);
  if (!piece) return;
  uint32_t copied = 0;
  for (size_t i = 0; i < draws.size(); ++i) {
    const pipe_draw_start_count_bias& draw = draws[i];
    // An empty draw keeps its place as an all-zero range from the resize, so the draw ids of those
    // after it do not shift.
    if (!draw.count) continue;
    const uint32_t bytes = draw.count * info.index_size;
    std::memcpy(piece.pointer + copied,
                static_cast<const std::byte*>(info.index.user) + size_t{draw.start} * info.index_size, bytes);
    // The ranges are packed without gaps. With 2-byte indices, a piece at offset 64 and counts 3
    // and 6, the starts become 32 and (64 + 6) / 2 = 35.
    uploaded[i] = {(piece.offset + copied) / info.index_size, draw.count, draw.index_bias};
    copied += bytes;
  }
  tc.stream_uploader->unmap();

  pipe_draw_info in_buffer = info;
  in_buffer.has_user_indices = 0;
  in_buffer.index = {.resource = std::move(piece.buffer)};
  split_multi(tc, in_buffer, drawid_offset, uploaded,
              [](pipe_draw_start_count_bias* to, std::span<const pipe_draw_start_count_bias> ranges) {
                std::memcpy(to, ranges.data(), ranges.size_bytes());
              });
}

void draw_indirect(tc_context_wrapper& tc, const pipe_draw_info& info, unsigned drawid_offset,
                   const pipe_draw_indirect_info& indirect, std::span<const pipe_draw_start_count_bias> draws) {
  auto& record = tc.add<tc_draw_indirect>(tc_call::draw_indirect);
  record.drawid_offset = drawid_offset;
  // Replay passes one range to the driver even if the caller gave none, so a zero range stands in.
  record.draw = draws.empty() ? pipe_draw_start_count_bias{} : draws[0];
  record.info = info;
  record.indirect = indirect;
  // As with direct draws, the buffers are marked after the record is added, so that they enter the
  // list of the batch that holds it.
  if (info.index_size) tc.mark_buffer(info.index.resource.get());
  tc.mark_buffer(indirect.buffer.get());
  tc.mark_buffer(indirect.indirect_draw_count.get());
  if (indirect.count_from_stream_output) tc.mark_buffer(indirect.count_from_stream_output->buffer.get());
}

void after_draw(tc_context_wrapper& tc) {
  // Checked after recording, because adding the draw may have opened a new buffer list, which sets
  // this flag.
  if (tc.add_all_gfx_bindings) tc_add_all_gfx_bindings(tc);
  // The driver must read user vertex memory before the caller may change it.
  if (tc.user_vertex_buffers_bound) tc_wait_and_drain(tc);
}

// A direct draw without ranges returns before the render pass is told of a draw. An indirect draw
// takes precedence over the other forms, so its indices are not uploaded here even if flagged as
// user memory.
void tc_draw_vbo(pipe_context* pipe, const pipe_draw_info& info, unsigned drawid_offset,
                 const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> draws) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  const bool user_indices = info.index_size && info.has_user_indices;
  if (!indirect && draws.empty()) return;
  if (tc.options.track_render_passes) tc_pass_draw(tc);

  if (indirect)
    draw_indirect(tc, info, drawid_offset, *indirect, draws);
  else if (user_indices && draws.size() > 1)
    draw_multi_user_indices(tc, info, drawid_offset, draws);
  else if (user_indices)
    draw_single_user_indices(tc, info, drawid_offset, draws[0]);
  else if (draws.size() > 1)
    draw_multi(tc, info, drawid_offset, draws);
  else
    draw_single(tc, info, drawid_offset, draws[0]);
  after_draw(tc);
}

void tc_draw_vertex_state(pipe_context* pipe, pipe_vertex_state* state, uint32_t partial_velem_mask,
                          pipe_draw_vertex_state_info info, std::span<const pipe_draw_start_count_bias> draws) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  if (draws.empty()) return;
  // Each record references the state until it is replayed.
  ref<pipe_vertex_state> given(state);
  if (tc.options.track_render_passes) tc_pass_draw(tc);

  if (draws.size() == 1) {
    auto& record = tc.add<tc_draw_vstate_single>(tc_call::draw_vstate_single);
    record.partial_velem_mask = partial_velem_mask;
    record.draw = draws[0];
    record.info = info;
    record.state = std::move(given);
  } else {
    for (size_t done = 0; done < draws.size();) {
      // The same split as in split_multi, with the smaller head and threshold of this record.
      const size_t count = std::min<size_t>(
          draws.size() - done, tc_multi_draw_capacity(free_slots(tc), tc_vstate_multi_full, tc_vstate_multi_head,
                                                      tc_vstate_multi_threshold));
      auto& record = tc.add<tc_draw_vstate_multi>(
          tc_call::draw_vstate_multi,
          tc_slots_of(sizeof(tc_draw_vstate_multi) + count * sizeof(pipe_draw_start_count_bias)));
      record.partial_velem_mask = partial_velem_mask;
      record.info = info;
      record.count = uint32_t(count);
      // The first record takes the reference made above; each later one makes its own, so every
      // record can release one on replay.
      record.state = done ? ref(state) : std::move(given);
      std::memcpy(tc_trailing_elements<pipe_draw_start_count_bias>(record), draws.data() + done,
                  count * sizeof(pipe_draw_start_count_bias));
      done += count;
    }
  }
  after_draw(tc);
}

// Slots are 8 bytes wide, so the header's slot count is the distance to the next record.
tc_call_header* following(tc_call_header* header) {
  return reinterpret_cast<tc_call_header*>(reinterpret_cast<uint64_t*>(header) + header->slot_count);
}

// Destroys the `count` records from `header` on that one call replayed, which gives back their references.
template <class Record>
void destroy_merged(tc_call_header* header, unsigned count) {
  for (tc_call_header *at = header, *next; count--; at = next) {
    // Read before the destruction, because the header with the slot count is part of the record.
    next = following(at);
    std::destroy_at(reinterpret_cast<Record*>(at));
  }
}

// The longest run of records that a batch can hold.
inline constexpr size_t tc_max_merged_draws = TC_SLOTS_PER_BATCH / tc_slots_of(sizeof(tc_draw_single)) + 1;

}  // namespace

// Joins consecutive single draws whose info heads match. Three draws with starts 0, 3 and 6 and
// count 3 become one driver call with three ranges. The first record matches its own copy, so
// there is at least one range, and the end marker stops the run because its call id differs.
uint16_t tc_replay_draw_single(tc_context_wrapper& tc, tc_call_header* header) {
  auto& first = *reinterpret_cast<tc_draw_single*>(header);
  std::array<pipe_draw_start_count_bias, tc_max_merged_draws> draws;
  pipe_draw_info info = first.info;
  unsigned count = 0, slots = 0;
  bool bias_varies = false;
  for (tc_call_header* at = header;
       at->call_id == tc_call::draw_single &&
       std::memcmp(&reinterpret_cast<tc_draw_single*>(at)->info, &info, PIPE_DRAW_INFO_HEAD_SIZE) == 0;
       at = following(at)) {
    const auto& record = *reinterpret_cast<tc_draw_single*>(at);
    draws[count++] = {record.info.min_index, record.info.max_index, record.index_bias};
    // Compared with the first record's bias: if all are equal, the driver is told that one bias
    // serves every range.
    bias_varies |= record.index_bias != first.index_bias;
    slots += at->slot_count;
  }
  clear_replay_flags(info, false);
  info.index_bias_varies = bias_varies;
  tc_call_driver(tc, tc.driver->draw_vbo, info, 0, nullptr, std::span(draws.data(), count));
  // Happens after the driver call. The summed slots returned below then carry run_batch past the
  // merged records.
  destroy_merged<tc_draw_single>(header, count);
  return uint16_t(slots);
}

// Replayed one at a time, as the driver call takes a single starting draw id. The range is
// unpacked from the index bounds, as in the merged case.
uint16_t tc_replay_draw_single_drawid(tc_context_wrapper& tc, tc_call_header* header) {
  const tc_replayed<tc_draw_single_drawid> record(header);
  pipe_draw_info info = std::move(record->base.info);
  clear_replay_flags(info, false);
  const pipe_draw_start_count_bias draw{info.min_index, info.max_index, record->base.index_bias};
  tc_call_driver(tc, tc.driver->draw_vbo, info, record->drawid_offset, nullptr, std::span(&draw, 1));
  return header->slot_count;
}

uint16_t tc_replay_draw_multi(tc_context_wrapper& tc, tc_call_header* header) {
  const tc_replayed<tc_draw_multi> record(header);
  pipe_draw_info info = std::move(record->info);
  clear_replay_flags(info, false);
  // The ranges are passed directly from the batch memory, so the record has to stay in place until
  // the driver returns.
  tc_call_driver(tc, tc.driver->draw_vbo, info, record->drawid_offset, nullptr,
                 std::span(tc_trailing_elements<pipe_draw_start_count_bias>(*record), record->count));
  return header->slot_count;
}

uint16_t tc_replay_draw_indirect(tc_context_wrapper& tc, tc_call_header* header) {
  const tc_replayed<tc_draw_indirect> record(header);
  pipe_draw_info info = std::move(record->info);
  clear_replay_flags(info, true);
  // The flag kept by the call above still tells the driver whether the indices are in user memory.
  tc_call_driver(tc, tc.driver->draw_vbo, info, record->drawid_offset, &record->indirect, std::span(&record->draw, 1));
  return header->slot_count;
}

uint16_t tc_replay_draw_vstate_single(tc_context_wrapper& tc, tc_call_header* header) {
  auto& first = *reinterpret_cast<tc_draw_vstate_single*>(header);
  std::array<pipe_draw_start_count_bias, TC_SLOTS_PER_BATCH / tc_slots_of(sizeof(tc_draw_vstate_single)) + 1> draws;
  unsigned count = 0, slots = 0;
  // A run continues while the state, the element mask and the primitive mode match the first
  // record, whose info then serves for all. The first record trivially matches itself, so the call
  // has at least one range.
  for (tc_call_header* at = header; at->call_id == tc_call::draw_vstate_single; at = following(at)) {
    const auto& record = *reinterpret_cast<tc_draw_vstate_single*>(at);
    if (record.state != first.state || record.partial_velem_mask != first.partial_velem_mask ||
        record.info.mode != first.info.mode)
      break;
    draws[count++] = record.draw;
    slots += at->slot_count;
  }
  tc_call_driver(tc, tc.driver->draw_vertex_state, first.state.get(), first.partial_velem_mask, first.info,
                 std::span(draws.data(), count));
  // The driver call borrows the state through the first record's reference, so the records may be
  // destroyed only after it.
  destroy_merged<tc_draw_vstate_single>(header, count);
  return uint16_t(slots);
}

uint16_t tc_replay_draw_vstate_multi(tc_context_wrapper& tc, tc_call_header* header) {
  const tc_replayed<tc_draw_vstate_multi> record(header);
  tc_call_driver(tc, tc.driver->draw_vertex_state, record->state.get(), record->partial_velem_mask, record->info,
                 std::span(tc_trailing_elements<pipe_draw_start_count_bias>(*record), record->count));
  return header->slot_count;
}

// Lets a caller write the draw in place. Only the header is filled in: the caller must set the
// bias and the info before recording anything else, with the range in the index bounds as replay
// expects. Unlike after_draw, this does not drain for user vertex buffers.
tc_draw_single* tc_add_draw_call(tc_context_wrapper* wrapper, pipe_resource* index_buffer) {
  tc_context_wrapper& tc = *wrapper;
  if (tc.options.track_render_passes) tc_pass_draw(tc);
  auto* record = &tc.add<tc_draw_single>(tc_call::draw_single);
  tc.mark_buffer(index_buffer);
  if (tc.add_all_gfx_bindings) tc_add_all_gfx_bindings(tc);
  return record;
}

// Returns the first of `count` empty vertex buffers inside the record, for the caller to fill in
// before the next call is recorded, since that may submit the batch.
pipe_vertex_buffer* tc_add_call_slots(tc_context_wrapper* wrapper, unsigned count) {
  tc_context_wrapper& tc = *wrapper;
  tc.bound_vertex_buffers = uint8_t(count);
  auto& record = tc.add<tc_vertex_buffers>(tc_call::set_vertex_buffers,
                                           tc_slots_of(sizeof(tc_vertex_buffers) + count * sizeof(pipe_vertex_buffer)));
  record.count = count;
  // The construction returns the end of the range, and subtracting the count leads back to its
  // start.
  return std::uninitialized_value_construct_n(tc_trailing_elements<pipe_vertex_buffer>(record), count) - count;
}

void tc_install_draw_operations(tc_context_wrapper& tc) {
  tc.draw_vbo = tc_draw_vbo;
  tc.draw_vertex_state = tc_draw_vertex_state;
}

}  // namespace brelind
