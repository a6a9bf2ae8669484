// The recorder as a process on loopback, spoken to by an HTTP client, curl,
// ffprobe and raw sockets.
#include "RecorderProcess.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

using testing_support::RecorderProcess;
using testing_support::TempFolder;
namespace fs = std::filesystem;

namespace {

const char* const kMp4 = "ch1_20261209_080000_080004.mp4";
const char* const kLinkOut = "ch4_20261209_080000_080010.mp4";
const char* const kLinkIn = "ch4_20261209_090000_090010.mp4";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A connection to the recorder from `source`, one of the loopback addresses,
// so that tests can play clients of their own address; -1 if it fails.
int connectFrom(const char* source, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads answers on `fd` until `answers` whole ones (head and body) have come,
// the server closes, or `timeoutSeconds` pass without a byte.
std::string readAnswers(int fd, int answers, int timeoutSeconds) {
    timeval timeout{timeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string reply;
    size_t answerStart = 0;
    char buffer[4096];
    ssize_t n;
    while (answers > 0 && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        reply.append(buffer, static_cast<size_t>(n));
        for (;;) {
            const size_t headEnd = reply.find("\r\n\r\n", answerStart);
            if (headEnd == std::string::npos) break;
            const size_t lengthAt = reply.find("Content-Length: ", answerStart);
            const size_t bodyLength =
                lengthAt < headEnd ? std::stoul(reply.substr(lengthAt + 16)) : 0;
            if (reply.size() < headEnd + 4 + bodyLength) break;
            answerStart = headEnd + 4 + bodyLength;
            if (--answers == 0) break;
        }
    }
    return reply;
}

// Sends raw bytes and returns the first answer (head and body) that comes
// back, or what came before the server closed or the timeout passed.
std::string rawExchange(int port, const std::string& request, int timeoutSeconds = 10) {
    const int fd = connectFrom("127.0.0.1", port);
    std::string reply;
    if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                       static_cast<ssize_t>(request.size()))
        reply = readAnswers(fd, 1, timeoutSeconds);
    if (fd >= 0) ::close(fd);
    return reply;
}

const std::string kAuthorization = "Authorization: Basic MjQ2MTM1OjI0NjEzNQ==\r\n";

// One folder shared by the tests of this file: a real 4 s MPEG-4 recording,
// and small stand-ins for the rest (the recorder does not look inside).
class RecorderService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new TempFolder;
        const fs::path root = folder->path();
        ASSERT_TRUE(testing_support::makeTestMp4(root / "ch1" / "20261209" / kMp4, 4));
        writeFile(root / "ch1/20261209/ch1_20261209_120000_120010.mp4", std::string(5000, 'a'));
        writeFile(root / "ch1/20261210/ch1_20261210_000500_000510.mp4", std::string(10, 'b'));
        writeFile(root / "ch1/20261209/ch1_20261209_090000_090000.jpg", "\xff\xd8jpeg");
        writeFile(root / "ch2/20261209/ch2_20261209_080000_080010.mp4", "ch2");
        writeFile(root / "secret.txt", "not a recording");
        // Links named like recordings: one to a file outside the root, one
        // to a recording inside it.
        outside = new TempFolder;
        writeFile(outside->path() / "private.txt", "outside the root");
        fs::create_directories(root / "ch4");
        fs::create_symlink(outside->path() / "private.txt", root / "ch4" / kLinkOut);
        fs::create_symlink("../ch1/20261209/ch1_20261209_120000_120010.mp4",
                           root / "ch4" / kLinkIn);
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
        delete outside;
        outside = nullptr;
    }
    void SetUp() override {
        recorder = std::make_unique<RecorderProcess>(folder->path());
        ASSERT_GT(recorder->port(), 0) << "recorder did not start";
    }
    httplib::Client client(const std::string& password = "246135") const {
        httplib::Client c("127.0.0.1", recorder->port());
        c.set_basic_auth("246135", password.c_str());
        c.set_read_timeout(10);
        return c;
    }
    std::string url(const std::string& path) const {
        return "http://246135:246135@127.0.0.1:" + std::to_string(recorder->port()) + path;
    }

    static TempFolder* folder;
    static TempFolder* outside;
    std::unique_ptr<RecorderProcess> recorder;
};
TempFolder* RecorderService::folder = nullptr;
TempFolder* RecorderService::outside = nullptr;

}  // namespace

TEST_F(RecorderService, EveryRequestNeedsTheLogin) {
    for (const char* path : {"/api/login", "/api/search?channel=1&type=1&limit=0",
                             "/recordings/ch2_20261209_080000_080010.mp4", "/nowhere"}) {
        httplib::Client anonymous("127.0.0.1", recorder->port());
        auto res = anonymous.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 401) << path;
        EXPECT_TRUE(res->has_header("WWW-Authenticate"));
        res = client("wrong").Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 401) << path;
    }
    const auto res = client().Get("/api/login");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(RecorderService, SearchAnswersOneLinePerRecordingByStart) {
    auto res = client().Get(
        "/api/search?channel=1&type=1&limit=1&start=20261209000000&end=20261209235959");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const std::string size = std::to_string(fs::file_size(folder->path() / "ch1/20261209" / kMp4));
    EXPECT_EQ(res->body, std::string(kMp4) + "\t20261209080000\t20261209080004\t" + size +
                             "\nch1_20261209_120000_120010.mp4\t20261209120000\t20261209120010\t5000\n");

    res = client().Get("/api/search?channel=1&type=1&limit=0");
    ASSERT_TRUE(res);
    EXPECT_EQ(std::count(res->body.begin(), res->body.end(), '\n'), 3);
    EXPECT_NE(res->body.find("ch1_20261210_000500_000510.mp4"), std::string::npos);

    res = client().Get("/api/search?channel=1&type=2&limit=0");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "ch1_20261209_090000_090000.jpg\t20261209090000\t20261209090000\t6\n");

    res = client().Get("/api/search?channel=3&type=1&limit=0");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "");
}

TEST_F(RecorderService, MalformedSearchesAre400) {
    for (const char* query :
         {"", "?channel=1&type=1", "?channel=0&type=1&limit=0", "?channel=1&type=3&limit=0",
          "?channel=1&type=1&limit=1&start=20261209000000",
          "?channel=1&type=1&limit=1&start=20261309000000&end=20261209235959",
          "?channel=x&type=1&limit=0"}) {
        const auto res = client().Get(std::string("/api/search") + query);
        ASSERT_TRUE(res) << query;
        EXPECT_EQ(res->status, 400) << query;
    }
}

TEST_F(RecorderService, DownloadsWholeAndByRange) {
    const std::string expected = readFile(folder->path() / "ch1/20261209" / kMp4);
    auto res = client().Get(std::string("/recordings/") + kMp4);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, expected);
    EXPECT_EQ(res->get_header_value("Content-Type"), "video/mp4");
    EXPECT_EQ(res->get_header_value("X-Recording-Duration-Ms"), "4000");

    res = client().Get(std::string("/recordings/") + kMp4, {{"Range", "bytes=100-199"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 206);
    EXPECT_EQ(res->get_header_value("Content-Range"),
              "bytes 100-199/" + std::to_string(expected.size()));
    EXPECT_EQ(res->body, expected.substr(100, 100));

    res = client().Get(std::string("/recordings/") + kMp4,
                       {{"Range", "bytes=" + std::to_string(expected.size() - 10) + "-"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 206);
    EXPECT_EQ(res->body, expected.substr(expected.size() - 10));

    res = client().Get(std::string("/stream/") + kMp4, {{"Range", "bytes=0-9"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 206);
    EXPECT_EQ(res->body, expected.substr(0, 10));
}

TEST_F(RecorderService, NamesOutsideTheIndexAre404) {
    for (const char* path :
         {"/recordings/ch3_20261209_080000_080010.mp4", "/recordings/secret.txt",
          "/recordings/..%2Fsecret.txt", "/recordings/ch1%2F20261209%2Fch1_20261209_120000_120010.mp4",
          "/stream/..%2F..%2F..%2Fetc%2Fpasswd"}) {
        // Until every file has been looked at, an unknown name may yet turn
        // up and answers 503, to be asked again.
        auto res = client().Get(path);
        for (int tries = 0; res && res->status == 503 && tries < 300; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            res = client().Get(path);
        }
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
    // The path as sent, unnormalised by any client.
    const std::string reply =
        rawExchange(recorder->port(),
                    "GET /recordings/../secret.txt HTTP/1.1\r\nHost: x\r\n" + kAuthorization +
                        "Connection: close\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 404", 0), 0u) << reply;
    EXPECT_EQ(reply.find("not a recording"), std::string::npos);
}

TEST_F(RecorderService, LinksThatLeaveTheRootAreNotServed) {
    auto res = client().Get(std::string("/recordings/") + kLinkOut);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body.find("outside the root"), std::string::npos);
    res = client().Get(std::string("/recordings/") + kLinkIn);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, std::string(5000, 'a'));
}

TEST_F(RecorderService, RangesAtOrPastTheEndAre416) {
    const std::string path = "/recordings/ch1_20261209_120000_120010.mp4";  // 5000 bytes
    for (const char* range : {"bytes=5000-", "bytes=5000-5009", "bytes=7000-", "bytes=-0",
                              "bytes=20-10", "bytes=x-"}) {
        const auto res = client().Get(path, {{"Range", range}});
        ASSERT_TRUE(res) << range;
        EXPECT_EQ(res->status, 416) << range;
        EXPECT_EQ(res->get_header_value("Content-Range"), "bytes */5000") << range;
    }
    // A last byte past the end, or a suffix longer than the file, is cut to it.
    auto res = client().Get(path, {{"Range", "bytes=4990-9999"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 206);
    EXPECT_EQ(res->get_header_value("Content-Range"), "bytes 4990-4999/5000");
    res = client().Get(path, {{"Range", "bytes=-9000"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 206);
    EXPECT_EQ(res->body.size(), 5000u);
}

TEST_F(RecorderService, PipelinedRequestsAreAnsweredInOrder) {
    const std::string head = " HTTP/1.1\r\nHost: x\r\n" + kAuthorization;
    const std::string requests = "GET /api/login" + head + "\r\n" +
                                 "GET /recordings/ch2_20261209_080000_080010.mp4" + head + "\r\n" +
                                 "GET /api/search?channel=1&type=2&limit=0" + head +
                                 "Connection: close\r\n\r\n";
    const int fd = connectFrom("127.0.0.1", recorder->port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(requests.size()));
    const std::string reply = readAnswers(fd, 3, 10);
    ::close(fd);
    const size_t first = reply.find("\r\n\r\nok\n");
    const size_t second = reply.find("\r\n\r\nch2", first);
    const size_t third = reply.find("\r\n\r\nch1_20261209_090000_090000.jpg\t", second);
    EXPECT_NE(first, std::string::npos) << reply;
    EXPECT_NE(second, std::string::npos) << reply;
    EXPECT_NE(third, std::string::npos) << reply;
}

TEST_F(RecorderService, ARequestThatArrivesInPiecesIsAnswered) {
    const int fd = connectFrom("127.0.0.1", recorder->port());
    ASSERT_GE(fd, 0);
    const std::string pieces[] = {"GET /api/lo", "gin HTTP/1.1\r\n" + kAuthorization, "\r", "\n"};
    for (const std::string& piece : pieces) {
        ASSERT_EQ(::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(piece.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string reply = readAnswers(fd, 1, 10);
    ::close(fd);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\n\r\nok\n"), std::string::npos) << reply;
}

TEST_F(RecorderService, CredentialsWithBytesAfterThePaddingAreRefused) {
    for (const char* credentials : {"MjQ2MTM1OjI0NjEzNQ==x", "MjQ2MTM1OjI0NjEzNQ=x=",
                                    "MjQ2MTM1OjI0NjEzNQ==="}) {
        const std::string reply = rawExchange(
            recorder->port(), std::string("GET /api/login HTTP/1.1\r\nAuthorization: Basic ") +
                                  credentials + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << credentials << ": " << reply;
    }
}

TEST_F(RecorderService, BadContentLengthIs400AtOnce) {
    // Well under the time a stuck connection is given.
    constexpr int kPatienceSeconds = 4;
    for (const char* length : {"x", "-1", "1 2", "99999999999999999999999"}) {
        const std::string reply =
            rawExchange(recorder->port(),
                        "GET /api/login HTTP/1.1\r\n" + kAuthorization + "Content-Length: " +
                            length + "\r\n\r\n",
                        kPatienceSeconds);
        EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << length << ": " << reply;
    }
    // A body that is announced but never comes does not delay the answer.
    const std::string reply = rawExchange(
        recorder->port(),
        "GET /api/login HTTP/1.1\r\n" + kAuthorization + "Content-Length: 100\r\n\r\n",
        kPatienceSeconds);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
}

TEST_F(RecorderService, HeadsTheServerCannotTakeAreRefusedWithTheirStatus) {
    const std::pair<std::string, const char*> cases[] = {
        {"GET /api/login HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", "431"},
        {"GET /api/login HTTP/2.0\r\n\r\n", "505"},
        {"GET /api/login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "501"},
        {"GET /api/login HTTP/1.1\r\n folded: line\r\n\r\n", "400"},
        {"POST /api/login HTTP/1.1\r\n" + kAuthorization + "Connection: close\r\n\r\n", "405"},
    };
    for (const auto& [request, status] : cases) {
        const std::string reply = rawExchange(recorder->port(), request);
        EXPECT_EQ(reply.rfind(std::string("HTTP/1.1 ") + status, 0), 0u) << status << ": " << reply;
    }
}

TEST_F(RecorderService, SlowAndIdleClientsHoldNoOneUp) {
    // Clients that send one header line at a time, never finishing, and
    // clients that send nothing, each from an address of their own.
    std::vector<int> slow, idle;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(connectFrom("127.0.0.2", recorder->port()));
        ASSERT_GE(slow.back(), 0);
        ASSERT_GT(::send(slow.back(), "GET /api/login HTTP/1.1\r\n", 25, MSG_NOSIGNAL), 0);
    }
    for (int i = 0; i < 200; ++i) {
        idle.push_back(connectFrom(i % 2 ? "127.0.0.3" : "127.0.0.5", recorder->port()));
        ASSERT_GE(idle.back(), 0);
    }
    auto trickle = [&] {
        for (int fd : slow) ::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL | MSG_DONTWAIT);
    };
    trickle();
    auto c = client();
    c.set_connection_timeout(5);
    c.set_read_timeout(5);
    const auto res = c.Get("/api/login");
    ASSERT_TRUE(res) << "a login waited behind slow and idle clients";
    EXPECT_EQ(res->status, 200);

    // However slowly the lines come, a request's head has a deadline: the
    // slow clients are closed, and so are the idle ones.
    std::vector<int> open = slow;
    open.insert(open.end(), idle.begin(), idle.end());
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (!open.empty() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        trickle();
        std::erase_if(open, [](int fd) {  // closed, or reset by a line sent after the close
            char buffer[512];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        });
    }
    EXPECT_TRUE(open.empty()) << open.size() << " connections still open";
    for (int fd : slow) ::close(fd);
    for (int fd : idle) ::close(fd);
}

TEST_F(RecorderService, OneAddressGetsABoundedShareOfConnections) {
    std::vector<int> crowd;
    for (int i = 0; i < 160; ++i) {
        crowd.push_back(connectFrom("127.0.0.4", recorder->port()));
        ASSERT_GE(crowd.back(), 0);
    }
    const std::string refused = readAnswers(crowd.back(), 1, 5);
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
    // The first ones were let in (a busy player host needs dozens), and
    // other addresses still are.
    for (size_t i = 0; i < 64; ++i) {
        char byte;
        EXPECT_LT(::recv(crowd[i], &byte, 1, MSG_DONTWAIT), 0) << "connection " << i;
    }
    const auto res = client().Get("/api/login");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    for (int fd : crowd) ::close(fd);
}

TEST_F(RecorderService, MalformedRequestIs400AndOthersAreStillServed) {
    // Idle connections that never send a request hold no one up.
    std::vector<int> idle;
    for (int i = 0; i < 12; ++i) {
        idle.push_back(connectFrom("127.0.0.1", recorder->port()));
        ASSERT_GE(idle.back(), 0);
    }
    EXPECT_EQ(rawExchange(recorder->port(), "GARBAGE\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
    EXPECT_EQ(rawExchange(recorder->port(), "GET\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
    const auto res = client().Get("/api/login");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    for (int fd : idle) ::close(fd);
}

TEST_F(RecorderService, LogsOneLinePerRequest) {
    // Only request lines: the indexer logs the files it skips on its own time.
    auto requestLines = [this] {
        std::vector<std::string> lines;
        for (const auto& line : recorder->logLines())
            if (line.find("\"GET ") != std::string::npos) lines.push_back(line);
        return lines;
    };
    const size_t before = requestLines().size();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client().Get("/api/login"));
    ASSERT_TRUE(client("wrong").Get("/recordings/ch2_20261209_080000_080010.mp4"));
    ASSERT_TRUE(recorder->waitForLog("\"GET /recordings/ch2_20261209_080000_080010.mp4\" 401",
                                     std::chrono::seconds(10)));
    const auto lines = requestLines();
    ASSERT_EQ(lines.size(), before + 4);
    EXPECT_NE(lines[before].find("\"GET /api/login\" 200"), std::string::npos) << lines[before];
}

TEST_F(RecorderService, CurlDownloadsARecording) {
    TempFolder out;
    const fs::path file = out.path() / "copy.mp4";
    ASSERT_EQ(testing_support::runCommand("curl -sf -o '" + file.string() + "' '" +
                                          url(std::string("/recordings/") + kMp4) + "'"),
              0);
    EXPECT_EQ(readFile(file), readFile(folder->path() / "ch1/20261209" / kMp4));
    // And curl is refused with the wrong password.
    EXPECT_NE(testing_support::runCommand("curl -sf -o /dev/null -u 246135:nope 'http://127.0.0.1:" +
                                          std::to_string(recorder->port()) + "/recordings/" +
                                          kMp4 + "'"),
              0);
}

TEST_F(RecorderService, FfprobeReadsARecordingOverHttp) {
    TempFolder out;
    const fs::path result = out.path() / "probe.txt";
    ASSERT_EQ(testing_support::runCommand(
                  "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" +
                  url(std::string("/stream/") + kMp4) + "' > '" + result.string() + "'"),
              0);
    EXPECT_EQ(readFile(result), "h264\naac\n");
}

TEST_F(RecorderService, StopsCleanlyOnSigterm) { EXPECT_EQ(recorder->terminate(), 0); }

TEST(RecorderPacing, RateOnePacesStreamsButNotDownloads) {
    TempFolder root;
    ASSERT_TRUE(testing_support::makeTestMp4(root.path() / kMp4, 4));
    RecorderProcess recorder(root.path(), {"--rate", "1"});
    ASSERT_GT(recorder.port(), 0);
    httplib::Client c("127.0.0.1", recorder.port());
    c.set_basic_auth("246135", "246135");
    c.set_read_timeout(30);

    // A 4 s recording, paced at real time with half a second of lead, cannot
    // arrive in less than 3 s however fast the machine is.
    const auto started = std::chrono::steady_clock::now();
    size_t received = 0;
    int chunks = 0;
    auto res = c.Get(std::string("/stream/") + kMp4, [&](const char*, size_t n) {
        received += n;
        ++chunks;
        return true;
    });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(res);
    EXPECT_EQ(received, fs::file_size(root.path() / kMp4));
    EXPECT_GE(seconds, 3.0);
    EXPECT_GT(chunks, 4);  // arrived piece by piece
}
