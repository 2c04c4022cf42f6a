// Stands between a frontend and a pipe_context: equal templates share one driver object, the driver hears only of
// state that changes, and internal draws can put back what they disturb.
#pragma once

#include <array>
#include <memory>

#include "pipe/auxiliary/cso/state_cache.h"
#include "pipe/auxiliary/state_records.h"

namespace brelind {

struct vertex_buffer_translator;

enum cso_save_flags : uint32_t {
  CSO_BIT_BLEND = 1u << 0,
  CSO_BIT_DEPTH_STENCIL_ALPHA = 1u << 1,
  CSO_BIT_RASTERIZER = 1u << 2,
  CSO_BIT_VERTEX_ELEMENTS = 1u << 3,
  CSO_BIT_FRAMEBUFFER = 1u << 4,
  CSO_BIT_VIEWPORT = 1u << 5,
  CSO_BIT_SAMPLE_MASK = 1u << 6,
  CSO_BIT_MIN_SAMPLES = 1u << 7,
  CSO_BIT_STENCIL_REF = 1u << 8,
  CSO_BIT_RENDER_CONDITION = 1u << 9,
  CSO_BIT_STREAM_OUTPUTS = 1u << 10,
  CSO_BIT_FRAGMENT_SAMPLERS = 1u << 11,
  CSO_BIT_COMPUTE_SAMPLERS = 1u << 12,
  CSO_BIT_PAUSE_QUERIES = 1u << 13,  // Queries do not count until the state is restored.

  // What to unbind on restoring. The context does not track these, so the frontend binds them again.
  CSO_UNBIND_FS_SAMPLER_VIEWS = 1u << 14,
  CSO_UNBIND_FS_SAMPLER_VIEW0 = 1u << 15,
  CSO_UNBIND_FS_IMAGE0 = 1u << 16,
  CSO_UNBIND_VS_CONSTANTS = 1u << 17,
  CSO_UNBIND_FS_CONSTANTS = 1u << 18,

  CSO_BIT_VERTEX_SHADER = 1u << 19,  // The shader bits follow the order of the stages.
  CSO_BIT_TESS_CTRL_SHADER = CSO_BIT_VERTEX_SHADER << VORL_SHADER_TESS_CTRL,
  CSO_BIT_TESS_EVAL_SHADER = CSO_BIT_VERTEX_SHADER << VORL_SHADER_TESS_EVAL,
  CSO_BIT_GEOMETRY_SHADER = CSO_BIT_VERTEX_SHADER << VORL_SHADER_GEOMETRY,
  CSO_BIT_FRAGMENT_SHADER = CSO_BIT_VERTEX_SHADER << VORL_SHADER_FRAGMENT,
  CSO_BIT_COMPUTE_SHADER = CSO_BIT_VERTEX_SHADER << VORL_SHADER_COMPUTE,
  CSO_BITS_GRAPHICS_SHADERS = CSO_BIT_COMPUTE_SHADER - CSO_BIT_VERTEX_SHADER,
};

// Bindings that the context does not track: an internal draw that changed them tells its frontend, which sets them
// again.
enum cso_disturbed_bindings : uint32_t {
  CSO_DISTURBED_FS_SAMPLER_VIEWS = 1u << 0,
  CSO_DISTURBED_FS_CONSTANTS = 1u << 1,
  CSO_DISTURBED_VS_CONSTANTS = 1u << 2,
  CSO_DISTURBED_VERTEX_BUFFERS = 1u << 3,
};

// What the frontend never binds, so that the driver's lack of it needs no vertex-buffer translator.
enum cso_creation_flags : uint32_t {
  CSO_NO_USER_VERTEX_BUFFERS = 1u << 0,
  CSO_NO_64BIT_VERTEX_FORMATS = 1u << 1,
  CSO_NO_VERTEX_TRANSLATOR = 1u << 2,  // the frontend draws only what the driver can fetch
};

class cso_binding_context {
 public:
  static constexpr unsigned stage_count = VORL_SHADER_COMPUTE + 1;

  // `flags` are cso_creation_flags.
  explicit cso_binding_context(pipe_context& pipe, uint32_t flags = 0);
  ~cso_binding_context();

  // These give false, and leave the old object bound, when the driver cannot create the new one.
  bool bind_blend(const pipe_blend_state& state);
  bool bind_depth_stencil_alpha(const pipe_depth_stencil_alpha_state& state);
  bool bind_rasterizer(const pipe_rasterizer_state& state);
  bool bind_vertex_elements(std::span<const pipe_vertex_element> elements);
  // From slot 0 on. A null template leaves its slot alone.
  void bind_sampler_states(gl_shader_stage stage, std::span<const pipe_sampler_state* const> states);

  // A stage that the driver lacks is ignored.
  void bind_shader(gl_shader_stage stage, shader_handle shader);
  // Unbinds the shader if it is bound, and deletes it.
  void delete_shader(gl_shader_stage stage, shader_handle shader);

  void bind_framebuffer(const pipe_framebuffer_state& state);
  void bind_viewport(const pipe_viewport_state& viewport);
  void bind_viewport_dims(float width, float height, bool invert_y);
  void bind_sample_mask(uint32_t mask);
  void bind_min_samples(unsigned count);
  void bind_stencil_ref(pipe_stencil_ref reference);
  void bind_render_condition(query_object* query, bool condition, pipe_render_cond_mode mode);
  void bind_stream_outputs(std::span<stream_output_target* const> targets, std::span<const uint32_t> offsets,
                           vorl_prim output_prim);

  // The caller's references pass to the driver, as in set_vertex_buffers.
  void bind_vertex_buffers(std::span<const pipe_vertex_buffer> buffers);

  void draw_vertices(vorl_prim mode, uint32_t start, uint32_t count, uint32_t start_instance = 0,
                     uint32_t instance_count = 1);

  // Leaves the driver with no state that refers to anything.
  void unbind_all();

  pipe_context& pipe;

 private:
  friend class cso_saved_state;

  using sampler_slots = std::array<sampler_handle, PIPE_MAX_SAMPLERS>;

  struct render_condition {
    query_object* query = nullptr;
    bool condition = false;
    pipe_render_cond_mode mode{};
    bool operator==(const render_condition&) const = default;
  };

  struct bindings {
    blend_handle blend;
    depth_stencil_alpha_handle depth_stencil_alpha;
    rasterizer_handle rasterizer;
    bool flatshade_first = false;  // of the bound rasterizer, for the primitive types that the translator converts
    vertex_elements_handle vertex_elements;
    std::array<shader_handle, stage_count> shaders{};
    std::array<sampler_slots, stage_count> samplers{};
    held_framebuffer framebuffer;
    pipe_viewport_state viewport;
    uint32_t sample_mask = ~0u;
    unsigned min_samples = 0;
    pipe_stencil_ref stencil_ref{};
    render_condition condition;
    held_stream_outputs outputs;
    const bindings* previously_saved = nullptr;
  };

  template <class Handle>
  struct object_kind {
    Handle bindings::* slot;
    void (*pipe_context::*bind)(pipe_context*, Handle);
    cso_save_flags flag;
  };
  static const object_kind<blend_handle> blend_kind;
  static const object_kind<depth_stencil_alpha_handle> depth_stencil_alpha_kind;
  static const object_kind<rasterizer_handle> rasterizer_kind;
  static const object_kind<vertex_elements_handle> vertex_elements_kind;

  bool has_stage(unsigned stage) const { return stages_ & 1u << stage; }
  int stage_limit(gl_shader_stage stage, pipe_shader_cap limit) const;
  // Whether the test holds for the bound state or for any that is saved.
  template <class Test>
  bool any_bindings(Test test) const;
  template <class Handle, class Create>
  bool bind_cached(const object_kind<Handle>& kind, state_object_cache<Handle>& cache, const void* key, size_t size,
                   Create create);
  template <class Handle>
  void bind_object(const object_kind<Handle>& kind, Handle object);
  sampler_handle sampler_for(const pipe_sampler_state& state);
  void set_flatshade_first(bool first);
  void restore(const bindings& saved, uint32_t flags);
  void restore_samplers(gl_shader_stage stage, const sampler_slots& saved);
  void unbind_resources(gl_shader_stage stage);

  state_object_cache<blend_handle> blends_;
  state_object_cache<depth_stencil_alpha_handle> depth_stencil_alphas_;
  state_object_cache<rasterizer_handle> rasterizers_;
  state_object_cache<sampler_handle> samplers_;
  state_object_cache<vertex_elements_handle> vertex_elements_;
  // Vertex elements, vertex buffers and draws pass through it when the driver cannot fetch all that GL may bind.
  std::unique_ptr<vertex_buffer_translator> vbuf_;
  uint32_t stages_ = 0;
  bindings bound_;
};

// Puts back, when it ends, the state that its cso_save_flags name. Such scopes may nest.
class cso_saved_state {
 public:
  cso_saved_state(cso_binding_context& cso, uint32_t flags);
  cso_saved_state(const cso_saved_state&) = delete;
  ~cso_saved_state();

 private:
  cso_binding_context& cso_;
  const uint32_t flags_;
  const cso_binding_context::bindings saved_;
};

}  // namespace brelind
