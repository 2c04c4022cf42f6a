/*
 * Replaces each vector load or store of the chosen modes by accesses to single components. Loads
 * are rebuilt into a vector from their scalars; stores are made only for components in the write
 * mask. scalar_access clones the instruction with an advanced offset, and the memory and IO
 * variants then correct what depends on the component: alignment for memory; component, stream and
 * capture data for IO.
 */
#include "compiler/nir/lower/io/io_to_scalar.h"

#include <optional>

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"

namespace brelind {

namespace {

constexpr unsigned slot_components = 4;

nir_variable_mode memory_mode(const nir_intrinsic_instr& instr) {
  switch (instr.intrinsic) {
    case nir_intrinsic_load_ubo: return nir_var_mem_ubo;
    case nir_intrinsic_load_ssbo:
    case nir_intrinsic_store_ssbo: return nir_var_mem_ssbo;
    case nir_intrinsic_load_global:
    case nir_intrinsic_store_global: return nir_var_mem_global;
    case nir_intrinsic_load_shared:
    case nir_intrinsic_store_shared: return nir_var_mem_shared;
    default: return nir_var_none;
  }
}

unsigned value_bit_size(const nir_intrinsic_instr& access) {
  return access.info().has_dest ? access.def.bit_size : access.src[0].ssa->bit_size;
}

// Component `i` of a load or store, with the offset (its last source) advanced.
nir_intrinsic_instr* scalar_access(nir_builder& b, const nir_intrinsic_instr& access, unsigned i, unsigned advance) {
  nir_def* value = access.info().has_dest ? nullptr : b.channel(access.src[0].ssa, i);
  // The units of `advance` are those of the offset source: bytes for memory, slots for IO.
  nir_def* offset = b.iadd_imm(access.src.back().ssa, advance);
  nir_intrinsic_instr* scalar = nir_reissue_intrinsic(b, access, 1, {offset}, access.src.size() - 1);
  if (value) nir_src_rewrite(&scalar->src[0], value);
  return scalar;
}

nir_intrinsic_instr* scalar_memory_access(nir_builder& b, const nir_intrinsic_instr& access, unsigned i) {
  const unsigned bytes = i * value_bit_size(access) / 8;
  nir_intrinsic_instr* scalar = scalar_access(b, access, i, bytes);
  // With align_mul 16 and align_offset 8, component 3 of a 32-bit vector lies 12 bytes further on
  // and gets (8 + 12) % 16 = 4.
  scalar->set_align_offset((access.align_offset() + bytes) % access.align_mul());
  return scalar;
}

// In 32-bit components from the start of the first slot.
unsigned position_of(const nir_intrinsic_instr& access, unsigned i) {
  // A 64-bit component spans two 32-bit ones, so the third component of a dvec3 that starts at 0
  // is at position 4: slot 1, component 0.
  return access.component() + (value_bit_size(access) == 64 ? 2 * i : i);
}

nir_intrinsic_instr* scalar_io_access(nir_builder& b, const nir_intrinsic_instr& access, unsigned i) {
  const unsigned position = position_of(access, i);
  nir_intrinsic_instr* scalar = scalar_access(b, access, i, position / slot_components);
  scalar->set_component(position % slot_components);
  nir_io_semantics semantics = access.io_semantics();
  // The stream numbers are packed two bits to a component. From 0b1001, component 1 gets stream 2,
  // moved to the lowest bits because the new store has only one component.
  semantics.gs_streams = extract_bits<unsigned>(semantics.gs_streams, 2 * i, 2);
  scalar->set_io_semantics(semantics);
  return scalar;
}

std::optional<nir_io_xfb::capture> capture_of(const nir_intrinsic_instr& store, unsigned component) {
  // A run is filed under its first component, so the search tries each start up to `component`;
  // empty entries have a length of 0 and never match. In a run of 3 from component 1 at offset 5,
  // component 3 is captured at 5 + 3 - 1 = 7.
  for (unsigned first = 0; store.has_io_xfb() && first <= component; first++) {
    const nir_io_xfb::capture run = (first < 2 ? store.io_xfb() : store.io_xfb2()).out[first % 2];
    if (component < first + run.num_components)
      return {{.num_components = uint8_t(value_bit_size(store) == 64 ? 2 : 1),
               .buffer = run.buffer,
               .offset = uint8_t(run.offset + component - first)}};
  }
  return std::nullopt;
}

void store_output_component(nir_builder& b, const nir_intrinsic_instr& store, unsigned i) {
  const nir_io_semantics semantics = store.io_semantics();
  const unsigned component = position_of(store, i) % slot_components;
  const std::optional capture = capture_of(store, component);
  // A store survives if it is captured, belongs to a fragment shader, or writes a slot that fixed
  // function or the next stage may still read. The no_sysval_output and no_varying flags rule out
  // the last two uses.
  const bool is_consumed = capture || b.shader->info.stage == VORL_SHADER_FRAGMENT ||
                           (!semantics.no_sysval_output &&
                            nir_varying_slot_is_fixed_function_output(semantics.location, VORL_SHADER_NONE)) ||
                           (!semantics.no_varying && nir_slot_is_varying(semantics.location, VORL_SHADER_NONE));
  if (!is_consumed) return;

  nir_intrinsic_instr* scalar = scalar_io_access(b, store, i);
  if (!scalar->has_io_xfb()) return;
  nir_io_xfb captures[2] = {};
  // Both capture fields are written even when this component has none, so the scalar store carries
  // only its own capture and not those of its neighbours.
  if (capture) captures[component / 2].out[component % 2] = *capture;
  scalar->set_io_xfb(captures[0]);
  scalar->set_io_xfb2(captures[1]);
}

}  // namespace

bool nir_lower_io_to_scalar(nir_shader* shader, nir_variable_mode modes,
                            function_ref<bool(const nir_intrinsic_instr&)> filter) {
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& access) {
    // Scalars are already in the final form, which also keeps the new accesses from being split
    // again.
    if (access.num_components <= 1) return false;
    const bool is_io = nir_io_intrinsic_mode(&access) & modes;
    if (!(is_io || (memory_mode(access) & modes)) || (filter && !filter(access))) return false;

    if (access.info().has_dest) {
      auto load = [&](unsigned i) { return &(is_io ? scalar_io_access : scalar_memory_access)(b, access, i)->def; };
      nir_def_rewrite_uses(&access.def, nir_build_components(b, access.num_components, load));
    } else {
      // Components outside the mask must not be written: a mask of 0b1010 gives stores for
      // components 1 and 3 only.
      for (unsigned i : set_bits(access.write_mask()))
        is_io ? store_output_component(b, access, i) : void(scalar_memory_access(b, access, i));
    }
    nir_instr_remove(&access);
    return true;
  });
}

}  // namespace brelind
