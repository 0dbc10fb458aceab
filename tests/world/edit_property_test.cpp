/*
 * Applies each random edit twice, once through the world's edit functions and once by setting
 * voxels in a DenseModel, then compares the two after every step. The comparison also copies the
 * actual colours into the model, which makes one step's result the baseline for the next, so a
 * check has to follow every edit. Fixed seeds drive the choice of edits.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dense_model.h"
#include "world/map_file.h"
#include "world/run_list.h"
#include "world/world.h"
#include "world_fixture.h"

// Random builds and removals in small regions, checked column by column
// against a dense model of the same edits: every column decodes to the runs
// the model predicts, the coloured voxels are exactly those the exposure
// rule implies, colours that stay keep their words, and new colours come
// from the right colour function.

namespace {

struct Lcg {
    uint32_t s;
    int next(int n) {
        s = s * 1664525u + 1013904223u;
        // The low bits of a generator modulo 2^32 repeat with short periods, so they are shifted
        // out before the remainder is taken. n must be positive.
        return static_cast<int>((s >> 8) % static_cast<uint32_t>(n));
    }
};

enum class Op { Build, Remove, Stack, Cube };

class EditProperty {
public:
    // Takes ownership of the world; model_ is built from *w_, which works because w_ is declared,
    // and so initialised, before it.
    EditProperty(std::unique_ptr<World> world, std::vector<int> xs, std::vector<int> ys, uint32_t seed)
        : w_(std::move(world)), model_(DenseModel::from_world(*w_)), xs_(std::move(xs)), ys_(std::move(ys)), rng_{seed} {}

    void run(int steps) {
        for (int step = 0; step < steps; ++step) {
            one_edit();
            check_around(step);
            // A failed ASSERT only leaves the function it stands in, so the loop has to look for
            // it and stop.
            if (::testing::Test::HasFatalFailure()) return;
        }
        check_store();
    }

private:
    void one_edit() {
        const int x = xs_[static_cast<size_t>(rng_.next(static_cast<int>(xs_.size())))];
        const int y = ys_[static_cast<size_t>(rng_.next(static_cast<int>(ys_.size())))];
        const int top = floor_height(*w_, x, y);
        // One time in three any z from 0 to 62, otherwise one near the surface: with top 20 the
        // draw gives 19 to 22, from one above the floor to two below it. The clamp keeps the
        // bottom layer, 63, out of reach.
        int z = rng_.next(3) == 0 ? rng_.next(63) : std::min(62, std::max(0, top - 1 + rng_.next(4)));
        op_ = static_cast<Op>(rng_.next(4));
        switch (op_) {
            case Op::Build:
                build_block(*w_, x, y, z, 0x203040u + static_cast<uint32_t>(rng_.next(0xffff)));
                model_.set(x, y, z, true);
                break;
            case Op::Remove:
                remove_block(*w_, x, y, z);
                model_.set(x, y, z, false);
                break;
            case Op::Stack:
                remove_block_stack(*w_, x, y, z);
                // Stack and cube edits stop at z 61, while a single removal can still take 62.
                for (int k = std::max(z - 1, 0); k < std::min(z + 2, 62); ++k) model_.set(x, y, k, false);
                break;
            case Op::Cube: {
                z = rng_.next(64) - 1;  // -1 .. 62
                const int cx = x + rng_.next(3) - 1;
                remove_block_cube(*w_, cx, y, z);
                // The cube is cut off at the map edges and does not wrap: cx = -1 clears only x 0,
                // and cx = 512 only x 511. At z = -1 it clears just the top layer.
                for (int yy = std::max(y - 1, 0); yy < std::min(y + 2, 512); ++yy) {
                    for (int xx = std::max(cx - 1, 0); xx < std::min(cx + 2, 512); ++xx) {
                        for (int k = std::max(z - 1, 0); k < std::min(z + 2, 62); ++k) model_.set(xx, yy, k, false);
                    }
                }
                break;
            }
        }
    }

    void check_column(int x, int y, int step) {
        uint32_t colours[64];
        bool solid[64];
        read_column(x, y, solid, colours);
        int32_t list[kRunListValues];
        column_to_runs(w_->store, x, y, list);
        ASSERT_EQ(std::vector<int32_t>(list, list + runs_length(list)), model_.runs(x, y))
            << "step " << step << " column " << x << "," << y;
        for (int z = 0; z < 64; ++z) {
            ASSERT_EQ(solid[z], model_.is_solid(x, y, z)) << "step " << step << " at " << x << "," << y << "," << z;
            const bool want = model_.must_be_coloured(x, y, z);
            ASSERT_EQ(colours[z] != 0, want) << "step " << step << " at " << x << "," << y << "," << z;
            // A reference, because the model's word is replaced at the end of the pass. A voxel
            // that was coloured and still must be keeps its exact word; one newly coloured shows
            // its source in the top byte. Building can cover voxels but never expose one, so after
            // a build the only new colour is that of the placed block, 0x7f.
            uint32_t& before = model_.colour[DenseModel::at(x, y, z)];
            if (want && before != 0) {
                ASSERT_EQ(colours[z], before) << "step " << step << " at " << x << "," << y << "," << z;
            } else if (want) {
                ASSERT_EQ(colours[z] >> 24, op_ == Op::Build ? 0x7fu : 0x3fu) << "step " << step;
            }
            before = colours[z];
        }
    }

    // The region and two columns around it (a cube reaches one beyond the
    // region, its re-encode one more).
    void check_around(int step) {
        // Built on the first call and reused. It reaches three columns past the region each way,
        // so a 10 by 8 region gives 16 * 14 = 224 columns; seen drops the overlaps.
        if (around_.empty()) {
            std::vector<uint8_t> seen(512 * 512, 0);
            for (int y : ys_) {
                for (int x : xs_) {
                    for (int dy = -3; dy <= 3; ++dy) {
                        for (int dx = -3; dx <= 3; ++dx) {
                            const uint32_t i = column_index((x + dx) & 511, (y + dy) & 511);
                            if (!seen[i]) around_.push_back(i);
                            seen[i] = 1;
                        }
                    }
                }
            }
        }
        for (uint32_t i : around_) {
            check_column(static_cast<int>(i & 511), static_cast<int>(i >> 9), step);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

    void read_column(int x, int y, bool* solid, uint32_t* colours) {
        const uint8_t* p = column_data(*w_, column_index(x, y));
        for (int z = 0; z < 64; ++z) {
            solid[z] = false;
            colours[z] = 0;
        }
        for (;;) {
            const int top = p[1], top_end = p[2];
            for (int z = top; z <= top_end; ++z) std::memcpy(&colours[z], p + 4 + 4 * (z - top), 4);
            if (p[0] == 0) {
                for (int z = top; z < 64; ++z) solid[z] = true;
                return;
            }
            // p[0] is the span's length in words: what remains after the header and the top
            // colours are colours of the run's bottom, stored just before the next header. With
            // p[0] = 3 and top = top_end = 10, one is left, and it belongs to z = q[3] - 1.
            const int nb = p[0] - 1 - (top_end - top + 1);
            const uint8_t* q = p + 4 * p[0];
            for (int z = top; z < q[3]; ++z) solid[z] = true;
            for (int i = 0; i < nb; ++i) std::memcpy(&colours[q[3] - nb + i], q - 4 * (nb - i), 4);
            p = q;
        }
    }

    // The edited map is still a valid map image, and the bitmap marks exactly
    // word 0 and the columns' words.
    void check_store() {
        const std::vector<uint8_t> image = map_image(*w_);
        EXPECT_EQ(map_validate(image.data(), image.size(), nullptr, nullptr), 0);
        uint64_t used = 0;
        for (uint32_t i = 0; i < ColumnStore::kBitmapWords; ++i) used += static_cast<uint64_t>(__builtin_popcount(w_->store.bitmap[i]));
        EXPECT_EQ(used, 1 + image.size() / 4);
        EXPECT_EQ(stale_top(*w_), -1);  // the kept tops followed every edit
        // A stride of 97 samples the columns. The count above catches words left marked after use;
        // this catches words a column uses that are marked free.
        for (uint32_t c = 0; c < ColumnStore::kColumns; c += 97) {
            const uint32_t word = w_->store.table[c];
            const int words = column_size(column_data(*w_, c)) / 4;
            for (int k = 0; k < words; ++k) ASSERT_TRUE(word_in_use(w_->store, word + static_cast<uint32_t>(k)));
        }
    }

    std::unique_ptr<World> w_;
    DenseModel model_;
    std::vector<int> xs_;
    std::vector<int> ys_;
    Lcg rng_;
    Op op_ = Op::Build;
    std::vector<uint32_t> around_;
};

// Wraps past 511, so range(507, 10) yields 507 to 511 and then 0 to 4.
std::vector<int> range(int from, int count) {
    std::vector<int> v;
    for (int i = 0; i < count; ++i) v.push_back((from + i) & 511);
    return v;
}

}  // namespace

TEST(EditProperty, LoadedMapColoursExactlyTheExposedVoxels) {
    // Checks the loaded colours alone, over every voxel; the edit tests take such colours as their
    // first baseline.
    auto w = make_world(hills_top);
    const DenseModel m = DenseModel::from_world(*w);
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            for (int z = 0; z < 64; ++z) {
                ASSERT_EQ(m.colour[DenseModel::at(x, y, z)] != 0, m.must_be_coloured(x, y, z)) << x << "," << y << "," << z;
            }
        }
    }
}

TEST(EditProperty, RandomEditsOnHillsAcrossBothSeams) {
    EditProperty(make_world(hills_top), range(507, 10), range(508, 8), 1).run(1500);
}

TEST(EditProperty, RandomEditsInsideAFlatMap) {
    EditProperty(make_flat_world(20), range(200, 6), range(300, 6), 2).run(1500);
}

TEST(EditProperty, RandomEditsOnSteepTerrain) {
    // Tops jump by up to 49 between neighbours: long exposed sides.
    auto steep = [](int x, int y) { return x >= 90 && x < 120 && y >= 30 && y < 60 ? 10 + ((x * 13 + y * 29) % 50) : 20; };
    EditProperty(make_world(steep), range(100, 8), range(40, 8), 3).run(1500);
}

TEST(EditProperty, RandomEditsOnAGeneratedMap) {
    auto w = std::make_unique<World>();
    map_generate(*w, 1);
    map_index_columns(*w);
    // Across the x seam, where the generated terrain joins itself.
    EditProperty(std::move(w), range(506, 10), range(250, 8), 4).run(1500);
}
