// The object behind a compute shader handle, and its code for each set of texture and image formats.
#pragma once

#include "drivers/lanepipe/codegen/jit_records.h"
#include "drivers/lanepipe/codegen/mesh_layout.h"
#include "drivers/lanepipe/codegen/variant.h"

namespace brelind {

struct draw_mesh_object;

// Of compute, task and mesh shaders alike.
struct lp_cs_shader_state : lp_shader {
  unsigned shared_size = 0;  // bytes, without the variable part of a launch
  bool zero_initialize_shared_memory = false;
  unsigned payload_size = 0;          // task shaders
  lp_mesh_layout mesh;                // mesh shaders
  draw_mesh_object* draw = nullptr;   // mesh shaders; the draw module's, which clips and rasterises what they emit
  uint64_t scratch_bytes = 0;         // of each subgroup's scratch area, as lp_scratch_bytes gives them
  bool subgroups_interleave = false;  // as lp_cs_subgroups_interleave says

  // Takes over the template's NIR. Null on failure.
  static std::unique_ptr<lp_cs_shader_state> create(pipe_screen& screen, pipe_compute_state state);
};

struct lp_cs_variant : ref_counted<lp_cs_variant>, list_node<> {
  jit_entry<lp_cs_jit_function> function;

  lp_resource_keys key;
  lp_variant_code code;
  unsigned shader_number = 0;
};

// One for each context.
class lp_cs_variants {
 public:
  explicit lp_cs_variants(const draw_disk_cache& disk_cache = {}) : disk_cache_(disk_cache) {}

  // Null if the shader cannot be compiled. Take a reference to keep the variant beyond the next call. Memory that runs
  // out throws std::bad_alloc, and leaves nothing to keep the next call from trying again.
  lp_cs_variant* get(const lp_cs_shader_state& shader, const lp_stage_bindings& bindings);
  void forget(const lp_cs_shader_state& shader) { cache_.forget(shader); }

 private:
  draw_disk_cache disk_cache_;
  lp_variant_cache<lp_cs_variant> cache_;
  lp_resource_keys wanted_;  // kept for its memory
};

}  // namespace brelind
