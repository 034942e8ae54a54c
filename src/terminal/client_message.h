// What a browser terminal sends: {"type":"input","data":...}, {"type":"resize","cols":..,"rows":..},
// or {"type":"pause"} and {"type":"resume"} around output it is still drawing. Other types do nothing.
// A payload that is not such an object is not a client message: the bridge types it as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct clientMessage {
  std::optional<std::string> type;
  std::optional<std::string> data;
  std::optional<std::uint16_t> cols;
  std::optional<std::uint16_t> rows;
};

// Keys match exactly or without regard to case, other keys are ignored, the last of repeated
// keys wins and null leaves a field as it was. nullopt for anything else than a JSON object
// (or null) whose "type" and "data" are strings and whose "cols" and "rows" are integers from
// 0 to 65535 written without sign, fraction or exponent.
std::optional<clientMessage> decodeClientMessage(std::string_view payload);

}  // namespace corvane
