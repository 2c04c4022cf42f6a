/*
 * Recognizes arrays that are copied one element at a time, in the order 0, 1, 2 and so on, and
 * adds a wildcard copy of the whole array after the last element's write. The element copies
 * themselves are left in place. Each write within a block may extend, break or start a run, and
 * instruction indices tell whether the source could have changed since the run first read it. No
 * run continues from one block into the next.
 */
#include "compiler/nir/opt/variables/find_array_copies.h"

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/opt/variables/variable_access.h"
#include "util/containers/hash_table.h"

namespace brelind {
namespace {

// The element or member that a step selects, if that is one and known.
std::optional<uint64_t> selection(const nir_deref_instr* step) {
  if (step->deref_type == nir_deref_type_struct) return step->field_index;
  if (step->deref_type == nir_deref_type_array && step->array_index.ssa->is_const())
    return step->array_index.ssa->const_uint();
  return std::nullopt;
}

// The step at which `path` selects `element` and `first` selects 0, if the two differ nowhere else.
std::optional<size_t> varying_step(const nir_deref_path& first, const nir_deref_path& path, unsigned element) {
  // With `element` 2, the paths `a[0].m` and `a[2].m` give step 1, as step 0 is the variable.
  // Identical paths give nothing, and neither do paths that differ in two places.
  if (first.root()->var != path.root()->var || first.size() != path.size()) return std::nullopt;
  std::optional<size_t> position;
  for (size_t i = 1; i < path.size(); i++) {
    if (selection(first[i]) == selection(path[i])) continue;
    if (position || path[i]->deref_type != nir_deref_type_array || selection(first[i]) != 0 ||
        selection(path[i]) != element)
      return std::nullopt;
    position = i;
  }
  return position;
}

nir_deref_instr* with_wildcard(nir_builder& b, const nir_deref_path& path, size_t position) {
  nir_deref_instr* deref = b.deref_array_wildcard(path[position - 1]);
  for (nir_deref_instr* step : path.steps().subspan(position + 1)) deref = b.deref_follower(deref, step);
  return deref;
}

// A single component of a vector is not an element here, and the path must have constant indices
// that lie within their arrays.
bool is_plain_element(const nir_deref_instr* deref) {
  return glsl_type_is_vector_or_scalar(deref->type) && deref->parent_deref() && !nir_deref_instr_has_indirect(deref) &&
         !glsl_type_is_vector_or_scalar(deref->parent_deref()->type) &&
         !nir_deref_instr_has_const_out_of_bounds_index(deref);
}

// Copies of the elements 0, 1, ... of an array, as far as they have come.
struct copy_run {
  nir_deref_path dest;  // of element 0
  nir_deref_path source;
  size_t dest_step;
  // Step 0 is the variable and can never vary, so 0 stands for a step not yet known.
  size_t source_step = 0;  // found from element 1
  unsigned copied = 1;
  unsigned first_read;

  unsigned length() const { return glsl_type_length_of(dest[dest_step - 1]->type); }

  bool may_be_overwritten_by(const nir_deref_path& write) const {
    if (write.root()->var != dest.root()->var) return false;
    // Two different known selections at a common step prove that the places are apart. The varying
    // step is passed over because the run stands for every element there: a run over `a[*].x` is
    // untouched by a write to `a[1].y`, but not by one to `a[3].x`.
    for (size_t i = 1; i < std::min(dest.size(), write.size()); i++)
      if (i != dest_step && selection(dest[i]) && selection(write[i]) && selection(dest[i]) != selection(write[i]))
        return false;
    return true;
  }

  // Accepts only the next element on both sides, at the same steps as before. The two arrays must
  // also be equally long, since the wildcard copy moves them whole. A failed attempt changes
  // nothing in the run.
  bool extend(const nir_deref_path& to, const nir_deref_path& from, unsigned read_at) {
    const std::optional<size_t> step = varying_step(source, from, copied);
    if (varying_step(dest, to, copied) != dest_step || !step || (source_step && step != source_step) ||
        glsl_type_length_of(source[*step - 1]->type) != length())
      return false;
    source_step = *step;
    first_read = std::min(first_read, read_at);
    copied++;
    return true;
  }
};

class array_copy_finder {
 public:
  explicit array_copy_finder(nir_function_impl& impl) : impl_(impl) {}

  bool run(nir_block& block) {
    for (nir_instr& instr : removable(block.instrs)) {
      nir_deref_instr* written = nir_instr_written_deref(instr);
      // Run destinations may be function temporaries, and sources are those or read-only memory,
      // so a write that cannot reach temporaries disturbs no run.
      if (written && !written->mode_may_be(nir_var_function_temp)) continue;
      if (written && written->root_variable()) {
        visit_write(instr.to<nir_intrinsic_instr>(), written);
      } else if (written || instr.is<nir_call_instr>()) {
        // Dropping the runs is not enough: a load may come before this instruction and the store
        // of its value after it, so the index is kept for add_copy to compare with.
        runs_.clear();
        last_unknown_write_ = instr.index;
      }
    }
    return progress_;
  }

 private:
  // The load or copy that reads what the write stores, if it moves one whole element.
  static const nir_intrinsic_instr* element_reader(const nir_intrinsic_instr& write) {
    const nir_intrinsic_instr* reader = write.intrinsic == nir_intrinsic_copy_deref ? &write : nullptr;
    if (write.intrinsic == nir_intrinsic_store_deref && write.write_mask() == nir_all_components(write.num_components))
      reader = write.src[1].ssa->as(nir_intrinsic_load_deref);
    if (!reader || reader->block != write.block) return nullptr;
    // A copy has its source as deref 1, a load as deref 0.
    const nir_deref_instr* source = reader->deref(reader == &write);
    return source->mode_must_be(nir_var_function_temp | nir_var_read_only_modes) && is_plain_element(source) &&
                   is_plain_element(write.deref()) &&
                   glsl_get_bare_type(source->type) == glsl_get_bare_type(write.deref()->type)
               ? reader
               : nullptr;
  }

  // `written` is what the write reaches, which is not always its first source.
  void visit_write(nir_intrinsic_instr& write, nir_deref_instr* written) {
    const nir_deref_path dest(written);
    // Recorded before the runs are looked at, so that a run copying within one variable finds its
    // own write newer than its first read and is refused by add_copy.
    last_write_.insert(dest.root()->var, write.index);
    const nir_intrinsic_instr* reader = element_reader(write);
    const std::optional<nir_deref_path> source =
        reader ? std::optional(nir_deref_path(reader->deref(reader == &write))) : std::nullopt;

    std::vector<copy_run> continuing;
    bool added = false;
    for (copy_run& run : runs_) {
      // A run ends if the write may touch its destination without being its next element. Writes
      // elsewhere leave it waiting. A run that becomes complete is taken off the list whether or
      // not a copy is added, and one write adds at most one copy.
      if (run.may_be_overwritten_by(dest) && !(source && run.extend(dest, *source, reader->index))) continue;
      if (run.copied < run.length())
        continuing.push_back(std::move(run));
      else
        added = added || add_copy(run, write);
    }
    runs_ = std::move(continuing);

    // Each array step that selects 0 could be the one that varies, so a write to `a[0][0]` starts
    // two runs, one over `a[*][0]` and one over `a[0][*]`.
    for (size_t i = 1; source && i < dest.size(); i++)
      if (dest[i]->deref_type == nir_deref_type_array && selection(dest[i]) == 0 &&
          glsl_type_length_of(dest[i - 1]->type) > 1)
        runs_.push_back({.dest = dest, .source = *source, .dest_step = i, .first_read = reader->index});
  }

  bool add_copy(const copy_run& run, nir_instr& last) {
    // The wildcard copy reads the source only now, so the source must still hold what the element
    // copies read. A write at or after the first of those reads rules it out.
    if (std::max(last_write_.search_data(run.source.root()->var), last_unknown_write_) >= run.first_read) return false;
    nir_builder b(&impl_, nir_after_instr(&last));
    nir_deref_instr* source = with_wildcard(b, run.source, run.source_step);
    b.copy_deref(with_wildcard(b, run.dest, run.dest_step), source);
    return progress_ = true;
  }

  nir_function_impl& impl_;
  std::vector<copy_run> runs_;
  hash_table<const nir_variable*, unsigned> last_write_;  // instruction indices
  unsigned last_unknown_write_ = 0;
  bool progress_ = false;
};

}  // namespace

bool nir_opt_find_array_copies(nir_shader* shader) {
  const nir_pass_metadata metadata = {.needs = nir_metadata_instr_index, .keeps = nir_metadata_control_flow};
  return nir_run_on_impls(shader, metadata, [](nir_function_impl& impl) {
    bool progress = false;
    for (nir_block& block : impl.blocks()) progress |= array_copy_finder(impl).run(block);
    return progress;
  });
}

}  // namespace brelind
