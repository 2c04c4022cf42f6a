// The atoms of the buffers that shaders read: parameters, uniform and storage blocks, and atomic counters.
#include <cstring>

#include "compiler/program/gl_program.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/context.h"
#include "gl/records/shaders/program_hooks.h"
#include "gl/state_tracker/atoms/atoms.h"
#include "gl/state_tracker/bindless.h"
#include "gl/state_tracker/shaders/program_object_hooks.h"
#include "pipe/auxiliary/upload_manager.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// Slot 0 is filled by st_upload_constants, so the blocks of st_bind_ubos must start behind it or
// they would replace the parameters.
constexpr unsigned first_block_slot = 1;  // after the program's own parameters

// Copies the values into a piece of the shared constant uploader and binds that as slot 0, handing
// the piece's reference over to the binding. The larger of the two alignments wins: where the
// context asks for 256 the copy is aligned to 256, and where it asks for 16 it still gets 64.
void bind_uploaded_copy(st_context& st, gl_shader_stage stage, const constant_value* values, uint32_t bytes) {
  constexpr unsigned least_alignment = 64;
  upload_mgr& uploader = *st.pipe->const_uploader;
  upload_piece piece =
      uploader.upload(values, bytes, std::max(least_alignment, st.ctx->consts.uniform_buffer_offset_alignment));
  uploader.unmap();
  st.pipe->set_constant_buffer(
      st.pipe, stage, 0, {.buffer = std::move(piece.buffer), .buffer_offset = piece.offset, .buffer_size = bytes});
}

// Picks values out of the parameter storage by dword offset and passes them as raw 32-bit words.
// The storage must be filled by then, and the count must fit the array, whose elements past it
// stay uninitialised and are not passed on.
void set_inlinable_constants(st_context& st, gl_shader_stage stage, const gl_program& program) {
  std::array<uint32_t, MAX_INLINABLE_UNIFORMS> values;
  const unsigned count = program.info.num_inlinable_uniforms;
  for (unsigned i = 0; i < count; ++i)
    values[i] = program.parameters.storage[program.info.inlinable_uniform_dw_offsets[i]].u;
  st.pipe->set_inlinable_constants(st.pipe, stage, {values.data(), count});
}

}  // namespace

// Clips a binding to what its buffer holds now. In a buffer of 1000 bytes, offset 256 with size
// 1024 gives 744 bytes, as does an automatic size, and offset 1000 gives an empty range. A range
// that is not empty holds its own reference to the resource.
pipe_shader_buffer st_bound_range(const buffer_binding& binding) {
  pipe_resource* resource = binding.buffer ? binding.buffer->resource.get() : nullptr;
  // The buffer may have shrunk since it was bound.
  if (!resource || binding.offset >= resource->width0) return {};
  const GLsizeiptr rest = resource->width0 - binding.offset;
  return {ref(resource), uint32_t(binding.offset),
          uint32_t(binding.automatic_size ? rest : std::min(rest, binding.size))};
}

void st_upload_constants(st_context& st, gl_shader_stage stage, gl_program* program) {
  bool& has_constants = st.bound.stages[stage].has_constants;
  // Comes before the early return, because a program without parameter values can still use
  // bindless handles.
  if (program) st_make_bound_handles_resident(st, stage, *program);
  if (!program || !program->parameters.num_values) {
    // The flag is cleared along with the slot, so a row of programs without parameters empties it
    // once and then makes no more calls.
    if (std::exchange(has_constants, false)) st.pipe->set_constant_buffer(st.pipe, stage, 0, {});
    return;
  }

  // Whatever writes into the parameters runs before the binding below, since an uploaded copy and
  // the inlined constants take the values as they stand at that moment.
  parameter_list& parameters = program->parameters;
  if (program->ati_fs) installed_program_hooks.load_ati_constants(st.ctx->program, *program);
  if (program->linked.num_subroutine_uniforms)
    installed_program_object_hooks.write_subroutine_indices(*st.ctx, *program);
  if (parameters.first_state_entry <= parameters.last_state_entry)
    installed_program_hooks.load_state_parameters(*st.ctx, parameters);

  // The storage is made of whole vec4s, which is how drivers read it. The binding is built where the driver takes it:
  // copying it there would load its fields back as one before their stores have finished, a stall at every draw.
  const uint32_t bytes = align_up(parameters.num_values, 4u) * uint32_t{sizeof(constant_value)};
  // Five values have been rounded up to eight here, so the storage must be readable up to the next
  // multiple of four. The other branch passes the storage's own address and makes no copy.
  if (st.screen->caps.prefer_real_buffer_in_constbuf0)
    bind_uploaded_copy(st, stage, parameters.storage.data(), bytes);
  else
    st.pipe->set_constant_buffer(st.pipe, stage, 0, {.buffer_size = bytes, .user_buffer = parameters.storage.data()});
  if (program->info.num_inlinable_uniforms) set_inlinable_constants(st, stage, *program);
  has_constants = true;
}

// Slots follow the order of the program's block list, not the GL binding points: blocks bound to
// points 7 and 2 land in slots 1 and 2. An empty range still sets its slot, to no buffer, so an
// earlier binding does not linger there.
void st_bind_ubos(st_context& st, gl_shader_stage stage, gl_program& program) {
  for (unsigned slot = first_block_slot; const buffer_block* block : program.linked.uniform_blocks) {
    const buffer_binding& binding = st.ctx->buffers.uniform_bindings[block->binding];
    const pipe_shader_buffer range = st_bound_range(binding);
    // The driver takes the reference over.
    st.pipe->set_constant_buffer(st.pipe, stage, slot++,
                                 {.buffer = range.buffer ? new_buffer_resource_ref(*st.ctx, *binding.buffer) : nullptr,
                                  .buffer_offset = range.buffer_offset,
                                  .buffer_size = range.buffer_size});
  }
}

// Without counters of the driver's own, their buffers are storage buffers that follow the program's, by binding.
void st_bind_atomics(st_context& st, gl_shader_stage stage, gl_program& program) {
  if (st.has_hw_atomics) return stage == VORL_SHADER_COMPUTE ? st_bind_hw_atomic_buffers(st) : void();

  const unsigned first_slot = unsigned(program.linked.storage_blocks.size());
  unsigned& bound_slots = st.bound.stages[stage].num_shader_buffers;
  for (const atomic_buffer* counters : program.linked.atomic_buffers) {
    pipe_shader_buffer range = st_bound_range(st.ctx->buffers.atomic_bindings[counters->binding]);
    // The offset is moved down to the alignment and the size grows by as much, so the end stays
    // put: with an alignment of 16, offset 20 and size 8 become offset 16 and size 12. An empty
    // range has offset 0 and stays empty.
    const uint32_t misalignment = range.buffer_offset % st.ctx->consts.shader_storage_buffer_offset_alignment;
    range.buffer_offset -= misalignment;
    range.buffer_size += misalignment;
    st.pipe->set_shader_buffers(st.pipe, stage, first_slot + counters->binding, {&range, 1}, 0, 1);
    // With two storage blocks, counters at binding 3 use slot 5 and raise the count to 6. The
    // count can only grow here; st_bind_ssbos is what lowers it.
    bound_slots = std::max(bound_slots, first_slot + counters->binding + 1);
  }
}

void st_bind_ssbos(st_context& st, gl_shader_stage stage, gl_program& program) {
  std::array<pipe_shader_buffer, PIPE_MAX_SHADER_BUFFERS> ranges;
  unsigned count = 0;
  for (const buffer_block* block : program.linked.storage_blocks)
    ranges[count++] = st_bound_range(st.ctx->buffers.shader_storage_bindings[block->binding]);
  st.pipe->set_shader_buffers(st.pipe, stage, 0, {ranges.data(), count}, 0, program.linked.storage_blocks_written);

  // Counts the counters' slots just as st_bind_atomics places them, so that the unbinding below
  // does not reach into them.
  unsigned used = count;
  if (!st.has_hw_atomics)
    for (const atomic_buffer* counters : program.linked.atomic_buffers)
      used = std::max(used, count + counters->binding + 1);
  // Slots left from an earlier program are released: with 6 bound and 4 used, slots 4 and 5 are
  // emptied.
  const unsigned bound = std::exchange(st.bound.stages[stage].num_shader_buffers, used);
  if (bound > used) st.pipe->set_shader_buffers(st.pipe, stage, used, {}, bound - used, 0);
}

// Goes by binding point and not by program: point i becomes slot i, and a point without a buffer
// is passed as an empty range.
void st_bind_hw_atomic_buffers(st_context& st) {
  if (!st.has_hw_atomics) return;
  std::array<pipe_shader_buffer, PIPE_MAX_HW_ATOMIC_BUFFERS> ranges;
  const unsigned count = std::min(st.ctx->consts.max_atomic_buffer_bindings, PIPE_MAX_HW_ATOMIC_BUFFERS);
  for (unsigned i = 0; i < count; ++i) ranges[i] = st_bound_range(st.ctx->buffers.atomic_bindings[i]);
  st.pipe->set_hw_atomic_buffers(st.pipe, 0, {ranges.data(), count});
}

}  // namespace brelind
