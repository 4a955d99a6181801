#pragma once
// The embedded page files: one Brotli stream per file under its key ("/" + its
// path below the page folder), and the policy hash sources of the scripts.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tiffelo::bundle {

enum class HashKind { Script, Style };

// One source expression of the security policy, e.g. "'sha256-...'".
struct HashSource {
    HashKind kind = HashKind::Script;
    std::string text;
    friend bool operator==(const HashSource&, const HashSource&) = default;
};

// What the page server reads: plain content by exact key, and the hash
// sources that go into a page's policy.
class AssetProvider {
public:
    virtual ~AssetProvider() = default;
    virtual void prepare() const {}
    // The plain content of the file with exactly this key; none when no file
    // has it or its stored stream does not decompress.
    virtual std::optional<std::string> lookup(std::string_view key) const = 0;
    // The global sources in their order, then the page's own.
    virtual std::vector<HashSource> hash_sources(std::string_view page_key) const = 0;
};

struct StoredFile {
    std::string_view key;
    std::span<const std::uint8_t> stored;  // one complete Brotli stream
};

class AssetTable final : public AssetProvider {
public:
    AssetTable(std::vector<StoredFile> files, std::vector<HashSource> global_hashes,
               std::map<std::string, std::vector<HashSource>, std::less<>> page_hashes);

    std::optional<std::string> lookup(std::string_view key) const override;
    std::vector<HashSource> hash_sources(std::string_view page_key) const override;
    // Every (key, stored bytes), in no particular order.
    const std::vector<StoredFile>& entries() const { return files_; }

private:
    std::vector<StoredFile> files_;
    std::unordered_map<std::string_view, std::size_t> index_;
    std::vector<HashSource> global_hashes_;
    std::map<std::string, std::vector<HashSource>, std::less<>> page_hashes_;
};

// The table generated from ui/ at build time.
const AssetTable& embedded_assets();

// Decompresses one Brotli stream; none when it is not a complete valid stream.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stored);

}  // namespace tiffelo::bundle
