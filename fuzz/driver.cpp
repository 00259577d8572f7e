// A small mutation driver for the harnesses when the compiler has no
// libFuzzer (GCC): it runs each seed file, then mutated copies of the seeds
// (byte flips, insertions, deletions, splices) from a fixed random sequence,
// for a number of inputs or a time limit, whichever ends first. Crashes are
// left to the sanitizers, which stop the process with their report.
//
//   fuzz_x [--runs N] [--seconds S] [--seed K] SEED_FILE...
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes mutate(const std::vector<Bytes>& seeds, std::mt19937_64& random) {
    Bytes out = seeds[random() % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
        switch (random() % 5) {
            case 0:  // flip a byte
                if (!out.empty()) out[random() % out.size()] ^= static_cast<std::uint8_t>(random());
                break;
            case 1:  // set a byte to an edge value
                if (!out.empty()) {
                    static constexpr std::uint8_t kEdges[] = {0, 1, 0x7F, 0x80, 0xFF, '\n', '"'};
                    out[random() % out.size()] = kEdges[random() % std::size(kEdges)];
                }
                break;
            case 2:  // insert random bytes
                out.insert(out.begin() + static_cast<std::ptrdiff_t>(random() % (out.size() + 1)),
                           random() % 16 + 1, static_cast<std::uint8_t>(random()));
                break;
            case 3:  // delete a run
                if (!out.empty()) {
                    const std::size_t at = random() % out.size();
                    const std::size_t n = std::min<std::size_t>(out.size() - at, random() % 64 + 1);
                    out.erase(out.begin() + static_cast<std::ptrdiff_t>(at),
                              out.begin() + static_cast<std::ptrdiff_t>(at + n));
                }
                break;
            default: {  // splice in a piece of another seed
                const Bytes& other = seeds[random() % seeds.size()];
                if (other.empty()) break;
                const std::size_t from = random() % other.size();
                const std::size_t n =
                    std::min<std::size_t>(other.size() - from, random() % 256 + 1);
                out.insert(out.begin() + static_cast<std::ptrdiff_t>(random() % (out.size() + 1)),
                           other.begin() + static_cast<std::ptrdiff_t>(from),
                           other.begin() + static_cast<std::ptrdiff_t>(from + n));
            }
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long runs = 100000;
    double seconds = 60;
    unsigned long long seed = 1;
    std::vector<Bytes> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::strtod(argv[++i], nullptr);
        } else if (arg == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else {
            std::ifstream in(arg, std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        }
    }
    if (seeds.empty()) seeds.emplace_back();
    std::mt19937_64 random(seed);
    const auto start = std::chrono::steady_clock::now();
    unsigned long long done = 0;
    for (const Bytes& s : seeds) {
        LLVMFuzzerTestOneInput(s.data(), s.size());
        ++done;
    }
    for (; done < runs; ++done) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >
            seconds) {
            break;
        }
        const Bytes input = mutate(seeds, random);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu inputs in %.1f s, no fault\n", done, took);
    return 0;
}
