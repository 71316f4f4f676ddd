// Which requests of a job a fault sweep faults. In the test run a sweep makes
// a fixed number of faulted runs (QM_FAULT_SWEEP_RUNS, else the build's
// default), spread evenly over the job's requests; a sweep with several fault
// types starts each a fraction of the spacing further on, so that together
// they meet more of the job's phases. QM_FAULT_SWEEP_STRIDE=N faults every
// N-th request instead (N = 1: all of them; scripts/fault-sweep).
// QM_FAULT_SWEEP_SHARD=I/N keeps every N-th of a sweep's faulted runs from the
// I-th on (I from 0), so a long sweep can be split over processes and
// machines; together the N shards make the sweep's runs, each once.
// QM_FAULT_SWEEP_FROM=K and QM_FAULT_SWEEP_TO=K keep the requests of a
// stride that lie in [K, K'] (a dense look at one phase of a job).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <vector>

namespace plat::testing {

// Faulted runs per fault type: QM_FAULT_SWEEP_RUNS when set, else `byDefault`.
inline std::size_t SweepRuns(std::size_t byDefault) {
  if (const char* env = std::getenv("QM_FAULT_SWEEP_RUNS"); env && *env) {
    const long n = std::strtol(env, nullptr, 10);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return byDefault;
}

// The request indices in [from, to] that the runs of fault type `phase` (of
// `phases`) meet: `runs` of them evenly spread, `phase / phases` of the
// spacing in; with QM_FAULT_SWEEP_STRIDE=N every N-th from the same phase.
inline std::vector<std::size_t> SweepSample(std::size_t from, std::size_t to, std::size_t runs,
                                            std::size_t phase = 0, std::size_t phases = 1) {
  std::vector<std::size_t> sampled;
  if (to < from || phases == 0) return sampled;
  const std::size_t count = to - from + 1;
  if (const char* env = std::getenv("QM_FAULT_SWEEP_STRIDE"); env && *env) {
    const long n = std::strtol(env, nullptr, 10);
    const std::size_t stride = n > 0 ? static_cast<std::size_t>(n) : 1;
    std::size_t low = from, high = to;
    if (const char* e = std::getenv("QM_FAULT_SWEEP_FROM"); e && *e) low = std::max<std::size_t>(from, std::strtoul(e, nullptr, 10));
    if (const char* e = std::getenv("QM_FAULT_SWEEP_TO"); e && *e) high = std::min<std::size_t>(to, std::strtoul(e, nullptr, 10));
    for (std::size_t k = from + stride * phase / phases; k <= high; k += stride)
      if (k >= low) sampled.push_back(k);
    return sampled;
  }
  runs = std::clamp<std::size_t>(runs, 1, count);
  for (std::size_t i = 0; i < runs; ++i) {
    // (i + phase / phases) * count / runs, in integers.
    const std::size_t k = from + ((phases * i + phase) * count) / (phases * runs);
    if (sampled.empty() || sampled.back() != k) sampled.push_back(k);
  }
  return sampled;
}

// The runs of `sampled` that this process makes: all of them, or with
// QM_FAULT_SWEEP_SHARD=I/N those at positions I, I + N, I + 2N, ... (a shard
// name it cannot read keeps none, so a typing slip shows as an empty sweep,
// never as a whole one run twice).
inline std::vector<std::size_t> SweepShard(const std::vector<std::size_t>& sampled) {
  const char* env = std::getenv("QM_FAULT_SWEEP_SHARD");
  if (!env || !*env) return sampled;
  char* end = nullptr;
  const unsigned long i = std::strtoul(env, &end, 10);
  if (end == env || *end != '/') return {};
  const char* rest = end + 1;
  const unsigned long n = std::strtoul(rest, &end, 10);
  if (end == rest || *end != '\0' || n == 0 || i >= n) return {};
  std::vector<std::size_t> kept;
  for (std::size_t p = i; p < sampled.size(); p += n) kept.push_back(sampled[p]);
  return kept;
}

}  // namespace plat::testing
