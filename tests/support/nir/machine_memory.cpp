/*
 * Resolves variables and index steps to places, and moves single components between those places
 * and the storage behind them. A place starts in place_of, is narrowed by element and member, and
 * ends in read, write or copy, which branch on its kind of storage. Variables and buffers are
 * created on first use. Places hold raw pointers into the maps that own them, which std::map keeps
 * valid until the entry is erased. Inputs, uniforms and buffer words left unset are hashed from
 * the seed and a stable key, so equal runs see equal values.
 */
#include "support/nir/machine_memory.h"

#include <cmath>

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/types/glsl_type_layout.h"
#include "util/hash/hash.h"

namespace brelind {
namespace {

constexpr unsigned slot_components = 4;

unsigned component_count(const glsl_type* type) {
  if (type->is_array()) return type->length * component_count(type->array_element);
  unsigned count = type->components();
  for (const glsl_field_record& field : type->fields()) count += component_count(field.type);
  return count;
}

// A wide column of doubles takes two slots, except among vertex attributes.
unsigned slot_count(const glsl_type* type, bool is_vertex_input) {
  // An array of two dvec3 takes 4 slots as a varying but 2 as a vertex attribute.
  if (type->is_array()) return type->length * slot_count(type->array_element, is_vertex_input);
  unsigned count = type->matrix_columns * (glsl_type_is_wide64(type) && !is_vertex_input ? 2 : 1);
  for (const glsl_field_record& field : type->fields()) count += slot_count(field.type, is_vertex_input);
  return count;
}

unsigned value_bits(const glsl_type* type) { return type->is_boolean() ? 1 : type->bit_size(); }
// A boolean is one bit wide as a value but fills a 32-bit word in memory.
unsigned stored_bytes(unsigned bit_size) { return bit_size == 1 ? 4 : bit_size / 8; }

// Without an explicit layout, components lie eight bytes apart.
constexpr unsigned loose_stride = 8;

// With an explicit stride of 16, component 2 lies 32 bytes in; a 32-bit vector without one has it
// at 8.
uint64_t component_offset(const nir_place& place, unsigned component, unsigned bit_size) {
  const unsigned stride =
      place.type && place.type->explicit_stride ? place.type->explicit_stride : stored_bytes(bit_size);
  return place.offset + component * stride;
}

// The two 16-bit halves of a component share its word.
nir_const_value half_of(const nir_place& place, unsigned bit_size, uint64_t word) {
  if (bit_size != 16) return {.as_uint64 = word};
  return {.as_uint64 = (place.high_16bits ? word >> 16 : word) & 0xffff};
}

// Only the value's own bits are written; the two 16-bit halves of a component share its word.
void store_bits(uint64_t& word, const nir_place& place, unsigned bit_size, uint64_t value) {
  // The mask below would shift by the full width of the word, which is undefined, so 64 bits are
  // handled first.
  if (bit_size >= 64) {
    word = value;
    return;
  }
  const unsigned shift = place.high_16bits && bit_size == 16 ? 16 : 0;
  const uint64_t mask = ((uint64_t(1) << bit_size) - 1) << shift;
  // Storing 0xabcd in the high half of 0x00001234 gives 0xabcd1234; sizes other than 16 replace
  // the whole word.
  word = bit_size == 16 ? (word & ~mask) | ((value << shift) & mask) : value & mask;
}

}  // namespace

uint64_t nir_test_mix(uint64_t a, uint64_t b) { return hash_data64(&b, sizeof b, a); }
uint64_t nir_test_name_key(const char* name) { return hash_string(name ? name : ""); }

nir_const_value nir_test_value(uint64_t key, bool is_float, unsigned bit_size) {
  // The pick is 0 to 32, so floats run from -4 to 4 and integers from -3 to 8. A pick of 20 gives
  // 1.0 or 5.
  const int pick = int(nir_test_mix(key, 0) % 33);
  return is_float ? nir_const_value_for_float((pick - 16) / 4.0, bit_size)
                  : nir_const_value_for_int(pick % 12 - 3, bit_size);
}

// Written words hide the given ones, which hide the seeded ones. The offset must be a multiple of
// 4, as the maps are keyed by whole words.
uint32_t nir_byte_store::word(uint64_t offset) const {
  for (const nir_buffer_words* words : {&written, &initial})
    if (auto found = words->find(offset); found != words->end()) return found->second;
  const uint64_t key = nir_test_mix(seed, offset);
  // A raw word has no type, so the lowest bit of the key decides whether it looks like a float or
  // an integer.
  return seed ? nir_test_value(key, key % 2, 32).as_uint32 : 0;
}

// Gathers the value byte by byte, lowest first, so it may straddle words: 32 bits at offset 6 take
// two bytes from word 4 and two from word 8.
nir_const_value nir_byte_store::read(uint64_t offset, unsigned bit_size) const {
  uint64_t bits = 0;
  for (unsigned i = 0; i < stored_bytes(bit_size); i++) {
    const uint64_t at = offset + i;
    bits |= uint64_t(uint8_t(word(align_down(at, 4)) >> at % 4 * 8)) << 8 * i;
  }
  return {bit_size == 1 ? bits != 0 : bits};
}

void nir_byte_store::write(uint64_t offset, unsigned bit_size, nir_const_value value) {
  for (unsigned i = 0; i < stored_bytes(bit_size); i++) {
    const uint64_t at = offset + i;
    const unsigned shift = at % 4 * 8;
    const uint32_t old = word(align_down(at, 4));
    // The word's other bytes keep the value they read as before, so a one-byte write still records
    // a full word in `written`.
    written[align_down(at, 4)] = (old & ~bit_range(shift, 8)) | uint32_t(uint8_t(value.as_uint64 >> 8 * i)) << shift;
  }
}

nir_byte_store& nir_machine_memory::buffer(nir_variable_mode mode, unsigned index) {
  const auto [entry, is_new] = buffers_.try_emplace({mode, index});
  nir_byte_store& store = entry->second;
  if (!is_new) return store;

  // These modes keep seed 0 and so read as zero. The others mix in mode and index, so that two
  // buffers differ.
  if (!(mode & (nir_var_mem_shared | nir_var_function_temp | nir_var_mem_constant)))
    store.seed = nir_test_mix(nir_test_mix(inputs_.seed, mode), index);
  const auto& given = mode == nir_var_mem_ubo ? inputs_.ubos : inputs_.ssbos;
  if ((mode & (nir_var_mem_ubo | nir_var_mem_ssbo)) && given.contains(index)) store.initial = given.at(index);
  // Constant data goes through write, but collect does not report this mode, so it stays out of
  // the results.
  if (mode == nir_var_mem_constant)
    for (size_t i = 0; i < shader_.constant_data.size(); i++) store.write(i, 8, {uint64_t(shader_.constant_data[i])});
  return store;
}

nir_place nir_machine_memory::place_of(const nir_variable& var) {
  const nir_variable_data& data = var.data;
  nir_place place = {.type = var.type, .var = &var, .identity = nir_test_name_key(var.name)};
  bool is_new = false;
  if (data.mode & (nir_var_shader_in | nir_var_shader_out)) {
    place.in = data.mode == nir_var_shader_in ? nir_place::input : nir_place::output;
    place.io = {data.location, data.component, 0, data.index};
    place.awaits_vertex = nir_is_arrayed_io(&var, shader_.info.stage);
    // For IO the entry stays empty and serves only to tell the first visit, so that an initializer
    // is not applied again over later writes.
    is_new = variables_.try_emplace(&var).second;
  } else if (data.mode & (nir_var_mem_ubo | nir_var_mem_ssbo)) {
    place.in = nir_place::bytes;
    place.buffer = &buffer(data.mode, data.binding);
  } else {
    const auto [entry, added] = variables_.try_emplace(&var);
    is_new = added;
    place.in = nir_place::variable;
    place.components = &entry->second;
    // Resizing does nothing after the first visit, so stored values survive; new components are
    // zero.
    place.components->components.resize(component_count(var.type));
  }
  if (is_new && var.constant_initializer)
    initialize(place, *var.constant_initializer);
  else if (is_new && (data.mode & (nir_var_uniform | nir_var_system_value)))
    fill_uniform(place);
  return place;
}

// Erasing makes the next place_of start afresh. Places taken earlier for these locals point to
// freed storage and must not be used again.
void nir_machine_memory::reset_locals(const nir_function_impl& impl) {
  for (const nir_variable& var : impl.locals) variables_.erase(&var);
}

nir_place nir_machine_memory::child(const nir_place& parent, unsigned index) {
  return parent.type->is_struct_or_interface() ? member(parent, index) : element(parent, index);
}

// Walks the constant and the type in parallel down to vectors; parts without a constant element
// are left as they were.
void nir_machine_memory::initialize(const nir_place& place, const nir_constant& constant) {
  if (glsl_type_is_vector_or_scalar(place.type))
    for (unsigned c = 0; c < place.type->vector_elements; c++)
      write(place, c, value_bits(place.type), constant.values[c]);
  for (unsigned i = 0; i < constant.elements.size(); i++) initialize(child(place, i), *constant.elements[i]);
}

void nir_machine_memory::fill_uniform(const nir_place& place) {
  if (!glsl_type_is_vector_or_scalar(place.type)) {
    for (unsigned i = 0; i < glsl_type_length_of(place.type); i++) fill_uniform(child(place, i));
    return;
  }
  const auto given = inputs_.uniforms.find(place.var->name ? place.var->name : "");
  const uint64_t key = nir_test_mix(inputs_.seed, nir_test_name_key(place.var->name));
  for (unsigned c = 0; c < place.type->vector_elements; c++) {
    // The offset counts components from the start of the variable, so it also indexes the
    // flattened list. Three values given for a vec4 leave the fourth to the seed.
    const uint64_t at = place.offset + c;
    const bool is_given = given != inputs_.uniforms.end() && at < given->second.size();
    place.components->components[at] =
        is_given ? given->second[at] : nir_test_value(key + at, place.type->is_any_float(), value_bits(place.type));
  }
}

nir_place nir_machine_memory::element(nir_place place, uint64_t index) {
  const glsl_type* parent = place.type;
  place.type = glsl_type_element(parent);
  place.identity = nir_test_mix(place.identity, index);
  // Once nowhere, a place stays so through further steps: reads give zero and writes vanish. An
  // unsized array has no length to check against.
  if (!parent->is_unsized_array() && index >= glsl_type_length_of(parent)) place.in = nir_place::nowhere;

  const bool is_component = glsl_type_is_true_vector(parent);
  if (place.in == nir_place::variable) {
    place.offset += index * component_count(place.type);
  } else if (place.in == nir_place::bytes && glsl_type_strip_arrays(parent)->is_interface()) {
    // Flattens nested arrays of blocks: in a [2][3] array, element [1][2] becomes 1 * 3 + 2 = 5,
    // added to the binding.
    place.block = place.block * parent->length + index;
    place.buffer = &buffer(place.var->data.mode, place.var->data.binding + place.block);
  } else if (place.in == nir_place::bytes) {
    // Neighbouring columns of a row-major matrix start one scalar apart; component_offset then
    // applies the column type's own stride, if it has one.
    const bool by_scalar = parent->row_major || (is_component && !parent->explicit_stride);
    const unsigned stride =
        parent->explicit_stride ? parent->explicit_stride : loose_stride * component_count(place.type);
    place.offset += index * (by_scalar ? stored_bytes(parent->bit_size()) : stride);
  } else if (place.in != nir_place::nowhere) {
    const bool is_vertex_input = place.in == nir_place::input && shader_.info.stage == VORL_SHADER_VERTEX;
    // The flag is cleared as it is tested, so only the first index picks the vertex and the next
    // one moves the location or component.
    if (std::exchange(place.awaits_vertex, false))
      place.io.vertex = index;
    else if (is_component || place.var->data.compact)
      place.io.component += index * (parent->is_64bit() ? 2 : 1);
    else
      place.io.location += index * slot_count(place.type, is_vertex_input);
  }
  return place;
}

nir_place nir_machine_memory::member(nir_place place, unsigned index) {
  const auto fields = place.type->fields();
  place.type = fields[index].type;
  place.identity = nir_test_mix(place.identity, index);
  if (place.in == nir_place::bytes && fields[index].offset >= 0) {
    place.offset += fields[index].offset;
    return place;
  }
  // Without an explicit offset, the earlier fields are summed: after a float and a vec3, the third
  // field starts at component 4, or byte 32, and two locations on.
  for (const glsl_field_record& earlier : fields.first(index)) {
    place.offset += component_count(earlier.type) * (place.in == nir_place::bytes ? loose_stride : 1);
    place.io.location += slot_count(earlier.type, false);
  }
  return place;
}

// Carries excess components into the next location, so component 3 of a dvec4 that starts at
// component 0 is found at component 2 one location on.
nir_io_key nir_machine_memory::io_key(const nir_place& place, unsigned component, unsigned bit_size) const {
  nir_io_key key = place.io;
  key.component += component * (bit_size == 64 ? 2 : 1);
  key.location += key.component / slot_components;
  key.component %= slot_components;
  if (place.in == nir_place::output) key.vertex += emitted_vertices_;
  return key;
}

nir_const_value nir_machine_memory::read(const nir_place& place, unsigned component, unsigned bit_size) {
  const nir_io_key key = io_key(place, component, bit_size);
  switch (place.in) {
    case nir_place::nowhere: break;
    case nir_place::variable: return place.components->components.at(place.offset + component);
    case nir_place::bytes: return place.buffer->read(component_offset(place, component, bit_size), bit_size);
    // The check keeps a read from inserting an entry, which would show up as a written output in
    // the results.
    case nir_place::output: return half_of(place, bit_size, outputs_.contains(key) ? outputs_[key] : 0);
    case nir_place::input:
      if (inputs_.inputs.contains(key)) return half_of(place, bit_size, inputs_.inputs.at(key).as_uint64);
      // Both halves of an unwritten word have values of their own.
      return nir_test_value(hash_object(key, inputs_.seed) + place.high_16bits, place.type->is_any_float(), bit_size);
  }
  return {};
}

void nir_machine_memory::write(const nir_place& place, unsigned component, unsigned bit_size, nir_const_value value) {
  switch (place.in) {
    case nir_place::nowhere:
    case nir_place::input: break;
    case nir_place::variable: place.components->components.at(place.offset + component) = value; break;
    case nir_place::bytes: place.buffer->write(component_offset(place, component, bit_size), bit_size, value); break;
    case nir_place::output:
      // The payload of a NaN may differ between equivalent computations, so one fixed NaN is
      // stored to keep outputs comparable.
      if (place.type->is_any_float() && std::isnan(nir_const_value_as_float(value, bit_size)))
        value = nir_const_value_for_float(NAN, bit_size);
      store_bits(outputs_[io_key(place, component, bit_size)], place, bit_size, value.as_uint64);
      break;
  }
}

// Goes leaf by leaf, so the two sides may differ in storage and layout, but `from` must have the
// same shape as `to`.
void nir_machine_memory::copy(const nir_place& to, const nir_place& from) {
  if (!glsl_type_is_vector_or_scalar(to.type)) {
    for (unsigned i = 0; i < glsl_type_length_of(to.type); i++) copy(child(to, i), child(from, i));
    return;
  }
  for (unsigned c = 0; c < to.type->vector_elements; c++)
    write(to, c, value_bits(to.type), read(from, c, value_bits(from.type)));
}

void nir_machine_memory::collect(nir_run_result& result) const {
  if (!result.discarded) result.outputs = outputs_;
  for (const auto& [key, store] : buffers_) {
    // A buffer that was merely read also has an entry here; reporting it empty would make
    // otherwise equal results differ.
    if (key.first == nir_var_mem_ssbo && !store.written.empty()) result.ssbos[key.second] = store.written;
    if (key.first == nir_var_mem_global) result.global_memory = store.written;
  }
}

}  // namespace brelind
