// The player reads a file named "-" from standard input: it renders what the
// same file renders by name, its first bytes telling the format (the output's
// too, when it comes first), and refuses a second "-" or bytes no reader knows.

#include <gtest/gtest.h>

#include "run.h"
#include "scene.h"
#include "support/fixtures.h"

namespace playertest {
namespace {

// The player with standard input taken from a file, through the shell.
Result RunWithInput(const std::vector<std::string>& args, const std::string& input,
                    const std::string& dir) {
    Child child({"/bin/sh", "-c", PlayerShellCommand(args) + " < '" + input + "'"}, {}, dir);
    return child.Wait();
}

TEST(PlayerStandardInput, PlaysAsTheFileByName) {
    testsupport::TempDir dir;
    const std::string wav = dir.File("a.wav"), ogg = dir.File("b.ogg"), c = dir.File("c.wav");
    WriteToneWav(wav, 8000, 1, 16, 0.4, 440);
    WriteToneOgg(ogg, 16000, 2, 0.3, 660);
    WriteToneWav(c, 11025, 1, 8, 0.2, 550);
    struct Case {
        std::string input;
        std::vector<std::string> before, after;  // the other arguments around the file
    };
    const Case cases[] = {
        {wav, {}, {}},
        {ogg, {"--volume", "0.5", "--loop", "end,100,2"}, {c}},
        {c, {wav, "--seek", "50", "--at", "120"}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.input);
        std::vector<std::string> named = {"-q", "-o", dir.File("named.wav")};
        std::vector<std::string> piped = {"-q", "-o", dir.File("piped.wav")};
        for (auto* args : {&named, &piped})
            args->insert(args->end(), k.before.begin(), k.before.end());
        named.push_back(k.input);
        piped.push_back("-");
        for (auto* args : {&named, &piped})
            args->insert(args->end(), k.after.begin(), k.after.end());
        const Result byName = RunPlayer(named, dir.Path());
        ASSERT_EQ(byName.status, 0) << byName.err;
        const Result fromInput = RunWithInput(piped, k.input, dir.Path());
        ASSERT_EQ(fromInput.status, 0) << fromInput.err;
        EXPECT_TRUE(testsupport::ReadFile(dir.File("named.wav")) ==
                    testsupport::ReadFile(dir.File("piped.wav")));
    }
}

TEST(PlayerStandardInput, RefusesASecondDashAndUnknownBytes) {
    testsupport::TempDir dir;
    const std::string wav = dir.File("a.wav"), junk = dir.File("junk.bin");
    WriteToneWav(wav, 8000, 1, 16, 0.4, 440);
    testsupport::WriteFile(junk, testsupport::Bytes(100, 0x21));
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string message;
    } cases[] = {
        {{"-o", dir.File("x.wav"), "-", "-"},
         wav,
         "vlwplay: standard input ('-') can be played only once\n"},
        {{"-o", dir.File("x.wav"), "-"},
         junk,
         "vlwplay: standard input: No reader recognises the data (WAVE and Ogg Vorbis are "
         "played)\n"},
    };
    for (const auto& c : cases) {
        const Result run = RunWithInput(c.args, c.input, dir.Path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
    }
}

}  // namespace
}  // namespace playertest
