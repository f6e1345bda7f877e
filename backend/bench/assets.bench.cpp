// Serving the embedded page: each file served against a bare one-shot Brotli decompression of
// the same bytes, measured alternately in the same run. The bare decompression writes into a
// fresh buffer of the right size, as serving must (ratio), and into one buffer kept across runs
// (ratio_reused, which leaves out the cost of fresh memory). Also the number of allocations a
// table look-up makes (operator new is counted in this program).

#include "weft/assets.hpp"

#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace talvo_bench {
// Defined elsewhere in this program. Every benchmark here reads it, and `registered` walks its
// slots during static initialisation.
extern const weft::AssetTable BENCH_ASSETS;
}

namespace {
// Counts every allocation made through the replaced operator new. A benchmark reads it before and
// after a step and keeps the difference.
std::atomic<long long> g_allocations{0};
}

// Replaces the global allocation function for the whole program, so allocations inside serve_asset
// and table look-ups are counted too. A request for zero bytes still asks malloc for one byte, so
// a distinct non-null pointer comes back.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Frees with std::free to match the malloc above. The sized form ignores the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

// Each iteration times three steps in a fixed order: serving the entry's key, a one-shot
// decompression into a freshly sized vector, and the same decompression into `kept`. Allocations
// are counted only for the serving step. Counters are per-iteration averages; e.g. serve 30 µs
// against bare 20 µs gives ratio 1.5.
void serve_against_bare(benchmark::State& state, const weft::AssetEntry* entry) {
  const weft::AssetProvider provider(talvo_bench::BENCH_ASSETS);
  std::vector<std::uint8_t> kept(entry->plain_size);
  Clock::duration serve{}, bare{}, bare_kept{};
  long long allocations = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const long long a0 = g_allocations.load();
    weft::AssetResponse r = weft::serve_asset(provider, entry->key);
    allocations += g_allocations.load() - a0;
    benchmark::DoNotOptimize(r.body.data());
    if (r.status != 200 || r.body.size() != entry->plain_size) {
      state.SkipWithError("the file was not served");
      return;
    }
    // Frees the served body before t1, so the cost of freeing it is charged to serving and not to
    // the bare decompression.
    r = {};
    const auto t1 = Clock::now();
    // Allocated inside the t1..t2 span, so the bare run pays for fresh memory just as serving
    // does.
    std::vector<std::uint8_t> out(entry->plain_size);
    std::size_t size = out.size();
    const auto ok = BrotliDecoderDecompress(entry->compressed.size(), entry->compressed.data(),
                                            &size, out.data());
    benchmark::DoNotOptimize(out.data());
    out = {};
    const auto t2 = Clock::now();
    std::size_t kept_size = kept.size();
    const auto kept_ok = BrotliDecoderDecompress(entry->compressed.size(), entry->compressed.data(),
                                                 &kept_size, kept.data());
    benchmark::DoNotOptimize(kept.data());
    const auto t3 = Clock::now();
    // Checked after t3, so the checks fall outside all three timed spans. A size that differs
    // between the two decompressions also ends the run.
    if (ok != BROTLI_DECODER_RESULT_SUCCESS || kept_ok != BROTLI_DECODER_RESULT_SUCCESS ||
        size != entry->plain_size || kept_size != size) {
      state.SkipWithError("the bare decompression failed");
      return;
    }
    serve += t1 - t0;
    bare += t2 - t1;
    bare_kept += t3 - t2;
  }
  // SkipWithError returns early, so these counters are set only after a run that went to the end.
  const double n = static_cast<double>(state.iterations());
  const auto us = [&](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() / n;
  };
  state.counters["serve_us"] = us(serve);
  state.counters["bare_us"] = us(bare);
  state.counters["bare_reused_us"] = us(bare_kept);
  state.counters["ratio"] = us(serve) / us(bare);
  state.counters["ratio_reused"] = us(serve) / us(bare_kept);
  state.counters["plain_bytes"] = static_cast<double>(entry->plain_size);
  state.counters["compressed_bytes"] = static_cast<double>(entry->compressed.size());
  state.counters["allocs_per_serve"] = static_cast<double>(allocations) / n;
}

// Looks up every key in the table plus one absent key, so both hits and a miss are measured. The
// allocation total is divided by iterations times keys.
void lookup(benchmark::State& state) {
  const weft::AssetTable& table = talvo_bench::BENCH_ASSETS;
  std::vector<std::string> keys;
  // Empty keys mark unused slots and are skipped. Keys are copied into strings here, so building
  // them stays outside the timed loop.
  for (const weft::AssetEntry& e : table.slots) {
    if (!e.key.empty()) keys.emplace_back(e.key);
  }
  keys.emplace_back("/not-in-the-table.js");
  long long allocations = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    const long long a0 = g_allocations.load();
    for (const std::string& k : keys) {
      const weft::AssetEntry* e = table.find(k);
      found += e != nullptr;
      benchmark::DoNotOptimize(e);
    }
    allocations += g_allocations.load() - a0;
  }
  benchmark::DoNotOptimize(found);
  // e.g. 1000 iterations over 9 keys give 9000 look-ups.
  const double lookups = static_cast<double>(state.iterations()) * static_cast<double>(keys.size());
  state.counters["allocs_per_lookup"] = static_cast<double>(allocations) / lookups;
  // Seconds per look-up.
  state.counters["time_per_lookup"] =
      benchmark::Counter(lookups, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs during static initialisation, before the benchmark main. It registers one serving benchmark
// per non-empty slot, named after its key.
const bool registered = [] {
  for (const weft::AssetEntry& e : talvo_bench::BENCH_ASSETS.slots) {
    if (e.key.empty()) continue;
    // The slot's address is passed as the extra argument, so each registered benchmark serves only
    // that entry.
    benchmark::RegisterBenchmark(("serve_vs_bare_brotli" + std::string(e.key)).c_str(),
                                 serve_against_bare, &e)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("table_lookup", lookup);
  return true;
}();

}  // namespace
