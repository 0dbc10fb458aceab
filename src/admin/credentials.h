#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Operators' credentials: a name and the SHA-256 of a random secret, one per
// line of admins.txt ("<name> <64 hex digits>"). The secret itself is shown
// once when it is made and never stored.

constexpr int kMaxCredentials = 64;
constexpr size_t kCredentialNameSize = 32;  // up to 31 characters
constexpr size_t kSecretBytes = 24;         // 192 random bits
constexpr size_t kSecretTextSize = 33;      // 32 base64url characters and the 0

struct Credential {
    char name[kCredentialNameSize];
    uint8_t hash[32];
};

struct CredentialStore {
    Credential entries[kMaxCredentials];
    int count = 0;
};

enum class CredentialResult { Ok, BadName, Exists, Full, NotFound, NoRandom };

// Letters, digits, '_', '-' and '.'; 1 to 31 characters.
bool credential_name_valid(std::string_view name);

// Reads the file into the store. A missing file gives an empty store (0).
// Lines that are neither "<name> <hash>", a comment (#) nor blank are skipped
// and counted in *skipped. -1 when the file exists but cannot be read.
int credentials_load(CredentialStore& store, const char* path, int* skipped);

// Writes the store to the file as a whole: a new file beside it, readable by
// its owner only, then renamed over the old one. 0 or -1.
int credentials_save(const CredentialStore& store, const char* path);

// Makes a random secret for a new name, stores its hash and writes the
// secret's text (base64url, no padding) into secret.
CredentialResult credential_add(CredentialStore& store, std::string_view name, char (&secret)[kSecretTextSize]);
CredentialResult credential_remove(CredentialStore& store, std::string_view name);

// The entry whose secret this is, or nullptr. Every entry is compared in
// constant time, so the answer's timing tells nothing of near misses.
const Credential* credential_match(const CredentialStore& store, std::string_view secret);
