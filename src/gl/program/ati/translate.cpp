// GL_ATI_fragment_shader in NIR: the routing of each pass, then its colour and alpha arithmetic, on six registers.

#include "gl/program/ati/translate.h"

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/pass.h"
#include "compiler/program/gl_program.h"
#include "gl/program/sampler_dim.h"
#include "gl/records/shaders/program_state.h"

namespace brelind {
namespace {

// Builds NIR from a recorded shader and later adapts it to the textures in use. ati_translator
// walks the passes in order and keeps the current value of each register as an SSA definition,
// replacing it at each write; register 0 becomes the colour output. Textures are first emitted
// with a placeholder dimension, and ati_fragment_shader_lower_samplers then retypes the sampler
// variables and fits the coordinates to the real targets. load_ati_constants fills the uniform
// array that the translated code reads for constants the shader does not define itself.
constexpr unsigned X = 0, Y = 1, Z = 2, W = 3;
constexpr const char* CONSTANTS_UNIFORM = "gl_ATI_fragment_shader_constants";

// Placeholders until a variant knows the textures.
constexpr glsl_sampler_dim PLACEHOLDER_DIM = GLSL_SAMPLER_DIM_3D;

bool is_register(GLenum source) { return source >= GL_REG_0_ATI && source < GL_REG_0_ATI + ATI_REGISTERS; }
bool is_constant(GLenum source) { return source >= GL_CON_0_ATI && source < GL_CON_0_ATI + ATI_NUM_CONSTANTS; }

double destination_scale(GLbitfield modifier) {
  // The scale shares its bit field with saturation, which emit_arith applies separately.
  switch (modifier & ~GL_SATURATE_BIT_ATI) {
    case GL_2X_BIT_ATI: return 2.0;
    case GL_4X_BIT_ATI: return 4.0;
    case GL_8X_BIT_ATI: return 8.0;
    case GL_HALF_BIT_ATI: return 0.5;
    case GL_QUARTER_BIT_ATI: return 0.25;
    case GL_EIGHTH_BIT_ATI: return 0.125;
    default: return 1.0;
  }
}

class ati_translator {
 public:
  ati_translator(const ati_fragment_shader& shader, const gl_program& program,
                 const nir_shader_compiler_options* options)
      : shader_(shader) {
    b_ = nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, options, "ATIFS%u", program.name);
    // Inputs and outputs are emitted directly as intrinsics with their semantics, not as variables
    // to be lowered later.
    b_.shader->info.io_lowered = true;
    b_.shader->info.internal = false;
    // Keeps the array at one element or more when the program has no parameters.
    const unsigned num_constants = std::max<unsigned>(unsigned(program.parameters.entries.size()), 1);
    constants_ = nir_variable_create(b_.shader, nir_var_uniform, glsl_array_type_get(glsl_vec4_type, num_constants),
                                     CONSTANTS_UNIFORM);
  }

  nir_shader* translate() {
    for (unsigned pass = 0; pass < shader_.num_passes; ++pass) {
      current_pass_ = pass;
      for (unsigned r = 0; r < ATI_REGISTERS; ++r) emit_setup(r, shader_.setup[pass][r]);
      // A slot may hold only a colour or only an alpha half; the opcode of the other is 0.
      for (unsigned i = 0; i < shader_.num_arith_instructions[pass]; ++i)
        for (const ati_arith_half& half : shader_.instructions[pass][i].halves)
          if (half.opcode) emit_arith(half);
    }
    // Only a write in the last pass counts: if register 0 was written in pass one of two and not
    // again, no colour is stored. Testing num_passes first keeps the index from wrapping at zero
    // passes.
    if (shader_.num_passes && written_[shader_.num_passes - 1][0])
      b_.store_output(registers_[0], 0, {.io_semantics = {.location = FRAG_RESULT_COLOR}});
    return b_.shader;
  }

 private:
  nir_def* load_input(gl_varying_slot slot) {
    const bool is_color = slot == VARYING_SLOT_COL0 || slot == VARYING_SLOT_COL1;
    // Colours leave the interpolation mode open because the GL shade model may make them flat;
    // texture coordinates are always smooth.
    nir_def* barycentric = b_.load_barycentric_pixel({.interp_mode = is_color ? INTERP_MODE_NONE : INTERP_MODE_SMOOTH});
    return b_.load_interpolated_input(barycentric, 0, {.components = 4, .io_semantics = {.location = slot}});
  }

  nir_def* undefined() { return b_.undef(4, 32); }
  // A register with no value yet reads as undefined, which gives a masked first write something to
  // merge with.
  nir_def* value_of(unsigned reg) { return registers_[reg] ? registers_[reg] : undefined(); }

  nir_def* coordinate(const ati_setup_instruction& setup) {
    if (setup.source >= GL_TEXTURE0 && setup.source < GL_TEXTURE0 + MAX_TEXTURE_COORD_UNITS)
      return load_input(gl_varying_slot(VARYING_SLOT_TEX0 + setup.source - GL_TEXTURE0));
    if (is_register(setup.source)) {
      const unsigned reg = setup.source - GL_REG_0_ATI;
      // A register source refers to the result of pass one, and one that pass one did not write
      // reads as zero.
      return written_[0][reg] ? value_of(reg) : b_.imm_zero(4, 32);
    }
    return undefined();
  }

  nir_def* swizzled(nir_def* coord, GLenum swizzle) {
    switch (swizzle) {
      // Moves q into the third place, since sampling keeps only the first three components: (s, t,
      // r, q) becomes (s, t, q, r).
      case GL_SWIZZLE_STQ_ATI: return b_.swizzle(coord, {X, Y, W, Z});
      case GL_SWIZZLE_STR_DR_ATI:
      case GL_SWIZZLE_STQ_DQ_ATI: {
        // Projects by r or q: (2, 4, 8) with STR_DR has d = 0.125 and gives (0.25, 0.5, 0.125,
        // 0.125).
        nir_def* d = b_.frcp(b_.channel(coord, swizzle == GL_SWIZZLE_STR_DR_ATI ? Z : W));
        nir_def* st = b_.fmul(b_.trim(coord, 2), d);
        return b_.vec({b_.channel(st, X), b_.channel(st, Y), d, d});
      }
      default: return coord;
    }
  }

  nir_variable* sampler(unsigned reg) {
    // Made on first use and kept, so both passes share one variable when they sample the same
    // unit.
    if (!samplers_[reg]) {
      samplers_[reg] = nir_variable_create(
          b_.shader, nir_var_uniform, glsl_sampler_type_get(PLACEHOLDER_DIM, false, false, GLSL_TYPE_FLOAT), "tex");
      samplers_[reg]->data.binding = reg;
      samplers_[reg]->data.explicit_binding = true;
    }
    return samplers_[reg];
  }

  void emit_setup(unsigned reg, const ati_setup_instruction& setup) {
    if (setup.opcode == ati_setup_op::none) return;
    nir_def* coord = swizzled(coordinate(setup), setup.swizzle);
    if (setup.opcode == ati_setup_op::sample_map) {
      nir_deref_instr* deref = b_.deref_var(sampler(reg));
      // The 3D placeholder keeps three coordinates, so the later pass can trim to two for a 2D
      // texture without having lost the third for a cube or 3D one.
      const unsigned components = sampler_dim_coordinate_components(PLACEHOLDER_DIM);
      const nir_tex_params params{.sampler_dim = PLACEHOLDER_DIM,
                                  .dest_type = nir_type_float32,
                                  .coord_components = uint8_t(components),
                                  .texture_index = reg,
                                  .sampler_index = reg};
      coord = b_.tex(params, {{nir_tex_src_texture_deref, &deref->def},
                              {nir_tex_src_sampler_deref, &deref->def},
                              {nir_tex_src_coord, b_.trim(coord, components)}});
      b_.shader->info.textures_used.set(reg);
      b_.shader->info.samplers_used.set(reg);
    }
    // For a sample, coord now holds the texel instead of the coordinates.
    registers_[reg] = coord;
    written_[current_pass_][reg] = true;
  }

  nir_def* source_value(GLenum source) {
    if (is_register(source)) {
      const unsigned reg = source - GL_REG_0_ATI;
      // Values do not carry over into the arithmetic of pass two by themselves: a register has to
      // be routed or written in the current pass, or it reads as zero.
      return written_[current_pass_][reg] ? value_of(reg) : b_.imm_zero(4, 32);
    }
    if (is_constant(source)) {
      const unsigned index = source - GL_CON_0_ATI;
      // Constants defined inside the shader are fixed once it ends, so they become immediates; the
      // others can change between draws and are loaded from the uniform array.
      if (shader_.local_constants_defined & bit(index)) {
        const program_vec4& c = shader_.local_constants[index];
        return b_.imm_fvec({c[0], c[1], c[2], c[3]});
      }
      return b_.load(b_.deref_array(b_.deref_var(constants_), index));
    }
    switch (source) {
      case GL_ZERO: return b_.imm_zero(4, 32);
      case GL_ONE: return b_.imm_fvec({1.0, 1.0, 1.0, 1.0});
      case GL_PRIMARY_COLOR: return load_input(VARYING_SLOT_COL0);
      // check_argument has refused every other source, so what remains is the secondary
      // interpolator.
      default: return load_input(VARYING_SLOT_COL1);
    }
  }

  nir_def* argument(const ati_argument& arg) {
    nir_def* v = source_value(arg.source);
    switch (arg.replicate) {
      case GL_RED: v = b_.swizzle(v, {X, X, X, X}); break;
      case GL_GREEN: v = b_.swizzle(v, {Y, Y, Y, Y}); break;
      case GL_BLUE: v = b_.swizzle(v, {Z, Z, Z, Z}); break;
      case GL_ALPHA: v = b_.swizzle(v, {W, W, W, W}); break;
      default: break;
    }
    // The modifiers apply in this fixed order, and the order matters. With all four set, 0.75
    // becomes 0.25, -0.25, -0.5 and finally 0.5.
    if (arg.modifier & GL_COMP_BIT_ATI) v = b_.fsub(1.0, v);
    if (arg.modifier & GL_BIAS_BIT_ATI) v = b_.fadd(v, -0.5);
    if (arg.modifier & GL_2X_BIT_ATI) v = b_.fadd(v, v);
    if (arg.modifier & GL_NEGATE_BIT_ATI) v = b_.fneg(v);
    return v;
  }

  nir_def* operation(GLenum opcode, const std::array<nir_def*, ATI_MAX_ARGUMENTS>& a) {
    switch (opcode) {
      case GL_MOV_ATI: return a[0];
      case GL_ADD_ATI: return b_.fadd(a[0], a[1]);
      case GL_SUB_ATI: return b_.fsub(a[0], a[1]);
      case GL_MUL_ATI: return b_.fmul(a[0], a[1]);
      case GL_MAD_ATI: return b_.ffma(a[0], a[1], a[2]);
      // flrp(x, y, t) is x(1 - t) + yt, so the first argument is the weight of the second: (0.25,
      // 8, 4) gives 2 + 3 = 5.
      case GL_LERP_ATI: return b_.flrp(a[2], a[1], a[0]);
      // Chooses per channel: a third argument above 0.5 takes the first, and exactly 0.5 takes the
      // second.
      case GL_CND_ATI: return b_.bcsel(b_.fge(0.5, a[2]), a[1], a[0]);
      // Here the boundary goes the other way, and exactly 0 takes the first argument.
      case GL_CND0_ATI: return b_.bcsel(b_.fge(a[2], 0.0), a[0], a[1]);
      // Dot products fill four channels, so the write mask of either half finds the result.
      case GL_DOT3_ATI: return b_.replicate(b_.fdot3(a[0], a[1]), 4);
      case GL_DOT4_ATI: return b_.replicate(b_.fdot4(a[0], a[1]), 4);
      case GL_DOT2_ADD_ATI: return b_.replicate(b_.fadd(b_.fdot2(a[0], a[1]), b_.channel(a[2], Z)), 4);
      default: return undefined();
    }
  }

  void emit_arith(const ati_arith_half& half) {
    std::array<nir_def*, ATI_MAX_ARGUMENTS> a{};
    for (unsigned i = 0; i < half.num_args; ++i) a[i] = argument(half.args[i]);
    nir_def* result = operation(half.opcode, a);
    // Scaling comes before saturation: 0.3 at 4X is 1.2 and saturates to 1, while the reverse
    // order would leave 1.2.
    if (const double scale = destination_scale(half.dst.modifier); scale != 1.0) result = b_.fmul(result, scale);
    if (half.dst.modifier & GL_SATURATE_BIT_ATI) result = b_.fsat(result);

    const unsigned reg = half.dst.reg - GL_REG_0_ATI;
    // A destination below the register range wraps to a large unsigned number, so this one test
    // covers both ends.
    if (reg >= ATI_REGISTERS) return;
    std::array<nir_const_value, 4> mask;
    for (unsigned i = 0; i < mask.size(); ++i) mask[i] = nir_const_value_for_bool(half.dst.mask & bit(i), 1);
    nir_def* keep = b_.imm(mask, 1);
    // SSA values cannot be partly overwritten, so channels outside the mask are copied from the
    // old value. With mask 8 only alpha comes from the result.
    registers_[reg] = b_.bcsel(keep, result, value_of(reg));
    written_[current_pass_][reg] = true;
  }

  const ati_fragment_shader& shader_;
  nir_builder b_;
  nir_variable* constants_ = nullptr;
  std::array<nir_variable*, ATI_REGISTERS> samplers_{};
  // Null until first written; values stay here across passes, while written_ decides per pass
  // whether they may be read.
  std::array<nir_def*, ATI_REGISTERS> registers_{};
  std::array<std::array<bool, ATI_REGISTERS>, ATI_MAX_PASSES> written_{};
  unsigned current_pass_ = 0;
};

// The dimension of the unit that a sampler variable is bound to.
const glsl_type* sampler_type_for(unsigned binding, std::span<const gl_texture_index> targets) {
  const gl_texture_index target = binding < targets.size() ? targets[binding] : TEXTURE_2D_INDEX;
  const auto [dim, is_array] = sampler_dim_for_target(target);
  return glsl_sampler_type_get(dim, false, is_array, GLSL_TYPE_FLOAT);
}

bool fix_texture_dimension(nir_builder& b, nir_tex_instr& tex, std::span<const gl_texture_index> targets) {
  const nir_def* deref = tex.find(nir_tex_src_sampler_deref);
  const nir_variable* var = deref ? deref->as<nir_deref_instr>()->root_variable() : nullptr;
  // Before falling back to the instruction's own index, takes the unit from the variable's
  // binding, which sampler() set to the register number.
  const unsigned unit = var ? var->data.binding : tex.sampler_index;
  const gl_texture_index target = unit < targets.size() ? targets[unit] : TEXTURE_2D_INDEX;
  tex.sampler_dim = sampler_dim_for_target(target).dim;

  const unsigned components = sampler_dim_coordinate_components(tex.sampler_dim);
  const int coord_index = tex.src_index(nir_tex_src_coord);
  // A 2D target trims the placeholder's three coordinates to two; a target that needs more than
  // are present gets undefined ones appended.
  if (coord_index >= 0 && components != tex.coord_components) {
    nir_def* coord = tex.src[coord_index].ssa;
    nir_def* fixed;
    if (components < coord->num_components) {
      fixed = b.trim(coord, components);
    } else {
      std::array<nir_def*, 4> parts{};
      for (unsigned i = 0; i < components; ++i)
        parts[i] = i < coord->num_components ? b.channel(coord, i) : b.undef(1, coord->bit_size);
      fixed = b.vec({parts.data(), components});
    }
    nir_src_rewrite(&tex.src[coord_index], fixed);
  }
  tex.coord_components = uint8_t(components);
  return true;
}

}  // namespace

nir_shader* ati_fragment_shader_to_nir(const ati_fragment_shader& shader, const gl_program& program,
                                       const nir_shader_compiler_options* options) {
  return ati_translator(shader, program, options).translate();
}

void load_ati_constants(const program_state& state, gl_program& program) {
  const ati_fragment_shader& shader = *program.ati_fs;
  parameter_list& parameters = program.parameters;
  for (unsigned i = 0; i < ATI_NUM_CONSTANTS && i < parameters.entries.size(); ++i) {
    // The shader's own constants win over the context's. The loop stops at the shorter of the
    // constants and the parameter list.
    const program_vec4& value =
        shader.local_constants_defined & bit(i) ? shader.local_constants[i] : state.ati_global_constants[i];
    std::span<constant_value> slot = parameters.values_of(parameters.entries[i]);
    for (unsigned c = 0; c < slot.size() && c < value.size(); ++c) slot[c].f = value[c];
  }
}

bool ati_fragment_shader_lower_samplers(nir_shader* shader, std::span<const gl_texture_index> targets) {
  // The variables are retyped before the walk because the derefs below copy their types.
  for (nir_variable& var : shader->variables_of(nir_var_uniform))
    if (glsl_type_strip_arrays(var.type)->is_sampler()) var.type = sampler_type_for(var.data.binding, targets);

  return nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow}, [&](nir_function_impl& impl) {
    nir_builder b(&impl);
    bool progress = false;
    for (nir_instr& instr : impl.each<nir_instr>()) {
      // New coordinate code must stand before the texture instruction that uses it.
      b.cursor = nir_before_instr(&instr);
      if (nir_deref_instr* deref = instr.as<nir_deref_instr>()) {
        const nir_variable* var = deref->root_variable();
        // A deref carries its own copy of the type, which would otherwise still name the
        // placeholder dimension.
        if (var && glsl_type_strip_arrays(var->type)->is_sampler()) deref->type = var->type;
      } else if (nir_tex_instr* tex = instr.as<nir_tex_instr>()) {
        progress |= fix_texture_dimension(b, *tex, targets);
      }
    }
    return progress;
  });
}

}  // namespace brelind
