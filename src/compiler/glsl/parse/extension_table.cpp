/*
 * Decides which GLSL extensions a shader can use and carries out `#extension` directives. A
 * constant table ties each extension's name to its two flags in the parse state and to what
 * provides it. Both the directive and the list of macro names judge an entry by `available`, which
 * weighs the context's extensions, the API, a version and, for subgroup extensions, the stage. A
 * directive then sets flags on the entry it named and on those that entry implies.
 */
#include "compiler/glsl/parse/extension_table.h"

#include "compiler/glsl/parse/parse_state.h"

namespace brelind {
namespace {

// Gives the first three initialisers of a row. `OVR_multiview` yields "GL_OVR_multiview" and the
// members `OVR_multiview_enable` and `OVR_multiview_warn`, so a listed extension needs flags named
// to match.
#define NAME_AND_FLAGS(name) "GL_" #name, &glsl_extension_flags::name##_enable, &glsl_extension_flags::name##_warn
// The included list expands to one row per line through the macros defined here. Subgroup rows
// share one provider and differ in the feature they need.
constexpr glsl_extension_entry entries[] = {
#define GLSL_EXTENSION(name, in_es31_pack) {NAME_AND_FLAGS(name), gl_extension::name, in_es31_pack},
#define GLSL_ANY_DESKTOP_VERSION_EXTENSION(name, in_es31_pack) \
  {NAME_AND_FLAGS(name), gl_extension::name, in_es31_pack, 0, true},
#define GLSL_SUBGROUP_EXTENSION(name, feature) \
  {NAME_AND_FLAGS(name), gl_extension::KHR_shader_subgroup, false, feature},
#include "compiler/glsl/parse/extension_list.inc"
#undef GLSL_SUBGROUP_EXTENSION
#undef GLSL_ANY_DESKTOP_VERSION_EXTENSION
#undef GLSL_EXTENSION
};

// A context of this version passes every version test.
constexpr unsigned any_api_version = 255;

bool has_subgroup_feature(const glsl_parse_state& state, GLbitfield feature) {
  // Indexed by the stage number, so the order must follow that of the shader stages.
  static constexpr GLbitfield stage_bits[VORL_SHADER_STAGES] = {
      GL_VERTEX_SHADER_BIT,   GL_TESS_CONTROL_SHADER_BIT, GL_TESS_EVALUATION_SHADER_BIT,
      GL_GEOMETRY_SHADER_BIT, GL_FRAGMENT_SHADER_BIT,     GL_COMPUTE_SHADER_BIT};
  const context_constants& constants = state.constants;
  if (!(constants.subgroup_supported_stages & stage_bits[state.stage])) return false;
  if (!(constants.subgroup_supported_features & feature)) return false;
  // Quad operations need one more permission outside fragment and compute shaders.
  return feature != GL_SUBGROUP_FEATURE_QUAD_BIT_KHR || constants.subgroup_quad_all_stages ||
         state.stage == VORL_SHADER_FRAGMENT || state.stage == VORL_SHADER_COMPUTE;
}

const glsl_extension_entry* find_entry(std::string_view name) {
  const auto found = std::ranges::find(entries, name, &glsl_extension_entry::name);
  return found == std::end(entries) ? nullptr : found;
}

// `aliases` is a list of "alias:extension" separated by commas.
std::string_view resolve_alias(std::string_view aliases, std::string_view name) {
  while (!aliases.empty()) {
    const std::string_view alias = aliases.substr(0, aliases.find(','));
    if (alias.starts_with(name)) {
      const size_t colon = alias.find(':');
      // An item without a colon names no replacement, so the name stays as it is. The result
      // points into one of the two arguments.
      return colon == alias.npos ? name : alias.substr(colon + 1);
    }
    // The last item has no comma after it, so the length is capped: in "a:b,c:d" the first step
    // removes 4 characters and the second 3, not 4.
    aliases.remove_prefix(std::min(alias.size() + 1, aliases.size()));
  }
  return name;
}

// Whether a directive for `requested` also applies to `other`: the Android pack brings the entries
// marked as part of it, and any subgroup extension brings the basic one.
bool implies(const glsl_extension_entry& requested, const glsl_extension_entry& other) {
  if (requested.provider == gl_extension::ANDROID_extension_pack_es31a) return other.in_es31_pack;
  return requested.subgroup_feature && other.subgroup_feature == GL_SUBGROUP_FEATURE_BASIC_BIT_KHR;
}

}  // namespace

std::span<const glsl_extension_entry> glsl_extension_table() { return entries; }

bool glsl_extension_entry::available(const glsl_parse_state& state, gl_api api, unsigned api_version) const {
  // Raising the version only gets past the version test; the provider must still be offered and
  // the subgroup feature present.
  if (state.ext_flags.version == any_api_version) api_version = any_api_version;
  if (any_desktop_version && (api == gl_api::compat || api == gl_api::core)) api_version = any_api_version;
  if (!state.ext_flags.offers(provider) || api_version < extension_info(provider).min_version[unsigned(api)])
    return false;
  return !subgroup_feature || has_subgroup_feature(state, subgroup_feature);
}

std::vector<std::string_view> glsl_extension_macros(const glsl_parse_state& state, unsigned version, bool is_es) {
  std::vector<std::string_view> names;
  // A context that passes every version test needs no entry for the language version.
  const glsl_version_entry* language = state.find_version(version, is_es);
  // A language version without an entry has no API version to test against, so no names are
  // returned.
  if (!language && state.ext_flags.version != any_api_version) return names;
  const unsigned api_version = language ? language->api_version : any_api_version;
  for (const glsl_extension_entry& entry : entries)
    if (entry.available(state, is_es ? gl_api::es2 : state.api, api_version)) names.push_back(entry.name);
  return names;
}

// Returns false only after reporting an error. An unsupported extension is an error for `require`;
// for the other behaviours it is a warning, and the result is true.
bool glsl_process_extension_directive(const char* name, const glsl_location& name_location, const char* behaviour,
                                      const glsl_location& behaviour_location, glsl_parse_state& state) {
  const std::string_view word = behaviour;
  if (word != "warn" && word != "require" && word != "enable" && word != "disable") {
    glsl_error(behaviour_location, state, "unknown extension behavior `%s'", behaviour);
    return false;
  }
  const auto available = [&](const glsl_extension_entry& entry) {
    return entry.available(state, state.is_es ? gl_api::es2 : state.api, state.api_version);
  };
  // A second chance for shaders that may use compatibility features: the same version, tested
  // under the compatibility API.
  const auto available_in_compat = [&](const glsl_extension_entry& entry) {
    return state.constants.allow_glsl_compat_shaders && entry.available(state, gl_api::compat, state.api_version);
  };
  const auto apply = [&](const glsl_extension_entry& entry) {
    // `warn` sets both flags, `enable` and `require` set the first and clear the second, and
    // `disable` clears both.
    state.*entry.enable_flag = word != "disable";
    state.*entry.warn_flag = word == "warn";
  };

  // `all` is accepted with `warn` and `disable` only, and touches just the entries that are
  // available.
  if (std::string_view(name) == "all") {
    if (word == "enable" || word == "require") {
      glsl_error(name_location, state, "cannot %s all extensions", behaviour);
      return false;
    }
    for (const glsl_extension_entry& entry : entries)
      if (available(entry)) apply(entry);
  } else if (const glsl_extension_entry* requested =
                 find_entry(resolve_alias(state.constants.alias_shader_extension, name));
             requested && (available(*requested) || available_in_compat(*requested))) {
    for (const glsl_extension_entry& entry : entries)
      if (&entry == requested || implies(*requested, entry)) apply(entry);
  } else {
    const auto report = word == "require" ? glsl_error : glsl_warning;
    // Reports the name as the shader wrote it, not what an alias turned it into.
    report(name_location, state, "extension `%s' unsupported in %s shader", name, shader_stage_name(state.stage));
    if (word == "require") return false;
  }
  // The second multiview extension includes the first. As this runs after each accepted directive,
  // disabling `OVR_multiview` has no lasting effect while `OVR_multiview2` is enabled.
  state.OVR_multiview_enable |= state.OVR_multiview2_enable;
  return true;
}

}  // namespace brelind
