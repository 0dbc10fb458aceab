#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "game/ctf.h"
#include "net/game_host.h"
#include "net/map_segments.h"
#include "net/map_transfer.h"
#include "net/net_test_support.h"

using namespace nettest;

namespace {

struct Queued {
    uint32_t announced = 0;
    std::vector<size_t> chunk_lengths;
    std::vector<size_t> flush_after;  // chunk counts at each flush
    std::vector<uint8_t> payload;
};

Queued summarise(const Recorder& rec) {
    Queued q;
    size_t chunks = 0;
    for (const Event& e : rec.events) {
        if (e.kind == Event::Flush) q.flush_after.push_back(chunks);
        if (e.kind != Event::Send) continue;
        if (e.id() == kMsgMapStart) q.announced = read_as<MapStartMsg>(e).total;
        if (e.id() == kMsgMapChunk) {
            ++chunks;
            q.chunk_lengths.push_back(e.bytes.size() - 1);
            q.payload.insert(q.payload.end(), e.bytes.begin() + 1, e.bytes.end());
        }
    }
    return q;
}

}  // namespace

TEST(MapTransfer, ChunkingAndFlushCadence) {
    struct Case {
        size_t length;
        std::vector<size_t> chunks;
        std::vector<size_t> flushes;
    } cases[] = {
        {0, {}, {}},
        {1, {1}, {}},
        {2046, {1023, 1023}, {}},
        {2047, {1023, 1023, 1}, {}},
        {32 * 1023, std::vector<size_t>(32, 1023), {32}},
        {64 * 1023 + 5, [] {
             std::vector<size_t> v(64, 1023);
             v.push_back(5);
             return v;
         }(),
         {32, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        auto s = make_server();
        occupy(*s, 4, -1);
        Recorder rec(*s);
        std::vector<uint8_t> stream(c.length);
        for (size_t i = 0; i < c.length; ++i) stream[i] = static_cast<uint8_t>(i * 7 + 3);
        map_queue(*s, 4, stream.data(), stream.size());
        const Queued q = summarise(rec);
        EXPECT_EQ(q.announced, c.length);
        EXPECT_EQ(q.chunk_lengths, c.chunks);
        EXPECT_EQ(q.flush_after, c.flushes);
        EXPECT_EQ(q.payload, stream);
        ASSERT_FALSE(rec.sends().empty());
        EXPECT_EQ(rec.sends()[0].id(), kMsgMapStart);
        EXPECT_EQ(rec.sends()[0].bytes.size(), 8u);
        for (const Event& e : rec.sends()) {
            EXPECT_EQ(e.receiver, 4);
            EXPECT_EQ(e.flags, kDeliveryReliable);
        }
    }
}

TEST(MapTransfer, InflatesToTheSerialisedMap) {
    auto s = make_server();
    Recorder rec(*s);
    send_map(*s, -1);
    const Queued q = summarise(rec);
    for (const Event& e : rec.sends()) EXPECT_EQ(e.receiver, kAllConnected);
    ASSERT_EQ(q.payload.size(), q.announced);

    std::vector<uint8_t> image(kMapBufferSize);
    const size_t n = map_serialise(s->world, image.data(), image.size());
    std::vector<uint8_t> inflated(n + 1);
    uLongf out = static_cast<uLongf>(inflated.size());
    ASSERT_EQ(uncompress(inflated.data(), &out, q.payload.data(), static_cast<uLong>(q.payload.size())), Z_OK);
    ASSERT_EQ(out, n);
    EXPECT_EQ(0, std::memcmp(inflated.data(), image.data(), n));
}

namespace {
void* no_memory(size_t) { return nullptr; }
int g_allocations = 0;
void* second_fails(size_t size) { return ++g_allocations == 2 ? nullptr : std::malloc(size); }
}  // namespace

// Without its buffers a client cannot get the map: it is removed as if it had
// left, and the server goes on.
TEST(MapTransfer, MissingBuffersRemoveTheClient) {
    for (auto alloc : {no_memory, second_fails}) {
        auto s = make_server();
        install_mode_hooks(s->game, 0);
        ctf_reset(*s);
        s->net.client_checksum = 5;
        s->net.map_buffer_alloc = alloc;
        g_allocations = 0;
        Recorder rec(*s);
        auto peer = fake_peer(ipv4(10, 0, 0, 7));
        on_client_connect(*s, peer.get(), 5);
        EXPECT_EQ(rec.text_ids(), (std::vector<int>{52, kTextMapTransferFailed, 55}));
        EXPECT_EQ(rec.texts()[1].int_arg, 0);
        EXPECT_TRUE(rec.sends().empty());  // no map, no ExistingPlayer, no GameState
        EXPECT_EQ(s->game.players[0].in_use, 0);
        EXPECT_EQ(s->net.player_count, 0);
        EXPECT_EQ(player_of_peer(peer.get()), -1);
        const auto ends = rec.of_kind(Event::Refuse);
        ASSERT_EQ(ends.size(), 1u);  // the connection is closed, not left hanging
        EXPECT_EQ(ends[0].peer, peer.get());
        EXPECT_EQ(ends[0].data, 0u);
    }
}

TEST(MapTransfer, MissingBuffersAtAMapChangeRemoveEveryClient) {
    auto s = make_server();
    install_mode_hooks(s->game, 0);
    ctf_reset(*s);
    s->net.map_buffer_alloc = no_memory;
    occupy(*s, 0, -1, nullptr, "a");
    occupy(*s, 3, -1, nullptr, "b");
    Recorder rec(*s);
    send_map(*s, -1);
    EXPECT_EQ(rec.text_ids(), (std::vector<int>{kTextMapTransferFailed, 55, kTextMapTransferFailed, 55}));
    EXPECT_EQ(s->net.player_count, 0);
}

namespace {
void* only_work_buffers(size_t size) { return size == kMapBufferSize ? std::malloc(size) : nullptr; }
}  // namespace

// Joins while the map keeps changing queue a job each, and the jobs waiting
// for the worker fill its shared buffer; with no memory for another block
// the next join waits for the worker rather than lose its client.
TEST(MapTransfer, NoMemoryForAnotherJobWaitsForTheWorker) {
    auto s = make_server();
    install_mode_hooks(s->game, 0);
    ctf_reset(*s);
    map_generate(s->world, 7);
    s->net.map_buffer_alloc = only_work_buffers;
    ASSERT_TRUE(map_transfer_start_worker(*s));
    Recorder rec(*s);
    constexpr int kJoins = 12;  // each job copies the whole image: more than 16 MiB together
    for (int i = 0; i < kJoins; ++i) {
        occupy(*s, i, -1, nullptr, "p");
        for (int k = 0; k < kMapSegments; ++k) {
            const int y = 8 * k + 3;
            remove_block(s->world, 10 + i, y, floor_height(s->world, 10 + i, y));
        }
        send_map(*s, i);
    }
    ASSERT_TRUE(map_transfer_settle(*s, 20000));
    for (int i = 0; i < kJoins; ++i) EXPECT_EQ(s->game.players[i].in_use, 1) << i;
    for (int id : rec.text_ids()) EXPECT_NE(id, kTextMapTransferFailed);
    size_t starts = 0;
    for (const Event& e : rec.sends()) starts += e.id() == kMsgMapStart ? 1 : 0;
    EXPECT_EQ(starts, static_cast<size_t>(kJoins));
    map_transfer_release(*s);
}

// Exit status -1 when zlib cannot compress: the server cannot serve its map.
TEST(MapTransferDeathTest, CompressionFailureEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    uint8_t image[64] = {};
    EXPECT_EQ(map_compress(image, sizeof image, image, 4), 0u);  // no room: zlib fails
    auto s = make_server();
    // A stream buffer of a few bytes cannot hold any zlib stream.
    EXPECT_EXIT(send_map_with_capacity(*s, 0, 4), ::testing::ExitedWithCode(255), "");
}

// The operator reads why: a numbered text on the console and in the log.
TEST(MapTransferDeathTest, CompressionFailureIsShownToTheOperator) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fixed name: the threadsafe style runs this body again in the child.
    const std::string log_path = ::testing::TempDir() + "vxg_compress_failure.log";
    std::remove(log_path.c_str());
    EXPECT_EXIT(
        {
            auto s = make_server();
            if (chdir(VXG_BINARY_DIR) != 0) std::exit(1);
            load_language(s->texts, "VxgLang", 0);
            log_open(s->log, log_path.c_str());
            send_map_with_capacity(*s, 0, 4);
        },
        ::testing::ExitedWithCode(255), "");
    std::ifstream in(log_path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[INFO]"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("the map could not be compressed for sending"), std::string::npos) << text.str();
    std::remove(log_path.c_str());
}
