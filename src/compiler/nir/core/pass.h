// The drivers that passes are written with. Each walks the bodies of a shader, keeps their metadata honest and
// returns whether anything changed.
#pragma once

#include <source_location>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/metadata.h"
#include "compiler/nir/core/validate.h"

namespace brelind {

struct nir_pass_metadata {
  nir_metadata needs = nir_metadata_none;
  nir_metadata keeps = nir_metadata_none;  // still valid after progress
};

// Runs `bool pass(nir_function_impl&)` on every body.
bool nir_run_on_impls(nir_shader* shader, nir_pass_metadata metadata, function_ref<bool(nir_function_impl&)> pass);

// Runs `bool visit(nir_builder&, T&)` on every instruction of type T, with the cursor before the instruction.
// The callback has the freedom of nir_instr_range: it may remove the instruction, and what it builds is not visited.
template <typename T = nir_instr, typename Visit>
bool nir_run_instruction_pass(nir_shader* shader, nir_metadata keeps, Visit&& visit) {
  return nir_run_on_impls(shader, {.keeps = keeps}, [&](nir_function_impl& impl) {
    nir_builder b(&impl);
    bool progress = false;
    for (T& instr : impl.each<T>()) {
      b.cursor = nir_before_instr(&instr);
      progress |= visit(b, instr);
    }
    return progress;
  });
}

template <typename Visit>
bool nir_run_intrinsic_pass(nir_shader* shader, nir_metadata keeps, Visit&& visit) {
  return nir_run_instruction_pass<nir_intrinsic_instr>(shader, keeps, visit);
}

// What a lowering callback did: nothing (null), built a replacement value, or one of the two named outcomes.
struct nir_lowering {
  enum outcome : uint8_t {
    unchanged,
    changed_in_place,
    remove_instr,  // its value, if it has one, must be unused
    replaced,
  };

  nir_lowering(nir_def* value) : result(value ? replaced : unchanged), value(value) {}
  nir_lowering(outcome result) : result(result) {}

  outcome result;
  nir_def* value = nullptr;
};

using nir_instr_filter = function_ref<bool(const nir_instr&)>;
using nir_instr_lowering = function_ref<nir_lowering(nir_builder&, nir_instr&)>;

// Offers `lower` each instruction that `filter` accepts (all, when null), with the cursor after it. A replacement
// takes over the uses that existed before the call, so it may itself use the old value; the old instruction goes,
// with its dead operands, once unused. What `lower` builds is visited in turn. During the call the old value's
// use list is empty.
bool nir_shader_lower_filtered_instructions(nir_shader* shader, nir_instr_filter filter, nir_instr_lowering lower);
bool nir_function_impl_lower_filtered_instructions(nir_function_impl* impl, nir_instr_filter filter,
                                                   nir_instr_lowering lower);

// The shader argument of nir_pass, which remembers the line that it was passed on.
struct nir_pass_site {
  nir_pass_site(nir_shader* shader, std::source_location where = std::source_location::current())
      : shader(shader), where(where) {}

  nir_shader* shader;
  std::source_location where;
};

// Calls `pass(shader, args...)`. Builds with assertions then validate the shader, unless the pass reports no
// change: `progress |= nir_pass(shader, nir_opt_dead_code);`. A pass that returns nothing counts as progress.
template <typename Pass, typename... Args>
bool nir_pass(nir_pass_site site, Pass&& pass, Args&&... args) {
  bool progress = true;
  if constexpr (std::is_void_v<decltype(pass(site.shader, std::forward<Args>(args)...))>)
    pass(site.shader, std::forward<Args>(args)...);
  else
    progress = pass(site.shader, std::forward<Args>(args)...);
#ifndef NDEBUG
  if (progress) nir_validate_or_abort(site.shader, site.where);
#endif
  return progress;
}

}  // namespace brelind
