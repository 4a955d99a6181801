#pragma once
// Minisign signatures: the public-key and signature file formats and the
// Ed25519 check (legacy and BLAKE2b-512 prehashed) on libsodium.

#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tiffelo::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class SignatureKind { Legacy, Prehashed };

struct Signature {
    SignatureKind kind = SignatureKind::Prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// Why a key or a signature was refused; `text` says it for a log line.
struct SignatureError {
    enum class Kind { MalformedKey, MalformedSignature, KeyMismatch, Invalid };
    Kind kind;
    std::string text;
};

// `text`: the Base64 of a public-key file (an untrusted-comment line, then
// the key line).
Result<PublicKey, SignatureError> parse_public_key(std::string_view text);

// `text`: the Base64 of a signature file (untrusted comment, signature line,
// trusted comment, global signature line).
Result<Signature, SignatureError> parse_signature(std::string_view text);

// The key ids must match, the signature must hold for `data` and the global
// signature for the signature and the trusted comment.
Result<void, SignatureError> verify(const PublicKey& key, const Signature& signature,
                                    std::span<const std::uint8_t> data);

// The key id as minisign prints it (16 upper-case hex digits, last byte first).
std::string key_id_text(const KeyId& id);

}  // namespace tiffelo::updater
