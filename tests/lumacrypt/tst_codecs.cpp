// The library's small codecs: base64, random bytes, timestamps, PEM extraction and UTF-8 checks.
#include "TestSupport.h"

#include <QDateTime>

#include <algorithm>
#include <limits>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace lumacrypt;
using namespace lumatest;
using Kind = CryptoError::Kind;

namespace {
std::string b64(const std::string &text) {
    return base64Encode(bytesOf(text));
}

const std::string kKey = "47gHRKR/5ybd2v9R61/seUs25wx3OFWbRzuNF2Rx3kk=";
const std::string kBegin = "-----BEGIN PUBLIC KEY-----";
const std::string kEnd = "-----END PUBLIC KEY-----";
} // namespace

class LumacryptCodecs : public QObject {
    Q_OBJECT

private slots:
    void base64Encoding() {
        // RFC 4648 section 10.
        const std::pair<const char *, const char *> cases[] = {{"", ""},
                                                               {"f", "Zg=="},
                                                               {"fo", "Zm8="},
                                                               {"foo", "Zm9v"},
                                                               {"foob", "Zm9vYg=="},
                                                               {"fooba", "Zm9vYmE="},
                                                               {"foobar", "Zm9vYmFy"}};
        for (const auto &[plain, encoded] : cases) {
            QCOMPARE(b64(plain), std::string(encoded));
            QCOMPARE(base64Decode(encoded), std::optional<Bytes>(bytesOf(plain)));
        }
        QCOMPARE(base64Encode(Bytes{0xfb, 0xff}), std::string("+/8="));
        // Every byte value round-trips.
        Bytes all(256);
        for (int i = 0; i < 256; ++i) {
            all[std::size_t(i)] = std::uint8_t(i);
        }
        QCOMPARE(base64Decode(base64Encode(all)), std::optional<Bytes>(all));
        QCOMPARE(QByteArray::fromStdString(base64Encode(all)),
                 QByteArray(reinterpret_cast<const char *>(all.data()), 256).toBase64());
    }

    void base64DecodingIsStrict() {
        const char *bad[] = {"Zg",    "Zg=",   "Zm9v\n", " Zm9v",        "Zm 9v",
                             "Zm9v=", "Zg===", "=Zm9",   "Zm=v",         "Zm9v\r\n",
                             "Zm9-",  "Zm9_",  "Z===",   "Zm9vYg==Zm9v", "\xc3\xa9\xc3\xa9"};
        for (const char *text : bad) {
            QVERIFY2(!base64Decode(text).has_value(), text);
        }
        QCOMPARE(base64Decode(""), std::optional<Bytes>(Bytes{}));
    }

    void base64RefusesSetBitsBelowTheLastByte() {
        // "Zg==" is "f"; "Zh==" to "Zv==" differ only in bits that hold no data.
        QCOMPARE(base64Decode("Zg=="), std::optional<Bytes>(bytesOf("f")));
        QCOMPARE(base64Decode("Zm8="), std::optional<Bytes>(bytesOf("fo")));
        for (const char *text : {"Zh==", "Zv==", "Zm9=", "Zm/=", "Zm9vZh==", "Zm9vZm9="}) {
            QVERIFY2(!base64Decode(text).has_value(), text);
        }
        // The same at the end of a text long enough for the vector path.
        Bytes data(301, 0x5a);
        std::string text = base64Encode(data);
        QVERIFY(text.ends_with("=="));
        QVERIFY(base64Decode(text).has_value());
        text[text.size() - 3] = 'b'; // "Wg==" -> "Wb==": low bits set
        QVERIFY(!base64Decode(text).has_value());
    }

    void base64AgreesWithQtAtEveryLength() {
        // Lengths around the encoder's six-byte steps and the decoder's 16-group blocks,
        // against Qt's codec as the reference, through both the returning and the in-place
        // forms.
        Bytes data(300);
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = std::uint8_t((i * 167 + 13) ^ (i >> 3));
        }
        for (std::size_t n = 0; n <= data.size(); ++n) {
            const Bytes part(data.begin(), data.begin() + std::ptrdiff_t(n));
            const QByteArray reference =
                QByteArray(reinterpret_cast<const char *>(part.data()), qsizetype(n)).toBase64();
            const std::string encoded = base64Encode(part);
            QCOMPARE(QByteArray::fromStdString(encoded), reference);
            QCOMPARE(base64EncodedSize(n), encoded.size());
            std::string inPlace(encoded.size(), '\0');
            base64EncodeInto(part, inPlace.data());
            QCOMPARE(inPlace, encoded);
            QCOMPARE(base64DecodedSize(encoded), std::optional<std::size_t>(n));
            QCOMPARE(base64Decode(encoded), std::optional<Bytes>(part));
        }
    }

    void base64RefusesABadCharacterAnywhere() {
        // 400 characters (100 groups): one character outside the alphabet, or a padding
        // character, at any position but the padding's own is refused.
        Bytes data(299);
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = std::uint8_t(i * 31 + 7);
        }
        const std::string good = base64Encode(data);
        QCOMPARE(good.size(), std::size_t{400});
        QVERIFY(good.ends_with("=") && !good.ends_with("=="));
        for (const char bad : {'=', '-', '_', ' ', '\n', '\0', '\x80', '\xff'}) {
            for (std::size_t at = 0; at + 1 < good.size(); ++at) {
                if (bad == '=' && at + 2 == good.size()) {
                    continue; // "xx==" is a complete last group
                }
                std::string text = good;
                text[at] = bad;
                QVERIFY2(!base64Decode(text).has_value(), std::to_string(at).c_str());
                Bytes out(*base64DecodedSize(good));
                QVERIFY(!base64DecodeInto(text, out.data()));
            }
        }
    }

    void randomBytes() {
        QCOMPARE(KeyExchangeRandomBytes(0).size(), std::size_t{0});
        QCOMPARE(KeyExchangeRandomBytes(32).size(), std::size_t{32});
        QVERIFY(KeyExchangeRandomBytes(32) != KeyExchangeRandomBytes(32));
        QCOMPARE(KeyExchangeRandomBits(256).size(), std::size_t{32});
        QCOMPARE(KeyExchangeRandomBits(96).size(), std::size_t{12});
        QVERIFY(throwsCrypto([] { KeyExchangeRandomBits(7); }, Kind::incorrectParameterSize));
        QVERIFY(
            throwsCrypto([] { KeyExchangeRandomBytes(std::numeric_limits<std::size_t>::max()); },
                         Kind::incorrectParameterSize));
        QVERIFY(throwsCrypto(
            [] { KeyExchangeRandomBytes(std::numeric_limits<std::size_t>::max() / 8 + 1); },
            Kind::incorrectParameterSize));
        QCOMPARE(AEADRandomNonce(KeyExchangeAEAD::aesgcm).size(), std::size_t{12});
        QCOMPARE(AEADRandomNonce(KeyExchangeAEAD::chachapoly).size(), std::size_t{12});
        QCOMPARE(AEADRandomKey(KeyExchangeAEAD::aesgcm).size(), std::size_t{32});
        QCOMPARE(AEADRandomKey(KeyExchangeAEAD::chachapoly).size(), std::size_t{32});
    }

    void pooledRandomBytesAreNeverHandedOutTwice() {
        // Draws of a message's salt and nonce, across several refills of the pool: no two alike.
        std::set<Bytes> seen;
        for (int i = 0; i < 1000; ++i) {
            Bytes salt(32), nonce(12);
            PublicRandomBytes(salt);
            PublicRandomBytes(nonce);
            QVERIFY(seen.insert(salt).second);
            QVERIFY(seen.insert(nonce).second);
        }
        // One draw larger than the pool, and an empty one.
        Bytes large(10000);
        PublicRandomBytes(large);
        QVERIFY(std::count(large.begin(), large.end(), std::uint8_t{0}) < 200);
        QVERIFY(!std::equal(large.begin(), large.begin() + 4096, large.begin() + 4096));
        PublicRandomBytes(std::span<std::uint8_t>());
    }

    void pooledRandomBytesDifferAfterFork() {
        // The pool is filled before the fork; without a refill in the child, parent and child
        // would hand out the same next bytes.
        Bytes first(12);
        PublicRandomBytes(first);
        int pipeEnds[2];
        QCOMPARE(::pipe(pipeEnds), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            Bytes mine(32);
            PublicRandomBytes(mine);
            const bool written =
                ::write(pipeEnds[1], mine.data(), mine.size()) == static_cast<ssize_t>(mine.size());
            ::_exit(written ? 0 : 1);
        }
        ::close(pipeEnds[1]);
        Bytes parents(32);
        PublicRandomBytes(parents);
        Bytes childs(32);
        std::size_t got = 0;
        while (got < childs.size()) {
            const ssize_t n = ::read(pipeEnds[0], childs.data() + got, childs.size() - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        ::close(pipeEnds[0]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QCOMPARE(got, childs.size());
        QVERIFY(parents != childs);
    }

    void currentTimestamp() {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const std::int64_t now = KeyExchangeCurrentTimestamp();
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        // Rounded to the nearest millisecond, so it may be one above the truncated clock.
        QVERIFY(now >= before && now <= after + 1);
        const std::string text = KeyExchangeCurrentTimestampString();
        QVERIFY(!text.empty());
        QVERIFY(text.find_first_not_of("0123456789") == std::string::npos);
        QCOMPARE(text.size(), std::size_t{13});
        const Bytes data = KeyExchangeCurrentTimestampData();
        QCOMPARE(data.size(), std::size_t{13});
        // 13 digits travel as 20 base64 characters ending in two padding characters.
        const std::string field = base64Encode(data);
        QCOMPARE(field.size(), std::size_t{20});
        QCOMPARE(field.substr(18), std::string("=="));
        const std::optional<std::int64_t> parsed = KeyExchangeTimestamp(field);
        QVERIFY(parsed.has_value());
        QCOMPARE(*parsed, std::stoll(textOf(data)));
    }

    void timestampParsing() {
        QCOMPARE(KeyExchangeTimestamp(b64("1732176000123")),
                 std::optional<std::int64_t>(1732176000123));
        QCOMPARE(KeyExchangeTimestamp(b64("-42")), std::optional<std::int64_t>(-42));
        QCOMPARE(KeyExchangeTimestamp(b64("0")), std::optional<std::int64_t>(0));
        QCOMPARE(KeyExchangeTimestamp(b64("007")), std::optional<std::int64_t>(7));
        QCOMPARE(KeyExchangeTimestamp(b64("9223372036854775807")),
                 std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::max()));
        QCOMPARE(KeyExchangeTimestamp(b64("-9223372036854775808")),
                 std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::min()));
        const char *absent[] = {"",
                                "12a4",
                                " 17",
                                "17 ",
                                "+17",
                                "-",
                                "1.5",
                                "1e3",
                                "0x10",
                                "9223372036854775808",
                                "-9223372036854775809",
                                "99999999999999999999999",
                                "\xd9\xa1\xd9\xa2",
                                "1\n"};
        for (const char *text : absent) {
            QVERIFY2(!KeyExchangeTimestamp(b64(text)).has_value(), text);
        }
        // Not base64, or not UTF-8.
        QVERIFY(!KeyExchangeTimestamp("MTczMjE3NjAwMDEyMw").has_value());
        QVERIFY(!KeyExchangeTimestamp("MTcz MjE3").has_value());
        QVERIFY(!KeyExchangeTimestamp(base64Encode(Bytes{'1', 0xff, '2'})).has_value());
    }

    void pemBlockBetweenOtherLines() {
        const std::string output = "starting\nversion 1.2\n" + kBegin + "\n" + kKey + "\n" + kEnd +
                                   "\nlistening on 127.0.0.1\n";
        QCOMPARE(PEMSearchString(output), std::optional<std::string>(kKey));
        QCOMPARE(PEMFromString(output), kKey);
        QVERIFY(!PEMSearchString("no key here\n").has_value());
        QVERIFY(throwsPEM([] { PEMFromString("no key here\n"); }));
        QVERIFY(!PEMSearchString("").has_value());
    }

    void pemEdgeCases() {
        // A begin marker not followed by a newline is no key, never a crash.
        QVERIFY(throwsPEM([&] { PEMFromString(kBegin); }));
        QVERIFY(throwsPEM([&] { PEMFromString(kBegin + kKey + "\n" + kEnd); }));
        QVERIFY(throwsPEM([&] { PEMFromString(kBegin + "\r\n" + kKey + "\r\n" + kEnd + "\r\n"); }));
        QVERIFY(throwsPEM([&] { PEMFromString("x" + kBegin + " \n" + kKey); }));
        // An empty body.
        QVERIFY(throwsPEM([&] { PEMFromString(kBegin + "\n" + "\n" + kEnd + "\n"); }));
        QVERIFY(throwsPEM([&] { PEMFromString(kBegin + "\n"); }));
        // No end marker: everything after the begin line, unchanged.
        QCOMPARE(PEMFromString(kBegin + "\n" + kKey + "\nmore"), kKey + "\nmore");
        // Inner line breaks and spaces are kept (the body is not trimmed).
        QCOMPARE(PEMFromString(kBegin + "\nAAAA\nBBBB \n" + kEnd), std::string("AAAA\nBBBB "));
        // The first block wins; text after the first begin line stops at the next begin line.
        const std::string second = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
        QCOMPARE(PEMFromString(kBegin + "\n" + kKey + "\n" + kEnd + "\n" + kBegin + "\n" + second +
                               "\n" + kEnd + "\n"),
                 kKey);
        QCOMPARE(PEMFromString(kBegin + "\n" + kKey + "\n" + kBegin + "\n" + second + "\n" + kEnd),
                 kKey + "\n");
        // A marker without newline earlier, a proper block later: the proper block is found.
        QCOMPARE(PEMFromString(kBegin + " junk\n" + kBegin + "\n" + kKey + "\n" + kEnd), kKey);
        // An end marker glued to the begin line leaves its text in the body.
        QCOMPARE(PEMFromString(kBegin + "\n" + kEnd), kEnd);
        // Another kind of block is not a public key.
        QVERIFY(throwsPEM([&] {
            PEMFromString("-----BEGIN PRIVATE KEY-----\n" + kKey + "\n-----END PRIVATE KEY-----\n");
        }));
        // Binary junk and NUL bytes are handled.
        std::string junk(300, '\0');
        for (std::size_t i = 0; i < junk.size(); ++i) {
            junk[i] = static_cast<char>(i * 7);
        }
        QVERIFY(!PEMSearchString(junk).has_value());
        QCOMPARE(PEMSearchString(junk + kBegin + "\n" + kKey + "\n" + kEnd),
                 std::optional<std::string>(kKey));
    }

    void utf8Validation() {
        QVERIFY(isValidUTF8(""));
        QVERIFY(isValidUTF8("plain ascii"));
        QVERIFY(isValidUTF8("\xe2\x80\x94 \xe2\x9c\x88 \xf0\x9f\x98\x80 \xc3\xa9"));
        QVERIFY(isValidUTF8(std::string_view("\0", 1)));
        const char *bad[] = {
            "\x80",         "\xc3",         "\xc3\x28",         "\xc0\xaf",
            "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80",
            "\xff",         "\xe2\x82"};
        for (const char *text : bad) {
            QVERIFY2(!isValidUTF8(text), QByteArray(text).toHex().constData());
        }
    }
};

QTEST_GUILESS_MAIN(LumacryptCodecs)
#include "tst_codecs.moc"
