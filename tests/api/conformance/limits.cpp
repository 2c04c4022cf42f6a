// The implementation-dependent values of each context against the least that its version of the standard allows.

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "conformance_context.h"

namespace brelind {
namespace {

// NaN compares false with every number and with itself, so absence can be tested only with
// std::isnan. Left to the comparison in the test, `value >= absent` would be false whatever the
// driver answers, and the row would fail in each version that lacks the limit.
constexpr double absent = std::numeric_limits<double>::quiet_NaN();  // not a value of that version

// A limit and what each version demands of it. Most are least maximums; `bound::at_most` marks greatest minimums,
// such as the most negative texel offset, and alignments.
enum class bound { at_least, at_most };

// An aggregate filled by position: the two initialisers that LIMIT yields, the four demands, then
// the optional fields. A row that needs a later field must spell out the ones before it, which is
// why the compatibility rows write `bound::at_least, -1` ahead of `true`.
struct limit_row {
  GLenum pname;
  // Without the GL_ prefix, as it appears in the failure text.
  const char* name;
  // `demanded` picks one column by version, and `absent` in that column skips the row. Doubles
  // hold both 134217728 and -0.5 exactly, so one type serves integers and fractions.
  double gl33, gl45, es31, es32;
  // With at_least 16, a driver's 32 passes and 8 fails; with at_most 256, as for an offset
  // alignment, 64 passes and 512 fails.
  bound direction = bound::at_least;
  // Negative means a plain value. From 0 up it is either the index argument of glGetInteger64i_v
  // or a position in the array that glGetFloatv fills; `is_indexed` tells the two apart.
  int index = -1;  // of an indexed value, or of the element of a pair that is the bound
  // Rows with this set still hold numbers in the gl33 and gl45 columns, so `demanded` has to look
  // at the profile and not at the version alone.
  bool compatibility_only = false;
};

// LIMIT(MAX_SAMPLES) gives `GL_MAX_SAMPLES, "MAX_SAMPLES"`, so the constant and its printed name
// cannot disagree. Rows must leave out the GL_ prefix, as the macro pastes it on.
#define LIMIT(pname) GL_##pname, #pname

// A value of several elements takes a row for each bound, because the elements may differ: the
// work group size of OpenGL 4.5 must reach 1024 in elements 0 and 1 but 64 in element 2, and the
// viewport bounds range must be at most -32768 in element 0 and at least 32767 in element 1. A
// demand of 0, as for the server wait timeout, chiefly checks that the query is accepted.
const limit_row limits[] = {
    // Transformation, rasterisation and textures.
    {LIMIT(MAX_CLIP_DISTANCES), 8, 8, absent, absent},
    {LIMIT(MAX_CULL_DISTANCES), absent, 8, absent, absent},
    {LIMIT(MAX_COMBINED_CLIP_AND_CULL_DISTANCES), absent, 8, absent, absent},
    {LIMIT(SUBPIXEL_BITS), 4, 4, 4, 4},
    {LIMIT(MAX_ELEMENT_INDEX), absent, 16777215, 16777215, 16777215},
    {LIMIT(MAX_3D_TEXTURE_SIZE), 256, 2048, 256, 256},
    {LIMIT(MAX_TEXTURE_SIZE), 1024, 16384, 2048, 2048},
    {LIMIT(MAX_ARRAY_TEXTURE_LAYERS), 256, 2048, 256, 256},
    {LIMIT(MAX_TEXTURE_LOD_BIAS), 2, 2, 2, 2},
    {LIMIT(MAX_CUBE_MAP_TEXTURE_SIZE), 1024, 16384, 2048, 2048},
    {LIMIT(MAX_RENDERBUFFER_SIZE), 1024, 16384, 2048, 2048},
    {LIMIT(MAX_RECTANGLE_TEXTURE_SIZE), 1024, 16384, absent, absent},
    {LIMIT(MAX_TEXTURE_BUFFER_SIZE), 65536, 65536, absent, 65536},
    {LIMIT(MAX_VIEWPORTS), absent, 16, absent, absent},
    {LIMIT(MAX_VIEWPORT_DIMS), 1024, 16384, 2048, 2048, bound::at_least, 0},
    {LIMIT(MAX_VIEWPORT_DIMS), 1024, 16384, 2048, 2048, bound::at_least, 1},
    {LIMIT(VIEWPORT_BOUNDS_RANGE), absent, -32768, absent, absent, bound::at_most, 0},
    {LIMIT(VIEWPORT_BOUNDS_RANGE), absent, 32767, absent, absent, bound::at_least, 1},
    {LIMIT(POINT_SIZE_RANGE), 1, 1, absent, absent, bound::at_least, 1},
    {LIMIT(ALIASED_POINT_SIZE_RANGE), absent, absent, 1, 1, bound::at_least, 1},
    {LIMIT(ALIASED_LINE_WIDTH_RANGE), 1, 1, 1, 1, bound::at_least, 1},
    {LIMIT(MIN_MAP_BUFFER_ALIGNMENT), absent, 64, absent, absent},
    {LIMIT(MAX_VERTEX_ATTRIB_RELATIVE_OFFSET), absent, 2047, 2047, 2047},
    {LIMIT(MAX_VERTEX_ATTRIB_BINDINGS), absent, 16, 16, 16},
    {LIMIT(MAX_VERTEX_ATTRIB_STRIDE), absent, 2048, absent, 2048},
    {LIMIT(MAX_SERVER_WAIT_TIMEOUT), 0, 0, 0, 0},
    // Vertex shaders.
    {LIMIT(MAX_VERTEX_ATTRIBS), 16, 16, 16, 16},
    {LIMIT(MAX_VERTEX_UNIFORM_COMPONENTS), 1024, 1024, 1024, 1024},
    {LIMIT(MAX_VERTEX_UNIFORM_VECTORS), absent, 256, 256, 256},
    {LIMIT(MAX_VERTEX_UNIFORM_BLOCKS), 12, 14, 12, 12},
    {LIMIT(MAX_VERTEX_OUTPUT_COMPONENTS), 64, 64, 64, 64},
    {LIMIT(MAX_VERTEX_TEXTURE_IMAGE_UNITS), 16, 16, 16, 16},
    // Tessellation.
    {LIMIT(MAX_TESS_GEN_LEVEL), absent, 64, absent, 64},
    {LIMIT(MAX_PATCH_VERTICES), absent, 32, absent, 32},
    {LIMIT(MAX_TESS_CONTROL_UNIFORM_COMPONENTS), absent, 1024, absent, 1024},
    {LIMIT(MAX_TESS_EVALUATION_UNIFORM_COMPONENTS), absent, 1024, absent, 1024},
    {LIMIT(MAX_TESS_CONTROL_TEXTURE_IMAGE_UNITS), absent, 16, absent, 16},
    {LIMIT(MAX_TESS_EVALUATION_TEXTURE_IMAGE_UNITS), absent, 16, absent, 16},
    {LIMIT(MAX_TESS_CONTROL_OUTPUT_COMPONENTS), absent, 128, absent, 64},
    {LIMIT(MAX_TESS_PATCH_COMPONENTS), absent, 120, absent, 120},
    {LIMIT(MAX_TESS_CONTROL_TOTAL_OUTPUT_COMPONENTS), absent, 4096, absent, 2048},
    {LIMIT(MAX_TESS_EVALUATION_OUTPUT_COMPONENTS), absent, 128, absent, 64},
    {LIMIT(MAX_TESS_CONTROL_INPUT_COMPONENTS), absent, 128, absent, 64},
    {LIMIT(MAX_TESS_EVALUATION_INPUT_COMPONENTS), absent, 128, absent, 64},
    {LIMIT(MAX_TESS_CONTROL_UNIFORM_BLOCKS), absent, 14, absent, 12},
    {LIMIT(MAX_TESS_EVALUATION_UNIFORM_BLOCKS), absent, 14, absent, 12},
    // Geometry shaders.
    {LIMIT(MAX_GEOMETRY_UNIFORM_COMPONENTS), 1024, 1024, absent, 1024},
    {LIMIT(MAX_GEOMETRY_UNIFORM_BLOCKS), 12, 14, absent, 12},
    {LIMIT(MAX_GEOMETRY_INPUT_COMPONENTS), 64, 64, absent, 64},
    {LIMIT(MAX_GEOMETRY_OUTPUT_COMPONENTS), 128, 128, absent, 64},
    {LIMIT(MAX_GEOMETRY_OUTPUT_VERTICES), 256, 256, absent, 256},
    {LIMIT(MAX_GEOMETRY_TOTAL_OUTPUT_COMPONENTS), 1024, 1024, absent, 1024},
    {LIMIT(MAX_GEOMETRY_TEXTURE_IMAGE_UNITS), 16, 16, absent, 16},
    {LIMIT(MAX_GEOMETRY_SHADER_INVOCATIONS), absent, 32, absent, 32},
    {LIMIT(MAX_VERTEX_STREAMS), absent, 4, absent, absent},
    // Fragment shaders.
    {LIMIT(MAX_FRAGMENT_UNIFORM_COMPONENTS), 1024, 1024, 896, 1024},
    {LIMIT(MAX_FRAGMENT_UNIFORM_VECTORS), absent, 256, 224, 256},
    {LIMIT(MAX_FRAGMENT_UNIFORM_BLOCKS), 12, 14, 12, 12},
    {LIMIT(MAX_FRAGMENT_INPUT_COMPONENTS), 128, 128, 60, 60},
    {LIMIT(MAX_TEXTURE_IMAGE_UNITS), 16, 16, 16, 16},
    {LIMIT(MIN_PROGRAM_TEXTURE_GATHER_OFFSET), absent, -8, -8, -8, bound::at_most},
    {LIMIT(MAX_PROGRAM_TEXTURE_GATHER_OFFSET), absent, 7, 7, 7},
    {LIMIT(MIN_PROGRAM_TEXEL_OFFSET), -8, -8, -8, -8, bound::at_most},
    {LIMIT(MAX_PROGRAM_TEXEL_OFFSET), 7, 7, 7, 7},
    {LIMIT(MAX_FRAGMENT_ATOMIC_COUNTER_BUFFERS), absent, 1, absent, absent},
    {LIMIT(MAX_FRAGMENT_ATOMIC_COUNTERS), absent, 8, absent, absent},
    {LIMIT(MAX_FRAGMENT_SHADER_STORAGE_BLOCKS), absent, 8, absent, absent},
    {LIMIT(MAX_FRAGMENT_IMAGE_UNIFORMS), absent, 8, absent, absent},
    {LIMIT(MIN_FRAGMENT_INTERPOLATION_OFFSET), absent, -0.5, absent, -0.5, bound::at_most},
    {LIMIT(MAX_FRAGMENT_INTERPOLATION_OFFSET), absent, 0.5, absent, 0.5},
    {LIMIT(FRAGMENT_INTERPOLATION_OFFSET_BITS), absent, 4, absent, 4},
    // Compute shaders.
    {LIMIT(MAX_COMPUTE_WORK_GROUP_COUNT), absent, 65535, 65535, 65535, bound::at_least, 0},
    {LIMIT(MAX_COMPUTE_WORK_GROUP_COUNT), absent, 65535, 65535, 65535, bound::at_least, 1},
    {LIMIT(MAX_COMPUTE_WORK_GROUP_COUNT), absent, 65535, 65535, 65535, bound::at_least, 2},
    {LIMIT(MAX_COMPUTE_WORK_GROUP_SIZE), absent, 1024, 128, 128, bound::at_least, 0},
    {LIMIT(MAX_COMPUTE_WORK_GROUP_SIZE), absent, 1024, 128, 128, bound::at_least, 1},
    {LIMIT(MAX_COMPUTE_WORK_GROUP_SIZE), absent, 64, 64, 64, bound::at_least, 2},
    {LIMIT(MAX_COMPUTE_WORK_GROUP_INVOCATIONS), absent, 1024, 128, 128},
    {LIMIT(MAX_COMPUTE_UNIFORM_BLOCKS), absent, 14, 12, 12},
    {LIMIT(MAX_COMPUTE_TEXTURE_IMAGE_UNITS), absent, 16, 16, 16},
    {LIMIT(MAX_COMPUTE_ATOMIC_COUNTER_BUFFERS), absent, 8, 1, 1},
    {LIMIT(MAX_COMPUTE_ATOMIC_COUNTERS), absent, 8, 8, 8},
    {LIMIT(MAX_COMPUTE_SHARED_MEMORY_SIZE), absent, 32768, 16384, 16384},
    {LIMIT(MAX_COMPUTE_UNIFORM_COMPONENTS), absent, 1024, 512, 1024},
    {LIMIT(MAX_COMPUTE_IMAGE_UNIFORMS), absent, 8, 4, 4},
    {LIMIT(MAX_COMPUTE_SHADER_STORAGE_BLOCKS), absent, 8, 4, 4},
    // Shared among the stages.
    {LIMIT(MAX_UNIFORM_BUFFER_BINDINGS), 36, 84, 36, 72},
    {LIMIT(MAX_UNIFORM_BLOCK_SIZE), 16384, 16384, 16384, 16384},
    {LIMIT(UNIFORM_BUFFER_OFFSET_ALIGNMENT), 256, 256, 256, 256, bound::at_most},
    {LIMIT(MAX_COMBINED_UNIFORM_BLOCKS), 36, 70, 24, 60},
    {LIMIT(MAX_VARYING_COMPONENTS), 60, 60, 60, 60},
    {LIMIT(MAX_VARYING_VECTORS), absent, 15, 15, 15},
    {LIMIT(MAX_COMBINED_TEXTURE_IMAGE_UNITS), 48, 80, 48, 96},
    {LIMIT(MAX_SUBROUTINES), absent, 256, absent, absent},
    {LIMIT(MAX_SUBROUTINE_UNIFORM_LOCATIONS), absent, 1024, absent, absent},
    {LIMIT(MAX_ATOMIC_COUNTER_BUFFER_BINDINGS), absent, 1, 1, 1},
    {LIMIT(MAX_ATOMIC_COUNTER_BUFFER_SIZE), absent, 32, 32, 32},
    {LIMIT(MAX_COMBINED_ATOMIC_COUNTER_BUFFERS), absent, 1, 1, 1},
    {LIMIT(MAX_COMBINED_ATOMIC_COUNTERS), absent, 8, 8, 8},
    {LIMIT(MAX_SHADER_STORAGE_BUFFER_BINDINGS), absent, 8, 4, 4},
    {LIMIT(MAX_SHADER_STORAGE_BLOCK_SIZE), absent, 134217728, 134217728, 134217728},
    {LIMIT(SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT), absent, 256, 256, 256, bound::at_most},
    {LIMIT(MAX_COMBINED_SHADER_STORAGE_BLOCKS), absent, 8, 4, 4},
    {LIMIT(MAX_COMBINED_SHADER_OUTPUT_RESOURCES), absent, 8, 4, 4},
    {LIMIT(MAX_IMAGE_UNITS), absent, 8, 4, 4},
    {LIMIT(MAX_COMBINED_IMAGE_UNIFORMS), absent, 8, 4, 4},
    {LIMIT(MAX_UNIFORM_LOCATIONS), absent, 1024, 1024, 1024},
    {LIMIT(MAX_DEBUG_MESSAGE_LENGTH), absent, 1, absent, 1},
    {LIMIT(MAX_DEBUG_LOGGED_MESSAGES), absent, 1, absent, 1},
    {LIMIT(MAX_DEBUG_GROUP_STACK_DEPTH), absent, 64, absent, 64},
    {LIMIT(MAX_LABEL_LENGTH), absent, 256, absent, 256},
    // Transform feedback.
    {LIMIT(MAX_TRANSFORM_FEEDBACK_INTERLEAVED_COMPONENTS), 64, 64, 64, 64},
    {LIMIT(MAX_TRANSFORM_FEEDBACK_SEPARATE_ATTRIBS), 4, 4, 4, 4},
    {LIMIT(MAX_TRANSFORM_FEEDBACK_SEPARATE_COMPONENTS), 4, 4, 4, 4},
    {LIMIT(MAX_TRANSFORM_FEEDBACK_BUFFERS), absent, 4, absent, absent},
    // Framebuffers.
    {LIMIT(MAX_COLOR_ATTACHMENTS), 8, 8, 4, 4},
    {LIMIT(MAX_DRAW_BUFFERS), 8, 8, 4, 4},
    {LIMIT(MAX_DUAL_SOURCE_DRAW_BUFFERS), 1, 1, absent, absent},
    {LIMIT(MAX_SAMPLES), 4, 4, 4, 4},
    {LIMIT(MAX_COLOR_TEXTURE_SAMPLES), 1, 1, 1, 1},
    {LIMIT(MAX_DEPTH_TEXTURE_SAMPLES), 1, 1, 1, 1},
    {LIMIT(MAX_INTEGER_SAMPLES), 1, 1, 1, 1},
    {LIMIT(MAX_SAMPLE_MASK_WORDS), 1, 1, 1, 1},
    {LIMIT(MAX_FRAMEBUFFER_WIDTH), absent, 16384, 2048, 2048},
    {LIMIT(MAX_FRAMEBUFFER_HEIGHT), absent, 16384, 2048, 2048},
    {LIMIT(MAX_FRAMEBUFFER_LAYERS), absent, 2048, absent, 256},
    {LIMIT(MAX_FRAMEBUFFER_SAMPLES), absent, 4, 4, 4},
    // The compatibility profile's own.
    {LIMIT(MAX_LIGHTS), 8, 8, absent, absent, bound::at_least, -1, true},
    {LIMIT(MAX_CLIP_PLANES), 8, 8, absent, absent, bound::at_least, -1, true},
    {LIMIT(MAX_MODELVIEW_STACK_DEPTH), 32, 32, absent, absent, bound::at_least, -1, true},
    {LIMIT(MAX_PROJECTION_STACK_DEPTH), 2, 2, absent, absent, bound::at_least, -1, true},
    {LIMIT(MAX_TEXTURE_STACK_DEPTH), 2, 2, absent, absent, bound::at_least, -1, true},
    {LIMIT(MAX_ATTRIB_STACK_DEPTH), 16, 16, absent, absent, bound::at_least, -1, true},
    {LIMIT(MAX_CLIENT_ATTRIB_STACK_DEPTH), 16, 16, absent, absent, bound::at_least, -1, true},
    {LIMIT(MAX_NAME_STACK_DEPTH), 64, 64, absent, absent, bound::at_least, -1, true},
    {LIMIT(MAX_LIST_NESTING), 64, 64, absent, absent, bound::at_least, -1, true},
    {LIMIT(MAX_EVAL_ORDER), 8, 8, absent, absent, bound::at_least, -1, true},
    {LIMIT(MAX_PIXEL_MAP_TABLE), 32, 32, absent, absent, bound::at_least, -1, true},
    {LIMIT(MAX_TEXTURE_UNITS), 2, 2, absent, absent, bound::at_least, -1, true},
    {LIMIT(MAX_TEXTURE_COORDS), 8, 8, absent, absent, bound::at_least, -1, true},
};

#undef LIMIT

// Shortfalls known and not yet mended, so that any other fails: spanpipe renders no multisampled surface.
struct shortfall {
  const char* driver;
  // The excuse covers the pname as a whole, whatever the row's index and the context's version.
  GLenum pname;
};
// An entry silences only a bound that is missed. A query that raises an error still fails the
// test, and an entry whose limit is met has no effect.
constexpr shortfall known_shortfalls[] = {
    {"spanpipe", GL_MAX_SAMPLES},
    {"spanpipe", GL_MAX_FRAMEBUFFER_SAMPLES},
};

// The test asks this only after a bound was missed. The driver's name is compared by its
// characters through the string_view, not by its pointer.
bool is_known_shortfall(const context_kind& kind, GLenum pname) {
  for (const shortfall& known : known_shortfalls)
    if (std::string_view(known.driver) == kind.driver && known.pname == pname) return true;
  return false;
}

// What the context's version demands: of the newest version in the table that is not newer than it.
double demanded(const limit_row& row, const context_kind& kind) {
  // Without this check a core context of version 4.5 would be asked for MAX_LIGHTS, which is not
  // state of that profile, and the query's error would count as a failure.
  if (row.compatibility_only && kind.profile != gl_profile::compatibility) return absent;
  // OpenGL ES has to branch off first, because its version numbers share a scale with the
  // desktop's: 32 would fall below 33 and find no column. ES 3.0 lies below both of its own
  // columns, so there each row is absent.
  if (kind.is_es()) return kind.version >= 32 ? row.es32 : kind.version >= 31 ? row.es31 : absent;
  // A 4.2 context is held to the 3.3 column, so limits that arrived in between, such as
  // MAX_VIEWPORTS with 4.1, are skipped there.
  return kind.version >= 45 ? row.gl45 : kind.version >= 33 ? row.gl33 : absent;
}

// Indexed values are read with glGetInteger64i_v; a pair's element with glGetFloatv, which suits both kinds.
double read_limit(const limit_row& row, bool indexed) {
  if (indexed) {
    GLint64 value = 0;
    // The 64-bit getter keeps large counts exact, where a float would round integers beyond 2^24.
    glGetInteger64i_v(row.pname, row.index, &value);
    return double(value);
  }
  // Larger than the pairs in the table need. The zeros remain if the query is refused, and the
  // test then reports the error instead of the value.
  GLfloat pair[4] = {};
  glGetFloatv(row.pname, pair);
  // The pairs' bounds, among them -32768 and 32767, are small enough for a float to hold exactly.
  if (row.index >= 0) return pair[row.index];
  GLint64 value = 0;
  // Large integers need this second read: 2147483647 comes back from glGetFloatv as 2147483648.
  // GLfloat(value) rounds in the same way, so the two agree and the exact integer is returned. An
  // offset of 0.4375 reads as 0 here, differs from the float, and so keeps its fraction.
  glGetInteger64v(row.pname, &value);
  // Fractional limits, such as interpolation offsets and the LOD bias, are floats.
  return pair[0] != GLfloat(value) ? pair[0] : double(value);
}

// Pairs carry an index too, so the pname has to decide. They are not indexed state, and
// glGetInteger64i_v would refuse them. A row for another indexed limit must be named here as well,
// or it would be read as a pair.
bool is_indexed(GLenum pname) {
  return pname == GL_MAX_COMPUTE_WORK_GROUP_COUNT || pname == GL_MAX_COMPUTE_WORK_GROUP_SIZE;
}

using implementation_limits = on_each_context;

// Walks the whole table and gathers the misses in one string, so that a single failure lists them
// all for the context.
TEST_P(implementation_limits, meet_the_least_that_the_standard_allows) {
  std::string failures;
  for (const limit_row& row : limits) {
    const double least = demanded(row, kind());
    // Comes before the query, since asking for a limit that the version lacks may raise an error.
    if (std::isnan(least)) continue;
    // An error stays flagged until it is read, so one left by earlier calls would be blamed on
    // this row.
    while (glGetError() != GL_NO_ERROR) {
    }
    const double value = read_limit(row, is_indexed(row.pname));
    // Gives MAX_VIEWPORT_DIMS[1] for an element and MAX_SAMPLES for a plain value.
    const std::string what = std::string(row.name) + (row.index >= 0 ? "[" + std::to_string(row.index) + "]" : "");
    // Looked at before the value, which is no more than the reader's initial zero if the query was
    // refused; comparing it would add a second, misleading line for the same row.
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
      failures += "\n  " + what + ": error 0x" + std::to_string(error);
      continue;
    }
    // Both directions include the bound itself: 4 samples meet a demand of 4, and an alignment of
    // 256 meets a demand of 256.
    const bool met = row.direction == bound::at_least ? value >= least : value <= least;
    if (!met && !is_known_shortfall(kind(), row.pname))
      failures += "\n  " + what + " is " + std::to_string(value) + ", not " + std::to_string(least);
  }
  EXPECT_TRUE(failures.empty()) << kind().name() << ":" << failures;
}

// A TEST_P body runs only for the parameters that its suite is instantiated with.
INSTANTIATE_ON_EACH_CONTEXT(implementation_limits);

}  // namespace
}  // namespace brelind
