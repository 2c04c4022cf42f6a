// Translates a NIR shader into the function being generated, with one invocation in each lane.
// The caller opens the lane mask, hands over its values and stage interface, and reads the outputs afterwards.
#pragma once

#include "pipe/brelvm/core/flow.h"
#include "pipe/brelvm/core/resources.h"
#include "pipe/brelvm/shader/stage_interfaces.h"

namespace brelind {

class brelvm_coroutine;
class brelvm_soa_image;
class brelvm_soa_sampler;
struct nir_shader;

// 32 bits wide. Each is a vector, or a scalar that all lanes share; one that does not exist reads as zero.
struct brelvm_system_values {
  // These differ from lane to lane.
  jit_value vertex_id, vertex_id_nobase, prim_id, invocation_id, sample_mask_in;
  std::array<jit_value, 3> tess_coord, thread_id;

  // These are the same in all lanes, even if they come as vectors.
  jit_value instance_id, base_instance, basevertex, firstvertex, draw_id, view_index, vertices_in;
  std::array<jit_value, 4> tess_outer;
  std::array<jit_value, 2> tess_inner;
  jit_value front_facing;  // not zero for the front
  jit_value sample_id;
  std::array<jit_value, 2> sample_pos;
  std::array<jit_value, 3> block_id, grid_size, block_size;
  jit_value work_dim, subgroup_id, num_subgroups;
};

struct brelvm_shader_params {
  // The invocations that count. The other lanes run along for the sake of derivatives, but have no effect on memory.
  // Its length is that of all vectors, and a discard narrows it.
  brelvm_mask_state* mask = nullptr;
  // Constant buffers count their size in 32-bit words, storage buffers in bytes.
  jit_resources_ptr resources;
  brelvm_system_values system_values;
  const brelvm_soa_sampler* sampler = nullptr;
  const brelvm_soa_image* image = nullptr;

  // Of a vertex shader, by driver location. A channel that does not exist reads as zero.
  std::span<const jit_vec4> inputs;
  // The other stages have one of these instead.
  brelvm_tcs_iface* tcs_iface = nullptr;
  brelvm_tes_iface* tes_iface = nullptr;
  brelvm_gs_iface* gs_iface = nullptr;
  brelvm_fs_iface* fs_iface = nullptr;
  brelvm_mesh_iface* mesh_iface = nullptr;
  brelvm_task_iface* task_iface = nullptr;
  unsigned gs_vertex_streams = 1;

  jit_value shared_ptr, shared_size;    // the workgroup's memory and its bytes
  jit_value payload_ptr, payload_size;  // what a task workgroup hands its mesh workgroups, and its bytes
  jit_value kernel_args_ptr;
  // A private area of `scratch_bytes` for the vector, aligned to brelvm_scratch_alignment, where private arrays go that
  // are large or that the stack cannot take; brelvm_scratch_bytes (prepare.h) is enough for any shader. Without one
  // they all go on the stack.
  jit_value scratch_ptr;
  uint64_t scratch_bytes = 0;
  // Needed for barriers, unless all the invocations that meet at one share a vector.
  brelvm_coroutine* coroutine = nullptr;
};

// `shader` is not changed. What cannot be translated fails the module.
void nir_to_llvm_soa(jit_module_state& state, const nir_shader& shader, const brelvm_shader_params& params,
                     brelvm_shader_outputs& outputs);

}  // namespace brelind
