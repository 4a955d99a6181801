/*
 * Keeps each embedded page file as a Brotli stream under its key and decompresses it again on
 * every lookup; nothing is cached. The constructor builds a key-to-position index over the file
 * list. lookup finds the position and passes the stored span to brotli_decompress, which streams
 * the output through a fixed buffer. hash_sources joins the global sources with the page's own.
 */
#include "bundle/asset_table.hpp"

#include <brotli/decode.h>

#include <memory>

namespace tiffelo::bundle {

AssetTable::AssetTable(std::vector<StoredFile> files, std::vector<HashSource> global_hashes,
                       std::map<std::string, std::vector<HashSource>, std::less<>> page_hashes)
    : files_(std::move(files)), global_hashes_(std::move(global_hashes)), page_hashes_(std::move(page_hashes)) {
    // The index keys are views into the file entries, so they stay valid only as long as files_
    // does; emplace keeps the first position when a key repeats, so the earliest duplicate wins.
    index_.reserve(files_.size());
    for (std::size_t i = 0; i < files_.size(); ++i) index_.emplace(files_[i].key, i);
}

std::optional<std::string> AssetTable::lookup(std::string_view key) const {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    return brotli_decompress(files_[it->second].stored);
}

std::vector<HashSource> AssetTable::hash_sources(std::string_view page_key) const {
    std::vector<HashSource> out = global_hashes_;
    if (auto it = page_hashes_.find(page_key); it != page_hashes_.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stored) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    const std::uint8_t* next_in = stored.data();
    std::size_t avail_in = stored.size();
    std::uint8_t buffer[16384];
    for (;;) {
        std::uint8_t* next_out = buffer;
        std::size_t avail_out = sizeof buffer;
        const auto r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // Output is appended before the result is checked, but a failing call then returns none,
        // so partial text is never handed out.
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
        // Success with input left over means bytes follow the stream, which is treated as invalid
        // rather than ignored.
        if (r == BROTLI_DECODER_RESULT_SUCCESS) return avail_in == 0 ? std::optional(std::move(out)) : std::nullopt;
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return std::nullopt;  // an error, or the input ended inside the stream
    }
}

}  // namespace tiffelo::bundle
