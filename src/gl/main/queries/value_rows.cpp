// The rows of the simple state queries: for each name, the APIs that have it, when it exists there, and where its
// value lives. A row's type follows from the member that it reads. The hash tables are built by the compiler.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "compiler/program/shader_program.h"
#include "gl/formats/format_info.h"
#include "gl/formats/internal_formats.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/context/extension_strings.h"
#include "gl/main/context/version.h"
#include "gl/main/dlist/list_compiler.h"
#include "gl/main/framebuffers/framebuffer_commands.h"
#include "gl/main/objects/query_commands.h"
#include "gl/main/queries/state_query.h"
#include "gl/main/queries/state_readers.h"
#include "gl/main/state/enable.h"
#include "gl/main/state/multisample_commands.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/context.h"
#include "gl/records/context/debug_output.h"
#include "gl/records/draw/vertex_array_object.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/records/framebuffers/renderbuffer.h"
#include "gl/records/objects/query.h"
#include "gl/records/shaders/pipeline.h"
#include "gl/records/textures/sampler_object.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_target.h"
#include "pipe/interface/screen.h"
#include "util/format/queries.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

using namespace state_queries;

using enum gl_extension;

// The API tables.
enum query_api : uint8_t {
  // Each API has one bit, and the position of the bit is also the number of its table in
  // hash_tables: build_hash_tables tests 1 << table, and find_row counts the trailing zeros.
  // Q_ES30, for instance, is 16 and belongs to table 4. The bits must stay consecutive from zero.
  Q_COMPAT = 1 << 0,
  Q_CORE = 1 << 1,
  Q_ES1 = 1 << 2,
  Q_ES20 = 1 << 3,
  Q_ES30 = 1 << 4,
  Q_ES31 = 1 << 5,
  Q_ES32 = 1 << 6,
};
// Must equal the number of bits in query_api. An API bit beyond this count would get no table, and
// find_row would index past the end of hash_tables for its contexts.
inline constexpr unsigned QUERY_API_TABLES = 7;

// ES leaves out OpenGL ES 1, which has a bit of its own because its state is closer to the
// compatibility profile. Rows that also apply there name Q_ES1 explicitly or use ALL or
// FIXED_FUNCTION.
constexpr uint8_t DESKTOP = Q_COMPAT | Q_CORE, ES3 = Q_ES30 | Q_ES31 | Q_ES32, ES = Q_ES20 | ES3;
// FIXED_FUNCTION: the state that the core profile and OpenGL ES 2 and later removed.
constexpr uint8_t ALL = DESKTOP | Q_ES1 | ES, FIXED_FUNCTION = Q_COMPAT | Q_ES1;

// Returns exactly one bit, never a union, because find_row turns it into a table number. The
// desktop profiles have one table each whatever their version, so differences between desktop
// versions are left to the rows' conditions.
query_api api_table_of(const gl_context& ctx) {
  switch (ctx.api) {
    case gl_api::compat: return Q_COMPAT;
    case gl_api::core: return Q_CORE;
    case gl_api::es1: return Q_ES1;
    // The es2 API covers OpenGL ES 2.0 and everything later, so the version has to decide below.
    case gl_api::es2: break;
  }
  // Versions are held as major * 10 + minor: 31 selects the OpenGL ES 3.1 table. Anything from 32
  // up uses the last table, and what is below 30 uses the one of 2.0.
  return ctx.version >= 32 ? Q_ES32 : ctx.version == 31 ? Q_ES31 : ctx.version == 30 ? Q_ES30 : Q_ES20;
}

// What a row needs done before it is read.
enum query_preparation : uint8_t {
  // lookup_state_value then calls flush_current before the reader runs. Without it, a query that
  // follows glColor could return the colour from before that call.
  FLUSH_CURRENT = 1 << 0,  // immediate mode may hold a newer current value
  // lookup_state_value then calls update_framebuffers_if_dirty first. Rows need it when their
  // value is derived from the attachments, such as bit depths and sample counts, and would be
  // stale after an attachment changed.
  NEW_BUFFERS = 1 << 1,    // the framebuffers must be up to date
};

// One line of the table below. Lookup uses the fields in this order: the name and the API find the
// row, the condition decides whether the context really has it, the preparation brings the state
// up to date, and the reader fills the query_value. The last two fields have defaults, so that
// plain rows can leave them out.
struct query_row {
  GLenum pname;
  // A union of query_api bits; the row is entered into the table of each API named here. Two rows
  // may share a name only if their bits do not overlap, which build_hash_tables enforces during
  // compilation.
  uint8_t apis;
  // Mostly an instance of one of the templates below, so the member to read is fixed at compile
  // time and the row holds only a function pointer. A reader may still refuse the query by
  // returning false after an error.
  query_reader read;
  query_condition exists = nullptr;  // null: wherever a table holds it
  uint8_t preparation = 0;
};

// Readers of stored state. A member path starts at the context, at its limits or at the draw framebuffer.

template <auto... Path>
bool stored(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The path is walked from the context, and the overload of set picks the kind and the stored
  // size from the type of the last member. A bool is thus a boolean of one byte, a float a real of
  // four bytes, and a 32-bit unsigned number saturates in signed queries. Changing the type of a
  // state member therefore also changes how the queries convert it.
  value.set(follow<Path...>(ctx));
  return true;
}

template <auto Member>
bool limit(gl_context& ctx, GLenum, const char*, query_value& value) {
  // As stored, but for a single member of the context's limits, so the kind again follows from the
  // type in which the limit is declared.
  value.set(ctx.consts.*Member);
  return true;
}

template <auto... Path>
bool framebuffer_value(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Reads the framebuffer bound for drawing, which is dereferenced without a check and so must
  // exist. This reader does not refresh anything: a row whose member is derived from attachments
  // has to ask for NEW_BUFFERS.
  value.set(follow<Path...>(*ctx.draw_buffer));
  return true;
}

template <auto... Path>
bool normalized(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Taken by reference, so that the type test below sees the member's own type and an array is not
  // copied before it is converted.
  const auto& stored = follow<Path...>(ctx);
  // One number and an array need different setters. For a number, sizeof stored is the size of the
  // member itself, so a double keeps its eight bytes in the byte query although a float would have
  // four. Both branches give the normalized kind, which integer queries spread over the integer
  // range instead of rounding.
  if constexpr (std::is_arithmetic_v<std::remove_cvref_t<decltype(stored)>>)
    value.set_reals(query_kind::normalized, {double(stored)}, sizeof stored);
  else
    value.set_normalized(stored);
  return true;
}

template <unsigned Light>
bool light_enabled(gl_context& ctx, GLenum, const char*, query_value& value) {
  // All lights share one mask. The cast to bool matters: without it the answer for light 3 would
  // be the mask value 8, and of an integer kind, instead of true.
  value.set(bool(ctx.light.enabled_lights & bit(Light)));
  return true;
}

template <unsigned Plane>
bool clip_distance(gl_context& ctx, GLenum, const char* caller, query_value& value) {
  // The table holds eight clip distance names, but how many exist depends on the context's limit,
  // so the check has to be made here. With a limit of 6, GL_CLIP_DISTANCE6 is refused with
  // GL_INVALID_ENUM, the same error that an unknown name gets.
  if (Plane >= ctx.consts.max_clip_planes)
    return gl_refuse(ctx, GL_INVALID_ENUM, "%s(clip distance %u)", caller, Plane);
  // Reached only for a plane within the limit. The cast makes a boolean of the masked bit, as in
  // light_enabled.
  value.set(bool(ctx.transform.clip_planes_enabled & bit(Plane)));
  return true;
}

// The enables of evaluator maps, bit n for GL_MAP1_COLOR_4 + n or GL_MAP2_COLOR_4 + n.
template <uint32_t eval_state::* Maps, GLenum First>
bool map_enabled(gl_context& ctx, GLenum pname, const char*, query_value& value) {
  // Works because GL numbers the nine maps of a family consecutively in the order of the mask:
  // GL_MAP1_INDEX is GL_MAP1_COLOR_4 + 1 and reads bit 1. A row must only use this reader with a
  // name of the family that First begins, or the shift would be meaningless.
  value.set(bool(ctx.eval.*Maps & bit(pname - First)));
  return true;
}
// One instance serves all rows of the one-dimensional maps, since the reader finds the bit from
// the name that it is passed.
constexpr query_reader map1_enabled = map_enabled<&eval_state::map1_enabled, GL_MAP1_COLOR_4>;
// The two-dimensional maps have a mask and a first name of their own; mixing them with the others
// would shift by the wrong distance.
constexpr query_reader map2_enabled = map_enabled<&eval_state::map2_enabled, GL_MAP2_COLOR_4>;

// Whether the active unit has the target enabled; units beyond the fixed-function ones have none.
template <gl_texture_index Index>
bool texture_target_enabled(gl_context& ctx, GLenum, const char*, query_value& value) {
  // glActiveTexture can select a unit that only shaders use and for which no fixed-function record
  // exists. The comparison comes first in the condition below, so the array is not indexed for
  // such a unit; the answer is false and no error is recorded, unlike in texgen_enabled.
  const unsigned unit = ctx.texture.current_unit;
  value.set(unit < MAX_TEXTURE_COORD_UNITS && ctx.texture.fixed_function_units[unit].enabled_targets & bit(Index));
  return true;
}

// The shared last step of the matrix readers. It returns true so that callers can end with it or
// chain it behind a check. The default argument names the member that is the top of a stack.
template <const gl_matrix matrix_stack::* Top = &matrix_stack::top>
bool matrix_of(const matrix_stack& stack, bool transposed, query_value& value) {
  // set_matrix copies all 16 elements. Untransposed they keep the order of the record; transposed,
  // result element 1 comes from element 4, element 2 from element 8, and so on.
  value.set_matrix((stack.*Top).m, transposed);
  return true;
}

template <matrix_stack matrix_state::* Stack, bool Transposed>
bool stack_top(gl_context& ctx, GLenum, const char*, query_value& value) {
  // For the stacks that exist once per context. Texture matrices need the active unit and use
  // texture_stack_top instead.
  return matrix_of(ctx.matrices.*Stack, Transposed, value);
}

template <matrix_stack matrix_state::* Stack>
bool stack_depth(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The cast fixes the kind as a signed 32-bit integer, whatever type depth returns.
  value.set(int((ctx.matrices.*Stack).depth()));
  return true;
}

// Texture units and the matrix stacks that belong to them.

bool check_texture_unit(gl_context& ctx, const char* caller) {
  // Guards the arrays that exist per texture coordinate unit: matrix stacks, current coordinates
  // and raster coordinates. The active unit can be higher than these, since image units may
  // outnumber them; with 8 coordinate units, unit 8 is the first to be refused. Readers must call
  // this before they index with the unit.
  if (ctx.texture.current_unit < ctx.consts.max_texture_coord_units) return true;
  return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(texture %u)", caller, ctx.texture.current_unit);
}

template <bool Transposed>
bool texture_stack_top(gl_context& ctx, GLenum, const char* caller, query_value& value) {
  // The && is what protects the index: when the check has recorded its error, matrix_of is not
  // evaluated and the reader returns false.
  return check_texture_unit(ctx, caller) &&
         matrix_of(ctx.matrices.texture[ctx.texture.current_unit], Transposed, value);
}

bool texture_stack_depth(gl_context& ctx, GLenum, const char* caller, query_value& value) {
  // Same guard as for the matrix itself, here as an early return since a value has to be set
  // afterwards.
  if (!check_texture_unit(ctx, caller)) return false;
  // Each texture unit has a stack of its own, so the answer changes with glActiveTexture.
  value.set(int(ctx.matrices.texture[ctx.texture.current_unit].depth()));
  return true;
}

// The stack of glMatrixMode, which has none while a texture unit beyond the stacks is active.
template <bool Transposed>
bool current_stack_top(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Stands in when no stack is current, so the query answers with the top of a freshly constructed
  // stack and records no error. Being static, it is constructed once, on first use, and the
  // reference chosen below stays valid.
  static const matrix_stack empty;
  return matrix_of(ctx.matrices.current ? *ctx.matrices.current : empty, Transposed, value);
}

bool current_stack_depth(gl_context& ctx, GLenum, const char*, query_value& value) {
  value.set(int(ctx.matrices.current ? ctx.matrices.current->depth() : 1));
  return true;
}

// Bit is the coordinate: 0 to 3 for S, T, R and Q. The single name of OpenGL ES 1 for S, T and R
// together reads bit 0 as representative of the three.
template <unsigned Bit>
bool texgen_enabled(gl_context& ctx, GLenum pname, const char* caller, query_value& value) {
  const unsigned unit = ctx.texture.current_unit;
  // Compared with the compile-time number of fixed-function units, before the array is indexed.
  // This reader refuses a unit beyond them, with GL_INVALID_VALUE, whereas texture_target_enabled
  // answers false for it.
  if (unit >= MAX_TEXTURE_COORD_UNITS)
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(pname=%s,unit=%d)", caller, gl_enum_name(pname), int(unit));
  // The template's parameter is a bit number, which the helper of the same name turns into a mask.
  value.set(bool(ctx.texture.fixed_function_units[unit].texgen_enabled & bit(Bit)));
  return true;
}

template <gl_texture_index Index>
bool texture_binding(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Reads the object bound to one target of the active unit. It is dereferenced without a check,
  // so each target of a unit must have a texture object bound at all times, if only the default
  // one.
  value.set(ctx.texture.units[ctx.texture.current_unit].current_tex[Index]->name);
  return true;
}

bool current_texcoords(gl_context& ctx, GLenum, const char* caller, query_value& value) {
  // The check has to precede the attribute arithmetic below, because the unit is added to the
  // first texture coordinate attribute and a high one would run into the attributes that follow.
  if (!check_texture_unit(ctx, caller)) return false;
  // All four components are set, with the real kind: an integer query rounds texture coordinates,
  // while it maps the current colour and normal onto the integer range. The row asks for
  // FLUSH_CURRENT, as immediate mode may hold newer coordinates.
  value.set(ctx.current.attrib[VERT_ATTRIB_TEX0 + ctx.texture.current_unit].value);
  return true;
}

// Reads the coordinates that were kept with the raster position, not the current ones. That is why
// its row, unlike the one of current_texcoords, does not need FLUSH_CURRENT.
bool raster_texcoords(gl_context& ctx, GLenum, const char* caller, query_value& value) {
  if (!check_texture_unit(ctx, caller)) return false;
  value.set(ctx.current.raster.texcoords[ctx.texture.current_unit]);
  return true;
}

// Vertex arrays.

unsigned client_texcoord_attrib(const gl_context& ctx) { return VERT_ATTRIB_TEX0 + ctx.array.client_active_texture; }

// Attributes of the fixed-function arrays; the texture coordinates are those of the client active unit.
template <int Attrib>
unsigned array_attrib(const gl_context& ctx) {
  // A negative parameter means that the attribute is known only at run time, because it depends on
  // glClientActiveTexture. For the others the function reduces to a constant.
  if constexpr (Attrib < 0)
    return client_texcoord_attrib(ctx);
  else
    return Attrib;
}
// Not an attribute number but a marker for array_attrib. It can be told from real attributes
// because those are not negative.
constexpr int CLIENT_TEXCOORDS = -1;

// This and the readers after it differ only in which part of an array they report; array_attrib
// supplies the attribute for all of them, and the bound vertex array object supplies the state.
// Binding another object therefore changes their answers.
template <int Attrib>
bool array_enabled(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The enables are one mask with a bit per attribute, so the masked bit is turned into a boolean.
  value.set(bool(bound_vao(ctx).enabled & vert_bit(gl_vert_attrib(array_attrib<Attrib>(ctx)))));
  return true;
}

template <int Attrib>
bool array_size(gl_context& ctx, GLenum, const char*, query_value& value) {
  const vertex_format& format = bound_vao(ctx).attribs[array_attrib<Attrib>(ctx)].format;
  // An array specified with GL_BGRA in place of a size has to return that same name. The record
  // keeps it as a flag beside the component count, so such an array answers 32993, the value of
  // GL_BGRA, and not 4.
  value.set(format.bgra ? GLint(GL_BGRA) : GLint(format.size));
  return true;
}

template <int Attrib>
bool array_type(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The kind follows from the type of the member: an enumeration or a 16-bit name is recorded as
  // an integer of four bytes, the size of a GL enum for the byte query.
  value.set(bound_vao(ctx).attribs[array_attrib<Attrib>(ctx)].format.type);
  return true;
}

// Sets the kind and the width by hand instead of letting them follow from the member's type. Only
// the byte query sees the width; the typed queries convert the full value.
template <int Attrib>
bool array_stride(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The fixed-function strides are short integers for the byte query, whatever the record holds.
  value.set_integers(query_kind::integer, {bound_vao(ctx).attribs[array_attrib<Attrib>(ctx)].stride}, sizeof(GLshort));
  return true;
}

template <int Attrib>
bool array_buffer_binding(gl_context& ctx, GLenum, const char*, query_value& value) {
  const gl_vertex_array_object& vao = bound_vao(ctx);
  // An attribute does not refer to its buffer directly: it names a binding slot of the same vertex
  // array object, and the slot holds the buffer. Going by the attribute's own number would be
  // wrong once glVertexAttribBinding has pointed it to another slot.
  value.set(buffer_name(vao.bindings[vao.attribs[array_attrib<Attrib>(ctx)].binding_index].buffer));
  return true;
}

// Path is a single member of buffer_state. One template covers the generic binding points that
// live there; the array and element buffers are kept elsewhere and have readers of their own.
template <auto Path>
bool buffer_binding_name(gl_context& ctx, GLenum, const char*, query_value& value) {
  value.set(buffer_name(follow<Path>(ctx.buffers)));
  return true;
}

// Values that are computed.

bool viewport_0(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The query without an index answers for the first viewport, also where the context has several.
  const viewport_attrib& viewport = ctx.viewports[0];
  // The element type of the array is deduced, so the four members must have one type; the kind of
  // the answer follows from it.
  value.set(std::array{viewport.x, viewport.y, viewport.width, viewport.height});
  return true;
}

// Read as doubles, the type that glDepthRange takes.
bool depth_range_0(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The normalized kind makes an integer query answer 1.0 with 2147483647. The size of double is
  // passed because the default of set_reals is that of a float, which would halve the bytes that
  // glGetUnsignedBytevEXT copies.
  value.set_reals(query_kind::normalized, {ctx.viewports[0].near, ctx.viewports[0].far}, sizeof(double));
  return true;
}

bool scissor_box_0(gl_context& ctx, GLenum, const char*, query_value& value) {
  // As for the viewport, the plain query answers for rectangle 0.
  const scissor_rect& rect = ctx.scissor.rects[0];
  value.set(std::array{rect.x, rect.y, rect.width, rect.height});
  return true;
}

bool color_write_mask_0(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The four write enables of draw buffer 0, in the order red, green, blue, alpha from the lowest
  // bit. A mask of 5 thus answers 1, 0, 1, 0.
  const unsigned mask = color_mask_of(ctx.color, 0);
  value.set(std::array{bool(mask & 1), bool(mask & 2), bool(mask & 4), bool(mask & 8)});
  // Must follow set, which has just made the kind boolean from the element type. The stored size
  // of one byte stays, so the byte query still copies four single bytes, now as integers of that
  // width.
  value.kind = query_kind::integer;
  return true;
}

// Shared by the colour readers below. The decision takes both the clamping state and the draw
// framebuffer, so the same stored colour may be reported differently after another framebuffer is
// bound.
bool clamps_fragment_color(const gl_context& ctx) { return get_clamp_fragment_color(ctx.color, ctx.draw_buffer.get()); }

bool color_clear_value(gl_context& ctx, GLenum, const char*, query_value& value) {
  // A copy, because the clamping below must not reach the stored state: the unclamped colour is
  // needed again when clamping is switched off or another framebuffer is bound.
  vec4f color = ctx.color.clear_color;
  // Only the answer is clamped, component by component. A clear colour with a red of 1.5 reads as
  // 1 while clamping applies and as 1.5 otherwise.
  if (clamps_fragment_color(ctx)) std::ranges::transform(color, color.begin(), clamp_unit);
  value.set_normalized(color);
  return true;
}

template <auto Group, auto Clamped, auto Unclamped>
bool clamped_or_not(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Here the state keeps both versions of the value, so the reader just picks one and computes
  // nothing. Group selects the part of the context and the two other parameters the members within
  // it; both members must have the same type for the reference to bind to either.
  const auto& chosen = clamps_fragment_color(ctx) ? ctx.*Group.*Clamped : ctx.*Group.*Unclamped;
  // The alpha reference is a single number and the colours are arrays, which need different
  // setters, as in normalized.
  if constexpr (std::is_arithmetic_v<std::remove_cvref_t<decltype(chosen)>>)
    value.set_reals(query_kind::normalized, {chosen}, sizeof chosen);
  else
    value.set_normalized(chosen);
  return true;
}

// The names without BACK follow the face chosen by glActiveStencilFaceEXT. Where that command is
// not used, they keep answering for the initial active face.
const stencil_face& active_stencil_face(const gl_context& ctx) { return ctx.stencil.faces[ctx.stencil.active_face]; }

template <auto Member>
bool active_stencil(gl_context& ctx, GLenum, const char*, query_value& value) {
  // For the face state that is returned as stored. The reference value needs clamping and goes
  // through stencil_ref.
  value.set(active_stencil_face(ctx).*Member);
  return true;
}

template <auto Member>
bool back_stencil(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The BACK names have a fixed face and ignore the active one.
  value.set(ctx.stencil.faces[STENCIL_BACK].*Member);
  return true;
}

// References are clamped to the stencil buffer's range.
GLuint clamped_stencil_ref(const gl_context& ctx, GLint ref) {
  // Taken from the draw framebuffer, so the same stored reference can read differently once a
  // framebuffer with another stencil format is bound.
  const int bits = ctx.draw_buffer->visual.stencil_bits;
  // With 8 bits a reference of 300 reads as 255; without a stencil buffer the limit is (1 << 0) -
  // 1, which is 0. Values below 1 are answered first, so that a negative one is not turned into a
  // huge unsigned number. The case of 32 bits is separate because shifting a 32-bit number by its
  // full width is undefined.
  return ref < 1 ? 0 : std::min<GLuint>(ref, bits >= 32 ? ~0u : (1u << bits) - 1);
}

bool stencil_ref(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Clamping is done at query time and the stored reference keeps the application's value, so a
  // later framebuffer with more bits brings it back.
  value.set(clamped_stencil_ref(ctx, active_stencil_face(ctx).ref));
  return true;
}

bool stencil_back_ref(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The same clamping for the fixed back face.
  value.set(clamped_stencil_ref(ctx, ctx.stencil.faces[STENCIL_BACK].ref));
  return true;
}

bool active_stencil_face_enum(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Translates the internal face index back to the GL name; whatever is not the front index is
  // reported as GL_BACK.
  value.set(GLenum(ctx.stencil.active_face == STENCIL_FRONT ? GL_FRONT : GL_BACK));
  return true;
}

bool max_3d_texture_size(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The limit is a count of mipmap levels, the last of which is one texel wide, so the largest
  // size is 2 to the power of levels - 1: 12 levels give 2048. The level count must be at least 1,
  // or the shift would be negative.
  value.set(GLint(1) << (ctx.consts.max_3d_texture_levels - 1));
  return true;
}

bool max_cube_texture_size(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Cube maps have a level count of their own, converted in the same way.
  value.set(GLint(1) << (ctx.consts.max_cube_texture_levels - 1));
  return true;
}

bool line_stipple_pattern(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The cast reports the pattern as a plain 32-bit integer, independent of the width in which the
  // state holds it.
  value.set(GLint(ctx.line.stipple_pattern));
  return true;
}

// The list between glNewList and glEndList, or null.
const display_list* compiled_list(const gl_context& ctx) {
  // A compiler exists only while a list is being built, and it owns that list. The two readers
  // below use the null result to tell that no list is open.
  return ctx.list.compiler ? ctx.list.compiler->list.get() : nullptr;
}

bool list_index(gl_context& ctx, GLenum, const char*, query_value& value) {
  const display_list* list = compiled_list(ctx);
  // Outside glNewList and glEndList the answer is 0, which is not the name of any list.
  value.set(list ? list->name : 0);
  return true;
}

bool list_mode(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The execute flag is meaningful only while a list is open, so the open list is tested first.
  // The zero is written as a GLenum to give both arms of the condition one type.
  value.set(compiled_list(ctx) ? GLenum(ctx.list.execute ? GL_COMPILE_AND_EXECUTE : GL_COMPILE) : GLenum(0));
  return true;
}

// The edge flag is kept like other current attributes, as a float in the first component, so it is
// compared with zero to make a boolean. Its row asks for FLUSH_CURRENT, since glEdgeFlag may be
// pending in immediate mode.
bool edge_flag(gl_context& ctx, GLenum, const char*, query_value& value) {
  // As the rasteriser reads it: any value but zero is set, as glEdgeFlag(2) gives.
  value.set(ctx.current.attrib[VERT_ATTRIB_EDGEFLAG].value[0] != 0.0f);
  return true;
}

bool map2_grid_domain(gl_context& ctx, GLenum, const char*, query_value& value) {
  const eval_state& eval = ctx.eval;
  // The order is that of the arguments of glMapGrid2: both ends of u, then both ends of v. The
  // grid axes are separate records, so the array is put together here.
  value.set(std::array{eval.grid2_u.from, eval.grid2_u.to, eval.grid2_v.from, eval.grid2_v.to});
  return true;
}

bool map1_grid_domain(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Start and end of the one axis, in the order in which glMapGrid1 takes them.
  value.set(std::array{ctx.eval.grid1_u.from, ctx.eval.grid1_u.to});
  return true;
}

bool map2_grid_segments(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The u count comes first. The one-dimensional grid has a single count, which its row reads with
  // stored and no special reader.
  value.set(std::array{ctx.eval.grid2_u.segments, ctx.eval.grid2_v.segments});
  return true;
}

bool polygon_mode(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Two values are written, front first, also in the core profile, where both faces have to be set
  // together. The application's array needs room for both.
  value.set(std::array{ctx.polygon.front_mode, ctx.polygon.back_mode});
  return true;
}

bool active_texture(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The state holds a plain unit number while GL speaks of names: unit 3 is answered as
  // GL_TEXTURE3.
  value.set(GLenum(GL_TEXTURE0 + ctx.texture.current_unit));
  return true;
}

bool client_active_texture(gl_context& ctx, GLenum, const char*, query_value& value) {
  // This is the unit of glClientActiveTexture, which chooses the texture coordinate array. It is
  // separate from the unit of glActiveTexture, and the two may differ.
  value.set(GLenum(GL_TEXTURE0 + ctx.array.client_active_texture));
  return true;
}

bool sampler_binding(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Null while no sampler object is bound to the active unit, in which case the texture's own
  // parameters apply and the answer is 0.
  const ref<gl_sampler_object>& sampler = ctx.texture.units[ctx.texture.current_unit].sampler;
  value.set(sampler ? sampler->name : 0);
  return true;
}

bool array_buffer_name(gl_context& ctx, GLenum, const char*, query_value& value) {
  // This binding belongs to the context and survives a change of the vertex array object, unlike
  // the element buffer below.
  value.set(buffer_name(ctx.array.array_buffer));
  return true;
}

bool element_buffer_name(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The element buffer is part of the vertex array object, so glBindVertexArray changes this
  // answer without any call to glBindBuffer.
  value.set(buffer_name(bound_vao(ctx).element_buffer));
  return true;
}

// Store is the packing or the unpacking state of the context; each has a buffer of its own, and
// one reader serves both names.
template <pixelstore_attrib gl_context::* Store>
bool pixel_buffer_name(gl_context& ctx, GLenum, const char*, query_value& value) {
  const gl_buffer_object* buffer = (ctx.*Store).buffer.get();
  // No buffer means that pixel transfers use client memory, which GL reports as 0.
  value.set(buffer ? buffer->name : 0);
  return true;
}

bool current_program(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The program is taken from glUseProgram's own binding point, not from a bound pipeline object,
  // and may be null when no program is in use.
  const shader_program* program = ctx.shader.binding_point.active_program.get();
  value.set(program ? program->name : 0);
  return true;
}

// The counterpart of current_program: both can be bound at the same time, and each query must
// report its own binding even when the other one decides what is drawn.
bool pipeline_binding(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Not the current pipeline, which is glUseProgram's binding point while that has a program in use.
  value.set(ctx.shader.bound_pipeline ? ctx.shader.bound_pipeline->name : 0);
  return true;
}

bool renderbuffer_binding(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The pointer is null when glBindRenderbuffer has last been given 0 or has not been called.
  value.set(ctx.current_renderbuffer ? ctx.current_renderbuffer->name : 0);
  return true;
}

bool read_framebuffer_binding(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Separate from GL_FRAMEBUFFER_BINDING, whose row reads the draw framebuffer. The pointer is not
  // checked: a window system framebuffer, with name 0, has to stand here when the application has
  // bound none.
  value.set(ctx.read_buffer->name);
  return true;
}

bool read_buffer(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The choice of glReadBuffer is state of the framebuffer, so it changes with the read binding.
  value.set(ctx.read_buffer->color_read_buffer);
  return true;
}

template <unsigned Buffer>
bool draw_buffer(gl_context& ctx, GLenum, const char* caller, query_value& value) {
  // The table has names for eight draw buffers, and the context may support fewer. With a limit of
  // 4, GL_DRAW_BUFFER4 is refused, here with GL_INVALID_OPERATION and not, as for clip distances,
  // with GL_INVALID_ENUM.
  if (Buffer >= ctx.consts.max_draw_buffers)
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(draw buffer %u)", caller, Buffer);
  // The name given to glDrawBuffers for this output, as the draw framebuffer records it. The
  // desktop name GL_DRAW_BUFFER uses the instance for output 0.
  value.set(ctx.draw_buffer->color_draw_buffer[Buffer]);
  return true;
}

bool transform_feedback_binding(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Dereferenced unchecked, so a default object, with name 0, must be current when the application
  // has bound none.
  value.set(ctx.transform_feedback.current->name);
  return true;
}

// Flag is one of the object's boolean members, so the paused and the active query share this
// reader and the kind is boolean without a cast.
template <bool gl_transform_feedback_object::* Flag>
bool transform_feedback_flag(gl_context& ctx, GLenum, const char*, query_value& value) {
  value.set(ctx.transform_feedback.current->*Flag);
  return true;
}

bool sample_buffers(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Answers 1 or 0 as an integer, not as a boolean. The count is derived from the framebuffer's
  // attachments or its defaults, which is why the row asks for NEW_BUFFERS.
  value.set(GLint(ctx.draw_buffer->geometric_samples() > 0));
  return true;
}

bool samples(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The count itself; it is 0 for a framebuffer without multisampling, in agreement with
  // sample_buffers.
  value.set(GLint(ctx.draw_buffer->geometric_samples()));
  return true;
}

bool major_version(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Version 46 gives 4 here and 6 in minor_version. The row exists from version 30, as earlier
  // contexts tell their version only in the GL_VERSION string.
  value.set(GLint(ctx.version / 10));
  return true;
}

bool minor_version(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The remainder of the same encoding, which leaves room for minor versions 0 to 9.
  value.set(GLint(ctx.version % 10));
  return true;
}

bool extension_count(gl_context& ctx, GLenum, const char*, query_value& value) {
  // This is the bound for the index of glGetStringi(GL_EXTENSIONS), so it has to count the same
  // set of extensions that get_enabled_extension walks through.
  value.set(GLint(get_extension_count(ctx)));
  return true;
}

bool debug_value(gl_context& ctx, GLenum pname, const char*, query_value& value) {
  // The name is passed on, so that one reader serves the three numeric rows of the debug state.
  // The state itself is kept behind the debug output functions.
  value.set(get_debug_state_value(ctx, pname));
  return true;
}

bool debug_flag(gl_context& ctx, GLenum pname, const char*, query_value& value) {
  // The same source for the two enables. The comparison turns the number into a boolean, so that
  // the conversions treat it as one.
  value.set(get_debug_state_value(ctx, pname) != 0);
  return true;
}

bool compressed_format_count(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Given no array, the function only counts the formats.
  value.set(GLint(get_compressed_formats(ctx, nullptr)));
  return true;
}

// The list holds at most MAX_QUERY_VALUES formats.
bool compressed_formats(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The first call counts and the second fills, so the vector is sized exactly. Both calls must
  // see the same context state, or the second could write more than there is room for.
  std::vector<GLint> formats(get_compressed_formats(ctx, nullptr));
  get_compressed_formats(ctx, formats.data());
  // Kind and count are set by hand because the length is known only at run time. The stored size
  // keeps its default of four bytes, which is right for a GLint.
  value.kind = query_kind::integer;
  // The fixed array of query_value bounds the copy; without the minimum, a longer list would be
  // written past its end.
  value.count = std::min<unsigned>(formats.size(), MAX_QUERY_VALUES);
  std::copy_n(formats.begin(), value.count, value.integers.begin());
  return true;
}

bool varying_components(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The limit is held in vectors of four components and this older name asks for components: 16
  // vectors are answered as 64. The newer name for vectors reads the limit directly.
  value.set(ctx.consts.max_varying_vectors * 4);
  return true;
}

template <gl_shader_stage Stage>
bool uniform_vectors(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The opposite conversion: this limit is held in components, so 4096 of them are answered as
  // 1024 vectors. A remainder would be dropped, so the answer does not promise more than exists.
  value.set(ctx.consts.stage[Stage].max_uniform_components / 4);
  return true;
}

// Stage picks the record of one shader stage and Member the limit within it, so the many rows for
// stages differ only in their arguments. The kind follows from the member's type, as in limit.
template <gl_shader_stage Stage, auto Member>
bool stage_limit(gl_context& ctx, GLenum, const char*, query_value& value) {
  value.set(ctx.consts.stage[Stage].*Member);
  return true;
}

bool depth_clamp(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The state has an enable for each of the two planes, and this name answers true if either is
  // set. The two AMD names read them one by one.
  value.set(ctx.transform.depth_clamp_near || ctx.transform.depth_clamp_far);
  return true;
}

bool scissor_test(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Each viewport has a bit in this mask, and the query without an index reads that of viewport 0.
  // With only viewport 1 enabled, the answer is false.
  value.set(bool(ctx.scissor.enabled & 1));
  return true;
}

bool blend(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Blending is enabled per draw buffer, and bit 0 is draw buffer 0. The others are reached
  // through the indexed queries.
  value.set(bool(ctx.color.blend_enabled & 1));
  return true;
}

// Member chooses the factor or equation within the blend function of draw buffer 0. The older
// names without RGB use the same instances as the RGB names, since the two are synonyms.
template <GLenum16 blend_function::* Member>
bool blend_0(gl_context& ctx, GLenum, const char*, query_value& value) {
  value.set(ctx.color.blend[0].*Member);
  return true;
}

// The bounds are two floats to the queries, which round them as any real: GL scales only colours, depth ranges and the
// depth clear value onto the integer range.
bool depth_bounds(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Narrowed to float here, which also fits the default stored size of set_reals. The kind is real
  // on purpose: with normalized, an integer query for a bound of 1.0 would give 2147483647 instead
  // of 1.
  value.set_reals(query_kind::real, {float(ctx.depth.bounds_min), float(ctx.depth.bounds_max)});
  return true;
}

bool timestamp(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Fetched anew at each query. It is recorded with 64 bits, and glGetInteger64v returns it whole;
  // GL timestamps count nanoseconds, so glGetIntegerv saturates at about 2.1 seconds.
  value.set_integers(query_kind::integer, {int64_t(get_gpu_timestamp(ctx))}, sizeof(int64_t));
  return true;
}

bool color_read(gl_context& ctx, GLenum pname, const char*, query_value& value) {
  // One reader for two names, told apart by pname. Both answers depend on the format of the read
  // framebuffer, so the rows ask for NEW_BUFFERS.
  const GLenum answer = pname == GL_IMPLEMENTATION_COLOR_READ_TYPE
                            ? get_color_read_type(ctx, ctx.read_buffer.get(), "glGetIntegerv")
                            : get_color_read_format(ctx, ctx.read_buffer.get(), "glGetIntegerv");
  // GL_NONE means that there is no answer. This reader then fails without recording an error of
  // its own, which leaves the report to the two helpers; they are passed a name for their messages
  // for that purpose.
  if (answer == GL_NONE) return false;
  value.set(answer);
  return true;
}

template <unsigned Component>
bool viewport_swizzle_0(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Component is 0 to 3 for x, y, z and w, and the plain query answers for viewport 0.
  value.set(GLenum(ctx.viewports[0].swizzle[Component]));
  return true;
}

bool texture_buffer_binding(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The buffer bound to the GL_TEXTURE_BUFFER target itself, which is not necessarily the one that
  // a texture draws its data from; that is texture_buffer_data.
  value.set(buffer_name(ctx.buffers.texture));
  return true;
}

bool texture_buffer_data(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Goes through the active unit to its buffer texture, so the answer changes with glActiveTexture
  // and with glBindTexture.
  const gl_texture_object& texture = *ctx.texture.units[ctx.texture.current_unit].current_tex[TEXTURE_BUFFER_INDEX];
  // A buffer texture to which glTexBuffer has not attached anything has no buffer object and
  // answers 0.
  value.set(texture.buffer_object ? texture.buffer_object->name : 0);
  return true;
}

bool texture_buffer_format(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The format that belongs to the attached buffer, from the same texture object that
  // texture_buffer_data looks at.
  value.set(ctx.texture.units[ctx.texture.current_unit].current_tex[TEXTURE_BUFFER_INDEX]->buffer_object_format);
  return true;
}

bool rgba_integer_mode(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The mask has a bit for each draw buffer with an integer format, and the query asks about the
  // first alone. It depends on the attachments, hence NEW_BUFFERS in its row.
  value.set(GLint(ctx.draw_buffer->draw_buffer_classes.integer & 1));
  return true;
}

// Declared ahead because the table needs its address, while its definition stands behind the
// table, close to the lookup.
bool shading_language_version_count(gl_context& ctx, GLenum, const char*, query_value& value);

// GL_ARB_sample_locations: how many locations a table holds.
inline constexpr int64_t MAX_SAMPLE_LOCATION_TABLE_SIZE = 512;

// Of the draw framebuffer, which must be complete.
template <unsigned programmable_sample_caps::* Member>
bool sample_location_caps(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Done in the reader itself, so the rows need no NEW_BUFFERS. It has to come first, since the
  // completeness tested on the next line is one of the things that it brings up to date.
  update_framebuffers_if_dirty(ctx);
  // An incomplete framebuffer has no sample count to go by, so the driver is not asked and the
  // answer is 0, without an error. The suffix gives both arms the unsigned type of the members.
  value.set(ctx.draw_buffer->is_complete() ? get_programmable_sample_caps(ctx).*Member : 0u);
  return true;
}

// A shorthand for a direct member of the context. The macros down to NORMALIZED exist only for the
// table and are undefined after it, since their names are common words.
#define CONTEXT(...) stored<&gl_context::__VA_ARGS__>
// The usual case: a member of one of the context's state groups. FIELD(line, width) becomes a
// stored reader for gl_context::line and then width within the type of that group, which decltype
// finds, so a row need not name the type. Deeper paths are spelled out in the table.
#define FIELD(group, member) stored<&gl_context::group, &decltype(gl_context::group)::member>
// For one of the context's limits; two limits in one answer need limit_pair.
#define LIMIT(member) limit<&context_constants::member>
// Starts at the draw framebuffer, not at the context.
#define FRAMEBUFFER(...) framebuffer_value<&gl_framebuffer::__VA_ARGS__>
// A member of the draw framebuffer's visual, such as its bit depths. The macro cannot add the
// preparation, so rows that need current values have to give NEW_BUFFERS themselves.
#define VISUAL(member) framebuffer_value<&gl_framebuffer::visual, &framebuffer_visual::member>
// As FIELD, but for values that integer queries have to spread over the integer range. Using FIELD
// for such a value would compile and would answer an integer query with 0 or 1.
#define NORMALIZED(group, member) normalized<&gl_context::group, &decltype(gl_context::group)::member>

// The current value of a vertex attribute.
template <gl_vert_attrib Attrib, unsigned Size, bool Normalized>
bool current_attrib(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Attributes are held as four floats whatever their meaning, so the template parameters say how
  // many count and how integer queries treat them. The rows ask for FLUSH_CURRENT, because
  // immediate mode may still hold the newest value.
  const vec4f& current = ctx.current.attrib[Attrib].value;
  // Colours and the normal are normalized and give Size components: three for the normal, four for
  // a colour. The others, the colour index and the fog coordinate, are single numbers that integer
  // queries round, so only the first component is taken.
  if constexpr (Normalized)
    value.set_normalized(std::span(current.data(), Size));
  else
    value.set_reals(query_kind::real, {current[0]});
  return true;
}

template <auto... Path>
bool raster_normalized(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The path starts at the raster position, which keeps the colours that were current when it was
  // set. It must end in an array of floats, as the setter takes a span.
  value.set_normalized(follow<Path...>(ctx.current.raster));
  return true;
}

// Member is the scale or the bias array, and Component runs from 0 for red to 3 for alpha. Depth
// has its own separate members, which the table reads with FIELD.
template <auto Member, unsigned Component>
bool pixel_component(gl_context& ctx, GLenum, const char*, query_value& value) {
  value.set((ctx.pixel.*Member)[Component]);
  return true;
}

template <auto Map>
bool pixel_map_size(gl_context& ctx, GLenum, const char*, query_value& value) {
  // For the maps that exist once, those from index to index and from stencil to stencil.
  value.set((ctx.pixel_maps.*Map).size);
  return true;
}

// For the maps that come as a set of four, one for each result channel; Channel is 0 for red up to
// 3 for alpha.
template <auto Maps, unsigned Channel>
bool pixel_map_size_of(gl_context& ctx, GLenum, const char*, query_value& value) {
  value.set((ctx.pixel_maps.*Maps)[Channel].size);
  return true;
}

// A list of one format, or an empty one.
template <auto Count, GLenum Format>
bool binary_formats(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Set by hand, because no value may be set at all. With a count of 0 the getters write nothing,
  // and the application's array keeps what it held.
  value.kind = query_kind::integer;
  value.count = 0;
  // The limit serves as a yes or no: the list has its one entry if the driver supports any binary
  // format. The application learns the number from the separate count query, which reads the same
  // limit.
  if (ctx.consts.*Count) value.integers[value.count++] = Format;
  return true;
}
// Names the instance, so that the row in the table stays short; the comma between template
// arguments is no obstacle here.
constexpr query_reader program_binary_formats =
    binary_formats<&context_constants::num_program_binary_formats, GL_PROGRAM_BINARY_FORMAT_VORL>;
// The same reader for shader binaries, whose one possible format is SPIR-V.
constexpr query_reader shader_binary_formats =
    binary_formats<&context_constants::num_shader_binary_formats, GL_SHADER_BINARY_FORMAT_SPIR_V>;

bool multisample_modes(gl_context& ctx, GLenum, const char*, query_value& value) {
  value.kind = query_kind::integer;
  value.count = 0;
  // Each mode takes three values. MAX_QUERY_VALUES / 3 is 33, so at most 99 of the 100 places are
  // filled and a mode is not cut in the middle. Limiting the modes, and not the values, is what
  // guarantees this.
  const unsigned count = std::min(ctx.consts.num_multisample_modes, MAX_QUERY_VALUES / 3);
  for (unsigned i = 0; i < count; ++i) {
    const multisample_mode& mode = ctx.consts.multisample_modes[i];
    // The order within a triple is colour samples, colour storage samples, then depth and stencil
    // samples. Applications read the list in steps of three, so it must not change.
    for (int samples : {mode.color_samples, mode.color_storage_samples, mode.depth_stencil_samples})
      value.integers[value.count++] = samples;
  }
  return true;
}

// The memory record of the driver, all zero when it keeps none.
pipe_memory_info memory_info(const gl_context& ctx) {
  // Zeroed first, so that a driver without the hook yields zeros and not whatever was in memory.
  pipe_memory_info info{};
  // The hook is optional and is tested before the call; it fills the record through the pointer.
  if (pipe_screen& screen = *ctx.screen; screen.query_memory_info) screen.query_memory_info(&screen, &info);
  return info;
}

// GL_ATI_meminfo: the free memory of a pool, twice, then the free staging memory, twice.
bool free_memory(gl_context& ctx, GLenum, const char*, query_value& value) {
  // One snapshot for all values of the answer, so that they belong together even while other
  // programs allocate memory.
  const pipe_memory_info info = memory_info(ctx);
  // The extension defines four values, of which the second and fourth are the largest free block.
  // The driver reports totals alone, so each total appears twice. The casts to 64 bits keep large
  // amounts from turning negative before the conversion, which saturates them.
  value.set(std::array{int64_t(info.avail_device_memory), int64_t(info.avail_device_memory),
                       int64_t(info.avail_staging_memory), int64_t(info.avail_staging_memory)});
  return true;
}

// Field is one of the 32-bit unsigned counters. Their type gives the unsigned kind, so a value
// above 2147483647 saturates in glGetIntegerv and does not come out negative.
template <uint32_t pipe_memory_info::* Field>
bool memory_field(gl_context& ctx, GLenum, const char*, query_value& value) {
  value.set(memory_info(ctx).*Field);
  return true;
}

bool total_available_memory(gl_context& ctx, GLenum, const char*, query_value& value) {
  const pipe_memory_info info = memory_info(ctx);
  // The first operand is widened, so the sum is computed in 64 bits. Totals of 3000000000 and
  // 2000000000 add up to 5000000000, which glGetIntegerv then clamps to 2147483647; in 32 bits the
  // sum would have wrapped to 705032704.
  value.set_integers(query_kind::integer, {int64_t(info.total_device_memory) + info.total_staging_memory});
  return true;
}

// Two limits that make a range or a pair of dimensions.
template <auto First, auto Second>
bool limit_pair(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The first parameter is written first, so a range has to be given with its minimum first. The
  // array's type is deduced, which requires both limits to have the same type.
  value.set(std::array{ctx.consts.*First, ctx.consts.*Second});
  return true;
}

bool vertex_array_binding(gl_context& ctx, GLenum, const char*, query_value& value) {
  // Name 0 stands for the default object, which is bound when the application has bound none.
  value.set(bound_vao(ctx).name);
  return true;
}

bool spirv_extension_count(gl_context& ctx, GLenum, const char*, query_value& value) {
  // The limits hold one flag per known SPIR-V extension, and the number of set flags is the bound
  // for glGetStringi(GL_SPIR_V_EXTENSIONS). The cast reduces the library's count type to the 32
  // bits of a GLint.
  value.set(GLint(std::ranges::count(ctx.consts.spirv_extensions, true)));
  return true;
}

// Which of red, green, blue and alpha the first colour buffer stores as signed values.
bool signed_components(gl_context& ctx, GLenum, const char*, query_value& value) {
  const gl_framebuffer& draw = *ctx.draw_buffer;
  // The attachment behind the first draw buffer. It may be null, for instance when drawing goes
  // nowhere, and is tested before use.
  const gl_renderbuffer* buffer = draw.renderbuffer(draw.color_draw_buffer_indexes[0]);
  // Starts as all false, which stays the answer for a missing buffer and for formats that are not
  // signed normalized.
  std::array<bool, 4> is_signed{};
  if (buffer && format_is_snorm(buffer->format)) {
    // Fetches the size of one channel of the format by the GL name for that size, so that the
    // tests below read alike.
    const auto bits = [&](GLenum pname) { return _vorl_get_format_bits(buffer->format, pname); };
    // Luminance is spread to red, green and blue, and intensity to all four channels. A luminance
    // or intensity format has no bits of its own for red, so it would otherwise be taken for one
    // without colour.
    const GLint luminance = bits(GL_TEXTURE_LUMINANCE_SIZE), intensity = bits(GL_TEXTURE_INTENSITY_SIZE);
    // A component counts as signed if any bits feed it. For a signed luminance format with 8 bits
    // and no alpha, red, green and blue are true and alpha is false.
    is_signed = {bits(GL_TEXTURE_RED_SIZE) + luminance + intensity > 0,
                 bits(GL_TEXTURE_GREEN_SIZE) + luminance + intensity > 0,
                 bits(GL_TEXTURE_BLUE_SIZE) + luminance + intensity > 0, bits(GL_TEXTURE_ALPHA_SIZE) + intensity > 0};
  }
  value.set(is_signed);
  // After set, as in color_write_mask_0: the values remain 0 or 1 in one byte each, but are
  // treated as integers.
  value.kind = query_kind::integer;
  return true;
}

// Each row gives a name, its APIs, its reader and, where needed, a condition and a preparation. A
// preparation without a condition needs nullptr in between. The order of the rows does not affect
// any answer, only which slots the names take, so the headings are there for the reader. For
// example, GL_SAMPLES stands in all APIs, has no condition, and has the framebuffers updated
// before samples reads the count. The array is constexpr because build_hash_tables evaluates it
// during compilation.
constexpr query_row rows[] = {
    // Every API.
    {GL_MAX_ELEMENTS_VERTICES, ALL, LIMIT(max_elements)},
    {GL_MAX_ELEMENTS_INDICES, ALL, LIMIT(max_elements)},
    {GL_MAX_TEXTURE_SIZE, ALL, LIMIT(max_texture_size)},
    {GL_PACK_ALIGNMENT, ALL, FIELD(pack, alignment)},
    {GL_UNPACK_ALIGNMENT, ALL, FIELD(unpack, alignment)},
    {GL_STENCIL_CLEAR_VALUE, ALL, FIELD(stencil, clear)},
    {GL_SUBPIXEL_BITS, ALL, LIMIT(subpixel_bits)},
    {GL_MAX_RENDERBUFFER_SIZE, ALL, LIMIT(max_renderbuffer_size)},
    {GL_MAX_CLIP_DISTANCES, ALL, LIMIT(max_clip_planes)},
    {GL_MAX_VIEWPORT_DIMS, ALL,
     limit_pair<&context_constants::max_viewport_width, &context_constants::max_viewport_height>},
    {GL_BLEND_SRC, ALL, blend_0<&blend_function::src_rgb>},
    {GL_BLEND_SRC_RGB, ALL, blend_0<&blend_function::src_rgb>},
    {GL_BLEND_DST, DESKTOP | Q_ES1, blend_0<&blend_function::dst_rgb>},
    {GL_BLEND_DST_RGB, ALL, blend_0<&blend_function::dst_rgb>},
    {GL_BLEND_SRC_ALPHA, ALL, blend_0<&blend_function::src_alpha>},
    {GL_BLEND_DST_ALPHA, ALL, blend_0<&blend_function::dst_alpha>},
    {GL_BLEND_EQUATION_RGB, ALL, blend_0<&blend_function::equation_rgb>},
    {GL_BLEND_EQUATION_ALPHA, ALL, blend_0<&blend_function::equation_alpha>},
    {GL_CULL_FACE_MODE, ALL, FIELD(polygon, cull_face)},
    {GL_DEPTH_FUNC, ALL, FIELD(depth, func)},
    {GL_FRONT_FACE, ALL, FIELD(polygon, front_face)},
    {GL_GENERATE_MIPMAP_HINT, ALL, FIELD(hint, generate_mipmap)},
    {GL_CULL_FACE, ALL, FIELD(polygon, cull_enabled)},
    {GL_DEPTH_TEST, ALL, FIELD(depth, test)},
    {GL_DEPTH_WRITEMASK, ALL, FIELD(depth, write_mask)},
    {GL_DITHER, ALL, FIELD(color, dither)},
    {GL_POLYGON_OFFSET_FILL, ALL, FIELD(polygon, offset_fill)},
    {GL_STENCIL_TEST, ALL, FIELD(stencil, enabled)},
    {GL_SAMPLE_ALPHA_TO_COVERAGE, ALL, FIELD(multisample, alpha_to_coverage)},
    {GL_SAMPLE_COVERAGE, ALL, FIELD(multisample, sample_coverage)},
    {GL_SAMPLE_COVERAGE_INVERT, ALL, FIELD(multisample, sample_coverage_invert)},
    {GL_BLEND, ALL, blend},
    {GL_LINE_WIDTH, ALL, FIELD(line, width)},
    {GL_POLYGON_OFFSET_FACTOR, ALL, FIELD(polygon, offset_factor)},
    {GL_POLYGON_OFFSET_UNITS, ALL, FIELD(polygon, offset_units)},
    {GL_SAMPLE_COVERAGE_VALUE, ALL, FIELD(multisample, sample_coverage_value)},
    {GL_ALIASED_LINE_WIDTH_RANGE, ALL,
     limit_pair<&context_constants::min_line_width, &context_constants::max_line_width>},
    {GL_ALIASED_POINT_SIZE_RANGE, ALL,
     limit_pair<&context_constants::min_point_size, &context_constants::max_point_size>},
    {GL_DEPTH_CLEAR_VALUE, ALL, NORMALIZED(depth, clear)},
    {GL_MAX_DEBUG_LOGGED_MESSAGES, ALL, constant<10>},
    {GL_MAX_DEBUG_MESSAGE_LENGTH, ALL, constant<4096>},
    {GL_MAX_LABEL_LENGTH, ALL, constant<256>},
    {GL_MAX_DEBUG_GROUP_STACK_DEPTH, ALL, constant<64>},
    {GL_FRAMEBUFFER_BINDING, ALL, FRAMEBUFFER(name)},
    {GL_VERTEX_ARRAY_BINDING, ALL, vertex_array_binding},
    {GL_TEXTURE_BINDING_2D, ALL, texture_binding<TEXTURE_2D_INDEX>},
    {GL_TEXTURE_BINDING_CUBE_MAP, ALL, texture_binding<TEXTURE_CUBE_INDEX>},
    {GL_ACTIVE_TEXTURE, ALL, active_texture},
    {GL_MAX_CUBE_MAP_TEXTURE_SIZE, ALL, max_cube_texture_size},
    {GL_NUM_COMPRESSED_TEXTURE_FORMATS, ALL, compressed_format_count},
    {GL_COMPRESSED_TEXTURE_FORMATS, ALL, compressed_formats},
    {GL_ARRAY_BUFFER_BINDING, ALL, array_buffer_name},
    {GL_ELEMENT_ARRAY_BUFFER_BINDING, ALL, element_buffer_name},
    {GL_COPY_READ_BUFFER_BINDING, ALL, buffer_binding_name<&buffer_state::copy_read>},
    {GL_COPY_WRITE_BUFFER_BINDING, ALL, buffer_binding_name<&buffer_state::copy_write>},
    {GL_RENDERBUFFER_BINDING, ALL, renderbuffer_binding},
    {GL_DEBUG_LOGGED_MESSAGES, ALL, debug_value},
    {GL_DEBUG_NEXT_LOGGED_MESSAGE_LENGTH, ALL, debug_value},
    {GL_DEBUG_GROUP_STACK_DEPTH, ALL, debug_value},
    {GL_DEBUG_OUTPUT, ALL, debug_flag},
    {GL_DEBUG_OUTPUT_SYNCHRONOUS, ALL, debug_flag},
    {GL_NUM_DEVICE_UUIDS_EXT, ALL, constant<1>},
    {GL_DEVICE_LUID_EXT, ALL, identifier<gl_get_device_luid, GL_LUID_SIZE_EXT>},
    {GL_DRIVER_UUID_EXT, ALL, identifier<gl_get_driver_uuid, GL_UUID_SIZE_EXT>},
    {GL_DEVICE_UUID_EXT, ALL, identifier<gl_get_device_uuid, GL_UUID_SIZE_EXT>},
    {GL_DEVICE_NODE_MASK_EXT, ALL, device_node_mask},
    {GL_COLOR_WRITEMASK, ALL, color_write_mask_0},
    {GL_SCISSOR_BOX, ALL, scissor_box_0},
    {GL_STENCIL_REF, ALL, stencil_ref},
    {GL_STENCIL_VALUE_MASK, ALL, active_stencil<&stencil_face::value_mask>},
    {GL_STENCIL_WRITEMASK, ALL, active_stencil<&stencil_face::write_mask>},
    {GL_STENCIL_FAIL, ALL, active_stencil<&stencil_face::fail_op>},
    {GL_STENCIL_FUNC, ALL, active_stencil<&stencil_face::func>},
    {GL_STENCIL_PASS_DEPTH_FAIL, ALL, active_stencil<&stencil_face::depth_fail_op>},
    {GL_STENCIL_PASS_DEPTH_PASS, ALL, active_stencil<&stencil_face::depth_pass_op>},
    {GL_SCISSOR_TEST, ALL, scissor_test},
    {GL_VIEWPORT, ALL, viewport_0},
    {GL_COLOR_CLEAR_VALUE, ALL, color_clear_value},
    {GL_DEPTH_RANGE, ALL, depth_range_0},
    {GL_SAMPLE_SHADING, ALL, FIELD(multisample, sample_shading), version_or<40, ARB_sample_shading>},
    {GL_MIN_SAMPLE_SHADING_VALUE, ALL, FIELD(multisample, min_sample_shading_value),
     version_or<40, ARB_sample_shading>},
    {GL_CLAMP_VERTEX_COLOR, ALL, FIELD(light, clamp_vertex_color), flag<ARB_color_buffer_float>},
    {GL_CLAMP_FRAGMENT_COLOR, ALL, FIELD(color, clamp_fragment_color), flag<ARB_color_buffer_float>},
    {GL_CLAMP_READ_COLOR, ALL, FIELD(color, clamp_read_color),
     [](const gl_context& ctx) { return ctx.extensions[ARB_color_buffer_float] || ctx.is_core(); }},
    {GL_POLYGON_OFFSET_CLAMP, ALL, FIELD(polygon, offset_clamp), flag<ARB_polygon_offset_clamp>},
    {GL_MAX_TEXTURE_MAX_ANISOTROPY, ALL, LIMIT(max_texture_max_anisotropy), flag<EXT_texture_filter_anisotropic>},
    {GL_ALPHA_BITS, ALL, VISUAL(alpha_bits), nullptr, NEW_BUFFERS},
    {GL_SAMPLE_BUFFERS, ALL, sample_buffers, nullptr, NEW_BUFFERS},
    {GL_SAMPLES, ALL, samples, nullptr, NEW_BUFFERS},
    {GL_IMPLEMENTATION_COLOR_READ_TYPE, ALL, color_read, nullptr, NEW_BUFFERS},
    {GL_IMPLEMENTATION_COLOR_READ_FORMAT, ALL, color_read, nullptr, NEW_BUFFERS},

    // The fixed-function APIs.
    {GL_MAX_LIGHTS, FIXED_FUNCTION, LIMIT(max_lights)},
    {GL_PACK_SKIP_IMAGES, DESKTOP | Q_ES1, FIELD(pack, skip_images)},
    {GL_MAX_TEXTURE_UNITS, FIXED_FUNCTION, LIMIT(max_texture_units)},
    {GL_ALPHA_TEST_FUNC, FIXED_FUNCTION, FIELD(color, alpha_func)},
    {GL_FOG_HINT, FIXED_FUNCTION, FIELD(hint, fog)},
    {GL_FOG_MODE, FIXED_FUNCTION, FIELD(fog, mode)},
    {GL_LINE_SMOOTH_HINT, DESKTOP | Q_ES1, FIELD(hint, line_smooth)},
    {GL_LOGIC_OP_MODE, DESKTOP | Q_ES1, FIELD(color, logic_op)},
    {GL_MATRIX_MODE, FIXED_FUNCTION, FIELD(transform, matrix_mode)},
    {GL_PERSPECTIVE_CORRECTION_HINT, FIXED_FUNCTION, FIELD(hint, perspective_correction)},
    {GL_POINT_SMOOTH_HINT, FIXED_FUNCTION, FIELD(hint, point_smooth)},
    {GL_SHADE_MODEL, FIXED_FUNCTION, FIELD(light, shade_model)},
    {GL_LIGHT0, FIXED_FUNCTION, light_enabled<0>},
    {GL_LIGHT1, FIXED_FUNCTION, light_enabled<1>},
    {GL_LIGHT2, FIXED_FUNCTION, light_enabled<2>},
    {GL_LIGHT3, FIXED_FUNCTION, light_enabled<3>},
    {GL_LIGHT4, FIXED_FUNCTION, light_enabled<4>},
    {GL_LIGHT5, FIXED_FUNCTION, light_enabled<5>},
    {GL_LIGHT6, FIXED_FUNCTION, light_enabled<6>},
    {GL_LIGHT7, FIXED_FUNCTION, light_enabled<7>},
    {GL_LIGHTING, FIXED_FUNCTION, FIELD(light, enabled)},
    {GL_LIGHT_MODEL_TWO_SIDE, FIXED_FUNCTION,
     stored<&gl_context::light, &lighting_state::model, &light_model::two_side>},
    {GL_ALPHA_TEST, FIXED_FUNCTION, FIELD(color, alpha_enabled)},
    {GL_COLOR_MATERIAL, FIXED_FUNCTION, FIELD(light, color_material_enabled)},
    {GL_FOG, FIXED_FUNCTION, FIELD(fog, enabled)},
    {GL_LINE_SMOOTH, DESKTOP | Q_ES1, FIELD(line, smooth)},
    {GL_COLOR_LOGIC_OP, DESKTOP | Q_ES1, FIELD(color, color_logic_op_enabled)},
    {GL_NORMALIZE, FIXED_FUNCTION, FIELD(transform, normalize)},
    {GL_POINT_SMOOTH, FIXED_FUNCTION, FIELD(point, smooth)},
    {GL_RESCALE_NORMAL, FIXED_FUNCTION, FIELD(transform, rescale_normal)},
    {GL_MULTISAMPLE, DESKTOP | Q_ES1, FIELD(multisample, enabled)},
    {GL_SAMPLE_ALPHA_TO_ONE, DESKTOP | Q_ES1, FIELD(multisample, alpha_to_one)},
    {GL_POINT_SPRITE, FIXED_FUNCTION, FIELD(point, sprite)},
    {GL_FOG_DENSITY, FIXED_FUNCTION, FIELD(fog, density)},
    {GL_FOG_END, FIXED_FUNCTION, FIELD(fog, end)},
    {GL_FOG_START, FIXED_FUNCTION, FIELD(fog, start)},
    {GL_POINT_SIZE, DESKTOP | Q_ES1, FIELD(point, size)},
    {GL_POINT_SIZE_MIN, FIXED_FUNCTION, FIELD(point, min_size)},
    {GL_POINT_SIZE_MAX, FIXED_FUNCTION, FIELD(point, max_size)},
    {GL_POINT_FADE_THRESHOLD_SIZE, DESKTOP | Q_ES1, FIELD(point, fade_threshold)},
    {GL_SMOOTH_LINE_WIDTH_RANGE, DESKTOP | Q_ES1,
     limit_pair<&context_constants::min_line_width_smooth, &context_constants::max_line_width_smooth>},
    {GL_SMOOTH_POINT_SIZE_RANGE, DESKTOP | Q_ES1,
     limit_pair<&context_constants::min_point_size_smooth, &context_constants::max_point_size_smooth>},
    {GL_POINT_DISTANCE_ATTENUATION, FIXED_FUNCTION, FIELD(point, attenuation)},
    {GL_LIGHT_MODEL_AMBIENT, FIXED_FUNCTION,
     normalized<&gl_context::light, &lighting_state::model, &light_model::ambient>},
    {GL_MODELVIEW_MATRIX, FIXED_FUNCTION, stack_top<&matrix_state::modelview, false>},
    {GL_PROJECTION_MATRIX, FIXED_FUNCTION, stack_top<&matrix_state::projection, false>},
    {GL_MAX_MODELVIEW_STACK_DEPTH, FIXED_FUNCTION, constant<MAX_MODELVIEW_STACK_DEPTH>},
    {GL_MAX_PROJECTION_STACK_DEPTH, FIXED_FUNCTION, constant<MAX_PROJECTION_STACK_DEPTH>},
    {GL_MAX_TEXTURE_STACK_DEPTH, FIXED_FUNCTION, constant<MAX_TEXTURE_STACK_DEPTH>},
    {GL_VERTEX_ARRAY_TYPE, FIXED_FUNCTION, array_type<VERT_ATTRIB_POS>},
    {GL_NORMAL_ARRAY_TYPE, FIXED_FUNCTION, array_type<VERT_ATTRIB_NORMAL>},
    {GL_COLOR_ARRAY_TYPE, FIXED_FUNCTION, array_type<VERT_ATTRIB_COLOR0>},
    {GL_VERTEX_ARRAY_STRIDE, FIXED_FUNCTION, array_stride<VERT_ATTRIB_POS>},
    {GL_NORMAL_ARRAY_STRIDE, FIXED_FUNCTION, array_stride<VERT_ATTRIB_NORMAL>},
    {GL_COLOR_ARRAY_STRIDE, FIXED_FUNCTION, array_stride<VERT_ATTRIB_COLOR0>},
    {GL_TEXTURE_GEN_STR_OES, DESKTOP | Q_ES1, texgen_enabled<0>},
    {GL_MODELVIEW_STACK_DEPTH, FIXED_FUNCTION, stack_depth<&matrix_state::modelview>},
    {GL_PROJECTION_STACK_DEPTH, FIXED_FUNCTION, stack_depth<&matrix_state::projection>},
    {GL_VERTEX_ARRAY_SIZE, FIXED_FUNCTION, array_size<VERT_ATTRIB_POS>},
    {GL_COLOR_ARRAY_SIZE, FIXED_FUNCTION, array_size<VERT_ATTRIB_COLOR0>},
    {GL_TEXTURE_COORD_ARRAY_SIZE, FIXED_FUNCTION, array_size<CLIENT_TEXCOORDS>},
    {GL_CLIENT_ACTIVE_TEXTURE, FIXED_FUNCTION, client_active_texture},
    {GL_VERTEX_ARRAY_BUFFER_BINDING, FIXED_FUNCTION, array_buffer_binding<VERT_ATTRIB_POS>},
    {GL_NORMAL_ARRAY_BUFFER_BINDING, FIXED_FUNCTION, array_buffer_binding<VERT_ATTRIB_NORMAL>},
    {GL_COLOR_ARRAY_BUFFER_BINDING, FIXED_FUNCTION, array_buffer_binding<VERT_ATTRIB_COLOR0>},
    {GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING, FIXED_FUNCTION, array_buffer_binding<CLIENT_TEXCOORDS>},
    {GL_TEXTURE_COORD_ARRAY_TYPE, FIXED_FUNCTION, array_type<CLIENT_TEXCOORDS>},
    {GL_TEXTURE_COORD_ARRAY_STRIDE, FIXED_FUNCTION, array_stride<CLIENT_TEXCOORDS>},
    {GL_TEXTURE_2D, FIXED_FUNCTION, texture_target_enabled<TEXTURE_2D_INDEX>},
    {GL_TEXTURE_CUBE_MAP, FIXED_FUNCTION, texture_target_enabled<TEXTURE_CUBE_INDEX>},
    {GL_VERTEX_ARRAY, FIXED_FUNCTION, array_enabled<VERT_ATTRIB_POS>},
    {GL_NORMAL_ARRAY, FIXED_FUNCTION, array_enabled<VERT_ATTRIB_NORMAL>},
    {GL_COLOR_ARRAY, FIXED_FUNCTION, array_enabled<VERT_ATTRIB_COLOR0>},
    {GL_TEXTURE_COORD_ARRAY, FIXED_FUNCTION, array_enabled<CLIENT_TEXCOORDS>},
    {GL_ALPHA_TEST_REF, FIXED_FUNCTION,
     clamped_or_not<&gl_context::color, &color_state::alpha_ref, &color_state::alpha_ref_unclamped>},
    {GL_FOG_COLOR, FIXED_FUNCTION, clamped_or_not<&gl_context::fog, &fog_state::color, &fog_state::color_unclamped>},
    {GL_CURRENT_NORMAL, FIXED_FUNCTION, current_attrib<VERT_ATTRIB_NORMAL, 3, true>, nullptr, FLUSH_CURRENT},
    {GL_CURRENT_COLOR, FIXED_FUNCTION, current_attrib<VERT_ATTRIB_COLOR0, 4, true>, nullptr, FLUSH_CURRENT},
    {GL_CURRENT_TEXTURE_COORDS, FIXED_FUNCTION, current_texcoords, nullptr, FLUSH_CURRENT},
    {GL_CLIP_DISTANCE0, DESKTOP | Q_ES1, clip_distance<0>},
    {GL_CLIP_DISTANCE1, DESKTOP | Q_ES1, clip_distance<1>},
    {GL_CLIP_DISTANCE2, DESKTOP | Q_ES1, clip_distance<2>},
    {GL_CLIP_DISTANCE3, DESKTOP | Q_ES1, clip_distance<3>},
    {GL_CLIP_DISTANCE4, DESKTOP | Q_ES1, clip_distance<4>},
    {GL_CLIP_DISTANCE5, DESKTOP | Q_ES1, clip_distance<5>},
    {GL_CLIP_DISTANCE6, DESKTOP | Q_ES1, clip_distance<6>},
    {GL_CLIP_DISTANCE7, DESKTOP | Q_ES1, clip_distance<7>},
    {GL_TEXTURE_STACK_DEPTH, FIXED_FUNCTION, texture_stack_depth},
    {GL_TEXTURE_MATRIX, FIXED_FUNCTION, texture_stack_top<false>},

    // Framebuffer bits, which the core profile has not.
    {GL_RED_BITS, Q_COMPAT | Q_ES1 | ES, VISUAL(red_bits), nullptr, NEW_BUFFERS},
    {GL_GREEN_BITS, Q_COMPAT | Q_ES1 | ES, VISUAL(green_bits), nullptr, NEW_BUFFERS},
    {GL_BLUE_BITS, Q_COMPAT | Q_ES1 | ES, VISUAL(blue_bits), nullptr, NEW_BUFFERS},
    {GL_DEPTH_BITS, Q_COMPAT | Q_ES1 | ES, VISUAL(depth_bits), nullptr, NEW_BUFFERS},
    {GL_STENCIL_BITS, Q_COMPAT | Q_ES1 | ES, VISUAL(stencil_bits), nullptr, NEW_BUFFERS},

    // OpenGL ES 2.0 and later.
    {GL_PACK_REVERSE_ROW_ORDER_ANGLE, ES, FIELD(pack, invert)},
    {GL_GPU_DISJOINT_EXT, ES, constant<0>, es_or<20, EXT_disjoint_timer_query>},

    // The desktop profiles and OpenGL ES 2.0 and later.
    {GL_PACK_IMAGE_HEIGHT, DESKTOP | ES, FIELD(pack, image_height)},
    {GL_PACK_ROW_LENGTH, DESKTOP | ES, FIELD(pack, row_length)},
    {GL_PACK_SKIP_PIXELS, DESKTOP | ES, FIELD(pack, skip_pixels)},
    {GL_PACK_SKIP_ROWS, DESKTOP | ES, FIELD(pack, skip_rows)},
    {GL_UNPACK_ROW_LENGTH, DESKTOP | ES, FIELD(unpack, row_length)},
    {GL_UNPACK_SKIP_PIXELS, DESKTOP | ES, FIELD(unpack, skip_pixels)},
    {GL_UNPACK_SKIP_ROWS, DESKTOP | ES, FIELD(unpack, skip_rows)},
    {GL_UNPACK_SKIP_IMAGES, DESKTOP | ES, FIELD(unpack, skip_images)},
    {GL_UNPACK_IMAGE_HEIGHT, DESKTOP | ES, FIELD(unpack, image_height)},
    {GL_MAX_DRAW_BUFFERS, DESKTOP | ES, LIMIT(max_draw_buffers)},
    {GL_MAX_SHADER_COMPILER_THREADS_ARB, DESKTOP | ES, CONTEXT(max_shader_compiler_threads)},
    {GL_MAX_COLOR_ATTACHMENTS, DESKTOP | ES, LIMIT(max_color_attachments)},
    {GL_STENCIL_BACK_VALUE_MASK, DESKTOP | ES, back_stencil<&stencil_face::value_mask>},
    {GL_STENCIL_BACK_WRITEMASK, DESKTOP | ES, back_stencil<&stencil_face::write_mask>},
    {GL_STENCIL_BACK_FUNC, DESKTOP | ES, back_stencil<&stencil_face::func>},
    {GL_STENCIL_BACK_FAIL, DESKTOP | ES, back_stencil<&stencil_face::fail_op>},
    {GL_STENCIL_BACK_PASS_DEPTH_FAIL, DESKTOP | ES, back_stencil<&stencil_face::depth_fail_op>},
    {GL_STENCIL_BACK_PASS_DEPTH_PASS, DESKTOP | ES, back_stencil<&stencil_face::depth_pass_op>},
    {GL_STENCIL_BACK_REF, DESKTOP | ES, stencil_back_ref},
    {GL_NUM_PROGRAM_BINARY_FORMATS, DESKTOP | ES, LIMIT(num_program_binary_formats)},
    {GL_PROGRAM_BINARY_FORMATS, DESKTOP | ES, program_binary_formats},
    {GL_CONTEXT_RELEASE_BEHAVIOR, DESKTOP | ES, LIMIT(context_release_behavior)},
    {GL_ALPHA_TO_COVERAGE_DITHER_MODE_NV, DESKTOP | ES, FIELD(multisample, alpha_to_coverage_dither_mode)},
    {GL_DRAW_BUFFER0, DESKTOP | ES, draw_buffer<0>},
    {GL_DRAW_BUFFER1, DESKTOP | ES, draw_buffer<1>},
    {GL_DRAW_BUFFER2, DESKTOP | ES, draw_buffer<2>},
    {GL_DRAW_BUFFER3, DESKTOP | ES, draw_buffer<3>},
    {GL_DRAW_BUFFER4, DESKTOP | ES, draw_buffer<4>},
    {GL_DRAW_BUFFER5, DESKTOP | ES, draw_buffer<5>},
    {GL_DRAW_BUFFER6, DESKTOP | ES, draw_buffer<6>},
    {GL_DRAW_BUFFER7, DESKTOP | ES, draw_buffer<7>},
    {GL_CURRENT_PROGRAM, DESKTOP | ES, current_program},
    {GL_TEXTURE_BINDING_3D, DESKTOP | ES, texture_binding<TEXTURE_3D_INDEX>},
    {GL_MAX_3D_TEXTURE_SIZE, DESKTOP | ES, max_3d_texture_size},
    {GL_PIXEL_PACK_BUFFER_BINDING, DESKTOP | ES, pixel_buffer_name<&gl_context::pack>},
    {GL_PIXEL_UNPACK_BUFFER_BINDING, DESKTOP | ES, pixel_buffer_name<&gl_context::unpack>},
    {GL_BLEND_COLOR, DESKTOP | ES,
     clamped_or_not<&gl_context::color, &color_state::blend_color, &color_state::blend_color_unclamped>},
    {GL_READ_BUFFER, DESKTOP | ES, read_buffer, desktop_or_es2},
    {GL_MAX_COLOR_FRAMEBUFFER_SAMPLES_AMD, DESKTOP | ES, LIMIT(max_color_framebuffer_samples),
     flag<AMD_framebuffer_multisample_advanced>},
    {GL_MAX_COLOR_FRAMEBUFFER_STORAGE_SAMPLES_AMD, DESKTOP | ES, LIMIT(max_color_framebuffer_storage_samples),
     flag<AMD_framebuffer_multisample_advanced>},
    {GL_MAX_DEPTH_STENCIL_FRAMEBUFFER_SAMPLES_AMD, DESKTOP | ES, LIMIT(max_depth_stencil_framebuffer_samples),
     flag<AMD_framebuffer_multisample_advanced>},
    {GL_NUM_SUPPORTED_MULTISAMPLE_MODES_AMD, DESKTOP | ES, LIMIT(num_multisample_modes),
     flag<AMD_framebuffer_multisample_advanced>},
    {GL_SUPPORTED_MULTISAMPLE_MODES_AMD, DESKTOP | ES, multisample_modes, flag<AMD_framebuffer_multisample_advanced>},
    {GL_MAX_VARYING_VECTORS, DESKTOP | ES, LIMIT(max_varying_vectors), es_or<20, ARB_ES2_compatibility>},
    {GL_SHADER_COMPILER, DESKTOP | ES, constant<1>, es_or<20, ARB_ES2_compatibility>},
    {GL_MAX_VERTEX_UNIFORM_VECTORS, DESKTOP | ES, uniform_vectors<VORL_SHADER_VERTEX>,
     es_or<20, ARB_ES2_compatibility>},
    {GL_MAX_FRAGMENT_UNIFORM_VECTORS, DESKTOP | ES, uniform_vectors<VORL_SHADER_FRAGMENT>,
     es_or<20, ARB_ES2_compatibility>},
    {GL_MAX_DUAL_SOURCE_DRAW_BUFFERS, DESKTOP | ES, LIMIT(max_dual_source_draw_buffers), flag<ARB_blend_func_extended>},
    {GL_CLIP_DEPTH_MODE, DESKTOP | ES, FIELD(transform, clip_depth_mode), flag<ARB_clip_control>},
    {GL_CLIP_ORIGIN, DESKTOP | ES, FIELD(transform, clip_origin), flag<ARB_clip_control>},
    {GL_MAX_TEXTURE_COORDS, DESKTOP | ES, LIMIT(max_texture_coord_units), flag<ARB_fragment_program>},
    {GL_MAX_TEXTURE_IMAGE_UNITS, DESKTOP | ES,
     stage_limit<VORL_SHADER_FRAGMENT, &stage_limits::max_texture_image_units>, flag<ARB_fragment_program>},
    {GL_FRAGMENT_SHADER_DERIVATIVE_HINT, DESKTOP | ES, FIELD(hint, fragment_shader_derivative),
     flag<ARB_fragment_shader>},
    {GL_MAX_SAMPLES, DESKTOP | ES, LIMIT(max_samples),
     flag<ARB_framebuffer_object, EXT_framebuffer_multisample, EXT_multisampled_render_to_texture>},
    {GL_NUM_SHADER_BINARY_FORMATS, DESKTOP | ES, LIMIT(num_shader_binary_formats),
     es_or<20, ARB_gl_spirv, ARB_ES2_compatibility>},
    {GL_SHADER_BINARY_FORMATS, DESKTOP | ES, shader_binary_formats, es_or<20, ARB_gl_spirv, ARB_ES2_compatibility>},
    {GL_MAX_VERTEX_ATTRIBS, DESKTOP | ES, stage_limit<VORL_SHADER_VERTEX, &stage_limits::max_attribs>,
     es_or<20, ARB_vertex_program>},
    {GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, DESKTOP | ES,
     stage_limit<VORL_SHADER_VERTEX, &stage_limits::max_texture_image_units>, flag<ARB_vertex_shader>},
    {GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, DESKTOP | ES, LIMIT(max_combined_texture_image_units),
     flag<ARB_vertex_shader>},
    {GL_CONTEXT_ROBUST_ACCESS, DESKTOP | ES, LIMIT(robust_access), flag<EXT_robustness>},
    {GL_RESET_NOTIFICATION_STRATEGY, DESKTOP | ES, LIMIT(reset_strategy),
     [](const gl_context& ctx) { return ctx.extensions[EXT_robustness] || ctx.is_desktop(); }},
    {GL_BLEND_ADVANCED_COHERENT_KHR, DESKTOP | ES, FIELD(color, blend_coherent),
     flag<KHR_blend_equation_advanced_coherent>},
    {GL_SUBPIXEL_PRECISION_BIAS_X_BITS_NV, DESKTOP | ES, FIELD(rasterizer, subpixel_bias_x),
     flag<NV_conservative_raster>},
    {GL_SUBPIXEL_PRECISION_BIAS_Y_BITS_NV, DESKTOP | ES, FIELD(rasterizer, subpixel_bias_y),
     flag<NV_conservative_raster>},
    {GL_MAX_SUBPIXEL_PRECISION_BIAS_BITS_NV, DESKTOP | ES, LIMIT(max_subpixel_precision_bias_bits),
     flag<NV_conservative_raster>},
    {GL_CONSERVATIVE_RASTER_DILATE_GRANULARITY_NV, DESKTOP | ES, LIMIT(conservative_raster_dilate_granularity),
     flag<NV_conservative_raster_dilate>},
    {GL_CONSERVATIVE_RASTER_DILATE_NV, DESKTOP | ES, FIELD(rasterizer, conservative_dilate),
     flag<NV_conservative_raster_dilate>},
    {GL_CONSERVATIVE_RASTER_DILATE_RANGE_NV, DESKTOP | ES, LIMIT(conservative_raster_dilate_range),
     flag<NV_conservative_raster_dilate>},
    {GL_CONSERVATIVE_RASTER_MODE_NV, DESKTOP | ES, FIELD(rasterizer, conservative_mode),
     flag<NV_conservative_raster_pre_snap_triangles>},

    // The desktop profiles, OpenGL ES 1 and OpenGL ES 3.
    {GL_MAX_TEXTURE_LOD_BIAS, DESKTOP | Q_ES1 | ES3, LIMIT(max_texture_lod_bias)},
    {GL_TIMESTAMP, DESKTOP | Q_ES1 | ES3, timestamp, flag<ARB_timer_query, EXT_disjoint_timer_query>},

    // The desktop profiles and OpenGL ES 3.
    {GL_SAMPLER_BINDING, DESKTOP | ES3, sampler_binding},
    {GL_READ_FRAMEBUFFER_BINDING, DESKTOP | ES3, read_framebuffer_binding},
    {GL_MIN_PROGRAM_TEXEL_OFFSET, DESKTOP | ES3, LIMIT(min_program_texel_offset), glsl_130},
    {GL_MAX_PROGRAM_TEXEL_OFFSET, DESKTOP | ES3, LIMIT(max_program_texel_offset), glsl_130},
    {GL_NUM_EXTENSIONS, DESKTOP | ES3, extension_count, version_or<30>},
    {GL_MAJOR_VERSION, DESKTOP | ES3, major_version, version_or<30>},
    {GL_MINOR_VERSION, DESKTOP | ES3, minor_version, version_or<30>},
    {GL_MAX_VERTEX_OUTPUT_COMPONENTS, DESKTOP | ES3,
     stage_limit<VORL_SHADER_VERTEX, &stage_limits::max_output_components>, desktop_or_es<32, 30>},
    {GL_MAX_FRAGMENT_INPUT_COMPONENTS, DESKTOP | ES3,
     stage_limit<VORL_SHADER_FRAGMENT, &stage_limits::max_input_components>, desktop_or_es<32, 30>},
    {GL_MAX_ELEMENT_INDEX, DESKTOP | ES3, LIMIT(max_element_index), es_or<30, ARB_ES3_compatibility>},
    {GL_PRIMITIVE_RESTART_FIXED_INDEX, DESKTOP | ES3, FIELD(array, primitive_restart_fixed_index),
     es_or<30, ARB_ES3_compatibility>},
    {GL_MAX_CULL_DISTANCES, DESKTOP | ES3, LIMIT(max_clip_planes), flag<ARB_cull_distance>},
    {GL_MAX_COMBINED_CLIP_AND_CULL_DISTANCES, DESKTOP | ES3, LIMIT(max_clip_planes), flag<ARB_cull_distance>},
    {GL_MAX_FRAGMENT_UNIFORM_COMPONENTS, DESKTOP | ES3,
     stage_limit<VORL_SHADER_FRAGMENT, &stage_limits::max_uniform_components>, flag<ARB_fragment_shader>},
    {GL_FRAMEBUFFER_SRGB, DESKTOP | ES3, FIELD(color, srgb_enabled), flag<ARB_framebuffer_sRGB>},
    {GL_MIN_FRAGMENT_INTERPOLATION_OFFSET, DESKTOP | ES3, LIMIT(min_fragment_interpolation_offset),
     exposed<ARB_gpu_shader5, OES_sample_shading>},
    {GL_MAX_FRAGMENT_INTERPOLATION_OFFSET, DESKTOP | ES3, LIMIT(max_fragment_interpolation_offset),
     exposed<ARB_gpu_shader5, OES_sample_shading>},
    {GL_FRAGMENT_INTERPOLATION_OFFSET_BITS, DESKTOP | ES3, constant<4>, exposed<ARB_gpu_shader5, OES_sample_shading>},
    {GL_MAX_SERVER_WAIT_TIMEOUT, DESKTOP | ES3, LIMIT(max_server_wait_timeout), flag<ARB_sync>},
    {GL_TRANSFORM_FEEDBACK_BINDING, DESKTOP | ES3, transform_feedback_binding, es_or<30, ARB_transform_feedback2>},
    {GL_TRANSFORM_FEEDBACK_PAUSED, DESKTOP | ES3, transform_feedback_flag<&gl_transform_feedback_object::paused>,
     es_or<30, ARB_transform_feedback2>},
    {GL_TRANSFORM_FEEDBACK_ACTIVE, DESKTOP | ES3, transform_feedback_flag<&gl_transform_feedback_object::active>,
     es_or<30, ARB_transform_feedback2>},
    {GL_MAX_VERTEX_UNIFORM_BLOCKS, DESKTOP | ES3, stage_limit<VORL_SHADER_VERTEX, &stage_limits::max_uniform_blocks>,
     flag<ARB_uniform_buffer_object>},
    {GL_MAX_FRAGMENT_UNIFORM_BLOCKS, DESKTOP | ES3,
     stage_limit<VORL_SHADER_FRAGMENT, &stage_limits::max_uniform_blocks>, flag<ARB_uniform_buffer_object>},
    {GL_MAX_COMBINED_UNIFORM_BLOCKS, DESKTOP | ES3, LIMIT(max_combined_uniform_blocks),
     flag<ARB_uniform_buffer_object>},
    {GL_MAX_UNIFORM_BUFFER_BINDINGS, DESKTOP | ES3, LIMIT(max_uniform_buffer_bindings),
     flag<ARB_uniform_buffer_object>},
    {GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, DESKTOP | ES3, LIMIT(uniform_buffer_offset_alignment),
     flag<ARB_uniform_buffer_object>},
    {GL_MAX_UNIFORM_BLOCK_SIZE, DESKTOP | ES3, LIMIT(max_uniform_block_size), flag<ARB_uniform_buffer_object>},
    {GL_MAX_COMBINED_VERTEX_UNIFORM_COMPONENTS, DESKTOP | ES3,
     stage_limit<VORL_SHADER_VERTEX, &stage_limits::max_combined_uniform_components>, flag<ARB_uniform_buffer_object>},
    {GL_MAX_COMBINED_FRAGMENT_UNIFORM_COMPONENTS, DESKTOP | ES3,
     stage_limit<VORL_SHADER_FRAGMENT, &stage_limits::max_combined_uniform_components>,
     flag<ARB_uniform_buffer_object>},
    {GL_UNIFORM_BUFFER_BINDING, DESKTOP | ES3, buffer_binding_name<&buffer_state::uniform>,
     flag<ARB_uniform_buffer_object>},
    {GL_MAX_VERTEX_UNIFORM_COMPONENTS, DESKTOP | ES3,
     stage_limit<VORL_SHADER_VERTEX, &stage_limits::max_uniform_components>, flag<ARB_vertex_shader>},
    {GL_MAX_VARYING_COMPONENTS, DESKTOP | ES3, varying_components, flag<ARB_vertex_shader>},
    {GL_MAX_ARRAY_TEXTURE_LAYERS, DESKTOP | ES3, LIMIT(max_array_texture_layers), es_or<30, EXT_texture_array>},
    {GL_TEXTURE_BINDING_2D_ARRAY, DESKTOP | ES3, texture_binding<TEXTURE_2D_ARRAY_INDEX>, es_or<30, EXT_texture_array>},
    {GL_MAX_TRANSFORM_FEEDBACK_INTERLEAVED_COMPONENTS, DESKTOP | ES3,
     LIMIT(max_transform_feedback_interleaved_components), flag<EXT_transform_feedback>},
    {GL_MAX_TRANSFORM_FEEDBACK_SEPARATE_ATTRIBS, DESKTOP | ES3, LIMIT(max_transform_feedback_buffers),
     flag<EXT_transform_feedback>},
    {GL_MAX_TRANSFORM_FEEDBACK_SEPARATE_COMPONENTS, DESKTOP | ES3, LIMIT(max_transform_feedback_separate_components),
     flag<EXT_transform_feedback>},
    {GL_RASTERIZER_DISCARD, DESKTOP | ES3, FIELD(rasterizer, discard), flag<EXT_transform_feedback>},
    {GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, DESKTOP | ES3, buffer_binding_name<&buffer_state::transform_feedback>,
     flag<EXT_transform_feedback>},
    {GL_MAX_WINDOW_RECTANGLES_EXT, DESKTOP | ES3, LIMIT(max_window_rectangles), flag<EXT_window_rectangles>},
    {GL_NUM_WINDOW_RECTANGLES_EXT, DESKTOP | ES3, FIELD(scissor, num_window_rects), flag<EXT_window_rectangles>},
    {GL_WINDOW_RECTANGLE_MODE_EXT, DESKTOP | ES3, FIELD(scissor, window_rect_mode), flag<EXT_window_rectangles>},
    {GL_MAX_VIEWS_OVR, DESKTOP | ES3, constant<6>, flag<OVR_multiview>},

    // OpenGL ES alone.
    {GL_TEXTURE_BINDING_EXTERNAL_OES, Q_ES1 | ES, texture_binding<TEXTURE_EXTERNAL_INDEX>,
     flag<OES_EGL_image_external>},
    {GL_TEXTURE_EXTERNAL_OES, Q_ES1 | ES, texture_target_enabled<TEXTURE_EXTERNAL_INDEX>, flag<OES_EGL_image_external>},
    // No command sets it: it keeps its initial value.
    {GL_FRAGMENT_SHADER_DISCARDS_SAMPLES_EXT, Q_ES1 | ES, constant<GL_FALSE>, es_or<20, EXT_shader_framebuffer_fetch>},

    // The desktop profiles and OpenGL ES 3.1.
    {GL_MAX_VERTEX_ATTRIB_RELATIVE_OFFSET, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_vertex_attrib_relative_offset)},
    {GL_MAX_VERTEX_ATTRIB_BINDINGS, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_vertex_attrib_bindings)},
    {GL_MAX_VERTEX_ATTRIB_STRIDE, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_vertex_attrib_stride)},
    {GL_PROGRAM_PIPELINE_BINDING, DESKTOP | Q_ES31 | Q_ES32, pipeline_binding},
    {GL_MAX_GEOMETRY_INPUT_COMPONENTS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_GEOMETRY, &stage_limits::max_input_components>, version_3_2_or_es_gs},
    {GL_MAX_GEOMETRY_OUTPUT_COMPONENTS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_GEOMETRY, &stage_limits::max_output_components>, version_3_2_or_es_gs},
    {GL_MAX_GEOMETRY_TEXTURE_IMAGE_UNITS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_GEOMETRY, &stage_limits::max_texture_image_units>, version_3_2_or_es_gs},
    {GL_MAX_GEOMETRY_OUTPUT_VERTICES, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_geometry_output_vertices),
     version_3_2_or_es_gs},
    {GL_MAX_GEOMETRY_TOTAL_OUTPUT_COMPONENTS, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_geometry_total_output_components),
     version_3_2_or_es_gs},
    {GL_MAX_GEOMETRY_UNIFORM_COMPONENTS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_GEOMETRY, &stage_limits::max_uniform_components>, version_3_2_or_es_gs},
    {GL_MAX_GEOMETRY_UNIFORM_BLOCKS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_GEOMETRY, &stage_limits::max_uniform_blocks>,
     with_geometry_shaders<ARB_uniform_buffer_object>},
    {GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_compute_work_group_invocations),
     es_or_exposed<31, ARB_compute_shader>},
    {GL_MAX_COMPUTE_UNIFORM_BLOCKS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_COMPUTE, &stage_limits::max_uniform_blocks>, es_or_exposed<31, ARB_compute_shader>},
    {GL_MAX_COMPUTE_TEXTURE_IMAGE_UNITS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_COMPUTE, &stage_limits::max_texture_image_units>, es_or_exposed<31, ARB_compute_shader>},
    {GL_MAX_COMPUTE_SHARED_MEMORY_SIZE, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_compute_shared_memory_size),
     es_or_exposed<31, ARB_compute_shader>},
    {GL_MAX_COMPUTE_UNIFORM_COMPONENTS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_COMPUTE, &stage_limits::max_uniform_components>, es_or_exposed<31, ARB_compute_shader>},
    {GL_DISPATCH_INDIRECT_BUFFER_BINDING, DESKTOP | Q_ES31 | Q_ES32,
     buffer_binding_name<&buffer_state::dispatch_indirect>, es_or_exposed<31, ARB_compute_shader>},
    {GL_DRAW_INDIRECT_BUFFER_BINDING, DESKTOP | Q_ES31 | Q_ES32, buffer_binding_name<&buffer_state::draw_indirect>,
     flag<ARB_draw_indirect>},
    {GL_MAX_UNIFORM_LOCATIONS, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_uniform_locations),
     flag<ARB_explicit_uniform_location>},
    {GL_MAX_FRAMEBUFFER_WIDTH, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_framebuffer_width),
     flag<ARB_framebuffer_no_attachments>},
    {GL_MAX_FRAMEBUFFER_HEIGHT, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_framebuffer_height),
     flag<ARB_framebuffer_no_attachments>},
    {GL_MAX_FRAMEBUFFER_SAMPLES, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_framebuffer_samples),
     flag<ARB_framebuffer_no_attachments>},
    {GL_MAX_FRAMEBUFFER_LAYERS, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_framebuffer_layers), framebuffer_layers},
    {GL_MAX_GEOMETRY_SHADER_INVOCATIONS, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_geometry_shader_invocations),
     exposed_or_es_gs<ARB_gpu_shader5>},
    {GL_MAX_ATOMIC_COUNTER_BUFFER_BINDINGS, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_atomic_buffer_bindings),
     es_or_exposed<31, ARB_shader_atomic_counters>},
    {GL_MAX_ATOMIC_COUNTER_BUFFER_SIZE, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_atomic_buffer_size),
     es_or_exposed<31, ARB_shader_atomic_counters>},
    {GL_MAX_COMBINED_ATOMIC_COUNTER_BUFFERS, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_combined_atomic_buffers),
     es_or_exposed<31, ARB_shader_atomic_counters>},
    {GL_MAX_COMBINED_ATOMIC_COUNTERS, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_combined_atomic_counters),
     es_or_exposed<31, ARB_shader_atomic_counters>},
    {GL_MAX_VERTEX_ATOMIC_COUNTERS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_VERTEX, &stage_limits::max_atomic_counters>,
     es_or_exposed<31, ARB_shader_atomic_counters>},
    {GL_MAX_FRAGMENT_ATOMIC_COUNTERS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_FRAGMENT, &stage_limits::max_atomic_counters>,
     es_or_exposed<31, ARB_shader_atomic_counters>},
    {GL_MAX_VERTEX_ATOMIC_COUNTER_BUFFERS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_VERTEX, &stage_limits::max_atomic_buffers>, es_or_exposed<31, ARB_shader_atomic_counters>},
    {GL_MAX_FRAGMENT_ATOMIC_COUNTER_BUFFERS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_FRAGMENT, &stage_limits::max_atomic_buffers>,
     es_or_exposed<31, ARB_shader_atomic_counters>},
    {GL_ATOMIC_COUNTER_BUFFER_BINDING, DESKTOP | Q_ES31 | Q_ES32, buffer_binding_name<&buffer_state::atomic_counter>,
     es_or_exposed<31, ARB_shader_atomic_counters>},
    {GL_MAX_IMAGE_UNITS, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_image_units),
     es_or_exposed<31, ARB_shader_image_load_store>},
    {GL_MAX_COMBINED_IMAGE_UNIFORMS, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_combined_image_uniforms),
     es_or_exposed<31, ARB_shader_image_load_store>},
    {GL_MAX_VERTEX_IMAGE_UNIFORMS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_VERTEX, &stage_limits::max_image_uniforms>,
     es_or_exposed<31, ARB_shader_image_load_store>},
    {GL_MAX_FRAGMENT_IMAGE_UNIFORMS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_FRAGMENT, &stage_limits::max_image_uniforms>,
     es_or_exposed<31, ARB_shader_image_load_store>},
    {GL_MAX_COMBINED_SHADER_OUTPUT_RESOURCES, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_combined_shader_output_resources),
     es_or_exposed<31, ARB_shader_image_load_store, ARB_shader_storage_buffer_object>},
    {GL_MAX_VERTEX_SHADER_STORAGE_BLOCKS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_VERTEX, &stage_limits::max_shader_storage_blocks>,
     es_or_exposed<31, ARB_shader_storage_buffer_object>},
    {GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_FRAGMENT, &stage_limits::max_shader_storage_blocks>,
     es_or_exposed<31, ARB_shader_storage_buffer_object>},
    {GL_MAX_COMPUTE_SHADER_STORAGE_BLOCKS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_COMPUTE, &stage_limits::max_shader_storage_blocks>,
     es_or_exposed<31, ARB_shader_storage_buffer_object>},
    {GL_MAX_COMBINED_SHADER_STORAGE_BLOCKS, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_combined_shader_storage_blocks),
     es_or_exposed<31, ARB_shader_storage_buffer_object>},
    {GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_shader_storage_buffer_bindings),
     es_or_exposed<31, ARB_shader_storage_buffer_object>},
    {GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, DESKTOP | Q_ES31 | Q_ES32,
     LIMIT(shader_storage_buffer_offset_alignment), es_or_exposed<31, ARB_shader_storage_buffer_object>},
    {GL_MAX_SHADER_STORAGE_BLOCK_SIZE, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_shader_storage_block_size),
     es_or_exposed<31, ARB_shader_storage_buffer_object>},
    {GL_SHADER_STORAGE_BUFFER_BINDING, DESKTOP | Q_ES31 | Q_ES32, buffer_binding_name<&buffer_state::shader_storage>,
     es_or_exposed<31, ARB_shader_storage_buffer_object>},
    {GL_PATCH_VERTICES, DESKTOP | Q_ES31 | Q_ES32,
     stored<&gl_context::shader, &shader_state::patch, &patch_state::vertices>, flag<ARB_tessellation_shader>},
    {GL_MAX_TESS_GEN_LEVEL, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_tess_gen_level), flag<ARB_tessellation_shader>},
    {GL_MAX_PATCH_VERTICES, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_patch_vertices), flag<ARB_tessellation_shader>},
    {GL_PATCH_DEFAULT_INNER_LEVEL, DESKTOP | Q_ES31 | Q_ES32,
     stored<&gl_context::shader, &shader_state::patch, &patch_state::default_inner_level>,
     flag<ARB_tessellation_shader>},
    {GL_PATCH_DEFAULT_OUTER_LEVEL, DESKTOP | Q_ES31 | Q_ES32,
     stored<&gl_context::shader, &shader_state::patch, &patch_state::default_outer_level>,
     flag<ARB_tessellation_shader>},
    {GL_MAX_TEXTURE_BUFFER_SIZE, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_texture_buffer_size),
     flag<ARB_texture_buffer_object>},
    {GL_TEXTURE_BINDING_BUFFER, DESKTOP | Q_ES31 | Q_ES32, texture_binding<TEXTURE_BUFFER_INDEX>,
     flag<ARB_texture_buffer_object>},
    {GL_TEXTURE_BUFFER_DATA_STORE_BINDING, DESKTOP | Q_ES31 | Q_ES32, texture_buffer_data,
     flag<ARB_texture_buffer_object>},
    {GL_TEXTURE_BUFFER_FORMAT_ARB, DESKTOP | Q_ES31 | Q_ES32, texture_buffer_format, flag<ARB_texture_buffer_object>},
    {GL_TEXTURE_BUFFER_BINDING, DESKTOP | Q_ES31 | Q_ES32, texture_buffer_binding, flag<ARB_texture_buffer_object>},
    {GL_TEXTURE_BUFFER_OFFSET_ALIGNMENT, DESKTOP | Q_ES31 | Q_ES32, LIMIT(texture_buffer_offset_alignment),
     flag<ARB_texture_buffer_range>},
    {GL_TEXTURE_BINDING_CUBE_MAP_ARRAY, DESKTOP | Q_ES31 | Q_ES32, texture_binding<TEXTURE_CUBE_ARRAY_INDEX>,
     flag<ARB_texture_cube_map_array, EXT_texture_cube_map_array>},
    {GL_MIN_PROGRAM_TEXTURE_GATHER_OFFSET, DESKTOP | Q_ES31 | Q_ES32, LIMIT(min_program_texture_gather_offset),
     flag<ARB_texture_gather>},
    {GL_MAX_PROGRAM_TEXTURE_GATHER_OFFSET, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_program_texture_gather_offset),
     flag<ARB_texture_gather>},
    {GL_MAX_COLOR_TEXTURE_SAMPLES, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_color_texture_samples),
     flag<ARB_texture_multisample>},
    {GL_MAX_DEPTH_TEXTURE_SAMPLES, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_depth_texture_samples),
     flag<ARB_texture_multisample>},
    {GL_MAX_INTEGER_SAMPLES, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_integer_samples), flag<ARB_texture_multisample>},
    {GL_SAMPLE_MASK, DESKTOP | Q_ES31 | Q_ES32, FIELD(multisample, sample_mask), flag<ARB_texture_multisample>},
    {GL_MAX_SAMPLE_MASK_WORDS, DESKTOP | Q_ES31 | Q_ES32, constant<1>, flag<ARB_texture_multisample>},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE, DESKTOP | Q_ES31 | Q_ES32, texture_binding<TEXTURE_2D_MULTISAMPLE_INDEX>,
     flag<ARB_texture_multisample>},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY, DESKTOP | Q_ES31 | Q_ES32,
     texture_binding<TEXTURE_2D_MULTISAMPLE_ARRAY_INDEX>, flag<ARB_texture_multisample>},
    {GL_LAYER_PROVOKING_VERTEX, DESKTOP | Q_ES31 | Q_ES32, LIMIT(layer_and_viewport_provoking_vertex),
     flag_or_es_gs<ARB_viewport_array>},
    {GL_VIEWPORT_INDEX_PROVOKING_VERTEX, DESKTOP | Q_ES31 | Q_ES32, LIMIT(layer_and_viewport_provoking_vertex),
     flag<ARB_viewport_array, OES_viewport_array>},
    {GL_MAX_VIEWPORTS, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_viewports), flag<ARB_viewport_array, OES_viewport_array>},
    {GL_VIEWPORT_SUBPIXEL_BITS, DESKTOP | Q_ES31 | Q_ES32, LIMIT(viewport_subpixel_bits),
     flag<ARB_viewport_array, OES_viewport_array>},
    {GL_VIEWPORT_BOUNDS_RANGE, DESKTOP | Q_ES31 | Q_ES32,
     limit_pair<&context_constants::viewport_bounds_min, &context_constants::viewport_bounds_max>,
     flag<ARB_viewport_array, OES_viewport_array>},
    {GL_PRIMITIVE_BOUNDING_BOX, DESKTOP | Q_ES31 | Q_ES32, CONTEXT(primitive_bounding_box),
     flag<EXT_primitive_bounding_box>},
    {GL_CONSERVATIVE_RASTERIZATION_INTEL, DESKTOP | Q_ES31 | Q_ES32, FIELD(rasterizer, conservative_intel),
     flag<INTEL_conservative_rasterization>},
    {GL_SUBGROUP_SIZE_KHR, DESKTOP | Q_ES31 | Q_ES32, LIMIT(subgroup_size), flag<KHR_shader_subgroup>},
    {GL_SUBGROUP_SUPPORTED_STAGES_KHR, DESKTOP | Q_ES31 | Q_ES32, LIMIT(subgroup_supported_stages),
     flag<KHR_shader_subgroup>},
    {GL_SUBGROUP_SUPPORTED_FEATURES_KHR, DESKTOP | Q_ES31 | Q_ES32, LIMIT(subgroup_supported_features),
     flag<KHR_shader_subgroup>},
    {GL_SUBGROUP_QUAD_ALL_STAGES_KHR, DESKTOP | Q_ES31 | Q_ES32, LIMIT(subgroup_quad_all_stages),
     flag<KHR_shader_subgroup>},
    {GL_VIEWPORT_SWIZZLE_X_NV, DESKTOP | Q_ES31 | Q_ES32, viewport_swizzle_0<0>, flag<NV_viewport_swizzle>},
    {GL_VIEWPORT_SWIZZLE_Y_NV, DESKTOP | Q_ES31 | Q_ES32, viewport_swizzle_0<1>, flag<NV_viewport_swizzle>},
    {GL_VIEWPORT_SWIZZLE_Z_NV, DESKTOP | Q_ES31 | Q_ES32, viewport_swizzle_0<2>, flag<NV_viewport_swizzle>},
    {GL_VIEWPORT_SWIZZLE_W_NV, DESKTOP | Q_ES31 | Q_ES32, viewport_swizzle_0<3>, flag<NV_viewport_swizzle>},

    {GL_MAX_GEOMETRY_ATOMIC_COUNTER_BUFFERS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_GEOMETRY, &stage_limits::max_atomic_buffers>,
     with_geometry_shaders<ARB_shader_atomic_counters>},
    {GL_MAX_GEOMETRY_ATOMIC_COUNTERS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_GEOMETRY, &stage_limits::max_atomic_counters>,
     with_geometry_shaders<ARB_shader_atomic_counters>},
    {GL_MAX_TESS_CONTROL_ATOMIC_COUNTER_BUFFERS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_TESS_CTRL, &stage_limits::max_atomic_buffers>,
     with_tessellation<ARB_shader_atomic_counters>},
    {GL_MAX_TESS_CONTROL_ATOMIC_COUNTERS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_TESS_CTRL, &stage_limits::max_atomic_counters>,
     with_tessellation<ARB_shader_atomic_counters>},
    {GL_MAX_TESS_CONTROL_IMAGE_UNIFORMS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_TESS_CTRL, &stage_limits::max_image_uniforms>,
     with_tessellation<ARB_shader_image_load_store>},
    {GL_MAX_TESS_CONTROL_SHADER_STORAGE_BLOCKS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_TESS_CTRL, &stage_limits::max_shader_storage_blocks>,
     flag<ARB_shader_storage_buffer_object>},
    {GL_MAX_TESS_CONTROL_UNIFORM_COMPONENTS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_TESS_CTRL, &stage_limits::max_uniform_components>, flag<ARB_tessellation_shader>},
    {GL_MAX_TESS_CONTROL_TEXTURE_IMAGE_UNITS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_TESS_CTRL, &stage_limits::max_texture_image_units>, flag<ARB_tessellation_shader>},
    {GL_MAX_TESS_CONTROL_INPUT_COMPONENTS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_TESS_CTRL, &stage_limits::max_input_components>, flag<ARB_tessellation_shader>},
    {GL_MAX_TESS_CONTROL_UNIFORM_BLOCKS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_TESS_CTRL, &stage_limits::max_uniform_blocks>, flag<ARB_tessellation_shader>},
    {GL_MAX_COMBINED_TESS_CONTROL_UNIFORM_COMPONENTS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_TESS_CTRL, &stage_limits::max_combined_uniform_components>, flag<ARB_tessellation_shader>},
    {GL_MAX_TESS_EVALUATION_ATOMIC_COUNTER_BUFFERS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_TESS_EVAL, &stage_limits::max_atomic_buffers>,
     with_tessellation<ARB_shader_atomic_counters>},
    {GL_MAX_TESS_EVALUATION_ATOMIC_COUNTERS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_TESS_EVAL, &stage_limits::max_atomic_counters>,
     with_tessellation<ARB_shader_atomic_counters>},
    {GL_MAX_TESS_EVALUATION_IMAGE_UNIFORMS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_TESS_EVAL, &stage_limits::max_image_uniforms>,
     with_tessellation<ARB_shader_image_load_store>},
    {GL_MAX_TESS_EVALUATION_SHADER_STORAGE_BLOCKS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_TESS_EVAL, &stage_limits::max_shader_storage_blocks>,
     flag<ARB_shader_storage_buffer_object>},
    {GL_MAX_TESS_EVALUATION_UNIFORM_COMPONENTS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_TESS_EVAL, &stage_limits::max_uniform_components>, flag<ARB_tessellation_shader>},
    {GL_MAX_TESS_EVALUATION_TEXTURE_IMAGE_UNITS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_TESS_EVAL, &stage_limits::max_texture_image_units>, flag<ARB_tessellation_shader>},
    {GL_MAX_TESS_EVALUATION_INPUT_COMPONENTS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_TESS_EVAL, &stage_limits::max_input_components>, flag<ARB_tessellation_shader>},
    {GL_MAX_TESS_EVALUATION_UNIFORM_BLOCKS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_TESS_EVAL, &stage_limits::max_uniform_blocks>, flag<ARB_tessellation_shader>},
    {GL_MAX_COMBINED_TESS_EVALUATION_UNIFORM_COMPONENTS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_TESS_EVAL, &stage_limits::max_combined_uniform_components>, flag<ARB_tessellation_shader>},
    {GL_MAX_TESS_CONTROL_OUTPUT_COMPONENTS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_TESS_CTRL, &stage_limits::max_output_components>, flag<ARB_tessellation_shader>},
    {GL_MAX_TESS_EVALUATION_OUTPUT_COMPONENTS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_TESS_EVAL, &stage_limits::max_output_components>, flag<ARB_tessellation_shader>},
    {GL_MAX_TESS_PATCH_COMPONENTS, DESKTOP | Q_ES31 | Q_ES32, LIMIT(max_tess_patch_components),
     flag<ARB_tessellation_shader>},
    {GL_MAX_TESS_CONTROL_TOTAL_OUTPUT_COMPONENTS, DESKTOP | Q_ES31 | Q_ES32,
     LIMIT(max_tess_control_total_output_components), flag<ARB_tessellation_shader>},
    {GL_PRIMITIVE_RESTART_FOR_PATCHES_SUPPORTED, DESKTOP | Q_ES31 | Q_ES32, LIMIT(primitive_restart_for_patches),
     flag<ARB_tessellation_shader>},
    {GL_MAX_GEOMETRY_IMAGE_UNIFORMS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_GEOMETRY, &stage_limits::max_image_uniforms>, image_gs},
    {GL_MAX_GEOMETRY_SHADER_STORAGE_BLOCKS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_GEOMETRY, &stage_limits::max_shader_storage_blocks>,
     with_geometry_shaders<ARB_shader_storage_buffer_object>},
    {GL_MAX_COMBINED_GEOMETRY_UNIFORM_COMPONENTS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_GEOMETRY, &stage_limits::max_combined_uniform_components>,
     with_geometry_shaders<ARB_uniform_buffer_object>},
    {GL_MAX_COMPUTE_ATOMIC_COUNTER_BUFFERS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_COMPUTE, &stage_limits::max_atomic_buffers>, es_or_exposed<31, ARB_compute_shader>},
    {GL_MAX_COMPUTE_ATOMIC_COUNTERS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_COMPUTE, &stage_limits::max_atomic_counters>, es_or_exposed<31, ARB_compute_shader>},
    {GL_MAX_COMPUTE_IMAGE_UNIFORMS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_COMPUTE, &stage_limits::max_image_uniforms>, es_or_exposed<31, ARB_compute_shader>},
    {GL_MAX_COMBINED_COMPUTE_UNIFORM_COMPONENTS, DESKTOP | Q_ES31 | Q_ES32,
     stage_limit<VORL_SHADER_COMPUTE, &stage_limits::max_combined_uniform_components>,
     es_or_exposed<31, ARB_compute_shader>},
    {GL_SAMPLE_LOCATION_SUBPIXEL_BITS_ARB, DESKTOP | Q_ES31 | Q_ES32,
     sample_location_caps<&programmable_sample_caps::subpixel_bits>, flag<ARB_sample_locations>},
    {GL_SAMPLE_LOCATION_PIXEL_GRID_WIDTH_ARB, DESKTOP | Q_ES31 | Q_ES32,
     sample_location_caps<&programmable_sample_caps::grid_width>, flag<ARB_sample_locations>},
    {GL_SAMPLE_LOCATION_PIXEL_GRID_HEIGHT_ARB, DESKTOP | Q_ES31 | Q_ES32,
     sample_location_caps<&programmable_sample_caps::grid_height>, flag<ARB_sample_locations>},
    {GL_PROGRAMMABLE_SAMPLE_LOCATION_TABLE_SIZE_ARB, DESKTOP | Q_ES31 | Q_ES32,
     constant<MAX_SAMPLE_LOCATION_TABLE_SIZE>, flag<ARB_sample_locations>},

    // The desktop profiles and OpenGL ES 3.2.
    {GL_CONTEXT_FLAGS, DESKTOP | Q_ES32, LIMIT(context_flags), version_or<30>},
    {GL_MULTISAMPLE_LINE_WIDTH_GRANULARITY, DESKTOP | Q_ES32, LIMIT(line_width_granularity),
     es_or<32, ARB_ES3_2_compatibility>},
    {GL_MULTISAMPLE_LINE_WIDTH_RANGE, DESKTOP | Q_ES32,
     limit_pair<&context_constants::min_line_width_smooth, &context_constants::max_line_width_smooth>,
     es_or<32, ARB_ES3_2_compatibility>},

    // The desktop profiles alone.
    {GL_ATTRIB_STACK_DEPTH, Q_COMPAT, stored<&gl_context::server_attrib_stack, &attrib_stack<saved_attribs>::depth>},
    {GL_CLIENT_ATTRIB_STACK_DEPTH, Q_COMPAT,
     stored<&gl_context::client_attrib_stack, &attrib_stack<saved_client_attribs>::depth>},
    {GL_FEEDBACK_BUFFER_SIZE, Q_COMPAT,
     stored<&gl_context::feedback, &feedback_state::buffer, &report_buffer<GLfloat>::size>},
    {GL_FEEDBACK_BUFFER_TYPE, Q_COMPAT, FIELD(feedback, type)},
    {GL_SELECTION_BUFFER_SIZE, Q_COMPAT,
     stored<&gl_context::select, &select_state::buffer, &report_buffer<GLuint>::size>},
    {GL_NAME_STACK_DEPTH, Q_COMPAT, FIELD(select, name_stack_depth)},
    {GL_RENDER_MODE, Q_COMPAT, CONTEXT(render_mode)},
    {GL_INDEX_CLEAR_VALUE, Q_COMPAT, FIELD(color, clear_index)},
    {GL_INDEX_WRITEMASK, Q_COMPAT, FIELD(color, index_mask)},
    {GL_INDEX_OFFSET, Q_COMPAT, FIELD(pixel, index_offset)},
    {GL_INDEX_SHIFT, Q_COMPAT, FIELD(pixel, index_shift)},
    {GL_LINE_STIPPLE_REPEAT, Q_COMPAT, FIELD(line, stipple_factor)},
    {GL_LINE_STIPPLE_PATTERN, Q_COMPAT, line_stipple_pattern},
    {GL_LIST_BASE, Q_COMPAT, FIELD(list, base)},
    {GL_LIST_INDEX, Q_COMPAT, list_index},
    {GL_LIST_MODE, Q_COMPAT, list_mode},
    {GL_MAP1_GRID_SEGMENTS, Q_COMPAT, stored<&gl_context::eval, &eval_state::grid1_u, &eval_grid_axis::segments>},
    {GL_MAP2_GRID_SEGMENTS, Q_COMPAT, map2_grid_segments},
    {GL_MAP1_GRID_DOMAIN, Q_COMPAT, map1_grid_domain},
    {GL_MAP2_GRID_DOMAIN, Q_COMPAT, map2_grid_domain},
    {GL_ARRAY_ELEMENT_LOCK_FIRST_EXT, DESKTOP, FIELD(array, lock_first)},
    {GL_ARRAY_ELEMENT_LOCK_COUNT_EXT, DESKTOP, FIELD(array, lock_count)},
    {GL_UNPACK_COMPRESSED_BLOCK_WIDTH, DESKTOP, FIELD(unpack, compressed_block_width)},
    {GL_UNPACK_COMPRESSED_BLOCK_HEIGHT, DESKTOP, FIELD(unpack, compressed_block_height)},
    {GL_UNPACK_COMPRESSED_BLOCK_DEPTH, DESKTOP, FIELD(unpack, compressed_block_depth)},
    {GL_UNPACK_COMPRESSED_BLOCK_SIZE, DESKTOP, FIELD(unpack, compressed_block_size)},
    {GL_PACK_COMPRESSED_BLOCK_WIDTH, DESKTOP, FIELD(pack, compressed_block_width)},
    {GL_PACK_COMPRESSED_BLOCK_HEIGHT, DESKTOP, FIELD(pack, compressed_block_height)},
    {GL_PACK_COMPRESSED_BLOCK_DEPTH, DESKTOP, FIELD(pack, compressed_block_depth)},
    {GL_PACK_COMPRESSED_BLOCK_SIZE, DESKTOP, FIELD(pack, compressed_block_size)},
    {GL_MIN_MAP_BUFFER_ALIGNMENT, DESKTOP, LIMIT(min_map_buffer_alignment)},
    {GL_COLOR_MATERIAL_FACE, Q_COMPAT, FIELD(light, color_material_face)},
    {GL_COLOR_MATERIAL_PARAMETER, Q_COMPAT, FIELD(light, color_material_mode)},
    {GL_LIGHT_MODEL_COLOR_CONTROL, Q_COMPAT,
     stored<&gl_context::light, &lighting_state::model, &light_model::color_control>},
    {GL_LIGHT_MODEL_LOCAL_VIEWER, Q_COMPAT,
     stored<&gl_context::light, &lighting_state::model, &light_model::local_viewer>},
    {GL_POLYGON_SMOOTH_HINT, DESKTOP, FIELD(hint, polygon_smooth)},
    {GL_TEXTURE_COMPRESSION_HINT, DESKTOP, FIELD(hint, texture_compression)},
    {GL_FOG_COORD_SRC, Q_COMPAT, FIELD(fog, coordinate_source)},
    {GL_POINT_SPRITE_COORD_ORIGIN, DESKTOP, FIELD(point, sprite_origin)},
    {GL_POLYGON_MODE, DESKTOP, polygon_mode},
    {GL_AUTO_NORMAL, Q_COMPAT, FIELD(eval, auto_normal)},
    {GL_MAP1_COLOR_4, Q_COMPAT, map1_enabled},
    {GL_MAP1_INDEX, Q_COMPAT, map1_enabled},
    {GL_MAP1_NORMAL, Q_COMPAT, map1_enabled},
    {GL_MAP1_TEXTURE_COORD_1, Q_COMPAT, map1_enabled},
    {GL_MAP1_TEXTURE_COORD_2, Q_COMPAT, map1_enabled},
    {GL_MAP1_TEXTURE_COORD_3, Q_COMPAT, map1_enabled},
    {GL_MAP1_TEXTURE_COORD_4, Q_COMPAT, map1_enabled},
    {GL_MAP1_VERTEX_3, Q_COMPAT, map1_enabled},
    {GL_MAP1_VERTEX_4, Q_COMPAT, map1_enabled},
    {GL_MAP2_COLOR_4, Q_COMPAT, map2_enabled},
    {GL_MAP2_INDEX, Q_COMPAT, map2_enabled},
    {GL_MAP2_NORMAL, Q_COMPAT, map2_enabled},
    {GL_MAP2_TEXTURE_COORD_1, Q_COMPAT, map2_enabled},
    {GL_MAP2_TEXTURE_COORD_2, Q_COMPAT, map2_enabled},
    {GL_MAP2_TEXTURE_COORD_3, Q_COMPAT, map2_enabled},
    {GL_MAP2_TEXTURE_COORD_4, Q_COMPAT, map2_enabled},
    {GL_MAP2_VERTEX_3, Q_COMPAT, map2_enabled},
    {GL_MAP2_VERTEX_4, Q_COMPAT, map2_enabled},
    {GL_CURRENT_RASTER_POSITION_VALID, Q_COMPAT,
     stored<&gl_context::current, &current_state::raster, &raster_position::valid>},
    {GL_CURRENT_RASTER_POSITION, Q_COMPAT,
     stored<&gl_context::current, &current_state::raster, &raster_position::position>},
    {GL_CURRENT_RASTER_DISTANCE, Q_COMPAT,
     stored<&gl_context::current, &current_state::raster, &raster_position::distance>},
    {GL_CURRENT_RASTER_COLOR, Q_COMPAT, raster_normalized<&raster_position::color>},
    {GL_CURRENT_RASTER_SECONDARY_COLOR, Q_COMPAT, raster_normalized<&raster_position::secondary_color>},
    {GL_CURRENT_RASTER_TEXTURE_COORDS, Q_COMPAT, raster_texcoords},
    {GL_CURRENT_RASTER_INDEX, Q_COMPAT, constant<1>},
    {GL_MAP_COLOR, Q_COMPAT, FIELD(pixel, map_color)},
    {GL_MAP_STENCIL, Q_COMPAT, FIELD(pixel, map_stencil)},
    {GL_PACK_LSB_FIRST, DESKTOP, FIELD(pack, lsb_first)},
    {GL_PACK_SWAP_BYTES, DESKTOP, FIELD(pack, swap_bytes)},
    {GL_PACK_INVERT_VORL, DESKTOP, FIELD(pack, invert)},
    {GL_UNPACK_LSB_FIRST, DESKTOP, FIELD(unpack, lsb_first)},
    {GL_UNPACK_SWAP_BYTES, DESKTOP, FIELD(unpack, swap_bytes)},
    {GL_POLYGON_OFFSET_POINT, DESKTOP, FIELD(polygon, offset_point)},
    {GL_POLYGON_OFFSET_LINE, DESKTOP, FIELD(polygon, offset_line)},
    {GL_POLYGON_SMOOTH, DESKTOP, FIELD(polygon, smooth)},
    {GL_POLYGON_STIPPLE, Q_COMPAT, FIELD(polygon, stipple_enabled)},
    {GL_LINE_STIPPLE, Q_COMPAT, FIELD(line, stipple_enabled)},
    {GL_INDEX_LOGIC_OP, Q_COMPAT, FIELD(color, index_logic_op_enabled)},
    {GL_COLOR_SUM, Q_COMPAT, FIELD(fog, color_sum_enabled)},
    {GL_RASTER_POSITION_UNCLIPPED_IBM, DESKTOP, FIELD(transform, raster_position_unclipped)},
    {GL_RED_SCALE, Q_COMPAT, pixel_component<&pixel_state::scale, 0>},
    {GL_GREEN_SCALE, Q_COMPAT, pixel_component<&pixel_state::scale, 1>},
    {GL_BLUE_SCALE, Q_COMPAT, pixel_component<&pixel_state::scale, 2>},
    {GL_ALPHA_SCALE, Q_COMPAT, pixel_component<&pixel_state::scale, 3>},
    {GL_RED_BIAS, Q_COMPAT, pixel_component<&pixel_state::bias, 0>},
    {GL_GREEN_BIAS, Q_COMPAT, pixel_component<&pixel_state::bias, 1>},
    {GL_BLUE_BIAS, Q_COMPAT, pixel_component<&pixel_state::bias, 2>},
    {GL_ALPHA_BIAS, Q_COMPAT, pixel_component<&pixel_state::bias, 3>},
    {GL_DEPTH_SCALE, Q_COMPAT, FIELD(pixel, depth_scale)},
    {GL_DEPTH_BIAS, Q_COMPAT, FIELD(pixel, depth_bias)},
    {GL_ZOOM_X, Q_COMPAT, FIELD(pixel, zoom_x)},
    {GL_ZOOM_Y, Q_COMPAT, FIELD(pixel, zoom_y)},
    {GL_FOG_INDEX, Q_COMPAT, FIELD(fog, index)},
    {GL_SMOOTH_LINE_WIDTH_GRANULARITY, DESKTOP, LIMIT(line_width_granularity)},
    {GL_SMOOTH_POINT_SIZE_GRANULARITY, DESKTOP, LIMIT(point_size_granularity)},
    {GL_MAX_SHININESS_NV, DESKTOP, LIMIT(max_shininess)},
    {GL_MAX_SPOT_EXPONENT_NV, DESKTOP, LIMIT(max_spot_exponent)},
    {GL_ACCUM_CLEAR_VALUE, Q_COMPAT, normalized<&gl_context::accum, &accum_state::clear_color>},
    {GL_TRANSPOSE_MODELVIEW_MATRIX, Q_COMPAT, stack_top<&matrix_state::modelview, true>},
    {GL_TRANSPOSE_PROJECTION_MATRIX, Q_COMPAT, stack_top<&matrix_state::projection, true>},
    {GL_TRANSPOSE_TEXTURE_MATRIX, Q_COMPAT, texture_stack_top<true>},
    {GL_AUX_BUFFERS, Q_COMPAT, constant<0>},
    {GL_INDEX_BITS, Q_COMPAT, constant<0>},
    {GL_INDEX_MODE, Q_COMPAT, constant<0>},
    {GL_RGBA_MODE, Q_COMPAT, constant<1>},
    {GL_MAX_ATTRIB_STACK_DEPTH, Q_COMPAT, constant<MAX_ATTRIB_STACK_DEPTH>},
    {GL_MAX_CLIENT_ATTRIB_STACK_DEPTH, Q_COMPAT, constant<MAX_ATTRIB_STACK_DEPTH>},
    {GL_MAX_EVAL_ORDER, Q_COMPAT, constant<MAX_EVAL_ORDER>},
    {GL_MAX_LIST_NESTING, Q_COMPAT, constant<MAX_LIST_NESTING>},
    {GL_MAX_NAME_STACK_DEPTH, Q_COMPAT, constant<MAX_NAME_STACK_DEPTH>},
    {GL_MAX_PIXEL_MAP_TABLE, Q_COMPAT, constant<MAX_PIXEL_MAP_TABLE>},
    {GL_VERTEX_ARRAY_COUNT_EXT, DESKTOP, constant<0>},
    {GL_NORMAL_ARRAY_COUNT_EXT, DESKTOP, constant<0>},
    {GL_COLOR_ARRAY_COUNT_EXT, DESKTOP, constant<0>},
    {GL_INDEX_ARRAY_COUNT_EXT, DESKTOP, constant<0>},
    {GL_TEXTURE_COORD_ARRAY_COUNT_EXT, DESKTOP, constant<0>},
    {GL_EDGE_FLAG_ARRAY_COUNT_EXT, DESKTOP, constant<0>},
    {GL_MAX_SUBROUTINES, DESKTOP, constant<MAX_SUBROUTINES>},
    {GL_MAX_SUBROUTINE_UNIFORM_LOCATIONS, DESKTOP, constant<MAX_SUBROUTINE_UNIFORM_LOCATIONS>},
    {GL_ACCUM_RED_BITS, Q_COMPAT, VISUAL(accum_red_bits)},
    {GL_ACCUM_GREEN_BITS, Q_COMPAT, VISUAL(accum_green_bits)},
    {GL_ACCUM_BLUE_BITS, Q_COMPAT, VISUAL(accum_blue_bits)},
    {GL_ACCUM_ALPHA_BITS, Q_COMPAT, VISUAL(accum_alpha_bits)},
    {GL_DOUBLEBUFFER, DESKTOP, VISUAL(double_buffered)},
    {GL_STEREO, DESKTOP, VISUAL(stereo)},
    {GL_DRAW_BUFFER, DESKTOP, draw_buffer<0>},
    {GL_INDEX_ARRAY_TYPE, Q_COMPAT, array_type<VERT_ATTRIB_COLOR_INDEX>},
    {GL_SECONDARY_COLOR_ARRAY_TYPE, Q_COMPAT, array_type<VERT_ATTRIB_COLOR1>},
    {GL_FOG_COORD_ARRAY_TYPE, Q_COMPAT, array_type<VERT_ATTRIB_FOG>},
    {GL_INDEX_ARRAY_STRIDE, Q_COMPAT, array_stride<VERT_ATTRIB_COLOR_INDEX>},
    {GL_EDGE_FLAG_ARRAY_STRIDE, Q_COMPAT, array_stride<VERT_ATTRIB_EDGEFLAG>},
    {GL_SECONDARY_COLOR_ARRAY_STRIDE, Q_COMPAT, array_stride<VERT_ATTRIB_COLOR1>},
    {GL_FOG_COORD_ARRAY_STRIDE, Q_COMPAT, array_stride<VERT_ATTRIB_FOG>},
    {GL_SECONDARY_COLOR_ARRAY_SIZE, Q_COMPAT, array_size<VERT_ATTRIB_COLOR1>},
    {GL_INDEX_ARRAY_BUFFER_BINDING, Q_COMPAT, array_buffer_binding<VERT_ATTRIB_COLOR_INDEX>},
    {GL_EDGE_FLAG_ARRAY_BUFFER_BINDING, Q_COMPAT, array_buffer_binding<VERT_ATTRIB_EDGEFLAG>},
    {GL_SECONDARY_COLOR_ARRAY_BUFFER_BINDING, Q_COMPAT, array_buffer_binding<VERT_ATTRIB_COLOR1>},
    {GL_FOG_COORDINATE_ARRAY_BUFFER_BINDING, Q_COMPAT, array_buffer_binding<VERT_ATTRIB_FOG>},
    {GL_INDEX_ARRAY, Q_COMPAT, array_enabled<VERT_ATTRIB_COLOR_INDEX>},
    {GL_EDGE_FLAG_ARRAY, Q_COMPAT, array_enabled<VERT_ATTRIB_EDGEFLAG>},
    {GL_SECONDARY_COLOR_ARRAY, Q_COMPAT, array_enabled<VERT_ATTRIB_COLOR1>},
    {GL_FOG_COORD_ARRAY, Q_COMPAT, array_enabled<VERT_ATTRIB_FOG>},
    {GL_TEXTURE_GEN_S, Q_COMPAT, texgen_enabled<0>},
    {GL_TEXTURE_GEN_T, Q_COMPAT, texgen_enabled<1>},
    {GL_TEXTURE_GEN_R, Q_COMPAT, texgen_enabled<2>},
    {GL_TEXTURE_GEN_Q, Q_COMPAT, texgen_enabled<3>},
    {GL_TEXTURE_BINDING_1D, DESKTOP, texture_binding<TEXTURE_1D_INDEX>},
    {GL_TEXTURE_1D, Q_COMPAT, texture_target_enabled<TEXTURE_1D_INDEX>},
    {GL_TEXTURE_3D, Q_COMPAT, texture_target_enabled<TEXTURE_3D_INDEX>},
    {GL_ACTIVE_STENCIL_FACE_EXT, DESKTOP, active_stencil_face_enum},
    {GL_RGBA_FLOAT_MODE_ARB, DESKTOP, VISUAL(float_mode),
     [](const gl_context& ctx) { return ctx.is_core() || ctx.extensions[ARB_color_buffer_float]; }, NEW_BUFFERS},
    {GL_QUADS_FOLLOW_PROVOKING_VERTEX_CONVENTION, DESKTOP, LIMIT(quads_follow_provoking_vertex_convention),
     provoking_vertex_32},
    {GL_PRIMITIVE_RESTART_INDEX, DESKTOP, FIELD(array, restart_index), version_or<31>},
    {GL_PRIMITIVE_RESTART, DESKTOP, FIELD(array, primitive_restart), version_or<31>},
    {GL_CONTEXT_PROFILE_MASK, DESKTOP, LIMIT(profile_mask), version_or<32>},
    {GL_DEPTH_CLAMP_NEAR_AMD, DESKTOP, FIELD(transform, depth_clamp_near), flag<AMD_depth_clamp_separate>},
    {GL_DEPTH_CLAMP_FAR_AMD, DESKTOP, FIELD(transform, depth_clamp_far), flag<AMD_depth_clamp_separate>},
    {GL_MAX_COMPUTE_VARIABLE_GROUP_INVOCATIONS_ARB, DESKTOP, LIMIT(max_compute_variable_group_invocations),
     flag<ARB_compute_variable_group_size>},
    {GL_DEPTH_CLAMP, DESKTOP, depth_clamp, flag<ARB_depth_clamp>},
    {GL_FRAGMENT_PROGRAM_ARB, DESKTOP, FIELD(program, fragment_enabled), flag<ARB_fragment_program>},
    {GL_FRAMEBUFFER_SRGB_CAPABLE_EXT, DESKTOP, VISUAL(srgb_capable), flag<ARB_framebuffer_sRGB>, NEW_BUFFERS},
    {GL_PARAMETER_BUFFER_BINDING, DESKTOP, buffer_binding_name<&buffer_state::parameter>,
     flag<ARB_indirect_parameters>},
    {GL_PROVOKING_VERTEX, DESKTOP, FIELD(light, provoking_vertex), flag<ARB_provoking_vertex>},
    {GL_QUERY_BUFFER_BINDING, DESKTOP, buffer_binding_name<&buffer_state::query>, flag<ARB_query_buffer_object>},
    {GL_TEXTURE_CUBE_MAP_SEAMLESS, DESKTOP, FIELD(texture, seamless_cube_map), flag<ARB_seamless_cube_map>},
    {GL_MAX_IMAGE_SAMPLES, DESKTOP, LIMIT(max_image_samples), exposed<ARB_shader_image_load_store>},
    {GL_SPARSE_BUFFER_PAGE_SIZE_ARB, DESKTOP, LIMIT(sparse_buffer_page_size), flag<ARB_sparse_buffer>},
    {GL_MAX_SPARSE_TEXTURE_SIZE_ARB, DESKTOP, LIMIT(max_sparse_texture_size), flag<ARB_sparse_texture>},
    {GL_MAX_SPARSE_3D_TEXTURE_SIZE_ARB, DESKTOP, LIMIT(max_sparse_3d_texture_size), flag<ARB_sparse_texture>},
    {GL_MAX_SPARSE_ARRAY_TEXTURE_LAYERS_ARB, DESKTOP, LIMIT(max_sparse_array_texture_layers), flag<ARB_sparse_texture>},
    {GL_SPARSE_TEXTURE_FULL_ARRAY_CUBE_MIPMAPS_ARB, DESKTOP, LIMIT(sparse_texture_full_array_cube_mipmaps),
     flag<ARB_sparse_texture>},
    {GL_MAX_PROGRAM_TEXTURE_GATHER_COMPONENTS_ARB, DESKTOP, LIMIT(max_program_texture_gather_components),
     flag<ARB_texture_gather>},
    {GL_MAX_RECTANGLE_TEXTURE_SIZE, DESKTOP, LIMIT(max_rectangle_texture_size), flag<NV_texture_rectangle>},
    {GL_TEXTURE_BINDING_RECTANGLE, DESKTOP, texture_binding<TEXTURE_RECT_INDEX>, flag<NV_texture_rectangle>},
    {GL_TEXTURE_RECTANGLE, Q_COMPAT, texture_target_enabled<TEXTURE_RECT_INDEX>, flag<NV_texture_rectangle>},
    {GL_MAX_TRANSFORM_FEEDBACK_BUFFERS, DESKTOP, LIMIT(max_transform_feedback_buffers), flag<ARB_transform_feedback3>},
    {GL_MAX_VERTEX_STREAMS, DESKTOP, LIMIT(max_vertex_streams), exposed<ARB_transform_feedback3, ARB_gpu_shader5>},
    {GL_VERTEX_PROGRAM_ARB, DESKTOP, FIELD(program, vertex_enabled), flag<ARB_vertex_program>},
    {GL_PROGRAM_POINT_SIZE, DESKTOP, FIELD(program, point_size_enabled), flag<ARB_vertex_program>},
    {GL_VERTEX_PROGRAM_TWO_SIDE, Q_COMPAT, FIELD(program, two_side_enabled), flag<ARB_vertex_program>},
    {GL_MAX_PROGRAM_MATRIX_STACK_DEPTH_ARB, DESKTOP, LIMIT(max_program_matrix_stack_depth),
     flag<ARB_vertex_program, ARB_fragment_program>},
    {GL_MAX_PROGRAM_MATRICES_ARB, DESKTOP, LIMIT(max_program_matrices), flag<ARB_vertex_program, ARB_fragment_program>},
    {GL_CURRENT_MATRIX_STACK_DEPTH_ARB, DESKTOP, current_stack_depth, flag<ARB_vertex_program, ARB_fragment_program>},
    {GL_CURRENT_MATRIX_ARB, DESKTOP, current_stack_top<false>, flag<ARB_vertex_program, ARB_fragment_program>},
    {GL_TRANSPOSE_CURRENT_MATRIX_ARB, DESKTOP, current_stack_top<true>, flag<ARB_vertex_program, ARB_fragment_program>},
    {GL_FRAGMENT_SHADER_ATI, DESKTOP, FIELD(program, ati_enabled), flag<ATI_fragment_shader>},
    {GL_NUM_FRAGMENT_REGISTERS_ATI, DESKTOP, constant<6>, flag<ATI_fragment_shader>},
    {GL_NUM_FRAGMENT_CONSTANTS_ATI, DESKTOP, constant<8>, flag<ATI_fragment_shader>},
    {GL_NUM_PASSES_ATI, DESKTOP, constant<2>, flag<ATI_fragment_shader>},
    {GL_NUM_INSTRUCTIONS_PER_PASS_ATI, DESKTOP, constant<8>, flag<ATI_fragment_shader>},
    {GL_NUM_INSTRUCTIONS_TOTAL_ATI, DESKTOP, constant<16>, flag<ATI_fragment_shader>},
    {GL_COLOR_ALPHA_PAIRING_ATI, DESKTOP, constant<1>, flag<ATI_fragment_shader>},
    {GL_NUM_LOOPBACK_COMPONENTS_ATI, DESKTOP, constant<3>, flag<ATI_fragment_shader>},
    {GL_NUM_INPUT_INTERPOLATOR_COMPONENTS_ATI, DESKTOP, constant<3>, flag<ATI_fragment_shader>},
    {GL_STENCIL_TEST_TWO_SIDE_EXT, DESKTOP, FIELD(stencil, test_two_side), flag<EXT_stencil_two_side>},
    {GL_DEPTH_BOUNDS_TEST_EXT, DESKTOP, FIELD(depth, bounds_test), flag<EXT_depth_bounds_test>},
    {GL_DEPTH_BOUNDS_EXT, DESKTOP, depth_bounds, flag<EXT_depth_bounds_test>},
    {GL_TEXTURE_BINDING_1D_ARRAY, DESKTOP, texture_binding<TEXTURE_1D_ARRAY_INDEX>, flag<EXT_texture_array>},
    {GL_RGBA_INTEGER_MODE_EXT, DESKTOP, rgba_integer_mode, flag<EXT_texture_integer>, NEW_BUFFERS},
    {GL_FOG_DISTANCE_MODE_NV, DESKTOP, FIELD(fog, distance_mode), flag<NV_fog_distance>},
    {GL_PRIMITIVE_RESTART_INDEX_NV, DESKTOP, FIELD(array, restart_index), flag<NV_primitive_restart>},
    {GL_PRIMITIVE_RESTART_NV, DESKTOP, FIELD(array, primitive_restart), flag<NV_primitive_restart>},
    {GL_CURRENT_INDEX, Q_COMPAT, current_attrib<VERT_ATTRIB_COLOR_INDEX, 1, false>, nullptr, FLUSH_CURRENT},
    {GL_CURRENT_FOG_COORD, Q_COMPAT, current_attrib<VERT_ATTRIB_FOG, 1, false>, nullptr, FLUSH_CURRENT},
    {GL_CURRENT_SECONDARY_COLOR, Q_COMPAT, current_attrib<VERT_ATTRIB_COLOR1, 4, true>, nullptr, FLUSH_CURRENT},
    {GL_EDGE_FLAG, Q_COMPAT, edge_flag, nullptr, FLUSH_CURRENT},
    {GL_NUM_SHADING_LANGUAGE_VERSIONS, DESKTOP | Q_ES31 | Q_ES32, shading_language_version_count, desktop_4_3},
    {GL_PIXEL_MAP_I_TO_I_SIZE, Q_COMPAT, pixel_map_size<&pixel_map_state::index_to_index>},
    {GL_PIXEL_MAP_S_TO_S_SIZE, Q_COMPAT, pixel_map_size<&pixel_map_state::stencil_to_stencil>},
    {GL_PIXEL_MAP_I_TO_R_SIZE, Q_COMPAT, pixel_map_size_of<&pixel_map_state::index_to_color, 0>},
    {GL_PIXEL_MAP_I_TO_G_SIZE, Q_COMPAT, pixel_map_size_of<&pixel_map_state::index_to_color, 1>},
    {GL_PIXEL_MAP_I_TO_B_SIZE, Q_COMPAT, pixel_map_size_of<&pixel_map_state::index_to_color, 2>},
    {GL_PIXEL_MAP_I_TO_A_SIZE, Q_COMPAT, pixel_map_size_of<&pixel_map_state::index_to_color, 3>},
    {GL_PIXEL_MAP_R_TO_R_SIZE, Q_COMPAT, pixel_map_size_of<&pixel_map_state::color_to_color, 0>},
    {GL_PIXEL_MAP_G_TO_G_SIZE, Q_COMPAT, pixel_map_size_of<&pixel_map_state::color_to_color, 1>},
    {GL_PIXEL_MAP_B_TO_B_SIZE, Q_COMPAT, pixel_map_size_of<&pixel_map_state::color_to_color, 2>},
    {GL_PIXEL_MAP_A_TO_A_SIZE, Q_COMPAT, pixel_map_size_of<&pixel_map_state::color_to_color, 3>},
    {GL_VBO_FREE_MEMORY_ATI, DESKTOP, free_memory, flag<ATI_meminfo>},
    {GL_TEXTURE_FREE_MEMORY_ATI, DESKTOP, free_memory, flag<ATI_meminfo>},
    {GL_RENDERBUFFER_FREE_MEMORY_ATI, DESKTOP, free_memory, flag<ATI_meminfo>},
    {GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX, DESKTOP, memory_field<&pipe_memory_info::total_device_memory>,
     flag<NVX_gpu_memory_info>},
    {GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX, DESKTOP, total_available_memory, flag<NVX_gpu_memory_info>},
    {GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX, DESKTOP, memory_field<&pipe_memory_info::avail_device_memory>,
     flag<NVX_gpu_memory_info>},
    {GL_GPU_MEMORY_INFO_EVICTION_COUNT_NVX, DESKTOP, memory_field<&pipe_memory_info::nr_device_memory_evictions>,
     flag<NVX_gpu_memory_info>},
    {GL_GPU_MEMORY_INFO_EVICTED_MEMORY_NVX, DESKTOP, memory_field<&pipe_memory_info::device_memory_evicted>,
     flag<NVX_gpu_memory_info>},
    {GL_RGBA_SIGNED_COMPONENTS_EXT, DESKTOP, signed_components, flag<EXT_packed_float>, NEW_BUFFERS},
    {GL_PROGRAM_ERROR_POSITION_ARB, DESKTOP, FIELD(program, error_position),
     flag<ARB_vertex_program, ARB_fragment_program>},
    {GL_NUM_SPIR_V_EXTENSIONS, DESKTOP | ES3, spirv_extension_count, flag<ARB_spirv_extensions>},
    {GL_PERFQUERY_QUERY_NAME_LENGTH_MAX_INTEL, DESKTOP | ES, constant<256>, flag<INTEL_performance_query>},
    {GL_PERFQUERY_COUNTER_NAME_LENGTH_MAX_INTEL, DESKTOP | ES, constant<256>, flag<INTEL_performance_query>},
    {GL_PERFQUERY_COUNTER_DESC_LENGTH_MAX_INTEL, DESKTOP | ES, constant<1024>, flag<INTEL_performance_query>},
    {GL_PERFQUERY_GPA_EXTENDED_COUNTERS_INTEL, DESKTOP | ES, constant<0>, flag<INTEL_performance_query>},
    {GL_POINT_SIZE_ARRAY_TYPE_OES, Q_ES1, array_type<VERT_ATTRIB_POINT_SIZE>},
    {GL_POINT_SIZE_ARRAY_STRIDE_OES, Q_ES1, array_stride<VERT_ATTRIB_POINT_SIZE>},
    {GL_POINT_SIZE_ARRAY_BUFFER_BINDING_OES, Q_ES1, array_buffer_binding<VERT_ATTRIB_POINT_SIZE>},
    {GL_POINT_SIZE_ARRAY_OES, Q_ES1, array_enabled<VERT_ATTRIB_POINT_SIZE>},
};

#undef CONTEXT
#undef FIELD
#undef LIMIT
#undef FRAMEBUFFER
#undef VISUAL
#undef NORMALIZED

// Open addressing: a name's probe sequence is pname * 89 + n * 281, modulo the size. 281 is odd, so every slot is
// visited; the fullest table keeps well below the size, so that a probe usually ends at its first slot.
inline constexpr unsigned QUERY_HASH_SLOTS = 1024, QUERY_HASH_MULTIPLIER = 89, QUERY_HASH_STEP = 281;
using query_hash_table = std::array<uint16_t, QUERY_HASH_SLOTS>;  // row number + 1; 0 is empty

// Runs in the compiler only, so the program pays nothing for it at startup. Each API gets a table
// of its own, and a row that names several APIs is entered into several tables under the same row
// number. find_row must follow the same probe sequence, or it would miss names.
consteval std::array<query_hash_table, QUERY_API_TABLES> build_hash_tables() {
  // The braces zero all slots, and zero marks an empty one.
  std::array<query_hash_table, QUERY_API_TABLES> tables{};
  for (unsigned api = 0; api < QUERY_API_TABLES; ++api)
    for (unsigned row = 0; row < std::size(rows); ++row) {
      // The number of the table is the position of the API's bit, the same relation that find_row
      // relies on.
      if (!(rows[row].apis & (1u << api))) continue;
      // Unsigned arithmetic, so an overflow simply wraps. That does no harm, because the number of
      // slots is a power of two and divides the range of the type evenly.
      uint32_t h = rows[row].pname * QUERY_HASH_MULTIPLIER;
      // Goes on while the slot is occupied. GL_BLEND, for example, is 3042: times 89 that is
      // 270738, which falls on slot 402; if that is taken, slots 683, 964 and 221 are next.
      while (const uint16_t taken = tables[api][h % QUERY_HASH_SLOTS]) {
        // A name may stand in a table once.
        if (rows[taken - 1].pname == rows[row].pname) throw "a query name has two rows in one API";
        h += QUERY_HASH_STEP;
      }
      // Row numbers are stored with 1 added, which keeps row 0 distinct from an empty slot. With
      // fewer than 768 rows the number fits in 16 bits.
      tables[api][h % QUERY_HASH_SLOTS] = uint16_t(row + 1);
    }
  return tables;
}
// Constant data with tables of 16-bit numbers, much smaller than pointers would be. All contexts
// share it, and since it is not written, no locking is needed.
constexpr std::array<query_hash_table, QUERY_API_TABLES> hash_tables = build_hash_tables();
// No table can hold more names than there are rows, so at least a quarter of the slots stays empty
// in each. That ends the search of find_row for a name that is not there, and it leaves
// build_hash_tables a free slot to find. When the table of rows outgrows this, QUERY_HASH_SLOTS
// has to be raised.
static_assert(std::size(rows) < QUERY_HASH_SLOTS * 3 / 4);

// Finds the row of a name in the table of the context's API, or null. Finding one does not yet
// mean that the context has the query; the row's condition is left to row_in_context.
const query_row* find_row(const gl_context& ctx, GLenum pname) {
  // The single bit from api_table_of becomes an index: Q_COMPAT is bit 0 and table 0, Q_ES32 is
  // bit 6 and table 6.
  const query_hash_table& table = hash_tables[std::countr_zero(unsigned(api_table_of(ctx)))];
  // There is no end condition because there is always an empty slot to reach, as the assertion
  // above makes sure. Start and step have to be those of build_hash_tables.
  for (uint32_t h = pname * QUERY_HASH_MULTIPLIER;; h += QUERY_HASH_STEP) {
    const uint16_t row = table[h % QUERY_HASH_SLOTS];
    // An empty slot proves that the name is absent: had it been entered, it would have taken this
    // slot or an earlier one of the sequence. This holds because entries are not removed.
    if (!row) return nullptr;
    // Different names can share a slot, so the name itself decides; a mismatch moves on to the
    // next probe.
    if (rows[row - 1].pname == pname) return &rows[row - 1];
  }
}

// Takes the result of find_row directly, null included. The tests are ordered so that a null row
// and a null condition are not followed. A row without a condition belongs to every context of its
// APIs.
bool row_in_context(const gl_context& ctx, const query_row* row) { return row && (!row->exists || row->exists(ctx)); }

// Declared above the table. The number is the bound for glGetStringi(GL_SHADING_LANGUAGE_VERSION),
// which indexes the same list. The condition of its row, desktop 4.3, matches the check made
// there.
bool shading_language_version_count(gl_context& ctx, GLenum, const char*, query_value& value) {
  value.set(GLint(get_shading_language_versions(ctx).size()));
  return true;
}

}  // namespace

// Stops after the row and its condition: it prepares nothing, reads nothing and works on a const
// context.
bool state_query_exists(const gl_context& ctx, GLenum pname) { return row_in_context(ctx, find_row(ctx, pname)); }

// The path of a simple query: find the row, test its condition, prepare the state, read the value.
// The order matters, since a refused name must leave the context as it was apart from the error,
// and the reader must see state that is up to date. The typed getters convert the value only if
// this returns true.
bool lookup_state_value(gl_context& ctx, GLenum pname, const char* caller, query_value& value) {
  const query_row* row = find_row(ctx, pname);
  // A name that no table has and one whose version or extension is missing get the same error, so
  // the application cannot tell them apart. The refusal converts to false.
  if (!row_in_context(ctx, row)) return gl_refuse(ctx, GL_INVALID_ENUM, "%s(pname=%s)", caller, gl_enum_name(pname));
  // The preparations are bits, so a row can ask for both. They are done only for rows that need
  // them, because flushing on each query would slow down the others.
  if (row->preparation & FLUSH_CURRENT) flush_current(ctx);
  // Done after the row is accepted and before the reader looks at the framebuffers, whose derived
  // values may be outdated since the last attachment change.
  if (row->preparation & NEW_BUFFERS) update_framebuffers_if_dirty(ctx);
  // The reader's result is passed on, as a reader can still refuse for reasons that the table does
  // not express, such as an active texture unit that is too high. It has then not left a usable
  // value.
  return row->read(ctx, pname, caller, value);
}

}  // namespace brelind
