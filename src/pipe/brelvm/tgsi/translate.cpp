#include "pipe/brelvm/tgsi/translate.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <span>

#include "compiler/tgsi/nir_meaning.h"
#include "compiler/tgsi/operands.h"
#include "compiler/tgsi/stream.h"
#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/quad.h"
#include "pipe/brelvm/arith/rounding.h"
#include "pipe/brelvm/arith/small_float.h"
#include "pipe/brelvm/arith/transcendental.h"
#include "pipe/brelvm/core/coroutine.h"
#include "pipe/brelvm/format/gather.h"
#include "pipe/brelvm/sample/generators.h"
#include "pipe/brelvm/shader/alu.h"
#include "pipe/brelvm/shader/atomics.h"
#include "pipe/brelvm/shader/gs_streams.h"
#include "pipe/brelvm/tgsi/registers.h"
#include "util/debug/log.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr unsigned channels = TGSI_NUM_CHANNELS;
constexpr uint32_t word_bytes = sizeof(uint32_t);
// Calls nest this deep; a deeper one is ignored.
constexpr unsigned max_call_depth = 32;
// Conditional code of at most this many instructions runs under the mask without a branch around it.
constexpr unsigned max_flat_instructions = 7;
// A kill tests whether any lane is left only where texture work or flow follows within these many instructions,
// itself included. Besides the texture and sample instructions, these count as such work.
constexpr unsigned kill_lookahead = 5;
constexpr tgsi_opcode costly_opcodes[] = {TGSI_OPCODE_CAL,     TGSI_OPCODE_IF,     TGSI_OPCODE_UIF,
                                          TGSI_OPCODE_BGNLOOP, TGSI_OPCODE_SWITCH, TGSI_OPCODE_SVIEWINFO};
// A geometry shader that does not say how many vertices it emits may emit this many.
constexpr unsigned default_max_vertices = 32;

struct tgsi_translator;

// What an action works on: the instruction, the channel it computes, its operands and its results.
struct emit_data {
  const tgsi_inst_record& inst;
  unsigned channel = 0;
  std::array<jit_value, TGSI_MAX_SRC_OPERANDS> args;
  unsigned arg_count = 0;
  jit_vec4 result, result2;
};

using build_fn = void (*)(tgsi_translator&, emit_data&);

// An opcode is translated by a NIR opcode of the same meaning, by a build of its own, or as structured control flow.
struct tgsi_action {
  nir_op op = nir_num_opcodes;
  build_fn build = nullptr;
  bool is_flow = false;

  constexpr bool exists() const { return op != nir_num_opcodes || build || is_flow; }
};

// Floats keep NaNs and the signs of zeros through the operators, which would otherwise take a constant zero operand
// for a shortcut: zero times a NaN or an infinity is a NaN.
brelvm_vec_type type_of(tgsi_type type, unsigned length) {
  const auto exact = [](brelvm_vec_type real) {
    real.nan_preserve = real.signed_zero_preserve = true;
    return real;
  };
  switch (type) {
    case tgsi_type::uint32: return jit_u32.lanes(length);
    case tgsi_type::int32: return jit_i32.lanes(length);
    case tgsi_type::float64: return exact(jit_f64.lanes(length));
    case tgsi_type::uint64: return jit_u64.lanes(length);
    case tgsi_type::int64: return jit_i64.lanes(length);
    default: return exact(jit_f32.lanes(length));
  }
}

bool is_float(tgsi_type type) {
  return type == tgsi_type::untyped || type == tgsi_type::float32 || type == tgsi_type::float64;
}

struct texture_layout {
  unsigned coords = 0;
  int layer = -1;   // the channel of the first source that holds the layer
  int shadow = -1;  // the channel that holds the reference; 4 is x of the second source
  unsigned offsets = 0;
  pipe_texture_target target = PIPE_BUFFER;
};

// The targets that classic texture instructions sample; a count of 0 marks the others.
texture_layout sample_layout(tgsi_texture_target target) {
  switch (target) {
    case TGSI_TEXTURE_1D: return {1, -1, -1, 1, PIPE_TEXTURE_1D};
    case TGSI_TEXTURE_2D: return {2, -1, -1, 2, PIPE_TEXTURE_2D};
    case TGSI_TEXTURE_RECT: return {2, -1, -1, 2, PIPE_TEXTURE_RECT};
    case TGSI_TEXTURE_3D: return {3, -1, -1, 3, PIPE_TEXTURE_3D};
    case TGSI_TEXTURE_CUBE: return {3, -1, -1, 2, PIPE_TEXTURE_CUBE};
    case TGSI_TEXTURE_SHADOW1D: return {1, -1, 2, 1, PIPE_TEXTURE_1D};
    case TGSI_TEXTURE_SHADOW2D: return {2, -1, 2, 2, PIPE_TEXTURE_2D};
    case TGSI_TEXTURE_SHADOWRECT: return {2, -1, 2, 2, PIPE_TEXTURE_RECT};
    case TGSI_TEXTURE_1D_ARRAY: return {1, 1, -1, 1, PIPE_TEXTURE_1D_ARRAY};
    case TGSI_TEXTURE_2D_ARRAY: return {2, 2, -1, 2, PIPE_TEXTURE_2D_ARRAY};
    case TGSI_TEXTURE_SHADOW1D_ARRAY: return {1, 1, 2, 1, PIPE_TEXTURE_1D_ARRAY};
    case TGSI_TEXTURE_SHADOW2D_ARRAY: return {2, 2, 3, 2, PIPE_TEXTURE_2D_ARRAY};
    case TGSI_TEXTURE_SHADOWCUBE: return {3, -1, 3, 2, PIPE_TEXTURE_CUBE};
    case TGSI_TEXTURE_CUBEARRAY: return {3, 3, -1, 2, PIPE_TEXTURE_CUBE_ARRAY};
    case TGSI_TEXTURE_SHADOWCUBEARRAY: return {3, 3, 4, 2, PIPE_TEXTURE_CUBE_ARRAY};
    default: return {};
  }
}

// Texel fetches: integer coordinates, and the level or sample index in w.
texture_layout fetch_layout(tgsi_texture_target target) {
  switch (target) {
    case TGSI_TEXTURE_BUFFER: return {1, -1, -1, 1, PIPE_BUFFER};
    case TGSI_TEXTURE_2D_MSAA: return {2, -1, -1, 2, PIPE_TEXTURE_2D};
    case TGSI_TEXTURE_2D_ARRAY_MSAA: return {2, 2, -1, 2, PIPE_TEXTURE_2D_ARRAY};
    default: {
      const texture_layout layout = sample_layout(target);
      return layout.shadow < 0 && target != TGSI_TEXTURE_CUBE && target != TGSI_TEXTURE_CUBEARRAY ? layout
                                                                                                  : texture_layout{};
    }
  }
}

bool is_multisample(tgsi_texture_target target) {
  return target == TGSI_TEXTURE_2D_MSAA || target == TGSI_TEXTURE_2D_ARRAY_MSAA;
}

pipe_texture_target pipe_target_of(tgsi_texture_target target) {
  if (target == TGSI_TEXTURE_BUFFER) return PIPE_BUFFER;
  if (is_multisample(target)) return fetch_layout(target).target;
  return sample_layout(target).target;
}

// How a texture instruction finds its level of detail.
enum class tex_modifier { none, projected, bias, explicit_lod, derivatives, lod_zero };

struct tex_request {
  tex_modifier modifier = tex_modifier::none;
  sample_op op = sample_op::sample;
  unsigned unit_src = 1;   // the operand that names the texture
  int sampler_src = -1;    // the operand that names the sampler, if another
  bool from_view = false;  // the target is that of the declared sampler view
  bool compare = false;    // of the sample instructions: the reference is x of source 3
};

struct tgsi_translator {
  tgsi_translator(jit_module_state& state, const tgsi_scan_result& info, const brelvm_shader_params& params,
                  brelvm_shader_outputs& outputs)
      : state(state),
        info(info),
        params(params),
        outputs(outputs),
        exec(*params.mask, false),
        length(exec.value().length()),
        registers(state, info, params, exec, outputs),
        streams(state, params.gs_iface, params.gs_vertex_streams, length, max_vertices(info)) {}

  static unsigned max_vertices(const tgsi_scan_result& info) {
    const unsigned declared = info.properties[TGSI_PROPERTY_GS_MAX_OUTPUT_VERTICES];
    return declared ? declared : default_max_vertices;
  }

  bool run(const tgsi_token* tokens);

  // What a break, a continue or a return leaves.
  enum class scope { none, loop, switch_body, function };

  // A block of instructions being translated: a function, a side of a conditional, a loop's body, a switch between
  // its bodies or a body after its labels. The nest is followed on a stack of these rather than the machine's, since
  // a program's author chooses how deep it goes; a block keeps its place in the deque while those inside it are
  // translated.
  struct open_block {
    enum class kind { function, call, then_side, else_side, loop, switch_labels, switch_case };
    kind of = kind::function;
    brelvm_exec_mask::if_scope if_scope;
    brelvm_exec_mask::loop_scope loop_scope;
    bool else_flat = false;
    // Of a switch: the lanes that have taken a case, and the instruction that ended the last body.
    jit_value selector, matched;
    jit_var taken;
    tgsi_opcode ended = TGSI_OPCODE_END;
    // Of a function: whether it runs in a loop of its own, and what it hides of its caller.
    bool returns_early = false;
    unsigned return_pc = 0, outer_nesting = 0;
    std::vector<scope> outer_scopes;
    // Of a function that returns from inside a loop or switch: the lanes that have returned.
    jit_var returned;
    jit_var* outer_returned = nullptr;
  };
  // What each block-opening instruction's block holds, found in one pass so that no block is searched again at
  // each level of a nest.
  struct block_marks {
    unsigned middle = 0, end = 0;  // of a conditional: its ELSE (or its end) and its ENDIF (or the program's end)
    bool continues = false;        // of a loop: whether a CONT of its own continues it
    std::vector<unsigned> cases;   // of a switch: its own CASE labels
  };
  void mark_blocks();

  void walk_program();
  // Translates the instruction at `pc` in the innermost block; gives the instruction that ends the block, with `pc`
  // at it, when it does. END, a return at the function's own level or the end of the list end it too.
  std::optional<tgsi_opcode> step(std::deque<open_block>& stack, unsigned& pc);
  void leave(std::deque<open_block>& stack, unsigned& pc, tgsi_opcode ended);
  void enter_if(std::deque<open_block>& stack, unsigned pc, const jit_value& condition);
  std::array<bool, 2> flat_sides(unsigned pc) const;
  void enter_loop(std::deque<open_block>& stack, unsigned pc);
  void enter_switch(std::deque<open_block>& stack, unsigned pc, const tgsi_inst_record& inst);
  void next_label(std::deque<open_block>& stack, unsigned& pc);
  void finish_switch(std::deque<open_block>& stack, unsigned& pc);
  // The innermost loop among the first `end` blocks, in the function being translated.
  static brelvm_exec_mask::loop_scope* loop_around(std::deque<open_block>& stack, size_t end);
  void enter_function(std::deque<open_block>& stack, unsigned& pc, open_block::kind kind, unsigned label);
  void translate(const tgsi_inst_record& inst);
  // Whether texture work or flow comes soon after `inst`, one of `instructions`, before the program ends: only then
  // does a kill pay for a test that skips the rest once no lane is left.
  bool work_follows(const tgsi_inst_record& inst) const;
  void store(const tgsi_inst_record& inst, unsigned index, const jit_vec4& values);
  void fail(const tgsi_inst_record& inst);

  jit_value fetch(const tgsi_inst_record& inst, unsigned source, unsigned channel) const {
    return fetch_src(inst.src[source], tgsi_opcode_source_type(inst.head.opcode, source), channel);
  }
  jit_value fetch_src(const tgsi_src_operand& source, tgsi_type type, unsigned channel) const;
  // The same as fetch, but one value for every lane where the operand is a constant or an immediate that no lane
  // indexes, so that a sampler given it as a level or bias takes one level for all lanes.
  jit_value shared_fetch(const tgsi_inst_record& inst, unsigned source, unsigned channel) const {
    const tgsi_src_register& reg = inst.src[source].reg;
    const bool shared = (reg.file == TGSI_FILE_CONST || reg.file == TGSI_FILE_IMM) && !reg.indirect &&
                        !inst.src[source].has_indirect_dimension();
    const jit_value value = fetch(inst, source, channel);
    return shared ? value.lane(0) : value;
  }
  jit_value mask_vec() const { return exec.active(); }

  // Buffers, shared memory and the constants seen as memory; an image or an unknown file has no range.
  struct memory_range {
    jit_value base, bytes;            // scalars
    unsigned row_bytes = word_bytes;  // the address is rounded down to a multiple of this
  };
  // A texture, image or buffer that an operand names: a unit known now, or one chosen at run time.
  struct resource_unit {
    unsigned unit = 0;
    jit_value offset;  // a scalar added to `unit`; exists only for an indexed operand

    jit_value value(jit_module_state& state) const { return offset.exists() ? offset + unit : state.u32(unit); }
  };
  template <class Operand>
  resource_unit unit_of(const Operand& operand) const;
  std::optional<memory_range> memory_of(tgsi_file file, const jit_value& unit) const;
  jit_vec4 load(const tgsi_inst_record& inst);
  void store_memory(const tgsi_inst_record& inst);
  jit_value atomic(const tgsi_inst_record& inst);
  jit_vec4 image_op(const tgsi_inst_record& inst, image_op op, const resource_unit& unit, unsigned coords_src);
  jit_vec4 resource_query(const tgsi_inst_record& inst);

  jit_vec4 texture(const tgsi_inst_record& inst, const tex_request& request);
  jit_vec4 texel_fetch(const tgsi_inst_record& inst, bool from_view);
  jit_vec4 size_query(const tgsi_inst_record& inst, bool from_view);
  tgsi_texture_target target_of(const tgsi_inst_record& inst, unsigned unit_src, bool from_view) const;
  jit_value texel_offset(const tgsi_inst_record& inst, unsigned axis) const;
  unsigned gather_component(const tgsi_inst_record& inst, const tex_request& request,
                            const texture_layout& layout) const;

  jit_module_state& state;
  const tgsi_scan_result& info;
  const brelvm_shader_params& params;
  brelvm_shader_outputs& outputs;
  brelvm_exec_mask exec;
  const unsigned length;
  tgsi_registers registers;
  brelvm_gs_streams streams;

  std::vector<tgsi_inst_record> instructions;
  std::array<tgsi_texture_target, PIPE_MAX_SHADER_SAMPLER_VIEWS> views{};
  std::vector<block_marks> marks;  // by instruction
  unsigned call_depth = 0;
  // The scopes that a break, a continue or a return leaves, innermost last, in the function being translated.
  std::vector<scope> scopes;
  // The lanes that have returned from the function being translated, where it returns from inside a loop or switch.
  // They stay off after each loop and switch that they leave, until the function ends.
  jit_var* returned = nullptr;
  unsigned nesting = 0;  // of conditionals, loops and switches in the function being translated

  bool failed = false;
};

// Actions. Each computes the channel `data.channel` of its results from `data.args`, or, where the opcode's channels
// differ, all of them.

jit_value alu(nir_op op, jit_list<jit_value> operands, unsigned bits = 32) {
  return brelvm_nir_emit_alu_op(op, operands, bits);
}
jit_value as_real(const jit_value& condition, const jit_value& like) {
  return brelvm_vec_select(condition, like.like(1.0), like.like(0.0));
}

void build_mov(tgsi_translator&, emit_data& d) { d.result[d.channel] = d.args[0]; }
void build_arl(tgsi_translator&, emit_data& d) { d.result[d.channel] = brelvm_vec_ifloor(d.args[0]); }
void build_arr(tgsi_translator&, emit_data& d) { d.result[d.channel] = brelvm_vec_iround(d.args[0]); }
void build_lrp(tgsi_translator&, emit_data& d) {
  const auto& [a, b, c, _, __] = d.args;
  d.result[d.channel] = a * b + (1.0 - a) * c;
}
void build_cmp(tgsi_translator&, emit_data& d) {
  d.result[d.channel] = brelvm_vec_select(brelvm_vec_compare(PIPE_FUNC_LESS, d.args[0], 0.0), d.args[1], d.args[2]);
}
void build_ucmp(tgsi_translator&, emit_data& d) {
  d.result[d.channel] = brelvm_vec_select(d.args[0].as_uint() != 0, d.args[1], d.args[2]);
}

// Set-on-compare: 1.0 or 0.0. Only SNE holds for a NaN.
template <pipe_compare_func Func>
void build_set(tgsi_translator&, emit_data& d) {
  const jit_value holds = Func == PIPE_FUNC_NOTEQUAL ? brelvm_vec_compare(Func, d.args[0], d.args[1])
                                                     : brelvm_vec_compare_ordered(Func, d.args[0], d.args[1]);
  d.result[d.channel] = as_real(holds, d.args[0]);
}

// Of two doubles the first where a >= b holds, NaNs included, else the second.
template <bool Max>
void build_dminmax(tgsi_translator&, emit_data& d) {
  const auto& a = d.args[0];
  const auto& b = d.args[1];
  const jit_value first = brelvm_vec_compare(PIPE_FUNC_GEQUAL, a, b);
  d.result[d.channel] = Max ? brelvm_vec_select(first, a, b) : brelvm_vec_select(first, b, a);
}
void build_dmad(tgsi_translator&, emit_data& d) { d.result[d.channel] = d.args[0] * d.args[1] + d.args[2]; }
// Unlike IDIV, a 64-bit division by zero gives all ones.
void build_i64div(tgsi_translator&, emit_data& d) {
  const jit_value quotient = alu(nir_op_idiv, {d.args[0], d.args[1]}, 64);
  d.result[d.channel] = brelvm_vec_select(d.args[1] == 0, quotient.like(-1), quotient);
}
// The count goes modulo the width.
template <nir_op Op>
void build_shift(tgsi_translator&, emit_data& d) {
  const unsigned width = d.args[0].width();
  d.result[d.channel] = alu(Op, {d.args[0], d.args[1].as_uint().to_width(width)}, width);
}

// Offsets go modulo 32. A field of 32 bits at offset 0 is the whole word; a field that reaches past the top ends
// there, and one of no bits is 0.
template <bool Signed>
void build_bfe(tgsi_translator&, emit_data& d) {
  const jit_value value = Signed ? d.args[0].as_int() : d.args[0].as_uint();
  const jit_value offset = d.args[1].as_uint() & 31, width = d.args[2].as_uint();
  const jit_value bits = width & 31;
  const jit_value inside = (value << ((32 - bits - offset) & 31)) >> ((32 - bits) & 31);
  const jit_value field = brelvm_vec_select(bits + offset < 32, inside, value >> offset);
  const jit_value whole = (width == 32) & (offset == 0);
  d.result[d.channel] = brelvm_vec_select(whole, value, brelvm_vec_select(bits == 0, value.like(0), field));
}
// A field of 32 bits replaces the word.
void build_bfi(tgsi_translator&, emit_data& d) {
  const jit_value base = d.args[0].as_uint(), insert = d.args[1].as_uint();
  const jit_value offset = d.args[2].as_uint() & 31, width = d.args[3].as_uint();
  const jit_value mask = ((base.like(1) << (width & 31)) - 1) << offset;
  d.result[d.channel] = brelvm_vec_select(width == 32, insert, (base & ~mask) | ((insert << offset) & mask));
}
void build_imsb(tgsi_translator&, emit_data& d) {
  const jit_value value = d.args[0].as_int();
  const jit_value positive = brelvm_vec_select(value < 0, ~value, value);
  d.result[d.channel] = 31 - brelvm_vec_ctlz(positive).as_int();
}

void build_ddx(tgsi_translator&, emit_data& d) { d.result[d.channel] = brelvm_ddx(d.args[0]); }
void build_ddy(tgsi_translator&, emit_data& d) { d.result[d.channel] = brelvm_ddy(d.args[0]); }

template <unsigned N>
void build_dot(tgsi_translator& t, emit_data& d) {
  jit_value sum;
  for (unsigned c = 0; c < N; ++c) {
    const jit_value product = t.fetch(d.inst, 0, c) * t.fetch(d.inst, 1, c);
    sum = c == 0 ? product : sum + product;
  }
  d.result[0] = sum;
}
void build_pk2h(tgsi_translator& t, emit_data& d) {
  d.result[0] = alu(nir_op_pack_half_2x16_split, {t.fetch(d.inst, 0, 0), t.fetch(d.inst, 0, 1)}).as_float();
}
void build_up2h(tgsi_translator&, emit_data& d) {
  const jit_value low = alu(nir_op_unpack_half_2x16_split_x, {d.args[0]});
  const jit_value high = alu(nir_op_unpack_half_2x16_split_y, {d.args[0]});
  d.result = {low, high, low, high};
}
void build_lit(tgsi_translator& t, emit_data& d) {
  const jit_value x = t.fetch(d.inst, 0, 0), y = t.fetch(d.inst, 0, 1), w = t.fetch(d.inst, 0, 3);
  constexpr double max_shininess = 128;
  const jit_value one = x.like(1.0), zero = x.like(0.0);
  const jit_value shininess = brelvm_vec_clamp(w, -max_shininess, max_shininess);
  const jit_value specular = brelvm_vec_pow(brelvm_vec_max(y, zero, BRELVM_NAN_OTHER), shininess);
  // Light that only grazes the surface (x of 0) gives no specular term, as a lit vertex program defines it.
  d.result = {one, brelvm_vec_max(x, zero, BRELVM_NAN_OTHER),
              brelvm_vec_select(brelvm_vec_compare(PIPE_FUNC_GREATER, x, 0.0), specular, zero), one};
}
void build_exp(tgsi_translator&, emit_data& d) {
  const jit_value x = d.args[0], floor = brelvm_vec_floor(x);
  d.result = {brelvm_vec_exp2(floor), x - floor, brelvm_vec_exp2(x), x.like(1.0)};
}
void build_log(tgsi_translator&, emit_data& d) {
  const jit_value x = brelvm_vec_abs(d.args[0]);
  const jit_value exponent = brelvm_vec_floor(brelvm_vec_log2_safe(x));
  d.result = {exponent, x / brelvm_vec_exp2(exponent), brelvm_vec_log2_safe(x), x.like(1.0)};
}
void build_dst(tgsi_translator& t, emit_data& d) {
  const jit_value y0 = t.fetch(d.inst, 0, 1), z0 = t.fetch(d.inst, 0, 2);
  const jit_value y1 = t.fetch(d.inst, 1, 1), w1 = t.fetch(d.inst, 1, 3);
  d.result = {y0.like(1.0), y0 * y1, z0, w1};
}

void build_kill(tgsi_translator& t, emit_data& d) { t.exec.kill(t.state.one(jit_bool), t.work_follows(d.inst)); }
// The lane dies if a channel that the swizzle selects is below zero; a NaN keeps it.
void build_kill_if(tgsi_translator& t, emit_data& d) {
  jit_value dies;
  unsigned fetched = 0;
  for (unsigned c = 0; c < channels; ++c) {
    const unsigned selected = tgsi_src_swizzle(d.inst.src[0].reg, c);
    if (fetched >> selected & 1) continue;
    fetched |= 1u << selected;
    dies |= brelvm_vec_compare_ordered(PIPE_FUNC_LESS, t.fetch(d.inst, 0, c), 0.0).to_mask();
  }
  t.exec.kill(dies, t.work_follows(d.inst));
}

// The first lane of a value known while generating code; none for a run-time or undefined one.
std::optional<uint64_t> known_lane(const jit_value& value) {
  if (!value.is_constant()) return {};
  LLVMValueRef lane = LLVMGetAggregateElement(value.as_uint().ir(), 0);
  if (!lane || !LLVMIsAConstantInt(lane)) return {};
  return LLVMConstIntGetZExtValue(lane);
}

// The stream is read as an immediate, whatever the operand's file.
unsigned stream_of(const tgsi_translator& t, const tgsi_inst_record& inst) {
  const jit_value stream =
      t.registers.read({.reg = {.file = TGSI_FILE_IMM, .index = inst.src[0].reg.index}}, inst.src[0].reg.swizzle_x);
  return known_lane(stream).value_or(0);
}
void build_emit(tgsi_translator& t, emit_data& d) {
  t.registers.gather_outputs();
  t.streams.emit_vertex(t.outputs, t.mask_vec(), stream_of(t, d.inst));
}
void build_endprim(tgsi_translator& t, emit_data& d) { t.streams.end_primitive(t.mask_vec(), stream_of(t, d.inst)); }

template <tex_modifier Modifier, sample_op Op = sample_op::sample, unsigned UnitSrc = 1>
void build_tex(tgsi_translator& t, emit_data& d) {
  d.result = t.texture(d.inst, {.modifier = Modifier, .op = Op, .unit_src = UnitSrc});
}
template <tex_modifier Modifier, bool Compare = false, sample_op Op = sample_op::sample>
void build_sample(tgsi_translator& t, emit_data& d) {
  d.result = t.texture(
      d.inst, {.modifier = Modifier, .op = Op, .unit_src = 1, .sampler_src = 2, .from_view = true, .compare = Compare});
}
template <bool FromView>
void build_fetch(tgsi_translator& t, emit_data& d) {
  d.result = t.texel_fetch(d.inst, FromView);
}
template <bool FromView>
void build_size_query(tgsi_translator& t, emit_data& d) {
  d.result = t.size_query(d.inst, FromView);
}

void build_load(tgsi_translator& t, emit_data& d) { d.result = t.load(d.inst); }
void build_store(tgsi_translator& t, emit_data& d) { t.store_memory(d.inst); }
void build_atomic(tgsi_translator& t, emit_data& d) { d.result[0] = t.atomic(d.inst); }
void build_resq(tgsi_translator& t, emit_data& d) { d.result = t.resource_query(d.inst); }
// Each invocation of a work group runs on this thread, so only other threads need the fence.
void build_membar(tgsi_translator& t, emit_data&) {
  LLVMBuildFence(t.state.builder(), LLVMAtomicOrderingSequentiallyConsistent, false, "");
}
void build_barrier(tgsi_translator& t, emit_data&) {
  if (t.params.coroutine) t.params.coroutine->suspend();
}

// The opcodes that take a build of their own: those without a NIR operation in the opcode list, and those whose
// channels, NaNs, shift counts or zero divisors differ from the operation's. Any other opcode with one is that
// operation.
constexpr struct {
  tgsi_opcode opcode;
  build_fn build;
} builds[] = {
    {TGSI_OPCODE_MOV, build_mov},
    {TGSI_OPCODE_UARL, build_mov},
    {TGSI_OPCODE_ARL, build_arl},
    {TGSI_OPCODE_ARR, build_arr},
    {TGSI_OPCODE_LRP, build_lrp},
    {TGSI_OPCODE_CMP, build_cmp},
    {TGSI_OPCODE_UCMP, build_ucmp},
    {TGSI_OPCODE_DDX, build_ddx},
    {TGSI_OPCODE_DDY, build_ddy},
    {TGSI_OPCODE_DP2, build_dot<2>},
    {TGSI_OPCODE_DP3, build_dot<3>},
    {TGSI_OPCODE_DP4, build_dot<4>},
    {TGSI_OPCODE_PK2H, build_pk2h},
    {TGSI_OPCODE_UP2H, build_up2h},
    {TGSI_OPCODE_LIT, build_lit},
    {TGSI_OPCODE_EXP, build_exp},
    {TGSI_OPCODE_LOG, build_log},
    {TGSI_OPCODE_DST, build_dst},
    {TGSI_OPCODE_SLT, build_set<PIPE_FUNC_LESS>},
    {TGSI_OPCODE_SGE, build_set<PIPE_FUNC_GEQUAL>},
    {TGSI_OPCODE_SGT, build_set<PIPE_FUNC_GREATER>},
    {TGSI_OPCODE_SLE, build_set<PIPE_FUNC_LEQUAL>},
    {TGSI_OPCODE_SEQ, build_set<PIPE_FUNC_EQUAL>},
    {TGSI_OPCODE_SNE, build_set<PIPE_FUNC_NOTEQUAL>},
    {TGSI_OPCODE_SHL, build_shift<nir_op_ishl>},
    {TGSI_OPCODE_ISHR, build_shift<nir_op_ishr>},
    {TGSI_OPCODE_USHR, build_shift<nir_op_ushr>},
    {TGSI_OPCODE_IBFE, build_bfe<true>},
    {TGSI_OPCODE_UBFE, build_bfe<false>},
    {TGSI_OPCODE_BFI, build_bfi},
    {TGSI_OPCODE_IMSB, build_imsb},
    {TGSI_OPCODE_U64SHL, build_shift<nir_op_ishl>},
    {TGSI_OPCODE_I64SHR, build_shift<nir_op_ishr>},
    {TGSI_OPCODE_U64SHR, build_shift<nir_op_ushr>},
    {TGSI_OPCODE_I64DIV, build_i64div},
    {TGSI_OPCODE_DMAD, build_dmad},
    {TGSI_OPCODE_DMAX, build_dminmax<true>},
    {TGSI_OPCODE_DMIN, build_dminmax<false>},
    {TGSI_OPCODE_KILL, build_kill},
    {TGSI_OPCODE_KILL_IF, build_kill_if},
    {TGSI_OPCODE_EMIT, build_emit},
    {TGSI_OPCODE_ENDPRIM, build_endprim},
    {TGSI_OPCODE_TEX, build_tex<tex_modifier::none>},
    {TGSI_OPCODE_TXP, build_tex<tex_modifier::projected>},
    {TGSI_OPCODE_TXB, build_tex<tex_modifier::bias>},
    {TGSI_OPCODE_TXL, build_tex<tex_modifier::explicit_lod>},
    {TGSI_OPCODE_TEX_LZ, build_tex<tex_modifier::lod_zero>},
    {TGSI_OPCODE_TXD, build_tex<tex_modifier::derivatives, sample_op::sample, 3>},
    {TGSI_OPCODE_TEX2, build_tex<tex_modifier::none, sample_op::sample, 2>},
    {TGSI_OPCODE_TXB2, build_tex<tex_modifier::bias, sample_op::sample, 2>},
    {TGSI_OPCODE_TXL2, build_tex<tex_modifier::explicit_lod, sample_op::sample, 2>},
    {TGSI_OPCODE_TG4, build_tex<tex_modifier::none, sample_op::gather, 2>},
    {TGSI_OPCODE_LODQ, build_tex<tex_modifier::none, sample_op::lod_query>},
    {TGSI_OPCODE_TXF, build_fetch<false>},
    {TGSI_OPCODE_TXF_LZ, build_fetch<false>},
    {TGSI_OPCODE_SAMPLE_I, build_fetch<true>},
    {TGSI_OPCODE_SAMPLE_I_MS, build_fetch<true>},
    {TGSI_OPCODE_SAMPLE, build_sample<tex_modifier::none>},
    {TGSI_OPCODE_SAMPLE_B, build_sample<tex_modifier::bias>},
    {TGSI_OPCODE_SAMPLE_C, build_sample<tex_modifier::none, true>},
    {TGSI_OPCODE_SAMPLE_C_LZ, build_sample<tex_modifier::lod_zero, true>},
    {TGSI_OPCODE_SAMPLE_D, build_sample<tex_modifier::derivatives>},
    {TGSI_OPCODE_SAMPLE_L, build_sample<tex_modifier::explicit_lod>},
    {TGSI_OPCODE_GATHER4, build_sample<tex_modifier::none, false, sample_op::gather>},
    {TGSI_OPCODE_LOD, build_sample<tex_modifier::none, false, sample_op::lod_query>},
    {TGSI_OPCODE_TXQ, build_size_query<false>},
    {TGSI_OPCODE_SVIEWINFO, build_size_query<true>},
    {TGSI_OPCODE_LOAD, build_load},
    {TGSI_OPCODE_STORE, build_store},
    {TGSI_OPCODE_RESQ, build_resq},
    {TGSI_OPCODE_MEMBAR, build_membar},
    {TGSI_OPCODE_BARRIER, build_barrier},
    {TGSI_OPCODE_ATOMUADD, build_atomic},
    {TGSI_OPCODE_ATOMXCHG, build_atomic},
    {TGSI_OPCODE_ATOMCAS, build_atomic},
    {TGSI_OPCODE_ATOMAND, build_atomic},
    {TGSI_OPCODE_ATOMOR, build_atomic},
    {TGSI_OPCODE_ATOMXOR, build_atomic},
    {TGSI_OPCODE_ATOMUMIN, build_atomic},
    {TGSI_OPCODE_ATOMUMAX, build_atomic},
    {TGSI_OPCODE_ATOMIMIN, build_atomic},
    {TGSI_OPCODE_ATOMIMAX, build_atomic},
};

constexpr tgsi_opcode flow_opcodes[] = {
    TGSI_OPCODE_IF,      TGSI_OPCODE_UIF,       TGSI_OPCODE_ELSE, TGSI_OPCODE_ENDIF,  TGSI_OPCODE_BGNLOOP,
    TGSI_OPCODE_ENDLOOP, TGSI_OPCODE_BRK,       TGSI_OPCODE_CONT, TGSI_OPCODE_CAL,    TGSI_OPCODE_RET,
    TGSI_OPCODE_BGNSUB,  TGSI_OPCODE_ENDSUB,    TGSI_OPCODE_END,  TGSI_OPCODE_SWITCH, TGSI_OPCODE_CASE,
    TGSI_OPCODE_DEFAULT, TGSI_OPCODE_ENDSWITCH,
};

// NIR operations that the code generator has no emission of its own for, since the NIR passes expand them; their
// opcodes have no translation here, so that the route through NIR takes such shaders.
constexpr nir_op expanded_ops[] = {nir_op_ldexp};

constexpr std::array<tgsi_action, TGSI_OPCODE_COUNT> actions = [] {
  std::array<tgsi_action, TGSI_OPCODE_COUNT> table{};
  for (unsigned opcode = 0; opcode < TGSI_OPCODE_COUNT; ++opcode) {
    const nir_op op = tgsi_opcode_nir_op(tgsi_opcode(opcode));
    if (std::ranges::find(expanded_ops, op) == std::end(expanded_ops)) table[opcode].op = op;
  }
  for (const auto& row : builds) table[row.opcode].build = row.build;
  for (tgsi_opcode flow : flow_opcodes) table[flow].is_flow = true;
  return table;
}();

const tgsi_action* action_of(tgsi_opcode opcode) {
  return opcode < actions.size() && actions[opcode].exists() ? &actions[opcode] : nullptr;
}

bool tgsi_translator::run(const tgsi_token* tokens) {
  tgsi_token_reader reader(tokens);
  while (reader.next()) {
    if (const auto* declaration = std::get_if<tgsi_decl_record>(&reader.current)) {
      registers.declare(*declaration);
      if (declaration->head.file == TGSI_FILE_SVIEW)
        for (unsigned view = declaration->range.first; view <= declaration->range.last && view < views.size(); ++view)
          views[view] = declaration->sampler_view.target;
    } else if (const auto* immediate = std::get_if<tgsi_imm_record>(&reader.current)) {
      registers.immediate(*immediate);
    } else if (const auto* instruction = std::get_if<tgsi_inst_record>(&reader.current)) {
      instructions.push_back(*instruction);
    }
  }
  if (reader.failed()) {
    state.fail("malformed TGSI tokens");
    return false;
  }
  registers.begin();
  mark_blocks();
  walk_program();
  if (params.gs_iface)
    streams.finish(params.mask->value());
  else
    registers.gather_outputs();
  return !failed;
}

void tgsi_translator::mark_blocks() {
  marks.assign(instructions.size(), {});
  std::vector<unsigned> ifs, loops, switches;
  for (unsigned pc = 0; pc < instructions.size(); ++pc) {
    switch (instructions[pc].head.opcode) {
      case TGSI_OPCODE_IF:
      case TGSI_OPCODE_UIF:
        marks[pc].middle = marks[pc].end = unsigned(instructions.size());
        ifs.push_back(pc);
        break;
      case TGSI_OPCODE_ELSE:
        if (!ifs.empty() && marks[ifs.back()].middle == instructions.size()) marks[ifs.back()].middle = pc;
        break;
      case TGSI_OPCODE_ENDIF:
        if (ifs.empty()) break;
        if (marks[ifs.back()].middle == instructions.size()) marks[ifs.back()].middle = pc;
        marks[ifs.back()].end = pc;
        ifs.pop_back();
        break;
      case TGSI_OPCODE_BGNLOOP: loops.push_back(pc); break;
      case TGSI_OPCODE_CONT:
        if (!loops.empty()) marks[loops.back()].continues = true;
        break;
      case TGSI_OPCODE_ENDLOOP:
        if (!loops.empty()) loops.pop_back();
        break;
      case TGSI_OPCODE_SWITCH: switches.push_back(pc); break;
      case TGSI_OPCODE_CASE:
        if (!switches.empty()) marks[switches.back()].cases.push_back(pc);
        break;
      case TGSI_OPCODE_ENDSWITCH:
        if (!switches.empty()) switches.pop_back();
        break;
      default: break;
    }
  }
}

using block_kind = tgsi_translator::open_block::kind;

// The instructions that end a block of each kind.
std::span<const tgsi_opcode> stops_of(block_kind kind) {
  static constexpr tgsi_opcode call[] = {TGSI_OPCODE_ENDSUB}, then_side[] = {TGSI_OPCODE_ELSE, TGSI_OPCODE_ENDIF},
                               else_side[] = {TGSI_OPCODE_ENDIF}, loop[] = {TGSI_OPCODE_ENDLOOP},
                               switch_case[] = {TGSI_OPCODE_CASE, TGSI_OPCODE_DEFAULT, TGSI_OPCODE_ENDSWITCH};
  switch (kind) {
    case block_kind::call: return call;
    case block_kind::then_side: return then_side;
    case block_kind::else_side: return else_side;
    case block_kind::loop: return loop;
    case block_kind::switch_case: return switch_case;
    case block_kind::function:
    case block_kind::switch_labels: break;
  }
  return {};
}

void tgsi_translator::walk_program() {
  std::deque<open_block> stack;
  unsigned pc = 0;
  enter_function(stack, pc, block_kind::function, 0);
  while (!stack.empty()) {
    if (stack.back().of == block_kind::switch_labels) {
      next_label(stack, pc);
    } else if (const std::optional<tgsi_opcode> ended = step(stack, pc)) {
      leave(stack, pc, *ended);
    }
  }
}

std::optional<tgsi_opcode> tgsi_translator::step(std::deque<open_block>& stack, unsigned& pc) {
  if (pc >= instructions.size() || failed) return TGSI_OPCODE_END;
  const tgsi_inst_record& inst = instructions[pc];
  const tgsi_opcode opcode = inst.head.opcode;
  const std::span<const tgsi_opcode> stops = stops_of(stack.back().of);
  if (std::ranges::find(stops, opcode) != stops.end()) return opcode;
  ++pc;
  const scope innermost = scopes.empty() ? scope::none : scopes.back();
  switch (opcode) {
    case TGSI_OPCODE_IF: enter_if(stack, pc, brelvm_vec_compare(PIPE_FUNC_NOTEQUAL, fetch(inst, 0, 0), 0.0)); break;
    case TGSI_OPCODE_UIF: enter_if(stack, pc, fetch(inst, 0, 0).as_uint() != 0); break;
    case TGSI_OPCODE_BGNLOOP: enter_loop(stack, pc); break;
    case TGSI_OPCODE_SWITCH: enter_switch(stack, pc, inst); break;
    case TGSI_OPCODE_BRK:
      if (innermost != scope::loop && innermost != scope::switch_body) return fail(inst), opcode;
      exec.emit_break();
      break;
    case TGSI_OPCODE_CONT:
      if (innermost == scope::loop) {
        exec.emit_continue();
        break;
      }
      // Inside a switch the lanes leave it, and wait for the next turn of the loop around it.
      if (brelvm_exec_mask::loop_scope* loop = loop_around(stack, stack.size());
          innermost == scope::switch_body && loop && loop->waiting.exists()) {
        exec.continue_outer(*loop);
        break;
      }
      return fail(inst), opcode;
    // A subroutine is translated anew at each call, with the scopes of its caller closed to it.
    case TGSI_OPCODE_CAL:
      if (call_depth < max_call_depth) enter_function(stack, pc, block_kind::call, inst.label.label);
      break;
    case TGSI_OPCODE_BGNSUB: break;
    // A return inside a conditional leaves the function's loop; one inside a loop or switch leaves that too.
    case TGSI_OPCODE_RET:
      if (nesting == 0) return --pc, opcode;
      if (innermost == scope::none) return fail(inst), opcode;
      if (innermost != scope::function) {
        if (!returned) return fail(inst), opcode;
        returned->store(returned->load() | exec.value());
      }
      exec.emit_break();
      break;
    case TGSI_OPCODE_END: return --pc, opcode;
    case TGSI_OPCODE_ELSE:
    case TGSI_OPCODE_ENDIF:
    case TGSI_OPCODE_ENDLOOP:
    case TGSI_OPCODE_CASE:
    case TGSI_OPCODE_DEFAULT:
    case TGSI_OPCODE_ENDSWITCH:
    case TGSI_OPCODE_ENDSUB: fail(inst); break;
    default: translate(inst); break;
  }
  return std::nullopt;
}

// Ends the innermost block at `ended`; a then side goes on as its else side, in the same scope.
void tgsi_translator::leave(std::deque<open_block>& stack, unsigned& pc, tgsi_opcode ended) {
  open_block& block = stack.back();
  switch (block.of) {
    case block_kind::then_side:
      exec.begin_else(block.if_scope, block.else_flat);
      if (ended == TGSI_OPCODE_ELSE) {
        ++pc;
        block.of = block_kind::else_side;
        return;
      }
      [[fallthrough]];
    case block_kind::else_side:
      exec.end_if(block.if_scope);
      --nesting;
      if (ended == TGSI_OPCODE_ENDIF) ++pc;
      break;
    case block_kind::loop:
      exec.end_loop(block.loop_scope);
      if (returned) exec.drop(returned->load());
      scopes.pop_back();
      --nesting;
      if (ended == TGSI_OPCODE_ENDLOOP) ++pc;
      break;
    case block_kind::switch_case: {
      exec.begin_else(block.if_scope, true);
      exec.end_if(block.if_scope);
      stack.pop_back();
      stack.back().ended = ended;
      if (ended == TGSI_OPCODE_END) finish_switch(stack, pc);
      return;
    }
    case block_kind::function:
    case block_kind::call:
      if (block.returns_early) {
        exec.emit_break();
        exec.end_loop(block.loop_scope);
      }
      nesting = block.outer_nesting;
      scopes = std::move(block.outer_scopes);
      returned = block.outer_returned;
      if (block.of == block_kind::call) {
        --call_depth;
        pc = block.return_pc;
      }
      break;
    case block_kind::switch_labels: return;
  }
  stack.pop_back();
}

// Conditionals take the innermost scope of the loop, switch or function around them.
void tgsi_translator::enter_if(std::deque<open_block>& stack, unsigned pc, const jit_value& condition) {
  const auto [then_flat, else_flat] = flat_sides(pc);
  ++nesting;
  open_block& block = stack.emplace_back();
  block.of = block_kind::then_side;
  block.else_flat = else_flat;
  exec.begin_if(block.if_scope, condition, then_flat);
}

// Whether each side of the conditional whose then side starts at `pc` is so short that testing for an empty mask
// would not pay: a few instructions of arithmetic, without flow, texture or memory.
std::array<bool, 2> tgsi_translator::flat_sides(unsigned pc) const {
  const block_marks& conditional = marks[pc - 1];
  const auto flat = [&](unsigned begin, unsigned end) {
    if (end < begin || end - begin > max_flat_instructions) return false;
    return std::all_of(instructions.begin() + begin, instructions.begin() + end, [](const tgsi_inst_record& inst) {
      const tgsi_opcode opcode = inst.head.opcode;
      const tgsi_opcode_info* info = tgsi_opcode_info_get(opcode);
      return info && !info->is_texture && !info->is_store && !actions[opcode].is_flow &&
             info->output_mode != tgsi_output_mode::other && info->output_mode != tgsi_output_mode::none;
    });
  };
  const bool has_else = conditional.middle < conditional.end;
  return {flat(pc, conditional.middle), !has_else || flat(conditional.middle + 1, conditional.end)};
}

void tgsi_translator::enter_loop(std::deque<open_block>& stack, unsigned pc) {
  ++nesting;
  scopes.push_back(scope::loop);
  open_block& block = stack.emplace_back();
  block.of = block_kind::loop;
  exec.begin_loop(block.loop_scope, true, marks[pc - 1].continues);
}

// A switch is a loop that runs once. A lane takes the code after each case that matches, and all code after that
// until it breaks; the default is taken by the lanes that match no case of the switch.
void tgsi_translator::enter_switch(std::deque<open_block>& stack, unsigned pc, const tgsi_inst_record& inst) {
  open_block& block = stack.emplace_back();
  block.of = block_kind::switch_labels;
  block.selector = fetch(inst, 0, 0).as_uint();
  block.matched = block.selector != block.selector;
  for (unsigned label : marks[pc - 1].cases)
    block.matched = block.matched | (block.selector == fetch(instructions[label], 0, 0).as_uint());
  block.taken = jit_var(state.zero(jit_i32.lanes(length)), "sw_mask");
  ++nesting;
  scopes.push_back(scope::switch_body);
  exec.begin_loop(block.loop_scope, true, false);
}

// Takes the labels at `pc` into the lanes of the switch, or opens the body after them.
void tgsi_translator::next_label(std::deque<open_block>& stack, unsigned& pc) {
  open_block& block = stack.back();
  if (failed || pc >= instructions.size()) return finish_switch(stack, pc);
  const tgsi_inst_record& label = instructions[pc];
  block.ended = label.head.opcode;
  if (block.ended == TGSI_OPCODE_ENDSWITCH) return finish_switch(stack, pc);
  if (block.ended == TGSI_OPCODE_CASE || block.ended == TGSI_OPCODE_DEFAULT) {
    const jit_value chosen =
        block.ended == TGSI_OPCODE_CASE ? block.selector == fetch(label, 0, 0).as_uint() : ~block.matched;
    block.taken.store(block.taken.load() | chosen.to_mask());
    ++pc;
    return;
  }
  open_block& body = stack.emplace_back();
  body.of = block_kind::switch_case;
  exec.begin_if(body.if_scope, block.taken.load() != 0, false);
}

brelvm_exec_mask::loop_scope* tgsi_translator::loop_around(std::deque<open_block>& stack, size_t end) {
  for (size_t i = end; i-- > 0;) {
    if (stack[i].of == block_kind::loop) return &stack[i].loop_scope;
    if (stack[i].of == block_kind::function || stack[i].of == block_kind::call) break;
  }
  return nullptr;
}

void tgsi_translator::finish_switch(std::deque<open_block>& stack, unsigned& pc) {
  open_block& block = stack.back();
  exec.emit_break();
  exec.end_loop(block.loop_scope);
  if (returned) exec.drop(returned->load());
  if (brelvm_exec_mask::loop_scope* loop = loop_around(stack, stack.size() - 1); loop && loop->waiting.exists())
    exec.drop(loop->waiting.load());
  scopes.pop_back();
  --nesting;
  if (block.ended == TGSI_OPCODE_ENDSWITCH) ++pc;
  stack.pop_back();
}

// A function that may return from inside a conditional runs in a loop of its own, which the return leaves. A call
// goes on at `label` and comes back to `pc`.
void tgsi_translator::enter_function(std::deque<open_block>& stack, unsigned& pc, open_block::kind kind,
                                     unsigned label) {
  open_block& block = stack.emplace_back();
  block.of = kind;
  if (kind == block_kind::call) {
    ++call_depth;
    block.return_pc = std::exchange(pc, label);
  }
  const std::span<const tgsi_opcode> stops = stops_of(kind);
  // The open blocks, innermost last: whether each is a loop or switch.
  std::vector<bool> open;
  bool returns_from_loop = false;
  for (unsigned at = pc; at < instructions.size(); ++at) {
    const tgsi_opcode opcode = instructions[at].head.opcode;
    if (opcode == TGSI_OPCODE_END || (open.empty() && std::ranges::find(stops, opcode) != stops.end())) break;
    if (opcode == TGSI_OPCODE_IF || opcode == TGSI_OPCODE_UIF || opcode == TGSI_OPCODE_BGNLOOP ||
        opcode == TGSI_OPCODE_SWITCH)
      open.push_back(opcode == TGSI_OPCODE_BGNLOOP || opcode == TGSI_OPCODE_SWITCH);
    if (!open.empty() &&
        (opcode == TGSI_OPCODE_ENDIF || opcode == TGSI_OPCODE_ENDLOOP || opcode == TGSI_OPCODE_ENDSWITCH))
      open.pop_back();
    if (opcode == TGSI_OPCODE_RET && !open.empty()) {
      block.returns_early = true;
      returns_from_loop |= std::ranges::find(open, true) != open.end();
    }
  }
  block.outer_nesting = std::exchange(nesting, 0);
  block.outer_scopes = std::exchange(scopes, {});
  block.outer_returned = std::exchange(returned, nullptr);
  if (block.returns_early) {
    ++nesting;
    scopes.push_back(scope::function);
    exec.begin_loop(block.loop_scope, true, false);
  }
  if (returns_from_loop) {
    block.returned = jit_var(exec.value().like(0), "returned");
    returned = &block.returned;
  }
}

bool tgsi_translator::work_follows(const tgsi_inst_record& inst) const {
  const size_t at = size_t(&inst - instructions.data());
  const size_t end = std::min(instructions.size(), at + kill_lookahead);
  for (const tgsi_inst_record& next : std::span(instructions).subspan(at, end - at)) {
    const tgsi_opcode opcode = next.head.opcode;
    if (opcode == TGSI_OPCODE_END) return false;
    const tgsi_opcode_info* info = tgsi_opcode_info_get(opcode);
    const bool samples = (info && info->is_texture) || tgsi_opcode_is_sample(opcode);
    if (samples || std::ranges::find(costly_opcodes, opcode) != std::end(costly_opcodes)) return true;
  }
  return false;
}

void tgsi_translator::fail(const tgsi_inst_record& inst) {
  if (failed) return;
  failed = true;
  char message[96];
  std::snprintf(message, sizeof message, "warning: failed to translate tgsi opcode %s to LLVM\n",
                tgsi_opcode_name(inst.head.opcode));
  debug_printf("%s", message);
  state.fail(message);
}

jit_value tgsi_translator::fetch_src(const tgsi_src_operand& source, tgsi_type type, unsigned channel) const {
  const brelvm_vec_type vector = type_of(type, length);
  jit_value value = registers.read(source, tgsi_src_swizzle(source.reg, channel));
  if (tgsi_type_is_64bit(type)) {
    const jit_value high = registers.read(source, tgsi_src_swizzle(source.reg, std::min(channel + 1, channels - 1)));
    value = brelvm_join_halves(value, high);
  }
  value = value.as(vector);
  if (is_float(type)) {
    if (source.reg.absolute) value = brelvm_vec_abs(value);
    if (source.reg.negate) value = -value;
  } else if (source.reg.negate) {
    value = -value;
  }
  return value;
}

void tgsi_translator::translate(const tgsi_inst_record& inst) {
  const tgsi_opcode opcode = inst.head.opcode;
  const tgsi_action* action = action_of(opcode);
  const tgsi_opcode_info* info = tgsi_opcode_info_get(opcode);
  const bool needs_gs = opcode == TGSI_OPCODE_EMIT || opcode == TGSI_OPCODE_ENDPRIM;
  if (!action || !info || (needs_gs && !params.gs_iface)) return fail(inst);

  emit_data data{.inst = inst};
  const auto compute = [&](unsigned channel, unsigned src_channel) {
    data.channel = channel;
    data.arg_count = inst.head.src_count;
    for (unsigned i = 0; i < data.arg_count; ++i) data.args[i] = fetch(inst, i, src_channel);
    if (action->build) return action->build(*this, data);
    const unsigned bits = tgsi_type_is_64bit(info->result_type) ? 64 : 32;
    data.result[channel] = alu(action->op, std::span(data.args.data(), data.arg_count), bits);
    // An operation that the code generator cannot build leaves the shader untranslated.
    if (!data.result[channel].exists()) fail(inst);
  };

  const unsigned write_mask = inst.head.dst_count ? inst.dst[0].reg.write_mask : 0;
  const bool wide_result = tgsi_type_is_64bit(info->result_type);
  const bool wide_source = inst.head.src_count && tgsi_type_is_64bit(tgsi_opcode_source_type(opcode, 0));
  switch (info->output_mode) {
    case tgsi_output_mode::per_channel:
      for (unsigned c = 0; c < channels; ++c) {
        if (!(write_mask >> c & 1) || (wide_result && c % 2)) continue;
        // A pair of channels takes the place of one channel of the other width.
        const unsigned source = wide_result == wide_source ? c : wide_result ? c / 2 : c % 2 * 2;
        compute(c, source);
      }
      break;
    case tgsi_output_mode::replicated:
      compute(0, 0);
      for (unsigned c = 1; c < channels; ++c) data.result[c] = data.result[0];
      break;
    case tgsi_output_mode::channel_specific: compute(0, 0); break;
    default:
      data.arg_count = 0;
      if (action->build) action->build(*this, data);
      break;
  }
  if (failed || opcode == TGSI_OPCODE_STORE) return;
  for (unsigned d = 0; d < inst.head.dst_count; ++d) store(inst, d, d == 0 ? data.result : data.result2);
}

void tgsi_translator::store(const tgsi_inst_record& inst, unsigned index, const jit_vec4& values) {
  const tgsi_dst_operand& destination = inst.dst[index];
  const bool wide = tgsi_type_is_64bit(tgsi_opcode_result_type(inst.head.opcode));
  for (unsigned c = 0; c < channels; ++c) {
    if (!(destination.reg.write_mask >> c & 1) || !values[c].exists() || (wide && c % 2)) continue;
    jit_value value = values[c].broadcast(length);
    if (wide) {
      // Both words of the value are written, whether its register is indexed or not.
      const jit_value bits = value.as_uint();
      registers.write(destination, c, bits.to_width(32));
      if (c + 1 < channels) registers.write(destination, c + 1, (bits >> 32).to_width(32));
      continue;
    }
    if (inst.head.saturate) value = brelvm_vec_saturate(value.as_float());
    registers.write(destination, c, value);
  }
}

tgsi_texture_target tgsi_translator::target_of(const tgsi_inst_record& inst, unsigned unit_src, bool from_view) const {
  if (!from_view) return inst.head.has_texture ? inst.texture.target : TGSI_TEXTURE_UNKNOWN;
  const int unit = inst.src[unit_src].reg.index;
  return unit >= 0 && unsigned(unit) < views.size() ? views[unit] : TGSI_TEXTURE_UNKNOWN;
}

jit_value tgsi_translator::texel_offset(const tgsi_inst_record& inst, unsigned axis) const {
  const tgsi_texture_offset& offset = inst.texture_offsets[0];
  const unsigned swizzles[] = {offset.swizzle_x, offset.swizzle_y, offset.swizzle_z};
  return registers.read({.reg = {.file = offset.file, .index = offset.index}}, swizzles[axis]).as_int();
}

jit_vec4 tgsi_translator::texture(const tgsi_inst_record& inst, const tex_request& request) {
  const jit_value zero = state.zero(registers.float_type());
  const jit_vec4 zeros = {zero, zero, zero, zero};
  if (!params.sampler) {
    debug_printf("warning: found texture instruction but no sampler generator supplied\n");
    return zeros;
  }
  const tgsi_texture_target target = target_of(inst, request.unit_src, request.from_view);
  const texture_layout layout = sample_layout(target);
  if (layout.coords == 0) return zeros;

  const resource_unit unit = unit_of(inst.src[request.unit_src]);
  brelvm_sample_params sample{
      .length = length,
      .key = {.op = request.op},
      .resources = params.resources,
      .texture_index = unit.unit,
      .sampler_index = request.sampler_src < 0 ? unit.unit : unsigned(inst.src[request.sampler_src].reg.index),
      .texture_index_offset = unit.offset};
  const auto coordinate = [&](int channel) {
    return channel == 4 ? fetch(inst, 1, 0) : fetch(inst, 0, unsigned(channel));
  };
  jit_value scale;
  if (request.modifier == tex_modifier::projected) scale = 1.0 / fetch(inst, 0, 3);
  const auto projected = [&](const jit_value& value) { return scale.exists() ? value * scale : value; };
  for (unsigned c = 0; c < layout.coords; ++c) sample.coords[c] = projected(coordinate(c));
  if (layout.layer >= 0) sample.coords[layout.layer == 3 ? 3 : 2] = projected(coordinate(layout.layer));
  // The sample instructions take their reference from x of source 3, whatever the target.
  if (request.compare) {
    sample.key.shadow = true;
    sample.depth_reference = fetch(inst, 3, 0);
  } else if (layout.shadow >= 0 && !request.from_view) {
    sample.key.shadow = true;
    sample.depth_reference = projected(coordinate(layout.shadow));
  }

  switch (request.modifier) {
    case tex_modifier::bias:
    case tex_modifier::explicit_lod:
      sample.key.lod = request.modifier == tex_modifier::bias ? lod_control::bias : lod_control::explicit_lod;
      if (request.from_view) sample.lod = shared_fetch(inst, 3, 0);
      // Where a shadow cube array's reference takes x of the second operand, the level or bias follows it in y.
      else if (request.unit_src == 2 || target == TGSI_TEXTURE_SHADOWCUBE || target == TGSI_TEXTURE_CUBEARRAY)
        sample.lod = shared_fetch(inst, 1, target == TGSI_TEXTURE_SHADOWCUBEARRAY ? 1 : 0);
      else
        sample.lod = shared_fetch(inst, 0, 3);
      break;
    case tex_modifier::lod_zero:
      sample.key.lod = lod_control::explicit_lod;
      sample.lod = zero;
      break;
    case tex_modifier::derivatives: {
      sample.key.lod = lod_control::derivatives;
      const unsigned first = request.from_view ? 3 : 1;
      for (unsigned c = 0; c < layout.coords && c < sample.derivs.ddx.size(); ++c) {
        sample.derivs.ddx[c] = fetch(inst, first, c);
        sample.derivs.ddy[c] = fetch(inst, first + 1, c);
      }
      break;
    }
    default: break;
  }
  // Outside fragment shaders the lanes form no quads: an implicit level of detail is that of the base level, to which
  // a bias is added.
  if (info.processor != VORL_SHADER_FRAGMENT && request.op == sample_op::sample) {
    if (sample.key.lod == lod_control::implicit) sample.lod = zero;
    if (sample.key.lod == lod_control::implicit || sample.key.lod == lod_control::bias)
      sample.key.lod = lod_control::explicit_lod;
  }
  if (request.op == sample_op::gather) sample.key.gather_component = gather_component(inst, request, layout);
  if (inst.offset_count() == 1) {
    sample.key.offsets = true;
    for (unsigned axis = 0; axis < layout.offsets; ++axis) sample.offsets[axis] = texel_offset(inst, axis);
  }

  jit_vec4 texels = params.sampler->emit_tex_sample(state, sample).color;
  // A view's swizzle reorders the results, the four texels of a gather as much as the channels of a sample.
  if (request.from_view) {
    const jit_vec4 sampled = texels;
    for (unsigned c = 0; c < channels; ++c) texels[c] = sampled[tgsi_src_swizzle(inst.src[request.unit_src].reg, c)];
  }
  return texels;
}

// TG4 names the component in x of its second operand, a constant, and may repeat it in the sampler's swizzle; a
// shadow TG4, whose second operand holds the reference, only in the swizzle. GATHER4 names none: it gathers the first
// component, and its view's swizzle orders the four texels instead.
unsigned tgsi_translator::gather_component(const tgsi_inst_record& inst, const tex_request& request,
                                           const texture_layout& layout) const {
  if (request.from_view) return 0;
  const unsigned in_swizzle = inst.src[request.unit_src].reg.swizzle_x;
  if (request.unit_src != 2 || layout.shadow >= 0) return in_swizzle;
  const std::optional<uint64_t> component = known_lane(fetch(inst, 1, 0));
  return component ? *component % channels : in_swizzle;
}

jit_vec4 tgsi_translator::texel_fetch(const tgsi_inst_record& inst, bool from_view) {
  const jit_value zero = state.zero(registers.float_type());
  const jit_vec4 zeros = {zero, zero, zero, zero};
  if (!params.sampler) {
    debug_printf("warning: found texture instruction but no sampler generator supplied\n");
    return zeros;
  }
  const tgsi_texture_target target = target_of(inst, 1, from_view);
  const texture_layout layout = fetch_layout(target);
  if (layout.coords == 0) return zeros;

  const resource_unit unit = unit_of(inst.src[1]);
  brelvm_sample_params sample{.length = length,
                              .key = {.op = sample_op::fetch},
                              .resources = params.resources,
                              .texture_index = unit.unit,
                              .sampler_index = 0,
                              .texture_index_offset = unit.offset};
  const auto integer = [&](unsigned channel) { return fetch(inst, 0, channel).as_int(); };
  for (unsigned c = 0; c < layout.coords; ++c) sample.coords[c] = integer(c);
  if (layout.layer >= 0) sample.coords[2] = integer(layout.layer);
  if (is_multisample(target)) {
    sample.key.fetch_ms = true;
    sample.ms_index = integer(3);
  } else if (target != TGSI_TEXTURE_BUFFER && inst.head.opcode != TGSI_OPCODE_TXF_LZ) {
    sample.key.lod = lod_control::explicit_lod;
    sample.lod = shared_fetch(inst, 0, 3).as_int();
  }
  if (inst.offset_count() == 1) {
    sample.key.offsets = true;
    for (unsigned axis = 0; axis < layout.offsets; ++axis) sample.offsets[axis] = texel_offset(inst, axis);
  }
  jit_vec4 texels = params.sampler->emit_tex_sample(state, sample).color;
  if (from_view) {
    const jit_vec4 fetched = texels;
    for (unsigned c = 0; c < channels; ++c) texels[c] = fetched[tgsi_src_swizzle(inst.src[1].reg, c)];
  }
  return texels;
}

jit_vec4 tgsi_translator::size_query(const tgsi_inst_record& inst, bool from_view) {
  const jit_value zero = state.zero(registers.float_type());
  if (!params.sampler) {
    debug_printf("warning: found texture query instruction but no sampler generator supplied\n");
    return {zero, zero, zero, zero};
  }
  const tgsi_texture_target target = target_of(inst, 1, from_view);
  const resource_unit unit = unit_of(inst.src[1]);
  const bool has_levels = target != TGSI_TEXTURE_BUFFER && target != TGSI_TEXTURE_RECT &&
                          target != TGSI_TEXTURE_SHADOWRECT && !is_multisample(target);
  brelvm_size_query_params query{.length = length,
                                 .target = pipe_target_of(target),
                                 .is_sviewinfo = true,
                                 .ms = is_multisample(target),
                                 .resources = params.resources,
                                 .texture_unit = unit.unit,
                                 .texture_unit_offset = unit.offset};
  if (has_levels) query.explicit_lod = fetch(inst, 0, 0).as_int();
  jit_vec4 sizes = params.sampler->emit_size_query(state, query);
  for (jit_value& size : sizes) size = size.as_float();
  return sizes;
}

LLVMAtomicRMWBinOp atomic_op_of(tgsi_opcode opcode) {
  switch (opcode) {
    case TGSI_OPCODE_ATOMUADD: return LLVMAtomicRMWBinOpAdd;
    case TGSI_OPCODE_ATOMAND: return LLVMAtomicRMWBinOpAnd;
    case TGSI_OPCODE_ATOMOR: return LLVMAtomicRMWBinOpOr;
    case TGSI_OPCODE_ATOMXOR: return LLVMAtomicRMWBinOpXor;
    case TGSI_OPCODE_ATOMUMIN: return LLVMAtomicRMWBinOpUMin;
    case TGSI_OPCODE_ATOMUMAX: return LLVMAtomicRMWBinOpUMax;
    case TGSI_OPCODE_ATOMIMIN: return LLVMAtomicRMWBinOpMin;
    case TGSI_OPCODE_ATOMIMAX: return LLVMAtomicRMWBinOpMax;
    default: return LLVMAtomicRMWBinOpXchg;
  }
}

// The target of the image that a memory instruction names; unknown when it names none.
tgsi_texture_target memory_target(const tgsi_inst_record& inst) {
  return inst.head.has_memory ? inst.memory.target : TGSI_TEXTURE_UNKNOWN;
}

// The coordinates that an image instruction passes, the layer of a 1-D array third.
unsigned image_coords(tgsi_texture_target target) {
  switch (target) {
    case TGSI_TEXTURE_1D:
    case TGSI_TEXTURE_BUFFER: return 1;
    case TGSI_TEXTURE_1D_ARRAY:
    case TGSI_TEXTURE_2D:
    case TGSI_TEXTURE_RECT: return 2;
    case TGSI_TEXTURE_2D_ARRAY:
    case TGSI_TEXTURE_3D:
    case TGSI_TEXTURE_CUBE:
    case TGSI_TEXTURE_CUBEARRAY: return 3;
    default: return 0;
  }
}

template <class Operand>
tgsi_translator::resource_unit tgsi_translator::unit_of(const Operand& operand) const {
  if (!operand.reg.indirect) return {unsigned(std::max(int(operand.reg.index), 0))};
  // GLSL has an index of resources be the same in every lane that reaches it; the first active lane's is taken.
  const jit_value lanes = registers.indirect_index(operand.reg.file, operand.reg.index, operand.indirect, UINT32_MAX);
  return {0, lanes.lane(exec.first_active_lane())};
}

// A unit beyond the resources record's arrays names the first.
std::optional<tgsi_translator::memory_range> tgsi_translator::memory_of(tgsi_file file, const jit_value& unit) const {
  switch (file) {
    case TGSI_FILE_BUFFER: {
      const jit_ptr<brelvm_jit_buffer> buffer = brelvm_storage_buffer(params.resources, unit);
      return memory_range{buffer.get(&brelvm_jit_buffer::data), buffer.get(&brelvm_jit_buffer::num_elements)};
    }
    case TGSI_FILE_CONSTBUF: {
      const jit_ptr<brelvm_jit_buffer> buffer = brelvm_constant_buffer(params.resources, unit);
      return memory_range{buffer.get(&brelvm_jit_buffer::data),
                          buffer.get(&brelvm_jit_buffer::num_elements) * word_bytes, channels * word_bytes};
    }
    case TGSI_FILE_MEMORY:
      if (!params.shared_ptr.exists()) return {};
      return memory_range{params.shared_ptr, params.shared_size.as_uint()};
    default: return {};
  }
}

// The lanes whose word at `offsets` lies inside the range.
jit_value inside(const tgsi_translator::memory_range& memory, const jit_value& offsets) {
  return (offsets < brelvm_vec_max(memory.bytes, word_bytes - 1) - (word_bytes - 1)).to_mask();
}

// Word by word; a word outside the range reads 0.
jit_vec4 tgsi_translator::load(const tgsi_inst_record& inst) {
  const tgsi_src_operand& resource = inst.src[0];
  if (resource.reg.file == TGSI_FILE_IMAGE) return image_op(inst, image_op::load, unit_of(resource), 1);
  const jit_value zero = state.zero(registers.float_type());
  jit_vec4 results = {zero, zero, zero, zero};
  const std::optional<memory_range> memory = memory_of(resource.reg.file, unit_of(resource).value(state));
  if (!memory) return results;
  const jit_value first = fetch(inst, 1, 0).as_uint() & ~(memory->row_bytes - 1);
  for (unsigned c : set_bits(inst.dst[0].reg.write_mask)) {
    const jit_value offsets = first + c * word_bytes;
    results[c] =
        brelvm_masked_gather(jit_u32, memory->base + offsets, mask_vec() & inside(*memory, offsets)).as_float();
  }
  return results;
}

// Word by word; a word outside the range is not written.
void tgsi_translator::store_memory(const tgsi_inst_record& inst) {
  const tgsi_dst_operand& resource = inst.dst[0];
  if (resource.reg.file == TGSI_FILE_IMAGE) return void(image_op(inst, image_op::store, unit_of(resource), 0));
  const std::optional<memory_range> memory = memory_of(resource.reg.file, unit_of(resource).value(state));
  if (!memory || resource.reg.file == TGSI_FILE_CONSTBUF) return;
  const jit_value first = fetch(inst, 0, 0).as_uint() & ~(word_bytes - 1);
  for (unsigned c : set_bits(resource.reg.write_mask)) {
    const jit_value offsets = first + c * word_bytes;
    brelvm_masked_scatter(fetch(inst, 1, c).as_uint().broadcast(length), memory->base + offsets,
                          mask_vec() & inside(*memory, offsets));
  }
}

jit_value tgsi_translator::atomic(const tgsi_inst_record& inst) {
  const tgsi_src_operand& resource = inst.src[0];
  const bool swaps = inst.head.opcode == TGSI_OPCODE_ATOMCAS;
  if (resource.reg.file == TGSI_FILE_IMAGE)
    return image_op(inst, swaps ? image_op::atomic_compare_swap : image_op::atomic, unit_of(resource), 1)[0];
  const std::optional<memory_range> memory = memory_of(resource.reg.file, unit_of(resource).value(state));
  if (!memory || resource.reg.file == TGSI_FILE_CONSTBUF) return state.zero(registers.float_type());
  const jit_value offsets = (fetch(inst, 1, 0).as_uint() & ~(word_bytes - 1)).broadcast(length);
  const jit_value operand = fetch(inst, 2, 0).as_uint(), stored = swaps ? fetch(inst, 3, 0).as_uint() : jit_value();
  return brelvm_atomic_lanes(atomic_op_of(inst.head.opcode), memory->base + offsets, operand, stored,
                             mask_vec() & inside(*memory, offsets))
      .as_float();
}

jit_vec4 tgsi_translator::image_op(const tgsi_inst_record& inst, enum image_op op, const resource_unit& unit,
                                   unsigned coords_src) {
  const jit_value zero = state.zero(registers.float_type());
  const tgsi_texture_target target = memory_target(inst);
  if (!params.image || image_coords(target) == 0) return {zero, zero, zero, zero};
  brelvm_image_params request{.length = length,
                              .img_op = op,
                              .op = atomic_op_of(inst.head.opcode),
                              .target = pipe_target_of(target),
                              .exec_mask = mask_vec(),
                              .resources = params.resources,
                              .image_index = unit.unit,
                              .image_index_offset = unit.offset};
  for (unsigned c = 0; c < image_coords(target); ++c) request.coords[c] = fetch(inst, coords_src, c).as_int();
  if (target == TGSI_TEXTURE_1D_ARRAY) std::swap(request.coords[1], request.coords[2]);
  const unsigned data_src = op == image_op::store ? 1 : 2;
  if (op != image_op::load) request.indata = jit_vec4_of([&](unsigned c) { return fetch(inst, data_src, c); });
  if (op == image_op::atomic_compare_swap) request.indata2 = jit_vec4_of([&](unsigned c) { return fetch(inst, 3, c); });
  return params.image->emit_op(state, request).color;
}

jit_vec4 tgsi_translator::resource_query(const tgsi_inst_record& inst) {
  const tgsi_src_operand& resource = inst.src[0];
  const jit_value zero = state.zero(registers.float_type());
  if (resource.reg.file == TGSI_FILE_IMAGE) {
    const tgsi_texture_target target = memory_target(inst);
    if (!params.image) return {zero, zero, zero, zero};
    const resource_unit unit = unit_of(resource);
    jit_vec4 sizes = params.image->emit_size_query(state, {.length = length,
                                                           .target = pipe_target_of(target),
                                                           .resources = params.resources,
                                                           .texture_unit = unit.unit,
                                                           .texture_unit_offset = unit.offset});
    for (jit_value& size : sizes) size = size.as_float();
    return sizes;
  }
  const std::optional<memory_range> memory = memory_of(resource.reg.file, unit_of(resource).value(state));
  const jit_value bytes = memory ? memory->bytes.broadcast(length).as_float() : zero;
  return {bytes, bytes, bytes, bytes};
}

}  // namespace

bool tgsi_llvm_soa_supports(const tgsi_token* tokens) {
  const gl_shader_stage stage = tgsi_tokens_processor(tokens);
  return tgsi_walk_tokens(tokens, [&](const tgsi_inst_record& inst) {
    const tgsi_opcode opcode = inst.head.opcode;
    const bool needs_gs = opcode == TGSI_OPCODE_EMIT || opcode == TGSI_OPCODE_ENDPRIM;
    return action_of(opcode) && (!needs_gs || stage == VORL_SHADER_GEOMETRY);
  });
}

void tgsi_to_llvm_soa(jit_module_state& state, const tgsi_token* tokens, const brelvm_shader_params& params,
                      brelvm_shader_outputs& outputs) {
  tgsi_scan_result info;
  if (!tgsi_scan_tokens(tokens, &info)) return state.fail("malformed TGSI tokens");
  tgsi_translator(state, info, params, outputs).run(tokens);
}

}  // namespace brelind
