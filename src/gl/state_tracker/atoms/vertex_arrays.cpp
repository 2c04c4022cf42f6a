// The atom of the vertex input. It runs for most draws, and usually has only buffers to bind: the elements stay.
#include <cstring>

#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/context.h"
#include "gl/state_tracker/atoms/atoms.h"
#include "gl/state_tracker/shaders/variant.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/upload_manager.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// Turns the vertex arrays of the draw and GL's current attribute values into the driver's vertex
// buffers and elements. An input_builder adds the enabled arrays first and then current values for
// the remaining inputs. Each element names the buffer about to be added, so elements must be added
// before their buffer. Without WithElements only buffers are collected, which relies on their
// order matching the elements bound earlier; st_update_vertex_arrays decides when that holds.
template <bool WithElements>
class input_builder {
 public:
  input_builder(gl_context& ctx, const gl_program& program, uint32_t read, st_vertex_input& input)
      : ctx_(ctx),
        vao_(*ctx.array.draw_vao),
        read_(read),
        arrays_(read & vao_.enabled_with_map_mode & ctx.program.vertex_input_filter),
        dual_slot_(uint32_t(program.dual_slot_inputs)),
        input_(input) {
    // One element for each input read, whether an array or a current value feeds it.
    input.num_elements = unsigned(std::popcount(read));
  }

  // Gives each attribute a buffer of its own and folds the relative offset into the buffer's: 256
  // plus 12 binds at 268 with an element offset of 0. A changed offset therefore leaves the
  // elements as they are.
  void add_separate_arrays() {
    for (unsigned attrib : set_bits(arrays_)) {
      const vao_attrib_record& array = array_of(attrib);
      const vao_binding_record& binding = vao_.bindings[array.binding_index];
      add_element(attrib, 0, array.format.driver_format, binding.stride, binding.instance_divisor);
      add_buffer(binding, binding.offset + array.relative_offset);
    }
  }

  // Interleaved arrays share a buffer.
  void add_merged_arrays() {
    // The eff_ fields read below come from this update. A shared, immutable array object is not
    // written to here, so it must arrive with them in place.
    if (!vao_.shared_and_immutable) update_vao_derived_state(ctx_, vao_);
    // Each round takes the binding of the lowest attribute left and adds everything that shares
    // it. With arrays 0, 1 and 3, where 0 and 1 are interleaved, the first round adds two elements
    // and one buffer, the second adds attribute 3. The loop ends only because eff_bound_attribs
    // includes the attribute it was reached from.
    for (uint32_t left = arrays_; left;) {
      const vao_binding_record& binding = vao_.bindings[array_of(std::countr_zero(left)).eff_binding_index];
      for (unsigned attrib : set_bits(left & binding.eff_bound_attribs)) {
        const vao_attrib_record& array = array_of(attrib);
        add_element(attrib, array.eff_relative_offset, array.format.driver_format, binding.stride,
                    binding.instance_divisor);
      }
      add_buffer(binding, binding.eff_offset);
      left &= ~binding.eff_bound_attribs;
    }
  }

  void add_uploaded_current_values(upload_mgr& uploader) {
    const uint32_t attribs = read_ & ~arrays_;
    if (!attribs) return;
    // One allocation with room for the largest value per attribute; the values are then packed by
    // their real sizes.
    upload_piece piece = uploader.alloc(uint32_t(std::popcount(attribs) * sizeof(current_attrib)), sizeof(vec4f));
    // After a failure the elements and a buffer without a resource are still added, so that counts
    // and indices stay consistent.
    if (!piece) gl_error_out_of_memory("uploading current vertex attributes");
    for (unsigned offset = 0; unsigned attrib : set_bits(attribs)) {
      const current_value value = installed_immediate_mode_hooks.current_attrib(ctx_, attrib);
      if (piece) std::memcpy(piece.pointer + offset, value.data, value.size);
      // The default stride of 0 makes each vertex read the same value.
      add_element(attrib, offset, value.format);
      offset += value.size;
    }
    uploader.unmap();
    input_.buffers[input_.num_buffers++] = {false, piece.offset, {.resource = std::move(piece.buffer)}};
  }

  // Indexed draws must then come with the range of their indices, for the client memory to be read.
  bool reads_client_vertices() const { return reads_client_vertices_; }

  // Passes the address of each value and copies nothing, so the values must stay put until the
  // input has been used. Each one takes a buffer of its own.
  void add_current_values_in_place() {
    for (unsigned attrib : set_bits(read_ & ~arrays_)) {
      const current_value value = installed_immediate_mode_hooks.current_attrib(ctx_, attrib);
      add_element(attrib, 0, value.format);
      input_.buffers[input_.num_buffers++] = {true, 0, {.user = value.data}};
    }
  }

 private:
  const vao_attrib_record& array_of(unsigned attrib) const {
    return vao_.attribs[array_for_input(vao_.map_mode, attrib)];
  }

  // The element reads the buffer that is added next.
  void add_element(unsigned attrib, unsigned offset, pipe_format format, GLsizei stride = 0, uint32_t divisor = 0) {
    // The position is the number of inputs read below this one: with inputs 1, 2 and 4 read,
    // attribute 4 gets index 2. The order of the calls therefore does not matter.
    if constexpr (WithElements)
      input_.elements[std::popcount(read_ & bit_mask(attrib))] = {.src_offset = offset,
                                                                  .vertex_buffer_index = uint8_t(input_.num_buffers),
                                                                  .dual_slot = bool(dual_slot_ & bit(attrib)),
                                                                  .src_format = format,
                                                                  .src_stride = uint32_t(stride),
                                                                  .instance_divisor = divisor};
  }

  // Without a buffer object the offset is an address.
  void add_buffer(const vao_binding_record& binding, GLintptr offset) {
    pipe_vertex_buffer& buffer = input_.buffers[input_.num_buffers++];
    if (binding.buffer)
      buffer = {false, uint32_t(offset), {.resource = new_buffer_resource_ref(ctx_, *binding.buffer)}};
    else
      buffer = {true, 0, {.user = reinterpret_cast<const void*>(offset)}};
    // Only client arrays that advance per vertex depend on the index range; instanced ones do not.
    reads_client_vertices_ |= !binding.buffer && binding.instance_divisor == 0;
  }

  gl_context& ctx_;
  gl_vertex_array_object& vao_;
  const uint32_t read_, arrays_, dual_slot_;
  st_vertex_input& input_;
  bool reads_client_vertices_ = false;
};

template <bool WithElements>
void bind_vertex_input(st_context& st) {
  gl_context& ctx = *st.ctx;
  st_vertex_input input;
  input_builder<WithElements> builder(ctx, *st.bound.stages[VORL_SHADER_VERTEX].program,
                                      st.bound.vertex_variant->vert_attrib_mask, input);
  if (ctx.consts.specialised_vertex_arrays)
    builder.add_separate_arrays();
  else
    builder.add_merged_arrays();
  // Read after the arrays are added, since adding them is what sets it.
  ctx.draw.needs_index_bounds = builder.reads_client_vertices();
  builder.add_uploaded_current_values(st.screen->caps.current_values_use_const_uploader ? *st.pipe->const_uploader
                                                                                        : *st.pipe->stream_uploader);
  if constexpr (WithElements) {
    if (!st.cso->bind_vertex_elements(input.used_elements())) {
      // The caller has already cleared this flag, so it is set again to have the elements rebuilt
      // on the next run.
      ctx.array.new_vertex_elements = true;
      st_driver_object_failed(st, DIRTY_VERTEX_ARRAYS, "vertex elements");
    }
  }
  st.cso->bind_vertex_buffers(input.used_buffers());
}

}  // namespace

void st_update_vertex_arrays(st_context& st) {
  // Leaves before the flag below is cleared, so a pending rebuild of the elements is not lost.
  if (!st.bound.vertex_variant) return;
  // The exchange comes first so that the flag is cleared in either mode. Merged arrays rebuild
  // their elements on each run, because which attributes share a buffer, and at what offsets, can
  // change with the buffers.
  if (std::exchange(st.ctx->array.new_vertex_elements, false) || !st.ctx->consts.specialised_vertex_arrays)
    bind_vertex_input<true>(st);
  else
    bind_vertex_input<false>(st);
}

// Fills the caller's input and binds nothing. Elements are built each time, and current values are
// referenced in place instead of uploaded.
void st_setup_draw_module_input(st_context& st, const gl_program& program, uint32_t read, st_vertex_input& input) {
  input_builder<true> builder(*st.ctx, program, read, input);
  builder.add_separate_arrays();
  builder.add_current_values_in_place();
}

}  // namespace brelind
