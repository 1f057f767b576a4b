// What -o may touch: never an input, never a file that was there when the
// render does not happen, never anything but a regular file; and the options
// that shape a command line.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run.h"
#include "scene.h"
#include "support/fixtures.h"

namespace playertest {
namespace {

using testsupport::Bytes;

// Files in dir other than the test's own output of the child.
std::vector<std::string> Leftovers(const std::string& dir) {
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // Matches anywhere in the name, so only working files marked this way count, not
            // inputs or finished renders.
            if (name.find(".vlwplay-") != std::string::npos) found.push_back(name);
        }
        closedir(d);
    }
    return found;
}

// A command that must end by itself soon; a player stuck on a FIFO is killed.
Result RunBounded(const std::vector<std::string>& args, const std::string& dir) {
    // The timeout command kills the player after 20 seconds and then exits with 124, so a hang
    // shows up as a wrong status instead of blocking the test run.
    std::vector<std::string> argv = {"timeout", "20"};
    for (const std::string& a : PlayerCommand(args)) argv.push_back(a);
    return Child(argv, {}, dir).Wait();
}

TEST(PlayerOutput, NeverWritesOverAnInput) {
    testsupport::TempDir dir;
    const std::string in = dir.File("in.wav");
    WriteToneWav(in, 8000, 1, 16, 0.5, 440);
    const Bytes original = testsupport::ReadFile(in);
    const std::string hard = dir.File("hard.wav");
    const std::string soft = dir.File("soft.wav");
    ASSERT_EQ(link(in.c_str(), hard.c_str()), 0);
    ASSERT_EQ(symlink(in.c_str(), soft.c_str()), 0);
    // Four names for the same bytes. A hard link and a path with /./ in it differ from the input
    // as text, so comparing the strings alone would miss them.
    for (const std::string& out : {in, hard, soft, dir.Path() + "/./in.wav"}) {
        const Result run = RunPlayer({"-o", out, in}, dir.Path());
        EXPECT_EQ(run.status, 1) << out;
        EXPECT_NE(run.err.find("is also an input"), std::string::npos) << run.err;
        EXPECT_TRUE(testsupport::ReadFile(in) == original) << out;
    }
    // The input may come second, and through another name; the offline device
    // named directly is an output too.
    const Result second = RunPlayer({"-o", in, dir.File("other.wav"), soft}, dir.Path());
    EXPECT_EQ(second.status, 1);
    const Result device = RunPlayer({"--device", "offline:" + hard, in}, dir.Path());
    EXPECT_EQ(device.status, 1);
    EXPECT_NE(device.err.find("is also an input"), std::string::npos) << device.err;
    // Here the output is named only by the environment, with no option on the command line.
    const Result env = RunPlayer({in}, dir.Path(), {{"VELMORA_DEVICE", "offline:" + in}});
    EXPECT_EQ(env.status, 1);
    // All three runs above aimed at this file's bytes, one of them through the hard link, so one
    // comparison covers them.
    EXPECT_TRUE(testsupport::ReadFile(in) == original);
    EXPECT_TRUE(Leftovers(dir.Path()).empty());
}

TEST(PlayerOutput, AFailedStartLeavesAFileThatWasThere) {
    testsupport::TempDir dir;
    const std::string good = dir.File("good.wav");
    WriteToneWav(good, 8000, 1, 16, 0.2, 440);
    testsupport::WriteFile(dir.File("text.wav"), Bytes{'h', 'e', 'l', 'l', 'o'});
    const std::string out = dir.File("out.wav");
    const Bytes kept = {'k', 'e', 'e', 'p'};
    // The first two have a bad file after a good one; the last two ask for block lengths the
    // engine refuses.
    const std::vector<std::vector<std::string>> cases = {
        {good, dir.File("missing.wav")},
        {good, dir.File("text.wav")},
        {"--block", "-1", good},
        {"--block", "10001", good},
    };
    for (const auto& args : cases) {
        // Written anew for each case, so damage done by one cannot show up in the next.
        testsupport::WriteFile(out, kept);
        // Options go before the file names; the player takes an option after a file as a usage
        // error.
        std::vector<std::string> full = {"-o", out};
        full.insert(full.end(), args.begin(), args.end());
        const Result run = RunPlayer(full, dir.Path());
        // Status 1 is a failed start. A usage error would give 2 and mean that the case never got
        // that far.
        EXPECT_EQ(run.status, 1) << args.front() << run.err;
        EXPECT_TRUE(testsupport::ReadFile(out) == kept) << args.front();
        EXPECT_TRUE(Leftovers(dir.Path()).empty()) << args.front();
    }
}

TEST(PlayerOutput, ASuccessfulRenderReplacesTheTargetAndKeepsLinks) {
    testsupport::TempDir dir;
    const std::string tone = dir.File("tone.wav");
    WriteToneWav(tone, 8000, 1, 16, 0.2, 440);
    // 0.2 s at 8000 frames of 2 bytes is 3200 bytes. The render must give back exactly these, with
    // no padding and no change of format or level.
    const Bytes pcm = testsupport::ReadWav(tone).data;
    const std::string real = dir.File("real.wav");
    const std::string link = dir.File("link.wav");
    testsupport::WriteFile(real, Bytes{'o', 'l', 'd'});
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    // The child inherits this mask, under which a file created with 0666 gets 0644, the mode
    // checked below. It is put back before the first ASSERT, so a failure cannot leave it changed
    // for later tests.
    const mode_t mask = umask(022);
    const Result run = RunPlayer({"-o", link, tone}, dir.Path());
    umask(mask);
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat s;
    // lstat looks at the link itself; the stat below follows it to real.wav.
    ASSERT_EQ(lstat(link.c_str(), &s), 0);
    EXPECT_TRUE(S_ISLNK(s.st_mode));  // the link still names the file it named
    ASSERT_EQ(stat(real.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0644u);
    EXPECT_TRUE(testsupport::ReadWav(real).data == pcm);
    EXPECT_TRUE(Leftovers(dir.Path()).empty());
}

TEST(PlayerOutput, FifosAndDevicesFailAtOnce) {
    testsupport::TempDir dir;
    const std::string tone = dir.File("tone.wav");
    WriteToneWav(tone, 8000, 1, 16, 0.2, 440);
    const std::string fifo = dir.File("fifo.wav");
    // Opening a FIFO normally blocks until the other end is opened, and nothing here opens it. The
    // player has to recognise one without waiting on it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.File("folder.wav");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Special files are tried both as input and as output, and once behind a playable file.
    // /dev/zero would never reach an end if it were read.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{fifo}, "a FIFO"},
        {{tone, "/dev/zero"}, "a device"},
        {{"-o", dir.File("out.wav"), tone, fifo}, "a FIFO"},
        {{"-o", fifo, tone}, "a FIFO"},
        {{"-o", folder, tone}, "a directory"},
    };
    for (const auto& c : cases) {
        const Result run = RunBounded(c.args, dir.Path());
        EXPECT_EQ(run.status, 1) << c.args.back() << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    EXPECT_TRUE(Leftovers(dir.Path()).empty());
}

TEST(PlayerOptions, JoinedShortOptionsAndDecibels) {
    testsupport::TempDir dir;
    const std::string tone = dir.File("tone.wav");
    WriteToneWav(tone, 8000, 1, 16, 0.2, 440);
    // Joined letters are read one by one: -q, then -V, which prints the version without needing a
    // file.
    const Result version = RunPlayer({"-qV"}, dir.Path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("vlwplay ", 0), 0u) << version.out;

    const std::string joined = dir.File("joined.wav");
    // In -qo the rest of the word after the o is the output path.
    const Result run = RunPlayer({"-qo" + joined, "--volume", "-6dB", tone}, dir.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    // -6 dB is 10^(-6/20) = 0.50118723, so both renders must match byte for byte.
    const Result linear =
        RunPlayer({"-o", dir.File("linear.wav"), "--volume", "0.50118723", tone}, dir.Path());
    ASSERT_EQ(linear.status, 0) << linear.err;
    EXPECT_TRUE(testsupport::ReadFile(joined) == testsupport::ReadFile(dir.File("linear.wav")));
    // 0 dB is a factor of 1 and leaves the samples as they were. The lower-case unit is accepted
    // too.
    const Result unity =
        RunPlayer({"-o" + dir.File("unity.wav"), "--volume", "0db", tone}, dir.Path());
    ASSERT_EQ(unity.status, 0) << unity.err;
    EXPECT_TRUE(testsupport::ReadWav(dir.File("unity.wav")).data ==
                testsupport::ReadWav(tone).data);

    // In turn: no number, a space before the unit, a word for the number, and a letter after the
    // unit.
    for (const char* bad : {"dB", "-6 dB", "loud dB", "6dBA"}) {
        const Result refused = RunPlayer({"--volume", bad, tone}, dir.Path());
        EXPECT_EQ(refused.status, 2) << bad;
    }
    const Result mp3 = RunPlayer({"-o", dir.File("x.mp3"), tone}, dir.Path());
    EXPECT_EQ(mp3.status, 2);
    EXPECT_NE(mp3.err.find("only WAV files are written"), std::string::npos) << mp3.err;
}

TEST(PlayerOptions, HelpTellsWhatUsersMeet) {
    testsupport::TempDir dir;
    const Result help = RunPlayer({"--help"}, dir.Path());
    ASSERT_EQ(help.status, 0);
    // Each phrase is searched for as exact text, so rewording the help or breaking a line inside
    // one of them fails here.
    for (const char* part : {".oga", "COUNT 0 is the same as 1", "up to one block of silence",
                             "-6dB", "--keep-blocks", "space pauses", "--device null"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
}

}  // namespace
}  // namespace playertest
