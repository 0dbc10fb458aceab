/*
 * Generates a P-256 key and a certificate signed with that same key, then hands both back as PEM
 * text. ok() turns a GnuTLS return code into a bool and an error message, which lets the whole
 * sequence run as one && chain that stops at the first failure. take() moves exported PEM into a
 * string, and the handles are released on success and failure alike.
 */
#include "support/test_certificate.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cstdint>
#include <ctime>

namespace {

bool ok(int rc, const char* what, std::string& error) {
    if (rc >= 0) return true;
    error = std::string(what) + ": " + gnutls_strerror(rc);
    return false;
}

// Copies d.size bytes, then frees the buffer, which the export functions allocate and leave to the
// caller. Clearing the pointer leaves the datum ready for the key export.
std::string take(gnutls_datum_t& d) {
    std::string s(reinterpret_cast<const char*>(d.data), d.size);
    gnutls_free(d.data);
    d.data = nullptr;
    return s;
}

}  // namespace

bool make_test_certificate(TestCertificate& out, std::string& error) {
    gnutls_x509_privkey_t key = nullptr;
    gnutls_x509_crt_t crt = nullptr;
    bool done = false;
    const time_t now = std::time(nullptr);
    const uint8_t serial[8] = {1, 2, 3, 4, 5, 6, 7, static_cast<uint8_t>(now)};
    const uint8_t loopback[4] = {127, 0, 0, 1};
    gnutls_datum_t pem{};
    // Signing comes after the fields are set, since the signature covers them. Passing crt as both
    // subject and issuer makes it self-signed. FSAN_SET starts the list of alternative names and
    // FSAN_APPEND adds the address to it; a second SET would drop the DNS name.
    if (ok(gnutls_x509_privkey_init(&key), "key", error) &&
        ok(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
           "key generation", error) &&
        ok(gnutls_x509_crt_init(&crt), "certificate", error) && ok(gnutls_x509_crt_set_version(crt, 3), "version", error) &&
        ok(gnutls_x509_crt_set_serial(crt, serial, sizeof serial), "serial", error) &&
        ok(gnutls_x509_crt_set_activation_time(crt, now - 3600), "activation", error) &&
        ok(gnutls_x509_crt_set_expiration_time(crt, now + 86400), "expiration", error) &&
        ok(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, "localhost", 9), "name", error) &&
        ok(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, "localhost", 9, GNUTLS_FSAN_SET), "dns name",
           error) &&
        ok(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, loopback, sizeof loopback, GNUTLS_FSAN_APPEND),
           "address", error) &&
        ok(gnutls_x509_crt_set_basic_constraints(crt, 0, -1), "constraints", error) &&
        ok(gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE), "usage", error) &&
        ok(gnutls_x509_crt_set_key_purpose_oid(crt, GNUTLS_KP_TLS_WWW_SERVER, 0), "purpose", error) &&
        ok(gnutls_x509_crt_set_key(crt, key), "public key", error) &&
        ok(gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0), "signature", error) &&
        ok(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &pem), "certificate export", error)) {
        out.cert_pem = take(pem);
        if (ok(gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &pem), "key export", error)) {
            out.key_pem = take(pem);
            done = true;
        }
    }
    if (crt != nullptr) gnutls_x509_crt_deinit(crt);
    if (key != nullptr) gnutls_x509_privkey_deinit(key);
    return done;
}
