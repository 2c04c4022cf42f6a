// Cuts a text into preprocessing tokens. Also decides which '#' starts a directive, which blanks count,
// and what is dropped inside a false conditional section.
#pragma once

#include <optional>

#include "compiler/glsl/preprocess/token.h"

namespace brelind {

class pp_parser;

class pp_scanner {
 public:
  // `text` must outlive the run.
  pp_scanner(pp_parser& parser, pp_run& run, std::string_view text) : parser_(parser), run_(run), rest_(text) {}

  // The next token; type 0 at the end of the text.
  pp_token next();

  // Blanks are dropped after a directive's keyword, until the grammar has the first token of its operand.
  void keep_spaces() { emit_spaces_ = true; }
  // The rest of this line is delivered even inside a false section.
  void suspend_skipping() { in_conditional_directive_ = true; }
  void set_line(unsigned line) { line_ = line; }
  void set_source(unsigned source) { location_.source = source; }

 private:
  enum class mode { text, directive, skipped_directive, define_name, pending_newlines };
  using maybe_token = std::optional<pp_token>;

  maybe_token scan();
  maybe_token scan_text();
  maybe_token scan_number();
  maybe_token scan_directive();
  maybe_token scan_conditional_keyword();
  maybe_token scan_define_name();
  maybe_token scan_directive_text();
  maybe_token space();
  pp_token newline();
  pp_token end_of_text();
  void skip_block_comment();

  char peek(size_t offset) const { return offset < rest_.size() ? rest_[offset] : '\0'; }
  std::string_view take(size_t length);
  void take_line_ending();
  pp_token structural(int type, std::string_view text = {});
  maybe_token ordinary(int type, std::string_view text);

  pp_parser& parser_;
  pp_run& run_;
  std::string_view rest_;
  mode mode_ = mode::text;
  pp_location location_;  // of the last match
  unsigned line_ = 1;
  unsigned column_ = 0;
  unsigned pending_newlines_ = 0;  // swallowed by comments; given back after the line
  bool skipping_ = false;
  bool emit_spaces_ = true;
  bool in_conditional_directive_ = false;
  bool in_version_directive_ = false;
  bool at_line_start_ = true;
  bool last_was_newline_ = true;
  bool last_was_space_ = false;
};

// The token type that two adjacent characters form, or 0.
int pp_two_character_operator(char first, char second);

// Joins lines that end in a backslash, and pads with empty lines so that later lines keep their numbers.
std::string pp_remove_line_continuations(std::string_view source);

}  // namespace brelind
