/*
 * Creates, lays out and destroys textures and buffers. Creation makes a bare record, has lay_out()
 * compute strides, level offsets and total size, and then picks storage from that size: a sparse
 * address range, a window system target, the driver's own zeroed memory, or nothing until memory
 * is bound later. `data` points at the storage whichever way it came, and other members of the
 * record own it, except for user memory, which stays the caller's. Offsets computed here are
 * relative to `data`, so storage can change without a new layout.
 */
#include "drivers/lanepipe/resource/resource.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "drivers/lanepipe/codegen/jit_records.h"
#include "drivers/lanepipe/screen.h"
#include "pipe/auxiliary/state_records.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// A block of pixels may hang over the end of a buffer, and generated code reads whole vectors.
constexpr unsigned buffer_padding = 48, heap_slack = 64;
constexpr unsigned buffer_alignment = 128;
constexpr uint32_t window_system_bindings = PIPE_BIND_DISPLAY_TARGET | PIPE_BIND_SCANOUT | PIPE_BIND_SHARED;

// In blocks.
std::array<unsigned, 3> sparse_tile_size(const pipe_resource& resource) {
  const bool is_planar = resource.target == PIPE_TEXTURE_2D || resource.target == PIPE_TEXTURE_CUBE ||
                         resource.target == PIPE_TEXTURE_RECT || resource.target == PIPE_TEXTURE_2D_ARRAY;
  const unsigned dimensions = resource.target == PIPE_TEXTURE_3D ? 3 : is_planar ? 2 : 1;
  const auto along = [&](unsigned axis) {
    return format_sparse_tile_size(resource.format, dimensions, resource.nr_samples, axis);
  };
  return {along(0), along(1), along(2)};
}

// Serves both as the alignment of the heap address and as the unit to which lay_out() rounds each
// level, so a level's address is as well aligned as the start of the storage. Sparse resources
// need whole tiles or pages because memory is later mapped over parts of them.
uint64_t alignment_of(const lanepipe_resource& resource) {
  if (resource.is_sparse()) return resource.is_texture() ? LP_SPARSE_TILE_BYTES : lanepipe_page_size();
  if (resource.flags & PIPE_RESOURCE_FLAG_MAP_PERSISTENT) return lanepipe_page_size();
  return resource.is_texture() ? PIPE_CACHE_LINE_SIZE : buffer_alignment;
}

// Buffers are already bounded by lay_out(). Textures are checked here and not there, so a sparse
// texture may reserve a range of addresses above the limit.
bool fits_limit(const lanepipe_resource& resource) {
  return !resource.is_texture() || resource.size_required <= LP_MAX_TEXTURE_BYTES;
}

// A tile spans 64 rows, which in a large image lie on as many small pages.
void prefer_huge_pages(uint8_t* data, uint64_t size) {
  constexpr uintptr_t huge_page = 2 << 20;
  // Rounds inwards, so that neighbouring memory is left alone. A block of 6 MiB at address 3 MiB
  // ends at 9 MiB and gets the advice for 4 to 8 MiB. A block without one whole huge page gets
  // none.
  const uintptr_t first = align_up(uintptr_t(data), huge_page), end = align_down(uintptr_t(data + size), huge_page);
  if (first < end) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

// calloc leaves it to the kernel to zero a large block, when its pages are first touched.
bool allocate(lanepipe_resource& resource) {
  if (!fits_limit(resource)) return false;
  if (resource.is_texture() && resource.size_required >= least_image_pages_size) {
    resource.pages = image_pages(resource.size_required + heap_slack);
    resource.data = reinterpret_cast<uint8_t*>(resource.pages.data());
    return bool(resource.pages);
  }
  // Rounding the address up uses less than `alignment` bytes, so the slack behind the end always
  // remains. For a buffer of 1000 bytes, 1000 + 128 + 64 = 1192 are requested; if 112 are skipped
  // to reach a multiple of 128, 80 are left behind the end. `heap_block` keeps the original
  // pointer, as free() accepts no other.
  const uint64_t alignment = alignment_of(resource);
  resource.heap_block.reset(std::calloc(resource.size_required + alignment + heap_slack, 1));
  if (!resource.heap_block) return false;
  resource.data = reinterpret_cast<uint8_t*>(align_up(uintptr_t(resource.heap_block.get()), alignment));
  if (resource.is_texture()) prefer_huge_pages(resource.data, resource.size_required);
  return true;
}

bool reserve_sparse(lanepipe_resource& resource) {
  // This claims addresses without committing memory. Reads give zero until bind_backing maps
  // something else over parts of the range.
  void* address =
      mmap(nullptr, resource.size_required, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (address == MAP_FAILED) return false;
  resource.data = static_cast<uint8_t*>(address);
  // One bit stands for a tile of 64 KiB, so a word covers 2 MiB and a texture of 5 MiB takes three
  // words. They start at zero: no tile is resident.
  if (resource.is_texture())
    resource.residency.resize(div_round_up(resource.size_required, LP_SPARSE_TILE_BYTES * bits_in<uint32_t>));
  return true;
}

// A window's front buffer starts as what the window shows. It stays mapped for reading only, so that it is shown
// only when presented.
bool make_display_target(lanepipe_resource& resource, soft_winsys& winsys, const void* front_drawable) {
  resource.display =
      winsys.create_target(resource.format, align_up(std::max(resource.width0, 1u), LP_BLOCK_SIZE),
                           std::max<unsigned>(resource.height0, 1), PIPE_CACHE_LINE_SIZE, front_drawable);
  // This replaces the strides that lay_out() computed with those of the window system's image.
  return resource.map_display_target(front_drawable ? PIPE_MAP_READ : PIPE_MAP_READ_WRITE);
}

enum class storage { own, bound_later };

// The order of the cases matters. Sparse comes first, and a shown image gets a display target even
// if its memory is bound later; bind_backing then swaps that target for one around the bound
// memory. On failure the unique_ptr destroys the record, whose `data` is still null.
lanepipe_resource* create(pipe_screen* screen, const pipe_resource& templ, storage kind,
                          const void* front_drawable = nullptr) {
  auto resource = lanepipe_resource::make(*screen, templ);
  if (!resource) return nullptr;
  resource->backable = kind == storage::bound_later;
  if (!resource->lay_out()) return nullptr;
  // A display target is one plain image.
  const bool is_shown = (templ.bind & window_system_bindings) && resource->is_texture() && templ.last_level == 0 &&
                        util_level_box(templ, 0).depth == 1 && resource->sample_count() == 1;
  const bool has_storage = resource->is_sparse() ? reserve_sparse(*resource)
                           : is_shown
                               ? make_display_target(*resource, lanepipe_screen_of(screen).winsys, front_drawable)
                               : resource->backable || allocate(*resource);
  return has_storage ? resource.release() : nullptr;
}

pipe_resource* from_user_memory(pipe_screen* screen, const pipe_resource& templ, void* memory) {
  auto resource = lanepipe_resource::make(*screen, templ);
  if (!resource || resource->is_sparse() || !resource->lay_out()) return nullptr;
  // No owning member is set, so the destructor leaves this memory alone and the caller has to keep
  // it alive for as long as the resource exists.
  resource->data = static_cast<uint8_t*>(memory);
  return resource.release();
}

}  // namespace

// The template's reference count, screen and chain are copied along with the rest, but they
// describe another object and are set anew.
lanepipe_resource::lanepipe_resource(pipe_screen& owner, const pipe_resource& templ) : tc_resource(templ) {
  reference.reset();
  screen = &owner;
  next = nullptr;
}

std::unique_ptr<lanepipe_resource> lanepipe_resource::make(pipe_screen& screen, const pipe_resource& templ) {
  return std::unique_ptr<lanepipe_resource>(new (std::nothrow) lanepipe_resource(screen, templ));
}

// For a sparse resource the one munmap also removes whatever was bound into the range. Other
// storage is released by its members; `display` is declared last and so goes before the shared
// memory it may wrap.
lanepipe_resource::~lanepipe_resource() {
  if (!data) return;
  if (display)
    display->unmap();
  else if (is_sparse())
    munmap(data, size_required);
}

bool lanepipe_resource::lay_out() {
  if (!is_texture()) {
    if (width0 > PIPE_MAX_BUFFER_SIZE) return false;
    row_stride[0] = width0;
    // The padding is part of the size but not of `width0`: a buffer of 100 bytes needs 148, or 100
    // if the flag forbids the extra.
    size_required = uint64_t{width0} + (flags & PIPE_RESOURCE_FLAG_NO_OVERALLOCATION ? 0 : buffer_padding);
    if (is_sparse()) size_required = align_up(size_required, lanepipe_page_size());
    return true;
  }

  if (last_level >= LP_MAX_TEXTURE_LEVELS || util_texture_is_empty(*this)) return false;
  const bool is_compressed = format_is_block_compressed(format);
  const bool is_1d = target == PIPE_TEXTURE_1D || target == PIPE_TEXTURE_1D_ARRAY;
  // For a texture that is not sparse the granule is 1 and the roundings below change nothing. For
  // a sparse one they make each level whole tiles in every direction, which sparse_texel_offset
  // relies on.
  const std::array<unsigned, 3> granule = is_sparse() ? sparse_tile_size(*this) : std::array{1u, 1u, 1u};
  uint64_t total = 0;
  for (unsigned level = 0; level <= last_level; ++level) {
    const pipe_box box = util_level_box(*this, level);
    // If a block of pixels is 4 wide, a width of 5 is laid out as 8. Compressed formats skip this,
    // since their own blocks are counted below, and so does the height of 1D textures, which have
    // one row.
    const unsigned width = align_up<unsigned>(box.width, is_compressed ? 1 : LP_BLOCK_SIZE);
    const unsigned height = align_up<unsigned>(box.height, is_compressed || is_1d ? 1 : LP_BLOCK_SIZE);
    const uint64_t row = uint64_t{round_up(format_blocks_x(format, width), granule[0])} * format_block_bytes(format);
    // The row is computed in 64 bits and checked before it goes into the 32-bit `row_stride`; the
    // limit of 2^31 itself still fits.
    if (row > LP_MAX_TEXTURE_BYTES) return false;
    row_stride[level] = align_up(row, is_compressed ? 1 : PIPE_CACHE_LINE_SIZE);
    img_stride[level] = uint64_t{round_up(format_blocks_y(format, height), granule[1])} * row_stride[level];
    // A level starts where the one before ended after rounding. Sparse levels of 4, 1 and 1 tiles
    // start at 0, 262144 and 327680.
    mip_offsets[level] = total;
    total += align_up(img_stride[level] * round_up<unsigned>(box.depth, granule[2]), alignment_of(*this));
  }
  // One chain of levels is the distance between samples, so sample 2 of 4 starts at twice this
  // stride and the whole takes four times as much.
  sample_stride = total;
  size_required = total * sample_count();
  return true;
}

// For images whose stride is decided elsewhere, by a display target or an imported handle. Just
// level 0 is described, so callers must not use it for a chain of levels.
void lanepipe_resource::lay_out_single_image(uint32_t stride) {
  row_stride[0] = stride;
  size_required = sample_stride = img_stride[0] =
      format_2d_size(format, stride, align_up<unsigned>(height0, LP_BLOCK_SIZE));
}

bool lanepipe_resource::map_display_target(uint32_t flags) {
  if (!display) return false;
  lay_out_single_image(display->stride());
  // If mapping fails `data` becomes null, which also tells the destructor that there is nothing to
  // unmap.
  data = static_cast<uint8_t*>(display->map(flags));
  return data != nullptr;
}

// Tiles follow each other along x, then y, then z, and blocks do the same inside a tile. With
// tiles of 128 by 128 blocks of 4 bytes and a level 512 blocks wide, x = 130 and y = 200 fall into
// tile 1 + 1 * 4 = 5, at block 2 + 128 * 72 = 9218, so the offset within the level is 5 * 65536 +
// 36872 = 364552.
uint64_t lanepipe_resource::sparse_texel_offset(unsigned level, unsigned x, unsigned y, unsigned z_or_layer) const {
  const auto [width, height, depth] = sparse_tile_size(*this);
  // In a 3D texture the number is a depth inside the tiles and `layer` becomes 0; otherwise it
  // selects a layer and `z` is 0.
  const unsigned z = target == PIPE_TEXTURE_3D ? z_or_layer : 0, layer = z_or_layer - z;
  const uint64_t across = div_round_up(format_blocks_x(format, minify(width0, level)), width);
  const uint64_t down = div_round_up(format_blocks_y(format, minify(height0, level)), height);
  const uint64_t tile = x / width + (z / depth * down + y / height) * across;
  const uint64_t block = x % width + width * (y % height + height * (z % depth));
  return mip_offsets[level] + layer * img_stride[level] + tile * LP_SPARSE_TILE_BYTES +
         block * format_block_bytes(format);
}

std::span<uint8_t> lanepipe_buffer_range(pipe_resource* buffer, uint32_t offset, uint32_t size) {
  // The test of `offset` comes first so that the subtraction below cannot wrap. With a width of
  // 100 and an offset of 40, the default size is cut to 60 bytes; the padding is not included.
  if (!buffer || offset >= buffer->width0 || !lanepipe_resource_of(buffer).data) return {};
  return {lanepipe_resource_of(buffer).data + offset, std::min(size, buffer->width0 - offset)};
}

void lanepipe_install_resource_operations(pipe_screen& screen) {
  screen.resource_create = [](pipe_screen* screen, const pipe_resource& templ) -> pipe_resource* {
    return create(screen, templ, storage::own);
  };
  screen.resource_create_front = [](pipe_screen* screen, const pipe_resource& templ,
                                    const void* front_drawable) -> pipe_resource* {
    return create(screen, templ, storage::own, front_drawable);
  };
  screen.resource_create_with_modifiers = [](pipe_screen* screen, const pipe_resource& templ,
                                             std::span<const uint64_t> modifiers) -> pipe_resource* {
    // Storage is always linear, so a list without that modifier, an empty one included, yields no
    // resource.
    return std::ranges::count(modifiers, PIPE_MODIFIER_LINEAR) ? create(screen, templ, storage::own) : nullptr;
  };
  screen.resource_create_unbacked = [](pipe_screen* screen, const pipe_resource& templ,
                                       uint64_t* size) -> pipe_resource* {
    lanepipe_resource* resource = create(screen, templ, storage::bound_later);
    // The caller learns how much memory to provide before it binds any.
    if (resource) *size = resource->size_required;
    return resource;
  };
  screen.resource_from_user_memory = from_user_memory;
  screen.can_create_resource = [](pipe_screen* screen, const pipe_resource& templ) {
    // The trial record runs the same layout as real creation but gets no storage, so destroying it
    // releases nothing. Unlike creation, this holds sparse textures to the size limit too.
    lanepipe_resource trial(*screen, templ);
    return trial.lay_out() && trial.size_required <= LP_MAX_TEXTURE_BYTES;
  };
  screen.resource_destroy = [](pipe_screen*, pipe_resource* resource) {
    std::unique_ptr<lanepipe_resource>(&lanepipe_resource_of(resource)).reset();
  };
}

}  // namespace brelind
