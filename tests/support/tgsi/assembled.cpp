#include "support/tgsi/assembled.h"

#include "compiler/tgsi/stream.h"
#include "compiler/tgsi/text.h"

namespace brelind {
namespace {

// No token takes fewer characters of text than it has words, so a word for each character is always enough.
constexpr size_t header_words = 2;

}  // namespace

tgsi_tokens tgsi_assembled(std::string_view text) {
  tgsi_tokens tokens(header_words + text.size());
  if (!tgsi_text_assemble(text, tokens)) return {};
  tokens.resize(tgsi_tokens_span(tokens.data()).size());
  return tokens;
}

}  // namespace brelind
