/*
 * Supports the building of shader variants: it derives resource keys from bindings, checks shaders
 * against the translator's limits, and obtains machine code from the disk cache or the compiler. A
 * build is a look_up, which computes the digest and asks the cache, followed by generate, which
 * loads or compiles. It can also be deferred; the atomic stage then goes from deferred through
 * building to built, and the thread that makes the first step does the work. The results are plain
 * fields, published by the final store of the stage.
 */
#include "drivers/lanepipe/codegen/variant.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "compiler/nir/core/print.h"
#include "compiler/nir/core/serialize.h"
#include "compiler/tgsi/to_nir/tgsi_to_nir.h"
#include "drivers/lanepipe/debug.h"
#include "pipe/brelvm/core/exit_gate.h"
#include "pipe/brelvm/core/module.h"
#include "pipe/brelvm/shader/prepare.h"
#include "pipe/interface/resource.h"
#include "util/debug/log.h"
#include "util/os/fp_control.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// One more than the highest set bit, or 0 for an empty set. It walks up until it has met as many
// bits as the set holds: for bits 0 and 3 it stops after index 3 and returns 4.
template <size_t Size>
unsigned bit_length(const std::bitset<Size>& set) {
  unsigned length = 0;
  for (size_t left = set.count(); left; ++length) left -= set[length];
  return length;
}

// The count goes in first, so that items cannot pass from one list to the next and leave the
// digest the same. Items are hashed as raw bytes, so whatever padding they have must hold settled
// values.
template <typename T>
void hash_list(sha1_context& hash, std::span<const T> items) {
  const size_t count = items.size();
  sha1_update(hash, &count, sizeof count);
  if (count) sha1_update(hash, items.data(), items.size_bytes());
}

}  // namespace

void lp_resource_keys::assign(const shader_info& shader, const lp_stage_bindings& bindings) {
  // Shaders that come from tokens may name only their samplers.
  const auto textures = shader.textures_used.any() ? shader.textures_used : shader.samplers_used.to_ulong();
  // Starts from empty keys, so nothing is left from an earlier assignment. Samplers {0} with
  // textures {0, 2} give three units, of which unit 1 stays empty.
  units.assign(std::max(bit_length(shader.samplers_used), bit_length(textures)), {});
  for (unsigned i = 0; i < units.size(); ++i) {
    // Slots that the shader does not use, or that have nothing bound, keep their empty keys, so
    // changes there do not lead to another variant.
    if (i < std::min(bindings.samplers.size(), shader.samplers_used.size()) && shader.samplers_used[i])
      fill_static_sampler_key(units[i].sampler, bindings.samplers[i]);
    if (i < bindings.views.size() && textures[i]) {
      fill_static_texture_key(units[i].texture, bindings.views[i]);
      // lp_jit_texture_from_view gives the records the swizzles and formats, so views that differ in no other way
      // share a variant.
      defer_view_swizzle(units[i].texture);
      defer_texel_decoding(units[i]);
    }
  }
  images.assign(bit_length(shader.images_used), {});
  for (unsigned i = 0; i < std::min(images.size(), bindings.images.size()); ++i)
    if (shader.images_used[i]) fill_static_image_key(images[i], &bindings.images[i]);
}

// Belongs before the first call of digest(), whose stored result is not cleared here.
void lp_shader::adopt(tree_ptr<nir_shader> shader) {
  static std::atomic<unsigned> next_number;
  nir = std::move(shader);
  number = next_number++;
}

// Made on first use, under a lock because several threads may ask at once. The reference can
// outlive the lock since a digest, once made, does not change.
const sha1_digest& lp_shader::digest() const {
  const std::lock_guard lock(digest_->mutex);
  if (digest_->made) return digest_->digest;
  // A failure to serialise throws, and leaves the digest to be made by the next call.
  byte_writer stream;
  if (!nir_serialize(stream, nir.get(), true)) throw std::bad_alloc();
  digest_->digest = sha1_compute(stream.data(), stream.size());
  digest_->made = true;
  return digest_->digest;
}

// The private and scratch sizes below are for a whole vector of invocations, so they depend on
// this count.
unsigned lp_stage_lanes(gl_shader_stage stage) {
  return stage == VORL_SHADER_COMPUTE || stage == VORL_SHADER_FRAGMENT ? brelvm_wide_lanes() : brelvm_native_lanes();
}

bool lp_shader_fits(const nir_shader& shader, std::string* error) {
  const char* stage = shader_stage_name(shader.info.stage);
  // Stages with a scratch area may overflow into it, so their limit is higher by its largest size.
  const uint64_t room = lp_stage_has_scratch(shader.info.stage) ? brelvm_max_private_bytes + lp_max_scratch_bytes
                                                                : brelvm_max_private_bytes;
  if (const uint64_t bytes = brelvm_private_bytes(shader, lp_stage_lanes(shader.info.stage)); bytes > room) {
    if (error)
      *error = string_printf(
          "the %s shader's private variables take %llu bytes for a vector of invocations, more "
          "than the %llu that lanepipe gives",
          stage, (unsigned long long)bytes, (unsigned long long)room);
    return false;
  }
  if (const unsigned depth = brelvm_control_flow_depth(shader); depth > brelvm_max_control_flow_depth) {
    if (error)
      *error = string_printf("the %s shader nests its control flow %u deep, more than the %u that lanepipe translates",
                             stage, depth, brelvm_max_control_flow_depth);
    return false;
  }
  return true;
}

bool lp_stage_has_scratch(gl_shader_stage stage) {
  return stage == VORL_SHADER_FRAGMENT || stage == VORL_SHADER_COMPUTE || stage == VORL_SHADER_VERTEX ||
         stage == VORL_SHADER_GEOMETRY;
}

uint64_t lp_scratch_bytes(const nir_shader& shader) {
  return lp_stage_has_scratch(shader.info.stage) ? brelvm_scratch_area_bytes(shader, lp_stage_lanes(shader.info.stage))
                                                 : 0;
}

// The tokens are read for TGSI and `ir` is used for NIR; another type gives null and leaves
// `error` alone. `ir` is taken over even when the shader is refused, and is then freed.
tree_ptr<nir_shader> lp_take_nir(pipe_screen& screen, pipe_shader_ir type, const tgsi_token* tokens,
                                 tree_ptr<nir_shader> ir, std::string* error) {
  tree_ptr<nir_shader> shader = type == PIPE_SHADER_IR_TGSI  ? tree_ptr<nir_shader>(tgsi_to_nir(tokens, &screen, false))
                                : type == PIPE_SHADER_IR_NIR ? std::move(ir)
                                                             : nullptr;
  return shader && lp_shader_fits(*shader, error) ? std::move(shader) : nullptr;
}

lp_variant_code::lp_variant_code() = default;
lp_variant_code::~lp_variant_code() = default;

void* lp_variant_code::build(const lp_shader& shader, byte_span state_key, const lp_resource_keys& resource_keys,
                             const draw_disk_cache& disk_cache, const char* entry,
                             function_ref<void(jit_module_state&)> generate) {
  look_up(shader, state_key, resource_keys, disk_cache);
  // `this->` is needed because the parameter hides the method of the same name.
  return this->generate(entry, generate);
}

// True if the disk cache had an object; nothing is loaded or compiled yet. It also sets up
// cached_, which generate() dereferences, so this or replace() has to come before each generate().
bool lp_variant_code::look_up(const lp_shader& shader, byte_span state_key, const lp_resource_keys& resource_keys,
                              const draw_disk_cache& disk_cache) {
  sha1_context hash;
  hash_list(hash, state_key);
  hash_list(hash, std::span(resource_keys.units));
  hash_list(hash, std::span(resource_keys.images));
  const sha1_digest& shader_digest = shader.digest();
  sha1_update(hash, shader_digest.data(), shader_digest.size());
  digest_ = sha1_final(hash);
  disk_cache_ = disk_cache;

  cached_ = std::make_unique<brelvm_cached_code>();
  if (disk_cache.find) disk_cache.find(disk_cache.cookie, *cached_, digest_);
  lp_variant_debug_print_when_asked(shader);
  return !cached_->object.empty();
}

void lp_variant_debug_print_when_asked(const lp_shader& shader) {
  // Every stage but the fragment one answers to the compute flag.
  if (lp_debug(shader.nir->info.stage == VORL_SHADER_FRAGMENT ? LP_DEBUG_FS : LP_DEBUG_CS) ||
      (brelvm_debug_flags() & BRELVM_DEBUG_IR))
    lp_variant_debug_print(shader);
}

void lp_variant_debug_print(const lp_shader& shader) {
  print_message(message_stream::standard_error, "%s", nir_shader_to_string(shader.nir.get()).c_str());
}

// Prepares a rebuild of what `quick` holds. The digest is the same, so the new code is stored
// under the same name, but the cached object starts out empty so that generate() has nothing to
// load and compiles.
void lp_variant_code::replace(const lp_variant_code& quick) {
  digest_ = quick.digest_;
  disk_cache_ = quick.disk_cache_;
  cached_ = std::make_unique<brelvm_cached_code>();
}

void* lp_variant_code::generate(const char* entry, function_ref<void(jit_module_state&)> generate) {
  exit_gate_pass pass;
  // Without a pass nothing is compiled, and the variant counts as out of memory.
  if (!pass) {
    cached_.reset();
    out_of_memory_ = true;
    exit_gate::note_refusal();
    return nullptr;
  }
  pass.quick = quick_;
  brelvm_built_module built = brelvm_load_or_compile(entry, *cached_, [&](jit_module_state& module) {
    module.quick = quick_;
    generate(module);
  });
  pass.compiled = built.fresh;
  module_ = std::move(built.module);
  // Loaded code came from the cache, so only fresh code is offered to it. The cached object is
  // dropped after this, as insert still reads it.
  if (built.fresh && is_kept() && !cached_->do_not_store) disk_cache_.insert(disk_cache_.cookie, *cached_, digest_);
  cached_.reset();
  out_of_memory_ = module_->is_abandoned();
  // The address points into code that module_ owns, so it is good for as long as the module is.
  // The IR is no longer needed once the code exists.
  void* const address = built.compiled ? module_->symbol_address(entry) : nullptr;
  module_->free_ir();
  return address;
}

void lp_variant_code::defer(std::function<void()> work) {
  deferred_ = std::move(work);
  fp_control_ = fp_control_get();
  // Comes last: the release store hands the work and the floating-point state to whichever thread
  // claims the build.
  stage_.store(stage::deferred, std::memory_order_release);
}

void lp_variant_code::build_deferred() {
  // Held from the claim on, so that neither exit nor a fork finds the build half made.
  const exit_gate_pass pass;
  stage expected = stage::deferred;
  // Exactly one thread can win this exchange. The others return at once, without waiting for the
  // build.
  if (stage_.compare_exchange_strong(expected, stage::building, std::memory_order_acquire)) run_deferred(bool(pass));
}

// Builds the code itself if nobody has begun, and otherwise sleeps until the builder is done.
void lp_variant_code::wait_until_built() {
  stage seen = stage_.load(std::memory_order_acquire);
  if (seen == stage::built) return;
  {
    // The pass covers the claim and the build but ends with this block, so a thread that merely
    // waits does not hold the gate. If the exchange fails, `seen` receives the current stage for
    // the loop below.
    const exit_gate_pass pass;
    seen = stage::deferred;
    if (stage_.compare_exchange_strong(seen, stage::building, std::memory_order_acquire))
      return run_deferred(bool(pass));
  }
  while (seen != stage::built) {
    // Its builder was a thread of the parent, which this child does not have.
    if (seen == stage::building && exit_gate::get().lost_builds_in_fork()) {
      out_of_memory_ = true;
      stage_.store(stage::built, std::memory_order_release);
      return;
    }
    stage_.wait(seen, std::memory_order_acquire);
    seen = stage_.load(std::memory_order_acquire);
  }
}

// Drops work that has not begun. Claiming it as building first keeps other threads from starting
// it; a build already claimed is left to run. Waiters wake to a variant without code.
void lp_variant_code::abandon() {
  stage expected = stage::deferred;
  if (!stage_.compare_exchange_strong(expected, stage::building, std::memory_order_acquire)) return;
  deferred_ = nullptr;
  stage_.store(stage::built, std::memory_order_release);
  stage_.notify_all();
}

// The caller must have moved the stage to building, which makes this thread the sole user of the
// deferred work.
void lp_variant_code::run_deferred(bool may_build) {
  // The code must not depend on the thread that builds it, and LLVM folds some constants in host arithmetic.
  const uint32_t control = fp_control_get();
  fp_control_set(fp_control_);
  // Whatever the work does not fill in stays empty, and the variant is refused as memory would refuse it.
  if (may_build) {
    try {
      deferred_();
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
    }
  } else {
    out_of_memory_ = true;
    exit_gate::note_refusal();
  }
  deferred_ = nullptr;
  fp_control_set(control);
  // Has to follow the writes above: a thread that loads `built` with acquire order then sees the
  // module, the addresses and the memory flag complete.
  stage_.store(stage::built, std::memory_order_release);
  stage_.notify_all();
}

// Without a module, as after a refused or abandoned build, the name resolves to null.
void* lp_variant_code::function(const char* name) const { return module_ ? module_->symbol_address(name) : nullptr; }

unsigned lp_variant_code::instruction_count() const { return module_ ? module_->instruction_count() : 0; }

}  // namespace brelind
