// How the player fails: files it cannot play, bad command lines, a device it
// cannot open, and Ctrl-C.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "run.h"
#include "scene.h"
#include "support/fixtures.h"

namespace playertest {
namespace {

using testsupport::Bytes;

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool Exists(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

std::vector<std::string> FilesStartingWith(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (std::string(e->d_name).rfind(prefix, 0) == 0)
                found.push_back(dir + "/" + e->d_name);
        }
        closedir(d);
    }
    return found;
}

TEST(PlayerFailure, FilesItCannotPlayStopItBeforePlayback) {
    testsupport::TempDir dir;
    const std::string good = dir.File("good.wav");
    WriteToneWav(good, 8000, 1, 16, 0.2, 440);
    testsupport::WriteFile(dir.File("text.wav"), Bytes{'h', 'e', 'l', 'l', 'o'});
    testsupport::WriteFile(dir.File("text.ogg"), Bytes{'h', 'e', 'l', 'l', 'o'});
    testsupport::WriteFile(dir.File("notes.txt"), Bytes{'h', 'i'});
    // A RIFF WAVE file whose format chunk says 0 channels.
    testsupport::WriteFile(dir.File("bad-fmt.wav"),
                           testsupport::MakeWav(8000, 0, 16, Bytes(64, 0)));
    struct Case {
        std::string file;
        std::string libraryNote;  // what the player must also say, beside the library's message
    };
    const Case cases[] = {
        {dir.File("missing.wav"), ""}, {dir.File("missing.ogg"), ""},
        {dir.File("text.wav"), ""},    {dir.File("text.ogg"), ""},
        {dir.File("bad-fmt.wav"), ""}, {dir.File("notes.txt"), "No reader for '.txt' files"},
    };
    for (const Case& c : cases) {
        const std::string message = Trimmed(LibraryMessageFor(c.file));
        ASSERT_FALSE(message.empty() && c.libraryNote.empty()) << c.file << " plays";
        // The good file first: the failure must still come before any playback.
        const std::string out = dir.File("out.wav");
        const Result run = RunPlayer({"-o", out, good, c.file}, dir.Path());
        EXPECT_EQ(run.status, 1) << c.file;
        EXPECT_NE(run.err.find(c.file), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.libraryNote), std::string::npos) << run.err;
        EXPECT_FALSE(Exists(out)) << c.file;
        EXPECT_TRUE(FilesStartingWith(dir.Path(), ".out.wav.").empty()) << c.file;
    }
    // The same on a real-time device, where sounds wait paused until all are open.
    const Result live = RunPlayer({"--device", "null", good, dir.File("missing.wav")}, dir.Path());
    EXPECT_EQ(live.status, 1);
    EXPECT_NE(live.err.find(Trimmed(LibraryMessageFor(dir.File("missing.wav")))), std::string::npos)
        << live.err;
}

TEST(PlayerFailure, EngineRefusalGivesTheLibraryMessage) {
    testsupport::TempDir dir;
    const std::string good = dir.File("good.wav");
    WriteToneWav(good, 8000, 1, 16, 0.2, 440);
    struct Case {
        std::vector<std::string> args;
        uint32_t rate;
        uint8_t channels, bits;
        int32_t block;
    };
    const Case cases[] = {
        {{"--block", "-1"}, 8000, 1, 16, -1},
        {{"--block", "10001"}, 8000, 1, 16, 10001},
        {{"--device", "alsa:velmora-no-such-pcm"}, 8000, 1, 16, 50},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(good);
        const Result run = RunPlayer(args, dir.Path());
        EXPECT_EQ(run.status, 1) << c.args.front();
        if (c.args.front() == "--device") {
            setenv("VELMORA_DEVICE", c.args.back().c_str(), 1);
        } else {
            setenv("VELMORA_DEVICE", "null", 1);
        }
        VLW_Engine* engine = VLW_Initialize(c.rate, c.channels, c.bits, c.block);
        ASSERT_EQ(engine, nullptr) << c.args.front();
        const std::string message = Trimmed(VLW_GetLastError());
        EXPECT_NE(run.err.find(": " + message + "\n"), std::string::npos) << run.err;
    }
}

TEST(PlayerFailure, APitchTheEngineRefusesStopsItWithTheMessage) {
    testsupport::TempDir dir;
    const std::string good = dir.File("good.wav");
    WriteToneWav(good, 8000, 1, 16, 0.2, 440);
    const std::string out = dir.File("out.wav");
    const Result run = RunPlayer({"-o", out, "--pitch", "5", good}, dir.Path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("--pitch for " + good + ": Invalid pitch ratio: 0.25 to 4.0\n"),
              std::string::npos)
        << run.err;
}

TEST(PlayerFailure, BadCommandLinesExitWithUsage) {
    testsupport::TempDir dir;
    const std::string good = dir.File("good.wav");
    WriteToneWav(good, 8000, 1, 16, 0.2, 440);
    const std::string out = dir.File("out.wav");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--volume"},
        {"--volume", "loud", good},
        {"--pan", "1.5", good},
        {"--pan", "left", good},
        {"--fade", "100,1", good},
        {"--fade", "100,1,0,-5", good},
        {"--loop", "end,0,forever", good},
        {"--loop", "-1,0,1", good},
        {"--at", "-10", good},
        {"--channels", "300", good},
        // Output formats the engine never takes.
        {"--channels", "3", good},
        {"--bits", "24", good},
        {"--block", "0", good},
        {"--rate", "0", good},
        {"--rate", "44.1k", good},
        {"--duration", "soon", good},
        {"--quality", "best", good},
        {"-o", dir.File("out.mp3"), good},
        {"-o" + dir.File("out.ogg"), good},
        {"--keep-blocks", good},
        {"-qx", good},
        {"--no-such-option", good},
        {good, "--volume", "0.5"},
        {"-o", out, "--device", "null", good},
        {"-o", out, "--bits", "24", good},
        {"-o", out, "--loop", "end,0,inf", good},
        {"--device", "offline:" + out, "--loop", "end,0,inf", good},
        {"--pitch", "fast", good},
        {"--gapless", good, "--at", "100", good},
        {"--gapless", good, "-"},
    };
    for (const auto& args : cases) {
        const Result run = RunPlayer(args, dir.Path());
        const std::string shown = args.empty() ? "(nothing)" : args.front();
        EXPECT_EQ(run.status, 2) << shown;
        EXPECT_NE(run.err.find("usage: vlwplay"), std::string::npos) << shown << run.err;
        EXPECT_FALSE(Exists(out)) << shown;
    }
}

TEST(PlayerFailure, HelpAndVersion) {
    testsupport::TempDir dir;
    const Result help = RunPlayer({"--help"}, dir.Path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: vlwplay"), std::string::npos);
    EXPECT_NE(help.out.find("44100 Hz, 2 channels, 16 bits"), std::string::npos);
    const Result version = RunPlayer({"--version"}, dir.Path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("vlwplay ", 0), 0u) << version.out;
}

// The list is the library's, a device a line with its description, and
// needs no file to play.
TEST(PlayerFailure, ListDevicesPrintsTheLibrarysList) {
    testsupport::TempDir dir;
    const Result run = RunPlayer({"--list-devices"}, dir.Path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("default  The sound server's default sink when a server answers", 0),
              0u)
        << run.out;
    EXPECT_NE(run.out.find("\nnull  No output: blocks are consumed in real time\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.back(), '\n');
    EXPECT_EQ(run.err, "");
}

TEST(PlayerFailure, InterruptedRenderLeavesAValidFile) {
    testsupport::TempDir dir;
    const std::string tone = dir.File("tone.wav");
    WriteToneWav(tone, 8000, 1, 16, 0.2, 440);
    const std::string out = dir.File("out.wav");
    // About 24 days of output: only Ctrl-C ends this in time.
    Child child(PlayerCommand({"-o", out, "--duration", "2147483647", "--loop", "end,0,inf", tone}),
                {}, dir.Path());
    // Wait until blocks are being written beside the target, so the player is in its loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const std::vector<std::string> renders = FilesStartingWith(dir.Path(), ".out.wav.");
        struct stat s {};
        if (renders.size() == 1 && stat(renders[0].c_str(), &s) == 0 &&
            s.st_size > 44 + 100 * 800) {
            break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no render began";
        usleep(1000);
    }
    EXPECT_FALSE(Exists(out));  // the render is moved into place at the end
    kill(child.Pid(), SIGINT);
    const Result run = child.Wait();
    EXPECT_EQ(run.status, 130) << run.err;
    const auto wav = testsupport::ReadWav(out);
    EXPECT_GT(wav.dataSize, 0u);
    EXPECT_EQ(wav.dataSize % 800, 0u);  // whole blocks past the start-up blocks
    EXPECT_EQ(wav.data.size(), wav.dataSize);
    EXPECT_EQ(wav.riffSize, wav.dataSize + 36);
    EXPECT_TRUE(FilesStartingWith(dir.Path(), ".out.wav.").empty());
}

// A log reader that goes away (| head -1) must not end a render half-written:
// the render is kept whole and nothing hidden is left beside it. Neither the
// library's log nor the player's own writes may end it by SIGPIPE.
TEST(PlayerFailure, RenderOutlivesALogReaderThatWentAway) {
    testsupport::TempDir dir;
    const std::string tone = dir.File("tone.wav");
    WriteToneWav(tone, 8000, 1, 16, 0.4, 440);
    const std::string out = dir.File("out.wav");
    const std::string render =
        PlayerShellCommand({"-o", out, "--duration", "60000", "--loop", "end,0,inf", tone});
    const std::string readers[] = {
        // Gone before the player writes its first line.
        "(sleep 0.3; exec " + render + ") 2>&1 | true",
        // Gone after the first line, as a user's | head -1.
        render + " 2>&1 | head -1 >/dev/null",
    };
    for (const std::string& command : readers) {
        SCOPED_TRACE(command);
        const Result run =
            Child({"sh", "-c", command}, {{"VELMORA_LOG", "stderr"}}, dir.Path()).Wait();
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_TRUE(Exists(out)) << "no render";
        const auto wav = testsupport::ReadWav(out);
        EXPECT_EQ(wav.dataSize, 60u * 8000u * 2u);
        EXPECT_EQ(wav.data.size(), wav.dataSize);
        EXPECT_TRUE(FilesStartingWith(dir.Path(), ".out.wav.").empty());
        std::remove(out.c_str());
    }
}

// Without a sound card the default device fails at once with ALSA's reason
// instead of playing into nothing; the null device asked for by name plays.
TEST(PlayerFailure, NoSoundCardIsReportedWithALSAsReason) {
    setenv("VELMORA_DEVICE", "alsa:default", 1);
    VLW_Engine* engine = VLW_Initialize(8000, 1, 16, 50);
    const std::string reason = engine ? "" : VLW_GetLastError();
    if (engine) VLW_Finish(engine);
    unsetenv("VELMORA_DEVICE");
    if (engine) GTEST_SKIP() << "this machine has a sound device";
    ASSERT_FALSE(reason.empty());

    testsupport::TempDir dir;
    const std::string tone = dir.File("tone.wav");
    WriteToneWav(tone, 8000, 1, 16, 10.0, 440);  // far longer than the test waits
    const struct {
        std::vector<std::string> args;
        Env env;
    } defaults[] = {
        {{tone}, {}},
        {{tone}, {{"VELMORA_DEVICE", "default"}}},
        {{"--device", "default", tone}, {}},
    };
    for (const auto& c : defaults) {
        const auto start = std::chrono::steady_clock::now();
        const Result run = RunPlayer(c.args, dir.Path(), c.env);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("-o FILE.wav"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--device null"), std::string::npos) << run.err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9))
            << "it played the file";
    }
    // Asked for by name, the null device is no surprise.
    WriteToneWav(tone, 8000, 1, 16, 0.1, 440);
    for (const Env& env : {Env{{"VELMORA_DEVICE", "null"}}, Env{}}) {
        std::vector<std::string> args = {tone};
        if (env.empty()) args = {"--device", "null", tone};
        const Result asked = RunPlayer(args, dir.Path(), env);
        EXPECT_EQ(asked.status, 0) << asked.err;
        EXPECT_EQ(asked.err, "");
    }
}

}  // namespace
}  // namespace playertest
