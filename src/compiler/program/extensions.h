// The table of GL extensions and the record of those that one context supports.
// Names that stand for the same feature share a flag, so setting any of them sets them all.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "compiler/program/gl_api.h"

namespace brelind {

// The GL name without "GL_", in the byte order of the names.
enum class gl_extension : uint16_t {
#define EXTENSION(name, ...) name,
#include "compiler/program/extension_list.inc"
#undef EXTENSION
  always_on,  // not an extension: the flag of those that need nothing from the driver
};

inline constexpr unsigned gl_extension_count = unsigned(gl_extension::always_on);

// Versions are major * 10 + minor.
inline constexpr uint8_t extension_never = 255;

struct extension_row {
  gl_extension flag;
  // By gl_api; extension_never where it is not exposed. The shading language tests the version that belongs to the
  // shader's own language version against these.
  std::array<uint8_t, gl_api_count> min_version;
  uint16_t year;
  // By gl_api: the least version of the context itself, whatever the shader's language version.
  std::array<uint8_t, gl_api_count> min_context_version{};
};

// Desktop extensions whose shaders build on what only a later context brings: geometry shaders for ARB_gpu_shader5,
// the 64-bit integers of bindless handles and ballots, and the layout qualifiers that declare images and atomic
// counters. A context below the version neither lists them nor lets a shader of any language version enable them.
struct context_version_need {
  gl_extension extension;
  uint8_t compat, core;  // as the table's versions are written, 0 where any context will do
};
inline constexpr context_version_need context_version_needs[] = {
    {gl_extension::ARB_bindless_texture, 40, 40},
    {gl_extension::ARB_gpu_shader5, 32, 32},
    {gl_extension::ARB_shader_atomic_counter_ops, 30, 0},
    {gl_extension::ARB_shader_atomic_counters, 30, 0},
    {gl_extension::ARB_shader_ballot, 40, 0},
    {gl_extension::ARB_shader_image_load_store, 30, 0},
    {gl_extension::ARB_shader_image_size, 30, 0},
};

// Indexed by gl_extension.
inline constexpr auto extension_table = [] {
  constexpr uint8_t any = 0, no = extension_never;
  std::array<extension_row, gl_extension_count + 1> table{{
#define EXTENSION(name, flag, compat, es1, es2, core, year) {gl_extension::flag, {compat, es1, es2, core}, year},
#include "compiler/program/extension_list.inc"
#undef EXTENSION
      {gl_extension::always_on, {any, any, any, any}, 0},
  }};
  for (const context_version_need& need : context_version_needs) {
    auto& least = table[unsigned(need.extension)].min_context_version;
    least[unsigned(gl_api::compat)] = need.compat;
    least[unsigned(gl_api::core)] = need.core;
  }
  return table;
}();

constexpr const extension_row& extension_info(gl_extension extension) { return extension_table[unsigned(extension)]; }

// The full name, such as "GL_ARB_depth_clamp".
const char* extension_name(gl_extension extension);
std::optional<gl_extension> find_extension(std::string_view name);

struct context_extensions {
  // The driver's flag alone, whatever the API and version.
  constexpr bool& operator[](gl_extension extension) { return flags[unsigned(extension_info(extension).flag)]; }
  constexpr bool operator[](gl_extension extension) const { return flags[unsigned(extension_info(extension).flag)]; }

  // Whether the context offers the extension to shaders: its flag is set, and the context's own version brings what
  // the extension builds on. The shading language adds the version test of its shader's language version.
  constexpr bool offers(gl_extension extension) const {
    return (*this)[extension] && version >= extension_info(extension).min_context_version[unsigned(api)];
  }

  // Whether the extension is exposed: the context offers it, and this API has it at this version.
  constexpr bool has(gl_extension extension) const {
    return offers(extension) && version >= extension_info(extension).min_version[unsigned(api)];
  }

  std::array<bool, gl_extension_count + 1> flags{};  // only the entries that the table's rows name are used
  bool srgb_rendering = false;                       // the driver renders to sRGB formats; no extension of its own

  // Copies of the context's API and version, refreshed whenever the version is computed.
  gl_api api = gl_api::compat;
  uint8_t version = 0;
};

// Clears every flag, then sets those that hold for every driver. Leaves `api` and `version` alone.
void init_extension_flags(context_extensions& extensions);

}  // namespace brelind
