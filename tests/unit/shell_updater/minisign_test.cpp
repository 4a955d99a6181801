/*
 * Checks minisign verification. A test key pair signs data in both the prehashed and the legacy
 * form, and both verify. A flipped data byte, changed comment, changed signature bytes, another
 * key id, a foreign key, truncated, missing or non-Base64 input and a malformed key each fail with
 * the expected error kind and a non-empty text. Keys live under a temporary folder named by the
 * process id, made once per suite and removed afterwards. A fixed public key checks that the key
 * id prints as the tool prints it.
 */
#include "minisign_keys.hpp"
#include "shell/updater/minisign.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

using namespace tiffelo::updater;
using tiffelo::testing::base64;
using tiffelo::testing::MinisignKey;

namespace {

std::filesystem::path key_dir(const std::string& name) {
    // The process id keeps separate test runs from sharing a folder.
    return std::filesystem::temp_directory_path() / ("tiffelo-minisign-" + std::to_string(::getpid())) / name;
}

class Minisign : public testing::Test {
protected:
    // Both keys are made once for every test in the suite and freed in TearDownTestSuite.
    static void SetUpTestSuite() {
        key = new MinisignKey(key_dir("a"));
        other = new MinisignKey(key_dir("b"));
    }
    static void TearDownTestSuite() {
        delete key;
        delete other;
        // An empty name gives a path ending in a separator, whose parent_path is the per-process
        // folder.
        std::filesystem::remove_all(key_dir("").parent_path());
    }
    static inline MinisignKey* key = nullptr;
    static inline MinisignKey* other = nullptr;

    // Views the string's bytes without copying, so the span is valid only while the string lives.
    static std::span<const std::uint8_t> bytes(const std::string& s) {
        return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
    }
    // Parses the key and the signature, then verifies.
    static tiffelo::Result<void, SignatureError> check(const std::string& pubkey, const std::string& signature,
                                                       const std::string& data) {
        // Stops at the first failure, so a malformed key is reported before the signature is even
        // read.
        auto k = parse_public_key(pubkey);
        if (!k) return tiffelo::fail(k.error());
        auto s = parse_signature(signature);
        if (!s) return tiffelo::fail(s.error());
        return verify(*k, *s, bytes(data));
    }
};

TEST_F(Minisign, BothSignatureFormsOfTheToolVerify) {
    const std::string data = "the new program\n\x01\x02";
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        // Passing legacy selects the signature form; both forms carry the trusted comment checked
        // below.
        const auto signature = key->sign(data, legacy);
        auto parsed = parse_signature(signature);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->kind, legacy ? SignatureKind::Legacy : SignatureKind::Prehashed);
        EXPECT_EQ(parsed->trusted_comment, "timestamp:1 file:update");
        EXPECT_TRUE(check(key->pubkey(), signature, data));
    }
}

TEST_F(Minisign, RefusesEveryTamperedOrForeignSignature) {
    const std::string data = "the new program";
    const auto good = key->sign(data);
    const auto good_legacy = key->sign(data, true);
    struct Case {
        const char* name;
        std::string pubkey;
        std::string signature;
        std::string data;
        SignatureError::Kind kind;
    };
    // Each case changes one thing from a good signature. The whole signature text is Base64, so
    // the "line missing" case decodes it, keeps up to the newline before the last line (searching
    // from size - 2 skips the final newline) and re-encodes.
    const std::vector<Case> cases{
        {"flipped byte in the file", key->pubkey(), good, "tHe new program", SignatureError::Kind::Invalid},
        {"flipped byte, legacy form", key->pubkey(), good_legacy, "the new programs", SignatureError::Kind::Invalid},
        {"another key", other->pubkey(), good, data, SignatureError::Kind::KeyMismatch},
        {"another key id",
         key->pubkey(),
         MinisignKey::with_other_key_id(good), data, SignatureError::Kind::KeyMismatch},
        {"trusted comment changed", key->pubkey(),
         MinisignKey::with_line(good, 2, [](const std::string&) { return std::string("trusted comment: timestamp:2"); }), data,
         SignatureError::Kind::Invalid},
        {"signature bytes changed",
         key->pubkey(),
         MinisignKey::with_line(good, 1,
                   [](const std::string& line) {
                       // Flipping the top bit of byte 20 keeps the line valid Base64 while the
                       // signed bytes no longer match.
                       auto raw = MinisignKey::decode(line);
                       raw[20] = static_cast<char>(raw[20] ^ 0x80);
                       return base64(raw);
                   }),
         data, SignatureError::Kind::Invalid},
        {"truncated", key->pubkey(), good.substr(0, good.size() / 2), data, SignatureError::Kind::MalformedSignature},
        {"missing", key->pubkey(), "", data, SignatureError::Kind::MalformedSignature},
        {"not Base64", key->pubkey(), "%%%" + good, data, SignatureError::Kind::MalformedSignature},
        {"only the global signature line missing", key->pubkey(),
         base64(MinisignKey::decode(good).substr(0, MinisignKey::decode(good).rfind('\n', MinisignKey::decode(good).size() - 2) + 1)),
         data, SignatureError::Kind::MalformedSignature},
        {"malformed key", base64("untrusted comment: x\nRWQ=\n"), good, data, SignatureError::Kind::MalformedKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = check(c.pubkey, c.signature, c.data);
        ASSERT_FALSE(result);
        // The error text is printed when the kind differs, to show why.
        EXPECT_EQ(result.error().kind, c.kind) << result.error().text;
        EXPECT_FALSE(result.error().text.empty());
    }
}

TEST(MinisignKey, ReadsTheKeyIdAsTheToolPrintsIt) {
    // The public-key file of the repository's update key.
    const std::string pubkey =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDQ5QzlCRjIxREIyNUUwMApSV1FBWHJJZDhwdWMx"
        "TkQyNkhMQkdZTjdEa1AxK0h1eUhLZXl2MWMzNGR6cVd3YnBRckJRWERxcwo=";
    auto key = parse_public_key(pubkey);
    ASSERT_TRUE(key);
    // The key id is expected as 16 uppercase hex digits.
    EXPECT_EQ(key_id_text(key->key_id), "D49C9BF21DB25E00");
}

}  // namespace
