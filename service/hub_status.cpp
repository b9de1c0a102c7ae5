#include "service/hub_status.hpp"

namespace tainik {

std::optional<std::string> hubFailure(long status, std::string_view path,
                                      const json::object& answer) {
  if (status >= 200 && status <= 299) return std::nullopt;
  if (status == 401) {
    if (path == "/v1/auth/login") return "Неверный логин или пароль";
    if (path.starts_with("/v1/auth")) return "Код не подошёл или устарел";
    return "Нужно войти заново";
  }
  if (status == 403 && path == "/v1/auth/register") return "Неверный ключ регистрации";
  if (status == 409) return "Такой логин уже занят";
  if (status == 429) return "Слишком много попыток, подождите несколько минут";
  if (const auto error = stringMember(answer, "error")) return std::string(*error);
  // The hub says which of its limits a push passed; a proxy in front of it (nginx's
  // client_max_body_size, for one) answers with a page of its own.
  if (status == 413) return "Сервер не принял столько данных за раз";
  return "Сервер ответил " + std::to_string(status);
}

}  // namespace tainik
