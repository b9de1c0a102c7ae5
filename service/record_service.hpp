#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/hub_client.hpp"

namespace tainik {

// The two record requests the sync algorithm needs, so it can be driven by a fake in tests.
// Blocking: called on workers. May throw VaultError.
class RecordService {
 public:
  virtual ~RecordService() = default;
  // At most `limit` records (the service caps it at 500).
  virtual PullPage pull(const std::string& coll, std::int64_t since,
                        int limit = HubClient::kPageLimit) const = 0;
  // `since` is our position in the collection, so the service can tell whether we may skip
  // downloading our own records.
  virtual PushAnswer push(const std::string& coll, json::array items,
                          std::optional<std::int64_t> since) const = 0;
};

// The record requests of a signed-in account's client, for one sync run: its requests follow
// one another, so they share one connection.
class HubRecords final : public RecordService {
 public:
  explicit HubRecords(std::shared_ptr<const HubClient> client) : client_(std::move(client)) {}
  PullPage pull(const std::string& coll, std::int64_t since, int limit) const override {
    return client_->pull(coll, since, std::nullopt, limit, &connection_);
  }
  PushAnswer push(const std::string& coll, json::array items,
                  std::optional<std::int64_t> since) const override {
    return client_->push(coll, std::move(items), since, &connection_);
  }

 private:
  std::shared_ptr<const HubClient> client_;
  mutable HubConnection connection_;
};

}  // namespace tainik
