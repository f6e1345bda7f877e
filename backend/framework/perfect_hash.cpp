#include "weft/perfect_hash.hpp"

#include <algorithm>
#include <numeric>

namespace weft::perfect_hash {
namespace {

// Displacements tried per bucket before the table grows by a few slots.
constexpr std::uint32_t kTriesPerBucket = 1U << 20;
// Average number of keys per bucket.
constexpr std::size_t kKeysPerBucket = 2;
// Seeds tried before giving up (a 64-bit hash collision is needed to move past the first).
constexpr std::uint64_t kSeeds = 64;

bool place(const std::vector<std::uint64_t>& hashes, std::size_t bucket_count,
           std::size_t slot_count, Layout& out) {
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    buckets[bucket_of(hashes[i], bucket_count)].push_back(i);
  }
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Fullest buckets first, while most slots are still free; ties by index keep it reproducible.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  std::vector<bool> taken(slot_count, false);
  out.displacements.assign(bucket_count, 0);
  out.slot_of_key.assign(hashes.size(), 0);
  std::vector<std::size_t> slots;
  for (const std::size_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) break;
    bool placed = false;
    for (std::uint32_t d = 0; d < kTriesPerBucket && !placed; ++d) {
      slots.clear();
      bool clash = false;
      for (const std::size_t k : members) {
        const std::size_t s = slot_of(hashes[k], d, slot_count);
        if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
          clash = true;
          break;
        }
        slots.push_back(s);
      }
      if (clash) continue;
      for (std::size_t j = 0; j < members.size(); ++j) {
        taken[slots[j]] = true;
        out.slot_of_key[members[j]] = slots[j];
      }
      out.displacements[b] = d;
      placed = true;
    }
    if (!placed) return false;
  }
  return true;
}

}  // namespace

std::optional<Layout> build(std::span<const std::string_view> keys) {
  {
    std::vector<std::string_view> sorted(keys.begin(), keys.end());
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
  }
  Layout out;
  if (keys.empty()) {
    out.displacements.assign(1, 0);
    return out;
  }
  const std::size_t bucket_count = (keys.size() + kKeysPerBucket - 1) / kKeysPerBucket;
  std::vector<std::uint64_t> hashes(keys.size());
  for (std::uint64_t seed = 0; seed < kSeeds; ++seed) {
    for (std::size_t i = 0; i < keys.size(); ++i) hashes[i] = key_hash(keys[i], seed);
    std::vector<std::uint64_t> sorted = hashes;
    std::sort(sorted.begin(), sorted.end());
    // Two distinct keys with one 64-bit hash cannot be told apart by any displacement.
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) continue;
    out.seed = seed;
    // A minimal table first; a sparse one only if the displacements run out.
    for (std::size_t slot_count = keys.size(); slot_count <= 2 * keys.size() + 8;
         slot_count += 1 + keys.size() / 16) {
      if (place(hashes, bucket_count, slot_count, out)) {
        out.slot_count = slot_count;
        return out;
      }
    }
  }
  return std::nullopt;
}

}  // namespace weft::perfect_hash
