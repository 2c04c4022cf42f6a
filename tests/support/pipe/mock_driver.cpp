/*
 * Fills a screen and a context with functions that count their calls and return zero results, then
 * replaces the operations whose effects tests look at. A replacement finds the driver through the
 * record it is given and keeps the sets and lists of live things up to date. State objects are
 * one-byte allocations whose address is the handle, resources are byte arrays, and views hold a
 * reference to their texture. Releasing something twice fails a check at once, while something
 * never released fails one in the destructor.
 */
#include "support/pipe/mock_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace brelind {
namespace {

constexpr int shader_limit = 16;  // the answer to every get_shader_param

// Textures get width0 bytes as well; only buffers are mapped.
struct mock_resource : pipe_resource {
  std::vector<std::byte> bytes;
};

// Notes the call and returns a zero result, for every operation that a test does not look into.
template <auto Operation>
struct logged;

// Operation points to a member that is itself a function pointer. Matching it splits off the
// result and the arguments, so that call has exactly the member's signature and can be assigned
// without a cast.
template <class Record, class Result, class... Args, Result (*Record::*Operation)(Record*, Args...)>
struct logged<Operation> {
  // Each operation has its own instantiation and so its own name, which the mock_driver
  // constructor sets before any call. The view does not copy the characters, and the call counts
  // use it as their key.
  static inline std::string_view name;
  static Result call(Record* record, Args...) {
    mock_driver::of(record).note(name);
    // This form serves void as well; pointers come back null and numbers 0.
    return Result();
  }
};

// The create, bind and delete operations of state objects and shaders, which are told apart by their types.
template <class>
constexpr bool is_handle = false;
template <class Kind>
constexpr bool is_handle<state_handle<Kind>> = true;

template <auto Operation>
struct state_object;

template <class Handle, class... Args, Handle (*pipe_context::*Operation)(pipe_context*, Args...)>
  requires is_handle<Handle>
struct state_object<Operation> {
  static Handle call(pipe_context* pipe, Args...) {
    mock_driver& driver = mock_driver::of(pipe);
    driver.note(logged<Operation>::name);
    // The address of the new byte is the handle. It is unique among live objects, so the insertion
    // succeeds, and nothing reads the byte itself.
    return Handle::of(*driver.live_objects.insert(new std::byte).first);
  }
};

template <class Handle, void (*pipe_context::*Operation)(pipe_context*, Handle)>
  requires is_handle<Handle>
struct state_object<Operation> {
  static void bind(pipe_context* pipe, Handle handle) {
    mock_driver& driver = mock_driver::of(pipe);
    driver.note(logged<Operation>::name);
    void* object = driver_cast<void>(handle);
    // A null handle unbinds, so it passes without being looked up.
    EXPECT_TRUE(!object || driver.live_objects.contains(object)) << logged<Operation>::name << " of a dead object";
    // The delete operation for blend states has the same type and instantiates this function too,
    // hence the comparison. For other handles the two member pointers differ in type, and the
    // comparison would not compile.
    if constexpr (std::is_same_v<Handle, blend_handle>)
      if (Operation == &pipe_context::bind_blend_state) driver.bound_blend.push_back(object);
    driver.last_bound[logged<Operation>::name] = object;
  }
  static void destroy(pipe_context* pipe, Handle handle) {
    mock_driver& driver = mock_driver::of(pipe);
    driver.note(logged<Operation>::name);
    void* object = driver_cast<void>(handle);
    // The assertion returns from the function when it fails, so an object that is already gone is
    // not freed again. Null is never in the set and fails here as well.
    ASSERT_TRUE(driver.live_objects.erase(object)) << logged<Operation>::name << " of a dead object";
    const std::unique_ptr<std::byte> destroyed(static_cast<std::byte*>(object));
  }
};

template <class>
constexpr bool creates_object = false;
template <class Kind, class... Args>
constexpr bool creates_object<state_handle<Kind> (*)(pipe_context*, Args...)> = true;
template <class>
constexpr bool takes_object = false;
template <class Kind>
constexpr bool takes_object<void (*)(pipe_context*, state_handle<Kind>)> = true;

pipe_resource* create_resource(pipe_screen* screen, const pipe_resource& templ) {
  mock_driver& driver = mock_driver::of(screen);
  driver.note("resource_create");
  // The whole template is copied into the base, so the fields that belong to one live resource are
  // set afresh below.
  auto* resource = new mock_resource{templ};
  resource->reference.reset();
  resource->screen = screen;
  resource->next = nullptr;
  // New bytes are zero, so a test reads zeros where nothing has been written.
  resource->bytes.resize(templ.width0);
  driver.live_resources.insert(resource);
  return resource;
}

void destroy_resource(pipe_screen* screen, pipe_resource* resource) {
  mock_driver& driver = mock_driver::of(screen);
  driver.note("resource_destroy");
  ASSERT_TRUE(driver.live_resources.erase(resource)) << "a resource destroyed twice";
  const std::unique_ptr<mock_resource> destroyed(static_cast<mock_resource*>(resource));
}

void* map_buffer(pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage, const pipe_box& box,
                 pipe_transfer** transfer) {
  mock_driver& driver = mock_driver::of(pipe);
  driver.note("buffer_map");
  EXPECT_TRUE(driver.live_resources.contains(resource));
  // The end is computed in 64 bits so that a large offset cannot wrap round to a small sum. Offset
  // 4 with width 12 just fits a buffer of 16 bytes.
  EXPECT_LE(uint64_t(box.x) + box.width, resource->width0);
  // A persistent mapping may join others of the same buffer. Any other mapping requires that none
  // is open, not even a persistent one.
  if (!(usage & PIPE_MAP_PERSISTENT))
    EXPECT_TRUE(std::ranges::none_of(driver.open_transfers, [&](pipe_transfer* t) { return t->resource == resource; }))
        << "a buffer mapped twice";
  *transfer = driver.open_transfers.emplace_back(new pipe_transfer{ref(resource), usage, level, box, 0, 0});
  // The caller gets the storage itself and not a copy, so writes land at once and neither
  // unmapping nor flushing has to move bytes.
  return driver.storage(*resource).data() + box.x;
}

void unmap_buffer(pipe_context* pipe, pipe_transfer* transfer) {
  mock_driver& driver = mock_driver::of(pipe);
  driver.note("buffer_unmap");
  const auto open = std::ranges::find(driver.open_transfers, transfer);
  ASSERT_NE(open, driver.open_transfers.end()) << "a mapping unmapped twice";
  driver.open_transfers.erase(open);
  // Deleting the transfer also gives up the reference to the buffer that map_buffer stored in it.
  std::unique_ptr<pipe_transfer>(transfer).reset();
}

void flush_region(pipe_context* pipe, pipe_transfer* transfer, const pipe_box& box) {
  mock_driver& driver = mock_driver::of(pipe);
  driver.note("transfer_flush_region");
  EXPECT_TRUE(transfer->usage & PIPE_MAP_FLUSH_EXPLICIT);
  EXPECT_LE(uint64_t(box.x) + box.width, uint64_t(transfer->box.width));
  // The flushed box counts from the start of the mapping, the record from the start of the buffer:
  // flushing at 16 in a mapping made at 64 is noted as 80.
  driver.flushed.push_back({transfer->resource.get(), uint32_t(transfer->box.x + box.x), uint32_t(box.width)});
}

// Views and surfaces hold their texture, as a driver's would.
template <class View>
View* create_view(pipe_context* pipe, pipe_resource* texture, const View& templ, std::string_view name) {
  mock_driver& driver = mock_driver::of(pipe);
  driver.note(name);
  EXPECT_TRUE(driver.live_resources.contains(texture));
  auto* view = new View(templ);
  view->reference.reset();
  view->texture.reset(texture);
  view->context = pipe;
  driver.live_views.insert(view);
  return view;
}

template <class View>
void destroy_view(pipe_context* pipe, View* view, std::string_view name) {
  mock_driver& driver = mock_driver::of(pipe);
  driver.note(name);
  ASSERT_TRUE(driver.live_views.erase(view)) << name << " twice";
  const std::unique_ptr<View> destroyed(view);
}

}  // namespace

// The generic functions go in first and the special ones after them, since each assignment
// replaces the one before.
mock_driver::mock_driver(bool persistent) : screen{}, pipe{} {
  screen.driver = this;
  screen.caps.buffer_storage = persistent;
  pipe.screen = &screen;
  pipe.priv = this;

  for_each_screen_operation([&]<auto Operation, operation_presence>(const char* name) {
    logged<Operation>::name = name;
    screen.*Operation = logged<Operation>::call;
  });
  for_each_context_operation([&]<auto Operation, operation_presence>(const char* name) {
    logged<Operation>::name = name;
    pipe.*Operation = logged<Operation>::call;
    using operation_type = std::remove_reference_t<decltype(pipe.*Operation)>;
    // Bind and delete operations share one type, so the prefix of the name tells them apart. An
    // operation of that type with another prefix keeps the logging function.
    if constexpr (takes_object<operation_type>) {
      if (std::string_view(name).starts_with("bind_")) pipe.*Operation = state_object<Operation>::bind;
      if (std::string_view(name).starts_with("delete_")) pipe.*Operation = state_object<Operation>::destroy;
    } else if constexpr (creates_object<operation_type>) {
      pipe.*Operation = state_object<Operation>::call;
    }
  });
  // This replacement does not note its call, so calls() stays at 0 for it.
  screen.get_shader_param = [](pipe_screen*, gl_shader_stage, pipe_shader_cap) { return shader_limit; };
  screen.resource_create = create_resource;
  screen.resource_destroy = destroy_resource;
  pipe.buffer_map = map_buffer;
  pipe.buffer_unmap = unmap_buffer;
  pipe.transfer_flush_region = flush_region;
  pipe.create_sampler_view = [](pipe_context* pipe, pipe_resource* texture, const pipe_sampler_view& templ) {
    return create_view(pipe, texture, templ, "create_sampler_view");
  };
  pipe.sampler_view_destroy = [](pipe_context* pipe, pipe_sampler_view* view) {
    destroy_view(pipe, view, "sampler_view_destroy");
  };
  pipe.create_surface = [](pipe_context* pipe, pipe_resource* texture, const pipe_surface& templ) {
    pipe_surface* surface = create_view(pipe, texture, templ, "create_surface");
    surface->width = texture->width0, surface->height = texture->height0;
    return surface;
  };
  pipe.surface_destroy = [](pipe_context* pipe, pipe_surface* surface) {
    destroy_view(pipe, surface, "surface_destroy");
  };
  pipe.set_vertex_buffers = [](pipe_context* pipe, std::span<const pipe_vertex_buffer> buffers) {
    mock_driver& driver = of(pipe);
    driver.note("set_vertex_buffers");
    driver.vertex_buffers.assign(buffers);
  };
}

mock_driver::~mock_driver() {
  // The bound vertex buffers are let go first, as a resource that they still hold would otherwise
  // count as left behind.
  vertex_buffers.assign({});
  EXPECT_TRUE(open_transfers.empty()) << "mappings left open";
  EXPECT_TRUE(live_resources.empty()) << "resources left behind";
  EXPECT_TRUE(live_objects.empty()) << "state objects left behind";
  EXPECT_TRUE(live_views.empty()) << "views or surfaces left behind";
}

unsigned mock_driver::calls(std::string_view operation) const {
  // Looking up with find leaves the map unchanged, and an operation that was never called yields
  // 0.
  const auto found = call_counts_.find(operation);
  return found == call_counts_.end() ? 0 : found->second;
}

std::span<std::byte> mock_driver::storage(const pipe_resource& buffer) {
  // The cast holds only for resources that create_resource made. The span is valid until the
  // resource is destroyed.
  return static_cast<mock_resource&>(const_cast<pipe_resource&>(buffer)).bytes;
}

}  // namespace brelind
