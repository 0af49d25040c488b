/*
 * Computes MD5, SHA-1 and SHA-256 digests and their HMACs through OpenSSL's one-shot EVP and HMAC
 * calls, MD4 by its own block routine, the SHA-256 of a file by streaming reads into an EVP
 * context, hex text of any digest, and random bytes from getrandom. Each text overload views its
 * characters as bytes through bytesOf and calls the byte-span form, which passes its EVP_MD to the
 * shared evpDigest or hmac helper. Library failures throw std::runtime_error, except in
 * sha256OfFile, which answers an empty optional. No state is kept between calls.
 */
#include "platform/foundation/Digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <vector>
#include <stdexcept>

namespace clipora::platform {

namespace {

// Reinterprets the characters as unsigned bytes without copying, so the span is valid only as long
// as the viewed text is.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Data evpDigest(const EVP_MD* md, std::span<const std::uint8_t> bytes) {
    // Sized from the algorithm (16, 20 or 32 bytes for MD5, SHA-1, SHA-256), then trimmed to the
    // length the library reports.
    Data out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    // A one-shot digest over memory fails only on allocation failure inside
    // the library, which leaves nothing sensible to answer.
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr) != 1) {
        throw std::runtime_error("digest computation failed");
    }
    out.resize(length);
    return out;
}

Data hmac(const EVP_MD* md, std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    // HMAC() takes the key length as an int, so a larger key would be truncated by the cast below.
    if (key.size() > static_cast<std::size_t>(INT_MAX)) {
        // The library takes an int key length; such a key is hashed by HMAC
        // anyway, so hashing it here gives the same result.
        Data hashed = evpDigest(md, key);
        return hmac(md, hashed, message);
    }
    // Large enough for any EVP digest, then cut to the reported length.
    Data out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // An empty span may carry a null data pointer; this byte's address is passed in its place with
    // a length of 0, so the byte itself is never read.
    static const std::uint8_t kEmpty = 0;
    const void* keyBytes = key.empty() ? &kEmpty : key.data();
    if (HMAC(md, keyBytes, static_cast<int>(key.size()), message.empty() ? &kEmpty : message.data(), message.size(),
             out.data(), &length) == nullptr) {
        throw std::runtime_error("HMAC computation failed");
    }
    out.resize(length);
    return out;
}

}  // namespace

Data Digest::md4(std::span<const std::uint8_t> bytes) {
    // RFC 1320: three rounds of sixteen steps over 64-byte blocks, the
    // message padded with 0x80, zeros and its bit length (little-endian).
    std::uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    // Shifts come only from the tables below (3 to 19), so 32 - n never reaches 32, which would be
    // undefined for a 32-bit shift.
    auto rotl = [](std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
    auto block = [&](const std::uint8_t* p) {
        // The block's sixteen words, each assembled little-endian from four bytes.
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = std::uint32_t{p[4 * i]} | (std::uint32_t{p[4 * i + 1]} << 8) | (std::uint32_t{p[4 * i + 2]} << 16) |
                   (std::uint32_t{p[4 * i + 3]} << 24);
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        auto f = [](std::uint32_t u, std::uint32_t v, std::uint32_t t) { return (u & v) | (~u & t); };
        auto g = [](std::uint32_t u, std::uint32_t v, std::uint32_t t) { return (u & v) | (u & t) | (v & t); };
        auto h = [](std::uint32_t u, std::uint32_t v, std::uint32_t t) { return u ^ v ^ t; };
        static constexpr int kShift1[4] = {3, 7, 11, 19};
        static constexpr int kShift2[4] = {3, 5, 9, 13};
        static constexpr int kShift3[4] = {3, 9, 11, 15};
        static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
        // Step i updates a, d, c, b in turn from the other three, taken in
        // the order (b, c, d), (a, b, c), (d, a, b), (c, d, a).
        std::uint32_t* const r[4] = {&a, &d, &c, &b};
        // Runs one round of sixteen steps: `word` maps step i to the message word it adds,
        // `constant` is the round's addend and `shifts` cycles every four steps.
        auto rounds = [&](auto fn, auto word, std::uint32_t constant, const int* shifts) {
            for (int i = 0; i < 16; ++i) {
                std::uint32_t& w = *r[i % 4];
                const std::uint32_t x1 = *r[(i + 3) % 4], x2 = *r[(i + 2) % 4], x3 = *r[(i + 1) % 4];
                w = rotl(w + fn(x1, x2, x3) + x[word(i)] + constant, shifts[i % 4]);
            }
        };
        rounds(
            f, [](int i) { return i; }, 0, kShift1);
        // Takes words column by column: i = 1 gives 4, i = 2 gives 8, i = 4 gives 1, so the order
        // is 0, 4, 8, 12, 1, 5, ...
        rounds(
            g, [](int i) { return (i % 4) * 4 + i / 4; }, 0x5a827999u, kShift2);
        rounds(
            h, [](int i) { return kOrder3[i]; }, 0x6ed9eba1u, kShift3);
        // The block's result is added into the running state, which the next block continues from.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    };
    // Full 64-byte blocks are hashed straight from the input; e.g. 100 bytes give whole = 64 and
    // leave 36 for the tail.
    const std::size_t whole = bytes.size() / 64 * 64;
    for (std::size_t i = 0; i < whole; i += 64) block(bytes.data() + i);
    // Zeroed so the padding between the 0x80 marker and the length needs no explicit fill.
    std::uint8_t tail[128] = {};
    const std::size_t rest = bytes.size() - whole;
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(whole), bytes.end(), tail);
    tail[rest] = 0x80;
    // The marker and the 8-byte length fit after fewer than 56 bytes: rest 36 puts the length at
    // bytes 56 to 63, while rest 60 needs a second block with it at 120 to 127.
    const std::size_t tailLength = rest < 56 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    for (int i = 0; i < 8; ++i) tail[tailLength - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    for (std::size_t i = 0; i < tailLength; i += 64) block(tail + i);
    Data out(kMD4Length);
    // The four state words are written out little-endian, word 0 first.
    for (int i = 0; i < 16; ++i) out[i] = static_cast<std::uint8_t>(state[i / 4] >> (8 * (i % 4)));
    return out;
}

Data Digest::md5(std::span<const std::uint8_t> bytes) { return evpDigest(EVP_md5(), bytes); }
Data Digest::md5(std::string_view text) { return md5(bytesOf(text)); }
Data Digest::sha1(std::span<const std::uint8_t> bytes) { return evpDigest(EVP_sha1(), bytes); }
Data Digest::sha1(std::string_view text) { return sha1(bytesOf(text)); }
Data Digest::sha256(std::span<const std::uint8_t> bytes) { return evpDigest(EVP_sha256(), bytes); }
Data Digest::sha256(std::string_view text) { return sha256(bytesOf(text)); }

std::optional<Data> Digest::sha256OfFile(const std::string& path) {
    // O_CLOEXEC keeps the descriptor from leaking into any child started while the file is open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Frees the context on every return path, including the early ones below.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // When the context cannot be made, ok is false, the read loop is skipped and the file is still
    // closed before returning none.
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    std::vector<std::uint8_t> buffer(64 * 1024);
    while (ok) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Zero bytes means end of file and success; a negative count is a read error.
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) == 1;
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    Data out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), out.data(), &length) != 1) return std::nullopt;
    out.resize(length);
    return out;
}

Data Digest::hmacMD5(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    return hmac(EVP_md5(), key, message);
}
Data Digest::hmacSHA1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    return hmac(EVP_sha1(), key, message);
}
Data Digest::hmacSHA1(std::string_view key, std::string_view message) {
    return hmacSHA1(bytesOf(key), bytesOf(message));
}
Data Digest::hmacSHA256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    return hmac(EVP_sha256(), key, message);
}
Data Digest::hmacSHA256(std::string_view key, std::string_view message) {
    return hmacSHA256(bytesOf(key), bytesOf(message));
}

// High nibble first: byte 0xAB becomes "ab" or "AB"; an empty span gives an empty string.
std::string Digest::hex(std::span<const std::uint8_t> bytes, bool uppercase) {
    const char* digits = uppercase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

// From the kernel rather than the crypto library's generator: that one keeps
// state per thread which the library's exit-time clean-up frees from the
// exiting thread, under worker threads that are never joined and may still
// be drawing bytes.
Data Digest::randomBytes(std::size_t count) {
    // getrandom may deliver fewer bytes than asked, so the loop continues from `done`; a count of
    // 0 returns an empty Data without a call.
    Data out(count);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::getrandom(out.data() + done, count - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random bytes available");
        }
        done += static_cast<std::size_t>(got);
    }
    return out;
}

std::uint32_t Digest::random32() {
    const Data bytes = randomBytes(4);
    // Big-endian assembly: bytes 12 34 56 78 give 0x12345678.
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

}  // namespace clipora::platform
