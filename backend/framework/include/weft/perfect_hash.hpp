#pragma once
// Minimal perfect hashing of a fixed set of text keys by hash and displace. Every key is hashed
// once to 64 bits; the hash picks a bucket, the bucket's displacement turns the hash into the
// key's slot. The build computes the seed and the displacements; a look-up is one hash, one
// slot and one key comparison.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace weft::perfect_hash {

// 64-bit FNV-1a whose offset basis is perturbed by the table's seed.
constexpr std::uint64_t key_hash(std::string_view key, std::uint64_t seed) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

// The finaliser of SplitMix64: spreads every input bit over the whole word.
constexpr std::uint64_t mix(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

constexpr std::size_t bucket_of(std::uint64_t hash, std::size_t bucket_count) noexcept {
  return static_cast<std::size_t>(mix(hash) % bucket_count);
}

constexpr std::size_t slot_of(std::uint64_t hash, std::uint32_t displacement,
                              std::size_t slot_count) noexcept {
  return static_cast<std::size_t>(
      mix(hash + (static_cast<std::uint64_t>(displacement) + 1) * 0xd6e8feb86659fd93ULL) %
      slot_count);
}

struct Layout {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displacements;  // one per bucket; never empty
  std::size_t slot_count = 0;
  std::vector<std::size_t> slot_of_key;  // the slot of keys[i]
};

// Places the keys. Nothing when two keys are equal. Deterministic: the same keys in the same
// order give the same layout.
std::optional<Layout> build(std::span<const std::string_view> keys);

}  // namespace weft::perfect_hash
