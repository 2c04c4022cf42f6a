/*
 * Counts the live hooks of each shader stage and throws at the start of a build while its stage's
 * count is above zero; with a count, hooks on one stage may overlap until the last goes.
 */
#include "pipe/brelvm/core/failing_builds.h"

#include <array>
#include <atomic>
#include <new>

namespace brelind {
namespace {

// How many hooks fail each stage's builds.
std::array<std::atomic<unsigned>, VORL_SHADER_MESH_STAGES> failing_hooks;

}  // namespace

scoped_failing_variant_builds::scoped_failing_variant_builds(gl_shader_stage stage) : stage_(stage) {
  failing_hooks[stage].fetch_add(1, std::memory_order_relaxed);
}

scoped_failing_variant_builds::~scoped_failing_variant_builds() {
  failing_hooks[stage_].fetch_sub(1, std::memory_order_relaxed);
}

void brelvm_begin_variant_build(gl_shader_stage stage) {
  if (failing_hooks[stage].load(std::memory_order_relaxed)) [[unlikely]]
    throw std::bad_alloc();
}

}  // namespace brelind
