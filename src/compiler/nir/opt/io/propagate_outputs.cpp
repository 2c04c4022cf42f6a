/*
 * Matches a producer's outputs with a consumer's inputs by location and component, either to agree
 * on precision or to spare a fragment shader some inputs. Propagation walks the producer's last
 * block backwards, takes the final store to each generic scalar output and hands its value to
 * output_propagation. That class redirects the consumer's loads to a constant, to a load of the
 * uniform or to an input that already carries the same value. Its table lasts for the whole walk,
 * so an output met early can serve later ones.
 */
#include "compiler/nir/opt/io/propagate_outputs.h"

#include <cstring>

#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/value_queries.h"
#include "util/containers/hash_set.h"

namespace brelind {
namespace {

constexpr int generic_slot_count = 32;

bool share_component(const nir_variable& a, const nir_variable& b) {
  return a.data.location == b.data.location && a.data.component == b.data.component;
}
bool is_same_varying(const nir_variable& a, const nir_variable& b) { return share_component(a, b) && a.type == b.type; }

nir_variable* find_input(const nir_shader* consumer, const nir_variable& output,
                         bool (*matches)(const nir_variable&, const nir_variable&)) {
  for (nir_variable& input : consumer->variables_of(nir_var_shader_in))
    if (matches(input, output)) return &input;
  return nullptr;
}

nir_variable* variable_of_mode(const nir_deref_instr* deref, nir_variable_mode mode) {
  // The modes must be equal, not just overlap, so a deref that might also point elsewhere is
  // refused.
  return deref && deref->modes == mode ? deref->root_variable() : nullptr;
}

bool is_generic_scalar(const nir_variable& var) {
  return glsl_type_is_scalar(var.type) && var.data.location >= VARYING_SLOT_VAR0 &&
         var.data.location < VARYING_SLOT_VAR0 + generic_slot_count;
}

// Two inputs fed by one value can still differ in the fragment shader if they are interpolated in
// different ways or at different points.
bool interpolate_alike(const nir_variable_data& a, const nir_variable_data& b) {
  return a.interpolation == b.interpolation && a.sample == b.sample && a.centroid == b.centroid && !a.per_vertex &&
         !b.per_vertex;
}

// Where `build(builder, input)` gives a value, it takes over from the loads of the input that `output` feeds.
bool replace_input(nir_shader* consumer, const nir_variable& output,
                   function_ref<nir_def*(nir_builder&, const nir_variable&)> build) {
  return nir_run_intrinsic_pass(consumer, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& load) {
    // A replaced load stays behind without uses. Skipping it keeps a second run from reporting
    // progress again.
    if (load.intrinsic != nir_intrinsic_load_deref || load.def.is_unused()) return false;
    const nir_variable* input = variable_of_mode(load.deref(), nir_var_shader_in);
    nir_def* value = input && is_same_varying(*input, output) ? build(b, *input) : nullptr;
    if (value) nir_def_rewrite_uses(&load.def, value);
    return value != nullptr;
  });
}

const nir_deref_instr* directly_loaded_uniform(nir_scalar value) {
  const nir_intrinsic_instr* load = value.def->as(nir_intrinsic_load_deref);
  return load && variable_of_mode(load->deref(), nir_var_uniform) && !nir_deref_instr_has_indirect(load->deref())
             ? load->deref()
             : nullptr;
}

class output_propagation {
 public:
  explicit output_propagation(nir_shader* consumer) : consumer_(consumer) {}

  bool propagate(const nir_variable& output, nir_def* stored) {
    // Every vertex writes the same constant, so interpolation has nothing to add. The same goes
    // for a uniform.
    if (stored->is_const())
      return replace_input(consumer_, output, [&](nir_builder& b, const nir_variable&) {
        return b.imm({stored->const_value()}, stored->bit_size);
      });

    // Looking through moves and vectors finds the original load and which of its components was
    // stored: the y of a vec4 uniform gives comp 1, which the channel below picks again.
    const nir_scalar source = nir_scalar_skip_movs_and_vecs({stored, 0});
    // With a cost limit of 1 or less, a uniform is treated like any other value and may still
    // share an input below.
    if (const nir_deref_instr* uniform = directly_loaded_uniform(source);
        uniform && consumer_->options->varying_max_cost > 1) {
      return replace_input(consumer_, output, [&](nir_builder& b, const nir_variable&) {
        nir_variable* own = nir_find_or_clone_variable(consumer_, uniform->root_variable(), false);
        return b.channel(b.load(nir_rebuild_deref_chain(b, own, uniform)), source.comp);
      });
    }

    // The first output with a matching input makes that input the twin and keeps its own loads. If
    // none matches, the entry stays null and the next output of the same value tries. When B and
    // then A are stored from one value, the backward walk meets A first, so loads of B become
    // loads of A.
    nir_variable*& twin = input_with_value_[stored];
    if (!twin) {
      twin = find_input(consumer_, output, is_same_varying);
      return false;
    }
    return replace_input(consumer_, output, [&](nir_builder& b, const nir_variable& input) {
      return interpolate_alike(input.data, twin->data) ? b.load(twin) : nullptr;
    });
  }

 private:
  nir_shader* consumer_;
  hash_table<const nir_def*, nir_variable*> input_with_value_;
};

}  // namespace

void nir_link_unify_output_precision(nir_shader* producer, nir_shader* consumer) {
  for (nir_variable& output : producer->variables_of(nir_var_shader_out)) {
    nir_variable* input = output.data.location >= 0 ? find_input(consumer, output, share_component) : nullptr;
    if (!input) continue;
    // The enumeration runs from none through high to low.
    const bool takes_lower =
        consumer->info.stage == VORL_SHADER_FRAGMENT || input->data.precision == GLSL_PRECISION_NONE;
    // A fragment shader settles on the lower of the two: high against medium gives medium. Other
    // consumers impose their own precision on the output, except that an input with none adopts
    // the output's.
    if (takes_lower) input->data.precision = std::max<unsigned>(input->data.precision, output.data.precision);
    output.data.precision = input->data.precision;
  }
}

bool nir_link_propagate_outputs(nir_shader* producer, nir_shader* consumer) {
  const gl_shader_stage stage = producer->info.stage;
  // A geometry shader can emit many vertices, so its last stores alone would not tell what leaves
  // it.
  if (consumer->info.stage != VORL_SHADER_FRAGMENT || (stage != VORL_SHADER_VERTEX && stage != VORL_SHADER_TESS_EVAL))
    return false;
  const nir_function_impl* impl = nir_entrypoint_impl(producer);
  // After an early return, the stores of the last block have not happened.
  if (impl->end_block->predecessors.size() > 1) return false;

  output_propagation propagation(consumer);
  hash_set<const nir_variable*> overwritten;
  bool progress = false;
  for (nir_instr& instr : impl->last_block()->instrs.reversed()) {
    const auto* write = instr.as<nir_intrinsic_instr>();
    if (!write || (write->intrinsic != nir_intrinsic_store_deref && write->intrinsic != nir_intrinsic_copy_deref))
      continue;
    const nir_variable* output = variable_of_mode(write->deref(), nir_var_shader_out);
    // A copy has no value to pass on, but it must be recorded before it is turned down. Otherwise
    // an older store to that output would pass for the final one.
    if (output && overwritten.add(output) && write->intrinsic == nir_intrinsic_store_deref &&
        is_generic_scalar(*output))
      progress |= propagation.propagate(*output, write->src[1].ssa);
  }
  return progress;
}

nir_variable* nir_find_or_clone_variable(nir_shader* shader, const nir_variable* model, bool match_by_binding) {
  for (nir_variable& var : shader->variables_of(model->data.mode)) {
    if (var.data.binding != model->data.binding) continue;
    const bool same_name = var.name && model->name && !std::strcmp(var.name, model->name);
    // By binding, only uniform blocks match, whatever their names. By name, a variable without one
    // matches nothing and is copied.
    if (match_by_binding ? var.data.mode == nir_var_mem_ubo
                         : same_name && var.data.explicit_binding == model->data.explicit_binding)
      return &var;
  }
  nir_variable* copy = nir_variable_clone(model, shader);
  // Once added, the copy is found by name on the next call, so two loads of one uniform share it.
  nir_shader_add_variable(shader, copy);
  return copy;
}

nir_deref_instr* nir_rebuild_deref_chain(nir_builder& b, nir_variable* var, const nir_deref_instr* deref) {
  if (deref->deref_type == nir_deref_type_var) return b.deref_var(var);
  // The recursion reaches the variable first and repeats the steps on its way back: for u.a[2],
  // the field a, then the index 2.
  nir_deref_instr* parent = nir_rebuild_deref_chain(b, var, deref->parent_deref());
  if (deref->deref_type == nir_deref_type_struct) return b.deref_struct(parent, deref->field_index);
  if (deref->deref_type == nir_deref_type_array_wildcard) return b.deref_array_wildcard(parent);

  nir_def* index = deref->array_index.ssa;
  // A constant is built afresh, so that the new chain holds no reference to a value of the other
  // shader.
  if (index->is_const()) index = b.imm_int(index->const_int(), parent->def.bit_size);
  return deref->deref_type == nir_deref_type_array ? b.deref_array(parent, index) : b.deref_ptr_as_array(parent, index);
}

}  // namespace brelind
