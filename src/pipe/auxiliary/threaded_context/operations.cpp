// The wrapper's operations other than draws and transfers: installed from the operation table, with the entries
// that do more than copy their arguments written here.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "pipe/auxiliary/threaded_context/operation_table.h"
#include "pipe/auxiliary/threaded_context/records.h"
#include "pipe/interface/fence.h"
#include "util/format/queries.h"
#include "util/threads/thread_scheduler.h"

namespace brelind {
namespace {

// Carries state, query, clear, copy and fence operations from the application thread to the driver
// thread. An entry writes a record into the current batch, taking references to what the driver
// will need, and updates the wrapper's view of bound buffers, valid ranges and render passes. The
// matching tc_replay function later hands the record to the driver, gives up what it held and
// returns its length in slots. Operations that need an answer drain the driver thread first or
// call the driver directly. tc_install_operations ties this together, filling the wrapper's
// function pointers from the table and clearing those the driver lacks.
template <auto Operation, bool Synchronise,
          class Arguments = typename tc_operation_signature<decltype(Operation)>::arguments>
struct tc_forward;
// Unpacks the argument tuple, so that call has exactly the parameters of the operation and its
// address can be stored in the wrapper's member.
template <auto Operation, bool Synchronise, class... Arguments>
struct tc_forward<Operation, Synchronise, std::tuple<Arguments...>> {
  static tc_operation_result<Operation> call(pipe_context* pipe, Arguments... arguments) {
    tc_context_wrapper& tc = tc_wrapper_of(pipe);
    // With Synchronise the recorded calls are finished before the driver is entered from this
    // thread. Without it the driver may be running a batch on its own thread at the same moment,
    // so a forward row needs a driver function that allows this.
    if constexpr (Synchronise) tc_wait_and_drain(tc);
    // The driver receives its own context, not the wrapper. The cast forwards each argument as it
    // was declared: references stay references, and values are moved on.
    return (tc.driver->*Operation)(tc.driver, static_cast<Arguments&&>(arguments)...);
  }
};

// The recorder of an operation's plain record, as a constant function pointer. Hand-written
// entries call it with the operation's usual arguments and add their own bookkeeping around it.
template <auto Operation>
constexpr auto tc_record = &tc_plain_call_for<Operation>::write;

// The operations that the wrapper offers whatever the driver has.
template <auto Operation>
constexpr bool tc_always_offered =
    tc_same_operation<Operation, &pipe_context::destroy>() || tc_same_operation<Operation, &pipe_context::callback>() ||
    tc_same_operation<Operation, &pipe_context::set_context_param>() ||
    tc_same_operation<Operation, &pipe_context::take_out_of_memory>();

// Queries.

struct tc_query_record {
  // The header has to stay the first member in each record type, because the replays turn the
  // header's address into the record's.
  tc_call_header header;
  uint32_t end;  // of end_query: which end of the query this is
  // Holds no reference. The pointer stays good because destruction is recorded too and is
  // therefore replayed after the ends recorded before it.
  tc_query* query;
};

// create_query is forwarded, so the object comes from the driver. The cast holds only if the
// driver builds its queries on tc_query.
tc_query* tc_query_of(query_object* query) { return static_cast<tc_query*>(query); }

// Takes a query off the list headed by tc.unflushed_queries. The replays change that list on the
// driver thread, so any other thread may call this only after a drain.
void tc_unlink_query(tc_context_wrapper& tc, tc_query& query) {
  // A query without a predecessor is either the head or not on the list at all. The test against
  // the head separates the two, so an unlisted query leaves the list as it was.
  if (query.prev)
    query.prev->next = query.next;
  else if (tc.unflushed_queries == &query)
    tc.unflushed_queries = query.next;
  if (query.next) query.next->prev = query.prev;
  // tc_replay_end_query takes null links to mean that the query is off the list, so they must not
  // be left pointing at old neighbours.
  query.prev = query.next = nullptr;
}

bool tc_begin_query(pipe_context* pipe, query_object* query) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  // Counted when the call is recorded, not when it is replayed, so the number describes the
  // application's position in the stream and stays on this thread.
  ++tc.active_queries;
  return tc_record<&pipe_context::begin_query>(pipe, query);
}

bool tc_end_query(pipe_context* pipe, query_object* query) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  tc_query& threaded = *tc_query_of(query);
  tc_query_record& record = tc.add<tc_query_record>(tc_call::end_query);
  // Numbers the ends of one query. If ends_recorded was 2, this record carries 3, and
  // tc_get_query_result can skip the wait once ends_flushed is 3 as well. A flush that covered
  // just the second end leaves 2 there and does not pass for the latest one.
  record.end = ++threaded.ends_recorded;
  record.query = &threaded;
  // Some queries, such as timestamps, are ended without having begun; the test keeps the unsigned
  // count from wrapping below zero.
  if (tc.active_queries) --tc.active_queries;
  tc.query_ended = true;
  // The driver has not seen the call yet, so this reports that it was recorded. The driver's own
  // result is not passed back.
  return true;
}

// Destruction waits its turn in the batch, since earlier records may still name the query. The
// unlinking is left to the replay for the same reason, and because the list is changed there.
void tc_destroy_query(pipe_context* pipe, query_object* query) {
  tc_query_record& record = tc_wrapper_of(pipe).add<tc_query_record>(tc_call::destroy_query);
  record.query = tc_query_of(query);
}

// Reads the result directly when the latest end has been flushed, and drains the driver thread
// first when it has not. Even with wait false an unflushed query costs that drain; wait itself is
// just passed to the driver.
bool tc_get_query_result(pipe_context* pipe, query_object* query, bool wait, query_result* result) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  tc_query& threaded = *tc_query_of(query);
  // With three ends recorded and two flushed, the third may still sit in a batch, so the values
  // differ and the thread must wait. When they are equal, the driver is called while its thread
  // may be busy with later work.
  const bool flushed = threaded.ends_flushed.load(std::memory_order_acquire) == threaded.ends_recorded;
  if (!flushed) tc_wait_and_drain(tc);
  const bool success = tc.driver->get_query_result(tc.driver, query, wait, result);
  // After the drain the driver thread is idle, and the query's list belongs to this thread for now.
  if (success && !flushed) {
    // A result that is already available needs no later flush, so the query leaves the list.
    // Without success it stays there.
    tc_unlink_query(tc, threaded);
    // The drain has replayed the recorded ends, so ends_replayed now matches the latest one, and
    // asking again takes the short path. Relaxed order is enough because the driver thread is
    // idle.
    threaded.ends_flushed.store(threaded.ends_replayed, std::memory_order_relaxed);
  }
  return success;
}

void tc_get_query_result_resource(pipe_context* pipe, query_object* query, uint32_t flags,
                                  pipe_query_value_type result_type, int index, pipe_resource* resource,
                                  uint32_t offset) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  // The driver will write into the buffer, so its contents change without passing through this
  // thread. The entries here that let the driver write a buffer make this call for the same
  // reason.
  tc_buffer_disable_cpu_storage(resource);
  tc.mark_buffer(resource);
  tc_record<&pipe_context::get_query_result_resource>(pipe, query, flags, result_type, index, resource, offset);
}

// Shader and state bindings.

template <auto Operation, bool tc_context_wrapper::* Used>
void tc_bind_stage(pipe_context* pipe, tc_operation_argument<Operation, 0> state) {
  // Set for a null state too, and not cleared here: the flag says that the stage has been bound at
  // some time, not that it is bound now. The member pointer lets three stages share this function.
  tc_wrapper_of(pipe).*Used = true;
  tc_record<Operation>(pipe, state);
}

// Besides the record, the render-pass tracking needs to know the fragment shader as the
// application sets it, ahead of the replay. Keep the record before the tracking call, as tc_clear
// and tc_set_framebuffer_state do.
void tc_bind_fs_state(pipe_context* pipe, tc_operation_argument<&pipe_context::bind_fs_state, 0> state) {
  tc_record<&pipe_context::bind_fs_state>(pipe, state);
  tc_pass_bind_fs(tc_wrapper_of(pipe), state);
}

// Depth and stencil state bears on what a pass does with its depth buffer, so the tracking is told
// here, at recording time and after the record.
void tc_bind_depth_stencil_alpha_state(pipe_context* pipe,
                                       tc_operation_argument<&pipe_context::bind_depth_stencil_alpha_state, 0> state) {
  tc_record<&pipe_context::bind_depth_stencil_alpha_state>(pipe, state);
  tc_pass_bind_depth_stencil_alpha(tc_wrapper_of(pipe), state);
}

void tc_bind_sampler_states(pipe_context* pipe, gl_shader_stage shader, unsigned start,
                            tc_operation_argument<&pipe_context::bind_sampler_states, 2> states) {
  // An empty range changes nothing, so it takes no room in the batch and the driver sees no call
  // with a count of zero.
  if (!states.empty()) tc_record<&pipe_context::bind_sampler_states>(pipe, shader, start, states);
}

void tc_set_viewport_states(pipe_context* pipe, unsigned start, std::span<const pipe_viewport_state> states) {
  if (!states.empty()) tc_record<&pipe_context::set_viewport_states>(pipe, start, states);
}

// Buffer bindings.

// The unbinding form is the head alone, one slot.
struct tc_constant_buffer_head {
  tc_call_header header;
  uint8_t stage;
  uint8_t index;
  // Says which of the two sizes the record has. The replay must read it before it touches anything
  // past the head.
  bool is_null;
};
// Keeps the promise that an unbinding costs a single slot, should the head grow.
static_assert(sizeof(tc_constant_buffer_head) <= TC_SLOT_BYTES);

struct tc_constant_buffer_record {
  // Starts with the same head as the unbinding form, so the replay can read is_null before it
  // knows which form it has.
  tc_constant_buffer_head head;
  uint32_t buffer_offset, buffer_size;
  ref<pipe_resource> buffer;  // handed to the driver, which takes the reference over
};

void tc_set_constant_buffer(pipe_context* pipe, gl_shader_stage shader, unsigned index,
                            pipe_constant_buffer constant_buffer) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  // The id of the buffer in this binding point, with 0 for none. It follows the application's
  // calls and so runs ahead of what the driver has bound.
  uint32_t& binding = tc.bindings.const_buffers[shader][index];
  // Neither a resource nor user memory means unbinding. The short record is written, and the id is
  // cleared so that the old buffer no longer counts as bound.
  if (!constant_buffer.buffer && !constant_buffer.user_buffer) {
    tc_constant_buffer_head& record = tc.add<tc_constant_buffer_head>(tc_call::set_constant_buffer);
    record.stage = uint8_t(shader), record.index = uint8_t(index), record.is_null = true;
    binding = 0;
    return;
  }

  uint32_t offset = constant_buffer.buffer_offset;
  ref<pipe_resource> buffer;
  // User memory belongs to the caller and may change once this returns, while the replay comes
  // later. Its bytes are copied into an upload buffer now, and the offset becomes that of the
  // copy; the caller's buffer_offset is not used.
  if (constant_buffer.user_buffer) {
    upload_piece piece =
        tc.const_uploader->upload(constant_buffer.user_buffer, constant_buffer.buffer_size, tc.const_buffer_alignment);
    tc.const_uploader->unmap();
    offset = piece.offset;
    buffer = std::move(piece.buffer);
  } else {
    buffer = std::move(constant_buffer.buffer);
  }
  // The id is read before the buffer is moved into the record, which leaves the local reference
  // empty. A null buffer gives 0, the same value as an empty binding.
  binding = buffer ? tc_state(buffer.get()).buffer_id_unique : 0;
  tc.mark_buffer(binding);

  tc_constant_buffer_record& record = tc.add<tc_constant_buffer_record>(tc_call::set_constant_buffer);
  record.head.stage = uint8_t(shader), record.head.index = uint8_t(index), record.head.is_null = false;
  record.buffer_offset = offset, record.buffer_size = constant_buffer.buffer_size;
  record.buffer = std::move(buffer);
}

// Followed by the views, buffers or images.
struct tc_shader_bindings_record {
  tc_call_header header;
  uint8_t stage;
  uint8_t start;
  // Stage, start and the two counts are single bytes, so none of them may exceed 255.
  uint8_t count;
  uint8_t unbind_trailing;
  // Bit i stands for element i of this record, not for binding point i. For views and images it
  // stays 0.
  uint32_t writable_bitmask;  // of shader buffers
  uint32_t unused;
};

// Writes the common part of the three kinds of shader binding and copies the elements behind it.
// The element type picks the copy: types that hold references are copy-constructed, bare pointers
// to counted objects become references, and plain data is copied as bytes.
template <class Element>
tc_shader_bindings_record& tc_add_shader_bindings(tc_context_wrapper& tc, tc_call call, gl_shader_stage shader,
                                                  unsigned start, std::span<const Element> elements,
                                                  unsigned unbind_trailing) {
  // The elements lie in the same record, so the size covers both. tc_slots_of turns the bytes into
  // whole slots.
  auto& record =
      tc.add<tc_shader_bindings_record>(call, tc_slots_of(sizeof(tc_shader_bindings_record) + elements.size_bytes()));
  record.stage = uint8_t(shader), record.start = uint8_t(start), record.count = uint8_t(elements.size());
  record.unbind_trailing = uint8_t(unbind_trailing);
  record.writable_bitmask = 0;
  if constexpr (!std::is_trivially_copyable_v<Element>) {
    // The copies reference what the records hold until the driver has seen them.
    Element* to = tc_trailing_elements<Element>(record);
    // The space behind the record is raw memory. Assigning there would first release whatever the
    // bytes happened to look like, so the copies are constructed in place.
    for (const Element& element : elements) std::construct_at(to++, element);
  } else if constexpr (std::is_pointer_v<Element> && pipe_counted<std::remove_pointer_t<Element>>) {
    // The record references the objects until the driver has seen them.
    using held = ref<std::remove_pointer_t<Element>>;
    // The slots were counted with sizeof(Element), and the replay reads the same bytes back as
    // references, so both must have one size.
    static_assert(sizeof(held) == sizeof(Element));
    held* to = tc_trailing_elements<held>(record);
    for (Element object : elements) std::construct_at(to++, object);
  } else if (!elements.empty()) {
    // Reached just for a non-empty span, since an empty one may have a null data pointer, which
    // memcpy does not accept.
    std::memcpy(tc_trailing_elements<Element>(record), elements.data(), elements.size_bytes());
  }
  return record;
}

void tc_set_sampler_views(pipe_context* pipe, gl_shader_stage shader, unsigned start,
                          std::span<pipe_sampler_view* const> views, unsigned unbind_trailing) {
  // With nothing to bind and nothing to unbind there is no record. A call that just unbinds
  // trailing slots still goes through.
  if (views.empty() && !unbind_trailing) return;
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  tc_add_shader_bindings<pipe_sampler_view*>(tc, tc_call::set_sampler_views, shader, start, views, unbind_trailing);
  // Mirrors the buffer ids behind the stage's views. With start 2, three views and unbind_trailing
  // 2, entries 2 to 4 get the new ids and entries 5 and 6 become 0.
  uint32_t* table = tc.bindings.sampler_buffers[shader];
  for (unsigned i = 0; i < views.size(); ++i) {
    pipe_sampler_view* view = views[i];
    uint32_t id = 0;
    if (view && view->texture) {
      // Buffers are tracked by id in the table, while textures are tracked on the resource itself
      // and leave 0 in their entry. That 0 also replaces the id of a buffer bound there before.
      if (view->target == PIPE_BUFFER)
        id = tc_state(view->texture.get()).buffer_id_unique;
      else
        tc.set_resource_batch_usage(view->texture.get());
    }
    table[start + i] = id;
    tc.mark_buffer(id);
  }
  for (unsigned i = 0; i < unbind_trailing; ++i) table[start + views.size() + i] = 0;
  // Set on any change, even one that just unbinds, and not reset here. It means that the table may
  // hold something, not that it does.
  tc.sampler_buffers_bound[shader] = true;
}

void tc_set_shader_images(pipe_context* pipe, gl_shader_stage shader, unsigned start,
                          std::span<const pipe_image_view> images, unsigned unbind_trailing) {
  if (images.empty() && !unbind_trailing) return;
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  tc_add_shader_bindings<pipe_image_view>(tc, tc_call::set_shader_images, shader, start, images, unbind_trailing);

  // The ids mirror the image slots in the same way as for sampler views. A second table, the
  // writable mask, is kept in step below.
  uint32_t* table = tc.bindings.image_buffers[shader];
  uint64_t writable = 0;
  for (unsigned i = 0; i < images.size(); ++i) {
    const pipe_image_view& image = images[i];
    uint32_t id = 0;
    if (pipe_resource* resource = image.resource.get()) {
      if (resource->target == PIPE_BUFFER) {
        id = tc_state(resource).buffer_id_unique;
        if (image.access & PIPE_IMAGE_ACCESS_WRITE) {
          tc_buffer_disable_cpu_storage(resource);
          // The shader may write anywhere in the view, so the whole view counts as valid from now
          // on. An offset of 256 and a size of 1024 add the range from 256 up to 1280.
          tc_buffer_range_add(resource, tc_state(resource).valid_range, image.u.buf.offset,
                              image.u.buf.offset + image.u.buf.size);
          // Counted by binding point rather than by position in the span: image 1 of a call with
          // start 2 sets bit 3. Only buffers get a bit; a writable texture does not.
          writable |= uint64_t{1} << (start + i);
        }
      } else {
        tc.set_resource_batch_usage(resource);
      }
    }
    table[start + i] = id;
    tc.mark_buffer(id);
  }
  for (unsigned i = 0; i < unbind_trailing; ++i) table[start + images.size() + i] = 0;
  const unsigned replaced = unsigned(images.size());
  // Covers the points that this call fills. With start 2 and three images it is 7 << 2, bits 2 to
  // 4. A shift by 64 is undefined, so a full set gets all ones directly.
  const uint64_t replaced_mask = replaced >= 64 ? ~uint64_t{0} : ((uint64_t{1} << replaced) - 1) << start;
  uint64_t& mask = tc.bindings.image_buffers_writeable_mask[shader];
  // Old bits of the filled points are dropped before the new ones go in; otherwise a read-only
  // image would inherit the mark of a writable one it replaced.
  mask = (mask & ~replaced_mask) | writable;
  tc.images_bound[shader] = true;
}

void tc_set_shader_buffers(pipe_context* pipe, gl_shader_stage shader, unsigned start,
                           std::span<const pipe_shader_buffer> buffers, unsigned unbind_trailing,
                           uint32_t writable_bitmask) {
  if (buffers.empty() && !unbind_trailing) return;
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  auto& record = tc_add_shader_bindings<pipe_shader_buffer>(tc, tc_call::set_shader_buffers, shader, start, buffers,
                                                            unbind_trailing);
  // Overwrites the 0 that tc_add_shader_bindings stored, since this is the one binding call of the
  // three with a mask to pass on.
  record.writable_bitmask = writable_bitmask;

  uint32_t* table = tc.bindings.shader_buffers[shader];
  for (unsigned i = 0; i < buffers.size(); ++i) {
    const pipe_shader_buffer& buffer = buffers[i];
    uint32_t id = 0;
    if (buffer.buffer) {
      id = tc_state(buffer.buffer.get()).buffer_id_unique;
      // The mask counts from the first buffer of the call, so the test uses i and not start + i.
      // Buffers that are just read keep their valid range and their CPU storage.
      if (writable_bitmask & (1u << i)) {
        tc_buffer_disable_cpu_storage(buffer.buffer.get());
        tc_buffer_range_add(buffer.buffer.get(), tc_state(buffer.buffer.get()).valid_range, buffer.buffer_offset,
                            buffer.buffer_offset + buffer.buffer_size);
      }
    }
    table[start + i] = id;
    tc.mark_buffer(id);
  }
  for (unsigned i = 0; i < unbind_trailing; ++i) table[start + buffers.size() + i] = 0;
  const unsigned replaced = unsigned(buffers.size());
  // The same form as for images, with 32 as the width at which the shift would be undefined.
  const uint32_t replaced_mask = replaced >= 32 ? ~0u : ((1u << replaced) - 1) << start;
  uint32_t& mask = tc.bindings.shader_buffers_writeable_mask[shader];
  // Shifting turns positions in the call into binding points, and the final mask drops bits beyond
  // the span. With start 4, two buffers and a mask of binary 10, bits 4 and 5 are cleared and bit
  // 5 is set.
  mask = (mask & ~replaced_mask) | ((writable_bitmask << start) & replaced_mask);
  tc.shader_buffers_bound[shader] = true;
}

// Replaces the whole set of vertex buffers, counted from slot 0, so there is neither a start nor a
// trailing count. An empty span is recorded as well, because it unbinds them all.
void tc_set_vertex_buffers(pipe_context* pipe, std::span<const pipe_vertex_buffer> buffers) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  auto& record = tc.add<tc_vertex_buffers>(tc_call::set_vertex_buffers,
                                           tc_slots_of(sizeof(tc_vertex_buffers) + buffers.size_bytes()));
  record.count = uint32_t(buffers.size());
  // Copy construction into raw record memory gives the record its own references, which the replay
  // destroys after the driver call.
  std::uninitialized_copy(buffers.begin(), buffers.end(), tc_trailing_elements<pipe_vertex_buffer>(record));
  // Built afresh on each call: one user buffer in the new set is enough to raise it, and a set
  // without any lowers it again.
  tc.user_vertex_buffers_bound = false;
  for (unsigned i = 0; i < buffers.size(); ++i) {
    const pipe_vertex_buffer& buffer = buffers[i];
    tc.user_vertex_buffers_bound |= buffer.is_user_buffer;
    // The flag is tested first because a user buffer has no resource to read an id from. User
    // buffers and empty slots both get 0.
    const uint32_t id =
        buffer.is_user_buffer || !buffer.buffer.resource ? 0 : tc_state(buffer.buffer.resource.get()).buffer_id_unique;
    tc.bindings.vertex_buffers[i] = id;
    tc.mark_buffer(id);
  }
  // Entries of the id table beyond this count keep their old values, so the count has to limit any
  // reading of the table.
  tc.bound_vertex_buffers = uint8_t(buffers.size());
}

struct tc_stream_output_record {
  tc_call_header header;
  uint8_t count;
  vorl_prim output_prim;
  // Sized for the maximum, so the record has a fixed length. Places beyond count hold null.
  std::array<ref<stream_output_target>, PIPE_MAX_SO_BUFFERS> targets;
  uint32_t offsets[PIPE_MAX_SO_BUFFERS];
};

void tc_set_stream_output_targets(pipe_context* pipe, std::span<stream_output_target* const> targets,
                                  std::span<const uint32_t> offsets, vorl_prim output_prim) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  auto& record = tc.add<tc_stream_output_record>(tc_call::set_stream_output_targets);
  record.count = uint8_t(targets.size());
  record.output_prim = output_prim;
  // Runs over the full number of slots, not just the given targets, so that the ids of targets
  // from an earlier call are cleared and no record field is left unset.
  for (unsigned i = 0; i < PIPE_MAX_SO_BUFFERS; ++i) {
    stream_output_target* target = i < targets.size() ? targets[i] : nullptr;
    record.targets[i].reset(target);
    // Fewer offsets than targets are accepted; the missing ones are recorded as 0.
    record.offsets[i] = i < offsets.size() ? offsets[i] : 0;
    uint32_t id = 0;
    if (target) {
      // Stream output writes to the buffer. The valid range needs no change here, since
      // tc_create_stream_output_target has already added the target's range.
      tc_buffer_disable_cpu_storage(target->buffer.get());
      id = tc_state(target->buffer.get()).buffer_id_unique;
    }
    tc.bindings.streamout_buffers[i] = id;
    tc.mark_buffer(id);
  }
  // Raised by any call that passes targets, and left as it is by one that unbinds them all.
  if (!targets.empty()) tc.streamout_bound = true;
}

stream_output_target* tc_create_stream_output_target(pipe_context* pipe, pipe_resource* buffer, uint32_t buffer_offset,
                                                     uint32_t buffer_size) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  // The whole range counts as written from the moment the target exists, so binding it later need
  // not add it. An offset of 64 and a size of 256 add the range from 64 up to 320.
  tc_buffer_range_add(buffer, tc_state(buffer).valid_range, buffer_offset, buffer_offset + buffer_size);
  stream_output_target* target = tc.driver->create_stream_output_target(tc.driver, buffer, buffer_offset, buffer_size);
  // The driver has filled in its own context. Pointing the object at the wrapper makes whoever
  // reaches a context through it come back here, instead of entering the driver past the recorded
  // calls.
  if (target) target->context = pipe;
  return target;
}

// Calls the driver at once, without a drain, so the driver must be able to create views while its
// thread replays. The view is then given the wrapper as its context; a failed creation is returned
// as null.
pipe_sampler_view* tc_create_sampler_view(pipe_context* pipe, pipe_resource* resource, const pipe_sampler_view& templ) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  pipe_sampler_view* view = tc.driver->create_sampler_view(tc.driver, resource, templ);
  if (view) view->context = pipe;
  return view;
}

pipe_surface* tc_create_surface(pipe_context* pipe, pipe_resource* resource, const pipe_surface& templ) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  pipe_surface* surface = tc.driver->create_surface(tc.driver, resource, templ);
  // The same change of context as for sampler views and stream output targets, skipped when the
  // driver returned no surface.
  if (surface) surface->context = pipe;
  return surface;
}

// The framebuffer.

struct tc_framebuffer_record {
  tc_call_header header;
  pipe_framebuffer_state state;
};
// Each framebuffer change of a batch may open a render pass, besides the batch's first and the one after a wait.
static_assert(TC_MAX_RECORD_SLOTS / tc_slots_of(sizeof(tc_framebuffer_record)) + 2 <= TC_MAX_PASSES_PER_BATCH);

// Records the state, then moves the wrapper's own references from the old attachments to the new
// ones and tells the pass tracking. The old ones are released before the new ones are held, so a
// resource present in both ends up marked as always in use; the other order would take that mark
// away again.
void tc_set_framebuffer_state(pipe_context* pipe, const pipe_framebuffer_state& state) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  auto& record = tc.add<tc_framebuffer_record>(tc_call::set_framebuffer_state);
  record.state = state;

  // Kept until the render-pass tracking has compared it with the new one.
  const ref<pipe_resource> old_zs = tc.fb_resources[PIPE_MAX_COLOR_BUFS];
  // An attachment is marked as always in use while bound. On leaving it goes back to ordinary
  // batch usage, which has to happen before the reset drops the pointer.
  const auto release = [&](ref<pipe_resource>& slot) {
    tc.set_resource_batch_usage_after_use(slot.get());
    slot.reset();
  };
  // bound_cbufs still has the count of the old framebuffer here; it must not be updated before
  // this loop.
  for (unsigned i = 0; i < tc.bound_cbufs; ++i) release(tc.fb_resources[i]);
  release(tc.fb_resources[PIPE_MAX_COLOR_BUFS]);
  release(tc.fb_resolve);

  const auto hold = [&](ref<pipe_resource>& slot, pipe_resource* resource) {
    slot.reset(resource);
    if (resource) tc.set_resource_always_in_use(*resource);
  };
  // Colour slots may be empty, in which case a null is held and nothing is marked.
  for (unsigned i = 0; i < state.nr_cbufs; ++i)
    hold(tc.fb_resources[i], state.cbufs[i] ? state.cbufs[i]->texture.get() : nullptr);
  // The depth buffer has the place after the last possible colour buffer, so its index does not
  // depend on nr_cbufs.
  hold(tc.fb_resources[PIPE_MAX_COLOR_BUFS], state.zsbuf ? state.zsbuf->texture.get() : nullptr);
  hold(tc.fb_resolve, state.resolve.get());
  tc.bound_cbufs = state.nr_cbufs;

  // Compares the resources and not the surfaces, so a new surface on the same depth texture does
  // not count as a change. old_zs still holds a reference, so the old address cannot have been
  // reused for a new resource.
  tc_pass_framebuffer(tc, old_zs != tc.fb_resources[PIPE_MAX_COLOR_BUFS]);
}

// Clears and copies.

struct tc_clear_record {
  tc_call_header header;
  bool has_scissor;
  uint8_t unused;
  // Narrower than the argument of tc_clear, so buffer bits from 16 upwards do not reach the
  // driver.
  uint16_t buffers;
  pipe_scissor_state scissor;
  color_union color;
  double depth;
  uint32_t stencil;
};

void tc_clear(pipe_context* pipe, uint32_t buffers, const pipe_scissor_state* scissor, const color_union& color,
              double depth, unsigned stencil) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  auto& record = tc.add<tc_clear_record>(tc_call::clear);
  record.has_scissor = scissor != nullptr;
  record.buffers = uint16_t(buffers);
  // The scissor is copied because the caller's pointer need not outlive the call. has_scissor
  // keeps the difference between no scissor and an empty one.
  record.scissor = scissor ? *scissor : pipe_scissor_state{};
  record.color = color;
  record.depth = depth;
  record.stencil = stencil;
  // The tracking must know about the scissor, because a clear limited by one leaves the rest of
  // the attachment as it was.
  tc_pass_clear(tc, buffers, scissor != nullptr);
}

// The texel and the clear value are at most four 32-bit channels.
inline constexpr unsigned tc_max_clear_value_size = 16;

// Owns a reference to the texture and a copy of the texel, so the caller may drop both as soon as
// tc_clear_texture returns.
struct tc_clear_texture_record {
  tc_call_header header;
  uint32_t level;
  pipe_box box;
  uint8_t data[tc_max_clear_value_size];
  ref<pipe_resource> resource;
};

void tc_clear_texture(pipe_context* pipe, pipe_resource* resource, unsigned level, const pipe_box& box,
                      const void* data) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  auto& record = tc.add<tc_clear_texture_record>(tc_call::clear_texture);
  record.level = level;
  record.box = box;
  // The number of bytes read from data follows from the format: a texel of 8 bytes copies 8. The
  // upper limit keeps the copy within the record's array, and the lower one keeps it from being
  // empty.
  const unsigned size = std::clamp(format_block_bytes(resource->format), 1u, tc_max_clear_value_size);
  std::memcpy(record.data, data, size);
  record.resource.reset(resource);
  tc.set_resource_batch_usage(resource);
}

struct tc_clear_buffer_record {
  tc_call_header header;
  uint8_t value_size;
  uint32_t offset;
  uint32_t size;
  uint8_t value[tc_max_clear_value_size];
  ref<pipe_resource> resource;
};

void tc_clear_buffer(pipe_context* pipe, pipe_resource* resource, uint32_t offset, uint32_t size,
                     const void* clear_value, unsigned clear_value_size) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  tc_buffer_disable_cpu_storage(resource);
  auto& record = tc.add<tc_clear_buffer_record>(tc_call::clear_buffer);
  // Limited before it is narrowed to a byte and before the copy uses it, so the value fits the
  // array. The replay passes on this size: 12 stays 12, while anything above 16 becomes 16.
  record.value_size = uint8_t(std::min(clear_value_size, tc_max_clear_value_size));
  record.offset = offset;
  record.size = size;
  std::memcpy(record.value, clear_value, record.value_size);
  record.resource.reset(resource);
  tc.mark_buffer(resource);
  // The clear defines the contents of its range. With offset 128 and size 64, the bytes from 128
  // up to 192 count as valid.
  tc_buffer_range_add(resource, tc_state(resource).valid_range, offset, offset + size);
}

void tc_resource_copy_region(pipe_context* pipe, pipe_resource* dst, unsigned dst_level, unsigned dstx, unsigned dsty,
                             unsigned dstz, pipe_resource* src, unsigned src_level, const pipe_box& src_box) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  if (dst->target == PIPE_BUFFER) tc_buffer_disable_cpu_storage(dst);
  tc_record<&pipe_context::resource_copy_region>(pipe, dst, dst_level, dstx, dsty, dstz, src, src_level, src_box);
  tc.set_resource_batch_usage(dst);
  tc.set_resource_batch_usage(src);
  // For buffers the x coordinates count bytes, so dstx 256 and a width of 100 make the range from
  // 256 up to 356 valid. The source is taken to be a buffer whenever the destination is one.
  if (dst->target == PIPE_BUFFER) {
    tc.mark_buffer(dst);
    tc.mark_buffer(src);
    tc_buffer_range_add(dst, tc_state(dst).valid_range, dstx, dstx + src_box.width);
  }
}

void tc_blit(pipe_context* pipe, const pipe_blit_info& info) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  // Asked before anything is recorded. If the tracking accounts for the blit as the resolve of the
  // current pass, no record is written and the driver gets no separate blit.
  if (tc_pass_blit_is_resolve_only(tc, info)) return;
  tc_record<&pipe_context::blit>(pipe, info);
  tc.set_resource_batch_usage(info.dst.resource.get());
  tc.set_resource_batch_usage(info.src.resource.get());
}

bool tc_generate_mipmap(pipe_context* pipe, pipe_resource* resource, pipe_format format, unsigned base_level,
                        unsigned last_level, unsigned first_layer, unsigned last_layer) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  const uint32_t bind = format_is_depth_or_stencil(format) ? PIPE_BIND_DEPTH_STENCIL : PIPE_BIND_RENDER_TARGET;
  // The caller needs to know at once whether the driver can do this, and a recorded call cannot
  // answer. The screen is asked here instead, with the binding that fits the format, and false
  // comes back with nothing recorded.
  if (!tc.screen->is_format_supported(tc.screen, format, resource->target, resource->nr_samples,
                                      resource->nr_storage_samples, bind))
    return false;
  tc.set_resource_batch_usage(resource);
  return tc_record<&pipe_context::generate_mipmap>(pipe, resource, format, base_level, last_level, first_layer,
                                                   last_layer);
}

bool tc_resource_commit(pipe_context* pipe, pipe_resource* resource, unsigned level, const pipe_box& box, bool commit) {
  tc_wrapper_of(pipe).set_resource_batch_usage(resource);
  // The value returned comes from the recorder, before the driver has run the commit, so it cannot
  // tell whether the driver succeeded.
  return tc_record<&pipe_context::resource_commit>(pipe, resource, level, box, commit);
}

void tc_flush_resource(pipe_context* pipe, pipe_resource* resource) {
  tc_wrapper_of(pipe).set_resource_batch_usage(resource);
  tc_record<&pipe_context::flush_resource>(pipe, resource);
}

void tc_invalidate_resource(pipe_context* pipe, pipe_resource* resource) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  // Buffers take another path altogether, in tc_invalidate_buffer; neither the plain record nor
  // the pass tracking below is used for them.
  if (resource->target == PIPE_BUFFER) {
    tc_invalidate_buffer(tc, resource);
    return;
  }
  tc.set_resource_batch_usage(resource);
  tc_record<&pipe_context::invalidate_resource>(pipe, resource);
  // The resource may be an attachment of the current pass, whose contents then need not be kept,
  // so the tracking hears of it.
  tc_pass_invalidate(tc, resource);
}

void tc_launch_grid(pipe_context* pipe, const pipe_grid_info& info) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  tc_record<&pipe_context::launch_grid>(pipe, info);
  tc.mark_buffer(info.indirect.get());
  // While the flag is up, a dispatch adds the buffers bound for compute to the batch in one go.
  // Lowering it spares later dispatches the same work until it is raised again. Bindings made in
  // between mark their buffers themselves.
  if (tc.add_all_compute_bindings) {
    tc_add_stage_bindings(tc, VORL_SHADER_COMPUTE);
    tc.add_all_compute_bindings = false;
  }
}

// Fences and the rest.

struct tc_fence_record {
  tc_call_header header;
  // Pairs the handle with the screen that manages it, and is held by the record until the replay
  // has passed it to the driver.
  pipe_fence fence;
};

void tc_fence_server_sync(pipe_context* pipe, fence_handle* fence) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  auto& record = tc.add<tc_fence_record>(tc_call::fence_server_sync);
  record.fence = pipe_fence(tc.screen, fence);
}

void tc_create_fence_fd(pipe_context* pipe, fence_handle** fence, int fd, pipe_fd_type type) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  // direct_fence_fd says that the driver accepts this call while its thread is working. Otherwise
  // the recorded calls have to finish first.
  if (!tc.options.direct_fence_fd) tc_wait_and_drain(tc);
  tc.driver->create_fence_fd(tc.driver, fence, fd, type);
}

// Without waiting: a call dropped on the driver thread after this is reported at a later call.
bool tc_take_out_of_memory(pipe_context* pipe) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  // Reads and clears the flag in one step, so a drop noted by the driver thread at the same moment
  // is either returned now or kept for the next call.
  const bool dropped = tc.replay_ran_out_of_memory.exchange(false, std::memory_order_acquire);
  // Evaluated before the results are combined, so the driver's own flag is taken even when a call
  // was dropped. The null test is needed because the wrapper offers this operation whether or not
  // the driver does.
  const bool driver_left_out = tc.driver->take_out_of_memory && tc.driver->take_out_of_memory(tc.driver);
  return dropped || driver_left_out;
}

pipe_reset_status tc_get_device_reset_status(pipe_context* pipe) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  // Without direct_reset_status the driver cannot be asked while its thread runs, and the answer
  // then also covers the calls recorded so far.
  if (!tc.options.direct_reset_status) tc_wait_and_drain(tc);
  return tc.driver->get_device_reset_status(tc.driver);
}

void tc_set_debug_callback(pipe_context* pipe, const debug_callback* callback) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  // After the drain no replayed call is still running with the old callback when it is replaced.
  tc_wait_and_drain(tc);
  // The driver thread may call it at any time, which only an asynchronous callback allows.
  tc.driver->set_debug_callback(tc.driver, callback && callback->async ? callback : nullptr);
}

uint64_t tc_create_image_handle(pipe_context* pipe, const pipe_image_view& image) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  if (pipe_resource* resource = image.resource.get();
      resource && resource->target == PIPE_BUFFER && (image.access & PIPE_IMAGE_ACCESS_WRITE)) {
    // Once the handle exists a shader can write through it without the buffer being bound, so no
    // later binding call would do this bookkeeping. It is done here for the whole view.
    tc_buffer_disable_cpu_storage(resource);
    tc_buffer_range_add(resource, tc_state(resource).valid_range, image.u.buf.offset,
                        image.u.buf.offset + image.u.buf.size);
  }
  tc_wait_and_drain(tc);
  return tc.driver->create_image_handle(tc.driver, image);
}

struct tc_callback_record {
  tc_call_header header;
  void (*function)(void* data);
  // Not owned by the record. Whatever it points to has to live until the function has run.
  void* data;
};

void tc_callback(pipe_context* pipe, void (*function)(void* data), void* data, bool asap) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  // Running at once keeps the order just when nothing is pending: the last batch has been replayed
  // and the current one is empty. The function then runs on the calling thread; in the other case
  // it runs on the driver thread, at its place among the records.
  if (asap && tc.ring.last_is_replayed() && !tc.current_batch().used_slots) {
    function(data);
    return;
  }
  auto& record = tc.add<tc_callback_record>(tc_call::callback);
  record.function = function;
  record.data = data;
}

void tc_set_context_param(pipe_context* pipe, pipe_context_param param, unsigned value) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  // Concerns the threads and not the command stream, so it takes effect at once, out of order with
  // the recorded calls. The driver thread is moved first, and the driver is told directly if it
  // has the operation.
  if (param == PIPE_CONTEXT_PARAM_UPDATE_THREAD_SCHEDULING) {
    thread_scheduler_apply_policy(tc.ring.queue.first_thread(), thread_kind::driver, int(value), nullptr);
    if (tc.driver->set_context_param) tc.driver->set_context_param(tc.driver, param, value);
    return;
  }
  // Other parameters keep their place among the recorded calls. The entry exists even if the
  // driver has none, so without this test a record could reach a null function.
  if (tc.driver->set_context_param) tc_record<&pipe_context::set_context_param>(pipe, param, value);
}

// Longer markers wait for the driver rather than fill a batch.
inline constexpr size_t tc_max_recorded_marker = 512;

void tc_emit_string_marker(pipe_context* pipe, std::string_view marker) {
  tc_context_wrapper& tc = tc_wrapper_of(pipe);
  // A marker of 512 bytes is still recorded. One of 513 drains the driver thread and is read by
  // the driver before this returns, so it needs no copy.
  if (marker.size() <= tc_max_recorded_marker) return tc_record<&pipe_context::emit_string_marker>(pipe, marker);
  tc_wait_and_drain(tc);
  tc.driver->emit_string_marker(tc.driver, marker);
}

// Video decoding has no place behind the wrapper.
pipe_video_codec* tc_create_video_codec(pipe_context*, const pipe_video_codec&) { return nullptr; }
// Returns null, as for the codec above, so that a caller sees creation fail instead of reaching
// the driver behind the wrapper.
pipe_video_buffer* tc_create_video_buffer(pipe_context*, const pipe_video_buffer&) { return nullptr; }

// tc_install_operations makes no assignment for rows marked own. A new row of that kind needs its
// line here, or in the transfer or draw installer, or else its pointer is not set by the
// installation.
void tc_install_own_operations(tc_context_wrapper& tc) {
  tc.destroy = tc_destroy;
  tc.flush = tc_flush;
  tc.begin_query = tc_begin_query;
  tc.end_query = tc_end_query;
  tc.destroy_query = tc_destroy_query;
  tc.get_query_result = tc_get_query_result;
  tc.get_query_result_resource = tc_get_query_result_resource;
  tc.bind_sampler_states = tc_bind_sampler_states;
  tc.bind_depth_stencil_alpha_state = tc_bind_depth_stencil_alpha_state;
  tc.bind_fs_state = tc_bind_fs_state;
  tc.bind_tcs_state = tc_bind_stage<&pipe_context::bind_tcs_state, &tc_context_wrapper::tcs_used>;
  tc.bind_tes_state = tc_bind_stage<&pipe_context::bind_tes_state, &tc_context_wrapper::tes_used>;
  tc.bind_gs_state = tc_bind_stage<&pipe_context::bind_gs_state, &tc_context_wrapper::gs_used>;
  tc.set_framebuffer_state = tc_set_framebuffer_state;
  tc.set_viewport_states = tc_set_viewport_states;
  tc.set_constant_buffer = tc_set_constant_buffer;
  tc.set_sampler_views = tc_set_sampler_views;
  tc.set_shader_images = tc_set_shader_images;
  tc.set_shader_buffers = tc_set_shader_buffers;
  tc.set_vertex_buffers = tc_set_vertex_buffers;
  tc.create_stream_output_target = tc_create_stream_output_target;
  tc.set_stream_output_targets = tc_set_stream_output_targets;
  tc.resource_copy_region = tc_resource_copy_region;
  tc.blit = tc_blit;
  tc.clear = tc_clear;
  tc.clear_texture = tc_clear_texture;
  tc.clear_buffer = tc_clear_buffer;
  tc.generate_mipmap = tc_generate_mipmap;
  tc.create_fence_fd = tc_create_fence_fd;
  tc.fence_server_sync = tc_fence_server_sync;
  tc.create_sampler_view = tc_create_sampler_view;
  tc.create_surface = tc_create_surface;
  tc.resource_commit = tc_resource_commit;
  tc.flush_resource = tc_flush_resource;
  tc.invalidate_resource = tc_invalidate_resource;
  tc.launch_grid = tc_launch_grid;
  tc.create_image_handle = tc_create_image_handle;
  tc.get_device_reset_status = tc_get_device_reset_status;
  tc.take_out_of_memory = tc_take_out_of_memory;
  tc.set_debug_callback = tc_set_debug_callback;
  tc.emit_string_marker = tc_emit_string_marker;
  tc.callback = tc_callback;
  tc.set_context_param = tc_set_context_param;
  tc.create_video_codec = tc_create_video_codec;
  tc.create_video_buffer = tc_create_video_buffer;
}

}  // namespace

// Replays.

uint16_t tc_replay_set_constant_buffer(tc_context_wrapper& tc, tc_call_header* header) {
  const auto& head = *reinterpret_cast<tc_constant_buffer_head*>(header);
  // Decided on the head alone. An unbinding record ends after its head, so reading it as the
  // longer type would run into the next record.
  if (head.is_null) {
    tc_call_driver(tc, tc.driver->set_constant_buffer, gl_shader_stage(head.stage), head.index, pipe_constant_buffer{});
    // As in the other replays, the length of the record in slots goes back to the caller, which
    // can then step on to the next one.
    return header->slot_count;
  }
  // Records with owning members are read through tc_replayed. Clears, callbacks and queries own
  // nothing, so their replays read the record in place.
  const tc_replayed<tc_constant_buffer_record> record(header);
  tc_call_driver(tc, tc.driver->set_constant_buffer, gl_shader_stage(head.stage), head.index,
                 pipe_constant_buffer{.buffer = std::move(record->buffer),
                                      .buffer_offset = record->buffer_offset,
                                      .buffer_size = record->buffer_size});
  return header->slot_count;
}

uint16_t tc_replay_set_sampler_views(tc_context_wrapper& tc, tc_call_header* header) {
  auto& record = *reinterpret_cast<tc_shader_bindings_record*>(header);
  const std::span held(tc_trailing_elements<ref<pipe_sampler_view>>(record), record.count);
  // The driver takes plain pointers while the record holds references, so the pointers are
  // gathered here. The recorded count must not exceed the size of this array; places beyond the
  // count stay unset and are not passed on.
  std::array<pipe_sampler_view*, PIPE_MAX_SHADER_SAMPLER_VIEWS> views;
  std::ranges::transform(held, views.begin(), &ref<pipe_sampler_view>::get);
  tc_call_driver(tc, tc.driver->set_sampler_views, gl_shader_stage(record.stage), record.start,
                 std::span<pipe_sampler_view* const>(views.data(), held.size()), record.unbind_trailing);
  // The record's references are dropped only after the driver call, since one of them may be the
  // last that keeps its view alive.
  std::destroy(held.begin(), held.end());
  return header->slot_count;
}

uint16_t tc_replay_set_shader_images(tc_context_wrapper& tc, tc_call_header* header) {
  auto& record = *reinterpret_cast<tc_shader_bindings_record*>(header);
  const std::span images(tc_trailing_elements<pipe_image_view>(record), record.count);
  tc_call_driver(tc, tc.driver->set_shader_images, gl_shader_stage(record.stage), record.start,
                 std::span<const pipe_image_view>(images), record.unbind_trailing);
  // Ends the copies that tc_add_shader_bindings constructed. The batch memory is raw, so without
  // this the resources would never be released.
  std::destroy(images.begin(), images.end());
  return header->slot_count;
}

uint16_t tc_replay_set_shader_buffers(tc_context_wrapper& tc, tc_call_header* header) {
  auto& record = *reinterpret_cast<tc_shader_bindings_record*>(header);
  const std::span buffers(tc_trailing_elements<pipe_shader_buffer>(record), record.count);
  // The mask goes to the driver as the application gave it, counted from the first buffer of the
  // call and not from binding point 0.
  tc_call_driver(tc, tc.driver->set_shader_buffers, gl_shader_stage(record.stage), record.start,
                 std::span<const pipe_shader_buffer>(buffers), record.unbind_trailing, record.writable_bitmask);
  std::destroy(buffers.begin(), buffers.end());
  return header->slot_count;
}

uint16_t tc_replay_set_vertex_buffers(tc_context_wrapper& tc, tc_call_header* header) {
  auto& record = *reinterpret_cast<tc_vertex_buffers*>(header);
  const std::span buffers(tc_trailing_elements<pipe_vertex_buffer>(record), record.count);
  tc_call_driver(tc, tc.driver->set_vertex_buffers, std::span<const pipe_vertex_buffer>(buffers));
  // Balances the uninitialized_copy in tc_set_vertex_buffers; each element has to be destroyed
  // exactly once.
  std::destroy(buffers.begin(), buffers.end());
  return header->slot_count;
}

uint16_t tc_replay_set_stream_output_targets(tc_context_wrapper& tc, tc_call_header* header) {
  const tc_replayed<tc_stream_output_record> record(header);
  std::array<stream_output_target*, PIPE_MAX_SO_BUFFERS> targets;
  std::ranges::transform(record->targets, targets.begin(), &ref<stream_output_target>::get);
  // The record has room for the maximum, but the driver is given just the first count targets and
  // offsets. An unbinding thus arrives as two empty spans.
  tc_call_driver(tc, tc.driver->set_stream_output_targets, std::span(targets.data(), record->count),
                 std::span(record->offsets, record->count), record->output_prim);
  return header->slot_count;
}

uint16_t tc_replay_set_framebuffer_state(tc_context_wrapper& tc, tc_call_header* header) {
  const tc_replayed<tc_framebuffer_record> record(header);
  tc_call_driver(tc, tc.driver->set_framebuffer_state, record->state);
  return header->slot_count;
}

uint16_t tc_replay_clear(tc_context_wrapper& tc, tc_call_header* header) {
  auto& record = *reinterpret_cast<tc_clear_record*>(header);
  // A null pointer is restored from has_scissor. The other case points into the record, which
  // stays in place for the length of the call.
  tc_call_driver(tc, tc.driver->clear, record.buffers, record.has_scissor ? &record.scissor : nullptr, record.color,
                 record.depth, record.stencil);
  return header->slot_count;
}

uint16_t tc_replay_clear_texture(tc_context_wrapper& tc, tc_call_header* header) {
  const tc_replayed<tc_clear_texture_record> record(header);
  tc_call_driver(tc, tc.driver->clear_texture, record->resource.get(), record->level, record->box, record->data);
  return header->slot_count;
}

uint16_t tc_replay_clear_buffer(tc_context_wrapper& tc, tc_call_header* header) {
  const tc_replayed<tc_clear_buffer_record> record(header);
  // Passes the size that was limited when recording, which matches the bytes that were stored.
  tc_call_driver(tc, tc.driver->clear_buffer, record->resource.get(), record->offset, record->size, record->value,
                 record->value_size);
  return header->slot_count;
}

uint16_t tc_replay_fence_server_sync(tc_context_wrapper& tc, tc_call_header* header) {
  const tc_replayed<tc_fence_record> record(header);
  tc_call_driver(tc, tc.driver->fence_server_sync, record->fence.get());
  return header->slot_count;
}

uint16_t tc_replay_callback(tc_context_wrapper&, tc_call_header* header) {
  auto& record = *reinterpret_cast<tc_callback_record*>(header);
  // Runs on the driver thread between the replays of its neighbours, so the function sees the
  // driver after the earlier calls and before the later ones.
  record.function(record.data);
  return header->slot_count;
}

uint16_t tc_replay_destroy_query(tc_context_wrapper& tc, tc_call_header* header) {
  auto& record = *reinterpret_cast<tc_query_record*>(header);
  // The links are inside the query object, so they have to be undone before the driver destroys
  // it. Otherwise the neighbours, or the head, would point at freed memory.
  tc_unlink_query(tc, *record.query);
  tc_call_driver(tc, tc.driver->destroy_query, record.query);
  return header->slot_count;
}

uint16_t tc_replay_end_query(tc_context_wrapper& tc, tc_call_header* header) {
  auto& record = *reinterpret_cast<tc_query_record*>(header);
  tc_query& query = *record.query;
  // A query with no neighbours may still be the sole one on the list, which the test against the
  // head finds out. Without that test a query ended twice would be linked to itself and the list
  // would never end.
  if (!query.prev && !query.next && tc.unflushed_queries != &query) {
    query.next = tc.unflushed_queries;
    if (query.next) query.next->prev = &query;
    tc.unflushed_queries = &query;
  }
  // Taken from the record, not from ends_recorded, which the application thread may have moved on:
  // while end 3 is replayed, 5 may already be recorded.
  query.ends_replayed = record.end;
  tc_call_driver(tc, tc.driver->end_query, &query);
  return header->slot_count;
}

// Needs tc.driver to be set, as the last step reads the driver's functions. The order matters: the
// table and the three installers fill the pointers first, and the final pass then clears entries
// whatever their source.
void tc_install_operations(tc_context_wrapper& tc) {
  for_each_context_operation([&]<auto Operation, auto...>(const char*) {
    using slot = decltype(tc_slots::find<Operation>());
    // Chosen at compile time, so the plain recorder is named just for rows that have one. Rows
    // marked own or none fall through without an assignment.
    if constexpr (slot::entry == tc_entry::record)
      tc.*Operation = &tc_plain_call_of<slot>::write;
    else if constexpr (slot::entry == tc_entry::forward)
      tc.*Operation = &tc_forward<Operation, false>::call;
    else if constexpr (slot::entry == tc_entry::sync)
      tc.*Operation = &tc_forward<Operation, true>::call;
  });
  // These three set the rows marked own, which the loop above has passed over.
  tc_install_own_operations(tc);
  tc_install_transfer_operations(tc);
  tc_install_draw_operations(tc);

  // What the driver lacks, the wrapper lacks too.
  for_each_context_operation([&]<auto Operation, auto...>(const char*) {
    using slot = decltype(tc_slots::find<Operation>());
    // The driver's pointers are run-time values, so this is an ordinary test. A null member tells
    // callers that the operation is missing, just as with a bare driver. Operations in
    // tc_always_offered keep their entry without driver support, since the wrapper has work of its
    // own to do in them.
    if (slot::entry == tc_entry::none || (!(tc.driver->*Operation) && !tc_always_offered<Operation>))
      tc.*Operation = nullptr;
  });
}

}  // namespace brelind
