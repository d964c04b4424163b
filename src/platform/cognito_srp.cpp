/*
 * Computes the client's side of an SRP sign-in, passing numbers between steps as hex strings and
 * using OpenSSL big numbers only inside a step. The caller draws a private value with newSmallA
 * and gets its public value from largeA; once the server's value and salt are known, u and x feed
 * s, and s with u gives the key for claimSignature. Nothing is kept between calls, so the caller
 * must pass the same private value to largeA and s, and the same u to s and
 * passwordAuthenticationKey.
 */
#include "platform/cognito_srp.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <memory>
#include <stdexcept>

namespace {

// Starts with F, so padHex puts "00" in front of it before k() hashes it.
const char *const kGroupPrime =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AAAC42DAD33170D04507A33A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
    "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864D87602733EC86A64521F2B18177B200C"
    "BBE117577A615D6C770988C0BAD946E208E24FA074E5AB3143DB5BFCE0FD108E4B82D120A93AD2CAFFFFFFFFFFFFFFFF";

struct BnDeleter
{
    // Wipes the number before freeing it, since the private value and password-derived numbers
    // pass through Bn.
    void operator()(BIGNUM *n) const { BN_clear_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

struct CtxDeleter
{
    void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};

Bn fromHex(const QString &hex)
{
    BIGNUM *n = nullptr;
    const QByteArray text = hex.toLatin1();
    // BN_hex2bn returns how many characters it consumed, so "12g4" gives 2 against a size of 4 and
    // is refused instead of being read as 0x12.
    if (text.isEmpty() || BN_hex2bn(&n, text.constData()) != text.size())
        throw std::invalid_argument("not a hex number");
    return Bn(n);
}

Bn newBn()
{
    return Bn(BN_new());
}

QString toHex(const BIGNUM *n)
{
    char *text = BN_bn2hex(n);
    QString hex = QString::fromLatin1(text).toLower();
    // The text comes from OpenSSL's allocator and must go back to it; the QString already holds
    // its own copy.
    OPENSSL_free(text);
    if (hex.isEmpty())
        hex = QStringLiteral("0");
    return hex;
}

std::unique_ptr<BN_CTX, CtxDeleter> newCtx()
{
    return std::unique_ptr<BN_CTX, CtxDeleter>(BN_CTX_new());
}

Bn groupN()
{
    return fromHex(QString::fromLatin1(kGroupPrime));
}

QByteArray hmacSha256(const QByteArray &key, const QByteArray &message)
{
    // Qt takes the message first and the key second, the reverse of this helper's order.
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

} // namespace

QString CognitoSrp::nHex()
{
    return QString::fromLatin1(kGroupPrime).toLower();
}

// At most one of the two prefixes is added: "abc" becomes "0abc", whose first digit is now 0,
// while "9f" is already even and becomes "009f". "2" becomes "02".
QString CognitoSrp::padHex(const QString &hex)
{
    QString out = hex.toLower();
    if (out.size() % 2 != 0)
        out.prepend(QLatin1Char('0'));
    if (!out.isEmpty() && QStringLiteral("89abcdef").contains(out.at(0)))
        out.prepend(QStringLiteral("00"));
    return out;
}

QString CognitoSrp::hexHash(const QString &hex)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromHex(hex.toLatin1()), QCryptographicHash::Sha256).toHex());
}

QString CognitoSrp::newSmallA()
{
    unsigned char bytes[128];
    // Anything but 1 means the buffer was not filled with random bytes, so it must not become a
    // private value.
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("no random bytes available");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex());
}

QString CognitoSrp::largeA(const QString &smallAHex)
{
    auto ctx = newCtx();
    Bn n = groupN(), g = fromHex(gHex()), a = fromHex(smallAHex), result = newBn();
    BN_mod_exp(result.get(), g.get(), a.get(), n.get(), ctx.get());
    return toHex(result.get());
}

QString CognitoSrp::k()
{
    return hexHash(padHex(nHex()) + padHex(gHex()));
}

QString CognitoSrp::u(const QString &largeAHex, const QString &largeBHex)
{
    // Each number is padded before joining, so both start on a byte border; the client's value
    // must come first, or the hash differs from the server's.
    return hexHash(padHex(largeAHex) + padHex(largeBHex));
}

QString CognitoSrp::x(const QString &poolName, const QString &userId, const QString &password,
                      const QString &saltHex)
{
    const QByteArray identity = (poolName + userId + QLatin1Char(':') + password).toUtf8();
    const QString identityHash =
        QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex());
    // The salt goes through the number form first, so leading zeros drop.
    const QString salt = toHex(fromHex(saltHex).get());
    // The identity hash is joined without padHex: it is a fixed 32 bytes, not a number, and an
    // added "00" would change x.
    return hexHash(padHex(salt) + identityHash);
}

// Tests the remainder rather than the value, so N and 2N count as zero just as 0 does.
bool CognitoSrp::isZeroModN(const QString &hex)
{
    auto ctx = newCtx();
    Bn n = groupN(), value = fromHex(hex), rem = newBn();
    BN_mod(rem.get(), value.get(), n.get(), ctx.get());
    return BN_is_zero(rem.get());
}

QString CognitoSrp::s(const QString &largeBHex, const QString &xHex, const QString &smallAHex,
                      const QString &uHex)
{
    auto ctx = newCtx();
    Bn n = groupN(), g = fromHex(gHex()), kk = fromHex(k()), b = fromHex(largeBHex), xx = fromHex(xHex),
       a = fromHex(smallAHex), uu = fromHex(uHex);
    if (isZeroModN(largeBHex))
        throw std::invalid_argument("the server's public value is 0 mod N");
    // With u at 0 the exponent below would shrink to a alone and x would drop out of it.
    if (BN_is_zero(uu.get()))
        throw std::invalid_argument("the scrambling value is 0");
    Bn gx = newBn(), kgx = newBn(), base = newBn(), ux = newBn(), exponent = newBn(), result = newBn();
    BN_mod_exp(gx.get(), g.get(), xx.get(), n.get(), ctx.get());
    BN_mod_mul(kgx.get(), kk.get(), gx.get(), n.get(), ctx.get());
    // The modular subtraction wraps instead of going negative: with N = 23, 3 - 5 gives 21.
    BN_mod_sub(base.get(), b.get(), kgx.get(), n.get(), ctx.get());
    // The exponent is built with plain multiply and add. Reducing it mod N would change the
    // result, because exponents do not repeat with period N.
    BN_mul(ux.get(), uu.get(), xx.get(), ctx.get());
    BN_add(exponent.get(), a.get(), ux.get());
    BN_mod_exp(result.get(), base.get(), exponent.get(), n.get(), ctx.get());
    return toHex(result.get());
}

QByteArray CognitoSrp::passwordAuthenticationKey(const QString &sHex, const QString &uHex)
{
    // Padding decides the bytes that are hashed: a value starting with 8 or higher gains a leading
    // zero byte, and the key matches the server's only if both sides add it.
    const QByteArray ikm = QByteArray::fromHex(padHex(sHex).toLatin1());
    const QByteArray salt = QByteArray::fromHex(padHex(uHex).toLatin1());
    // HKDF's extract step: the salt is the HMAC key and the shared secret is the message.
    const QByteArray prk = hmacSha256(salt, ikm);
    QByteArray info("Caldera Derived Key");
    // The block counter of HKDF's expand step. One 32-byte block covers the 16 bytes needed, so
    // there is no second round.
    info.append(char(1));
    return hmacSha256(prk, info).left(16);
}

QString CognitoSrp::claimSignature(const QByteArray &key, const QString &poolName, const QString &userId,
                                   const QString &secretBlockBase64, const QString &timestamp)
{
    QByteArray message = poolName.toUtf8();
    message += userId.toUtf8();
    // The secret block is signed as decoded bytes, not as its Base64 text. The parts are joined
    // without separators, so their order matters.
    message += QByteArray::fromBase64(secretBlockBase64.toLatin1());
    message += timestamp.toUtf8();
    return QString::fromLatin1(hmacSha256(key, message).toBase64());
}

QString CognitoSrp::timestamp(const QDateTime &utc)
{
    // Fixed tables keep the names English in any locale. Qt counts days from Monday = 1 and months
    // from January = 1, hence the - 1 below; utc must be a valid date for the indexes to hold.
    static const char *const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime t = utc.toUTC();
    const QDate d = t.date();
    const QTime time = t.time();
    return QStringLiteral("%1 %2 %3 %4:%5:%6 UTC %7")
        .arg(QLatin1String(days[d.dayOfWeek() - 1]), QLatin1String(months[d.month() - 1]))
        .arg(d.day())
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'))
        .arg(d.year());
}
