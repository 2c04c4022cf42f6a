// zarn's shader lowering on small NIR shaders: the contract between its compiler options and the translator, the
// IO link, transform-feedback decoration and the serialised form that every variant starts from.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/print.h"
#include "compiler/nir/core/validate.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/nir/core/xfb_description.h"
#include "compiler/nir/lower/alu/frexp.h"
#include "compiler/nir/lower/alu/pack.h"
#include "compiler/nir/lower/alu_by_options.h"
#include "compiler/nir/opt/values/constant_fold.h"
#include "drivers/zarn/shader/passes.h"
#include "glsl_pipeline.h"
#include "support/nir/interpreter.h"
#include "util/memory/tree_alloc.h"

namespace brelind {
namespace {

struct built_shader {
  built_shader(compiler_screen& screen, gl_shader_stage stage)
      : b(nir_builder_init_simple_shader(stage, &screen->nir_options)) {
    if (stage == VORL_SHADER_COMPUTE) b.shader->info.workgroup_size = {1, 1, 1};
  }
  ~built_shader() { tree_free(b.shader); }

  nir_variable* variable(nir_variable_mode mode, const glsl_type* type, int location, const char* name) {
    nir_variable* var = nir_variable_create(b.shader, mode, type, name);
    var->data.location = location;
    return var;
  }

  glsl_type_cache_reference types;
  nir_builder b;
};

// ALU opcodes that zarn's compile may still meet after its lowering, because nothing that reaches it forms them:
// each needs a native_* option that zarn leaves off, a vendor's front end or a pass that zarn does not run.
const std::set<std::string> never_formed = {
    "alignbyte_amd",
    "amul",
    "bfi",
    "bfm",
    "bitfield_select",
    "bitnz",
    "bitnz8",
    "bitnz16",
    "bitnz32",
    "bitz",
    "bitz8",
    "bitz16",
    "bitz32",
    "bounds_orx",
    "cube_amd",
    "extr_orx",
    "fcos_amd",
    "fcsel",
    "fcsel_ge",
    "fcsel_gt",
    "fmax_orx",
    "fmin_orx",
    "fsin_amd",
    "fsin_orx",
    "i32csel_ge",
    "i32csel_gt",
    "iadd3",
    "icsel_eqz",
    "ifind_msb_rev",
    "ilea_orx",
    "imad",
    "imadsh_mix16",
    "imadshl_orx",
    "imsubshl_orx",
    "imul24",
    "imul24_relaxed",
    "interleave_orx",
    "mqsad_4x8",
    "msad_4x8",
    "pack_double_2x32_dxil",
    "prmt_nv",
    "sdot_2x16_iadd",
    "sdot_2x16_iadd_sat",
    "sdot_4x8_iadd",
    "sdot_4x8_iadd_sat",
    "shfr",
    "sudot_4x8_iadd",
    "sudot_4x8_iadd_sat",
    "udiv_aligned_4",
    "udot_2x16_uadd",
    "udot_2x16_uadd_sat",
    "udot_4x8_uadd",
    "udot_4x8_uadd_sat",
    "ufind_msb_rev",
    "ulea_orx",
    "umad24",
    "umad24_relaxed",
    "umul24",
    "umul24_relaxed",
    "unpack_double_2x32_dxil",
    "urol",
    "uror",
    "fsum2",
    "fsum3",
    "fsum4",
    "fdot2_replicated",
    "fdot3_replicated",
    "fdot4_replicated",
    "fdot5_replicated",
    "fdot8_replicated",
    "fdot16_replicated",
    "fdph_replicated",
    // Back-end forms that only other back ends' own passes make.
    "and_or",
    "f2snorm_16",
    "f2unorm_16",
    "fcsel_b32",
    "half_to_r11g11b10",
    "imad24",
    "pack_10_10_10_2",
    "pack_half_snorm_2x8",
    "pack_half_unorm_10_10",
    "pack_half_unorm_10_2",
    "pack_half_unorm_2x8",
    "pack_low_16_2x32",
    "pack_low_8_4x16",
    "shl_and",
    "shl_or",
    "shr_and",
    "shr_or",
    "uadd_sat_4x8",
    "umax_4x8",
    "umin_4x8",
    "umul_unorm_4x8",
    "usub_sat_4x8",
    "ffmaz",
    "fmulz",
    "fclamp_pos",
    "fsat_signed",
    "pack_32_4x8_split",
    "pack_half_2x16_rtz_split",
    "fisfinite",
    "ibfe",
    "ubfe",
    "pack_sint_2x16",
    "pack_uint_2x16",
    "pack_uvec2_to_uint",
    "pack_uvec4_to_uint",
    "f2fmp",
    "f2imp",
    "f2ump",
    "i2fmp",
    "i2imp",
    "u2fmp",
    "umul_low",
    "f2f16_rtne",
    // Dot products of more than four components, which GLSL has not.
    "fdot5",
    "fdot8",
    "fdot16",
    // One-bit integer results.
    "b2i1",
    "f2i1",
    "f2u1",
    "i2i1",
    "u2u1",
};

// Booleans of 8, 16 or 32 bits, which only the lowering of Booleans to integers forms; zarn keeps 1-bit ones.
bool is_sized_boolean(const std::string& name) {
  static const std::regex sized(R"(^(b(8|16|32)[a-z_]+[0-9]*|b2b(8|16)|[fiu][a-z]+(8|16|32)|b(8|16|32)csel)$)");
  return std::regex_match(name, sized);
}

// One instance of the opcode on values that nothing can fold, its result stored so that it stays.
bool build_opcode(built_shader& s, nir_op op) {
  nir_builder& b = s.b;
  const nir_op_info& info = nir_op_infos[op];
  std::vector<nir_operand> sources;
  for (unsigned i = 0; i < info.num_inputs; i++) {
    const unsigned fixed = nir_alu_type_size(info.input_types[i]);
    const unsigned bits = fixed ? fixed : 32;
    const unsigned components = info.input_sizes[i] ? info.input_sizes[i] : 1;
    nir_def* value =
        b.load_push_constant_zarn(b.imm_int(i), {.components = components, .bit_size = bits == 1 ? 32 : bits});
    if (bits == 1) value = b.ine(value, b.imm_int(0));
    sources.push_back(value);
  }
  nir_def* result = b.alu(op, {sources.data(), sources.size()});
  if (!result) return false;
  nir_def* first = b.channel(result, 0);
  if (first->bit_size == 1) first = b.b2i(first, 32);
  b.store_ssbo(first, b.imm_int(0), b.imm_int(0));
  return true;
}

TEST(compiler_options, every_alu_opcode_is_translated_or_lowered_away) {
  compiler_screen screen;
  std::set<std::string> remaining;
  for (unsigned op = 0; op < nir_num_opcodes; op++) {
    if (nir_to_spirv_translates(nir_op(op))) continue;
    built_shader s(screen, VORL_SHADER_COMPUTE);
    if (!build_opcode(s, nir_op(op))) continue;
    nir_shader* nir = s.b.shader;
    // What the front end and zarn's finalisation run on every shader.
    nir_lower_alu_by_options(nir);
    nir_lower_pack(nir);
    nir_lower_frexp(nir);
    zarn_optimize_nir(nir, nullptr, false);
    for (nir_alu_instr& alu : nir_entrypoint_impl(nir)->each<nir_alu_instr>())
      if (!nir_to_spirv_translates(alu.op)) remaining.insert(alu.info().name);
  }
  for (const std::string& name : remaining)
    EXPECT_TRUE(never_formed.contains(name) || is_sized_boolean(name))
        << name << " reaches the translator, which has no form for it";
}

// Doubles go to software wherever the device has none, whatever its driver; with them, the drivers whose costs are
// known lower only the remainder.
TEST(compiler_options, doubles_are_done_in_software_without_the_device_feature) {
  constexpr uint32_t costed_driver = 3, other_driver = 7;
  struct device {
    uint32_t driver_id;
    bool float64;
    uint32_t expanded;
  };
  const device devices[] = {
      {other_driver, true, lower_doubles_round_even},
      {costed_driver, true, lower_doubles_mod},
      {other_driver, false, ~0u},
      {costed_driver, false, ~0u},
  };
  for (const device& d : devices) {
    SCOPED_TRACE(testing::Message() << "driver " << d.driver_id << ", doubles " << d.float64);
    compiler_screen screen(zarn_spirv_version(1, 6), true, d.float64);
    screen->info.driver_props.driverID = VkDriverId(d.driver_id);
    zarn_screen_init_compiler_options(screen.get());
    EXPECT_EQ(screen->nir_options.fp64_expand_mask, d.expanded);
  }
}

// A buffer variable as shader creation makes it: `blocks` blocks of `words` 32-bit words.
nir_variable* word_buffer(nir_shader* nir, nir_variable_mode mode, const char* name, unsigned blocks, unsigned words,
                          unsigned driver_location) {
  glsl_field_record base;
  base.type = glsl_array_type_get(glsl_uint_type, words, sizeof(uint32_t));
  base.name = "base";
  base.offset = 0;
  const glsl_type* block = glsl_interface_type_get({&base, 1}, GLSL_INTERFACE_PACKING_STD430, false, "struct");
  nir_variable* var = nir_variable_create(nir, mode, glsl_array_type_get(block, blocks), name);
  var->interface_type = var->type;
  var->data.driver_location = driver_location;
  return var;
}

// Each buffer access, as the variable, block and element that it reaches, in program order.
std::vector<std::string> buffer_elements(nir_shader* nir) {
  nir_pass(nir, nir_opt_constant_fold);
  std::vector<std::string> reached;
  for (nir_intrinsic_instr& intr : nir_entrypoint_impl(nir)->each<nir_intrinsic_instr>()) {
    if (intr.intrinsic != nir_intrinsic_load_deref && intr.intrinsic != nir_intrinsic_deref_atomic) continue;
    const nir_deref_instr* element = intr.deref();
    const nir_deref_instr* block = element->parent_deref()->parent_deref();
    const auto index = [](const nir_deref_instr* deref) {
      const nir_def* at = deref->array_index.ssa;
      return at->is_const() ? std::to_string(at->const_uint()) : std::string("?");
    };
    reached.push_back(std::string(block->root_variable()->name) + "[" + index(block) + "].base[" + index(element) +
                      "]" + (intr.intrinsic == nir_intrinsic_deref_atomic ? " atomic" : ""));
  }
  return reached;
}

// Offsets in bytes become elements of the variable of the access's bit size, made once; uniform blocks count from
// the first one in use; 64-bit access without 64-bit integers, and default-block loads not aligned to 8, are two
// words, but atomics never.
TEST(buffer_access, offsets_count_elements_of_a_variable_of_the_access_bit_size) {
  for (const bool int64 : {true, false}) {
    SCOPED_TRACE(int64);
    compiler_screen screen(zarn_spirv_version(1, 6), int64);
    built_shader s(screen, VORL_SHADER_COMPUTE);
    nir_builder& b = s.b;
    word_buffer(b.shader, nir_var_mem_ubo, "uniform_0@32", 1, 16, 0);
    word_buffer(b.shader, nir_var_mem_ubo, "ubos@32", 2, 16, 1);
    word_buffer(b.shader, nir_var_mem_ssbo, "ssbos@32", 1, 16, 0);
    zarn_shader zs;
    zs.ubo_mask = 1u << 0 | 1u << 2 | 1u << 3;  // so the "ubos" array starts at block 2
    zs.ssbo_mask = 1u << 0;
    b.load_ubo(b.imm_int(3), b.imm_int(8), {.components = 1, .bit_size = 32, .align_mul = 4, .range = ~0u});
    b.load_ubo(b.imm_int(0), b.imm_int(6), {.components = 1, .bit_size = 16, .align_mul = 2, .range = ~0u});
    b.load_ubo(b.imm_int(0), b.imm_int(2), {.components = 1, .bit_size = 16, .align_mul = 2, .range = ~0u});
    b.load_ubo(b.imm_int(0), b.imm_int(12),
               {.components = 1, .bit_size = 64, .align_mul = 8, .align_offset = 4, .range = ~0u});
    b.load_ssbo(b.imm_int(0), b.imm_int(16), {.components = 1, .bit_size = 64, .align_mul = 8});
    b.ssbo_atomic(b.imm_int(0), b.imm_int(8), b.imm_int(1, 64), {.atomic_op = nir_atomic_op_iadd});
    zarn_lower_buffer_access(*screen.get(), zs, b.shader);
    EXPECT_EQ(nir_validation_errors(b.shader), "");
    std::vector<std::string> expected = {"ubos@32[1].base[2]", "uniform_0@16[0].base[3]", "uniform_0@16[0].base[1]",
                                         "uniform_0@32[0].base[3]", "uniform_0@32[0].base[4]"};
    if (int64) {
      expected.push_back("ssbos@64[0].base[2]");
    } else {
      expected.push_back("ssbos@32[0].base[4]");
      expected.push_back("ssbos@32[0].base[5]");
    }
    expected.push_back("ssbos@64[0].base[1] atomic");
    EXPECT_EQ(buffer_elements(b.shader), expected);
    unsigned made = 0;
    for (const nir_variable& var : b.shader->variables_of(nir_var_mem_ubo | nir_var_mem_ssbo))
      made += std::string_view(var.name) == "uniform_0@16";
    EXPECT_EQ(made, 1u);
  }
}

// Constant buffer accesses past a sized buffer's words are cut by the optimisation loop: the components beyond read
// zero and a store beyond writes nothing, while those inside are kept. Offsets count words here, as after the offset
// lowering.
TEST(buffer_access, constant_accesses_past_a_sized_buffer_read_zero_and_store_nothing) {
  compiler_screen screen;
  built_shader s(screen, VORL_SHADER_COMPUTE);
  nir_builder& b = s.b;
  word_buffer(b.shader, nir_var_mem_ubo, "ubos@32", 1, 4, 1);
  word_buffer(b.shader, nir_var_mem_ssbo, "ssbos@32", 1, 4, 0);
  zarn_shader zs;
  zs.ubo_mask = 1u << 1;
  zs.ssbo_mask = 1u << 0;
  nir_def* straddling = b.load_ubo(b.imm_int(1), b.imm_int(2), {.components = 3, .bit_size = 32, .align_mul = 4});
  b.store_ssbo(straddling, b.imm_int(0), b.imm_int(1), {.align_mul = 4, .write_mask = 0x7});
  b.store_ssbo(b.imm_int(7), b.imm_int(0), b.imm_int(4), {.align_mul = 4, .write_mask = 0x1});
  zarn_optimize_nir(b.shader, &zs, false);
  EXPECT_EQ(nir_validation_errors(b.shader), "");

  std::vector<nir_intrinsic_instr*> loads, stores;
  for (nir_intrinsic_instr& intr : nir_entrypoint_impl(b.shader)->each<nir_intrinsic_instr>()) {
    if (intr.intrinsic == nir_intrinsic_load_ubo) loads.push_back(&intr);
    if (intr.intrinsic == nir_intrinsic_store_ssbo) stores.push_back(&intr);
  }
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0]->def.num_components, 2u);  // words 2 and 3
  ASSERT_EQ(stores.size(), 1u);                 // the store at word 4 is gone
  const nir_scalar past_the_end = nir_scalar_skip_movs_and_vecs({stores[0]->src[0].ssa, 2});
  ASSERT_TRUE(past_the_end.is_const());
  EXPECT_EQ(past_the_end.const_uint(), 0u);
}

// A vertex output read by the fragment shader takes one location on both sides; an input that nothing writes reads
// zero, a colour alpha 1.
TEST(io_link, locations_match_and_unwritten_inputs_read_constants) {
  compiler_screen screen;
  built_shader vs(screen, VORL_SHADER_VERTEX), fs(screen, VORL_SHADER_FRAGMENT);
  nir_variable* var1 = vs.variable(nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_VAR1, "a");
  nir_variable* var3 = vs.variable(nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_VAR3, "b");
  nir_variable* position = vs.variable(nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_POS, "p");
  for (nir_variable* var : {var1, var3, position}) vs.b.store(var, vs.b.imm_fvec({1, 2, 3, 4}));
  nir_variable* in3 = fs.variable(nir_var_shader_in, glsl_vec4_type, VARYING_SLOT_VAR3, "b");
  nir_variable* colour = fs.variable(nir_var_shader_in, glsl_vec4_type, VARYING_SLOT_COL0, "c");
  nir_variable* generic = fs.variable(nir_var_shader_in, glsl_vec2_type, int(VARYING_SLOT_VAR0) + 5, "d");
  nir_variable* out = fs.variable(nir_var_shader_out, glsl_vec4_type, FRAG_RESULT_DATA0, "o");
  nir_def* sum = fs.b.fadd(fs.b.load(in3), fs.b.load(colour));
  fs.b.store(out, fs.b.fadd(sum, fs.b.pad(fs.b.load(generic), 4, fs.b.imm_float(0))));

  zarn_link_shader_io(screen.get(), vs.b.shader, fs.b.shader);
  EXPECT_EQ(var1->data.driver_location, 0u);
  EXPECT_EQ(var3->data.driver_location, 1u);
  EXPECT_EQ(position->data.driver_location, ~0u);
  EXPECT_EQ(in3->data.driver_location, 1u);
  // The unwritten inputs are gone, and their reads are constants: (0, 0, 0, 1) for the colour, 0 for the rest.
  for (const nir_variable& var : fs.b.shader->variables_of(nir_var_shader_in))
    EXPECT_EQ(var.data.location, VARYING_SLOT_VAR3) << var.name;
  nir_run_inputs inputs;
  for (unsigned c = 0; c < 4; c++)
    inputs.inputs[{.location = VARYING_SLOT_VAR3, .component = c}] = nir_const_value_for_float(10.0 * (c + 1), 32);
  const nir_run_result run = nir_interpret(fs.b.shader, inputs);
  ASSERT_EQ(run.error, "");
  const float expected[] = {10, 20, 30, 41};
  for (unsigned c = 0; c < 4; c++) EXPECT_EQ(run.output_float(FRAG_RESULT_DATA0, c), expected[c]) << c;
}

// The components of an input that the producer does not write read the value of an input never written, and the
// input declares only the written ones: a vector written in part, written in two parts with a gap, and a colour
// written without its alpha.
TEST(io_link, components_that_the_producer_never_writes_read_constants) {
  const struct {
    const char* name;
    int location;
    std::vector<std::pair<unsigned, unsigned>> written;   // first component and count of each output
    std::vector<std::pair<unsigned, unsigned>> declared;  // what the inputs afterwards hold
    float expected[4];
  } cases[] = {
      {"first two", VARYING_SLOT_VAR0, {{0, 2}}, {{0, 2}}, {10, 20, 0, 0}},
      {"two with a gap", VARYING_SLOT_VAR2, {{0, 1}, {2, 1}}, {{0, 1}, {2, 1}}, {10, 0, 30, 0}},
      {"colour without alpha", VARYING_SLOT_COL0, {{0, 3}}, {{0, 3}}, {10, 20, 30, 1}},
  };
  for (const auto& c : cases) {
    compiler_screen screen;
    built_shader vs(screen, VORL_SHADER_VERTEX), fs(screen, VORL_SHADER_FRAGMENT);
    for (auto [first, count] : c.written) {
      nir_variable* out = vs.variable(nir_var_shader_out, glsl_vector_type(GLSL_TYPE_FLOAT, count), c.location, "v");
      out->data.component = first;
      vs.b.store(out, vs.b.imm_zero(count, 32));
    }
    nir_variable* in = fs.variable(nir_var_shader_in, glsl_vec4_type, c.location, "v");
    nir_variable* result = fs.variable(nir_var_shader_out, glsl_vec4_type, FRAG_RESULT_DATA0, "o");
    fs.b.store(result, fs.b.load(in));

    zarn_link_shader_io(screen.get(), vs.b.shader, fs.b.shader);
    EXPECT_EQ(nir_validation_errors(fs.b.shader), "") << c.name;
    std::vector<std::pair<unsigned, unsigned>> declared;
    for (const nir_variable& var : fs.b.shader->variables_of(nir_var_shader_in))
      declared.emplace_back(var.data.component, var.type->vector_elements);
    EXPECT_EQ(declared, c.declared) << c.name;
    nir_run_inputs inputs;
    for (unsigned component = 0; component < 4; component++)
      inputs.inputs[{.location = c.location, .component = component}] =
          nir_const_value_for_float(10.0 * (component + 1), 32);
    const nir_run_result run = nir_interpret(fs.b.shader, inputs);
    ASSERT_EQ(run.error, "") << c.name;
    for (unsigned component = 0; component < 4; component++)
      EXPECT_EQ(run.output_float(FRAG_RESULT_DATA0, component), c.expected[component]) << c.name << " " << component;
  }
}

// A point size that the next stage does not read: a store of 1.0, which Vulkan does without, goes with
// VK_KHR_maintenance5 even in front of a fragment shader; without it the output stays there; in front of another
// stage it goes unless the shader declared it.
TEST(io_link, a_point_size_that_nothing_reads) {
  const struct {
    const char* name;
    bool maintenance5, fragment_next, explicit_location;
    float size;
    bool kept;
  } cases[] = {
      {"1.0 with maintenance5", true, true, false, 1.0f, false},
      {"1.0 without maintenance5", false, true, false, 1.0f, true},
      {"2.0 with maintenance5", true, true, false, 2.0f, true},
      {"before a geometry shader", false, false, false, 2.0f, false},
      {"declared, before a geometry shader", false, false, true, 2.0f, true},
  };
  for (const auto& c : cases) {
    compiler_screen screen;
    screen->info.have_KHR_maintenance5 = c.maintenance5;
    built_shader vs(screen, VORL_SHADER_VERTEX);
    built_shader next(screen, c.fragment_next ? VORL_SHADER_FRAGMENT : VORL_SHADER_GEOMETRY);
    nir_variable* position = vs.variable(nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_POS, "p");
    nir_variable* size = vs.variable(nir_var_shader_out, glsl_float_type, VARYING_SLOT_PSIZ, "s");
    size->data.explicit_location = c.explicit_location;
    vs.b.store(position, vs.b.imm_fvec({0, 0, 0, 1}));
    vs.b.store(size, vs.b.imm_float(c.size));
    nir_shader_gather_info(vs.b.shader, nir_entrypoint_impl(vs.b.shader));

    zarn_link_shader_io(screen.get(), vs.b.shader, next.b.shader);
    EXPECT_EQ(nir_validation_errors(vs.b.shader), "") << c.name;
    EXPECT_EQ(nir_find_variable_with_location(vs.b.shader, nir_var_shader_out, VARYING_SLOT_PSIZ) != nullptr, c.kept)
        << c.name;
    EXPECT_EQ(bool(vs.b.shader->info.outputs_written & bit64(VARYING_SLOT_PSIZ)), c.kept) << c.name;
  }
}

// A control shader's outputs take the locations of the evaluation shader's inputs first; one that the evaluation
// shader does not read still gets a location of its own after them.
TEST(io_link, a_control_shader_output_that_nothing_reads_keeps_a_location) {
  compiler_screen screen;
  built_shader tcs(screen, VORL_SHADER_TESS_CTRL), tes(screen, VORL_SHADER_TESS_EVAL);
  tcs.b.shader->info.tess.tcs_vertices_out = 3;
  const glsl_type* per_vertex = glsl_array_type_get(glsl_vec4_type, 3);
  nir_variable* unread = tcs.variable(nir_var_shader_out, per_vertex, VARYING_SLOT_VAR0, "unread");
  nir_variable* read = tcs.variable(nir_var_shader_out, per_vertex, VARYING_SLOT_VAR1, "read");
  nir_variable* input =
      tes.variable(nir_var_shader_in, glsl_array_type_get(glsl_vec4_type, 32), VARYING_SLOT_VAR1, "read");
  nir_def* invocation = tcs.b.load_invocation_id();
  for (nir_variable* var : {unread, read})
    tcs.b.store(tcs.b.deref_array(tcs.b.deref_var(var), invocation), tcs.b.imm_fvec({1, 2, 3, 4}));
  nir_variable* position = tes.variable(nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_POS, "p");
  tes.b.store(position, tes.b.load(tes.b.deref_array(tes.b.deref_var(input), tes.b.imm_int(0))));

  zarn_link_shader_io(screen.get(), tcs.b.shader, tes.b.shader);
  EXPECT_EQ(input->data.driver_location, 0u);
  EXPECT_EQ(read->data.driver_location, 0u);
  EXPECT_EQ(unread->data.driver_location, 1u);
}

// A separate vertex shader does not know what a separate next stage reads: with maintenance4 a generic output that
// it writes in part is declared over its whole slot, the rest written 0; without, it stays as written.
TEST(io_link, a_separate_stage_declares_its_outputs_over_their_slots) {
  for (bool maintenance4 : {false, true}) {
    compiler_screen screen;
    screen->info.KHR_maintenance4_feats.maintenance4 = maintenance4;
    glsl_test_context context;
    created_program created;
    create_glsl_program(screen, context,
                        {{VORL_SHADER_VERTEX,
                          "#version 410 core\n"
                          "layout(location = 0) in vec4 p;\n"
                          "out gl_PerVertex { vec4 gl_Position; };\n"
                          "layout(location = 0) out vec4 v;\n"
                          "void main() { gl_Position = p; v.yz = p.xy; }\n"}},
                        created, {.separable = true});
    ASSERT_TRUE(created.linked) << created.log;
    const nir_variable* v = nullptr;
    for (const nir_variable& var : created.shaders[0]->nir->variables_of(nir_var_shader_out))
      if (var.data.location == VARYING_SLOT_VAR0) v = &var;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->data.component, maintenance4 ? 0u : 1u) << maintenance4;
    EXPECT_EQ(v->type->vector_elements, maintenance4 ? 4u : 2u) << maintenance4;
    if (!maintenance4) continue;
    nir_run_inputs inputs;
    for (unsigned c = 0; c < 4; c++)
      inputs.inputs[{.location = VERT_ATTRIB_GENERIC0, .component = c}] = nir_const_value_for_float(c + 1.0, 32);
    const nir_run_result run = nir_interpret(created.shaders[0]->nir, inputs);
    ASSERT_EQ(run.error, "");
    const float expected[] = {0, 1, 2, 0};
    for (unsigned c = 0; c < 4; c++) EXPECT_EQ(run.output_float(VARYING_SLOT_VAR0, c), expected[c]) << c;
  }
}

// Without maintenance4 no output vector may have more components than the input it feeds: an output that the next
// stage reads in part keeps only what it reads, unless it is captured or read back, when the input takes all of
// it; with maintenance4 it stays whole.
TEST(io_link, outputs_shrink_to_what_the_next_stage_reads_without_maintenance4) {
  struct {
    const char* name;
    bool maintenance4, captured, read_back, last_read;
    unsigned kept;
  } cases[] = {
      {"without maintenance4", false, false, false, false, 2},
      {"with maintenance4", true, false, false, false, 4},
      {"captured", false, true, false, false, 4},
      {"read back", false, false, true, false, 4},
      {"last component read by another input", false, false, false, true, 4},
  };
  for (const auto& c : cases) {
    compiler_screen screen;
    screen->info.KHR_maintenance4_feats.maintenance4 = c.maintenance4;
    built_shader vs(screen, VORL_SHADER_VERTEX), fs(screen, VORL_SHADER_FRAGMENT);
    nir_variable* wide = vs.variable(nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_VAR1, "a");
    nir_variable* partial = vs.variable(nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_VAR2, "b");
    wide->data.explicit_xfb_buffer = c.captured;
    vs.b.store(wide, vs.b.imm_fvec({1, 2, 3, 4}));
    vs.b.store(partial, vs.b.imm_fvec({5, 6, 7, 8}), 0x4);  // only z: nothing of it is read
    if (c.read_back) vs.b.store(partial, vs.b.load(wide));
    // Components 0 and 1 of the wide output are read, 2 by no one; 3 is read in the last case.
    nir_variable* in1 = fs.variable(nir_var_shader_in, glsl_vec2_type, VARYING_SLOT_VAR1, "a");
    nir_variable* in2 = fs.variable(nir_var_shader_in, glsl_float_type, VARYING_SLOT_VAR2, "b");
    nir_variable* out = fs.variable(nir_var_shader_out, glsl_vec4_type, FRAG_RESULT_DATA0, "o");
    nir_def* last = fs.b.imm_float(0);
    if (c.last_read) {
      nir_variable* in3 = fs.variable(nir_var_shader_in, glsl_float_type, VARYING_SLOT_VAR1, "w");
      in3->data.component = 3;
      last = fs.b.load(in3);
    }
    nir_def* read = fs.b.load(in1);
    fs.b.store(out, fs.b.vec({fs.b.channel(read, 0), fs.b.channel(read, 1), fs.b.load(in2), last}));

    zarn_link_shader_io(screen.get(), vs.b.shader, fs.b.shader);
    EXPECT_EQ(wide->type->vector_elements, c.kept) << c.name;
    const nir_run_result run = nir_interpret(vs.b.shader);
    ASSERT_EQ(run.error, "") << c.name;
    for (unsigned i = 0; i < 4; i++) {
      const bool written = run.outputs.contains({VARYING_SLOT_VAR1, i});
      EXPECT_EQ(written, i < c.kept) << c.name << " component " << i;
      if (written) EXPECT_EQ(run.output_float(VARYING_SLOT_VAR1, i), float(i + 1)) << c.name;
    }
    if (!c.read_back && !c.maintenance4) EXPECT_FALSE(run.outputs.contains({VARYING_SLOT_VAR2, 2})) << c.name;
    // An output kept whole is matched by its input instead, where no other input shares its slot, and the fragment
    // shader still reads what it read.
    if (!c.maintenance4 && !c.last_read) {
      std::vector<std::pair<unsigned, unsigned>> declared;
      for (const nir_variable& var : fs.b.shader->variables_of(nir_var_shader_in))
        if (var.data.location == VARYING_SLOT_VAR1)
          declared.emplace_back(var.data.component, var.type->vector_elements);
      EXPECT_EQ(declared, (std::vector<std::pair<unsigned, unsigned>>{{0, c.kept}})) << c.name;
    }
    nir_run_inputs inputs;
    for (unsigned i = 0; i < 4; i++)
      inputs.inputs[{.location = VARYING_SLOT_VAR1, .component = i}] = nir_const_value_for_float(10.0 * (i + 1), 32);
    inputs.inputs[{.location = VARYING_SLOT_VAR2, .component = 0}] = nir_const_value_for_float(50, 32);
    const nir_run_result fragments = nir_interpret(fs.b.shader, inputs);
    ASSERT_EQ(fragments.error, "") << c.name;
    const float expected[] = {10, 20, 50, c.last_read ? 40.0f : 0.0f};
    for (unsigned i = 0; i < 4; i++)
      EXPECT_EQ(fragments.output_float(FRAG_RESULT_DATA0, i), expected[i]) << c.name << " component " << i;
  }
}

// The description of a capture of one output's components 1 and 2.
nir_xfb_description* capture(nir_shader* nir, uint8_t mask, uint8_t first, uint16_t offset) {
  auto* xfb = tree_new<nir_xfb_description>(nir);
  xfb->buffers_written = 1;
  xfb->buffers[0].stride = 16;
  xfb->outputs.push_back({.offset = offset,
                          .buffer = 0,
                          .location = VARYING_SLOT_VAR0,
                          .component_mask = mask,
                          .component_offset = first});
  return xfb;
}

// The words of the OpDecorate instructions with this decoration, as (target, literal).
std::vector<std::pair<uint32_t, uint32_t>> decorations(const std::vector<uint32_t>& words, uint32_t decoration) {
  constexpr uint32_t op_decorate = 71;
  std::vector<std::pair<uint32_t, uint32_t>> found;
  for (size_t at = 5; at < words.size() && words[at] >> 16;) {
    const uint32_t count = words[at] >> 16, op = words[at] & 0xffff;
    if (op == op_decorate && count >= 4 && words[at + 2] == decoration)
      found.emplace_back(words[at + 1], words[at + 3]);
    at += count;
  }
  return found;
}

TEST(xfb, whole_outputs_are_decorated_and_partial_captures_get_outputs_of_their_own) {
  constexpr uint32_t decoration_offset = 35;
  const struct {
    uint8_t mask, first;
    uint16_t offset;
    bool whole;
  } cases[] = {{0xf, 0, 4, true}, {0x6, 1, 8, false}, {0x1, 0, 0, false}};
  for (const auto& c : cases) {
    compiler_screen screen;
    built_shader vs(screen, VORL_SHADER_VERTEX);
    nir_variable* out = vs.variable(nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_VAR0, "v");
    nir_variable* position = vs.variable(nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_POS, "p");
    vs.b.store(out, vs.b.imm_fvec({1, 2, 3, 4}));
    vs.b.store(position, vs.b.imm_fvec({0, 0, 0, 1}));
    vs.b.shader->xfb_info = capture(vs.b.shader, c.mask, c.first, c.offset);
    vs.b.shader->info.outputs_written = bit64(VARYING_SLOT_VAR0) | bit64(VARYING_SLOT_POS);
    vs.b.shader->info.has_transform_feedback_varyings = true;
    zarn_shader zs;
    zarn_decorate_xfb_outputs(zs, vs.b.shader, false);
    EXPECT_EQ(zs.spirv_info.so_stride[0], 16);
    EXPECT_EQ(bool(out->data.explicit_xfb_buffer), c.whole);
    nir_variable* decorated = nullptr;
    for (nir_variable& var : vs.b.shader->variables_of(nir_var_shader_out))
      if (var.data.explicit_xfb_buffer) decorated = &var;
    ASSERT_NE(decorated, nullptr);
    EXPECT_EQ(decorated->data.offset, c.offset);
    EXPECT_EQ(glsl_type_strip_arrays(decorated->type)->vector_elements, c.whole ? 4u : unsigned(std::popcount(c.mask)));
    if (!have_spirv_validator()) continue;
    for (nir_variable& var : vs.b.shader->variables_of(nir_var_shader_out))
      var.data.driver_location = var.data.location == VARYING_SLOT_POS ? ~0u : var.data.location - VARYING_SLOT_VAR0;
    const std::unique_ptr<spirv_shader> spirv = zarn_compile_nir_to_spirv(screen.get(), &zs, vs.b.shader);
    ASSERT_TRUE(spirv);
    EXPECT_EQ(zarn_validation_errors(spirv->words, "vulkan1.3"), "");
    // Exactly one variable carries an offset, the captured one's.
    const auto offsets = decorations(spirv->words, decoration_offset);
    ASSERT_EQ(offsets.size(), 1u);
    EXPECT_EQ(offsets[0].second, c.offset);
  }
}

// Rebuilt IO may hold a slot's components in variables of their own. A capture that such variables hold whole,
// each within it, decorates each in place at its own offset; one that cuts a variable is copied from each
// component's own variable, not from the first one's.
TEST(xfb, a_capture_of_a_slot_split_into_components_reads_each_from_its_own_variable) {
  constexpr float values[] = {1, 2, 3, 4};
  const struct {
    const char* name;
    unsigned width;  // of each variable holding the slot
    uint8_t mask, first;
    bool in_place;
  } cases[] = {
      {"four scalars captured whole", 1, 0xf, 0, true},
      {"two pairs captured across their middle", 2, 0x6, 1, false},
  };
  for (const auto& c : cases) {
    compiler_screen screen;
    built_shader vs(screen, VORL_SHADER_VERTEX);
    std::vector<nir_variable*> parts;
    for (unsigned first = 0; first < 4; first += c.width) {
      nir_variable* part =
          vs.variable(nir_var_shader_out, glsl_vector_type(GLSL_TYPE_FLOAT, c.width), VARYING_SLOT_VAR0, "part");
      part->data.component = first;
      std::vector<nir_def*> words;
      for (unsigned i = 0; i < c.width; i++) words.push_back(vs.b.imm_float(values[first + i]));
      vs.b.store(part, vs.b.vec(words));
      parts.push_back(part);
    }
    nir_variable* position = vs.variable(nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_POS, "p");
    vs.b.store(position, vs.b.imm_fvec({0, 0, 0, 1}));
    constexpr uint16_t offset = 8;
    vs.b.shader->xfb_info = capture(vs.b.shader, c.mask, c.first, offset);
    vs.b.shader->info.outputs_written = bit64(VARYING_SLOT_VAR0) | bit64(VARYING_SLOT_POS);
    vs.b.shader->info.has_transform_feedback_varyings = true;
    zarn_shader zs;
    zarn_decorate_xfb_outputs(zs, vs.b.shader, false);
    EXPECT_EQ(nir_validation_errors(vs.b.shader), "") << c.name;
    std::vector<const nir_variable*> captured;
    unsigned outputs = 0;
    for (const nir_variable& var : vs.b.shader->variables_of(nir_var_shader_out)) {
      outputs++;
      if (var.data.explicit_xfb_buffer) captured.push_back(&var);
    }
    if (c.in_place) {
      EXPECT_EQ(outputs, parts.size() + 1) << c.name;
      ASSERT_EQ(captured.size(), parts.size()) << c.name;
      for (const nir_variable* part : captured)
        EXPECT_EQ(part->data.offset, offset + 4 * part->data.component) << c.name;
      continue;
    }
    ASSERT_EQ(captured.size(), 1u) << c.name;
    EXPECT_EQ(captured[0]->data.offset, offset) << c.name;
    const nir_run_result run = nir_interpret(vs.b.shader);
    ASSERT_EQ(run.error, "") << c.name;
    for (unsigned i = 0; i < 2; i++)
      EXPECT_EQ(run.output_float(captured[0]->data.location, i), values[c.first + i]) << c.name << " " << i;
  }
}

// Fills the first `count` generic slots with vec4 outputs, slot n holding 4n, 4n + 1, 4n + 2 and 4n + 3, beside a
// position; the capture description starts empty, with one buffer of `stride` bytes.
nir_xfb_description& fill_generic_slots(built_shader& vs, int count, uint16_t stride) {
  for (int slot = 0; slot < count; slot++) {
    nir_variable* out = vs.variable(nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_VAR0 + slot, "v");
    const float base = float(4 * slot);
    vs.b.store(out, vs.b.imm_fvec({base, base + 1, base + 2, base + 3}));
  }
  nir_variable* position = vs.variable(nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_POS, "p");
  vs.b.store(position, vs.b.imm_fvec({0, 1, 2, 3}));
  vs.b.shader->info.outputs_written = ((uint64_t(1) << count) - 1) << VARYING_SLOT_VAR0 | bit64(VARYING_SLOT_POS);
  vs.b.shader->info.has_transform_feedback_varyings = true;
  auto* xfb = tree_new<nir_xfb_description>(vs.b.shader);
  xfb->buffers_written = 1;
  xfb->buffers[0].stride = stride;
  vs.b.shader->xfb_info = xfb;
  return *xfb;
}

// A stage may use every generic slot but one for its own outputs; captures of parts of two of them then share the
// one slot left, each at components of its own, and both are captured.
TEST(xfb, partial_captures_share_the_last_free_slot) {
  compiler_screen screen;
  built_shader vs(screen, VORL_SHADER_VERTEX);
  nir_xfb_description& xfb = fill_generic_slots(vs, VARYING_SLOT_VAR31 - VARYING_SLOT_VAR0, 12);
  // v0.y at offset 0, v1.zw after it.
  xfb.outputs.push_back(
      {.offset = 0, .buffer = 0, .location = VARYING_SLOT_VAR0, .component_mask = 0x2, .component_offset = 1});
  xfb.outputs.push_back(
      {.offset = 4, .buffer = 0, .location = VARYING_SLOT_VAR1, .component_mask = 0xc, .component_offset = 2});
  zarn_shader zs;
  zarn_decorate_xfb_outputs(zs, vs.b.shader, false);
  EXPECT_EQ(nir_validation_errors(vs.b.shader), "");
  std::vector<const nir_variable*> captured;
  for (const nir_variable& var : vs.b.shader->variables_of(nir_var_shader_out))
    if (var.data.explicit_xfb_buffer) captured.push_back(&var);
  ASSERT_EQ(captured.size(), 2u) << "a capture was left out";
  std::ranges::sort(captured, {}, [](const nir_variable* var) { return var->data.offset; });
  const nir_run_result run = nir_interpret(vs.b.shader);
  ASSERT_EQ(run.error, "");
  const std::vector<float> expected[] = {{1}, {6, 7}};  // at offsets 0 and 4
  unsigned taken = 0;                                   // the components of the shared slot that the copies take
  for (size_t i = 0; i < captured.size(); i++) {
    const nir_variable& copy = *captured[i];
    EXPECT_EQ(copy.data.location, int(VARYING_SLOT_VAR31)) << i;
    EXPECT_EQ(copy.data.offset, 4 * i) << i;
    const unsigned components = ((1u << expected[i].size()) - 1) << copy.data.component;
    EXPECT_EQ(taken & components, 0u) << i << " overlaps the other copy";
    taken |= components;
    for (size_t c = 0; c < expected[i].size(); c++)
      EXPECT_EQ(run.output_float(copy.data.location, unsigned(copy.data.component + c)), expected[i][c])
          << i << " " << c;
  }
}

// Where a stage uses every generic slot, a capture that cuts a generic vector splits it at its slot into runs of
// its components, the captured run decorated, all written as before; a capture of a part of a built-in has nowhere
// to go and is reported.
TEST(xfb, a_capture_with_no_slot_left_splits_the_vector_it_cuts) {
  const struct {
    const char* name;
    int location;
    uint8_t mask, first;
    bool placed;
  } cases[] = {{"generic", VARYING_SLOT_VAR0 + 5, 0x6, 1, true}, {"position", VARYING_SLOT_POS, 0x3, 0, false}};
  for (const auto& c : cases) {
    compiler_screen screen;
    built_shader vs(screen, VORL_SHADER_VERTEX);
    nir_xfb_description& xfb = fill_generic_slots(vs, VARYING_SLOT_VAR31 - VARYING_SLOT_VAR0 + 1, 12);
    xfb.outputs.push_back({.offset = 4,
                           .buffer = 0,
                           .location = uint8_t(c.location),
                           .component_mask = c.mask,
                           .component_offset = c.first});
    zarn_shader zs;
    testing::internal::CaptureStderr();
    zarn_decorate_xfb_outputs(zs, vs.b.shader, false);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(nir_validation_errors(vs.b.shader), "") << c.name;
    EXPECT_EQ(log.find("no output is left") == std::string::npos, c.placed) << c.name << ": " << log;
    std::vector<const nir_variable*> captured;
    unsigned covered = 0;  // the components of the cut slot that outputs declare
    for (const nir_variable& var : vs.b.shader->variables_of(nir_var_shader_out)) {
      if (var.data.explicit_xfb_buffer) captured.push_back(&var);
      if (var.data.location == c.location) covered |= ((1u << var.type->vector_elements) - 1) << var.data.component;
    }
    EXPECT_EQ(covered, 0xfu) << c.name;
    if (!c.placed) {
      EXPECT_TRUE(captured.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(captured.size(), 1u) << c.name;
    EXPECT_EQ(captured[0]->data.location, c.location) << c.name;
    EXPECT_EQ(captured[0]->data.component, c.first) << c.name;
    EXPECT_EQ(captured[0]->data.offset, 4u) << c.name;
    EXPECT_EQ(captured[0]->type->vector_elements, 2u) << c.name;
    const nir_run_result run = nir_interpret(vs.b.shader);
    ASSERT_EQ(run.error, "") << c.name;
    const float base = float(4 * (c.location - VARYING_SLOT_VAR0));
    for (unsigned component = 0; component < 4; component++)
      EXPECT_EQ(run.output_float(c.location, component), base + float(component)) << c.name << " " << component;
    if (!have_spirv_validator()) continue;
    for (nir_variable& var : vs.b.shader->variables_of(nir_var_shader_out))
      var.data.driver_location = var.data.location == VARYING_SLOT_POS ? ~0u : var.data.location - VARYING_SLOT_VAR0;
    const std::unique_ptr<spirv_shader> spirv = zarn_compile_nir_to_spirv(screen.get(), &zs, vs.b.shader);
    ASSERT_TRUE(spirv) << c.name;
    EXPECT_EQ(zarn_validation_errors(spirv->words, "vulkan1.3"), "") << c.name;
  }
}

// A legacy shadow lookup, four components, becomes one new-style comparison where no more than its first component
// is read; where another is read it stays legacy and the scan records its sampler, so that the variant applies the
// depth texture mode to it. A 16-bit result of a 32-bit texture is sampled at 32 bits and converted.
TEST(tex_result_types, legacy_shadow_lookups_and_result_widths) {
  constexpr unsigned sampler_location = 3;
  const struct {
    const char* name;
    bool shadow;
    unsigned bits;
    std::vector<unsigned> read;
    bool recorded;
    unsigned components;  // of the lookup afterwards
  } cases[] = {
      {"first component", true, 32, {0}, false, 1},         {"second component", true, 32, {1}, true, 4},
      {"fourth component", true, 32, {3}, true, 4},         {"two components", true, 32, {0, 2}, true, 4},
      {"16-bit colour", false, 16, {0, 1, 2, 3}, false, 4},
  };
  for (const auto& c : cases) {
    compiler_screen screen;
    built_shader fs(screen, VORL_SHADER_FRAGMENT);
    nir_variable* sampler = fs.variable(
        nir_var_uniform, glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, c.shadow, false, GLSL_TYPE_FLOAT), 0, "s");
    sampler->data.driver_location = sampler_location;
    nir_deref_instr* deref = fs.b.deref_var(sampler);
    std::vector<nir_tex_operand> sources = {{nir_tex_src_coord, fs.b.imm_fvec({0.5, 0.5})},
                                            {nir_tex_src_texture_deref, &deref->def},
                                            {nir_tex_src_sampler_deref, &deref->def}};
    if (c.shadow) sources.push_back({nir_tex_src_comparator, fs.b.imm_float(0.5)});
    nir_def* result = fs.b.tex({.op = nir_texop_tex,
                                .sampler_dim = GLSL_SAMPLER_DIM_2D,
                                .dest_type = nir_alu_type(nir_type_float | c.bits),
                                .coord_components = 2,
                                .is_shadow = c.shadow},
                               sources);
    nir_tex_instr& tex = *result->parent_instr->as<nir_tex_instr>();
    ASSERT_EQ(result->num_components, 4u) << c.name;
    nir_variable* out = fs.variable(nir_var_shader_out, glsl_float_type, FRAG_RESULT_DATA0, "o");
    nir_def* sum = fs.b.imm_float(0, c.bits);
    for (unsigned component : c.read) sum = fs.b.fadd(sum, fs.b.channel(result, component));
    fs.b.store(out, c.bits == 32 ? sum : fs.b.f2f32(sum));

    zarn_shader zs;
    zarn_scan_legacy_shadow(zs, fs.b.shader);
    EXPECT_EQ(zs.spirv_info.legacy_shadow_mask, c.recorded ? 1u << sampler_location : 0u) << c.name;
    zarn_rewrite_tex_result_types(fs.b.shader, &zs);
    EXPECT_EQ(nir_validation_errors(fs.b.shader), "") << c.name;
    EXPECT_EQ(tex.def.num_components, c.components) << c.name;
    EXPECT_EQ(tex.def.bit_size, 32u) << c.name;
    EXPECT_EQ(tex.is_new_style_shadow, c.shadow && c.components == 1) << c.name;
  }
}

// Only a fragment shader's variant emulates legacy shadow lookups: elsewhere the scan says so and records nothing.
TEST(tex_result_types, a_legacy_shadow_lookup_outside_the_fragment_stage_is_reported) {
  compiler_screen screen;
  built_shader vs(screen, VORL_SHADER_VERTEX);
  nir_variable* sampler =
      vs.variable(nir_var_uniform, glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, true, false, GLSL_TYPE_FLOAT), 0, "s");
  nir_deref_instr* deref = vs.b.deref_var(sampler);
  nir_def* result = vs.b.tex({.op = nir_texop_tex,
                              .sampler_dim = GLSL_SAMPLER_DIM_2D,
                              .dest_type = nir_type_float32,
                              .coord_components = 2,
                              .is_shadow = true},
                             {{nir_tex_src_coord, vs.b.imm_fvec({0.5, 0.5})},
                              {nir_tex_src_texture_deref, &deref->def},
                              {nir_tex_src_sampler_deref, &deref->def},
                              {nir_tex_src_comparator, vs.b.imm_float(0.5)}});
  nir_variable* out = vs.variable(nir_var_shader_out, glsl_float_type, VARYING_SLOT_VAR0, "o");
  vs.b.store(out, vs.b.fadd(vs.b.channel(result, 0), vs.b.channel(result, 2)));
  zarn_shader zs;
  testing::internal::CaptureStderr();
  zarn_scan_legacy_shadow(zs, vs.b.shader);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unhandled old-style shadow sampler in non-fragment stage!"),
            std::string::npos);
  EXPECT_EQ(zs.spirv_info.legacy_shadow_mask, 0u);
}

// A bindless lookup whose handle is taken as a sampler by a cast has the cast's sampler type, and its result that
// type's width, as one from a sampler variable.
TEST(tex_result_types, a_bindless_lookup_through_a_cast_takes_the_cast_type_width) {
  compiler_screen screen;
  built_shader fs(screen, VORL_SHADER_FRAGMENT);
  constexpr uint64_t handle = 7;
  const glsl_type* sampler_type = glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT);
  nir_deref_instr* cast = fs.b.deref_cast(fs.b.imm_int(handle, 64), nir_var_uniform, sampler_type);
  constexpr unsigned half = 16;
  nir_def* result = fs.b.tex({.op = nir_texop_tex,
                              .sampler_dim = GLSL_SAMPLER_DIM_2D,
                              .dest_type = nir_alu_type(nir_type_float | half),
                              .coord_components = 2},
                             {{nir_tex_src_coord, fs.b.imm_fvec({0.5, 0.5})},
                              {nir_tex_src_texture_handle, &cast->def},
                              {nir_tex_src_sampler_handle, &cast->def}});
  nir_tex_instr& tex = *result->parent_instr->as<nir_tex_instr>();
  nir_variable* out = fs.variable(nir_var_shader_out, glsl_vec4_type, FRAG_RESULT_DATA0, "o");
  fs.b.store(out, fs.b.f2f32(result));
  zarn_shader zs;
  EXPECT_TRUE(zarn_rewrite_tex_result_types(fs.b.shader, &zs));
  EXPECT_EQ(nir_validation_errors(fs.b.shader), "");
  EXPECT_EQ(tex.def.bit_size, 32u);
  EXPECT_EQ(tex.dest_type, nir_alu_type(nir_type_float | 32));
}

TEST(serialisation, round_trip_keeps_the_shader_and_its_names) {
  compiler_screen screen;
  built_shader fs(screen, VORL_SHADER_FRAGMENT);
  nir_variable* in = fs.variable(nir_var_shader_in, glsl_vec4_type, VARYING_SLOT_VAR2, "named_input");
  nir_variable* out = fs.variable(nir_var_shader_out, glsl_vec4_type, FRAG_RESULT_DATA0, "named_output");
  fs.b.store(out, fs.b.fmul(fs.b.load(in), fs.b.imm_float(2)));
  byte_writer bytes;
  zarn_shader_serialize(fs.b.shader, bytes);
  nir_shader* copy = zarn_shader_deserialize(screen.get(), {bytes.data(), bytes.size()});
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->options, &screen->nir_options);
  EXPECT_EQ(nir_shader_to_string(copy), nir_shader_to_string(fs.b.shader));
  EXPECT_NE(nir_shader_to_string(copy).find("named_input"), std::string::npos);
  tree_free(copy);
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// On a screen that must clamp the layer, a geometry shader writes the layer built-in through "layer_clamped"
// before each vertex, 0 unless the framebuffer is layered, and the fragment shader reads the layer as a varying.
TEST(io_link, layer_clamp_writes_before_every_vertex) {
  compiler_screen screen;
  screen->driver_workarounds.clamp_layer = true;
  built_shader gs(screen, VORL_SHADER_GEOMETRY), fs(screen, VORL_SHADER_FRAGMENT);
  gs.b.shader->info.gs.vertices_in = 1;
  nir_variable* layer = gs.variable(nir_var_shader_out, glsl_int_type, VARYING_SLOT_LAYER, "layer");
  for (int i = 0; i < 2; i++) {
    gs.b.store(layer, gs.b.imm_int(i + 3));
    gs.b.emit_vertex({.stream_id = 0});
  }
  nir_variable* in = fs.variable(nir_var_shader_in, glsl_int_type, VARYING_SLOT_LAYER, "layer");
  in->data.interpolation = INTERP_MODE_FLAT;
  nir_variable* out = fs.variable(nir_var_shader_out, glsl_vec4_type, FRAG_RESULT_DATA0, "o");
  fs.b.store(out, fs.b.replicate(fs.b.i2f(fs.b.load(in), 32), 4));

  zarn_link_shader_io(screen.get(), gs.b.shader, fs.b.shader);
  nir_variable* clamped = nullptr;
  for (nir_variable& var : gs.b.shader->variables_of(nir_var_shader_out))
    if (var.name && std::string_view(var.name) == "layer_clamped") clamped = &var;
  ASSERT_NE(clamped, nullptr);
  EXPECT_EQ(clamped->data.location, VARYING_SLOT_LAYER);
  EXPECT_EQ(layer->data.location, VARYING_SLOT_VAR0);
  EXPECT_EQ(in->data.location, VARYING_SLOT_VAR0);
  EXPECT_EQ(in->data.driver_location, layer->data.driver_location);
  unsigned stores = 0, emits = 0;
  for (nir_intrinsic_instr& intr : nir_entrypoint_impl(gs.b.shader)->each<nir_intrinsic_instr>()) {
    emits += intr.intrinsic == nir_intrinsic_emit_vertex;
    stores += intr.intrinsic == nir_intrinsic_store_deref && intr.deref()->root_variable() == clamped;
  }
  EXPECT_EQ(emits, 2u);
  EXPECT_EQ(stores, 2u);
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Whether any local of the shader still has a 64-bit type that the device lacks.
bool has_local_of(const nir_shader* nir, bool doubles_only) {
  for (const nir_function_impl& impl : nir->impls())
    for (const nir_variable& var : impl.locals)
      if (doubles_only ? glsl_type_has_double(var.type) : glsl_type_contains_64bit(var.type)) return true;
  return false;
}

// Double matrices in locals, on devices without doubles and with or without 64-bit integers: each column lives in
// 32-bit members, chosen at run time by a column index that is not constant, and the values come back bit for bit.
// Arrays of arrays of samplers become one array, each access indexed in row-major order at every depth.
TEST(sampler_arrays, arrays_of_arrays_flatten_in_row_major_order) {
  struct index_case {
    std::vector<unsigned> lengths, indices;
    unsigned flat;
  };
  const index_case cases[] = {
      {{2, 3}, {1, 2}, 5},
      {{2, 3, 4}, {1, 2, 3}, 23},
      {{2, 3, 4}, {0, 1, 2}, 6},
      {{3, 2, 2, 5}, {2, 1, 0, 4}, 54},
  };
  for (const index_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lengths.size() << " levels, element " << c.flat);
    compiler_screen screen;
    built_shader fs(screen, VORL_SHADER_FRAGMENT);
    nir_builder& b = fs.b;
    const glsl_type* sampler = glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT);
    const glsl_type* type = sampler;
    unsigned total = 1;
    for (auto length = c.lengths.rbegin(); length != c.lengths.rend(); ++length) {
      type = glsl_array_type_get(type, *length, 0);
      total *= *length;
    }
    nir_variable* var = fs.variable(nir_var_uniform, type, -1, "s");
    nir_deref_instr* deref = b.deref_var(var);
    for (unsigned index : c.indices) deref = b.deref_array(deref, b.imm_int(int(index)));
    nir_tex_params params{
        .op = nir_texop_tex, .sampler_dim = GLSL_SAMPLER_DIM_2D, .dest_type = nir_type_float32, .coord_components = 2};
    nir_def* texel = b.tex(params, {{nir_tex_src_coord, b.imm_fvec({0.5, 0.5})},
                                    {nir_tex_src_texture_deref, &deref->def},
                                    {nir_tex_src_sampler_deref, &deref->def}});
    b.store(fs.variable(nir_var_shader_out, glsl_vec4_type, FRAG_RESULT_DATA0, "color"), texel);

    EXPECT_TRUE(zarn_flatten_sampler_arrays(b.shader));
    nir_opt_constant_fold(b.shader);
    EXPECT_EQ(nir_validation_errors(b.shader), "");
    EXPECT_EQ(var->type, glsl_array_type_get(sampler, total, 8));
    for (nir_tex_instr& tex : b.impl->each<nir_tex_instr>()) {
      const nir_deref_instr* source = tex.find(nir_tex_src_texture_deref)->as<nir_deref_instr>();
      ASSERT_TRUE(source && source->deref_type == nir_deref_type_array);
      EXPECT_EQ(source->parent_deref()->deref_type, nir_deref_type_var);
      ASSERT_TRUE(source->array_index.ssa->is_const());
      EXPECT_EQ(source->array_index.ssa->const_uint(), c.flat);
    }
  }
}

TEST(split_64bit, double_matrix_locals_keep_their_columns) {
  for (const unsigned rows : {2u, 3u, 4u})
    for (const bool doubles_only : {false, true}) {
      SCOPED_TRACE(testing::Message() << rows << " rows" << (doubles_only ? ", doubles only" : ""));
      compiler_screen screen;
      built_shader fs(screen, VORL_SHADER_FRAGMENT);
      nir_builder& b = fs.b;
      constexpr unsigned columns = 3;
      const glsl_type* matrix_type = glsl_simple_type_get(GLSL_TYPE_DOUBLE, rows, columns);
      nir_variable* m = nir_local_variable_create(b.impl, glsl_array_type_get(matrix_type, 2, 0), "m");
      nir_variable* words = fs.variable(nir_var_shader_in, glsl_uvec4_type, VARYING_SLOT_VAR0, "words");
      nir_variable* picks = fs.variable(nir_var_shader_in, glsl_uvec4_type, VARYING_SLOT_VAR1, "picks");
      for (nir_variable* in : {words, picks}) in->data.interpolation = INTERP_MODE_FLAT;
      nir_def* seed = b.load(words);
      nir_def* pick = b.load(picks);
      nir_deref_instr* second = b.deref_array(b.deref_var(m), b.imm_int(1));
      // Every column from constant indices, then a column and one component at indices read from the input.
      const auto column_value = [&](unsigned salt) {
        std::vector<nir_def*> values;
        for (unsigned c = 0; c < rows; c++)
          values.push_back(b.pack_64_2x32(
              b.vec({b.iadd_imm(b.channel(seed, 0), salt + 2 * c), b.iadd_imm(b.channel(seed, 1), salt + 2 * c + 1)})));
        return b.vec(values);
      };
      for (unsigned j = 0; j < columns; j++) b.store(b.deref_array(second, b.imm_int(j)), column_value(16 * j));
      b.store(b.deref_array(second, b.channel(pick, 0)), column_value(100), 0b101);
      b.store(b.deref_array(b.deref_array(second, b.channel(pick, 1)), b.channel(pick, 2)),
              b.pack_64_2x32(b.vec({b.imm_int(7), b.imm_int(9)})));
      // Each word read back, by constant and by varying column.
      unsigned location = VARYING_SLOT_VAR2;
      const auto write_words = [&](nir_def* value) {
        for (unsigned c = 0; c < value->num_components; c++) {
          nir_variable* out = fs.variable(nir_var_shader_out, glsl_uvec2_type, int(location++), "out");
          b.store(out, b.unpack_64_2x32(b.channel(value, c)));
        }
      };
      for (unsigned j = 0; j < columns; j++) write_words(b.load(b.deref_array(second, b.imm_int(j))));
      write_words(b.load(b.deref_array(second, b.channel(pick, 3))));
      write_words(b.load(b.deref_array(b.deref_array(second, b.channel(pick, 3)), b.channel(pick, 2))));

      nir_run_inputs inputs;
      const uint32_t seeds[] = {0x1000, 0x2000}, choices[] = {2, 1, rows - 1, 1};
      for (unsigned c = 0; c < 2; c++)
        inputs.inputs[{.location = VARYING_SLOT_VAR0, .component = c}] = nir_const_value_for_int(seeds[c], 32);
      for (unsigned c = 0; c < 4; c++)
        inputs.inputs[{.location = VARYING_SLOT_VAR1, .component = c}] = nir_const_value_for_int(choices[c], 32);
      const nir_run_result before = nir_interpret(b.shader, inputs);
      ASSERT_EQ(before.error, "");
      EXPECT_TRUE(zarn_split_64bit_temporaries(b.shader, doubles_only));
      EXPECT_EQ(nir_validation_errors(b.shader), "");
      EXPECT_FALSE(has_local_of(b.shader, doubles_only));
      const nir_run_result after = nir_interpret(b.shader, inputs);
      EXPECT_EQ(after, before);
      // The varying component store reached column 1, row rows - 1.
      EXPECT_EQ(after.output_uint(int(VARYING_SLOT_VAR2 + rows + rows - 1), 0), 7u);
    }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// A kernel's scratch is accessed in elements of its smallest access.
// A struct local whose 64-bit member follows words that end off an 8-byte boundary is marked as the
// transform-feedback layout marks such variables; one whose 64-bit members stay aligned, or come last, is not.
TEST(split_64bit, misaligned_struct_members_mark_the_variable) {
  struct member_case {
    const char* name;
    std::vector<const glsl_type*> members;
    bool doubles_only, marked;
  };
  const member_case cases[] = {
      {"float then double", {glsl_float_type, glsl_double_type}, false, true},
      {"float then double, doubles only", {glsl_float_type, glsl_double_type}, true, true},
      {"vec2 then double", {glsl_vec2_type, glsl_double_type}, false, false},
      {"double then float", {glsl_double_type, glsl_float_type}, false, false},
      {"float then int64", {glsl_float_type, glsl_int64_type}, false, true},
      {"float then int64, doubles only", {glsl_double_type, glsl_float_type, glsl_int64_type}, true, false},
      {"vec3 then dvec2", {glsl_vec3_type, glsl_dvec2_type}, false, true},
  };
  for (const member_case& c : cases) {
    SCOPED_TRACE(c.name);
    compiler_screen screen;
    built_shader fs(screen, VORL_SHADER_FRAGMENT);
    std::vector<glsl_field_record> fields;
    for (size_t i = 0; i < c.members.size(); ++i) fields.push_back({.type = c.members[i], .name = "m"});
    nir_variable* var = nir_local_variable_create(fs.b.impl, glsl_struct_type_get(fields, "S", false), "s");
    nir_builder& b = fs.b;
    // The first member's first word keeps the variable alive; the output is a float whatever that member is.
    nir_variable* out = fs.variable(nir_var_shader_out, glsl_float_type, FRAG_RESULT_DATA0, "out");
    nir_def* first = b.channel(b.load(b.deref_struct(b.deref_var(var), 0)), 0);
    if (first->bit_size == 64) first = b.channel(b.unpack_64_2x32(first), 0);
    b.store(out, first);
    EXPECT_TRUE(zarn_split_64bit_temporaries(b.shader, c.doubles_only));
    EXPECT_EQ(bool(var->data.is_xfb), c.marked);
  }
}

TEST(kernel_creation, scratch_takes_one_element_size) {
  compiler_screen screen;
  nir_shader* nir = nir_builder_init_simple_shader(VORL_SHADER_KERNEL, &screen->nir_options).shader;
  nir_builder b(nir_entrypoint_impl(nir));
  b.cursor = nir_after_impl(b.impl);
  nir->info.cs.ptr_size = 64;  // a kernel's pointers are as wide as its module says; lowering reads this
  nir->info.workgroup_size = {1, 1, 1};
  nir->scratch_size = 16;
  nir_variable* out = nir_variable_create(nir, nir_var_mem_ssbo, glsl_array_type_get(glsl_uint_type, 0, 4), "out");
  out->data.driver_location = 0;
  nir->info.num_ssbos = 1;
  // Values and a place that the kernel reads, so that nothing is folded away.
  nir_def* word = b.load_ssbo(b.imm_int(0), b.imm_int(0), {.components = 1, .bit_size = 32, .align_mul = 4});
  nir_def* place =
      b.iand_imm(b.load_ssbo(b.imm_int(0), b.imm_int(4), {.components = 1, .bit_size = 32, .align_mul = 4}), 7);
  b.store_scratch(word, b.imm_int(4), {.align_mul = 4});
  nir_def* byte = b.load_scratch(place, {.components = 1, .bit_size = 8, .align_mul = 1});
  b.store_ssbo(b.u2u32(byte), b.imm_int(0), b.imm_int(0), {.align_mul = 4});
  zarn_shader* zs = zarn_shader_init(screen.get(), nir);
  zarn_shader_create(screen.get(), zs);
  ASSERT_TRUE(zs->nir);
  unsigned accesses = 0;
  for (const nir_function_impl& impl : zs->nir->impls())
    for (const nir_intrinsic_instr& intr : impl.each<nir_intrinsic_instr>()) {
      if (intr.intrinsic == nir_intrinsic_load_scratch) {
        EXPECT_EQ(intr.def.bit_size, 8u);
        accesses++;
      }
      if (intr.intrinsic == nir_intrinsic_store_scratch) {
        EXPECT_EQ(intr.src[0].ssa->bit_size, 8u);
        accesses++;
      }
    }
  EXPECT_GT(accesses, 1u);
  zarn_shader_destroy(screen.get(), zs);
}

// A constant index past the end of an array of samplers reads element 0, so that no descriptor past the array is
// ever named; an index inside stays.
TEST(shader_creation, constant_indices_past_an_array_read_its_first_element) {
  compiler_screen screen;
  glsl_type_cache_reference types;
  nir_shader* nir = nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, &screen->nir_options).shader;
  nir_builder b(nir_entrypoint_impl(nir));
  b.cursor = nir_after_impl(b.impl);
  const glsl_type* sampler = glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT);
  nir_variable* samplers = nir_variable_create(nir, nir_var_uniform, glsl_array_type_get(sampler, 4), "s");
  nir_variable* colour = nir_variable_create(nir, nir_var_shader_out, glsl_vec4_type, "colour");
  colour->data.location = FRAG_RESULT_DATA0;
  nir_def* sum = nullptr;
  for (const int index : {7, 3}) {
    nir_deref_instr* element = b.deref_array(b.deref_var(samplers), b.imm_int(index));
    nir_tex_params params{
        .op = nir_texop_tex, .sampler_dim = GLSL_SAMPLER_DIM_2D, .dest_type = nir_type_float32, .coord_components = 2};
    nir_def* texel = b.tex(params, {{nir_tex_src_coord, b.imm_fvec({0.5, 0.5})},
                                    {nir_tex_src_texture_deref, &element->def},
                                    {nir_tex_src_sampler_deref, &element->def}});
    sum = sum ? b.fadd(sum, texel) : texel;
  }
  b.store(colour, sum);
  zarn_shader* zs = zarn_shader_init(screen.get(), nir);
  zarn_shader_create(screen.get(), zs);
  ASSERT_TRUE(zs->nir);
  std::multiset<uint64_t> indices;
  for (const nir_function_impl& impl : zs->nir->impls())
    for (const nir_tex_instr& tex : impl.each<nir_tex_instr>())
      for (const nir_tex_src& src : tex.src)
        if (src.src_type == nir_tex_src_texture_deref)
          if (const nir_deref_instr* deref = src.ssa->as<nir_deref_instr>();
              deref && deref->deref_type == nir_deref_type_array && deref->array_index.ssa->is_const())
            indices.insert(deref->array_index.ssa->const_uint());
  EXPECT_EQ(indices, (std::multiset<uint64_t>{0, 3}));
  zarn_shader_destroy(screen.get(), zs);
}

// The draws bind a vertex element for each attribute that a vertex shader reads as it is handed over, in order; an
// attribute whose reads the driver's optimisation removes still takes its element, so the attributes after it read
// their own: the attributes at generic locations 0, 1, 3 and 5, where the read of 3 leads nowhere.
TEST(vertex_inputs, attributes_keep_their_elements_when_reads_of_others_go) {
  compiler_screen screen;
  glsl_type_cache_reference types;
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_VERTEX, &screen->nir_options);
  nir_shader* nir = b.shader;
  nir->info.io_lowered = true;
  const auto attribute = [&](unsigned generic) {
    const unsigned location = VERT_ATTRIB_GENERIC0 + generic;
    nir->info.inputs_read |= bit64(location);
    return b.load_input(b.imm_int(0), {.components = 4, .io_semantics = {.location = location}});
  };
  nir_def* first = attribute(0);
  nir_def* second = attribute(1);
  nir_def* unused = attribute(3);
  nir_def* last = attribute(5);
  nir_def* kept = b.fadd(b.fadd(first, second), last);
  // Read, but into a component that the output drops.
  b.store_output(
      b.vec({b.channel(kept, 0), b.channel(b.fadd(kept, unused), 1), b.channel(kept, 2), b.channel(kept, 3)}),
      b.imm_int(0), {.io_semantics = {.location = VARYING_SLOT_POS}, .write_mask = 0b1101});
  nir->info.outputs_written = bit64(VARYING_SLOT_POS);
  zarn_finalize_nir(screen.get(), nir);
  zarn_shader* zs = zarn_shader_init(screen.get(), nir);
  zarn_shader_create(screen.get(), zs);
  std::map<int, unsigned> elements;
  for (const nir_variable& var : zs->nir->variables_of(nir_var_shader_in))
    elements[var.data.location - VERT_ATTRIB_GENERIC0] = var.data.driver_location;
  EXPECT_EQ(elements, (std::map<int, unsigned>{{0, 0}, {1, 1}, {5, 3}}));
  zarn_shader_destroy(screen.get(), zs);
}

// A geometry or tessellation-evaluation shader that feeds the rasteriser points and does not write their size gets
// a size of 1, where the device takes sizes from those stages and has no default for them (VK_KHR_maintenance5
// gives 1); one that feeds it triangles does not, and neither does a geometry shader whose outputs, built-ins counted,
// already fill the device's limit for the stage or for all the vertices that it emits. An evaluation shader's limit
// counts its outputs at locations, which the size does not take: it always gets one.
TEST(variant, points_from_the_last_vertex_stage_have_a_size) {
  glsl_type_cache_reference types;
  // The shaders here write a position and one generic vec4: 8 components, 4 of them at a location.
  struct room {
    const char* name;
    uint32_t components, total_components;
    bool fits_geometry;
  };
  const room rooms[] = {{"room", 128, 1024, true}, {"outputs full", 8, 1024, false}, {"vertices full", 128, 8, false}};
  for (const room& limits : rooms)
    for (const bool maintenance5 : {false, true})
      for (const gl_shader_stage stage : {VORL_SHADER_GEOMETRY, VORL_SHADER_TESS_EVAL})
        for (const bool points : {false, true}) {
          SCOPED_TRACE(std::string(limits.name) + ", " + shader_stage_name(stage) +
                       (points ? ", points" : ", triangles") + (maintenance5 ? ", maintenance5" : ""));
          compiler_screen screen;
          screen->info.feats.features.shaderTessellationAndGeometryPointSize = true;
          screen->info.have_KHR_maintenance5 = maintenance5;
          VkPhysicalDeviceLimits& device = screen->info.props.limits;
          device.maxGeometryOutputComponents = device.maxTessellationEvaluationOutputComponents = limits.components;
          device.maxGeometryTotalOutputComponents = limits.total_components;
          nir_builder b = nir_builder_init_simple_shader(stage, &screen->nir_options);
          shader_info& info = b.shader->info;
          if (stage == VORL_SHADER_GEOMETRY) {
            info.gs.input_primitive = VORL_PRIM_TRIANGLES;
            info.gs.output_primitive = points ? VORL_PRIM_POINTS : VORL_PRIM_TRIANGLE_STRIP;
            info.gs.vertices_out = 1;
          } else {
            info.tess.primitive_mode = TESS_PRIMITIVE_TRIANGLES;
            info.tess.point_mode = points;
          }
          nir_variable* position =
              nir_variable_create_at_location(b.shader, nir_var_shader_out, VARYING_SLOT_POS, glsl_vec4_type);
          b.store(position, b.imm_fvec({0, 0, 0, 1}));
          nir_variable* colour =
              nir_variable_create_at_location(b.shader, nir_var_shader_out, VARYING_SLOT_VAR0, glsl_vec4_type);
          b.store(colour, b.imm_fvec({1, 0, 0, 1}));
          if (stage == VORL_SHADER_GEOMETRY) b.emit_vertex({.stream_id = 0});
          nir_shader_gather_info(b.shader, nir_entrypoint_impl(b.shader));
          zarn_shader* zs = zarn_shader_init(screen.get(), b.shader);
          zarn_shader_create(screen.get(), zs);
          nir_shader* variant = zarn_shader_deserialize_cached(screen.get(), zs);
          ASSERT_NE(variant, nullptr);
          zarn_shader_key key{};
          key.key.vs.flags.is_last_vertex_stage = true;
          zarn_shader_lower_variant(screen.get(), zs, variant, &key, nullptr);
          EXPECT_EQ(nir_validation_errors(variant), "");
          const bool fits = stage != VORL_SHADER_GEOMETRY || limits.fits_geometry;
          const bool sized = points && !maintenance5 && fits;
          const nir_run_result run = nir_interpret(variant);
          EXPECT_EQ(run.error, "");
          const bool written = run.outputs.contains({VARYING_SLOT_PSIZ, 0});
          EXPECT_EQ(written, sized);
          if (written) EXPECT_EQ(run.output_float(VARYING_SLOT_PSIZ), 1.0f);
          tree_free(variant);
          zarn_shader_destroy(screen.get(), zs);
        }
}

}  // namespace
}  // namespace brelind
