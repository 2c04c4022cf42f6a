// The extensions that a context advertises, and the user's overrides of them
// (VORL_EXTENSION_OVERRIDE or its driconf option, and VORL_EXTENSION_MAX_YEAR).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/program/extensions.h"

namespace brelind {

struct gl_context;

struct extension_overrides {
  std::array<std::optional<bool>, gl_extension_count> forced{};  // by flag
  std::vector<std::string> unknown_names;                        // advertised although the library lacks them
};

// Names separated by blanks; one with "-" before it is turned off.
extension_overrides parse_extension_override(std::string_view text);

// Written by one_time_init, before there is any context.
extension_overrides& process_extension_overrides();

// Between the driver's flags being set and the version being computed.
void apply_extension_overrides(context_extensions& extensions);

// GL_EXTENSIONS: oldest first, for applications that copy it into a buffer of fixed size.
std::string compute_extension_string(const gl_context& ctx);

// GL_NUM_EXTENSIONS, and the names of glGetStringi; null when `index` is out of range.
unsigned get_extension_count(gl_context& ctx);
const char* get_enabled_extension(gl_context& ctx, unsigned index);

}  // namespace brelind
