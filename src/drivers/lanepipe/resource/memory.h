// Memory that exists apart from resources: ranges of one file of the screen's, which can be mapped page by page into
// sparse resources, and memory that other processes share through a descriptor.
#pragma once

#include <mutex>

#include "pipe/interface/external.h"
#include "util/memory/ref.h"
#include "util/memory/vma_heap.h"
#include "util/os/shared_memory.h"

namespace brelind {

struct pipe_screen;

// What every pipe_memory_allocation of this driver is.
struct lanepipe_memory : pipe_memory_allocation {
  int file = -1;  // borrowed; with `file_offset`, where its pages come from
  uint64_t file_offset = 0;
  uint64_t size = 0;
  uint8_t* data = nullptr;  // a range of the screen's file is mapped when that is first asked for

  uint8_t* map();
};

struct lanepipe_shared_memory : lanepipe_memory, ref_counted<lanepipe_shared_memory> {
  file_mapping mapping;
  unique_fd memory_file;
  unique_fd dmabuf;  // empty for a plain memory file

  // Null on failure.
  static ref<lanepipe_shared_memory> import(int fd, bool is_dmabuf);
};

// Safe on any thread.
class lanepipe_memory_source {
 public:
  lanepipe_memory_source();

  bool can_make_dmabufs() const { return bool(udmabuf_device_); }

  // Null on failure.
  lanepipe_memory* allocate(uint64_t size);
  void free(lanepipe_memory* memory);
  // Likewise. `exported` receives a descriptor for another process.
  ref<lanepipe_shared_memory> allocate_shared(uint64_t size, bool is_dmabuf, unique_fd& exported) const;

 private:
  const unique_fd udmabuf_device_, file_;
  std::mutex mutex_;  // guards the next two
  vma_heap heap_;
  uint64_t file_size_ = 0;
};

uint64_t lanepipe_page_size();

void lanepipe_install_memory_operations(pipe_screen& screen);

}  // namespace brelind
