#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Checks shared by the status page tests.

// Reads the Prometheus text exposition format strictly enough to catch what
// a scraper would refuse: every sample's metric declared by a TYPE line
// first, well-formed names, labels and values, histogram buckets ascending
// and cumulative with +Inf equal to _count. Returns "" when the text is
// valid, else the first fault with its line number.
std::string prometheus_text_fault(const std::string& text);

// The value of one sample, such as vxg_players{team="0",name="Team 1"};
// false when the text has no such sample.
bool prometheus_value(const std::string& text, const std::string& sample, double& value);

// Decodes a PNG into 8-bit RGB. False when it is no valid PNG.
bool decode_png_rgb(const std::string& bytes, uint32_t& width, uint32_t& height, std::vector<uint8_t>& rgb);

// A raw TCP connection to 127.0.0.1:port; -1 on failure.
int connect_tcp(int port);
// Waits until the peer closes (recv returns 0 or an error) or timeout_ms
// passes. True when it closed; `received` collects what came.
bool wait_closed(int fd, int timeout_ms, std::string& received);

// The resident memory of a process (VmRSS), KiB; -1 when it cannot be read.
long resident_kib(int pid);
// TCP sockets on the local `port` in this state ("0A" listening, "01"
// established), counted in the system's tables; with pid >= 0 only those
// the process holds open.
int tcp_sockets_on_port(int port, const char* state, int pid = -1);
