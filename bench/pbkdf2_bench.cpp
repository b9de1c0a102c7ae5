// Unlocking a vault costs one PBKDF2-HMAC-SHA256 derivation at the vault's parameters. The three
// contenders run in turn inside one loop so that clock changes and noisy neighbours fall on all
// of them alike, and the ratio is taken from times measured side by side.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <stdexcept>

#include "base/pbkdf2.hpp"

namespace {

constexpr std::uint32_t kIterations = 600000;

const std::array<std::uint8_t, 20> kPassword = {'c', 'o', 'r', 'r', 'e', 'c', 't', ' ', 'h', 'o',
                                                'r', 's', 'e', ' ', 'b', 'a', 't', 't', 'e', 'r'};
const std::array<std::uint8_t, 16> kSalt = {0x3a, 0x91, 0x0c, 0x5e, 0xd2, 0x47, 0x88, 0x1f,
                                            0x60, 0xb4, 0x2d, 0xe9, 0x75, 0x0a, 0xc3, 0x56};

void openSsl(std::array<std::uint8_t, 32>& out) {
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(kPassword.data()),
                        static_cast<int>(kPassword.size()), kSalt.data(),
                        static_cast<int>(kSalt.size()), static_cast<int>(kIterations), EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1) {
    throw std::runtime_error("PKCS5_PBKDF2_HMAC failed");
  }
}

// Thread CPU time rather than wall time: a derivation is one thread computing, and on a shared
// machine being descheduled would otherwise count against whichever contender it hit.
double cpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <typename F>
double millisecondsFor(F&& derive) {
  std::array<std::uint8_t, 32> out{};
  const double start = cpuMilliseconds();
  derive(out);
  const double stop = cpuMilliseconds();
  benchmark::DoNotOptimize(out);
  return stop - start;
}

// Each iteration is one derivation by each contender; the counters hold the milliseconds per
// derivation of each and the speed-ups over OpenSSL.
void BM_Pbkdf2Sha256Vault(benchmark::State& state) {
  const tainik::Sha256Impl chosen =
      tainik::sha256ShaNiAvailable() ? tainik::Sha256Impl::kShaNi : tainik::Sha256Impl::kPortable;
  double openSslMs = 0;
  double oursMs = 0;
  double portableMs = 0;
  for (auto _ : state) {
    openSslMs += millisecondsFor(openSsl);
    oursMs += millisecondsFor(
        [](auto& out) { tainik::pbkdf2HmacSha256(kPassword, kSalt, kIterations, out); });
    portableMs += millisecondsFor([](auto& out) {
      tainik::pbkdf2HmacSha256(tainik::Sha256Impl::kPortable, kPassword, kSalt, kIterations, out);
    });
  }
  const auto perDerivation = benchmark::Counter::kAvgIterations;
  state.counters["openssl_ms"] = benchmark::Counter(openSslMs, perDerivation);
  state.counters["ours_ms"] = benchmark::Counter(oursMs, perDerivation);
  state.counters["portable_ms"] = benchmark::Counter(portableMs, perDerivation);
  state.counters["speedup"] = openSslMs / oursMs;
  state.counters["portable_speedup"] = openSslMs / portableMs;
  state.SetLabel(chosen == tainik::Sha256Impl::kShaNi ? "ours=sha-ni" : "ours=portable");
}
BENCHMARK(BM_Pbkdf2Sha256Vault)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3);

}  // namespace
