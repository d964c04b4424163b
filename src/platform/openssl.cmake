# The identity client's Secure Remote Password sign-in needs big-number
# arithmetic, SHA-256 and HMAC from OpenSSL (libssl-dev).
find_package(OpenSSL REQUIRED)
target_link_libraries(quorvel_app PUBLIC OpenSSL::Crypto)
