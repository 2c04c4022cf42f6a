// Transform feedback as SPIR-V has it: whole output variables decorated with a buffer, a stride, an offset and a
// stream. An output variable that the description captures completely, and in its own order, is decorated itself,
// as is each of the variables that together hold one capture; an array of which parts are captured is split into
// its elements first. Any other capture is copied into an output of its own, so that the components beside it are
// not written to the buffer; where no slot is left for one, a generic vector that it cuts is split at its slot.
#include <algorithm>
#include <bit>
#include <deque>
#include <utility>
#include <vector>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/metadata.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/xfb_description.h"
#include "compiler/nir/lower/io/split_io_arrays.h"
#include "compiler/nir/lower/sort_variables.h"
#include "compiler/nir/lower/variables/indirect_derefs.h"
#include "drivers/zarn/shader/passes.h"
#include "util/debug/log.h"
#include "util/memory/tree_alloc.h"

namespace brelind {
namespace {

constexpr unsigned word_bytes = 4;
// The 32-bit words of a slot: a vec4, or four elements of a compact array.
constexpr unsigned slot_words = 4;

bool is_compact_slot(int location) {
  return location >= VARYING_SLOT_CLIP_DIST0 && location <= VARYING_SLOT_CULL_DIST1;
}

// The 32-bit words that a variable holds at each of its slots.
unsigned words_per_slot(const nir_variable& var) {
  const glsl_type* bare = glsl_type_strip_arrays(var.type);
  return bare->vector_elements * (bare->is_64bit() ? 2 : 1);
}

unsigned captured_components(const nir_xfb_output& out) { return unsigned(std::popcount(out.component_mask)); }

// Whether a capture's components follow one another from its first.
bool is_one_run(const nir_xfb_output& out) {
  return unsigned(std::countr_one(unsigned(out.component_mask) >> out.component_offset)) == captured_components(out);
}

unsigned total_words(const nir_shader* nir, const nir_variable& var) {
  if (var.data.compact) return glsl_type_length_of(var.type);
  return words_per_slot(var) * zarn_io_variable_slot_count(nir, var);
}

// The position of a slot's component among the words of the variable.
unsigned word_index(const nir_variable& var, unsigned slot, unsigned component) {
  const unsigned slot_in_var = slot - unsigned(var.data.location);
  if (var.data.compact) return slot_in_var * slot_words + component;
  return slot_in_var * words_per_slot(var) + component - var.data.component;
}

nir_variable* holder(nir_shader* nir, const nir_xfb_output& out, bool point_size_explicit) {
  const unsigned component = out.component_offset;
  for (int slot = out.location; slot >= 0; slot--) {
    nir_variable* var = zarn_find_io_variable_at(nir, nir_var_shader_out, unsigned(slot),
                                                 slot == out.location ? component : component, point_size_explicit);
    if (!var && slot != out.location && is_compact_slot(slot))
      var = zarn_find_io_variable_at(nir, nir_var_shader_out, unsigned(slot), 0, point_size_explicit);
    if (!var) continue;
    if (unsigned(var->data.location) + zarn_io_variable_slot_count(nir, *var) > out.location) return var;
    return nullptr;
  }
  return nullptr;
}

void decorate(nir_variable& var, const nir_xfb_description& xfb, unsigned buffer, unsigned offset) {
  var.data.explicit_xfb_buffer = 1;
  var.data.xfb_buffer = buffer;
  var.data.xfb_stride = xfb.buffers[buffer].stride;
  var.data.offset = offset;
  var.data.stream = xfb.buffer_to_stream[buffer];
}

// Whether the outputs capture every word of the variable into one buffer, in the variable's own order.
bool captures_whole(const nir_shader* nir, const nir_variable& var, const std::vector<const nir_xfb_output*>& outputs,
                    unsigned& base) {
  const unsigned buffer = outputs.front()->buffer;
  unsigned words = 0;
  base = ~0u;
  for (const nir_xfb_output* out : outputs) {
    if (out->buffer != buffer) return false;
    const unsigned run = captured_components(*out);
    words += run;
    const unsigned first = word_index(var, out->location, out->component_offset);
    const unsigned at = out->offset - first * word_bytes;
    if (base != ~0u && at != base) return false;
    base = at;
    if (!is_one_run(*out)) return false;
    // Components beside the variable's, held by another variable of the slot.
    if (!var.data.compact && (out->component_offset < var.data.component ||
                              out->component_offset + run > var.data.component + words_per_slot(var)))
      return false;
  }
  return words == total_words(nir, var);
}

int free_generic_slot(const nir_shader* nir) {
  for (int slot = VARYING_SLOT_VAR0; slot <= VARYING_SLOT_VAR31; slot++) {
    bool used = false;
    for (const nir_variable& var : nir->variables_of(nir_var_shader_out))
      used |= slot >= var.data.location && slot < var.data.location + int(zarn_io_variable_slot_count(nir, var));
    if (!used) return slot;
  }
  return -1;
}

// Where the copies go. The outputs of a stage are few (a stage may use every generic slot for its own), so a copy of
// 32-bit words shares a slot with the copies of its base type and stream before it, at the components after theirs.
class copy_slots {
 public:
  // The slot and first component for a copy of `words` words of `base`; a slot of -1 when none is left.
  std::pair<int, unsigned> place(const nir_shader* nir, glsl_base_type base, unsigned stream, unsigned words,
                                 bool wide) {
    if (!wide)
      for (shared_slot& slot : shared_)
        if (slot.base == base && slot.stream == stream && slot.used + words <= slot_words) {
          const unsigned component = slot.used;
          slot.used += words;
          return {slot.location, component};
        }
    const int location = free_generic_slot(nir);
    if (location >= 0 && !wide) shared_.push_back({location, base, stream, words});
    return {location, 0};
  }

 private:
  struct shared_slot {
    int location;
    glsl_base_type base;
    unsigned stream;
    unsigned used;
  };
  std::vector<shared_slot> shared_;
};

// The variable that holds a component of the captured slot: the one that holds the first captured component, or, as
// in rebuilt IO, one of the slot's component variables; null for a component that the shader never writes.
nir_variable* component_holder(nir_builder& b, nir_variable& first, const nir_xfb_output& out, unsigned component,
                               bool point_size_explicit) {
  const bool in_first = component >= first.data.component && component < first.data.component + words_per_slot(first);
  if (first.data.compact || in_first) return &first;
  return zarn_find_io_variable_at(b.shader, nir_var_shader_out, out.location, component, point_size_explicit);
}

// The captured components of one output, each read from the variable that holds it; a component that nothing
// holds was never written, and is captured as 0.
nir_def* captured_value(nir_builder& b, nir_variable& first, const nir_xfb_output& out, bool point_size_explicit) {
  std::vector<nir_def*> words;
  std::vector<size_t> unwritten;
  for (unsigned c = 0; c < 4; c++) {
    if (!(out.component_mask & (1u << c))) continue;
    nir_variable* holder = component_holder(b, first, out, c, point_size_explicit);
    if (!holder) {
      unwritten.push_back(words.size());
      words.push_back(nullptr);
      continue;
    }
    nir_variable& var = *holder;
    const unsigned slot_in_var = out.location - unsigned(var.data.location);
    nir_deref_instr* at = b.deref_var(&var);
    if (var.data.compact) {
      words.push_back(b.load(b.deref_array(at, b.imm_int(slot_in_var * slot_words + c))));
      continue;
    }
    if (var.type->is_array()) at = b.deref_array(at, b.imm_int(slot_in_var));
    words.push_back(b.channel(b.load(at), c - var.data.component));
  }
  if (!unwritten.empty()) {
    const auto held = std::ranges::find_if(words, [](const nir_def* word) { return word != nullptr; });
    const unsigned declared = glsl_type_strip_arrays(first.type)->bit_size();
    nir_def* zero = b.imm_zero(1, held != words.end() ? (*held)->bit_size : declared ? declared : 32);
    for (size_t at : unwritten) words[at] = zero;
  }
  return b.vec(words);
}

struct copy_target {
  nir_variable* source;
  nir_variable* copy;
  const nir_xfb_output* out;
};

void emit_copies(nir_builder& b, const std::vector<copy_target>& copies, bool point_size_explicit) {
  for (const copy_target& target : copies)
    b.store(target.copy, captured_value(b, *target.source, *target.out, point_size_explicit));
}

// Where no slot is left for a copy, a generic vector output that the capture cuts gives way to outputs of its runs of
// components at its own slot, one of them the captured run, written from it as copies are: so the capture takes no
// slot. The other runs' descriptions are kept in `rest`. False where the output cannot be split so.
bool split_for_capture(nir_shader* nir, nir_variable& var, const nir_xfb_output& out, const nir_xfb_description& xfb,
                       std::deque<nir_xfb_output>& rest, std::vector<copy_target>& copies) {
  const glsl_type* type = var.type;
  if (var.data.mode != nir_var_shader_out || var.data.location < VARYING_SLOT_VAR0 || var.data.compact ||
      !zarn_is_narrow_vector(type))
    return false;
  const unsigned begin = var.data.component, end = begin + type->vector_elements;
  const unsigned first = out.component_offset, count = captured_components(out);
  if (first < begin || first + count > end || !is_one_run(out)) return false;
  const auto run_of = [&](unsigned from, unsigned to, const nir_xfb_output& described) {
    nir_variable* run = nir_variable_clone(&var, nir);
    run->type = glsl_vector_type(type->base_type, to - from);
    run->data.component = from;
    run->name = tree_asprintf(run, "%s_%u", var.name ? var.name : "out", from);
    nir_shader_add_variable(nir, run);
    copies.push_back({&var, run, &described});
    return run;
  };
  for (const auto& [from, to] : {std::pair{begin, first}, std::pair{first + count, end}})
    if (from < to)
      run_of(from, to,
             rest.emplace_back(nir_xfb_output{.location = out.location,
                                              .component_mask = uint8_t(nir_all_components(to - from) << from),
                                              .component_offset = uint8_t(from)}));
  decorate(*run_of(first, first + count, out), xfb, out.buffer, out.offset);
  var.data.mode = nir_var_shader_temp;  // still written, and read by its runs
  return true;
}

// Copies before every emitted vertex of a geometry shader, or once at the end of any other stage.
void insert_copies(nir_shader* nir, const std::vector<copy_target>& copies, bool point_size_explicit) {
  nir_function_impl* impl = nir_entrypoint_impl(nir);
  if (nir->info.stage == VORL_SHADER_GEOMETRY) {
    for (nir_intrinsic_instr& intr : impl->each<nir_intrinsic_instr>()) {
      if (intr.intrinsic != nir_intrinsic_emit_vertex && intr.intrinsic != nir_intrinsic_emit_vertex_with_counter)
        continue;
      nir_builder b(nir_before_instr(&intr));
      emit_copies(b, copies, point_size_explicit);
    }
  } else {
    nir_builder b(impl);
    emit_copies(b, copies, point_size_explicit);
  }
  nir_metadata_preserve(impl, nir_metadata_control_flow);
}

// The variables that hold the components of a capture of several, when each lies whole within the capture: they
// are captured in place, each at its own offset, with no copy. Captured outputs are not merged into vectors, so a
// captured vector is often held one component a variable. Empty when any is not whole within it.
std::vector<std::pair<nir_variable*, unsigned>> whole_pieces(nir_shader* nir, const nir_xfb_output& out,
                                                             bool point_size_explicit) {
  const unsigned first = out.component_offset, end = first + captured_components(out);
  if (captured_components(out) < 2 || !is_one_run(out)) return {};
  std::vector<std::pair<nir_variable*, unsigned>> pieces;
  for (unsigned c = first; c < end;) {
    nir_variable* var = zarn_find_io_variable_at(nir, nir_var_shader_out, out.location, c, point_size_explicit);
    if (!var || var->data.compact || var->type->is_array() || var->data.explicit_xfb_buffer ||
        unsigned(var->data.component) != c || c + words_per_slot(*var) > end)
      return {};
    pieces.emplace_back(var, out.offset + (c - first) * word_bytes);
    c += words_per_slot(*var);
  }
  if (pieces.size() < 2) return {};
  return pieces;
}

// The captures of each output variable, the variables in the order of their first capture, so that the copies made
// for them, and the slots those take, do not depend on where the variables lie in memory.
struct variable_captures {
  nir_variable* var;
  std::vector<const nir_xfb_output*> outputs;
};
using captures_by_variable = std::vector<variable_captures>;

void add_capture(captures_by_variable& groups, nir_variable* var, const nir_xfb_output& out) {
  auto group = std::ranges::find(groups, var, &variable_captures::var);
  if (group == groups.end()) group = groups.insert(groups.end(), {var, {}});
  group->outputs.push_back(&out);
}

// Whether some capture takes a part of an output array, which only a copy could capture while the array is whole.
bool captures_part_of_an_array(nir_shader* nir, const nir_xfb_description& xfb, bool point_size_explicit) {
  captures_by_variable by_variable;
  for (const nir_xfb_output& out : xfb.outputs)
    if (nir_variable* var = holder(nir, out, point_size_explicit)) add_capture(by_variable, var, out);
  for (auto& [var, outputs] : by_variable) {
    unsigned base;
    if (var->type->is_array() && !var->data.compact && !var->data.explicit_xfb_buffer &&
        !captures_whole(nir, *var, outputs, base))
      return true;
  }
  return false;
}

}  // namespace

nir_variable* zarn_find_io_variable_at(nir_shader* nir, nir_variable_mode modes, unsigned location, unsigned component,
                                       bool point_size_explicit) {
  for (nir_variable& var : nir->variables_of(modes)) {
    if (unsigned(var.data.location) != location) continue;
    if (point_size_explicit && location == VARYING_SLOT_PSIZ && !var.data.explicit_location) continue;
    const glsl_type* bare = glsl_type_strip_arrays(var.type);
    unsigned length = bare->vector_elements * (bare->is_64bit() ? 2 : 1);
    if (is_compact_slot(int(location))) length = glsl_type_length_of(var.type);
    if (component >= var.data.component && component < var.data.component + length) return &var;
  }
  return nullptr;
}

void zarn_decorate_xfb_outputs(zarn_shader& zs, nir_shader* nir, bool point_size_explicit) {
  const nir_xfb_description& xfb = *nir->xfb_info;
  // A copy adds outputs, which can take a stage past the device's output limits (a geometry shader's are its
  // outputs times its vertices): an array of which a part is captured becomes one output an element instead, so
  // that each element is captured in place.
  if (captures_part_of_an_array(nir, xfb, point_size_explicit)) {
    nir_pass(nir, nir_lower_indirect_derefs, nir_var_shader_out, UINT32_MAX);
    nir_pass(nir, nir_split_io_arrays_to_elements, true);
    nir_sort_variables_by_location(nir, nir_var_shader_out);
  }
  captures_by_variable by_variable;
  for (const nir_xfb_output& out : xfb.outputs) {
    zs.spirv_info.so_stride[out.buffer] = xfb.buffers[out.buffer].stride;
    const auto pieces = whole_pieces(nir, out, point_size_explicit);
    for (const auto& [piece, offset] : pieces) decorate(*piece, xfb, out.buffer, offset);
    if (!pieces.empty()) continue;
    if (nir_variable* var = holder(nir, out, point_size_explicit)) add_capture(by_variable, var, out);
  }
  std::vector<copy_target> copies;
  copy_slots slots;
  std::deque<nir_xfb_output> split_runs;
  bool split = false;
  for (auto& [var, outputs] : by_variable) {
    if (var->data.explicit_xfb_buffer) continue;  // an internal shader's own decoration
    unsigned base;
    if (captures_whole(nir, *var, outputs, base)) {
      decorate(*var, xfb, outputs.front()->buffer, base);
      continue;
    }
    for (const nir_xfb_output* out : outputs) {
      const glsl_type* bare = glsl_type_strip_arrays(var->type);
      const unsigned count = captured_components(*out);
      const auto [slot, component] = slots.place(nir, bare->base_type, var->data.stream, count, bare->is_64bit());
      if (slot < 0) {
        if (split_for_capture(nir, *var, *out, xfb, split_runs, copies)) {
          split = true;
          continue;
        }
        log_level(log_severity::error, "VORL", "ZARN: no output is left for a capture of '%s'",
                  var->name ? var->name : "out");
        break;
      }
      nir_variable* copy =
          nir_variable_create(nir, nir_var_shader_out, glsl_vector_type(bare->base_type, count),
                              tree_asprintf(nir, "__xfb_%s_%u", var->name ? var->name : "out", unsigned(out->offset)));
      copy->data.location = slot;
      copy->data.component = component;
      copy->data.stream = var->data.stream;
      decorate(*copy, xfb, out->buffer, out->offset);
      nir->info.outputs_written |= uint64_t(1) << slot;
      copies.push_back({var, copy, out});
    }
  }
  if (split) nir_fixup_deref_modes(nir);
  if (!copies.empty()) insert_copies(nir, copies, point_size_explicit);
}

}  // namespace brelind
