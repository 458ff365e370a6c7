// MD5 and SHA-1 against libcrypto's EVP digests, CRC-32 against zlib, DES and
// triple DES (ECB and CBC) against libcrypto's DES functions, base64 against
// EVP_EncodeBlock / EVP_DecodeBlock.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "Zarorove/Utils/Base64.h"
#include "Zarorove/Utils/Crc.h"
#include "Zarorove/Utils/Des.h"
#include "Zarorove/Utils/Md5.h"
#include "Zarorove/Utils/Sha1.h"

#include <benchmark/benchmark.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Each call returns the same whole buffer whatever n is, so a caller may read at most 1048640
// bytes, which is 1 MiB plus 64. A larger benchmark argument needs a larger buffer here.
const std::vector<unsigned char>& data(size_t n)
{
    static std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b((1u << 20) + 64);
        // The fixed seed gives both sides of a pair, and repeated runs, identical input.
        std::mt19937 rng(42);
        for (unsigned char& c : b)
            c = static_cast<unsigned char>(rng());
        return b;
    }();
    (void)n;
    return bytes;
}

void setBytes(benchmark::State& state, size_t n)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// ---------------------------------------------------------------------------
// Digests.

void md5Ours(benchmark::State& state)
{
    // range(0) is the value given to Arg at registration, here the message length in bytes.
    const size_t n = static_cast<size_t>(state.range(0));
    const unsigned char* p = data(n).data();
    Olvex::Utils::CMd5 md5;
    unsigned char digest[16];
    for (auto _ : state) {
        // One object serves all iterations, so init() has to start each message before update()
        // and final().
        md5.init();
        md5.update(p, n);
        md5.final(digest);
        benchmark::DoNotOptimize(digest);
    }
    setBytes(state, n);
}

void sha1Ours(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const unsigned char* p = data(n).data();
    // There is no init() call in this benchmark, so the first message starts from the state the
    // constructor leaves.
    Olvex::Utils::CSha1 sha;
    unsigned char digest[20];
    for (auto _ : state) {
        sha.update(p, n); // starts a new message after the previous digest
        sha.final(digest, sizeof digest);
        benchmark::DoNotOptimize(digest);
    }
    setBytes(state, n);
}

// The digest is fetched once, outside the measured loop: EVP_md5() and
// EVP_sha1() would make every EVP_DigestInit_ex look the algorithm up again.
void evpDigest(benchmark::State& state, const char* algorithm)
{
    EVP_MD* md = EVP_MD_fetch(NULL, algorithm, NULL);
    // The fetch returns null when no loaded provider offers the algorithm. Returning before the
    // loop is allowed once the state is marked with an error.
    if (!md) {
        state.SkipWithError("EVP_MD_fetch failed");
        return;
    }
    const size_t n = static_cast<size_t>(state.range(0));
    const unsigned char* p = data(n).data();
    // One context is reused for all messages: EVP_DigestInit_ex starts it afresh in each
    // iteration, so allocating it is not part of the measured time.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, NULL);
        EVP_DigestUpdate(ctx, p, n);
        EVP_DigestFinal_ex(ctx, digest, &len);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    // EVP_MD_fetch hands over a reference that the caller has to release, unlike the constant
    // objects EVP_md5() and EVP_sha1() return.
    EVP_MD_free(md);
    setBytes(state, n);
}

void md5Evp(benchmark::State& state) { evpDigest(state, "MD5"); }
void sha1Evp(benchmark::State& state) { evpDigest(state, "SHA1"); }

// The 64-byte message fills one block and its padding needs a second, so fixed costs per message
// weigh heavily; at 1 MiB the block function dominates.
BENCHMARK(md5Ours)->Name("md5.zarorove")->Arg(64)->Arg(1 << 20)->MinTime(0.05);
BENCHMARK(md5Evp)->Name("md5.openssl")->Arg(64)->Arg(1 << 20)->MinTime(0.05);
BENCHMARK(sha1Ours)->Name("sha1.zarorove")->Arg(64)->Arg(1 << 20)->MinTime(0.05);
BENCHMARK(sha1Evp)->Name("sha1.openssl")->Arg(64)->Arg(1 << 20)->MinTime(0.05);

// ---------------------------------------------------------------------------
// CRC-32.

void crc32Ours(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const unsigned char* p = data(n).data();
    for (auto _ : state)
        benchmark::DoNotOptimize(Olvex::Utils::crc32(p, n));
    setBytes(state, n);
}

void crc32Zlib(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const unsigned char* p = data(n).data();
    // The leading :: picks zlib's global function, and 0 is its start value for a new checksum.
    for (auto _ : state)
        benchmark::DoNotOptimize(::crc32(0L, p, static_cast<uInt>(n)));
    setBytes(state, n);
}

BENCHMARK(crc32Ours)->Name("crc32.zarorove")->Arg(64)->Arg(1 << 20)->MinTime(0.05);
BENCHMARK(crc32Zlib)->Name("crc32.zlib")->Arg(64)->Arg(1 << 20)->MinTime(0.05);

// ---------------------------------------------------------------------------
// DES and triple DES on 64 KiB. Argument: 0 ECB, 1 CBC.

const size_t kDesSize = 64 * 1024;
// Three 8-byte DES keys lie one after the other. The single DES benchmarks use only the first 8
// bytes, the triple ones all 24.
const unsigned char kKey[24] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1, 0x01, 0x23, 0x45, 0x67,
                                0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const unsigned char kIv[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// libcrypto declares its "const" blocks without const.
const_DES_cblock* cblock(const unsigned char* p)
{
    return reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(p));
}

void desOurs(benchmark::State& state, size_t keyLen)
{
    const bool cbc = state.range(0) != 0;
    const unsigned char* p = data(kDesSize).data();
    std::vector<unsigned char> out(kDesSize);
    // The mode is chosen by the IV argument alone: NULL for ECB, kIv for CBC. Construction stays
    // outside the timed loop, as the key schedules do in desLibcrypto.
    Olvex::Utils::CTripleDes des(kKey, keyLen, Olvex::Utils::CTripleDes::block8, cbc ? kIv : NULL);
    for (auto _ : state) {
        des.encrypt(out.data(), p, kDesSize);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, kDesSize);
}

void desLibcrypto(benchmark::State& state, bool triple)
{
    const bool cbc = state.range(0) != 0;
    const unsigned char* p = data(kDesSize).data();
    std::vector<unsigned char> out(kDesSize);
    // All three schedules are built in either mode, but single DES uses only k1. The unchecked
    // setters accept a key without testing its parity bits or looking for weak keys.
    DES_key_schedule k1, k2, k3;
    DES_set_key_unchecked(cblock(kKey), &k1);
    DES_set_key_unchecked(cblock(kKey + 8), &k2);
    DES_set_key_unchecked(cblock(kKey + 16), &k3);
    for (auto _ : state) {
        if (cbc) {
            // Both CBC functions write the last ciphertext block back into iv, so each iteration
            // starts from a fresh copy. Without it the iterations would chain on and encrypt the
            // same input differently, and kIv is const.
            DES_cblock iv;
            std::memcpy(iv, kIv, 8);
            if (triple)
                DES_ede3_cbc_encrypt(p, out.data(), static_cast<long>(kDesSize), &k1, &k2, &k3, &iv, DES_ENCRYPT);
            else
                DES_ncbc_encrypt(p, out.data(), static_cast<long>(kDesSize), &k1, &iv, DES_ENCRYPT);
        } else {
            // The ECB functions handle one 8-byte block per call, so 64 KiB takes 8192 calls.
            // kDesSize has to stay a multiple of 8, or the last call would run past the end of
            // out.
            for (size_t i = 0; i < kDesSize; i += 8) {
                const_DES_cblock* in = cblock(p + i);
                DES_cblock* o = reinterpret_cast<DES_cblock*>(out.data() + i);
                if (triple)
                    DES_ecb3_encrypt(in, o, &k1, &k2, &k3, DES_ENCRYPT);
                else
                    DES_ecb_encrypt(in, o, &k1, DES_ENCRYPT);
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, kDesSize);
}

// BENCHMARK registers functions that take only the state, so these wrappers fix the key length or
// the triple flag. Lengths 8 and 24 correspond to false and true on the peer's side.
void desOursSingle(benchmark::State& state) { desOurs(state, 8); }
void desOursTriple(benchmark::State& state) { desOurs(state, 24); }
void desPeerSingle(benchmark::State& state) { desLibcrypto(state, false); }
void desPeerTriple(benchmark::State& state) { desLibcrypto(state, true); }

// ArgName puts the argument into the name as cbc:0 or cbc:1. parseName keeps that part in the key,
// giving des_64KiB/cbc:0, so ECB and CBC are compared separately.
BENCHMARK(desOursSingle)->Name("des_64KiB.zarorove")->ArgName("cbc")->Arg(0)->Arg(1)->MinTime(0.05);
BENCHMARK(desPeerSingle)->Name("des_64KiB.openssl")->ArgName("cbc")->Arg(0)->Arg(1)->MinTime(0.05);
BENCHMARK(desOursTriple)->Name("3des_64KiB.zarorove")->ArgName("cbc")->Arg(0)->Arg(1)->MinTime(0.05);
BENCHMARK(desPeerTriple)->Name("3des_64KiB.openssl")->ArgName("cbc")->Arg(0)->Arg(1)->MinTime(0.05);

// ---------------------------------------------------------------------------
// Base64.

void base64EncodeOurs(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const unsigned char* p = data(static_cast<size_t>(n)).data();
    std::vector<char> out(static_cast<size_t>(Olvex::Utils::base64EncodeLen(n)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Olvex::Utils::base64Encode(out.data(), reinterpret_cast<const char*>(p), n));
        benchmark::ClobberMemory();
    }
    setBytes(state, static_cast<size_t>(n));
}

void base64EncodeEvp(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const unsigned char* p = data(static_cast<size_t>(n)).data();
    // The size covers a padded last group and the terminator. For 1048576 bytes it is 349525 * 4 +
    // 8 = 1398108, while 1398104 characters and a zero byte are written.
    std::vector<unsigned char> out(static_cast<size_t>(n) / 3 * 4 + 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), p, n));
        benchmark::ClobberMemory();
    }
    setBytes(state, static_cast<size_t>(n));
}

// The static buffer is rewritten by each call, so the returned reference shows the latest n only.
// Both decode benchmarks therefore copy the result.
const std::vector<unsigned char>& encoded(int n)
{
    static std::vector<unsigned char> text;
    text.assign(static_cast<size_t>(n) / 3 * 4 + 8, 0);
    const int len = EVP_EncodeBlock(text.data(), data(static_cast<size_t>(n)).data(), n);
    // EVP_EncodeBlock returns the length without the terminator it writes. The extra byte keeps
    // that terminator: 48 input bytes give 64 characters and a size of 65.
    text.resize(static_cast<size_t>(len) + 1);
    return text;
}

void base64DecodeOurs(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<unsigned char> text = encoded(n);
    std::vector<char> out(static_cast<size_t>(n) + 8);
    for (auto _ : state) {
        // No length is passed here, so the terminator kept by encoded() marks the end of the text.
        benchmark::DoNotOptimize(Olvex::Utils::base64Decode(out.data(), reinterpret_cast<const char*>(text.data())));
        benchmark::ClobberMemory();
    }
    // The rate counts decoded bytes, not characters read, so it can be compared with the encode
    // figures.
    setBytes(state, static_cast<size_t>(n));
}

void base64DecodeEvp(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<unsigned char> text = encoded(n);
    // EVP_DecodeBlock writes three bytes for each group of four characters, padding included. For
    // 1048576 bytes that is 349526 * 3 = 1048578, two more than n, which the 8 spare bytes absorb.
    std::vector<unsigned char> out(static_cast<size_t>(n) + 8);
    for (auto _ : state) {
        // The terminator is left out of the length, since EVP_DecodeBlock accepts only a multiple
        // of four characters.
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), text.data(), static_cast<int>(text.size() - 1)));
        benchmark::ClobberMemory();
    }
    setBytes(state, static_cast<size_t>(n));
}

// 48 divides by 3 and encodes without padding, while 1048576 leaves a remainder of 1 and ends in
// two padding characters, so both endings are exercised.
BENCHMARK(base64EncodeOurs)->Name("base64_encode.zarorove")->Arg(48)->Arg(1 << 20)->MinTime(0.05);
BENCHMARK(base64EncodeEvp)->Name("base64_encode.openssl")->Arg(48)->Arg(1 << 20)->MinTime(0.05);
BENCHMARK(base64DecodeOurs)->Name("base64_decode.zarorove")->Arg(48)->Arg(1 << 20)->MinTime(0.05);
BENCHMARK(base64DecodeEvp)->Name("base64_decode.openssl")->Arg(48)->Arg(1 << 20)->MinTime(0.05);

} // namespace
