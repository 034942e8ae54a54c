/*
 * Decodes a browser terminal message from JSON by reading only the top level through
 * readJsonTopLevel and copying the four known fields into a clientMessage. Any value of the wrong
 * kind makes the whole payload undecodable.
 */
#include "terminal/client_message.h"

#include "terminal/json_members.h"

namespace corvane {

namespace {

// Accepts only plain decimal digits, so "-1", "1.0" and "1e2" all fail. "70000" passes the length
// and digit checks, then fails the range check.
std::optional<std::uint16_t> uint16Field(const jsonMember& m) {
  if (m.kind != jsonKind::number || m.text.empty() || m.text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : m.text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<clientMessage> decodeClientMessage(std::string_view payload) {
  auto top = readJsonTopLevel(payload, false);
  if (!top) return std::nullopt;
  clientMessage msg;
  // A top-level null decodes to a message with every field unset.
  if (top->kind == jsonKind::null) return msg;
  if (top->kind != jsonKind::object) return std::nullopt;
  for (auto& m : top->members) {
    const bool isType = jsonKeyMatches(m.key, "type"), isData = jsonKeyMatches(m.key, "data");
    const bool isCols = jsonKeyMatches(m.key, "cols"), isRows = jsonKeyMatches(m.key, "rows");
    // Unknown keys and null values are skipped before any kind check, so "cols":null keeps an
    // earlier cols.
    if (!(isType || isData || isCols || isRows) || m.kind == jsonKind::null) continue;
    if (isType || isData) {
      if (m.kind != jsonKind::string) return std::nullopt;
      (isType ? msg.type : msg.data) = std::move(m.text);
    } else {
      auto v = uint16Field(m);
      if (!v) return std::nullopt;
      (isCols ? msg.cols : msg.rows) = *v;
    }
  }
  return msg;
}

}  // namespace corvane
