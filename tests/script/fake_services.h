/*
 * Gives script tests a server made of plain data: a script's calls go through ScriptServices into
 * FakeServices, which answers from its fields and notes the actions as text. ScriptFixture joins
 * that fake to a real ScriptHost and a temporary folder. A test sets up players, writes and loads
 * scripts, triggers them through the host, then looks at the recorded calls and logs. The recorded
 * wording is what tests compare with, so changing a format here changes what they must expect.
 */
#pragma once

// A stand-in for the server behind the scripts: players in slots, a clock
// the test moves, and a record of every call a script made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "script/script_host.h"

namespace scripttest {

struct FakePlayer {
    bool present = false;
    // Raised by each add, so the first player added to a slot has 2. A later player in the same
    // slot can be told from the one who left.
    uint32_t generation = 1;
    std::string name;
    int team = 0;
    int health = 100;
    int kills = 0, deaths = 0;
    float x = 10, y = 20, z = 30;
    bool admin = false;
};

struct FakeServices : ScriptServices {
    std::array<FakePlayer, 32> players{};
    double now = 100.0;
    std::vector<std::string> calls;  // "say hello", "tell 3 hi", ...
    std::vector<std::string> logs;
    std::function<void(std::string_view, std::string&)> on_console;

    // Sets only presence, name and team. Health, score, position and admin stay as the slot's last
    // player left them. The slot isn't checked and must be 0 to 31.
    void add(int slot, const std::string& name, int team = 0) {
        FakePlayer& p = players[static_cast<size_t>(slot)];
        p.present = true;
        ++p.generation;
        p.name = name;
        p.team = team;
    }
    void remove(int slot) { players[static_cast<size_t>(slot)].present = false; }

    void say(std::string_view t) override { calls.push_back("say " + std::string(t)); }
    void team_say(int team, std::string_view t) override {
        calls.push_back("team_say " + std::to_string(team) + " " + std::string(t));
    }
    void tell(int p, std::string_view t) override { calls.push_back("tell " + std::to_string(p) + " " + std::string(t)); }
    void kick(int p, std::string_view r) override { calls.push_back("kick " + std::to_string(p) + " " + std::string(r)); }
    // Also changes the player, so a script that reads the health back sees the new value.
    // Teleport, by contrast, is only recorded and the position stays the same.
    void set_health(int p, int h) override {
        calls.push_back("set_health " + std::to_string(p) + " " + std::to_string(h));
        players[static_cast<size_t>(p)].health = h;
    }
    void teleport(int p, float x, float y, float z) override {
        // Coordinates are cut toward zero for the record: 10.9 is noted as 10.
        calls.push_back("teleport " + std::to_string(p) + " " + std::to_string(static_cast<int>(x)) + " " +
                        std::to_string(static_cast<int>(y)) + " " + std::to_string(static_cast<int>(z)));
    }
    void refill(int p) override { calls.push_back("refill " + std::to_string(p)); }
    // The ground is solid from z = 40 down to 63, all in one colour. Air and places outside the
    // map both give -1. Build and dig don't change this.
    int64_t block(int x, int y, int z) override {
        if (x < 0 || x >= 512 || y < 0 || y >= 512 || z < 0 || z >= 64) return -1;
        return z >= 40 ? 0x336699 : -1;
    }
    bool build(int x, int y, int z, uint32_t c) override {
        // The colour is written in decimal: 0x336699 appears as 3368601.
        calls.push_back("build " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + " " +
                        std::to_string(c));
        return true;
    }
    bool dig(int x, int y, int z) override {
        calls.push_back("dig " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z));
        return true;
    }
    void console(std::string_view line, std::string& out) override {
        calls.push_back("console " + std::string(line));
        if (on_console) on_console(line, out);
        else out = "ran " + std::string(line);
    }
    void log(std::string_view t) override { logs.emplace_back(t); }
    // For an empty or impossible slot v is left untouched. The name points into the fake's own
    // string, so it holds only until that player's name changes.
    bool player(int slot, ScriptPlayerView& v) override {
        if (slot < 0 || slot >= 32 || !players[static_cast<size_t>(slot)].present) return false;
        const FakePlayer& p = players[static_cast<size_t>(slot)];
        v = ScriptPlayerView{};
        v.id = slot;
        v.generation = p.generation;
        v.name = p.name.c_str();
        v.team = p.team;
        v.alive = true;
        v.health = p.health;
        v.kills = p.kills;
        v.deaths = p.deaths;
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
        v.ping = 42;
        v.admin = p.admin;
        v.address = "127.0.0.1";
        return true;
    }
    double time() override { return now; }
    std::string_view map() override { return "vxl/hills.vxl"; }
    std::string_view mode() override { return "ctf"; }
    int team_score(int team) override { return team == 0 ? 2 : 1; }
    bool has_bases = true;
    // The coordinates are filled in even when has_bases is false; only the result tells a script
    // there are none.
    bool base(int team, float& x, float& y, float& z) override {
        x = team == 0 ? 20.5f : 490.5f;
        y = 256.5f;
        z = 50.0f;
        return has_bases;
    }
    // Changes only the number reported to scripts. Player lookups still cover 32 slots.
    int slots = 32;
    int max_players() override { return slots; }
    bool builtin_command(std::string_view n) override {
        return n == "help" || n == "ping" || n == "votekick" || n == "kick" || n == "ban" || n == "admin";
    }

    // Log lines that contain `part`.
    int logged(const std::string& part) const {
        int n = 0;
        // Counts lines, not occurrences: a line containing the text twice adds one.
        for (const std::string& l : logs) n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
};

// A server folder with scripts/ and a config file, and a host on the fake.
struct ScriptFixture {
    std::filesystem::path dir;
    FakeServices fake;
    // Declared after the fake it points to, so it is destroyed first.
    ScriptHost host;

    ScriptFixture() {
        // The process id separates test programs running at once, and the counter separates
        // fixtures within one. Leftovers under the same name are removed before use.
        static int counter = 0;
        dir = std::filesystem::temp_directory_path() /
              ("vxg_script_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "scripts");
        host.services = &fake;
        host.options.folder = dir.string();
        host.options.config_path = (dir / "server_config.ini").string();
        host.options.memory_limit = 2u << 20;  // small: the memory tests fill it quickly
    }
    ~ScriptFixture() {
        // Scripts are unloaded while the fake and the folder still exist, in case unloading uses
        // either.
        script_unload_all(host);
        std::filesystem::remove_all(dir);
    }
    void write(const std::string& name, const std::string& source) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // anything loads it.
        std::ofstream(dir / "scripts" / (name + ".lua")) << source;
    }
    void config(const std::string& text) { std::ofstream(dir / "server_config.ini") << text; }
    // Writes the scripts (name, source) and loads them in that order.
    void load(const std::vector<std::pair<std::string, std::string>>& scripts) {
        host.options.names.clear();
        for (const auto& [name, source] : scripts) {
            write(name, source);
            host.options.names.push_back(name);
        }
        // A failure here ends only this function; the calling test carries on.
        ASSERT_TRUE(script_load_all(host));
    }
    ScriptStatus status(size_t i) const { return script_status(host, i); }
};

}  // namespace scripttest
