// The GL shader object: a source text or SPIR-V module, and what compiling it leaves for the linker.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "compiler/program/gl_maxima.h"
#include "compiler/types/primitive.h"
#include "compiler/types/shader_enums.h"
#include "khronos/gl.h"
#include "util/hash/digest.h"
#include "util/memory/ref.h"
#include "util/memory/tree_alloc.h"

namespace brelind {

struct nir_shader;

// Shaders and programs share one name space, and `type` tells them apart.
struct shader_namespace_object {
  GLenum16 type = GL_NONE;  // that of a shader, or GL_SHADER_PROGRAM_VORL
  GLuint name = 0;
  reference_count reference;  // the name holds one; the GL layer frees a deleted name when only it is left
  bool delete_pending = false;
  std::string label;
};

struct shader_object;
struct shader_program;

// Shaders and programs are held in ref, and a program holds one to each shader attached to it. The GL layer defines
// these: a named object belongs to the share group of the current context, whose table holds one reference for each
// name, and a deleted one keeps its name until nothing else holds it; a nameless one belongs to no table. The last
// reference destroys the object. The kinds have their own pair, so that ref<T> works where T is incomplete.
void ref_acquire(shader_namespace_object* object);
void ref_release(shader_namespace_object* object);
void ref_acquire(shader_object* shader);
void ref_release(shader_object* shader);
void ref_acquire(shader_program* program);
void ref_release(shader_program* program);

// One binary of glShaderBinary, shared by the shaders that it was given to.
struct spirv_module : ref_counted<spirv_module> {
  std::vector<uint32_t> words;
};

// Shared by a shader and the linked stages made from it.
struct spirv_shader_data : ref_counted<spirv_shader_data> {
  struct specialization {
    uint32_t id, value;
  };

  ref<spirv_module> module;
  std::optional<std::string> entry_point;  // set, like the constants, by glSpecializeShader
  std::vector<specialization> spec_constants;
};

// What the source declares with layout qualifiers. Only the part of the shader's own stage is filled in.
struct shader_layout {
  struct {
    int vertices_out = 0;  // 0: not declared
  } tess_ctrl;

  struct {
    tess_primitive_mode primitive_mode = TESS_PRIMITIVE_UNSPECIFIED;
    gl_tess_spacing spacing = TESS_SPACING_UNSPECIFIED;
    GLenum16 vertex_order = GL_NONE;  // GL_CW or GL_CCW
    int point_mode = -1;              // -1: not declared
  } tess_eval;

  // The compiler stores VORL_PRIM_UNKNOWN for a primitive that is not declared.
  struct {
    int vertices_out = -1;  // -1: not declared
    int invocations = 0;    // 0: not declared
    vorl_prim input_primitive = VORL_PRIM_TRIANGLES;
    vorl_prim output_primitive = VORL_PRIM_TRIANGLE_STRIP;
  } geometry;

  struct {
    bool origin_upper_left = false, pixel_center_integer = false;
    bool fragment_coord_conventions_enabled = false;
    bool fragcoord_redeclared = false, fragcoord_used = false;
    bool early_fragment_tests = false;
    bool post_depth_coverage = false, inner_coverage = false;
    bool pixel_interlock_ordered = false, pixel_interlock_unordered = false;
    bool sample_interlock_ordered = false, sample_interlock_unordered = false;
    uint32_t advanced_blend_modes = 0;  // bit n for gl_advanced_blend_mode n
  } fragment;

  struct {
    std::array<unsigned, 3> local_size{};  // zeros: not declared
    bool local_size_variable = false;
    gl_derivative_group derivative_group = DERIVATIVE_GROUP_NONE;
  } compute;

  std::array<unsigned, MAX_FEEDBACK_BUFFERS> xfb_stride{};  // bytes; 0: not declared
  uint32_t view_mask = 0;                                   // the low `num_views` bits; 0: not declared
  bool bindless_sampler = false, bindless_image = false;
  bool bound_sampler = false, bound_image = false;
  bool layer_redeclared = false, layer_viewport_relative = false;
};

enum class shader_compile_status : uint8_t {
  failed,  // or never compiled
  compiled,
  skipped,  // the cache knows the source, so the linker compiles it only if it must
};

struct shader_object : shader_namespace_object {
  gl_shader_stage stage = VORL_SHADER_VERTEX;

  std::optional<std::string> source;
  // What a skipped compile stood for, if the source has changed since or has an #include.
  std::optional<std::string> fallback_source;
  blake3_digest source_blake3{}, fallback_source_blake3{}, compiled_source_blake3{};
  sha1_digest disk_cache_sha1{};
  ref<spirv_shader_data> spirv_data;

  // The results of the last compile.
  shader_compile_status compile_status = shader_compile_status::failed;
  std::string info_log;
  // The NIR, serialised: a fraction of its size in memory, while a shader waits for links. Empty after a failure.
  std::vector<uint8_t> compiled_nir;
  unsigned version = 0;  // times 100
  bool is_es = false;
  bool implicit_conversions_allowed = false;
  bool gpu_shader5_features = false;  // signed integers convert to unsigned ones implicitly
  bool subgroup_basic_enabled = false;
  shader_layout layout;
};

}  // namespace brelind
