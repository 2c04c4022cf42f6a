#include "pipe/draw/shaders/tessellator.h"

#include <gtest/gtest.h>

#include <algorithm>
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
