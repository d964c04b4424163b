#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The Secure Remote Password arithmetic of the user pool's USER_SRP_AUTH flow
// (SRP-6a over the 3072-bit group of RFC 3526 with g = 2 and SHA-256).
//
// Numbers travel as lower-case hex without sign. "Padded hex" is the pool's
// own way of hashing a number: an even number of digits, with "00" in front
// when the first digit is 8 or higher, so the bytes read as a positive value.
// Every function is pure; the random private value is made by the caller
// (newSmallA) so that known-answer tests can pass their own.
class CognitoSrp
{
public:
    static QString nHex();
    static QString gHex() { return QStringLiteral("2"); }

    static QString padHex(const QString &hex);
    // SHA-256 of the bytes the hex stands for, as 64 hex digits.
    static QString hexHash(const QString &hex);

    // 128 random bytes as hex (the client's private value a).
    static QString newSmallA();
    // A = g^a mod N.
    static QString largeA(const QString &smallAHex);
    // k = H(pad(N) | pad(g)).
    static QString k();
    // u = H(pad(A) | pad(B)).
    static QString u(const QString &largeAHex, const QString &largeBHex);
    // x = H(pad(salt) | H(poolName | userId | ":" | password)).
    static QString x(const QString &poolName, const QString &userId, const QString &password,
                     const QString &saltHex);
    // S = (B - k * g^x) ^ (a + u * x) mod N. Raises std::invalid_argument
    // for a B that is 0 mod N or a u of 0 (a server that could force the key).
    static QString s(const QString &largeBHex, const QString &xHex, const QString &smallAHex,
                     const QString &uHex);
    // HKDF-SHA-256 with salt pad(u), key material pad(S) and the pool's info
    // text; 16 bytes.
    static QByteArray passwordAuthenticationKey(const QString &sHex, const QString &uHex);
    // The claim signature: Base64 of HMAC-SHA-256(key, poolName | userId |
    // secret block bytes | timestamp).
    static QString claimSignature(const QByteArray &key, const QString &poolName, const QString &userId,
                                  const QString &secretBlockBase64, const QString &timestamp);
    // "Sun Dec 3 09:05:07 UTC 2026": English names, day not padded.
    static QString timestamp(const QDateTime &utc);
    // True when the hex value is 0 mod N.
    static bool isZeroModN(const QString &hex);
};
