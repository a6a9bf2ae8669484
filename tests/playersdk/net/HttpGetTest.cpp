// The downloads' HTTP GET reader: parsing of answer heads, the request it
// sends, and how it reads bodies from answers good and bad.
#include "net/HttpGet.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ScriptedServer.h"

using namespace net_test;
using namespace playersdk::net;
using namespace std::chrono_literals;

namespace {

RecorderLogin Loopback(uint16_t port) { return {"127.0.0.1", port, "246135", "246135"}; }

// Reads the whole body in pieces of `piece` bytes; the last result.
HttpGetResult ReadAll(HttpGet& get, std::string& body, size_t piece = 7) {
    std::string buffer(piece, '\0');
    while (get.Remaining() > 0) {
        size_t got = 0;
        const HttpGetResult r = get.ReadBody(buffer.data(), buffer.size(), got);
        body.append(buffer.data(), got);
        if (r != HttpGetResult::Ok) return r;
    }
    return HttpGetResult::Ok;
}

}  // namespace

TEST(HttpHead, ReadsStatusAndLength) {
    HttpHead head;
    ASSERT_TRUE(ParseHttpHead("HTTP/1.1 200 OK\r\ncontent-LENGTH:  1234 \r\nX-Other: a:b", head));
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.has_length);
    EXPECT_EQ(head.content_length, 1234u);

    ASSERT_TRUE(ParseHttpHead("HTTP/1.0 404\r\nContent-Type: text/plain", head));
    EXPECT_EQ(head.status, 404);
    EXPECT_FALSE(head.has_length);  // a missing length is the caller's to refuse

    ASSERT_TRUE(ParseHttpHead("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5", head));
    EXPECT_EQ(head.content_length, 5u);
}

TEST(HttpHead, RefusesBadStatusLinesHeadersAndLengths) {
    HttpHead head;
    for (const char* bad : {"", "HTTP/1.1", "HTTP/2 200 OK", "HTTP/1.1 20 OK", "HTTP/1.1 2000 OK",
                            "HTTP/1.1 abc OK", "HTTP/1.1  200 OK", "ICY 200 OK", "http/1.1 200 OK",
                            "HTTP/1.1 099 Too low"}) {
        EXPECT_FALSE(ParseHttpHead(bad, head)) << '"' << bad << '"';
    }
    for (const char* bad : {
             "HTTP/1.1 200 OK\r\nContent-Length: -1",
             "HTTP/1.1 200 OK\r\nContent-Length: 12 34",
             "HTTP/1.1 200 OK\r\nContent-Length: 0x10",
             "HTTP/1.1 200 OK\r\nContent-Length: ",
             "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999",
             "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked",
             "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked",
             "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Encoding: gzip",
             "HTTP/1.1 200 OK\r\nno colon here",
             "HTTP/1.1 200 OK\r\n: no name",
             "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n folded: line",
         }) {
        EXPECT_FALSE(ParseHttpHead(bad, head)) << '"' << bad << '"';
    }
}

TEST(HttpRequest, CarriesHostLoginAndClose) {
    EXPECT_EQ(BasicAuthorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(BasicAuthorization("a", ""), "Basic YTo=");
    EXPECT_EQ(BasicAuthorization("ab", "c"), "Basic YWI6Yw==");
    EXPECT_EQ(BasicAuthorization("ab", "cd"), "Basic YWI6Y2Q=");
    EXPECT_EQ(HttpGetRequest(Loopback(3000), "/recordings/a%20b.mp4"),
              "GET /recordings/a%20b.mp4 HTTP/1.1\r\nHost: 127.0.0.1:3000\r\n"
              "Authorization: Basic MjQ2MTM1OjI0NjEzNQ==\r\nAccept-Encoding: identity\r\n"
              "Connection: close\r\n\r\n");
    RecorderLogin v6{"::1", 80, "u", "p"};
    EXPECT_NE(HttpGetRequest(v6, "/").find("\r\nHost: [::1]:80\r\n"), std::string::npos);
}

TEST(HttpGetReader, ReadsABodyThatCameWithTheHeadAndAfterIt) {
    std::string body(300000, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 253);
    ScriptedServer server([&](int fd, const ScriptedServer&) {
        // The head and the first bytes in one piece, the rest later.
        ScriptedServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                     "\r\n\r\n" + body.substr(0, 1000));
        ScriptedServer::Send(fd, body.substr(1000));
    });
    std::atomic<bool> stop{false};
    for (size_t piece : {size_t{7}, size_t{1} << 20}) {
        HttpGet get(stop, 2s, 10s);
        HttpHead head;
        ASSERT_EQ(get.Open(Loopback(server.port()), "/recordings/x.mp4", head), HttpGetResult::Ok);
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(get.Remaining(), body.size());
        std::string got;
        EXPECT_EQ(ReadAll(get, got, piece), HttpGetResult::Ok);
        EXPECT_EQ(got, body);
    }
    EXPECT_EQ(server.last_request().rfind("GET /recordings/x.mp4 HTTP/1.1\r\n", 0), 0u);
}

TEST(HttpGetReader, BodyCutShortOrLongerThanAnnouncedFails) {
    std::atomic<bool> stop{false};
    {
        ScriptedServer server(Answer("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 'x')));
        HttpGet get(stop, 2s, 10s);
        HttpHead head;
        ASSERT_EQ(get.Open(Loopback(server.port()), "/", head), HttpGetResult::Ok);
        std::string got;
        EXPECT_EQ(ReadAll(get, got), HttpGetResult::Failed);
        EXPECT_EQ(got.size(), 500u);
    }
    {
        ScriptedServer server(Answer("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef"));
        HttpGet get(stop, 2s, 10s);
        HttpHead head;
        EXPECT_EQ(get.Open(Loopback(server.port()), "/", head), HttpGetResult::Failed);
    }
    for (const char* cut : {"", "HTTP/1.1 200 OK\r\nContent-Len", "garbage\r\n\r\n"}) {
        ScriptedServer server(Answer(cut));
        HttpGet get(stop, 2s, 10s);
        HttpHead head;
        EXPECT_EQ(get.Open(Loopback(server.port()), "/", head), HttpGetResult::Failed) << cut;
    }
}

TEST(HttpGetReader, NobodyListeningFails) {
    uint16_t port = 0;
    { port = ScriptedServer(Answer("")).port(); }  // a port just freed
    std::atomic<bool> stop{false};
    HttpGet get(stop, 2s, 10s);
    HttpHead head;
    EXPECT_EQ(get.Open(Loopback(port), "/", head), HttpGetResult::Failed);
}

TEST(HttpGetReader, StopEndsAStalledHeadOrBody) {
    for (const std::string& answer : std::vector<std::string>{"HTTP/1.1 200 OK\r\n",
                                                          "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"}) {
        ScriptedServer server(AnswerThenStall(answer));
        std::atomic<bool> stop{false};
        HttpGetResult result = HttpGetResult::Ok;
        std::thread reader([&] {
            // Read timeout far beyond the test's: only the stop can end it.
            HttpGet get(stop, 2s, std::chrono::hours(1));
            HttpHead head;
            result = get.Open(Loopback(server.port()), "/", head);
            if (result != HttpGetResult::Ok) return;
            std::string got;
            result = ReadAll(get, got);
        });
        // Wait until the reader is on the connection, then stop it.
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (server.last_request().empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(server.last_request().empty());
        stop = true;
        reader.join();
        EXPECT_EQ(result, HttpGetResult::Stopped) << answer;
    }
}

TEST(HttpGetReader, SilentServerFailsAfterTheReadTimeout) {
    ScriptedServer server(AnswerThenStall("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"));
    std::atomic<bool> stop{false};
    HttpGet get(stop, 2s, 200ms);
    HttpHead head;
    ASSERT_EQ(get.Open(Loopback(server.port()), "/", head), HttpGetResult::Ok);
    std::string got;
    EXPECT_EQ(ReadAll(get, got), HttpGetResult::Failed);
}

TEST(HttpGetReader, HeadOfMoreThan64KBFails) {
    std::atomic<bool> stop{false};
    for (const size_t size : {kMaxHttpHeadBytes, kMaxHttpHeadBytes + 1}) {
        const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Pad: ";
        const std::string head = start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
        ScriptedServer server(Answer(head + "ok"));
        HttpGet get(stop, 2s, 10s);
        HttpHead parsed;
        EXPECT_EQ(get.Open(Loopback(server.port()), "/", parsed),
                  size == kMaxHttpHeadBytes ? HttpGetResult::Ok : HttpGetResult::Failed)
            << size;
    }
}

TEST(HttpGetReader, AsksForARangeAndReadsItsPlace) {
    ScriptedServer server(Answer(
        "HTTP/1.1 206 Partial Content\r\nContent-Length: 3\r\nContent-Range: bytes 7-9/10\r\n"
        "X-Recording-Duration-Ms: 4000\r\n\r\nabc"));
    std::atomic<bool> stop{false};
    HttpGet get(stop, 2s, 10s);
    HttpHead head;
    ASSERT_EQ(get.Open(Loopback(server.port()), "/stream/x.mp4", head, 7), HttpGetResult::Ok);
    EXPECT_NE(server.last_request().find("\r\nRange: bytes=7-\r\n"), std::string::npos);
    EXPECT_TRUE(head.has_range);
    EXPECT_EQ(head.range_first, 7u);
    EXPECT_EQ(head.range_total, 10u);
    EXPECT_EQ(head.recording_duration_ms, 4000u);
    char got[3];
    size_t n = 0;
    EXPECT_EQ(get.ReadSome(got, sizeof got, n), HttpGetResult::Ok);
    EXPECT_GT(n, 0u);
    HttpHead bad;
    EXPECT_TRUE(ParseHttpHead("HTTP/1.1 206 x\r\nContent-Range: bytes 9-7/10", bad));
    EXPECT_FALSE(bad.has_range);  // backwards
}
