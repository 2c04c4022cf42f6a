// A software screen over a loader whose windows are plain memory, and which records what the library asks of them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "brelind/dispatch.h"
#include "brelind/screen.h"

namespace brelind {

struct fake_window {
  struct access {
    int x, y, width, height, stride;
  };

  int width = 0, height = 0;
  std::vector<access> gets, puts;
  // When not empty, what a get copies out: packed rows, top-down, of 32-bit pixels.
  std::vector<uint32_t> content;
  // What the last put showed: packed rows, top-down, as wide as that put.
  std::vector<uint32_t> shown;
};

class fake_screen {
 public:
  // `driver` goes to BRELIND_DRIVER for the time of the creation. The loader answers yes to the capabilities that
  // are bits of `capabilities`.
  explicit fake_screen(const std::string& driver, unsigned capabilities = 0);
  // With `client_loader` in place of the loader's capability answers: a DRI2 or image loader of the test's own.
  fake_screen(const std::string& driver, const dri_extension& client_loader);
  // With `window_loader` in place of the loader of plain-memory windows.
  fake_screen(const std::string& driver, const dri_swrast_loader& window_loader);
  fake_screen(const std::string& driver, std::initializer_list<const dri_extension*> client_loaders);
  fake_screen(const fake_screen&) = delete;
  ~fake_screen();

  dri_screen* handle() const { return handle_; }
  std::span<dri_config* const> configs() const { return configs_; }
  // The first single-sampled RGBA8 config with 24 bits of depth.
  const dri_config* rgba8_config() const;

 private:
  void create(const std::string& driver, const dri_extension* const* extensions);

  const unsigned capabilities_;
  dri_screen* handle_ = nullptr;
  std::vector<dri_config*> configs_;
};

// A drawable whose loader pointer is `window`.
struct drawable_deleter {
  void operator()(dri_drawable* drawable) const;
};
using owned_drawable = std::unique_ptr<dri_drawable, drawable_deleter>;
owned_drawable make_drawable(const fake_screen& screen, fake_window& window);

// A GL 3.2 core context, current on the calling thread without drawables for as long as it lives.
class current_context {
 public:
  explicit current_context(const fake_screen& screen);
  current_context(const current_context&) = delete;
  ~current_context();

  // Null when the context could not be made or bound.
  dri_context* handle() const { return handle_; }

 private:
  dri_context* handle_ = nullptr;
};

// A GL entry point, found by name as an application finds it.
template <class Function>
Function* gl(const char* name) {
  return reinterpret_cast<Function*>(_vorl_glapi_get_proc_address(name));
}

}  // namespace brelind
