// Turns token records into the words of a TGSI stream, and back.
// The reader is the one gate for malformed words: whatever it yields can be used to index tables by file, opcode or
// property.
#pragma once

#include <span>

#include "compiler/tgsi/tokens.h"
#include "compiler/types/shader_enums.h"

namespace brelind {

// All the words of a stream, as its header counts them.
std::span<const tgsi_token> tgsi_tokens_span(const tgsi_token* tokens);
tgsi_tokens tgsi_tokens_duplicate(const tgsi_token* tokens);
// VORL_SHADER_NONE if the header is malformed.
gl_shader_stage tgsi_tokens_processor(const tgsi_token* tokens);

// A stream with an empty body. Each function below appends one token to it and keeps its header true.
tgsi_tokens tgsi_tokens_begin(gl_shader_stage processor);
void tgsi_emit_declaration(tgsi_tokens& tokens, const tgsi_decl_record& declaration);
void tgsi_emit_immediate(tgsi_tokens& tokens, const tgsi_imm_record& immediate);
void tgsi_emit_instruction(tgsi_tokens& tokens, const tgsi_inst_record& instruction);
void tgsi_emit_property(tgsi_tokens& tokens, const tgsi_prop_record& property);

class tgsi_token_reader {
 public:
  explicit tgsi_token_reader(const tgsi_token* tokens);

  // Decodes the next token into `current`. False at the end, and at a token that is cut short, holds more operands or
  // words than its record, or names no file, opcode, immediate type or property.
  bool next();
  bool failed() const { return failed_; }

  gl_shader_stage processor;
  tgsi_token_record current;

 private:
  std::span<const tgsi_token> unread_;
  bool failed_ = false;
};

// Calls `visitor(record)` for each token whose record type it accepts. False if the stream is malformed or the visitor,
// which may also return nothing, returned false.
template <class Visitor>
bool tgsi_walk_tokens(const tgsi_token* tokens, Visitor&& visitor) {
  const auto visit = [&](const auto& record) {
    if constexpr (requires { bool(visitor(record)); })
      return bool(visitor(record));
    else if constexpr (requires { visitor(record); })
      visitor(record);
    return true;
  };
  tgsi_token_reader reader(tokens);
  while (reader.next())
    if (!std::visit(visit, reader.current)) return false;
  return !reader.failed();
}

}  // namespace brelind
