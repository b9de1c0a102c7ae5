#include "hub/routes.hpp"

#include <httplib.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "hub/connection_guard.hpp"
#include "hub/hub_error.hpp"
#include "hub/icon_service.hpp"
#include "hub/request_limits.hpp"
#include "hub/service.hpp"

namespace tainik {
namespace {

constexpr const char* kJson = "application/json";

// Shared by the handlers and both fallbacks, so that failures have one shape: an object with a
// single `error` text.
void answerError(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(compact(json::object{{"error", message}}), kJson);
}

// The call runs before the response is touched, so a throw leaves no half-written success behind.
// It must return a JSON object; an empty one is still a 200.
template <typename Call>
void answer(httplib::Response& res, Call&& call) {
  try {
    json::object body = call();
    res.status = 200;
    res.set_content(compact(body), kJson);
  } catch (const HubError& e) {
    answerError(res, e.status(), e.what());
  }
  // Anything else is the exception handler's to answer.
}

std::string bearer(const httplib::Request& req) { return bearerToken(req); }

// The hub serves no partial content: a Range header is ignored, on every answer. httplib
// would otherwise cut any answer to the range, an error's too, and call it 206.
void ignoreRanges(const httplib::Request& req) {
  // httplib hands its handlers the request it owns as const; the ranges are its own
  // bookkeeping of a header, read only when it writes the answer.
  const_cast<httplib::Request&>(req).ranges.clear();
}

// Keeps an absent parameter apart from an empty one: "?since=" gives an empty string, no `since`
// at all gives nullopt.
std::optional<std::string> param(const httplib::Request& req, const char* key) {
  if (!req.has_param(key)) return std::nullopt;
  return req.get_param_value(key);
}

// Every X-Forwarded-For header of the request, in order, as one list.
std::string forwardedFor(const httplib::Request& req) {
  std::string all;
  const std::size_t n = req.get_header_value_count("X-Forwarded-For");
  for (std::size_t i = 0; i < n; ++i) {
    // Repeated headers join with a comma, as HTTP allows for list headers: "a, b" and "c" become
    // "a, b,c", keeping the order in which proxies added them.
    if (i > 0) all += ',';
    all += req.get_header_value("X-Forwarded-For", i);
  }
  return all;
}

// The request is in; the time taken to answer it is the hub's, not the client's.
void arrived(ConnectionGuard* guard, const httplib::Request& req) {
  // The guard is optional; without one there is nothing to tell.
  if (guard != nullptr) guard->handling(req);
}

}  // namespace

void installRoutes(httplib::Server& server, Service& service, IconService& icons,
                   RouteOptions options) {
  server.set_payload_max_length(kMaxBodyBytes);
  // On every answer, refusals and httplib's own included. Sign-in answers carry tokens and
  // pulls sealed records: nothing in between may keep them. The hub speaks HTTPS only.
  server.set_default_headers({{"Cache-Control", "no-store"},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Strict-Transport-Security", "max-age=31536000"}});
  ConnectionGuard* const guard = options.guard;
  // A refusal on the head alone ends the connection after its answer: the body it did not
  // read would otherwise be taken for the next request.
  const auto refuseHead = [guard](const httplib::Request& req, httplib::Response& res) {
    const auto refusal = screenRequestHead(req, kMaxBodyBytes);
    if (!refusal) return 0;
    answerError(res, refusal->status, refusal->message);
    res.set_header("Connection", "close");
    if (guard != nullptr) guard->closeAfterAnswer(req);
    return refusal->status;
  };
  // Replaces the guard's own handler, whose work it does first.
  server.set_pre_routing_handler(
      [guard, refuseHead](const httplib::Request& req, httplib::Response& res) {
        if (guard != nullptr) guard->headIn(req);
        ignoreRanges(req);
        return refuseHead(req, res) == 0 ? httplib::Server::HandlerResponse::Unhandled
                                         : httplib::Server::HandlerResponse::Handled;
      });
  // A client that asks before sending a large body (libcurl does) gets the refusal instead of
  // "100 Continue", and so never starts a body that the closing connection would cut off.
  server.set_expect_100_continue_handler(
      [refuseHead](const httplib::Request& req, httplib::Response& res) {
        const int status = refuseHead(req, res);
        return status == 0 ? 100 : status;
      });
  const auto trusted =
      std::make_shared<const std::vector<AddressRange>>(std::move(options.trustedProxies));
  const auto address = [trusted](const httplib::Request& req) {
    if (trusted->empty()) return req.remote_addr;
    return clientAddress(req.remote_addr, forwardedFor(req), *trusted);
  };

  server.Get("/v1/health", [&, guard](const httplib::Request& req, httplib::Response& res) {
    arrived(guard, req);
    if (service.databaseAnswers()) {
      res.status = 200;
      res.set_content(compact(json::object{{"status", "ok"}}), kJson);
    } else {
      answerError(res, 503, "База данных недоступна");
    }
  });
  server.Post("/v1/auth/register",
              [&, guard, address](const httplib::Request& req, httplib::Response& res) {
                arrived(guard, req);
                answer(res, [&] { return service.registerAccount(req.body, address(req)); });
              });
  server.Post("/v1/auth/login",
              [&, guard, address](const httplib::Request& req, httplib::Response& res) {
                arrived(guard, req);
                answer(res, [&] { return service.login(req.body, address(req)); });
              });
  server.Post("/v1/auth/redeem",
              [&, guard, address](const httplib::Request& req, httplib::Response& res) {
                arrived(guard, req);
                answer(res, [&] { return service.redeem(req.body, address(req)); });
              });
  server.Post("/v1/logout", [&, guard](const httplib::Request& req, httplib::Response& res) {
    arrived(guard, req);
    answer(res, [&] { return service.logout(bearer(req)); });
  });
  server.Get(
      R"(/v1/sync/([^/]+))", [&, guard](const httplib::Request& req, httplib::Response& res) {
        arrived(guard, req);
        answer(res, [&] {
          const auto since = param(req, "since");
          const auto limit = param(req, "limit");
          return service.pull(bearer(req), req.matches[1].str(),
                              since ? std::optional<std::string_view>(*since) : std::nullopt,
                              limit ? std::optional<std::string_view>(*limit) : std::nullopt);
        });
      });
  server.Post(
      R"(/v1/sync/([^/]+))", [&, guard](const httplib::Request& req, httplib::Response& res) {
        arrived(guard, req);
        answer(res, [&] { return service.push(bearer(req), req.matches[1].str(), req.body); });
      });
  // Only for signed-in devices: the lookup makes the hub itself reach out to a site.
  server.Get(R"(/v1/icon/(.*))", [&, guard](const httplib::Request& req, httplib::Response& res) {
    arrived(guard, req);
    try {
      service.signedIn(bearer(req));
      const Icon icon = icons.icon(req.matches[1].str());
      res.status = 200;
      res.set_content(icon.bytes, icon.type);
    } catch (const HubError& e) {
      answerError(res, e.status(), e.what());
    }
  });

  // Statuses that httplib sets by itself (no route, body too large, bad request line) reach
  // here with no body; the app shows an `error` text when there is one.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        ignoreRanges(req);
        // A read the guard stopped at its allowance looks to httplib like a bad request.
        if (const int status = ConnectionGuard::refusedStatus(); status != 0) {
          res.status = status;
          res.body.clear();
          res.set_header("Connection", "close");
        }
        // A body of its own is kept. Either way the answer is "handled": only then does httplib
        // write its Content-Length (through the ranges, which are none), which the refusal of
        // an Expect: 100-continue request would otherwise go without.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Handled;
        switch (res.status) {
          case 404:
            answerError(res, 404, "Нет такого адреса");
            break;
          case 413:
            answerError(res, 413, "Запрос слишком велик");
            break;
          case 431:
            answerError(res, 431, "Слишком большие заголовки запроса");
            break;
          default:
            answerError(res, res.status, "Неверный запрос");
            break;
        }
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        // Storage failures name files and SQLite errors, never secrets: worth a line for the
        // operator, not for the client.
        try {
          std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "tainik-hub: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "tainik-hub: unknown failure\n");
        }
        answerError(res, 500, "Ошибка на сервере");
      });
}

}  // namespace tainik
