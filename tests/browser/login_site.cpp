/*
 * Runs an httplib server on a thread of its own, so that a browser test has real forms to fill.
 * The login, sign-up and code pages post to /signed-in, whose handler stores the raw body in
 * posted_. The test builds its addresses with url() and reads the bodies back through posted(),
 * which shares mutex_ with that handler.
 */
#include "tests/browser/login_site.hpp"

namespace tainik::testkit {
namespace {

std::string page(const std::string& title, const std::string& form) {
  return "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body><h1>" + title + "</h1>" + form + "</body></html>";
}

// The forms as sites write them: the extension finds fields by their types and autocomplete
// hints, not by our names.
const std::string kLogin = page("Вход",
                                "<form method=\"post\" action=\"/signed-in\">"
                                "<input id=\"user\" name=\"user\" type=\"text\" "
                                "autocomplete=\"username\">"
                                "<input id=\"pass\" name=\"pass\" type=\"password\" "
                                "autocomplete=\"current-password\">"
                                "<button id=\"go\" type=\"submit\">Войти</button></form>");
const std::string kCode = page("Код",
                               "<form method=\"post\" action=\"/signed-in\">"
                               "<input id=\"code\" name=\"code\" type=\"text\" "
                               "autocomplete=\"one-time-code\" inputmode=\"numeric\" "
                               "maxlength=\"6\">"
                               "<button id=\"go\" type=\"submit\">Подтвердить</button></form>");

}  // namespace

LoginSite::LoginSite() {
  server_.Get("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kLogin, "text/html; charset=utf-8");
  });
  server_.Get("/signup", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kLogin, "text/html; charset=utf-8");
  });
  server_.Get("/code", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kCode, "text/html; charset=utf-8");
  });
  server_.Post("/signed-in", [this](const httplib::Request& req, httplib::Response& res) {
    {
      // The handler runs on a server thread while the test may be calling posted(). The lock ends
      // before the answer is built.
      std::lock_guard lock(mutex_);
      posted_.push_back(req.body);
    }
    res.set_content(page("Готово", "<p id=\"done\">Вы вошли</p>"), "text/html; charset=utf-8");
  });
  // Binding before the thread starts settles port_ by the time the constructor returns, so url()
  // works at once.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

LoginSite::~LoginSite() {
  // Destroying a std::thread that is still joinable terminates the program, so the join comes
  // before the members go.
  server_.stop();
  thread_.join();
}

std::string LoginSite::url(const std::string& host, const std::string& path) const {
  // The path must bring its own leading slash: nothing is put between it and the port.
  return "http://" + host + ":" + std::to_string(port_) + path;
}

std::vector<std::string> LoginSite::posted() {
  std::lock_guard lock(mutex_);
  return posted_;
}

}  // namespace tainik::testkit
