// The state of one SPIR-V translation: the module, the value table with one record per id, the NIR builder, and the
// failure and message machinery. Every record lives in the state's linear allocator and dies with the state.
// A failure anywhere is one call of vtn_abort_translation, which throws to the entry; nothing is cleaned up at the
// failure site, so a handler must hold nothing outside the state's tree across a call that can fail.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compiler/nir/core/builder.h"
#include "compiler/spirv/grammar.h"
#include "compiler/spirv/module/spirv_to_nir.h"
#include "util/memory/linear_alloc.h"

namespace brelind {

struct spirv_translation_state;
struct vtn_block;
struct vtn_decoration;
struct vtn_function;
struct vtn_image_pointer;
struct vtn_phi_table;
struct vtn_pointer;
struct vtn_ssa_value;
struct vtn_type;

// The most ids that a module may have: the standard's universal limit on the id bound.
inline constexpr uint32_t spirv_max_id_bound = 4'194'303;
inline constexpr unsigned spirv_header_words = 5;
inline constexpr uint32_t spirv_version_1_0 = 0x10000;
inline constexpr uint32_t spirv_version_1_4 = 0x10400;
inline constexpr uint32_t spirv_version_1_6 = 0x10600;

// Generator ids of the SPIR-V registry that the translator works around.
enum spirv_generator : uint32_t {
  spirv_generator_glslang = 8,
  spirv_generator_glslang_hlsl = 13,
  spirv_generator_dxc = 14,
  spirv_generator_spirv_tools_linker = 17,
  spirv_generator_clay = 19,
};

// Thrown by vtn_abort_translation and caught only at the entry points of the translator.
struct vtn_translation_failure {};

// One instruction's words, the opcode word first. Reading a word past its end fails the translation, so handlers read
// operands by index without counting first.
class vtn_words {
 public:
  vtn_words(spirv_translation_state& b, std::span<const uint32_t> words) : b_(&b), words_(words) {}

  uint32_t operator[](size_t i) const {
    if (i >= words_.size()) [[unlikely]]
      fail_missing(i);
    return words_[i];
  }
  uint32_t size() const { return uint32_t(words_.size()); }
  spv_op opcode() const { return spv_op(words_[0] & 0xffff); }
  // The words from `i` to the end; `i` may be the size, which gives none.
  std::span<const uint32_t> from(size_t i) const;
  // The NUL-terminated string that starts at word `i`; `word_count`, when given, receives the words it takes.
  const char* string(size_t i, uint32_t* word_count = nullptr) const;
  const uint32_t* data() const { return words_.data(); }

 private:
  [[noreturn]] void fail_missing(size_t i) const;

  spirv_translation_state* b_;
  std::span<const uint32_t> words_;
};

// A handler of a walk over instructions; false ends the walk at the instruction.
using vtn_instruction_handler = bool (*)(spirv_translation_state& b, spv_op opcode, vtn_words w);
// A handler of an extended instruction set, given the extended opcode; true when it translated the instruction.
using vtn_extended_handler = bool (*)(spirv_translation_state& b, uint32_t ext_opcode, vtn_words w);

enum vtn_value_type : uint8_t {
  vtn_value_type_invalid,
  vtn_value_type_undef,
  vtn_value_type_string,
  vtn_value_type_decoration_group,
  vtn_value_type_type,
  vtn_value_type_constant,
  vtn_value_type_pointer,
  vtn_value_type_function,
  vtn_value_type_block,
  vtn_value_type_ssa,
  vtn_value_type_extension,
  vtn_value_type_image_pointer,
};
const char* vtn_value_type_name(vtn_value_type type);

// One record per id; the table starts zeroed, so every id starts invalid.
struct vtn_value {
  vtn_value_type value_type;
  bool is_null_constant;       // OpConstantNull
  bool is_undef_constant;      // a composite made only of undefined parts
  bool is_entry_point;         // a function named by OpEntryPoint
  bool is_nonuniform;          // a sampled image or image made from operands decorated NonUniform
  const char* name;            // from OpName or OpEntryPoint, in the module
  vtn_decoration* decoration;  // the last instruction's record first
  vtn_type* type;              // null until known
  union {
    const char* str;
    nir_constant* constant;
    vtn_pointer* pointer;
    vtn_function* func;
    vtn_block* block;
    vtn_ssa_value* ssa;
    vtn_extended_handler ext_handler;
    vtn_image_pointer* image;
  };
};

struct spirv_translation_state {
  glsl_type_cache_reference type_cache;  // keeps the types of values alive
  nir_builder nb;                        // its shader is `shader`
  linear_context* lin = nullptr;

  std::span<const uint32_t> words;
  uint32_t version = 0;
  uint32_t generator_id = 0;
  uint32_t generator_version = 0;

  nir_shader* shader = nullptr;
  spirv_translation_options options;

  // Where the current instruction is, for messages.
  size_t spirv_offset = 0;
  const char* file = nullptr;  // of the last OpLine
  int32_t line = -1, col = -1;

  // Variables reached through pointers; tracked only in the Vulkan environment before SPIR-V 1.4.
  bool track_vars_used_indirectly = false;
  std::unordered_set<const nir_variable*> vars_used_indirectly;

  std::span<const spirv_specialization> specializations;
  std::span<spirv_specialization> validated;  // gl_spirv_validate marks the entries that the module declares

  uint32_t value_id_bound = 0;
  std::span<vtn_value> values;

  spv_source_language source_lang = spv_source_language::Unknown;
  spirv_capability_flags supported_caps, enabled_caps;

  bool fix_glslang_cs_barrier = false;
  bool ignore_workgroup_initializers = false;
  bool ignore_return_after_mesh_tasks = false;
  bool demote_on_discard = false;
  bool debug_structured = false;  // print the structured analysis of every function to standard output

  gl_shader_stage entry_point_stage = VORL_SHADER_NONE;
  const char* entry_point_name = nullptr;
  vtn_value* entry_point = nullptr;
  std::span<const uint32_t> interface_ids;  // ascending

  vtn_value* workgroup_size_builtin = nullptr;
  std::vector<vtn_type*> forward_pointers;  // from OpTypeForwardPointer
  std::vector<vtn_function*> functions;     // in module order
  // With emit_source_locations: the string of each file name in the function being emitted, which is cleared
  // before each function.
  std::unordered_map<const char*, nir_def*> strings;
  vtn_function* func = nullptr;        // being scanned or emitted
  vtn_block* block = nullptr;          // being scanned
  vtn_phi_table* phi_table = nullptr;  // of the function being emitted

  bool exact = false;
  bool physical_ptrs = false;
  spv_memory_model memory_model = spv_memory_model::Simple;
  unsigned func_param_idx = 0;
};

// A new state for the module, or null after logging why its header is refused. Free it with tree_free.
spirv_translation_state* vtn_builder_create(std::span<const uint32_t> words, gl_shader_stage stage,
                                            const char* entry_point_name, const spirv_translation_options& options);

// Messages. The text gets the prefix, the module position and the source position of the last OpLine.
[[gnu::format(printf, 4, 5)]] void vtn_log_message(spirv_translation_state& b, spirv_message_level level,
                                                   const char* prefix, const char* format, ...);
[[gnu::format(printf, 2, 3)]] void vtn_log_warning(spirv_translation_state& b, const char* format, ...);
[[gnu::format(printf, 2, 3)]] void vtn_log_error(spirv_translation_state& b, const char* format, ...);
// Without prefix or position.
[[gnu::format(printf, 4, 5)]] void vtn_log_info(spirv_translation_state& b, spirv_message_level level, size_t offset,
                                                const char* format, ...);

// Logs the failure and unwinds to the entry.
[[noreturn, gnu::format(printf, 2, 3)]] void vtn_abort_translation(spirv_translation_state& b, const char* format, ...);

// An OpenCL kernel, whose memory and pointers follow the physical addressing model.
inline bool vtn_is_kernel(const spirv_translation_state& b) { return b.shader->info.stage == VORL_SHADER_KERNEL; }

// Fails with the message when `failed` holds.
template <typename... Args>
inline void vtn_fail_if(spirv_translation_state& b, bool failed, const char* format, Args... args) {
  if (failed) [[unlikely]] {
    if constexpr (sizeof...(Args) == 0)
      vtn_abort_translation(b, "%s", format);
    else
      vtn_abort_translation(b, format, args...);
  }
}

// The value table.
vtn_value* vtn_value_lookup(spirv_translation_state& b, uint32_t id);
vtn_value* vtn_value_expect(spirv_translation_state& b, uint32_t id, vtn_value_type kind);
// The record of a result id, which must not have been written before, now of that kind.
vtn_value* vtn_value_claim(spirv_translation_state& b, uint32_t id, vtn_value_type kind);
// The value's type, which must be known.
vtn_type* vtn_value_type_of(spirv_translation_state& b, uint32_t id);
// The type that a type id declares.
vtn_type* vtn_expect_type(spirv_translation_state& b, uint32_t id);
// The first component of an integer (or boolean) scalar constant, zero-extended.
uint64_t vtn_constant_uint(spirv_translation_state& b, uint32_t id);

// The string in `words`, which must hold its NUL; `word_count`, when given, receives the words that it takes.
const char* vtn_check_string(spirv_translation_state& b, std::span<const uint32_t> words,
                             uint32_t* word_count = nullptr);

// Zeroed records from the state's linear allocator.
template <typename T>
T* vtn_zalloc(spirv_translation_state& b) {
  return linear_new<T>(b.lin);
}
template <typename T>
std::span<T> vtn_zalloc_array(spirv_translation_state& b, size_t count) {
  return linear_new_array<T>(b.lin, count);
}

// Prints the value table.
void vtn_dump_values(spirv_translation_state& b, std::FILE* file);

// Prints a disassembly of the module, in colour if asked, when the library was built with the SPIR-V tools.
void spirv_print_assembly(std::FILE* file, std::span<const uint32_t> words, bool color = false);

}  // namespace brelind
