/*
 * Checks runs_add and runs_remove on run lists: flat start, end pairs in ascending z, each end
 * exclusive, with z growing downwards and the last run ending at 64. Two tables pin down chosen
 * edits through a shared helper that works on a fresh list. A longer sequence then edits one list
 * in place, so each step starts from the result of the one before.
 */
#include <gtest/gtest.h>

#include <vector>

#include "world/run_list.h"

namespace {

// Returns just the values in use after the edit, cut off by runs_length, so the tables need no
// padding. `runs` must fit in kRunListValues, as the copy has no bounds check.
std::vector<int32_t> apply(std::vector<int32_t> runs, bool add, int z0, int z1) {
    int32_t list[kRunListValues] = {};
    for (size_t i = 0; i < runs.size(); ++i) list[i] = runs[i];
    if (add) {
        runs_add(list, z0, z1);
    } else {
        runs_remove(list, z0, z1);
    }
    return std::vector<int32_t>(list, list + runs_length(list));
}

}  // namespace

TEST(RunList, AddMergesInsertsAndSwallowsRuns) {
    struct Case {
        std::vector<int32_t> before;
        int z0, z1;
        std::vector<int32_t> after;
    };
    const std::vector<Case> cases = {
        {{30, 64}, 10, 11, {10, 11, 30, 64}},                   // new run in the air
        {{30, 64}, 29, 30, {29, 64}},                           // on top of a run
        {{30, 64}, 35, 36, {30, 64}},                           // already solid
        {{10, 20, 30, 64}, 20, 21, {10, 21, 30, 64}},           // below a run's end
        {{10, 20, 21, 64}, 20, 21, {10, 64}},                   // fills a one-voxel gap
        {{5, 8, 10, 12, 14, 16, 30, 64}, 7, 15, {5, 16, 30, 64}},  // swallows runs
        {{5, 8, 10, 12, 30, 64}, 0, 40, {0, 64}},               // reaches the last run
        {{5, 8, 30, 64}, 12, 20, {5, 8, 12, 20, 30, 64}},       // between two runs
        {{63, 64}, 0, 63, {0, 64}},
    };
    for (const Case& c : cases) EXPECT_EQ(apply(c.before, true, c.z0, c.z1), c.after) << c.z0 << ".." << c.z1;
}

TEST(RunList, RemoveSplitsShortensAndDropsRuns) {
    struct Case {
        std::vector<int32_t> before;
        int z0, z1;
        std::vector<int32_t> after;
    };
    // Removing 11..31 in the several-runs case cuts 10..12 to 10..11, drops 14..16 and 18..20, and
    // moves the last run's start from 30 to 31.
    const std::vector<Case> cases = {
        {{30, 64}, 30, 31, {31, 64}},                            // the top voxel
        {{30, 64}, 40, 41, {30, 40, 41, 64}},                    // splits the run
        {{30, 64}, 10, 20, {30, 64}},                            // air already
        {{10, 20, 30, 64}, 19, 20, {10, 19, 30, 64}},            // a run's bottom voxel
        {{10, 20, 30, 64}, 10, 20, {30, 64}},                    // a whole run
        {{10, 12, 14, 16, 18, 20, 30, 64}, 11, 31, {10, 11, 31, 64}},  // several runs
        {{10, 20, 30, 64}, 15, 35, {10, 15, 35, 64}},
        {{0, 64}, 61, 62, {0, 61, 62, 64}},
        {{0, 64}, 0, 63, {63, 64}},                              // the bottom layer stays
    };
    for (const Case& c : cases) EXPECT_EQ(apply(c.before, false, c.z0, c.z1), c.after) << c.z0 << ".." << c.z1;
}

TEST(RunList, AddAndRemoveAgreeWithAVoxelPicture) {
    // Random edits on a 64-voxel column against a plain array of voxels.
    uint32_t seed = 12345;
    // The fixed seed makes each run repeat the same edits, so a reported step number can be
    // reproduced.
    auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
    };
    int32_t list[kRunListValues] = {40, 64};
    bool solid[64] = {};
    for (int z = 40; z < 64; ++z) solid[z] = true;
    for (int step = 0; step < 5000; ++step) {
        const int z0 = next(63);
        // The length is 1 to 4 and z1 stays at most 63: z0 = 62 gives next(1) = 0 and z1 = 63.
        // Voxel 63 is therefore never edited and stays solid.
        const int z1 = z0 + 1 + next(std::min(4, 63 - z0));
        if (next(2) == 0) {
            runs_add(list, z0, z1);
            for (int z = z0; z < z1; ++z) solid[z] = true;
        } else {
            runs_remove(list, z0, z1);
            for (int z = z0; z < z1; ++z) solid[z] = false;
        }
        std::vector<int32_t> expect;
        for (int z = 0; z < 64; ++z) {
            // Both tests can hold for one voxel: a lone solid voxel at 5 yields 5, 6.
            if (solid[z] && (z == 0 || !solid[z - 1])) expect.push_back(z);
            if (solid[z] && (z == 63 || !solid[z + 1])) expect.push_back(z + 1);
        }
        ASSERT_EQ(std::vector<int32_t>(list, list + runs_length(list)), expect) << "step " << step;
    }
}
