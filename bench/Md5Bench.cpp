// MD5 throughput in blocks of 8 KiB, ours against OpenSSL's, measured side by
// side in one run over the same buffer. Prints both figures and the ratio;
// the target is at least 80% of OpenSSL's throughput.
//
// Usage: bench_md5 [megabytes per round, default 256] [rounds, default 5]

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Md5Digest.h"

namespace {
constexpr size_t BlockSize = 8192;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Hex(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < n; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

// One pass over the buffer, block by block; returns the digest.
std::string OursOnce(const std::vector<unsigned char>& data, size_t passes) {
    Md5Digest md5;
    for (size_t p = 0; p < passes; ++p)
        for (size_t at = 0; at < data.size(); at += BlockSize) md5.Append(data.data() + at, BlockSize);
    md5.Finish();
    return md5.HexDigest();
}

std::string OpenSslOnce(EVP_MD_CTX* ctx, const std::vector<unsigned char>& data, size_t passes) {
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    for (size_t p = 0; p < passes; ++p)
        for (size_t at = 0; at < data.size(); at += BlockSize) EVP_DigestUpdate(ctx, data.data() + at, BlockSize);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    return Hex(digest, length);
}
}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // A buffer that stays in the cache, hashed as many times as needed.
    std::vector<unsigned char> data(64 * BlockSize);
    uint32_t x = 1;
    for (auto& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24);
    }
    const size_t passes = std::max<size_t>(1, megabytes * 1024 * 1024 / data.size());
    const double totalMiB = static_cast<double>(passes * data.size()) / (1024.0 * 1024.0);

    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Warm up and check that both give the same digest.
    if (OursOnce(data, 1) != OpenSslOnce(ctx, data, 1)) {
        std::fprintf(stderr, "digests differ\n");
        return 1;
    }

    // Alternate the two so that frequency changes hit both alike; keep the best round.
    double bestOurs = 1e30, bestOpenSsl = 1e30;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        volatile auto ours = OursOnce(data, passes);
        auto t1 = std::chrono::steady_clock::now();
        volatile auto theirs = OpenSslOnce(ctx, data, passes);
        auto t2 = std::chrono::steady_clock::now();
        (void)ours;
        (void)theirs;
        bestOurs = std::min(bestOurs, Seconds(t1 - t0));
        bestOpenSsl = std::min(bestOpenSsl, Seconds(t2 - t1));
    }
    EVP_MD_CTX_free(ctx);

    const double oursRate = totalMiB / bestOurs;
    const double openSslRate = totalMiB / bestOpenSsl;
    const double ratio = oursRate / openSslRate;
    std::printf("MD5, 8 KiB blocks, %.0f MiB per round, best of %d rounds\n", totalMiB, rounds);
    std::printf("  Md5Digest : %8.1f MiB/s\n", oursRate);
    std::printf("  OpenSSL   : %8.1f MiB/s\n", openSslRate);
    std::printf("  ratio     : %8.1f %% (target >= 80 %%) %s\n", ratio * 100.0, ratio >= 0.8 ? "met" : "NOT MET");
    return 0;
}
