/*
 * Fills and drops the unpacked tiles that texture sampling reads. A lookup that finds another
 * address in its slot calls load, which converts one tile to floats in the view's format. A view
 * has to be set before anything else is called.
 */
#include "drivers/spanpipe/texture/texel_cache.h"

#include "drivers/spanpipe/resource.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/auxiliary/tile.h"

namespace brelind {

void spanpipe_tex_tile_cache::set_view(const pipe_sampler_view& view) {
  view_ = &view;
  invalidate();
}

void spanpipe_tex_tile_cache::revalidate() {
  if (version_ != spanpipe_resource_of(view_->texture.get()).version) invalidate();
}

void spanpipe_tex_tile_cache::invalidate() {
  version_ = spanpipe_resource_of(view_->texture.get()).version;
  // The default address has level 65535, which no real lookup asks for, so every slot misses next
  // time.
  for (tile& entry : tiles_) entry.address = {};
}

void spanpipe_tex_tile_cache::load(tile& entry, tile_address address) {
  spanpipe_resource& texture = spanpipe_resource_of(view_->texture.get());
  display_target* target = texture.target_on_display.get();
  const auto* memory = target ? static_cast<const std::byte*>(target->map(PIPE_MAP_READ)) : texture.data.get();
  if (!memory) return;
  const pipe_transfer image = {.resource = ref<pipe_resource>(&texture),
                               .box = util_level_box(texture, address.level),
                               .stride = texture.levels[address.level].stride};
  tile_read_rgba(image, memory + texture.offset_of(address.level, 0, 0, address.layer),
                 {address.x * tile_size, address.y * tile_size, tile_size, tile_size}, view_->format, entry.texels);
  // Set only once the texels are read, so that after a failed map the next lookup tries again.
  entry.address = address;
  if (target) target->unmap();
}

}  // namespace brelind
