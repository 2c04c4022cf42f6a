// The functions behind handles: what is built for each kind, and how it is compiled and cached.

#include "drivers/lanepipe/handles/sample_functions.h"

#include "drivers/lanepipe/screen.h"
#include "pipe/brelvm/core/exit_gate.h"
#include "pipe/brelvm/core/function.h"
#include "pipe/brelvm/core/module.h"
#include "pipe/brelvm/core/options.h"
#include "pipe/brelvm/sample/operands.h"
#include "util/format/describe.h"
#include "util/format/queries.h"
#include "util/hash/digest.h"

namespace brelind {
namespace {

// The first input of each kind's digest, so that no two kinds can share a cache entry.
enum class function_kind { sample, size, image, trampoline };
// Indexed by the value of function_kind, so the tags must stay in the order of the enumerators and
// a new kind needs one of its own. Changing a tag changes every digest of that kind, and the
// entries cached under the old ones are no longer found.
constexpr std::string_view kind_tags[] = {
    "5f0c9a7e2d41b3866e1a9c07d58f2b4413c6e9a0f7d2b5186a3e0c9f4b71d2e8",
    "a3d18e5b6c0f2947d1e8b3a6059c7f2e48b1d6a3c0e95f7281d4b6a9e3c05f17",
    "7e29c4a1f0b8d3566a0e2c9f71b4d8e35c6a1f09e2d7b4835f0a6c1e9d28b4f3",
    "c81f5e3a9d2b0746e3c9a1f58d0b7e2469f3c1a8e5d20b7f4a6c9e31d85b0f2a",
};

// Hashes the kind's tag first and then the values in the order of the add() calls, so both that
// order and the types passed are part of a cache entry's identity.
class digest_builder {
 public:
  explicit digest_builder(function_kind kind) {
    const std::string_view tag = kind_tags[unsigned(kind)];
    sha1_update(hash_, tag.data(), tag.size());
  }
  template <typename T>
  digest_builder& add(const T& value) {
    // The raw bytes are hashed. Padding could differ between equal values and give them different
    // digests, so types that have any are refused here.
    static_assert(std::has_unique_object_representations_v<T>);
    sha1_update(hash_, &value, sizeof(value));
    return *this;
  }
  sha1_digest finish() { return sha1_final(hash_); }

 private:
  sha1_context hash_;
};

bool is_two_dimensional(pipe_texture_target target) {
  return target != PIPE_BUFFER && target != PIPE_TEXTURE_1D && target != PIPE_TEXTURE_3D &&
         target != PIPE_TEXTURE_1D_ARRAY;
}

// Linear filtering between mip levels counts as well as that within one, since either blends
// texels. Anisotropy is left to the caller.
bool uses_linear_filter(const static_sampler_key& sampler) {
  return sampler.min_img_filter == PIPE_TEX_FILTER_LINEAR || sampler.mag_img_filter == PIPE_TEX_FILTER_LINEAR ||
         sampler.min_mip_filter == PIPE_TEX_MIPFILTER_LINEAR;
}

// Whether brelvm's sampling can do what the key asks of such a texture through such a sampler.
bool is_supported(pipe_screen& screen, const static_texture_key& texture, const static_sampler_key& sampler,
                  sample_key key) {
  // A query of the level of detail compares nothing, so there the sampler's compare mode may
  // differ from the key; everywhere else the two must agree.
  if (key.op != sample_op::lod_query && sampler.compare_mode != key.shadow) return false;
  if (key.shadow && format_is_pure_integer(texture.format)) return false;
  if (key.op == sample_op::gather && !is_two_dimensional(texture.target)) return false;
  // Fetches are exempt, as they use no sampler. Otherwise unnormalised coordinates work only for
  // 1D and 2D textures and their arrays, and only if the view is limited to level zero.
  if (key.op != sample_op::fetch && !sampler.normalized_coords) {
    const bool flat = texture.target == PIPE_TEXTURE_1D || texture.target == PIPE_TEXTURE_2D ||
                      texture.target == PIPE_TEXTURE_1D_ARRAY || texture.target == PIPE_TEXTURE_2D_ARRAY;
    if (!flat || !texture.level_zero_only) return false;
  }
  // Integer texels cannot be blended, which both linear filters and anisotropy would do.
  if (format_is_pure_integer(texture.format) && (uses_linear_filter(sampler) || sampler.aniso != 0)) return false;
  const uint32_t bind = key.op == sample_op::fetch ? PIPE_BIND_CONSTANT_BUFFER : PIPE_BIND_SAMPLER_VIEW;
  return screen.is_format_supported(&screen, texture.format, texture.target, 0, 0, bind);
}

bool is_planar(pipe_format format) {
  const format_layout layout = pixel_format_description(format).layout;
  return layout == FORMAT_LAYOUT_PLANAR2 || layout == FORMAT_LAYOUT_PLANAR3;
}

// Size queries of textures without layers are answered as those of arrays.
pipe_texture_target queried_target(pipe_texture_target target) {
  // A 2D texture is thus queried as a 2D array, while 3D textures, buffers and whatever is an
  // array already keep their target.
  switch (target) {
    case PIPE_TEXTURE_1D: return PIPE_TEXTURE_1D_ARRAY;
    case PIPE_TEXTURE_2D: return PIPE_TEXTURE_2D_ARRAY;
    case PIPE_TEXTURE_CUBE: return PIPE_TEXTURE_CUBE_ARRAY;
    default: return target;
  }
}

constexpr const char* module_name = "sample_function";

}  // namespace

void* lp_handle_compiler::compile(const sha1_digest& digest, const char* module, const char* function,
                                  function_ref<void(jit_module_state&)> generate) {
  // Once the process is exiting nothing more is built, and the handle gets no function.
  exit_gate_pass pass;
  if (!pass) return nullptr;
  // Filled by the cache's find hook if it has the digest. The generator is passed on to
  // brelvm_load_or_compile for the case that there is nothing to load. Either hook may be absent.
  brelvm_cached_code cached;
  if (disk_cache_.find) disk_cache_.find(disk_cache_.cookie, cached, digest);
  brelvm_built_module built = brelvm_load_or_compile(module, cached, generate);
  pass.compiled = built.fresh;
  if (!built.compiled) return nullptr;
  // Only code that was compiled just now is stored; what came from the cache is there already.
  if (built.fresh && disk_cache_.insert && !cached.do_not_store) disk_cache_.insert(disk_cache_.cookie, cached, digest);
  void* const address = built.module->symbol_address(function);
  built.module->free_ir();
  // The address points into the module's code, so the module is kept until the compiler is
  // destroyed. Only its IR is freed before.
  modules_.push_back(std::move(built.module));
  return address;
}

void* lp_handle_compiler::sample_function(const static_texture_key& texture, const static_sampler_key& sampler,
                                          sample_key key) {
  // PIPE_FORMAT_NONE stands for no texture. It is tested first in both lines, so neither the
  // planar test nor is_supported() sees it, and it counts as supported.
  if (texture.format != PIPE_FORMAT_NONE && is_planar(texture.format)) return nullptr;
  const bool supported = texture.format == PIPE_FORMAT_NONE || is_supported(screen_, texture, sampler, key);
  const sha1_digest digest = digest_builder(function_kind::sample).add(texture).add(sampler).add(key.word()).finish();
  return compile(digest, module_name, "sample", [&](jit_module_state& state) {
    brelvm_define_sample_function(state, "sample", {sampler, texture}, key, supported);
  });
}

void* lp_handle_compiler::size_function(const static_texture_key& texture, bool samples_only) {
  static_texture_key queried = texture;
  queried.target = queried_target(texture.target);
  // The digest takes the texture's own target, not the queried one, so a 2D texture and a 2D array
  // have separate entries although the code generated for them is alike.
  const sha1_digest digest = digest_builder(function_kind::size).add(texture).add(samples_only).finish();
  return compile(digest, module_name, "size",
                 [&](jit_module_state& state) { brelvm_define_size_function(state, "size", queried, samples_only); });
}

void* lp_handle_compiler::image_function(const static_texture_key& image, unsigned index) {
  if (!format_is_depth_or_stencil(image.format) && !lanepipe_can_load_image(image.format)) return nullptr;
  // The index holds two things: the operation is the remainder by BRELVM_IMAGE_OP_COUNT, and the
  // upper half is for multisampled images. Index BRELVM_IMAGE_OP_COUNT + 1 is operation 1 on a
  // multisampled image.
  const bool multisample = index >= BRELVM_IMAGE_OP_COUNT;
  const uint32_t operation = index % BRELVM_IMAGE_OP_COUNT;
  if (operation != unsigned(image_op::load) && image.format != PIPE_FORMAT_NONE &&
      !lanepipe_can_store_image(image.format))
    return nullptr;
  const sha1_digest digest = digest_builder(function_kind::image).add(image).add(operation).add(multisample).finish();
  return compile(digest, module_name, "image",
                 [&](jit_module_state& state) { brelvm_define_image_function(state, "image", image, index); });
}

// Depends on the key alone, since it reads the texture and the sampler from its arguments. Its
// signature is that of the sample functions, so it can stand in their place in a table.
void* lp_handle_compiler::trampoline(sample_key key) {
  const sha1_digest digest = digest_builder(function_kind::trampoline).add(key.word()).finish();
  return compile(digest, "jit_sample_function", "sample", [&](jit_module_state& state) {
    brelvm_sample_params params{.length = brelvm_native_lanes(), .key = key};
    const brelvm_operands operands(params);
    const std::vector<brelvm_vec_type> results = brelvm_texel_types(params.length);
    const jit_signature signature = {results, operands.types_after({jit_pointer, jit_pointer})};
    jit_function function(state, "sample", signature);

    // The descriptor points to the functions member of a record, and here that pointer is taken
    // for the record itself. So functions must stay the first member of lp_texture_fn_table.
    const jit_ptr<brelvm_descriptor> texture(function.parameter(0));
    const jit_ptr<lp_texture_fn_table> record(texture.get(&brelvm_descriptor::functions));
    const jit_value matrix = record.get(&lp_texture_fn_table::matrix);
    const jit_value lookup = jit_ptr<lp_sample_fn_matrix>(matrix).get(&lp_sample_fn_matrix::lookup);
    // The arguments must match the parameters of lookup() in order and type: matrix, record,
    // sampler descriptor, key word.
    const jit_value specialised =
        brelvm_call(lookup, {jit_pointer}, {matrix, record.address(), function.parameter(1), state.u32(key.word())})[0];
    std::vector<jit_value> arguments;
    // All parameters are handed on unchanged, both descriptors included, and the results are
    // returned as they come.
    for (unsigned i = 0; i < signature.parameters.size(); ++i) arguments.push_back(function.parameter(i));
    function.emit_return(brelvm_call(specialised, results, arguments));
  });
}

}  // namespace brelind
