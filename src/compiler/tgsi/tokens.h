// The words of a TGSI stream, bit for bit, and the records that hold one token together with its sub-tokens.
// A default-constructed record is the usual starting point: `tgsi_inst_record{}` is a MOV with full masks.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "compiler/tgsi/enums.h"
#include "compiler/tgsi/opcodes.h"

namespace brelind {

// A stream is a header word, a processor word and a body, and is passed as a pointer to its first word.
struct tgsi_token {
  uint32_t bits;
  bool operator==(const tgsi_token&) const = default;
};

// An owned stream. Whatever makes one returns it empty on failure.
using tgsi_tokens = std::vector<tgsi_token>;

inline constexpr unsigned TGSI_MAX_DST_OPERANDS = 2;
inline constexpr unsigned TGSI_MAX_SRC_OPERANDS = 5;
inline constexpr unsigned TGSI_MAX_TEXTURE_OFFSETS = 4;
inline constexpr unsigned TGSI_MAX_PROPERTY_WORDS = 8;

struct tgsi_header {
  uint32_t header_words : 8 = 2;
  uint32_t body_words : 24 = 0;
};

struct tgsi_processor {
  uint32_t processor : 4 = 0;  // a gl_shader_stage
  uint32_t padding : 28 = 0;
};

struct tgsi_decl_head {
  tgsi_token_type token_type : 4 = TGSI_TOKEN_DECLARATION;
  uint32_t token_count : 8 = 1;  // set by the writer
  tgsi_file file : 4 = TGSI_FILE_NULL;
  uint32_t usage_mask : 4 = TGSI_WRITEMASK_XYZW;
  bool has_dimension : 1 = false;
  bool has_semantic : 1 = false;
  bool has_interpolation : 1 = false;
  bool invariant : 1 = false;
  bool local : 1 = false;
  bool has_array : 1 = false;
  bool atomic : 1 = false;  // the buffer holds atomic counters
  tgsi_memory_kind memory_kind : 2 = TGSI_MEMORY_KIND_GLOBAL;
  uint32_t padding : 3 = 0;
};

struct tgsi_decl_range {
  uint32_t first : 16 = 0;
  uint32_t last : 16 = 0;  // inclusive
};

struct tgsi_decl_dimension {
  uint32_t dimension_index : 16 = 0;
  uint32_t padding : 16 = 0;
};

struct tgsi_decl_interpolation {
  tgsi_interpolation interpolation : 4 = TGSI_INTERPOLATE_CONSTANT;
  tgsi_interpolation_location location : 2 = TGSI_INTERPOLATE_LOC_CENTER;
  uint32_t padding : 26 = 0;
};

struct tgsi_decl_semantic {
  tgsi_semantic semantic_name : 8 = TGSI_SEMANTIC_POSITION;
  uint32_t index : 16 = 0;
  uint32_t streams : 8 = 0;  // two bits for each channel, x lowest

  constexpr unsigned stream(unsigned channel) const { return streams >> 2 * channel & 3; }
};

struct tgsi_decl_image {
  tgsi_texture_target target : 8 = TGSI_TEXTURE_BUFFER;
  bool raw : 1 = false;
  bool writable : 1 = false;
  uint32_t format : 10 = 0;  // a pipe_format
  uint32_t padding : 12 = 0;
};

struct tgsi_decl_sampler_view {
  tgsi_texture_target target : 8 = TGSI_TEXTURE_BUFFER;
  tgsi_return_type return_type_x : 6 = TGSI_RETURN_TYPE_UNORM;
  tgsi_return_type return_type_y : 6 = TGSI_RETURN_TYPE_UNORM;
  tgsi_return_type return_type_z : 6 = TGSI_RETURN_TYPE_UNORM;
  tgsi_return_type return_type_w : 6 = TGSI_RETURN_TYPE_UNORM;
};

struct tgsi_decl_array {
  uint32_t array_id : 10 = 0;
  uint32_t padding : 22 = 0;
};

struct tgsi_decl_record {
  tgsi_decl_head head;
  tgsi_decl_range range;
  tgsi_decl_dimension dimension;
  tgsi_decl_interpolation interpolation;
  tgsi_decl_semantic semantic;
  tgsi_decl_image image;                // in file IMAGE
  tgsi_decl_sampler_view sampler_view;  // in file SVIEW
  tgsi_decl_array array;
};

struct tgsi_imm_head {
  tgsi_token_type token_type : 4 = TGSI_TOKEN_IMMEDIATE;
  uint32_t token_count : 14 = 1 + TGSI_NUM_CHANNELS;  // the head and the data words
  tgsi_immediate_type data_type : 4 = TGSI_IMM_FLT32;
  uint32_t padding : 10 = 0;
};

struct tgsi_imm_record {
  tgsi_imm_head head;
  std::array<uint32_t, TGSI_NUM_CHANNELS> data{};
};

struct tgsi_prop_head {
  tgsi_token_type token_type : 4 = TGSI_TOKEN_PROPERTY;
  uint32_t token_count : 8 = 2;  // the head and the data words
  tgsi_property property_name : 8 = TGSI_PROPERTY_GS_INPUT_PRIMITIVE;
  uint32_t padding : 12 = 0;
};

struct tgsi_prop_record {
  tgsi_prop_head head;
  std::array<uint32_t, TGSI_MAX_PROPERTY_WORDS> data{};
};

struct tgsi_inst_head {
  tgsi_token_type token_type : 4 = TGSI_TOKEN_INSTRUCTION;
  uint32_t token_count : 8 = 0;  // set by the writer; unlike the other heads, it does not count itself
  tgsi_opcode opcode : 8 = TGSI_OPCODE_MOV;
  bool saturate : 1 = false;
  uint32_t dst_count : 2 = 1;
  uint32_t src_count : 4 = 1;
  bool has_label : 1 = false;
  bool has_texture : 1 = false;
  bool has_memory : 1 = false;
  bool precise : 1 = false;
  uint32_t padding : 1 = 0;
};

struct tgsi_inst_label {
  uint32_t label : 24 = 0;  // an instruction number
  uint32_t padding : 8 = 0;
};

struct tgsi_inst_texture {
  tgsi_texture_target target : 8 = TGSI_TEXTURE_UNKNOWN;
  uint32_t offset_count : 4 = 0;
  tgsi_return_type return_type : 3 = TGSI_RETURN_TYPE_UNKNOWN;
  uint32_t padding : 17 = 0;
};

struct tgsi_texture_offset {
  int32_t index : 16 = 0;
  tgsi_file file : 4 = TGSI_FILE_NULL;
  uint32_t swizzle_x : 2 = TGSI_SWIZZLE_X;
  uint32_t swizzle_y : 2 = TGSI_SWIZZLE_Y;
  uint32_t swizzle_z : 2 = TGSI_SWIZZLE_Z;
  uint32_t padding : 6 = 0;
};

struct tgsi_inst_memory {
  uint32_t qualifier : 4 = 0;  // tgsi_memory_flag bits
  tgsi_texture_target target : 8 = TGSI_TEXTURE_BUFFER;
  uint32_t format : 10 = 0;  // a pipe_format
  uint32_t padding : 10 = 0;
};

struct tgsi_dst_register {
  tgsi_file file : 4 = TGSI_FILE_NULL;
  uint32_t write_mask : 4 = TGSI_WRITEMASK_XYZW;
  bool indirect : 1 = false;
  bool has_dimension : 1 = false;
  int32_t index : 16 = 0;
  uint32_t padding : 6 = 0;
};

struct tgsi_src_register {
  tgsi_file file : 4 = TGSI_FILE_NULL;
  bool indirect : 1 = false;
  bool has_dimension : 1 = false;
  int32_t index : 16 = 0;
  uint32_t swizzle_x : 2 = TGSI_SWIZZLE_X;
  uint32_t swizzle_y : 2 = TGSI_SWIZZLE_Y;
  uint32_t swizzle_z : 2 = TGSI_SWIZZLE_Z;
  uint32_t swizzle_w : 2 = TGSI_SWIZZLE_W;
  bool absolute : 1 = false;
  bool negate : 1 = false;  // applied after `absolute`
};

// The register channel whose value is added to an index.
struct tgsi_indirect {
  tgsi_file file : 4 = TGSI_FILE_NULL;
  int32_t index : 16 = 0;
  uint32_t swizzle : 2 = TGSI_SWIZZLE_X;
  uint32_t array_id : 10 = 0;
};

// The outer index of a two-dimensional file: a constant buffer, or a vertex of a primitive.
struct tgsi_dimension {
  bool indirect : 1 = false;
  uint32_t padding : 15 = 0;
  int32_t index : 16 = 0;
};

template <class Register>
struct tgsi_operand {
  Register reg;
  tgsi_indirect indirect;            // if reg.indirect
  tgsi_dimension dimension;          // if reg.has_dimension
  tgsi_indirect dimension_indirect;  // if dimension.indirect

  constexpr bool has_indirect_dimension() const { return reg.has_dimension && dimension.indirect; }
};
using tgsi_dst_operand = tgsi_operand<tgsi_dst_register>;
using tgsi_src_operand = tgsi_operand<tgsi_src_register>;

struct tgsi_inst_record {
  tgsi_inst_head head;
  tgsi_inst_label label;
  tgsi_inst_texture texture;
  tgsi_inst_memory memory;
  std::array<tgsi_dst_operand, TGSI_MAX_DST_OPERANDS> dst;
  std::array<tgsi_src_operand, TGSI_MAX_SRC_OPERANDS> src;
  std::array<tgsi_texture_offset, TGSI_MAX_TEXTURE_OFFSETS> texture_offsets;

  // The operands in use.
  std::span<const tgsi_dst_operand> destinations() const { return {dst.data(), head.dst_count}; }
  std::span<const tgsi_src_operand> sources() const { return {src.data(), head.src_count}; }
  std::span<const tgsi_texture_offset> offsets() const { return {texture_offsets.data(), offset_count()}; }
  std::span<tgsi_dst_operand> destinations() { return {dst.data(), head.dst_count}; }
  std::span<tgsi_src_operand> sources() { return {src.data(), head.src_count}; }
  std::span<tgsi_texture_offset> offsets() { return {texture_offsets.data(), offset_count()}; }
  unsigned offset_count() const { return head.has_texture ? texture.offset_count : 0; }
};

using tgsi_token_record = std::variant<tgsi_decl_record, tgsi_imm_record, tgsi_inst_record, tgsi_prop_record>;

static_assert(sizeof(tgsi_decl_record) == 8 * sizeof(tgsi_token) && sizeof(tgsi_inst_record) == 36 * sizeof(tgsi_token),
              "each bit-field structure must be exactly one word");

}  // namespace brelind
