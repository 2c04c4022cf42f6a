/*
 * Turns the parsed instructions of an ARB program into a NIR shader. Each instruction passes
 * through the same steps: its sources are loaded with swizzle and negation applied, its opcode
 * builds a result, and the result is saturated, masked and stored in a register. Temporaries,
 * outputs and the address live in NIR registers, so masked writes to one of them build up over
 * several instructions. Outputs leave the shader once, after the last instruction, and position
 * invariance and fog are added to the finished shader. Unexpected input ends the process instead
 * of giving an error.
 */
#include "gl/program/arb/to_nir.h"

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "compiler/nir/core/builder.h"
#include "compiler/program/gl_program.h"
#include "gl/program/arb/opcodes.h"
#include "gl/program/sampler_dim.h"
#include "gl/state_tracker/shaders/passes.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

constexpr unsigned COMPONENTS = 4;
constexpr unsigned X = 0, Y = 1, Z = 2, W = 3;
constexpr double MAX_SPECULAR_EXPONENT = 128.0;

// Programs that the parser accepted never get here.
[[noreturn, gnu::format(printf, 1, 2)]] void internal_failure(const char* format, ...) {
  va_list args;
  va_start(args, format);
  util_log_message_v(log_severity::error, log_default_tag, format, args);
  va_end(args);
  std::abort();
}

// Good for one call of translate(), since the registers and samplers it collects are not cleared
// afterwards. It holds references to the program and the options, so both must outlive it.
class arb_translator {
 public:
  arb_translator(const gl_program& program, const arb_translation_options& options)
      : program_(program), options_(options), is_fragment_(program.stage() == VORL_SHADER_FRAGMENT) {}

  nir_shader* translate();

 private:
  // Scalar opcodes read x. The swizzle has been applied by then, so x holds the component that the
  // program selected: for an operand with .w, that is the old w.
  nir_def* scalar(nir_def* v) { return v->num_components > 1 ? b_.channel(v, X) : v; }
  nir_def* load_parameter(const src_operand& src);
  nir_def* fetch(const src_operand& src);
  nir_def* swizzled(nir_def* value, const src_operand& src);
  nir_def* input(unsigned index);
  // Source 0 is the coordinate; TXD takes the derivatives along x and y from sources 1 and 2.
  nir_def* texture(const program_instruction& instr, const std::array<nir_def*, 3>& s);
  nir_def* emit(const program_instruction& instr, const std::array<nir_def*, 3>& s);
  void kill(nir_def* s0);
  void write(const program_instruction& instr, nir_def* result);
  void store_outputs();

  const gl_program& program_;
  const arb_translation_options& options_;
  bool is_fragment_;
  nir_builder b_;
  // One uniform array of vec4 with an element for each entry of the parameter list, indexed as the
  // list is. It stays null when the list is empty.
  nir_variable* parameters_ = nullptr;
  // Registers, not values: outputs_ is indexed by output slot and has null entries for slots the
  // program does not write; temporaries_ is indexed by temporary number.
  std::vector<nir_def*> outputs_, temporaries_;
  nir_def* address_ = nullptr;
  // Indexed by texture unit and filled when an instruction first samples from the unit.
  std::array<nir_variable*, MAX_SAMPLERS> samplers_{};
};

nir_def* arb_translator::load_parameter(const src_operand& src) {
  const parameter_list& list = program_.parameters;
  // With relative addressing the entry is known only at run time, so the file comes from the
  // operand. Otherwise the type of the list entry decides, which may differ from the file the
  // operand names.
  const register_file file = src.relative ? src.file : list.entries[src.index].type;
  // A constant can be built into the code as an immediate only if the program never addresses
  // constants relatively; otherwise all of them are read from the uniform array.
  const bool direct_constant = file == register_file::constant &&
                               !(program_.arb.indirect_register_files & (1u << unsigned(register_file::constant)));
  if (direct_constant) {
    const std::span<const constant_value> values = list.values().subspan(list.entries[src.index].value_offset);
    std::array<nir_const_value, COMPONENTS> v;
    // The raw 32 bits are copied, so floats keep their exact pattern. Components beyond the end of
    // the value list become 0.
    for (unsigned i = 0; i < COMPONENTS; ++i) v[i] = {.as_uint32 = i < values.size() ? values[i].u : 0};
    return b_.imm(v, 32);
  }
  if (file != register_file::state && file != register_file::constant)
    internal_failure("bad uniform src register file: %s (%d)\n", register_file_name(file).c_str(), int(file));
  nir_def* index = b_.imm_int(src.index);
  // The address register is added to the fixed offset: with index 5 and an address of 2, element 7
  // is read. No range check is made here.
  if (src.relative) index = b_.iadd(index, b_.load_reg(address_, {.components = 1}));
  return b_.load(b_.deref_array(b_.deref_var(parameters_), index));
}

// Vertex programs read attributes directly. Fragment programs read interpolated varyings, except
// for the position when the driver supplies it as a system value.
nir_def* arb_translator::input(unsigned index) {
  if (!is_fragment_) return b_.load_input(0, {.components = COMPONENTS, .io_semantics = {.location = index}});
  if (index == VARYING_SLOT_POS && options_.frag_coord_is_sysval) {
    nir_variable* var =
        nir_get_variable_at_location(b_.shader, nir_var_system_value, SYSTEM_VALUE_FRAG_COORD, glsl_vec4_type);
    return b_.load(var);
  }
  // Colours get no fixed interpolation mode because the shade model may make them flat; all other
  // varyings are smooth.
  const bool is_color = index == VARYING_SLOT_COL0 || index == VARYING_SLOT_COL1;
  nir_def* barycentric = b_.load_barycentric_pixel({.interp_mode = is_color ? INTERP_MODE_NONE : INTERP_MODE_SMOOTH});
  nir_def* value =
      b_.load_interpolated_input(barycentric, 0, {.components = COMPONENTS, .io_semantics = {.location = index}});
  // Only x of the fog coordinate carries data. The other components are set to 0, 0, 1, so a
  // program that reads all four gets (f, 0, 0, 1).
  if (index == VARYING_SLOT_FOGC)
    value = b_.vec({b_.channel(value, X), b_.imm_float(0.0), b_.imm_float(0.0), b_.imm_float(1.0)});
  return value;
}

// Applies the swizzle first and the negation after it, so bit i of `negate` belongs to component i
// of the result and not of the source.
nir_def* arb_translator::swizzled(nir_def* value, const src_operand& src) {
  std::array<unsigned, COMPONENTS> selectors;
  bool has_constants = false;
  for (unsigned i = 0; i < COMPONENTS; ++i) {
    selectors[i] = swizzle_selector(src.swizzle, i);
    has_constants |= selectors[i] >= COMPONENTS;
  }
  // Without constant selectors, and with all or none of the components negated, one swizzle and
  // one negation are enough. An identity swizzle on a vec4 is dropped altogether.
  if (!has_constants && (src.negate == 0 || src.negate == WRITEMASK_XYZW)) {
    if (value->num_components != COMPONENTS || src.swizzle != PROGRAM_SWIZZLE_IDENTITY)
      value = b_.swizzle(value, {selectors[0], selectors[1], selectors[2], selectors[3]});
    return src.negate ? b_.fneg(value) : value;
  }
  // Mixed cases are built one component at a time. For the value (2, 3, 4, 5), selectors x, 0, 1,
  // w and a negate mask of binary 1001, the result is (-2, 0, 1, -5).
  std::array<nir_def*, COMPONENTS> components;
  for (unsigned i = 0; i < COMPONENTS; ++i) {
    nir_def* c = selectors[i] == PROGRAM_SWIZZLE_ZERO  ? b_.imm_float(0.0)
                 : selectors[i] == PROGRAM_SWIZZLE_ONE ? b_.imm_float(1.0)
                                                       : b_.channel(value, selectors[i]);
    components[i] = src.negate & (1u << i) ? b_.fneg(c) : c;
  }
  return b_.vec(components);
}

nir_def* arb_translator::fetch(const src_operand& src) {
  nir_def* value;
  switch (src.file) {
    case register_file::temporary: value = b_.load_reg(temporaries_[src.index], {.components = COMPONENTS}); break;
    case register_file::input: value = input(unsigned(src.index)); break;
    case register_file::state:
    case register_file::constant: value = load_parameter(src); break;
    // Unused sources come this way, as translate() fetches all three for every instruction. They
    // give a single 0 and skip the swizzle.
    case register_file::undefined: return b_.imm_float(0.0);
    default:
      internal_failure("unknown src register file: %s (%d)\n", register_file_name(src.file).c_str(), int(src.file));
  }
  return swizzled(value, src);
}

nir_def* arb_translator::texture(const program_instruction& instr, const std::array<nir_def*, 3>& s) {
  nir_def* coord = s[0];
  nir_texop op;
  // The projector is what TXP needs. TEX and TXD keep this value too, but has_extra is false for
  // them, so no such source is supplied.
  nir_tex_src_type extra = nir_tex_src_projector;
  switch (instr.opcode) {
    case program_opcode::TEX: op = nir_texop_tex; break;
    case program_opcode::TXB:
      op = nir_texop_txb;
      extra = nir_tex_src_bias;
      break;
    case program_opcode::TXL:
      op = nir_texop_txl;
      extra = nir_tex_src_lod;
      break;
    case program_opcode::TXP: op = nir_texop_tex; break;
    case program_opcode::TXD: op = nir_texop_txd; break;
    default: internal_failure("unknown tex op %d\n", int(instr.opcode));
  }
  const glsl_sampler_dim dim = sampler_dim_for_target(instr.tex_target).dim;
  const unsigned components = sampler_dim_coordinate_components(dim);
  // A reference into samplers_, so that creating the variable below also stores it. The first
  // instruction on a unit fixes the sampler's type, and later ones on that unit reuse it.
  nir_variable*& sampler = samplers_[instr.tex_unit];
  if (!sampler) {
    sampler = nir_variable_create(b_.shader, nir_var_uniform,
                                  glsl_sampler_type_get(dim, instr.tex_shadow, false, GLSL_TYPE_FLOAT),
                                  ("sampler_" + std::to_string(instr.tex_unit)).c_str());
    sampler->data.binding = instr.tex_unit;
    sampler->data.explicit_binding = true;
  }
  nir_deref_instr* deref = b_.deref_var(sampler);
  const nir_tex_params params{.op = op,
                              .sampler_dim = dim,
                              .dest_type = nir_type_float32,
                              .coord_components = uint8_t(components),
                              .is_shadow = instr.tex_shadow,
                              .texture_index = instr.tex_unit,
                              .sampler_index = instr.tex_unit};
  // TXB, TXL and TXP all keep their extra value in w of the coordinate: the bias, the level of
  // detail or the divisor.
  const bool has_extra = instr.opcode != program_opcode::TEX && instr.opcode != program_opcode::TXD;
  const bool has_derivatives = instr.opcode == program_opcode::TXD;
  const auto coordinates = [&](nir_def* value) {
    return value->num_components == components ? value : b_.trim(value, components);
  };
  return b_.tex(params,
                {{nir_tex_src_texture_deref, &deref->def},
                 {nir_tex_src_sampler_deref, &deref->def},
                 {nir_tex_src_coord, coordinates(coord)},
                 {extra, has_extra ? b_.channel(coord, W) : nullptr},
                 {nir_tex_src_ddx, has_derivatives ? coordinates(s[1]) : nullptr},
                 {nir_tex_src_ddy, has_derivatives ? coordinates(s[2]) : nullptr},
                 {nir_tex_src_comparator, instr.tex_shadow ? b_.channel(coord, components < 3 ? Z : W) : nullptr}});
}

void arb_translator::kill(nir_def* s0) {
  nir_def* any;
  {
    // Marks the comparison as exact, which keeps the optimizer from rewriting it in ways that
    // change the outcome for NaN. A NaN is not less than 0, so it does not discard the fragment.
    nir_exact_scope exact(b_);
    nir_def* negative = b_.flt(s0, b_.imm_float(0.0));
    // One negative component is enough: (1, 1, -0.5, 1) discards the fragment, while zeros do not.
    // A source with a single component needs no reduction.
    any = negative->num_components == 1 ? negative : b_.bany(negative);
  }
  b_.discard_if(any);
}

// Builds the unmasked result. Scalar opcodes may return one component, which write() spreads over
// all four. KIL, NOP and END must not come here: translate() deals with them, and the default case
// would abort.
nir_def* arb_translator::emit(const program_instruction& instr, const std::array<nir_def*, 3>& s) {
  const auto x = [&](unsigned i) { return scalar(s[i]); };
  const auto one = [&] { return b_.imm_float(1.0); };
  const auto zero = [&] { return b_.imm_float(0.0); };
  switch (instr.opcode) {
    case program_opcode::ABS: return b_.fabs(s[0]);
    case program_opcode::ADD: return b_.fadd(s[0], s[1]);
    // The conversion to integer truncates towards zero, so the floor has to come first: -1.5 must
    // give -2, not -1.
    case program_opcode::ARL: return b_.f2i(b_.ffloor(s[0]), 32);
    case program_opcode::CMP: return b_.bcsel(b_.flt(s[0], 0.0), s[1], s[2]);
    case program_opcode::COS: return b_.fcos(x(0));
    case program_opcode::DDX: return b_.derivative(nir_intrinsic_ddx, s[0]);
    case program_opcode::DDY: return b_.derivative(nir_intrinsic_ddy, s[0]);
    case program_opcode::DP2: return b_.fdot2(s[0], s[1]);
    case program_opcode::DP3: return b_.fdot3(s[0], s[1]);
    case program_opcode::DP4: return b_.fdot4(s[0], s[1]);
    case program_opcode::DPH: return b_.fdph(s[0], s[1]);
    case program_opcode::DST:
      return b_.vec(
          {one(), b_.fmul(b_.channel(s[0], Y), b_.channel(s[1], Y)), b_.channel(s[0], Z), b_.channel(s[1], W)});
    case program_opcode::EX2: return b_.fexp2(x(0));
    // For x = 2.5 the floor is 2 and the result is (4, 0.5, 5.657, 1): the power of the whole
    // part, the fraction, the full power and 1.
    case program_opcode::EXP: {
      nir_def* floor = b_.ffloor(x(0));
      return b_.vec({b_.fexp2(floor), b_.fsub(x(0), floor), b_.fexp2(x(0)), one()});
    }
    case program_opcode::FLR: return b_.ffloor(s[0]);
    case program_opcode::FRC: return b_.ffract(s[0]);
    case program_opcode::LG2: return b_.flog2(x(0));
    case program_opcode::LIT: {
      nir_def* diffuse = b_.fmax(b_.channel(s[0], X), 0.0);
      // The exponent is held within -128 to 128, so a w of 200 counts as 128.
      nir_def* exponent = b_.fmax(b_.fmin(b_.channel(s[0], W), MAX_SPECULAR_EXPONENT), -MAX_SPECULAR_EXPONENT);
      nir_def* specular = b_.fpow(b_.fmax(b_.channel(s[0], Y), 0.0), exponent);
      // The specular term is forced to 0 when x is 0 or less. The power alone would not do this,
      // as it depends only on y and w.
      specular = b_.bcsel(b_.fge(0.0, b_.channel(s[0], X)), zero(), specular);
      return b_.vec({one(), diffuse, specular, one()});
    }
    case program_opcode::LOG: {
      // For x = -10, a is 10 and its logarithm about 3.32, so the result is (3, 1.25, 3.32, 1),
      // where 1.25 is 10 / 8. The sign is lost in the absolute value.
      nir_def* a = b_.fabs(x(0));
      nir_def* exponent = b_.ffloor(b_.flog2(a));
      return b_.vec({exponent, b_.fdiv(a, b_.fexp2(exponent)), b_.flog2(a), one()});
    }
    // flrp takes the weight last, whereas LRP has it first, so the sources go in reverse. With a
    // weight of 0.25, s[1] = 8 and s[2] = 4, the result is 0.25 * 8 + 0.75 * 4 = 5.
    case program_opcode::LRP: return b_.flrp(s[2], s[1], s[0]);
    case program_opcode::MAD: return b_.fadd(b_.fmul(s[0], s[1]), s[2]);
    case program_opcode::MAX: return b_.fmax(s[0], s[1]);
    case program_opcode::MIN: return b_.fmin(s[0], s[1]);
    case program_opcode::MOV:
    case program_opcode::SWZ: return b_.mov(s[0]);
    case program_opcode::MUL: return b_.fmul(s[0], s[1]);
    case program_opcode::POW: return b_.fpow(x(0), x(1));
    case program_opcode::RCP: return b_.frcp(x(0));
    // The absolute value is part of the opcode: an input of -4 gives 0.5 instead of NaN.
    case program_opcode::RSQ: return b_.frsq(b_.fabs(x(0)));
    case program_opcode::SCS: return b_.vec({b_.fcos(x(0)), b_.fsin(x(0)), zero(), one()});
    case program_opcode::SGE: return b_.sge(s[0], s[1]);
    case program_opcode::SIN: return b_.fsin(x(0));
    case program_opcode::SLT: return b_.slt(s[0], s[1]);
    case program_opcode::SSG: return b_.fsign(s[0]);
    case program_opcode::SUB: return b_.fsub(s[0], s[1]);
    case program_opcode::TEX:
    case program_opcode::TXB:
    case program_opcode::TXL:
    case program_opcode::TXP:
    case program_opcode::TXD: return texture(instr, s);
    case program_opcode::XPD: {
      // The cross product as two shuffled products: the x component is s0.y * s1.z - s1.y * s0.z.
      // For (1, 0, 0) and (0, 1, 0) this gives (0, 0, 1), and w is set to 1.
      nir_def* a = b_.fmul(b_.swizzle(s[0], {Y, Z, X}), b_.swizzle(s[1], {Z, X, Y}));
      nir_def* c = b_.fmul(b_.swizzle(s[1], {Y, Z, X}), b_.swizzle(s[0], {Z, X, Y}));
      nir_def* q = b_.fsub(a, c);
      return b_.vec({b_.channel(q, X), b_.channel(q, Y), b_.channel(q, Z), one()});
    }
    default: internal_failure("unknown opcode: %s\n", opcode_name(instr.opcode).c_str());
  }
}

void arb_translator::write(const program_instruction& instr, nir_def* result) {
  // Widening comes first, so that any bit of the write mask finds a component to store, and the
  // address case can take x from a vector.
  if (result->num_components == 1) result = b_.replicate(result, COMPONENTS);
  if (instr.saturate) result = b_.fsat(result);
  const dst_operand& dst = instr.dst;
  switch (dst.file) {
    case register_file::temporary:
    case register_file::output:
      // An empty mask stores nothing, though the code that computed the result has already been
      // built.
      if (dst.write_mask) {
        nir_def* reg = dst.file == register_file::temporary ? temporaries_[dst.index] : outputs_[dst.index];
        b_.store_reg(result, reg, {.write_mask = dst.write_mask});
      }
      break;
    case register_file::address:
      // The address register has a single component, so only bit 0 of the mask counts.
      if (dst.write_mask & 1) b_.store_reg(b_.channel(result, X), address_, {.write_mask = 1});
      break;
    default: break;
  }
}

// Fragment depth is taken from z of its register, while the vertex fog coordinate and point size
// are taken from x. All other outputs are stored as full vec4 values.
void arb_translator::store_outputs() {
  for (unsigned slot : set_bits(program_.info.outputs_written)) {
    nir_def* value = b_.load_reg(outputs_[slot], {.components = COMPONENTS});
    if (is_fragment_ && slot == FRAG_RESULT_DEPTH)
      value = b_.channel(value, Z);
    else if (!is_fragment_ && (slot == VARYING_SLOT_FOGC || slot == VARYING_SLOT_PSIZ))
      value = b_.channel(value, X);
    b_.store_output(value, 0, {.io_semantics = {.location = slot}});
  }
}

nir_shader* arb_translator::translate() {
  b_ = nir_builder_init_simple_shader(program_.stage(), options_.nir_options, "ARB%u", program_.name);
  nir_shader* shader = b_.shader;
  // Copying the program's info overwrites the name the builder has just set, so it is saved here
  // and put back after the copy.
  const char* name = shader->info.name;
  shader->info = program_.info;
  shader->info.name = name;
  shader->info.label = nullptr;
  // This is the highest unit used plus one, not a count of units: a mask of binary 101 gives 3, so
  // unit 2 is still covered.
  shader->info.num_textures = uint8_t(std::bit_width(program_.samplers_used));
  shader->info.separate_shader = true;
  shader->info.io_lowered = true;
  shader->info.internal = false;

  const parameter_list& list = program_.parameters;
  if (!list.entries.empty())
    parameters_ =
        nir_variable_create(shader, nir_var_uniform, glsl_array_type_get(glsl_vec4_type, unsigned(list.entries.size())),
                            list.entries.front().name.c_str());

  const uint64_t outputs = program_.info.outputs_written;
  // Sized by the highest slot written: slots 0 and 5 give six entries, with 1 to 4 left null. An
  // instruction must therefore not write an output that outputs_written lacks.
  outputs_.resize(outputs ? std::bit_width(outputs) : 0);
  for (unsigned slot : set_bits(outputs)) outputs_[slot] = b_.declare_register(COMPONENTS, 32);
  for (unsigned i = 0; i < program_.arb.num_temporaries; ++i)
    temporaries_.push_back(b_.declare_register(COMPONENTS, 32));
  address_ = b_.declare_register(1, 32);

  for (const program_instruction& instr : program_.arb.instructions) {
    if (instr.opcode == program_opcode::END) continue;
    // Sources are loaded before the result is written, so an instruction may use the same register
    // as source and destination.
    const std::array<nir_def*, 3> s{fetch(instr.src[0]), fetch(instr.src[1]), fetch(instr.src[2])};
    if (instr.opcode == program_opcode::NOP) continue;
    if (instr.opcode == program_opcode::KIL) {
      kill(s[0]);
      continue;
    }
    write(instr, emit(instr, s));
  }
  store_outputs();

  // Both passes come after store_outputs(), so that they find the output stores in the shader.
  if (program_.arb.position_invariant) st_nir_lower_position_invariant(shader, options_.use_dot_products);
  if (program_.arb.fog != program_fog_mode::none) st_nir_lower_fog(shader, program_.arb.fog);
  return shader;
}

}  // namespace

// The program must have been parsed successfully. The caller receives the new shader; the program
// itself is only read.
nir_shader* arb_program_to_nir(const gl_program& program, const arb_translation_options& options) {
  return arb_translator(program, options).translate();
}

}  // namespace brelind
