// The context's ways into a resource: mappings, surfaces and sampler views.

#include <cstring>

#include "drivers/lanepipe/context.h"
#include "pipe/auxiliary/default_operations.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

struct lanepipe_transfer : pipe_transfer {
  std::vector<uint8_t> staging;  // the box of a sparse texture, whose own blocks lie in tiles
};

// In blocks, rounded outwards.
pipe_box blocks_of(const pipe_transfer& transfer) {
  // A box that starts inside a block takes in all of it: with blocks of 4 by 4, x = 5 and a width
  // of 6 begin at block 5 / 4 = 1 and reach texel 11, which rounds up to 3 blocks, so the width is
  // 3 - 1 = 2.
  const pipe_format format = transfer.resource->format;
  const pipe_box& box = transfer.box;
  const unsigned x = box.x / format_block_width(format), y = box.y / format_block_height(format);
  return box_3d(x, y, box.z, format_blocks_x(format, box.x + box.width) - x,
                format_blocks_y(format, box.y + box.height) - y, box.depth);
}

// Calls `copy(staged block, stored block, bytes)`.
void for_each_staged_block(lanepipe_transfer& transfer, auto copy) {
  const lanepipe_resource& resource = lanepipe_resource_of(transfer.resource.get());
  const pipe_box box = blocks_of(transfer);
  const unsigned size = format_block_bytes(resource.format);
  // Staged blocks are packed without padding in the order of these loops, x fastest. The strides
  // that stage() sets describe the same order, so the two must change together.
  uint8_t* staged = transfer.staging.data();
  for (int z = box.z; z < box.z + box.depth; ++z)
    for (int y = box.y; y < box.y + box.height; ++y)
      for (int x = box.x; x < box.x + box.width; ++x, staged += size)
        copy(staged, resource.data + resource.sparse_texel_offset(transfer.level, x, y, z), size);
}

// Reads the stored blocks in even if the mapping only writes, because unmap() copies the whole box
// back and blocks that the caller left alone must keep their contents.
uint8_t* stage(lanepipe_transfer& transfer) {
  const pipe_box box = blocks_of(transfer);
  transfer.stride = box.width * format_block_bytes(transfer.resource->format);
  // Widened before the product, which could pass 32 bits. 2 by 3 blocks of 8 bytes give a stride
  // of 16 and a layer stride of 48.
  transfer.layer_stride = uint64_t{transfer.stride} * box.height;
  transfer.staging.resize(transfer.layer_stride * box.depth);
  for_each_staged_block(transfer, [](void* staged, void* stored, size_t size) { std::memcpy(staged, stored, size); });
  return transfer.staging.data();
}

uint8_t* address_of(const lanepipe_resource& resource, const pipe_transfer& transfer, unsigned sample) {
  if (!resource.is_texture()) return resource.data + transfer.box.x;
  const pipe_box box = blocks_of(transfer);
  return resource.image_address(transfer.level, box.z) + sample * resource.sample_stride +
         size_t{transfer.stride} * box.y + size_t{format_block_bytes(resource.format)} * box.x;
}

void* map(pipe_context* pipe, pipe_resource* base, unsigned level, uint32_t usage, const pipe_box& box,
          pipe_transfer** result) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  lanepipe_resource& resource = lanepipe_resource_of(base);
  if (!resource.data) return nullptr;
  if (!(usage & PIPE_MAP_UNSYNCHRONIZED)) {
    const lp_access access = usage & PIPE_MAP_WRITE ? lp_access::write : lp_access::read;
    // Fails rather than waits, and leaves `result` unset.
    if ((usage & PIPE_MAP_DONTBLOCK) && context.scenes.is_busy(resource, access)) return nullptr;
    context.scenes.synchronise(resource, access);
  }

  auto transfer = std::make_unique<lanepipe_transfer>(
      pipe_transfer{ref(base), usage, level, box, resource.row_stride[level], resource.img_stride[level]});
  // With 4 samples, a mapped_sample of 9 becomes 3.
  const unsigned sample = std::min(context.mapped_sample, resource.sample_count() - 1);
  // From the first sample, the others lie in the same memory.
  if (resource.sample_count() > 1 && sample == 0) transfer->sample_stride = resource.sample_stride;
  // stage() replaces the strides set above. It may throw as it allocates, so the unique_ptr keeps
  // the transfer until then.
  uint8_t* address =
      resource.is_sparse() && resource.is_texture() ? stage(*transfer) : address_of(resource, *transfer, sample);
  *result = transfer.release();
  return address;
}

void unmap(pipe_context*, pipe_transfer* base) {
  // Takes back the ownership that map() gave away, so that the transfer and its staging are freed
  // on return.
  const std::unique_ptr<lanepipe_transfer> transfer(static_cast<lanepipe_transfer*>(base));
  if (!transfer->staging.empty() && (transfer->usage & PIPE_MAP_WRITE))
    for_each_staged_block(*transfer,
                          [](void* staged, void* stored, size_t size) { std::memcpy(stored, staged, size); });
}

}  // namespace

void lanepipe_install_transfer_operations(pipe_context& pipe) { default_install_transfer_operations(pipe, map, unmap); }

}  // namespace brelind
