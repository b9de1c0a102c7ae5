#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"

struct pg_conn;
struct pg_result;

namespace tainik {

// One answer of the server. Text columns read as text; bytea columns arrive in binary form,
// because every statement asks for binary results.
class PgResult {
 public:
  explicit PgResult(pg_result* result) : result_(result) {}
  ~PgResult();
  PgResult(PgResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;

  int rows() const;
  // Rows the command changed (UPDATE, DELETE, INSERT).
  std::int64_t changed() const;
  bool isNull(int row, int col) const;
  std::string text(int row, int col) const;
  std::int64_t integer(int row, int col) const;
  bool boolean(int row, int col) const;
  Bytes bytes(int row, int col) const;
  // The bytes of a bytea or text column where libpq holds them, valid while the result lives.
  std::string_view view(int row, int col) const;

 private:
  pg_result* result_;
};

// Parameters of one statement, sent in binary so that no value is ever spliced into SQL and
// bytes go as they are.
class PgParams {
 public:
  PgParams& add(std::int64_t v);
  PgParams& add(bool v);
  PgParams& add(std::string_view text);
  // Raw bytes for a bytea parameter; nothing sends NULL.
  PgParams& addBytes(std::string_view bytes);
  PgParams& addBytes(const Bytes& bytes);
  PgParams& addNull();
  // One-dimensional arrays without NULLs, for statements that take many rows at once
  // (`$3::bytea[]`, `$4::bigint[]`, `$5::boolean[]`).
  PgParams& addBytesArray(const std::vector<std::string_view>& elements);
  PgParams& addArray(const std::vector<std::int64_t>& elements);
  PgParams& addArray(const std::vector<bool>& elements);

  int count() const { return static_cast<int>(values_.size()); }
  std::vector<const char*> values() const;
  const int* lengths() const { return lengths_.data(); }
  const int* formats() const { return formats_.data(); }

 private:
  PgParams& addValue(std::string value);

  std::vector<std::optional<std::string>> values_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
};

// A named statement, prepared once on every connection of a pool.
struct PgStatement {
  const char* name;
  const char* sql;
};

// One statement of a batch: a prepared statement and its parameters, none when left out.
struct PgCall {
  const char* name;
  const PgParams* params = nullptr;
};

// One connection to PostgreSQL, used by one thread at a time. Failures throw
// std::runtime_error with the server's message, which names no value sent.
class PgConnection {
 public:
  // `uri` is a libpq connection string or URI.
  explicit PgConnection(const std::string& uri);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Plain SQL without parameters, for schema changes and transaction control.
  void exec(const char* sql);
  void prepare(const PgStatement& statement);
  // Runs a statement prepared before.
  PgResult run(const char* name, const PgParams& params = {});
  // The same, handing over each row as it arrives rather than once the whole answer is in: a
  // page of sealed records is then taken apart while the rest of it still crosses the network,
  // and libpq builds no result the size of the page. When `take` throws, no further row is
  // handed over, the answer is still read to its end, so that the connection stays usable,
  // and the exception is passed on.
  void eachRow(const char* name, const PgParams& params,
               const std::function<void(const PgResult& result, int row)>& take);
  // Runs prepared statements in order, sent together and answered together: one round trip to
  // the server for all of them. The first that fails throws, and those after it are not run.
  std::vector<PgResult> runAll(std::initializer_list<PgCall> calls);
  // Runs SQL with parameters unprepared, for one-off work (migrations, copies).
  PgResult query(const char* sql, const PgParams& params = {});

  // After a failure: whether the connection is cut off or left inside a transaction.
  bool broken() const;

 private:
  PgResult check(pg_result* result, const char* what);
  pg_conn* conn_ = nullptr;
};

// A fixed number of connections shared by request threads. A thread that finds none free waits
// for one. A connection that broke (the server restarted, the network dropped) is reconnected
// when it is next taken, so the hub carries on once the database is back.
class PgPool {
 public:
  PgPool(std::string uri, std::size_t size, std::vector<PgStatement> statements);
  ~PgPool();

  class Lease {
   public:
    Lease(PgPool& pool, std::unique_ptr<PgConnection> conn);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    PgConnection& operator*() { return *conn_; }
    PgConnection* operator->() { return conn_.get(); }

   private:
    PgPool& pool_;
    std::unique_ptr<PgConnection> conn_;
  };

  Lease take();

 private:
  std::unique_ptr<PgConnection> connect();

  const std::string uri_;
  const std::vector<PgStatement> statements_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<PgConnection>> idle_;
  std::size_t missing_ = 0;  // connections that failed and are made again on demand
};

// BEGIN on construction, ROLLBACK unless committed.
class PgTransaction {
 public:
  explicit PgTransaction(PgConnection& conn, const char* begin = "BEGIN");
  // For a transaction that a batch opens and closes with statements of its own (see
  // PgConnection::runAll): nothing is sent now, ROLLBACK unless `committed` is called.
  struct Batched {};
  PgTransaction(PgConnection& conn, Batched) : conn_(conn) {}
  ~PgTransaction();
  PgTransaction(const PgTransaction&) = delete;
  PgTransaction& operator=(const PgTransaction&) = delete;
  void commit();
  // The batch that committed it has run.
  void committed() { done_ = true; }

 private:
  PgConnection& conn_;
  bool done_ = false;
};

}  // namespace tainik
