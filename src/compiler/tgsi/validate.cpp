/*
 * Checks a stream for undeclared, repeated and unused registers, wrong operand counts and
 * misplaced tokens. One validator is handed every token in stream order: declarations and
 * immediates enter registers in a map, and instructions look up their operands there and mark them
 * used. Properties set the vertex counts that later declarations need. Findings are gathered
 * without stopping the walk, and the checks on the stream as a whole run only if the walk
 * succeeds.
 */
#include "compiler/tgsi/validate.h"

#include <cstdarg>
#include <map>
#include <string>
#include <vector>

#include "compiler/tgsi/names.h"
#include "compiler/tgsi/operands.h"
#include "compiler/tgsi/stream.h"
#include "util/debug/log.h"
#include "util/numeric/bits.h"
#include "util/os/env_options.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// The key of the validator's register map. Normalising makes CONST[3] and CONST[0][3] the same
// key, so either form finds a register declared with the other.
struct register_name {
  tgsi_file file;
  int index;
  bool has_dimension = false;
  int outer_index = 0;

  auto operator<=>(const register_name&) const = default;

  // A constant without an outer index lies in buffer 0.
  register_name normalized() const { return {file, index, has_dimension || file == TGSI_FILE_CONST, outer_index}; }
};

class validator {
 public:
  // With `print`, each finding is also written through debug_vprintf as the walk meets it, as it stands.
  validator(gl_shader_stage processor, bool print) : processor_(processor), print_(print) {}

  tgsi_findings findings;

  void operator()(const tgsi_prop_record& property) {
    if (processor_ == VORL_SHADER_GEOMETRY && property.head.property_name == TGSI_PROPERTY_GS_INPUT_PRIMITIVE)
      input_vertices_ = tgsi_input_vertex_count(property.data[0]);
    if (property.head.property_name == TGSI_PROPERTY_TCS_VERTICES_OUT)
      output_vertices_ = std::min(property.data[0], TGSI_MAX_PATCH_VERTICES);
  }

  void operator()(const tgsi_imm_record& immediate) {
    if (seen_instruction_) error("Instruction expected but immediate found");
    // Immediates carry no index of their own; the order in which they appear numbers them from 0.
    declare({TGSI_FILE_IMM, immediate_count_++});
    const tgsi_immediate_type type = immediate.head.data_type;
    if (type != TGSI_IMM_FLT32 && type != TGSI_IMM_UINT32 && type != TGSI_IMM_INT32)
      error("(%u): Invalid immediate data type", unsigned(type));
  }

  void operator()(const tgsi_decl_record& declaration) {
    const tgsi_file file = declaration.head.file;
    const tgsi_semantic semantic = declaration.semantic.semantic_name;
    if (seen_instruction_) error("Instruction expected but declaration found");
    if (!check_file(file)) return;
    // The range includes its last register. The int counter can pass the 16-bit maximum, so a
    // range ending at 65535 still terminates.
    for (int index = declaration.range.first; index <= declaration.range.last; index++) {
      if (!tgsi_is_per_vertex(processor_, file, semantic)) {
        declare({file, index, declaration.head.has_dimension, declaration.dimension.dimension_index});
        continue;
      }
      // A per-vertex register is entered once for each vertex: IN[2] with 3 input vertices becomes
      // IN[0][2], IN[1][2] and IN[2][2]. The count must be known by now, so the property that sets
      // it has to precede the declaration.
      for (int vertex = 0; vertex < (file == TGSI_FILE_IN ? input_vertices_ : output_vertices_); vertex++)
        declare({file, index, true, vertex});
      // Lets the primitive ID also be read without a vertex index, as it is the same for all
      // vertices.
      if (semantic == TGSI_SEMANTIC_PRIM_ID) declare({file, index});
    }
  }

  void operator()(const tgsi_inst_record& instruction) {
    const tgsi_inst_head head = instruction.head;
    const tgsi_opcode_info& info = *tgsi_opcode_info_get(head.opcode);
    seen_instruction_ = true;
    if (head.opcode == TGSI_OPCODE_END) {
      if (seen_end_) error("Too many END instructions");
      seen_end_ = true;
    }
    // A wrong count is only noted; the checks below still cover the operands that the head says
    // are present.
    if (head.dst_count != info.dst_count)
      error("%s: Invalid number of destination operands, should be %u", info.name, info.dst_count);
    if (head.src_count != info.src_count)
      error("%s: Invalid number of source operands, should be %u", info.name, info.src_count);
    for (const tgsi_dst_operand& destination : instruction.destinations()) {
      check_operand(destination, "destination");
      if (destination.reg.write_mask == 0) error("Destination register has empty writemask");
    }
    for (const tgsi_src_operand& source : instruction.sources()) check_operand(source, "source");
  }

  void finish() {
    if (!seen_end_) error("Missing END instruction");
    for (const auto& [name, used] : registers_)
      if (!used && !(indirect_files_ & bit(name.file)))
        warning("%s[%u]: Register never used", tgsi_register_file_name(name.file), name.index);
  }

  // The implicit object is argument 1, so the format string is number 2 and its values start at 3.
  [[gnu::format(printf, 2, 3)]] void error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    report(findings.errors, format, args);
    va_end(args);
  }

 private:
  [[gnu::format(printf, 2, 3)]] void warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    report(findings.warnings, format, args);
    va_end(args);
  }

  [[gnu::format(printf, 3, 0)]] void report(std::vector<std::string>& list, const char* format, va_list args) {
    if (print_) {
      // Formatting uses up a va_list, and the arguments are needed again for the stored string, so
      // printing works on a copy.
      va_list printed;
      va_copy(printed, args);
      debug_vprintf(format, printed);
      va_end(printed);
    }
    list.push_back(string_vprintf(format, args));
  }

  bool check_file(tgsi_file file) {
    if (file == TGSI_FILE_NULL) error("(%u): Invalid register file name", file);
    return file != TGSI_FILE_NULL;
  }

  void declare(register_name name) {
    declared_files_ |= bit(name.file);
    // A repeated declaration leaves the existing entry alone, including its used mark, and adds an
    // error.
    if (!registers_.emplace(name.normalized(), false).second)
      error("%s[%u]: The same register declared more than once", tgsi_register_file_name(name.file), name.index);
  }

  void check_operand(const auto& operand, const char* kind) {
    const tgsi_file file = operand.reg.file;
    if (!check_file(file)) return;
    // With constant indices the exact register is known and must be declared. With an indirect one
    // it is not, so below it is enough that something in the file is declared; the register
    // supplying the offset is itself looked up as a use.
    if (!operand.reg.indirect && !operand.has_indirect_dimension())
      return use({file, operand.reg.index, operand.reg.has_dimension, operand.dimension.index}, kind);

    if (!(declared_files_ & bit(file))) error("%s: Undeclared %s register", tgsi_register_file_name(file), kind);
    indirect_files_ |= bit(file);
    if (operand.reg.indirect) use({operand.indirect.file, operand.indirect.index}, "indirect");
    if (operand.has_indirect_dimension())
      use({operand.dimension_indirect.file, operand.dimension_indirect.index}, "indirect");
  }

  void use(register_name name, const char* kind) {
    const char* file = tgsi_register_file_name(name.file);
    // The lookup uses the normalised name, while the messages show the operand in the form it was
    // written.
    if (const auto entry = registers_.find(name.normalized()); entry != registers_.end())
      entry->second = true;
    else if (name.has_dimension)
      error("%s[%d][%d]: Undeclared %s register", file, name.index, name.outer_index, kind);
    else
      error("%s[%d]: Undeclared %s register", file, name.index, kind);
  }

  const gl_shader_stage processor_;
  const bool print_;
  // A geometry shader has no per-vertex inputs until its primitive property arrives; other stages
  // assume the largest patch. The initialiser reads processor_, which must therefore stay declared
  // above it.
  int input_vertices_ = processor_ == VORL_SHADER_GEOMETRY ? 0 : TGSI_MAX_PATCH_VERTICES;
  int output_vertices_ = 0;
  int immediate_count_ = 0;
  bool seen_instruction_ = false;
  bool seen_end_ = false;
  std::map<register_name, bool> registers_;  // the declared ones, and whether each is used
  // Both masks hold one bit for each register file.
  uint32_t declared_files_ = 0;
  uint32_t indirect_files_ = 0;
};

struct validation {
  bool walked;
  tgsi_findings findings;
};

validation check_tokens(const tgsi_token* tokens, bool print) {
  validator state(tgsi_tokens_processor(tokens), print);
  const bool walked = tgsi_walk_tokens(tokens, state);
  // A stream that broke off would otherwise also be blamed for a missing END and for registers
  // that its unread part might use.
  if (walked) state.finish();
  return {walked, std::move(state.findings)};
}

}  // namespace

tgsi_findings tgsi_check_tokens(const tgsi_token* tokens) {
  validation checked = check_tokens(tokens, false);
  if (!checked.walked) checked.findings.errors.emplace_back("Malformed token");
  // The explicit move is needed because a member of a local variable would otherwise be copied on
  // return.
  return std::move(checked.findings);
}

// The findings are a debugging aid, counted only while they are printed: otherwise the verdict is whether the stream
// could be walked. So streams with 64-bit immediates, which the builders make and the assembler reads, pass.
bool tgsi_validate_tokens(const tgsi_token* tokens) {
  // Being static, the option is read on the first call only; later changes to the environment have
  // no effect.
  static const bool print = debug_get_bool_option("TGSI_PRINT_SANITY", false);
  const validation checked = check_tokens(tokens, print);
  // Warnings never affect the verdict, even while printing.
  return checked.walked && (!print || checked.findings.errors.empty());
}

}  // namespace brelind
