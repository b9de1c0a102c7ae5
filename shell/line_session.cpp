#include "shell/line_session.hpp"

#include "base/secure.hpp"
#include "base/wiping_resource.hpp"
#include "shell/line_id.hpp"

namespace tainik {

LineSession::LineSession(Bridge& bridge, std::function<void(std::string_view)> writeLine,
                         std::function<void()> finished,
                         std::function<void(std::string_view)> writePart)
    : bridge_(bridge),
      writeLine_(std::move(writeLine)),
      finished_(std::move(finished)),
      writePart_(std::move(writePart)) {}

void LineSession::line(std::string_view text) {
  if (text.find_first_not_of(" \t\r") == std::string_view::npos) return;  // blank lines
  // Requests carry master passwords: parse them into memory that is wiped when freed. A number
  // beyond the double range would come back as `Infinity` in the reply's id, or reach an item, as
  // text that is not JSON: such a line is as malformed as one that does not parse.
  const std::optional<json::value> parsed = parseSecretJson(text);
  const json::object* request = parsed && parsed->is_object() ? &parsed->get_object() : nullptr;
  json::value id = nullptr;
  if (request != nullptr) {
    if (const json::value* given = request->if_contains("id")) id = *given;
  }
  const json::value* body = request != nullptr ? request->if_contains("body") : nullptr;
  if (body == nullptr) {
    json::object out;
    out["id"] = id;
    out["error"] = "bad message";
    writeLine_(json::serialize(out));
    return;
  }
  ++inFlight_;
  bridge_.receive(*body, [this, id = json::serialize(id)](Bridge::Reply reply) {
    SecretString out("{\"id\":");
    out += id;
    if (!reply.ok()) {
      out += ",\"error\":";
      appendJsonString(out, reply.error);
      out += '}';
      writeLine_(out);
    } else if (writePart_ && reply.json->size() >= kPartedReplyBytes) {
      // A backup's text is tens of megabytes: written as it stands rather than copied first.
      out += ",\"ok\":";
      writePart_(out);
      writePart_(*reply.json);
      writeLine_("}");
    } else {
      out += ",\"ok\":";
      out += *reply.json;
      out += '}';
      writeLine_(out);
    }
    --inFlight_;
    maybeFinish();
  });
}

void LineSession::oversized(std::string_view head) {
  json::object out;
  out["id"] = idOfLineStart(head).value_or(nullptr);
  out["error"] = "bad message";
  writeLine_(json::serialize(out));
}

void LineSession::endOfInput() {
  inputEnded_ = true;
  maybeFinish();
}

void LineSession::event(std::string_view name, std::string_view payloadJson) {
  event(name, [payloadJson](SecretString& out) { out += payloadJson; });
}

void LineSession::event(std::string_view name,
                        const std::function<void(SecretString& out)>& payload) {
  event(name, [&payload](SecretString& out, const Spill&) { payload(out); });
}

void LineSession::event(std::string_view name,
                        const std::function<void(SecretString& out, const Spill& spill)>& payload) {
  SecretString& out = eventLine_;
  out.clear();
  out += "{\"event\":";
  appendJsonString(out, name);
  out += ",\"payload\":";
  Spill spill;
  if (writePart_) {
    spill = [this](SecretString& written) {
      writePart_(written);
      wipe(written.data(), written.size());
      written.clear();
    };
  }
  payload(out, spill);
  out += '}';
  writeLine_(out);
  wipe(out.data(), out.size());
  // Kept for the next event of about this size; a buffer four times larger than what it held
  // goes back to the system.
  if (out.size() * 4 < out.capacity()) {
    out.wipeAll();
  } else {
    out.clear();
  }
}

void LineSession::maybeFinish() {
  if (!inputEnded_ || inFlight_ > 0 || done_) return;
  done_ = true;
  finished_();
}

}  // namespace tainik
