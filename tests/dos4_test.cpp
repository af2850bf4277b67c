// DOS 4 reader: the four disks it formats, files past the missing cluster
// 0x80, what is and is not a DOS 4 disk, which entries are listed, and
// damaged chains and tables.
#include "builder/builder.h"
#include "builder/dosfs.h"
#include "builder/otherdos.h"
#include "damaged.h"
#include "fs/dos4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

struct Shape {
    int Sectors, Size;
};
// Sector count and sector size count as a pair: 1440 x 128 and 1040 x 256 are refused in
// WhatIsADos4Disk, although each number occurs here.
const Shape kShapes[] = {{720, 128}, {1040, 128}, {720, 256}, {1440, 256}};

TEST(Dos4, EveryDiskItFormats)
{
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(std::to_string(shape.Sectors) + " x " + std::to_string(shape.Size));
        CMemDisk disk(shape.Sectors, shape.Size);
        Dos4Writer w(disk);
        const size_t s = size_t(shape.Size), c = size_t(w.ClusterBytes());
        // One byte, a sector less one, a sector, one more, a cluster, one
        // more, and a locked file.
        const size_t sizes[] = {1, s - 1, s, s + 1, c, c + 1, 2 * c + s + 7};
        std::vector<std::pair<std::string, Bytes>> files;
        for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
            // Each file has its own pattern seed, so a chain that strays into a neighbour's
            // clusters shows up as wrong bytes.
            files.push_back({"F" + std::to_string(i) + ".DAT", Pattern(sizes[i], uint32_t(i + 1))});
            w.AddFile(files.back().first, files.back().second);
        }
        files.push_back({"LOCKED.COM", Pattern(1000, 30)});
        w.AddFile(files.back().first, files.back().second, 0x60);
        // The rest of the disk in one file: on every disk but the single
        // density one it runs past the missing cluster 0x80.
        const size_t left = (w.Usable().size() - 12) * c;
        // With clusters of 768 bytes the eight files before this one take 12: five of one cluster,
        // then 2, 3 and 2 for LOCKED.COM, which is where the 12 above comes from. With clusters of
        // 1536 bytes LOCKED.COM needs just one. Taking off 100 bytes makes the last cluster partly
        // filled.
        files.push_back({"BIG.DAT", Pattern(left - 100, 31)});
        const Dos4Writer::File big = w.AddFile(files.back().first, files.back().second);
        const bool pastGap = big.Chain.back() > 0x80;
        // The capacity decides: 720 x 128 is 92,160 bytes and its last cluster is 127, while the
        // larger disks have clusters numbered from 129 on.
        EXPECT_EQ(pastGap, shape.Sectors * shape.Size > 720 * 128);
        w.Finish();

        CDos4 fs;
        ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
        ASSERT_EQ(CountNodes(fs.GetRoot()), int(files.size()));
        for (const auto& f : files) {
            FsNode* node = FindNode(fs.GetRoot(), f.first);
            ASSERT_NE(node, nullptr) << f.first;
            EXPECT_EQ(ExtractBytes(fs, node), f.second) << f.first;
            EXPECT_EQ(node->Damage, "") << f.first;
        }
    }
}

TEST(Dos4, WhereClustersLie)
{
    struct Case {
        int Sectors, Size, Cluster, Sector;
    };
    // Cluster 8 starts at sector 1 and later ones follow without a hole, although the number 0x80
    // is skipped. On 1040 x 128 a cluster is 6 sectors, so 127 starts at 1 + 119 * 6 = 715 and 129
    // comes right after it at 721. On 720 x 256 it is 3 sectors, so 9 starts at 4 and 129 at 1 +
    // 120 * 3 = 361.
    const Case cases[] = {{720, 128, 8, 1},      {720, 128, 127, 715},  {1040, 128, 127, 715},
                          {1040, 128, 129, 721}, {1040, 128, 181, 1033}, {720, 256, 9, 4},
                          {720, 256, 129, 361},  {720, 256, 248, 718},  {1440, 256, 129, 721},
                          {1440, 256, 248, 1435}};
    for (const Case& c : cases) {
        CMemDisk disk(c.Sectors, c.Size);
        Dos4Writer w(disk);
        EXPECT_EQ(w.FirstSector(c.Cluster), c.Sector) << c.Sectors << " " << c.Cluster;
        const std::vector<int>& usable = w.Usable();
        EXPECT_EQ(std::count(usable.begin(), usable.end(), 0x80), 0);
        EXPECT_EQ(std::count(usable.begin(), usable.end(), c.Cluster), 1) << c.Cluster;
    }
    // Sectors of 256 bytes leave cluster 8 (the short boot sectors) unused.
    for (int sectors : {720, 1440}) {
        CMemDisk dd(sectors, 256);
        EXPECT_EQ(Dos4Writer(dd).Usable().front(), 9);
    }
}

TEST(Dos4, WhatIsADos4Disk)
{
    struct Case {
        const char* What;
        int Sectors, Size;
        std::function<void(Dos4Writer&)> Change;
        int Mounts;
    };
    // Going by these cases, byte 1 of the table is the first free cluster and byte 3 the number of
    // free ones. Zero in byte 1 is accepted only along with zero in byte 3. The single-density
    // disk has clusters 8 to 127, which is 120, so 120 free mounts and 121 does not. Byte 0 is not
    // tested by the reader.
    const Case cases[] = {
        {"as written", 720, 128, [](Dos4Writer&) {}, 1},
        {"as written, double-sided", 1440, 256, [](Dos4Writer&) {}, 1},
        {"a first free cluster below 8", 720, 128, [](Dos4Writer& w) { w.SetTableByte(1, 7); }, 0},
        {"byte 2 set", 1040, 128, [](Dos4Writer& w) { w.SetTableByte(2, 1); }, 0},
        {"more free clusters than the disk has", 720, 128,
         [](Dos4Writer& w) { w.SetTableByte(3, 121); }, 0},
        {"every cluster free", 720, 128, [](Dos4Writer& w) { w.SetTableByte(3, 120); }, 1},
        {"a full disk: no first free cluster", 720, 128,
         [](Dos4Writer& w) { w.SetTableByte(1, 0), w.SetTableByte(3, 0); }, 1},
        {"a blank table", 720, 128,
         [](Dos4Writer& w) {
             // Zero in bytes 1 and 3 alone is the full disk of the case above, which mounts. The
             // refusal here has to come from the rest of the table being zero too.
             for (int i = 0; i < 128; i++)
                 w.SetTableByte(i, 0);
         },
         0},
        {"no first free cluster, some free", 720, 128, [](Dos4Writer& w) { w.SetTableByte(1, 0); },
         0},
        {"byte 4 set", 720, 256, [](Dos4Writer& w) { w.SetTableByte(4, 0x10); }, 0},
        {"another first byte", 720, 128, [](Dos4Writer& w) { w.SetTableByte(0, 'X'); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CMemDisk disk(c.Sectors, c.Size);
        Dos4Writer w(disk);
        w.AddFile("A.COM", Pattern(100, 1));
        w.Finish();
        // Applied after Finish, so that the change is the last thing done to the table before it
        // is mounted.
        c.Change(w);
        CDos4 fs;
        EXPECT_EQ(fs.Mount(&disk), c.Mounts) << fs.Message;
    }
    // Other disks, and the disks of the other DOSes of these shapes.
    for (const Shape& shape : {Shape{1040, 256}, Shape{360, 128}, Shape{1440, 128}}) {
        CMemDisk disk(shape.Sectors, shape.Size);
        EXPECT_FALSE(CDos4::Formats(disk));
        CDos4 fs;
        EXPECT_EQ(fs.Mount(&disk), 0);
    }
    for (const Shape& shape : kShapes) {
        CMemDisk disk(shape.Sectors, shape.Size);
        EXPECT_TRUE(CDos4::Formats(disk));
        // The double-sided shape is checked with Formats only. For the others the geometry fits,
        // so Mount has to refuse the DOS 2 disk by its contents.
        if (shape.Sectors == 1440)
            continue;
        Dos2Writer w(disk);
        w.AddFile("A.COM", Pattern(100, 1));
        w.Finish();
        CDos4 fs;
        EXPECT_EQ(fs.Mount(&disk), 0) << shape.Sectors << " " << shape.Size;
    }
}

TEST(Dos4, OnlyFilesInUseAreListed)
{
    CMemDisk disk(720, 128);
    Dos4Writer w(disk);
    w.AddFile("PLAIN", Pattern(10, 1));
    // Adds a sound file of one cluster, then rewrites its entry with another status. The 9 is the
    // offset of the last byte in its sector, one less than the 10 bytes stored, so nothing but the
    // status can keep the file off the list.
    auto flagged = [&](uint8_t status, const char* name) {
        Dos4Writer::File f = w.AddFile(name, Pattern(10, status));
        w.SetEntry(f.Slot, status, 1, 9, f.Chain[0]);
    };
    // Of these only 0x60 is listed. Bit 0x40 must be set, and neither 0x80 nor 0x01 may be set
    // with it: 0xC0 and 0x41 both have 0x40 and are still left out.
    flagged(0x60, "LOCKED");
    flagged(0x80, "GONE");
    flagged(0xC0, "GONE2");
    flagged(0x41, "OPEN");
    flagged(0x20, "NOTUSED");
    // An empty entry ends nothing: the files after it are listed.
    w.AddEntry(0x00, "", 0, 0, 0);
    w.AddFile("AFTER", Pattern(10, 2));
    w.Finish();
    CDos4 fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    EXPECT_EQ(DescribeTree(fs.GetRoot()), "PLAIN LOCKED AFTER");
    // Every slot of the directory's last sector is read.
    CMemDisk full(720, 128);
    Dos4Writer f(full);
    // Files of 5 bytes take one cluster each, so the 88 slots are used up before the clusters are.
    for (int i = 0; i < f.Slots(); i++)
        f.AddFile("F" + std::to_string(i), Pattern(5, uint32_t(i)));
    f.Finish();
    CDos4 all;
    ASSERT_EQ(all.Mount(&full), 1);
    EXPECT_EQ(CountNodes(all.GetRoot()), 88);
    EXPECT_EQ(ExtractBytes(all, FindNode(all.GetRoot(), "F87")), Pattern(5, 87));
}

// A file of three clusters on an enhanced-density disk (768 x 2 + 300
// bytes), damaged in one way per case.
TEST(Dos4, DamagedChainsGiveWhatCanBeRead)
{
    struct Case {
        const char* What;
        std::function<void(Dos4Writer&, const Dos4Writer::File&)> Change;
        size_t Length; // bytes extracted
        size_t Own;    // of them the file's own, in order
        const char* Why;
    };
    // The chain is 8, 9, 10. A link below 8 ends it and is one less than the sectors used in the
    // last cluster: the final 300 bytes fill 2 sectors and 44 bytes of a third, so the link is 2
    // and the entry's last byte is 43. When an end value is impossible the reader takes the whole
    // sector or cluster, so Length can exceed Own: a last byte of 200 gives 1536 + 256 + 128 =
    // 1920 bytes, 1836 of them the file's.
    const Case cases[] = {
        {"a loop back to the first cluster",
         [](Dos4Writer& w, const Dos4Writer::File& f) { w.SetLink(f.Chain[2], uint8_t(f.Chain[0])); },
         3 * 768, 1836, "its chain comes back to cluster 8"},
        {"a link to the missing cluster 0x80",
         [](Dos4Writer& w, const Dos4Writer::File& f) { w.SetLink(f.Chain[0], 0x80); }, 768, 768,
         "cluster 8 links to cluster 128, outside the disk"},
        {"a link past the disk",
         [](Dos4Writer& w, const Dos4Writer::File& f) { w.SetLink(f.Chain[1], 200); }, 1536, 1536,
         "cluster 9 links to cluster 200, outside the disk"},
        {"a first cluster below 8",
         [](Dos4Writer& w, const Dos4Writer::File& f) { w.SetEntry(f.Slot, 0x40, 3, 43, 3); }, 0, 0,
         "its first cluster 3 is outside the disk"},
        {"a cluster count the chain disagrees with",
         [](Dos4Writer& w, const Dos4Writer::File& f) { w.SetEntry(f.Slot, 0x40, 5, 43, f.Chain[0]); },
         1836, 1836, "its chain has 3 clusters, its entry says 5"},
        {"the chain ends early",
         [](Dos4Writer& w, const Dos4Writer::File& f) { w.SetLink(f.Chain[1], 5); }, 768 + 5 * 128 + 44,
         768 + 5 * 128 + 44, "its chain has 2 clusters, its entry says 3"},
        {"a last cluster of more sectors than it has",
         [](Dos4Writer& w, const Dos4Writer::File& f) { w.SetLink(f.Chain[2], 7); }, 3 * 768, 1836,
         "its last cluster uses 8 sectors of 6"},
        {"a last byte past its sector",
         [](Dos4Writer& w, const Dos4Writer::File& f) { w.SetEntry(f.Slot, 0x40, 3, 200, f.Chain[0]); },
         1536 + 2 * 128 + 128, 1836, "its last byte 200 is past the end of a sector"},
        {"a wrong checksum",
         [](Dos4Writer& w, const Dos4Writer::File&) { w.SetTableByte(128, 0x12, false); }, 1836, 1836,
         "the table's checksum is 12, its bytes sum to 75"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CMemDisk disk(1040, 128);
        Dos4Writer w(disk);
        const Bytes data = Pattern(1836, 1), after = Pattern(200, 2);
        Dos4Writer::File f = w.AddFile("FILE.DAT", data);
        w.AddFile("AFTER.DAT", after);
        w.Finish();
        c.Change(w, f);
        // A wrong checksum concerns the table and breaks no chain, so the file must come out whole
        // and still carry the note. The case is picked by its text: if What is reworded there, it
        // has to be reworded here, or the case goes to the shared check below.
        if (std::string(c.What) == "a wrong checksum") {
            CDos4 fs;
            ASSERT_EQ(fs.Mount(&disk), 1);
            FsNode* node = FindNode(fs.GetRoot(), "FILE.DAT");
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(ExtractBytes(fs, node), data) << "the table is read on";
            EXPECT_EQ(node->Damage, c.Why);
            continue;
        }
        ExpectDamagedRead<CDos4>(disk, data, after, c.Length, c.Own, c.Why);
    }
}

} // namespace
