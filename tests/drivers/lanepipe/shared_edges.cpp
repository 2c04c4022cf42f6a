// Triangles that share an edge cover each sample on it once: neither leave it out nor draw it twice (OpenGL 4.6,
// section 14.6.1). The edges here run through pixel centres, or through the samples of a multisampled target, in every
// direction, and the outline of each shape keeps clear of them, so that every sample inside is hit exactly once.

#include <cmath>
#include <numbers>
#include <numeric>

#include "drivers/lanepipe/lanepipe.h"
#include "drivers/spanpipe/spanpipe.h"
#include "pipe/auxiliary/state_records.h"
#include "support/driver_suite/suite.h"

namespace brelind {
namespace {

constexpr unsigned size = 64;
constexpr float hit = 1.0f / 16;  // what each fragment adds; its sums stay exact
constexpr unsigned sample_count = 4;
constexpr pipe_rt_blend_state counting = {
    true,           PIPE_BLEND_ADD,       PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_ONE,
    PIPE_BLEND_ADD, PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_ONE, PIPE_MASK_RGBA};

struct point {
  double x, y;
};

// Triangles over shared vertices, and the outline of what they cover together, as indices of those vertices.
struct shape {
  std::string name;
  std::vector<point> vertices;
  std::vector<uint16_t> indices;
  std::vector<uint16_t> outline;
};

// Triangles from `centre` to each pair of neighbours in a ring of points, one step along each direction from it. A
// direction of whole pixels across and down passes through the pixel centres, or the samples, that `centre` is at.
shape fan(std::string name, point centre, const std::vector<point>& steps, bool clockwise) {
  shape made{std::move(name), {centre}, {}, {}};
  std::vector<point> ring = steps;
  if (clockwise) std::ranges::reverse(ring);
  for (const point& step : ring) made.vertices.push_back({centre.x + step.x, centre.y + step.y});
  for (uint16_t i = 1; i <= ring.size(); ++i) {
    made.indices.insert(made.indices.end(), {0, i, uint16_t(i % ring.size() + 1)});
    made.outline.push_back(i);
  }
  return made;
}

// Steps of `reach` along each direction of whole pixels with at most `most` across and down, in order of their angle.
std::vector<point> directions(int most, double reach) {
  std::vector<std::pair<double, point>> found;
  for (int y = -most; y <= most; ++y)
    for (int x = -most; x <= most; ++x)
      if ((x || y) && std::gcd(x, y) == 1) found.push_back({std::atan2(y, x), {x * reach, y * reach}});
  std::ranges::sort(found, {}, &std::pair<double, point>::first);
  std::vector<point> steps;
  for (const auto& [angle, step] : found) steps.push_back(step);
  return steps;
}

// A rectangle of two triangles split along its diagonal from the first corner to the third, or from the second to the
// fourth.
shape halves(std::string name, const std::array<point, 4>& corners, bool other_diagonal) {
  const uint16_t a = other_diagonal, b = a + 1, c = a + 2, d = (a + 3) % 4;
  return {std::move(name), {corners.begin(), corners.end()}, {a, b, c, a, c, d}, {0, 1, 2, 3}};
}

// Whether a point lies inside the outline, by the count of its crossings; it fails the test when it lies near it.
bool inside(const shape& shape, point at) {
  bool odd = false;
  for (size_t i = 0; i < shape.outline.size(); ++i) {
    const point &a = shape.vertices[shape.outline[i]],
                &b = shape.vertices[shape.outline[(i + 1) % shape.outline.size()]];
    const double dx = b.x - a.x, dy = b.y - a.y, along = ((at.x - a.x) * dx + (at.y - a.y) * dy) / (dx * dx + dy * dy);
    const double nearest_x = a.x + std::clamp(along, 0.0, 1.0) * dx, nearest_y = a.y + std::clamp(along, 0.0, 1.0) * dy;
    EXPECT_GT(std::hypot(at.x - nearest_x, at.y - nearest_y), 1e-3) << shape.name << " has a sample on its outline";
    if ((a.y > at.y) != (b.y > at.y) && at.x < a.x + (at.y - a.y) * dx / dy) odd = !odd;
  }
  return odd;
}

// The shapes, placed about the centre of pixel (32, 32) or about a sample of it.
std::vector<shape> shapes(point offset) {
  const point centre = {32.5 + offset.x, 32.5 + offset.y};
  std::vector<shape> all;
  for (const bool clockwise : {false, true}) {
    const std::string winding = clockwise ? " clockwise" : "";
    all.push_back(fan("fan of eight directions" + winding, centre, directions(1, 20.25), clockwise));
    all.push_back(fan("fan of sixteen directions" + winding, centre, directions(2, 10.125), clockwise));
    all.push_back(fan("fan of thirty-two directions" + winding, centre, directions(3, 6.75), clockwise));
  }
  // Level and upright edges through the centres, in a fan with an odd angle to its outline.
  std::vector<point> tilted;
  for (int i = 0; i < 4; ++i) {
    const double angle = i * std::numbers::pi / 2;
    tilted.push_back({20.25 * std::cos(angle), 20.25 * std::sin(angle)});
    tilted.push_back({27.1 * std::cos(angle + 0.7), 27.1 * std::sin(angle + 0.7)});
  }
  all.push_back(fan("fan with level and upright spokes", centre, tilted, false));

  // Squares whose diagonals run through the centres, in both directions, split along either.
  const double low = 12.25, high = 52.75;
  const auto moved = [&](point at) { return point{at.x + offset.x, at.y + offset.y}; };
  for (const bool other_diagonal : {false, true}) {
    const std::string split = other_diagonal ? " split the other way" : "";
    all.push_back(halves("square" + split,
                         {moved({low, low}), moved({high, low}), moved({high, high}), moved({low, high})},
                         other_diagonal));
  }
  // As a program places them in a viewport of 64 x 64: the shared diagonal passes the centre of pixel (38, 17) at a
  // height of 17.4907, off the centre by more than two subpixels.
  const float y0 = -1 + 4.0f / 9, y1 = y0 + 1.5f / 9;
  const auto window = [](float x, float y) { return point{(x + 1) * 32.0f, (y + 1) * 32.0f}; };
  all.push_back(
      halves("thin rectangle", {window(-0.9f, y0), window(0.9f, y0), window(0.9f, y1), window(-0.9f, y1)}, false));
  return all;
}

std::vector<rig_vertex> vertices_of(const shape& shape) {
  std::vector<rig_vertex> vertices;
  for (const point& at : shape.vertices)
    vertices.push_back({{float(at.x), float(at.y), 0.5f, 1}, {hit, hit, hit, hit}});
  return vertices;
}

// Draws the shape, from its indices or from the vertices they pick, and counts the fragments at each pixel, or at
// one sample of each.
std::vector<int> counts_of(driver_rig& rig, const shape& shape, bool indexed) {
  const std::vector<rig_vertex> vertices = vertices_of(shape);
  if (indexed) {
    rig.draw_indexed(VORL_PRIM_TRIANGLES, vertices, shape.indices);
  } else {
    std::vector<rig_vertex> listed;
    for (const uint16_t index : shape.indices) listed.push_back(vertices[index]);
    rig.draw(VORL_PRIM_TRIANGLES, listed);
  }
  std::vector<int> counts;
  for (const vec4& pixel : rig.read(*rig.color)) counts.push_back(int(std::lround(pixel[0] / hit)));
  return counts;
}

void expect_each_once(const shape& shape, const std::vector<int>& counts, point sample, const std::string& how) {
  int holes = 0, doubles = 0, outside = 0;
  for (unsigned y = 0; y < size; ++y)
    for (unsigned x = 0; x < size; ++x) {
      const int count = counts[y * size + x], expected = inside(shape, {x + sample.x, y + sample.y});
      holes += count < expected;
      doubles += count > 1;
      outside += count && !expected;
    }
  EXPECT_EQ(holes + doubles + outside, 0) << shape.name << ", " << how << ": " << holes << " left out, " << doubles
                                          << " drawn twice, " << outside << " outside";
}

using screen_creator = driver_rig::screen_creator;

TEST(shared_edges, cover_each_pixel_centre_once) {
  for (const auto& [screen, screen_name] : {std::pair{screen_creator(lanepipe_create_screen), "lanepipe"},
                                            std::pair{screen_creator(spanpipe_create_screen), "spanpipe"}})
    for (const bool bottom_edge_rule : {false, true})
      for (const bool indexed : {false, true})
        for (const shape& shape : shapes({0, 0})) {
          driver_rig rig(screen, size, size);
          rig.blend.rt[0] = counting;
          rig.rasterizer.bottom_edge_rule = bottom_edge_rule;
          expect_each_once(
              shape, counts_of(rig, shape, indexed), {0.5, 0.5},
              std::string(screen_name) + (bottom_edge_rule ? ", bottom edge rule" : "") + (indexed ? ", indexed" : ""));
        }
}

// Each sample is drawn alone, under a sample mask, and read back through a resolve: the others stay at zero. spanpipe
// has no multisampled targets.
TEST(shared_edges, cover_each_sample_once) {
  for (unsigned sample = 0; sample < sample_count; ++sample) {
    driver_rig rig(lanepipe_create_screen, size, size);
    const ref<pipe_resource> resolved = rig.color;
    pipe_resource templ = *resolved;
    templ.nr_samples = templ.nr_storage_samples = sample_count;
    const auto drawn = ref<pipe_resource>::adopt(rig.screen->resource_create(rig.screen, templ));
    rig.render_to(drawn);
    rig.rasterizer.multisample = true;
    rig.blend.rt[0] = counting;
    rig.pipe->set_sample_mask(rig.pipe, 1u << sample);
    float position[2];
    rig.pipe->get_sample_position(rig.pipe, sample_count, sample, position);
    const pipe_box all = util_level_box(templ, 0);

    for (const shape& shape : shapes({position[0] - 0.5, position[1] - 0.5})) {
      rig.pipe->clear_texture(rig.pipe, drawn.get(), 0, all, vec4{}.data());
      const std::vector<rig_vertex> vertices = vertices_of(shape);
      rig.draw_indexed(VORL_PRIM_TRIANGLES, vertices, shape.indices);
      rig.pipe->blit(
          rig.pipe,
          {.dst = {resolved, 0, all, templ.format}, .src = {drawn, 0, all, templ.format}, .mask = PIPE_MASK_RGBA});
      std::vector<int> counts;
      for (const vec4& pixel : rig.read(*resolved)) counts.push_back(int(std::lround(pixel[0] * sample_count / hit)));
      expect_each_once(shape, counts, {position[0], position[1]}, "sample " + std::to_string(sample));
    }
  }
}

}  // namespace
}  // namespace brelind
