#include "archive/archive.h"
#include "archive/members.h"
#include "builder/archives.h"
#include "runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class ArchiveTest : public ::testing::Test {
protected:
    VornSandbox Box;
    Bytes Known = Pattern(2000, 11);
    Bytes Other = Pattern(3000, 12);

    void SetUp() override { Box.Database({EntryFor(Known, "Known", kCatGame)}); }

    // The name goes in last, after any options, and stays relative to the work folder, so the
    // expected texts can start with the bare file name.
    RunResult Scan(const std::string& name, const Bytes& file, std::vector<std::string> args = {})
    {
        WriteBytes(Box / name, file);
        args.push_back(name);
        return Box.Run(args);
    }

    void ExpectNothingLeft()
    {
        EXPECT_TRUE(ListDir(Box.Tmp).empty()) << "temporary files left behind";
        // The scanned archives themselves stay in the work folder, so only names that begin with
        // "gd" count as leftovers here. A test file must not be given such a name.
        std::vector<std::string> work = ListDir(Box.Work);
        for (const std::string& n : work)
            EXPECT_EQ(n.rfind("gd", 0), std::string::npos) << n;
    }
};

TEST_F(ArchiveTest, MembersOfEachFormatAreIdentified)
{
    struct Case {
        const char* File;
        Bytes Data;
        const char* Where;
    };
    const std::vector<Member> members = {{"dir/KNOWN.XEX", Known}, {"other.bin", Other}};
    // A bare gz, bz2 or xz stream is shown under the file's own name less its suffix: GAME.XEX.gz
    // gives GAME.XEX.
    const Case cases[] = {
        {"set.zip", MakeArchive("zip", members), "set.zip/dir/KNOWN.XEX(os/zip)"},
        {"set.7z", MakeArchive("7z", members), "set.7z/dir/KNOWN.XEX(os/7z)"},
        {"set.tar", MakeArchive("tar", members), "set.tar/dir/KNOWN.XEX(os/tar)"},
        {"set.tar.gz", MakeArchive("tar.gz", members), "set.tar.gz/dir/KNOWN.XEX(os/gz)"},
        {"GAME.XEX.gz", Compress("gz", Known), "GAME.XEX.gz/GAME.XEX(os/gz)"},
        {"GAME.XEX.bz2", Compress("bz2", Known), "GAME.XEX.bz2/GAME.XEX(os/bz2)"},
        {"GAME.XEX.xz", Compress("xz", Known), "GAME.XEX.xz/GAME.XEX(os/xz)"},
    };
    for (const Case& c : cases) {
        RunResult r = Scan(c.File, c.Data);
        EXPECT_EQ(r.Status, 0);
        EXPECT_NE(r.Out.find(std::string("Found 'Known' [game] in ") + c.Where), std::string::npos)
            << c.File << "\n" << r.Out;
        EXPECT_NE(r.Out.find("Files: 1. Checksums: "), std::string::npos) << "members are not host files";
    }
    ExpectNothingLeft();
}

TEST_F(ArchiveTest, PlainFilesAreNoArchives)
{
    RunResult r = Scan("plain.bin", Other, {"-v"});
    EXPECT_EQ(r.Out, "(00)plain.bin (os)\n\nFiles: 1. Checksums: 1. Found: 0.\n");
}

TEST_F(ArchiveTest, MemberNamesAreOnlyShown)
{
    Bytes zip = MakeArchive("zip", {{"../../escape.bin", Known}, {"/abs/path.bin", Known}});
    RunResult r = Scan("evil.zip", zip);
    EXPECT_NE(r.Out.find("in evil.zip/../../escape.bin(os/zip)"), std::string::npos) << r.Out;
    // The member name is joined on after a slash as it stands, hence two slashes before an
    // absolute one.
    EXPECT_NE(r.Out.find("in evil.zip//abs/path.bin(os/zip)"), std::string::npos) << r.Out;
    EXPECT_FALSE(PathExists(Box.Dir / "escape.bin"));
    EXPECT_FALSE(PathExists(Box / "escape.bin"));
    EXPECT_FALSE(PathExists("/abs/path.bin"));
    ExpectNothingLeft();
}

TEST_F(ArchiveTest, NestingStopsAtTwoArchiveLevels)
{
    Bytes inner = MakeArchive("zip", {{"KNOWN.XEX", Known}});
    Bytes middle = MakeArchive("zip", {{"inner.zip", inner}});
    Bytes outer = MakeArchive("zip", {{"middle.zip", middle}});
    // Here two.zip and inner.zip are the two levels allowed; in three.zip the same file lies
    // behind a third.
    RunResult r = Scan("two.zip", middle);
    EXPECT_NE(r.Out.find("in two.zip/inner.zip/KNOWN.XEX(os/zip/zip)"), std::string::npos) << r.Out;
    r = Scan("three.zip", outer);
    EXPECT_EQ(r.Out.find("Found '"), std::string::npos) << r.Out;
    // Only archive steps count: zip and gz make two, while os, atr and dos2 add nothing.
    EXPECT_TRUE(ArchiveDepthReached("os/os/zip/atr/dos2/gz"));
    EXPECT_FALSE(ArchiveDepthReached("os/os/zip/atr/dos2"));
}

TEST_F(ArchiveTest, BoundsDamageAndEncryption)
{
    // A member of 65 MiB of zeros: a high ratio, skipped past 64 MiB.
    Bytes bomb = MakeArchive("zip", {{"zeros.bin", Bytes(size_t(65) << 20, 0)}, {"KNOWN.XEX", Known}});
    RunResult r = Scan("bomb.zip", bomb, {"-v"});
    EXPECT_NE(r.Out.find("bomb.zip/zeros.bin (os/zip) skipped: larger than 64 MiB"), std::string::npos) << r.Out;
    // The skip ends with the oversized member; the one stored after it is still read.
    EXPECT_NE(r.Out.find("Found 'Known' [game] in bomb.zip/KNOWN.XEX(os/zip)"), std::string::npos);

    Bytes locked = MakeArchive("zip", {{"KNOWN.XEX", Known}}, "secret");
    r = Scan("locked.zip", locked, {"-v"});
    EXPECT_NE(r.Out.find("locked.zip/KNOWN.XEX (os/zip) skipped: encrypted"), std::string::npos) << r.Out;

    Bytes two = MakeArchive("zip", {{"KNOWN.XEX", Known}, {"other.bin", Other}});
    // The cuts fall mid-file, just past the first local header (30 bytes and a 9-byte name) and
    // inside the closing directory record of at least 22 bytes.
    for (size_t cut : {two.size() / 2, size_t(40), two.size() - 10}) {
        r = Scan("cut.zip", Bytes(two.begin(), two.begin() + long(cut)));
        EXPECT_EQ(r.Status, 0) << cut;
    }
    ExpectNothingLeft();
}

// Records the members a reader hands over.
class MemberNames : public MemberVisitor {
public:
    TempFolder Folder;
    std::vector<std::string> Names;
    TempFolder& Temp() override { return Folder; }
    void Held(const std::string&, const std::string& path, const std::vector<uint8_t>&,
              int) override
    {
        Names.push_back(path);
    }
    void Unpacked(const std::string&, const std::string& path, const std::string&, int) override
    {
        Names.push_back(path);
    }
    void Skipped(int, const std::string& path, const std::string&, const char*) override
    {
        Names.push_back("skipped " + path);
    }
};

// An archive not held in memory is read from its host path, which may name
// a FIFO by then (the file was replaced after it was identified): it is no
// archive, and the open does not wait for a writer that never comes. The
// file's own formats and a lone compressed stream are read from the path
// as before.
TEST(ReadArchiveFromThePath, RegularFilesOnlyAndNoWait)
{
    ScratchDir dir;
    const Bytes data = Pattern(5000, 3);
    WriteBytes(dir / "set.tar", MakeArchive("tar", {{"a.bin", data}}));
    WriteBytes(dir / "one.gz", Compress("gz", data));
    ASSERT_EQ(mkfifo((dir / "was.zip").c_str(), 0600), 0);
    struct Case {
        const char* Name;
        int Read;
        std::vector<std::string> Members;
    };
    for (const Case& c : {Case{"set.tar", 1, {"set.tar/a.bin"}}, Case{"one.gz", 1, {"one.gz/one"}},
                          Case{"was.zip", 0, {}}}) {
        SCOPED_TRACE(c.Name);
        MemberNames seen;
        EXPECT_EQ(ReadArchive(seen, "os", c.Name, dir / c.Name, nullptr, 0, 1), c.Read);
        EXPECT_EQ(seen.Names, c.Members);
    }
}

// A member whose name is UTF-8 beyond ASCII (flagged so, as zips made on
// today's systems are) is read with its name as it is stored, and the
// members after it are read too: libarchive, left in the program's locale,
// refused the name and the walk of the archive stopped there.
TEST(ReadArchiveNames, AUtf8NameDoesNotEndTheArchive)
{
    const Bytes data = Pattern(700, 4), after = Pattern(800, 5);
    ZipPiece named, next;
    named.Name = "caf\xC3\xA9.bin";
    named.Data = data;
    named.Flags = 0x0800;
    next.Name = "after.bin";
    next.Data = after;
    const Bytes zip = AssembleZip({named, next});
    MemberNames seen;
    EXPECT_EQ(ReadArchive(seen, "os", "set.zip", "set.zip", zip.data(), int64_t(zip.size()), 1), 1);
    EXPECT_EQ(seen.Names,
              (std::vector<std::string>{"set.zip/caf\xC3\xA9.bin", "set.zip/after.bin"}));
}

// A member held in memory that grows past what the archive said moves to a
// temporary file, with every byte put before; one that stays small is never
// written out. The bounds of a member and of the archive hold either way.
TEST(MemberOut, HeldInMemoryUntilItOutgrowsIt)
{
    TempFolder temp;
    const Bytes piece = Pattern(300 << 10, 5);
    struct Case {
        int Pieces;
        bool InMemory;
    };
    // Three pieces are 900 KiB and stay in memory, four are 1200 KiB and do not. Passing the 1000
    // bytes announced is not enough by itself.
    for (const Case c : {Case{1, true}, Case{3, true}, Case{4, false}, Case{9, false}}) {
        SCOPED_TRACE(c.Pieces);
        int64_t total = 0;
        MemberOut out(total);
        out.OpenInMemory(temp, 1000);
        Bytes all;
        for (int i = 0; i < c.Pieces; i++) {
            ASSERT_TRUE(out.Put(piece.data(), int64_t(piece.size())));
            all.insert(all.end(), piece.begin(), piece.end());
        }
        ASSERT_TRUE(out.Close());
        EXPECT_EQ(total, int64_t(all.size()));
        EXPECT_EQ(out.InMemory(), c.InMemory);
        EXPECT_EQ(out.Path().empty(), c.InMemory);
        EXPECT_EQ(c.InMemory ? out.Held() : ReadBytes(out.Path()), all);
        // After Close the temporary file is left to the caller to delete.
        if (!c.InMemory)
            unlink(out.Path().c_str());
    }
    int64_t nearlyAll = kMaxArchiveBytes - 10;
    MemberOut out(nearlyAll);
    out.OpenInMemory(temp, 100);
    // Ten bytes remain of the archive's allowance, so 11 is one too many, and Close must then fail
    // as well.
    EXPECT_FALSE(out.Put(piece.data(), 11));
    EXPECT_FALSE(out.Close());
    EXPECT_STREQ(out.Why, "the archive unpacks to more than 1 GiB");
    EXPECT_TRUE(out.Path().empty());
}

} // namespace

