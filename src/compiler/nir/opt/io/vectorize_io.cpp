/*
 * Walks each block once per mode, gathers scalar loads and stores until something forbids moving
 * them, and then replaces neighbours by one wider access. io_batch files them under a key of what
 * must agree, and its flush hands each slot to combine_slot, which splits it into runs of
 * consecutive components. A combined load stands where the earliest part was and a combined store
 * where the latest was, so a batch must not hold accesses whose order matters. Two 16-bit halves
 * of a component can also be joined into 32 bits.
 */
#include "compiler/nir/opt/io/vectorize_io.h"

#include <bitset>
#include <map>

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"
#include "compiler/nir/opt/variables/variable_access.h"

namespace brelind {
namespace {

constexpr unsigned slot_width = 4;
constexpr unsigned max_slots = 256;  // bounds location + num_slots

// The scalar accesses to one slot: the low halves or whole values, then the high halves.
using slot_accesses = std::array<nir_intrinsic_instr*, 2 * slot_width>;

bool is_load(const nir_intrinsic_instr& access) { return access.info().has_dest; }
nir_def* value_of(nir_intrinsic_instr& access) { return is_load(access) ? &access.def : access.src[0].ssa; }
unsigned position_of(const nir_intrinsic_instr& access) {
  return access.component() + slot_width * access.io_semantics().high_16bits;
}

nir_io_xfb::capture capture_of(const nir_intrinsic_instr& store) {
  if (!store.has_io_xfb()) return {};
  return (store.component() < 2 ? store.io_xfb() : store.io_xfb2()).out[store.component() % 2];
}

// Accesses with equal keys may be combined.
std::vector<uint32_t> key_of(nir_intrinsic_instr& access, bool ignore_types) {
  nir_io_semantics io = access.io_semantics();
  io.gs_streams = io.no_varying = io.no_sysval_output = io.invariant = 0;
  // Without this bit, both halves of a component share a key and can pair. Interpolated loads keep
  // it, so their low and high halves combine only among themselves.
  if (access.intrinsic != nir_intrinsic_load_interpolated_input) io.high_16bits = 0;
  const nir_alu_type type = is_load(access) ? access.dest_type() : access.src_type();
  std::vector<uint32_t> key = {access.intrinsic, nir_index_encode(io), value_of(access)->bit_size,
                               ignore_types ? nir_type_invalid : type};
  // A store's value is left out, but the other sources, such as the offset, must be the very same
  // definitions.
  for (const nir_src& src : access.src.subspan(!is_load(access))) key.push_back(src.ssa->index);
  return key;
}

// Consecutive components: either `parts` alone, or pairs of a low half in `parts` and a high half in `high_halves`.
struct component_run {
  std::span<nir_intrinsic_instr* const> parts;
  std::span<nir_intrinsic_instr* const> high_halves = {};

  std::vector<nir_intrinsic_instr*> in_program_order() const {
    std::vector<nir_intrinsic_instr*> all(parts.begin(), parts.end());
    all.insert(all.end(), high_halves.begin(), high_halves.end());
    std::ranges::sort(all, {}, &nir_instr::index);
    return all;
  }
};

void combine_loads(nir_function_impl& impl, const component_run& run) {
  nir_intrinsic_instr& first = *run.in_program_order().front();
  const bool paired = !run.high_halves.empty();
  // At the earliest part, the new load precedes every use of the values it replaces.
  nir_builder b(&impl, nir_before_instr(&first));
  nir_intrinsic_instr* load = nir_reissue_intrinsic(b, first, run.parts.size(), {}, 0, paired ? 32 : 0);
  load->set_component(run.parts[0]->component());
  load->set_io_semantics(run.parts[0]->io_semantics());
  load->set_dest_type(nir_alu_type_with_size(first.dest_type(), load->def.bit_size));
  for (size_t i = 0; i < run.parts.size(); i++) {
    nir_def* component = b.channel(&load->def, i);
    if (paired) nir_def_replace(&run.high_halves[i]->def, b.unpack_32_2x16_split_y(component));
    nir_def_replace(&run.parts[i]->def, paired ? b.unpack_32_2x16_split_x(component) : component);
  }
}

void gather_captures(nir_intrinsic_instr& store, std::span<nir_intrinsic_instr* const> parts) {
  std::array<nir_io_xfb, 2> xfb = {};
  // The capture that the next component may extend. Components 0 to 2 at offsets 4, 5 and 6 of one
  // buffer become a single capture of three, kept with component 0. A component without a capture,
  // or a jump in the offset, ends it.
  nir_io_xfb::capture* open = nullptr;
  for (const nir_intrinsic_instr* part : parts) {
    const nir_io_xfb::capture own = capture_of(*part);
    if (!own.num_components)
      open = nullptr;
    else if (open && open->buffer == own.buffer && open->offset + open->num_components == own.offset)
      open->num_components++;
    else
      open = &(xfb[part->component() / 2].out[part->component() % 2] = own);
  }
  store.set_io_xfb(xfb[0]);
  store.set_io_xfb2(xfb[1]);
}

void combine_stores(nir_function_impl& impl, const component_run& run) {
  const std::vector<nir_intrinsic_instr*> all = run.in_program_order();
  // Only at the latest part are all the values to be stored sure to be defined.
  nir_builder b(&impl, nir_before_instr(all.back()));
  nir_def* value = nir_build_components(b, run.parts.size(), [&](unsigned i) {
    nir_def* low = value_of(*run.parts[i]);
    return run.high_halves.empty() ? low : b.pack_32_2x16_split(low, value_of(*run.high_halves[i]));
  });

  nir_io_semantics io = run.parts[0]->io_semantics();
  io.gs_streams = 0;
  // Each component has two bits for its stream, so streams 0, 1 and 1 give 0 + 4 + 16 = 20. The
  // low half speaks for a pair, since can_pair demands equal streams.
  for (size_t i = 0; i < run.parts.size(); i++) io.gs_streams |= (run.parts[i]->io_semantics().gs_streams & 3) << 2 * i;
  for (const nir_intrinsic_instr* part : all) {
    // These two flags survive only if every part has them, while a single invariant part makes the
    // whole store invariant.
    io.no_varying &= part->io_semantics().no_varying;
    io.no_sysval_output &= part->io_semantics().no_sysval_output;
    io.invariant |= part->io_semantics().invariant;
  }

  nir_intrinsic_instr* store = nir_reissue_intrinsic(b, *run.parts[0], value->num_components, {value});
  store->set_write_mask(nir_all_components(value->num_components));
  store->set_io_semantics(io);
  store->set_src_type(nir_alu_type_with_size(store->src_type(), value->bit_size));
  if (store->has_io_xfb()) gather_captures(*store, run.parts);
  for (nir_intrinsic_instr* part : all) nir_instr_remove(part);
}

// A joined component has room for one stream only, and gather_captures sees just the low halves,
// so captured halves stay apart.
bool can_pair(const nir_intrinsic_instr* low, const nir_intrinsic_instr* high) {
  return low && high && !((low->io_semantics().gs_streams ^ high->io_semantics().gs_streams) & 3) &&
         !capture_of(*low).num_components && !capture_of(*high).num_components;
}

bool combine_slot(nir_function_impl& impl, const slot_accesses& slot) {
  std::array<unsigned, 2> single = {};
  unsigned paired = 0;
  // Low halves at 0, 1 and 2 with high halves at 0 and 1 give the paired mask 3 and leave
  // component 2 single, with mask 4.
  for (unsigned i = 0; i < slot_width; i++) {
    if (can_pair(slot[i], slot[i + slot_width]))
      paired |= 1u << i;
    else
      for (unsigned half : {0, 1}) single[half] |= (slot[i + half * slot_width] != nullptr) << i;
  }

  std::vector<component_run> runs;
  auto slice = [&](bit_run run, unsigned half) {
    return std::span(slot).subspan(half * slot_width + run.first, run.count);
  };
  // A pair of halves is worth joining even for one component, as two accesses become one. A lone
  // single access is left alone below.
  while (paired) {
    const bit_run run = pop_lowest_run(paired);
    runs.push_back({slice(run, 0), slice(run, 1)});
  }
  for (unsigned half : {0, 1})
    while (single[half])
      if (const bit_run run = pop_lowest_run(single[half]); run.count > 1) runs.push_back({slice(run, half)});
  for (const component_run& run : runs) (is_load(*run.parts[0]) ? combine_loads : combine_stores)(impl, run);
  return !runs.empty();
}

// Collects accesses of one mode that may pass each other.
class io_batch {
 public:
  io_batch(nir_function_impl& impl, nir_variable_mode mode, bool ignore_types)
      : impl_(impl), mode_(mode), ignore_types_(ignore_types) {}

  bool run(nir_block& block) {
    for (nir_instr& instr : removable(block.instrs)) {
      const nir_intrinsic_instr* barrier = instr.as(nir_intrinsic_barrier);
      // No access may cross an instruction that synchronizes its mode, so the batch ends there.
      if (mode_ & (barrier ? barrier->memory_modes() : nir_instr_synchronized_modes(instr, NIR_MEMORY_ACQ_REL)))
        flush();
      else if (auto* access = instr.as<nir_intrinsic_instr>(); access && nir_io_intrinsic_mode(access) == mode_)
        add(*access);
    }
    flush();
    return progress_;
  }

 private:
  using component_set = std::bitset<max_slots * 2 * slot_width>;

  void add(nir_intrinsic_instr& access) {
    if (value_of(access)->num_components > 1 || value_of(access)->bit_size > 32) {
      // A wide access leaves no mark in the sets, so no output access may move past it. Inputs are
      // only read and need no such order.
      if (mode_ == nir_var_shader_out) flush();
      return;
    }
    if (mode_ == nir_var_shader_out) {
      const nir_io_semantics io = access.io_semantics();
      component_set touched;
      // Every slot that the access may reach is marked, with eight bits each: location 3,
      // component 2 is bit 26, and its high half is bit 30.
      for (unsigned i = 0; i < io.num_slots; i++) touched.set((io.location + i) * 2 * slot_width + position_of(access));
      // A load must not pass an earlier store to the same bits, nor a store any earlier access to
      // them. Flushing before the access is recorded also keeps the instruction at hand out of the
      // batch being replaced.
      if ((touched & (is_load(access) ? stored_ : accessed_)).any()) flush();
      accessed_ |= touched;
      if (!is_load(access)) stored_ |= touched;
    }
    // Of two loads with the same key and position, the later takes the entry and the earlier stays
    // as it is.
    slots_[key_of(access, ignore_types_)][position_of(access)] = &access;
  }

  void flush() {
    for (const auto& [key, slot] : std::exchange(slots_, {})) progress_ |= combine_slot(impl_, slot);
    accessed_ = stored_ = {};
  }

  nir_function_impl& impl_;
  nir_variable_mode mode_;
  bool ignore_types_;
  std::map<std::vector<uint32_t>, slot_accesses> slots_;
  component_set accessed_, stored_;
  bool progress_ = false;
};

}  // namespace

bool nir_opt_vectorize_io(nir_shader* shader, nir_variable_mode modes) {
  const uint32_t options = shader->options->io_options;
  if (shader->info.stage == VORL_SHADER_FRAGMENT && (options & io_prefer_scalar_fs_inputs)) modes &= ~nir_var_shader_in;
  // The earliest and latest parts of a run are found by instruction index, so the indices must be
  // valid on entry.
  return nir_run_on_impls(shader, {.needs = nir_metadata_instr_index, .keeps = nir_metadata_control_flow},
                          [&](nir_function_impl& impl) {
                            bool progress = false;
                            for (nir_variable_mode mode : {nir_var_shader_in, nir_var_shader_out})
                              if (modes & mode)
                                for (nir_block& block : impl.blocks())
                                  progress |= io_batch(impl, mode, options & io_vectorizer_ignores_types).run(block);
                            return progress;
                          });
}

}  // namespace brelind
