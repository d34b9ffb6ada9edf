#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/config.hpp"
#include "base/pg_url_list.hpp"

namespace {

struct UrlCase {
  const char* in;
  const char* out;
};

TEST(SanitizePgURL, DropsSchemaAndEmptyPieces) {
  const UrlCase cases[] = {
      {"postgresql://u:p@h:5432/db", "postgresql://u:p@h:5432/db"},
      {"postgresql://u:p@h:5432/db?schema=public", "postgresql://u:p@h:5432/db"},
      {"postgresql://u:p@h/db?sslmode=disable&schema=public", "postgresql://u:p@h/db?sslmode=disable"},
      {"postgresql://u:p@h/db?schema=public&sslmode=require", "postgresql://u:p@h/db?sslmode=require"},
      {"postgresql://h/db?a=1&&b=2", "postgresql://h/db?a=1&b=2"},
      {"postgresql://h/db?schema&a=1", "postgresql://h/db?schema&a=1"},
      {"postgresql://h/db?Schema=x", "postgresql://h/db?Schema=x"},
      {"postgresql://h/db?", "postgresql://h/db"},
      {"postgresql://h/db?&&", "postgresql://h/db"},
  };
  for (const auto& c : cases) EXPECT_EQ(velmio::sanitizePgURL(c.in), c.out) << c.in;
}

struct ListCase {
  const char* in;
  std::vector<std::string> out;
};

TEST(SplitPgURLs, CommasBetweenUrlsOnlyEachSanitized) {
  const ListCase cases[] = {
      {"postgresql://h1/db", {"postgresql://h1/db"}},
      {"postgresql://h1/db?schema=x, postgres://h2/db", {"postgresql://h1/db", "postgres://h2/db"}},
      {"postgresql://a:5432,b:5433/db?schema=x,postgresql://c/db",
       {"postgresql://a:5432,b:5433/db", "postgresql://c/db"}},
      {" postgresql://h1/db ,,postgresql://h2/db,", {"postgresql://h1/db", "postgresql://h2/db"}},
      {" , ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(velmio::splitPgURLs(c.in), c.out) << c.in;
}

}  // namespace
