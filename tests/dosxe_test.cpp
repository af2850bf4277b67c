// DOS XE reader: recognition, directories and subdirectories on every disk
// size, files through their maps, and damaged links, maps and labels.
#include "builder/builder.h"
#include "builder/dosfs.h"
#include "builder/otherdos.h"
#include "damaged.h"
#include "fs/dosxe.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// A sector count and a sector size in bytes, in the order CMemDisk takes them.
struct Geometry {
    int Sectors, Size;
};
// Two disks with 128-byte sectors, then two with 256. WhatIsADosXeDisk picks entries 0 and 2 to
// get one of each sector size, so the order matters.
const Geometry kDisks[] = {{720, 128}, {1040, 128}, {720, 256}, {1440, 256}};

TEST(DosXe, FilesAndSubdirectoriesOnEveryDiskSize)
{
    // 0 and 1 byte, a cluster less one, a cluster, one more, and a file
    // of two maps.
    const size_t sizes[] = {0, 1, 249, 250, 251, 600, 40000};
    for (const Geometry& g : kDisks) {
        SCOPED_TRACE(std::to_string(g.Sectors) + "x" + std::to_string(g.Size));
        CMemDisk disk(g.Sectors, g.Size);
        DosXeWriter w(disk);
        std::vector<Bytes> files;
        for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
            // Each file gets its own seed, so one file's bytes returned for another's would show
            // up. The vector keeps the contents by index: files[i] belongs to F<i>.DAT.
            files.push_back(Pattern(sizes[i], uint32_t(i + 1)));
            w.AddFile("F" + std::to_string(i) + ".DAT", files.back());
        }
        // The number MkDir returns is passed back as the parent of later entries; without one, the
        // entry goes into the main directory.
        int sub = w.MkDir("SUB");
        const Bytes inner = Pattern(700, 50), deep = Pattern(300, 51);
        w.AddFile("INNER.COM", inner, sub);
        int deeper = w.MkDir("DEEPER", sub);
        w.AddFile("DEEP.COM", deep, deeper);
        w.MkDir("EMPTY");
        w.Finish();
        // Seven files, SUB and EMPTY make nine entries. Five 49-byte entries take 245 of a
        // cluster's 250 bytes, so the other four need a second cluster, and the listing below has
        // to follow a directory link.
        ASSERT_EQ(w.DirClusters(DosXeWriter::kMainDir).size(), 2u) << "nine entries: two clusters";

        CDosXe fs;
        ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
        // Brackets hold the children of a directory and a '/' marks one without any. Names are
        // compared in the order in which they were added.
        EXPECT_EQ(DescribeTree(fs.GetRoot()),
                  "F0.DAT F1.DAT F2.DAT F3.DAT F4.DAT F5.DAT F6.DAT SUB[INNER.COM DEEPER[DEEP.COM]] EMPTY/");
        for (size_t i = 0; i < files.size(); i++) {
            FsNode* node = FindNode(fs.GetRoot(), "F" + std::to_string(i) + ".DAT");
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(ExtractBytes(fs, node), files[i]) << files[i].size();
            EXPECT_EQ(node->Damage, "");
        }
        EXPECT_EQ(ExtractBytes(fs, FindNode(fs.GetRoot(), "SUB/INNER.COM")), inner);
        EXPECT_EQ(ExtractBytes(fs, FindNode(fs.GetRoot(), "SUB/DEEPER/DEEP.COM")), deep);
        int result = 0;
        // Extracting a directory gives no bytes yet counts as a success, so both the empty result
        // and the 1 are checked.
        EXPECT_TRUE(ExtractBytes(fs, FindNode(fs.GetRoot(), "EMPTY"), &result).empty());
        EXPECT_EQ(result, 1);
    }
}

TEST(DosXe, WhatIsADosXeDisk)
{
    // Change alters the disk after it has been written, and Mounts is the value Mount must then
    // return.
    struct Case {
        const char* What;
        std::function<void(DosXeWriter&)> Change;
        int Mounts;
    };
    // Each change touches a single boot byte, so a refusal can be put down to that byte alone. The
    // read command shows how narrow the check is: 'R' with the high bit set still mounts, 'S' does
    // not. Subtracting one from the total alters its low byte whatever the total is.
    const Case cases[] = {
        {"as written", [](DosXeWriter&) {}, 1},
        {"fast reads", [](DosXeWriter& w) { w.SetBootByte(34, 0x80 | 'R'); }, 1},
        {"no 'X'", [](DosXeWriter& w) { w.SetBootByte(0, 0); }, 0},
        {"one boot sector", [](DosXeWriter& w) { w.SetBootByte(1, 1); }, 0},
        {"another run address", [](DosXeWriter& w) { w.SetBootByte(7, 0x80); }, 0},
        {"another read command", [](DosXeWriter& w) { w.SetBootByte(34, 'S'); }, 0},
        {"another sector size", [](DosXeWriter& w) { w.SetBootByte(46, 2); }, 0},
        {"totals that differ", [](DosXeWriter& w) { w.SetBootByte(24, uint8_t(w.TotalClusters() - 1)); }, 0},
        {"a main directory in the boot area", [](DosXeWriter& w) { w.SetBootByte(29, 3); }, 0},
    };
    for (const Geometry& g : {kDisks[0], kDisks[2]})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.What) + " " + std::to_string(g.Size));
            CMemDisk disk(g.Sectors, g.Size);
            DosXeWriter w(disk);
            w.AddFile("A.COM", Pattern(100, 1));
            w.Finish();
            // Made on the finished disk just before mounting, so everything else is as the writer
            // left it.
            c.Change(w);
            CDosXe fs;
            EXPECT_EQ(fs.Mount(&disk), c.Mounts) << fs.Message;
        }
}

TEST(DosXe, OnlyEntriesInUseAreListedAndAZeroStatusEndsTheDirectory)
{
    CMemDisk disk(720, 128);
    DosXeWriter w(disk);
    DosXeWriter::File a = w.AddFile("A.COM", Pattern(10, 1));
    DosXeWriter::File b = w.AddFile("GONE.COM", Pattern(10, 2));
    DosXeWriter::File c = w.AddFile("LOCKED.COM", Pattern(10, 3));
    DosXeWriter::File d = w.AddFile("END", Pattern(10, 4));
    w.AddFile("AFTER.COM", Pattern(10, 5));
    w.Finish();
    CMemDisk& m = disk;
    // Writes the first byte of an entry, its status. This works only for 128-byte sectors and
    // entries in the first cluster: an index of 3 gives byte 147, which is sector 11, byte 19.
    auto status = [&](const DosXeWriter::File& f, uint8_t value) {
        // Entry f.Index of the main directory's first cluster (sectors 10-11).
        const int at = 49 * f.Index;
        m.Slot(10 + at / 128)[at % 128] = value;
    };
    status(b, 0x80);
    status(c, 0x42);
    // AFTER.COM keeps a sound entry behind this one, so its absence from the listing shows that
    // reading stopped here and did not just skip END.
    status(d, 0x00);
    CDosXe fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    EXPECT_EQ(DescribeTree(fs.GetRoot()), "A.COM LOCKED.COM");
    // FindNode gives the general node type; the cast reaches the fields only DOS XE nodes have,
    // which must equal what the writer recorded.
    auto* node = dynamic_cast<DosXeNode*>(FindNode(fs.GetRoot(), "A.COM"));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Length, 10u);
    EXPECT_EQ(node->Sequence, a.Sequence);
    EXPECT_EQ(node->Maps[0], a.Maps[0]);
}

TEST(DosXe, DamagedDirectoriesEndAtTheDamage)
{
    CMemDisk disk(720, 128);
    DosXeWriter w(disk);
    for (int i = 0; i < 6; i++)
        w.AddFile("M" + std::to_string(i), Pattern(10, uint32_t(i)));
    // M0 to M4 fill the main directory's first cluster, so M5 and SUB land in the second as
    // entries 0 and 1. Offsets further down count on this.
    const int sub = w.MkDir("SUB");
    w.AddFile("IN.COM", Pattern(10, 9), sub);
    const int loop = w.MkDir("LOOP", sub);
    w.Finish();
    const std::vector<int>& main = w.DirClusters(DosXeWriter::kMainDir);
    // The main directory's second cluster links back to its first, and a
    // subdirectory's first cluster is the main directory.
    w.SetDirLink(main[1], main[0]);
    // A cluster is two 128-byte sectors, hence the doubling, and 49 steps over IN.COM to the entry
    // of LOOP. Its bytes 19 and 20 hold the first cluster, low byte first.
    uint8_t* entry = disk.Slot(2 * w.DirClusters(sub)[0]) + 49;
    entry[19] = uint8_t(DosXeWriter::kMainDir);
    entry[20] = 0;
    (void)loop;
    CDosXe fs;
    ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
    // Every name appears once: the loop in the main directory adds nothing twice, and LOOP stays
    // listed, without children, with the reason in its Damage.
    EXPECT_EQ(DescribeTree(fs.GetRoot()), "M0 M1 M2 M3 M4 M5 SUB[IN.COM LOOP/]");
    EXPECT_EQ(FindNode(fs.GetRoot(), "SUB/LOOP")->Damage,
              "its directory comes back to cluster 5, already read");

    // A link out of the disk ends the main directory; a subdirectory that
    // begins in the boot area is kept without children.
    w.SetDirLink(main[1], 9999);
    // The entry of SUB, second in this cluster; only the low byte of its first cluster is changed.
    disk.Slot(2 * main[1])[49 + 19] = 3;
    // The same reader object mounts again, and the new tree must replace the earlier one: SUB has
    // lost the children it had before.
    ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
    EXPECT_EQ(DescribeTree(fs.GetRoot()), "M0 M1 M2 M3 M4 M5 SUB/");
    EXPECT_EQ(FindNode(fs.GetRoot(), "SUB")->Damage, "its directory links to cluster 3, outside the disk");
}

// A 600-byte file (three data clusters in one map), damaged in one way per case.
TEST(DosXe, DamagedMapsGiveWhatCanBeRead)
{
    struct Case {
        const char* What;
        std::function<void(DosXeWriter&, const DosXeWriter::File&)> Change;
        size_t Length; // bytes extracted
        size_t Own;    // of them the file's own, in order
        const char* Why;
    };
    // The 600 bytes lie in clusters of 250, 250 and 100. A bad second entry therefore leaves 250
    // bytes and a missing third leaves 500. A length of 40 clusters claims 40 * 250 = 10000 bytes,
    // so the last cluster is read whole: 750 bytes, of which the first 600 are the file's.
    // Messages count maps from 1, while SetMapSlot counts from 0.
    const Case cases[] = {
        {"a map in the boot area", [](DosXeWriter& w, const DosXeWriter::File& f) { w.SetMapSlot(f, 0, 2); },
         0, 0, "its map 1 is cluster 2, outside the disk"},
        {"a data cluster past the disk",
         [](DosXeWriter& w, const DosXeWriter::File& f) { w.SetMapEntry(f.Maps[0], 1, 5000); }, 250, 250,
         "its map 1 lists cluster 5000, outside the disk"},
        {"a map that ends early",
         [](DosXeWriter& w, const DosXeWriter::File& f) { w.SetMapEntry(f.Maps[0], 2, 0); }, 500, 500,
         "its maps hold 500 of its 600 bytes"},
        {"a length the maps cannot hold",
         [](DosXeWriter& w, const DosXeWriter::File& f) { w.SetLength(f, 40, 0); }, 750, 600,
         "its maps hold 750 of its 10000 bytes"},
        {"a cluster labelled for another file",
         [](DosXeWriter& w, const DosXeWriter::File& f) { w.SetLabel(f.Data[1], 77, DosXeWriter::kVolume); },
         600, 600, "its cluster 8 is labelled as file 77 of volume 1234"},
        {"a cluster listed twice is read twice",
         [](DosXeWriter& w, const DosXeWriter::File& f) { w.SetMapEntry(f.Maps[0], 1, f.Data[0]); }, 600, 250,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CMemDisk disk(720, 128);
        // A new disk for each case, so no damage carries over to the next.
        DosXeWriter w(disk);
        const Bytes data = Pattern(600, 1), after = Pattern(300, 2);
        DosXeWriter::File f = w.AddFile("FILE.DAT", data);
        w.AddFile("AFTER.DAT", after);
        w.Finish();
        c.Change(w, f);
        ExpectDamagedRead<CDosXe>(disk, data, after, c.Length, c.Own, c.Why);
    }
}

} // namespace
