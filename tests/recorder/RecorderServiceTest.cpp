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

using testing_support::RecorderProcess;
using testing_support::TempFolder;
namespace fs = std::filesystem;

namespace {

const char* const kMp4 = "ch1_20261209_080000_080004.mp4";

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

// Sends raw bytes and returns the first answer (head and body) that comes
// back, or what came before the server closed or 10 s passed.
std::string rawExchange(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
                reply.append(buffer, static_cast<size_t>(n));
                const size_t headEnd = reply.find("\r\n\r\n");
                if (headEnd == std::string::npos) continue;
                const size_t lengthAt = reply.find("Content-Length: ");
                const size_t bodyLength =
                    lengthAt < headEnd ? std::stoul(reply.substr(lengthAt + 16)) : 0;
                if (reply.size() >= headEnd + 4 + bodyLength) break;
            }
        }
    }
    ::close(fd);
    return reply;
}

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
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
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
    std::unique_ptr<RecorderProcess> recorder;
};
TempFolder* RecorderService::folder = nullptr;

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
        const auto res = client().Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
    // The path as sent, unnormalised by any client.
    const std::string reply =
        rawExchange(recorder->port(),
                    "GET /recordings/../secret.txt HTTP/1.1\r\nHost: x\r\nAuthorization: Basic "
                    "MjQ2MTM1OjI0NjEzNQ==\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 404", 0), 0u) << reply;
    EXPECT_EQ(reply.find("not a recording"), std::string::npos);
}

TEST_F(RecorderService, MalformedRequestIs400AndOthersAreStillServed) {
    // Idle connections that never send a request hold no one up.
    std::vector<int> idle;
    for (int i = 0; i < 12; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(recorder->port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        idle.push_back(fd);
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
