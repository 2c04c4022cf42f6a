/*
 * Turns the user's override text into forced flags and extra names, and lists the extensions of a
 * context with those overrides applied. The parsed overrides belong to the process and are shared
 * by its contexts. They must be in place before a context's flags are fixed and its names are
 * first asked for, because the indexed list is built once and then kept. The single string is
 * computed afresh on each call.
 */
#include "gl/main/context/extension_strings.h"

#include <algorithm>
#include <cstdlib>

#include "gl/records/context/context.h"
#include "util/debug/implementation_problem.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

constexpr int max_unknown_names = 16;

// `ordinal` counts from 0: names 0 to 15 are kept, number 16 brings the one message about the
// limit, and later ones are dropped silently.
void keep_unknown_name(extension_overrides& overrides, const std::string& name, unsigned ordinal) {
  if (ordinal < max_unknown_names) {
    overrides.unknown_names.push_back(name);
    report_implementation_problem("Trying to enable unknown extension: %s", name.c_str());
  } else if (ordinal == max_unknown_names) {
    report_implementation_problem("Trying to enable too many unknown extension. Only the first %d will be honoured",
                                  max_unknown_names);
  }
}

// In the order of their names.
std::vector<gl_extension> exposed_extensions(const gl_context& ctx) {
  std::vector<gl_extension> exposed;
  for (unsigned index = 0; index < gl_extension_count; ++index)
    if (ctx.has(gl_extension(index))) exposed.push_back(gl_extension(index));
  return exposed;
}

// The list holds pointers into the process's override strings, so unknown_names must not change
// once a context has built it.
const std::vector<const char*>& advertised_names(gl_context& ctx) {
  if (ctx.extension_names.empty()) {
    std::vector<const char*> names;
    for (gl_extension extension : exposed_extensions(ctx)) names.push_back(extension_name(extension));
    for (const std::string& name : process_extension_overrides().unknown_names) names.push_back(name.c_str());
    ctx.extension_names = std::move(names);
  }
  return ctx.extension_names;
}

}  // namespace

extension_overrides parse_extension_override(std::string_view text) {
  extension_overrides overrides;
  unsigned unknown = 0;
  while (!text.empty()) {
    const std::string_view word = text.substr(0, text.find(' '));
    // Takes the blank along with the word. The last word has none after it: for "+a -b" the steps
    // remove 3 and then min(3, 2) = 2 characters.
    text.remove_prefix(std::min(word.size() + 1, text.size()));
    const bool enable = !word.starts_with('-');
    // Strips a single sign. Doubled blanks or a lone sign leave an empty name, which is skipped.
    const std::string name(word.substr(!enable || word.starts_with('+') ? 1 : 0));
    if (name.empty()) continue;

    const std::optional<gl_extension> extension = find_extension(name);
    if (!extension) {
      if (enable) keep_unknown_name(overrides, name, unknown++);
    } else if (const gl_extension flag = extension_info(*extension).flag; flag != gl_extension::always_on) {
      // When words contradict each other, the last one for a flag wins.
      overrides.forced[unsigned(flag)] = enable;
    } else if (!enable) {
      print_message(message_stream::standard_output, "Warning: extension '%s' cannot be disabled\n", name.c_str());
    }
  }
  return overrides;
}

extension_overrides& process_extension_overrides() {
  static extension_overrides overrides;
  return overrides;
}

void apply_extension_overrides(context_extensions& extensions) {
  // A flag without an override keeps what the driver set.
  for (unsigned flag = 0; flag < gl_extension_count; ++flag)
    if (const std::optional<bool> forced = process_extension_overrides().forced[flag]) extensions.flags[flag] = *forced;
}

std::string compute_extension_string(const gl_context& ctx) {
  const char* limit = std::getenv("VORL_EXTENSION_MAX_YEAR");
  const unsigned max_year = limit ? unsigned(std::strtol(limit, nullptr, 10)) : ~0u;
  const auto year = [](gl_extension extension) { return extension_info(extension).year; };

  std::vector<gl_extension> extensions = exposed_extensions(ctx);
  // Being stable, the sort keeps extensions of the same year in their previous order.
  std::ranges::stable_sort(extensions, {}, year);
  std::string text;
  for (gl_extension extension : extensions)
    if (year(extension) <= max_year) text.append(extension_name(extension)).push_back(' ');
  // Unknown names have no year, so the year limit does not apply to them and they come last.
  for (const std::string& name : process_extension_overrides().unknown_names) text.append(name).push_back(' ');
  return text;
}

unsigned get_extension_count(gl_context& ctx) { return unsigned(advertised_names(ctx).size()); }

const char* get_enabled_extension(gl_context& ctx, unsigned index) {
  const std::vector<const char*>& names = advertised_names(ctx);
  return index < names.size() ? names[index] : nullptr;
}

}  // namespace brelind
