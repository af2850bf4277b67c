// SpartaDOS reader: boot area checks, sector maps, directories of 23-byte
// entries, and the bounds that keep damaged maps and directories finite.
#include "builder/builder.h"
#include "builder/dosfs.h"
#include "file/bytes.h"
#include "fs/dos2.h"
#include "fs/doss.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Resolves a path such as "SUB/DEEPER/F2.DAT" one name at a time: the part before the first slash
// is matched against the sibling list, the rest among that node's children. Without a slash,
// substr takes the whole string and the matching node is the answer. The first sibling with the
// name decides; a later one of the same name is not tried. An empty list gives nullptr.
FsNode* Find(FsNode* list, const std::string& path)
{
    size_t slash = path.find('/');
    std::string head = path.substr(0, slash);
    for (FsNode* n = list; n; n = n->Next)
        if (n->Name == head)
            return slash == std::string::npos ? n : Find(n->Child, path.substr(slash + 1));
    return nullptr;
}

// What one extraction left behind: the value Extract returned, the bytes then read from the host
// file, and its path, so that a test can check the file's existence apart from its contents.
struct Extracted {
    int Result;
    Bytes Data;
    std::string Path;
};

Extracted ExtractNamed(CDosS& fs, const ScratchDir& dir, const std::string& name)
{
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that returns
    // void. The early return below keeps a null node from reaching Extract.
    FsNode* node = Find(fs.GetRoot(), name);
    EXPECT_NE(node, nullptr) << name;
    if (!node)
        return {0, {}, ""};
    // Calls that share a ScratchDir write the same host file, so its bytes are copied into the
    // result before another extraction replaces them.
    std::string path = dir / "out";
    int result = fs.Extract(path.c_str(), node);
    return {result, ReadBytes(path), path};
}

// Rewrites the length in a directory's header entry.
void SetDirLength(CMemDisk& disk, const SpartaWriter& w, int dir, uint32_t length)
{
    // The header is the first entry of the first data sector, with a 24-bit length at offset 3.
    // The reader takes a directory's size from here, not from the entry that names it in its
    // parent. The tests call this after Finish, on a completed disk.
    put24(disk.Slot(w.Dir(dir).Data[0]) + 3, length);
}

TEST(DosS, FilesAndSubdirectoriesReadBackOnBothDensities)
{
    // In the last layout the filesystem's sectors are half the size of the disk's, so the reader
    // has to go by the size in the boot sector and not by the disk's.
    struct Layout {
        int Sectors, DiskSize, FsSize;
    } layouts[] = {{720, 128, 128}, {720, 256, 256}, {1040, 128, 128}, {720, 256, 128}};
    // The sizes lie around the limits: one 128-byte sector (127, 128, 129), one full map of such
    // sectors (62 entries, 7936 bytes, then one byte more, which needs a second map), and one full
    // map of 256-byte sectors plus 3 bytes (126 entries, 32259 bytes).
    const size_t sizes[] = {0, 1, 127, 128, 129, 62 * 128, 62 * 128 + 1, 126 * 256 + 3, 30000};
    for (const Layout& l : layouts) {
        CMemDisk disk(l.Sectors, l.DiskSize);
        SpartaWriter w(disk, l.FsSize);
        std::vector<Bytes> files;
        int sub = w.MkDir("SUB");
        int deeper = w.MkDir("DEEPER", sub);
        for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
            files.push_back(Pattern(sizes[i], uint32_t(i + 1)));
            // Deals the files out in turn: 0, 3 and 6 to the main directory, 1, 4 and 7 to SUB, 2,
            // 5 and 8 to DEEPER. The path built further down must follow the same rule.
            int dir = i % 3 == 0 ? SpartaWriter::kMainDir : i % 3 == 1 ? sub : deeper;
            w.AddFile("F" + std::to_string(i) + ".DAT", files.back(), dir);
        }
        w.Finish();

        CDosS fs;
        ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
        EXPECT_EQ(fs.FsSectorSize, l.FsSize);
        EXPECT_EQ(fs.DirMap, w.MainDir());
        EXPECT_EQ(DescribeTree(fs.GetRoot()),
                  "SUB[DEEPER[F2.DAT F5.DAT F8.DAT] F1.DAT F4.DAT F7.DAT] F0.DAT F3.DAT F6.DAT");
        ScratchDir dir;
        for (size_t i = 0; i < files.size(); i++) {
            std::string name = "F" + std::to_string(i) + ".DAT";
            std::string path = i % 3 == 0   ? name
                               : i % 3 == 1 ? "SUB/" + name
                                            : "SUB/DEEPER/" + name;
            Extracted x = ExtractNamed(fs, dir, path);
            EXPECT_EQ(x.Result, 1)
                << l.DiskSize << "/" << l.FsSize << " " << path << ": " << fs.Message;
            EXPECT_TRUE(x.Data == files[i]) << l.DiskSize << "/" << l.FsSize << " " << path;
        }
    }
}

TEST(DosS, NodesCarryTheEntryFields)
{
    CMemDisk disk(720, 128);
    SpartaWriter w(disk);
    auto file = w.AddFile("GAME.COM", Pattern(1234, 1));
    int sub = w.MkDir("SUB");
    w.Finish();
    CDosS fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    // The fields under test belong to DosSNode, while Find returns the base type. The cast gives
    // null if the reader built another kind of node.
    auto* node = dynamic_cast<DosSNode*>(Find(fs.GetRoot(), "GAME.COM"));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Length, 1234u);
    EXPECT_EQ(node->MapSector, uint32_t(file.Map));
    EXPECT_EQ(node->Flags, 0u);
    auto* dir = dynamic_cast<DosSNode*>(Find(fs.GetRoot(), "SUB"));
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->MapSector, uint32_t(sub));
    // A directory without files still has its header entry, hence 23 bytes and not 0.
    EXPECT_EQ(dir->Length, 23u);
    EXPECT_EQ(dir->Flags, FSN_DIR);
}

TEST(DosS, BootAreaChecks)
{
    // Apart from the intact row, a row changes one byte of a good boot sector: byte 1 counts the
    // boot sectors (3 is accepted), byte 7 is the filesystem mark, byte 31 the sector size. Byte
    // 10 is the high byte of the main directory's map sector, so 0x10 puts that map at sector 4096
    // or above, on a disk of 720.
    struct Case {
        const char* What;
        // 0 stands for "change nothing", so this table cannot be used to alter byte 0.
        int Offset;
        uint8_t Value;
        const char* Message; // null: mounts
    } cases[] = {
        {"intact", 0, 0, nullptr},
        {"two boot sectors", 1, 2, "DOSS: Strange boot sector!"},
        {"four boot sectors", 1, 4, "DOSS: Strange boot sector!"},
        {"no filesystem mark", 7, 0x00, "DOSS: Mismatched boot."},
        {"other mark", 7, 0x81, "DOSS: Mismatched boot."},
        {"unknown sector size", 31, 0x40, "DOSS: Unknown sector size 40!"},
        {"sector size FF", 31, 0xFF, "DOSS: Unknown sector size FF!"},
        {"main directory map outside the disk", 10, 0x10,
         "DOSS: Can't read dir because\nDISK: Reading non-existent sector: 0000"},
    };
    for (const Case& c : cases) {
        CMemDisk disk(720, 128);
        SpartaWriter w(disk);
        w.AddFile("A", Pattern(3, 1));
        w.Finish();
        if (c.Offset)
            w.SetBootByte(c.Offset, c.Value);
        CDosS fs;
        EXPECT_EQ(fs.Mount(&disk), c.Message ? 0 : 1) << c.What;
        if (c.Message) {
            EXPECT_STREQ(fs.Message, c.Message) << c.What;
        }
    }

    CMemDisk shortDisk(2, 128);
    // Byte 1 asks for three boot sectors on a disk that has two: the count is accepted and reading
    // sector 3 fails.
    shortDisk.Put(1, {0, 3});
    CDosS fs;
    EXPECT_EQ(fs.Mount(&shortDisk), 0);
    EXPECT_STREQ(fs.Message,
                 "DOSS: Can't read boot sector because\nDISK: Reading non-existent sector: 0003");

    CMemDisk dos2(720, 128);
    Dos2Writer d(dos2);
    d.AddFile("A", Pattern(3, 1));
    d.Finish();
    // The DOS 2 disk gets past the count of boot sectors and is turned away by the mark. The
    // object has already failed on the short disk, so this also shows that a new mount replaces
    // the old message.
    EXPECT_EQ(fs.Mount(&dos2), 0);
    EXPECT_STREQ(fs.Message, "DOSS: Mismatched boot.");
}

TEST(DosS, DirectoryLengthCountsWholeEntries)
{
    // Length / 23 gives the whole entries, the first of which is the header; the remainder is
    // dropped. So 45 gives one entry and no files, 46 gives two and shows A, 68 still gives two,
    // and 69 gives three and adds B. A length too short even for the header mounts as an empty
    // directory.
    struct Case {
        uint32_t Length;
        const char* Tree;
    } cases[] = {{0, ""}, {22, ""}, {23, ""}, {45, ""}, {46, "A"}, {68, "A"}, {69, "A B"}};
    for (const Case& c : cases) {
        CMemDisk disk(720, 128);
        SpartaWriter w(disk);
        w.AddFile("A", Pattern(3, 1));
        w.AddFile("B", Pattern(3, 2));
        w.Finish();
        SetDirLength(disk, w, SpartaWriter::kMainDir, c.Length);
        CDosS fs;
        ASSERT_EQ(fs.Mount(&disk), 1) << c.Length;
        EXPECT_EQ(DescribeTree(fs.GetRoot()), c.Tree) << c.Length;
    }
}

TEST(DosS, StatusBytes)
{
    CMemDisk disk(720, 128);
    SpartaWriter w(disk);
    int sub = w.MkDir("SUB");
    w.AddFile("IN", Pattern(3, 1), sub);
    // The names carry the status in decimal. S16 and S0 are missing from the expected tree, so
    // 0x10 and 0x00 are passed over. Files after the 0x00 entry are still listed: a zero status
    // does not end the directory.
    for (uint8_t status : {0x08, 0x03, 0x10, 0x00, 0x18, 0x80, 0x88})
        w.AddFile("S" + std::to_string(status), Pattern(3, status), SpartaWriter::kMainDir, status);
    // These have bit 0x20 in common and come out as directories, 0x30 too, although its 0x10 bit
    // is set. Length 23 would cover just a header, yet IN appears under each, because the length
    // in the shared directory's own header counts.
    for (uint8_t status : {0x20, 0x28, 0x30, 0xA8})
        w.AddEntry(SpartaWriter::kMainDir, status, "D" + std::to_string(status), sub, 23);
    w.Finish();
    CDosS fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    EXPECT_EQ(DescribeTree(fs.GetRoot()),
              "SUB[IN] S8 S3 S24 S128 S136 D32[IN] D40[IN] D48[IN] D168[IN]");
}

TEST(DosS, DataSectorsAcrossMapBoundaries)
{
    for (int size : {128, 256}) {
        CMemDisk disk(1040, size);
        SpartaWriter w(disk);
        const int perMap = w.PerMap();
        // One sector more than a map can list, so the first map is full and the second has a
        // single entry. With 128-byte sectors that is 63 sectors, 8064 bytes.
        Bytes data = Pattern(size_t(perMap + 1) * size_t(size), 5);
        auto file = w.AddFile("F", data);
        w.Finish();
        ASSERT_EQ(file.Maps.size(), 2u);
        // Point the last entry of the first map and the first entry of the
        // second map at sectors of known content.
        int last = w.Allocate(), next = w.Allocate();
        disk.Put(last, Bytes(size_t(size), 0xAA));
        disk.Put(next, Bytes(size_t(size), 0xBB));
        w.SetMapEntry(file.Maps[0], perMap - 1, last);
        w.SetMapEntry(file.Maps[1], 0, next);

        CDosS fs;
        ASSERT_EQ(fs.Mount(&disk), 1);
        ScratchDir dir;
        Extracted x = ExtractNamed(fs, dir, "F");
        ASSERT_EQ(x.Result, 1) << fs.Message;
        Bytes expected = data;
        // With 128-byte sectors, bytes 7808 to 7935 become AA and 7936 to 8063, the end of the
        // file, become BB. A reader that drops or repeats an entry where the maps meet would shift
        // one of these runs.
        std::fill(expected.begin() + (perMap - 1) * size, expected.begin() + perMap * size, 0xAA);
        std::fill(expected.begin() + perMap * size, expected.end(), 0xBB);
        EXPECT_TRUE(x.Data == expected) << size;
    }
}

TEST(DosS, DamagedFiles)
{
    struct Case {
        const char* What;
        // Runs after Finish, so it alters a disk that is already complete, using the sector lists
        // AddFile returned.
        std::function<void(SpartaWriter&, const SpartaWriter::File&)> Damage;
        int Result;
        const char* Message; // %0: the first map sector, in hex
        size_t Length;       // of the host file: the first Length bytes of the file, in order
        bool Twice;          // data sector 5 is listed as sector 2 again
    } cases[] = {
        // The file is read whole before it is written: a data sector that
        // cannot be read writes nothing.
        {"map entry 0",
         [](SpartaWriter& w, const SpartaWriter::File& f) { w.SetMapEntry(f.Maps[0], 3, 0); }, 0,
         "DOSS: Can't read file sector because\nDISK: Reading non-existent sector: 0000", 0, false},
        {"map entry past the disk",
         [](SpartaWriter& w, const SpartaWriter::File& f) { w.SetMapEntry(f.Maps[1], 1, 5000); }, 0,
         "DOSS: Can't read file sector because\nDISK: Reading non-existent sector: 1388", 0, false},
        // A map chain ends at a link out of the disk, or at a map it has
        // passed: the file is what the maps up to there list.
        {"second map past the disk",
         [](SpartaWriter& w, const SpartaWriter::File& f) { w.SetNextMap(f.Maps[0], 5000); }, 0,
         "DOSS: Can't read link sector because\nDISK: Reading non-existent sector: 1388", 62 * 128,
         false},
        {"second map 0",
         [](SpartaWriter& w, const SpartaWriter::File& f) { w.SetNextMap(f.Maps[0], 0); }, 0,
         "DOSS: Can't read link sector because\nDISK: Reading non-existent sector: 0000", 62 * 128,
         false},
        {"map chain loops to its start",
         [](SpartaWriter& w, const SpartaWriter::File& f) { w.SetNextMap(f.Maps[1], f.Maps[0]); },
         0, "DOSS: Map sector %0 comes twice in the chain!", 124 * 128, false},
        {"map links to itself",
         [](SpartaWriter& w, const SpartaWriter::File& f) { w.SetNextMap(f.Maps[0], f.Maps[0]); },
         0, "DOSS: Map sector %0 comes twice in the chain!", 62 * 128, false},
        {"a data sector listed twice is read twice",
         [](SpartaWriter& w, const SpartaWriter::File& f) { w.SetMapEntry(f.Maps[0], 5, f.Data[2]); },
         1, nullptr, 150 * 128, true},
    };
    for (const Case& c : cases) {
        CMemDisk disk(720, 128);
        SpartaWriter w(disk);
        Bytes data = Pattern(150 * 128, 3); // three maps: 62 + 62 + 26 sectors
        auto file = w.AddFile("F", data);
        w.Finish();
        ASSERT_EQ(file.Maps.size(), 3u);
        c.Damage(w, file);

        CDosS fs;
        ASSERT_EQ(fs.Mount(&disk), 1) << c.What;
        ScratchDir dir;
        Extracted x = ExtractNamed(fs, dir, "F");
        EXPECT_EQ(x.Result, c.Result) << c.What << ": " << fs.Message;
        if (c.Message) {
            // The looping rows name a map sector that is known only once AddFile has placed the
            // file, so the number is filled in here, in the four hex digits the reader prints.
            std::string expected = c.Message;
            size_t n = expected.find("%0");
            if (n != std::string::npos) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%04X", unsigned(file.Maps[0]));
                expected.replace(n, 2, hex);
            }
            EXPECT_EQ(fs.Message, expected) << c.What;
        }
        // Result 0 does not mean an empty host file: a chain that breaks leaves what the maps
        // before the break list, 7936 or 15872 of the 19200 bytes.
        Bytes expected(data.begin(), data.begin() + long(c.Length));
        // Entry 5 now names data sector 2, so bytes 256 to 383 of the pattern appear again at 640
        // to 767. The total length is unchanged.
        if (c.Twice)
            std::copy(data.begin() + 2 * 128, data.begin() + 3 * 128, expected.begin() + 5 * 128);
        EXPECT_TRUE(x.Data == expected) << c.What << ": " << x.Data.size() << " bytes";
    }
}

TEST(DosS, DirectoryWhoseMapChainLoopsKeepsWhatItsMapsList)
{
    // 400 entries fill 73 sectors, listed by two maps; the first map links to
    // itself, so the directory is the 62 sectors it lists: its header and
    // the first 344 entries.
    CMemDisk disk(720, 128);
    SpartaWriter w(disk);
    int big = w.MkDir("BIG");
    // Map 0 and length 0 are enough for these entries, since they are listed but not extracted.
    for (int i = 0; i < 400; i++)
        w.AddEntry(big, 0x08, "F" + std::to_string(i), 0, 0);
    w.AddFile("AFTER", Pattern(3, 1));
    w.Finish();
    ASSERT_EQ(w.Dir(big).Maps.size(), 2u);
    w.SetNextMap(w.Dir(big).Map, w.Dir(big).Map);

    CDosS fs;
    ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
    const FsNode* dir = fs.GetRoot();
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->Name, "BIG");
    // 7936 bytes hold 345 whole entries with one byte left over. Without the header that is 344
    // files, F0 to F343.
    EXPECT_EQ(CountNodes(dir->Child), 62 * 128 / 23 - 1);
    const FsNode* last = dir->Child;
    while (last && last->Next)
        last = last->Next;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Name, "F343");
    ASSERT_NE(dir->Next, nullptr);
    EXPECT_EQ(dir->Next->Name, "AFTER") << "the main directory reads on";
}

TEST(DosS, LengthsTheDiskCannotHoldAreRefused)
{
    CMemDisk disk(720, 128); // holds 92160 bytes
    SpartaWriter w(disk);
    auto file = w.AddFile("F", Pattern(100, 1));
    // FULL claims exactly what the disk holds and so passes the length check, HUGE is one byte
    // over, and MAX is the largest number that fits in 24 bits. They share the map of F, whose 100
    // bytes need one data sector, so FULL meets a 0 at the second map entry.
    w.AddEntry(SpartaWriter::kMainDir, 0x08, "FULL", file.Map, 92160);
    w.AddEntry(SpartaWriter::kMainDir, 0x08, "HUGE", file.Map, 92161);
    w.AddEntry(SpartaWriter::kMainDir, 0x08, "MAX", file.Map, 0xFFFFFF);
    w.AddEntry(SpartaWriter::kMainDir, 0x08, "EMPTY", 0xFFFF, 0);
    w.Finish();
    CDosS fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    ScratchDir dir;
    // Within the disk's size the map is followed (and here runs out).
    Extracted full = ExtractNamed(fs, dir, "FULL");
    EXPECT_EQ(full.Result, 0);
    EXPECT_STREQ(fs.Message,
                 "DOSS: Can't read file sector because\nDISK: Reading non-existent sector: 0000");
    Extracted huge = ExtractNamed(fs, dir, "HUGE");
    EXPECT_EQ(huge.Result, 0);
    EXPECT_STREQ(fs.Message, "DOSS: Length 92161 is more than the disk holds!");
    EXPECT_TRUE(huge.Data.empty());
    EXPECT_EQ(ExtractNamed(fs, dir, "MAX").Result, 0);
    EXPECT_STREQ(fs.Message, "DOSS: Length 16777215 is more than the disk holds!");
    // A file of 0 bytes reads no sector at all, not even its map.
    Extracted empty = ExtractNamed(fs, dir, "EMPTY");
    EXPECT_EQ(empty.Result, 1) << fs.Message;
    EXPECT_TRUE(empty.Data.empty());
    // Empty Data alone would not show that the host file was created.
    EXPECT_TRUE(PathExists(empty.Path));
}

TEST(DosS, UnreadableMainDirectoryFailsTheMount)
{
    // The wording of the message tells how far the mount got: a bad map or first data sector is
    // reported as the dir, a later data sector as a file sector.
    struct Case {
        const char* What;
        std::function<void(CMemDisk&, SpartaWriter&)> Damage;
        const char* Message;
    } cases[] = {
        {"first map unreadable", [](CMemDisk&, SpartaWriter& w) { w.SetBootByte(10, 0x20); },
         "DOSS: Can't read dir because\nDISK: Reading non-existent sector: 0000"},
        {"first data sector unreadable",
         [](CMemDisk&, SpartaWriter& w) { w.SetMapEntry(w.MainDir(), 0, 0x2000); },
         "DOSS: Can't read dir because\nDISK: Reading non-existent sector: 2000"},
        {"later data sector unreadable",
         [](CMemDisk&, SpartaWriter& w) { w.SetMapEntry(w.MainDir(), 1, 0); },
         "DOSS: Can't read file sector because\nDISK: Reading non-existent sector: 0000"},
        {"length past the disk",
         [](CMemDisk& d, SpartaWriter& w) { SetDirLength(d, w, SpartaWriter::kMainDir, 0x800000); },
         "DOSS: Length 8388608 is more than the disk holds!"},
    };
    for (const Case& c : cases) {
        CMemDisk disk(720, 128);
        SpartaWriter w(disk);
        // Header and ten files take 253 bytes, more than one 128-byte sector. With a single
        // sector, map entry 1 would not be needed and damaging it would prove nothing.
        for (int i = 0; i < 10; i++) // 11 entries: two data sectors
            w.AddFile("F" + std::to_string(i), Pattern(3, uint32_t(i)));
        w.Finish();
        c.Damage(disk, w);
        CDosS fs;
        EXPECT_EQ(fs.Mount(&disk), 0) << c.What;
        EXPECT_STREQ(fs.Message, c.Message) << c.What;
    }
}

TEST(DosS, UnreadableSubdirectoriesAreLeftOut)
{
    CMemDisk disk(720, 128);
    SpartaWriter w(disk);
    w.AddFile("FIRST", Pattern(3, 1));
    // Sector 0xFFFF is far outside the disk, so NOMAP has no readable map. Below, BADDATA gets
    // data sector 0 and TOOLONG a length of 100000 on a disk of 92160 bytes. FIRST and LAST stand
    // around them to show that reading goes on.
    w.AddEntry(SpartaWriter::kMainDir, 0x28, "NOMAP", 0xFFFF, 23);
    int badData = w.MkDir("BADDATA");
    int tooLong = w.MkDir("TOOLONG");
    // A readable directory whose own subdirectory fails: the inner one goes,
    // the outer one stays.
    int outer = w.MkDir("OUTER");
    w.AddEntry(outer, 0x28, "GONE", 0xFFFF, 23);
    w.AddFile("KEPT", Pattern(3, 2), outer);
    w.AddFile("LAST", Pattern(3, 3));
    w.Finish();
    w.SetMapEntry(badData, 0, 0);
    SetDirLength(disk, w, tooLong, 100000);

    CDosS fs;
    // A failing subdirectory costs its own entry and not the mount, unlike a failing main
    // directory.
    ASSERT_EQ(fs.Mount(&disk), 1);
    EXPECT_EQ(DescribeTree(fs.GetRoot()), "FIRST OUTER[KEPT] LAST");
}

TEST(DosS, SharedDirectoriesShowTheirFilesUnderEachName)
{
    CMemDisk disk(720, 128);
    SpartaWriter w(disk);
    int shared = w.MkDir("ONE");
    w.AddFile("F", Pattern(3, 1), shared);
    // Names the map of ONE, so both entries lead to the same sectors; 46 bytes are the header and
    // F. A reader that refused any map it had met before would lose the second listing.
    w.AddEntry(SpartaWriter::kMainDir, 0x28, "TWO", shared, 46);
    w.Finish();
    CDosS fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    EXPECT_EQ(DescribeTree(fs.GetRoot()), "ONE[F] TWO[F]");
}

TEST(DosS, DirectoriesThatContainAnAncestorAreKeptWithoutChildren)
{
    CMemDisk disk(720, 128);
    SpartaWriter w(disk);
    int a = w.MkDir("A");
    int b = w.MkDir("B", a);
    // SELF names its own directory, UP the parent and TOP the main directory, so following any of
    // them would never end.
    w.AddEntry(b, 0x28, "SELF", b, 0);
    w.AddEntry(b, 0x28, "UP", a, 0);
    w.AddEntry(b, 0x28, "TOP", w.MainDir(), 0);
    w.AddEntry(SpartaWriter::kMainDir, 0x28, "SIDE", a, 0); // A again: not a loop
    w.AddFile("F", Pattern(3, 1), b);
    w.Finish();

    CDosS fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    // A trailing slash marks a directory without children. Repeats are judged along the path from
    // the root, not over the whole disk: A is no ancestor of SIDE, so its contents are listed a
    // second time.
    EXPECT_EQ(DescribeTree(fs.GetRoot()), "A[B[SELF/ UP/ TOP/ F]] SIDE[B[SELF/ UP/ TOP/ F]]");
    // A directory kept without children is a leaf: the engine extracts it as
    // the file it is (here its 0-byte length).
    ScratchDir dir;
    Extracted x = ExtractNamed(fs, dir, "A/B/SELF");
    EXPECT_EQ(x.Result, 1) << fs.Message;
}

TEST(DosS, NestingStopsAtTheDepthLimit)
{
    CMemDisk disk(720, 128);
    SpartaWriter w(disk);
    int dir = SpartaWriter::kMainDir;
    // Builds a single line of directories, six levels deeper than the tree may go.
    for (int i = 0; i < kMaxTreeDepth + 6; i++)
        dir = w.MkDir("D" + std::to_string(i), dir);
    w.AddFile("BOTTOM", Pattern(3, 1), dir);
    w.Finish();

    CDosS fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    EXPECT_EQ(TreeDepth(fs.GetRoot()), kMaxTreeDepth);
    const FsNode* n = fs.GetRoot();
    // Starts at D0 on level 1 and takes one child per step, so it ends on the last level allowed.
    // That node is still marked as a directory but has no children, and BOTTOM is never reached.
    for (int level = 1; level < kMaxTreeDepth; level++)
        n = n->Child;
    EXPECT_EQ(n->Name, "D" + std::to_string(kMaxTreeDepth - 1));
    EXPECT_EQ(n->Flags, FSN_DIR);
    EXPECT_EQ(n->Child, nullptr);
}

TEST(DosS, FanOutOfSharedDirectoriesStopsAtTheNodeBudget)
{
    // 320 entries that all name one directory of 320 files: 102,720 nodes.
    CMemDisk disk(1040, 256);
    SpartaWriter w(disk);
    int shared = w.MkDir("D0");
    auto file = w.AddFile("X", Pattern(3, 1), shared);
    // Brings both lists to 320 entries, counting X and D0: 320 + 320 * 320 nodes. The file entries
    // share one map, so they need no further data sectors.
    for (int i = 1; i < 320; i++) {
        w.AddEntry(shared, 0x08, "X" + std::to_string(i), file.Map, 3);
        w.AddEntry(SpartaWriter::kMainDir, 0x28, "D" + std::to_string(i), shared, 0);
    }
    w.Finish();

    CDosS fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    // The mount succeeds with the tree cut at exactly the limit; the message is what tells that
    // something was left out.
    EXPECT_EQ(CountNodes(fs.GetRoot()), kMaxTreeNodes);
    EXPECT_STREQ(fs.Message, "DOSS: Too many directory entries, the tree stops at 100000!");
}

TEST(DosS, RereadingOneLargeDirectoryStopsAtTheDataBudget)
{
    // A directory that claims the whole disk (its data sectors after the first
    // all name one empty sector), named by 400 entries of the main directory.
    CMemDisk disk(720, 128);
    SpartaWriter w(disk);
    const uint32_t big = 720 * 128;
    int header = w.Allocate(), empty = w.Allocate();
    // 720 sectors of 128 bytes make up the 92160 bytes claimed, so the length passes the check
    // against the disk's size.
    std::vector<int> sectors(720, empty);
    sectors[0] = header;
    auto layout = w.AddMaps(sectors);
    auto file = w.AddFile("X", Pattern(3, 1));
    // The header entry holds the length at 3. The entry at 23 is a file: status, map at 24, length
    // at 26, name at 29. INNER gives a directory that was read one child, which is how the count
    // below tells it from one that was not.
    Bytes head(128, 0);
    put24(head.data() + 3, big);
    head[23] = 0x08;
    put16(head.data() + 24, uint32_t(file.Map));
    put24(head.data() + 26, 3);
    AtariName11("INNER", head.data() + 29);
    disk.Put(header, head);
    const int entries = 400;
    for (int i = 1; i < entries; i++)
        w.AddEntry(SpartaWriter::kMainDir, 0x28, "D" + std::to_string(i), layout.Map, big);
    w.Finish();

    CDosS fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    int64_t mainLength = 23 * (entries + 1); // the header, X and D1..D399
    // The main directory's own 23 * 401 = 9223 bytes count too, and they change the answer:
    // (33554432 - 9223) / 92160 gives 363 reads, where the whole budget would give 364.
    int64_t fullReads = (CDosS::kMaxDirBytes - mainLength) / big;
    // Makes sure that the budget runs out before the entries do; otherwise the counts below would
    // say nothing about the limit.
    ASSERT_LT(fullReads, entries - 1);
    int withChildren = 0, without = 0;
    for (const FsNode* n = fs.GetRoot(); n; n = n->Next)
        (n->Child ? withChildren : without)++;
    EXPECT_EQ(withChildren, fullReads);
    EXPECT_EQ(without, entries - 1 - fullReads + 1); // the rest, and the file X
    EXPECT_STREQ(fs.Message, "DOSS: Too much directory data, the tree stops at 33554432 bytes!");
}

TEST(DosS, DeclaredSectorSizeLargerThanTheDisksReadsZeros)
{
    CMemDisk disk(720, 128);
    SpartaWriter w(disk);
    Bytes data = Pattern(300, 4);
    auto file = w.AddFile("F", data);
    w.Finish();
    // Set after Finish, so the disk stays laid out in 128-byte sectors. The tree still reads,
    // because the header and the entry of F take 46 bytes, within the first sector's 128.
    w.SetBootByte(31, 0x00); // now 256-byte sectors, on a disk of 128

    CDosS fs;
    ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
    EXPECT_EQ(fs.FsSectorSize, 256);
    auto* node = dynamic_cast<DosSNode*>(fs.GetRoot());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->MapSector, uint32_t(file.Map));
    ScratchDir dir;
    Extracted x = ExtractNamed(fs, dir, "F");
    ASSERT_EQ(x.Result, 1) << fs.Message;
    // Two 256-byte pieces: the 128 bytes of each sector, then zeros.
    Bytes expected(data.begin(), data.begin() + 128);
    expected.resize(256, 0);
    // The 300 bytes are read as 256 + 44, so the last 44 come from the start of the second data
    // sector, and the third is not read.
    expected.insert(expected.end(), data.begin() + 128, data.begin() + 128 + 44);
    EXPECT_TRUE(x.Data == expected);
}

TEST(DosS, HostFileThatCannotBeCreated)
{
    CMemDisk disk(720, 128);
    SpartaWriter w(disk);
    w.AddFile("A", Pattern(10, 1));
    w.Finish();
    CDosS fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    ScratchDir dir;
    // The directory "missing" is not created, so opening the host file fails although the file on
    // the disk is good.
    std::string path = dir / "missing/A";
    EXPECT_EQ(fs.Extract(path.c_str(), fs.GetRoot()), 0);
    EXPECT_EQ(std::string(fs.Message), "DOSS: Unable to create file '" + path + "'!");
}

} // namespace
