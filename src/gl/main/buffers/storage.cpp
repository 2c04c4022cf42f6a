/*
 * Gives buffer objects their memory in the driver, and moves data into and out of it. A new store
 * goes through replace_store, which drops the old resource, marks the driver state that may still
 * point at it, records the new parameters and then calls a lambda that makes the resource;
 * buffer_data_store first tries to keep a store with identical parameters. Mappings are kept in
 * slots on the buffer together with the driver context that made them, and a transfer is flushed
 * or ended only from that same context.
 */
#include "gl/main/buffers/storage.h"

#include <cstring>

#include "gl/records/context/context.h"
#include "gl/state_tracker/context.h"
#include "pipe/interface/context.h"
#include "pipe/interface/frontend_options.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// The driver interface counts offsets into memory in 32 bits.
constexpr int64_t max_memory_offset = UINT32_MAX;

// How many references to its resource the owner context buys at a time.
constexpr int32_t resource_reference_batch = 100'000'000;

// An unlisted target, 0 included, gives no bind flags, so a store can be made without knowing
// where it will be bound.
uint32_t buffer_target_to_bind_flags(GLenum target) {
  switch (target) {
    case GL_ARRAY_BUFFER: return PIPE_BIND_VERTEX_BUFFER;
    case GL_ELEMENT_ARRAY_BUFFER: return PIPE_BIND_INDEX_BUFFER;
    case GL_UNIFORM_BUFFER: return PIPE_BIND_CONSTANT_BUFFER;
    case GL_PIXEL_PACK_BUFFER:
    case GL_PIXEL_UNPACK_BUFFER: return PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW;
    case GL_TEXTURE_BUFFER: return PIPE_BIND_SAMPLER_VIEW;
    case GL_TRANSFORM_FEEDBACK_BUFFER: return PIPE_BIND_STREAM_OUTPUT;
    case GL_SHADER_STORAGE_BUFFER:
    case GL_ATOMIC_COUNTER_BUFFER: return PIPE_BIND_SHADER_BUFFER;
    case GL_DRAW_INDIRECT_BUFFER:
    case GL_PARAMETER_BUFFER_ARB: return PIPE_BIND_COMMAND_ARGS_BUFFER;
    case GL_QUERY_BUFFER: return PIPE_BIND_QUERY_BUFFER;
    default: return 0;
  }
}

// An immutable store is judged by its flags alone, with GL_MAP_READ_BIT ahead of
// GL_CLIENT_STORAGE_BIT. For a mutable one the target comes before the usage: a pixel pack buffer
// with GL_STATIC_DRAW is staging, while GL_STATIC_DRAW on other targets falls to the default.
pipe_resource_usage usage_hint(const gl_buffer_object& buffer, GLenum target) {
  if (buffer.immutable) {
    if (buffer.storage_flags & GL_MAP_READ_BIT) return PIPE_USAGE_STAGING;
    return buffer.storage_flags & GL_CLIENT_STORAGE_BIT ? PIPE_USAGE_STREAM : PIPE_USAGE_DEFAULT;
  }
  if (target == GL_PIXEL_PACK_BUFFER || target == GL_PIXEL_UNPACK_BUFFER) return PIPE_USAGE_STAGING;
  switch (buffer.usage) {
    case GL_STREAM_READ:
    case GL_STATIC_READ:
    case GL_DYNAMIC_READ: return PIPE_USAGE_STAGING;
    case GL_DYNAMIC_DRAW:
    case GL_DYNAMIC_COPY: return PIPE_USAGE_DYNAMIC;
    case GL_STREAM_DRAW:
    case GL_STREAM_COPY: return PIPE_USAGE_STREAM;
    default: return PIPE_USAGE_DEFAULT;
  }
}

// Describes the buffer as a row of one-byte texels, so that width0 counts bytes. The size is
// narrowed to 32 bits here, which is why replace_store tests it first. Size, usage and storage
// flags are read from the buffer and must already be the new ones.
pipe_resource resource_template(const gl_buffer_object& buffer, GLenum target) {
  pipe_resource templ{};
  templ.target = PIPE_BUFFER;
  templ.format = PIPE_FORMAT_R8_UNORM;
  templ.width0 = uint32_t(buffer.size);
  templ.height0 = templ.depth0 = templ.array_size = 1;
  templ.usage = usage_hint(buffer, target);
  templ.bind = buffer_target_to_bind_flags(target);
  if (buffer.storage_flags & VERTEX_STATE_STORAGE_BIT) templ.bind |= PIPE_BIND_VERTEX_STATE;
  if (buffer.storage_flags & GL_MAP_PERSISTENT_BIT) templ.flags |= PIPE_RESOURCE_FLAG_MAP_PERSISTENT;
  if (buffer.storage_flags & GL_MAP_COHERENT_BIT) templ.flags |= PIPE_RESOURCE_FLAG_MAP_COHERENT;
  if (buffer.storage_flags & GL_SPARSE_STORAGE_BIT_ARB) templ.flags |= PIPE_RESOURCE_FLAG_SPARSE;
  return templ;
}

// The driver may have the old resource bound wherever the buffer has ever been.
void mark_bindings_dirty(gl_context& ctx, const gl_buffer_object& buffer) {
  // The history tells the kinds of binding but not the slots, so whole groups of states are
  // marked.
  const uint32_t uses = buffer.usage_history;
  if (uses & USAGE_VERTEX_BUFFER) ctx.new_driver_state |= DIRTY_VERTEX_ARRAYS;
  if (uses & USAGE_UNIFORM_BUFFER) ctx.new_driver_state |= DIRTY_UBOS.all();
  if (uses & USAGE_SHADER_STORAGE_BUFFER) ctx.new_driver_state |= DIRTY_SSBOS.all();
  if (uses & USAGE_TEXTURE_BUFFER) ctx.new_driver_state |= DIRTY_SAMPLER_VIEWS.all() | DIRTY_IMAGES.all();
  if (uses & USAGE_ATOMIC_COUNTER_BUFFER) ctx.new_driver_state |= ctx.dirty_on.atomic_buffers;
}

// `create` makes the resource from its template, and hands over its reference.
template <class Create>
bool replace_store(gl_context& ctx, gl_buffer_object& buffer, GLenum target, GLsizeiptr size, GLenum usage,
                   GLbitfield storage_flags, Create create) {
  // There is no way back after this: the old store is gone and the fields are overwritten whether
  // or not a new resource can be made.
  release_buffer_resource(buffer);
  mark_bindings_dirty(ctx, buffer);
  buffer.usage = usage;
  buffer.storage_flags = storage_flags;
  buffer.size = size;
  // An empty store needs no resource and counts as success. Writing, reading and mapping test for
  // the null resource that is left.
  if (size == 0) return true;
  // A size over the limit skips the creation and ends like a failed one, with size 0 and false.
  // That relies on release_buffer_resource having left the resource null.
  if (size <= PIPE_MAX_BUFFER_SIZE)
    buffer.resource = prepaid_ref(create(resource_template(buffer, target)), resource_reference_batch);
  if (buffer.resource)
    buffer.resource_ref_ctx = &ctx;
  else
    buffer.size = 0;
  return bool(buffer.resource);
}

// The range must lie within the resource. Drivers without buffer_subdata get a map, a copy and an
// unmap; if that map returns null, nothing is written and the caller is not told.
void write_resource(pipe_context* pipe, pipe_resource* resource, uint32_t usage, uint32_t offset, uint32_t size,
                    const void* data) {
  if (pipe->buffer_subdata) [[likely]]
    return pipe->buffer_subdata(pipe, resource, usage, offset, size, data);
  pipe_transfer* transfer;
  // Callers may pass no more than PIPE_MAP_NONE or a hint, so the write bit is added here.
  if (void* map = pipe->buffer_map(pipe, resource, 0, usage | PIPE_MAP_WRITE, box_1d(offset, size), &transfer)) {
    std::memcpy(map, data, size);
    pipe->buffer_unmap(pipe, transfer);
  }
}

// Telling the driver that the old contents are not needed lets it swap the memory and not wait.
bool reuse_store(gl_context& ctx, gl_buffer_object& buffer, const void* data) {
  // True means that the present store stays and has received `data`, if there was any. False sends
  // buffer_data_store on to make a new one.
  const bool shared = buffer.usage_history & USAGE_SHARED_EXTERNALLY;
  if (data) {
    // A discard may put other memory behind the resource. That would strand a pointer the
    // application holds, so a mapped buffer is written in place, and it would cut the tie to
    // another API, so a shared one gets an ordinary write.
    const uint32_t usage = buffer.is_mapped() ? PIPE_MAP_DIRECTLY
                           : shared           ? PIPE_MAP_NONE
                                              : PIPE_MAP_DISCARD_WHOLE_RESOURCE;
    write_resource(ctx.pipe, buffer.resource.get(), usage, 0, buffer.size, data);
    return true;
  }
  // Without data the contents become undefined, so the old ones may simply stay.
  if (buffer.is_mapped() || shared) return true;
  // A fresh resource does the same job where the driver cannot invalidate one.
  if (!ctx.screen->caps.invalidate_buffer) return false;
  ctx.pipe->invalidate_resource(ctx.pipe, buffer.resource.get());
  return true;
}

}  // namespace

// A buffer refilled with the same size, usage and flags keeps its resource; a difference in one of
// them replaces it. After a failure or a size of 0 there is no resource, so the next call always
// takes the long way.
bool buffer_data_store(gl_context& ctx, GLenum target, GLsizeiptr size, const void* data, GLenum usage,
                       GLbitfield storage_flags, gl_buffer_object& buffer) {
  pipe_screen* screen = ctx.screen;
  buffer.mark_contents_changed();
  // The application's own memory becomes the store here. Equal sizes and flags would say nothing
  // about the address, so reuse is not tried.
  if (target == GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD)
    return replace_store(ctx, buffer, target, size, usage, storage_flags, [&](const pipe_resource& templ) {
      return ref<pipe_resource>::adopt(screen->resource_from_user_memory(screen, templ, const_cast<void*>(data)));
    });

  // The target is not compared, since it is only a hint: a store made for one target is kept when
  // refilled through another.
  if (buffer.resource && buffer.size == size && buffer.usage == usage && buffer.storage_flags == storage_flags &&
      reuse_store(ctx, buffer, data))
    return true;
  return replace_store(ctx, buffer, target, size, usage, storage_flags, [&](const pipe_resource& templ) {
    // Held while it is written, which may run out of memory.
    auto resource = ref<pipe_resource>::adopt(screen->resource_create(screen, templ));
    // The buffer does not have this resource yet, as replace_store assigns it when the lambda
    // returns. Nothing can be using it, so no discard flag is needed.
    if (resource && data) write_resource(ctx.pipe, resource.get(), PIPE_MAP_WRITE, 0, size, data);
    return resource;
  });
}

// Uses a range of imported memory as the store, with fixed usage and flags. Nothing is written,
// and reuse is not tried, since the same size could come from other memory.
bool buffer_store_in_memory_object(gl_context& ctx, GLenum target, GLsizeiptr size, pipe_memory_object& memory,
                                   GLuint64 offset, gl_buffer_object& buffer) {
  // The other API writes to the memory unseen.
  buffer.usage_history |= USAGE_NO_MINMAX_CACHE;
  return replace_store(
      ctx, buffer, target, size, GL_DYNAMIC_DRAW, GL_DYNAMIC_STORAGE_BIT,
      [&](const pipe_resource& templ) -> ref<pipe_resource> {
        // An offset of 0x100000000 is one past the limit and would wrap to 0 in 32 bits. Null
        // takes the failure path of replace_store.
        if (offset > max_memory_offset) return nullptr;
        return ref<pipe_resource>::adopt(ctx.screen->resource_from_memobj(ctx.screen, templ, &memory, offset));
      });
}

void buffer_subdata_driver(gl_context& ctx, GLintptr offset, GLsizeiptr size, const void* data,
                           gl_buffer_object& buffer) {
  if (size == 0 || !data || !buffer.resource) return;
  buffer.mark_contents_changed();
  // PIPE_MAP_DIRECTLY keeps the memory where the application's pointer expects it.
  write_resource(ctx.pipe, buffer.resource.get(), buffer.is_mapped() ? PIPE_MAP_DIRECTLY : PIPE_MAP_NONE, offset, size,
                 data);
}

// The map is not marked unsynchronized, so it waits for pending writes by the GPU. `data` stays
// untouched if there is no store or the map fails.
void get_buffer_subdata_driver(gl_context& ctx, GLintptr offset, GLsizeiptr size, void* data,
                               const gl_buffer_object& buffer) {
  if (size == 0 || !buffer.resource) return;
  pipe_context* pipe = ctx.pipe;
  pipe_transfer* transfer;
  if (const void* map =
          pipe->buffer_map(pipe, buffer.resource.get(), 0, PIPE_MAP_READ, box_1d(offset, size), &transfer)) {
    std::memcpy(data, map, size);
    pipe->buffer_unmap(pipe, transfer);
  }
}

// No test for missing stores is made here: unless the size is 0, both buffers must have one.
void copy_buffer_subdata_driver(gl_context& ctx, const gl_buffer_object& source, gl_buffer_object& destination,
                                GLintptr read_offset, GLintptr write_offset, GLsizeiptr size) {
  if (size == 0) return;
  destination.mark_contents_changed();
  ctx.pipe->resource_copy_region(ctx.pipe, destination.resource.get(), 0, write_offset, 0, 0, source.resource.get(), 0,
                                 box_1d(read_offset, size));
}

// Access bits that are neither in the table nor invalidate bits are dropped without notice.
uint32_t access_flags_to_driver(GLbitfield access, bool whole_range) {
  constexpr std::pair<GLbitfield, pipe_map_flags> counterparts[] = {
      {GL_MAP_READ_BIT, PIPE_MAP_READ},
      {GL_MAP_WRITE_BIT, PIPE_MAP_WRITE},
      {GL_MAP_FLUSH_EXPLICIT_BIT, PIPE_MAP_FLUSH_EXPLICIT},
      {GL_MAP_UNSYNCHRONIZED_BIT, PIPE_MAP_UNSYNCHRONIZED},
      {GL_MAP_PERSISTENT_BIT, PIPE_MAP_PERSISTENT},
      {GL_MAP_COHERENT_BIT, PIPE_MAP_COHERENT},
      {MAP_NO_WAIT_BIT, PIPE_MAP_DONTBLOCK},
      {MAP_THREAD_SAFE_BIT, PIPE_MAP_THREAD_SAFE},
      {MAP_ONCE_BIT, PIPE_MAP_ONCE},
  };
  uint32_t flags = 0;
  for (const auto& [gl_bit, driver_flag] : counterparts)
    if (access & gl_bit) flags |= driver_flag;
  // Invalidating the buffer outranks invalidating the range. A range that covers the store is
  // widened to the whole: for a size of 4096, offset 0 and length 4096 discard the resource, but
  // length 4095 discards only the range.
  if (access & GL_MAP_INVALIDATE_BUFFER_BIT) return flags | PIPE_MAP_DISCARD_WHOLE_RESOURCE;
  if (access & GL_MAP_INVALIDATE_RANGE_BIT)
    return flags | (whole_range ? PIPE_MAP_DISCARD_WHOLE_RESOURCE : PIPE_MAP_DISCARD_RANGE);
  return flags;
}

// The slot is overwritten without a look at what it held, so it must be free. A failed map stores
// an empty record, which unmap_buffer_driver passes over.
void* map_buffer_range_driver(gl_context& ctx, GLintptr offset, GLsizeiptr length, GLbitfield access,
                              gl_buffer_object& buffer, buffer_map_slot slot) {
  if (!buffer.resource) return nullptr;
  if (access & GL_MAP_WRITE_BIT) buffer.mark_contents_changed();
  uint32_t flags = access_flags_to_driver(access, offset == 0 && length == buffer.size);
  // The ignore_map_unsynchronized option acts only on maps that discard, where the driver has
  // another way not to wait. force_gl_map_buffer_synchronized needs no discard.
  const bool discards = flags & (PIPE_MAP_DISCARD_RANGE | PIPE_MAP_DISCARD_WHOLE_RESOURCE);
  // A map from another thread cannot wait for the context's work.
  if (flags & PIPE_MAP_UNSYNCHRONIZED && !(flags & PIPE_MAP_THREAD_SAFE) &&
      (ctx.consts.force_gl_map_buffer_synchronized || (discards && ctx.st->options->ignore_map_unsynchronized)))
    flags &= ~PIPE_MAP_UNSYNCHRONIZED;

  pipe_transfer* transfer = nullptr;
  void* pointer = ctx.pipe->buffer_map(ctx.pipe, buffer.resource.get(), 0, flags, box_1d(offset, length), &transfer);
  buffer.mappings[slot] =
      pointer ? buffer_mapping{access, pointer, offset, length, transfer, ctx.pipe} : buffer_mapping{};
  return pointer;
}

void flush_mapped_range_driver(gl_context& ctx, GLintptr offset, GLsizeiptr length, gl_buffer_object& buffer,
                               buffer_map_slot slot) {
  const buffer_mapping& mapping = buffer.mappings[slot];
  if (length == 0 || mapping.pipe != ctx.pipe) return;
  // The driver counts from the start of the transfer's box, which need not be where the mapping
  // starts. For a mapping at 256 and a flush at 16, a box at 256 gives 16, and a box at 192 gives
  // 80.
  ctx.pipe->transfer_flush_region(ctx.pipe, mapping.transfer,
                                  box_1d(mapping.offset + offset - mapping.transfer->box.x, length));
}

void unmap_buffer_driver(gl_context& ctx, gl_buffer_object& buffer, buffer_map_slot slot) {
  // The record is emptied first, so the slot is free even when the transfer belongs to another
  // context and is not ended here.
  const buffer_mapping mapping = std::exchange(buffer.mappings[slot], {});
  if (!mapping.transfer) return;
  // Index ranges may have been cached since it was mapped.
  if (mapping.access & GL_MAP_WRITE_BIT) buffer.mark_contents_changed();
  // Another context's transfer cannot be ended here, while that context may be using its driver context on its own
  // thread; the transfer goes with that driver context.
  if (mapping.pipe == ctx.pipe) ctx.pipe->buffer_unmap(ctx.pipe, mapping.transfer);
}

void unmap_all_buffer_mappings(gl_context& ctx, gl_buffer_object& buffer) {
  // Mappings that other contexts made are theirs to end: the buffer lives on while they have it bound.
  for (buffer_map_slot slot : {MAP_USER, MAP_INTERNAL, MAP_GL_THREAD})
    if (buffer.is_mapped(slot) && buffer.mappings[slot].pipe == ctx.pipe) unmap_buffer_driver(ctx, buffer, slot);
}

}  // namespace brelind
