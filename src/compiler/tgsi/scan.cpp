/*
 * Summarises a shader in one pass over its TGSI tokens. The token walker hands each record to the
 * matching overload of a scanner: declarations fill tables of semantics, arrays and units, and
 * instructions then add usage, addressing and memory access by looking up those tables. A
 * declaration must therefore precede the instructions that depend on it. Register indexes are
 * checked before they subscript a table, and one failed check makes the whole scan fail. A last
 * step derives the values that need the final totals.
 */
#include "compiler/tgsi/scan.h"

#include <algorithm>

#include "compiler/tgsi/operands.h"
#include "compiler/tgsi/stream.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// One more than the highest register that a file may have.
int register_limit(tgsi_file file) {
  // System values share the input limit because their semantics are kept in an array of the same
  // size. A file without a case accepts indexes up to 65535.
  switch (file) {
    case TGSI_FILE_IN:
    case TGSI_FILE_SV: return PIPE_MAX_SHADER_INPUTS;
    case TGSI_FILE_OUT: return PIPE_MAX_SHADER_OUTPUTS;
    case TGSI_FILE_SAMP: return PIPE_MAX_SAMPLERS;
    case TGSI_FILE_SVIEW: return PIPE_MAX_SHADER_SAMPLER_VIEWS;
    case TGSI_FILE_IMAGE: return PIPE_MAX_SHADER_IMAGES;
    case TGSI_FILE_BUFFER: return PIPE_MAX_SHADER_BUFFERS;
    default: return UINT16_MAX + 1;
  }
}

bool is_resource(tgsi_file file) {
  return file == TGSI_FILE_SAMP || file == TGSI_FILE_IMAGE || file == TGSI_FILE_SVIEW || file == TGSI_FILE_BUFFER ||
         file == TGSI_FILE_HWATOMIC;
}

// Queries ask about a resource without touching its contents, so an instruction that is one adds
// nothing to the load, atomic or multisample masks and supplies no sampler target.
bool is_query(tgsi_opcode opcode) {
  return opcode == TGSI_OPCODE_TXQ || opcode == TGSI_OPCODE_TXQS || opcode == TGSI_OPCODE_RESQ ||
         opcode == TGSI_OPCODE_LODQ;
}

// Indexes wrap at the word size: register 35 sets bit 3, the same bit as register 3. A set bit can
// thus stand for several registers.
uint32_t register_bit(unsigned index) { return bit(index % bits_in<uint32_t>); }

// The units that an operand may name, of those declared.
uint32_t units_of(const auto& operand, uint32_t declared) {
  // With an indirect index the unit is unknown until the shader runs, so all declared units are
  // assumed. If units 0 and 2 are declared, the result is 0b101.
  return operand.reg.indirect ? declared : register_bit(operand.reg.index);
}

struct token_scanner {
  tgsi_scan_result& info;
  // Sticky: once an index fails check_index this stays false, so a failure inside a helper that
  // returns nothing still reaches the end of the instruction.
  bool within_limits = true;

  // Expects an index already held to the limit of its file. A register declared twice is counted
  // twice in file_count, while the mask and the maximum do not change.
  void count_register(tgsi_file file, int index) {
    info.file_mask[file] |= register_bit(index);
    info.file_max[file] = std::max(info.file_max[file], index);
    info.file_count[file]++;
  }

  // Immediates carry no index of their own, so they are numbered from 0 in stream order; the old
  // value of the counter is the register.
  void operator()(const tgsi_imm_record&) { count_register(TGSI_FILE_IMM, info.immediate_count++); }
  void operator()(const tgsi_prop_record& property) { info.properties[property.head.property_name] = property.data[0]; }

  bool operator()(const tgsi_decl_record& declaration) {
    const tgsi_file file = declaration.head.file;
    const auto [first, last] = declaration.range;
    // Checking the upper end is enough for the loop below, which visits no index above it. This
    // has to come before any table is written.
    if (last >= register_limit(file) || declaration.semantic.semantic_name >= TGSI_SEMANTIC_COUNT) return false;
    if (file == TGSI_FILE_CONST && declaration.dimension.dimension_index >= PIPE_MAX_CONSTANT_BUFFERS) return false;
    if (declaration.head.has_array && (file == TGSI_FILE_IN || file == TGSI_FILE_OUT)) {
      auto& array_first = file == TGSI_FILE_IN ? info.input_array_first : info.output_array_first;
      if (declaration.array.array_id >= array_first.size()) return false;
      // An empty range still names where its array starts.
      array_first[declaration.array.array_id] = first;
    }
    // If first is above last the body does not run and no register is counted.
    for (unsigned index = first; index <= last; index++) {
      count_register(file, index);
      declare(declaration, index);
    }
    return true;
  }

  void declare(const tgsi_decl_record& declaration, unsigned index) {
    const tgsi_semantic semantic = declaration.semantic.semantic_name;
    // Semantic indexes rise along with the registers: for range 4 to 6 with semantic index 2,
    // register 5 gets 2 + 5 - 4 = 3.
    const unsigned semantic_index = declaration.semantic.index + index - declaration.range.first;
    switch (declaration.head.file) {
      case TGSI_FILE_CONST: {
        const unsigned buffer = declaration.dimension.dimension_index;
        // The comparison is made as int so that the initial -1 stays below every index; as
        // unsigned it would be the largest value.
        info.const_max[buffer] = std::max<int>(info.const_max[buffer], index);
        info.const_buffers |= bit(buffer);
        break;
      }
      case TGSI_FILE_IN:
        info.input_semantic[index] = semantic;
        info.input_semantic_index[index] = semantic_index;
        info.input_interpolation[index] = declaration.interpolation.interpolation;
        info.input_location[index] = declaration.interpolation.location;
        info.input_count = std::max<unsigned>(info.input_count, index + 1);
        info.uses_front_face |= semantic == TGSI_SEMANTIC_FACE;
        info.uses_primitive_id |= semantic == TGSI_SEMANTIC_PRIM_ID;
        break;
      case TGSI_FILE_SV: declare_system_value(declaration.range.first, semantic); break;
      case TGSI_FILE_OUT:
        info.output_semantic[index] = semantic;
        info.output_semantic_index[index] = semantic_index;
        info.output_count = std::max<unsigned>(info.output_count, index + 1);
        for (unsigned channel : set_bits(declaration.head.usage_mask))
          info.note_output_channel(index, channel, declaration.semantic.stream(channel));
        info.note_output_semantic(semantic);
        break;
      case TGSI_FILE_IMAGE:
        if (declaration.image.target == TGSI_TEXTURE_BUFFER) info.buffer_images |= register_bit(index);
        info.images |= register_bit(index);
        break;
      case TGSI_FILE_SVIEW:
        // The first target recorded for a unit wins, whether it came from a view declared earlier
        // or from a texture instruction in use_resource.
        if (info.sampler_target[index] != TGSI_TEXTURE_UNKNOWN) break;
        info.sampler_target[index] = declaration.sampler_view.target;
        info.sampler_return_type[index] = declaration.sampler_view.return_type_x;
        break;
      case TGSI_FILE_SAMP: info.samplers |= register_bit(index); break;
      case TGSI_FILE_BUFFER: info.shader_buffers |= register_bit(index); break;
      case TGSI_FILE_HWATOMIC: info.hw_atomics |= register_bit(index); break;
      default: break;
    }
  }

  void declare_system_value(unsigned index, tgsi_semantic semantic) {
    info.system_value_semantic[index] = semantic;
    info.system_value_count = std::max<unsigned>(info.system_value_count, index + 1);
    info.uses_instance_id |= semantic == TGSI_SEMANTIC_INSTANCEID;
    info.uses_vertex_id |= semantic == TGSI_SEMANTIC_VERTEXID;
    info.uses_vertex_id_nobase |= semantic == TGSI_SEMANTIC_VERTEXID_NOBASE;
    info.uses_base_vertex |= semantic == TGSI_SEMANTIC_BASEVERTEX;
    info.uses_invocation_id |= semantic == TGSI_SEMANTIC_INVOCATIONID;
    // The face and the primitive id can be declared either as inputs or as system values, so both
    // paths set these flags.
    info.uses_front_face |= semantic == TGSI_SEMANTIC_FACE;
    info.uses_primitive_id |= semantic == TGSI_SEMANTIC_PRIM_ID;
  }

  bool operator()(const tgsi_inst_record& instruction) {
    info.instruction_count++;
    info.opcode_count[instruction.head.opcode]++;
    for (unsigned i = 0; i < instruction.head.src_count; i++) {
      const tgsi_src_operand& source = instruction.src[i];
      // Addressing comes first: it bounds a direct index before the index is used, and it counts
      // the address registers as reads of their own.
      if (!scan_addressing(source)) return false;
      const unsigned usage = tgsi_instruction_src_usage_mask(instruction, i);
      if (source.reg.indirect)
        read_indirectly(source, usage);
      else
        read(source.reg.file, source.reg.index, usage);
      if (is_resource(source.reg.file) && !is_query(instruction.head.opcode)) use_resource(instruction, source);
    }
    // An offset has three components, each taken from a swizzled channel. Swizzles x, y, y give
    // the mask 0b011.
    for (const tgsi_texture_offset offset : instruction.offsets())
      read(offset.file, offset.index, bit(offset.swizzle_x) | bit(offset.swizzle_y) | bit(offset.swizzle_z));
    for (const tgsi_dst_operand& destination : instruction.destinations()) {
      if (!scan_addressing(destination)) return false;
      // Ordinary destinations need no more work, since output usage is taken from declarations. A
      // resource as destination means a store.
      if (!is_resource(destination.reg.file)) continue;
      info.writes_memory = true;
      note_multisample_image(instruction, destination);
      if (destination.reg.file == TGSI_FILE_BUFFER)
        info.shader_buffers_store |= units_of(destination, info.shader_buffers);
    }
    return within_limits;
  }

  // The result is folded into within_limits, so after one failure this returns false even for a
  // valid index, and later reads record nothing.
  bool check_index(tgsi_file file, int index) { return within_limits &= index >= 0 && index < register_limit(file); }

  bool scan_addressing(const auto& operand) {
    const auto read_address = [&](tgsi_indirect address) { read(address.file, address.index, bit(address.swizzle)); };
    if (operand.has_indirect_dimension()) {
      read_address(operand.dimension_indirect);
      info.dim_indirect_files |= bit(operand.reg.file);
    }
    // A direct index names the register itself and must be in range. An indirect one is just the
    // base to which the address is added, so it is not checked here.
    if (!operand.reg.indirect) return check_index(operand.reg.file, operand.reg.index);
    read_address(operand.indirect);
    info.indirect_files |= bit(operand.reg.file);
    return within_limits;
  }

  // Files other than inputs, outputs and system values get the range check and nothing more.
  void read(tgsi_file file, int index, unsigned usage) {
    if (!check_index(file, index)) return;
    if (file == TGSI_FILE_IN) {
      info.input_usage[index] |= usage;
      // The depth counts as read when the z channel of the position is used. A read of x and y
      // alone, usage 0b0011, leaves the flag as it was.
      info.reads_depth |= info.processor == VORL_SHADER_FRAGMENT &&
                          info.input_semantic[index] == TGSI_SEMANTIC_POSITION && (usage & TGSI_WRITEMASK_Z);
    }
    if (file == TGSI_FILE_OUT && info.processor == VORL_SHADER_TESS_CTRL)
      info.note_output_read(info.output_semantic[index]);
    if (file == TGSI_FILE_SV && info.processor == VORL_SHADER_COMPUTE)
      info.uses_grid_size |= info.system_value_semantic[index] == TGSI_SEMANTIC_GRID_SIZE;
  }

  // The first register of the array stands for all of it.
  void read_indirectly(const tgsi_src_operand& source, unsigned usage) {
    const tgsi_file file = source.reg.file;
    if (file != TGSI_FILE_IN && file != TGSI_FILE_OUT) return;
    // Any input may be the one addressed, so the channels are added to all inputs below
    // input_count, which covers those declared so far.
    if (file == TGSI_FILE_IN)
      for (uint8_t& channels : std::span(info.input_usage).first(info.input_count)) channels |= usage;
    const auto& array_first = file == TGSI_FILE_IN ? info.input_array_first : info.output_array_first;
    const unsigned array = source.indirect.array_id;
    // Array id 0 means that no array is named, and the base register is used instead, raised to 0
    // if negative. The id can be checked against the register limit because array_first has as
    // many entries as its file has registers.
    if (check_index(file, array)) read(file, array ? array_first[array] : std::max<int>(source.reg.index, 0), usage);
  }

  void use_resource(const tgsi_inst_record& instruction, const tgsi_src_operand& source) {
    const tgsi_opcode_info& opcode = *tgsi_opcode_info_get(instruction.head.opcode);
    // Without a declared view, the target named by the instruction is the one source for the type
    // of the texture.
    if (source.reg.file == TGSI_FILE_SAMP && opcode.is_texture && check_index(TGSI_FILE_SAMP, source.reg.index)) {
      tgsi_texture_target& target = info.sampler_target[source.reg.index];
      if (target == TGSI_TEXTURE_UNKNOWN) target = instruction.texture.target;
    }
    note_multisample_image(instruction, source);
    info.writes_memory |= opcode.is_store;
    // A store opcode that has the buffer as a source is an atomic. Plain stores name the buffer as
    // destination and are recorded by the instruction overload.
    if (source.reg.file == TGSI_FILE_BUFFER)
      (opcode.is_store ? info.shader_buffers_atomic : info.shader_buffers_load) |=
          units_of(source, info.shader_buffers);
  }

  void note_multisample_image(const tgsi_inst_record& instruction, const auto& operand) {
    // The target comes from the instruction, not from the declaration of the image.
    const tgsi_texture_target target = instruction.memory.target;
    if (operand.reg.file == TGSI_FILE_IMAGE && (target == TGSI_TEXTURE_2D_MSAA || target == TGSI_TEXTURE_2D_ARRAY_MSAA))
      info.msaa_images |= units_of(operand, info.images);
  }

  // Must run after the walk, because opcode counts and properties are complete only then.
  void finish() {
    info.uses_kill = info.opcode_count[TGSI_OPCODE_KILL] || info.opcode_count[TGSI_OPCODE_KILL_IF];
    info.uses_fb_fetch = info.opcode_count[TGSI_OPCODE_FBFETCH];
    info.clip_distance_count = info.properties[TGSI_PROPERTY_NUM_CLIPDIST_ENABLED];
    info.cull_distance_count = info.properties[TGSI_PROPERTY_NUM_CULLDIST_ENABLED];
    if (info.processor != VORL_SHADER_GEOMETRY) return;
    const int vertices = tgsi_input_vertex_count(info.properties[TGSI_PROPERTY_GS_INPUT_PRIMITIVE]);
    // For geometry shaders the input file is measured in vertices of the input primitive. With
    // three vertices the count becomes 3, the maximum at least 2, and bits 0 to 2 are set. The
    // count is replaced, while the other two can only grow.
    info.file_count[TGSI_FILE_IN] = vertices;
    info.file_max[TGSI_FILE_IN] = std::max(info.file_max[TGSI_FILE_IN], vertices - 1);
    info.file_mask[TGSI_FILE_IN] |= bit_mask(vertices);
  }
};

}  // namespace

void tgsi_scan_result::note_output_semantic(tgsi_semantic semantic) {
  switch (semantic) {
    // The position output of a fragment shader is its depth, so processor must be set before the
    // first call.
    case TGSI_SEMANTIC_POSITION: (processor == VORL_SHADER_FRAGMENT ? writes_depth : writes_position) = true; break;
    case TGSI_SEMANTIC_PSIZE: writes_point_size = true; break;
    case TGSI_SEMANTIC_EDGEFLAG: writes_edge_flag = true; break;
    case TGSI_SEMANTIC_STENCIL: writes_stencil = true; break;
    case TGSI_SEMANTIC_CLIPVERTEX: writes_clip_vertex = true; break;
    case TGSI_SEMANTIC_VIEWPORT_INDEX: writes_viewport_index = true; break;
    case TGSI_SEMANTIC_LAYER: writes_layer = true; break;
    case TGSI_SEMANTIC_SAMPLEMASK: writes_sample_mask = true; break;
    default: break;
  }
}

void tgsi_scan_result::note_output_read(tgsi_semantic semantic) {
  switch (semantic) {
    case TGSI_SEMANTIC_PATCH: reads_patch_outputs = true; break;
    case TGSI_SEMANTIC_TESSOUTER:
    case TGSI_SEMANTIC_TESSINNER: reads_tess_factors = true; break;
    // Whatever is neither a patch output nor a tessellation factor belongs to a vertex.
    default: reads_vertex_outputs = true;
  }
}

void tgsi_scan_result::note_output_channel(unsigned output, unsigned channel, unsigned stream) {
  output_usage[output] |= bit(channel);
  // Each channel owns two bits: stream 3 on channel 2 adds 3 << 4 = 0x30. Bits are merged, not
  // replaced, and stream_components grows on each call, even for a channel noted before.
  output_streams[output] |= stream << 2 * channel;
  stream_components[stream]++;
}

bool tgsi_scan_tokens(const tgsi_token* tokens, tgsi_scan_result* result) {
  *result = {};
  // Zero would mean that register 0 is declared, so the maxima start at -1.
  result->file_max.fill(-1);
  result->const_max.fill(-1);
  result->sampler_target.fill(TGSI_TEXTURE_UNKNOWN);
  const gl_shader_stage processor = tgsi_tokens_processor(tokens);
  if (processor == VORL_SHADER_NONE) return false;
  result->processor = processor;
  // A default for streams that do not state the property. It has to be set before the walk so that
  // a property record can replace it.
  if (processor == VORL_SHADER_GEOMETRY) result->properties[TGSI_PROPERTY_GS_INVOCATIONS] = 1;

  token_scanner scanner{*result};
  if (!tgsi_walk_tokens(tokens, scanner)) return false;
  scanner.finish();
  return true;
}

}  // namespace brelind
