/*
 * Converts between dotted text and a 32-bit address through inet_ntop and inet_pton, keeping
 * network byte order both ways.
 */
#include "platform/ipv4.h"

#include <arpa/inet.h>

#include <cstring>

void ipv4_to_text(uint32_t address, char (&out)[16]) {
    in_addr a;
    a.s_addr = address;
    if (inet_ntop(AF_INET, &a, out, sizeof out) == nullptr) std::strcpy(out, "0.0.0.0");
}

uint32_t ipv4_from_text(const char* text) {
    in_addr a;
    if (text == nullptr || inet_pton(AF_INET, text, &a) != 1) return 0xffffffffu;
    return a.s_addr;
}
