/*
 * Keeps named credentials in a fixed array and moves them between memory and a text file, holding
 * a SHA-256 of each secret in place of the secret. Loading and adding both check a name's form and
 * refuse one already present, so names stay unique in the store. Adding and removing change memory
 * alone; the file follows when credentials_save is called. Matching hashes the presented text with
 * the same hash_secret that adding used, so the two must go on hashing the same form of the
 * secret.
 */
#include "admin/credentials.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace {

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// sodium_init returns 1 when the library is already set up, so calling this before every use is
// fine; only -1 counts as failure.
bool ready() { return sodium_init() >= 0; }

void hash_secret(std::string_view secret, uint8_t (&out)[32]) {
    crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
}

int find(const CredentialStore& store, std::string_view name) {
    for (int i = 0; i < store.count; ++i)
        if (name == store.entries[i].name) return i;
    return -1;
}

// One line "<name> <hash>"; false for anything else.
bool parse_line(const char* line, Credential& out) {
    const char* p = line;
    while (blank(*p)) ++p;
    const char* name = p;
    while (*p != '\0' && !blank(*p)) ++p;
    const std::string_view name_view(name, static_cast<size_t>(p - name));
    if (!credential_name_valid(name_view)) return false;
    while (blank(*p)) ++p;
    // A short line ends the loop without reading past its end: hex_value of the terminator is -1,
    // and the second digit is read only after the first was good. "af" gives 10 * 16 + 15 = 175.
    for (int i = 0; i < 32; ++i) {
        const int hi = hex_value(p[2 * i]);
        const int lo = hi < 0 ? -1 : hex_value(p[2 * i + 1]);
        if (lo < 0) return false;
        out.hash[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    p += 64;
    while (blank(*p)) ++p;
    // A 65th digit is still waiting here and fails the line, so the hash has exactly 64.
    if (*p != '\0') return false;
    // The name is copied last, but out.hash may have changed even for a refused line; use out only
    // after true.
    std::memcpy(out.name, name_view.data(), name_view.size());
    out.name[name_view.size()] = '\0';
    return true;
}

}  // namespace

bool credential_name_valid(std::string_view name) {
    if (name.empty() || name.size() >= kCredentialNameSize) return false;
    for (char c : name)
        if (!name_char(c)) return false;
    return true;
}

int credentials_load(CredentialStore& store, const char* path, int* skipped) {
    store.count = 0;
    if (skipped != nullptr) *skipped = 0;
    std::FILE* f = std::fopen(path, "r");
    // The store was emptied above, so a file that cannot be opened leaves no old entries behind.
    if (f == nullptr) return platform_file_missing(path) ? 0 : -1;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        const size_t length = std::strlen(line);
        if (length + 1 == sizeof line && line[length - 1] != '\n') {
            // Longer than any valid line: skip the rest of it.
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
            if (skipped != nullptr) ++*skipped;
            continue;
        }
        const char* p = line;
        while (blank(*p)) ++p;
        if (*p == '\0' || *p == '#') continue;
        Credential c{};
        // The order matters: parse_line fills c before find looks for its name. The first of two
        // lines with one name wins, and lines beyond a full store count as skipped.
        if (store.count < kMaxCredentials && parse_line(line, c) && find(store, c.name) < 0) {
            store.entries[store.count++] = c;
        } else if (skipped != nullptr) {
            ++*skipped;
        }
    }
    // The error flag must be read before fclose ends the stream. On -1 the store keeps what was
    // read up to then.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return failed ? -1 : 0;
}

int credentials_save(const CredentialStore& store, const char* path) {
    // 64 credentials of at most 31 + 1 + 64 + 1 characters, and a header.
    char text[kMaxCredentials * 100 + 128];
    // snprintf returns the length it wanted, so summing into used is right only while everything
    // fits: an entry takes at most 97 of its 100 bytes.
    size_t used = static_cast<size_t>(
        std::snprintf(text, sizeof text, "# Operators' credentials: name and SHA-256 of the secret.\n"));
    for (int i = 0; i < store.count; ++i) {
        const Credential& c = store.entries[i];
        used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, "%s ", c.name));
        for (uint8_t b : c.hash) used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, "%02x", b));
        // Overwrites the terminator of the last snprintf; the text is written by length and needs
        // none.
        text[used++] = '\n';
    }
    return platform_write_file_atomic(path, text, used, 0600);
}

CredentialResult credential_add(CredentialStore& store, std::string_view name, char (&secret)[kSecretTextSize]) {
    // All refusals come before the first change, so any result but Ok leaves both the store and
    // secret untouched.
    if (!credential_name_valid(name)) return CredentialResult::BadName;
    if (find(store, name) >= 0) return CredentialResult::Exists;
    if (store.count >= kMaxCredentials) return CredentialResult::Full;
    if (!ready()) return CredentialResult::NoRandom;
    unsigned char bytes[kSecretBytes];
    randombytes_buf(bytes, sizeof bytes);
    // 24 bytes become 24 / 3 * 4 = 32 characters, which with the terminator fill the 33 of secret.
    sodium_bin2base64(secret, sizeof secret, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(bytes, sizeof bytes);
    Credential& c = store.entries[store.count++];
    std::memcpy(c.name, name.data(), name.size());
    c.name[name.size()] = '\0';
    // The text is hashed up to its terminator, not the raw bytes, because the text is what an
    // operator types back.
    hash_secret(secret, c.hash);
    return CredentialResult::Ok;
}

CredentialResult credential_remove(CredentialStore& store, std::string_view name) {
    const int i = find(store, name);
    if (i < 0) return CredentialResult::NotFound;
    // Closing the gap keeps the order of the entries, but a pointer from credential_match may then
    // point at a different one.
    for (int j = i + 1; j < store.count; ++j) store.entries[j - 1] = store.entries[j];
    --store.count;
    return CredentialResult::Ok;
}

const Credential* credential_match(const CredentialStore& store, std::string_view secret) {
    if (!ready() || secret.empty()) return nullptr;
    uint8_t presented[32];
    hash_secret(secret, presented);
    const Credential* found = nullptr;
    for (int i = 0; i < store.count; ++i) {
        // No early exit: every entry costs the same.
        const bool same = sodium_memcmp(presented, store.entries[i].hash, sizeof presented) == 0;
        if (same && found == nullptr) found = &store.entries[i];
    }
    sodium_memzero(presented, sizeof presented);
    return found;
}
