// Maps and writes of buffers and textures. The wrapper sharpens a buffer map's flags with what it knows, so that
// most maps need neither the driver thread nor a wait: discarding writes go to staging memory, writes to bytes that
// hold no data yet go straight to the buffer, and small writes travel in the batch.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "pipe/auxiliary/threaded_context/operation_table.h"
#include "pipe/auxiliary/threaded_context/records.h"
#include "util/debug/log.h"
#include "util/format/queries.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// Larger writes go through a map instead of the batch.
inline constexpr uint32_t tc_max_recorded_write = 320;

bool range_intersects(tc_byte_range& range, uint32_t start, uint32_t end) {
  std::lock_guard guard(range.lock);
  return range.intersects(start, end);
}

bool range_covers(tc_byte_range& range, uint32_t start, uint32_t end) {
  std::lock_guard guard(range.lock);
  return start <= range.start && end >= range.end;
}

uint32_t improve_map_flags(tc_context_wrapper& tc, pipe_resource* buffer, uint32_t usage, uint32_t offset,
                           uint32_t size) {
  tc_resource_state& state = tc_state(buffer);
  const bool discarding = usage & (PIPE_MAP_DISCARD_RANGE | PIPE_MAP_DISCARD_WHOLE_RESOURCE);
  if (discarding && !(usage & PIPE_MAP_PERSISTENT) && (buffer->flags & PIPE_RESOURCE_FLAG_PREFER_STAGING) &&
      tc.force_staging_uploads)
    return (usage & ~(PIPE_MAP_DISCARD_WHOLE_RESOURCE | PIPE_MAP_UNSYNCHRONIZED)) | PIPE_MAP_DISCARD_RANGE |
           TC_MAP_DECIDED;
  if (buffer->flags & (PIPE_RESOURCE_FLAG_FIXED_STORAGE | PIPE_RESOURCE_FLAG_SPARSE))
    return usage & PIPE_MAP_DISCARD_WHOLE_RESOURCE ? usage | PIPE_MAP_DISCARD_RANGE : usage;

  usage |= TC_MAP_DECIDED;
  if (usage & PIPE_MAP_READ) {
    if (usage & PIPE_MAP_UNSYNCHRONIZED) usage |= TC_MAP_DRIVER_THREAD_UNSYNC;
    return usage & ~PIPE_MAP_DISCARD_WHOLE_RESOURCE;
  }

  const uint32_t end = offset + size;
  if (!(usage & PIPE_MAP_UNSYNCHRONIZED) && ((!state.is_shared && !range_intersects(state.valid_range, offset, end)) ||
                                             !tc_is_buffer_busy(tc, buffer, usage)))
    usage |= PIPE_MAP_UNSYNCHRONIZED;

  if (!(usage & PIPE_MAP_UNSYNCHRONIZED)) {
    if ((usage & PIPE_MAP_DISCARD_RANGE) && range_covers(state.valid_range, offset, end))
      usage |= PIPE_MAP_DISCARD_WHOLE_RESOURCE;
    if (usage & PIPE_MAP_DISCARD_WHOLE_RESOURCE)
      usage |= tc_invalidate_buffer(tc, buffer) ? PIPE_MAP_UNSYNCHRONIZED : PIPE_MAP_DISCARD_RANGE;
  }

  usage &= ~PIPE_MAP_DISCARD_WHOLE_RESOURCE;
  if ((usage & (PIPE_MAP_UNSYNCHRONIZED | PIPE_MAP_PERSISTENT)) || state.is_user_ptr) usage &= ~PIPE_MAP_DISCARD_RANGE;
  if (usage & PIPE_MAP_UNSYNCHRONIZED) usage |= TC_MAP_DRIVER_THREAD_UNSYNC;
  return usage;
}

void tc_buffer_subdata(pipe_context* pipe, pipe_resource* buffer, uint32_t usage, uint32_t offset, uint32_t size,
                       const void* data);

tc_transfer& tc_transfer_of(pipe_transfer* transfer) { return *reinterpret_cast<tc_transfer*>(transfer); }

tc_transfer transfer_record(pipe_resource* buffer, uint32_t usage, const pipe_box& box) {
  return {.base = {ref(buffer), usage, 0, box, 0, 0}, .valid_range = &tc_state(buffer).valid_range};
}

tc_transfer* new_transfer(tc_context_wrapper& tc, pipe_resource* buffer, uint32_t usage, const pipe_box& box) {
  void* item = tc.transfer_pool.zalloc();
  if (!item) return nullptr;
  return ::new (item) tc_transfer(transfer_record(buffer, usage, box));
}

void free_transfer(tc_context_wrapper& tc, tc_transfer* transfer) {
  std::destroy_at(transfer);
  tc.transfer_pool.free(transfer);
}

// The alignment of the CPU copy: the screen's for maps, and at least that of any scalar.
uint32_t cpu_storage_alignment(const tc_context_wrapper& tc) {
  return align_up<uint32_t>(std::max<uint32_t>(tc.map_alignment, 8), 8);
}

bool fill_cpu_storage(tc_context_wrapper& tc, pipe_resource* buffer) {
  tc_resource_state& state = tc_state(buffer);
  const uint32_t alignment = cpu_storage_alignment(tc);
  state.cpu_storage =
      static_cast<std::byte*>(std::aligned_alloc(alignment, align_up<size_t>(std::max(buffer->width0, 1u), alignment)));
  if (!state.cpu_storage) {
    state.allow_cpu_storage = false;
    return false;
  }
  uint32_t start, end;
  {
    std::lock_guard guard(state.valid_range.lock);
    start = state.valid_range.start, end = state.valid_range.end;
  }
  if (start < end) {
    tc_wait_and_drain(tc);
    pipe_transfer* transfer = nullptr;
    const void* data = tc.driver->buffer_map(tc.driver, state.latest, 0, PIPE_MAP_READ,
                                             box_1d(int(start), int(end - start)), &transfer);
    if (data) {
      std::memcpy(state.cpu_storage + start, data, end - start);
      tc.driver->buffer_unmap(tc.driver, transfer);
    }
  }
  return true;
}

void apply_mapped_bytes_limit(tc_context_wrapper& tc) {
  if (tc.mapped_bytes_limit && tc.mapped_bytes > tc.mapped_bytes_limit) tc_flush(&tc, nullptr, PIPE_FLUSH_ASYNC);
}

// A thread-safe map may come from a thread other than the one that records into the wrapper, while that thread and
// the driver thread go on. Unsynchronised by contract, it goes straight to the driver, with no flag improvement,
// staging memory, CPU copy or wait, which all use the recording thread's state; of the wrapper it reads only what is
// fixed at creation. Its transfer comes from the heap, as the transfer pool is the recording thread's too, and it
// stays out of the mapped bytes: its unmap ends the driver's mapping at once and holds back no batch.
// Of the buffer it reads `latest` and, under its lock, the valid range. The buffer's CPU copy goes for good with the
// first such map, which must come before other threads use the buffer (as it does for a buffer made to be mapped so).
void* map_thread_safe(tc_context_wrapper& tc, pipe_resource* buffer, unsigned level, uint32_t usage,
                      const pipe_box& box, pipe_transfer** out) {
  tc_buffer_disable_cpu_storage(buffer);
  // Discarding would take new storage or staging memory; the map keeps the bytes instead, which the caller allows.
  usage &= ~uint32_t(PIPE_MAP_DISCARD_RANGE | PIPE_MAP_DISCARD_WHOLE_RESOURCE);
  usage |= uint32_t(PIPE_MAP_UNSYNCHRONIZED) | TC_MAP_DRIVER_THREAD_UNSYNC | TC_MAP_DECIDED;
  std::unique_ptr<tc_transfer> transfer(new (std::nothrow) tc_transfer(transfer_record(buffer, usage, box)));
  if (!transfer) return nullptr;
  void* data = tc.driver->buffer_map(tc.driver, tc_state(buffer).latest, level, usage, box, &transfer->driver);
  if (!data) return nullptr;
  transfer->base.stride = transfer->driver->stride;
  transfer->base.layer_stride = transfer->driver->layer_stride;
  *out = &transfer.release()->base;
  return data;
}

void unmap_thread_safe(tc_context_wrapper& tc, tc_transfer* mapped) {
  const std::unique_ptr<tc_transfer> transfer(mapped);
  const pipe_box& box = transfer->base.box;
  tc_buffer_range_add(transfer->base.resource.get(), *transfer->valid_range, box.x, box.x + box.width);
  tc.driver->buffer_unmap(tc.driver, transfer->driver);
}

void* tc_buffer_map(pipe_context* pipe, pipe_resource* buffer, unsigned level, uint32_t usage, const pipe_box& box,
                    pipe_transfer** out) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  if (usage & PIPE_MAP_THREAD_SAFE) return map_thread_safe(tc, buffer, level, usage, box, out);
  tc_resource_state& state = tc_state(buffer);
  // A mapping that stays while the buffer is bound anywhere (binding it for shaders to write frees the copy) is the
  // driver's own, which from then on holds the contents.
  if (usage & PIPE_MAP_PERSISTENT) tc_buffer_disable_cpu_storage(buffer);
  if (!(usage & TC_MAP_DECIDED)) usage = improve_map_flags(tc, buffer, usage, box.x, box.width);

  if (state.allow_cpu_storage && !(usage & TC_MAP_CPU_STORAGE_UPLOAD) &&
      (state.cpu_storage || fill_cpu_storage(tc, buffer))) {
    tc_transfer* transfer = new_transfer(tc, buffer, usage, box);
    if (!transfer) return nullptr;
    transfer->cpu_storage_mapping = true;
    *out = &transfer->base;
    return state.cpu_storage + box.x;
  }

  if (usage & PIPE_MAP_DISCARD_RANGE) {
    tc_transfer* transfer = new_transfer(tc, buffer, usage, box);
    if (!transfer) return nullptr;
    const uint32_t misalignment = uint32_t(box.x) % tc.map_alignment;
    upload_piece piece = tc.stream_uploader->alloc(misalignment + box.width, tc.map_alignment);
    if (!piece) {
      free_transfer(tc, transfer);
      return nullptr;
    }
    transfer->offset = piece.offset;
    transfer->staging = std::move(piece.buffer);
    // Not a lifetime count: the staging uploads of the buffer that are not yet replayed.
    state.pending_staging_uploads.fetch_add(1, std::memory_order_relaxed);
    tc_buffer_range_add(buffer, state.pending_staging_range, box.x, box.x + box.width);
    *out = &transfer->base;
    return piece.pointer + misalignment;
  }

  if ((usage & PIPE_MAP_UNSYNCHRONIZED) && state.pending_staging_uploads.load(std::memory_order_acquire) > 0 &&
      range_intersects(state.pending_staging_range, box.x, box.x + box.width)) {
    tc.force_staging_uploads = false;
    usage &= ~uint32_t(PIPE_MAP_UNSYNCHRONIZED) & ~uint32_t(TC_MAP_DRIVER_THREAD_UNSYNC);
  }
  if (!(usage & TC_MAP_DRIVER_THREAD_UNSYNC)) tc_wait_and_drain(tc);
  tc.mapped_bytes += box.width;

  tc_transfer* transfer = new_transfer(tc, buffer, usage, box);
  if (!transfer) return nullptr;
  void* data = tc.driver->buffer_map(tc.driver, state.latest, level, usage, box, &transfer->driver);
  if (!data) {
    free_transfer(tc, transfer);
    return nullptr;
  }
  transfer->base.stride = transfer->driver->stride;
  transfer->base.layer_stride = transfer->driver->layer_stride;
  *out = &transfer->base;
  return data;
}

void record_staging_copy(tc_context_wrapper& tc, tc_transfer& transfer, const pipe_box& box) {
  const uint32_t source =
      transfer.offset + uint32_t(transfer.base.box.x) % tc.map_alignment + uint32_t(box.x - transfer.base.box.x);
  tc.resource_copy_region(&tc, transfer.base.resource.get(), 0, box.x, 0, 0, transfer.staging.get(), 0,
                          box_1d(int(source), box.width));
}

// `box` is absolute.
void flush_region(tc_context_wrapper& tc, tc_transfer& transfer, const pipe_box& box) {
  if (transfer.staging) record_staging_copy(tc, transfer, box);
  tc_buffer_range_add(transfer.base.resource.get(), *transfer.valid_range, box.x, box.x + box.width);
}

void tc_transfer_flush_region(pipe_context* pipe, pipe_transfer* base, const pipe_box& relative) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  if (base->resource->target != PIPE_BUFFER)
    return tc_plain_call_for<&pipe_context::transfer_flush_region>::write(pipe, base, relative);

  tc_transfer& transfer = tc_transfer_of(base);
  const uint32_t explicit_write = PIPE_MAP_WRITE | PIPE_MAP_FLUSH_EXPLICIT;
  if ((base->usage & explicit_write) == explicit_write) {
    pipe_box box = relative;
    box.x += base->box.x;
    flush_region(tc, transfer, box);
  }
  if (transfer.staging || transfer.cpu_storage_mapping) return;
  // Its unmap is not recorded, so neither is its flush, which must come first, and from the thread that maps.
  if (base->usage & PIPE_MAP_THREAD_SAFE) return tc.driver->transfer_flush_region(tc.driver, transfer.driver, relative);
  tc_plain_call_for<&pipe_context::transfer_flush_region>::write(pipe, transfer.driver, relative);
}

// Unmaps through the driver, on its thread. Of a staging map, the buffer's upload has been replayed.
struct tc_unmap_record {
  tc_call_header header;
  bool was_staging;
  pipe_transfer* transfer;    // of the driver, unless of a staging map
  ref<pipe_resource> buffer;  // of a staging map
};

void tc_buffer_unmap(pipe_context* pipe, pipe_transfer* base) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  tc_transfer& transfer = tc_transfer_of(base);
  if (base->usage & PIPE_MAP_THREAD_SAFE) return unmap_thread_safe(tc, &transfer);
  pipe_resource* buffer = base->resource.get();
  tc_resource_state& state = tc_state(buffer);
  if ((base->usage & PIPE_MAP_WRITE) && !(base->usage & PIPE_MAP_FLUSH_EXPLICIT)) flush_region(tc, transfer, base->box);

  if (transfer.cpu_storage_mapping) {
    if (state.cpu_storage) {
      // Without new storage the write must wait for the batches that still read the old contents.
      const uint32_t usage = tc_invalidate_buffer(tc, buffer) ? PIPE_MAP_UNSYNCHRONIZED : 0;
      if (buffer->width0)
        tc_buffer_subdata(&tc, buffer, usage | TC_MAP_CPU_STORAGE_UPLOAD, 0, buffer->width0, state.cpu_storage);
    } else {
      static std::once_flag warned;
      std::call_once(warned, [] {
        print_message(message_stream::standard_error,
                      "This application is incompatible with cpu_storage.\n"
                      "Use tc_max_cpu_storage_size=0 to disable it and report this issue to Vorl.\n");
      });
    }
    free_transfer(tc, &transfer);
    return;
  }

  if (transfer.staging) {
    tc.stream_uploader->unmap();
    auto& record = tc.add<tc_unmap_record>(tc_call::buffer_unmap);
    record.was_staging = true;
    record.buffer.reset(buffer);
    free_transfer(tc, &transfer);
    return;
  }

  auto& record = tc.add<tc_unmap_record>(tc_call::buffer_unmap);
  record.was_staging = false;
  record.transfer = transfer.driver;
  free_transfer(tc, &transfer);
  apply_mapped_bytes_limit(tc);
}

// Followed by `size` bytes.
struct tc_texture_subdata_record {
  tc_call_header header;
  uint32_t level;
  uint32_t usage;
  pipe_box box;
  ref<pipe_resource> resource;
  uint64_t stride, layer_stride;
};

void tc_buffer_subdata(pipe_context* pipe, pipe_resource* buffer, uint32_t usage, uint32_t offset, uint32_t size,
                       const void* data) {
  if (!size) return;
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  tc_resource_state& state = tc_state(buffer);
  usage |= PIPE_MAP_WRITE;
  if (!(usage & PIPE_MAP_DIRECTLY)) usage |= PIPE_MAP_DISCARD_RANGE;
  if (!(usage & TC_MAP_DECIDED)) usage = improve_map_flags(tc, buffer, usage, offset, size);

  if ((usage & (PIPE_MAP_UNSYNCHRONIZED | PIPE_MAP_DISCARD_WHOLE_RESOURCE)) || size > tc_max_recorded_write ||
      state.cpu_storage) {
    if (!state.cpu_storage && offset == 0 && size == buffer->width0) usage |= TC_MAP_CPU_STORAGE_UPLOAD;
    pipe_transfer* transfer = nullptr;
    if (void* map = tc_buffer_map(pipe, buffer, 0, usage, box_1d(int(offset), int(size)), &transfer)) {
      std::memcpy(map, data, size);
      tc_buffer_unmap(pipe, transfer);
    }
    return;
  }

  tc_buffer_range_add(buffer, state.valid_range, offset, offset + size);

  tc_call_batch& batch = tc.current_batch();
  if (auto* last = reinterpret_cast<tc_buffer_subdata_record*>(batch.last_mergeable);
      last && batch.record_at(batch.used_slots - last->header.slot_count) == &last->header && last->usage == usage &&
      last->resource.get() == buffer && last->offset + last->size == offset) {
    const unsigned grown = tc_slots_of(sizeof(tc_buffer_subdata_record) + last->size + size);
    if (batch.used_slots - last->header.slot_count + grown <= TC_MAX_RECORD_SLOTS) {
      std::memcpy(tc_trailing_elements<std::byte>(*last) + last->size, data, size);
      last->size += size;
      batch.used_slots += grown - last->header.slot_count;
      last->header.slot_count = uint16_t(grown);
      return;
    }
  }

  auto& record =
      tc.add<tc_buffer_subdata_record>(tc_call::buffer_subdata, tc_slots_of(sizeof(tc_buffer_subdata_record) + size));
  record.usage = usage;
  record.offset = offset;
  record.size = size;
  record.resource.reset(buffer);
  std::memcpy(tc_trailing_elements<std::byte>(record), data, size);
  tc.mark_buffer(buffer);
  tc.current_batch().last_mergeable = &record.header;
}

void* tc_texture_map(pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage, const pipe_box& box,
                     pipe_transfer** transfer) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  tc_wait_and_drain(tc);
  tc.set_resource_always_in_use(*resource);
  tc.mapped_bytes += box.width;
  return tc.driver->texture_map(tc.driver, tc_state(resource).latest, level, usage, box, transfer);
}

void tc_texture_unmap(pipe_context* pipe, pipe_transfer* transfer) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  tc.set_resource_batch_usage_after_use(transfer->resource.get());
  tc_plain_call_for<&pipe_context::texture_unmap>::write(pipe, transfer);
  apply_mapped_bytes_limit(tc);
}

// Whether the batches may still use the texture, from the batch that used it last and the batches completed since.
// What another context of the share group did last says nothing of this one's batches.
bool is_texture_busy_in_batches(const tc_context_wrapper& tc, const tc_resource_state& state) {
  const tc_batch_use last = state.last_use.load(std::memory_order_relaxed);
  if (last.batch == TC_NEVER_USED) return false;
  if (last.context != tc.identity || last.batch == TC_ALWAYS_IN_USE) return true;
  const int used = last.batch;
  const int completed = tc.last_completed.load(std::memory_order_acquire);
  const uint16_t passes_since = uint16_t(uint16_t(tc.generation) - last.generation);
  if (completed < 0) return true;
  if (passes_since >= 2) return false;
  if (passes_since == 1) return !(completed >= used || completed < int(tc.ring.next));
  return !(used <= completed && completed < int(tc.ring.next));
}

// The bytes that the data of a box occupies, counted in blocks.
uint64_t texture_data_size(pipe_format format, const pipe_box& box, uint64_t stride, uint64_t layer_stride) {
  if (box.width <= 0 || box.height <= 0 || box.depth <= 0) return 0;
  const uint64_t rows = format_blocks_y(format, box.height), layers = format_blocks_z(format, box.depth);
  return (layers - 1) * layer_stride + (rows - 1) * stride +
         uint64_t{format_blocks_x(format, box.width)} * format_block_bytes(format);
}

pipe_format upload_format(pipe_format format, uint32_t usage) {
  if (usage & PIPE_MAP_STENCIL_ONLY) return PIPE_FORMAT_S8_UINT;
  if (usage & PIPE_MAP_DEPTH_ONLY) switch (format) {
      case PIPE_FORMAT_S8_UINT_Z24_UNORM: return PIPE_FORMAT_X8Z24_UNORM;
      case PIPE_FORMAT_Z32_FLOAT_S8X24_UINT: return PIPE_FORMAT_Z32_FLOAT;
      case PIPE_FORMAT_Z24_UNORM_S8_UINT: return PIPE_FORMAT_Z24X8_UNORM;
      default: break;
    }
  return format;
}

// Inside a render pass, a large write goes through a buffer and copies, so that the pass need not end.
// The staging buffer holds the bytes that the data occupies, `size`, and no more: the caller's last row and layer may
// end there, and a single layer may come with a layer stride of 0.
void upload_through_copies(tc_context_wrapper& tc, pipe_resource* texture, unsigned level, uint32_t usage,
                           const pipe_box& box, const void* data, uint64_t size, uint64_t stride,
                           uint64_t layer_stride) {
  const pipe_format format = upload_format(texture->format, usage);
  const uint32_t block_height = format_block_height(format);
  const uint64_t row_size = format_stride(format, box.width);
  const uint64_t rows = format_blocks_y(format, box.height);
  const uint64_t layer_size = stride * rows;
  if (size > UINT32_MAX) {
    tc_wait_and_drain(tc);
    return tc.driver->texture_subdata(tc.driver, texture, level, usage, box, data, stride, layer_stride);
  }
  const auto staging = ref<pipe_resource>::adopt(tc.screen->resource_create(tc.screen, {.target = PIPE_BUFFER,
                                                                                        .format = PIPE_FORMAT_R8_UNORM,
                                                                                        .width0 = uint32_t(size),
                                                                                        .height0 = 1,
                                                                                        .depth0 = 1,
                                                                                        .array_size = 1,
                                                                                        .usage = PIPE_USAGE_STREAM}));
  if (!staging) {
    tc_wait_and_drain(tc);
    return tc.driver->texture_subdata(tc.driver, texture, level, usage, box, data, stride, layer_stride);
  }
  tc.driver->buffer_subdata(tc.driver, staging.get(),
                            PIPE_MAP_WRITE | PIPE_MAP_UNSYNCHRONIZED | TC_MAP_DRIVER_THREAD_UNSYNC, 0, uint32_t(size),
                            data);

  const auto copy = [&](uint32_t source, int y, int z, int height, int depth, int width_bytes) {
    tc.resource_copy_region(&tc, texture, level, box.x, y, z, staging.get(), 0,
                            {int(source), 0, 0, width_bytes, height, depth});
  };
  if (row_size == stride && layer_size == layer_stride) {
    copy(0, box.y, box.z, box.height, box.depth, box.width);
  } else {
    for (int layer = 0; layer < box.depth; ++layer) {
      const uint32_t layer_start = uint32_t(layer * layer_stride);
      if (row_size == stride) {
        copy(layer_start, box.y, box.z + layer, box.height, 1, box.width);
      } else {
        for (uint64_t row = 0; row < rows; ++row)
          copy(uint32_t(layer_start + row * stride), box.y + int(row * block_height), box.z + layer,
               int(std::min<uint64_t>(block_height, box.height - row * block_height)), 1, box.width);
      }
    }
  }
}

void tc_texture_subdata(pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage,
                        const pipe_box& box, const void* data, uint64_t stride, uint64_t layer_stride) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  const uint64_t size = texture_data_size(resource->format, box, stride, layer_stride);
  if (!size) return;

  if (size <= tc_max_recorded_write) {
    auto& record = tc.add<tc_texture_subdata_record>(tc_call::texture_subdata,
                                                     tc_slots_of(sizeof(tc_texture_subdata_record) + size));
    record.level = level;
    record.usage = usage;
    record.stride = stride;
    record.box = box;
    record.resource.reset(resource);
    record.layer_stride = layer_stride;
    std::memcpy(tc_trailing_elements<std::byte>(record), data, size);
    tc.set_resource_batch_usage(resource);
    return;
  }

  const uint32_t direct_usage = usage | PIPE_MAP_WRITE | PIPE_MAP_UNSYNCHRONIZED | TC_MAP_DRIVER_THREAD_UNSYNC;
  if (tc.options.direct_texture_subdata && !is_texture_busy_in_batches(tc, tc_state(resource)) &&
      tc.options.resource_busy && !tc.options.resource_busy(tc.screen, resource, direct_usage))
    return tc.driver->texture_subdata(tc.driver, resource, level, direct_usage, box, data, stride, layer_stride);

  // Packed depth and stencil texels cannot be copied from a buffer: a copy names one aspect, laid out on its own.
  if (resource->usage != PIPE_USAGE_STAGING && tc.options.track_render_passes && tc.in_pass &&
      !format_is_depth_and_stencil(resource->format))
    return upload_through_copies(tc, resource, level, usage, box, data, size, stride, layer_stride);

  tc_wait_and_drain(tc);
  tc.driver->texture_subdata(tc.driver, resource, level, usage, box, data, stride, layer_stride);
}

}  // namespace

uint16_t tc_replay_buffer_unmap(tc_context_wrapper& tc, tc_call_header* header) {
  const tc_replayed<tc_unmap_record> record(header);
  if (record->was_staging)
    tc_state(record->buffer.get()).pending_staging_uploads.fetch_sub(1, std::memory_order_release);
  else
    tc_call_driver(tc, tc.driver->buffer_unmap, record->transfer);
  return header->slot_count;
}

uint16_t tc_replay_buffer_subdata(tc_context_wrapper& tc, tc_call_header* header) {
  const tc_replayed<tc_buffer_subdata_record> record(header);
  tc_call_driver(tc, tc.driver->buffer_subdata, record->resource.get(), record->usage, record->offset, record->size,
                 tc_trailing_elements<std::byte>(*record));
  return header->slot_count;
}

uint16_t tc_replay_texture_subdata(tc_context_wrapper& tc, tc_call_header* header) {
  const tc_replayed<tc_texture_subdata_record> record(header);
  tc_call_driver(tc, tc.driver->texture_subdata, record->resource.get(), record->level, record->usage, record->box,
                 tc_trailing_elements<std::byte>(*record), record->stride, record->layer_stride);
  return header->slot_count;
}

void tc_install_transfer_operations(tc_context_wrapper& tc) {
  tc.buffer_map = tc_buffer_map;
  tc.buffer_unmap = tc_buffer_unmap;
  tc.transfer_flush_region = tc_transfer_flush_region;
  tc.buffer_subdata = tc_buffer_subdata;
  tc.texture_map = tc_texture_map;
  tc.texture_unmap = tc_texture_unmap;
  tc.texture_subdata = tc_texture_subdata;
}

}  // namespace brelind
