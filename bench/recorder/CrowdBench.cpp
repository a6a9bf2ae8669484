// The recorder under a crowd of hostile clients, with the normal work going
// on meanwhile:
//   recorder_crowd_bench PORT ROOT MEDIA LARGE
// PORT is a varnel-recorder on 127.0.0.1 serving the folder ROOT; MEDIA is a
// playable MPEG-4 recording of channel 1 in it, LARGE a large recording.
//
// The crowd: 500 connections that send one header line a second and never
// finish, and 500 that send nothing, from 127.0.0.2 to 127.0.0.21 (50 each);
// any the recorder closes is opened again at once, so that all 1000 stay
// open. Meanwhile: a login's round trip (against the same without the
// crowd), a search, a download and a stream through libPlayerSDK.so, and 64
// downloads at once compared byte for byte with the file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "player/PlayerSdk.h"

#define CROWD_BENCH_DECLARE(number, name, result, params, args) extern "C" result name params;
PLAYER_ENTRY_POINTS(CROWD_BENCH_DECLARE)
#undef CROWD_BENCH_DECLARE

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kSlow = 500;
constexpr int kIdle = 500;
constexpr int kPerAddress = 50;
constexpr int kConcurrentDownloads = 64;
const char* const kAuthorization = "Authorization: Basic MjQ2MTM1OjI0NjEzNQ==\r\n";

double MsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int ConnectFrom(const std::string& source, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// GET `path` on a fresh connection from 127.0.0.1; the body goes to
// `body(data, size)` piece by piece. Returns the status, or -1.
template <typename Body>
int RawGet(uint16_t port, const std::string& path, Body body) {
    const int fd = ConnectFrom("127.0.0.1", port);
    if (fd < 0) return -1;
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    int status = -1;
    if (SendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kAuthorization +
                        "Connection: close\r\n\r\n")) {
        std::string head;
        std::vector<char> buffer(256 * 1024);
        ssize_t n;
        bool inBody = false;
        while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
            if (inBody) {
                body(buffer.data(), static_cast<size_t>(n));
                continue;
            }
            head.append(buffer.data(), static_cast<size_t>(n));
            const size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            status = std::atoi(head.c_str() + 9);
            inBody = true;
            if (head.size() > end + 4) body(head.data() + end + 4, head.size() - end - 4);
        }
    }
    ::close(fd);
    return status;
}

// The hostile clients, kept open by a thread of their own.
class Crowd {
public:
    explicit Crowd(uint16_t port) : port_(port) {
        for (int i = 0; i < kSlow + kIdle; ++i) {
            Member m;
            m.slow = i < kSlow;
            m.source = "127.0.0." + std::to_string(2 + i / kPerAddress);
            members_.push_back(m);
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~Crowd() {
        quit_ = true;
        thread_.join();
        for (auto& m : members_)
            if (m.fd >= 0) ::close(m.fd);
    }
    int Open() const { return open_; }
    int Reopened() const { return reopened_; }

private:
    struct Member {
        bool slow = false;
        std::string source;
        int fd = -1;
    };
    bool Connect(Member& m) {
        m.fd = ConnectFrom(m.source, port_);
        if (m.fd < 0) return false;
        if (m.slow) ::send(m.fd, "GET /api/login HTTP/1.1\r\n", 25, MSG_NOSIGNAL | MSG_DONTWAIT);
        return true;
    }
    static bool Closed(int fd) {
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);  // any answer ends it too
    }
    void Run() {
        for (int round = 0; !quit_; ++round) {
            int open = 0;
            for (auto& m : members_) {
                if (m.fd >= 0 && Closed(m.fd)) {
                    ::close(m.fd);
                    m.fd = -1;
                    if (round > 0) ++reopened_;
                }
                if (m.fd < 0 && !Connect(m)) continue;
                ++open;
            }
            open_ = open;
            for (auto& m : members_)
                if (m.slow && m.fd >= 0 && round > 0)
                    ::send(m.fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL | MSG_DONTWAIT);
            for (int i = 0; i < 10 && !quit_; ++i) std::this_thread::sleep_for(100ms);
        }
    }

    uint16_t port_;
    std::vector<Member> members_;
    std::atomic<bool> quit_{false};
    std::atomic<int> open_{0};
    std::atomic<int> reopened_{0};
    std::thread thread_;
};

struct Latencies {
    double median = 0;
    double worst = 0;
    int failed = 0;
};

// Logins on fresh connections, one every 100 ms, as the library makes them.
Latencies MeasureLogins(uint16_t port, int count) {
    std::vector<double> ms;
    Latencies l;
    for (int i = 0; i < count; ++i) {
        const auto t = Clock::now();
        std::string body;
        const int status =
            RawGet(port, "/api/login", [&](const char* d, size_t n) { body.append(d, n); });
        ms.push_back(MsSince(t));
        if (status != 200 || body != "ok\n") ++l.failed;
        std::this_thread::sleep_for(100ms);
    }
    std::sort(ms.begin(), ms.end());
    l.median = ms[ms.size() / 2];
    l.worst = ms.back();
    return l;
}

// A window that notes the events posted to it and counts the pictures.
struct EventWindow {
    PlayerWindow window{};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<intptr_t> codes;
    std::atomic<int> pictures{0};

    EventWindow() {
        window.context = this;
        window.post = [](void* self, uint32_t, intptr_t code, intptr_t) {
            auto* me = static_cast<EventWindow*>(self);
            std::lock_guard lock(me->mutex);
            me->codes.push_back(code);
            me->changed.notify_all();
        };
        window.present = [](void* self, const uint8_t*, int, int, int) {
            ++static_cast<EventWindow*>(self)->pictures;
        };
        window.area_size = [](void*, int* w, int* h) {
            *w = 320;
            *h = 180;
        };
    }
    bool WaitFor(intptr_t code, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] {
            return std::find(codes.begin(), codes.end(), code) != codes.end();
        });
    }
};

std::atomic<int> g_rows{0};
void OnRow(int32_t, int32_t, const char*, const NetTime*, const NetTime*, uint32_t, int32_t) {
    ++g_rows;
}

bool LibrarySearch(uint16_t port) {
    const auto t = Clock::now();
    g_rows = 0;
    const int32_t s = NetSearchFiles("127.0.0.1", "", 0, "246135", "246135", 1, 0, 0, nullptr,
                                     nullptr, OnRow, nullptr, port);
    while (s >= 0 && NetGetSearchState(s) == 0 && MsSince(t) < 30'000)
        std::this_thread::sleep_for(5ms);
    const bool ok = s >= 0 && NetGetSearchState(s) == 1 && g_rows > 0;
    if (s >= 0) NetStopSearch(s);
    std::printf("  search through the library:   %s, %d rows in %.0f ms\n", ok ? "ok" : "FAILED",
                g_rows.load(), MsSince(t));
    return ok;
}

bool LibraryDownload(uint16_t port, const fs::path& root, const std::string& name) {
    const fs::path destination =
        fs::temp_directory_path() / ("crowd-bench-" + std::to_string(::getpid()) + ".mp4");
    const auto t = Clock::now();
    const int32_t d = NetStartDownload("127.0.0.1", "246135", "246135", name.c_str(),
                                       destination.c_str(), port, 0, 0, 0);
    while (d >= 0 && NetGetDownloadProgress(d) >= 0 && MsSince(t) < 60'000)
        std::this_thread::sleep_for(5ms);
    const double ms = MsSince(t);
    if (d >= 0) NetStopDownload(d);
    const bool ok = d >= 0 && ReadAll(destination) == ReadAll(root / name);
    std::error_code ec;
    const double mb = static_cast<double>(fs::file_size(root / name, ec)) / 1048576;
    fs::remove(destination, ec);
    std::printf("  download through the library: %s, %.0f MB identical in %.0f ms (%.0f MB/s)\n",
                ok ? "ok" : "FAILED", mb, ms, mb / (ms / 1000));
    return ok;
}

bool LibraryStream(uint16_t port, const std::string& name) {
    EventWindow events, picture;
    const auto t = Clock::now();
    const PlayerHandle h =
        NetOpenStream("127.0.0.1", "246135", "246135", name.c_str(), &picture.window, port);
    bool ok = h != PLAYER_NO_HANDLE;
    if (ok) {
        NetSetBufferTime(h, 1);
        PlayerSetNotifyWindow(h, &events.window, WM_PLAYER_NOTIFY);
        ok = events.WaitFor(PLAYER_EVENT_STARTED, 30s);
        const double startedMs = MsSince(t);
        // Then it plays: pictures keep coming for a second.
        const int before = picture.pictures;
        std::this_thread::sleep_for(1s);
        const int shown = picture.pictures - before;
        ok = ok && shown > 0;
        PlayerClose(h);
        std::printf(
            "  stream through the library:   %s, started in %.0f ms, %d pictures in the next "
            "second\n",
            ok ? "ok" : "FAILED", startedMs, shown);
    } else {
        std::printf("  stream through the library:   FAILED to open\n");
    }
    return ok;
}

bool ConcurrentDownloads(uint16_t port, const fs::path& root, const std::string& name) {
    const std::string expected = ReadAll(root / name);
    std::atomic<int> identical{0};
    const auto t = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < kConcurrentDownloads; ++i)
        threads.emplace_back([&] {
            size_t at = 0;
            bool same = true;
            const int status = RawGet(port, "/recordings/" + name, [&](const char* d, size_t n) {
                same = same && at + n <= expected.size() &&
                       std::memcmp(expected.data() + at, d, n) == 0;
                at += n;
            });
            if (status == 200 && same && at == expected.size()) ++identical;
        });
    // A login meanwhile is not held up behind the downloads.
    const Latencies logins = MeasureLogins(port, 10);
    for (auto& th : threads) th.join();
    const double seconds = MsSince(t) / 1000;
    std::printf("  %d downloads at once:          %d of %d byte-identical, %.0f MB/s in all\n",
                kConcurrentDownloads, identical.load(), kConcurrentDownloads,
                static_cast<double>(expected.size()) * kConcurrentDownloads / 1048576 / seconds);
    std::printf("  login round trip meanwhile:   median %.1f ms, worst %.1f ms, %d failed\n",
                logins.median, logins.worst, logins.failed);
    return identical == kConcurrentDownloads && logins.failed == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: recorder_crowd_bench PORT ROOT MEDIA LARGE\n");
        return 2;
    }
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    const fs::path root = argv[2];
    const std::string media = argv[3], large = argv[4];
    // A bench that cannot finish says so, rather than hanging.
    std::thread([] {
        std::this_thread::sleep_for(180s);
        std::fprintf(stderr, "crowd bench: still running after 180 s, giving up\n");
        std::_Exit(1);
    }).detach();
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    PlayerInit();

    const Latencies alone = MeasureLogins(port, 20);
    Crowd crowd(port);
    const auto waitStart = Clock::now();
    while (crowd.Open() < kSlow + kIdle && MsSince(waitStart) < 10'000)
        std::this_thread::sleep_for(50ms);
    std::printf(
        "crowd: %d of %d hostile connections open (%d send a header line a second, %d send "
        "nothing)\n",
        crowd.Open(), kSlow + kIdle, kSlow, kIdle);
    // Over more than one request deadline, so that the recorder also closes
    // and the crowd reopens hundreds of connections meanwhile.
    const Latencies crowded = MeasureLogins(port, 120);
    std::printf("  login round trip alone:       median %.1f ms, worst %.1f ms\n", alone.median,
                alone.worst);
    std::printf(
        "  login round trip in the crowd: median %.1f ms, worst %.1f ms, %d failed (goal: within "
        "200 ms)\n",
        crowded.median, crowded.worst, crowded.failed);
    bool ok = crowded.failed == 0 && crowded.worst < 200;
    ok = LibrarySearch(port) && ok;
    ok = LibraryDownload(port, root, large) && ok;
    ok = LibraryStream(port, media) && ok;
    ok = ConcurrentDownloads(port, root, large) && ok;
    std::printf(
        "crowd: %d open at the end; %d closed by the recorder's deadlines and opened again\n",
        crowd.Open(), crowd.Reopened());
    return ok ? 0 : 1;
}
