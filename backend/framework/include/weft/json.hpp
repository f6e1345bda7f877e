#pragma once
// The JSON library of the framework and the backend.

#include <nlohmann/json.hpp>

namespace weft {
using Json = nlohmann::json;
// Keeps members in the order they were inserted (reply records whose key order is fixed).
using OrderedJson = nlohmann::ordered_json;
}  // namespace weft
