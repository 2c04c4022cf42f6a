/*
 * Makes contexts that accept calls without executing them, yet return objects and mappings that a
 * caller can use. Creation allocates the context, gives it an upload manager, fills its table of
 * operations, counts it on the screen and, on request, puts the threaded context in front. The
 * table is filled in two passes: templates derive a stub from the type of each operation, then
 * hand-written operations replace the stubs whose answer must be a real object, a mapping or a
 * particular value. Mappings point straight into the heap memory of the noop_resource, so data
 * written through one is there for the next.
 */
#include <algorithm>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>

#include "pipe/auxiliary/upload_manager.h"
#include "pipe/interface/fence.h"
#include "pipe/noop/noop_objects.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// Owns the upload manager that the base's two uploader pointers refer to. As a member of the
// derived struct it is destroyed before the pipe_context part, so the operations and the screen
// are still there while it goes.
struct noop_context : pipe_context {
  std::unique_ptr<upload_mgr> uploader;
};

// The optional operations that a no-op context accepts; every required one it accepts too.
constexpr std::string_view accepted_optional_operations[] = {
    "draw_vertex_state",
    "get_query_result_resource",
    "clear_texture",
    "clear_buffer",
    "invalidate_resource",
    "fence_server_sync",
    "buffer_subdata",
    "texture_subdata",
    "set_context_param",
    "set_min_samples",
    "set_inlinable_constants",
    "set_tess_state",
    "set_patch_vertices",
    "set_sample_locations",
    "set_window_rectangles",
    "create_tcs_state",
    "bind_tcs_state",
    "delete_tcs_state",
    "create_tes_state",
    "bind_tes_state",
    "delete_tes_state",
    "create_gs_state",
    "bind_gs_state",
    "delete_gs_state",
    "create_compute_state",
    "bind_compute_state",
    "delete_compute_state",
    "resource_commit",
    "get_device_reset_status",
    "generate_mipmap",
    "create_texture_handle",
    "delete_texture_handle",
    "make_texture_handle_resident",
    "create_image_handle",
    "delete_image_handle",
    "make_image_handle_resident",
    "set_frontend_noop",
    "get_sample_position",
};

// A state object is one byte of its own, so that every handle is distinct.
struct noop_state {
  std::byte unused;
};

template <class>
constexpr bool is_state_handle = false;
template <class Kind>
constexpr bool is_state_handle<state_handle<Kind>> = true;

// Accepts the call and answers with a value that means "done": a state object or shader of its own for an operation
// that makes one. What the call takes over by value, a shader's IR or a binding's reference, goes with the arguments.
template <auto Operation, class Signature = decltype(Operation)>
struct accepting;
// Takes the result and arguments from the type of the table's field, so the stub fits that field
// exactly and follows when an operation's signature changes.
template <auto Operation, class Result, class... Arguments>
struct accepting<Operation, Result (*pipe_context::*)(pipe_context*, Arguments...)> {
  static Result call(pipe_context*, Arguments...) {
    // When the allocation fails the handle is null, which is how an operation that creates reports
    // failure.
    if constexpr (is_state_handle<Result>) {
      return Result::of(new (std::nothrow) noop_state);
    } else if constexpr (std::is_same_v<Result, bool>) {
      // Needs its own branch: the general case below would answer false, which a caller takes as a
      // refusal.
      return true;
    } else if constexpr (!std::is_void_v<Result>) {
      // Zero for a number, null for a pointer. Operations for which that would mean failure are
      // replaced in install_operations.
      return Result{};
    }
  }
};

// The deletion of a state object or shader, which takes its handle alone.
template <auto Operation, class Signature = decltype(Operation)>
struct deleting {
  static constexpr bool applies = false;
};
// Matches by type alone: no result, and one handle besides the context. Binding an object can have
// the very same type, so a match does not prove that the operation deletes; install_operations
// checks the name too.
template <auto Operation, class Handle>
  requires is_state_handle<Handle>
struct deleting<Operation, void (*pipe_context::*)(pipe_context*, Handle)> {
  static constexpr bool applies = true;
  static void call(pipe_context*, Handle handle) {
    // Casts to the record that `accepting` allocated, so both must keep using noop_state. A null
    // handle gives a null pointer, and nothing is freed.
    std::unique_ptr<noop_state>(driver_cast<noop_state>(handle)).reset();
  }
};

// Indexes `levels` unchecked, so the caller checks the level first. The transfer holds a reference
// to the resource, which keeps the mapped memory alive until the unmap.
pipe_transfer* make_transfer(pipe_resource* resource, unsigned level, uint32_t usage, const pipe_box& box) {
  const noop_resource::level& layout = static_cast<noop_resource*>(resource)->levels[level];
  return new (std::nothrow) pipe_transfer{.resource = ref(resource),
                                          .usage = usage,
                                          .level = level,
                                          .box = box,
                                          .stride = layout.stride,
                                          .layer_stride = layout.layer_stride};
}

void* map(pipe_context*, pipe_resource* resource, unsigned level, uint32_t usage, const pipe_box& box,
          pipe_transfer** out) {
  // The first test keeps within the `levels` array, the second within the levels that the resource
  // has. On this path `out` is not written; when the allocation below fails, it is set to null.
  if (level >= PIPE_MAX_TEXTURE_LEVELS || level > resource->last_level) return nullptr;
  pipe_transfer* transfer = make_transfer(resource, level, usage, box);
  if (!(*out = transfer)) return nullptr;
  auto& noop = *static_cast<noop_resource*>(resource);
  const pipe_format format = resource->format;
  // Finds the first byte of the box, counting x and y in blocks. With 4x4 blocks of 8 bytes, a
  // stride of 64 and a box at x = 8, y = 4, z = 0, that is 1 * 64 + 2 * 8 = 80 bytes into the
  // level. The maxima prevent a division by zero, and the products are taken in 64 bits so that
  // large resources do not wrap.
  const uint64_t offset = noop.levels[level].offset + uint64_t(box.z) * transfer->layer_stride +
                          uint64_t(box.y / std::max(format_block_height(format), 1u)) * transfer->stride +
                          uint64_t(box.x / std::max(format_block_width(format), 1u)) * format_block_bytes(format);
  // An origin outside the allocation gets the start of the memory, since null would tell the
  // caller that the mapping failed.
  return offset < noop.size ? noop.memory.get() + offset : noop.memory.get();
}

// Nothing is copied back, because the caller wrote to the resource's own memory. Only the transfer
// and its reference go.
void unmap(pipe_context*, pipe_transfer* mapping) { std::unique_ptr<pipe_transfer>(mapping).reset(); }

// A call that takes over the caller's reference drops it, as a driver that used the object would at last.
template <class T>
void drop_handed(T* object) {
  const auto handed = ref<T>::adopt(object);
}

template <class Record>
void destroy_view(pipe_context*, Record* record) {
  const std::unique_ptr<Record> view(record);
}

// The loop must come first: the assignments after it replace stubs that it installed.
void install_operations(noop_context& context) {
  for_each_context_operation([&]<auto Operation, operation_presence Presence>(std::string_view name) {
    // An optional operation that is not on the list keeps the value it had, so adding one to the
    // interface does not make this context claim it.
    if (Presence == operation_presence::optional &&
        std::ranges::find(accepted_optional_operations, name) == std::end(accepted_optional_operations))
      return;
    // The branch is decided at compile time because `call` exists only where the type matched. The
    // name then separates deletion from binding, which must leave the object alive.
    if constexpr (deleting<Operation>::applies) {
      if (name.starts_with("delete_")) {
        context.*Operation = deleting<Operation>::call;
        return;
      }
    }
    context.*Operation = accepting<Operation>::call;
  });

  context.destroy = [](pipe_context* pipe) {
    const std::unique_ptr<noop_context> context(static_cast<noop_context*>(pipe));
    // Undoes the increment of noop_context_create. The context is freed only at the end of the
    // scope, so its screen can still be read here. Relaxed order is enough for a count that guards
    // no other data.
    pipe->screen->num_contexts.fetch_sub(1, std::memory_order_relaxed);
  };
  // The query is a tc_query with or without the threaded wrapper, as the same operations serve
  // both; destroy_query relies on that type.
  context.create_query = [](pipe_context*, pipe_query_type, unsigned) -> query_object* {
    return new (std::nothrow) tc_query;
  };
  context.destroy_query = [](pipe_context*, query_object* query) {
    std::unique_ptr<tc_query>(static_cast<tc_query*>(query)).reset();
  };
  // Reports a zero result as ready whether or not the caller would wait, so a loop that polls for
  // it ends at once.
  context.get_query_result = [](pipe_context*, query_object*, bool, query_result* result) {
    *result = {};
    return true;
  };

  context.set_vertex_buffers = [](pipe_context*, std::span<const pipe_vertex_buffer>) {};

  context.create_stream_output_target = [](pipe_context* pipe, pipe_resource* buffer, uint32_t offset,
                                           uint32_t size) -> stream_output_target* {
    return new (std::nothrow) stream_output_target{.reference = reference_count(1),
                                                   .buffer = ref(buffer),
                                                   .context = pipe,
                                                   .buffer_offset = offset,
                                                   .buffer_size = size};
  };
  context.stream_output_target_destroy = [](pipe_context*, stream_output_target* target) {
    std::unique_ptr<stream_output_target>(target).reset();
  };
  context.create_sampler_view = [](pipe_context* pipe, pipe_resource* resource,
                                   const pipe_sampler_view& templ) -> pipe_sampler_view* {
    auto* view = new (std::nothrow) pipe_sampler_view(templ);
    if (!view) return nullptr;
    // The copy of the template brought its count along; the new view starts with the one reference
    // that the caller gets.
    view->reference.reset(1);
    view->texture.reset(resource);
    view->context = pipe;
    return view;
  };
  context.sampler_view_destroy = destroy_view<pipe_sampler_view>;
  context.create_surface = [](pipe_context* pipe, pipe_resource* resource, const pipe_surface& templ) -> pipe_surface* {
    return new (std::nothrow) pipe_surface{.reference = reference_count(1),
                                           .format = templ.format,
                                           .texture = ref(resource),
                                           .context = pipe,
                                           .width = uint16_t(resource->width0),
                                           .height = resource->height0,
                                           .nr_samples = templ.nr_samples,
                                           .u = templ.u};
  };
  context.surface_destroy = destroy_view<pipe_surface>;

  // A fence is made only when asked for. It stands for no work, and the screen's fence_finish
  // reports it as finished at once.
  context.flush = [](pipe_context* pipe, fence_handle** fence, uint32_t) {
    if (!fence) return;
    pipe_fence::adopt(pipe->screen, new (std::nothrow) noop_fence).hand_to(fence);
  };
  context.buffer_map = map;
  context.texture_map = map;
  context.buffer_unmap = unmap;
  context.texture_unmap = unmap;
  context.get_device_reset_status = [](pipe_context*) { return PIPE_NO_RESET; };
  // Must not be 0, which OpenGL's bindless textures use for failure. No handle is looked up later,
  // so all textures can share one value.
  context.create_texture_handle = [](pipe_context*, pipe_sampler_view*, const pipe_sampler_state&) -> uint64_t {
    return 1;
  };
  context.create_image_handle = [](pipe_context*, const pipe_image_view&) -> uint64_t { return 2; };
  // A caller reads what this writes.
  context.get_sample_position = util_default_sample_position;
}

tc_wrap_options threaded_options() {
  tc_wrap_options options;
  options.make_fence = [](pipe_context*, tc_batch_token*, fence_handle** slot) {
    store_driver_fence(slot, ref<noop_fence>::adopt(new (std::nothrow) noop_fence));
  };
  // Nothing executes, so no resource is ever in use, and the threaded context need not wait for
  // one.
  options.resource_busy = [](pipe_screen*, pipe_resource*, uint32_t) { return false; };
  return options;
}

}  // namespace

pipe_context* noop_context_create(pipe_screen* screen, void* priv, uint32_t flags) {
  std::unique_ptr<noop_context> owned(new (std::nothrow) noop_context);
  if (!owned) return nullptr;
  owned->screen = screen;
  owned->priv = priv;
  try {
    // Runs before the operations are installed, so the upload manager's constructor must not call
    // them. Running out of memory becomes null, like the other failures here.
    owned->uploader = std::make_unique<upload_mgr>(*owned);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // From here on the context is freed by its own `destroy`, which also lowers the count raised
  // below.
  noop_context* context = owned.release();
  context->stream_uploader = context->const_uploader = context->uploader.get();
  install_operations(*context);
  screen->num_contexts.fetch_add(1, std::memory_order_relaxed);
  if (!(flags & PIPE_CONTEXT_PREFER_THREADED)) return context;

  // Static, so that the address passed on stays valid after this function returns.
  static const tc_wrap_options options = threaded_options();
  tc_context_wrapper* wrapper = nullptr;
  // The transfer pool belongs to the screen, which must therefore outlive its wrapped contexts.
  pipe_context* wrapped = tc_context_wrap(
      context, *noop_screen_of(screen).transfer_pool,
      [](pipe_context*, pipe_resource*, pipe_resource*, unsigned, uint32_t, uint32_t) {}, &options, &wrapper);
  // The result can be null or the bare context; only a real wrapper has a limit to set.
  if (wrapped && wrapped != context) tc_set_mapped_bytes_limit(wrapper, 4);
  return wrapped;
}

}  // namespace brelind
