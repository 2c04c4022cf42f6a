// What the translator asks of NIR, and the passes that bring a shader into that form. This header needs no LLVM.
#pragma once

#include <cstdint>
#include <memory>

#include "util/memory/tree_alloc.h"

namespace brelind {

struct nir_shader;
struct nir_shader_compiler_options;

// Private arrays live on the stack of the thread that runs the code, one copy for each invocation of a vector, so a
// driver that gives the code no scratch area refuses a shader whose private variables need more than this for one
// vector; with one, no more than this stays on the stack.
inline constexpr uint64_t brelvm_max_private_bytes = uint64_t(2) << 20;
// With a scratch area, an array larger than this for a vector goes there.
inline constexpr uint64_t brelvm_max_stack_array_bytes = uint64_t(64) << 10;
inline constexpr uint64_t brelvm_scratch_alignment = 64;

// Memory for a scratch area, aligned to brelvm_scratch_alignment.
struct brelvm_scratch_delete {
  void operator()(uint8_t* memory) const;
};
using brelvm_scratch_area = std::unique_ptr<uint8_t[], brelvm_scratch_delete>;
// Throws std::bad_alloc without the memory.
brelvm_scratch_area brelvm_new_scratch_area(uint64_t bytes);

// What the private variables (and scratch) of the shader take for a vector of `lanes` invocations, at most.
uint64_t brelvm_private_bytes(const nir_shader& shader, unsigned lanes);
// A scratch area this large holds all of them, however they are laid out.
uint64_t brelvm_scratch_bytes(const nir_shader& shader, unsigned lanes);
// The scratch area that a driver gives the code so that no large array stays on the stack: brelvm_scratch_bytes if
// the private variables take more than brelvm_max_stack_array_bytes, else 0.
uint64_t brelvm_scratch_area_bytes(const nir_shader& shader, unsigned lanes);

// A driver refuses a shader that nests its ifs and loops deeper than this: the translator follows the nest on a
// stack of its own, but the code generator's time grows faster than the depth (2,000 levels take seconds).
inline constexpr unsigned brelvm_max_control_flow_depth = 1024;

// The deepest nesting of ifs and loops in the shader's functions.
unsigned brelvm_control_flow_depth(const nir_shader& shader);

// For pipe_screen::get_compiler_options. Inputs and outputs stay variables, and uniforms go to constant buffer 0.
const nir_shader_compiler_options& brelvm_nir_options();

// For pipe_screen::finalize_nir: the work that no variant needs to repeat. It may run more than once.
void brelvm_nir_optimize(nir_shader* shader);

// A copy as the translator reads it: one function of scalar arithmetic, with its divergence marked, for vectors of
// `lanes` invocations.
tree_ptr<nir_shader> brelvm_nir_prepare(const nir_shader& shader, unsigned lanes);

}  // namespace brelind
