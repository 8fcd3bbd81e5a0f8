// QuorvanHost.exe driven through pipes as a browser drives it: every method that needs no
// dialog answers as the plug-in does through the test browser, for one table of inputs; every
// kind of bad input gets its defined answer; the host checks who started it; and it registers
// itself with the browsers.
#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_process.h"
#include "nphost.h"
#include "protocol.h"
#include "version.h"

#ifndef QUORVAN_PLUGIN_DLL
#error QUORVAN_PLUGIN_DLL names the plug-in the host is compared with
#endif

namespace {

using bridgetest::HostProcess;
using bridgetest::Quote;
using bridgetest::Request;
using nphost::Arg;

const char kOrigin[] = "https://bank.example";

// UTF-8 text as a browser hands a plug-in's string to script: ill-formed bytes become U+FFFD.
// Windows' own converter, not the host's, decides what that looks like.
std::string AsBrowserText(const std::string& bytes) {
    // The first call, with no output buffer, only measures the UTF-16 length; with flags 0 the
    // conversion does not fail on ill-formed bytes but puts U+FFFD in their place. Converting back
    // then yields UTF-8 in which each replacement is EF BF BD. An empty input gives 0 at both
    // steps and an empty result.
    const int wide = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring w(wide, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &w[0], wide);
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &out[0], n, nullptr, nullptr);
    return out;
}

// What a page sees of a call: a string, an integer, or an error code.
struct Outcome {
    // Same compares this first; FromPlugin also uses "void", and FromReply uses descriptive texts
    // such as "error without code" for replies that fit no other kind.
    std::string kind;  // "string", "int", or the error code
    std::string text;
    int32_t integer = 0;
    std::string message;
};

// Lets gtest print both outcomes of a failed comparison on one line.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << o.kind << " [" << o.text << "] " << o.integer << " " << o.message;
}

// The error member is checked before result, so a reply carrying both counts as an error. A
// numeric result that is not an int32 (1.5, say) becomes "result of another type" rather than
// "int".
Outcome FromReply(const json::Value& reply) {
    Outcome o;
    if (const json::Value* error = reply.Find("error")) {
        const json::Value* code = error->Find("code");
        const json::Value* message = error->Find("message");
        o.kind = code != nullptr ? code->text : "error without code";
        o.message = message != nullptr ? message->text : "";
    } else if (const json::Value* result = reply.Find("result")) {
        if (result->type == json::Value::String) {
            o.kind = "string";
            o.text = result->text;
        } else if (result->type == json::Value::Number && result->isInt32) {
            o.kind = "int";
            o.integer = result->int32;
        } else {
            o.kind = "result of another type";
        }
    } else {
        o.kind = "neither result nor error";
    }
    return o;
}

// The plug-in's answer in the protocol's terms: a raised exception is UNKNOWN_METHOD with its
// message, a failed call FAILED.
Outcome FromPlugin(nphost::Browser& browser, nphost::Instance* instance, const std::string& method,
                   const std::vector<Arg>& args) {
    // Cleared before each invocation, so that only this call can have set it.
    browser.exceptionSet = false;
    nphost::Invocation c = instance->Invoke(method, args);
    Outcome o;
    // The exception is checked before ok, so a call that both raised and failed maps to
    // UNKNOWN_METHOD with the exception text, which Same compares against the host's message.
    if (c.hasException) {
        o.kind = bridge::kUnknownMethod;
        o.message = c.exception;
    } else if (!c.ok) {
        o.kind = bridge::kFailed;
    } else if (c.IsString()) {
        o.kind = "string";
        // Passed through the same UTF-8 to UTF-16 round trip a browser applies, so that bytes the
        // plug-in returns that are not UTF-8 compare as the U+FFFD text the host sends.
        o.text = AsBrowserText(c.String());
    } else if (c.IsInt()) {
        o.kind = "int";
        o.integer = c.result.value.intValue;
    } else {
        // A result that is neither a string nor an integer.
        o.kind = "void";
    }
    // Every field of o is already its own std::string or int, so releasing the invocation leaves
    // the outcome intact.
    browser.Release(c);
    return o;
}

// Only the kind counts for FAILED and the other error codes, so their messages may differ. For
// example, host FAILED with any message against plug-in FAILED with none counts as the same.
bool Same(const Outcome& a, const Outcome& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == "string") return a.text == b.text;
    if (a.kind == "int") return a.integer == b.integer;
    if (a.kind == bridge::kUnknownMethod) return a.message == b.message;
    return true;
}

// One table row in two forms: argsJson goes to the host as text, args to the plug-in. Rows whose
// JSON holds an array or object give the plug-in Arg::Void in that place.
struct Case {
    std::string method;
    std::string argsJson;   // the args as a page's JSON
    std::vector<Arg> args;  // the same values as the plug-in receives them
};

// Base64 without line breaks, by the platform's encoder.
std::string Base64Of(const std::string& bytes) {
    // The first call, with no buffer, reports a size that includes the terminating zero. The
    // second call sets size to the characters written without it, and the resize drops the extra
    // byte.
    DWORD size = 0;
    CryptBinaryToStringA(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()),
                         CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &size);
    std::string encoded(size, '\0');
    CryptBinaryToStringA(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()),
                         CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, &encoded[0], &size);
    encoded.resize(size);
    return encoded;
}

// Zero times gives an empty string.
std::string Repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// existingFile is the one path that HashFile can open. Rows cover empty and embedded-zero strings,
// long inputs, non-string and extra arguments, int32 edges, non-integral numbers, and case, space
// and empty variants of method names.
std::vector<Case> Cases(const std::string& existingFile) {
    const std::string chinese = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
    // 9000 bytes, more than the 8191 that the spot check below shows the host encoding.
    const std::string longAscii = Repeat("a", 9000);
    const std::string longChinese = Repeat("\xE4\xB8\xAD", 5000);  // 15000 UTF-8 bytes, 10000 in GBK
    // JSON numbers inside int32 range map to Arg::Int. Those outside it, or written with a
    // fraction or exponent (even 1e0), map to Arg::Double, so the host must treat them as the
    // plug-in treats doubles.
    return {
        {"Base64Encode", "[\"abc\"]", {Arg::String("abc")}},
        {"Base64Encode", "[\"\"]", {Arg::String("")}},
        {"Base64Encode", "[" + Quote(chinese) + "]", {Arg::String(chinese)}},
        {"Base64Encode", "[" + Quote(longAscii) + "]", {Arg::String(longAscii)}},
        {"Base64Encode", "[" + Quote(longChinese) + "]", {Arg::String(longChinese)}},
        {"Base64Encode", "[\"a\\u0000b\"]", {Arg::String(std::string("a\0b", 3))}},
        {"Base64Encode", "[]", {}},
        {"Base64Encode", "[5]", {Arg::Int(5)}},
        {"Base64Encode", "[null]", {Arg::Null()}},
        {"Base64Encode", "[true]", {Arg::Bool(true)}},
        {"Base64Encode", "[[\"abc\"]]", {Arg::Void()}},
        {"Base64Encode", "[{\"a\":1}]", {Arg::Void()}},
        {"Base64Encode", "[\"abc\", \"ignored\", 7]", {Arg::String("abc"), Arg::String("ignored"), Arg::Int(7)}},
        {"Base64Decode", "[\"YWJj\"]", {Arg::String("YWJj")}},
        {"Base64Decode", "[\"YQBi\"]", {Arg::String("YQBi")}},  // a, zero byte, b
        {"Base64Decode", "[\"1tDOxA==\"]", {Arg::String("1tDOxA==")}},  // GBK bytes, not UTF-8
        {"Base64Decode", "[\"5Lit5paH\"]", {Arg::String("5Lit5paH")}},  // UTF-8 of 中文
        {"Base64Decode", "[\"AAAA\"]", {Arg::String("AAAA")}},
        {"Base64Decode", "[\"!!!*\"]", {Arg::String("!!!*")}},
        {"Base64Decode", "[\"\"]", {Arg::String("")}},
        {"Base64Decode", "[]", {}},
        {"HashData", "[\"abc\", 0]", {Arg::String("abc"), Arg::Int(0)}},
        {"HashData", "[\"abc\", 1]", {Arg::String("abc"), Arg::Int(1)}},
        {"HashData", "[\"abc\", -1]", {Arg::String("abc"), Arg::Int(-1)}},
        {"HashData", "[\"abc\"]", {Arg::String("abc")}},
        {"HashData", "[\"abc\", \"1\"]", {Arg::String("abc"), Arg::String("1")}},
        {"HashData", "[\"abc\", 2147483647]", {Arg::String("abc"), Arg::Int(2147483647)}},
        {"HashData", "[\"abc\", -2147483648]", {Arg::String("abc"), Arg::Int(INT32_MIN)}},
        {"HashData", "[\"abc\", 2147483648]", {Arg::String("abc"), Arg::Double(2147483648.0)}},
        {"HashData", "[\"abc\", 1.5]", {Arg::String("abc"), Arg::Double(1.5)}},
        {"HashData", "[\"abc\", 1e0]", {Arg::String("abc"), Arg::Double(1.0)}},
        {"HashData", "[" + Quote(chinese) + ", 1]", {Arg::String(chinese), Arg::Int(1)}},
        {"HashData", "[" + Quote(longChinese) + ", 0]", {Arg::String(longChinese), Arg::Int(0)}},
        {"HashFile", "[" + Quote(existingFile) + ", 1]", {Arg::String(existingFile), Arg::Int(1)}},
        {"HashFile", "[\"Z:\\\\no\\\\such\\\\file\", 1]", {Arg::String("Z:\\no\\such\\file"), Arg::Int(1)}},
        {"HashFile", "[]", {}},
        {"P7SignData", "[\"No Such Holder\", \"data\"]", {Arg::String("No Such Holder"), Arg::String("data")}},
        {"GetCert", "[\"No Such Issuer\", \"No Such Holder\"]",
         {Arg::String("No Such Issuer"), Arg::String("No Such Holder")}},
        {"GetCertList", "[\"\"]", {Arg::String("")}},
        {"GetCertList", "[\"No Such Issuer\"]", {Arg::String("No Such Issuer")}},
        {"GetCSPList", "[]", {}},
        {"Clear", "[]", {}},
        {"base64encode", "[\"abc\"]", {Arg::String("abc")}},
        {"Base64Encode ", "[\"abc\"]", {Arg::String("abc")}},
        {"", "[]", {}},
        {"GetLastErrorCode", "[]", {}},
    };
}

// Each test gets its own host, started as Chrome and past its hello. serial_ numbers the ids of
// one test.
class HostTest : public ::testing::Test {
protected:
    // ASSERT in SetUp stops the test when no host could be started.
    void SetUp() override { ASSERT_TRUE(host.StartAsChrome()); }
    // The reply to one request made of raw text, under a fresh id when the text has none.
    json::Value Reply(const std::string& body, const std::string& id) {
        // A failed Call is recorded without stopping the test; the reply returned is then whatever
        // Call left in it.
        json::Value reply;
        EXPECT_TRUE(host.Call(body, id, &reply)) << body.substr(0, 200);
        return reply;
    }
    // The reply to a request that carries no usable id.
    json::Value AnonymousReply(const std::string& body) {
        json::Value reply;
        // Reads the next message, whatever it is, since there is no id to wait for. The read is
        // skipped when Send fails.
        EXPECT_TRUE(host.Send(body) && host.ReadJson(&reply)) << body.substr(0, 200);
        return reply;
    }
    Outcome CallHost(const std::string& method, const std::string& argsJson, const std::string& origin = kOrigin) {
        // Ids r1, r2, … never repeat within a test, so Call cannot take an earlier reply for this
        // one.
        const std::string id = "r" + std::to_string(++serial_);
        return FromReply(Reply(Request(id, origin, method, argsJson), id));
    }
    HostProcess host;
    int serial_ = 0;
};

// The table is run through a plug-in that the test browser loads into this process; the host
// runs its own copy of the same rows in its own process.
TEST_F(HostTest, EveryMethodWithoutDialogAnswersAsThePlugin) {
    nphost::Browser browser;
    // The plug-in is loaded into this process through the test browser, not through the host.
    ASSERT_TRUE(browser.Load(nphost::FromUtf8(QUORVAN_PLUGIN_DLL)));
    ASSERT_EQ(browser.Initialize(), NPERR_NO_ERROR);
    nphost::Instance* instance = browser.NewInstance();
    ASSERT_EQ(instance->SetWindow(), NPERR_NO_ERROR);

    // The host executable serves as a file that surely exists for the HashFile row.
    const std::string existing = nphost::ToUtf8(bridgetest::HostPath());
    int strings = 0, failures = 0;
    for (const Case& c : Cases(existing)) {
        // Host first, then plug-in, row by row, so both see the rows in the same order.
        const Outcome fromHost = CallHost(c.method, c.argsJson);
        const Outcome fromPlugin = FromPlugin(browser, instance, c.method, c.args);
        EXPECT_TRUE(Same(fromHost, fromPlugin))
            << c.method << " " << c.argsJson.substr(0, 80) << "\n  host:    " << fromHost << "\n  plug-in: " << fromPlugin;
        // The bools add as 0 or 1.
        strings += fromHost.kind == "string";
        failures += fromHost.kind == bridge::kFailed;
    }
    // The table reaches results and failures both.
    EXPECT_GT(strings, 20);
    // Guards against a table where host and plug-in agree only because both fail everywhere, which
    // Same would pass.
    EXPECT_GT(failures, 3);

    // Spot checks that the comparison is about the right things.
    EXPECT_EQ(CallHost("Base64Encode", "[\"\xE4\xB8\xAD\xE6\x96\x87\"]").text, "1tDOxA==");
    // The decoded bytes a, zero and b come back as "a": the result stops at the first zero byte.
    EXPECT_EQ(CallHost("Base64Decode", "[\"YQBi\"]").text, "a");
    // Four bytes that are not UTF-8 come back as four U+FFFD, three bytes each, matching
    // AsBrowserText on the plug-in side.
    EXPECT_EQ(CallHost("Base64Decode", "[\"1tDOxA==\"]").text, Repeat("\xEF\xBF\xBD", 4));
    // 8191 = 3·2730 + 1, so the last group is padded and the text has 2731 quads = 10924
    // characters; 143 two-character breaks make 11210 in all.
    const Outcome cut = CallHost("Base64Encode", "[" + Quote(Repeat("a", 9000)) + "]");
    // 8191 bytes make 10924 Base64 characters in 144 lines.
    EXPECT_EQ(cut.text.size(), 10924u + 2 * 143);
    const Outcome unknown = CallHost("base64encode", "[]");
    // Method names are matched exactly: lower case is unknown, and the message text is fixed.
    EXPECT_EQ(unknown.kind, bridge::kUnknownMethod);
    EXPECT_EQ(unknown.message, "Unknown method!");
}

// Request errors that leave the stream in step: each gets its answer, and the next request is
// served as usual.
TEST_F(HostTest, MalformedRequestsAreAnsweredAndTheConnectionGoesOn) {
    // idEchoed says whether the reply's id is "x" or null.
    struct Bad {
        std::string body;
        const char* code;
        bool idEchoed;
    };
    // 100000 levels, far past the depth of 40 inside args that is also refused below.
    const std::string deep = Repeat("[", 100000) + Repeat("]", 100000);
    // Completes a valid Clear request after an id member, so rows built on it vary only the id or
    // what follows.
    const std::string ok = ",\"origin\":\"https://bank.example\",\"method\":\"Clear\",\"args\":[]}";
    // Rows with a null id: text that is not exactly one JSON object, an id that is missing, not a
    // string, 257 characters long or given twice, ill-formed UTF-8 or lone surrogates, a raw tab,
    // or a malformed number or literal. Rows that echo "x" parse but have an origin, method or
    // args of the wrong type. A method with an embedded zero is UNKNOWN_METHOD.
    const std::vector<Bad> cases = {
        {"garbage", bridge::kBadRequest, false},
        {"", bridge::kBadRequest, false},
        {"[1,2]", bridge::kBadRequest, false},
        {"\"text\"", bridge::kBadRequest, false},
        {"{\"origin\":\"https://bank.example\",\"method\":\"Clear\"}", bridge::kBadRequest, false},
        {"{\"id\":5" + ok, bridge::kBadRequest, false},
        {"{\"id\":null" + ok, bridge::kBadRequest, false},
        {"{\"id\":" + Quote(Repeat("i", 257)) + ok, bridge::kBadRequest, false},
        {"{\"id\":\"x\",\"id\":\"y\"" + ok, bridge::kBadRequest, false},
        {"{\"id\":\"x\"" + ok + " trailing", bridge::kBadRequest, false},
        {"{\"id\":\"x\"" + ok + "{}", bridge::kBadRequest, false},
        {"{\"id\":\"x\"" + ok.substr(0, ok.size() - 1), bridge::kBadRequest, false},
        {deep, bridge::kBadRequest, false},
        {"{\"id\":\"x\",\"origin\":\"https://bank.example\",\"method\":\"Base64Encode\",\"args\":[" +
             Repeat("[", 40) + Repeat("]", 40) + "]}",
         bridge::kBadRequest, false},
        {"{\"id\":\"x\",\"origin\":\"https://bank.example\",\"method\":\"Base64Encode\",\"args\":[\"\xC3\x28\"]}",
         bridge::kBadRequest, false},
        {"{\"id\":\"x\",\"origin\":\"https://bank.example\",\"method\":\"Base64Encode\",\"args\":[\"\xC0\xAF\"]}",
         bridge::kBadRequest, false},
        {"{\"id\":\"x\",\"origin\":\"https://bank.example\",\"method\":\"Base64Encode\",\"args\":[\"\xED\xA0\x80\"]}",
         bridge::kBadRequest, false},
        {"{\"id\":\"x\",\"origin\":\"https://bank.example\",\"method\":\"Base64Encode\",\"args\":[\"\xFF\"]}",
         bridge::kBadRequest, false},
        {"{\"id\":\"x\",\"origin\":\"https://bank.example\",\"method\":\"Base64Encode\",\"args\":[\"\\ud800\"]}",
         bridge::kBadRequest, false},
        {"{\"id\":\"x\",\"origin\":\"https://bank.example\",\"method\":\"Base64Encode\",\"args\":[\"\\udc00\\ud800\"]}",
         bridge::kBadRequest, false},
        {"{\"id\":\"x\",\"origin\":\"https://bank.example\",\"method\":\"Base64Encode\",\"args\":[\"a\tb\"]}",
         bridge::kBadRequest, false},
        {"{\"id\":\"x\",\"origin\":\"https://bank.example\",\"method\":\"HashData\",\"args\":[\"a\", 01]}",
         bridge::kBadRequest, false},
        {"{\"id\":\"x\",\"origin\":\"https://bank.example\",\"method\":\"HashData\",\"args\":[\"a\", 1.]}",
         bridge::kBadRequest, false},
        {"{\"id\":\"x\",\"origin\":\"https://bank.example\",\"method\":\"Clear\",\"args\":[tru]}",
         bridge::kBadRequest, false},
        {"{\"id\":\"x\",\"method\":\"Clear\",\"args\":[]}", bridge::kBadRequest, true},
        {"{\"id\":\"x\",\"origin\":7,\"method\":\"Clear\",\"args\":[]}", bridge::kBadRequest, true},
        {"{\"id\":\"x\",\"origin\":\"https://bank.example\",\"args\":[]}", bridge::kBadRequest, true},
        {"{\"id\":\"x\",\"origin\":\"https://bank.example\",\"method\":[\"Clear\"],\"args\":[]}",
         bridge::kBadRequest, true},
        {"{\"id\":\"x\",\"origin\":\"https://bank.example\",\"method\":\"Clear\",\"args\":{}}",
         bridge::kBadRequest, true},
        {"{\"id\":\"x\",\"origin\":\"https://bank.example\",\"method\":\"Clear\",\"args\":\"abc\"}",
         bridge::kBadRequest, true},
        {"{\"id\":\"x\",\"origin\":\"https://bank.example\",\"method\":\"Clear\\u0000x\",\"args\":[]}",
         bridge::kUnknownMethod, true},
    };
    // AnonymousReply, because most of these replies carry a null id that Call could not match.
    for (const Bad& bad : cases) {
        const json::Value reply = AnonymousReply(bad.body);
        const Outcome o = FromReply(reply);
        EXPECT_EQ(o.kind, bad.code) << bad.body.substr(0, 120);
        // Every error, whatever its code, carries a message.
        EXPECT_FALSE(o.message.empty()) << bad.body.substr(0, 120);
        const json::Value* id = reply.Find("id");
        // ASSERT ends the loop at the first reply without an id, since the checks below would
        // dereference it.
        ASSERT_NE(id, nullptr) << "every reply has an id member";
        if (bad.idEchoed) {
            EXPECT_EQ(id->text, "x") << bad.body.substr(0, 120);
        } else {
            // An id that cannot be trusted is answered as null.
            EXPECT_EQ(id->type, json::Value::Null) << bad.body.substr(0, 120);
        }
    }
    // Nesting within the limit is fine; a missing args member is an empty list.
    EXPECT_EQ(CallHost("Base64Encode", "[" + Repeat("[", 20) + Repeat("]", 20) + "]").kind, "string");
    const std::string id = "no-args";
    // A missing args member acts as [], so Clear still returns its integer.
    EXPECT_EQ(FromReply(Reply("{\"id\":\"no-args\",\"origin\":\"https://bank.example\",\"method\":\"Clear\"}", id)).kind,
              "int");
    // The stream is still in step.
    EXPECT_EQ(CallHost("Base64Encode", "[\"abc\"]").text, "YWJj");
}

TEST_F(HostTest, OnlySecureAndLocalOriginsAreServed) {
    const char* insecure[] = {
        "http://bank.example", "ftp://bank.example", "null", "", "https://", "https://bank.example/",
        "https://bank.example/path", "https://user@bank.example", "https://bank example",
        "http://localhost.evil.example", "http://127.0.0.1.evil.example", "http://localhost@evil.example",
        "https://bank.example:123456", "https://bank.example:", "https://bank.example:8a",
        "file:///C:/page.html", "chrome-extension://llpiibbfenaogekgfcljdaejcmfbfmke", "https://[::1",
        "javascript:alert(1)", "http://[::1]",
    };
    for (const char* origin : insecure) {
        const Outcome o = CallHost("Base64Encode", "[\"abc\"]", origin);
        EXPECT_EQ(o.kind, bridge::kInsecureOrigin) << origin;
        // Each refusal carries a message.
        EXPECT_FALSE(o.message.empty());
    }
    // Longer than any origin a browser reports (300 bytes).
    EXPECT_EQ(CallHost("Base64Encode", "[\"abc\"]", "https://" + Repeat("a", 300) + ".example").kind,
              bridge::kInsecureOrigin);
    // Scheme and host are matched without regard to case; ports, https to [::1] and punycode hosts
    // are served.
    const char* served[] = {
        "https://bank.example", "HTTPS://Bank.Example:8443", "http://localhost", "http://localhost:8080",
        "http://127.0.0.1:3000", "https://[::1]:8443", "https://xn--fiq228c.example",
    };
    for (const char* origin : served) EXPECT_EQ(CallHost("Base64Encode", "[\"abc\"]", origin).text, "YWJj") << origin;
    // An unknown method from an origin that is not served is refused for its origin first.
    EXPECT_EQ(CallHost("NoSuchMethod", "[]", "http://bank.example").kind, bridge::kInsecureOrigin);
}

// A request of exactly 1 MiB is served; a large reply that would pass the browsers' limit is
// refused, and the host goes on.
TEST_F(HostTest, LargestRequestIsServedAndTooLargeRepliesAreRefused) {
    // The head ends in "abc",[ so head.size() - 2 is the comma. Spaces inserted there sit between
    // array elements and keep the JSON valid, and the trailing list is an extra argument that is
    // ignored.
    const std::string head = "{\"id\":\"big\",\"origin\":\"https://bank.example\",\"method\":\"Base64Encode\",\"args\":[\"abc\",[";
    std::string body = head;
    while (body.size() + 6 <= bridge::kMaxRequest) body += "0,";
    body += "0]]}";
    body.insert(head.size() - 2, bridge::kMaxRequest - body.size(), ' ');
    ASSERT_EQ(body.size(), bridge::kMaxRequest);
    EXPECT_EQ(FromReply(Reply(body, "big")).text, "YWJj");

    // Base64Decode hands back every decoded byte up to the first zero; 400,000 bytes of 0x01
    // are 2.4 MB as JSON (\u0001 each), 0xFF bytes 1.2 MB (U+FFFD each).
    for (const char byte : {'\x01', '\xFF'}) {
        // Base64Of gives one unbroken line, which the request takes as is.
        const Outcome o = CallHost("Base64Decode", "[" + Quote(Base64Of(std::string(400000, byte))) + "]");
        EXPECT_EQ(o.kind, bridge::kTooLarge) << static_cast<int>(byte);
    }
    // 200,000 bytes of 'a' come back whole, well under the limit.
    const Outcome fits = CallHost("Base64Decode", "[" + Quote(Repeat("YWFh", 66667)) + "]");
    EXPECT_EQ(fits.text, Repeat("a", 200001));
    // After the refusals the host still answers.
    EXPECT_EQ(CallHost("Base64Encode", "[\"abc\"]").text, "YWJj");
}

// Where the stream cannot go on, the host says why when it can, and ends with exit code 2; a
// closed input ends it with 0.
TEST(HostStream, EndsCleanlyWhereTheStreamCannotGoOn) {
    // exitCode is what Wait returns once the host has ended.
    struct End {
        const char* what;
        std::string bytes;
        bool closeInput;
        const char* code;  // the last reply's error code, or null for none
        DWORD exitCode;
    };
    // Four bytes of n in native byte order, as the native-messaging length is.
    auto header = [](uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); };
    const std::vector<End> cases = {
        {"length 0xFFFFFFFF", header(0xFFFFFFFFu), false, bridge::kTooLarge, 2},
        {"length 1 MiB + 1", header(bridge::kMaxRequest + 1) + "{", false, bridge::kTooLarge, 2},
        {"half a length", std::string("\x10\x00", 2), true, bridge::kBadRequest, 2},
        {"body cut off", header(100) + "{\"id\":\"x\"", true, bridge::kBadRequest, 2},
        {"closed between frames", "", true, nullptr, 0},
    };
    for (const End& e : cases) {
        // A fresh host per case, since each case ends the stream.
        HostProcess host;
        ASSERT_TRUE(host.StartAsChrome()) << e.what;
        json::Value reply;
        // A served request first, so the host is known to be running normally before the bad
        // bytes.
        ASSERT_TRUE(host.Call(Request("before", kOrigin, "Base64Encode", "[\"abc\"]"), "before", &reply)) << e.what;
        ASSERT_TRUE(host.WriteRaw(e.bytes)) << e.what;
        if (e.closeInput) host.CloseInput();
        if (e.code != nullptr) {
            ASSERT_TRUE(host.ReadJson(&reply)) << e.what;
            EXPECT_EQ(FromReply(reply).kind, e.code) << e.what;
            // No request text was read, so there is no id to echo.
            EXPECT_EQ(reply.Find("id")->type, json::Value::Null) << e.what;
        }
        std::string more;
        // Read fails when the output ends, which is checked after the last reply, if any.
        EXPECT_FALSE(host.Read(&more)) << e.what << ": nothing after the end, then EOF";
        EXPECT_EQ(host.Wait(), e.exitCode) << e.what;
    }
}

// Requests that arrive together are answered in order, one at a time.
TEST_F(HostTest, PipelinedRequestsAreAnsweredInOrder) {
    // 200 frames are built into one buffer and written in one go, so the host finds several frames
    // per read.
    std::string burst;
    for (int i = 0; i < 200; ++i) {
        const std::string body = Request("p" + std::to_string(i), kOrigin, "Base64Encode", "[\"" + std::to_string(i) + "\"]");
        const uint32_t n = static_cast<uint32_t>(body.size());
        burst += std::string(reinterpret_cast<const char*>(&n), 4) + body;
    }
    ASSERT_TRUE(host.WriteRaw(burst));
    for (int i = 0; i < 200; ++i) {
        json::Value reply;
        ASSERT_TRUE(host.ReadJson(&reply));
        EXPECT_EQ(reply.Find("id")->text, "p" + std::to_string(i));
        // Each reply must match the encoding of its own number, in the order sent.
        EXPECT_EQ(reply.Find("result")->text, Base64Of(std::to_string(i)));
    }
    host.CloseInput();
    EXPECT_EQ(host.Wait(), 0u);
}

TEST(HostStart, SaysHelloWithItsVersion) {
    HostProcess host;
    // Started directly with the Chrome caller argument, so that the first frame is read here
    // rather than inside StartAsChrome.
    ASSERT_TRUE(host.Start(bridgetest::HostPath(), {bridgetest::ChromeCaller()}));
    std::string first;
    ASSERT_TRUE(host.Read(&first));
    // Compared byte for byte, so member order and the absence of spaces are part of the check;
    // QUORVAN_VERSION joins the literal by concatenation.
    EXPECT_EQ(first, "{\"event\":\"hello\",\"version\":\"" QUORVAN_VERSION "\"}");
}

// Chrome and Edge name the extension's origin first (and a window after it); Firefox names
// the manifest and the add-on. Anyone else is refused before a byte is read or written.
TEST(HostStart, ServesOnlyTheQuorvanExtension) {
    struct Start {
        std::vector<std::wstring> args;
        // Any other value is the exit code of a refused start.
        DWORD exitCode;  // STILL_ACTIVE: it serves
    };
    // Served: the Chrome caller, with or without --parent-window, and the Firefox manifest path
    // with the add-on id. Refused with 3: another extension, the extension origin without its
    // trailing slash, another add-on, or the add-on id alone. Exit 64: no arguments, --help, or an
    // unknown flag with --register.
    const std::vector<Start> starts = {
        {{bridgetest::ChromeCaller()}, STILL_ACTIVE},
        {{bridgetest::ChromeCaller(), L"--parent-window=0"}, STILL_ACTIVE},
        {{L"C:\\hosts\\com.quorvan.signing.firefox.json", L"signing@quorvan.com"}, STILL_ACTIVE},
        {{L"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"}, 3},
        {{L"chrome-extension://llpiibbfenaogekgfcljdaejcmfbfmke"}, 3},
        {{L"C:\\hosts\\other.json", L"other@example.com"}, 3},
        {{L"signing@quorvan.com"}, 3},
        {{}, 64},
        {{L"--help"}, 64},
        {{L"--register", L"--everywhere"}, 64},
    };
    for (const Start& s : starts) {
        HostProcess host;
        ASSERT_TRUE(host.Start(bridgetest::HostPath(), s.args));
        // A served start sends its hello, then ends with 0 once its input closes.
        if (s.exitCode == STILL_ACTIVE) {
            json::Value hello;
            ASSERT_TRUE(host.ReadJson(&hello));
            EXPECT_EQ(hello.Find("event")->text, "hello");
            host.CloseInput();
            EXPECT_EQ(host.Wait(), 0u);
        } else {
            std::string nothing;
            // A refused start ends without writing a frame, so the read meets end of output.
            EXPECT_FALSE(host.Read(&nothing)) << "no message to a caller it does not serve";
            EXPECT_EQ(host.Wait(), s.exitCode);
        }
    }
}

// "(none)" when the key cannot be opened; "(not a text)" when the default value is missing, not
// REG_SZ, or longer than the buffer.
std::wstring DefaultValue(HKEY root, REGSAM view, const std::wstring& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &handle) != ERROR_SUCCESS) return L"(none)";
    wchar_t value[1024] = {};
    // One wchar_t is held back so the zero-filled buffer stays terminated even if the stored text
    // has no terminator.
    DWORD size = sizeof(value) - sizeof(wchar_t);
    DWORD type = 0;
    const LONG rc = RegQueryValueExW(handle, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(handle);
    return rc == ERROR_SUCCESS && type == REG_SZ ? value : L"(not a text)";
}

// Only the first 4096 bytes, from one read, are parsed. A file that cannot be opened, or text that
// does not parse, leaves the value as Parse or the constructor left it, and the test then checks
// its type.
json::Value ManifestAt(const std::wstring& path) {
    json::Value manifest;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return manifest;
    char buffer[4096];
    DWORD got = 0;
    ReadFile(file, buffer, sizeof(buffer), &got, nullptr);
    CloseHandle(file);
    std::string why;
    json::Parse(buffer, got, &manifest, &why);
    return manifest;
}

DWORD RunHost(const std::wstring& program, const std::vector<std::wstring>& args) {
    HostProcess host;
    // 1000 when the start fails, a value the test never expects, so that case fails the ASSERT_EQ
    // against 0.
    return host.Start(program, args) ? host.Wait() : 1000;
}

// --register writes both manifests beside the program and points every browser's key at
// them (HKCU, or HKLM in both registry views with --machine); --unregister takes it all back.
TEST(HostRegistration, RegisterAndUnregisterForEveryBrowser) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps the folder apart from other runs, and the space makes the host work
    // under a path containing one.
    const std::wstring folder = std::wstring(temp) + L"quorvan host " + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring program = folder + L"\\QuorvanHost.exe";
    // A copy, so the manifests are written beside it and not beside the build's host.
    ASSERT_TRUE(CopyFileW(bridgetest::HostPath().c_str(), program.c_str(), FALSE));
    const std::wstring chromeManifest = folder + L"\\com.quorvan.signing.json";
    const std::wstring firefoxManifest = folder + L"\\com.quorvan.signing.firefox.json";
    const std::wstring keys[] = {
        L"Software\\Google\\Chrome\\NativeMessagingHosts\\com.quorvan.signing",
        L"Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.quorvan.signing",
        L"Software\\Mozilla\\NativeMessagingHosts\\com.quorvan.signing",
    };
    struct Scope {
        std::vector<std::wstring> flag;
        HKEY root;
        std::vector<REGSAM> views;
    };
    // HKCU is checked in its one default view; --machine must write HKLM in both the 64-bit and
    // 32-bit registry views.
    const Scope scopes[] = {
        {{}, HKEY_CURRENT_USER, {0}},
        {{L"--machine"}, HKEY_LOCAL_MACHINE, {KEY_WOW64_64KEY, KEY_WOW64_32KEY}},
    };
    for (const Scope& scope : scopes) {
        std::vector<std::wstring> args = {L"--register"};
        args.insert(args.end(), scope.flag.begin(), scope.flag.end());
        ASSERT_EQ(RunHost(program, args), 0u);
        for (REGSAM view : scope.views) {
            // Chrome and Edge share one manifest; Firefox has its own.
            EXPECT_EQ(DefaultValue(scope.root, view, keys[0]), chromeManifest);
            EXPECT_EQ(DefaultValue(scope.root, view, keys[1]), chromeManifest);
            EXPECT_EQ(DefaultValue(scope.root, view, keys[2]), firefoxManifest);
        }
        const json::Value chrome = ManifestAt(chromeManifest);
        const json::Value firefox = ManifestAt(firefoxManifest);
        for (const json::Value* m : {&chrome, &firefox}) {
            ASSERT_EQ(m->type, json::Value::Object);
            EXPECT_EQ(m->Find("name")->text, "com.quorvan.signing");
            // The path is the bare file name, resolved beside the manifest.
            EXPECT_EQ(m->Find("path")->text, "QuorvanHost.exe");
            EXPECT_EQ(m->Find("type")->text, "stdio");
            EXPECT_FALSE(m->Find("description")->text.empty());
        }
        ASSERT_NE(chrome.Find("allowed_origins"), nullptr);
        ASSERT_EQ(chrome.Find("allowed_origins")->items.size(), 1u);
        // The trailing slash is part of the allowed origin, and the Chrome manifest carries no
        // allowed_extensions.
        EXPECT_EQ(chrome.Find("allowed_origins")->items[0].text, "chrome-extension://llpiibbfenaogekgfcljdaejcmfbfmke/");
        EXPECT_EQ(chrome.Find("allowed_extensions"), nullptr);
        ASSERT_NE(firefox.Find("allowed_extensions"), nullptr);
        ASSERT_EQ(firefox.Find("allowed_extensions")->items.size(), 1u);
        EXPECT_EQ(firefox.Find("allowed_extensions")->items[0].text, "signing@quorvan.com");

        // The same scope flags are kept, so unregistering acts on the same root.
        args[0] = L"--unregister";
        ASSERT_EQ(RunHost(program, args), 0u);
        for (REGSAM view : scope.views) {
            for (const std::wstring& key : keys) EXPECT_EQ(DefaultValue(scope.root, view, key), L"(none)");
        }
        // Unregistering also deletes both manifest files.
        EXPECT_EQ(GetFileAttributesW(chromeManifest.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetFileAttributesW(firefoxManifest.c_str()), INVALID_FILE_ATTRIBUTES);
        // Unregistering what is not registered is no error.
        EXPECT_EQ(RunHost(program, args), 0u);
    }
    DeleteFileW(program.c_str());
    // RemoveDirectoryW only removes an empty folder, so this succeeds only when nothing else was
    // left behind.
    RemoveDirectoryW(folder.c_str());
}

}  // namespace
