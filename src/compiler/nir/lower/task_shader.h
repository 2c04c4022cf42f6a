// Puts a task shader into the shape that back ends expect: every path ends in one launch of mesh workgroups and
// nothing runs after it, a task count written as an output becomes such a launch, and on request the payload lives
// in shared memory and is copied out by the whole workgroup before each launch.
#pragma once

#include <cstdint>

namespace brelind {

struct nir_shader;

struct nir_task_shader_lowering_options {
  bool payload_in_shared_for_atomics : 1 = false;
  bool payload_in_shared_for_small_types : 1 = false;  // loads or stores narrower than 32 bits
  uint32_t payload_offset_bytes = 0;  // where the visible payload starts in the real one; a multiple of 4
};

// False, and no change, for a shader of any other stage.
bool nir_lower_task_shader(nir_shader* shader, nir_task_shader_lowering_options options);

}  // namespace brelind
