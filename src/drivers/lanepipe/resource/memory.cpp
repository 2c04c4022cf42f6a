/*
 * Supplies the driver's memory in two forms. Plain allocations are page-aligned ranges of one
 * growing anonymous file, handed out by a heap and mapped when an address is first asked for; as
 * file ranges they can also be mapped into the middle of a sparse resource. Shared allocations
 * each have a file or dma-buf of their own, are mapped at once and live by reference count. The
 * hooks at the end connect both forms to the screen, and each form has to go back through its own
 * free hook.
 */
#include "drivers/lanepipe/resource/memory.h"

#include <fcntl.h>
#include <linux/udmabuf.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "drivers/lanepipe/screen.h"
#include "util/numeric/bits.h"
#include "util/os/os_process.h"

namespace brelind {
namespace {

constexpr std::string_view driver_identity = "lanepipe";

lanepipe_memory* memory_of(pipe_memory_allocation* memory) { return static_cast<lanepipe_memory*>(memory); }

ref<lanepipe_shared_memory> over_memory_file(shared_memory file, unique_fd fd) {
  auto memory = make_ref<lanepipe_shared_memory>();
  memory->file = fd.get();
  // The usable bytes may begin some way into the mapping, so the file offset is the distance
  // between the two starts: data 4096 bytes in gets offset 4096. This has to be read before the
  // mapping is moved away.
  memory->file_offset = file.data.data() - file.mapping.bytes().data();
  memory->size = file.data.size();
  memory->data = file.data.data();
  memory->mapping = std::move(file.mapping);
  memory->memory_file = std::move(fd);
  return memory;
}

// `pages` is the memory file behind the dma-buf, if that is known.
ref<lanepipe_shared_memory> over_dmabuf(unique_fd dmabuf, unique_fd pages, uint64_t size) {
  auto memory = make_ref<lanepipe_shared_memory>();
  // The raw number outlives the moves below, because the record itself then owns the descriptor it
  // was taken from.
  memory->file = pages ? pages.get() : dmabuf.get();
  memory->size = size;
  memory->mapping = file_mapping(memory->file, size);
  memory->data = memory->mapping.bytes().data();
  memory->memory_file = std::move(pages);
  memory->dmabuf = std::move(dmabuf);
  return memory->mapping && memory->dmabuf ? memory : nullptr;
}

}  // namespace

uint64_t lanepipe_page_size() {
  constexpr uint64_t when_unknown = 256;
  return os_get_page_size().value_or(when_unknown);
}

uint8_t* lanepipe_memory::map() {
  // Shared memory has its address from the start and returns here. For a range of the screen's
  // file, a failed mmap leaves `data` null, so a later call tries again.
  if (data) return data;
  void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file, file_offset);
  return data = address == MAP_FAILED ? nullptr : static_cast<uint8_t*>(address);
}

ref<lanepipe_shared_memory> lanepipe_shared_memory::import(int fd, bool is_dmabuf) {
  if (!is_dmabuf) {
    std::optional<shared_memory> file = shared_memory_import(fd, driver_identity);
    return file ? over_memory_file(std::move(*file), os_dupfd_cloexec(fd)) : nullptr;
  }
  // Seeking to the end gives the size of a dma-buf, or -1 on failure, which the last line turns
  // into null. The position is shared with duplicates of the descriptor, hence the rewind.
  const off_t size = lseek(fd, 0, SEEK_END);
  lseek(fd, 0, SEEK_SET);
  return size > 0 ? over_dmabuf(os_dupfd_cloexec(fd), {}, size) : nullptr;
}

// The heap begins one page in. With pages of 4096 bytes, 4096 + ~4096 is 2^64 - 1, so start and
// length together do not wrap. Without the udmabuf device its descriptor is empty, and then just
// the dma-buf requests fail.
lanepipe_memory_source::lanepipe_memory_source()
    : udmabuf_device_(os_open("/dev/udmabuf", O_RDWR)),
      file_(anonymous_file_create(0, "allocation fd")),
      heap_(lanepipe_page_size(), ~lanepipe_page_size(), vma_heap::direction::lowest_first) {}

lanepipe_memory* lanepipe_memory_source::allocate(uint64_t size) {
  auto memory = std::make_unique<lanepipe_memory>();
  memory->file = file_.get();
  // A request for 0 bytes still takes a page, and with pages of 4096 bytes 5000 becomes 8192. Just
  // below 2^64 the rounding wraps to a small number, which the next line catches.
  memory->size = align_up(std::max<uint64_t>(size, 1), lanepipe_page_size());
  if (memory->size < size) return nullptr;

  const std::lock_guard lock(mutex_);
  const std::optional<uint64_t> offset = heap_.alloc(memory->size, lanepipe_page_size());
  if (!offset) return nullptr;
  // The file grows on demand and is not cut back by free(), so `file_size_` is the highest end
  // reached so far. A range at 4096 of 8192 bytes needs a file of 12288. If the file cannot grow,
  // the range returns to the heap.
  if (const uint64_t end = *offset + memory->size; end > file_size_) {
    if (ftruncate(file_.get(), end) != 0) return heap_.free(*offset, memory->size), nullptr;
    file_size_ = end;
  }
  memory->file_offset = *offset;
  return memory.release();
}

void lanepipe_memory_source::free(lanepipe_memory* memory) {
  const std::unique_ptr<lanepipe_memory> owned(memory);
  // The mapping goes before the range does, since another thread may be given the same range as
  // soon as the heap has it back.
  if (memory->data) munmap(memory->data, memory->size);
  const std::lock_guard lock(mutex_);
  heap_.free(memory->file_offset, memory->size);
}

ref<lanepipe_shared_memory> lanepipe_memory_source::allocate_shared(uint64_t size, bool is_dmabuf,
                                                                    unique_fd& exported) const {
  if (!is_dmabuf) {
    auto file = shared_memory_create(size, lanepipe_page_size(), "lanepipe memory fd", driver_identity);
    if (!file) return nullptr;
    exported = std::move(file->fd);
    return over_memory_file(std::move(*file), os_dupfd_cloexec(exported.get()));
  }

  if (!udmabuf_device_) return nullptr;
  size = align_up(size, lanepipe_page_size());
  unique_fd pages = anonymous_file_create(size, "lp_dma_buf");
  // The udmabuf driver accepts a memory file only if it is sealed against shrinking, and only
  // whole pages of it, hence the rounding above.
  if (!pages || fcntl(pages.get(), F_ADD_SEALS, F_SEAL_SHRINK) != 0) return nullptr;
  udmabuf_create request = {.memfd = uint32_t(pages.get()), .flags = UDMABUF_FLAGS_CLOEXEC, .offset = 0, .size = size};
  // A failed ioctl gives -1, thus an empty descriptor, for which over_dmabuf returns null.
  auto memory = over_dmabuf(unique_fd(ioctl(udmabuf_device_.get(), UDMABUF_CREATE, &request)), std::move(pages), size);
  if (memory) exported = os_dupfd_cloexec(memory->dmabuf.get());
  return memory;
}

void lanepipe_install_memory_operations(pipe_screen& screen) {
  screen.allocate_memory = [](pipe_screen* screen, uint64_t size) -> pipe_memory_allocation* {
    return lanepipe_screen_of(screen).memory.allocate(size);
  };
  screen.free_memory = [](pipe_screen* screen, pipe_memory_allocation* memory) {
    lanepipe_screen_of(screen).memory.free(memory_of(memory));
  };
  screen.map_memory = [](pipe_screen*, pipe_memory_allocation* memory) -> void* { return memory_of(memory)->map(); };
  // The mapping stays until the memory is freed, because map() keeps handing out the address it
  // stored.
  screen.unmap_memory = [](pipe_screen*, pipe_memory_allocation*) {};

  screen.allocate_memory_fd = [](pipe_screen* screen, uint64_t size, int* fd, bool dmabuf) -> pipe_memory_allocation* {
    unique_fd exported;
    auto memory = lanepipe_screen_of(screen).memory.allocate_shared(size, dmabuf, exported);
    *fd = exported.release();
    return memory.detach();
  };
  screen.import_memory_fd = [](pipe_screen*, int fd, pipe_memory_allocation** result, uint64_t* size, bool dmabuf) {
    auto memory = lanepipe_shared_memory::import(fd, dmabuf);
    *size = memory ? memory->size : 0;
    return (*result = memory.detach()) != nullptr;
  };
  // The reference that allocate_memory_fd and import_memory_fd handed out comes back here.
  screen.free_memory_fd = [](pipe_screen*, pipe_memory_allocation* memory) {
    const auto released = ref<lanepipe_shared_memory>::adopt(static_cast<lanepipe_shared_memory*>(memory));
  };
}

}  // namespace brelind
