/*
 * Hands out pieces of one driver buffer by moving an offset forward through it, and replaces the
 * buffer when the next piece does not fit. With persistent mapping a buffer stays mapped until it
 * is dropped. Otherwise the caller unmaps before the driver reads, and the next allocation maps
 * the rest of the buffer from its own offset. Each piece holds its own reference, so it outlives
 * the replacement of its buffer.
 */
#include "pipe/auxiliary/upload_manager.h"

#include <algorithm>
#include <cstring>

#include "pipe/interface/screen.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr uint64_t min_buffer_size = 1 << 20;
constexpr uint64_t max_buffer_size = INT32_MAX;
constexpr uint64_t page_size = 4096;
constexpr int32_t reference_batch = 1 << 20;

}  // namespace

upload_mgr::upload_mgr(pipe_context& pipe) : pipe_(pipe), is_persistent_(pipe.screen->caps.buffer_storage) {}

upload_piece upload_mgr::alloc(uint32_t size, uint32_t alignment, uint32_t min_offset) {
  uint64_t offset = align_up<uint64_t>(std::max(next_offset_, min_offset), alignment);
  if (!buffer_ || offset + size > size_) [[unlikely]] {
    // A new buffer has no earlier pieces, so only the caller's minimum counts. That minimum is
    // part of the size asked for, since the bytes below it are skipped but must exist.
    offset = align_up<uint64_t>(min_offset, alignment);
    if (!replace_buffer(offset + size)) return {};
  }
  if (!mapped_ && !map_from(offset)) return {};
  next_offset_ = offset + size;
  return {buffer_.new_reference(), uint32_t(offset), mapped_ + (offset - mapped_offset_)};
}

upload_piece upload_mgr::upload(const void* data, uint32_t size, uint32_t alignment, uint32_t min_offset) {
  upload_piece piece = alloc(size, alignment, min_offset);
  if (piece && size) std::memcpy(piece.pointer, data, size);
  return piece;
}

bool upload_mgr::replace_buffer(uint64_t least_size) {
  drop_buffer();
  const uint64_t size = align_up(std::max(min_buffer_size, least_size), page_size);
  if (size > max_buffer_size) return false;
  const uint32_t mapping_flags =
      is_persistent_ ? PIPE_RESOURCE_FLAG_MAP_PERSISTENT | PIPE_RESOURCE_FLAG_MAP_COHERENT : 0;
  pipe_resource* buffer = pipe_.screen->resource_create(
      pipe_.screen, {.target = PIPE_BUFFER,
                     .format = PIPE_FORMAT_R8_UNORM,
                     .width0 = uint32_t(size),
                     .height0 = 1,
                     .depth0 = 1,
                     .array_size = 1,
                     .usage = PIPE_USAGE_STREAM,
                     .bind = PIPE_BIND_VERTEX_BUFFER | PIPE_BIND_INDEX_BUFFER | PIPE_BIND_CONSTANT_BUFFER,
                     .flags = PIPE_RESOURCE_FLAG_SINGLE_THREAD_USE | mapping_flags});
  buffer_ = prepaid_ref(ref<pipe_resource>::adopt(buffer), reference_batch);
  size_ = size;
  return buffer != nullptr;
}

// No byte is written twice, so the mapping need not wait for the driver.
bool upload_mgr::map_from(uint32_t offset) {
  const uint32_t usage = PIPE_MAP_WRITE | PIPE_MAP_UNSYNCHRONIZED |
                         (is_persistent_ ? PIPE_MAP_PERSISTENT | PIPE_MAP_COHERENT : PIPE_MAP_FLUSH_EXPLICIT);
  mapped_offset_ = offset;
  mapped_ = static_cast<std::byte*>(
      pipe_.buffer_map(&pipe_, buffer_.get(), 0, usage, box_1d(offset, size_ - offset), &transfer_));
  return mapped_ != nullptr;
}

void upload_mgr::end_mapping() {
  if (!std::exchange(mapped_, nullptr)) return;
  // The flushed range is relative to the start of the mapping, not of the buffer: mapped at 4096
  // and filled to 5000, it is 0 to 904.
  if (!is_persistent_ && next_offset_ > mapped_offset_)
    pipe_.transfer_flush_region(&pipe_, transfer_, box_1d(0, next_offset_ - mapped_offset_));
  pipe_.buffer_unmap(&pipe_, transfer_);
}

void upload_mgr::drop_buffer() {
  end_mapping();
  buffer_ = {};
  next_offset_ = 0;
}

upload_piece util_upload_user_index_buffer(pipe_context& pipe, const pipe_draw_info& info,
                                           const pipe_draw_start_count_bias& draw, uint32_t alignment) {
  // With 2-byte indices and a start of 100, the data begins 200 bytes in. Asking for an offset of
  // at least 200 keeps the later subtraction from going below zero, and the draw can keep its
  // start of 100.
  const uint64_t start = uint64_t{draw.start} * info.index_size, size = uint64_t{draw.count} * info.index_size;
  if (start + size > max_buffer_size) return {};
  upload_piece piece =
      pipe.stream_uploader->upload(static_cast<const std::byte*>(info.index.user) + start, size, alignment, start);
  pipe.stream_uploader->unmap();
  if (piece) piece.offset -= start;
  return piece;
}

}  // namespace brelind
