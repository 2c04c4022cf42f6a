/*
 * Finds, or builds on a miss, the machine code of a shader for the current draw state.
 * select_variant packs the state into a key and compares it with the variants the shader already
 * has; create_variant evicts old ones if the stage is full, then constructs and compiles a new
 * one. A variant is held twice: the shader's vector owns it, and the stage's list in
 * draw_jit_state orders it by last use. Compilation may take its code from a disk cache, under a
 * digest of the shader and the key.
 */
#include "pipe/draw/jit/variant.h"

#include <algorithm>

#include "compiler/nir/core/print.h"
#include "compiler/nir/core/serialize.h"
#include "compiler/tgsi/text.h"
#include "pipe/brelvm/core/compiler.h"
#include "pipe/brelvm/core/exit_gate.h"
#include "pipe/brelvm/core/failing_builds.h"
#include "pipe/brelvm/core/options.h"
#include "pipe/draw/jit/generate.h"
#include "pipe/draw/jit/state.h"
#include "util/byte_stream.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

// Indexed by info.processor, so the order must follow the numbering of the stages. The same name
// is used to generate the function and to look up its address.
constexpr const char* function_names[DRAW_SHADER_STAGES] = {"draw_llvm_vs_variant", "draw_llvm_tcs_variant",
                                                            "draw_llvm_tes_variant", "draw_llvm_gs_variant"};

// A slot that the shader declares but that has no binding gets a default key, so the key's length
// depends on the shader alone.
template <typename Key>
Key key_at(const std::vector<Key>& keys, size_t index) {
  return index < keys.size() ? keys[index] : Key{};
}

// A divisor wins over the stride: divisor 1 with stride 16 is per_instance, while divisor 0 with
// stride 0 is constant.
draw_fetch_key fetch_key(const pipe_vertex_element& element) {
  using enum draw_fetch_rate;
  return {element.src_format, element.instance_divisor ? per_instance : element.src_stride ? per_vertex : constant};
}

draw_variant_options variant_options(const draw_shader& shader) {
  const draw_module_state& draw = shader.draw;
  // Outputs that another shader consumes are not final, so the defaults stand and clip or
  // rasterizer changes make no new variants of this shader.
  if (&shader != draw.last_shader) return {};
  bool writes_color = false;
  for (unsigned slot = 0; slot < shader.info.output_count; ++slot) writes_color |= shader.output_is_color(slot);
  const bool clamp = draw.rasterizer->clamp_vertex_color && writes_color;
  // A shader that writes a viewport index needs its viewport chosen per primitive, and one without
  // a position has nothing to clip. Both leave this work out of the generated function.
  if (shader.info.processor != VORL_SHADER_VERTEX || shader.slots.viewport_index >= 0 || shader.slots.position < 0)
    return {.clamp_vertex_color = clamp};
  // clip_halfz stays false without depth clipping, where the generated code does not read it.
  // Otherwise keys could differ while the code is the same.
  return {.clamp_vertex_color = clamp,
          .finishes_vertices = true,
          .clip_xy = draw.clip.xy,
          .clip_z = draw.clip.z,
          .clip_halfz = draw.clip.z && draw.rasterizer->clip_halfz,
          .viewport = !draw.clip.bypass_viewport,
          .user_planes = draw.clip.user_planes};
}

// Overwrites a key that is reused between draws. resize keeps old elements, so each loop has to
// assign every one of them or stale state would enter the comparison.
void make_key(draw_variant_key& key, const draw_shader& shader, const draw_jit_bindings& bindings) {
  // file_max is the highest index used, so 3 gives a count of 4 and -1 gives 0.
  const auto declared = [&](tgsi_file file) { return unsigned(shader.info.file_max[file] + 1); };
  key.options = variant_options(shader);

  const std::span<const pipe_vertex_element> elements = shader.draw.input.elements();
  key.inputs.resize(shader.info.processor == VORL_SHADER_VERTEX ? std::min(declared(TGSI_FILE_IN), PIPE_MAX_ATTRIBS)
                                                                : 0);
  for (size_t i = 0; i < key.inputs.size(); ++i)
    key.inputs[i] = i < elements.size() ? fetch_key(elements[i]) : draw_fetch_key{};

  // Samplers and views share one unit array, so the longer range decides: 2 samplers and 4 views
  // give 4 units.
  key.units.resize(std::max(declared(TGSI_FILE_SAMP), declared(TGSI_FILE_SVIEW)));
  for (size_t i = 0; i < key.units.size(); ++i)
    key.units[i] = {key_at(bindings.samplers, i), key_at(bindings.textures, i)};
  key.images.resize(declared(TGSI_FILE_IMAGE));
  for (size_t i = 0; i < key.images.size(); ++i) key.images[i] = key_at(bindings.images, i);
}

// An empty result means that the shader could not be serialised or memory ran out; the variant is
// then compiled without the disk cache.
std::optional<sha1_digest> draw_ir_cache_key(const draw_shader& shader, const draw_variant_key& key) {
  // The arrays are hashed as raw bytes, so padding in a key would give equal keys different
  // digests.
  static_assert(std::has_unique_object_representations_v<draw_fetch_key>);
  byte_writer writer;
  if (shader.nir && !nir_serialize(writer, shader.nir.get(), true)) return {};
  if (!shader.nir) writer.write_bytes(shader.tokens.data(), shader.tokens.size() * sizeof(tgsi_token));
  const auto write_all = [&](const auto& keys) {
    // The count ahead of each array keeps neighbouring arrays apart, so moving an element from one
    // to the next changes the digest.
    writer.write_uint32(keys.size());
    writer.write_bytes(keys.data(), keys.size() * sizeof(keys[0]));
  };
  write_all(std::span(&key.options, 1)), write_all(key.inputs), write_all(key.units), write_all(key.images);
  if (writer.out_of_memory()) return {};
  return sha1_compute(writer.data(), writer.size());
}

void compile(draw_variant& variant, const draw_disk_cache& cache) {
  // Once the process is exiting nothing more is built, and draws that need the variant are refused as memory would
  // refuse them.
  exit_gate_pass pass;
  if (!pass) {
    exit_gate::note_refusal();
    throw std::bad_alloc();
  }
  brelvm_begin_variant_build(variant.shader.info.processor);
  const char* name = function_names[variant.shader.info.processor];
  brelvm_cached_code code;
  // Without a find callback there is no digest, and so no insert below either.
  const std::optional<sha1_digest> digest = cache.find ? draw_ir_cache_key(variant.shader, variant.key) : std::nullopt;
  if (digest) cache.find(cache.cookie, code, *digest);

  if (brelvm_debug_flags() & (BRELVM_DEBUG_TGSI | BRELVM_DEBUG_IR))
    variant.shader.nir
        ? print_message(message_stream::standard_error, "%s", nir_shader_to_string(variant.shader.nir.get()).c_str())
        : tgsi_dump_tokens(variant.shader.tokens.data());
  brelvm_built_module built = brelvm_load_or_compile(
      name, code, [&](jit_module_state& module) { draw_generate_function(module, name, variant); });
  variant.module = std::move(built.module);
  pass.compiled = built.fresh;
  // On failure the function stays null but the module is kept, which lets create_variant ask
  // whether the build was abandoned.
  if (built.compiled) {
    variant.function = variant.module->function_address<draw_variant::signature>(name);
    // Code that was loaded from the cache is not fresh and is not written back.
    if (digest && built.fresh && !code.do_not_store) cache.insert(cache.cookie, code, *digest);
  }
  variant.module->free_ir();
}

}  // namespace

// The lane count must match the width that the stage's code is generated for, since each lane
// needs its own private arrays.
uint64_t draw_scratch_bytes(const draw_shader& shader) {
  if (!shader.nir) return 0;
  switch (shader.info.processor) {
    case VORL_SHADER_VERTEX: return brelvm_scratch_area_bytes(*shader.nir, brelvm_native_lanes());
    case VORL_SHADER_GEOMETRY: return brelvm_scratch_area_bytes(*shader.nir, DRAW_GS_LANES);
    default: return 0;
  }
}

// Copies the key, because the caller goes on reusing its own. Linking here and unlinking in the
// destructor keeps list and count right even when compile throws.
draw_variant::draw_variant(draw_shader& shader, const draw_variant_key& key)
    : shader(shader), key(key), scratch_bytes(draw_scratch_bytes(shader)) {
  draw_jit_state::variant_list& list = shader.draw.jit->variants[shader.info.processor];
  list.by_last_use.push_front(*this);
  ++list.count;
}

draw_variant::~draw_variant() {
  list_remove(*this);
  --shader.draw.jit->variants[shader.info.processor].count;
}

draw_variant& draw_jit_state::create_variant(draw_shader& shader) {
  variant_list& list = variants[shader.info.processor];
  if (list.count >= max_variants) {
    for (unsigned i = 0; i < evicted_at_once; ++i) {
      // Erasing destroys the variant, whose destructor unlinks it, so the next round finds the
      // next oldest. The owner may be a different shader of the same stage.
      const draw_variant* oldest = list.by_last_use.last();
      std::erase_if(oldest->shader.variants.all, [oldest](const auto& variant) { return variant.get() == oldest; });
    }
  }
  auto variant = std::make_unique<draw_variant>(shader, wanted_);
  compile(*variant, disk_cache);
  // Kept, a variant without code for want of memory would refuse every later draw.
  if (!variant->function && variant->module && variant->module->is_abandoned()) throw std::bad_alloc();
  return *shader.variants.all.emplace_back(std::move(variant));
}

draw_jit_state::draw_jit_state() { brelvm_initialise_host(); }

uint8_t* draw_jit_state::scratch(uint64_t bytes) {
  if (!bytes) return nullptr;
  if (bytes > scratch_bytes_) {
    // The old area goes before the new one is allocated, so the two never coexist and old contents
    // are lost. With the size at 0 in between, a throwing allocation leaves a consistent empty
    // state.
    scratch_.reset();
    scratch_bytes_ = 0;
    scratch_ = brelvm_new_scratch_area(bytes);
    scratch_bytes_ = bytes;
  }
  return scratch_.get();
}

bool draw_jit_state::select_variant(draw_shader& shader) {
  make_key(wanted_, shader, bindings[shader.info.processor]);
  const auto known =
      std::ranges::find_if(shader.variants.all, [&](const auto& variant) { return variant->key == wanted_; });
  draw_variant& variant = known != shader.variants.all.end() ? **known : create_variant(shader);
  // Moves the variant to the front, which is what makes the list's last element the least recently
  // used. For a new variant this changes nothing.
  list_remove(variant);
  variants[shader.info.processor].by_last_use.push_front(variant);
  shader.variants.current = &variant;
  // A variant that failed to compile stays in the vector, so the same key returns false again
  // without another build.
  return bool(variant.function);
}

}  // namespace brelind
