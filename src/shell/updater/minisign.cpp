/*
 * Parses minisign public-key and signature files, each handed over as Base64 of the whole file,
 * and checks signatures with libsodium. Each parser decodes the outer Base64, splits the text into
 * lines and decodes the inner Base64 lines. It then copies fixed byte ranges into the header's
 * structs. verify takes a parsed key and signature and checks them in order: the key ids, then the
 * Ed25519 signature over the data or its BLAKE2b digest, then the global signature.
 */
#include "shell/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace tiffelo::updater {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// sodium_init runs once per process through the static's thread-safe initialization, and both
// base64 and verify call this before any libsodium use.
void init_sodium() {
    static const int ready = sodium_init();
    (void)ready;
}

// Nothing is ignored, so a stray character such as a space or line end stops decoding early, and
// the end check then refuses the text.
std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
    init_sodium();
    // Room for every full group of four characters plus one spare group: 56 characters give 45
    // bytes.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// The lines of a file, each without its line end ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // A final line end adds no empty line, since the loop stops once text is empty: "a\r\nb\n"
    // gives "a" and "b".
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<std::string> decoded_file(std::string_view text) {
    auto bytes = base64(text);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// The caller has already checked that in holds at least at + N bytes.
template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& in, std::size_t at) {
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
}

SignatureError malformed_key(std::string text) { return {SignatureError::Kind::MalformedKey, std::move(text)}; }
SignatureError malformed_signature(std::string text) {
    return {SignatureError::Kind::MalformedSignature, std::move(text)};
}

}  // namespace

// Bytes go out last first, two upper-case hex digits each: id 01 02 03 04 05 06 07 08 prints as
// 0807060504030201.
std::string key_id_text(const KeyId& id) {
    std::string out;
    char digits[3];
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        std::snprintf(digits, sizeof digits, "%02X", *it);
        out += digits;
    }
    return out;
}

Result<PublicKey, SignatureError> parse_public_key(std::string_view text) {
    auto file = decoded_file(text);
    if (!file) return fail(malformed_key("the public key is not Base64"));
    // The lines are views into file, which stays alive for the rest of this call.
    auto lines = lines_of(*file);
    if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix))
        return fail(malformed_key("the public key file has no untrusted comment and key line"));
    auto key = base64(lines[1]);
    // 42 bytes: the algorithm bytes 'E' 'd', the 8-byte key id at offset 2 and the 32-byte key at
    // offset 10.
    if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
        return fail(malformed_key("the public key line is not an Ed25519 minisign key"));
    PublicKey out;
    copy_to(out.key_id, *key, 2);
    copy_to(out.key, *key, 10);
    return out;
}

Result<Signature, SignatureError> parse_signature(std::string_view text) {
    auto file = decoded_file(text);
    if (!file) return fail(malformed_signature("the signature is not Base64"));
    auto lines = lines_of(*file);
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return fail(malformed_signature("the signature file is incomplete"));
    auto sig = base64(lines[1]);
    // 74 bytes: two algorithm bytes, the 8-byte key id at offset 2 and the 64-byte signature at
    // offset 10.
    if (!sig || sig->size() != 74 || (*sig)[0] != 'E')
        return fail(malformed_signature("the signature line is not a minisign signature"));
    Signature out;
    // The second byte says what was signed: 'd' the data itself, 'D' its digest.
    if ((*sig)[1] == 'd')
        out.kind = SignatureKind::Legacy;
    else if ((*sig)[1] == 'D')
        out.kind = SignatureKind::Prehashed;
    else
        return fail(malformed_signature("the signature algorithm is not supported"));
    copy_to(out.key_id, *sig, 2);
    copy_to(out.signature, *sig, 10);
    // Copied out, because the line views die with file when this returns; the 17-character prefix
    // is cut off.
    out.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    auto global = base64(lines[3]);
    if (!global || global->size() != 64) return fail(malformed_signature("the global signature is malformed"));
    copy_to(out.global_signature, *global, 0);
    return out;
}

Result<void, SignatureError> verify(const PublicKey& key, const Signature& signature,
                                    std::span<const std::uint8_t> data) {
    init_sodium();
    // Checked first, so a signature from another key is reported as KeyMismatch, not as Invalid.
    if (key.key_id != signature.key_id)
        return fail(SignatureError{SignatureError::Kind::KeyMismatch,
                                   "the signature was made with key " + key_id_text(signature.key_id) +
                                       ", not with the configured key " + key_id_text(key.key_id)});
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    std::span<const std::uint8_t> message = data;
    // Prehashed signatures cover the unkeyed 64-byte BLAKE2b digest of data instead of data
    // itself.
    if (signature.kind == SignatureKind::Prehashed) {
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        message = digest;
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0)
        return fail(SignatureError{SignatureError::Kind::Invalid, "the signature does not match the file"});
    // The global signature covers the 64 signature bytes followed by the trusted comment, so a
    // changed comment fails here even when the file signature holds.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        return fail(SignatureError{SignatureError::Kind::Invalid, "the trusted comment's signature does not match"});
    return {};
}

}  // namespace tiffelo::updater
