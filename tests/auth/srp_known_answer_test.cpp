#include "platform/cognito_srp.h"

#include <QMap>

#include <gtest/gtest.h>

// Known answers computed once during development by an independent Python 3
// implementation written from the protocol description (hashlib, hmac,
// base64 and built-in integers only; no library of the provider):
//   pad(n): hex of n, a "0" in front for odd length, "00" in front when the
//           first digit is 8..f;  H(hex) = sha256(bytes.fromhex(hex))
//   k = H(pad(N) + pad(2)); A = pow(2, a, N)
//   x = H(pad(salt) + sha256(poolName + userId + ":" + password).hexdigest())
//   v = pow(2, x, N); B = (k*v + pow(2, b, N)) % N; u = H(pad(A) + pad(B))
//   S = pow((B - k*pow(2, x, N)) % N, a + u*x, N), asserted equal to the
//       server's pow(A * pow(v, u, N) % N, b, N)
//   prk = HMAC(pad(u) bytes, pad(S) bytes); key = HMAC(prk, b"Caldera Derived Key\x01")[:16]
//   signature = b64(HMAC(key, poolName + userId + b64decode(secret) + timestamp))
// with the inputs below (N is the 3072-bit group of RFC 3526).

namespace {

const QString kSmallA = QStringLiteral(
    "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20212223242526272829");
const QString kPoolName = QStringLiteral("AbCdEfGhI"); // of the pool "us-east-1_AbCdEfGhI"
const QString kUserId = QStringLiteral("6f2a1c9e-1111-2222-3333-444455556666");
const QString kPassword = QStringLiteral("correct horse 8");
const QString kSalt = QStringLiteral("0a1b2c3d4e5f60718293a4b5c6d7e8f9");
const QString kSecretBlock = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJw==");
const QString kTimestamp = QStringLiteral("Sun Dec 13 9:05:07 UTC 2026");

QString expected(const char *name)
{
    static const QMap<QString, QString> values{
    {"k", QStringLiteral(
        "538282c4354742d7cbbde2359fcf67f9f5b3a6b08791e5011b43b8a5b66d9ee6")},
    {"A", QStringLiteral(
        "17fa19a12d88ca0a67c720368be5458a6f679e32b0b8321f31b5b9348f4b185b06491f4ba0cd9a4a0bc68c97ea41bcdc"
        "d221aa7d6d84918e060966fed9f07a3fdf09591c93a203ea98347c32410bdc60b6efd39df31465d2cd328e12b81dd41d"
        "b1aec36f4c49ccbcf742619e81d834f8bca68fdf8e3ba559ce5bc5a2fb2247247a3ebbda20e15d558566a797a09b6482"
        "608b2d2728b9c8fb4c8e5ad8ef0a5babcd69a19b0968d1dc05e9f2a63f5199cda2b3a63095f205e4b61cf1603e91de5a"
        "20ac6777ff2874b95a93b3f8e25adf1ec2f45d9a20a38828716c9be350e49c8a2a86e150511a3e28e355a3592562bc6c"
        "71858b7798d91ed8a02123e03dad731ac1becab24b9796ba7b0be172d817bf396b31d484686dc93bffa63e00f90b6b76"
        "2fdb2a7d111da0129f7f88c146c257fde97fe2f983a32695622807f9a215ae33f1f3789ac80a0273029f03819b79284a"
        "a0a1375a9406105151f580a685dec7aa515fccb159530c3ef4c19bb14d210579bdf1f009b22908f352b735e5df60b2f2")},
    {"B", QStringLiteral(
        "88809d8314b4a90d4a3a513f1845b0868b8ea791b0509cec99be567277c127fc925db28f4e6185f8caad24cb8bd1dc1f"
        "8227d43b55325bde16e109f2111cc3b4df90e2631c5a70083a0e7efb2587b7161c6328df3510b68995899aa5e8f316fa"
        "d1b2e833398b7475c29436a8a153b70fa47e4a274e9871d8563bd805f4c2ad751af86bb2bfdf937ab8d3eaff520be0f9"
        "339c814ca171fc4884aa864126d6c12ee10c5d859670a9803dfe73eca9c688cca6d414f6425ee0a7fd6f9905d6b1dac9"
        "fc1157b8e14d0ffe6c3e563630a07bdc7bd3d0a6a5ee8707172a38c6942d3b1bea95e9d01879962d0f0548bf51067b96"
        "65240a1355740651af9702472aa677c396a19766144c01da6b665028fbf3106fcd47382f74be27ebd93ad418ae05a75b"
        "4e8f27bd0108f315f2d53be3a0a71d92cb0b5d23f7e3e28bd5199c6bfbe4cab2d7be5536733f9eaaae216664c159124c"
        "7d540b5f1f29329e6ed180aef154e1b5a5184c87a3d8a7a2828d5504f0a66d2a373770c21a3c43bc2a33ea0553c23e06")},
    {"x", QStringLiteral(
        "5725496874c74eaae03d69f5c783fe314d037ba358434f3626d34eef8e4d71ba")},
    {"u", QStringLiteral(
        "96679f2e78aa2d7d9191d438820a0facb1ec24407cff5dc2563a48a26e95ffb1")},
    {"S", QStringLiteral(
        "dbeb5a4683856ef72f4d90d7cc7276886591dbfebe54487c41ee03e77b7557a5693c972e0759d3d771d32da2f8955785"
        "324a889faa9a8339c5c6db708a3ade59bef9939abef51cf9b8a2c1389714678e6c5ae34c22fd8754d716a86c456de434"
        "f5504e1c40311fa0e004729b394394b7027acc29704478555c3208f1506c39817aea978b7b8d2eddbc667af84f087a1d"
        "0a66d26bb4562149a915caa87d6af65b65de9c1d54a33b113babb418d5f6e18ea85ca65385441957e176e8d99cd59d69"
        "cbaf59820ebee220def590a9100286ad93149970860f1783b4df5b5db9f4e62b822a75bb4f127be60c1474d507dbac65"
        "a707cbc0d122a082b4e2c0fafccb20095bbf4de80609bea374fd922af3c79c07f50ab5e2842eb32ec8571928bfac4ac7"
        "083d11709bcebc1f0c2b011fd72ab4420a211ddb417ef72ae8d7fdd93d4c31a23750b125d1df65719ae5d61ca4e64a92"
        "9fd865e1ea74d88cee72ad42e86da8bcb153b68f45ea1a4349080f1364ab478b8aab72e12fc150db11254d0f33b51bb3")},
    {"key", QStringLiteral(
        "0b5b321e0a23ef1fdd0cbcce41c4da7c")},
    {"secret", QStringLiteral(
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJw==")},
    {"sig", QStringLiteral(
        "Q5RgKH2gudpIQcYs9oHv3xu3DkyIdDmhrEGwrz7+QqU=")},
    };
    return values.value(QString::fromLatin1(name));
}

} // namespace

TEST(SrpKnownAnswers, EveryStepMatchesTheIndependentImplementation)
{
    EXPECT_EQ(CognitoSrp::k(), expected("k"));
    const QString largeA = CognitoSrp::largeA(kSmallA);
    EXPECT_EQ(largeA, expected("A"));
    const QString x = CognitoSrp::x(kPoolName, kUserId, kPassword, kSalt);
    EXPECT_EQ(x, expected("x"));
    const QString u = CognitoSrp::u(largeA, expected("B"));
    EXPECT_EQ(u, expected("u"));
    const QString s = CognitoSrp::s(expected("B"), x, kSmallA, u);
    EXPECT_EQ(s, expected("S"));
    const QByteArray key = CognitoSrp::passwordAuthenticationKey(s, u);
    EXPECT_EQ(QString::fromLatin1(key.toHex()), expected("key"));
    EXPECT_EQ(CognitoSrp::claimSignature(key, kPoolName, kUserId, kSecretBlock, kTimestamp), expected("sig"));
}

TEST(SrpKnownAnswers, PaddingAndTimestampForms)
{
    struct Case { const char *in; const char *out; };
    for (const Case &c : {Case{"1", "01"}, Case{"7f", "7f"}, Case{"80", "0080"}, Case{"abc", "0abc"},
                          Case{"FF", "00ff"}})
        EXPECT_EQ(CognitoSrp::padHex(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
    EXPECT_EQ(CognitoSrp::timestamp(QDateTime(QDate(2026, 12, 3), QTime(9, 5, 7), Qt::UTC)),
              QStringLiteral("Thu Dec 3 09:05:07 UTC 2026"));
}

TEST(SrpKnownAnswers, RefusesServerValuesThatWouldFixTheKey)
{
    const QString x = CognitoSrp::x(kPoolName, kUserId, kPassword, kSalt);
    EXPECT_THROW(CognitoSrp::s(CognitoSrp::nHex(), x, kSmallA, QStringLiteral("5")), std::invalid_argument);
    EXPECT_THROW(CognitoSrp::s(QStringLiteral("5"), x, kSmallA, QStringLiteral("0")), std::invalid_argument);
    EXPECT_THROW(CognitoSrp::s(QStringLiteral("zz"), x, kSmallA, QStringLiteral("5")), std::invalid_argument);
}
