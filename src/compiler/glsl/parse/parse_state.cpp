/*
 * Holds the settings under which one shader is parsed, and produces its messages. The constructor
 * works out which language versions the context offers and puts a default in effect; a #version
 * directive may then replace it, and both go through the same check against that list. Errors and
 * warnings meet in one function that adds the location, calls the context's message callback and
 * extends the info log. An error marks the state as failed but does not stop the caller. Syntax
 * nodes live in an arena that can be released before the state itself.
 */
#include "compiler/glsl/parse/parse_state.h"

#include <cstdarg>

#include "util/text/string_format.h"

namespace brelind {
namespace {

constexpr uint32_t node_arena_buffer_size = 16 * 1024;

// Reads the api, constants and ext_flags of a state still under construction, so those must be set
// before the call.
std::vector<glsl_version_entry> supported_versions(const glsl_parse_state& state) {
  static constexpr glsl_version_entry desktop[] = {{110, 20}, {120, 21}, {130, 30}, {140, 31}, {150, 32},
                                                   {330, 33}, {400, 40}, {410, 41}, {420, 42}, {430, 43},
                                                   {440, 44}, {450, 45}, {460, 46}};
  static constexpr std::pair<glsl_version_entry, gl_extension> es[] = {
      {{100, 20, true}, gl_extension::ARB_ES2_compatibility},
      {{300, 30, true}, gl_extension::ARB_ES3_compatibility},
      {{310, 31, true}, gl_extension::ARB_ES3_1_compatibility},
      {{320, 32, true}, gl_extension::ARB_ES3_2_compatibility}};

  std::vector<glsl_version_entry> versions;
  for (const glsl_version_entry& entry : desktop)
    if (is_desktop(state.api) && entry.version <= state.constants.glsl_version) versions.push_back(entry);
  // ES versions come from the context's own level or from a compatibility extension, which also
  // opens them to desktop contexts. An ES context of version 31 has 100, 300 and 310 natively, but
  // 320 only through its extension.
  for (const auto& [entry, extension] : es) {
    const bool native =
        state.api == gl_api::es2 && (entry.version == 100 || state.ext_flags.version >= entry.api_version);
    if (native || state.ext_flags.has(extension)) versions.push_back(entry);
  }
  return versions;
}

std::string version_list_text(std::span<const glsl_version_entry> versions) {
  std::string text;
  for (const glsl_version_entry& entry : versions) {
    // The last entry is recognised by its address, so the loop must go by reference and not by
    // copy. Two entries read `1.10, and 1.20`.
    const char* separator = text.empty() ? "" : &entry == &versions.back() ? ", and " : ", ";
    string_buffer_printf(text, "%s%u.%02u%s", separator, entry.version / 100, entry.version % 100,
                         entry.is_es ? " ES" : "");
  }
  return text;
}

// Always leaves a version in effect that the context has. Without a location nothing is reported.
void glsl_check_version_supported(glsl_parse_state& state, const glsl_location* location) {
  // Number and language must both match: `#version 300` without `es` finds nothing, since 300 is
  // listed only as an ES version.
  if (const glsl_version_entry* entry = state.find_version(state.version, state.is_es)) {
    state.api_version = entry->api_version;
    return;
  }
  if (location)
    glsl_error(*location, state, "%s is not supported. Supported versions are: %s",
               glsl_version_text(state.is_es, state.version).c_str(), version_list_text(state.versions).c_str());
  state.version = is_desktop(state.api) ? state.constants.glsl_version : 100;
}

// Starts the message with the path of a #line directive if there is one, or else the source
// number, as in `0:12(5): error: `. The text is built once and used for both outputs, because a
// va_list cannot be read twice; only the log gets a newline.
void report(const glsl_location& location, glsl_parse_state& state, bool is_error, const char* format,
            va_list arguments) {
  std::string message = location.path ? string_printf("\"%s\"", location.path) : std::to_string(location.source);
  string_buffer_printf(message, ":%u(%u): %s: ", location.first_line, location.first_column,
                       is_error ? "error" : "warning");
  string_buffer_vprintf(message, format, arguments);
  if (state.ctx.messages) state.ctx.messages(is_error, message);
  state.info_log += message + '\n';
}

}  // namespace

// Members are initialised in the order the class declares them, so ext_flags has to be declared
// before api, and constants before forced_version.
glsl_parse_state::glsl_parse_state(const glsl_context& context, gl_shader_stage shader_stage)
    : ctx(context),
      constants(context.constants),
      ext_flags(context.extensions),
      api(ext_flags.api),
      stage(shader_stage),
      forced_version(constants.force_glsl_version),
      node_arena(
          static_cast<linear_context*>(allocated_or_throw(linear_context_create(this, node_arena_buffer_size)))) {
  is_es = api == gl_api::es2;
  version = forced_version ? forced_version : is_es ? 100 : 110;
  ARB_texture_rectangle_enable = !is_es;
  default_uniform_qualifier.set(qualifier::shared | qualifier::column_major);
  default_buffer_qualifier = default_uniform_qualifier;
  // The list must be filled before the check at the end, which searches it. That check gets no
  // location, so a default version the context lacks is replaced silently.
  versions = supported_versions(*this);
  if (constants.force_glsl_extensions_warn) glsl_process_extension_directive("all", {}, "warn", {}, *this);
  glsl_check_version_supported(*this, nullptr);
}

// Uses tree_new because the constructor passes `this` to linear_context_create as the parent of
// the node arena.
tree_ptr<glsl_parse_state> glsl_parse_state_create(const glsl_context& ctx, gl_shader_stage stage) {
  return tree_ptr<glsl_parse_state>(tree_new<glsl_parse_state>(nullptr, ctx, stage));
}

// The members are emptied before the arena goes, so that they keep nothing from it. Names and
// paths copied by the lexer end here too, and node_arena is null afterwards, so no more tokens may
// be read with this state.
void glsl_parse_state::release_syntax_tree() {
  top_level = {};
  xfb_strides = {};
  default_uniform_qualifier = default_buffer_qualifier = in_qualifier = out_qualifier = {};
  tree_free(std::exchange(node_arena, nullptr));
}

const glsl_version_entry* glsl_parse_state::find_version(unsigned number, bool es) const {
  for (const glsl_version_entry& entry : versions)
    if (entry.version == number && entry.is_es == es) return &entry;
  return nullptr;
}

bool glsl_parse_state::zero_initializes(ir_variable_mode mode) const {
  if (constants.glsl_zero_init == glsl_zero_init_mode::none) return false;
  // Local and temporary variables count under either setting. The third mode depends on it: shader
  // outputs with variables_and_outputs, function `out` parameters otherwise.
  const bool outputs = constants.glsl_zero_init == glsl_zero_init_mode::variables_and_outputs;
  return mode == ir_var_auto || mode == ir_var_temporary || mode == (outputs ? ir_var_shader_out : ir_var_function_out);
}

// Returns normally after setting the error flag, so callers must carry on with usable values or
// leave by themselves.
void glsl_error(const glsl_location& location, glsl_parse_state& state, const char* format, ...) {
  state.error = true;
  va_list arguments;
  va_start(arguments, format);
  report(location, state, true, format, arguments);
  va_end(arguments);
}

void glsl_warning(const glsl_location& location, glsl_parse_state& state, const char* format, ...) {
  if (!state.warnings_enabled) return;
  va_list arguments;
  va_start(arguments, format);
  report(location, state, false, format, arguments);
  va_end(arguments);
}

std::string glsl_version_text(bool is_es, unsigned version) {
  return string_printf("GLSL%s %u.%02u", is_es ? " ES" : "", version / 100, version % 100);
}

bool glsl_check_version(glsl_parse_state& state, unsigned desktop, unsigned es, const glsl_location& location,
                        const char* format, ...) {
  if (state.is_version(desktop, es)) return true;
  va_list arguments;
  va_start(arguments, format);
  // Formatted first and then passed as a `%s` argument, so a percent sign in the result is not
  // read as a format again.
  const std::string problem = string_vprintf(format, arguments);
  va_end(arguments);

  std::string required = desktop ? glsl_version_text(false, desktop) : "";
  if (es) required += (desktop ? " or " : "") + glsl_version_text(true, es);
  if (!required.empty()) required = " (" + required + " required)";
  glsl_error(location, state, "%s in %s%s", problem.c_str(), glsl_version_text(state.is_es, state.version).c_str(),
             required.c_str());
  return false;
}

// Checks the profile against the number written in the directive, even when a forced version takes
// its place. Errors do not end the function, so the state always gets a language, a version and a
// profile.
void glsl_process_version_directive(glsl_parse_state& state, const glsl_location& location, unsigned version,
                                    std::string_view profile) {
  bool asks_for_compat = false;
  if (profile == "es") {
    if (version == 100) glsl_error(location, state, "GLSL 1.00 ES should be selected using `#version 100'");
  } else if (!profile.empty() && version < 150) {
    glsl_error(location, state, "illegal text following version number");
  } else if (profile == "compatibility") {
    asks_for_compat = true;
    if (state.api != gl_api::compat && !state.constants.allow_glsl_compat_shaders)
      glsl_error(location, state, "the compatibility profile is not supported");
  } else if (!profile.empty() && profile != "core") {
    glsl_error(location, state, "\"%s\" is not a valid shading language profile; if present, it must be \"core\"",
               std::string(profile).c_str());
  }

  // `#version 100` selects ES without a profile word; later ES versions need `es`.
  state.is_es = profile == "es" || version == 100;
  if (state.is_es) state.ARB_texture_rectangle_enable = false;
  state.version = state.forced_version ? state.forced_version : version;
  // Needs the is_es and version set just above. Desktop versions below 140 always count as
  // compatibility, so `#version 120` does, while 140 does so by itself only in a compatibility
  // context.
  state.compat_profile = asks_for_compat || state.constants.force_compat_shaders ||
                         (state.api == gl_api::compat && state.version == 140) || (!state.is_es && state.version < 140);
  // Comes last because it may replace the version, while the profile is to follow from the one
  // asked for or forced.
  glsl_check_version_supported(state, &location);
}

}  // namespace brelind
