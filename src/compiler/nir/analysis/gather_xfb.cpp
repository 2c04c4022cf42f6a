/*
 * Builds the transform feedback description of a shader: which components of which output slots go
 * to which buffer, and at what byte offset. There are two sources, the layout declared on output
 * variables, followed through their types by capture_walk, and the capture data attached to
 * lowered stores, read by add_store and joined by merge_outputs. Either way the result is
 * collected in a local description, and install then puts it in place of the shader's old one. If
 * the source has nothing to offer, the old description stays.
 */
#include "compiler/nir/analysis/gather_xfb.h"

#include <tuple>

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/lower/io/lower_io.h"
#include "compiler/types/glsl_type_layout.h"

namespace brelind {

namespace {

constexpr unsigned slot_components = 4;
constexpr unsigned component_bytes = 4;

// The new description belongs to the shader's allocation tree and the old one is freed, so
// pointers into the old one must not be used afterwards.
void install(nir_shader* shader, nir_xfb_description description) {
  tree_free(std::exchange(shader->xfb_info, tree_new<nir_xfb_description>(shader, std::move(description))));
}

// The first use of a buffer fixes its stream and stride; later uses only add their stream to
// streams_written.
void use_buffer(nir_xfb_description& xfb, unsigned buffer, unsigned stream, unsigned stride) {
  xfb.streams_written |= bit(stream);
  if (xfb.buffers_written & bit(buffer)) return;
  xfb.buffers_written |= bit(buffer);
  xfb.buffer_to_stream[buffer] = stream;
  xfb.buffers[buffer].stride = stride;
}

// Walks the type of one output variable, through its slots and through a buffer.
struct capture_walk {
  nir_xfb_description& xfb;
  // May be null when the caller wants no list of varyings.
  nir_xfb_varying_list* varyings;
  const nir_variable& var;
  // Advances with each output added and past fields that are not captured, so later fields keep
  // their right location.
  unsigned slot;
  uint8_t buffer = 0;
  // In bytes, and moves on as components are added.
  uint16_t offset = 0;

  void add_variable() {
    const glsl_type* block = var.interface_type;
    buffer = var.data.xfb_buffer;
    offset = var.data.offset;
    // Anything but an array of blocks is captured as one piece, and only if it has an offset of
    // its own.
    if (!block || !var.type->is_array() || glsl_type_strip_arrays(var.type) != block) {
      if (var.data.explicit_offset) add(var.type, false);
      return;
    }
    // Each block of an array goes to the next buffer.
    for (unsigned i = 0; i < glsl_type_flat_array_length(var.type) && buffer < MAX_XFB_BUFFERS; i++, buffer++)
      for (const glsl_field_record& field : block->fields()) {
        offset = field.offset;
        if (field.offset >= 0)
          add(field.type, false);
        else
          slot += nir_type_size_vec4(field.type);
      }
  }

  void add(const glsl_type* type, bool is_listed) {
    // A type that holds 64-bit values starts on a multiple of 8, so offset 12 becomes 16.
    if (glsl_type_contains_64bit(type)) offset = align_up<uint16_t>(offset, 8);
    // The outermost simple type or array is listed once, and is_listed keeps its elements from
    // being listed again. A struct is not simple, so its fields are listed one by one.
    if (varyings && !is_listed && glsl_type_is_simple_or_array_of_simple(type)) {
      varyings->push_back({type, buffer, offset});
      xfb.buffers[buffer].varying_count++;
      is_listed = true;
    }
    if (glsl_type_is_matrix_or_array(type) && !var.data.compact) {
      for (unsigned i = 0; i < glsl_type_length_of(type); i++) add(glsl_type_element(type), is_listed);
    } else if (type->is_struct_or_interface()) {
      for (const glsl_field_record& field : type->fields()) add(field.type, is_listed);
    } else {
      // Counted in 32-bit components, so a dvec3 has 6. A compact array is taken as one run of its
      // length instead of one slot per element.
      add_components(var.data.compact ? type->length : glsl_type_component_slots(type));
    }
  }

  void add_components(unsigned count) {
    use_buffer(xfb, buffer, var.data.stream & 3, var.data.xfb_stride);
    // Splits the run at slot borders. Four components from component 2 give the mask 0b111100:
    // first 0b1100 in this slot, then 0b0011 in the next, 8 bytes further on in the buffer.
    for (unsigned mask = bit_range(var.data.component, count); mask; mask >>= slot_components) {
      const uint8_t in_slot = mask & bit_mask(slot_components);
      xfb.outputs.push_back({.offset = offset,
                             .buffer = buffer,
                             .location = uint8_t(slot++),
                             .component_mask = in_slot,
                             .component_offset = uint8_t(std::countr_zero(in_slot))});
      offset += component_bytes * std::popcount(in_slot);
    }
  }
};

void add_store(nir_xfb_description& xfb, const nir_intrinsic_instr& store, const shader_info& info) {
  const nir_io_semantics semantics = store.io_semantics();
  for (unsigned i : set_bits(store.write_mask())) {
    const unsigned component = store.component() + i;
    // Capture data is kept per component of the slot, two to a word: component 3 is entry 1 of
    // io_xfb2. An entry describes a run that starts there, and components without a run of their
    // own have a count of 0.
    const nir_io_xfb::capture capture = (component < 2 ? store.io_xfb() : store.io_xfb2()).out[component % 2];
    if (!capture.num_components) continue;
    // The streams are packed two bits each and indexed from the store's first component, not the
    // slot's. Capture offsets and strides count 32-bit units, so offset 5 becomes byte 20.
    use_buffer(xfb, capture.buffer, extract_bits<unsigned>(semantics.gs_streams, 2 * i, 2),
               component_bytes * info.xfb_stride[capture.buffer]);
    xfb.outputs.push_back({.offset = uint16_t(component_bytes * capture.offset),
                           .buffer = capture.buffer,
                           .location = uint8_t(semantics.location),
                           .high_16bits = bool(semantics.high_16bits),
                           .component_mask = uint8_t(bit_range(component, capture.num_components)),
                           .component_offset = uint8_t(component)});
  }
}

// Joins the outputs of one slot that touch or overlap, in the slot and in the buffer alike.
std::vector<nir_xfb_output> merge_outputs(std::vector<nir_xfb_output> outputs) {
  auto order = [](const nir_xfb_output& o) { return std::tuple(o.buffer, o.location, o.component_offset, o.offset); };
  // The place in the buffer where component 0 of the slot would be, possibly negative. Component 1
  // at byte 0 and component 2 at byte 4 both give -4 and can be joined; component 2 at byte 12
  // gives 4 and stays separate.
  auto origin = [](const nir_xfb_output& o) {
    return std::tuple(o.buffer, o.location, o.high_16bits, int(o.offset - component_bytes * o.component_offset));
  };
  // With components in rising order a run only grows upwards, so the offset and component_offset
  // of its first output stay valid.
  std::sort(outputs.begin(), outputs.end(), [&](const auto& a, const auto& b) { return order(a) < order(b); });
  std::vector<nir_xfb_output> merged;
  for (const nir_xfb_output& output : outputs) {
    const auto earlier = std::find_if(merged.begin(), merged.end(), [&](const nir_xfb_output& run) {
      // The width of the mask is the first component after the run: after 0b0011 it is 2, so
      // component 2 joins and component 3 would leave a gap.
      return origin(run) == origin(output) && output.component_offset <= std::bit_width(run.component_mask);
    });
    if (earlier == merged.end())
      merged.push_back(output);
    else
      earlier->component_mask |= output.component_mask;
  }
  return merged;
}

}  // namespace

void nir_gather_xfb_info_from_vars(nir_shader* shader, nir_xfb_varying_list* varyings) {
  nir_xfb_description xfb;
  // Set by the buffer declaration alone, so a description is installed even if no output ends up
  // captured.
  bool has_buffers = false;
  for (const nir_variable& var : shader->variables_of(nir_var_shader_out)) {
    if (!var.data.explicit_xfb_buffer) continue;
    has_buffers = true;
    capture_walk{xfb, varyings, var, unsigned(var.data.location)}.add_variable();
  }
  if (!has_buffers) return;

  // Outputs are ordered by offset alone, across buffers, whereas the varyings are grouped by
  // buffer first.
  std::stable_sort(xfb.outputs.begin(), xfb.outputs.end(), [](auto& a, auto& b) { return a.offset < b.offset; });
  if (varyings)
    std::stable_sort(varyings->begin(), varyings->end(),
                     [](auto& a, auto& b) { return std::pair(a.buffer, a.offset) < std::pair(b.buffer, b.offset); });
  install(shader, std::move(xfb));
}

void nir_gather_xfb_info_from_io_stores(nir_shader* shader) {
  nir_xfb_description xfb;
  // Only the body of the entry point is searched for stores.
  for (const nir_intrinsic_instr& instr : nir_entrypoint_impl(shader)->each<nir_intrinsic_instr>())
    if (nir_instr_xfb_write_mask(&instr)) add_store(xfb, instr, shader->info);
  if (xfb.outputs.empty()) return;

  // Merging comes before the count below, which is of joined outputs, not of single stores.
  xfb.outputs = merge_outputs(std::move(xfb.outputs));
  for (const nir_xfb_output& output : xfb.outputs) xfb.buffers[output.buffer].varying_count++;
  // A buffer that nothing writes any more still advances by its stride.
  if (const nir_xfb_description* old = shader->xfb_info)
    for (unsigned buffer : set_bits(unsigned(old->buffers_written & ~xfb.buffers_written)))
      use_buffer(xfb, buffer, old->buffer_to_stream[buffer], old->buffers[buffer].stride);
  // Comes last because it frees the old description, which the loop above still reads.
  install(shader, std::move(xfb));
}

}  // namespace brelind
