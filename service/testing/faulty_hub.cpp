/*
 * Runs sync against a real hub service in process, with planned faults in between. A device's sync
 * loads a plan into its link, starts the run and drains the loop; each request passes through the
 * link's counter, which either lets it reach the account or applies the fault set for that number.
 * Hub refusals and planned failures both surface as VaultError, so a run handles them alike.
 */
#include "service/testing/faulty_hub.hpp"

#include <gtest/gtest.h>

#include "hub/hub_error.hpp"
#include "service/hub_answers.hpp"

namespace tainik::testkit {
namespace {

ServiceLimits quickLimits() {
  ServiceLimits limits;
  limits.keyIterations = 1000;
  return limits;
}

// The hub's refusals reach the app as messages, the way the client turns a status into one.
template <typename F>
auto asApp(F&& f) {
  try {
    return f();
  } catch (const HubError& e) {
    throw VaultError(e.what());
  }
}

}  // namespace

AccountOnHub::AccountOnHub(StoreKind kind) : place_(kind) {
  // Leaves store_ and service_ null, so no other call may be made on this object.
  if (!place_.skipped().empty() || !place_.failed().empty()) return;
  store_ = place_.open();
  service_ = std::make_unique<Service>(*store_, clock_, quickLimits());
  const json::object body{
      {"login", "anna"}, {"password", std::string(64, 'a')}, {"invite", service_->createInvite()}};
  token_ =
      std::string(service_->registerAccount(compact(body), "127.0.0.1").at("token").as_string());
}

std::int64_t AccountOnHub::accountId() { return service_->signedIn(token_).id; }

PullPage AccountOnHub::pull(const std::string& coll, std::int64_t since, int limit) {
  return asApp([&] {
    return readPullPage(service_->pull(token_, coll, std::to_string(since), std::to_string(limit)),
                        since);
  });
}

PushAnswer AccountOnHub::push(const std::string& coll, json::array items,
                              std::optional<std::int64_t> since) {
  json::object body{{"items", std::move(items)}};
  if (since) body["since"] = *since;
  return asApp([&] { return readPushAnswer(service_->push(token_, coll, compact(body))); });
}

template <typename F>
auto FaultyLink::call(F&& f) const {
  // Counted before the look-up, so the first call after a reset is number 1; a failed call uses up
  // its number too.
  const auto fault = plan_.find(++calls_);
  if (fault == plan_.end()) return f();
  switch (fault->second.kind) {
    case Fault::kFail:
      throw VaultError("Нет связи с сервером");
    case Fault::kLoseAnswer:
      // The hub has already applied the call when the caller sees the failure, so a push can be
      // stored yet remain unconfirmed.
      f();
      throw VaultError("Нет связи с сервером");
    case Fault::kHold:
      if (fault->second.meanwhile) fault->second.meanwhile();
      return f();
  }
  return f();
}

PullPage FaultyLink::pull(const std::string& coll, std::int64_t since, int limit) const {
  return call([&] {
    PullPage page = hub_.pull(coll, since, limit);
    // Counted inside the wrapped call, so a page whose answer is then lost still adds to the
    // total.
    if (since > 0) downloaded += page.items.size();
    return page;
  });
}

PushAnswer FaultyLink::push(const std::string& coll, json::array items,
                            std::optional<std::int64_t> since) const {
  return call([&] { return hub_.push(coll, items, since); });
}

std::variant<SyncResult, std::string> Device::sync(std::map<int, Fault> plan) {
  link->reset(std::move(plan));
  std::optional<std::variant<SyncResult, std::string>> out;
  syncVault(vault, loop, link, alive, [&](Outcome<SyncResult> outcome) {
    try {
      out = outcome.get();
    } catch (const std::exception& e) {
      out = std::string(e.what());
    }
  });
  // The callback writes to the local `out`, so the loop must be drained before returning.
  loop.drain();
  link->reset();
  return out.value_or(std::string("<the run never ended>"));
}

SyncResult Device::synced() {
  auto r = sync();
  // The streamed message is evaluated only on failure, so std::get cannot throw after a successful
  // run.
  EXPECT_TRUE(std::holds_alternative<SyncResult>(r)) << std::get<std::string>(r);
  return std::holds_alternative<SyncResult>(r) ? std::get<SyncResult>(r) : SyncResult{};
}

}  // namespace tainik::testkit
