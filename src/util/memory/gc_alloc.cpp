#include "util/memory/gc_alloc.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "util/containers/intrusive_list.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr size_t slab_size = 32 * 1024;
constexpr size_t bucket_granularity = 32;
constexpr uint8_t bucket_count = 16;
constexpr size_t max_cell_size = bucket_count * bucket_granularity;

// The bucket of an object too large for a slab, whose cell is a tree block.
constexpr uint8_t large_bucket = bucket_count;

constexpr uint8_t flag_in_use = 0x01;
constexpr uint8_t flag_generation = 0x02;
// Never set in `flags`. It marks the byte before an object as holding the length of the alignment padding.
constexpr uint8_t padding_marker = 0x80;

// Starts every cell. The object follows, after any padding; in a free cell the free-list link does.
struct cell_header {
  uint16_t slab_offset;
  uint8_t bucket;
  uint8_t flags;
};

struct in_bucket;
struct with_free_cells;

// The cells follow the record.
struct alignas(tree_alignment) gc_slab : list_node<in_bucket>, list_node<with_free_cells> {
  gc_context* owner = nullptr;
  char* next_unused = first_cell();
  cell_header* free_list = nullptr;
  uint32_t allocated_count = 0;
  uint32_t free_count = 0;

  char* first_cell() { return reinterpret_cast<char*>(this + 1); }
};

// The slabs with free cells are kept in lists by how full they are, class 0 the fullest, so that allocation fills
// nearly full slabs and lets nearly empty ones drain. A slab changes list only when its free count crosses into
// another class, so that allocating and freeing take constant time.
constexpr unsigned fullness_classes = 8;

struct gc_bucket {
  intrusive_list<gc_slab, in_bucket> slabs;
  // Within a class, roughly fewest free cells first.
  intrusive_list<gc_slab, with_free_cells> free_slabs[fullness_classes];
  // Bit c is set when class c has a slab.
  uint32_t occupied_classes = 0;
  uint32_t slabs_with_free_cells = 0;
};

}  // namespace

struct gc_context {
  gc_bucket buckets[bucket_count];
  uint8_t generation = 0;
  // The parent of the large objects, and during a collection that of the unmarked ones. Both are made with the
  // context, so a collection never allocates and cannot fail.
  void* large_objects = nullptr;
  void* rubbish = nullptr;
  uint64_t slab_moves = 0;
};

namespace {

constexpr size_t cell_size(unsigned bucket) { return (bucket + 1) * bucket_granularity; }

cell_header* header_of(const void* object) {
  auto* bytes = static_cast<uint8_t*>(const_cast<void*>(object));
  if (bytes[-1] & padding_marker) bytes -= bytes[-1] & ~padding_marker;
  return reinterpret_cast<cell_header*>(bytes) - 1;
}

gc_slab& slab_of(cell_header* cell) {
  return *reinterpret_cast<gc_slab*>(reinterpret_cast<char*>(cell) - cell->slab_offset);
}

unsigned fullness_class(const gc_slab& slab) {
  return (slab.free_count - 1) * fullness_classes / (slab.allocated_count + slab.free_count);
}

enum class list_end { front, back };

// Puts a slab with free cells on the list of its class.
void link_free_slab(gc_context& ctx, gc_bucket& bucket, gc_slab& slab, list_end end) {
  const unsigned fullness = fullness_class(slab);
  auto& list = bucket.free_slabs[fullness];
  end == list_end::front ? list.push_front(slab) : list.push_back(slab);
  bucket.occupied_classes |= 1u << fullness;
  ++ctx.slab_moves;
}

void unlink_free_slab(gc_bucket& bucket, gc_slab& slab, unsigned fullness) {
  list_remove<with_free_cells>(slab);
  if (bucket.free_slabs[fullness].empty()) bucket.occupied_classes &= ~(1u << fullness);
}

bool add_slab(gc_context& ctx, gc_bucket& bucket, unsigned bucket_index) {
  void* block = tree_alloc_size(&ctx, slab_size);
  if (!block) return false;
  auto* slab = new (block) gc_slab;
  slab->owner = &ctx;
  slab->free_count = uint32_t((slab_size - sizeof(gc_slab)) / cell_size(bucket_index));
  bucket.slabs.push_back(*slab);
  link_free_slab(ctx, bucket, *slab, list_end::back);
  ++bucket.slabs_with_free_cells;
  return true;
}

// Only a slab with free cells, that is with none allocated, is freed.
void free_slab(gc_bucket& bucket, gc_slab& slab) {
  list_remove<in_bucket>(slab);
  unlink_free_slab(bucket, slab, fullness_class(slab));
  --bucket.slabs_with_free_cells;
  tree_free(&slab);
}

cell_header* take_cell(gc_context& ctx, uint8_t bucket_index) {
  gc_bucket& bucket = ctx.buckets[bucket_index];
  if (!bucket.occupied_classes && !add_slab(ctx, bucket, bucket_index)) return nullptr;
  const auto fullness = unsigned(std::countr_zero(bucket.occupied_classes));
  gc_slab& slab = *bucket.free_slabs[fullness].first();

  cell_header* cell = slab.free_list;
  if (cell) {
    slab.free_list = load_unaligned<cell_header*>(cell + 1);
  } else {
    const auto offset = uint16_t(slab.next_unused - reinterpret_cast<char*>(&slab));
    cell = new (slab.next_unused) cell_header{offset, bucket_index, 0};
    slab.next_unused += cell_size(bucket_index);
  }
  ++slab.allocated_count;
  if (--slab.free_count == 0) {
    unlink_free_slab(bucket, slab, fullness);
    --bucket.slabs_with_free_cells;
  } else if (fullness_class(slab) != fullness) {
    // It has more free cells than any other slab of its new class.
    unlink_free_slab(bucket, slab, fullness);
    link_free_slab(ctx, bucket, slab, list_end::back);
  }
  return cell;
}

cell_header* allocate_large_cell(gc_context& ctx, size_t size) {
  void* block = tree_alloc_size(ctx.large_objects, size);
  return block ? new (block) cell_header{0, large_bucket, 0} : nullptr;
}

void gc_free_from_slab(gc_slab& slab, cell_header* cell) {
  gc_context& ctx = *slab.owner;
  gc_bucket& bucket = ctx.buckets[cell->bucket];
  const bool was_full = slab.free_count == 0;
  const unsigned fullness = was_full ? 0 : fullness_class(slab);

  cell->flags &= ~flag_in_use;
  store_unaligned(cell + 1, std::exchange(slab.free_list, cell));
  --slab.allocated_count;
  ++slab.free_count;

  // Either way it has fewer free cells than any other slab of its new class.
  if (was_full) {
    link_free_slab(ctx, bucket, slab, list_end::front);
    ++bucket.slabs_with_free_cells;
  } else if (fullness_class(slab) != fullness) {
    unlink_free_slab(bucket, slab, fullness);
    link_free_slab(ctx, bucket, slab, list_end::front);
  }
}

void sweep_slab(gc_slab& slab, unsigned bucket) {
  const uint8_t unmarked = flag_in_use | (slab.owner->generation ^ flag_generation);
  for (char* at = slab.first_cell(); at != slab.next_unused; at += cell_size(bucket))
    if (auto* cell = reinterpret_cast<cell_header*>(at); cell->flags == unmarked) gc_free_from_slab(slab, cell);
  if (slab.allocated_count == 0) free_slab(slab.owner->buckets[bucket], slab);
}

}  // namespace

gc_context* gc_context_create(const void* parent) {
  tree_ptr<void> block(tree_alloc_size(parent, sizeof(gc_context)));
  if (!block) return nullptr;
  auto* ctx = new (block.get()) gc_context;
  ctx->large_objects = tree_alloc_context(ctx);
  ctx->rubbish = tree_alloc_context(ctx);
  return ctx->large_objects && ctx->rubbish ? static_cast<gc_context*>(block.release()) : nullptr;
}

void* gc_alloc_size(gc_context* ctx, size_t size, size_t alignment) {
  assert(alignment <= tree_alignment);
  if (size > UINT32_MAX) return nullptr;
  const size_t object_offset = std::max(sizeof(cell_header), alignment);
  const size_t total = object_offset + size;
  cell_header* cell = total <= max_cell_size ? take_cell(*ctx, uint8_t((total - 1) / bucket_granularity))
                                             : allocate_large_cell(*ctx, total);
  if (!cell) return nullptr;

  cell->flags = ctx->generation | flag_in_use;
  uint8_t* object = reinterpret_cast<uint8_t*>(cell) + object_offset;
  if (const size_t padding = object_offset - sizeof(cell_header)) object[-1] = uint8_t(padding_marker | padding);
  return object;
}

void* gc_zalloc_size(gc_context* ctx, size_t size, size_t alignment) {
  void* object = gc_alloc_size(ctx, size, alignment);
  return object ? std::memset(object, 0, size) : nullptr;
}

void gc_free(const void* object) {
  if (!object) return;
  cell_header* cell = header_of(object);
  assert(cell->flags & flag_in_use);
  if (cell->bucket == large_bucket) return tree_free(cell);

  gc_slab& slab = slab_of(cell);
  gc_free_from_slab(slab, cell);
  // The last slab with room is kept, or alternating allocation and freeing would make and free one each time.
  gc_bucket& bucket = slab.owner->buckets[cell->bucket];
  if (slab.allocated_count == 0 && bucket.slabs_with_free_cells > 1) free_slab(bucket, slab);
}

uint64_t gc_slab_moves(const gc_context* ctx) { return ctx->slab_moves; }

gc_context* gc_get_context(const void* object) {
  cell_header* cell = header_of(object);
  return cell->bucket == large_bucket ? static_cast<gc_context*>(tree_parent(tree_parent(cell))) : slab_of(cell).owner;
}

void gc_sweep_start(gc_context* ctx) {
  ctx->generation ^= flag_generation;
  std::swap(ctx->large_objects, ctx->rubbish);
}

void gc_mark_live(gc_context* ctx, const void* object) {
  cell_header* cell = header_of(object);
  assert(cell->flags & flag_in_use);
  cell->flags = ctx->generation | flag_in_use;
  if (cell->bucket == large_bucket) tree_steal(ctx->large_objects, cell);
}

void gc_sweep_end(gc_context* ctx) {
  for (unsigned bucket = 0; bucket < bucket_count; ++bucket)
    for (gc_slab& slab : removable(ctx->buckets[bucket].slabs)) sweep_slab(slab, bucket);
  tree_free_children(ctx->rubbish);
}

}  // namespace brelind
