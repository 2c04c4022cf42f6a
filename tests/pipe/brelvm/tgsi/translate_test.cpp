// TGSI programs translated straight into generated code, checked lane by lane against the interpreter and against
// the route through NIR.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include <llvm-c/Analysis.h>

#include "../shader/shader_runner.h"
#include "compiler/tgsi/exec/machine.h"
#include "compiler/tgsi/scan.h"
#include "compiler/tgsi/to_nir/tgsi_to_nir.h"
#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/sample/generators.h"
#include "pipe/brelvm/shader/prepare.h"
#include "pipe/brelvm/tgsi/translate.h"
#include "pipe/interface/screen.h"
#include "pipe/interface/state.h"
#include "support/tgsi/assembled.h"
#include "support/tgsi/lane_programs.h"
#include "util/format/description.h"

namespace brelind {
namespace {

constexpr unsigned slots = shader_runner::slots, quad = 4;
constexpr uint32_t int_min = 0x80000000, ones = ~0u;
using lane_words = shader_runner::channels;

// A screen that hands out only what the translation to NIR asks of it, as the code generator wants it.
pipe_screen& nir_screen() {
  static pipe_screen* screen = [] {
    auto* made = new pipe_screen;
    made->get_compiler_options = [](pipe_screen*, pipe_shader_ir, gl_shader_stage) { return &brelvm_nir_options(); };
    made->get_shader_param = [](pipe_screen*, gl_shader_stage, pipe_shader_cap) { return 1; };
    made->finalize_nir = [](pipe_screen*, nir_shader* shader) {
      brelvm_nir_optimize(shader);
      return std::string();
    };
    return made;
  }();
  return *screen;
}

// Records what a geometry shader emits: the x of OUT[0] for each vertex and lane, and the counts.
class recording_gs final : public brelvm_gs_iface {
 public:
  static constexpr unsigned max_vertices = 8;
  uint32_t emitted[max_vertices][BRELVM_MAX_LANES] = {};
  uint32_t primitive_ends[max_vertices][BRELVM_MAX_LANES] = {};
  uint32_t totals[BRELVM_MAX_LANES] = {}, primitives[BRELVM_MAX_LANES] = {};

  jit_module_state* state = nullptr;

  // Each vertex's slot s channel c holds 100 * vertex + 10 * s + c, so a clamped index shows.
  jit_value fetch_input(const brelvm_io_address& at) override {
    return (at.vertex * 100 + at.slot * 10 + at.channel).to(jit_f32);
  }
  void emit_vertex(const brelvm_shader_outputs& outputs, const jit_value& total_vertices, const jit_value& mask,
                   unsigned) override {
    store_per_lane(&emitted[0][0], total_vertices, outputs.load(*state, 0)[0].as_uint(), mask);
  }
  void end_primitive(const jit_value& vertices, const jit_value& primitives, const jit_value& mask, unsigned) override {
    store_per_lane(&primitive_ends[0][0], primitives, vertices.as_uint(), mask);
  }
  void epilogue(const jit_value& total_vertices, const jit_value& primitive_count, unsigned) override {
    state->host_pointer(totals).store(total_vertices.as_uint());
    state->host_pointer(primitives).store(primitive_count.as_uint());
  }

 private:
  void store_per_lane(uint32_t* table, const jit_value& row, const jit_value& value, const jit_value& mask) {
    for (unsigned lane = 0; lane < value.length(); ++lane) {
      if (jit_if active{mask.lane(lane) != 0}) {
        const jit_value index = brelvm_vec_min(row.lane(lane).as_uint(), max_vertices - 1) * BRELVM_MAX_LANES + lane;
        (state->host_pointer(table) + index * sizeof(uint32_t)).store(value.lane(lane));
      }
    }
  }
};

// A patch whose vertex v has 100 v + 10 s + c in slot s, channel c, and whose patch slots have 1000 + 10 s + c.
jit_value patch_value(const brelvm_io_address& at) {
  const jit_value base = at.vertex.exists() ? at.vertex * 100 : at.slot.like(1000);
  return (base + at.slot * 10 + at.channel).to(jit_f32);
}

class patch_tes final : public brelvm_tes_iface {
 public:
  jit_value fetch_input(const brelvm_io_address& at) override { return patch_value(at); }
};

// Reads the patch, reads 7 from every output, and records what each lane stores to which vertex.
class recording_tcs final : public brelvm_tcs_iface {
 public:
  uint32_t stored[4][BRELVM_MAX_LANES] = {}, vertices[BRELVM_MAX_LANES] = {};
  jit_module_state* state = nullptr;

  jit_value fetch_input(const brelvm_io_address& at) override { return patch_value(at); }
  jit_value fetch_output(const brelvm_io_address&) override { return state->f32(7); }
  void store_output(const brelvm_io_address& at, const jit_value& vector, const jit_value& mask) override {
    const unsigned channel = LLVMConstIntGetZExtValue(at.channel.ir());
    const jit_value address = state->host_pointer(stored[channel]);
    address.store(brelvm_vec_select(mask, vector.as_uint(), address.load(vector.type().to_uint())));
    state->host_pointer(vertices).store(at.vertex.broadcast(vector.length()).as_uint());
  }
};

void fill_inputs(lane_words& inputs, unsigned lanes) {
  const uint32_t operands[2][4][8] = {{{5, int_min, ones - 6, 7, 0, 1, 100, 3},
                                       {1, 2, 33, ones, 6, 2, 9, 0},
                                       {0, 3, 4, 31, 2, 8, 1, 5},
                                       {9, 8, 7, 6, 5, 4, 3, 2}},
                                      {{0, ones, 3, 3, 2, 7, ones, 1},
                                       {ones, 5, 2, 0, 3, 3, 4, 0},
                                       {2, 30, 1, 32, 0, 4, 9, 3},
                                       {4, 4, int_min, 1, 8, 0, 2, 6}}};
  for (unsigned lane = 0; lane < lanes; ++lane) {
    inputs[0][0][lane] = lane;
    for (unsigned input : {1, 2})
      for (unsigned c = 0; c < 4; ++c) inputs[input][c][lane] = operands[input - 1][c][lane % 8];
  }
}

constexpr uint32_t constants[] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};

// The interpreter, a quad at a time.
void interpret(const tgsi_tokens& tokens, const lane_words& inputs, lane_words& outputs, unsigned lanes,
               tgsi_sampler_interface* sampler = nullptr) {
  tgsi_scan_result scan;
  ASSERT_TRUE(tgsi_scan_tokens(tokens.data(), &scan));
  const auto machine = tgsi_exec_create(VORL_SHADER_VERTEX);
  ASSERT_TRUE(tgsi_exec_bind(machine.get(), tokens.data(), sampler, nullptr, nullptr));
  machine->constant_buffers[0] = std::as_bytes(std::span(constants));
  for (unsigned first = 0; first < lanes; first += quad) {
    for (unsigned input = 0; input < scan.input_count && input < slots; ++input)
      for (unsigned c = 0; c < 4; ++c) std::memcpy(&machine->inputs[input][c], &inputs[input][c][first], 16);
    if (quad_vector* id = machine->system_value(TGSI_SEMANTIC_VERTEXID))
      for (unsigned lane = 0; lane < quad; ++lane) (*id)[0].u[lane] = 40 + first + lane;
    if (quad_vector* id = machine->system_value(TGSI_SEMANTIC_INSTANCEID))
      for (unsigned lane = 0; lane < quad; ++lane) (*id)[0].u[lane] = 3;
    tgsi_exec_run(machine.get());
    for (unsigned output = 0; output < scan.output_count && output < slots; ++output)
      for (unsigned c = 0; c < 4; ++c) std::memcpy(&outputs[output][c][first], &machine->outputs[output][c], 16);
  }
}

// IMM[0] is {0, 1, 2, 3} and IMM[1].x is 0.5; `immediates` follow them. A body may hold its own END and subroutines.
std::string vertex_shader(std::string_view body, std::string_view immediates = "", std::string_view declarations = "") {
  const bool ends = body.find("END\n") != body.npos;
  return "VERT DCL IN[0..2] DCL OUT[0], GENERIC[0] DCL OUT[1], GENERIC[1] DCL TEMP[0..3], ARRAY(1) "
         "DCL ADDR[0] DCL CONST[0][0..7] DCL SV[0], VERTEXID DCL SV[1], INSTANCEID " +
         std::string(declarations) + " IMM UINT32 {0, 1, 2, 3} IMM FLT32 {0.5, 0, 0, 0} " + std::string(immediates) +
         " MOV OUT[0], IMM[0].xxxx " + std::string(body) + (ends ? "" : " END");
}

// Nearest texels of the nearest level, clamped to the edge.
pipe_sampler_state nearest_sampler() {
  return {.wrap_s = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
          .wrap_t = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
          .wrap_r = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
          .min_img_filter = PIPE_TEX_FILTER_NEAREST,
          .min_mip_filter = PIPE_TEX_MIPFILTER_NEAREST,
          .mag_img_filter = PIPE_TEX_FILTER_NEAREST,
          .max_lod = 8};
}

// A 4x4 texture of RGBA floats with a second level of 2x2, each texel its level, row, column and 1 + level.
struct small_texture {
  static constexpr unsigned size = 4;
  std::array<float, 4 * (size * size + size * size / 4)> texels;
  brelvm_jit_texture record = {};
  static_sampler_unit unit;

  small_texture() {
    record.width = record.height = size;
    record.depth = 1;
    record.last_level = 1;
    for (unsigned level = 0; level < 2; ++level) {
      const unsigned width = size >> level;
      record.row_stride[level] = width * sizeof(float[4]);
      record.img_stride[level] = width * record.row_stride[level];
      record.mip_offsets[1] = record.img_stride[0];
      for (unsigned y = 0; y < width; ++y)
        for (unsigned x = 0; x < width; ++x) {
          float* texel = &texels[(record.mip_offsets[level] + y * record.row_stride[level]) / sizeof(float) + 4 * x];
          texel[0] = level, texel[1] = y, texel[2] = x, texel[3] = 1 + level;
        }
    }
    record.base = texels.data();
    constexpr pipe_format format = PIPE_FORMAT_R32G32B32A32_FLOAT;
    unit.texture = {.format = format,
                    .res_format = format,
                    .swizzle = identity_swizzle,
                    .target = PIPE_TEXTURE_2D,
                    .res_target = PIPE_TEXTURE_2D,
                    .pot_width = true,
                    .pot_height = true,
                    .pot_depth = true};
    const pipe_sampler_state nearest = nearest_sampler();
    fill_static_sampler_key(unit.sampler, &nearest);
  }
};

class tgsi_translate_test : public jit_fixture {
 protected:
  small_texture texture;
  const brelvm_soa_sampler sampler{std::span(&texture.unit, 1)};

  std::array<uint32_t, 4> buffer = {10, 11, 12, 13};
  uint32_t buffer_bytes = 2 * sizeof(uint32_t);  // the last two words lie beyond it

  // Runs what `translate` emits on the inputs of fill_inputs, with the system values that the interpreter gets.
  // `stage` gives the shader its stage interface.
  using stage_setup = function_ref<void(jit_module_state&, brelvm_shader_params&)>;

  void run(shader_runner::translation translate, lane_words& outputs, stage_setup stage = nullptr) {
    shader_runner runner(GetParam(),
                         [&](jit_module_state& state, brelvm_shader_params& params, brelvm_shader_outputs& written) {
                           const brelvm_vec_type type = jit_u32.lanes(lanes());
                           params.system_values = {.vertex_id = state.lane_indices(type) + 40,
                                                   .prim_id = state.lane_indices(type) + 7,
                                                   .instance_id = state.u32(3)};
                           params.sampler = &sampler;
                           if (stage) stage(state, params);
                           translate(state, params, written);
                         });
    fill_inputs(runner.inputs, runner.lanes);
    runner.resources.constants[0] = {constants, std::size(constants)};
    runner.resources.ssbos[0] = {buffer.data(), buffer_bytes};
    runner.resources.textures[0] = texture.record;
    runner.resources.samplers[0] = {.min_lod = 0, .max_lod = 8};
    ASSERT_TRUE(runner.run()) << runner.error();
    std::memcpy(outputs, runner.outputs, sizeof outputs);
    alive = runner.alive;
  }
  uint32_t alive = 0;  // the lanes that the last run left alive, a bit each

  // Emits the translation as the function "run" of `state` without compiling it, for a look at the code itself.
  void emit_only(jit_module_state& state, const tgsi_tokens& tokens) {
    restrict_cpu(state, GetParam());
    jit_function function(state, "run", {});
    const brelvm_vec_type type = jit_u32.lanes(lanes());
    brelvm_mask_state mask(state.lane_indices(type) == state.lane_indices(type));
    std::array<jit_vec4, slots> values;
    for (jit_vec4& value : values) value = jit_vec4_of([&](unsigned) { return state.zero(type); });
    brelvm_shader_params params;
    params.mask = &mask;
    params.inputs = values;
    params.resources = jit_resources_ptr(state.host_pointer(&unused_resources));
    params.sampler = &sampler;
    brelvm_shader_outputs written;
    tgsi_to_llvm_soa(state, tokens.data(), params, written);
    mask.end();
  }
  brelvm_jit_resources unused_resources = {};

  void run_direct(const tgsi_tokens& tokens, lane_words& outputs, stage_setup stage = nullptr) {
    run([&](jit_module_state& state, brelvm_shader_params& params,
            brelvm_shader_outputs& written) { tgsi_to_llvm_soa(state, tokens.data(), params, written); },
        outputs, stage);
  }
};

// Fields that reach past the word are undefined to GLSL, and the route through NIR fills them its own way.
bool has_edge_fields(std::string_view body) { return body.find("BFE") != body.npos || body.find("BFI") != body.npos; }

TEST_P(tgsi_translate_test, each_lane_agrees_with_the_interpreter_and_the_route_through_nir) {
  const char* const bodies[] = {
      "IDIV OUT[0], IN[1], IN[2] MOD OUT[1], IN[1], IN[2]",
      "UDIV OUT[0], IN[1], IN[2] UMOD OUT[1], IN[1], IN[2]",
      "ISHR OUT[0], IN[1], IN[2] USHR OUT[1], IN[1], IN[2]",
      "SHL OUT[0], IN[1], IN[2] NOT OUT[1], IN[1]",
      "IBFE OUT[0], IN[1], IN[2], IN[2].yxwz UBFE OUT[1], IN[1], IN[2], IN[2].wzyx",
      "BFI OUT[0], IN[1], IN[2], IN[2].zwxy, IN[2].yxyx IMSB OUT[1], IN[1]",
      "UMSB OUT[0], IN[1] LSB OUT[1], IN[2]",
      "IMAX OUT[0], IN[1], -IN[2] UMIN OUT[1], IN[1], IN[2]",
      "USLT OUT[0], IN[1], IN[2] ISGE OUT[1], IN[1], IN[2]",
      "IMUL_HI OUT[0], IN[1], IN[2] UMUL_HI OUT[1], IN[1], IN[2]",
      "I2F TEMP[0], IN[1] F2I OUT[0], TEMP[0] USHR TEMP[1], IN[2], IMM[0].yyyy U2F TEMP[1], TEMP[1] "
      "F2U OUT[1], TEMP[1]",
      "I2F TEMP[0], IN[1] I2F TEMP[1], IN[2] DP3 OUT[0], TEMP[0], TEMP[1] ROUND OUT[1], TEMP[0]",
      "I2F TEMP[0], IN[1] I2F TEMP[1], IN[2] MAD OUT[0], TEMP[0], TEMP[1], -|TEMP[1]| SLT TEMP[2], TEMP[0], TEMP[1] "
      "CMP OUT[1], -TEMP[2], TEMP[0], TEMP[1]",
      "I2F TEMP[0], IN[1] U2F TEMP[1], IN[2] SEQ TEMP[2], TEMP[0], TEMP[1] SSG TEMP[3], TEMP[0] "
      "ADD OUT[0], TEMP[2], TEMP[3] MUL TEMP[0], TEMP[0], IMM[1].xxxx FLR OUT[1], TEMP[0]",
      "U2F TEMP[0], IN[2] MIN TEMP[1], TEMP[0], IMM[1].xxxx MAX OUT[0], TEMP[1], -|TEMP[1]| "
      "LRP OUT[1], IMM[1].xxxx, TEMP[0], TEMP[1]",
      "U2F TEMP[0], IN[2] ADD TEMP[0], TEMP[0], IMM[1].xxxx FRC OUT[0], TEMP[0] CEIL OUT[1].xy, TEMP[0] "
      "TRUNC OUT[1].zw, -TEMP[0]",
      "U2F TEMP[0], IN[2] DP4 OUT[0].x, TEMP[0], TEMP[0] DP2 OUT[0].y, TEMP[0], IMM[1] SGE OUT[1], TEMP[0], "
      "IMM[1].xxxx",
      // 64-bit integers and doubles, in channel pairs.
      "U64ADD OUT[0], IN[1], IN[2] U64MUL OUT[1], IN[1], IN[2]",
      "U64DIV OUT[0], IN[1], IN[2]",
      "U64SHL OUT[0], IN[1], IN[2] U64SHR OUT[1], IN[1], IN[2].zwxy",
      "I64SHR OUT[0], IN[1], IN[2].wzyx UCMP OUT[1], -IN[1], IN[2], IN[2].yxwz",
      "U2D TEMP[0], IN[2].xxzz U2D TEMP[1], IN[2].yyww DMUL TEMP[2], TEMP[0], TEMP[1] DADD OUT[0], TEMP[2], TEMP[1] "
      "D2F OUT[1].x, TEMP[2]",
      "I2I64 TEMP[0], IN[1].xxyy U64SLT OUT[0].x, TEMP[0], IN[2] I64SLT OUT[0].y, TEMP[0].xyxy, IN[2].xyxy "
      "I64NEG OUT[1], TEMP[0]",
      "I2D TEMP[0], IN[1].xxyy U2D TEMP[1], IN[2].xxyy DDIV TEMP[2], TEMP[0], TEMP[1] DFLR OUT[0].xy, TEMP[2] "
      "DCEIL OUT[0].zw, TEMP[2] DTRUNC OUT[1].xy, TEMP[2] DROUND OUT[1].zw, -TEMP[2]",
      "I2D TEMP[0], IN[1].xxyy DSSG OUT[0], TEMP[0] I2D TEMP[0], IN[1].zzww DSSG OUT[1], TEMP[0]",
      // System values.
      "UADD OUT[1], SV[0].xxxx, SV[1].xxxx",
      divergent_loop_body,
      // Nested loops and conditionals, with a float condition.
      R"(MOV TEMP[0], IMM[0].xxxx MOV TEMP[2], IMM[0].xxxx
         BGNLOOP
           USGE TEMP[1].x, TEMP[0], IN[2].zzzz UIF TEMP[1].xxxx BRK ENDIF
           MOV TEMP[3], IMM[0].xxxx
           BGNLOOP
             USGE TEMP[1].x, TEMP[3], TEMP[0] UIF TEMP[1].xxxx BRK ENDIF
             UADD TEMP[3], TEMP[3], IMM[0].yyyy
             AND TEMP[1].x, TEMP[3], IMM[0].yyyy U2F TEMP[1].x, TEMP[1] IF TEMP[1].xxxx
               UADD TEMP[2], TEMP[2], TEMP[3] ELSE UADD TEMP[2], TEMP[2], IMM[0].wwww ENDIF
           ENDLOOP
           UADD TEMP[0], TEMP[0], IMM[0].yyyy
         ENDLOOP
         MOV OUT[1], TEMP[2])",
      // A subroutine, called from two places.
      R"(MOV TEMP[3], IMM[0].xxxx CAL :6 CAL :6 MOV OUT[1], TEMP[3] END
         BGNSUB UADD TEMP[3], TEMP[3], IN[2] ENDSUB)",
      // A switch with fall-through after a conditional break, and a default at its end.
      R"(AND TEMP[0].x, IN[0], IMM[0].wwww MOV TEMP[1], IMM[0].xxxx
         SWITCH TEMP[0].xxxx
           CASE IMM[0].xxxx UADD TEMP[1], TEMP[1], IMM[0].yyyy BRK
           CASE IMM[0].yyyy UADD TEMP[1], TEMP[1], IMM[0].zzzz
             USLT TEMP[2].x, IN[1].xxxx, IMM[0].wwww UIF TEMP[2].xxxx BRK ENDIF
           CASE IMM[0].zzzz UADD TEMP[1], TEMP[1], IN[2] BRK
           DEFAULT UADD TEMP[1], TEMP[1], IMM[0].wwww BRK
         ENDSWITCH
         MOV OUT[1], TEMP[1])",
      // Returns that some lanes take, from a subroutine and from the main program.
      R"(MOV TEMP[3], IMM[0].xxxx CAL :9 AND TEMP[0].x, IN[0], IMM[0].zzzz UIF TEMP[0].xxxx RET ENDIF
         MOV OUT[1], TEMP[3] END
         BGNSUB UADD TEMP[3], TEMP[3], IN[2] AND TEMP[0].x, IN[0], IMM[0].yyyy UIF TEMP[0].xxxx RET ENDIF
           UADD TEMP[3], TEMP[3], IMM[0].wwww ENDSUB)",
      // Returns from inside a loop of a subroutine, from an inner loop of the main program, and from a switch: the
      // lanes that return stay off after the loops and the switch, until the function ends.
      R"(MOV TEMP[3], IMM[0].xxxx CAL :5 MOV OUT[1], TEMP[3] END
         BGNSUB MOV TEMP[2], IMM[0].xxxx
           BGNLOOP
             UADD TEMP[3], TEMP[3], IMM[0].yyyy UADD TEMP[2], TEMP[2], IMM[0].yyyy
             USGE TEMP[1].x, TEMP[2], IN[1].xxxx UIF TEMP[1].xxxx RET ENDIF
             USGE TEMP[1].x, TEMP[2], IMM[0].wwww UIF TEMP[1].xxxx BRK ENDIF
           ENDLOOP
           SHL TEMP[3], TEMP[3], IMM[0].zzzz
         ENDSUB)",
      R"(MOV TEMP[3], IMM[0].xxxx UMUL TEMP[0].x, IMM[0].wwww, IMM[0].wwww
         BGNLOOP
           MOV TEMP[2], IMM[0].xxxx
           BGNLOOP
             UADD TEMP[2], TEMP[2], IMM[0].yyyy UADD TEMP[3], TEMP[3], IMM[0].yyyy MOV OUT[1], TEMP[3]
             USGE TEMP[1].x, TEMP[3], IN[2].zzzz UIF TEMP[1].xxxx RET ENDIF
             USGE TEMP[1].x, TEMP[2], IMM[0].zzzz UIF TEMP[1].xxxx BRK ENDIF
           ENDLOOP
           UADD TEMP[3], TEMP[3], IMM[0].wwww
           USGE TEMP[1].x, TEMP[3], TEMP[0].xxxx UIF TEMP[1].xxxx BRK ENDIF
         ENDLOOP
         SHL OUT[1], TEMP[3], IMM[0].zzzz)",
      R"(MOV TEMP[3], IMM[0].xxxx CAL :5 MOV OUT[1], TEMP[3] END
         BGNSUB AND TEMP[0].x, IN[0], IMM[0].wwww
           SWITCH TEMP[0].xxxx
             CASE IMM[0].yyyy UADD TEMP[3], TEMP[3], IMM[0].yyyy RET
             CASE IMM[0].zzzz UADD TEMP[3], TEMP[3], IMM[0].zzzz BRK
             DEFAULT UADD TEMP[3], TEMP[3], IMM[0].wwww BRK
           ENDSWITCH
           SHL TEMP[3], TEMP[3], IMM[0].zzzz
         ENDSUB)",
      // Continues from inside a switch, conditional and not: the lanes skip the rest of the loop's turn.
      R"(MOV TEMP[3], IMM[0].xxxx MOV TEMP[2], IMM[0].xxxx
         BGNLOOP
           UADD TEMP[2], TEMP[2], IMM[0].yyyy
           USLT TEMP[1].x, IMM[0].wwww, TEMP[2] UIF TEMP[1].xxxx BRK ENDIF
           AND TEMP[0].x, IN[0], IMM[0].wwww
           SWITCH TEMP[0].xxxx
             CASE IMM[0].yyyy
               USLT TEMP[1].x, TEMP[2], IN[2].xxxx UIF TEMP[1].xxxx CONT ENDIF
               UADD TEMP[3], TEMP[3], IMM[0].zzzz BRK
             CASE IMM[0].zzzz CONT
             DEFAULT UADD TEMP[3], TEMP[3], IMM[0].yyyy BRK
           ENDSWITCH
           SHL TEMP[3], TEMP[3], IMM[0].yyyy
         ENDLOOP
         MOV OUT[1], TEMP[3])",
      // Addressing by each lane's own index, into an array of temporaries and into the constants.
      R"(AND TEMP[0].x, IN[0], IMM[0].wwww UARL ADDR[0], TEMP[0].xxxx
         MOV TEMP[0], IMM[0] MOV TEMP[1], IMM[0] MOV TEMP[2], IMM[0] MOV TEMP[3], IMM[0]
         UADD TEMP[ADDR[0].x](1), IN[1], IMM[0].wwww
         MOV OUT[0], TEMP[ADDR[0].x](1)
         MOV OUT[1], CONST[0][ADDR[0].x+1])",
      // Inputs read through each lane's own index, from the copy of every input that the caller gives.
      R"(AND TEMP[0].x, IN[0], IMM[0].yyyy UARL ADDR[0].x, TEMP[0].xxxx
         MOV OUT[0], IN[ADDR[0].x+1] UADD OUT[1], IN[ADDR[0].x].yxwz, IN[2])",
      // Saturation, and a write through an index into the outputs.
      R"(U2F TEMP[0], IN[2] MUL TEMP[0], TEMP[0], IMM[1].xxxx MOV_SAT OUT[0], -TEMP[0]
         AND TEMP[1].x, IN[0], IMM[0].yyyy UARL ADDR[0].x, TEMP[1].xxxx MOV OUT[ADDR[0].x], IN[2].wzyx)",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    const tgsi_tokens tokens = tgsi_assembled(vertex_shader(body));
    ASSERT_FALSE(tokens.empty());
    ASSERT_TRUE(tgsi_llvm_soa_supports(tokens.data()));

    lane_words direct, interpreted = {}, through_nir;
    ASSERT_NO_FATAL_FAILURE(run_direct(tokens, direct));
    lane_words inputs = {};
    fill_inputs(inputs, lanes());
    ASSERT_NO_FATAL_FAILURE(interpret(tokens, inputs, interpreted, lanes()));

    // The route through NIR takes few of the 64-bit integer opcodes; those programs meet only the interpreter.
    const tree_ptr<nir_shader> nir(tgsi_to_nir(tokens.data(), &nir_screen(), false));
    const bool has_nir_route = nir != nullptr;
    if (has_nir_route)
      ASSERT_NO_FATAL_FAILURE(
          run([&](jit_module_state& state, brelvm_shader_params& params,
                  brelvm_shader_outputs& written) { nir_to_llvm_soa(state, *nir, params, written); },
              through_nir));

    for (unsigned output : {0, 1})
      for (unsigned c = 0; c < 4; ++c)
        for (unsigned lane = 0; lane < lanes(); ++lane) {
          SCOPED_TRACE(testing::Message() << "OUT[" << output << "]." << "xyzw"[c] << " lane " << lane);
          EXPECT_EQ(direct[output][c][lane], interpreted[output][c][lane]);
          if (has_nir_route && !has_edge_fields(body)) EXPECT_EQ(direct[output][c][lane], through_nir[output][c][lane]);
        }
  }
}

// With 256 registers or more, temporaries and immediates live in arrays, where direct and indexed reads must agree.
TEST_P(tgsi_translate_test, large_files_live_in_arrays_and_agree_with_the_interpreter) {
  std::string immediates;
  for (unsigned k = 2; k < 262; ++k)
    immediates +=
        "IMM UINT32 {" + std::to_string(k) + ", " + std::to_string(k + 1000) + ", " + std::to_string(k * 7) + ", 5} ";
  const tgsi_tokens tokens = tgsi_assembled(
      vertex_shader("MOV TEMP[299], IMM[261] AND TEMP[4].x, IN[0], IMM[0].wwww UARL ADDR[0].x, TEMP[4].xxxx "
                    "UADD OUT[0], TEMP[299], IMM[200].yxwz MOV OUT[1], IMM[ADDR[0].x+258] "
                    "MOV TEMP[ADDR[0].x+296], IN[2] UADD OUT[1].w, TEMP[298].xxxx, TEMP[299].yyyy",
                    immediates, "DCL TEMP[4..299]"));
  ASSERT_FALSE(tokens.empty());
  lane_words direct, interpreted = {}, inputs = {};
  ASSERT_NO_FATAL_FAILURE(run_direct(tokens, direct));
  fill_inputs(inputs, lanes());
  ASSERT_NO_FATAL_FAILURE(interpret(tokens, inputs, interpreted, lanes()));
  for (unsigned output : {0, 1})
    for (unsigned c = 0; c < 4; ++c)
      for (unsigned lane = 0; lane < lanes(); ++lane)
        EXPECT_EQ(direct[output][c][lane], interpreted[output][c][lane])
            << "OUT[" << output << "]." << "xyzw"[c] << " lane " << lane;
}

struct expected_case {
  const char* body;
  unsigned output, channel;
  std::array<uint32_t, 4> lanes;  // of the first quad
};

uint32_t low(double value) { return uint32_t(std::bit_cast<uint64_t>(value)); }
uint32_t high(double value) { return uint32_t(std::bit_cast<uint64_t>(value) >> 32); }

// What the interpreter and the NIR route need not agree on: the cases where the translator mends its own faults.
TEST_P(tgsi_translate_test, constants_doubles_and_indexed_pairs_give_their_defined_results) {
  const double nan = std::nan("");
  const uint32_t nan_low = low(nan), nan_high = high(nan);
  // IMM[2] holds a NaN and 2.0 as doubles, IMM[3] singles, IMM[4] a shift count; IMM[5] a single NaN, 2.0, 0x80
  // and -1; IMM[6] the most negative 64-bit integer and -1; IMM[7] 1 and 65 in 64 bits.
  const std::string immediates = "IMM UINT32 {" + std::to_string(nan_low) + ", " + std::to_string(nan_high) + ", 0, " +
                                 std::to_string(high(2.0)) +
                                 "} IMM FLT32 {1.0, -2.0, 0, 0} IMM UINT32 {33, 0, 4, 16} "
                                 "IMM UINT32 {2143289344, 1073741824, 128, 4294967295} "
                                 "IMM UINT32 {0, 2147483648, 4294967295, 4294967295} IMM UINT32 {1, 0, 65, 0}";
  constexpr uint32_t one = 0x3f800000, two = 0x40000000, nan32 = 0x7fc00000;
  const expected_case cases[] = {
      // Constant buffer 0 holds 20 words, so register 4 is its last; each channel beyond reads zero.
      {"MOV OUT[1], CONST[0][4]", 1, 3, {29, 29, 29, 29}},
      {"MOV OUT[1], CONST[0][5]", 1, 0, {0, 0, 0, 0}},
      // IN[0].x is the lane number: registers 3, 4, 5 and 6 from lane to lane.
      {"UARL ADDR[0], IN[0] MOV OUT[1], CONST[0][ADDR[0].x+3]", 1, 1, {23, 27, 0, 0}},
      // A negative index is far beyond the buffer.
      {"UARL ADDR[0], IN[0] MOV OUT[1], CONST[0][ADDR[0].x-2]", 1, 0, {0, 0, 10, 14}},
      // -(-2.0) + |-2.0| is 4 and -|-2.0| * |-2.0| is -4: negation and absolute value apply to doubles.
      {"F2D TEMP[0].xy, IMM[3].yyyy DADD OUT[1].xy, -TEMP[0], |TEMP[0]|",
       1,
       1,
       {high(4.0), high(4.0), high(4.0), high(4.0)}},
      {"F2D TEMP[0].xy, IMM[3].yyyy DMUL OUT[1].zw, -|TEMP[0].xyxy|, |TEMP[0].xyxy|",
       1,
       3,
       {high(-4.0), high(-4.0), high(-4.0), high(-4.0)}},
      // A 64-bit operand takes its words from the two channels that its swizzle names, here x and z of a constant.
      {"U64ADD OUT[1].xy, CONST[0][0].xzxz, IMM[0].xxxx", 1, 0, {10, 10, 10, 10}},
      {"U64ADD OUT[1].xy, CONST[0][0].xzxz, IMM[0].xxxx", 1, 1, {12, 12, 12, 12}},
      // A NaN is neither equal, less nor greater or equal; it is not equal.
      {"DSEQ OUT[1].x, IMM[2].xyxy, IMM[2].xyxy", 1, 0, {0, 0, 0, 0}},
      {"DSLT OUT[1].x, IMM[2].xyxy, IMM[2].zwzw", 1, 0, {0, 0, 0, 0}},
      {"DSGE OUT[1].x, IMM[2].xyxy, IMM[2].zwzw", 1, 0, {0, 0, 0, 0}},
      {"DSNE OUT[1].x, IMM[2].xyxy, IMM[2].zwzw", 1, 0, {ones, ones, ones, ones}},
      // A double stored through an index keeps both its words.
      {"UARL ADDR[0], IN[0] U2D TEMP[ADDR[0].x](1).xy, IN[2].wwww MOV OUT[1], TEMP[ADDR[0].x](1)",
       1,
       1,
       {high(4.0), high(4.0), high(2147483648.0), high(1.0)}},
      {"UARL ADDR[0], IN[0] U2D TEMP[ADDR[0].x](1).xy, IN[2].wwww MOV OUT[1], TEMP[ADDR[0].x](1)",
       1,
       0,
       {low(4.0), low(4.0), low(2147483648.0), low(1.0)}},
      // Division by zero and the one quotient that overflows.
      {"IDIV OUT[1], IN[1], IMM[0].xxxx", 1, 0, {0, 0, 0, 0}},
      {"UDIV OUT[1], IN[1], IMM[0].xxxx MOD OUT[1].y, IN[1], IMM[0].xxxx", 1, 1, {ones, ones, ones, ones}},
      {"IDIV OUT[1], IN[1], -IMM[0].yyyy", 1, 0, {0xfffffffb, int_min, 7, 0xfffffff9}},
      {"SHL OUT[1], IMM[0].yyyy, IMM[4].xxxx", 1, 0, {2, 2, 2, 2}},
      // A default between cases runs for the lanes that match none, and falls through into the next case.
      {"AND TEMP[0].x, IN[0], IMM[0].wwww MOV TEMP[1], IMM[0].xxxx SWITCH TEMP[0].xxxx "
       "CASE IMM[0].xxxx UADD TEMP[1], TEMP[1], IMM[0].yyyy BRK DEFAULT UADD TEMP[1], TEMP[1], IMM[4].zzzz "
       "CASE IMM[0].zzzz UADD TEMP[1], TEMP[1], IMM[4].wwww BRK ENDSWITCH MOV OUT[1], TEMP[1]",
       1,
       0,
       {1, 20, 16, 20}},
      // Comparisons with a NaN: only the not-equal forms hold; CMP takes a NaN for below zero, MIN and MAX the number.
      {"SLT OUT[1], IMM[5].xxxx, IMM[5].yyyy SGE OUT[1].y, IMM[5].xxxx, IMM[5].yyyy", 1, 0, {0, 0, 0, 0}},
      {"SNE OUT[1], IMM[5].xxxx, IMM[5].yyyy", 1, 0, {one, one, one, one}},
      {"FSNE OUT[1], IMM[5].xxxx, IMM[5].xxxx", 1, 0, {ones, ones, ones, ones}},
      {"FSEQ OUT[1], IMM[5].xxxx, IMM[5].xxxx FSGE OUT[1].y, IMM[5].xxxx, IMM[5].yyyy", 1, 1, {0, 0, 0, 0}},
      {"OR TEMP[0], IN[0].yyyy, IMM[5] CMP OUT[1], TEMP[0].xxxx, TEMP[0].yyyy, IMM[3].xxxx",
       1,
       0,
       {two, two, two, two}},
      {"MAX OUT[1], IMM[5].xxxx, IMM[5].yyyy MIN OUT[1].y, IMM[5].yyyy, IMM[5].xxxx", 1, 1, {two, two, two, two}},
      {"OR TEMP[0], IN[0].yyyy, IMM[5] MOV OUT[1], IMM[0].xxxx IF TEMP[0].xxxx MOV OUT[1], IMM[0].yyyy ENDIF",
       1,
       0,
       {1, 1, 1, 1}},
      {"DMAX OUT[1].xy, IMM[2].xyxy, IMM[2].zwzw", 1, 1, {nan_high, nan_high, nan_high, nan_high}},
      {"DMIN OUT[1].xy, IMM[2].xyxy, IMM[2].zwzw", 1, 1, {high(2.0), high(2.0), high(2.0), high(2.0)}},
      // Bit fields of no bits, a signed field, and the bit searches of words without the bit they look for.
      {"UBFE OUT[1], IMM[5].zzzz, IMM[0].yyyy, IN[0].yyyy IBFE OUT[1].y, IMM[5].wwww, IMM[0].yyyy, IN[0].yyyy",
       1,
       1,
       {0, 0, 0, 0}},
      {"IBFE OUT[1], IMM[5].zzzz, IMM[4].zzzz, IMM[4].zzzz", 1, 0, {0xfffffff8, 0xfffffff8, 0xfffffff8, 0xfffffff8}},
      {"LSB OUT[1], IN[0].yyyy UMSB OUT[1].y, IN[0].yyyy IMSB OUT[1].z, IN[0].yyyy", 1, 2, {ones, ones, ones, ones}},
      {"LSB OUT[1], IN[0].yyyy UMSB OUT[1].y, IN[0].yyyy", 1, 1, {ones, ones, ones, ones}},
      {"OR TEMP[0], IN[0].yyyy, IMM[5] IMSB OUT[1], TEMP[0].wwww", 1, 0, {ones, ones, ones, ones}},
      {"AND TEMP[0], IN[0], IMM[0].xxxx RCP OUT[1], TEMP[0].xxxx",
       1,
       0,
       {0x7f800000, 0x7f800000, 0x7f800000, 0x7f800000}},
      // 64-bit division: the quotient that overflows, and division by zero.
      {"OR TEMP[0], IN[0].yyyy, IMM[6] I64DIV OUT[1].xy, TEMP[0].xyxy, TEMP[0].zwzw",
       1,
       1,
       {int_min, int_min, int_min, int_min}},
      {"OR TEMP[0], IN[0].yyyy, IMM[6] I64DIV OUT[1].xy, TEMP[0].xyxy, TEMP[0].zwzw", 1, 0, {0, 0, 0, 0}},
      {"OR TEMP[0], IN[0].yyyy, IMM[6] I64MOD OUT[1].zw, TEMP[0].xyxy, TEMP[0].zwzw", 1, 3, {0, 0, 0, 0}},
      {"OR TEMP[0], IN[0].yyyy, IMM[6] I64DIV OUT[1].xy, TEMP[0].zwzw, IN[0].yyyy", 1, 1, {ones, ones, ones, ones}},
      {"OR TEMP[0], IN[0].yyyy, IMM[6] U64DIV OUT[1].xy, TEMP[0].xyxy, IN[0].yyyy", 1, 0, {ones, ones, ones, ones}},
      {"OR TEMP[0], IN[0].yyyy, IMM[6] I64MOD OUT[1].xy, TEMP[0].xyxy, IN[0].yyyy", 1, 1, {ones, ones, ones, ones}},
      {"OR TEMP[0], IN[0].yyyy, IMM[6] U64MOD OUT[1].xy, TEMP[0].xyxy, IN[0].yyyy", 1, 0, {ones, ones, ones, ones}},
      {"U64SHL OUT[1].xy, IMM[7].xyxy, IMM[7].zwzw", 1, 0, {2, 2, 2, 2}},
      // Light that only grazes the surface (x of 0) gives no specular term, whatever y and w are.
      {"MOV TEMP[0], IMM[5].yyyy MOV TEMP[0].x, IMM[3].zzzz LIT OUT[1], TEMP[0]", 1, 2, {0, 0, 0, 0}},
      // A constant zero times a NaN is a NaN, in every opcode that multiplies.
      {"OR TEMP[0], IN[0].yyyy, IMM[5] DP3 OUT[1], TEMP[0].xxxx, IMM[0].xxxx", 1, 0, {nan32, nan32, nan32, nan32}},
      {"OR TEMP[0], IN[0].yyyy, IMM[5] DST OUT[1], TEMP[0].xxxx, IMM[0].xxxx", 1, 1, {nan32, nan32, nan32, nan32}},
      {"OR TEMP[0], IN[0].yyyy, IMM[5] LRP OUT[1], IMM[0].xxxx, TEMP[0].xxxx, IMM[3].xxxx",
       1,
       0,
       {nan32, nan32, nan32, nan32}},
      {"OR TEMP[0], IN[0].yyyy, IMM[2] DMAD OUT[1].xy, TEMP[0].xyxy, IMM[0].xxxx, IMM[0].xxxx",
       1,
       1,
       {nan_high, nan_high, nan_high, nan_high}},
      // The sign of a NaN, and a NaN saturated, are 0.
      {"SSG OUT[1], IMM[5].xxxx MOV_SAT OUT[1].y, IMM[5].xxxx", 1, 0, {0, 0, 0, 0}},
      {"SSG OUT[1], IMM[5].xxxx MOV_SAT OUT[1].y, IMM[5].xxxx", 1, 1, {0, 0, 0, 0}},
      // An index beyond the declared registers ends at the last of them.
      {"UARL ADDR[0], IN[0] MOV OUT[ADDR[0].x+1].x, IMM[0].wwww", 1, 0, {3, 3, 3, 3}},
      {"UARL ADDR[0], IN[0] MOV TEMP[ADDR[0].x+2](1), IN[0].xxxx MOV OUT[1], TEMP[3]", 1, 0, {0, 1, 2, 3}},
  };
  for (const expected_case& given : cases) {
    SCOPED_TRACE(given.body);
    const std::string text = vertex_shader(given.body, immediates);
    const tgsi_tokens tokens = tgsi_assembled(text);
    ASSERT_FALSE(tokens.empty()) << text;
    lane_words direct;
    ASSERT_NO_FATAL_FAILURE(run_direct(tokens, direct));
    for (unsigned lane = 0; lane < quad; ++lane)
      EXPECT_EQ(direct[given.output][given.channel][lane], given.lanes[lane]) << "lane " << lane;
  }
}

TEST_P(tgsi_translate_test, storage_buffers_are_reached_only_inside_their_size) {
  const auto run_body = [&](const char* body, lane_words& outputs) {
    buffer = {10, 11, 12, 13};
    const tgsi_tokens tokens = tgsi_assembled(vertex_shader(body, "IMM UINT32 {4, 16, 0, 0}", "DCL BUFFER[0]"));
    ASSERT_FALSE(tokens.empty()) << body;
    run_direct(tokens, outputs);
  };
  lane_words outputs;
  // Word 1 is inside, word 2 is not.
  ASSERT_NO_FATAL_FAILURE(run_body("LOAD OUT[1].xy, BUFFER[0], IMM[2].xxxx", outputs));
  for (unsigned lane = 0; lane < lanes(); ++lane)
    EXPECT_EQ(std::pair(outputs[1][0][lane], outputs[1][1][lane]), std::pair(11u, 0u)) << lane;

  // Lane n writes word n; only lanes 0 and 1 are inside.
  ASSERT_NO_FATAL_FAILURE(
      run_body("UMUL TEMP[0].x, IN[0].xxxx, IMM[2].xxxx "
               "STORE BUFFER[0].x, TEMP[0].xxxx, IN[2].yyyy",
               outputs));
  EXPECT_EQ(buffer, (std::array<uint32_t, 4>{ones, 5, 12, 13}));

  // Each lane adds one to word 1 and sees the count of the lanes before it; a word beyond gives 0 and stays.
  ASSERT_NO_FATAL_FAILURE(
      run_body("ATOMUADD OUT[1].x, BUFFER[0], IMM[2].xxxx, IMM[0].yyyy "
               "ATOMUADD OUT[1].y, BUFFER[0], IMM[2].yyyy, IMM[0].yyyy",
               outputs));
  for (unsigned lane = 0; lane < lanes(); ++lane)
    EXPECT_EQ(std::pair(outputs[1][0][lane], outputs[1][1][lane]), std::pair(11 + lane, 0u)) << lane;
  EXPECT_EQ(buffer, (std::array<uint32_t, 4>{10, 11 + lanes(), 12, 13}));

  ASSERT_NO_FATAL_FAILURE(run_body("RESQ OUT[1].x, BUFFER[0]", outputs));
  EXPECT_EQ(outputs[1][0][0], buffer_bytes);

  // A buffer chosen at run time: ADDR[0].x + 1 names buffer 0.
  ASSERT_NO_FATAL_FAILURE(
      run_body("UARL ADDR[0].x, -IMM[0].yyyy LOAD OUT[1].x, BUFFER[ADDR[0].x+1], IMM[2].xxxx "
               "RESQ OUT[1].y, BUFFER[ADDR[0].x+1]",
               outputs));
  for (unsigned lane = 0; lane < lanes(); ++lane)
    EXPECT_EQ(std::pair(outputs[1][0][lane], outputs[1][1][lane]), std::pair(11u, buffer_bytes)) << lane;
}

// Both routes reach the texture through the same sampler, so they agree to the bit. The route through NIR takes
// no sample instructions; those are checked against the classic instruction that means the same.
TEST_P(tgsi_translate_test, texture_instructions_ask_what_the_route_through_nir_asks) {
  const std::pair<const char*, const char*> programs[] = {
      {"TEX OUT[1], TEMP[0], SAMP[0], 2D", nullptr},
      {"TXL OUT[1], TEMP[0], SAMP[0], 2D", nullptr},
      {"TXB OUT[1], TEMP[0], SAMP[0], 2D", nullptr},
      {"TXP OUT[1], TEMP[0].xyzz, SAMP[0], 2D", nullptr},
      {"AND TEMP[1], IN[2], IMM[0].wwwy TXF OUT[1], TEMP[1], SAMP[0], 2D", nullptr},
      {"TXQ OUT[1], TEMP[0].wwww, SAMP[0], 2D", nullptr},
      {"SAMPLE OUT[1], TEMP[0], SVIEW[0].wzyx, SAMP[0]", "TEX TEMP[2], TEMP[0], SAMP[0], 2D MOV OUT[1], TEMP[2].wzyx"},
      {"SAMPLE_L OUT[1], TEMP[0], SVIEW[0], SAMP[0], TEMP[0].wwww", "TXL OUT[1], TEMP[0], SAMP[0], 2D"},
      {"AND TEMP[1], IN[2], IMM[0].wwwy SAMPLE_I OUT[1], TEMP[1], SVIEW[0]",
       "AND TEMP[1], IN[2], IMM[0].wwwy TXF OUT[1], TEMP[1], SAMP[0], 2D"},
      {"SVIEWINFO OUT[1], TEMP[0].wwww, SVIEW[0]", "TXQ OUT[1], TEMP[0].wwww, SAMP[0], 2D"},
      // The component to gather is x of the second operand. (GATHER4 gathers the first, which is 0 in this texture;
      // gathers_from_a_view_give_the_interpreters_four_texels checks it.)
      {"TG4 OUT[1], TEMP[0], IMM[0].zzzz, SAMP[0], 2D", nullptr},
      // A unit chosen at run time.
      {"UARL ADDR[0].x, -IMM[0].yyyy TEX OUT[1], TEMP[0], SAMP[ADDR[0].x+1], 2D", "TEX OUT[1], TEMP[0], SAMP[0], 2D"},
      {"UARL ADDR[0].x, -IMM[0].yyyy TXQ OUT[1], TEMP[0].wwww, SAMP[ADDR[0].x+1], 2D",
       "TXQ OUT[1], TEMP[0].wwww, SAMP[0], 2D"},
  };
  // Lane n samples at (n / 8 + 1/16, 7/16), and asks for level n modulo 2 where it asks for one.
  const std::string coordinates =
      "U2F TEMP[0], IN[0].xxxx MUL TEMP[0].x, TEMP[0].xxxx, IMM[2].xxxx ADD TEMP[0].xy, TEMP[0], IMM[2].yzyz "
      "AND TEMP[1].x, IN[0].xxxx, IMM[0].yyyy U2F TEMP[0].w, TEMP[1].xxxx ";
  const auto assemble = [&](const char* body) {
    return tgsi_assembled(vertex_shader(coordinates + body, "IMM FLT32 {0.125, 0.0625, 0.4375, 0}",
                                        "DCL SAMP[0] DCL SVIEW[0], 2D, FLOAT"));
  };
  for (const auto& [body, meaning] : programs) {
    SCOPED_TRACE(body);
    const tgsi_tokens tokens = assemble(body), reference = assemble(meaning ? meaning : body);
    ASSERT_FALSE(tokens.empty());
    ASSERT_FALSE(reference.empty());
    lane_words direct, through_nir;
    ASSERT_NO_FATAL_FAILURE(run_direct(tokens, direct));
    const tree_ptr<nir_shader> nir(tgsi_to_nir(reference.data(), &nir_screen(), false));
    ASSERT_TRUE(nir);
    ASSERT_NO_FATAL_FAILURE(run([&](jit_module_state& state, brelvm_shader_params& params,
                                    brelvm_shader_outputs& written) { nir_to_llvm_soa(state, *nir, params, written); },
                                through_nir));
    using all_words = std::array<uint32_t, 4 * BRELVM_MAX_LANES>;
    EXPECT_NE(std::bit_cast<all_words>(direct[1]), all_words{});
    for (unsigned c = 0; c < 4; ++c)
      for (unsigned lane = 0; lane < lanes(); ++lane)
        EXPECT_EQ(direct[1][c][lane], through_nir[1][c][lane]) << "xyzw"[c] << " lane " << lane;
  }
}

// Gathers one component of the four texels around each coordinate on the first level, clamped to the edge, in the
// standard's order: (i0, j1), (i1, j1), (i1, j0), (i0, j0).
class gathering_sampler : public tgsi_sampler_interface {
 public:
  explicit gathering_sampler(const small_texture& texture) : texture_(texture) {}

  void sample_quad(const tgsi_sample_request& request, quad_vector& rgba) override {
    EXPECT_EQ(request.control, sampler_lod_control::gather);
    constexpr int size = small_texture::size;
    const auto footprint = [](float coordinate) {
      const int first = int(std::floor(coordinate * size - 0.5f));
      return std::pair{std::clamp(first, 0, size - 1), std::clamp(first + 1, 0, size - 1)};
    };
    for (unsigned lane = 0; lane < quad; ++lane) {
      const auto [i0, i1] = footprint(request.coords[0].f[lane]);
      const auto [j0, j1] = footprint(request.coords[1].f[lane]);
      const auto at = [&](int i, int j) { return texture_.texels[4 * (j * size + i) + request.lod.u[lane]]; };
      rgba[0].f[lane] = at(i0, j1);
      rgba[1].f[lane] = at(i1, j1);
      rgba[2].f[lane] = at(i1, j0);
      rgba[3].f[lane] = at(i0, j0);
    }
  }
  std::array<int32_t, 4> view_dimensions(unsigned, int) override { return {small_texture::size}; }
  void fetch_texels(unsigned, const quad_vector&, texel_offsets, quad_vector& rgba) override { rgba = {}; }
  void lod_query(const tgsi_sample_request&, quad_channel& first, quad_channel& second) override {
    first = second = {};
  }

 private:
  const small_texture& texture_;
};

// GATHER4 names no component: it gathers the first, and the view's swizzle orders the four texels as it orders the
// channels of a sample. Each texel's first component is its own, so that a texel out of place shows.
TEST_P(tgsi_translate_test, gathers_from_a_view_give_the_interpreters_four_texels) {
  constexpr unsigned size = small_texture::size;
  for (unsigned y = 0; y < size; ++y)
    for (unsigned x = 0; x < size; ++x) texture.texels[4 * (y * size + x)] = float(1 + x + size * y);
  gathering_sampler interpreted_sampler(texture);
  // Lane n gathers around (n / 8 + 1/16, 7/16).
  const std::string coordinates =
      "U2F TEMP[0], IN[0].xxxx MUL TEMP[0].x, TEMP[0].xxxx, IMM[2].xxxx ADD TEMP[0].xy, TEMP[0], IMM[2].yzyz ";
  for (const char* swizzle : {"", ".yyyy", ".wzxy"}) {
    SCOPED_TRACE(swizzle);
    const tgsi_tokens tokens =
        tgsi_assembled(vertex_shader(coordinates + "GATHER4 OUT[1], TEMP[0], SVIEW[0]" + swizzle + ", SAMP[0]",
                                     "IMM FLT32 {0.125, 0.0625, 0.4375, 0}", "DCL SAMP[0] DCL SVIEW[0], 2D, FLOAT"));
    ASSERT_FALSE(tokens.empty());
    lane_words direct, interpreted = {}, inputs = {};
    ASSERT_NO_FATAL_FAILURE(run_direct(tokens, direct));
    fill_inputs(inputs, lanes());
    ASSERT_NO_FATAL_FAILURE(interpret(tokens, inputs, interpreted, lanes(), &interpreted_sampler));
    for (unsigned c = 0; c < 4; ++c)
      for (unsigned lane = 0; lane < lanes(); ++lane)
        EXPECT_EQ(std::bit_cast<float>(direct[1][c][lane]), std::bit_cast<float>(interpreted[1][c][lane]))
            << "xyzw"[c] << " lane " << lane;
  }
}

// With a shadow cube array the reference fills x of the second operand, and a level or bias follows it in y.
TEST_P(tgsi_translate_test, shadow_cube_arrays_take_the_level_after_the_reference) {
  // Six faces of 2x2 depths and a second level of 1x1: 0 on the first level, 1 on the second.
  constexpr unsigned faces = 6, size = 2;
  brelvm_jit_texture& record = texture.record;
  record = {.base = texture.texels.data(), .width = size, .height = size, .depth = faces, .last_level = 1};
  for (unsigned level = 0, offset = 0; level < 2; ++level) {
    const unsigned width = size >> level;
    record.row_stride[level] = width * sizeof(float);
    record.img_stride[level] = width * record.row_stride[level];
    record.mip_offsets[level] = offset;
    std::fill_n(&texture.texels[offset / sizeof(float)], width * width * faces, float(level));
    offset += faces * record.img_stride[level];
  }
  constexpr pipe_format format = PIPE_FORMAT_R32_FLOAT;
  texture.unit.texture.format = texture.unit.texture.res_format = format;
  texture.unit.texture.target = texture.unit.texture.res_target = PIPE_TEXTURE_CUBE_ARRAY;
  pipe_sampler_state comparing = nearest_sampler();
  comparing.compare_mode = true;
  comparing.compare_func = PIPE_FUNC_LEQUAL;
  fill_static_sampler_key(texture.unit.sampler, &comparing);

  // The reference 0.25 passes on the second level only; the level 1 is in y.
  for (const char* opcode : {"TXL2", "TXB2"}) {
    SCOPED_TRACE(opcode);
    const tgsi_tokens tokens =
        tgsi_assembled(vertex_shader("MOV TEMP[0], IMM[2] MOV TEMP[1], IMM[3] " + std::string(opcode) +
                                         " OUT[1], TEMP[0], TEMP[1], SAMP[0], SHADOWCUBEARRAY",
                                     "IMM FLT32 {1.0, 0, 0, 0} IMM FLT32 {0.25, 1.0, 0, 0}", "DCL SAMP[0]"));
    ASSERT_FALSE(tokens.empty());
    lane_words direct;
    ASSERT_NO_FATAL_FAILURE(run_direct(tokens, direct));
    for (unsigned lane = 0; lane < lanes(); ++lane) EXPECT_EQ(std::bit_cast<float>(direct[1][0][lane]), 1.0f) << lane;
  }
}

TEST_P(tgsi_translate_test, tessellation_shaders_reach_their_patch_through_their_interfaces) {
  // Vertex 2, a patch input, and a vertex index beyond the largest patch, which reads its last vertex.
  const tgsi_tokens evaluation = tgsi_assembled(R"(TESS_EVAL
      DCL IN[][0], GENERIC[0] DCL IN[1], PATCH[0] DCL OUT[0], GENERIC[0] DCL ADDR[0] IMM UINT32 {40, 0, 0, 0}
      MOV OUT[0].x, IN[2][0].yyyy MOV OUT[0].y, IN[1].zzzz UARL ADDR[0].x, IMM[0].xxxx MOV OUT[0].z, IN[ADDR[0].x][0].xxxx
      END)");
  ASSERT_FALSE(evaluation.empty());
  patch_tes tes;
  lane_words outputs;
  ASSERT_NO_FATAL_FAILURE(run_direct(
      evaluation, outputs, [&](jit_module_state&, brelvm_shader_params& params) { params.tes_iface = &tes; }));
  for (unsigned lane = 0; lane < lanes(); ++lane)
    EXPECT_EQ((std::array{outputs[0][0][lane], outputs[0][1][lane], outputs[0][2][lane]}),
              (std::array{std::bit_cast<uint32_t>(201.0f), std::bit_cast<uint32_t>(1012.0f),
                          std::bit_cast<uint32_t>(3100.0f)}))
        << lane;

  // Invocation n + 30 writes its vertex, which ends at the last of the largest patch, from the same vertex of the
  // input.
  const tgsi_tokens control = tgsi_assembled(R"(TESS_CTRL
      PROPERTY TCS_VERTICES_OUT 32
      DCL IN[][0], GENERIC[0] DCL OUT[][0], GENERIC[0] DCL SV[0], INVOCATIONID DCL ADDR[0]
      UARL ADDR[0].x, SV[0].xxxx ADD OUT[ADDR[0].x][0], IN[ADDR[0].x][0], OUT[0][0] END)");
  ASSERT_FALSE(control.empty());
  recording_tcs tcs;
  ASSERT_NO_FATAL_FAILURE(run(
      [&](jit_module_state& state, brelvm_shader_params& params, brelvm_shader_outputs& written) {
        tcs.state = &state;
        params.tcs_iface = &tcs;
        params.system_values.invocation_id = state.lane_indices(jit_u32.lanes(lanes())) + 30;
        tgsi_to_llvm_soa(state, control.data(), params, written);
      },
      outputs));
  for (unsigned lane = 0; lane < lanes(); ++lane) {
    const unsigned vertex = std::min(lane + 30, 31u);
    EXPECT_EQ(tcs.vertices[lane], vertex) << lane;
    for (unsigned c = 0; c < 4; ++c)
      EXPECT_EQ(tcs.stored[c][lane], std::bit_cast<uint32_t>(float(100 * vertex + c + 7))) << lane << " " << c;
  }
}

// Without a sampler generator each texture instruction says so and reads zero, and the translation goes on. A system
// value that has no source reads zero too, and output registers that the shader does not declare keep what the
// caller put there.
TEST_P(tgsi_translate_test, without_a_sampler_textures_read_zero_and_undeclared_outputs_are_left_alone) {
  const tgsi_tokens tokens = tgsi_assembled(
      vertex_shader("MOV TEMP[0], IMM[1] TEX OUT[1], TEMP[0], SAMP[0], 2D TXF TEMP[1], IMM[0], SAMP[0], 2D "
                    "MOV OUT[1].z, TEMP[1].wwww TXQ OUT[1].w, IMM[0].yyyy, SAMP[0], 2D "
                    "UADD OUT[1].y, SV[2].xxxx, IMM[0].yyyy",
                    "", "DCL SAMP[0] DCL SV[2], SAMPLEPOS"));
  ASSERT_FALSE(tokens.empty());
  constexpr uint32_t callers = 77;
  lane_words outputs;
  testing::internal::CaptureStderr();
  ASSERT_NO_FATAL_FAILURE(run(
      [&](jit_module_state& state, brelvm_shader_params& params, brelvm_shader_outputs& written) {
        params.sampler = nullptr;
        for (jit_var& channel : written.slots[2]) channel = jit_var(state.constant(jit_u32.lanes(lanes()), callers));
        tgsi_to_llvm_soa(state, tokens.data(), params, written);
      },
      outputs));
  const std::string printed = testing::internal::GetCapturedStderr();
  const auto count = [&](std::string_view line) {
    size_t found = 0;
    for (size_t at = printed.find(line); at != printed.npos; at = printed.find(line, at + 1)) ++found;
    return found;
  };
  EXPECT_EQ(count("warning: found texture instruction but no sampler generator supplied\n"), 2u) << printed;
  EXPECT_EQ(count("warning: found texture query instruction but no sampler generator supplied\n"), 1u) << printed;
  for (unsigned lane = 0; lane < lanes(); ++lane) {
    SCOPED_TRACE(lane);
    EXPECT_EQ((std::array{outputs[1][0][lane], outputs[1][1][lane], outputs[1][2][lane], outputs[1][3][lane]}),
              (std::array{0u, 1u, 0u, 0u}));
    for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(outputs[2][c][lane], callers) << c;
  }
}

// The exponent scalings are among them: the route through NIR expands them into arithmetic.
TEST_P(tgsi_translate_test, an_opcode_without_translation_fails_the_module_by_name) {
  for (const char* opcode : {"NOP", "LDEXP", "DLDEXP"}) {
    SCOPED_TRACE(opcode);
    const std::string instruction =
        opcode == std::string_view("NOP") ? "NOP" : std::string(opcode) + " TEMP[0], IN[1], IN[2]";
    const tgsi_tokens tokens = tgsi_assembled(vertex_shader(instruction + " MOV OUT[1], IN[1]"));
    ASSERT_FALSE(tokens.empty());
    EXPECT_FALSE(tgsi_llvm_soa_supports(tokens.data()));
    shader_runner direct(GetParam(),
                         [&](jit_module_state& state, brelvm_shader_params& params, brelvm_shader_outputs& written) {
                           tgsi_to_llvm_soa(state, tokens.data(), params, written);
                         });
    EXPECT_FALSE(direct.run());
    EXPECT_NE(direct.error().find("failed to translate tgsi opcode " + std::string(opcode) + " "), std::string::npos)
        << direct.error();
  }
}

TEST_P(tgsi_translate_test, geometry_shaders_read_clamped_vertices_and_count_what_they_emit) {
  // Points: one vertex. Each lane emits IN[0] lane-number + 1 times, at most three, ending a strip after the second;
  // the address of the vertex points past the primitive and reads its last vertex.
  const tgsi_tokens tokens = tgsi_assembled(R"(GEOM
      PROPERTY GS_INPUT_PRIMITIVE POINTS PROPERTY GS_OUTPUT_PRIMITIVE LINE_STRIP PROPERTY GS_MAX_OUTPUT_VERTICES 3
      DCL IN[0], GENERIC[0] DCL OUT[0], GENERIC[0] DCL TEMP[0..1] DCL ADDR[0]
      IMM UINT32 {0, 1, 2, 5}
      UARL ADDR[0].x, IMM[0].wwww
      MOV TEMP[0], IMM[0].xxxx
      BGNLOOP
        USGE TEMP[1].x, TEMP[0].xxxx, IMM[0].wwww UIF TEMP[1].xxxx BRK ENDIF
        UADD OUT[0].x, IN[ADDR[0].x][0].yyyy, TEMP[0].xxxx
        EMIT IMM[0].xxxx
        USEQ TEMP[1].x, TEMP[0].xxxx, IMM[0].yyyy UIF TEMP[1].xxxx ENDPRIM IMM[0].xxxx ENDIF
        UADD TEMP[0], TEMP[0], IMM[0].yyyy
      ENDLOOP
      END)");
  ASSERT_FALSE(tokens.empty());
  recording_gs gs;
  lane_words direct;
  ASSERT_NO_FATAL_FAILURE(run_direct(tokens, direct, [&](jit_module_state& state, brelvm_shader_params& params) {
    gs.state = &state;
    params.gs_iface = &gs;
  }));
  const uint32_t read = std::bit_cast<uint32_t>(1.0f);  // vertex 0, slot 0, channel y, as a float
  for (unsigned lane = 0; lane < lanes(); ++lane) {
    SCOPED_TRACE(lane);
    EXPECT_EQ(gs.totals[lane], 3u);
    EXPECT_EQ(gs.primitives[lane], 2u);
    EXPECT_EQ(gs.primitive_ends[0][lane], 2u);
    EXPECT_EQ(gs.primitive_ends[1][lane], 1u);
    for (unsigned vertex = 0; vertex < 3; ++vertex) EXPECT_EQ(gs.emitted[vertex][lane], read + vertex);
  }
}

// A lane dies where a channel that the swizzle selects is below zero, and only where it is active; a NaN keeps it.
// Calls nest 32 deep; a deeper one is passed over.
TEST_P(tgsi_translate_test, kills_the_lanes_that_ask_and_calls_as_deep_as_the_limit) {
  // TEMP[0].x is the lane number - 1.5, its y 1 and its z a NaN; each row gives the lanes of the first quad that live.
  const struct {
    const char* body;
    uint32_t alive;
  } cases[] = {
      {"KILL_IF TEMP[0].xxxx", 0b1100},
      {"KILL_IF TEMP[0].yzyz", 0b1111},
      {"KILL_IF -TEMP[0].xxxx", 0b0011},
      {"KILL_IF TEMP[0].wwwx", 0b1100},
      {"KILL_IF TEMP[0].zzzz", 0b1111},
      {"AND TEMP[1].x, IN[0], IMM[0].yyyy UIF TEMP[1].xxxx KILL ENDIF", 0b0101},
      {"AND TEMP[1].x, IN[0], IMM[0].yyyy UIF TEMP[1].xxxx ELSE KILL_IF TEMP[0].xxxx ENDIF", 0b1110},
  };
  for (const auto& given : cases) {
    SCOPED_TRACE(given.body);
    const std::string body =
        "U2F TEMP[0], IN[0] ADD TEMP[0].x, TEMP[0], IMM[2].xxxx MOV TEMP[0].y, IMM[3].xxxx "
        "MOV TEMP[0].zw, IMM[4] " +
        std::string(given.body);
    const tgsi_tokens tokens = tgsi_assembled(vertex_shader(body,
                                                            "IMM FLT32 {-1.5, 0, 0, 0} IMM FLT32 {1.0, 0, 0, 0} "
                                                            "IMM UINT32 {0, 0, 2143289344, 0}"));
    ASSERT_FALSE(tokens.empty());
    lane_words direct;
    ASSERT_NO_FATAL_FAILURE(run_direct(tokens, direct));
    EXPECT_EQ(alive & 0xf, given.alive);
  }

  // A subroutine that counts and calls itself.
  const tgsi_tokens tokens =
      tgsi_assembled(vertex_shader("MOV TEMP[3], IMM[0].xxxx CAL :5 MOV OUT[1], TEMP[3] END\n"
                                   "BGNSUB UADD TEMP[3], TEMP[3], IMM[0].yyyy CAL :5 ENDSUB"));
  ASSERT_FALSE(tokens.empty());
  lane_words direct;
  ASSERT_NO_FATAL_FAILURE(run_direct(tokens, direct));
  for (unsigned lane = 0; lane < lanes(); ++lane) EXPECT_EQ(direct[1][0][lane], 32u) << lane;
}

// The blocks of a function that end in a conditional branch.
unsigned conditional_branches(LLVMValueRef function) {
  unsigned count = 0;
  for (LLVMBasicBlockRef block = LLVMGetFirstBasicBlock(function); block; block = LLVMGetNextBasicBlock(block))
    if (LLVMValueRef end = LLVMGetBasicBlockTerminator(block); LLVMIsABranchInst(end) && LLVMIsConditional(end))
      ++count;
  return count;
}

// A kill tests whether any lane is left only where texture work or flow comes within five instructions of it, itself
// included, before the program ends: that test is one conditional branch more.
TEST_P(tgsi_translate_test, a_kill_tests_for_lanes_left_only_where_work_follows) {
  const auto branches = [&](const std::string& body) {
    const tgsi_tokens tokens = tgsi_assembled(vertex_shader("MOV TEMP[0], IN[1] " + body, "", "DCL SAMP[0]"));
    EXPECT_FALSE(tokens.empty()) << body;
    jit_module_state state("kill");
    emit_only(state, tokens);
    EXPECT_EQ(state.error(), "") << body;
    return conditional_branches(LLVMGetNamedFunction(state.module(), "run"));
  };
  // A conditional this short runs under the mask, without a branch of its own.
  const std::string conditional = "UIF IN[0].xxxx MOV OUT[1], IN[1] ENDIF ";
  const unsigned without = branches(conditional + "KILL_IF TEMP[0].xxxx");
  EXPECT_EQ(branches(conditional + "KILL"), without);
  EXPECT_EQ(branches("KILL_IF TEMP[0].xxxx " + conditional), without + 1);
  EXPECT_EQ(branches("KILL_IF TEMP[0].xxxx MOV OUT[1], IN[1] MOV OUT[1], IN[2] MOV OUT[1], IN[1] " + conditional),
            without + 1);
  EXPECT_EQ(branches("KILL_IF TEMP[0].xxxx MOV OUT[1], IN[1] MOV OUT[1], IN[2] MOV OUT[1], IN[1] MOV OUT[1], IN[2] " +
                     conditional),
            without);
  EXPECT_EQ(branches("KILL TXQ OUT[1], IMM[0].xxxx, SAMP[0], 2D " + conditional), without + 1);
}

// The requests that texture instructions make, read from the names of the sampling functions, which carry their key.
// A level or bias that every lane shares, from a constant or an immediate that no lane indexes, reaches the sampler as
// one value, which lets it compute one level for all lanes. Outside fragment shaders an implicit level is the base
// level. Targets that the instruction cannot sample make no request.
TEST_P(tgsi_translate_test, texture_instructions_make_the_requests_they_mean) {
  constexpr sample_key shared_level{.lod = lod_control::explicit_lod, .property = lod_property::scalar};
  constexpr sample_key own_level{.lod = lod_control::explicit_lod, .property = lod_property::per_element};
  const std::pair<const char*, std::optional<sample_key>> cases[] = {
      {"TXL OUT[1], CONST[0][1], SAMP[0], 2D", shared_level},
      {"TXL OUT[1], IMM[1], SAMP[0], 2D", shared_level},
      {"SAMPLE_L OUT[1], TEMP[0], SVIEW[0], SAMP[0], -IMM[1].xxxx", shared_level},
      {"TXB2 OUT[1], TEMP[0], CONST[0][2], SAMP[0], 2D", shared_level},
      {"TEX OUT[1], TEMP[0], SAMP[0], 2D", shared_level},
      {"TXL OUT[1], TEMP[0], SAMP[0], 2D", own_level},
      {"UARL ADDR[0].x, IN[0].xxxx TXL OUT[1], CONST[0][ADDR[0].x], SAMP[0], 2D", own_level},
      {"SAMPLE_L OUT[1], CONST[0][1], SVIEW[0], SAMP[0], TEMP[0].wwww", own_level},
      {"SAMPLE_C_LZ OUT[1], TEMP[0], SVIEW[0], SAMP[0], TEMP[0].yyyy",
       sample_key{.shadow = true, .lod = lod_control::explicit_lod, .property = lod_property::scalar}},
      {"TG4 OUT[1], TEMP[0], IMM[0].zzzz, SAMP[0], 2D",
       sample_key{.op = sample_op::gather, .property = lod_property::scalar, .gather_component = 2}},
      {"TEX OUT[1], TEMP[0], SAMP[0], 2D_MSAA", std::nullopt},
      {"TEX OUT[1], TEMP[0], SAMP[0], BUFFER", std::nullopt},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    const tgsi_tokens tokens = tgsi_assembled(
        vertex_shader("U2F TEMP[0], IN[0] " + std::string(body), "", "DCL SAMP[0] DCL SVIEW[0], 2D, FLOAT"));
    ASSERT_FALSE(tokens.empty());
    jit_module_state state("requests");
    emit_only(state, tokens);
    ASSERT_EQ(state.error(), "");
    std::vector<uint32_t> keys;
    constexpr std::string_view prefix = "texfunc_";
    for (LLVMValueRef function = LLVMGetFirstFunction(state.module()); function;
         function = LLVMGetNextFunction(function)) {
      size_t length = 0;
      const std::string_view name(LLVMGetValueName2(function, &length), length);
      if (name.starts_with(prefix))
        keys.push_back(std::stoul(std::string(name.substr(name.rfind('_') + 1)), nullptr, 16));
    }
    EXPECT_EQ(keys, expected ? std::vector{expected->word()} : std::vector<uint32_t>{});
  }
}

// The translator follows a nest on a stack of its own, however deep the program's author makes it; the result is
// checked as IR, since generating code for so deep a nest takes minutes.
TEST_P(tgsi_translate_test, translates_a_nest_of_any_depth) {
  constexpr unsigned depth = 30000;
  std::string body = "MOV TEMP[0], IMM[0].xxxx";
  for (unsigned level = 0; level < depth; ++level) {
    switch (level % 3) {
      case 0: body += " USLT TEMP[1].x, TEMP[0].xxxx, IN[1].xxxx UIF TEMP[1].xxxx"; break;
      case 1: body += " BGNLOOP"; break;
      case 2: body += " SWITCH IN[2].xxxx CASE IMM[0].yyyy"; break;
    }
    body += " UADD TEMP[0], TEMP[0], IMM[0].yyyy";
  }
  for (unsigned level = depth; level-- > 0;) {
    switch (level % 3) {
      case 0: body += " ELSE MOV OUT[1], TEMP[0] ENDIF"; break;
      case 1: body += " BRK ENDLOOP"; break;
      case 2: body += " BRK DEFAULT BRK ENDSWITCH"; break;
    }
  }
  const tgsi_tokens tokens = tgsi_assembled(
      "VERT DCL IN[1..2] DCL OUT[1], GENERIC[1] DCL TEMP[0..1] "
      "IMM UINT32 {0, 1, 2, 3} " +
      body + " MOV OUT[1], TEMP[0] END");
  ASSERT_FALSE(tokens.empty());

  jit_module_state state("nest");
  emit_only(state, tokens);
  ASSERT_EQ(state.error(), "");
  char* message = nullptr;
  EXPECT_FALSE(LLVMVerifyModule(state.module(), LLVMReturnStatusAction, &message)) << message;
  LLVMDisposeMessage(message);
}

BRELIND_TEST_ON_EVERY_CPU(tgsi_translate_test);

}  // namespace
}  // namespace brelind
