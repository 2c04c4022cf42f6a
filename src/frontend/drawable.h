// The frontend's drawable: the textures of one window, pixmap or pbuffer. It allocates them itself at the size that
// the loader reports, and presents them through the driver, whose display targets call back into the loader.
#pragma once

#include <optional>
#include <vector>

#include "brelind/drawable.h"
#include "brelind/image.h"
#include "drivers/zarn/present/kopper.h"
#include "frontend/screen.h"
#include "pipe/interface/fence.h"

namespace brelind {

// How a front buffer reaches its window. The texture can outlive the drawable, which then cuts the link.
struct window_link {
  dri_drawable* drawable;
  std::mutex mutex;
};

// Only invalidate() may be called from a thread other than the one that renders.
struct dri_drawable final : frontend_drawable, ref_counted<dri_drawable> {
  dri_drawable(dri_screen& owner, const dri_config* config, bool is_pixmap, void* loader_private);
  ~dri_drawable();

  bool validate(st_context& st, std::span<const st_attachment> attachments, st_drawable_textures& out) override;
  bool flush_front(st_context& st, st_attachment attachment) override;
  void flush_swapbuffers(st_context& st) override;

  // The size is asked for again before the drawable is next used.
  void invalidate() { ++stamp; }

  // Shows the back buffer: the given boxes, or without any the whole of it.
  // A swap ends the frame; a copy of part of the back buffer does not.
  void present(dri_context& context, std::span<const pipe_box> damage, bool frame_ends);
  void swap_buffers(dri_context& context, std::span<const int> rectangles);
  void flush(dri_context& context, unsigned flags, int reason);
  void set_damage(std::span<const int> rectangles);
  bool bind_as_texture(dri_context& context, GLenum target, bool ignore_alpha);

  // The window's own size at this moment, which the textures may lag behind.
  pipe_box query_geometry();
  // The back buffer as the last validation left it, or null.
  pipe_resource* back_left() const { return textures_[ST_ATTACHMENT_BACK_LEFT].get(); }

  // On kopper screens: a swap gives -1 once the window's swapchain cannot be used any more.
  int64_t kopper_swap(dri_context& context, unsigned flags, std::span<const int> rectangles);
  bool kopper_set_swap_interval(int interval);
  int kopper_buffer_age(dri_context& context);

  dri_screen& owner;
  void* const loader_private;
  const std::shared_ptr<window_link> window = std::make_shared<window_link>(this);
  int width = 0, height = 0;
  int buffer_age = 0;

 private:
  bool is_multisampled() const { return visual.samples > 1; }
  void update_size();
  void allocate(pipe_context* pipe, st_attachment attachment);
  void allocate_multisample(pipe_context* pipe, st_attachment attachment, pipe_resource templ);
  bool take_loader_images(st_context& st, std::span<const st_attachment> attachments);
  bool take_client_buffers(pipe_context* pipe, std::span<const st_attachment> attachments);
  void import_client_buffers(std::span<const dri_dri2_buffer> buffers);
  void keep_multisample(pipe_context* pipe, st_attachment attachment);
  void keep_depth_stencil(pipe_context* pipe, bool requested);
  bool flush_loader_front(st_context& st, st_attachment attachment);
  void resolve(pipe_context* pipe, st_attachment attachment);
  void take_shown_frame_as_front(pipe_context* pipe);
  void show(pipe_context* pipe, st_attachment attachment, std::span<const pipe_box> damage);
  void finish_back_buffer(dri_context& context, unsigned flags, int reason);
  // What the context does to a finished frame: the post-processing filters, then the heads-up display.
  void draw_overlays(dri_context& context);
  void apply_damage();
  void read_window_into(pipe_context* pipe, pipe_resource* texture);
  bool read_window_through_segment(pipe_resource* texture, const pipe_box& box, pipe_transfer& transfer,
                                   std::byte* pixels);

  struct image_release {
    void operator()(dri_image* image) const { dri2_destroy_image(image); }
  };
  // What a drawable of a kopper screen keeps besides its textures. The driver reads `info` for the life of the
  // window's swapchain textures, so it lives as long as the drawable.
  struct kopper_state {
    kopper_drawable_info info{};
    bool is_pixmap = false;
    bool is_window = false;     // it has a surface and is no pixmap
    bool window_valid = false;  // the last swapchain texture was made
    int allocated_width = 0, allocated_height = 0;
    // An X pixmap's own buffer, which the server handed out, as its front buffer; until the next resize.
    std::unique_ptr<dri_image, image_release> pixmap_image;
  };
  void kopper_set_up(const dri_config* config, bool is_pixmap);
  bool is_swapchain_backed(const ref<pipe_resource>& texture) const;
  bool kopper_validate(st_context& st, std::span<const st_attachment> attachments, st_drawable_textures& out);
  void kopper_update_size();
  void kopper_resize();
  void kopper_allocate(pipe_context* pipe, st_attachment attachment, bool front_only);
  bool kopper_imports_pixmap() const;
  ref<pipe_resource> kopper_import_pixmap(pipe_context* pipe, pipe_resource& templ);
  bool kopper_flush_front(st_context& st, st_attachment attachment);
  pipe_resource* kopper_presenting_texture() const;
  // Only an X pixmap's contents live on the server: a window's are the swapchain's, a pbuffer has none there, and an
  // imported pixmap's front buffer is the server's own.
  bool kopper_reads_back() const {
    return !kopper_->is_window && kopper_->info.surface_info.base.sType != 0 && !kopper_->pixmap_image;
  }

  ref<pipe_resource> textures_[ST_ATTACHMENT_COUNT];
  ref<pipe_resource> multisample_textures_[ST_ATTACHMENT_COUNT];
  uint32_t size_stamp_ = 0;  // The stamp when the loader was last asked for the size.
  std::vector<pipe_box> damage_;
  pipe_fence throttle_fence_;  // Of the previous frame.
  bool is_flushing_ = false;
  // The colour buffers are images of the client's image loader, which presents them itself: it hands them to
  // another process, which cannot wait for our rendering, so flushes that finish them wait for it.
  bool images_from_loader_ = false;
  unsigned loader_stamp_ = 0;  // Moved by the image loader; it invalidates the drawable as well.
  // The DRI2 loader's last answer, with which an unchanged one changes nothing.
  struct client_answer {
    int width = 0, height = 0;
    std::vector<dri_dri2_buffer> buffers;
  };
  std::optional<client_answer> last_client_answer_;
  std::unique_ptr<kopper_state> kopper_;  // only on kopper screens
};

}  // namespace brelind
