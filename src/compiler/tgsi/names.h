// How TGSI text spells the enumerations. Each table is indexed by value; a value beyond its table has no name, and is
// printed as a number.
#pragma once

#include <span>
#include <string_view>

#include "compiler/tgsi/enums.h"

namespace brelind {

using tgsi_name_table = std::span<const std::string_view>;

// clang-format off
inline constexpr std::string_view tgsi_file_names[] = {
    "NULL", "CONST", "IN", "OUT", "TEMP", "SAMP", "ADDR", "IMM", "SV", "IMAGE", "SVIEW", "BUFFER", "MEMORY", "CONSTBUF",
    "HWATOMIC"};
// The position of a name is the value of its enumerator: "GENERIC" is entry 5. A name put in the
// middle renames all that follow, so the table and the enumeration must change together.
inline constexpr std::string_view tgsi_semantic_names[] = {
    "POSITION", "COLOR", "BCOLOR", "FOG", "PSIZE", "GENERIC", "NORMAL", "FACE", "EDGEFLAG", "PRIM_ID", "INSTANCEID",
    "VERTEXID", "STENCIL", "CLIPDIST", "CLIPVERTEX", "GRID_SIZE", "BLOCK_ID", "BLOCK_SIZE", "THREAD_ID", "TEXCOORD",
    "PCOORD", "VIEWPORT_INDEX", "LAYER", "SAMPLEID", "SAMPLEPOS", "SAMPLEMASK", "INVOCATIONID", "VERTEXID_NOBASE",
    "BASEVERTEX", "PATCH", "TESSCOORD", "TESSOUTER", "TESSINNER", "VERTICESIN", "HELPER_INVOCATION", "BASEINSTANCE",
    "DRAWID", "WORK_DIM", "SUBGROUP_SIZE", "SUBGROUP_INVOCATION", "SUBGROUP_EQ_MASK", "SUBGROUP_GE_MASK",
    "SUBGROUP_GT_MASK", "SUBGROUP_LE_MASK", "SUBGROUP_LT_MASK", "CS_USER_DATA_AMD", "VIEWPORT_MASK"};
// The first 18 entries follow the same order as target_infos in operands.cpp, which has no row for
// "UNKNOWN", entry 18.
inline constexpr std::string_view tgsi_texture_target_names[] = {
    "BUFFER", "1D", "2D", "3D", "CUBE", "RECT", "SHADOW1D", "SHADOW2D", "SHADOWRECT", "1D_ARRAY", "2D_ARRAY",
    "SHADOW1D_ARRAY", "SHADOW2D_ARRAY", "SHADOWCUBE", "2D_MSAA", "2D_ARRAY_MSAA", "CUBEARRAY", "SHADOWCUBEARRAY",
    "UNKNOWN"};
// Used for the channels of a sampler view; the printer names the type once when all four channels
// agree.
inline constexpr std::string_view tgsi_return_type_names[] = {
    "UNORM", "SNORM", "SINT", "UINT", "FLOAT"};
// The printer writes these for the inputs of a fragment shader and leaves them out elsewhere.
inline constexpr std::string_view tgsi_interpolation_names[] = {
    "CONSTANT", "LINEAR", "PERSPECTIVE", "COLOR"};
// The printer leaves "CENTER" out, so a declaration without a location means that one.
inline constexpr std::string_view tgsi_interpolation_location_names[] = {
    "CENTER", "CENTROID", "SAMPLE"};
// The printer indexes this table without a bounds check, so it needs an entry for each immediate
// type. The 64-bit types stand together at the end, as tgsi_immediate_words counts two words from
// TGSI_IMM_FLT64 on.
inline constexpr std::string_view tgsi_immediate_type_names[] = {
    "FLT32", "UINT32", "INT32", "FLT64", "UINT64", "INT64"};
inline constexpr std::string_view tgsi_memory_kind_names[] = {
    "GLOBAL", "SHARED", "PRIVATE", "INPUT"};
inline constexpr std::string_view tgsi_property_names[] = {
    "GS_INPUT_PRIMITIVE", "GS_OUTPUT_PRIMITIVE", "GS_MAX_OUTPUT_VERTICES", "FS_COORD_ORIGIN", "FS_COORD_PIXEL_CENTER",
    "FS_COLOR0_WRITES_ALL_CBUFS", "FS_DEPTH_LAYOUT", "VS_PROHIBIT_UCPS", "GS_INVOCATIONS", "VS_WINDOW_SPACE_POSITION",
    "TCS_VERTICES_OUT", "TES_PRIM_MODE", "TES_SPACING", "TES_VERTEX_ORDER_CW", "TES_POINT_MODE", "NUM_CLIPDIST_ENABLED",
    "NUM_CULLDIST_ENABLED", "FS_EARLY_DEPTH_STENCIL", "FS_POST_DEPTH_COVERAGE", "NEXT_SHADER", "CS_FIXED_BLOCK_WIDTH",
    "CS_FIXED_BLOCK_HEIGHT", "CS_FIXED_BLOCK_DEPTH", "LEGACY_MATH_RULES", "VS_BLIT_SGPRS_AMD",
    "CS_USER_DATA_COMPONENTS_AMD", "LAYER_VIEWPORT_RELATIVE", "FS_BLEND_EQUATION_ADVANCED", "SEPARABLE_PROGRAM"};
inline constexpr std::string_view tgsi_coord_origin_names[] = {
    "UPPER_LEFT", "LOWER_LEFT"};
inline constexpr std::string_view tgsi_pixel_center_names[] = {
    "HALF_INTEGER", "INTEGER"};
// Names both the value of NEXT_SHADER and the first line of a dump. The latter indexes it by
// shader stage without a bounds check.
inline constexpr std::string_view tgsi_processor_names[] = {
    "VERT", "TESS_CTRL", "TESS_EVAL", "GEOM", "FRAG", "COMP", "TASK", "MESH"};
// Indexed by bit number and not by mask: a qualifier of 4 has bit 2 set and prints "VOLATILE".
inline constexpr std::string_view tgsi_memory_flag_names[] = {
    "COHERENT", "RESTRICT", "VOLATILE", "STREAM_CACHE_POLICY"};
inline constexpr std::string_view tgsi_primitive_names[] = {
    "POINTS", "LINES", "LINE_LOOP", "LINE_STRIP", "TRIANGLES", "TRIANGLE_STRIP", "TRIANGLE_FAN", "QUADS", "QUAD_STRIP",
    "POLYGON", "LINES_ADJACENCY", "LINE_STRIP_ADJACENCY", "TRIANGLES_ADJACENCY", "TRIANGLE_STRIP_ADJACENCY", "PATCHES"};
// clang-format on
inline constexpr std::string_view tgsi_swizzle_letters = "xyzw";

// The result goes to %s, which works because each entry is a whole string literal and so ends in a
// null character. The check is against TGSI_FILE_COUNT, so the table must have an entry for every
// file below it.
constexpr const char* tgsi_register_file_name(unsigned file) {
  return file < TGSI_FILE_COUNT ? tgsi_file_names[file].data() : "invalid file";
}

// The names of a property's values; empty where they are plain numbers.
constexpr tgsi_name_table tgsi_property_value_names(tgsi_property property) {
  switch (property) {
    case TGSI_PROPERTY_GS_INPUT_PRIMITIVE:
    case TGSI_PROPERTY_GS_OUTPUT_PRIMITIVE: return tgsi_primitive_names;
    case TGSI_PROPERTY_FS_COORD_ORIGIN: return tgsi_coord_origin_names;
    case TGSI_PROPERTY_FS_COORD_PIXEL_CENTER: return tgsi_pixel_center_names;
    case TGSI_PROPERTY_NEXT_SHADER: return tgsi_processor_names;
    // For an empty table the printer writes the values as signed integers.
    default: return {};
  }
}

}  // namespace brelind
