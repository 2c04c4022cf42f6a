#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/shader/shader.h"
#include "drivers/zarn/views/surface.h"
#include "drivers/zarn/views/views.h"
#include "drivers/zarn/zarn.h"
#include "pipe/interface/flags.h"
#include "support/vulkan/vulkan_device.h"
#include "support/zarn/cpu_screen_test.h"
#include "support/zarn/resource_templates.h"
#include "support/zarn/test_context.h"
#include "util/format/queries.h"

namespace brelind {

namespace {

constexpr char validation_log[] = "zarn_descriptors_validation.log";

// Layouts, sets and their updates on the CPU device, with the validation layer logging whatever it finds.
class zarn_cpu_descriptors : public zarn_cpu_screen_test {
 protected:
  zarn_cpu_descriptors() : zarn_cpu_screen_test(validation_log) {}
  void SetUp() override {
    zarn_cpu_screen_test::SetUp();
    if (!screen_ready()) return;
    ctx_ = create_test_context(screen_);  // with its descriptor state and binding operations
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    if (IsSkipped()) return;
    if (ctx_) {
      zarn_unbind_all(ctx_);
      ctx_->bs->has_work = true;
      zarn_flush_and_wait_idle(ctx_);
      for (auto& program : programs_) {
        zarn_descriptor_program_deinit(screen_, program.get());
        if (program->layout) VK_CALL(screen_->vk, vkDestroyPipelineLayout)(screen_->dev, program->layout, nullptr);
      }
      destroy_test_context(ctx_);  // with its dummy surfaces and descriptor state
    }
    zarn_cpu_screen_test::TearDown();
  }

  // A compute shader reading a uniform buffer at slot 1, a texel buffer at unit 0 and a storage buffer at slot 0.
  zarn_compute_program* compute_program() {
    auto& shader = shaders_.emplace_back(std::make_unique<zarn_shader>());
    shader->stage = ZARN_STAGE_COMPUTE;
    shader->has_uniforms = true;
    const auto add = [&](zarn_descriptor_class type, int32_t index, VkDescriptorType vk_type) {
      const int32_t binding = type == ZARN_DESCRIPTOR_TYPE_UBO ? 1 : index;
      shader->bindings[type][shader->num_bindings[type]++] = {index, binding, int32_t(vk_type), 1};
    };
    add(ZARN_DESCRIPTOR_TYPE_UBO, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
    add(ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW, 0, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER);
    add(ZARN_DESCRIPTOR_TYPE_SSBO, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    auto& program = programs_.emplace_back(std::make_unique<zarn_compute_program>());
    program->is_compute = true;
    program->shader = shader.get();
    return program.get();
  }

  zarn_context* ctx_ = nullptr;
  std::vector<std::unique_ptr<zarn_shader>> shaders_;
  std::vector<std::unique_ptr<zarn_compute_program>> programs_;
};

// Buffers of every class bound, their sets written, bound and rewritten after a change, and the batch submitted:
// the layer must find the layouts, the template updates and the bindings valid.
TEST_F(zarn_cpu_descriptors, bound_buffers_fill_valid_sets) {
  zarn_compute_program* pg = compute_program();
  ASSERT_TRUE(zarn_descriptor_program_init(ctx_, pg));
  const ref<pipe_resource> ubo = buffer(4096, PIPE_BIND_CONSTANT_BUFFER);
  const ref<pipe_resource> ssbo = buffer(4096, PIPE_BIND_SHADER_BUFFER);
  const ref<pipe_resource> tbo = buffer(4096, PIPE_BIND_SAMPLER_VIEW);
  ASSERT_TRUE(ubo && ssbo && tbo);
  for (unsigned slot : {0u, 1u}) {
    const pipe_constant_buffer cb{ubo, 256 * slot, 256, nullptr};
    ctx_->set_constant_buffer(ctx_, VORL_SHADER_COMPUTE, slot, cb);
  }
  const pipe_shader_buffer sb{ssbo, 0, 4096};
  ctx_->set_shader_buffers(ctx_, VORL_SHADER_COMPUTE, 0, {&sb, 1}, 0, 1);
  pipe_sampler_view templ{};
  templ.format = PIPE_FORMAT_R32_FLOAT;
  templ.target = PIPE_BUFFER;
  templ.u.buf = {0, 4096};
  const ref<pipe_sampler_view> held = ref<pipe_sampler_view>::adopt(ctx_->create_sampler_view(ctx_, tbo.get(), templ));
  ASSERT_NE(held, nullptr);
  pipe_sampler_view* view = held.get();
  ctx_->set_sampler_views(ctx_, VORL_SHADER_COMPUTE, 0, {&view, 1}, 0);

  ctx_->shaders.curr_compute = pg;
  EXPECT_TRUE(zarn_descriptors_update(ctx_, true));
  const auto& last = ctx_->bs->descriptors->last[ZARN_SIDE_COMPUTE];
  EXPECT_EQ(last.prog, pg);
  if (!zarn_descriptor_buffer_mode()) EXPECT_NE(last.sets[screen_->desc_set_id[ZARN_DESCRIPTOR_TYPE_SSBO]], nullptr);
  const pipe_shader_buffer other{ssbo, 1024, 1024};
  ctx_->set_shader_buffers(ctx_, VORL_SHADER_COMPUTE, 0, {&other, 1}, 0, 0);
  EXPECT_TRUE(zarn_descriptors_update(ctx_, true));
  ctx_->bs->has_work = true;
  zarn_flush_batch(ctx_, true);
  // A new batch starts from the program's whole usage.
  EXPECT_TRUE(zarn_descriptors_update(ctx_, true));
  ctx_->shaders.curr_compute = nullptr;
}

// A 2D texture (or a cube) of `size` texels square, or null.
ref<pipe_resource> texture(zarn_screen* screen, pipe_format format, unsigned size, uint32_t bind, unsigned levels = 1,
                           pipe_texture_target target = PIPE_TEXTURE_2D) {
  constexpr unsigned cube_faces = 6;
  pipe_resource templ{};
  templ.target = target;
  templ.format = format;
  templ.width0 = templ.height0 = size;
  templ.depth0 = 1;
  templ.array_size = target == PIPE_TEXTURE_CUBE ? cube_faces : 1;
  templ.last_level = uint8_t(levels - 1);
  templ.bind = bind;
  return ref<pipe_resource>::adopt(screen->resource_create(screen, templ));
}

// A view of every layer of the image's first level, in its own format or another.
ref<pipe_sampler_view> image_view(zarn_context* ctx, pipe_resource* res, pipe_format format = PIPE_FORMAT_NONE,
                                  const swizzle4& swizzle = identity_swizzle) {
  pipe_sampler_view templ{};
  templ.format = format ? format : res->format;
  templ.target = res->target;
  templ.u.tex.last_layer = uint16_t(res->array_size - 1);
  templ.swizzle_r = format_swizzle(swizzle[0]);
  templ.swizzle_g = format_swizzle(swizzle[1]);
  templ.swizzle_b = format_swizzle(swizzle[2]);
  templ.swizzle_a = format_swizzle(swizzle[3]);
  return ref<pipe_sampler_view>::adopt(ctx->create_sampler_view(ctx, res, templ));
}

ref<pipe_sampler_view> texel_view(zarn_context* ctx, pipe_resource* res) {
  pipe_sampler_view templ{};
  templ.format = PIPE_FORMAT_R32_FLOAT;
  templ.target = PIPE_BUFFER;
  templ.u.buf = {0, res->width0};
  return ref<pipe_sampler_view>::adopt(ctx->create_sampler_view(ctx, res, templ));
}

// The component mapping of an image's view follows the formats that Vulkan stores in another layout, and a depth
// view that asks for a constant gets a second view whose components all read R, with the constants kept for the
// shader.
TEST_F(zarn_cpu_descriptors, image_views_map_their_components_as_the_storage_needs) {
  constexpr VkComponentSwizzle R = VK_COMPONENT_SWIZZLE_R, G = VK_COMPONENT_SWIZZLE_G, B = VK_COMPONENT_SWIZZLE_B,
                               A = VK_COMPONENT_SWIZZLE_A, ZERO = VK_COMPONENT_SWIZZLE_ZERO,
                               ONE = VK_COMPONENT_SWIZZLE_ONE;
  struct view_case {
    pipe_format stored, viewed;
    swizzle4 swizzle;
    std::array<VkComponentSwizzle, 4> components;
    bool shader_swizzle;
  };
  const view_case cases[] = {
      {PIPE_FORMAT_L8_UNORM, PIPE_FORMAT_L8_UNORM, make_swizzle("xyzw"), {R, R, R, ONE}, false},
      {PIPE_FORMAT_L8_UNORM, PIPE_FORMAT_R8_UNORM, make_swizzle("xyzw"), {R, ZERO, ZERO, ONE}, false},
      {PIPE_FORMAT_L8A8_UNORM, PIPE_FORMAT_L8A8_UNORM, make_swizzle("xyzw"), {R, R, R, G}, false},
      {PIPE_FORMAT_R8G8B8X8_UNORM, PIPE_FORMAT_R8G8B8X8_UNORM, make_swizzle("xyzw"), {R, G, B, ONE}, false},
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_FORMAT_R8G8B8A8_UNORM, make_swizzle("zyx1"), {B, G, R, ONE}, false},
      {PIPE_FORMAT_Z32_FLOAT, PIPE_FORMAT_Z32_FLOAT, make_swizzle("x001"), {R, ZERO, ZERO, ONE}, true},
      {PIPE_FORMAT_Z32_FLOAT, PIPE_FORMAT_Z32_FLOAT, make_swizzle("xxxx"), {R, R, R, R}, false},
  };
  for (const view_case& c : cases) {
    SCOPED_TRACE(std::string(format_short_name(c.stored)) + " as " + format_short_name(c.viewed));
    const ref<pipe_resource> image = texture(screen_, c.stored, 4, PIPE_BIND_SAMPLER_VIEW);
    ASSERT_TRUE(image);
    const ref<pipe_sampler_view> view = image_view(ctx_, image.get(), c.viewed, c.swizzle);
    ASSERT_TRUE(view);
    const zarn_sampler_view& zview = *zarn_sampler_view_of(view.get());
    const VkComponentMapping& made = zview.image_view->ivci.components;
    EXPECT_EQ((std::array{made.r, made.g, made.b, made.a}), c.components);
    ASSERT_EQ(zview.zs_view != nullptr, c.shader_swizzle);
    if (!c.shader_swizzle) continue;
    const VkComponentMapping& red = zview.zs_view->ivci.components;
    EXPECT_EQ((std::array{red.r, red.g, red.b, red.a}), (std::array{R, R, R, R}));
    EXPECT_EQ((std::array{zview.swizzle.s[0], zview.swizzle.s[1], zview.swizzle.s[2], zview.swizzle.s[3]}),
              (std::array<uint8_t, 4>{0, FORMAT_SWIZZLE_0, FORMAT_SWIZZLE_0, FORMAT_SWIZZLE_1}));
  }
  // Alpha is read from the red channel unless the storage is Vulkan's own alpha format.
  const ref<pipe_resource> alpha = texture(screen_, PIPE_FORMAT_A8_UNORM, 4, PIPE_BIND_SAMPLER_VIEW);
  ASSERT_TRUE(alpha);
  const ref<pipe_sampler_view> alpha_view = image_view(ctx_, alpha.get());
  ASSERT_TRUE(alpha_view);
  const VkComponentMapping& made = zarn_sampler_view_of(alpha_view.get())->image_view->ivci.components;
  const bool native = zarn_resource_of(alpha.get())->format == VK_FORMAT_A8_UNORM_KHR;
  EXPECT_EQ((std::array{made.r, made.g, made.b, made.a}),
            (native ? std::array{R, G, B, A} : std::array{ZERO, ZERO, ZERO, R}));
}

// A cube view on a device without non-seamless cube filtering gets a 2-D-array view of the same layers, and no
// view for shader swizzles.
TEST_F(zarn_cpu_descriptors, cube_views_get_a_2d_array_view_without_non_seamless_filtering) {
  const ref<pipe_resource> cube =
      texture(screen_, PIPE_FORMAT_Z32_FLOAT, 4, PIPE_BIND_SAMPLER_VIEW, 1, PIPE_TEXTURE_CUBE);
  ASSERT_TRUE(cube);
  // A constant that would otherwise ask for the swizzle view.
  const ref<pipe_sampler_view> view = image_view(ctx_, cube.get(), PIPE_FORMAT_NONE, make_swizzle("x001"));
  ASSERT_TRUE(view);
  const zarn_sampler_view& zview = *zarn_sampler_view_of(view.get());
  EXPECT_EQ(zview.image_view->ivci.viewType, VK_IMAGE_VIEW_TYPE_CUBE);
  if (screen_->info.have_EXT_non_seamless_cube_map) {
    EXPECT_EQ(zview.cube_array, nullptr);
    return;
  }
  ASSERT_NE(zview.cube_array, nullptr);
  EXPECT_EQ(zview.cube_array->ivci.viewType, VK_IMAGE_VIEW_TYPE_2D_ARRAY);
  EXPECT_EQ(zview.cube_array->ivci.subresourceRange.layerCount, 6u);
  EXPECT_EQ(zview.zs_view, nullptr);
}

// One sampler unit holding a view of an image and then one of a buffer, in either order, as two programs that
// sample a 2D texture and a buffer texture on the same unit bind them: each binding moves the counts of the
// resource it names and leaves the slot's descriptor naming the view bound last.
TEST_F(zarn_cpu_descriptors, a_sampler_slot_goes_between_image_and_buffer_views) {
  const ref<pipe_resource> image = texture(screen_, PIPE_FORMAT_R8G8B8A8_UNORM, 4, PIPE_BIND_SAMPLER_VIEW);
  const ref<pipe_resource> tbo = buffer(4096, PIPE_BIND_SAMPLER_VIEW);
  ASSERT_TRUE(image && tbo);
  const ref<pipe_sampler_view> of_image = image_view(ctx_, image.get()), of_buffer = texel_view(ctx_, tbo.get());
  ASSERT_TRUE(of_image && of_buffer);
  const zarn_context_descriptors& di = *ctx_->di;
  const zarn_resource* zimage = zarn_resource_of(image.get());
  const zarn_resource* zbuffer = zarn_resource_of(tbo.get());
  constexpr unsigned graphics = ZARN_SIDE_GRAPHICS;
  for (const auto& order : {std::vector<bool>{false, true}, std::vector<bool>{true, false, true}}) {
    for (bool buffer_view : order) {
      pipe_sampler_view* view = buffer_view ? of_buffer.get() : of_image.get();
      ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, {&view, 1}, 0);
      EXPECT_EQ(zimage->sampled_count[graphics], buffer_view ? 0 : 1);
      EXPECT_EQ(zbuffer->sampled_count[graphics], buffer_view ? 1 : 0);
      if (buffer_view && !zarn_descriptor_buffer_mode())
        EXPECT_EQ(di.buffers.t.tbos[ZARN_STAGE_FRAGMENT][0],
                  zarn_sampler_view_of(of_buffer.get())->buffer_view->buffer_view);
      if (!buffer_view)
        EXPECT_EQ(di.textures[ZARN_STAGE_FRAGMENT][0].imageView,
                  zarn_sampler_view_of(of_image.get())->image_view->image_view);
    }
    ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, {}, 1);
  }
}

// A shader image whose format the device cannot store to leaves its slot empty: no count of the resource rises and
// the descriptor is the empty one, while an image that can be stored to is bound beside it.
TEST_F(zarn_cpu_descriptors, an_image_that_cannot_be_stored_to_leaves_its_slot_empty) {
  const ref<pipe_resource> compressed = texture(screen_, PIPE_FORMAT_DXT1_RGBA, 8, PIPE_BIND_SAMPLER_VIEW);
  const ref<pipe_resource> plain = texture(screen_, PIPE_FORMAT_R8G8B8A8_UNORM, 8, PIPE_BIND_SAMPLER_VIEW);
  ASSERT_TRUE(compressed && plain);
  pipe_image_view images[2] = {};
  for (unsigned i = 0; i < 2; ++i) {
    images[i].resource = i ? plain : compressed;
    images[i].format = images[i].resource->format;
    images[i].access = images[i].shader_access = PIPE_IMAGE_ACCESS_READ_WRITE;
  }
  ctx_->set_shader_images(ctx_, VORL_SHADER_COMPUTE, 0, images, 0);
  const zarn_context_descriptors& di = *ctx_->di;
  const zarn_resource* zcompressed = zarn_resource_of(compressed.get());
  EXPECT_EQ(zcompressed->image_count[ZARN_SIDE_COMPUTE], 0);
  EXPECT_EQ(zcompressed->writable_count[ZARN_SIDE_COMPUTE], 0);
  EXPECT_EQ(zcompressed->bind_count[ZARN_SIDE_COMPUTE], 0);
  EXPECT_EQ(di.images[ZARN_STAGE_COMPUTE][0].base.resource, nullptr);
  EXPECT_EQ(di.bound[ZARN_DESCRIPTOR_TYPE_IMAGE][ZARN_STAGE_COMPUTE][0], nullptr);
  const zarn_resource* zplain = zarn_resource_of(plain.get());
  EXPECT_EQ(zplain->image_count[ZARN_SIDE_COMPUTE], 1);
  ASSERT_NE(di.images[ZARN_STAGE_COMPUTE][1].surface, nullptr);
  EXPECT_EQ(di.images_info[ZARN_STAGE_COMPUTE][1].imageView, di.images[ZARN_STAGE_COMPUTE][1].surface->image_view);
  EXPECT_NE(di.images_info[ZARN_STAGE_COMPUTE][1].imageView, VK_NULL_HANDLE);
  ctx_->set_shader_images(ctx_, VORL_SHADER_COMPUTE, 0, {}, 2);
  EXPECT_EQ(zplain->image_count[ZARN_SIDE_COMPUTE], 0);
}

// A texture that one context samples and another binds as a shader image gets new storage with the storage usage;
// the sampling context learns of it through the screen's counter and its descriptor names the new image's view.
TEST_F(zarn_cpu_descriptors, a_shared_texture_given_storage_elsewhere_is_rebound_here) {
  const ref<pipe_resource> image = texture(screen_, PIPE_FORMAT_R8G8B8A8_UNORM, 8, PIPE_BIND_SAMPLER_VIEW);
  ASSERT_TRUE(image);
  const ref<pipe_sampler_view> sampled = image_view(ctx_, image.get());
  ASSERT_TRUE(sampled);
  pipe_sampler_view* view = sampled.get();
  ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, {&view, 1}, 0);
  const zarn_resource* zimage = zarn_resource_of(image.get());
  const zarn_resource_object* before = zimage->obj.get();

  zarn_context* storing = create_test_context(screen_);
  ASSERT_NE(storing, nullptr);
  const uint32_t counter = screen_->image_rebind_counter;
  pipe_image_view store{};
  store.resource = image;
  store.format = image->format;
  store.access = store.shader_access = PIPE_IMAGE_ACCESS_WRITE;
  storing->set_shader_images(storing, VORL_SHADER_COMPUTE, 0, {&store, 1}, 0);
  ASSERT_NE(zimage->obj.get(), before);  // the storage usage took new storage
  EXPECT_EQ(screen_->image_rebind_counter, counter + 1);
  EXPECT_EQ(storing->di->image_rebind_counter, counter + 1);  // it rebound its own bindings
  EXPECT_LT(ctx_->di->image_rebind_counter, screen_->image_rebind_counter);

  zarn_rebind_every_image(ctx_);
  const zarn_surface* main = zarn_sampler_view_of(sampled.get())->image_view.get();
  EXPECT_EQ(main->obj, zimage->obj);
  EXPECT_EQ(ctx_->di->textures[ZARN_STAGE_FRAGMENT][0].imageView, main->image_view);
  storing->set_shader_images(storing, VORL_SHADER_COMPUTE, 0, {}, 1);
  storing->bs->has_work = true;
  zarn_flush_and_wait_idle(storing);
  destroy_test_context(storing);
  ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, {}, 1);
}

// A texture that this context renders to while another context samples it: the slot masks of the resource count
// both contexts' slots, so leaving this framebuffer must refresh only the slots of this context that read it, and
// leave alone a slot that is empty here or holds another texture.
TEST_F(zarn_cpu_descriptors, a_target_sampled_in_another_context_leaves_this_framebuffer) {
  constexpr unsigned slot = 3;
  const ref<pipe_resource> target =
      texture(screen_, PIPE_FORMAT_R8G8B8A8_UNORM, 8, PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_RENDER_TARGET);
  const ref<pipe_resource> other = texture(screen_, PIPE_FORMAT_R8G8B8A8_UNORM, 8, PIPE_BIND_SAMPLER_VIEW);
  ASSERT_TRUE(target && other);
  zarn_context* sampling = create_test_context(screen_);
  ASSERT_NE(sampling, nullptr);
  ref<pipe_sampler_view> sampled = image_view(sampling, target.get());
  const ref<pipe_sampler_view> others = image_view(ctx_, other.get());
  ASSERT_TRUE(sampled && others);
  pipe_sampler_view* view = sampled.get();
  sampling->set_sampler_views(sampling, VORL_SHADER_FRAGMENT, slot, {&view, 1}, 0);

  pipe_surface templ = surface_template(target->format);
  const ref<pipe_surface> surface = ref<pipe_surface>::adopt(ctx_->create_surface(ctx_, target.get(), templ));
  ASSERT_TRUE(surface);
  pipe_framebuffer_state fb{};
  fb.width = fb.height = 8;
  fb.layers = 1;
  fb.nr_cbufs = 1;
  fb.cbufs[0] = surface;
  const VkDescriptorImageInfo& here = ctx_->di->textures[ZARN_STAGE_FRAGMENT][slot];
  for (const bool holds_other : {false, true}) {
    SCOPED_TRACE(holds_other ? "the slot holds another texture here" : "the slot is empty here");
    pipe_sampler_view* own = holds_other ? others.get() : nullptr;
    ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, slot, {&own, 1}, 0);
    const VkDescriptorImageInfo before = here;
    ctx_->set_framebuffer_state(ctx_, fb);
    ctx_->set_framebuffer_state(ctx_, {});
    EXPECT_EQ(here.imageView, before.imageView);
    EXPECT_EQ(here.imageLayout, before.imageLayout);
    EXPECT_EQ(ctx_->di->bound[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW][ZARN_STAGE_FRAGMENT][slot],
              holds_other ? zarn_resource_of(other.get()) : nullptr);
  }
  // The sampling context's own slot still names the texture's view.
  EXPECT_EQ(sampling->di->textures[ZARN_STAGE_FRAGMENT][slot].imageView,
            zarn_sampler_view_of(view)->image_view->image_view);
  ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, slot, {}, 1);
  sampling->set_sampler_views(sampling, VORL_SHADER_FRAGMENT, slot, {}, 1);
  sampling->bs->has_work = true;
  zarn_flush_and_wait_idle(sampling);
  sampled.reset();  // a view goes through the context that made it, so before that context
  destroy_test_context(sampling);
}

// A resident texture handle reads its image in the read-only layout, depth images included (the handle counts before
// the layout is chosen), and in the general one while the image is also a bound shader image.
TEST_F(zarn_cpu_descriptors, resident_texture_handles_choose_their_layout_with_the_handle_counted) {
  ASSERT_TRUE(ctx_->bindless[0]);
  struct layout_case {
    pipe_format format;
    bool stored_to;
    VkImageLayout layout;
  };
  const layout_case cases[] = {
      {PIPE_FORMAT_R8G8B8A8_UNORM, false, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
      {PIPE_FORMAT_Z32_FLOAT, false, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
      {PIPE_FORMAT_R8G8B8A8_UNORM, true, VK_IMAGE_LAYOUT_GENERAL},
  };
  for (const layout_case& c : cases) {
    SCOPED_TRACE(std::string(format_short_name(c.format)) + (c.stored_to ? " stored to" : ""));
    const uint32_t bind = PIPE_BIND_SAMPLER_VIEW | (c.format == PIPE_FORMAT_Z32_FLOAT ? PIPE_BIND_DEPTH_STENCIL : 0) |
                          (c.stored_to ? PIPE_BIND_SHADER_IMAGE : 0);
    const ref<pipe_resource> image = texture(screen_, c.format, 4, bind);
    ASSERT_TRUE(image);
    pipe_image_view store{};
    store.resource = image;
    store.format = image->format;
    store.access = store.shader_access = PIPE_IMAGE_ACCESS_WRITE;
    if (c.stored_to) ctx_->set_shader_images(ctx_, VORL_SHADER_COMPUTE, 0, {&store, 1}, 0);
    ref<pipe_sampler_view> view = image_view(ctx_, image.get());
    ASSERT_TRUE(view);
    const uint64_t handle = ctx_->create_texture_handle(ctx_, view.get(), pipe_sampler_state{});
    ASSERT_NE(handle, 0u);
    ctx_->make_texture_handle_resident(ctx_, handle, true);
    EXPECT_EQ(ctx_->bindless[0]->img_infos[uint32_t(handle)].imageLayout, c.layout);
    ctx_->make_texture_handle_resident(ctx_, handle, false);
    ctx_->delete_texture_handle(ctx_, handle);
    if (c.stored_to) ctx_->set_shader_images(ctx_, VORL_SHADER_COMPUTE, 0, {}, 1);
  }
}

// A resident texture handle of an image that takes new storage (bound as a shader image, which adds the storage
// usage) names a view of the new image at the next update.
TEST_F(zarn_cpu_descriptors, a_resident_texture_handle_follows_its_images_new_storage) {
  const ref<pipe_resource> image = texture(screen_, PIPE_FORMAT_R8G8B8A8_UNORM, 8, PIPE_BIND_SAMPLER_VIEW);
  ASSERT_TRUE(image);
  ref<pipe_sampler_view> sampled = image_view(ctx_, image.get());
  ASSERT_TRUE(sampled && ctx_->bindless[0]);
  const pipe_sampler_state state{};
  const uint64_t handle = ctx_->create_texture_handle(ctx_, sampled.get(), state);
  ASSERT_NE(handle, 0u);
  ctx_->make_texture_handle_resident(ctx_, handle, true);
  zarn_bindless_records& records = *ctx_->bindless[0];
  records.pending_updates.clear();
  const zarn_resource* zimage = zarn_resource_of(image.get());
  const zarn_resource_object* before = zimage->obj.get();
  const VkImageView old_element = records.img_infos[uint32_t(handle)].imageView;

  pipe_image_view store{};
  store.resource = image;
  store.format = image->format;
  store.access = store.shader_access = PIPE_IMAGE_ACCESS_WRITE;
  ctx_->set_shader_images(ctx_, VORL_SHADER_COMPUTE, 0, {&store, 1}, 0);
  ASSERT_NE(zimage->obj.get(), before);
  const VkImageView element = records.img_infos[uint32_t(handle)].imageView;
  EXPECT_NE(element, old_element);
  EXPECT_NE(element, VK_NULL_HANDLE);
  EXPECT_EQ(std::count(records.pending_updates.begin(), records.pending_updates.end(), uint32_t(handle)), 1);

  ctx_->set_shader_images(ctx_, VORL_SHADER_COMPUTE, 0, {}, 1);
  ctx_->make_texture_handle_resident(ctx_, handle, false);
  ctx_->delete_texture_handle(ctx_, handle);
  sampled = nullptr;
}

// A shader image bound again with the same format and level keeps its surface; another level makes a new one.
TEST_F(zarn_cpu_descriptors, shader_images_keep_their_surface_until_the_view_changes) {
  const ref<pipe_resource> image =
      texture(screen_, PIPE_FORMAT_R8G8B8A8_UNORM, 8, PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_SHADER_IMAGE, 2);
  ASSERT_TRUE(image);
  pipe_image_view view{};
  view.resource = image;
  view.format = image->format;
  view.access = view.shader_access = PIPE_IMAGE_ACCESS_READ;
  const auto bind = [&](unsigned level) {
    view.u.tex.level = uint16_t(level);
    ctx_->set_shader_images(ctx_, VORL_SHADER_COMPUTE, 0, {&view, 1}, 0);
    return ctx_->di->images[ZARN_STAGE_COMPUTE][0].surface.get();
  };
  const zarn_surface* first = bind(0);
  ASSERT_NE(first, nullptr);
  const VkImageView first_view = first->image_view;
  EXPECT_EQ(bind(0), first);
  const zarn_surface* other = bind(1);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other->image_view, first_view);
  EXPECT_EQ(ctx_->di->images_info[ZARN_STAGE_COMPUTE][0].imageView, other->image_view);
  EXPECT_EQ(zarn_resource_of(image.get())->image_count[ZARN_SIDE_COMPUTE], 1);
  ctx_->set_shader_images(ctx_, VORL_SHADER_COMPUTE, 0, {}, 1);
}

// Empty sampler and image slots read the dummy surface on this device, which has no null descriptors: in the layout
// that the surface is in, the same for both kinds of slot.
TEST_F(zarn_cpu_descriptors, empty_slots_read_the_dummy_surface_in_its_layout) {
  if (!screen_ready()) return;
  if (screen_->info.have_EXT_robustness2 && screen_->info.rb2_feats.nullDescriptor)
    GTEST_SKIP() << "the device has null descriptors";
  const zarn_ctx_surface* dummy = zarn_dummy_surface(ctx_, 0);
  ASSERT_NE(dummy, nullptr);
  const VkImageLayout layout = zarn_resource_of(dummy->base.texture.get())->layout;
  const zarn_context_descriptors& di = *ctx_->di;
  for (unsigned stage = 0; stage < ZARN_STAGES; ++stage)
    for (unsigned slot = 0; slot < zarn_descriptor_slots; ++slot) {
      EXPECT_EQ(di.textures[stage][slot].imageLayout, layout) << stage << " " << slot;
      EXPECT_EQ(di.images_info[stage][slot].imageLayout, layout) << stage << " " << slot;
    }
}

}  // namespace

}  // namespace brelind
