#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tainik {

// Where failed sign-in attempts are counted, by key (a login, a client address, both). Each
// attempt is kept until its expiry time, in seconds on the hub's clock. One hub process may keep
// them in memory; hubs that share a database count them there, so that each added instance does
// not multiply the limit. Safe to use from several threads.
class AttemptLog {
 public:
  virtual ~AttemptLog() = default;

  // Counts an attempt expiring at `expires` unless `max` unexpired ones are there already; then
  // returns false and counts nothing. Checking and counting are one step for every process that
  // shares the log.
  virtual bool reserve(std::string_view key, int max, double now, double expires) = 0;
  // Takes back the key's latest attempt.
  virtual void release(std::string_view key) = 0;
  // Counts an attempt without any check.
  virtual void add(std::string_view key, double now, double expires) = 0;
  // Unexpired attempts of the key.
  virtual int count(std::string_view key, double now) = 0;
  virtual void clear(std::string_view key) = 0;
};

// The log of one process, forgotten when it ends: a restart costs an attacker a restart of the
// server, which they cannot cause.
class MemoryAttemptLog : public AttemptLog {
 public:
  bool reserve(std::string_view key, int max, double now, double expires) override;
  void release(std::string_view key) override;
  void add(std::string_view key, double now, double expires) override;
  int count(std::string_view key, double now) override;
  void clear(std::string_view key) override;

 private:
  std::deque<double>& expiriesOf(std::string_view key, double now);

  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<double>> attempts_;
};

}  // namespace tainik
