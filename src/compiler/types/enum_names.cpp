// The printable names of stages, slots and the other shader enumerations.
#include <array>
#include <span>
#include <string_view>

#include "compiler/types/primitive.h"
#include "compiler/types/shader_enums.h"
#include "compiler/types/shader_slots.h"
#include "compiler/types/system_values.h"

namespace brelind {
namespace {

// Turns the numbers of shader enumerations into text by indexing constant tables. Most tables are
// read through name_in, and stages through names_of_stage, both of which answer with this word for
// a number they cannot name. Varying slots take a longer path: names that depend on the stage are
// tried first, then the slot is matched against ascending ranges, three of which have names
// generated at compile time. The returned pointers refer to static storage, so callers may keep
// them and must not free them.
constexpr const char* unknown = "UNKNOWN";

struct stage_names {
  const char* enumerator;
  const char* lower_case;
  const char* abbreviation;
};

// Rows are found by stage number, so their order has to follow the enumerators. The bound rejects
// a surplus row, but a missing one would compile and leave null names at the end.
constexpr stage_names stages[VORL_ALL_SHADER_STAGES] = {
    {"VORL_SHADER_VERTEX", "vertex", "VS"},
    {"VORL_SHADER_TESS_CTRL", "tessellation control", "TCS"},
    {"VORL_SHADER_TESS_EVAL", "tessellation evaluation", "TES"},
    {"VORL_SHADER_GEOMETRY", "geometry", "GS"},
    {"VORL_SHADER_FRAGMENT", "fragment", "FS"},
    {"VORL_SHADER_COMPUTE", "compute", "CS"},
    {"VORL_SHADER_TASK", "task", "TASK"},
    {"VORL_SHADER_MESH", "mesh", "MESH"},
    {"VORL_SHADER_RAYGEN", "raygen", "RGEN"},
    {"VORL_SHADER_ANY_HIT", "any hit", "RAHIT"},
    {"VORL_SHADER_CLOSEST_HIT", "closest hit", "RCHIT"},
    {"VORL_SHADER_MISS", "miss", "RMISS"},
    {"VORL_SHADER_INTERSECTION", "intersection", "RINT"},
    {"VORL_SHADER_CALLABLE", "callable", "RCALL"},
    {"VORL_SHADER_KERNEL", "kernel", "CL"},
};

// The cast lets one comparison refuse both ends of the range: a stage of -1 becomes the largest
// unsigned value and gets the three unknown names.
stage_names names_of_stage(int stage) {
  return unsigned(stage) < std::size(stages) ? stages[stage] : stage_names{unknown, unknown, unknown};
}

const char* name_in(std::span<const char* const> names, unsigned index) {
  // The second test covers holes inside a table, such as the null places in system_value_name or
  // the tail of a table with fewer names than its bound.
  return index < names.size() && names[index] ? names[index] : unknown;
}

// The names "<prefix>0<suffix>" to "<prefix><Count - 1><suffix>".
template <unsigned Count>
constexpr auto numbered_names(std::string_view prefix, std::string_view suffix = {}) {
  // The longest name made here sets the buffer size: 24 characters and a terminator. The braces
  // zero the buffers, and that alone ends each string, as the loop writes no terminator.
  std::array<std::array<char, sizeof "VARYING_SLOT_VAR15_16BIT">, Count> names{};
  for (unsigned i = 0; i < Count; ++i) {
    char* end = names[i].data();
    end += prefix.copy(end, prefix.size());
    // The tens digit is written only when there is one, so 7 gives "7" and 12 gives "12". Two
    // digits are the limit, so Count must not exceed 100.
    if (i >= 10) *end++ = char('0' + i / 10);
    *end++ = char('0' + i % 10);
    suffix.copy(end, suffix.size());
  }
  return names;
}

// The meaning of some slot numbers depends on the stage, and this gives the names that the general
// tables do not hold. Null means that the stage has no special name for the slot and the caller
// should go on to those tables.
const char* stage_specific_varying_name(unsigned slot, gl_shader_stage stage) {
  // A fragment shader is left out, so there the same number gets its name from the general tables.
  // For a mesh shader this test answers before the switch is reached.
  if (stage != VORL_SHADER_FRAGMENT && slot == VARYING_SLOT_PRIMITIVE_SHADING_RATE)
    return "VARYING_SLOT_PRIMITIVE_SHADING_RATE";
  if (stage == VORL_SHADER_TASK && slot == VARYING_SLOT_TASK_COUNT) return "VARYING_SLOT_TASK_COUNT";
  if (stage != VORL_SHADER_MESH) return nullptr;
  switch (slot) {
    case VARYING_SLOT_PRIMITIVE_COUNT: return "VARYING_SLOT_PRIMITIVE_COUNT";
    case VARYING_SLOT_PRIMITIVE_INDICES: return "VARYING_SLOT_PRIMITIVE_INDICES";
    case VARYING_SLOT_CULL_PRIMITIVE: return "VARYING_SLOT_CULL_PRIMITIVE";
    default: return nullptr;
  }
}

}  // namespace

const char* shader_stage_enum_name(int stage) { return names_of_stage(stage).enumerator; }
const char* shader_stage_name(int stage) { return names_of_stage(stage).lower_case; }
const char* shader_stage_abbrev(int stage) { return names_of_stage(stage).abbreviation; }

const char* varying_slot_name(unsigned slot, gl_shader_stage stage) {
  // Read without the null check of name_in, so each slot below VARYING_SLOT_VAR0 needs its name
  // here, in slot order.
  static constexpr const char* fixed[VARYING_SLOT_VAR0] = {"VARYING_SLOT_POS",
                                                           "VARYING_SLOT_COL0",
                                                           "VARYING_SLOT_COL1",
                                                           "VARYING_SLOT_FOGC",
                                                           "VARYING_SLOT_TEX0",
                                                           "VARYING_SLOT_TEX1",
                                                           "VARYING_SLOT_TEX2",
                                                           "VARYING_SLOT_TEX3",
                                                           "VARYING_SLOT_TEX4",
                                                           "VARYING_SLOT_TEX5",
                                                           "VARYING_SLOT_TEX6",
                                                           "VARYING_SLOT_TEX7",
                                                           "VARYING_SLOT_PSIZ",
                                                           "VARYING_SLOT_BFC0",
                                                           "VARYING_SLOT_BFC1",
                                                           "VARYING_SLOT_EDGE",
                                                           "VARYING_SLOT_CLIP_VERTEX",
                                                           "VARYING_SLOT_CLIP_DIST0",
                                                           "VARYING_SLOT_CLIP_DIST1",
                                                           "VARYING_SLOT_CULL_DIST0",
                                                           "VARYING_SLOT_CULL_DIST1",
                                                           "VARYING_SLOT_PRIMITIVE_ID",
                                                           "VARYING_SLOT_LAYER",
                                                           "VARYING_SLOT_VIEWPORT",
                                                           "VARYING_SLOT_FACE",
                                                           "VARYING_SLOT_PNTC",
                                                           "VARYING_SLOT_TESS_LEVEL_OUTER",
                                                           "VARYING_SLOT_TESS_LEVEL_INNER",
                                                           "VARYING_SLOT_BOUNDING_BOX0",
                                                           "VARYING_SLOT_BOUNDING_BOX1",
                                                           "VARYING_SLOT_VIEW_INDEX",
                                                           "VARYING_SLOT_VIEWPORT_MASK"};
  // The three generated tables must be static, because the function returns pointers into their
  // characters.
  static constexpr auto generic = numbered_names<NUM_GENERIC_VARYING_SLOTS>("VARYING_SLOT_VAR");
  static constexpr auto patch = numbered_names<VARYING_SLOT_TESS_MAX - VARYING_SLOT_PATCH0>("VARYING_SLOT_PATCH");
  static constexpr auto half =
      numbered_names<NUM_TOTAL_VARYING_SLOTS - VARYING_SLOT_VAR0_16BIT>("VARYING_SLOT_VAR", "_16BIT");

  // Has to come before the ranges, which would otherwise answer with the name that the number has
  // in other stages.
  if (const char* name = stage_specific_varying_name(slot, stage)) return name;
  if (slot < VARYING_SLOT_VAR0) return fixed[slot];
  // Each range test relies on the ones before it having taken the lower slots, so the subtraction
  // cannot wrap. Slot VARYING_SLOT_VAR0 + 12 reads generic[12], "VARYING_SLOT_VAR12".
  if (slot < VARYING_SLOT_PATCH0) return generic[slot - VARYING_SLOT_VAR0].data();
  // The test stops at VARYING_SLOT_VAR0_16BIT while the table is sized by VARYING_SLOT_TESS_MAX,
  // so the patch slots must fill the whole gap between the neighbouring ranges.
  if (slot < VARYING_SLOT_VAR0_16BIT) return patch[slot - VARYING_SLOT_PATCH0].data();
  if (slot < NUM_TOTAL_VARYING_SLOTS) return half[slot - VARYING_SLOT_VAR0_16BIT].data();
  return unknown;
}

const char* system_value_name(unsigned value) {
#define BRELIND_NAME(name) "SYSTEM_VALUE_" #name,
#define BRELIND_NO_NAME(name) nullptr,
  // The list macro applies one of the two macros to each of its entries. An entry without a name
  // still takes a place, as a null pointer, so that the names after it keep their positions, and
  // name_in reports it as unknown.
  static constexpr const char* names[] = {BRELIND_SYSTEM_VALUES(BRELIND_NAME, BRELIND_NO_NAME)};
#undef BRELIND_NAME
#undef BRELIND_NO_NAME
  return name_in(names, value);
}

const char* vert_attrib_name(unsigned attrib) {
  // Positions are attribute numbers. Fifteen fixed attributes come before the generic ones, so 15
  // is VERT_ATTRIB_GENERIC0 and 20 is VERT_ATTRIB_GENERIC5.
  static constexpr const char* names[VERT_ATTRIB_MAX] = {
      "VERT_ATTRIB_POS",       "VERT_ATTRIB_NORMAL",      "VERT_ATTRIB_COLOR0",     "VERT_ATTRIB_COLOR1",
      "VERT_ATTRIB_FOG",       "VERT_ATTRIB_COLOR_INDEX", "VERT_ATTRIB_TEX0",       "VERT_ATTRIB_TEX1",
      "VERT_ATTRIB_TEX2",      "VERT_ATTRIB_TEX3",        "VERT_ATTRIB_TEX4",       "VERT_ATTRIB_TEX5",
      "VERT_ATTRIB_TEX6",      "VERT_ATTRIB_TEX7",        "VERT_ATTRIB_POINT_SIZE", "VERT_ATTRIB_GENERIC0",
      "VERT_ATTRIB_GENERIC1",  "VERT_ATTRIB_GENERIC2",    "VERT_ATTRIB_GENERIC3",   "VERT_ATTRIB_GENERIC4",
      "VERT_ATTRIB_GENERIC5",  "VERT_ATTRIB_GENERIC6",    "VERT_ATTRIB_GENERIC7",   "VERT_ATTRIB_GENERIC8",
      "VERT_ATTRIB_GENERIC9",  "VERT_ATTRIB_GENERIC10",   "VERT_ATTRIB_GENERIC11",  "VERT_ATTRIB_GENERIC12",
      "VERT_ATTRIB_GENERIC13", "VERT_ATTRIB_GENERIC14",   "VERT_ATTRIB_GENERIC15",  "VERT_ATTRIB_EDGEFLAG"};
  return name_in(names, attrib);
}

const char* frag_result_name(unsigned slot) {
  // Four special results precede the numbered outputs, so slot 6 is FRAG_RESULT_DATA2.
  static constexpr const char* names[FRAG_RESULT_MAX] = {
      "FRAG_RESULT_DEPTH", "FRAG_RESULT_STENCIL", "FRAG_RESULT_COLOR", "FRAG_RESULT_SAMPLE_MASK",
      "FRAG_RESULT_DATA0", "FRAG_RESULT_DATA1",   "FRAG_RESULT_DATA2", "FRAG_RESULT_DATA3",
      "FRAG_RESULT_DATA4", "FRAG_RESULT_DATA5",   "FRAG_RESULT_DATA6", "FRAG_RESULT_DATA7"};
  return name_in(names, slot);
}

const char* interp_mode_name(unsigned mode) {
  // With no bound given, the names themselves set the length. A mode added to the enumeration but
  // not here reads as unknown, as 5 does now.
  static constexpr const char* names[] = {"INTERP_MODE_NONE", "INTERP_MODE_SMOOTH", "INTERP_MODE_FLAT",
                                          "INTERP_MODE_NOPERSPECTIVE", "INTERP_MODE_EXPLICIT"};
  return name_in(names, mode);
}

const char* scope_name(unsigned scope) {
  static constexpr const char* names[] = {"SCOPE_NONE",        "SCOPE_INVOCATION", "SCOPE_SUBGROUP",
                                          "SCOPE_SHADER_CALL", "SCOPE_WORKGROUP",  "SCOPE_QUEUE_FAMILY",
                                          "SCOPE_DEVICE"};
  return name_in(names, scope);
}

const char* prim_name(unsigned prim) {
  // The positions agree with the OpenGL primitive modes, where triangles are 4 and patches 14, so
  // a name inserted midway would shift the rest.
  static constexpr const char* names[VORL_PRIM_COUNT] = {"VORL_PRIM_POINTS",
                                                         "VORL_PRIM_LINES",
                                                         "VORL_PRIM_LINE_LOOP",
                                                         "VORL_PRIM_LINE_STRIP",
                                                         "VORL_PRIM_TRIANGLES",
                                                         "VORL_PRIM_TRIANGLE_STRIP",
                                                         "VORL_PRIM_TRIANGLE_FAN",
                                                         "VORL_PRIM_QUADS",
                                                         "VORL_PRIM_QUAD_STRIP",
                                                         "VORL_PRIM_POLYGON",
                                                         "VORL_PRIM_LINES_ADJACENCY",
                                                         "VORL_PRIM_LINE_STRIP_ADJACENCY",
                                                         "VORL_PRIM_TRIANGLES_ADJACENCY",
                                                         "VORL_PRIM_TRIANGLE_STRIP_ADJACENCY",
                                                         "VORL_PRIM_PATCHES"};
  return name_in(names, prim);
}

}  // namespace brelind
