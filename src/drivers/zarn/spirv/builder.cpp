/*
 * Grows the word arrays of a SPIR-V module, hands out ids, shares equal types and constants, and
 * joins the arrays into one binary. Emitters append through reserve, and get_shared puts a table
 * lookup in front so that a repeated request returns the earlier id. A failed allocation on these
 * paths sets the builder's failed flag and lets the caller carry on; spirv_builder_finish then
 * returns null. Local variables stay apart until the join, since they can be declared long after
 * the point where they must stand.
 */
#include "drivers/zarn/spirv/builder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "util/hash/hash.h"

namespace brelind {
namespace {

constexpr size_t min_section_room = 64;
constexpr unsigned word_count_shift = 16;
constexpr uint32_t header_words = 5;
constexpr uint32_t capability_words = 2;
constexpr uint32_t generator_number = 0;
constexpr uint32_t schema = 0;

// The word count sits in the high half and the opcode in the low half: OpMemoryModel (14) with its
// 3 words gives 0x0003000E.
constexpr uint32_t first_word(size_t count, spv_op op) { return uint32_t(count) << word_count_shift | uint32_t(op); }

// Makes room for `count` more words; false, with the section as it was, when it cannot.
bool reserve(spirv_buffer& section, size_t count) {
  // Growth goes 64, 96, 144 while requests are small. With 60 of 64 words used, a request for 50
  // needs 110, which beats 96, so the room becomes 110.
  const size_t needed = section.num_words + count;
  if (needed <= section.room) return true;
  const size_t room = std::max({min_section_room, section.room * 3 / 2, needed});
  std::unique_ptr<uint32_t[]> words(new (std::nothrow) uint32_t[room]);
  if (!words) return false;
  // A section that was never written has a null array, which memcpy must not be given.
  if (section.num_words) std::memcpy(words.get(), section.words.get(), section.num_words * sizeof(uint32_t));
  section.words = std::move(words);
  section.room = room;
  return true;
}

// Copies the words from `from` up to but not including `to` and returns where the next section
// goes. An empty range returns early, before memcpy could see a null array.
uint32_t* copy_section(const spirv_buffer& section, uint32_t* out, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, section.num_words);
  if (from >= to) return out;
  std::memcpy(out, section.words.get() + from, (to - from) * sizeof(uint32_t));
  return out + (to - from);
}

uint32_t hash_words(std::span<const uint32_t> words, uint32_t seed) {
  return hash_data(words.data(), words.size_bytes(), seed);
}

// Finds or makes the entry of a shared type or constant with one probe, and writes its instruction when new.
template <typename Table, typename Key>
uint32_t get_shared(spirv_builder& b, Table& table, const Key& key, std::span<const uint32_t> head) {
  try {
    // The 0 is a placeholder: an id is drawn only for a new key, so a hit uses up none.
    const auto [at, inserted] = table.try_emplace(key, 0);
    if (!inserted) return at->second;
    at->second = spirv_builder_new_id(b);
    // The order is result type (constants only), result id, operands: a constant of type 5 with
    // literal 7 and new id 9 becomes {5, 9, 7}.
    uint32_t words[2 + spirv_key_max_args];
    const auto end = std::copy(head.begin(), head.end(), words);
    *end = at->second;
    std::copy_n(key.args, key.num_args, end + 1);
    spirv_buffer_emit(b, b.types_consts_globals, key.op, {words, head.size() + 1 + key.num_args});
    return at->second;
  } catch (const std::bad_alloc&) {
    b.failed = true;
    return 0;
  }
}

}  // namespace

// The operand count is not compared, so keys with the same opcode must carry the same number of
// operands, as vectors (2) and images (7) do.
bool spirv_type_key::operator==(const spirv_type_key& other) const {
  return op == other.op && std::equal(args, args + num_args, other.args);
}

bool spirv_const_key::operator==(const spirv_const_key& other) const {
  return op == other.op && type == other.type && std::equal(args, args + num_args, other.args);
}

size_t spirv_type_hash::operator()(const spirv_type_key& key) const {
  const uint32_t op = uint32_t(key.op);
  return hash_words({key.args, key.num_args}, hash_u32(op));
}

size_t spirv_const_hash::operator()(const spirv_const_key& key) const {
  const uint32_t op = uint32_t(key.op);
  return hash_words({key.args, key.num_args}, hash_u32(key.type, hash_u32(op)));
}

// Ids start at 1, which leaves 0 free to report failure and makes last_id + 1 the id bound in the
// header.
uint32_t spirv_builder_new_id(spirv_builder& b) { return ++b.last_id; }

void spirv_buffer_append(spirv_builder& b, spirv_buffer& section, std::span<const uint32_t> words) {
  if (words.empty()) return;
  if (!reserve(section, words.size())) {
    b.failed = true;
    return;
  }
  std::memcpy(section.words.get() + section.num_words, words.data(), words.size_bytes());
  section.num_words += words.size();
}

void spirv_buffer_emit(spirv_builder& b, spirv_buffer& section, spv_op op, std::span<const uint32_t> operands) {
  if (!reserve(section, operands.size() + 1)) {
    b.failed = true;
    return;
  }
  uint32_t* out = section.words.get() + section.num_words;
  *out = first_word(operands.size() + 1, op);
  std::copy(operands.begin(), operands.end(), out + 1);
  section.num_words += operands.size() + 1;
}

uint32_t spirv_builder_get_type(spirv_builder& b, spv_op op, std::span<const uint32_t> args) {
  spirv_type_key key;
  key.op = op;
  key.num_args = std::min(args.size(), spirv_key_max_args);
  std::copy_n(args.begin(), key.num_args, key.args);
  return get_shared(b, b.type_table, key, {});
}

uint32_t spirv_builder_get_const(spirv_builder& b, spv_op op, uint32_t type, std::span<const uint32_t> args) {
  spirv_const_key key;
  key.op = op;
  key.type = type;
  key.num_args = std::min(args.size(), spirv_key_max_args);
  std::copy_n(args.begin(), key.num_args, key.args);
  const uint32_t head[] = {type};
  return get_shared(b, b.const_table, key, head);
}

void spirv_builder_emit_cap(spirv_builder& b, spv_capability capability) {
  if (capability == spv_capability::Matrix) return;
  try {
    b.capabilities.insert(capability);
  } catch (const std::bad_alloc&) {
    b.failed = true;
  }
}

void spirv_builder_begin_local_vars(spirv_builder& b) { b.local_vars_start = b.instructions.num_words; }

size_t spirv_builder_get_num_words(const spirv_builder& b) {
  size_t count = header_words + capability_words * b.capabilities.size();
  // spirv_builder_get_words checks its room against this sum and then writes unchecked, so a
  // section added there must be counted here too.
  for (const spirv_buffer* section :
       {&b.extensions, &b.imports, &b.memory_model, &b.entry_points, &b.execution_modes, &b.debug, &b.decorations,
        &b.types_consts_globals, &b.local_vars, &b.instructions})
    count += section->num_words;
  return count;
}

size_t spirv_builder_get_words(const spirv_builder& b, std::span<uint32_t> words, uint32_t version,
                               uint32_t* patch_word) {
  if (words.size() < spirv_builder_get_num_words(b)) return 0;
  uint32_t* out = words.data();
  *out++ = spirv_magic_number;
  *out++ = version;
  *out++ = generator_number;
  *out++ = b.last_id + 1;
  *out++ = schema;
  for (const spv_capability capability : b.capabilities) {
    *out++ = first_word(capability_words, spv_op::OpCapability);
    *out++ = uint32_t(capability);
  }
  for (const spirv_buffer* section : {&b.extensions, &b.imports, &b.memory_model, &b.entry_points})
    out = copy_section(*section, out);
  // `out` now stands where execution_modes will begin. With 2 capabilities (5 + 4 words) and 19
  // words in the four sections above, an index of 3 becomes 31.
  if (patch_word && *patch_word) *patch_word += uint32_t(out - words.data());
  for (const spirv_buffer* section : {&b.execution_modes, &b.debug, &b.decorations, &b.types_consts_globals})
    out = copy_section(*section, out);
  // The split puts the variables right after the first block's label; instructions emitted before
  // and after the mark keep their order.
  out = copy_section(b.instructions, out, 0, b.local_vars_start);
  out = copy_section(b.local_vars, out);
  out = copy_section(b.instructions, out, b.local_vars_start);
  return size_t(out - words.data());
}

std::unique_ptr<spirv_shader> spirv_builder_finish(const spirv_builder& b, uint32_t version, uint32_t patch_word) {
  if (b.failed) return nullptr;
  try {
    auto shader = std::make_unique<spirv_shader>();
    shader->words.resize(spirv_builder_get_num_words(b));
    shader->patch_word = patch_word;
    spirv_builder_get_words(b, shader->words, version, &shader->patch_word);
    return shader;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace brelind
