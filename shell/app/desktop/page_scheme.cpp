/*
 * Turns each request for the page's scheme into a file read and a finished response, all within
 * one callback. The path is resolved against the web root, the content read whole, then wrapped as
 * bytes, stream and response; a failure at either of the first two steps ends in the same error.
 */
#include "shell/app/desktop/page_scheme.hpp"

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "base/file.hpp"
#include "shell/app/page_files.hpp"

namespace tainik {
namespace {

// The navigation policy in page_view.cpp compares with the same literal, so both must change
// together.
constexpr const char* kScheme = "vault";

void failRequest(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_NOENT, "file does not exist");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void answer(WebKitURISchemeRequest* request, gpointer data) {
  const auto& webRoot = *static_cast<const std::filesystem::path*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto file = resolvePageFile(webRoot, path != nullptr ? path : "");
  std::optional<std::string> content;
  if (file) content = readFile(*file);
  // Tests for presence, not length: an empty file that was read is answered with status 200 and
  // length 0.
  if (!content) {
    failRequest(request);
    return;
  }
  const std::string mime(mimeTypeFor(*file));
  const gsize size = content->size();
  // Copies the content, so the stream does not depend on the local string.
  GBytes* bytes = g_bytes_new(content->data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // fetch() reads the type from the headers, not from the response's content type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  // Takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void registerPageScheme(WebKitWebContext* context, const std::filesystem::path& webRoot) {
  // The handler outlives this call, so it gets its own copy of the path, deleted by the callback
  // below.
  auto* root = new std::filesystem::path(webRoot);
  webkit_web_context_register_uri_scheme(context, kScheme, answer, root, [](gpointer data) {
    delete static_cast<std::filesystem::path*>(data);
  });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace tainik
