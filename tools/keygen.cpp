// Makes the updater's signing key pair as minisign key files (Ed25519).
//
//   tiffelo_keygen <secret-key-file> <public-key-file>
//
// The secret key is written unencrypted with owner-only permissions and must
// never enter the repository; the public-key file's Base64 text (152
// characters, printed on standard output) is the updater's `pubkey`.

#include <sodium.h>

#include <sys/stat.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

std::string base64(const unsigned char* data, size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

void append_le64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tiffelo_keygen <secret-key-file> <public-key-file>\n";
        return 2;
    }
    if (sodium_init() < 0) return 1;

    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    unsigned char keynum[8];
    randombytes_buf(keynum, sizeof keynum);
    std::uint64_t keyid = 0;
    for (int i = 7; i >= 0; --i) keyid = (keyid << 8) | keynum[i];
    char keyid_hex[17];
    std::snprintf(keyid_hex, sizeof keyid_hex, "%016" PRIX64, keyid);

    // Public key: "Ed", key number, public key.
    std::string pub = "Ed";
    pub.append(reinterpret_cast<char*>(keynum), 8).append(reinterpret_cast<char*>(pk), sizeof pk);
    const std::string pub_file = std::string("untrusted comment: minisign public key ") + keyid_hex + "\n" +
                                 base64(reinterpret_cast<const unsigned char*>(pub.data()), pub.size()) + "\n";

    // Secret key, unencrypted (no key derivation): algorithms, empty KDF
    // parameters, then key number, secret key and their BLAKE2b-256 checksum.
    std::string keynum_sk;
    keynum_sk.append(reinterpret_cast<char*>(keynum), 8).append(reinterpret_cast<char*>(sk), sizeof sk);
    std::string to_check = "Ed" + keynum_sk;
    unsigned char checksum[32];
    crypto_generichash(checksum, sizeof checksum, reinterpret_cast<const unsigned char*>(to_check.data()),
                       to_check.size(), nullptr, 0);
    std::string sec = "Ed";
    sec += std::string("\0\0", 2);
    sec += "B2";
    sec += std::string(32, '\0');
    append_le64(sec, 0);
    append_le64(sec, 0);
    sec += keynum_sk;
    sec.append(reinterpret_cast<char*>(checksum), sizeof checksum);
    const std::string sec_file = "untrusted comment: minisign secret key " + std::string(keyid_hex) + "\n" +
                                 base64(reinterpret_cast<const unsigned char*>(sec.data()), sec.size()) + "\n";
    sodium_memzero(sk, sizeof sk);
    sodium_memzero(sec.data(), sec.size());

    const mode_t old_mask = umask(077);
    std::ofstream(argv[1], std::ios::binary | std::ios::trunc) << sec_file;
    umask(old_mask);
    std::ofstream(argv[2], std::ios::binary | std::ios::trunc) << pub_file;
    std::cout << base64(reinterpret_cast<const unsigned char*>(pub_file.data()), pub_file.size()) << '\n';
    return 0;
}
