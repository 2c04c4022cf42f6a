/*
 * Emits the LLVM code that keeps a shader's registers and moves their 32-bit channels in and out,
 * one vector lane for each shader invocation. The constructor settles which files live in arrays,
 * declarations and immediates then fill the variables and constants, and `begin` allocates the
 * arrays, so it has to come after them and before the first `read` or `write`. An access first
 * turns its operand into a `tgsi_register_index`, then goes to a variable, an array, a constant
 * buffer or a stage interface according to the file. Writes merge under the shared execution mask,
 * while reads fall back to zero for what has no storage. Outputs kept in an array reach the
 * caller's variables only through `gather_outputs`.
 */
#include "pipe/brelvm/tgsi/registers.h"

#include <algorithm>
#include <bit>

#include "compiler/tgsi/operands.h"
#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/format/gather.h"

namespace brelind {
namespace {

constexpr unsigned channels = TGSI_NUM_CHANNELS, word_bytes = sizeof(uint32_t);
// A register index below 1 << index_bits keeps its word index, `index * channels + channel`, within 32 bits.
constexpr unsigned index_bits = 32 - std::bit_width(channels - 1);
// Beyond these many, temporaries and immediates live in their array even when no index is computed.
constexpr int max_inline_registers = 256;

// The scan gives the highest index used, so a negative one means no registers at all: -1 gives 0,
// while 0 gives 1.
unsigned registers_of(int highest) { return highest < 0 ? 0 : unsigned(highest) + 1; }

bool reads_inputs_through_interface(const brelvm_shader_params& params) {
  return params.gs_iface || params.tcs_iface || params.tes_iface;
}

constexpr uint32_t file_bit(tgsi_file file) { return 1u << file; }

// The files whose registers live in an array, as a set of file bits.
uint32_t array_files(const tgsi_scan_result& info, const brelvm_shader_params& params) {
  // Only these two files follow the scan alone; outputs and inputs depend as well on whether a
  // stage interface holds them.
  uint32_t files = info.indirect_files & (file_bit(TGSI_FILE_TEMP) | file_bit(TGSI_FILE_IMM));
  // With a `tcs_iface`, outputs are stored and fetched through that interface, indexed or not, so
  // an array here would never be used.
  if (!params.tcs_iface && info.indirect_files & file_bit(TGSI_FILE_OUT)) files |= file_bit(TGSI_FILE_OUT);
  if (!reads_inputs_through_interface(params) && info.indirect_files & file_bit(TGSI_FILE_IN))
    files |= file_bit(TGSI_FILE_IN);
  // A highest index of 255 still gets variables, while 256, which means 257 registers, moves the
  // file to an array.
  for (tgsi_file file : {TGSI_FILE_TEMP, TGSI_FILE_IMM})
    if (info.file_max[file] >= max_inline_registers) files |= file_bit(file);
  return files;
}

using sysvals = brelvm_system_values;

// Where a system value comes from: one value, or one for each channel.
struct system_value_source {
  tgsi_semantic semantic;
  // Each row of the table sets either this or `channel`; `read_system_value` tests this one first
  // and calls `channel` without a test when it is null, so a new row must set one of them.
  jit_value sysvals::* value = nullptr;
  const jit_value* (*channel)(const sysvals&, unsigned) = nullptr;
};

// Gives null for a channel beyond the member's array, which the caller turns into zero; a
// two-element array thus reads as zero in z and w.
template <auto Member>
const jit_value* channel_of(const sysvals& values, unsigned channel) {
  const auto& array = values.*Member;
  return channel < array.size() ? &array[channel] : nullptr;
}

// Looked up by semantic, so the order of rows does not matter. A semantic without a row reads as
// zero, except the helper invocation, which is computed from the mask before the lookup.
constexpr system_value_source system_value_sources[] = {
    {TGSI_SEMANTIC_FACE, &sysvals::front_facing},
    {TGSI_SEMANTIC_PRIM_ID, &sysvals::prim_id},
    {TGSI_SEMANTIC_INSTANCEID, &sysvals::instance_id},
    {TGSI_SEMANTIC_VERTEXID, &sysvals::vertex_id},
    {TGSI_SEMANTIC_VERTEXID_NOBASE, &sysvals::vertex_id_nobase},
    {TGSI_SEMANTIC_BASEVERTEX, &sysvals::basevertex},
    {TGSI_SEMANTIC_BASEINSTANCE, &sysvals::base_instance},
    {TGSI_SEMANTIC_DRAWID, &sysvals::draw_id},
    {TGSI_SEMANTIC_INVOCATIONID, &sysvals::invocation_id},
    {TGSI_SEMANTIC_VERTICESIN, &sysvals::vertices_in},
    {TGSI_SEMANTIC_SAMPLEID, &sysvals::sample_id},
    {TGSI_SEMANTIC_GRID_SIZE, nullptr, channel_of<&sysvals::grid_size>},
    {TGSI_SEMANTIC_BLOCK_ID, nullptr, channel_of<&sysvals::block_id>},
    {TGSI_SEMANTIC_THREAD_ID, nullptr, channel_of<&sysvals::thread_id>},
    {TGSI_SEMANTIC_TESSCOORD, nullptr, channel_of<&sysvals::tess_coord>},
    {TGSI_SEMANTIC_TESSOUTER, nullptr, channel_of<&sysvals::tess_outer>},
    {TGSI_SEMANTIC_TESSINNER, nullptr, channel_of<&sysvals::tess_inner>},
};

}  // namespace

// The mask, outputs and parameters are held by reference: later changes to the mask govern the
// writes made here, and the caller must keep these objects alive. The two vectors get their full
// size now, but their variables do not exist until `declare` makes them.
tgsi_registers::tgsi_registers(jit_module_state& state, const tgsi_scan_result& info,
                               const brelvm_shader_params& params, const brelvm_exec_mask& exec,
                               brelvm_shader_outputs& outputs)
    : state_(state),
      info_(info),
      params_(params),
      exec_(exec),
      outputs_(outputs),
      length_(exec.value().length()),
      array_files_(array_files(info, params)),
      temporaries_(registers_of(info.file_max[TGSI_FILE_TEMP])),
      addresses_(registers_of(info.file_max[TGSI_FILE_ADDR])) {
  outputs.length = length_;
}

// Variables start at zero, so a register that is read before it is written has a defined value.
// Declaring an index again keeps the variable it already has.
void tgsi_registers::declare(const tgsi_decl_record& declaration) {
  const unsigned first = declaration.range.first, last = declaration.range.last;
  const jit_value zeros = zero();
  switch (declaration.head.file) {
    case TGSI_FILE_CONST: {
      const unsigned buffer = declaration.head.has_dimension ? declaration.dimension.dimension_index : 0;
      // The first declaration of a buffer wins, and one numbered beyond the table is dropped, so
      // that its reads give zero.
      if (buffer >= constants_.size() || constants_[buffer].base.exists()) return;
      const jit_ptr<brelvm_jit_buffer> record = brelvm_constant_buffer(params_.resources, state_.u32(buffer));
      // Base and size are loaded once, at the declaration, and each later read of this buffer
      // reuses the two values.
      constants_[buffer] = {record.get(&brelvm_jit_buffer::data), record.get(&brelvm_jit_buffer::num_elements)};
      return;
    }
    case TGSI_FILE_OUT:
      if (params_.tcs_iface) return;
      // These variables are made even when the outputs live in an array, because `gather_outputs`
      // needs them as its destination.
      for (unsigned index = first; index <= last && index < outputs_.slots.size(); ++index)
        for (jit_var& channel : outputs_.slots[index])
          if (!channel.exists()) channel = jit_var(zeros, "output");
      return;
    case TGSI_FILE_TEMP:
      if (in_array(TGSI_FILE_TEMP)) return;
      for (unsigned index = first; index <= last && index < temporaries_.size(); ++index)
        for (jit_var& channel : temporaries_[index])
          if (!channel.exists()) channel = jit_var(zeros, "temp");
      return;
    // Addresses are integers, unlike the other variables, since `indirect_index` adds them to
    // register indices.
    case TGSI_FILE_ADDR:
      for (unsigned index = first; index <= last && index < addresses_.size(); ++index)
        for (jit_var& channel : addresses_[index])
          if (!channel.exists()) channel = jit_var(state_.zero(jit_i32.lanes(length_)), "addr");
      return;
    default: return;
  }
}

void tgsi_registers::immediate(const tgsi_imm_record& immediate) {
  // The token count includes the head token, so a count of 3 carries two words. The remaining
  // words stay zero from the value-initialised array.
  const unsigned count = std::min<unsigned>(immediate.head.token_count - 1, channels);
  jit_vec4& values = immediates_.emplace_back();
  // The raw words are kept beside the vectors because `begin` needs plain numbers to lay out
  // constant data.
  std::array<uint32_t, channels>& words = immediate_words_.emplace_back();
  for (unsigned c = 0; c < count; ++c) words[c] = immediate.data[c];
  for (unsigned c = 0; c < channels; ++c) values[c] = state_.constant(jit_u32.lanes(length_), words[c]).as_float();
}

void tgsi_registers::begin() {
  const auto make = [&](tgsi_file file, unsigned registers, const char* name) {
    // An array without a base stands for a file that is not in an array; `read_array` gives zero
    // for it and `write_array` does nothing.
    if (!in_array(file) || registers == 0) return register_array{};
    const register_array array{brelvm_alloca(state_, float_type(), registers * channels, name), registers};
    return array;
  };
  // Nothing that a shader reads before it writes may be undefined to LLVM, which could undo a bounds test.
  const auto clear = [&](const register_array& array) {
    if (!array.base.exists()) return;
    // One register takes a whole vector for each channel: 3 registers at 8 lanes are 3 * 4 * 8 * 4
    // = 384 bytes.
    const unsigned bytes = array.registers * channels * length_ * word_bytes;
    LLVMBuildMemSet(state_.builder(), array.base.ir(), state_.constant(jit_u8, 0).ir(),
                    state_.constant(jit_u64, bytes).ir(), word_bytes);
  };

  temp_array_ = make(TGSI_FILE_TEMP, registers_of(highest(TGSI_FILE_TEMP)), "temp_array");
  output_array_ = make(TGSI_FILE_OUT, registers_of(highest(TGSI_FILE_OUT)), "output_array");
  input_array_ = make(TGSI_FILE_IN, registers_of(highest(TGSI_FILE_IN)), "input_array");
  clear(temp_array_);
  clear(output_array_);
  // The input array is filled from the caller's values rather than cleared. `write` has no case
  // for inputs, so this one copy serves the whole shader.
  for (unsigned index = 0; index < input_array_.registers; ++index)
    for (unsigned c = 0; c < channels; ++c)
      write_array(input_array_, {.constant = int(index)}, c, given_input(index, c));

  // Immediates never change, so their array is constant data, laid out as the others.
  if (in_array(TGSI_FILE_IMM) && !immediate_words_.empty()) {
    // Each word is repeated once for each lane, so that lanes which pick different immediates can
    // gather from it with the same `element_offsets` as the stack arrays.
    std::vector<uint32_t> words;
    for (const std::array<uint32_t, channels>& immediate : immediate_words_)
      for (uint32_t word : immediate) words.insert(words.end(), length_, word);
    imm_array_ = {state_.constant_data(std::as_bytes(std::span(words))), unsigned(immediate_words_.size())};
  }
}

// Called before each emitted vertex in a geometry shader and once at the end of other stages.
// Without an output array its register count is 0 and nothing is copied, as writes went straight
// to the variables.
void tgsi_registers::gather_outputs() const {
  for (unsigned index = 0; index < output_array_.registers && index < outputs_.slots.size(); ++index)
    for (unsigned c = 0; c < channels; ++c)
      if (const jit_var& channel = outputs_.slots[index][c]; channel.exists())
        channel.store(read_array(output_array_, {.constant = int(index)}, c));
}

jit_value tgsi_registers::indirect_index(tgsi_file file, int index, const tgsi_indirect& indirect,
                                         unsigned limit) const {
  // The relative part stays zero when the address register was never declared or the indirect
  // operand names another file, leaving just the constant index.
  jit_value relative = state_.zero(jit_u32.lanes(length_));
  if (const jit_var* address =
          indirect.file == TGSI_FILE_ADDR ? variable(addresses_, indirect.index, indirect.swizzle) : nullptr)
    relative = address->load().as_uint();
  else if (indirect.file == TGSI_FILE_TEMP)
    relative = read({.reg = {.file = TGSI_FILE_TEMP, .index = indirect.index}}, indirect.swizzle).as_uint();
  // Below zero is far beyond the limit.
  const jit_value sum = relative + uint32_t(index);
  // Constants skip the clamp because the size of their buffer is known only at run time;
  // `read_constant` tests the bounds instead.
  return file == TGSI_FILE_CONST ? sum : brelvm_vec_min(sum, limit);
}

tgsi_register_index tgsi_registers::index_of(const tgsi_src_operand& source) const {
  const tgsi_file file = source.reg.file;
  if (!source.reg.indirect) return {.constant = source.reg.index};
  // A file without registers has a highest index of -1, which as unsigned would be a limit that
  // clamps nothing.
  const unsigned limit = std::max(highest(file), 0);
  // The constant part is kept beside the lanes, since `io_address` takes the semantic of an
  // indexed range from it.
  return {.constant = source.reg.index, .lanes = indirect_index(file, source.reg.index, source.indirect, limit)};
}

tgsi_register_index tgsi_registers::index_of(const tgsi_dst_operand& destination) const {
  const tgsi_file file = destination.reg.file;
  if (!destination.reg.indirect) return {.constant = destination.reg.index};
  const unsigned limit = std::max(highest(file), 0);
  return {.constant = destination.reg.index,
          .lanes = indirect_index(file, destination.reg.index, destination.indirect, limit)};
}

// Null covers an index out of range as well as a register that was never declared; callers read
// zero or drop the write.
const jit_var* tgsi_registers::variable(const std::vector<channel_variables>& file, int index, unsigned channel) const {
  if (index < 0 || unsigned(index) >= file.size() || channel >= channels) return nullptr;
  const jit_var& found = file[index][channel];
  return found.exists() ? &found : nullptr;
}

// Byte offsets, one for each lane, of that lane's own element. With 8 lanes, register 2, channel 1
// and lane 3 give ((2 * 4 + 1) * 8 + 3) * 4 = 300.
jit_value tgsi_registers::element_offsets(const jit_value& index, unsigned channel) const {
  const jit_value lanes = state_.lane_indices(jit_u32.lanes(length_));
  return ((index.broadcast(length_) * channels + channel) * length_ + lanes) * word_bytes;
}

jit_value tgsi_registers::read_array(const register_array& array, const tgsi_register_index& at,
                                     unsigned channel) const {
  if (!array.base.exists()) return zero();
  // The gather has no mask, so lanes that are off load as well, and their offsets must also lie in
  // the array. That rests on the clamp done by `index_of`.
  if (at.is_indirect()) return brelvm_gather(jit_f32, array.base, element_offsets(at.lanes, channel)).as_float();
  if (at.constant < 0 || unsigned(at.constant) >= array.registers) return zero();
  // A known index loads the whole vector at once. Register 2, channel 1 at 8 lanes starts at byte
  // 9 * 8 * 4 = 288, in agreement with `element_offsets`.
  return (array.base + (at.constant * channels + channel) * length_ * word_bytes).load(float_type());
}

void tgsi_registers::write_array(const register_array& array, const tgsi_register_index& at, unsigned channel,
                                 const jit_value& bits) const {
  if (!array.base.exists()) return;
  const jit_value value = bits.as_float().broadcast(length_);
  // Lanes that name the same register do not collide, since each offset includes the lane's own
  // position.
  if (at.is_indirect())
    return brelvm_masked_scatter(value, array.base + element_offsets(at.lanes, channel), exec_.value());
  if (at.constant < 0 || unsigned(at.constant) >= array.registers) return;
  const jit_value address = array.base + (at.constant * channels + channel) * length_ * word_bytes;
  // The old vector is loaded and blended in so that lanes outside the mask keep their value;
  // without a mask the load is spared.
  address.store(exec_.has_mask() ? brelvm_vec_select(exec_.value(), value, address.load(float_type())) : value);
}

void tgsi_registers::store_masked(const jit_var& variable, const jit_value& value) const {
  variable.store(exec_.has_mask() ? brelvm_vec_select(exec_.value(), value, variable.load()) : value);
}

// The result holds raw bits typed as float; the caller casts it to the type its opcode wants and
// applies swizzle, absolute and negate itself.
jit_value tgsi_registers::read(const tgsi_src_operand& source, unsigned channel) const {
  const tgsi_register_index at = index_of(source);
  switch (source.reg.file) {
    case TGSI_FILE_CONST: return read_constant(source, at, channel);
    case TGSI_FILE_IN: return read_input(source, at, channel);
    // Only the constant part of the index counts here. A negative one becomes a huge unsigned
    // number and reads as zero.
    case TGSI_FILE_SV: return read_system_value(at.constant, channel);
    case TGSI_FILE_IMM:
      if (in_array(TGSI_FILE_IMM) || at.is_indirect()) return read_array(imm_array_, at, channel);
      return at.constant >= 0 && unsigned(at.constant) < immediates_.size() ? immediates_[at.constant][channel]
                                                                            : zero();
    case TGSI_FILE_TEMP: {
      if (in_array(TGSI_FILE_TEMP)) return read_array(temp_array_, at, channel);
      const jit_var* found = variable(temporaries_, at.constant, channel);
      return found ? found->load() : zero();
    }
    case TGSI_FILE_OUT: {
      // A tessellation control shader may read its outputs back, and the interface is asked before
      // any local storage.
      if (brelvm_tcs_iface* tcs = params_.tcs_iface)
        return tcs->fetch_output(io_address(TGSI_FILE_OUT, source, at, channel)).as_float().broadcast(length_);
      if (in_array(TGSI_FILE_OUT)) return read_array(output_array_, at, channel);
      const bool declared = at.constant >= 0 && unsigned(at.constant) < outputs_.slots.size() &&
                            outputs_.slots[at.constant][channel].exists();
      return declared ? outputs_.slots[at.constant][channel].load() : zero();
    }
    default: return zero();
  }
}

// Takes bits of whatever type the caller computed and casts them to the type of the storage. A
// scalar is broadcast to all lanes before the masked store.
void tgsi_registers::write(const tgsi_dst_operand& destination, unsigned channel, const jit_value& bits) const {
  const tgsi_register_index at = index_of(destination);
  switch (destination.reg.file) {
    case TGSI_FILE_TEMP: {
      if (in_array(TGSI_FILE_TEMP)) return write_array(temp_array_, at, channel, bits);
      if (const jit_var* found = variable(temporaries_, at.constant, channel))
        store_masked(*found, bits.as_float().broadcast(length_));
      return;
    }
    case TGSI_FILE_OUT: {
      if (brelvm_tcs_iface* tcs = params_.tcs_iface)
        return tcs->store_output(io_address(TGSI_FILE_OUT, destination, at, channel),
                                 bits.as_float().broadcast(length_), exec_.active());
      if (in_array(TGSI_FILE_OUT)) return write_array(output_array_, at, channel, bits);
      if (at.constant >= 0 && unsigned(at.constant) < outputs_.slots.size())
        if (const jit_var& found = outputs_.slots[at.constant][channel]; found.exists())
          store_masked(found, bits.as_float().broadcast(length_));
      return;
    }
    case TGSI_FILE_ADDR:
      if (const jit_var* found = variable(addresses_, at.constant, channel))
        store_masked(*found, bits.as_int().broadcast(length_));
      return;
    default: return;
  }
}

// The size of a buffer counts 32-bit words, so register r channel c is inside if 4r + c is below it.
jit_value tgsi_registers::read_constant(const tgsi_src_operand& source, const tgsi_register_index& at,
                                        unsigned channel) const {
  // A negative buffer number turns into a large unsigned one and so fails the test below.
  const unsigned buffer = source.reg.has_dimension ? unsigned(source.dimension.index) : 0;
  if (buffer >= constants_.size() || !constants_[buffer].base.exists()) return zero();
  const constant_buffer& constants = constants_[buffer];
  // With a known index all lanes want the same word, so one scalar is loaded and broadcast.
  // Register 3, channel 2 is word 14, which needs a buffer of at least 15 words.
  if (!at.is_indirect()) {
    if (at.constant < 0) return zero();
    const uint32_t word = uint32_t(at.constant) * channels + channel;
    const auto load = [&] { return std::vector{(constants.base + word * word_bytes).load(jit_f32)}; };
    return brelvm_update_if(constants.words > word, {state_.f32(0)}, load)[0].broadcast(length_);
  }
  const jit_value registers = at.lanes, words = registers * channels + channel;
  // The shift rejects registers whose word index would wrap. Register 0x40000000 times 4 is 0 in
  // 32 bits and would pass the size test as word 0, but shifted right by 30 it gives 1 and counts
  // as outside. Negative indices fail in the same way.
  const jit_value inside = ((registers >> index_bits) == 0) & (words < constants.words);
  return brelvm_masked_gather(jit_f32, constants.base + words * word_bytes, inside).as_float();
}

// The semantic of the register, or of the first register of an indexed range.
template <class Operand>
brelvm_io_address tgsi_registers::io_address(tgsi_file file, const Operand& operand, const tgsi_register_index& at,
                                             unsigned channel) const {
  const int index = std::max(at.constant, 0);
  const auto& semantics = file == TGSI_FILE_IN ? info_.input_semantic : info_.output_semantic;
  const tgsi_semantic semantic = unsigned(index) < semantics.size() ? semantics[index] : TGSI_SEMANTIC_GENERIC;
  brelvm_io_address address{.slot = at.is_indirect() ? at.lanes : state_.u32(index), .channel = state_.u32(channel)};
  // The address of an input or output that is not per vertex leaves here with its `vertex` unset.
  if (!tgsi_is_per_vertex(info_.processor, file, semantic)) return address;
  // The vertex is clamped to those of the input primitive, or of the largest patch.
  const unsigned last_vertex = params_.gs_iface
                                   ? tgsi_input_vertex_count(info_.properties[TGSI_PROPERTY_GS_INPUT_PRIMITIVE]) - 1
                                   : TGSI_MAX_PATCH_VERTICES - 1;
  // The clamp is done on signed numbers, so a negative vertex becomes 0. For triangles the last
  // vertex is 2.
  address.vertex = state_.u32(std::clamp<int>(operand.dimension.index, 0, last_vertex));
  // Replaces the constant vertex. The file passed is never that of constants, so `indirect_index`
  // does clamp to `last_vertex`.
  if (operand.has_indirect_dimension())
    address.vertex = indirect_index(file, operand.dimension.index, operand.dimension_indirect, last_vertex);
  return address;
}

jit_value tgsi_registers::read_input(const tgsi_src_operand& source, const tgsi_register_index& at,
                                     unsigned channel) const {
  if (reads_inputs_through_interface(params_)) {
    // The primitive id comes from the system values instead of the interface. This holds only for
    // an index known while generating code, as a computed one has no single semantic to test.
    if (!at.is_indirect() && at.constant >= 0 && at.constant < int(info_.input_semantic.size()) &&
        info_.input_semantic[at.constant] == TGSI_SEMANTIC_PRIM_ID)
      return params_.system_values.prim_id.as_float().broadcast(length_);
    const brelvm_io_address address = io_address(TGSI_FILE_IN, source, at, channel);
    const jit_value value = params_.gs_iface    ? params_.gs_iface->fetch_input(address)
                            : params_.tcs_iface ? params_.tcs_iface->fetch_input(address)
                                                : params_.tes_iface->fetch_input(address);
    return value.as_float().broadcast(length_);
  }
  // When the file has no array, an indirect read finds no base in `read_array` and gives zero.
  if (at.is_indirect() || in_array(TGSI_FILE_IN)) return read_array(input_array_, at, channel);
  return at.constant < 0 ? zero() : given_input(at.constant, channel);
}

// Inputs or channels that the caller did not supply read as zero. `begin` uses this to fill the
// input array, so both ways of reading an input agree.
jit_value tgsi_registers::given_input(unsigned index, unsigned channel) const {
  if (index >= params_.inputs.size()) return zero();
  const jit_value& value = params_.inputs[index][channel];
  return value.exists() ? value.as_float().broadcast(length_) : zero();
}

jit_value tgsi_registers::read_system_value(unsigned index, unsigned channel) const {
  if (index >= info_.system_value_semantic.size()) return zero();
  const tgsi_semantic semantic = info_.system_value_semantic[index];
  // Uses the shader's own mask, not `exec_`, whose lanes also follow control flow: a lane that
  // merely skipped a branch is not a helper.
  if (semantic == TGSI_SEMANTIC_HELPER_INVOCATION) return (~params_.mask->value()).as_float();
  const auto* source = std::ranges::find(system_value_sources, semantic, &system_value_source::semantic);
  if (source == std::end(system_value_sources)) return zero();
  // A value from `value` is the same for each channel asked for; only the `channel` rows tell x, y
  // and z apart.
  const jit_value* value =
      source->value ? &(params_.system_values.*source->value) : source->channel(params_.system_values, channel);
  // Both a channel beyond the array and a value that the stage never supplied end as zero.
  return value && value->exists() ? value->as_float().broadcast(length_) : zero();
}

}  // namespace brelind
