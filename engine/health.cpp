#include "engine/health.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <thread>

namespace tainik::Health {
namespace {

std::optional<std::int64_t> wholeMember(const Item& item, std::string_view key) {
  const json::value* v = item.if_contains(key);
  return v != nullptr ? wholeNumber(*v) : std::nullopt;
}

// Estimates `passwords[i]` into `out[i]`, split over `workers` threads. Each thread writes only
// its own slots, and the join is the only meeting point.
void estimateAll(const std::vector<std::string_view>& passwords,
                 std::vector<Strength::Estimate>& out, unsigned workers) {
  // Sized before any thread starts, so the slots stay put while the threads write to them.
  out.resize(passwords.size());
  // Below this, starting a thread costs more than it saves.
  constexpr std::size_t kPerThread = 128;
  // With 4 workers, 1000 passwords give 1000 / 128 = 7, cut to 4 threads; 100 passwords give 0,
  // raised to 1. A `workers` of 0 counts as 1, since clamp needs an upper bound no lower than its
  // lower one.
  const std::size_t threads =
      std::clamp<std::size_t>(passwords.size() / kPerThread, 1, std::max(1u, workers));
  const auto run = [&](std::size_t part) {
    // Parts interleave: of 4 threads, part 1 takes slots 1, 5, 9 and so on, so no slot is shared
    // and none is left out.
    for (std::size_t i = part; i < passwords.size(); i += threads) {
      out[i] = Strength::estimate(passwords[i]);
    }
    // Called inside the lambda because each thread has a stack of its own.
    scrubStack();
  };
  std::vector<std::thread> helpers;
  for (std::size_t part = 1; part < threads; ++part) helpers.emplace_back(run, part);
  // The calling thread takes part 0, so a single part starts no helper. The helpers use this
  // function's locals by reference and must be joined before it returns.
  run(0);
  for (std::thread& t : helpers) t.join();
}

}  // namespace

std::int64_t passwordChanged(const Item& item, std::int64_t updated) {
  if (const json::value* history = item.if_contains("history"); history && history->is_array()) {
    std::optional<std::int64_t> newest;
    for (const json::value& entry : history->get_array()) {
      if (!entry.is_object()) continue;
      if (const auto replaced = wholeMember(entry.get_object(), "replaced")) {
        newest = std::max(newest.value_or(*replaced), *replaced);
      }
    }
    if (newest) return *newest;
  }
  // An imported login knows when the file it came from last changed it; the password may have
  // changed then, so it is no older than that.
  if (const auto modified = wholeMember(item, "modified")) return *modified;
  if (const auto created = wholeMember(item, "created")) return *created;
  return updated;
}

std::int64_t passwordChanged(const Item& item) {
  // An item with no usable date at all gets 0, the oldest answer short of a negative one.
  return passwordChanged(item, wholeMember(item, "updated").value_or(0));
}

std::optional<Login> login(const Item& item) {
  const auto id = stringMember(item, "id");
  if (!id) return std::nullopt;
  return login(item, *id, wholeMember(item, "updated").value_or(0));
}

std::optional<Login> login(const Item& item, std::string_view id, std::int64_t updated) {
  // A missing or non-string "t" compares unequal too, so such an item is left out.
  if (stringMember(item, "t") != "login") return std::nullopt;
  if (const json::value* trashed = item.if_contains("trashed"); trashed && !trashed->is_null()) {
    return std::nullopt;
  }
  const auto pass = stringMember(item, "pass");
  if (!pass || pass->empty()) return std::nullopt;
  return Login{std::string(id), updated, SecretString(*pass), passwordChanged(item, updated),
               std::nullopt};
}

Report check(const std::vector<Login>& logins, std::int64_t now, unsigned workers) {
  Report report;
  report.logins = logins.size();

  // Logins in order of their passwords, so that equal ones sit together. Sorting needs no copy
  // and no hash of any password.
  std::vector<std::size_t> order(logins.size());
  // Indexes are sorted instead of logins, which leaves the input untouched and lets results go
  // back to their vault positions.
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::string_view(logins[a].pass) < std::string_view(logins[b].pass);
  });

  // One estimate per distinct password, made here unless a login of that password brought one.
  std::vector<Strength::Estimate> estimates(logins.size());
  // These views point into `logins`, which must stay alive and unchanged until the estimating
  // ends.
  std::vector<std::string_view> toEstimate;
  std::vector<std::pair<std::size_t, std::size_t>> runsToEstimate;  // [begin, end) in `order`
  // Each pass handles one run of equal passwords. Passwords b, a, b give the order 1, 0, 2 and the
  // runs [0, 1) and [1, 3).
  for (std::size_t begin = 0; begin < order.size();) {
    const std::string_view pass = logins[order[begin]].pass;
    std::size_t end = begin + 1;
    while (end < order.size() && std::string_view(logins[order[end]].pass) == pass) ++end;
    std::optional<Strength::Estimate> known;
    // One kept estimate serves the whole run, whichever login brought it; such a run adds nothing
    // to `report.made`.
    for (std::size_t k = begin; k < end && !known; ++k) known = logins[order[k]].known;
    if (known) {
      for (std::size_t k = begin; k < end; ++k) estimates[order[k]] = *known;
    } else {
      toEstimate.push_back(pass);
      runsToEstimate.emplace_back(begin, end);
    }
    if (end - begin >= 2) {
      std::vector<std::size_t> members(order.begin() + static_cast<std::ptrdiff_t>(begin),
                                       order.begin() + static_cast<std::ptrdiff_t>(end));
      // Ascending indexes are vault order, so the group's first id is its earliest login; the
      // final sort of the groups relies on that.
      std::sort(members.begin(), members.end());
      std::vector<std::string> ids;
      for (std::size_t m : members) ids.push_back(logins[m].id);
      report.reused.push_back(std::move(ids));
    }
    begin = end;
  }

  std::vector<Strength::Estimate> made;
  estimateAll(toEstimate, made, workers);
  // `made[r]` belongs to `runsToEstimate[r]` because passwords and runs were appended in pairs.
  // Every login of the run gets its own `made` record.
  for (std::size_t r = 0; r < runsToEstimate.size(); ++r) {
    for (std::size_t k = runsToEstimate[r].first; k < runsToEstimate[r].second; ++k) {
      const Login& l = logins[order[k]];
      estimates[order[k]] = made[r];
      report.made.push_back({l.id, l.updated, made[r]});
    }
  }

  for (std::size_t i = 0; i < logins.size(); ++i) {
    if (Strength::weak(estimates[i])) report.weak.push_back({logins[i].id, estimates[i]});
    // Strictly older: a password changed exactly 365 days ago is not listed.
    if (logins[i].changed < now - kOldAfter)
      report.old.push_back({logins[i].id, logins[i].changed});
  }
  // The list was filled in vault order, and a stable sort keeps that order among equal bits.
  std::stable_sort(report.weak.begin(), report.weak.end(),
                   [](const Report::Weak& a, const Report::Weak& b) {
                     return a.estimate.bits < b.estimate.bits;
                   });
  std::stable_sort(
      report.old.begin(), report.old.end(),
      [](const Report::Old& a, const Report::Old& b) { return a.changed < b.changed; });
  // Groups came in password order, which must not show through: by size, then vault order.
  std::unordered_map<std::string_view, std::size_t> place;
  for (std::size_t i = 0; i < logins.size(); ++i) place.emplace(logins[i].id, i);
  std::stable_sort(report.reused.begin(), report.reused.end(),
                   [&](const std::vector<std::string>& a, const std::vector<std::string>& b) {
                     if (a.size() != b.size()) return a.size() > b.size();
                     return place.at(a.front()) < place.at(b.front());
                   });
  return report;
}

std::string toJson(const Report& report) {
  json::object out;
  out["logins"] = report.logins;
  // Each array is filled before the next key is added, since growing the object can move its
  // values and leave this reference dangling. A list with no entries is still written, as [].
  json::array& weak = out["weak"].emplace_array();
  for (const Report::Weak& w : report.weak) {
    // A tenth of a bit is all the page shows, and all the estimate is worth.
    weak.push_back(json::object{{"id", w.id},
                                {"score", w.estimate.score},
                                {"bits", std::round(w.estimate.bits * 10) / 10}});
  }
  json::array& reused = out["reused"].emplace_array();
  for (const auto& group : report.reused) {
    json::array ids;
    for (const std::string& id : group) ids.emplace_back(id);
    reused.emplace_back(std::move(ids));
  }
  json::array& old = out["old"].emplace_array();
  for (const Report::Old& o : report.old) {
    old.push_back(json::object{{"id", o.id}, {"changed", o.changed}});
  }
  return json::serialize(out);
}

}  // namespace tainik::Health
