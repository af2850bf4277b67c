// DOS 3 reader: recognition, the directory, cluster chains and their
// lengths, and every way a table or an entry can be damaged.
#include "builder/builder.h"
#include "builder/dosfs.h"
#include "builder/otherdos.h"
#include "damaged.h"
#include "fs/dos3.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

TEST(Dos3, FilesOfEverySizeReadBackOnBothDiskSizes)
{
    // 0 and 1 byte, a cluster less one, a cluster, one more, and files whose
    // length overflows the 16-bit field.
    const size_t sizes[] = {0, 1, 1023, 1024, 1025, 2500, 65536, 66000};
    for (int sectors : {720, 1040}) {
        CMemDisk disk(sectors, 128);
        Dos3Writer w(disk);
        std::vector<Bytes> files;
        for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
            // The 720-sector disk leaves out 65536 and so gets 66000; the larger disk gets 65536.
            // Both together make 131,536 bytes, more than the 127 * 1024 = 130,048 of the larger
            // disk.
            if (sizes[i] == (sectors == 720 ? 65536u : 66000u))
                continue; // two large files do not fit one disk
            files.push_back(Pattern(sizes[i], uint32_t(i + 1)));
            // Numbered by the files added so far and not by i, so the names stay without a gap
            // after the skipped size and the reading loop can count through them.
            w.AddFile("F" + std::to_string(files.size()) + ".DAT", files.back());
        }
        w.Finish();
        // A cluster is 1024 bytes, or 8 sectors. 87 * 8 = 696 and 127 * 8 = 1016, which leaves 24
        // sectors outside the clusters on both disks.
        EXPECT_EQ(w.Clusters(), sectors == 720 ? 87 : 127);

        CDos3 fs;
        ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
        for (size_t i = 0; i < files.size(); i++) {
            SCOPED_TRACE(std::to_string(sectors) + " " + std::to_string(files[i].size()));
            FsNode* node = FindNode(fs.GetRoot(), "F" + std::to_string(i + 1) + ".DAT");
            ASSERT_NE(node, nullptr);
            int result = 0;
            EXPECT_EQ(ExtractBytes(fs, node, &result), files[i]);
            EXPECT_EQ(result, 1);
            EXPECT_EQ(node->Damage, "");
        }
    }
}

TEST(Dos3, WhatIsADos3Disk)
{
    struct Case {
        const char* What;
        int Sectors, Size;
        // Gets the disk for changes to raw bytes and the writer for changes to the header count.
        std::function<void(CMemDisk&, Dos3Writer&)> Change;
        int Mounts;
    };
    // The count in the header may be lower than what the disk can hold, as 87 on a disk of 127,
    // but not higher, as 88 on a disk of 87, and not 0.
    const Case cases[] = {
        {"as written", 720, 128, [](CMemDisk&, Dos3Writer&) {}, 1},
        {"enhanced density", 1040, 128, [](CMemDisk&, Dos3Writer&) {}, 1},
        {"three boot sectors", 720, 128, [](CMemDisk& d, Dos3Writer&) { d.Slot(1)[1] = 3; }, 0},
        {"no 0xA5 mark", 720, 128, [](CMemDisk& d, Dos3Writer&) { d.Slot(16)[15] = 0xA4; }, 0},
        {"header byte not zero", 720, 128, [](CMemDisk& d, Dos3Writer&) { d.Slot(16)[7] = 1; }, 0},
        {"no clusters", 720, 128, [](CMemDisk&, Dos3Writer& w) { w.SetHeaderCount(0); }, 0},
        {"more clusters than the disk", 720, 128, [](CMemDisk&, Dos3Writer& w) { w.SetHeaderCount(88); }, 0},
        {"fewer clusters than the disk", 1040, 128, [](CMemDisk&, Dos3Writer& w) { w.SetHeaderCount(87); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CMemDisk disk(c.Sectors, c.Size);
        Dos3Writer w(disk);
        w.AddFile("A.COM", Pattern(100, 1));
        w.Finish();
        // Comes after Finish, so that the damage is made to the completed disk.
        c.Change(disk, w);
        CDos3 fs;
        EXPECT_EQ(fs.Mount(&disk), c.Mounts) << fs.Message;
    }
    CMemDisk dd(720, 256);
    CDos3 fs;
    EXPECT_EQ(fs.Mount(&dd), 0);
    // Message is a C string, so STREQ compares the text and not the pointers.
    EXPECT_STREQ(fs.Message, "DOS3: Can't process sectors of 256 bytes!");
}

TEST(Dos3, OnlyClosedFilesAreListedAndTheFirstEmptySlotEndsTheDirectory)
{
    CMemDisk disk(720, 128);
    Dos3Writer w(disk);
    w.AddFile("PLAIN", Pattern(10, 1));
    // The third argument is the status byte. Of the values used here, 0xC2 and 0x40 are listed;
    // 0xC1 is not, though it has bit 0x40 as well, and neither are 0x80 and 0x02, which lack that
    // bit.
    w.AddFile("LOCKED", Pattern(10, 2), 0xC2);
    w.AddFile("OPEN", Pattern(10, 3), 0xC1);
    w.AddFile("GONE", Pattern(10, 4), 0x80);
    w.AddFile("NOTUSED", Pattern(10, 5), 0x02);
    w.AddFile("BARE", Pattern(10, 6), 0x40);
    // Six files come before this entry and its slot is 7, so slots count from 1. AFTER is a file
    // like PLAIN, but it stands behind the empty slot and must not be listed.
    const int end = w.AddEntry(0x00, "", 0, 0, 0);
    w.AddFile("AFTER", Pattern(10, 7));
    w.Finish();
    EXPECT_EQ(end, 7);
    CDos3 fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    EXPECT_EQ(DescribeTree(fs.GetRoot()), "PLAIN LOCKED BARE");
    auto* node = dynamic_cast<Dos3Node*>(FindNode(fs.GetRoot(), "LOCKED"));
    // Null if the file is not found or the node is of another type; the fields below may only be
    // read after this check.
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Status, 0xC2);
    EXPECT_EQ(node->Clusters, 1);
    EXPECT_EQ(node->LengthField, 10);
}

// A 2500-byte file in three clusters, damaged in one way per case.
TEST(Dos3, DamagedTablesAndEntriesGiveWhatCanBeRead)
{
    struct Case {
        const char* What;
        std::function<void(Dos3Writer&, const Dos3Writer::File&)> Change;
        size_t Length;    // bytes extracted
        size_t Own;       // how many of them are the file's own, in order
        const char* Why;  // the node's damage text
    };
    // The entry's count and field make the length: (count - 1) * 1024 plus the field's remainder
    // by 1024. 2500 leaves 452, so a count of 2 gives 1476, and a count of 5 gives 4548, cut to
    // the 3072 bytes of the chain's 3 clusters. A field of 500 with 3 clusters gives 2548. Own
    // stays at 2500 there, since the bytes past the file's end are not its data.
    const Case cases[] = {
        {"a free cluster inside the chain",
         [](Dos3Writer& w, const Dos3Writer::File& f) { w.SetLink(f.Chain[1], 0xFE); }, 2048, 2048,
         "cluster 2 is marked FE inside its chain"},
        {"a link past the disk",
         [](Dos3Writer& w, const Dos3Writer::File& f) { w.SetLink(f.Chain[0], 100); }, 1024, 1024,
         "cluster 1 links to cluster 100, past the disk's last"},
        {"a loop back to the first cluster",
         [](Dos3Writer& w, const Dos3Writer::File& f) { w.SetLink(f.Chain[2], uint8_t(f.Chain[0])); },
         2500, 2500, "its chain comes back to cluster 1"},
        // A chain that disagrees with the entry's count, ended or broken,
        // gives what the entry's count and field make, cut to what it holds.
        {"the chain ends a cluster early",
         [](Dos3Writer& w, const Dos3Writer::File& f) { w.SetLink(f.Chain[1], 0xFD); }, 2048, 2048,
         "its chain has 2 clusters, its entry says 3"},
        {"the entry claims more clusters",
         [](Dos3Writer& w, const Dos3Writer::File& f) { w.SetEntry(f.Slot, 0xC0, 5, f.Chain[0], 2500); },
         3072, 2500, "its chain has 3 clusters, its entry says 5"},
        {"the entry claims fewer clusters",
         [](Dos3Writer& w, const Dos3Writer::File& f) { w.SetEntry(f.Slot, 0xC0, 2, f.Chain[0], 2500); },
         1476, 1476, "its chain has 3 clusters, its entry says 2"},
        {"a length field of another size",
         [](Dos3Writer& w, const Dos3Writer::File& f) { w.SetEntry(f.Slot, 0xC0, 3, f.Chain[0], 500); },
         2548, 2500, "its length field 500 does not fit 3 clusters"},
        {"the first cluster past the disk",
         [](Dos3Writer& w, const Dos3Writer::File& f) { w.SetEntry(f.Slot, 0xC0, 3, 90, 2500); }, 0, 0,
         "its first cluster 90 is past the disk's last"},
        {"a cluster shared with the file before",
         [](Dos3Writer& w, const Dos3Writer::File& f) { w.SetLink(f.Chain[1], 0); }, 2500, 2048,
         "shares cluster 0 with FIRST.DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CMemDisk disk(720, 128);
        Dos3Writer w(disk);
        const Bytes first = Pattern(100, 1), data = Pattern(2500, 2), after = Pattern(3000, 3);
        // 100 bytes take cluster 0, so FILE.DAT gets clusters 1 to 3, the numbers in the damage
        // texts. The last cluster of this disk is 86, which puts 90 and 100 past it.
        w.AddFile("FIRST.DAT", first);
        Dos3Writer::File f = w.AddFile("FILE.DAT", data);
        w.AddFile("AFTER.DAT", after);
        w.Finish();
        // The file's slot and chain, as AddFile returned them, tell the change which entry or link
        // to damage.
        c.Change(w, f);
        ExpectDamagedRead<CDos3>(disk, data, after, c.Length, c.Own, c.Why);
    }
}

} // namespace
