// Ids sent as one text array parameter reach the database unchanged, whatever
// characters they hold.
#include <gtest/gtest.h>

#include "one_io_thread.hpp"
#include "db/sql_args.hpp"
#include "partners/related_rows.hpp"

namespace velmio::partners {
namespace {

TEST(TextArrayLiteral, EveryIdArrivesAsOneElement) {
  ASSERT_TRUE(velmio::testing::testDb().ready) << velmio::testing::testDb().problem;
  OneIoThread io;
  App app{io.poolOn(velmio::testing::testDb()), std::make_shared<const std::string>("k")};
  ASSERT_TRUE(app.pool);
  // Each group holds something the array syntax would otherwise read as its own: no elements at
  // all, the word NULL, empty texts, quotes, backslashes, braces, commas and outer spaces.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"a"},
      {"", "NULL", "null"},
      {"x\",\"y", "back\\slash", "{b,r}", " spaced ", "aspa'simples", "acentuação"},
  };
  // WITH ORDINALITY numbers the elements, so sorting by n gives back the array's order and the
  // lists can be compared directly.
  constexpr const char* kElements = "SELECT e FROM unnest($1::text[]) WITH ORDINALITY AS t(e, n) ORDER BY n";
  for (const auto& ids : cases) {
    SCOPED_TRACE(textArrayLiteral(ids));
    RowsResult rows = io.run(rowsForIds(app, kElements, ids));
    ASSERT_FALSE(rows.error) << rows.error->text;
    std::vector<std::string> back;
    for (const auto& row : rows.rows) {
      ASSERT_TRUE(row.at("e").isString());  // never NULL
      back.push_back(row.at("e").str());
    }
    // Compares count, order and bytes together, so a split, merged or trimmed id fails here.
    EXPECT_EQ(back, ids);
  }
}

}  // namespace
}  // namespace velmio::partners
