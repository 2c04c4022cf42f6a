// What fragment and compute shaders have in common: a shader is compiled once for each key, the part of the state
// that shapes its code, and a context keeps the variants that it has used last.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "pipe/brelvm/sample/keys.h"
#include "pipe/draw/state.h"
#include "pipe/interface/shader.h"
#include "util/byte_stream.h"
#include "util/containers/intrusive_list.h"
#include "util/function_ref.h"
#include "util/memory/ref.h"
#include "util/memory/tree_alloc.h"

namespace brelind {

class jit_module_state;
struct shader_info;

// What one stage has bound. Slots beyond the end of a span are empty.
struct lp_stage_bindings {
  std::span<const pipe_sampler_state* const> samplers;
  std::span<pipe_sampler_view* const> views;
  std::span<const pipe_image_view> images;
};

// The keys of the units that a shader uses; the others stay zero.
struct lp_resource_keys {
  std::vector<static_sampler_unit> units;
  std::vector<static_texture_key> images;

  void assign(const shader_info& shader, const lp_stage_bindings& bindings);
  bool operator==(const lp_resource_keys&) const = default;
};

// Unchanged once it is made.
struct lp_shader {
  tree_ptr<nir_shader> nir;
  unsigned number = 0;  // unique in the process

  // Takes the NIR in its final form.
  void adopt(tree_ptr<nir_shader> shader);
  // Of the NIR, made when a variant is first looked up by any thread: many shaders are never drawn with, as most of
  // those that the blitter makes with each context.
  const sha1_digest& digest() const;

 private:
  struct made_once {
    std::mutex mutex;  // guards the other two
    bool made = false;
    sha1_digest digest = {};
  };
  std::unique_ptr<made_once> digest_ = std::make_unique<made_once>();
};

// The variant debug print: the shader's NIR on standard error, as it stands. LP_DEBUG=fs or cs and BRELVM_DEBUG=ir
// ask for it at every variant, LP_DEBUG=linear at each variant that gets no linear path.
void lp_variant_debug_print(const lp_shader& shader);
// The print that LP_DEBUG=fs or cs and BRELVM_DEBUG=ir ask for, for a variant that is being made, whether its code
// is generated, loaded or replaced by a fill.
void lp_variant_debug_print_when_asked(const lp_shader& shader);

// The NIR of a template; null if its tokens cannot be translated.
// How many invocations the code of a shader of the stage runs side by side: fragment and compute shaders may run
// wider vectors than the rest.
unsigned lp_stage_lanes(gl_shader_stage stage);

// Whether the code of the shader can be made and run: its private variables fit the stack of the thread that runs
// it, or, for a stage with a scratch area, that and the area; and its nesting fits the translator's. If not, the
// reason goes to `error` when there is one.
bool lp_shader_fits(const nir_shader& shader, std::string* error);

// A shader's private arrays take at most this much of a scratch area for a vector.
inline constexpr uint64_t lp_max_scratch_bytes = uint64_t(256) << 20;
// The stages whose code may be given a scratch area: the fragment shader on each rasteriser thread, the compute
// shader for each thread of the compute pool, the vertex and geometry shaders through the draw module's calls.
bool lp_stage_has_scratch(gl_shader_stage stage);
// The scratch area that lanepipe gives the code of a shader of such a stage, 0 if none: only arrays too large for the
// stack need one. The draw module sizes those of its stages itself.
uint64_t lp_scratch_bytes(const nir_shader& shader);

// Null for a shader that cannot be run, with the reason in `error` when there is one.
tree_ptr<nir_shader> lp_take_nir(pipe_screen& screen, pipe_shader_ir type, const tgsi_token* tokens,
                                 tree_ptr<nir_shader> ir, std::string* error = nullptr);

// The machine code of a variant. Its generation may be handed to another thread: until is_built(), only the thread
// that runs the deferred generation touches the code and whatever that generation fills in beside it.
class lp_variant_code {
 public:
  lp_variant_code();
  ~lp_variant_code();

  // Loads the code from the disk cache, or has `generate` define a function named `entry`. Null on failure.
  void* build(const lp_shader& shader, byte_span state_key, const lp_resource_keys& resource_keys,
              const draw_disk_cache& disk_cache, const char* entry, function_ref<void(jit_module_state&)> generate);
  // The first half of build(): whether the disk cache holds the code. If it does, generate() only loads it.
  bool look_up(const lp_shader& shader, byte_span state_key, const lp_resource_keys& resource_keys,
               const draw_disk_cache& disk_cache);
  // The second half, after look_up(): generates the code unless it was found, and stores what it generated.
  void* generate(const char* entry, function_ref<void(jit_module_state&)> generate);

  // Code made quickly, to be replaced: LLVM's fast instruction selection from the same optimised IR, which computes
  // the same results. Before generate(); such code goes to no disk cache.
  void make_quickly() { quick_ = true; }
  bool is_quick() const { return quick_; }
  // Before generate(), in place of look_up(): the optimised code that replaces `quick`'s, under its identity.
  void replace(const lp_variant_code& quick);
  // Whether generated code goes to the disk cache.
  bool is_kept() const { return !quick_ && disk_cache_.insert; }

  // Once built: whether memory ran out on the way, which left it without code. Such a variant is not kept, so that
  // the next draw that needs it builds it again.
  bool ran_out_of_memory() const { return out_of_memory_; }

  unsigned instruction_count() const;
  // Of another function of the module, after build(); null if it has none of that name.
  void* function(const char* name) const;

  // Leaves the building to `work`, which the first of build_deferred() and wait_until_built() to come runs, under
  // the floating-point control of the calling thread.
  void defer(std::function<void()> work);
  bool is_built() const { return stage_.load(std::memory_order_acquire) == stage::built; }
  // Runs the deferred work unless another thread has already taken it.
  void build_deferred();
  // Runs the deferred work here, or waits for the thread that runs it.
  void wait_until_built();
  // Drops the deferred work, and what it holds, unless a thread has already taken it: the code stays empty, as when
  // it could not be compiled.
  void abandon();

  // What lp_variant_cache has counted of instruction_count(); only the cache touches it.
  unsigned counted_instructions = 0;

 private:
  enum class stage : uint32_t { deferred, building, built };
  // Without `may_build` (as the process exits) the code stays empty, as when memory ran out.
  void run_deferred(bool may_build);

  std::unique_ptr<jit_module_state> module_;
  sha1_digest digest_ = {};
  std::unique_ptr<brelvm_cached_code> cached_;  // between look_up() and generate()
  draw_disk_cache disk_cache_;
  bool quick_ = false;
  bool out_of_memory_ = false;

  std::atomic<stage> stage_ = stage::built;
  std::function<void()> deferred_;
  uint32_t fp_control_ = 0;  // of the thread that deferred the work
};

// A Variant is counted and has a list node, a `key`, a `code` and a `shader_number`. It needs nothing of its shader, so
// whoever holds a reference may run it, and release it on any thread, after it has been evicted. A Variant's
// leave_cache(), if it has one, is called as the cache lets go of it.
template <typename Variant>
class lp_variant_cache {
 public:
  static constexpr size_t max_variants = 1024, evicted_at_once = 64, max_instructions = 0x1fffff;

  Variant* find(const lp_shader& shader, const decltype(Variant::key)& key) {
    for (const ref<Variant>& variant : by_shader_[shader.number])
      if (variant->key == key) {
        list_remove(*variant);
        by_last_use_.push_back(*variant);
        return variant.get();
      }
    return nullptr;
  }

  Variant* insert(const lp_shader& shader, ref<Variant> variant) {
    count_deferred();
    const size_t kept = count_ >= max_variants ? count_ - evicted_at_once : count_;
    while (count_ > kept || instructions_ > max_instructions) evict(*by_last_use_.first());

    by_shader_[shader.number].push_back(variant);
    variant->shader_number = shader.number;
    by_last_use_.push_back(*variant);
    ++count_;
    if (variant->code.is_built())
      count_instructions(*variant);
    else
      uncounted_.push_back(variant.get());
    return variant.get();
  }

  // Puts `better`, a variant of the same shader and key, in the place of `old`, which its holders may still run.
  Variant* replace(Variant& old, ref<Variant> better) {
    count_deferred();
    better->shader_number = old.shader_number;
    list_replace(old, *better);
    std::erase(uncounted_, &old);
    instructions_ -= std::exchange(old.code.counted_instructions, 0);
    count_instructions(*better);
    // The last, for it may release `old`.
    std::ranges::replace(by_shader_[old.shader_number], &old, better, &ref<Variant>::get);
    return better.get();
  }

  // For when the shader is deleted, which allocates nothing: a shader that was never drawn has no entry.
  void forget(const lp_shader& shader) {
    const auto entry = by_shader_.find(shader.number);
    if (entry == by_shader_.end()) return;
    for (auto& variants = entry->second; !variants.empty();) evict(*variants.back());
    by_shader_.erase(entry);
  }

  size_t size() const { return count_; }

  // Lets go of one variant, which its holders may still run.
  void evict(Variant& variant) {
    if constexpr (requires { variant.leave_cache(); }) variant.leave_cache();
    list_remove(variant);
    --count_;
    instructions_ -= variant.code.counted_instructions;
    std::erase(uncounted_, &variant);
    std::erase(by_shader_[variant.shader_number], &variant);
  }

 private:
  void count_instructions(Variant& variant) {
    variant.code.counted_instructions = variant.code.instruction_count();
    instructions_ += variant.code.counted_instructions;
  }

  // Code that is built on another thread counts once it is there.
  void count_deferred() {
    std::erase_if(uncounted_, [&](Variant* variant) {
      if (!variant->code.is_built()) return false;
      count_instructions(*variant);
      return true;
    });
  }

  std::unordered_map<unsigned, std::vector<ref<Variant>>> by_shader_;
  intrusive_list<Variant> by_last_use_;  // the oldest first
  std::vector<Variant*> uncounted_;      // of those, the ones whose code is still being built
  size_t count_ = 0, instructions_ = 0;
};

}  // namespace brelind
