#pragma once
// What the stand-in runtime saw and did, for tests to read: one JSON object per line, appended
// to the file named by TALVO_WV2_RECORD (nothing is recorded without it).

#include <nlohmann/json.hpp>

namespace wv2_stand_in {

// Milliseconds since 1970, as the test harness's own clock counts them.
double now_ms();

// Appends the entry with its time ("at", from now_ms).
void record(nlohmann::json entry);

}  // namespace wv2_stand_in
