#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

struct Server;

// The HTTP API's hand-over to the game thread: the HTTP thread queues a
// call and waits for it; the game thread runs it between frames, with the
// console's output going to the call's reply. Fixed memory, a few calls.

constexpr int kApiCalls = 4;
constexpr size_t kApiLineSize = 256;
constexpr size_t kApiOutputSize = 16384;

enum class ApiKind { Console, Players };
enum class ApiState { Free, Queued, Done };

struct ApiCall {
    ApiState state = ApiState::Free;
    ApiKind kind = ApiKind::Console;
    char line[kApiLineSize] = {};
    char credential[32] = {};
    char address[48] = {};
    char output[kApiOutputSize] = {};
    size_t output_length = 0;
};

struct ApiQueue {
    std::mutex mutex;
    std::condition_variable done;
    ApiCall calls[kApiCalls];
    // Game thread: the last call's run time, for the operator's figures.
    double last_run_ms = 0.0;
    double max_run_ms = 0.0;
    uint64_t runs = 0;
};

// Game thread, once per frame: runs every queued call and wakes its waiter.
// Never waits for the HTTP thread beyond taking the lock.
void api_drain(Server& s, ApiQueue& q);
// What one call does on the game thread: the console line with its output
// captured (or the players as JSON), and the credential's use on the console
// and in the log.
void api_run(Server& s, ApiCall& call);
// The players with their addresses, as JSON, into out (cut when too long).
size_t api_players_json(Server& s, char* out, size_t capacity);
