/*
 * Runs a table of statuses, paths and raw bodies through hubFailure and compares each message with
 * the expected one. Bodies are parsed from text first, so a row can hold an HTML page or nothing
 * at all.
 */
#include "service/hub_status.hpp"

#include <gtest/gtest.h>

namespace tainik {
namespace {

TEST(HubStatus, EveryStatusHasOneMessage) {
  struct Case {
    long status;
    const char* path;
    const char* body;
    const char* message;  // nullptr: success
  };
  // Rows that share a status differ in path or body to pin the order of the checks: 403 has its
  // own message only for register, so on login the error text shows, or the bare status without
  // one. The 299 and 302 rows mark the success range, and an error of 12 is ignored because it is
  // not a string.
  const Case cases[] = {
      {200, "/v1/sync/vault", "{}", nullptr},
      {204, "/v1/logout", "", nullptr},
      {299, "/x", R"({"error":"ignored"})", nullptr},
      {401, "/v1/auth/login", R"({"error":"no"})", "Неверный логин или пароль"},
      {401, "/v1/auth/redeem", "", "Код не подошёл или устарел"},
      {401, "/v1/auth/register", "", "Код не подошёл или устарел"},
      {401, "/v1/sync/vault?since=0&limit=500", "", "Нужно войти заново"},
      {401, "/v1/logout", "", "Нужно войти заново"},
      {403, "/v1/auth/register", R"({"error":"x"})", "Неверный ключ регистрации"},
      {403, "/v1/auth/login", R"({"error":"Доступ закрыт"})", "Доступ закрыт"},
      {403, "/v1/auth/login", "", "Сервер ответил 403"},
      {409, "/v1/auth/register", R"({"error":"taken"})", "Такой логин уже занят"},
      {429, "/v1/auth/login", "", "Слишком много попыток, подождите несколько минут"},
      {500, "/v1/sync/vault", "<html>oops</html>", "Сервер ответил 500"},
      {500, "/v1/sync/vault", R"({"error":12})", "Сервер ответил 500"},
      {502, "/v1/sync/vault", R"({"error":"Шлюз"})", "Шлюз"},
      {413, "/v1/sync/vault",
       R"({"error":"Учётная запись заполнена: место для записей на сервере кончилось"})",
       "Учётная запись заполнена: место для записей на сервере кончилось"},
      {413, "/v1/sync/vault", "<html>413 Request Entity Too Large</html>",
       "Сервер не принял столько данных за раз"},
      {302, "/v1/sync/vault", "", "Сервер ответил 302"},
      {0, "/v1/sync/vault", "", "Сервер ответил 0"},
  };
  for (const Case& c : cases) {
    const auto parsed = parseJson(c.body);
    // Whatever does not parse to an object becomes an empty one, so no error text is found and the
    // status alone decides.
    const json::object answer =
        parsed && parsed->is_object() ? parsed->get_object() : json::object();
    const auto failure = hubFailure(c.status, c.path, answer);
    if (c.message == nullptr) {
      EXPECT_FALSE(failure) << c.status << " " << c.path;
    } else {
      // With value_or, an unexpected success fails the comparison and prints as <success>.
      EXPECT_EQ(failure.value_or("<success>"), c.message) << c.status << " " << c.path;
    }
  }
}

}  // namespace
}  // namespace tainik
