/*
 * Keeps the macros of one text by name and applies the rules for defining them. Shader definitions
 * enter through define(), which checks names and parameters; built-in and copied macros go
 * straight to store(), which alone inserts into the table. A conflicting redefinition is reported,
 * yet the new macro replaces the old one.
 */
#include "compiler/glsl/preprocess/macros.h"

#include <algorithm>

#include "compiler/glsl/preprocess/grammar.h"

namespace brelind {
namespace {

// The scanner gives one token for a run of blanks, so their amount cannot make a difference here.
bool pp_macro_equal(const pp_macro& a, const pp_macro& b) {
  return a.is_function == b.is_function && a.parameters == b.parameters &&
         std::ranges::equal(a.replacement, b.replacement,
                            [](const pp_token& x, const pp_token& y) { return x.type == y.type && x.text == y.text; });
}

void check_macro_name(pp_run& run, const pp_location& location, std::string_view name) {
  if (name.find("__") != name.npos)
    run.warning(location, "Macro names containing \"__\" are reserved for use by the implementation.\n");
  if (name.starts_with("GL_")) run.error(location, "Macro names starting with \"GL_\" are reserved.\n");
  if (name == "defined") run.error(location, "\"defined\" cannot be used as a macro name");
}

}  // namespace

void pp_trim(pp_token_list& tokens) {
  const auto last =
      std::find_if(tokens.rbegin(), tokens.rend(), [](const pp_token& token) { return token.type != PP_SPACE; });
  // last.base() points just behind the last token that is not a blank.
  if (last != tokens.rend()) tokens.erase(last.base(), tokens.end());
}

const pp_macro* pp_macro_table::find(std::string_view name) const {
  const auto found = macros_.find(name);
  return found == macros_.end() ? nullptr : &found->second;
}

void pp_macro_table::store(pp_macro macro, const pp_location& location) {
  // The view refers to characters that the macro does not own, so it survives the move below. They
  // must outlive the table, whose keys are such views.
  const std::string_view name = macro.name;
  if (const pp_macro* old = find(name)) {
    // Repeating a definition is silent, which also lets an included text hand back the macros it
    // was given without errors.
    if (pp_macro_equal(*old, macro)) return;
    run_.error(location, "Redefinition of macro %s\n", std::string(name).c_str());
  }
  macros_.insert_or_assign(name, std::move(macro));
}

void pp_macro_table::define(pp_macro macro, const pp_location& location) {
  check_macro_name(run_, location, macro.name);
  for (auto parameter = macro.parameters.begin(); parameter != macro.parameters.end(); ++parameter) {
    if (std::find(parameter + 1, macro.parameters.end(), *parameter) == macro.parameters.end()) continue;
    run_.error(location, "Duplicate macro parameter \"%s\"", std::string(*parameter).c_str());
    break;
  }
  pp_trim(macro.replacement);
  store(std::move(macro), location);
}

void pp_macro_table::add_builtin_define(std::string_view name, int64_t value) {
  // Bypasses define(), whose checks would report names such as GL_ES and __VERSION__.
  store({.name = name, .replacement = {run_.integer_token(value, {})}}, {});
}

void pp_macro_table::copy_from(const pp_macro_table& other, const pp_location& location) {
  run_.spend(other.macros_.size(), location);
  for (const auto& [name, macro] : other.macros_) store(macro, location);
}

}  // namespace brelind
