/*
 * Checks InputFile on small real files: reads, seeks, the end mark, the state after Close and the
 * messages of failed opens. The fixture writes a ten-byte file whose bytes equal their offsets, so
 * a value read shows where it came from. FileError turns a thrown file error into its text, and
 * refusals are then compared as strings. The last test replays one list of steps on a file and on
 * a memory image and compares what each reports.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/fixtures.h"
#include "velmora/inputfile.h"

namespace {

using testsupport::Bytes;
using testsupport::TempDir;

// Only Velmora_FileError is caught: an exception of another type escapes and fails the test. An
// action that throws nothing yields "(no error)", so a missing refusal shows up as a mismatch of
// text.
std::string FileError(const std::function<void()>& action) {
    try {
        action();
    } catch (const Velmora_FileError& e) {
        return e.what();
    }
    return "(no error)";
}

class InputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ten = dir.File("ten.bin");
        testsupport::WriteFile(ten, Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    }
    TempDir dir;
    std::string ten;
};

TEST_F(InputFileTest, EndMarkFollowsReadsAndSeeks) {
    InputFile f(ten);
    uint8_t buf[16];
    EXPECT_EQ(f.ReadBlock(buf, 4), 4u);
    EXPECT_FALSE(f.IsEnd());
    // Six of the ten bytes are left after the first read, so a request for eight returns six
    // instead of failing.
    EXPECT_EQ(f.ReadBlock(buf, 8), 6u);
    EXPECT_TRUE(f.IsEnd());  // position equals size after a non-empty read
    EXPECT_EQ(f.ReadBlock(buf, 8), 0u);
    EXPECT_TRUE(f.IsEnd());
    EXPECT_EQ(f.Seek(0, SeekOrigin::Start), 0u);
    EXPECT_FALSE(f.IsEnd());
    EXPECT_EQ(f.Seek(100, SeekOrigin::End), 110u);  // past the end is allowed
    // From position 110 there is nothing to read, yet the end mark must be set although the
    // position is past the size, not equal to it.
    EXPECT_EQ(f.ReadBlock(buf, 4), 0u);
    EXPECT_TRUE(f.IsEnd());
    // Counted from the size: 10 - 3 = 7, and the relative seek below then gives 7 - 2 = 5.
    EXPECT_EQ(f.Seek(-3, SeekOrigin::End), 7u);
    EXPECT_EQ(f.Seek(-2, SeekOrigin::Current), 5u);
    EXPECT_EQ(f.Position(), 5u);
    EXPECT_EQ(f.Size(), 10u);
    EXPECT_EQ(FileError([&] { f.Seek(-1, SeekOrigin::Start); }), "unable to move file pointer");
}

TEST_F(InputFileTest, ReadExactFailsAfterConsumingWhatIsLeft) {
    InputFile f(ten);
    uint8_t buf[8];
    f.Seek(4, SeekOrigin::Start);
    // From offset 4 only six bytes are left. They are consumed before the error is raised, so the
    // position ends at 10 and not back at 4; a caller that wants to go on must seek first.
    EXPECT_EQ(FileError([&] { f.ReadExact(buf, 8); }), "not enough data in stream");
    EXPECT_EQ(f.Position(), 10u);
    f.Seek(0, SeekOrigin::Start);
    // The bytes 0, 1, 2, 3 are taken lowest first, so the result does not depend on the byte order
    // of the machine.
    EXPECT_EQ(f.ReadUInt32(), 0x03020100u);
    // An exact read of nothing succeeds and leaves the position where it was.
    f.ReadExact(buf, 0);
    EXPECT_EQ(f.Position(), 4u);
}

TEST_F(InputFileTest, EmptyFileIsAtItsEndAtOnce) {
    testsupport::WriteFile(dir.File("empty"), {});
    InputFile f(dir.File("empty"));
    // Position 0 already equals size 0, so the mark is set before any read.
    EXPECT_TRUE(f.IsEnd());
}

TEST_F(InputFileTest, ClosedFileRefusesReadsAndSeeks) {
    InputFile f(ten);
    f.Close();
    f.Close();  // a second close does nothing
    uint8_t buf[4];
    EXPECT_EQ(FileError([&] { f.ReadBlock(buf, 4); }), "Stream is not readable");
    EXPECT_EQ(FileError([&] { f.Seek(0, SeekOrigin::Start); }), "Stream is not seekable");
    EXPECT_EQ(FileError([&] { f.Position(); }), "Stream is not seekable");
    // A closed file never claims to be at its end, so a loop that tests only IsEnd would not stop
    // on one.
    EXPECT_FALSE(f.IsEnd());
}

TEST_F(InputFileTest, OpenFailures) {
    std::string missing = dir.File("no such file.wav");
    EXPECT_EQ(FileError([&] { InputFile f(missing); }),
              "Cannot open or create file '" + missing + "': No such file or directory");
    EXPECT_EQ(FileError([&] { InputFile f(dir.Path()); }),
              "Cannot open or create file '" + dir.Path() + "': Is a directory");
    // A FIFO with no writer would block its open for ever; it fails at once.
    testsupport::Fifo fifo(dir, "fifo.wav");
    ASSERT_NE(fifo.Path(), "");
    EXPECT_EQ(FileError([&] { InputFile f(fifo.Path()); }),
              "Cannot open or create file '" + fifo.Path() + "': Not a regular file");
    const std::string device = testsupport::DeviceName();
    EXPECT_EQ(FileError([&] { InputFile f(device); }),
              "Cannot open or create file '" + device + "': Not a regular file");
    // Invalid UTF-8 fails before any file is touched, even when the bytes name a file.
    std::string latin1 = dir.File("caf\xE9.wav");
    testsupport::WriteFile(latin1, {1});
    // The byte E9 opens a three-byte sequence in UTF-8, but a dot follows it here. The file exists
    // under exactly these bytes, so the refusal must come from the check of the name and not from
    // the open.
    EXPECT_EQ(FileError([&] { InputFile f(latin1); }), "invalid UTF-8 sequence");
    std::string utf8 = dir.File("caf\xC3\xA9.wav");
    testsupport::WriteFile(utf8, {1, 2});
    EXPECT_EQ(InputFile(utf8).Size(), 2u);
}

// The accepted rows are sequences of one to four bytes. The refused ones cover overlong forms, a
// surrogate, a value above U+10FFFF, a sequence cut short, a lone continuation byte and a byte
// that UTF-8 never uses.
TEST(Utf8, ValidationTable) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {{"plain", true},         {"\xC3\xA9", true},
                 {"\xE2\x82\xAC", true},  {"\xF0\x9F\x8E\xB5", true},
                 {"\xC0\xAF", false},     {"\xE0\x80\xAF", false},
                 {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
                 {"\xC3", false},         {"\x80", false},
                 {"\xFF", false}};
    for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}

// Without the close-on-exec flag, a program started by this process would inherit the open file.
TEST_F(InputFileTest, FilesAreOpenedCloseOnExec) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: reads the descriptor table in /proc";
#else
    InputFile f(ten);
    // The newest descriptor is ours; find it and check its flag.
    bool found = false;
    // Starts at 3 to skip the standard streams. Numbers not in use make readlink fail and are
    // passed over.
    for (int fd = 3; fd < 1024; ++fd) {
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        // readlink does not terminate its result, which is why it was given one byte less than the
        // buffer holds.
        target[n] = 0;
        // The kernel reports the resolved path, so this matches only while the temporary
        // directory's path contains no symbolic link.
        if (std::string(target) == ten) {
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
            found = true;
        }
    }
    EXPECT_TRUE(found);
#endif
}

// A file image answers every call as the file of the same bytes does,
// refusals and the end mark included.
TEST_F(InputFileTest, AnImageReadsAsItsFile) {
    const Bytes bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    InputFile file(ten);
    InputFile image(std::make_shared<const std::vector<uint8_t>>(bytes));
    struct Step {
        char op;  // r: read n, s/c/e: seek from start/current/end, x: read exact n, k: close
        int64_t n;
    };
    // The steps build on each other, so their order matters. For example e-3 goes to 7, c-2 to 5,
    // and c-9 then aims at -4 and must be refused. After k, the last read and seek are tried on a
    // closed input.
    const Step steps[] = {{'r', 4},   {'r', 0}, {'r', 8},  {'r', 8},  {'s', 0},  {'x', 3},
                          {'e', 100}, {'r', 4}, {'e', -3}, {'c', -2}, {'c', -9}, {'x', 8},
                          {'s', 2},   {'x', 4}, {'k', 0},  {'r', 1},  {'s', 0}};
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(1, step.op) + std::to_string(step.n));
        const auto act = [&step](InputFile& f) {
            // The fill value makes stray writes visible: when a step throws, the buffer keeps all
            // 16 bytes, so whatever a failed exact read left in it is compared as well.
            std::vector<uint8_t> buffer(16, 0xEE);
            std::string seen = FileError([&] {
                switch (step.op) {
                    case 'r':
                        // Shrinking to the returned count puts the count itself into the
                        // comparison.
                        buffer.resize(f.ReadBlock(buffer.data(), uint32_t(step.n)));
                        break;
                    case 'x':
                        f.ReadExact(buffer.data(), uint32_t(step.n));
                        buffer.resize(size_t(step.n));
                        break;
                    case 's':
                        f.Seek(step.n, SeekOrigin::Start);
                        break;
                    case 'c':
                        f.Seek(step.n, SeekOrigin::Current);
                        break;
                    case 'e':
                        f.Seek(step.n, SeekOrigin::End);
                        break;
                    default:
                        f.Close();
                }
            });
            for (uint8_t b : buffer) seen += " " + std::to_string(b);
            // Position throws once the input is closed, and out here nothing would catch it.
            if (!f.IsClosed()) {
                seen += " at " + std::to_string(f.Position()) + " of " + std::to_string(f.Size());
            }
            return seen + (f.IsEnd() ? " end" : "") + (f.IsClosed() ? " closed" : "");
        };
        // Both inputs advance by the same step before the next one, so the first difference is
        // reported under the step that caused it.
        EXPECT_EQ(act(image), act(file));
    }
}

}  // namespace
