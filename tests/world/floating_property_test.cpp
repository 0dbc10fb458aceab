// Randomized checks of the floating-structure removal on small regions of
// synthetic and generated maps: after random junk and world_init, and after
// every frame of random builds and removals, the region holds exactly the
// solid voxels of a plain voxel model that are connected to the ground (face
// to face, inside the map, no wrap-around), and every column's colours follow
// the exposure rule, across the seams too.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "floating_scene.h"
#include "world_fixture.h"

namespace {

// Voxel model of a region and the ring of columns around it. The ring and
// everything beyond is never edited: its columns are single ground runs.
class RegionModel {
public:
    RegionModel(const World& w, int x0, int y0, int n) : w_(w), x0_(x0), y0_(y0), n_(n) {
        gx0_ = std::max(x0 - 1, 0);
        gy0_ = std::max(y0 - 1, 0);
        gx1_ = std::min(x0 + n, 511);
        gy1_ = std::min(y0 + n, 511);
        solid_.assign(static_cast<size_t>((gx1_ - gx0_ + 1) * (gy1_ - gy0_ + 1)), 0);
        reload();
    }

    void reload() {
        for (int y = gy0_; y <= gy1_; ++y) {
            for (int x = gx0_; x <= gx1_; ++x) at(x, y) = solid_mask(w_, x, y);
        }
    }

    bool in_region(int x, int y) const { return x >= x0_ && x < x0_ + n_ && y >= y0_ && y < y0_ + n_; }
    bool in_grid(int x, int y) const { return x >= gx0_ && x <= gx1_ && y >= gy0_ && y <= gy1_; }
    uint64_t& at(int x, int y) { return solid_[static_cast<size_t>((x - gx0_) + (gx1_ - gx0_ + 1) * (y - gy0_))]; }
    uint64_t solid(int x, int y) {
        if (in_grid(x, y)) return at(x, y);
        return solid_mask(w_, x, y);
    }
    // Beyond the map's edge is air here: nothing holds on across the seam.
    bool solid(int x, int y, int z) {
        if (z < 0 || x < 0 || x > 511 || y < 0 || y > 511) return false;
        if (z > 63) return true;
        return (solid(x, y) >> z) & 1u;
    }

    void set_range(int x, int y, int z0, int z1, bool s) {
        for (int z = z0; z < z1; ++z) {
            if (s) {
                at(x, y) |= uint64_t{1} << z;
            } else {
                at(x, y) &= ~(uint64_t{1} << z);
            }
        }
    }

    // Deletes every region voxel that no face-to-face path inside the map
    // joins to the bottom layer or to the ring's ground.
    void settle() {
        const int gw = gx1_ - gx0_ + 1;
        std::vector<uint64_t> reached(solid_.size(), 0);
        std::vector<int> stack;
        auto visit = [&](int x, int y, int z) {
            if (x < gx0_ || x > gx1_ || y < gy0_ || y > gy1_ || z < 0 || z > 63) return;
            const size_t i = static_cast<size_t>((x - gx0_) + gw * (y - gy0_));
            const uint64_t bit = uint64_t{1} << z;
            if (!(solid_[i] & bit) || (reached[i] & bit)) return;
            reached[i] |= bit;
            stack.push_back((x << 16) | (y << 6) | z);
        };
        for (int y = gy0_; y <= gy1_; ++y) {
            for (int x = gx0_; x <= gx1_; ++x) {
                for (int z = 0; z < 64; ++z) {
                    if (!in_region(x, y) || z == 63) visit(x, y, z);
                }
            }
        }
        while (!stack.empty()) {
            const int v = stack.back();
            stack.pop_back();
            const int x = v >> 16, y = (v >> 6) & 1023, z = v & 63;
            visit(x - 1, y, z);
            visit(x + 1, y, z);
            visit(x, y - 1, z);
            visit(x, y + 1, z);
            visit(x, y, z - 1);
            visit(x, y, z + 1);
        }
        for (int y = y0_; y < y0_ + n_; ++y) {
            for (int x = x0_; x < x0_ + n_; ++x) {
                at(x, y) &= reached[static_cast<size_t>((x - gx0_) + gw * (y - gy0_))];
            }
        }
    }

    // Runs equal the model's, and colours follow the exposure rule in the
    // region, its ring and the columns across the seams.
    void check(const char* when) {
        ASSERT_EQ(stale_top(w_), -1) << when;  // the kept tops followed every removal
        for (int y = gy0_; y <= gy1_; ++y) {
            for (int x = gx0_; x <= gx1_; ++x) {
                ASSERT_EQ(solid_mask(w_, x, y), at(x, y)) << when << ": column " << x << "," << y;
                ASSERT_EQ(colour_mask(w_, x, y), expected_colours(w_, x, y)) << when << ": colours " << x << "," << y;
            }
        }
        for (int i = gx0_; i <= gx1_; ++i) {
            for (int y : {511, 0}) {
                if (gy0_ == 0 || gy1_ == 511) {
                    ASSERT_EQ(colour_mask(w_, i, y), expected_colours(w_, i, y)) << when << ": seam " << i << "," << y;
                }
            }
        }
        for (int i = gy0_; i <= gy1_; ++i) {
            for (int x : {511, 0}) {
                if (gx0_ == 0 || gx1_ == 511) {
                    ASSERT_EQ(colour_mask(w_, x, i), expected_colours(w_, x, i)) << when << ": seam " << x << "," << i;
                }
            }
        }
    }

private:
    const World& w_;
    int x0_, y0_, n_;
    int gx0_, gy0_, gx1_, gy1_;
    std::vector<uint64_t> solid_;
};

int first_solid(uint64_t mask) { return __builtin_ctzll(mask); }

struct RegionCase {
    const char* name;
    int map;  // index into the worlds below
    int x0, y0, n;
    uint32_t seed;
};

// The maps are shared by the cases (their regions lie apart) and made on
// first use, since each case may run in a process of its own.
class FloatingProperty : public testing::TestWithParam<RegionCase> {
protected:
    static World& world(int map) {
        if (worlds_[map] == nullptr) {
            worlds_[map] = (map == 0 ? scene_hills_world() : scene_generated_world(7)).release();
        }
        return *worlds_[map];
    }
    static void TearDownTestSuite() {
        for (World*& w : worlds_) {
            delete w;
            w = nullptr;
        }
    }
    static World* worlds_[2];
};
World* FloatingProperty::worlds_[2] = {};

TEST_P(FloatingProperty, NothingFloatsAndNothingGroundedIsLost) {
    const RegionCase& k = GetParam();
    World& w = world(k.map);
    RegionModel model(w, k.x0, k.y0, k.n);
    std::mt19937 rng(k.seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    // Edits keep two columns away from the ring (a cube reaches one further,
    // its re-encode one more); at the map border they reach the edge.
    const int ex0 = k.x0 == 0 ? 0 : k.x0 + 2;
    const int ey0 = k.y0 == 0 ? 0 : k.y0 + 2;
    const int ex1 = k.x0 + k.n == 512 ? 511 : k.x0 + k.n - 3;
    const int ey1 = k.y0 + k.n == 512 ? 511 : k.y0 + k.n - 3;

    // Random junk above the surface, some of it joined to the ground and some
    // not; the sweep after a load must leave only what is joined.
    for (int y = ey0; y <= ey1; ++y) {
        for (int x = ex0; x <= ex1; ++x) {
            int32_t* runs = edit_column(w, x, y);
            const int top = first_solid(model.solid(x, y));
            for (int z = std::max(top - 10, 0); z < top; ++z) {
                if (pick(0, 99) < 22) runs_add(runs, z, z + 1);
            }
        }
    }
    edit_commit(w);
    model.reload();
    model.settle();
    world_init(w);
    model.check("after world_init");

    auto buildable = [&](int x, int y, int z) {
        return !model.solid(x, y, z) &&
               (model.solid(x - 1, y, z) || model.solid(x + 1, y, z) || model.solid(x, y - 1, z) ||
                model.solid(x, y + 1, z) || model.solid(x, y, z - 1) || model.solid(x, y, z + 1));
    };
    std::string build_log;
    auto build_somewhere = [&] {
        for (int tries = 0; tries < 50; ++tries) {
            const int x = pick(ex0, ex1), y = pick(ey0, ey1);
            const int top = first_solid(model.solid(x, y));
            const int z = pick(std::max(top - 10, 0), std::min(top, 62));
            if (!buildable(x, y, z)) continue;
            build_block(w, x, y, z, static_cast<uint32_t>(pick(0, 0xffffff)));
            build_log += " build " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z);
            model.set_range(x, y, z, z + 1, true);
            return;
        }
    };

    for (int i = 0; i < 250; ++i) {
        build_somewhere();
        world_maintain(w);
    }
    model.check("after building");
    build_log.clear();

    for (int frame = 0; frame < 300; ++frame) {
        std::string log;
        const int ops = pick(1, 3);
        for (int op = 0; op < ops; ++op) {
            const int kind = pick(0, 9);
            const int x = pick(ex0, ex1), y = pick(ey0, ey1);
            const int top = first_solid(model.solid(x, y));
            const int z = pick(std::max(top - 2, 0), std::min(top + 6, 62));
            if (kind < 3) {
                build_somewhere();
            } else if (kind < 6) {
                remove_block(w, x, y, z);
                log += " remove " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z);
                model.set_range(x, y, z, z + 1, false);
            } else if (kind < 8) {
                remove_block_stack(w, x, y, z);
                log += " stack " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z);
                model.set_range(x, y, std::max(z - 1, 0), std::min(z + 2, 62), false);
            } else {
                // At the border the cube may be centred just outside the map.
                const int cx = x == 0 && pick(0, 1) ? -1 : x == 511 && pick(0, 1) ? 512 : x;
                const int cy = y == 0 && pick(0, 1) ? -1 : y == 511 && pick(0, 1) ? 512 : y;
                remove_block_cube(w, cx, cy, z);
                log += " cube " + std::to_string(cx) + "," + std::to_string(cy) + "," + std::to_string(z);
                for (int yy = std::max(cy - 1, 0); yy < std::min(cy + 2, 512); ++yy) {
                    for (int xx = std::max(cx - 1, 0); xx < std::min(cx + 2, 512); ++xx) {
                        model.set_range(xx, yy, std::max(z - 1, 0), std::min(z + 2, 62), false);
                    }
                }
            }
        }
        world_maintain(w);
        model.settle();
        SCOPED_TRACE("frame " + std::to_string(frame) + ":" + log + build_log);
        build_log.clear();
        model.check("after a frame");
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Regions, FloatingProperty,
                         testing::Values(RegionCase{"hills_inland", 0, 200, 150, 20, 11},
                                         RegionCase{"hills_corner", 0, 0, 0, 20, 12},
                                         RegionCase{"generated_inland", 1, 300, 300, 20, 13},
                                         RegionCase{"generated_corner", 1, 492, 492, 20, 14},
                                         RegionCase{"generated_west_edge", 1, 0, 250, 20, 15}),
                         [](const testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

}  // namespace
