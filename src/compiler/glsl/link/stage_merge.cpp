/*
 * Links the compiled shaders of one stage into a single linked_shader. link_stage_shaders first
 * checks the shaders against each other, then takes the one that defines main as the base, merges
 * the layout qualifiers into its info and the other shaders' code into its body, and finally
 * lowers what depends on the merged result. The checks come before the merge because the merge
 * keeps the first declaration it knows and reports no disagreement. Errors are recorded on the
 * program, whose linked state is tested between the steps and once more at the end.
 */
#include "compiler/glsl/link/stage_merge.h"

#include <bit>
#include <string>

#include "compiler/glsl/compile_shader.h"
#include "compiler/glsl/link/declarations.h"
#include "compiler/glsl/link/interface_blocks.h"
#include "compiler/glsl/link/messages.h"
#include "compiler/glsl/link/stage_functions.h"
#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/metadata.h"
#include "compiler/program/shader_program.h"
#include "util/hash/digest.h"

namespace brelind {
namespace {

// An entry point that is declared without a body does not count.
bool has_main(const nir_shader& shader) {
  for (const nir_function& function : shader.functions)
    if (function.is_entrypoint && function.impl) return true;
  return false;
}

// Parameter types alone decide: f(int) and f(int, int) differ, while two functions that differ in
// return type or parameter direction count as the same.
bool same_signature(const nir_function& a, const nir_function& b) {
  return std::ranges::equal(a.params, b.params, [](auto& x, auto& y) { return x.type == y.type; });
}

// Every definition of a name in an earlier shader against every one of that name in a later shader.
bool check_multiply_defined(shader_program& program, std::span<const tree_ptr<nir_shader>> shaders) {
  for (size_t i = 0; i < shaders.size(); i++)
    for (const nir_function& function : shaders[i]->functions) {
      // More than one shader may bring a wrapper for its global initialisers;
      // call_global_initializers calls them all, so they are no double definition.
      if (!function.impl || function.is_global_code_wrapper) continue;
      for (size_t j = i + 1; j < shaders.size(); j++)
        for (const nir_function& other : shaders[j]->functions)
          if (other.impl && std::string_view(other.name) == function.name && same_signature(function, other))
            return linker_error_message(program, "function `%s' is multiply defined\n", function.name);
    }
  return true;
}

// Merges the layout qualifiers of all shaders of a stage into the info of the linked one. run()
// returns nothing: a conflict is reported on the program, and the caller has to look at the linked
// state afterwards.
class stage_layout_merge {
 public:
  stage_layout_merge(const glsl_context& ctx, shader_program& program, std::span<shader_object* const> shaders,
                     shader_info& info)
      : ctx_(ctx), program_(program), shaders_(shaders), info_(info) {}

  void run(gl_shader_stage stage) {
    switch (stage) {
      case VORL_SHADER_FRAGMENT: fragment(); break;
      case VORL_SHADER_TESS_CTRL: tess_control(); break;
      case VORL_SHADER_TESS_EVAL: tess_evaluation(); break;
      case VORL_SHADER_GEOMETRY: geometry(); break;
      case VORL_SHADER_COMPUTE: compute(); break;
      default: break;
    }
    // Fragment shaders have no feedback strides, and running this for them would clear the strides
    // that an earlier stage stored in the program.
    if (stage != VORL_SHADER_FRAGMENT) feedback_strides();
    bindless();
    layer();
  }

 private:
  bool error(const char* text) const { return linker_error_message(program_, "%s", text); }

  // gl_FragCoord is redeclared alike everywhere, or only where no shader uses it undeclared.
  void fragment() {
    bool fragment_coord_conventions = false;
    for (const shader_object* shader : shaders_)
      fragment_coord_conventions |= shader->layout.fragment.fragment_coord_conventions_enabled;
    if (program_.glsl_version >= 150 || fragment_coord_conventions) {
      // The latest shader so far that redeclares or uses gl_FragCoord; shaders that do neither are
      // passed over, so they can't hide a conflict between their neighbours.
      const decltype(shader_layout::fragment)* last = nullptr;
      bool conflict = false;
      for (const shader_object* shader : shaders_) {
        const auto& layout = shader->layout.fragment;
        // Conflict when the previous one redeclares and this one either redeclares with other
        // qualifiers or uses the variable undeclared.
        if (last && last->fragcoord_redeclared &&
            ((layout.fragcoord_redeclared && (layout.origin_upper_left != last->origin_upper_left ||
                                              layout.pixel_center_integer != last->pixel_center_integer)) ||
             (layout.fragcoord_used && !layout.fragcoord_redeclared)))
          conflict = true;
        // The same mismatch in the opposite order: used undeclared first, redeclared later.
        // Without this the outcome would depend on the order of the shaders.
        if (last && !last->fragcoord_redeclared && last->fragcoord_used && layout.fragcoord_redeclared) conflict = true;
        if (layout.fragcoord_redeclared || layout.fragcoord_used) last = &layout;
      }
      if (conflict) error("fragment shader defined with conflicting layout qualifiers for gl_FragCoord\n");
      // If no shader touches gl_FragCoord, the info keeps the values that came with the shader
      // that has main.
      if (last) {
        info_.fs.origin_upper_left = last->origin_upper_left;
        info_.fs.pixel_center_integer = last->pixel_center_integer;
      }
    }
    // These hold in every version: a shader of GLSL ES 1.00 or GLSL 1.30 may declare them through extensions.
    for (const shader_object* shader : shaders_) {
      const auto& layout = shader->layout.fragment;
      // One shader that asks for a feature turns it on for the stage. Post-depth coverage also
      // forces the early tests.
      info_.fs.early_fragment_tests |= layout.early_fragment_tests || layout.post_depth_coverage;
      info_.fs.inner_coverage |= layout.inner_coverage;
      info_.fs.post_depth_coverage |= layout.post_depth_coverage;
      info_.fs.pixel_interlock_ordered |= layout.pixel_interlock_ordered;
      info_.fs.pixel_interlock_unordered |= layout.pixel_interlock_unordered;
      info_.fs.sample_interlock_ordered |= layout.sample_interlock_ordered;
      info_.fs.sample_interlock_unordered |= layout.sample_interlock_unordered;
      info_.fs.advanced_blend_modes |= layout.advanced_blend_modes;
    }
  }

  // A value that every shader that sets it sets alike; false after reporting a conflict.
  template <typename T>
  bool merge(T& merged, T value, T unset, const char* message) {
    // With unset -1, the values -1, 1, -1, 1 merge to 1, while a 0 after the 1 is a conflict. An
    // unset value neither changes the result nor clashes with it.
    if (value == unset) return true;
    if (merged != unset && merged != value) return error(message);
    merged = value;
    return true;
  }

  void tess_control() {
    int vertices = 0;
    for (const shader_object* shader : shaders_) {
      // Zero stands for a shader without the declaration. Counts 0, 3, 0 give 3, counts 3 and 4
      // conflict, and all zeros fail below.
      const int count = shader->layout.tess_ctrl.vertices_out;
      if (count && vertices && count != vertices) {
        linker_error_message(program_,
                             "tessellation control shader defined with conflicting output vertex count (%d and %d)\n",
                             vertices, count);
        return;
      }
      if (count) vertices = count;
    }
    if (!vertices) {
      error("tessellation control shader didn't declare vertices out layout qualifier\n");
      return;
    }
    info_.tess.tcs_vertices_out = uint8_t(vertices);
  }

  void tess_evaluation() {
    tess_primitive_mode mode = TESS_PRIMITIVE_UNSPECIFIED;
    gl_tess_spacing spacing = TESS_SPACING_UNSPECIFIED;
    GLenum16 order = GL_NONE;
    // Zero is a real value here, an explicit lack of point mode, so -1 marks a shader that says
    // nothing.
    int point_mode = -1;
    for (const shader_object* shader : shaders_) {
      const auto& layout = shader->layout.tess_eval;
      if (!merge(mode, layout.primitive_mode, TESS_PRIMITIVE_UNSPECIFIED,
                 "tessellation evaluation shader defined with conflicting input primitive modes.\n") ||
          !merge(spacing, layout.spacing, TESS_SPACING_UNSPECIFIED,
                 "tessellation evaluation shader defined with conflicting vertex spacing.\n") ||
          !merge(order, layout.vertex_order, GLenum16(GL_NONE),
                 "tessellation evaluation shader defined with conflicting ordering.\n") ||
          !merge(point_mode, layout.point_mode, -1,
                 "tessellation evaluation shader defined with conflicting point modes.\n"))
        return;
    }
    // The primitive mode is the one qualifier that some shader has to give; the others have
    // defaults.
    if (mode == TESS_PRIMITIVE_UNSPECIFIED) {
      error("tessellation evaluation shader didn't declare input primitive modes.\n");
      return;
    }
    info_.tess.primitive_mode = mode;
    // Defaults for what no shader declared: equal spacing, counter-clockwise order and no point
    // mode, where both -1 and 0 become false.
    info_.tess.spacing = spacing == TESS_SPACING_UNSPECIFIED ? TESS_SPACING_EQUAL : spacing;
    info_.tess.ccw = order == GL_NONE || order == GL_CCW;
    info_.tess.point_mode = point_mode > 0;
  }

  void geometry() {
    // Before GLSL 1.50 nothing is merged or required, and the geometry fields keep the values of
    // the shader that has main.
    if (program_.glsl_version < 150) return;
    vorl_prim input = VORL_PRIM_UNKNOWN, output = VORL_PRIM_UNKNOWN;
    // The two markers for "not declared" differ: a max_vertices of 0 can be declared, so it needs
    // -1, while an invocation count of 0 is free to mean unset.
    int invocations = 0, vertices = -1;
    for (const shader_object* shader : shaders_) {
      const auto& layout = shader->layout.geometry;
      if (!merge(input, layout.input_primitive, VORL_PRIM_UNKNOWN,
                 "geometry shader defined with conflicting input types\n") ||
          !merge(output, layout.output_primitive, VORL_PRIM_UNKNOWN,
                 "geometry shader defined with conflicting output types\n"))
        return;
      if (layout.vertices_out >= 0 && vertices >= 0 && layout.vertices_out != vertices) {
        linker_error_message(program_, "geometry shader defined with conflicting output vertex count (%d and %d)\n",
                             vertices, layout.vertices_out);
        return;
      }
      if (layout.vertices_out >= 0) vertices = layout.vertices_out;
      if (layout.invocations && invocations && layout.invocations != invocations) {
        linker_error_message(program_, "geometry shader defined with conflicting invocation count (%d and %d)\n",
                             invocations, layout.invocations);
        return;
      }
      if (layout.invocations) invocations = layout.invocations;
    }
    if (input == VORL_PRIM_UNKNOWN) {
      error("geometry shader didn't declare primitive input type\n");
      return;
    }
    if (output == VORL_PRIM_UNKNOWN) {
      error("geometry shader didn't declare primitive output type\n");
      return;
    }
    if (vertices < 0) {
      error("geometry shader didn't declare max_vertices\n");
      return;
    }
    info_.gs.input_primitive = input;
    info_.gs.output_primitive = output;
    info_.gs.vertices_out = uint16_t(vertices);
    // Without a declared count the shader runs once per input primitive.
    info_.gs.invocations = uint8_t(invocations ? invocations : 1);
  }

  void compute() {
    // A first dimension of 0 means that no fixed size has been seen yet; the tests on size[0]
    // below rest on this.
    std::array<unsigned, 3> size{};
    bool variable = false;
    gl_derivative_group group = DERIVATIVE_GROUP_NONE;
    for (const shader_object* shader : shaders_) {
      const auto& layout = shader->layout.compute;
      if (layout.local_size[0]) {
        // The whole triple is compared, so 8x8x1 and 8x4x1 conflict although their first dimension
        // agrees.
        if (size[0] && size != layout.local_size) {
          error("compute shader defined with conflicting local sizes\n");
          return;
        }
        // In either order: a group size is fixed or variable for the whole stage.
        if (variable) {
          error("compute shader defined with both fixed and variable local group size\n");
          return;
        }
        size = layout.local_size;
      } else if (layout.local_size_variable) {
        if (size[0]) {
          error("compute shader defined with both fixed and variable local group size\n");
          return;
        }
        variable = true;
      }
      // A shader that declares no group, such as one of helper functions, takes the group of the others.
      if (!merge(group, layout.derivative_group, DERIVATIVE_GROUP_NONE,
                 "compute shader defined with conflicting derivative groups\n"))
        return;
    }
    // Sizes can be tested against the derivative group here only if they are fixed. A quad group
    // needs the first two dimensions even: 4x2x1 passes, 4x3x1 fails on the second.
    if (size[0]) {
      if (group == DERIVATIVE_GROUP_QUADS && size[0] % 2)
        return void(
            error("derivative_group_quadsNV must be used with a local group size whose first dimension is a "
                  "multiple of 2\n"));
      if (group == DERIVATIVE_GROUP_QUADS && size[1] % 2)
        return void(
            error("derivative_group_quadsNV must be used with a localgroup size whose second dimension is a "
                  "multiple of 2\n"));
      // A linear group needs the product to be a multiple of 4: 3x2x2 gives 12 and passes, 3x2x1
      // gives 6 and fails.
      if (group == DERIVATIVE_GROUP_LINEAR && (size[0] * size[1] * size[2]) % 4)
        return void(
            error("derivative_group_linearNV must be used with a local group size whose total number of "
                  "invocations is a multiple of 4\n"));
    } else if (!variable) {
      return void(error("compute shader must contain a fixed or a variable local group size\n"));
    }
    // With a variable group size the three entries are stored as zero.
    for (unsigned i = 0; i < 3; i++) info_.workgroup_size[i] = uint16_t(size[i]);
    info_.workgroup_size_variable = variable;
    info_.derivative_group = group;
  }

  // Starts again from zero on each call, so strides that an earlier stage left in the program are
  // dropped. The first bad stride ends the merge.
  void feedback_strides() {
    program_.xfb_buffer_stride = {};
    for (const shader_object* shader : shaders_)
      for (unsigned buffer = 0; buffer < MAX_FEEDBACK_BUFFERS; buffer++) {
        const unsigned stride = shader->layout.xfb_stride[buffer];
        if (!stride) continue;
        // Zero means that no shader has given a stride for this buffer yet; the same stride given
        // twice is accepted.
        unsigned& merged = program_.xfb_buffer_stride[buffer];
        if (stride % 4)
          return void(linker_error_message(program_,
                                           "invalid qualifier xfb_stride=%d must be a multiple of 4 or if its applied "
                                           "to a type that is or contains a double a multiple of 8.",
                                           stride));
        // The stride is in bytes and the limit in components of four bytes, hence the division: 24
        // bytes count as 6 components.
        if (stride / 4 > ctx_.constants.max_transform_feedback_interleaved_components)
          return void(error("The MAX_TRANSFORM_FEEDBACK_INTERLEAVED_COMPONENTS limit has been exceeded."));
        if (merged && merged != stride)
          return void(linker_error_message(program_,
                                           "intrastage shaders defined with conflicting xfb_stride for buffer %d (%d "
                                           "and %d)\n",
                                           buffer, merged, stride));
        merged = stride;
        // The program keeps bytes, the shader info keeps components: a stride of 16 is stored as
        // 16 in the one and as 4 in the other.
        info_.xfb_stride[buffer] = uint8_t(stride / 4);
      }
  }

  // The flags add up over the shaders, so bindless in one shader and bound in another conflict
  // just as they do within one. Samplers and images are judged apart.
  void bindless() {
    bool sampler = false, bound_sampler = false, image = false, bound_image = false;
    for (const shader_object* shader : shaders_) {
      sampler |= shader->layout.bindless_sampler;
      bound_sampler |= shader->layout.bound_sampler;
      image |= shader->layout.bindless_image;
      bound_image |= shader->layout.bound_image;
      if ((sampler && bound_sampler) || (image && bound_image))
        error(
            "both bindless_sampler and bound_sampler, or bindless_image and bound_image, can't be declared at "
            "global scope");
    }
  }

  // The first redeclaration sets the value and later ones must repeat it. Shaders that do not
  // redeclare gl_Layer have no say.
  void layer() {
    bool seen = false;
    for (const shader_object* shader : shaders_) {
      if (!shader->layout.layer_redeclared) continue;
      if (!seen) {
        info_.layer_viewport_relative = shader->layout.layer_viewport_relative;
        seen = true;
      } else if (info_.layer_viewport_relative != shader->layout.layer_viewport_relative) {
        error("all gl_Layer redeclarations must have identical viewport_relative settings");
      }
    }
  }

  const glsl_context& ctx_;
  shader_program& program_;
  std::span<shader_object* const> shaders_;
  // Belongs to the linked shader itself, so it already holds the values of the shader with main
  // before the merge starts.
  shader_info& info_;
};

// The initialisers of every shader's globals run first, in the order of the shaders.
void call_global_initializers(nir_shader* shader) {
  nir_function_impl* entry = nir_entrypoint_impl(shader);
  nir_builder b(nir_before_impl(entry));
  for (nir_function& function : shader->functions)
    if (function.is_global_code_wrapper && function.impl) b.call(&function, {});
}

// Offers each intrinsic to `replacement`, which returns the new value or null to leave the
// instruction alone.
void replace_instructions(nir_shader* shader, auto&& replacement) {
  for (nir_function_impl& impl : shader->impls()) {
    nir_builder b(&impl);
    bool progress = false;
    for (nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>()) {
      // The new value is built in front of the old instruction, so it is defined before all uses
      // that are switched over to it.
      b.cursor = nir_before_instr(&instr);
      if (nir_def* value = replacement(b, instr)) {
        nir_def_replace(&instr.def, value);
        progress = true;
      }
    }
    // Replacing values leaves the blocks and their edges as they were, so control flow metadata
    // still holds; an untouched body keeps everything.
    nir_metadata_preserve(&impl, progress ? nir_metadata_control_flow : nir_metadata_all);
  }
}

void lower_implicit_array_lengths(nir_shader* shader) {
  replace_instructions(shader, [](nir_builder& b, nir_intrinsic_instr& instr) -> nir_def* {
    if (instr.intrinsic != nir_intrinsic_deref_implicit_array_length) return nullptr;
    // Reads the length from the deref's type, so the types have to be final by now.
    return b.imm_int(glsl_type_length_of(instr.deref()->type));
  });
}

// Without a derivative group, compute invocations have no neighbours: every derivative is zero.
void zero_compute_derivatives(nir_shader* shader) {
  replace_instructions(shader, [](nir_builder& b, nir_intrinsic_instr& instr) -> nir_def* {
    switch (instr.intrinsic) {
      case nir_intrinsic_ddx:
      case nir_intrinsic_ddx_coarse:
      case nir_intrinsic_ddx_fine:
      case nir_intrinsic_ddy:
      case nir_intrinsic_ddy_coarse:
      // The zero takes the component count and bit size of the result it replaces, so its users
      // still fit.
      case nir_intrinsic_ddy_fine: return b.imm_zero(instr.def.num_components, instr.def.bit_size);
      default: return nullptr;
    }
  });
}

// A lone shader lends its own hash unchanged. For several, the 32-byte hashes are joined and
// hashed again, two shaders making 64 bytes, so the order of the shaders affects the result.
std::array<uint8_t, 32> combined_source_hash(std::span<shader_object* const> shaders) {
  if (shaders.size() == 1) return shaders.front()->compiled_source_blake3;
  std::vector<uint8_t> hashes;
  for (const shader_object* shader : shaders)
    hashes.insert(hashes.end(), shader->compiled_source_blake3.begin(), shader->compiled_source_blake3.end());
  return blake3_compute(hashes.data(), hashes.size());
}

}  // namespace

// Returns null after an error was reported. `shaders` must not be empty and must be of one stage,
// which is read from the first.
std::unique_ptr<linked_shader> link_stage_shaders(const glsl_context& ctx, shader_program& program,
                                                  std::span<shader_object* const> shaders) {
  // Read back for this link alone; the one with main becomes the linked shader.
  std::vector<tree_ptr<nir_shader>> compiled;
  for (const shader_object* shader : shaders) {
    // One entry per shader in the same order; compiled[i] and shaders[i] are matched by index
    // further down.
    compiled.push_back(glsl_compiled_nir(ctx, *shader));
    if (!compiled.back()) {
      linker_error_message(program, "linking with uncompiled/unspecialized shader");
      return nullptr;
    }
  }

  // Shared by all rounds of the loop, so that each shader is checked against the declarations of
  // the ones before it.
  declaration_table globals;
  bool subgroups = false;
  uint32_t view_mask = 0;
  for (size_t i = 0; i < shaders.size(); i++) {
    const shader_object* shader = shaders[i];
    check_global_declarations(ctx.constants, program, compiled[i].get(), globals, false);
    if (!program.data->is_linked()) return nullptr;
    subgroups |= shader->subgroup_basic_enabled;
    const uint32_t mask = shader->layout.view_mask;
    if (mask && view_mask && mask != view_mask) {
      // The masks are compared, but the message gives the number of views: mask 3 has two bits set
      // and prints as 2, mask 15 as 4.
      linker_error_message(program, "vertex shader defined with conflicting num_views (%d and %d)\n",
                           std::popcount(view_mask), std::popcount(mask));
      return nullptr;
    }
    if (mask) view_mask = mask;
  }
  check_stage_interface_blocks(program, compiled);
  if (!program.data->is_linked() || !check_multiply_defined(program, compiled)) return nullptr;

  // A second main with the same signature has already been rejected as multiply defined, so the
  // first hit will do.
  const auto main =
      std::ranges::find_if(compiled, [](const tree_ptr<nir_shader>& shader) { return has_main(*shader); });
  const gl_shader_stage stage = shaders.front()->stage;
  if (main == compiled.end()) {
    linker_error_message(program, "%s shader lacks `main'\n", shader_stage_name(stage));
    return nullptr;
  }

  auto linked = std::make_unique<linked_shader>();
  linked->stage = stage;
  linked->program = make_ref<gl_program>(stage, program.name, false);
  linked->program->linked.data = program.data;
  const shader_object& main_shader = *shaders[main - compiled.begin()];
  // The move empties this slot of `compiled`. The loop that collects the other shaders relies on
  // that to leave this one out, or it would be merged into itself.
  linked->program->nir = std::move(*main);
  nir_shader* nir = linked->program->nir.get();

  stage_layout_merge(ctx, program, shaders, nir->info).run(stage);
  // One shader that enables basic subgroups is enough to choose the API constant size for the
  // stage.
  nir->info.subgroup_size = subgroups ? SUBGROUP_SIZE_API_CONSTANT : SUBGROUP_SIZE_UNIFORM;
  nir->info.view_mask = view_mask;

  std::vector<nir_shader*> others;
  for (const tree_ptr<nir_shader>& shader : compiled)
    if (shader) others.push_back(shader.get());
  // The other shaders are freed with `compiled` on return, so the merge clones what it takes from
  // them.
  if (!link_stage_functions(program, main_shader, nir, others)) return nullptr;
  call_global_initializers(nir);
  // The order matters from here: array sizes are settled first, then the derefs take over the new
  // types, and then the implicit lengths can become constants.
  resolve_interface_array_sizes(nir);
  nir_fixup_deref_types(nir);
  lower_implicit_array_lengths(nir);
  // After a conflict, compute() returns before it stores the group, so the field is meaningful
  // only while the program is still linked.
  if (program.data->is_linked() && stage == VORL_SHADER_COMPUTE && nir->info.derivative_group == DERIVATIVE_GROUP_NONE)
    zero_compute_derivatives(nir);
  nir->info.source_blake3 = combined_source_hash(shaders);
  // Catches the errors of the layout merge, which did not stop the steps in between.
  if (!program.data->is_linked()) return nullptr;
  return linked;
}

}  // namespace brelind
