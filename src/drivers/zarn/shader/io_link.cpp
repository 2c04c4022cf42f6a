// Interface locations between the stages of a zarn program. Vulkan matches outputs to inputs by location, so a link
// gives every varying of a pair of stages a compact location of its own, the same on both sides; a separate shader,
// never linked, takes locations that are one function of the slot. Also the removal of IO that nothing uses.
#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <vector>

#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/metadata.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/sort_variables.h"
#include "compiler/nir/opt/variables/dead_variables.h"
#include "compiler/types/glsl_type_layout.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/draw/push_constants.h"
#include "drivers/zarn/shader/passes.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr uint8_t no_location = 0xff;
constexpr unsigned generic_slots = 64;
constexpr unsigned compact_per_slot = 4;
// A point-size store of 1.0 within this tolerance is what Vulkan does without one.
constexpr double unit_point_size_tolerance = 1.0 / (1 << 23);

bool is_fixed_slot(int slot) {
  switch (slot) {
    case VARYING_SLOT_POS:
    case VARYING_SLOT_PSIZ:
    case VARYING_SLOT_CLIP_DIST0:
    case VARYING_SLOT_CULL_DIST0:
    case VARYING_SLOT_PRIMITIVE_ID:
    case VARYING_SLOT_LAYER:
    case VARYING_SLOT_VIEWPORT:
    case VARYING_SLOT_FACE:
    case VARYING_SLOT_TESS_LEVEL_OUTER:
    case VARYING_SLOT_TESS_LEVEL_INNER: return true;
    default: return false;
  }
}

bool is_colour_slot(int slot) {
  return slot == VARYING_SLOT_COL0 || slot == VARYING_SLOT_COL1 || slot == VARYING_SLOT_BFC0 ||
         slot == VARYING_SLOT_BFC1;
}

struct slot_record {
  uint8_t slots[generic_slots];
  uint8_t patch_slots[generic_slots];
  int32_t next = 0;
  int32_t next_patch = 0;

  slot_record() {
    std::fill(std::begin(slots), std::end(slots), no_location);
    std::fill(std::begin(patch_slots), std::end(patch_slots), no_location);
  }
};

void reserve(const nir_shader* nir, slot_record& record, const nir_variable& var, unsigned position) {
  uint8_t* map = var.data.patch ? record.patch_slots : record.slots;
  int32_t& next = var.data.patch ? record.next_patch : record.next;
  if (position >= generic_slots || map[position] != no_location) return;
  const unsigned count = zarn_io_variable_slot_count(nir, var);
  for (unsigned i = 0; i < count && position + i < generic_slots; i++) map[position + i] = uint8_t(next++);
}

unsigned position_of(const nir_variable& var) {
  return unsigned(var.data.location) - (var.data.patch ? unsigned(VARYING_SLOT_PATCH0) : 0);
}

void assign_producer(const nir_shader* nir, nir_variable& var, slot_record& record) {
  if (is_fixed_slot(var.data.location)) {
    var.data.driver_location = ~0u;
    return;
  }
  const unsigned position = position_of(var);
  reserve(nir, record, var, position);
  var.data.driver_location = (var.data.patch ? record.patch_slots : record.slots)[position % generic_slots];
}

bool assign_consumer(const nir_shader* nir, nir_variable& var, slot_record& record) {
  if (is_fixed_slot(var.data.location)) {
    var.data.driver_location = ~0u;
    return true;
  }
  const unsigned position = position_of(var) % generic_slots;
  const uint8_t* map = var.data.patch ? record.patch_slots : record.slots;
  if (map[position] != no_location) {
    var.data.driver_location = map[position];
    return true;
  }
  const gl_shader_stage stage = nir->info.stage;
  if (stage == VORL_SHADER_FRAGMENT && var.data.location >= VARYING_SLOT_TEX0 &&
      var.data.location <= VARYING_SLOT_TEX7) {
    var.data.driver_location = ~0u;  // replaced by zero in the variant, unless a point sprite writes it
    return true;
  }
  if (stage == VORL_SHADER_TESS_CTRL) {
    reserve(nir, record, var, position);
    var.data.driver_location = map[position];
    return true;
  }
  return false;
}

// The value an input reads that no earlier stage writes: zero, and alpha 1 for a colour.
nir_def* unwritten_value(nir_builder& b, const nir_shader* nir, const nir_variable& var, const nir_def& load) {
  if (nir->info.stage == VORL_SHADER_FRAGMENT && is_colour_slot(var.data.location) && load.num_components == 4)
    return b.vec({b.imm_float(0, load.bit_size), b.imm_float(0, load.bit_size), b.imm_float(0, load.bit_size),
                  b.imm_float(1, load.bit_size)});
  return b.imm_zero(load.num_components, load.bit_size);
}

bool reads_input(const nir_intrinsic_instr& intr) {
  switch (intr.intrinsic) {
    case nir_intrinsic_load_deref:
    case nir_intrinsic_interp_deref_at_centroid:
    case nir_intrinsic_interp_deref_at_sample:
    case nir_intrinsic_interp_deref_at_offset:
    case nir_intrinsic_interp_deref_at_vertex: return true;
    default: return false;
  }
}

// Removes the stores of the producer's point size; with `only_unit`, only those of a constant 1.0.
bool remove_point_size_writes(nir_shader* nir, const nir_variable& var, bool only_unit) {
  return nir_run_intrinsic_pass(nir, nir_metadata_control_flow, [&](nir_builder&, nir_intrinsic_instr& intr) {
    if (intr.intrinsic != nir_intrinsic_store_deref || intr.deref()->root_variable() != &var) return false;
    const nir_def& value = *intr.src[1].ssa;
    if (only_unit && !(value.is_const() && std::fabs(value.const_float() - 1.0) < unit_point_size_tolerance))
      return false;
    nir_instr_remove(&intr);
    return true;
  });
}

nir_variable* find_at(nir_shader* nir, nir_variable_mode mode, int location) {
  for (nir_variable& var : nir->variables_of(mode))
    if (var.data.location == location) return &var;
  return nullptr;
}

void drop_point_size(const zarn_screen& screen, nir_shader* producer, const nir_shader* consumer) {
  nir_variable* psiz = find_at(producer, nir_var_shader_out, VARYING_SLOT_PSIZ);
  if (!psiz || find_at(const_cast<nir_shader*>(consumer), nir_var_shader_in, VARYING_SLOT_PSIZ)) return;
  bool removable = false;
  if (screen.info.have_KHR_maintenance5 && !psiz->data.explicit_xfb_buffer &&
      remove_point_size_writes(producer, *psiz, true)) {
    nir_shader_gather_info(producer, nir_entrypoint_impl(producer));
    removable = !(producer->info.outputs_written & bit64(VARYING_SLOT_PSIZ));
  }
  if (!removable && consumer->info.stage != VORL_SHADER_FRAGMENT) removable = !psiz->data.explicit_location;
  if (!removable) return;
  remove_point_size_writes(producer, *psiz, false);
  psiz->data.mode = nir_var_shader_temp;
  nir_fixup_deref_modes(producer);
  nir_shader_gather_info(producer, nir_entrypoint_impl(producer));
  nir_pass(producer, nir_remove_dead_variables, nir_var_shader_temp, nullptr);
  zarn_optimize_nir(producer, nullptr, true);
}

// How many of the slots below `end` that are not generic a separate shader gives a location.
unsigned ordinary_slots_below(int end) {
  unsigned count = 0;
  for (int slot = 0; slot < end; slot++)
    if (!nir_varying_slot_is_fixed_function_output(slot, VORL_SHADER_NONE) && !is_fixed_slot(slot)) count++;
  return count;
}

// The location of a variable that takes `slots` slots from `location` on, in a separate shader: the
// `generic_locations` generic slots come first, by their number, then the other slots that are not built-ins. Patch
// slots share Vulkan's locations with the per-vertex ones, and their own limit is `patch_locations` (30 on a device of
// GL's minimums): they are placed from the top of that range down, so that they meet the generic slots, which count
// up from 0, only where the pair uses more locations of both kinds together than the device's patch limit, whatever
// the slots' numbers. The colours and texture coordinates after the generic slots are not in a core profile's
// tessellation stages. Beyond that range (none where it is not known) patch slots follow every per-vertex location.
unsigned separate_location(int location, unsigned slots, unsigned generic_locations, unsigned patch_locations) {
  if (location >= VARYING_SLOT_PATCH0 && location <= VARYING_SLOT_PATCH31) {
    const unsigned patch = unsigned(location - VARYING_SLOT_PATCH0);
    if (patch + slots <= patch_locations) return patch_locations - patch - slots;
    return generic_locations + ordinary_slots_below(VARYING_SLOT_VAR0) + patch;
  }
  if (location >= VARYING_SLOT_VAR0) return location - VARYING_SLOT_VAR0;
  return generic_locations + ordinary_slots_below(location);
}

// Stores the layer into "layer_clamped" when the framebuffer is layered and 0 otherwise: before every emitted vertex
// of a geometry shader, once at the end of any other stage.
void emit_layer_clamp(nir_shader* nir, nir_variable* layer, nir_variable* clamped) {
  const auto store_clamped = [&](nir_builder& b) {
    nir_def* layered = b.load_push_constant_zarn(b.imm_int(ZARN_GFX_PUSHCONST_FRAMEBUFFER_IS_LAYERED),
                                                 {.components = 1, .bit_size = 32});
    b.store(clamped, b.bcsel(b.ieq(layered, b.imm_int(1)), b.load(layer), b.imm_int(0)));
  };
  nir_function_impl* impl = nir_entrypoint_impl(nir);
  if (nir->info.stage == VORL_SHADER_GEOMETRY) {
    nir_run_intrinsic_pass(nir, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& intr) {
      if (intr.intrinsic != nir_intrinsic_emit_vertex && intr.intrinsic != nir_intrinsic_emit_vertex_with_counter)
        return false;
      store_clamped(b);
      return true;
    });
  } else {
    nir_builder b(impl);
    store_clamped(b);
    nir_metadata_preserve(impl, nir_metadata_control_flow);
  }
}

// Some drivers need the layer a shader writes to be 0 when the framebuffer has no layers.
bool clamp_layer(nir_shader* producer, nir_shader* consumer, slot_record& record) {
  nir_variable* layer = find_at(producer, nir_var_shader_out, VARYING_SLOT_LAYER);
  if (!layer || !zarn_variable_has_deref(producer, *layer)) return false;
  nir_variable* clamped = nir_variable_create(producer, nir_var_shader_out, glsl_int_type, "layer_clamped");
  clamped->data.location = VARYING_SLOT_LAYER;
  clamped->data.driver_location = ~0u;
  nir_variable* input = find_at(consumer, nir_var_shader_in, VARYING_SLOT_LAYER);
  const auto move_to_generic = [&] {
    layer->data.location = VARYING_SLOT_VAR0;
    layer->data.driver_location = uint32_t(record.next);
    if (input) {
      input->data.location = VARYING_SLOT_VAR0;
      input->data.driver_location = uint32_t(record.next);
    }
    record.next++;
  };
  const bool room = record.next <= int32_t(VARYING_SLOT_VAR31 - VARYING_SLOT_VAR0);
  if (layer->data.explicit_xfb_buffer) {
    if (room) {
      move_to_generic();
    } else {
      clamped->data.explicit_xfb_buffer = 1;
      clamped->data.xfb_buffer = layer->data.xfb_buffer;
      clamped->data.xfb_stride = layer->data.xfb_stride;
      clamped->data.offset = layer->data.offset;
      clamped->data.stream = layer->data.stream;
      layer->data.explicit_xfb_buffer = 0;
      layer->data.mode = nir_var_shader_temp;
    }
  } else if (input && room) {
    move_to_generic();
  } else {
    layer->data.mode = nir_var_shader_temp;
  }
  nir_fixup_deref_modes(producer);
  emit_layer_clamp(producer, layer, clamped);
  zarn_optimize_nir(producer, nullptr, true);
  nir_pass(producer, nir_remove_dead_variables, nir_var_shader_temp, nullptr);
  return true;
}

// The components of `slot` that the producer's outputs declare; their variables are built from the stores, so these
// are the components that it writes.
unsigned declared_output_components(const nir_shader* producer, bool patch, unsigned slot) {
  unsigned mask = 0;
  for (const nir_variable& var : producer->variables_of(nir_var_shader_out)) {
    const unsigned location = unsigned(var.data.location);
    if (bool(var.data.patch) != patch || var.data.compact || slot < location ||
        slot >= location + zarn_io_variable_slot_count(producer, var))
      continue;
    mask |= nir_all_components(zarn_io_variable_components_at(var, slot, location)) << var.data.component;
  }
  return mask & nir_all_components(compact_per_slot);
}

std::vector<nir_instr*> emitted_vertices(nir_shader* nir) {
  std::vector<nir_instr*> emits;
  for (nir_function_impl& impl : nir->impls())
    for (nir_intrinsic_instr& intr : impl.each<nir_intrinsic_instr>())
      if (intr.intrinsic == nir_intrinsic_emit_vertex || intr.intrinsic == nir_intrinsic_emit_vertex_with_counter)
        emits.push_back(&intr);
  return emits;
}

// Stores zero into the `mask` components of an output, where a stage writes its outputs for each vertex: at the
// start of the stage, or before each vertex that a geometry shader emits.
void write_zero_for_each_vertex(nir_shader* nir, nir_variable& var, unsigned mask) {
  const glsl_type* vector = var.type;
  const auto write = [&](nir_builder& b) {
    b.store(&var, b.imm_zero(vector->vector_elements, glsl_base_type_bit_size(vector->base_type)), mask);
  };
  nir_function_impl* impl = nir_entrypoint_impl(nir);
  if (nir->info.stage == VORL_SHADER_GEOMETRY) {
    for (nir_instr* emit : emitted_vertices(nir)) {
      nir_builder b(impl, nir_before_instr(emit));
      write(b);
    }
  } else {
    nir_builder b(impl, nir_before_impl(impl));
    write(b);
  }
  nir_metadata_preserve(impl, nir_metadata_control_flow);
}

// A read of a consumer input through a deref chain that ends at the vector: a load or an interpolation.
bool is_vector_read(const nir_intrinsic_instr& intr, const glsl_type* vector) {
  return reads_input(intr) && intr.deref()->type == vector;
}

// The inputs of a consumer declared again over other components of their slots, read where they were read: an
// input's components that the producer never writes are dropped and read the value of an input never written, since
// Vulkan requires an output for every input component; and without VK_KHR_maintenance4 an input takes the
// components of the wider output that feeds it, since the input may not be the narrower.
class input_refit {
 public:
  input_refit(nir_shader* producer, nir_shader* consumer) : producer_(producer), consumer_(consumer) {}

  // True when an input changed.
  bool drop_unwritten_components() {
    bool changed = false;
    for (nir_variable* input : inputs()) {
      const glsl_type* vector = plain_vector(*input);
      if (!vector) continue;
      const std::optional<unsigned> written = written_in_every_slot(*input);
      if (!written) {
        // An array is one declaration over all its slots, so it cannot leave out in one element what another
        // element's output has: the producer declares what it lacks instead.
        declare_unwritten_outputs(*input);
        continue;
      }
      const unsigned read = components_of(*input);
      if (!(read & ~*written)) continue;
      if (!(read & *written)) {
        zarn_zero_input_reads(consumer_, *input);
        input->data.mode = nir_var_shader_temp;
        changed = true;
        continue;
      }
      std::vector<bit_run> runs;
      for (unsigned left = read & *written; left;) runs.push_back(pop_lowest_run(left));
      changed |= redeclare(*input, runs);
    }
    return changed;
  }

  // Widens the inputs that a wider plain vector output at their slot feeds to that output's components, where no
  // other input has them; true when one changed.
  bool match_outputs() {
    bool changed = false;
    for (nir_variable* input : inputs()) {
      if (!plain_vector(*input)) continue;
      const nir_variable* output = plain_output_at(*input);
      if (!output) continue;
      const unsigned first = input->data.component, end = first + plain_vector(*input)->vector_elements;
      const unsigned output_first = output->data.component;
      const unsigned output_end = output_first + zarn_io_type(producer_, *output)->vector_elements;
      if (output_first > first || output_end < end || (output_first == first && output_end == end)) continue;
      const bit_run widened{output_first, output_end - output_first};
      if (!overlaps_other_input(*input, nir_all_components(widened.count) << widened.first))
        changed |= redeclare(*input, {widened});
    }
    return changed;
  }

 private:
  std::vector<nir_variable*> inputs() const {
    std::vector<nir_variable*> list;
    for (nir_variable& var : consumer_->variables_of(nir_var_shader_in)) list.push_back(&var);
    return list;
  }

  // The vector that the input holds at each vertex and array element: one of 32-bit or narrower components, at a
  // slot that the link gave a location; null for anything else.
  const glsl_type* plain_vector(const nir_variable& var) const {
    const glsl_type* vector = glsl_type_strip_arrays(zarn_io_type(consumer_, var));
    if (is_fixed_slot(var.data.location) || var.data.driver_location == ~0u || var.data.compact ||
        !zarn_is_narrow_vector(vector))
      return nullptr;
    return vector;
  }

  unsigned components_of(const nir_variable& var) const {
    return nir_all_components(plain_vector(var)->vector_elements) << var.data.component;
  }

  // What the producer writes of each of the input's slots, when that is the same for all of them.
  std::optional<unsigned> written_in_every_slot(const nir_variable& input) const {
    const unsigned location = unsigned(input.data.location);
    const unsigned slots = zarn_io_variable_slot_count(consumer_, input);
    const unsigned first = declared_output_components(producer_, input.data.patch, location);
    for (unsigned slot = location + 1; slot < location + slots; slot++)
      if (declared_output_components(producer_, input.data.patch, slot) != first) return std::nullopt;
    return first;
  }

  // Each slot of the input that the producer writes in part gets outputs for the components that the input reads
  // there and no output declares, written as zero. Outputs of a tessellation-control shader, one for each vertex,
  // are left as they are.
  void declare_unwritten_outputs(const nir_variable& input) {
    if (producer_->info.stage == VORL_SHADER_TESS_CTRL) return;
    const glsl_type* vector = plain_vector(input);
    const unsigned location = unsigned(input.data.location);
    const unsigned read = components_of(input);
    for (unsigned slot = location; slot < location + zarn_io_variable_slot_count(consumer_, input); slot++) {
      unsigned missing = read & ~declared_output_components(producer_, input.data.patch, slot);
      while (missing) {
        const bit_run run = pop_lowest_run(missing);
        nir_variable* output = nir_variable_create(producer_, nir_var_shader_out,
                                                   glsl_vector_type(vector->base_type, run.count), "unwritten");
        output->data.location = int(slot);
        output->data.component = run.first;
        output->data.patch = input.data.patch;
        output->data.driver_location = input.data.driver_location + (slot - location);
        output->data.interpolation = input.data.interpolation;
        output->data.centroid = input.data.centroid;
        output->data.sample = input.data.sample;
        write_zero_for_each_vertex(producer_, *output, nir_all_components(run.count));
      }
    }
  }

  const nir_variable* plain_output_at(const nir_variable& input) const {
    for (const nir_variable& output : producer_->variables_of(nir_var_shader_out)) {
      if (output.data.location != input.data.location || output.data.patch != input.data.patch) continue;
      const glsl_type* vector = zarn_io_type(producer_, output);
      if (!zarn_is_narrow_vector(vector)) return nullptr;
      const unsigned covered = nir_all_components(vector->vector_elements) << output.data.component;
      if (covered & components_of(input)) return &output;
    }
    return nullptr;
  }

  bool overlaps_other_input(const nir_variable& input, unsigned components) const {
    for (const nir_variable& other : consumer_->variables_of(nir_var_shader_in))
      if (&other != &input && other.data.location == input.data.location && other.data.patch == input.data.patch &&
          (!plain_vector(other) || (components_of(other) & components)))
        return true;
    return false;
  }

  bool every_use_is_a_read(const nir_variable& input) const {
    const glsl_type* vector = plain_vector(input);
    for (nir_function_impl& impl : consumer_->impls())
      for (nir_deref_instr& deref : impl.each<nir_deref_instr>()) {
        if (deref.root_variable() != &input) continue;
        for (nir_src& use : deref.def.uses) {
          if (use.user<nir_deref_instr>()) continue;
          const nir_intrinsic_instr* intr = use.user<nir_intrinsic_instr>();
          if (!intr || &use != &intr->src[0] || !is_vector_read(*intr, vector)) return false;
        }
      }
    return true;
  }

  // The input becomes one input a run of components, each a copy of it; its components outside every run read the
  // value of an input never written. False when the input is used other than read whole.
  bool redeclare(nir_variable& input, const std::vector<bit_run>& runs) {
    if (!every_use_is_a_read(input)) return false;
    std::vector<nir_variable*> copies;
    for (const bit_run& run : runs) copies.push_back(copy_of(input, run));
    nir_run_intrinsic_pass(consumer_, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& intr) {
      if (!reads_input(intr) || intr.deref()->root_variable() != &input) return false;
      replace_read(b, input, intr, runs, copies);
      return true;
    });
    input.data.mode = nir_var_shader_temp;
    nir_sort_variables_by_location(consumer_, nir_var_shader_in);
    return true;
  }

  nir_variable* copy_of(const nir_variable& input, const bit_run& run) {
    nir_variable* var = nir_variable_clone(&input, consumer_);
    const glsl_type* vector = glsl_type_strip_arrays(input.type);
    var->type = glsl_type_rewrap_arrays(glsl_vector_type(vector->base_type, run.count), input.type);
    var->data.component = run.first;
    nir_shader_add_variable(consumer_, var);
    return var;
  }

  // The same deref chain, from `var` instead of the input.
  static nir_deref_instr* follow(nir_builder& b, nir_deref_instr* leaf, nir_variable* var) {
    if (leaf->deref_type == nir_deref_type_var) return b.deref_var(var);
    return b.deref_follower(follow(b, leaf->parent_deref(), var), leaf);
  }

  void replace_read(nir_builder& b, const nir_variable& input, nir_intrinsic_instr& intr,
                    const std::vector<bit_run>& runs, const std::vector<nir_variable*>& copies) {
    b.cursor = nir_before_instr(&intr);
    const unsigned components = intr.def.num_components, first = input.data.component;
    nir_def* unwritten = unwritten_value(b, consumer_, input, intr.def);
    std::vector<nir_def*> channels;
    for (unsigned c = 0; c < components; c++) channels.push_back(b.channel(unwritten, c));
    for (size_t i = 0; i < runs.size(); i++) {
      std::vector<nir_operand> sources{follow(b, intr.deref(), copies[i])};
      for (unsigned s = 1; s < intr.info().num_srcs; s++) sources.push_back(intr.src[s].ssa);
      const nir_intrinsic_args shape{.components = runs[i].count, .bit_size = intr.def.bit_size};
      nir_def* part = &b.intrinsic(intr.intrinsic, {sources.data(), sources.size()}, shape)->def;
      for (unsigned c = 0; c < components; c++)
        if (first + c >= runs[i].first && first + c < runs[i].first + runs[i].count)
          channels[c] = b.channel(part, first + c - runs[i].first);
    }
    nir_def_replace(&intr.def, b.vec(channels));
  }

  nir_shader* producer_;
  nir_shader* consumer_;
};

// Whether the shader only stores `var` whole: no deref into it and nothing reads it.
bool only_stored_whole(const nir_shader* nir, const nir_variable& var) {
  for (nir_function_impl& impl : nir->impls())
    for (nir_deref_instr& deref : impl.each<nir_deref_instr>()) {
      if (deref.var != &var) continue;
      if (deref.deref_type != nir_deref_type_var) return false;
      for (nir_src& use : deref.def.uses) {
        const nir_intrinsic_instr* store = use.user<nir_intrinsic_instr>();
        if (!store || store->intrinsic != nir_intrinsic_store_deref || &use != &store->src[0]) return false;
      }
    }
  return true;
}

// The producer's output keeps only its first `components`: the stores write no more.
void shrink_output(nir_shader* nir, nir_variable& var, unsigned components) {
  var.type = glsl_vector_type(var.type->base_type, components);
  for (nir_function_impl& impl : nir->impls())
    for (nir_deref_instr& deref : impl.each<nir_deref_instr>())
      if (deref.var == &var) deref.type = var.type;
  const unsigned kept = nir_all_components(components);
  nir_run_intrinsic_pass(nir, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& store) {
    if (store.intrinsic != nir_intrinsic_store_deref || store.deref()->var != &var) return false;
    const unsigned mask = store.write_mask() & kept;
    if (!mask) {
      nir_instr_remove(&store);
      return true;
    }
    nir_src_rewrite(&store.src[1], b.trim(store.src[1].ssa, components));
    store.num_components = uint8_t(components);
    store.set_write_mask(mask);
    return true;
  });
}

// The first component past those that the consumer reads at the output's slot: 0 when nothing reads it, 4 when an
// input there is not a plain vector.
unsigned read_end(const nir_shader* consumer, const nir_variable& output) {
  unsigned end = 0;
  for (const nir_variable& input : consumer->variables_of(nir_var_shader_in)) {
    if (input.data.location != output.data.location || input.data.patch != output.data.patch) continue;
    const glsl_type* read = zarn_io_type(consumer, input);
    if (!read->is_numeric() || read->matrix_columns != 1) return compact_per_slot;
    end = std::max(end, unsigned(input.data.component) + read->vector_elements);
  }
  return end;
}

// Without VK_KHR_maintenance4 an output vector may have no more components than the inputs that it feeds: an
// output that the next stage reads in part keeps only what it reads, unless transform feedback captures it.
void fit_outputs_to_inputs(nir_shader* producer, const nir_shader* consumer) {
  if (producer->info.stage == VORL_SHADER_TESS_CTRL) return;  // its outputs are read by index
  for (nir_variable& output : producer->variables_of(nir_var_shader_out)) {
    const glsl_type* written = output.type;
    if (is_fixed_slot(output.data.location) || !written->is_numeric() || written->matrix_columns != 1 ||
        output.data.explicit_xfb_buffer)
      continue;
    const unsigned first = output.data.component, end = read_end(consumer, output);
    if (end > first && end < first + written->vector_elements && only_stored_whole(producer, output))
      shrink_output(producer, output, end - first);
  }
}

// A generic output that can be declared over its whole slot: a plain vector of 32-bit components or narrower, alone
// at its slot, not captured, and only stored to whole.
bool widens_to_its_slot(const nir_shader* nir, const nir_variable& var) {
  const glsl_type* type = var.type;
  if (var.data.location < VARYING_SLOT_VAR0 || var.data.location > VARYING_SLOT_VAR31 || var.data.patch ||
      var.data.compact || var.data.explicit_xfb_buffer || !zarn_is_narrow_vector(type) ||
      (var.data.component == 0 && type->vector_elements == compact_per_slot))
    return false;
  for (const nir_variable& other : nir->variables_of(nir_var_shader_out))
    if (&other != &var && other.data.location <= var.data.location &&
        var.data.location < other.data.location + int(zarn_io_variable_slot_count(nir, other)))
      return false;
  return only_stored_whole(nir, var);
}

// The output declared over the whole of its slot, from component 0. The stores keep their components; those added
// read 0, written at the start of the stage, or before each vertex that a geometry shader emits.
void widen_to_its_slot(nir_shader* nir, nir_variable& var) {
  const unsigned first = var.data.component;
  const unsigned declared = nir_all_components(var.type->vector_elements) << first;
  var.type = glsl_vector_type(var.type->base_type, compact_per_slot);
  var.data.component = 0;
  for (nir_function_impl& impl : nir->impls())
    for (nir_deref_instr& deref : impl.each<nir_deref_instr>())
      if (deref.var == &var) deref.type = var.type;
  nir_run_intrinsic_pass(nir, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& intr) {
    if (intr.intrinsic != nir_intrinsic_store_deref || intr.deref()->var != &var) return false;
    b.cursor = nir_before_instr(&intr);
    nir_def* value = intr.src[1].ssa;
    std::vector<nir_def*> channels(compact_per_slot, b.imm_zero(1, value->bit_size));
    for (unsigned c = 0; c < value->num_components && first + c < compact_per_slot; c++)
      channels[first + c] = b.channel(value, c);
    nir_src_rewrite(&intr.src[1], b.vec(channels));
    intr.num_components = uint8_t(compact_per_slot);
    intr.set_write_mask((intr.write_mask() << first) & nir_all_components(compact_per_slot));
    return true;
  });
  write_zero_for_each_vertex(nir, var, nir_all_components(compact_per_slot) & ~declared);
}

// The producer's outputs at generic slots that the consumer reads at none of their slots and that transform feedback
// does not capture become temporaries, which go with their stores unless the producer reads them back: without
// them the pipeline has no output that the next stage does not consume. Colours stay, as a fragment shader's
// variant may read the back colours beside its front ones.
void drop_unread_outputs(nir_shader* producer, const nir_shader* consumer) {
  if (producer->info.stage == VORL_SHADER_TESS_CTRL) return;  // its outputs are read by index
  bool dropped = false;
  for (nir_variable& output : producer->variables_of(nir_var_shader_out)) {
    const int first = output.data.location;
    if (first < VARYING_SLOT_VAR0 || first > VARYING_SLOT_VAR31 || output.data.patch || output.data.explicit_xfb_buffer)
      continue;
    const int end = first + int(zarn_io_variable_slot_count(producer, output));
    bool read = false;
    for (const nir_variable& input : consumer->variables_of(nir_var_shader_in))
      read |= !input.data.patch && input.data.location < end &&
              first < input.data.location + int(zarn_io_variable_slot_count(consumer, input));
    if (read) continue;
    output.data.mode = nir_var_shader_temp;
    dropped = true;
  }
  if (!dropped) return;
  nir_fixup_deref_modes(producer);
  nir_pass(producer, nir_remove_dead_variables, nir_var_shader_temp, nullptr);
  zarn_optimize_nir(producer, nullptr, true);
}

}  // namespace

void zarn_widen_separate_outputs(nir_shader* nir) {
  std::vector<nir_variable*> widened;
  for (nir_variable& var : nir->variables_of(nir_var_shader_out))
    if (widens_to_its_slot(nir, var)) widened.push_back(&var);
  for (nir_variable* var : widened) widen_to_its_slot(nir, *var);
}

unsigned zarn_io_variable_slot_count(const nir_shader* nir, const nir_variable& var) {
  const glsl_type* type = zarn_io_type(nir, var);
  const bool vertex_input = nir->info.stage == VORL_SHADER_VERTEX && var.data.mode == nir_var_shader_in;
  // A dual-slot attribute's two halves are the two elements of its variable, at one attribute place.
  if (vertex_input && var.data.location >= 0 && (nir->info.dual_slot_inputs & bit64(unsigned(var.data.location))))
    return 1;
  if ((vertex_input && var.data.location > VERT_ATTRIB_POINT_SIZE) || var.data.location > VARYING_SLOT_VIEWPORT_MASK)
    return glsl_type_count_location_slots(type, vertex_input, false);
  if (type->is_array()) return (glsl_type_flat_array_length(type) + compact_per_slot - 1) / compact_per_slot;
  return 1;
}

bool zarn_variable_has_deref(const nir_shader* nir, const nir_variable& var) {
  for (nir_function_impl& impl : nir->impls())
    for (nir_deref_instr& deref : impl.each<nir_deref_instr>())
      if (deref.deref_type == nir_deref_type_var && deref.var == &var) return true;
  return false;
}

uint32_t zarn_declared_inputs(const nir_shader* nir) {
  uint32_t locations = 0;
  for (const nir_variable& var : nir->variables_of(nir_var_shader_in))
    if (zarn_variable_has_deref(nir, var))
      locations |= zarn_slot_range(var.data.driver_location, glsl_type_count_location_slots(var.type, false, false));
  return locations;
}

void zarn_zero_input_reads(nir_shader* nir, const nir_variable& var) {
  nir_run_intrinsic_pass(nir, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& intr) {
    if (!reads_input(intr) || intr.deref()->root_variable() != &var) return false;
    nir_def_rewrite_uses(&intr.def, unwritten_value(b, nir, var, intr.def));
    nir_instr_remove(&intr);
    return true;
  });
}

void zarn_remove_unused_io_variables(nir_shader* nir) {
  bool any = false;
  for (nir_variable& var : nir->variables_of(nir_var_shader_in | nir_var_shader_out))
    if (!zarn_variable_has_deref(nir, var)) {
      var.data.mode = nir_var_shader_temp;
      any = true;
    }
  if (any) nir_pass(nir, nir_remove_dead_variables, nir_var_shader_temp, nullptr);
}

void zarn_assign_separate_io_locations(nir_shader* nir, nir_variable_mode mode, unsigned generic_locations,
                                       unsigned patch_locations) {
  for (nir_variable& var : nir->variables_of(mode))
    var.data.driver_location = is_fixed_slot(var.data.location)
                                   ? ~0u
                                   : separate_location(var.data.location, zarn_io_variable_slot_count(nir, var),
                                                       generic_locations, patch_locations);
}

void zarn_link_shader_io(zarn_screen* screen, nir_shader* producer, nir_shader* consumer) {
  slot_record record;
  drop_point_size(*screen, producer, consumer);
  if (consumer->info.stage != VORL_SHADER_FRAGMENT) {
    producer->info.has_transform_feedback_varyings = false;
    for (nir_variable& var : producer->variables_of(nir_var_shader_out)) var.data.explicit_xfb_buffer = 0;
  }

  bool changed = false;
  if (producer->info.stage != VORL_SHADER_TESS_CTRL) {
    for (nir_variable& var : producer->variables_of(nir_var_shader_out)) assign_producer(producer, var, record);
    for (nir_variable& var : consumer->variables_of(nir_var_shader_in))
      if (!assign_consumer(consumer, var, record)) {
        zarn_zero_input_reads(consumer, var);
        var.data.mode = nir_var_shader_temp;
        changed = true;
      }
  } else {
    // The evaluation shader's inputs come first; outputs that it does not read get locations of their own.
    for (nir_variable& var : consumer->variables_of(nir_var_shader_in)) assign_producer(consumer, var, record);
    for (nir_variable& var : producer->variables_of(nir_var_shader_out)) assign_consumer(producer, var, record);
    // Patch and per-vertex variables share one space of locations in Vulkan: the patch ones follow.
    for (nir_variable_mode mode : {nir_var_shader_out, nir_var_shader_in})
      for (nir_variable& var : (mode == nir_var_shader_out ? producer : consumer)->variables_of(mode))
        if (var.data.patch && var.data.driver_location != ~0u) var.data.driver_location += uint32_t(record.next);
  }
  input_refit refit(producer, consumer);
  changed |= refit.drop_unwritten_components();
  if (!screen->info.KHR_maintenance4_feats.maintenance4) {
    // An output that cannot shrink to what is read (one captured, or stored in part) is matched by its input.
    fit_outputs_to_inputs(producer, consumer);
    changed |= refit.match_outputs();
  }
  drop_unread_outputs(producer, consumer);
  if (consumer->info.stage == VORL_SHADER_FRAGMENT && screen->driver_workarounds.clamp_layer)
    changed |= clamp_layer(producer, consumer, record);
  // The line emulations add a varying on both sides of this pair, each side after the locations it counts: both
  // count the producer's, or the fragment shader's would fall on a varying that it does not read.
  if (consumer->info.stage == VORL_SHADER_FRAGMENT)
    producer->num_outputs = consumer->num_inputs = unsigned(record.next);
  nir_shader_gather_info(producer, nir_entrypoint_impl(producer));

  if (changed) {
    nir_shader* changed_shader = producer->info.stage == VORL_SHADER_TESS_CTRL ? producer : consumer;
    nir_fixup_deref_modes(changed_shader);
    nir_pass(changed_shader, nir_remove_dead_variables, nir_var_shader_temp, nullptr);
    zarn_optimize_nir(changed_shader, nullptr, true);
  }
}

const glsl_type* zarn_io_type(const nir_shader* nir, const nir_variable& var) {
  return nir_is_arrayed_io(&var, nir->info.stage) ? glsl_type_element(var.type) : var.type;
}

}  // namespace brelind
