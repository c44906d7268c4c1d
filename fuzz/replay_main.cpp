// Replays kept inputs through a fuzz target without libFuzzer, so that every build (including
// the Windows one) runs the seed corpus and the regressions of each target.
//
//   <target>_replay DIRECTORY...
//
// Every regular file in the directories (not their subdirectories; names starting with "." are
// skipped, so a placeholder can keep an empty directory in the repository) is handed to
// LLVMFuzzerTestOneInput in name order. A broken property aborts the process after naming the
// file. The exit status is 0 when all inputs ran, and 1 when a directory is missing or there
// was nothing to replay at all, since that means the inputs were not where the build said.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> inputs_in(const std::filesystem::path& directory,
                                             std::error_code& error) {
    std::vector<std::filesystem::path> inputs;
    for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (entry->is_regular_file() && !name.starts_with(".")) {
            inputs.push_back(entry->path());
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

bool read_whole_file(const std::filesystem::path& file, std::string& bytes) {
    std::ifstream stream(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    return !stream.bad() && stream.is_open();
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path directory(argv[i]);
        std::error_code error;
        const std::vector<std::filesystem::path> inputs = inputs_in(directory, error);
        if (error) {
            std::fprintf(stderr, "cannot list %s: %s\n", argv[i], error.message().c_str());
            return 1;
        }
        for (const std::filesystem::path& input : inputs) {
            std::string bytes;
            if (!read_whole_file(input, bytes)) {
                std::fprintf(stderr, "cannot read %s\n", input.string().c_str());
                return 1;
            }
            std::printf("replaying %s (%zu bytes)\n", input.string().c_str(), bytes.size());
            std::fflush(stdout);
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size());
            ++replayed;
        }
    }
    if (replayed == 0) {
        std::fprintf(stderr, "no inputs to replay in the directories given\n");
        return 1;
    }
    std::printf("replayed %zu inputs, all properties held\n", replayed);
    return 0;
}
