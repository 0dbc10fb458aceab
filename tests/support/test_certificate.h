#pragma once
// A throw-away TLS certificate for tests, made with GnuTLS in memory, so no
// external tool is needed when the tests run.

#include <string>

struct TestCertificate {
    std::string cert_pem;  // self-signed, for "localhost" and 127.0.0.1, valid for a day
    std::string key_pem;
};

// False with the reason in `error` when GnuTLS could not make it.
bool make_test_certificate(TestCertificate& out, std::string& error);
