#include "hub/pg_connection.hpp"

#include <endian.h>
#include <libpq-fe.h>

#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>

namespace tainik {
namespace {

// Results come in binary: integers as big-endian bytes, bytea as the bytes themselves, which
// saves the server the hex encoding of every sealed record.
constexpr int kBinary = 1;

// Element types of the arrays sent, as the server's catalogue numbers them (pg_type.oid): the
// server refuses a binary array whose element type is not the one the statement expects.
constexpr std::uint32_t kBoolOid = 16;
constexpr std::uint32_t kByteaOid = 17;
constexpr std::uint32_t kInt8Oid = 20;

void putInt32(std::string& out, std::uint32_t v) {
  const std::uint32_t big = htobe32(v);
  out.append(reinterpret_cast<const char*>(&big), 4);
}

void putInt64(std::string& out, std::int64_t v) {
  const std::uint64_t big = htobe64(static_cast<std::uint64_t>(v));
  out.append(reinterpret_cast<const char*>(&big), 8);
}

// The binary form of a one-dimensional array without NULLs: dimensions, a flag for NULLs, the
// element type, then per dimension its length and lower bound, then each element as its
// length and its bytes. No element is escaped or parsed, so bytea goes as it is.
std::string arrayHeader(std::uint32_t elementOid, std::size_t count) {
  if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::runtime_error("postgresql: too many array elements");
  }
  std::string out;
  if (count == 0) {
    putInt32(out, 0);  // no dimensions: the empty array
    putInt32(out, 0);
    putInt32(out, elementOid);
    return out;
  }
  putInt32(out, 1);
  putInt32(out, 0);
  putInt32(out, elementOid);
  putInt32(out, static_cast<std::uint32_t>(count));
  putInt32(out, 1);
  return out;
}

std::string trimmed(std::string message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

std::string serverMessage(pg_conn* conn) {
  return trimmed(conn ? PQerrorMessage(conn) : "out of memory");
}

}  // namespace

PgResult::~PgResult() { PQclear(result_); }

int PgResult::rows() const { return PQntuples(result_); }

std::int64_t PgResult::changed() const {
  const char* n = PQcmdTuples(result_);
  return (n && *n) ? std::stoll(n) : 0;
}

bool PgResult::isNull(int row, int col) const { return PQgetisnull(result_, row, col) != 0; }

std::string PgResult::text(int row, int col) const {
  return std::string(PQgetvalue(result_, row, col),
                     static_cast<std::size_t>(PQgetlength(result_, row, col)));
}

std::int64_t PgResult::integer(int row, int col) const {
  if (isNull(row, col)) return 0;
  const char* p = PQgetvalue(result_, row, col);
  switch (PQgetlength(result_, row, col)) {
    case 8: {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      return static_cast<std::int64_t>(be64toh(v));
    }
    case 4: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return static_cast<std::int32_t>(be32toh(v));
    }
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return static_cast<std::int16_t>(be16toh(v));
    }
    default:
      throw std::runtime_error("postgresql: unexpected integer column");
  }
}

bool PgResult::boolean(int row, int col) const {
  return PQgetlength(result_, row, col) == 1 && PQgetvalue(result_, row, col)[0] != 0;
}

std::string_view PgResult::view(int row, int col) const {
  return {PQgetvalue(result_, row, col), static_cast<std::size_t>(PQgetlength(result_, row, col))};
}

Bytes PgResult::bytes(int row, int col) const {
  const auto* p = reinterpret_cast<const std::uint8_t*>(PQgetvalue(result_, row, col));
  return Bytes(p, p + PQgetlength(result_, row, col));
}

PgParams& PgParams::addValue(std::string value) {
  if (value.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw std::runtime_error("postgresql: parameter too large");
  }
  lengths_.push_back(static_cast<int>(value.size()));
  formats_.push_back(kBinary);
  values_.emplace_back(std::move(value));
  return *this;
}

PgParams& PgParams::add(std::int64_t v) {
  std::string value;
  putInt64(value, v);
  return addValue(std::move(value));
}

PgParams& PgParams::add(bool v) { return addValue(std::string(1, v ? '\1' : '\0')); }

PgParams& PgParams::add(std::string_view text) { return addValue(std::string(text)); }

PgParams& PgParams::addBytes(std::string_view bytes) { return add(bytes); }

PgParams& PgParams::addBytes(const Bytes& bytes) {
  return add(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

PgParams& PgParams::addNull() {
  values_.emplace_back();
  lengths_.push_back(0);
  formats_.push_back(kBinary);
  return *this;
}

PgParams& PgParams::addBytesArray(const std::vector<std::string_view>& elements) {
  std::string value = arrayHeader(kByteaOid, elements.size());
  std::size_t size = value.size();
  for (std::string_view e : elements) size += 4 + e.size();
  value.reserve(size);
  for (std::string_view e : elements) {
    if (e.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      throw std::runtime_error("postgresql: array element too large");
    }
    putInt32(value, static_cast<std::uint32_t>(e.size()));
    value.append(e);
  }
  return addValue(std::move(value));
}

PgParams& PgParams::addArray(const std::vector<std::int64_t>& elements) {
  std::string value = arrayHeader(kInt8Oid, elements.size());
  value.reserve(value.size() + 12 * elements.size());
  for (std::int64_t e : elements) {
    putInt32(value, 8);
    putInt64(value, e);
  }
  return addValue(std::move(value));
}

PgParams& PgParams::addArray(const std::vector<bool>& elements) {
  std::string value = arrayHeader(kBoolOid, elements.size());
  value.reserve(value.size() + 5 * elements.size());
  for (bool e : elements) {
    putInt32(value, 1);
    value.push_back(e ? '\1' : '\0');
  }
  return addValue(std::move(value));
}

std::vector<const char*> PgParams::values() const {
  std::vector<const char*> out;
  out.reserve(values_.size());
  for (const auto& v : values_) out.push_back(v ? v->data() : nullptr);
  return out;
}

PgConnection::PgConnection(const std::string& uri) {
  conn_ = PQconnectdb(uri.c_str());
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    // The message may quote the host, never the password of the URI.
    const std::string message = serverMessage(conn_);
    PQfinish(conn_);
    throw std::runtime_error("cannot connect to postgresql: " + message);
  }
  // Server notices (such as "relation already exists, skipping") are not the operator's
  // business; the hub reports failures only.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
}

PgConnection::~PgConnection() { PQfinish(conn_); }

PgResult PgConnection::check(pg_result* result, const char* what) {
  PgResult owned(result);
  const auto status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error(std::string("postgresql ") + what + ": " + serverMessage(conn_));
  }
  return owned;
}

void PgConnection::exec(const char* sql) { check(PQexec(conn_, sql), "exec"); }

void PgConnection::prepare(const PgStatement& statement) {
  check(PQprepare(conn_, statement.name, statement.sql, 0, nullptr), statement.name);
}

PgResult PgConnection::run(const char* name, const PgParams& params) {
  const auto values = params.values();
  return check(PQexecPrepared(conn_, name, params.count(), values.data(), params.lengths(),
                              params.formats(), kBinary),
               name);
}

void PgConnection::eachRow(const char* name, const PgParams& params,
                           const std::function<void(const PgResult& result, int row)>& take) {
  const auto values = params.values();
  if (PQsendQueryPrepared(conn_, name, params.count(), values.data(), params.lengths(),
                          params.formats(), kBinary) != 1) {
    throw std::runtime_error(std::string("postgresql ") + name + ": " + serverMessage(conn_));
  }
  // Right after the statement was sent this cannot fail; were it refused, the rows would come
  // in one result, which the loop below takes as well.
  PQsetSingleRowMode(conn_);
  std::string failure;
  std::exception_ptr thrown;
  while (pg_result* raw = PQgetResult(conn_)) {
    const PgResult result(raw);
    const auto status = PQresultStatus(raw);
    if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
      for (int row = 0; row < result.rows() && !thrown && failure.empty(); ++row) {
        try {
          take(result, row);
        } catch (...) {
          thrown = std::current_exception();
        }
      }
    } else if (status != PGRES_COMMAND_OK && failure.empty()) {
      failure = std::string("postgresql ") + name + ": " + trimmed(PQresultErrorMessage(raw));
    }
  }
  if (thrown) std::rethrow_exception(thrown);
  if (!failure.empty()) throw std::runtime_error(failure);
}

std::vector<PgResult> PgConnection::runAll(std::initializer_list<PgCall> calls) {
  if (PQenterPipelineMode(conn_) != 1) {
    throw std::runtime_error("postgresql batch: " + serverMessage(conn_));
  }
  std::string failure;
  std::size_t sent = 0;
  const PgParams none;
  for (const PgCall& call : calls) {
    const PgParams& params = call.params ? *call.params : none;
    const auto values = params.values();
    if (PQsendQueryPrepared(conn_, call.name, params.count(), values.data(), params.lengths(),
                            params.formats(), kBinary) != 1) {
      failure = std::string("postgresql ") + call.name + ": " + serverMessage(conn_);
      break;
    }
    ++sent;
  }
  if (PQpipelineSync(conn_) != 1 && failure.empty()) {
    failure = "postgresql batch: " + serverMessage(conn_);
  }
  // Every answer is read, up to the end of the batch, even after a failure: only then does the
  // connection take statements again. Statements after a failed one come back aborted.
  std::vector<PgResult> results;
  results.reserve(sent);
  const PgCall* call = calls.begin();
  for (std::size_t i = 0; i < sent; ++i, ++call) {
    pg_result* raw = PQgetResult(conn_);
    if (raw == nullptr) {
      if (failure.empty()) failure = std::string("postgresql ") + call->name + ": no answer";
      break;
    }
    PgResult result(raw);
    const auto status = PQresultStatus(raw);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
      results.push_back(std::move(result));
    } else if (failure.empty()) {
      failure = std::string("postgresql ") + call->name + ": " + trimmed(PQresultErrorMessage(raw));
    }
    while ((raw = PQgetResult(conn_)) != nullptr) PQclear(raw);  // the end of this one's answer
  }
  if (PQstatus(conn_) == CONNECTION_OK) {
    pg_result* raw = nullptr;
    while ((raw = PQgetResult(conn_)) != nullptr) {
      const bool end = PQresultStatus(raw) == PGRES_PIPELINE_SYNC;
      PQclear(raw);
      if (end) break;
    }
  }
  PQexitPipelineMode(conn_);
  if (!failure.empty()) throw std::runtime_error(failure);
  return results;
}

PgResult PgConnection::query(const char* sql, const PgParams& params) {
  const auto values = params.values();
  return check(PQexecParams(conn_, sql, params.count(), nullptr, values.data(), params.lengths(),
                            params.formats(), kBinary),
               "query");
}

bool PgConnection::broken() const {
  return PQstatus(conn_) != CONNECTION_OK || PQtransactionStatus(conn_) != PQTRANS_IDLE ||
         PQpipelineStatus(conn_) != PQ_PIPELINE_OFF;
}

PgPool::PgPool(std::string uri, std::size_t size, std::vector<PgStatement> statements)
    : uri_(std::move(uri)), statements_(std::move(statements)) {
  // All connections up front, so that a wrong URI or an unreachable server stops the start.
  for (std::size_t i = 0; i < size; ++i) idle_.push_back(connect());
}

PgPool::~PgPool() = default;

std::unique_ptr<PgConnection> PgPool::connect() {
  auto conn = std::make_unique<PgConnection>(uri_);
  for (const PgStatement& s : statements_) conn->prepare(s);
  return conn;
}

PgPool::Lease PgPool::take() {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return !idle_.empty() || missing_ > 0; });
  if (!idle_.empty()) {
    auto conn = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(conn));
  }
  --missing_;
  lock.unlock();
  try {
    return Lease(*this, connect());
  } catch (...) {
    std::lock_guard again(mutex_);
    ++missing_;
    freed_.notify_one();
    throw;
  }
}

PgPool::Lease::Lease(PgPool& pool, std::unique_ptr<PgConnection> conn)
    : pool_(pool), conn_(std::move(conn)) {}

PgPool::Lease::~Lease() {
  // A connection left inside a transaction or cut off is dropped and made anew on demand:
  // prepared statements live with the session, so a reset one would lack them.
  const bool keep = !conn_->broken();
  std::lock_guard lock(pool_.mutex_);
  if (keep) {
    pool_.idle_.push_back(std::move(conn_));
  } else {
    conn_.reset();
    ++pool_.missing_;
  }
  pool_.freed_.notify_one();
}

PgTransaction::PgTransaction(PgConnection& conn, const char* begin) : conn_(conn) {
  conn_.exec(begin);
}

PgTransaction::~PgTransaction() {
  if (done_) return;
  try {
    conn_.exec("ROLLBACK");
  } catch (...) {
    // The connection is gone; the server has rolled back already, and the pool drops it.
  }
}

void PgTransaction::commit() {
  conn_.exec("COMMIT");
  done_ = true;
}

}  // namespace tainik
