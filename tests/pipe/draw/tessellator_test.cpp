#include "pipe/draw/shaders/tessellator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>

namespace brelind {
namespace {

struct tessellator : testing::Test {
  void run(vorl_prim domain, const tess_levels& levels, tess_partitioning partitioning = tess_partitioning::integer) {
    tessellator_tessellate({domain, partitioning}, levels, result);
  }
  std::vector<int> indices() const { return {result.indices, result.indices + result.index_count}; }

  tess_result result;
};

TEST_F(tessellator, points_and_indices_come_in_a_fixed_order) {
  run(VORL_PRIM_QUADS, {{1, 1, 1, 1}, {1, 1}});
  EXPECT_EQ(indices(), (std::vector{0, 1, 3, 1, 2, 3}));
  run(VORL_PRIM_QUADS, {{2, 2, 2, 2}, {2, 2}});
  EXPECT_EQ(indices(), (std::vector{0, 1, 8, 1, 2, 8, 2, 3, 8, 3, 4, 8, 4, 5, 8, 5, 6, 8, 6, 7, 8, 7, 0, 8}));
  run(VORL_PRIM_TRIANGLES, {{3, 3, 3}, {3}});
  EXPECT_EQ(indices(), (std::vector{0, 1, 9, 9,  1, 10, 10, 1,  2, 2, 3, 10, 3, 4, 10, 10, 4, 11, 11, 4,
                                    5, 5, 6, 11, 6, 7,  11, 11, 7, 9, 9, 7,  8, 8, 0,  9,  9, 10, 11}));
  EXPECT_EQ(std::pair(result.u[11] * 65536, result.v[11] * 65536), std::pair(36409.0f, 14564.0f));
  run(VORL_PRIM_LINES, {{2, 3}});
  EXPECT_EQ(indices(), (std::vector{0, 1, 1, 2, 2, 3, 4, 5, 5, 6, 6, 7}));
  EXPECT_EQ(std::pair(result.u[6] * 65536, result.v[6]), std::pair(43691.0f, 0.5f));
  run(VORL_PRIM_QUADS, {{99, 64, 64, 64}, {64, INFINITY}});
  EXPECT_EQ(std::pair(result.point_count, result.index_count), std::pair(result.max_points, result.max_indices));
  run(VORL_PRIM_QUADS, {{4, 4, NAN, 4}, {4, 4}});
  EXPECT_EQ(result.point_count, 0);
}

// Points in 16.16, as the tessellator places them.
std::vector<std::pair<int, int>> fixed_points(const tess_result& result) {
  std::vector<std::pair<int, int>> points;
  for (unsigned i = 0; i < result.point_count; ++i)
    points.emplace_back(std::lround(result.u[i] * 65536), std::lround(result.v[i] * 65536));
  return points;
}

TEST_F(tessellator, rings_start_at_the_first_corner_and_run_counter_clockwise) {
  constexpr int h = 32768, third = 21845;
  const struct {
    vorl_prim domain;
    float level;
    std::vector<std::pair<int, int>> points;
    std::vector<int> indices;
  } cases[] = {
      {VORL_PRIM_TRIANGLES,
       2,
       {{0, 65536}, {0, h}, {0, 0}, {h, 0}, {65536, 0}, {h, h}, {third, third}},
       {0, 1, 6, 1, 2, 6, 2, 3, 6, 3, 4, 6, 4, 5, 6, 5, 0, 6}},
      {VORL_PRIM_QUADS,
       2,
       {{0, 65536}, {0, h}, {0, 0}, {h, 0}, {65536, 0}, {65536, h}, {65536, 65536}, {h, 65536}, {h, h}},
       {0, 1, 8, 1, 2, 8, 2, 3, 8, 3, 4, 8, 4, 5, 8, 5, 6, 8, 6, 7, 8, 7, 0, 8}},
      {VORL_PRIM_TRIANGLES,
       3,
       {{0, 65536},
        {0, 43691},
        {0, 21845},
        {0, 0},
        {21845, 0},
        {43691, 0},
        {65536, 0},
        {43691, 21845},
        {21845, 43691},
        {14563, 36409},
        {14563, 14563},
        {36409, 14564}},
       {0, 1, 9, 9,  1, 10, 10, 1,  2, 2, 3, 10, 3, 4, 10, 10, 4, 11, 11, 4,
        5, 5, 6, 11, 6, 7,  11, 11, 7, 9, 9, 7,  8, 8, 0,  9,  9, 10, 11}},
  };
  for (const auto& [domain, level, points, order] : cases) {
    SCOPED_TRACE(testing::Message() << prim_name(domain) << " " << level);
    const tess_levels levels = {{level, level, level, level}, {level, level}};
    run(domain, levels);
    EXPECT_EQ(fixed_points(result), points);
    EXPECT_EQ(indices(), order);

    // Clockwise patches have the same triangles, each turned the other way.
    tessellator_tessellate({domain, tess_partitioning::integer, true}, levels, result);
    std::vector<int> turned = order;
    for (size_t i = 0; i < turned.size(); i += 3) std::swap(turned[i + 1], turned[i + 2]);
    EXPECT_EQ(indices(), turned);

    // Points alone are listed once each.
    tessellator_tessellate({domain, tess_partitioning::integer, false, true}, levels, result);
    EXPECT_EQ(fixed_points(result), points);
    std::vector<int> listed(points.size());
    std::iota(listed.begin(), listed.end(), 0);
    EXPECT_EQ(indices(), listed);
  }
}

TEST_F(tessellator, levels_are_clamped_to_the_range_of_their_spacing) {
  using enum tess_partitioning;
  const auto same = [&](vorl_prim domain, tess_partitioning spacing, const tess_levels& given,
                        const tess_levels& meant) {
    run(domain, meant, spacing);
    const auto points = fixed_points(result);
    const std::vector<int> order = indices();
    ASSERT_GT(points.size(), 0u);
    run(domain, given, spacing);
    EXPECT_EQ(fixed_points(result), points);
    EXPECT_EQ(indices(), order);
  };
  for (const vorl_prim domain : {VORL_PRIM_TRIANGLES, VORL_PRIM_QUADS}) {
    SCOPED_TRACE(prim_name(domain));
    // Odd fractions stop at 63, even ones start at 2, and whole levels round up.
    same(domain, fractional_odd, {{64.5, 70, 63.5, 99}, {64.5, INFINITY}}, {{63, 63, 63, 63}, {63, 63}});
    same(domain, fractional_even, {{1, 0.5, 1.5, 2}, {1, 0.1}}, {{2, 2, 2, 2}, {2, 2}});
    same(domain, integer, {{1.2, 2.5, 3.01, 65}, {4.5, NAN}}, {{2, 3, 4, 64}, {5, 1}});
    // Inner levels that are not numbers take the lowest.
    same(domain, fractional_odd, {{3, 3, 3, 3}, {NAN, NAN}}, {{3, 3, 3, 3}, {1, 1}});
  }
  // Isolines always have whole lines; their detail follows the spacing.
  same(VORL_PRIM_LINES, fractional_even, {{2.5, 1}}, {{3, 2}});
  same(VORL_PRIM_LINES, fractional_odd, {{0.5, 70}}, {{1, 63}});

  // An edge at zero or below culls the patch, however the others are set.
  for (const float culling : {0.0f, -1.0f, -0.0f, NAN})
    for (const vorl_prim domain : {VORL_PRIM_TRIANGLES, VORL_PRIM_QUADS, VORL_PRIM_LINES}) {
      run(domain, {{4, domain == VORL_PRIM_LINES ? culling : 4, domain == VORL_PRIM_LINES ? 4 : culling, 4}, {4, 4}});
      EXPECT_EQ(std::pair(result.point_count, result.index_count), std::pair(0u, 0u)) << culling;
    }
}

// The points of a patch's v = 0 edge, from u = 0 to 1.
std::vector<float> bottom_edge(const tess_result& result) {
  std::vector<float> points;
  for (unsigned i = 0; i < result.point_count; ++i)
    if (result.v[i] == 0) points.push_back(result.u[i]);
  std::ranges::sort(points);
  return points;
}

// OpenGL's rule for each spacing: the level is clamped and rounded up to a whole (odd, even) n, and the edge is cut
// into n - 2 equal segments and two equal shorter ones placed symmetrically, which grow with the level; every domain
// cuts an edge of one level alike. Lengths are compared to the precision of 16.16 placement.
TEST_F(tessellator, each_spacing_cuts_an_edge_as_the_standard_says) {
  using enum tess_partitioning;
  constexpr float precision = 0x1p-11f;
  const struct {
    tess_partitioning spacing;
    float lowest, highest;
    int parity;  // of n, or -1 for any
  } spacings[] = {{integer, 1, 64, -1}, {fractional_odd, 1, 63, 1}, {fractional_even, 2, 64, 0}};
  for (const auto& [spacing, lowest, highest, parity] : spacings) {
    float shortest_before = 0;
    int n_before = 0;
    for (float level = 0.5f; level <= 66; level += 0.125f) {
      SCOPED_TRACE(testing::Message() << int(spacing) << " " << level);
      int n = std::ceil(std::clamp(level, lowest, highest));
      if (parity >= 0 && n % 2 != parity) ++n;

      run(VORL_PRIM_LINES, {{1, level}}, spacing);
      const std::vector<float> points(result.u, result.u + result.point_count);
      ASSERT_EQ(points.size(), n + 1u);
      std::vector<float> lengths;
      for (int i = 0; i < n; ++i) lengths.push_back(points[i + 1] - points[i]);
      for (int i = 0; i < n; ++i) ASSERT_NEAR(lengths[i], lengths[n - 1 - i], precision) << i;
      std::ranges::sort(lengths);
      ASSERT_NEAR(lengths[0], lengths[std::min(1, n - 1)], precision);
      for (int i = 2; i < n; ++i) ASSERT_NEAR(lengths[i], lengths[n - 1], precision) << i;
      if (n == n_before) ASSERT_GE(lengths[0], shortest_before);
      shortest_before = lengths[0], n_before = n;

      for (const vorl_prim domain : {VORL_PRIM_TRIANGLES, VORL_PRIM_QUADS}) {
        run(domain, {{level, level, level, level}, {level, level}}, spacing);
        ASSERT_EQ(bottom_edge(result), points) << prim_name(domain);
      }
    }
  }
}

// OpenGL's count of the points that whole levels give: each outer edge's own points, and inside, for quads the
// interior of an a-by-b grid, for triangles rings of n - 2, n - 4, ... segments a side and, for an even n, the centre.
// One outer level is always above 1 here, so that an inner level of 1 counts as 2.
TEST_F(tessellator, whole_levels_give_as_many_points_as_the_standard_says) {
  for (int a = 1; a <= 6; ++a)
    for (int b = 1; b <= 6; ++b)
      for (int outer = 1; outer <= 3; ++outer) {
        SCOPED_TRACE(testing::Message() << a << " " << b << " " << outer);
        const auto inner = [](int level) { return std::max(level, 2); };
        run(VORL_PRIM_QUADS, {{float(outer), float(outer), float(outer + 1), float(outer)}, {float(a), float(b)}});
        EXPECT_EQ(result.point_count, 4 * outer + 1 + (inner(a) - 1) * (inner(b) - 1));

        const int n = inner(a);
        unsigned rings = n % 2 ? 0 : 1;
        for (int m = n - 2; m > 0; m -= 2) rings += 3 * m;
        run(VORL_PRIM_TRIANGLES, {{float(outer), float(outer + 1), float(outer)}, {float(a)}});
        EXPECT_EQ(result.point_count, 3 * outer + 1 + rings);
      }
}

TEST_F(tessellator, triangles_tile_the_domain_and_edges_are_symmetric) {
  std::mt19937 random(1);
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    const auto level = [&] { return std::uniform_real_distribution<float>(0.1, round % 50 ? 7 : 70)(random); };
    const bool quad = round % 2;
    run(quad ? VORL_PRIM_QUADS : VORL_PRIM_TRIANGLES, {{level(), level(), level(), level()}, {level(), level()}},
        tess_partitioning(round % 3));

    double total = 0;
    std::set<std::pair<int, int>> edges;
    for (unsigned i = 0; i < result.index_count; i += 3) {
      const int a = result.indices[i], b = result.indices[i + 1], c = result.indices[i + 2];
      const double area = (double(result.u[b] - result.u[a]) * (result.v[c] - result.v[a]) -
                           double(result.v[b] - result.v[a]) * (result.u[c] - result.u[a])) /
                          2;
      ASSERT_GT(area, -1e-5);
      total += area;
      for (const auto& edge : {std::pair(a, b), {b, c}, {c, a}}) ASSERT_TRUE(edges.insert(edge).second);
    }
    ASSERT_NEAR(total, quad ? 1 : 0.5, 1e-9);
    // Euler's formula holds only if every point is used and there are no cracks.
    const size_t shared =
        std::ranges::count_if(edges, [&](const auto& edge) { return edges.contains({edge.second, edge.first}); });
    ASSERT_EQ(result.point_count + result.index_count / 3, edges.size() - shared / 2 + 1);

    std::multiset<float> bottom, mirrored;
    for (unsigned i = 0; i < result.point_count && result.u[i] < 1; ++i)
      if (result.v[i] == 0 && result.u[i] > 0) bottom.insert(result.u[i]), mirrored.insert(1 - result.u[i]);
    ASSERT_EQ(bottom, mirrored);
  }
}

}  // namespace
}  // namespace brelind
