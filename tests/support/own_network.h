#pragma once
// A network of the test's own: a child process in a new network namespace
// with only a loopback interface, brought up. A server started there may
// listen on 0.0.0.0 (not a loopback address) and still be reachable by
// nothing but the test itself.

#include <functional>
#include <string>

// Runs `body` in such a child and returns what it returned ("" for
// success, else what failed). `available` is false, and nothing ran, when
// the system gives no namespace (no rights, or a sandbox forbids it).
std::string run_in_own_network(const std::function<std::string()>& body, bool& available);
