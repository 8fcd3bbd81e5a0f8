// Key events through the host: after StartUKeyMonitoring, pulling the software USB key out and
// putting it back pushes {"event":"ukey"} messages with pullOut 1 and 0 to the connection,
// naming the page function and the site that started the monitor.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "../softtoken/helpers.h"
#include "host_process.h"
#include "nphost.h"

#ifndef SOFTTOKEN_P11_DLL
#error SOFTTOKEN_P11_DLL names the PKCS#11 module of the software USB key
#endif

namespace {

using bridgetest::HostProcess;
using bridgetest::Quote;
using bridgetest::Request;

const char kSite[] = "https://bank.example";

// Reads until a key event comes; replies are not expected meanwhile.
bool NextKeyEvent(HostProcess& host, json::Value* event) {
    for (;;) {
        if (!host.ReadJson(event, 30000)) return false;
        const json::Value* kind = event->Find("event");
        if (kind != nullptr && kind->text == "ukey") return true;
        ADD_FAILURE() << "unexpected message before the key event";
    }
}

void ExpectKeyEvent(const json::Value& event, int pullOut) {
    ASSERT_NE(event.Find("pullOut"), nullptr);
    EXPECT_EQ(event.Find("pullOut")->int32, pullOut);
    EXPECT_EQ(event.Find("callback")->text, "onKey");
    EXPECT_EQ(event.Find("origin")->text, kSite);
}

TEST(HostKeyEvents, PullOutAndPutBackArePushedToTheConnection) {
    ASSERT_EQ(RunToolCode("insert"), 0);
    HostProcess host;
    ASSERT_TRUE(host.StartAsChrome());
    const std::string library = nphost::ToUtf8(nphost::WindowsPath(nphost::FromUtf8(SOFTTOKEN_P11_DLL)));
    json::Value reply;
    ASSERT_TRUE(host.Call(Request("start", kSite, "StartUKeyMonitoring", "[\"onKey\", 50, " + Quote(library) + "]"),
                          "start", &reply));
    ASSERT_NE(reply.Find("result"), nullptr);
    EXPECT_EQ(reply.Find("result")->int32, 0);
    // A later start, from another site and with other settings, changes nothing.
    ASSERT_TRUE(host.Call(Request("again", "https://other.example", "StartUKeyMonitoring", "[\"onOther\", -1, \"\"]"),
                          "again", &reply));
    EXPECT_EQ(reply.Find("result")->int32, 0);
    Sleep(300);  // nothing has happened yet: no event

    ASSERT_EQ(RunToolCode("remove"), 0);
    json::Value event;
    ASSERT_TRUE(NextKeyEvent(host, &event));
    ExpectKeyEvent(event, 1);

    // Requests are served between events.
    ASSERT_TRUE(host.Call(Request("between", kSite, "Base64Encode", "[\"abc\"]"), "between", &reply));
    EXPECT_EQ(reply.Find("result")->text, "YWJj");

    ASSERT_EQ(RunToolCode("insert"), 0);
    ASSERT_TRUE(NextKeyEvent(host, &event));
    ExpectKeyEvent(event, 0);
    EXPECT_TRUE(host.events.empty()) << "exactly one event per change";

    host.CloseInput();
    EXPECT_EQ(host.Wait(), 0u) << "the monitor thread does not keep the host alive";
}

}  // namespace
