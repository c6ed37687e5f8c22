// Listing a picture folder: reading the entries, keeping the .png files and sorting them
// into row order. A folder of 20,000 empty pictures (scripts/load-listing makes one and
// passes it in UPTAKE_LISTING_DIR; otherwise the benchmark makes its own).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

#include "pipeline/folder.h"

namespace {

namespace fs = std::filesystem;

// Names in random order so that the sort has work to do: plate, well and site as a
// microscope writes them.
class ListingFolder {
public:
    explicit ListingFolder(int count) {
        if (const char* given = std::getenv("UPTAKE_LISTING_DIR"); given && *given) {
            path_ = given;
            return;
        }
        path_ = fs::temp_directory_path() / ("uptake-bench-listing-" + std::to_string(::getpid()));
        fs::create_directories(path_);
        owned_ = true;
        std::mt19937 rng(20000);
        for (int i = 0; i < count; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "plate%u_%c%02u_site%d_%05d.png", static_cast<unsigned>(rng() % 9),
                          static_cast<char>('A' + rng() % 16), static_cast<unsigned>(rng() % 24), i % 4, i);
            std::ofstream(path_ / name);
        }
    }
    ~ListingFolder() {
        if (owned_) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
    }
    std::string path() const { return path_.string() + "/"; }

private:
    fs::path path_;
    bool owned_ = false;
};

void BM_ListPictures(benchmark::State& state) {
    const ListingFolder folder(static_cast<int>(state.range(0)));
    std::size_t found = 0;
    for (auto _ : state) {
        const std::vector<std::string> names = uptake::listPictures(folder.path());
        found = names.size();
        benchmark::DoNotOptimize(names.data());
    }
    state.counters["pictures"] = static_cast<double>(found);
}
BENCHMARK(BM_ListPictures)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
