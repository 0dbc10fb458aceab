// Runs the built vxg-map program the way an operator would.

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/server_process.h"
#include "world/world.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

struct RunResult {
    // It also stays -1 when fork or waitpid fails, so no expected status can match by accident.
    int status = -1;  // exit status, -1 when killed by a signal
    std::string output;  // standard output and error together
};

// A file that cannot be opened reads as an empty string, so callers see a failed comparison and
// not an exception.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Gives each test a temporary directory of its own and runs the tool as a child process, capturing
// its exit status and output. Files made through path() vanish with the directory in TearDown.
class MapTool : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vxg_map_tool_XXXXXX";
        // mkdtemp writes the final name into tmpl. A failed assertion here makes gtest skip the
        // test body.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // The error_code overload reports a failed removal here instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Forks, points the child's output at a log file, executes the tool and waits for it before
    // reading the log. Each run truncates that same log, so the text is copied into the result
    // straight away.
    RunResult run(const std::vector<std::string>& args) const {
        const std::string log = path("tool-output.txt");
        RunResult r;
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // _exit leaves without running the exit handlers or flushing the stdio buffers
            // inherited from the test process. Status 127 matches none of the statuses the tests
            // expect, so a tool that did not start shows up as a failure.
            if (fd < 0) _exit(127);
            // Both descriptors share one open file and thus one offset, so standard output and
            // error follow each other and do not overwrite one another.
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(VXG_MAP_TOOL));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            // execv finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            execv(VXG_MAP_TOOL, argv.data());
            _exit(127);
        }
        int status = 0;
        // WEXITSTATUS has a meaning only after a normal exit, so a run ended by a signal keeps -1.
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
        r.output = read_text(log);
        return r;
    }

    std::string dir_;
};

// A flat map: every column one span from `top` down to the bottom, only
// the top voxel coloured.
Bytes flat_map(uint8_t top, uint32_t colour) {
    Bytes b;
    // One column takes a four-byte header and one four-byte colour, so 512 * 512 columns make
    // 2097152 bytes.
    b.reserve(262144 * 8);
    for (int i = 0; i < 262144; ++i) {
        // The leading 0 marks the last span of the column, and equal top and top-end bytes mean
        // one coloured voxel. The colour goes low byte first: blue, green, red.
        const uint8_t column[8] = {0, top, top, 0, static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                                   static_cast<uint8_t>(colour >> 16), 0};
        b.insert(b.end(), column, column + 8);
    }
    return b;
}

TEST_F(MapTool, GenerateWritesTheServersBytesAndRepeatsThemExactly) {
    const RunResult a = run({"generate", "--seed", "1", path("a.vxl")});
    ASSERT_EQ(a.status, 0) << a.output;
    const RunResult b = run({"generate", "--seed", "1", path("b.vxl")});
    ASSERT_EQ(b.status, 0) << b.output;
    const Bytes fa = read_bytes(path("a.vxl"));
    EXPECT_EQ(fa, read_bytes(path("b.vxl")));

    // Exactly what the server saves for that seed.
    auto world = std::make_unique<World>();
    map_generate(*world, 1);
    ASSERT_EQ(map_save(*world, path("server.vxl").c_str()), 1);
    EXPECT_EQ(fa, read_bytes(path("server.vxl")));

    // And the file loads as a map.
    auto loaded = std::make_unique<World>();
    EXPECT_EQ(map_read_file(*loaded, std::fopen(path("a.vxl").c_str(), "rb")), 1);
}

TEST_F(MapTool, GenerateMatchesTheMapARunningServerGenerates) {
    ServerOptions options;
    options.config.push_back({"seed", "20261215"});
    ServerProcess server(options);
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(server.type_line("quit"));
    // Waiting for the exit ensures the server has finished with the saved map before it is read.
    ASSERT_EQ(server.wait_exit(), 0) << server.read_stdout() << server.read_stderr();
    const std::string saved = server.read_file("vxl/lastgen.vxl");
    ASSERT_FALSE(saved.empty());

    const RunResult r = run({"generate", "--seed", "20261215", path("tool.vxl")});
    ASSERT_EQ(r.status, 0) << r.output;
    const Bytes tool = read_bytes(path("tool.vxl"));
    EXPECT_TRUE(tool == Bytes(saved.begin(), saved.end()));
}

TEST_F(MapTool, InfoDescribesAValidMap) {
    Bytes map = flat_map(40, 0x00336699);
    // Column 3 is water: only the bottom layer.
    map[3 * 8 + 1] = 63;
    // Top and top end move together, which leaves the column one coloured voxel and the total at
    // 262144.
    map[3 * 8 + 2] = 63;
    write_bytes(path("flat.vxl"), map);

    const RunResult r = run({"info", path("flat.vxl")});
    ASSERT_EQ(r.status, 0) << r.output;
    // Ground height counts up from the bottom layer: a top of 40 gives 63 - 40 = 23, and the water
    // column gives 0.
    for (const char* expected :
         {"2097152 bytes", "262144 columns", "land columns: 262143", "water columns: 1",
          "ground height: 0 to 23", "coloured voxels: 262144"}) {
        EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
    }
}

struct BadFile {
    const char* what;
    // A lambda without captures converts to this plain function pointer. It edits the map in
    // place.
    void (*damage)(Bytes&);
    const char* expected;  // in the tool's output
};

TEST_F(MapTool, InfoRefusesBadFilesNamingTheColumn) {
    // Columns are numbered x + 512 * y, so x 5, y 7 is 5 + 3584 = 3589. Cutting 3 bytes leaves the
    // last column, 262143, with 5 of its 8.
    const BadFile cases[] = {
        {"empty file", [](Bytes& b) { b.clear(); }, "not a valid map"},
        {"last column cut short", [](Bytes& b) { b.resize(b.size() - 3); }, "column 262143 (x 511, y 511)"},
        {"column not solid at the bottom",
         [](Bytes& b) {
             // Column x 5, y 7: a top run ending below the bottom layer.
             b[3589 * 8 + 2] = 70;
         },
         "column 3589 (x 5, y 7)"},
        {"larger than the word buffer", [](Bytes& b) { b.resize(16777213, 0); }, "16777213 bytes"},
    };
    for (const BadFile& c : cases) {
        // Every case starts from a fresh valid map, so one case's damage cannot reach the next.
        Bytes map = flat_map(40, 0x00336699);
        c.damage(map);
        write_bytes(path("bad.vxl"), map);
        const RunResult r = run({"info", path("bad.vxl")});
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find("not a valid map"), std::string::npos) << c.what << "\n" << r.output;
    }
}

TEST_F(MapTool, RenderDrawsTopColoursShadedByHeight) {
    Bytes map = flat_map(63, 0x00808080);  // all water-level grey
    // Column (2, 1) is high ground: a full-height column of pure red.
    const size_t c = (2 + 512 * 1) * 8;
    // Layer 0 is the highest, so this column should be drawn at full brightness.
    map[c + 1] = 0;
    map[c + 2] = 0;
    map[c + 4] = 0x00;
    map[c + 5] = 0x00;
    map[c + 6] = 0xff;
    write_bytes(path("m.vxl"), map);

    const RunResult r = run({"render", path("m.vxl"), path("m.png")});
    ASSERT_EQ(r.status, 0) << r.output;

    png_image image;
    // libpng's simplified reader needs the structure zeroed and its version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, path("m.png").c_str()), 0) << image.message;
    // The format is chosen between the two calls: the first has read the header, the second
    // converts to it. RGB means three bytes per pixel, which sizes the buffer below.
    image.format = PNG_FORMAT_RGB;
    ASSERT_EQ(image.width, 512u);
    ASSERT_EQ(image.height, 512u);
    std::vector<uint8_t> rgb(512 * 512 * 3);
    ASSERT_NE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr), 0) << image.message;

    auto pixel = [&](int x, int y) { return &rgb[3 * (x + 512 * y)]; };
    // Highest ground at full brightness, the bottom layer at about half.
    EXPECT_EQ(pixel(2, 1)[0], 255);
    EXPECT_EQ(pixel(2, 1)[1], 0);
    EXPECT_EQ(pixel(2, 1)[2], 0);
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(pixel(0, 0)[ch], pixel(511, 511)[ch]);
        // Grey 0x80 at half brightness is 0x40, with one step allowed for rounding.
        EXPECT_NEAR(pixel(0, 0)[ch], 0x40, 1);
    }
}

TEST_F(MapTool, RenderRefusesABadMapAndWritesNoPicture) {
    Bytes map = flat_map(40, 0);
    // 100 bytes hold 12 whole columns and half of the next.
    map.resize(100);
    write_bytes(path("bad.vxl"), map);
    const RunResult r = run({"render", path("bad.vxl"), path("out.png")});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_FALSE(fs::exists(path("out.png")));
}

struct UsageCase {
    std::vector<std::string> args;
    int status;
    const char* expected;
};

TEST_F(MapTool, CommandLineErrorsExplainThemselves) {
    write_bytes(path("ok.vxl"), flat_map(40, 0));
    const std::string missing_dir = path("no/such/folder/");
    // Status 2 stands for a command line the tool cannot accept, 1 for a file it cannot open, read
    // or write, and 0 for requested help. The seed 4294967296 is 2^32, one more than 32 bits can
    // hold. The directory case expects "cannot read" because Linux lets a directory be opened for
    // reading but fails the read itself.
    const UsageCase cases[] = {
        {{}, 2, "usage: vxg-map"},
        {{"bogus"}, 2, "unknown command bogus"},
        {{"generate", path("x.vxl")}, 2, "needs --seed"},
        {{"generate", "--seed", "abc", path("x.vxl")}, 2, "--seed needs a whole number"},
        {{"generate", "--seed", "-1", path("x.vxl")}, 2, "--seed needs a whole number"},
        {{"generate", "--seed", "4294967296", path("x.vxl")}, 2, "--seed needs a whole number"},
        {{"generate", "--seed", "1"}, 2, "needs an output file"},
        {{"generate", "--seed", "1", "--fast", path("x.vxl")}, 2, "unknown option --fast"},
        {{"info"}, 2, "info takes one map file"},
        {{"info", path("ok.vxl"), path("ok.vxl")}, 2, "info takes one map file"},
        {{"render", path("ok.vxl")}, 2, "render takes a map file"},
        {{"info", path("missing.vxl")}, 1, "cannot open"},
        {{"info", dir_}, 1, "cannot read"},
        {{"render", path("ok.vxl"), missing_dir + "x.png"}, 1, "cannot write"},
        {{"help"}, 0, "usage: vxg-map"},
    };
    for (const UsageCase& c : cases) {
        const RunResult r = run(c.args);
        // Rebuilds the command line for the failure message, since the cases carry no name.
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        EXPECT_EQ(r.status, c.status) << line << "\n" << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << line << "\n" << r.output;
    }
}

TEST_F(MapTool, GenerateReportsOutputsItCannotWrite) {
    const RunResult r = run({"generate", "--seed", "7", path("no/such/folder/x.vxl")});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("cannot write"), std::string::npos) << r.output;

    // Opens fine, then every write fails: a failure, and the device stays.
    if (fs::exists("/dev/full")) {
        // On Linux a write to /dev/full fails as if the disk were full, which exercises errors
        // that appear only after a successful open.
        const RunResult full = run({"generate", "--seed", "7", "/dev/full"});
        EXPECT_EQ(full.status, 1) << full.output;
        EXPECT_NE(full.output.find("writing /dev/full failed"), std::string::npos) << full.output;
        EXPECT_TRUE(fs::exists("/dev/full"));
    }
}

}  // namespace
