// OpenSSL's providers, loaded once per process before any other use of the
// library by the engine. Loading a provider while another thread fetches an
// algorithm can make that fetch fail, so every OpenSSL user here goes through
// this first.
#pragma once

namespace brimvale {

void ensure_openssl_providers();

}  // namespace brimvale
