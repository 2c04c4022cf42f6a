/*
 * Turns a token stream into a NIR shader, through the screen's disk cache where one is allowed and
 * present. A scan runs first and refuses malformed streams; its result chooses the compiler
 * options and fills the shader's information. Three walks over the same tokens then gather
 * immediates, declarations and instructions into one shared context, whose failed flag decides
 * whether a shader comes out. Outputs are stored and the shader finalised only after the last
 * walk, so what goes into the cache is already finalised and a later hit needs neither step.
 */
#include "compiler/tgsi/to_nir/tgsi_to_nir.h"

#include <atomic>
#include <optional>

#include "compiler/nir/core/serialize.h"
#include "compiler/tgsi/operands.h"
#include "compiler/tgsi/stream.h"
#include "compiler/tgsi/to_nir/context.h"
#include "pipe/interface/screen.h"
#include "util/cache/disk_cache.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

constexpr unsigned max_clip_distances = 8;

// The counts are one past the highest index in use, not the number of resources: a shader_buffers
// mask of 0b101 gives 3 SSBOs. Constant buffer 0 is counted in num_uniforms instead, so the shift
// drops its bit: const_buffers 0b1001 becomes 0b100 and gives 3 UBOs. The image and texture counts
// are provisional, since translate sets them again at its end.
void describe_resources(nir_shader& shader, const tgsi_scan_result& scan) {
  shader.num_inputs = scan.file_max[TGSI_FILE_IN] + 1;
  shader.num_outputs = scan.file_max[TGSI_FILE_OUT] + 1;
  shader.num_uniforms = scan.const_max[0] + 1;
  shader_info& info = shader.info;
  info.num_ssbos = std::bit_width(scan.shader_buffers);
  info.num_ubos = std::bit_width(scan.const_buffers >> 1);
  info.num_images = std::bit_width(scan.images);
  info.num_textures = std::bit_width(scan.samplers);
  info.images_used = scan.images;
  info.image_buffers = scan.buffer_images;
  info.msaa_images = scan.msaa_images;
  info.textures_used = scan.samplers;
  info.samplers_used = scan.samplers;
}

// The TGSI primitive of a tessellation evaluation shader as a primitive mode, as tgsi_stage_properties numbers it.
std::optional<tess_primitive_mode> tess_primitive(uint32_t primitive) {
  switch (primitive) {
    case VORL_PRIM_POINTS: return TESS_PRIMITIVE_UNSPECIFIED;
    case VORL_PRIM_TRIANGLES: return TESS_PRIMITIVE_TRIANGLES;
    case VORL_PRIM_QUADS: return TESS_PRIMITIVE_QUADS;
    case VORL_PRIM_LINES: return TESS_PRIMITIVE_ISOLINES;
    default: return std::nullopt;
  }
}

// TGSI numbers the spacings fractional odd, fractional even, equal.
constexpr unsigned tgsi_spacing_count = 3;

// The counts of words that the driver passes, kept in 4-bit fields of the shader's information.
constexpr uint32_t amd_word_count_mask = bit_mask(4);

// False for a property that has no counterpart.
bool apply_property(shader_info& info, tgsi_property property, uint32_t value) {
  // describe_shader passes every property number, so a property that does not fit the stage must
  // still accept zero. Several cases therefore return value == 0 instead of plain false.
  const bool is_fragment = info.stage == VORL_SHADER_FRAGMENT;
  const bool is_tess_eval = info.stage == VORL_SHADER_TESS_EVAL;
  switch (property) {
    case TGSI_PROPERTY_TCS_VERTICES_OUT:
      if (info.stage != VORL_SHADER_TESS_CTRL) return value == 0;
      // The value is stored before its range is checked; false makes describe_shader report a
      // failure, and translate then drops the shader.
      info.tess.tcs_vertices_out = value;
      return value <= TGSI_MAX_PATCH_VERTICES;
    case TGSI_PROPERTY_TES_PRIM_MODE: {
      const std::optional mode = tess_primitive(value);
      if (!is_tess_eval || !mode) return value == 0;
      info.tess.primitive_mode = *mode;
      return true;
    }
    case TGSI_PROPERTY_TES_SPACING:
      if (!is_tess_eval || value >= tgsi_spacing_count) return value == 0;
      // Rotates the TGSI order into one that starts at equal: 0 (fractional odd) becomes
      // TESS_SPACING_EQUAL + 1, 1 (fractional even) becomes + 2, and 2 (equal) wraps round to + 0.
      info.tess.spacing = gl_tess_spacing((value + 1) % tgsi_spacing_count + TESS_SPACING_EQUAL);
      return true;
    // TGSI flags clockwise order and NIR counter-clockwise, hence the negation. The stage test
    // keeps ccw false elsewhere, where an unset zero would otherwise turn it on.
    case TGSI_PROPERTY_TES_VERTEX_ORDER_CW: info.tess.ccw = is_tess_eval && !value; return is_tess_eval || value == 0;
    case TGSI_PROPERTY_TES_POINT_MODE: info.tess.point_mode = is_tess_eval && value; return is_tess_eval || value == 0;
    case TGSI_PROPERTY_FS_COORD_ORIGIN:
      info.fs.origin_upper_left = is_fragment && value == TGSI_FS_COORD_ORIGIN_UPPER_LEFT;
      return true;
    case TGSI_PROPERTY_FS_COORD_PIXEL_CENTER:
      info.fs.pixel_center_integer = is_fragment && value == TGSI_FS_COORD_PIXEL_CENTER_INTEGER;
      return true;
    case TGSI_PROPERTY_FS_DEPTH_LAYOUT:
      info.fs.depth_layout = gl_frag_depth_layout(value);
      return value <= FRAG_DEPTH_LAYOUT_UNCHANGED;
    case TGSI_PROPERTY_FS_COLOR0_WRITES_ALL_CBUFS: return true;  // decides the location of the output
    case TGSI_PROPERTY_VS_WINDOW_SPACE_POSITION: info.vs.window_space_position = value; return true;
    case TGSI_PROPERTY_NUM_CLIPDIST_ENABLED: info.clip_distance_array_size = value; return value <= max_clip_distances;
    // The cull distances follow the clip distances in the same registers; the clip property comes first.
    case TGSI_PROPERTY_NUM_CULLDIST_ENABLED:
      // Relies on describe_shader going through the properties in ascending order, so that the
      // clip count is already stored. With 5 clip distances, 3 cull distances pass and 4 are
      // refused, as 9 exceeds 8.
      info.cull_distance_array_size = value;
      return info.clip_distance_array_size + value <= max_clip_distances;
    case TGSI_PROPERTY_NEXT_SHADER:
      // Zero stands for no known next stage, so it maps to VORL_SHADER_NONE and not to the stage
      // numbered zero.
      info.next_stage = value ? gl_shader_stage(value) : VORL_SHADER_NONE;
      return value < VORL_SHADER_MESH_STAGES;
    case TGSI_PROPERTY_LEGACY_MATH_RULES: info.use_legacy_math_rules = value; return true;
    case TGSI_PROPERTY_VS_BLIT_SGPRS_AMD:
      if (info.stage == VORL_SHADER_VERTEX) info.vs.blit_sgprs_amd = value & amd_word_count_mask;
      return true;
    case TGSI_PROPERTY_CS_USER_DATA_COMPONENTS_AMD:
      if (info.stage == VORL_SHADER_COMPUTE) info.cs.user_data_components_amd = value & amd_word_count_mask;
      return true;
    case TGSI_PROPERTY_CS_FIXED_BLOCK_WIDTH:
    case TGSI_PROPERTY_CS_FIXED_BLOCK_HEIGHT:
    case TGSI_PROPERTY_CS_FIXED_BLOCK_DEPTH:
      // The subtraction needs the three block properties to be numbered consecutively: width goes
      // to element 0, height to 1 and depth to 2.
      info.workgroup_size[property - TGSI_PROPERTY_CS_FIXED_BLOCK_WIDTH] = value;
      // One zero dimension is enough to make the whole size variable, so the flag accumulates over
      // the three calls. The stage test stops the zeros of other stages from setting it.
      info.workgroup_size_variable |= info.stage == VORL_SHADER_COMPUTE && value == 0;
      return true;
    default: return value == 0;
  }
}

// Needs the stage already set in the shader's information, because the property cases depend on
// it. The hash covers the whole stream, header included. The loop goes on after a failure, and
// translate looks at c.failed later.
void describe_shader(tgsi_to_nir_context& c, byte_span source) {
  shader_info& info = c.b.shader->info;
  info.source_blake3 = blake3_compute(source.data(), source.size());
  info.subgroup_size = SUBGROUP_SIZE_UNIFORM;
  info.separate_shader = true;
  info.fs.untyped_color_outputs = info.stage == VORL_SHADER_FRAGMENT;
  info.fs.uses_discard = c.scan.uses_kill;
  describe_resources(*c.b.shader, c.scan);
  for (unsigned property = 0; property < TGSI_PROPERTY_COUNT; property++)
    if (!apply_property(info, tgsi_property(property), c.scan.properties[property]))
      c.fail("tgsi_to_nir: unhandled TGSI property %u = %u", property, c.scan.properties[property]);
}

// Supplies the bytes for both the source hash and the cache key, so the two cover the same words.
byte_span token_bytes(const tgsi_token* tokens) {
  const std::span words = tgsi_tokens_span(tokens);
  return bytes_at(words.data(), words.size_bytes());
}

// A map keeps its keys sorted, so the last one is the highest binding. Bindings 0 and 3 give 4,
// leaving room for the gap; an empty map gives 0.
unsigned binding_count(const std::map<unsigned, nir_variable*>& variables) {
  return variables.empty() ? 0 : variables.rbegin()->first + 1;
}

nir_shader* translate(const tgsi_token* tokens, const tgsi_scan_result& scan, pipe_screen& screen,
                      const nir_shader_compiler_options* options) {
  // Shaders may be translated on several threads at once; the atomic increment gives each its own
  // number in its name, starting at 1.
  static std::atomic<int> shader_count;
  tgsi_to_nir_context c{screen, scan, nir_builder_init_simple_shader(scan.processor, options, "TTN%d", ++shader_count)};
  // Owns the shader from here on, so that the early return on failure frees it; release() at the
  // end hands it to the caller.
  tree_ptr<nir_shader> shader(c.b.shader);
  describe_shader(c, token_bytes(tokens));

  // Immediates come first, where they dominate every use.
  tgsi_walk_tokens(tokens, [&](const tgsi_imm_record& immediate) {
    // Pushed in stream order, so that an immediate's position in the vector is its register index.
    // The four words go in as raw bits, whatever their declared type.
    c.immediates.push_back(c.b.imm_ivec({immediate.data[0], immediate.data[1], immediate.data[2], immediate.data[3]}));
  });
  tgsi_walk_tokens(tokens, [&](const tgsi_decl_record& declaration) { tgsi_to_nir_declare(c, declaration); });
  tgsi_walk_tokens(tokens, [&](const tgsi_inst_record& instruction) {
    // The walk itself runs on to the end of the stream; after a failure the remaining instructions
    // are just skipped.
    if (!c.failed) tgsi_to_nir_emit_instruction(c, instruction);
  });
  // A construct still open here was never closed by the stream. The message names the innermost
  // one.
  if (!c.failed && !c.open_constructs.empty())
    c.fail("tgsi_to_nir: unterminated %s", tgsi_opcode_name(c.open_constructs.back()));
  if (c.failed) return nullptr;
  tgsi_to_nir_store_outputs(c);

  tgsi_to_nir_finalize(shader.get(), screen);
  // Replaces the counts taken from the scan masks with ones taken from the variables that were
  // made. Setting them after tgsi_to_nir_finalize makes these the values that the caller and the
  // cache see.
  shader->info.num_images = binding_count(c.image_variables);
  shader->info.num_textures = binding_count(c.sampler_variables);
  return shader.release();
}

// An entry is its own size, then the serialised shader.
nir_shader* load_cached(disk_cache& cache, const disk_cache_key& key, const nir_shader_compiler_options* options) {
  const std::optional entry = disk_cache_get(cache, key);
  if (!entry) return nullptr;
  byte_reader reader(*entry);
  // The size word is read first, which leaves the reader at the start of the shader. An entry
  // whose size disagrees counts as a miss, and the shader is translated anew.
  return reader.read_uint32() == entry->size() ? nir_deserialize(nullptr, options, reader) : nullptr;
}

void store_cached(disk_cache& cache, const disk_cache_key& key, const nir_shader* shader) {
  byte_writer writer;
  // The size is known only after serialising, so its word is reserved first and filled in last. It
  // counts itself, matching the comparison with the whole entry in load_cached. If any step fails
  // nothing is stored, and the caller still has its shader.
  const std::optional size_offset = writer.reserve_uint32();
  if (size_offset && nir_serialize(writer, shader, true) && writer.overwrite_uint32(*size_offset, writer.size()))
    disk_cache_put(cache, key, writer.bytes());
}

}  // namespace

nir_shader* tgsi_to_nir(const tgsi_token* tokens, pipe_screen* screen, bool allow_disk_cache) {
  tgsi_scan_result scan;
  if (!tgsi_scan_tokens(tokens, &scan)) {
    debug_printf("tgsi_to_nir: malformed tokens\n");
    return nullptr;
  }
  const nir_shader_compiler_options* options = screen->get_compiler_options(screen, PIPE_SHADER_IR_NIR, scan.processor);
  // Both the hook and the cache it returns may be null; either way the shader is translated
  // directly.
  disk_cache* cache =
      allow_disk_cache && screen->get_disk_shader_cache ? screen->get_disk_shader_cache(screen) : nullptr;
  if (!cache) return translate(tokens, scan, *screen, options);

  const disk_cache_key key = disk_cache_compute_key(*cache, token_bytes(tokens));
  if (nir_shader* cached = load_cached(*cache, key, options)) return cached;
  nir_shader* shader = translate(tokens, scan, *screen, options);
  // Failures are not cached, so the same untranslatable stream is tried again on each call.
  if (shader) store_cached(*cache, key, shader);
  return shader;
}

}  // namespace brelind
