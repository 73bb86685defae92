/*
 * Checks that `UUID7En` produces 36-character text with hyphens, version 7 and variant 8–b, with
 * the millisecond timestamp in the first 48 bits.
 */
#include "comun/uuid7.h"

#include <gtest/gtest.h>

#include <set>

namespace tuk::comun {
namespace {

TEST(UUID7, FormaVersionVarianteYOrden) {
  absl::Time t = absl::FromUnixMillis(1772733600123);
  std::string u = UUID7En(t);
  ASSERT_EQ(u.size(), 36u);
  EXPECT_EQ(u[8], '-');
  EXPECT_EQ(u[13], '-');
  EXPECT_EQ(u[14], '7') << u;
  EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
  // Los primeros 48 bits son los milisegundos.
  std::string hex = u.substr(0, 8) + u.substr(9, 4);
  EXPECT_EQ(std::stoll(hex, nullptr, 16), 1772733600123);
  // Text order follows time order.
  EXPECT_LT(UUID7En(t), UUID7En(t + absl::Milliseconds(1)));
  std::set<std::string> vistos;
  // All 1000 calls share one millisecond yet must give distinct values.
  for (int i = 0; i < 1000; ++i) vistos.insert(UUID7En(t));
  EXPECT_EQ(vistos.size(), 1000u) << "la parte aleatoria debe variar";
}

}  // namespace
}  // namespace tuk::comun
