// vxg-map: the operators' map tool.
//   generate --seed N OUT.vxl   the map the server generates for seed N
//   info MAP.vxl                check a map file and describe it
//   render MAP.vxl OUT.png      top-down picture of a map file

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "map_summary.h"
#include "world/map_file.h"
#include "world/map_render.h"
#include "world/world.h"

namespace {

// A bad command line and a failed job exit with different codes, so a script can tell a typing
// mistake from a broken map or an unwritable file.
constexpr int kExitFailed = 1;  // bad map, unreadable or unwritable file
constexpr int kExitUsage = 2;   // bad command line
constexpr int kMaxProblemsShown = 20;
constexpr uint32_t kSide = 512;

// Help that was asked for goes to stdout, while the same text after a mistake goes to stderr, so
// the caller picks the stream.
void usage(std::FILE* to) {
    std::fputs(
        "usage: vxg-map generate --seed N OUT.vxl   write the map the server generates for seed N\n"
        "       vxg-map info MAP.vxl                check a map file and describe it\n"
        "       vxg-map render MAP.vxl OUT.png      write a top-down picture of a map file\n"
        "N is a whole number from 0 to 4294967295.\n",
        to);
}

// Returns the exit code as well as printing, so a command can report a mistake and leave in one
// return statement.
int usage_error(const char* message) {
    std::fprintf(stderr, "vxg-map: %s\n", message);
    usage(stderr);
    return kExitUsage;
}

// Accepts plain decimal digits only and leaves seed unchanged on failure. The first character is
// checked by hand because strtoull would skip leading spaces and accept a sign, turning "-1" into
// a huge value instead of an error.
bool parse_seed(const char* text, uint32_t& seed) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // ERANGE in errno catches numbers too big for unsigned long long, the end check catches
    // trailing text as in "12x", and the last test rejects 4294967296, which the cast would wrap
    // to 0.
    if (errno != 0 || *end != '\0' || v > 0xffffffffull) return false;
    seed = static_cast<uint32_t>(v);
    return true;
}

struct ProblemPrinter {
    int shown = 0;
};

// Callback for map_validate; context must point to a ProblemPrinter. The counter goes up before
// the test, so the first 20 problems are printed and later ones are dropped here, leaving
// load_checked to report how many were left out.
void print_problem(const MapIssue& issue, void* context) {
    auto* p = static_cast<ProblemPrinter*>(context);
    if (++p->shown > kMaxProblemsShown) return;
    // A negative column marks a problem that belongs to no single column, so only the byte offset
    // is printed.
    if (issue.column < 0) {
        std::printf("  %s (at byte %u)\n", map_problem_text(issue.problem), issue.offset);
    } else {
        // Columns are numbered row by row, 512 to a row: column 1000 is x 488, y 1.
        const int x = issue.column % static_cast<int>(kSide);
        const int y = issue.column / static_cast<int>(kSide);
        std::printf("  column %d (x %d, y %d): %s (at byte %u)\n", issue.column, x, y,
                    map_problem_text(issue.problem), issue.offset);
    }
}

// Reads and checks a map file; prints every problem (up to a limit) and
// returns false when it is not a valid map.
bool load_checked(const char* path, std::vector<uint8_t>& data, size_t& file_size) {
    std::string error;
    if (!read_map_file(path, kMaxMapBytes, data, file_size, error)) {
        std::fprintf(stderr, "vxg-map: %s\n", error.c_str());
        return false;
    }
    ProblemPrinter printer;
    std::printf("%s: %zu bytes\n", path, file_size);
    // Validates the bytes that were read, not file_size, which can be larger when the file exceeds
    // the limit. The return value is the problem count, so 25 problems give 20 printed lines and
    // "and 5 more".
    const int problems = map_validate(data.data(), data.size(), print_problem, &printer);
    if (problems == 0) return true;
    if (problems > kMaxProblemsShown) std::printf("  ... and %d more\n", problems - kMaxProblemsShown);
    // Flushed so that the problem list comes out ahead of the stderr line when both streams go to
    // the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "vxg-map: %s is not a valid map: %d problem%s\n", path, problems,
                 problems == 1 ? "" : "s");
    return false;
}

// Arguments may come in either order, and a repeated --seed takes the last value. The whole
// command line is checked before the output path is touched.
int cmd_generate(int argc, char** argv) {
    uint32_t seed = 0;
    const char* out = nullptr;
    bool have_seed = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seed") == 0) {
            if (i + 1 >= argc || !parse_seed(argv[i + 1], seed)) {
                return usage_error("--seed needs a whole number from 0 to 4294967295");
            }
            have_seed = true;
            // Steps over the seed value so the loop does not take it for the output file.
            ++i;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return usage_error((std::string("unknown option ") + argv[i]).c_str());
        } else if (out == nullptr) {
            out = argv[i];
        } else {
            return usage_error("generate takes one output file");
        }
    }
    if (!have_seed) return usage_error("generate needs --seed N");
    if (out == nullptr) return usage_error("generate needs an output file");

    // Find out about an unwritable path before the generator's work.
    std::FILE* probe = std::fopen(out, "wb");
    if (probe == nullptr) {
        std::fprintf(stderr, "vxg-map: cannot write %s: %s\n", out, std::strerror(errno));
        return kExitFailed;
    }
    std::fclose(probe);

    auto world = std::make_unique<World>();
    map_generate(*world, seed);
    if (map_save(*world, out) != 1) {
        // Saved at once, because the file system calls below may overwrite errno before the
        // message is printed.
        const int err = errno;
        // Never leave a partial map behind (but leave devices alone).
        std::error_code ec;
        if (std::filesystem::is_regular_file(out, ec)) std::remove(out);
        std::fprintf(stderr, "vxg-map: writing %s failed: %s\n", out, std::strerror(err));
        return kExitFailed;
    }
    // Adds up the encoded columns held in memory, so the size is known without asking the file
    // system, even when the output is a device.
    size_t size = 0;
    for (uint32_t i = 0; i < kSide * kSide; ++i) size += static_cast<size_t>(column_size(column_data(*world, i)));

    std::printf("%s: map for seed %u, %zu bytes\n", out, seed, size);
    return 0;
}

int cmd_info(int argc, char** argv) {
    if (argc != 1) return usage_error("info takes one map file");
    std::vector<uint8_t> data;
    size_t size = 0;
    if (!load_checked(argv[0], data, size)) return kExitFailed;
    // summarise_map follows the lengths stored in the data without bounds checks, so it may run
    // only after load_checked has succeeded.
    const MapSummary s = summarise_map(data.data());
    std::printf("  valid map: %u columns, %llu spans\n", s.columns, static_cast<unsigned long long>(s.spans));
    std::printf("  land columns: %u\n", s.land_columns);
    std::printf("  water columns: %u (only the bottom layer)\n", s.water_columns);
    // z grows downward and 63 is the bottom layer, so height is 63 minus z: a lowest_top of 60 and
    // a highest_top of 20 print as 3 to 43 voxels.
    std::printf("  ground height: %d to %d voxels above the bottom layer (top z %d to %d)\n", 63 - s.lowest_top,
                63 - s.highest_top, s.lowest_top, s.highest_top);
    std::printf("  coloured voxels: %llu\n", static_cast<unsigned long long>(s.coloured_voxels));
    return 0;
}

int cmd_render(int argc, char** argv) {
    if (argc != 2) return usage_error("render takes a map file and an output picture");
    std::vector<uint8_t> data;
    size_t size = 0;
    if (!load_checked(argv[0], data, size)) return kExitFailed;

    // One entry per column in column index order, which is also the picture's row order; rgb needs
    // three bytes for each.
    std::vector<uint32_t> colour(kSide * kSide);
    std::vector<uint8_t> top(kSide * kSide);
    map_tops(data.data(), colour.data(), top.data());
    std::vector<uint8_t> rgb(kSide * kSide * 3);
    map_picture_rgb(colour.data(), top.data(), rgb.data());
    std::string error;
    if (!write_png_rgb(argv[1], rgb.data(), kSide, kSide, error)) {
        std::fprintf(stderr, "vxg-map: %s\n", error.c_str());
        return kExitFailed;
    }
    std::printf("%s: %ux%u picture written\n", argv[1], kSide, kSide);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // This test also guards the read of argv[1] below.
    if (argc < 2) return usage_error("no command given");
    const std::string cmd = argv[1];
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        usage(stdout);
        return 0;
    }
    // The program name and the command are stripped, so each handler sees its own first argument
    // at index 0.
    if (cmd == "generate") return cmd_generate(argc - 2, argv + 2);
    if (cmd == "info") return cmd_info(argc - 2, argv + 2);
    if (cmd == "render") return cmd_render(argc - 2, argv + 2);
    return usage_error((std::string("unknown command ") + cmd).c_str());
}
