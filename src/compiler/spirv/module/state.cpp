// The translation state: creation from the module header, the value table's checked lookups, and messages.
#include "compiler/spirv/module/state.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "compiler/spirv/module/constants.h"
#include "compiler/spirv/types/types.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Bytes of linear memory to reserve per id: most modules then need one chunk for their values, decorations and types.
constexpr size_t linear_bytes_per_id = 144;

// Indexed by the numeric value of vtn_value_type, so the order here must follow the enumerators:
// vtn_value_type_constant is 5 and picks "constant". A kind added to the enum needs its name at
// the same position.
constexpr const char* value_type_names[] = {
    "invalid",  "undef", "string", "decoration_group", "type",          "constant", "pointer",
    "function", "block", "ssa",    "extension",        "image_pointer",
};

std::string vformat(const char* format, va_list args) { return string_vprintf(format, args); }

// Without a callback the message is dropped. The callback gets a pointer into `text`, which dies
// soon after the call, so it must copy whatever it wants to keep.
void emit(spirv_translation_state& b, spirv_message_level level, size_t offset, const std::string& text) {
  if (b.options.message_callback) b.options.message_callback(b.options.message_data, level, offset, text.c_str());
}

void log_positioned(spirv_translation_state& b, spirv_message_level level, const char* prefix, const char* format,
                    va_list args) {
  std::string text = prefix;
  text += "    ";
  text += vformat(format, args);
  // The offset is the state's current one. While vtn_builder_create checks the header it is still
  // 0, so a refused header reports 0 bytes.
  text += string_printf("\n    %zu bytes into the SPIR-V binary", b.spirv_offset);
  // `file` stays null until a source line is known; the message then ends with the binary offset.
  if (b.file) text += string_printf("\n    in SPIR-V source file %s, line %d, col %d", b.file, b.line, b.col);
  emit(b, level, b.spirv_offset, text);
}

// Reads the generator fields and the options, so it must run after vtn_builder_create has filled
// them.
void set_workarounds(spirv_translation_state& b) {
  const bool glslang = b.generator_id == spirv_generator_glslang || b.generator_id == spirv_generator_glslang_hlsl;
  b.fix_glslang_cs_barrier = glslang && b.generator_version < 3;
  // The second case holds in every environment. It matches a generator word of plain 17, which
  // splits into id 0 and version 17: the linker's number in the low half instead of the high half.
  b.ignore_workgroup_initializers =
      (b.options.environment == spirv_environment::opencl && b.generator_id == spirv_generator_spirv_tools_linker) ||
      (b.generator_id == 0 && b.generator_version == 17);
  b.ignore_return_after_mesh_tasks =
      (glslang && b.generator_version < 11) || (b.generator_id == spirv_generator_clay && b.generator_version < 18);
}

}  // namespace

const char* vtn_value_type_name(vtn_value_type type) {
  return type < std::size(value_type_names) ? value_type_names[type] : "unknown";
}

// For an instruction of three words, from(3) gives an empty span and from(4) fails the
// translation.
std::span<const uint32_t> vtn_words::from(size_t i) const {
  if (i > words_.size()) [[unlikely]]
    fail_missing(i);
  return words_.subspan(i);
}

// The count starts at word `i`, not at the opcode: a string at word 2 that takes 3 words puts the
// next operand at word 5. The result points into the module's words and is not a copy.
const char* vtn_words::string(size_t i, uint32_t* word_count) const {
  return vtn_check_string(*b_, from(i), word_count);
}

// Does not return, which lets the callers use the index straight after their bounds check.
void vtn_words::fail_missing(size_t i) const {
  vtn_abort_translation(*b_, "%s has %u words, too few for an operand in word %zu", spirv_name_op(opcode()), size(), i);
}

void vtn_log_message(spirv_translation_state& b, spirv_message_level level, const char* prefix, const char* format,
                     ...) {
  va_list args;
  va_start(args, format);
  log_positioned(b, level, prefix, format, args);
  va_end(args);
}

void vtn_log_warning(spirv_translation_state& b, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_positioned(b, spirv_message_level::warning, "SPIR-V WARNING:\n", format, args);
  va_end(args);
}

void vtn_log_error(spirv_translation_state& b, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_positioned(b, spirv_message_level::error, "SPIR-V ERROR:\n", format, args);
  va_end(args);
}

// `offset` goes to the callback as given; the state's own position is not used.
void vtn_log_info(spirv_translation_state& b, spirv_message_level level, size_t offset, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  emit(b, level, offset, text);
}

// Every vtn_fail_if ends here. The message goes out before the throw, while the state still holds
// the position of the failing instruction, and va_end comes first because the throw would skip it.
void vtn_abort_translation(spirv_translation_state& b, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_positioned(b, spirv_message_level::error, "SPIR-V parsing FAILED:\n", format, args);
  va_end(args);
  throw vtn_translation_failure{};
}

spirv_translation_state* vtn_builder_create(std::span<const uint32_t> words, gl_shader_stage stage,
                                            const char* entry_point_name, const spirv_translation_options& options) {
  // Owned by the smart pointer until the release at the end, so each early return or throw below
  // frees the state and whatever hangs from it. The words and the entry point name are kept as
  // views, so they must outlive the state.
  tree_ptr<spirv_translation_state> b(tree_new<spirv_translation_state>(nullptr));
  b->words = words;
  b->entry_point_stage = stage;
  b->entry_point_name = entry_point_name;
  b->options = options;

  // A header that is refused is logged without failing, since nothing has started that a failure would unwind.
  if (words.size() <= spirv_header_words) return nullptr;  // too short for a header and an instruction: no message
  // The words are read in the host's byte order: a module of the other order is refused here, not
  // swapped.
  if (words[0] != spirv_magic_number) {
    vtn_log_error(*b, "words[0] was 0x%x, want 0x%x", words[0], spirv_magic_number);
    return nullptr;
  }
  // Major and minor sit in separate bytes, major higher, so versions compare as plain integers:
  // 1.3 is 0x10300 and lies below 0x10400.
  b->version = words[1];
  if (b->version < spirv_version_1_0) {
    vtn_log_error(*b, "version was 0x%x, want >= 0x10000", b->version);
    return nullptr;
  }
  // Tool id in the high half, tool version in the low half: 0x0008000b is id 8, glslang, at
  // version 11.
  b->generator_id = words[2] >> 16;
  b->generator_version = words[2] & 0xffff;
  if (words[4] != 0) {
    vtn_log_error(*b, "words[4] was %u, want 0", words[4]);
    return nullptr;
  }
  // The bound sizes the value table, so a bound past the standard's limit is refused before anything is allocated.
  if (words[3] > spirv_max_id_bound) {
    vtn_log_error(*b, "the id bound %u is above the limit of %u", words[3], spirv_max_id_bound);
    return nullptr;
  }

  b->value_id_bound = words[3];
  // Each id takes at least two words, so a small module with a large bound reserves no more than it can use.
  const size_t used_ids = std::min<size_t>(b->value_id_bound, words.size() / 2);
  // 1,000 words with a bound of 4,000,000 reserve for 500 ids, 72,000 bytes. The cast loses
  // nothing: even the largest permitted bound times 144 is 603,979,632, which fits in 32 bits.
  b->lin = linear_context_create(b.get(), uint32_t(used_ids * linear_bytes_per_id));
  // Running out of memory leaves as an exception, so that a null result keeps meaning a refused
  // module.
  if (!b->lin) throw std::bad_alloc();
  b->values = linear_new_array<vtn_value>(b->lin, b->value_id_bound);

  // A set from the caller replaces the implemented one; the two are not combined.
  b->supported_caps =
      options.supported_capabilities ? *options.supported_capabilities : spirv_implemented_capabilities();
  // Must follow the copy above: it overrides Linkage both ways, so a caller's set that holds it
  // loses it unless a library is being created.
  b->supported_caps.set(spv_capability::Linkage, options.create_library);
  set_workarounds(*b);
  b->track_vars_used_indirectly = options.environment == spirv_environment::vulkan && b->version < spirv_version_1_4;
  return b.release();
}

// The other value helpers reach the table through this check. A bound of 10 admits ids 0 to 9.
vtn_value* vtn_value_lookup(spirv_translation_state& b, uint32_t id) {
  vtn_fail_if(b, id >= b.value_id_bound, "SPIR-V id %u is out-of-bounds", id);
  return &b.values[id];
}

// The kind must match exactly, so an undef is refused where a constant is expected. The kind also
// tells which union member may be read, so callers check here before touching one.
vtn_value* vtn_value_expect(spirv_translation_state& b, uint32_t id, vtn_value_type kind) {
  vtn_value* value = vtn_value_lookup(b, id);
  vtn_fail_if(b, value->value_type != kind, "SPIR-V id %u is the wrong kind of value: expected '%s' but got '%s'", id,
              vtn_value_type_name(kind), vtn_value_type_name(value->value_type));
  return value;
}

// Only the kind is set here; the caller fills in the type and the payload. A second claim of an id
// fails even for the same kind, which keeps each id to one definition.
vtn_value* vtn_value_claim(spirv_translation_state& b, uint32_t id, vtn_value_type kind) {
  vtn_value* value = vtn_value_lookup(b, id);
  vtn_fail_if(b, value->value_type != vtn_value_type_invalid,
              "SPIR-V id %u has already been written by another instruction", id);
  value->value_type = kind;
  return value;
}

// Accepts a value of any kind that has a type, whereas vtn_expect_type wants the id of a type
// itself.
vtn_type* vtn_value_type_of(spirv_translation_state& b, uint32_t id) {
  vtn_value* value = vtn_value_lookup(b, id);
  vtn_fail_if(b, !value->type, "Value %u does not have a type", id);
  return value->type;
}

vtn_type* vtn_expect_type(spirv_translation_state& b, uint32_t id) {
  vtn_value* value = vtn_value_expect(b, id, vtn_value_type_type);
  // A forward pointer is a type value before its record exists only while its declaration is being handled.
  vtn_fail_if(b, !value->type, "Type %u is used before it is declared", id);
  return value->type;
}

uint64_t vtn_constant_uint(spirv_translation_state& b, uint32_t id) {
  vtn_value* value = vtn_value_expect(b, id, vtn_value_type_constant);
  // A constant without a type falls through to the failure below instead of being dereferenced.
  const glsl_type* type = value->type ? value->type->type : nullptr;
  const bool integer = type && (type->is_integer() || type->is_boolean() || type->is_handle());
  vtn_fail_if(b, !integer || type->components() != 1, "Expected id %u to be an integer constant", id);
  const nir_const_value& component = value->constant->values[0];
  // Reads the member of the constant's own width, and the unsigned return type widens it with
  // zeros: an 8-bit -1 comes back as 255, not as a 64-bit -1.
  switch (vtn_glsl_bit_size(type)) {
    case 1: return component.as_bool;
    case 8: return component.as_uint8;
    case 16: return component.as_uint16;
    case 64: return component.as_uint64;
    default: return component.as_uint32;
  }
}

// The search stops at the end of `words`, so a string without its NUL fails instead of running
// into whatever follows.
const char* vtn_check_string(spirv_translation_state& b, std::span<const uint32_t> words, uint32_t* word_count) {
  const char* text = reinterpret_cast<const char*>(words.data());
  const void* end = std::memchr(text, 0, words.size_bytes());
  vtn_fail_if(b, !end, "String is not null-terminated");
  // The NUL's byte index gives the word that holds it: "abc" has it at 3, so 3 / 4 + 1 = 1 word,
  // while "abcd" has it at 4 and takes 2.
  if (word_count) *word_count = uint32_t((static_cast<const char*>(end) - text) / sizeof(uint32_t) + 1);
  return text;
}

}  // namespace brelind
