// A zarn context for tests, made and destroyed as the screen makes them. The copy-only kind has no blitter, dummy
// objects or bindless records, and leaves the screen's context count alone.
#pragma once

#include <vector>

#include "compiler/nir/core/shader.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/screen/screen.h"

namespace brelind {

zarn_context* create_test_context(zarn_screen* screen, uint32_t flags = 0);
void destroy_test_context(zarn_context* ctx);

// Binds no vertex or fragment shader and no blend, rasteriser or depth, stencil and alpha state, so that a fixture
// can then delete its own.
void unbind_draw_state(zarn_context* ctx);

// Binds to `ctx` a framebuffer of `layers` layers of `side` x `side` texels, whose one colour buffer is a surface of
// every layer of a new RGBA8 array image, which the framebuffer keeps. False where the screen or the context refuses
// them.
bool bind_layered_framebuffer(zarn_context* ctx, uint16_t side, uint16_t layers);

// Readies a context's pipeline state for pipelines without a framebuffer: one RGBA8 colour target, one viewport,
// every sample.
void target_one_rgba8_attachment(zarn_context* ctx);

// A variable at `location` of a shader that a test builds, named as the test says rather than for its slot.
nir_variable* create_named_variable(nir_shader* shader, nir_variable_mode mode, int location, const glsl_type* type,
                                    const char* name);

// Vertex and fragment shader states that a test makes through a context's operations, each of its NIR's stage, and
// deletes together; a test that deletes one itself takes it out of its list.
struct test_shader_states {
  zarn_shader* create(zarn_context* ctx, nir_shader* nir);
  void delete_all(zarn_context* ctx);

  std::vector<zarn_shader*> vertex, fragment;
};

// A zarn shader state of a NIR shader that a test built: its information gathered, finalised as the screen asks, and
// created. The caller releases it.
zarn_shader* create_test_shader(zarn_screen* screen, nir_shader* nir);
// The NIR of a vertex shader that puts every vertex at (0.5, 0, 0, 1), or of a fragment shader that writes that
// colour, and that shader created as above.
nir_shader* build_test_constant_shader(zarn_screen* screen, gl_shader_stage stage);
zarn_shader* create_test_constant_shader(zarn_screen* screen, gl_shader_stage stage);

}  // namespace brelind
