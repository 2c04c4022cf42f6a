/*
 * Puts a screen that draws nothing in front of a real one when BRELIND_NOOP asks for it. Questions
 * about capabilities go on to the wrapped screen, while resources, fences and contexts are made
 * here, with resources laid out in zeroed heap memory. Where only the real driver can answer about
 * a resource, or import one, a resource of the wrapped screen is made for that call and dropped
 * afterwards. The new screen owns the wrapped one and destroys it along with itself.
 */
#include <algorithm>
#include <memory>
#include <new>
#include <string_view>

#include "pipe/auxiliary/vertex_state_cache.h"
#include "pipe/interface/fence.h"
#include "pipe/interface/forwarding.h"
#include "pipe/noop/noop.h"
#include "pipe/noop/noop_objects.h"
#include "util/format/queries.h"
#include "util/numeric/bits.h"
#include "util/os/env_options.h"

namespace brelind {
namespace {

// Queries that the wrapped screen answers, each installed only when it has it.
constexpr std::string_view forwarded_operations[] = {
    "get_shader_param",
    "get_compute_param",
    "is_format_supported",
    "query_memory_info",
    "get_compiler_options",
    "get_disk_shader_cache",
    "query_dmabuf_modifiers",
    "get_driver_uuid",
    "get_device_uuid",
    "get_device_luid",
    "get_device_node_mask",
    "finalize_nir",
    "is_dmabuf_modifier_supported",
    "get_dmabuf_modifier_planes",
    "create_fence_win32",
    "get_sparse_texture_virtual_page_size",
    "set_fence_timeline_value",
    "query_compression_rates",
    "query_compression_modifiers",
};

// Tells the forwarding templates how to get from this screen to the one behind it; the screen
// passed in must be a noop_screen.
struct noop_wrapping {
  static pipe_screen* wrapped(pipe_screen* screen) { return noop_screen_of(screen).wrapped.get(); }
};

// Levels follow each other; within one, layers (or slices) of all samples each.
bool lay_out(noop_resource& resource) {
  const pipe_format format = resource.format;
  // Both 0 and 1 mean a single sample.
  const uint64_t samples = std::max<uint64_t>(resource.nr_samples, 1);
  uint64_t offset = 0;
  for (unsigned level = 0; level <= resource.last_level && level < PIPE_MAX_TEXTURE_LEVELS; ++level) {
    const unsigned width = minify(resource.width0, level), height = minify(resource.height0, level);
    // Slices of a 3D texture shrink with the level, while array layers do not: a depth of 8 gives
    // 8, 4, 2 and 1 slices, but an array of 8 keeps 8 layers at every level.
    const unsigned layers = resource.target == PIPE_TEXTURE_3D ? minify(resource.depth0, level)
                                                               : std::max<unsigned>(resource.array_size, 1);
    noop_resource::level& layout = resource.levels[level];
    layout.offset = offset;
    layout.stride = uint32_t(std::max<size_t>(format_stride(format, width), 1));
    // Example: a 16x16 texture with 4-byte pixels, one sample, one layer and two levels, where
    // format_stride gives 64 and 32 bytes. Level 0 has a layer stride of 64 * 16 = 1024; level 1
    // starts at 1024 and has 32 * 8 = 256, so the size comes to 1280.
    layout.layer_stride = uint64_t(layout.stride) * format_blocks_y(format, std::max(height, 1u)) * samples;
    offset += layout.layer_stride * std::max(layers, 1u);
  }
  // At least one byte, so that `memory` is a real allocation and null can only mean failure.
  resource.size = std::max<uint64_t>(offset, 1);
  // The trailing parentheses zero the memory, so reading before the first write gives zeros.
  resource.memory.reset(new (std::nothrow) std::byte[resource.size]());
  return resource.memory != nullptr;
}

// Copies the description from `templ`, then replaces what belongs to the individual object: the
// count, the screen and the chain. This matters because copy_of_wrapped passes a live resource of
// another screen as the template. The caller gets the only reference, or null when either
// allocation fails.
pipe_resource* make_resource(pipe_screen* screen, const pipe_resource& templ) {
  std::unique_ptr<noop_resource> resource(new (std::nothrow) noop_resource(templ));
  if (!resource) return nullptr;
  resource->reference.reset(1);
  resource->screen = screen;
  resource->next = nullptr;
  if (!lay_out(*resource)) return nullptr;
  return resource.release();
}

// A resource of the wrapped screen for the length of one question.
template <class Ask>
auto with_wrapped_resource(pipe_screen* screen, pipe_resource* resource, Ask ask) {
  pipe_screen* wrapped = noop_screen_of(screen).wrapped.get();
  // The wrapped driver cannot be given a noop_resource, so it gets the description and makes a
  // resource of its own. The answer thus holds for a resource like this one, not for this one's
  // contents. The chain is cut so that only this resource is made.
  pipe_resource templ = *resource;
  templ.next = nullptr;
  const auto made = ref<pipe_resource>::adopt(wrapped->resource_create(wrapped, templ));
  // Without a resource the answer is the zero value of whatever `ask` returns, false for a bool.
  if (!made) return decltype(ask(wrapped, made.get()))();
  return ask(wrapped, made.get());
}

// Takes over the wrapped screen's new resource, which goes once it is copied.
pipe_resource* copy_of_wrapped(pipe_screen* screen, pipe_resource* made) {
  // Adopted before the test, so that the wrapped resource is released on every path. The copy has
  // its description but none of its contents.
  const auto wrapped_resource = ref<pipe_resource>::adopt(made);
  return made ? make_resource(screen, *made) : nullptr;
}

void install_operations(noop_screen& screen) {
  pipe_screen& wrapped = *screen.wrapped;
  for_each_screen_operation([&]<auto Operation, operation_presence>(std::string_view name) {
    // An operation that the wrapped screen lacks is left unset here, so callers see the same gaps
    // as without the no-op screen.
    if (std::ranges::find(forwarded_operations, name) != std::end(forwarded_operations) && wrapped.*Operation)
      screen.*Operation = forwarded_operation<Operation, noop_wrapping>::call;
  });

  // The wrapped screen goes first, while the rest of this one is still whole; the transfer pool
  // follows at the end of the scope.
  screen.destroy = [](pipe_screen* pipe_screen) {
    const std::unique_ptr<noop_screen> screen(&noop_screen_of(pipe_screen));
    screen->wrapped.reset();
  };
  screen.get_name = [](pipe_screen*) { return "NOOP"; };
  screen.get_vendor = [](pipe_screen*) { return "Vorl"; };
  screen.get_device_vendor = [](pipe_screen*) { return "NONE"; };
  screen.get_timestamp = [](pipe_screen*) -> uint64_t { return 0; };
  screen.context_create = noop_context_create;
  screen.resource_create = make_resource;
  screen.resource_destroy = [](pipe_screen*, pipe_resource* resource) {
    std::unique_ptr<noop_resource>(static_cast<noop_resource*>(resource)).reset();
  };
  if (wrapped.resource_from_handle)
    screen.resource_from_handle = [](pipe_screen* screen, const pipe_resource& templ, const winsys_handle& handle,
                                     uint32_t usage) {
      pipe_screen* wrapped = noop_screen_of(screen).wrapped.get();
      // The wrapped driver does the import, so a handle that it rejects is rejected here too.
      return copy_of_wrapped(screen, wrapped->resource_from_handle(wrapped, templ, handle, usage));
    };
  if (wrapped.resource_create_with_modifiers)
    screen.resource_create_with_modifiers = [](pipe_screen* screen, const pipe_resource& templ,
                                               std::span<const uint64_t> modifiers) {
      pipe_screen* wrapped = noop_screen_of(screen).wrapped.get();
      return copy_of_wrapped(screen, wrapped->resource_create_with_modifiers(wrapped, templ, modifiers));
    };
  screen.check_resource_capability = [](pipe_screen*, pipe_resource*, uint32_t) { return true; };
  if (wrapped.resource_get_handle)
    screen.resource_get_handle = [](pipe_screen* screen, pipe_context*, pipe_resource* resource, winsys_handle* handle,
                                    uint32_t usage) {
      // The context is replaced by null, as it belongs to this screen and the wrapped driver could
      // not use it.
      return with_wrapped_resource(screen, resource, [&](pipe_screen* wrapped, pipe_resource* made) {
        return wrapped->resource_get_handle(wrapped, nullptr, made, handle, usage);
      });
    };
  if (wrapped.resource_get_param)
    screen.resource_get_param = [](pipe_screen* screen, pipe_context*, pipe_resource* resource, unsigned, unsigned,
                                   unsigned, pipe_resource_param param, uint32_t usage, uint64_t* value) {
      return with_wrapped_resource(screen, resource, [&](pipe_screen* wrapped, pipe_resource* made) {
        return wrapped->resource_get_param(wrapped, nullptr, made, 0, 0, 0, param, usage, value);
      });
    };
  screen.flush_frontbuffer = [](pipe_screen*, pipe_context*, pipe_resource*, unsigned, unsigned, void*,
                                std::span<const pipe_box>) {};
  screen.fence_reference = [](pipe_screen*, fence_handle** slot, fence_handle* fence) {
    store_driver_fence(slot, ref(static_cast<noop_fence*>(fence)));
  };
  // Succeeds whatever the timeout, since a fence here has no work to wait for.
  screen.fence_finish = [](pipe_screen*, pipe_context*, fence_handle*, uint64_t) { return true; };
  screen.set_max_shader_compiler_threads = [](pipe_screen*, unsigned) {};
  screen.is_parallel_shader_compilation_finished = [](pipe_screen*, shader_handle, gl_shader_stage) { return true; };
  screen.get_driver_pipe_screen = driver_screen_behind<noop_wrapping>;
  // Display lists draw from vertex states where the capability record says so; nothing is drawn from them.
  screen.create_vertex_state = [](pipe_screen* screen, const pipe_vertex_buffer& buffer,
                                  std::span<const pipe_vertex_element> elements, pipe_resource* indexbuf,
                                  uint32_t full_velem_mask) {
    // Initialised only when the allocation succeeded; otherwise the caller gets a null reference.
    auto state = ref<pipe_vertex_state>::adopt(new (std::nothrow) pipe_vertex_state);
    if (state) vertex_state_init(*screen, buffer, elements, indexbuf, full_velem_mask, *state);
    return state;
  };
  screen.vertex_state_destroy = [](pipe_screen*, pipe_vertex_state* state) { delete state; };
}

}  // namespace

// Unless the option is set, the screen passes through untouched and nothing is allocated.
pipe_screen* noop_screen_create(pipe_screen* wrapped) {
  if (!wrapped || !debug_get_bool_option("BRELIND_NOOP", false)) return wrapped;
  std::unique_ptr<noop_screen> screen(new (std::nothrow) noop_screen);
  if (!screen) return nullptr;
  screen->transfer_pool.reset(new (std::nothrow)
                                  slab_parent_pool(TC_TRANSFER_POOL_ITEM_SIZE, TC_TRANSFER_POOL_ITEMS_PER_PAGE));
  if (!screen->transfer_pool) return nullptr;
  // Ownership passes only here, after the last step that can fail, so on a null result the caller
  // still owns `wrapped`. It must also come before install_operations, which looks at the wrapped
  // screen to choose what to offer.
  screen->wrapped.reset(wrapped);
  install_operations(*screen);
  // A copy taken once: later changes to the wrapped screen's record do not show here.
  screen->caps = wrapped->caps;
  screen->transfer_helper = wrapped->transfer_helper;
  return screen.release();
}

}  // namespace brelind
