#pragma once

// Bound of every wait in tests that talk to a server or a peer, in ms. A
// healthy run ends each wait as soon as the awaited thing happens, far
// sooner; the bound only ends a test that would otherwise hang, and is
// generous because the machine may be busy with other builds and tests.
constexpr int kTestDeadlineMs = 120000;
constexpr double kTestDeadlineSeconds = kTestDeadlineMs / 1000.0;
