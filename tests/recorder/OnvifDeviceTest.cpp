// varnel-recorder as an ONVIF device, read by peers no one here wrote: the
// npm package `onvif` for the SOAP services, GStreamer's rtspsrc in its
// ONVIF mode and ffprobe for the RTSP replay. The recorder runs in a time
// zone east of UTC, so that its local file names and ONVIF's UTC differ.
#include "RecorderProcess.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <regex>
#include <sstream>

namespace {

using testing_support::RecorderProcess;
using testing_support::TempFolder;

constexpr const char* kUser = "246135";
constexpr const char* kPassword = "246135";
constexpr int64_t kZoneSeconds = 8 * 3600;  // the recorder's TZ below
constexpr int64_t kFrameMs = 100;           // makeTestMp4: 10 pictures a second, a key frame each second

// A moment of 2026-03-02 in the recorder's local calendar, as UTC milliseconds.
int64_t utcMs(int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 2;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return (static_cast<int64_t>(timegm(&t)) - kZoneSeconds) * 1000;
}

std::string xsTime(int64_t ms) {
    const time_t t = static_cast<time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

struct Segment {
    int channel;
    int start[3];
    int seconds;
};
// Channel 1: two segments back to back, a gap of 40 s, a third; channel 2
// short ones for replays at real time; channel 3 below.
const Segment kSegments[] = {
    {1, {10, 0, 0}, 10}, {1, {10, 0, 10}, 10}, {1, {10, 1, 0}, 10},
    {2, {10, 0, 0}, 2},  {2, {10, 0, 10}, 2},
};

struct Unit {
    int64_t ms;
    bool clean, endsStretch, discontinuity, terminal;
};

class OnvifDevice : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("TZ", "CST-8", 1);
        ::tzset();
        folder = new TempFolder();
        for (const Segment& s : kSegments) {
            char name[64];
            const int end = s.start[0] * 3600 + s.start[1] * 60 + s.start[2] + s.seconds;
            std::snprintf(name, sizeof name, "ch%d/20260302/ch%d_20260302_%02d%02d%02d_%02d%02d%02d.mp4", s.channel,
                          s.channel, s.start[0], s.start[1], s.start[2], end / 3600, end / 60 % 60, end % 60);
            ASSERT_TRUE(testing_support::makeTestMp4(folder->path() / name, s.seconds));
        }
        // Channel 3: pictures larger than a packet.
        ASSERT_EQ(test_support::RunShell("mkdir -p " + test_support::ShellQuoted(bigSegment().parent_path().string()) +
                                         " && ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25 -t 2 "
                                         "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -threads 1 " +
                                         test_support::ShellQuoted(bigSegment().string())),
                  0);
        recorder = new RecorderProcess(folder->path(), {"--rtsp-port", "0"});
        ASSERT_GT(recorder->port(), 0);
        const std::regex replay("replay at rtsp://127.0.0.1:([0-9]+)/");
        for (const auto& line : recorder->logLines()) {
            std::smatch m;
            if (std::regex_search(line, m, replay)) rtspPort = std::stoi(m[1].str());
        }
        ASSERT_GT(rtspPort, 0);
        const std::string checked = clientRead(kPassword);
        read = new nlohmann::json(nlohmann::json::parse(checked, nullptr, false));
    }
    static void TearDownTestSuite() {
        delete read;
        delete recorder;
        delete folder;
    }

    // What the npm client read from the device with that password.
    static std::string clientRead(const std::string& password) {
        return test_support::Capture("cd " + test_support::ShellQuoted(VARNEL_ONVIF_CLIENT_DIR) +
                                     " && node check.js " + std::to_string(recorder->port()) + " " + kUser + " " +
                                     test_support::ShellQuoted(password));
    }

    static std::filesystem::path bigSegment() {
        return folder->path() / "ch3/20260302/ch3_20260302_100000_100002.mp4";
    }

    static std::string replayUrl(int channel) {
        return "rtsp://127.0.0.1:" + std::to_string(rtspPort) + "/replay/ch" + std::to_string(channel);
    }

    // The units rtspsrc received, from `start` (UTC ms, or none for the
    // recording's start) with the options of onvif_replay_client.py.
    static std::vector<Unit> replay(int channel, std::optional<int64_t> start, const std::string& options) {
        // The client gives up after 60 s by itself; timeout is the last resort.
        std::istringstream lines(test_support::Capture(
            std::string("timeout 120 ") + VARNEL_REPLAY_CLIENT + " " + replayUrl(channel) + " " + kUser + " " + kPassword + " " +
            (start ? std::to_string(*start) : std::string("-")) + " " + options));
        std::vector<Unit> units;
        Unit u{};
        while (lines >> u.ms >> u.clean >> u.endsStretch >> u.discontinuity >> u.terminal) units.push_back(u);
        return units;
    }

    static TempFolder* folder;
    static RecorderProcess* recorder;
    static int rtspPort;
    static nlohmann::json* read;
};

TempFolder* OnvifDevice::folder = nullptr;
RecorderProcess* OnvifDevice::recorder = nullptr;
int OnvifDevice::rtspPort = 0;
nlohmann::json* OnvifDevice::read = nullptr;

TEST_F(OnvifDevice, ClientFindsTheServicesAndEachChannelAsARecording) {
    ASSERT_TRUE(read->is_object()) << "node check.js gave no JSON; has scripts/setup.sh installed the client?";
    const std::string base = "http://127.0.0.1:" + std::to_string(recorder->port()) + "/onvif/";
    for (const char* service : {"device", "search", "replay", "recording"})
        EXPECT_EQ((*read)["capabilities"][service], base + service + "_service") << service;
    EXPECT_EQ((*read)["recordings"], nlohmann::json::array({"ch1", "ch2", "ch3"}));
    EXPECT_EQ((*read)["replayUri"]["ch1"], replayUrl(1));
    const auto& info = (*read)["information"]["ch1"];
    EXPECT_EQ(info["earliest"], xsTime(utcMs(10, 0, 0)));
    EXPECT_EQ(info["latest"], xsTime(utcMs(10, 1, 10)));
    EXPECT_EQ(info["tracks"], nlohmann::json::array({"Video", "Audio"}));
    EXPECT_EQ((*read)["summary"]["numberRecordings"], 3);
}

TEST_F(OnvifDevice, DataPresentEventsFrameTheStretchesBetweenGaps) {
    const auto& found = (*read)["events"]["ch1"];
    const nlohmann::json expected = nlohmann::json::array({
        {{"time", xsTime(utcMs(10, 0, 0))}, {"IsDataPresent", "true"}},
        {{"time", xsTime(utcMs(10, 0, 20))}, {"IsDataPresent", "false"}},
        {{"time", xsTime(utcMs(10, 1, 0))}, {"IsDataPresent", "true"}},
        {{"time", xsTime(utcMs(10, 1, 10))}, {"IsDataPresent", "false"}},
    });
    EXPECT_EQ(found["events"], expected);
    EXPECT_TRUE(found["ended"]);
}

TEST_F(OnvifDevice, OnlyTheClockIsToldWithoutTheLogin) {
    const auto refused = nlohmann::json::parse(clientRead("wrong"), nullptr, false);
    ASSERT_TRUE(refused.is_object());
    EXPECT_TRUE(refused["time"].is_string()) << refused.dump();
    EXPECT_TRUE(refused["capabilities"].contains("error")) << refused.dump();
    EXPECT_NE(test_support::RunShell("ffprobe -v quiet -rtsp_transport tcp " +
                                     test_support::ShellQuoted("rtsp://246135:wrong@127.0.0.1:" +
                                                               std::to_string(rtspPort) + "/replay/ch2")),
              0);
}

TEST_F(OnvifDevice, ReplayJumpsToAClockTimeAndMarksTheGap) {
    const int64_t asked = utcMs(10, 0, 15) + 500;
    const auto units = replay(1, asked, "fast");
    ASSERT_FALSE(units.empty());
    // From the key frame before the time asked (rtspsrc may hold back the first unit).
    EXPECT_GE(units.front().ms, utcMs(10, 0, 15));
    EXPECT_LE(units.front().ms, asked);
    for (size_t i = 1; i < units.size(); ++i) ASSERT_GT(units[i].ms, units[i - 1].ms);
    std::vector<Unit> marked;
    for (const Unit& u : units)
        if (u.endsStretch || u.discontinuity || u.terminal) marked.push_back(u);
    ASSERT_EQ(marked.size(), 3u);
    EXPECT_EQ(marked[0].ms, utcMs(10, 0, 20) - kFrameMs);  // E: the last before the gap
    EXPECT_TRUE(marked[0].endsStretch && !marked[0].terminal);
    EXPECT_EQ(marked[1].ms, utcMs(10, 1, 0));  // D and C: the first after it
    EXPECT_TRUE(marked[1].discontinuity && marked[1].clean);
    EXPECT_EQ(marked[2].ms, utcMs(10, 1, 10) - kFrameMs);  // E and T: the end of the footage
    EXPECT_TRUE(marked[2].endsStretch && marked[2].terminal);
    EXPECT_EQ(&marked[2], &marked.back());
    EXPECT_EQ(units.back().ms, marked[2].ms);
}

TEST_F(OnvifDevice, ReplayOfKeyFramesOnlySendsCleanPoints) {
    const auto units = replay(1, utcMs(10, 0, 0), "intra fast");
    // A key frame each second of the 30 s, the first perhaps held back by rtspsrc.
    ASSERT_GE(units.size(), 29u);
    ASSERT_LE(units.size(), 30u);
    for (const Unit& u : units) {
        EXPECT_TRUE(u.clean) << u.ms;
        EXPECT_EQ(u.ms % 1000, utcMs(10, 0, 0) % 1000) << u.ms;
    }
    EXPECT_TRUE(units[units.size() - 1 - 10].endsStretch);  // 10:00:19, before the gap
    EXPECT_TRUE(units[units.size() - 10].discontinuity);    // 10:01:00
}

TEST_F(OnvifDevice, PlainRtspClientPlaysTheRecordingAtRealTime) {
    const auto started = std::chrono::steady_clock::now();
    const std::string packets = test_support::Capture(
        "ffprobe -v error -rtsp_transport tcp -show_entries packet=codec_type,flags -of csv " +
        test_support::ShellQuoted("rtsp://246135:246135@127.0.0.1:" + std::to_string(rtspPort) + "/replay/ch2"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Two segments of 2 s with their gap left out, every picture, the first a key frame, and their sound.
    std::istringstream lines(packets);
    std::vector<std::string> video;
    size_t audio = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("packet,video,", 0) == 0) video.push_back(line.substr(13));
        if (line.rfind("packet,audio,", 0) == 0) ++audio;
    }
    ASSERT_EQ(video.size(), 40u) << packets.substr(0, 200);
    EXPECT_EQ(video.front().front(), 'K');
    // AAC at 8 kHz: 1024 samples a frame, about 8 a second.
    EXPECT_GE(audio, 28u);
    // Paced: not before the 4 s of pictures have played (a loaded machine only takes longer).
    EXPECT_GE(seconds, 3.5);
}

TEST_F(OnvifDevice, ReplayedPicturesAreTheRecordedOnes) {
    auto pictures = [](const std::string& input) {
        return test_support::Capture("ffmpeg -nostdin -v error " + input +
                                     " -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6");
    };
    const std::string recorded = pictures("-i " + test_support::ShellQuoted(bigSegment().string()));
    ASSERT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 50);
    EXPECT_EQ(pictures("-rtsp_transport tcp -i " + test_support::ShellQuoted("rtsp://246135:246135@127.0.0.1:" +
                                                                           std::to_string(rtspPort) + "/replay/ch3")),
              recorded);
}

}  // namespace
