/*
 * Turns a type into a compact run of 32-bit words and strings, and rebuilds it through the type
 * constructors, so that decoding gives the process's one instance of that type again. Each type
 * starts with a main word whose low five bits choose the kind and with it the meaning of the other
 * bits. The encoder walks arrays and records depth first and the decoder repeats the walk, so the
 * order of writes in one has to stay the order of reads in the other. Both number finished arrays
 * and records alike, and the numbering starts afresh with each top-level call.
 */
#include "compiler/types/glsl_type_encoding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <unordered_map>
#include <vector>

#include "util/byte_stream.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// Some bits of a word. Where a value can be too large for them, all ones say that it follows in a word of its own.
struct word_field {
  unsigned first, width;

  constexpr uint32_t escape() const { return bit_mask(width); }
  // Clamping keeps a large value out of the neighbouring bits. A field that has no overflow word
  // must only be given values that fit.
  constexpr uint32_t pack(uint32_t value) const { return std::min(value, escape()) << first; }
  constexpr uint32_t unpack(uint32_t word) const { return extract_bits(word, first, width); }

  // The escape value itself has to follow too, because it packs to the same bits as anything
  // larger: in 13 bits, 8190 stays inline, while 8191 and 9000 both pack as 8191 and are written
  // in full.
  void write_overflow(byte_writer& writer, uint32_t value) const {
    if (value >= escape()) writer.write_uint32(value);
  }
  // May consume a word, so calls must come in the order of the matching write_overflow calls.
  uint32_t read(byte_reader& reader, uint32_t word) const {
    return unpack(word) == escape() ? reader.read_uint32() : unpack(word);
  }
};

// The main word, by kind of type.
constexpr word_field base_type{0, 5}, alignment_code{28, 4};
// In place of a base type: a structure, block or array that this encoding spelled out before, whose number (from 0,
// in the order in which their encodings ended) follows. Members share types, and a type of a few lines may have
// more leaves than any stream could hold.
constexpr uint32_t repeated_type = base_type.escape();
// The rows are an index into rows_by_code. Its all-ones value, 7, is the ordinary code for 16
// rows, so this field is unpacked directly and never goes through read().
constexpr word_field value_row_major{5, 1}, value_rows{6, 3}, value_columns{9, 3}, value_stride{12, 16};
constexpr word_field handle_dim{5, 4}, handle_shadow{9, 1}, handle_arrayed{10, 1}, handle_sampled{11, 5};
// The length stops at bit 27 because the alignment code has the top four bits. Arrays store no
// alignment and use those bits for their stride.
constexpr word_field record_packing{5, 2}, record_row_major{7, 1}, record_length{8, 20};
constexpr word_field array_length{5, 13}, array_stride{18, 14};

// The flag word of a member.
constexpr word_field member_interpolation{0, 3}, member_matrix_layout{5, 2}, member_precision{8, 2};
// These bits fit around the three wider fields, which take 0 to 2, 5 to 6 and 8 to 9. A new flag
// needs a bit from 16 up.
constexpr struct {
  bool glsl_field_record::* flag;
  unsigned bit;
} member_flags[] = {
    {&glsl_field_record::centroid, 3},
    {&glsl_field_record::sample, 4},
    {&glsl_field_record::patch, 7},
    {&glsl_field_record::memory_read_only, 10},
    {&glsl_field_record::memory_write_only, 11},
    {&glsl_field_record::memory_coherent, 12},
    {&glsl_field_record::memory_volatile, 13},
    {&glsl_field_record::memory_restrict, 14},
    {&glsl_field_record::explicit_xfb_buffer, 15},
};
// Both directions loop over this table, so its order is the order in the stream. A value of -1
// travels as all ones and comes back as -1.
constexpr int glsl_field_record::* member_words[] = {&glsl_field_record::location, &glsl_field_record::component,
                                                     &glsl_field_record::offset, &glsl_field_record::xfb_buffer,
                                                     &glsl_field_record::xfb_stride};

constexpr std::array<uint8_t, 8> rows_by_code = {0, 1, 2, 3, 4, 5, 8, 16};
// A member's type, the words above, its image format and its flags.
constexpr size_t min_member_size = (std::size(member_words) + 3) * sizeof(uint32_t);
// Deeper than any shader nests its types, and shallow enough for the stack.
constexpr unsigned max_nesting = 512;

// Stores the exponent plus one, which leaves 0 for no alignment; any other alignment must be a
// power of two. 16 gives code 5, and 8192 is the largest that stays inline, since 16384 gives 15,
// the escape.
uint32_t pack_alignment(uint32_t alignment) {
  return alignment ? alignment_code.pack(std::countr_zero(alignment) + 1) : 0;
}

// Tests the packed code, since the field holds an exponent and not the alignment that
// write_overflow would compare.
void write_alignment_overflow(byte_writer& writer, uint32_t alignment) {
  if (alignment_code.unpack(pack_alignment(alignment)) == alignment_code.escape()) writer.write_uint32(alignment);
}

// Shifting up and back down makes code 0 give 0 without a branch; code 5 gives 32 >> 1 = 16.
uint32_t read_alignment(byte_reader& reader, uint32_t word) {
  const uint32_t code = alignment_code.unpack(word);
  return code == alignment_code.escape() ? reader.read_uint32() : (1u << code) >> 1;
}

// The main word is never 0 here, although GLSL_TYPE_UINT is: a plain uint has row code 1 and one
// column, giving 64 + 512 = 576. That leaves 0 free to stand for no type.
void encode_value(byte_writer& writer, const glsl_type* type) {
  const uint32_t rows = std::ranges::find(rows_by_code, type->vector_elements) - rows_by_code.begin();
  writer.write_uint32(type->base_type | value_row_major.pack(type->row_major) | value_rows.pack(rows) |
                      value_columns.pack(type->matrix_columns) | value_stride.pack(type->explicit_stride) |
                      pack_alignment(type->explicit_alignment));
  value_stride.write_overflow(writer, type->explicit_stride);
  write_alignment_overflow(writer, type->explicit_alignment);
}

const glsl_type* decode_value(byte_reader& reader, uint32_t word, glsl_base_type base) {
  // Read in a statement of its own because read_alignment may consume a word as well, and C++ does
  // not fix the order in which arguments are evaluated.
  const uint32_t stride = value_stride.read(reader, word);
  return glsl_simple_explicit_type_get(base, rows_by_code[value_rows.unpack(word)], value_columns.unpack(word), stride,
                                       value_row_major.unpack(word), read_alignment(reader, word));
}

const glsl_type* decode_handle(uint32_t word, glsl_base_type base) {
  const auto dim = glsl_sampler_dim(handle_dim.unpack(word));
  const auto sampled = glsl_base_type(handle_sampled.unpack(word));
  const bool arrayed = handle_arrayed.unpack(word);
  if (base == GLSL_TYPE_SAMPLER) return glsl_sampler_type_get(dim, handle_shadow.unpack(word), arrayed, sampled);
  return base == GLSL_TYPE_TEXTURE ? glsl_texture_type_get(dim, arrayed, sampled)
                                   : glsl_image_type_get(dim, arrayed, sampled);
}

// Writes one type, and each record or array in it once.
class type_encoder {
 public:
  explicit type_encoder(byte_writer& writer) : writer_(writer) {}

  void encode(const glsl_type* type) {
    // Null and the error type share the word 0. At the top level it decodes to null; inside an
    // array or record it reads as a uint without rows, which is an error and fails the whole
    // decode.
    if (!type || type->is_error()) {
      writer_.write_uint32(0);
    } else if (type->is_numeric_or_bool()) {
      encode_value(writer_, type);
    } else if (type->is_handle()) {
      writer_.write_uint32(type->base_type | handle_dim.pack(type->sampler_dim) |
                           handle_shadow.pack(type->sampler_shadow) | handle_arrayed.pack(type->sampler_array) |
                           handle_sampled.pack(type->sampled_type));
    } else if (type->is_struct_or_interface() || type->is_array()) {
      // Looking up the address is enough, as equal types are the same object.
      if (const auto found = numbers_.find(type); found != numbers_.end()) {
        writer_.write_uint32(repeated_type);
        writer_.write_uint32(found->second);
        return;
      }
      if (type->is_array())
        encode_array(type);
      else
        encode_record(type);
      // Numbered after its contents, so inner types come first. For a structure with two members
      // of structure type S, S gets 0, the second member is written as 31 and 0, and the outer
      // structure gets 1.
      numbers_.emplace(type, uint32_t(numbers_.size()));
    } else {
      writer_.write_uint32(type->base_type);
      // The cast compiles only while the description is exactly 32 bits in size.
      if (type->is_cmat()) writer_.write_uint32(std::bit_cast<uint32_t>(type->cmat_desc));
      if (type->is_subroutine()) writer_.write_string(type->name);
    }
  }

 private:
  void encode_array(const glsl_type* type) {
    writer_.write_uint32(type->base_type | array_length.pack(type->length) | array_stride.pack(type->explicit_stride));
    array_length.write_overflow(writer_, type->length);
    array_stride.write_overflow(writer_, type->explicit_stride);
    encode(type->array_element);
  }

  void encode_record(const glsl_type* type) {
    // A structure's packed flag shares its two bits with a block's packing; the base type tells
    // the decoder which one it has.
    writer_.write_uint32(type->base_type |
                         record_packing.pack(type->is_struct() ? type->packed : type->interface_packing) |
                         record_row_major.pack(type->row_major) | record_length.pack(type->length) |
                         pack_alignment(type->explicit_alignment));
    writer_.write_string(type->name);
    record_length.write_overflow(writer_, type->length);
    write_alignment_overflow(writer_, type->explicit_alignment);
    for (const glsl_field_record& field : type->fields()) {
      encode(field.type);
      writer_.write_string(field.name);
      for (const auto word : member_words) writer_.write_uint32(field.*word);
      writer_.write_uint32(field.image_format);
      uint32_t flags = member_interpolation.pack(field.interpolation) | member_matrix_layout.pack(field.matrix_layout) |
                       member_precision.pack(field.precision);
      for (const auto [flag, position] : member_flags) flags |= field.*flag << position;
      writer_.write_uint32(flags);
    }
  }

  byte_writer& writer_;
  std::unordered_map<const glsl_type*, uint32_t> numbers_;
};

// Reads what type_encoder wrote; each function gives the error type for a damaged stream.
class type_decoder {
 public:
  explicit type_decoder(byte_reader& reader) : reader_(reader) {}

  // Takes a main word that is already read, so that glsl_type_decode can handle 0 itself.
  const glsl_type* decode(uint32_t word, unsigned depth) {
    if (base_type.unpack(word) == repeated_type) {
      const uint32_t number = reader_.read_uint32();
      // Only finished types are in the list, so a damaged stream cannot make a record contain
      // itself.
      return !reader_.overrun() && number < spelled_out_.size() ? spelled_out_[number] : glsl_error_type;
    }
    const auto base = glsl_base_type(base_type.unpack(word));
    if (base <= GLSL_TYPE_BOOL) return decode_value(reader_, word, base);
    switch (base) {
      case GLSL_TYPE_COOPERATIVE_MATRIX:
        return glsl_cmat_type_get(std::bit_cast<glsl_cmat_description>(reader_.read_uint32()));
      case GLSL_TYPE_SAMPLER:
      case GLSL_TYPE_TEXTURE:
      case GLSL_TYPE_IMAGE: return decode_handle(word, base);
      case GLSL_TYPE_ATOMIC_UINT: return glsl_atomic_uint_type;
      case GLSL_TYPE_VOID: return glsl_void_type;
      case GLSL_TYPE_STRUCT:
      case GLSL_TYPE_INTERFACE: return spelled_out(decode_record(word, base, depth));
      case GLSL_TYPE_ARRAY: {
        const uint32_t length = array_length.read(reader_, word);
        const uint32_t stride = array_stride.read(reader_, word);
        const glsl_type* element = decode_nested(depth);
        return spelled_out(element->is_error() ? element : glsl_array_type_get(element, length, stride));
      }
      case GLSL_TYPE_SUBROUTINE: {
        const char* name = reader_.read_string();
        return name ? glsl_subroutine_type_get(name) : glsl_error_type;
      }
      default: return glsl_error_type;
    }
  }

 private:
  // Has to run after the contents are decoded, to match the encoder's numbers. Leaving out an
  // error shifts no later number, because an error ends the whole decode.
  const glsl_type* spelled_out(const glsl_type* type) {
    if (!type->is_error()) spelled_out_.push_back(type);
    return type;
  }

  const glsl_type* decode_nested(unsigned depth) {
    // Bounds the recursion on a damaged stream: the outermost type is at depth 0 and the deepest
    // accepted one at 512.
    return depth < max_nesting ? decode(reader_.read_uint32(), depth + 1) : glsl_error_type;
  }

  // Reads the whole member before judging it once at the end; after false, the field must not be
  // used.
  bool decode_member(glsl_field_record& field, unsigned depth) {
    field.type = decode_nested(depth);
    field.name = reader_.read_string();
    for (const auto word : member_words) field.*word = reader_.read_uint32();
    const uint32_t format = reader_.read_uint32(), flags = reader_.read_uint32();
    field.image_format = pipe_format(format);
    field.interpolation = glsl_interp_mode(member_interpolation.unpack(flags));
    field.matrix_layout = glsl_matrix_layout(member_matrix_layout.unpack(flags));
    field.precision = glsl_precision(member_precision.unpack(flags));
    for (const auto [flag, position] : member_flags) field.*flag = flags & bit(position);
    return !reader_.overrun() && !field.type->is_error() && format < PIPE_FORMAT_COUNT;
  }

  const glsl_type* decode_record(uint32_t word, glsl_base_type base, unsigned depth) {
    const char* name = reader_.read_string();
    const uint32_t length = record_length.read(reader_, word);
    // Read for blocks too, although only structures use it, to keep the stream in step.
    const uint32_t alignment = read_alignment(reader_, word);
    // A member takes at least 32 bytes, so with 320 bytes left a count above 10 is rejected before
    // any member is read.
    if (reader_.overrun() || length > reader_.remaining().size() / min_member_size) return glsl_error_type;
    std::vector<glsl_field_record> fields;
    while (fields.size() < length)
      if (!decode_member(fields.emplace_back(), depth)) return glsl_error_type;
    // The constructors copy the members and names, so the local vector may go afterwards.
    if (base == GLSL_TYPE_STRUCT) return glsl_struct_type_get(fields, name, record_packing.unpack(word), alignment);
    return glsl_interface_type_get(fields, glsl_interface_packing(record_packing.unpack(word)),
                                   record_row_major.unpack(word), name);
  }

  byte_reader& reader_;
  // Plain pointers: the thread's current type scope, or else the cache, keeps these types alive.
  std::vector<const glsl_type*> spelled_out_;
};

}  // namespace

void glsl_type_encode(byte_writer& writer, const glsl_type* type) { type_encoder(writer).encode(type); }

const glsl_type* glsl_type_decode(byte_reader& reader) {
  const uint32_t word = reader.read_uint32();
  // A valid result that leaves the reader unfailed, unlike the null for a damaged stream below.
  if (word == 0) return nullptr;
  const glsl_type* type = type_decoder(reader).decode(word, 0);
  if (type->is_error()) reader.fail();
  // Also catches a type that looks complete although its last words were missing, such as a
  // cut-off stride.
  return reader.overrun() ? nullptr : type;
}

}  // namespace brelind
