// Preprocessing tokens, and the record that one run of the preprocessor shares with the texts it includes.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/glsl/preprocess/preprocess.h"

namespace brelind {

struct pp_location {
  unsigned source = 0;
  unsigned line = 0;
  unsigned column = 0;
};

struct pp_token {
  int type = 0;            // a character, or one of the grammar's PP_ codes
  bool no_expand = false;  // met inside its own expansion, so never expanded again
  pp_location location;
  std::string_view text;  // the spelling; empty for tokens that print as nothing
};

using pp_token_list = std::vector<pp_token>;

// The value of an #if expression, with the first name in it that no macro replaced.
struct pp_expression_value {
  int64_t value = 0;
  std::string_view undefined_macro;
};

// Thrown when a text asks for more work than any shader needs; ends the run.
struct pp_limit_exceeded {
  pp_location location;
  const char* message;
};

class pp_run {
 public:
  pp_run(const pp_options& run_options, pp_extension_callback callback)
      : options(run_options), extension_macros(callback) {}

  [[gnu::format(printf, 3, 4)]] void error(const pp_location& location, const char* format, ...);
  [[gnu::format(printf, 3, 4)]] void warning(const pp_location& location, const char* format, ...);

  // Makes a text live as long as the run, so that tokens can point into it.
  std::string_view keep(std::string text) { return texts_.emplace_back(std::move(text)); }
  pp_token integer_token(int64_t value, const pp_location& location);

  // Accounts for text that macros and includes multiply, which a few lines can make exponential.
  void spend(size_t amount, const pp_location& location);

  const pp_options& options;
  const pp_extension_callback extension_macros;
  pp_result result;

 private:
  std::deque<std::string> texts_;
  size_t spent_ = 0;
};

}  // namespace brelind
