// The PostgreSQL connection against a real server: arrays sent in binary, batches of
// statements sent together, and rows handed over as they arrive.

#include "hub/pg_connection.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>

#include "hub/testing/store_places.hpp"

namespace tainik {
namespace {

using testkit::StoreKind;
using testkit::StorePlace;

// Gives each test its own PgConnection, opened in SetUp on the database behind place_.
class PgConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    TAINIK_NEED_STORE(place_);
    conn_ = std::make_unique<PgConnection>(place_.db());
  }

  // Declared before conn_, so it is destroyed after it: the connection closes while its place
  // still exists.
  StorePlace place_{StoreKind::kPostgres};
  std::unique_ptr<PgConnection> conn_;
};

// The first value needs its explicit length because it begins with a NUL, where a plain C string
// would end; 9 counts the eight written bytes and the literal's closing NUL.
TEST_F(PgConnectionTest, ArraysArriveAsSent) {
  // Bytes that a text array literal would have to quote or could not carry at all.
  const std::vector<std::string_view> bytes = {std::string_view("\0\"{},\\ \xff", 9), "", "plain"};
  // unnest walks the three arrays in step and ORDINALITY numbers the elements from 1, so sorting
  // by n puts element i in row i. Without the sort SQL promises no order.
  const PgResult r = conn_->query(
      "SELECT a, b, c FROM unnest($1::bytea[], $2::bigint[], $3::boolean[]) "
      "WITH ORDINALITY AS t (a, b, c, n) ORDER BY n",
      PgParams()
          .addBytesArray(bytes)
          .addArray(std::vector<std::int64_t>{-1, std::numeric_limits<std::int64_t>::max(), 0})
          .addArray(std::vector<bool>{true, false, true}));
  // ASSERT, since the reads below need all three rows.
  ASSERT_EQ(r.rows(), 3);
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(r.view(row, 0), bytes[static_cast<std::size_t>(row)]) << row;
  }
  EXPECT_EQ(r.integer(0, 1), -1);
  EXPECT_EQ(r.integer(1, 1), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(r.integer(2, 1), 0);
  EXPECT_TRUE(r.boolean(0, 2));
  EXPECT_FALSE(r.boolean(1, 2));

  // cardinality is 0 for an empty array but NULL for a NULL one, so this asks for arrays that
  // arrive empty.
  const PgResult empty = conn_->query(
      "SELECT cardinality($1::bytea[]), cardinality($2::bigint[]), cardinality($3::boolean[])",
      PgParams()
          .addBytesArray({})
          .addArray(std::vector<std::int64_t>{})
          .addArray(std::vector<bool>{}));
  EXPECT_EQ(empty.integer(0, 0), 0);
  EXPECT_EQ(empty.integer(0, 1), 0);
  EXPECT_EQ(empty.integer(0, 2), 0);
}

TEST_F(PgConnectionTest, ABatchAnswersInOrderAndStopsAtItsFirstFailure) {
  conn_->exec("CREATE TABLE t (n BIGINT NOT NULL)");
  // Prepared only after the table exists, because PostgreSQL resolves table names when it prepares
  // a statement.
  for (const PgStatement& s : {PgStatement{"begin", "BEGIN"}, PgStatement{"commit", "COMMIT"},
                               PgStatement{"add", "INSERT INTO t VALUES ($1::bigint)"},
                               PgStatement{"count", "SELECT COUNT(*) FROM t"},
                               PgStatement{"divide", "SELECT 1 / $1::bigint"}}) {
    conn_->prepare(s);
  }
  // Named variables, because the batches below take the parameters by address.
  const PgParams one = PgParams().add(std::int64_t{1});
  const PgParams zero = PgParams().add(std::int64_t{0});

  {
    PgTransaction tx(*conn_, PgTransaction::Batched{});
    // BEGIN and COMMIT travel as statements of the batch, so tx sends neither here and is told of
    // the commit afterwards. Results keep the batch's order: index 1 is the insert, 2 the count.
    const auto results = conn_->runAll({{"begin"}, {"add", &one}, {"count"}, {"commit"}});
    tx.committed();
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[1].changed(), 1);
    EXPECT_EQ(results[2].integer(0, 0), 1);
  }

  {
    PgTransaction tx(*conn_, PgTransaction::Batched{});
    try {
      // The first add succeeds, then 1 / 0 fails, so the second add and the commit must not take
      // effect.
      conn_->runAll({{"begin"}, {"add", &one}, {"divide", &zero}, {"add", &one}, {"commit"}});
      ADD_FAILURE() << "a division by zero went through";
    } catch (const std::runtime_error& e) {
      // The message must begin its error with the failing statement's name, which tells a caller
      // which part of the batch broke.
      EXPECT_NE(std::string(e.what()).find("divide: ERROR:  division by zero"), std::string::npos)
          << e.what();
    }
  }
  // The failed batch was rolled back whole, and the connection takes statements again.
  EXPECT_FALSE(conn_->broken());
  // Still 1, the row of the first batch: the add that ran before the failed division is gone too.
  EXPECT_EQ(conn_->run("count").integer(0, 0), 1);
  const auto after = conn_->runAll({{"divide", &one}, {"count"}});
  EXPECT_EQ(after[0].integer(0, 0), 1);
  EXPECT_EQ(after[1].integer(0, 0), 1);
}

// Rows come one by one and in order; whatever stops them halfway (a failing statement, a reader
// that throws) is reported, and the connection takes the next statement.
TEST_F(PgConnectionTest, RowsArriveOneByOneAndAStopHalfwayLeavesTheConnectionUsable) {
  // The fourth row divides by zero, after three have been sent.
  conn_->prepare(
      {"rows", "SELECT n, 12 / (4 - n) FROM generate_series(1, $1::bigint) AS g (n) ORDER BY n"});
  const auto rowsOf = [&](std::int64_t count, int throwAt) {
    std::vector<std::int64_t> seen;
    conn_->eachRow("rows", PgParams().add(count), [&](const PgResult& r, int row) {
      if (static_cast<int>(seen.size()) == throwAt) throw std::out_of_range("reader");
      seen.push_back(r.integer(row, 0) * 100 + r.integer(row, 1));
    });
    return seen;
  };
  EXPECT_EQ(rowsOf(3, -1), (std::vector<std::int64_t>{104, 206, 312}));
  EXPECT_TRUE(rowsOf(0, -1).empty());
  EXPECT_THROW(rowsOf(3, 1), std::out_of_range);
  EXPECT_FALSE(conn_->broken());
  try {
    rowsOf(5, -1);
    ADD_FAILURE() << "a division by zero went through";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("rows: ERROR:  division by zero"), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(conn_->broken());
  EXPECT_EQ(rowsOf(2, -1), (std::vector<std::int64_t>{104, 206}));
  EXPECT_EQ(conn_->query("SELECT 7::bigint").integer(0, 0), 7);
}

}  // namespace
}  // namespace tainik
