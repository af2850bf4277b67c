// LiteDOS reader: recognition, the directory of every cluster size, DOS 2
// and DOS 1 chains, and damaged chains.
#include "builder/builder.h"
#include "builder/dosfs.h"
#include "builder/otherdos.h"
#include "damaged.h"
#include "fs/litedos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

// Writes LiteDOS disks in memory with LiteDosWriter, mounts them with CLiteDos and compares the
// listed files and their bytes with what was written. Intact disks must give back each file
// unchanged and without a damage note, for cluster sizes from 1 to 64 and both sector sizes. The
// other tests write a small disk, finish it and then change single bytes or entries before
// mounting, so that one deviation at a time decides the outcome. One test checks only the writer's
// directory layout, on which the rest depend.
TEST(LiteDos, EveryClusterSizeOnBothDensities)
{
    for (int size : {128, 256})
        for (int cluster = 1; cluster <= 64; cluster *= 2) {
            SCOPED_TRACE(std::to_string(size) + " " + std::to_string(cluster));
            // The last three bytes of a sector hold the file number, the link and the byte count,
            // so 125 or 253 bytes are left for data.
            const int data = size - 3;
            // Room for a cluster per directory slot.
            CMemDisk disk(std::max(1040, 140 * cluster + 400), size);
            // The disk has 1040 sectors for the small clusters and 140 * 64 + 400 = 9360 for the
            // largest, so each size reaches past sector 1023.
            LiteDosWriter w(disk, cluster);
            // 0 and 1 byte, a sector less one, a sector, one more, a large
            // file, a DOS 1 file and one with 16-bit links.
            const size_t sizes[] = {0, 1, size_t(data - 1), size_t(data), size_t(data + 1), 20000};
            std::vector<std::pair<std::string, Bytes>> files;
            for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
                // Each file has its own seed, so a chain that strays into another file gives
                // different bytes and not just a wrong length.
                files.push_back({"F" + std::to_string(i) + ".DAT", Pattern(sizes[i], uint32_t(i + 1))});
                w.AddFile(files.back().first, files.back().second);
            }
            files.push_back({"OLD.COM", Pattern(300, 20)});
            w.AddDos1File(files.back().first, files.back().second);
            files.push_back({"WIDE.COM", Pattern(1000, 21)});
            // The third argument asks for 16-bit links, which leave no room for a file number in
            // the sector.
            w.AddFile(files.back().first, files.back().second, true);
            // The rest of the directory with small files: the last slots lie
            // below the VTOC from cluster size 8 on, and past sector 1023
            // only 16-bit links reach.
            while (int(files.size()) < w.Slots() && files.size() < 130) {
                files.push_back({"S" + std::to_string(files.size()), Pattern(5, uint32_t(files.size()))});
                w.AddFile(files.back().first, files.back().second, true);
            }
            w.Finish();

            CLiteDos fs;
            ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
            // Comparing the count first catches an entry listed too often or one that should not
            // be there, which looking up the names alone would miss.
            ASSERT_EQ(CountNodes(fs.GetRoot()), int(files.size()));
            for (const auto& f : files) {
                FsNode* node = FindNode(fs.GetRoot(), f.first);
                ASSERT_NE(node, nullptr) << f.first;
                EXPECT_EQ(ExtractBytes(fs, node), f.second) << f.first;
                // Read after the extraction, so that anything noted while following the chain is
                // included.
                EXPECT_EQ(node->Damage, "") << f.first;
            }
        }
}

// A directory sector holds 8 slots and the first is sector 361, so slot 23 is in 361 + 2 = 363.
// With clusters of 8, slots 0 to 55 fill 361 to 367; slot 56 then goes back to 352, and slot 119
// is in 359, just before the VTOC in 360. Larger clusters wrap in the same way from a later slot
// and to a lower sector.
TEST(LiteDos, DirectorySectorsAroundTheVtoc)
{
    struct Case {
        int Cluster, Slot, Sector;
    };
    const Case cases[] = {{1, 0, 361}, {1, 7, 361}, {2, 23, 363}, {4, 55, 367}, {8, 55, 367},
                          {8, 56, 352}, {8, 119, 359}, {16, 183, 383}, {16, 184, 352},
                          {32, 184, 320}, {64, 1015, 359}, {64, 184, 256}};
    for (const Case& c : cases) {
        CMemDisk disk(720, 128);
        LiteDosWriter w(disk, c.Cluster);
        // Nothing is mounted here. This pins the layout of the writer itself, since a mistake
        // shared by writer and reader would cancel out in the other tests.
        EXPECT_EQ(w.DirSector(c.Slot), c.Sector) << c.Cluster << " " << c.Slot;
    }
}

// Each case changes one property of a disk that would otherwise mount. The cases that still mount
// mark what the reader has to tolerate, such as a free count above the total.
TEST(LiteDos, WhatIsALiteDosDisk)
{
    struct Case {
        const char* What;
        int Sectors, Cluster;
        std::function<void(CMemDisk&, LiteDosWriter&)> Change;
        int Mounts;
    };
    // The cluster bitmap starts at byte 10 of the VTOC, with the top bit of each byte for its
    // lowest cluster. With clusters of one sector, sector 360 is bit 0 of byte 10 + 360 / 8 = 55,
    // so 0x80 there marks the VTOC itself as free.
    const Case cases[] = {
        {"as written", 720, 1, [](CMemDisk&, LiteDosWriter&) {}, 1},
        {"the smallest disk", 368, 4, [](CMemDisk&, LiteDosWriter&) {}, 1},
        {"three boot sectors", 720, 1, [](CMemDisk& d, LiteDosWriter&) { d.Slot(1)[1] = 3; }, 0},
        {"a DOS XE mark", 720, 1, [](CMemDisk& d, LiteDosWriter&) { d.Slot(1)[0] = 'X'; }, 0},
        {"loaded elsewhere", 720, 1, [](CMemDisk& d, LiteDosWriter&) { d.Slot(1)[3] = 0x07; }, 0},
        {"a JMP at byte 6", 720, 1, [](CMemDisk& d, LiteDosWriter&) { d.Slot(1)[6] = 0x4C; }, 0},
        {"a DOS 2 VTOC", 720, 1, [](CMemDisk&, LiteDosWriter& w) { w.SetVtocByte(0, 2); }, 0},
        {"clusters of 3 sectors", 720, 1, [](CMemDisk&, LiteDosWriter& w) { w.SetVtocByte(0, 0x42); }, 0},
        {"more free than total (their units are unsure)", 720, 1,
         [](CMemDisk&, LiteDosWriter& w) { w.SetVtocByte(4, 0xFF); }, 1},
        {"the VTOC cluster free", 720, 1, [](CMemDisk&, LiteDosWriter& w) { w.SetVtocByte(10 + 45, 0x80); }, 0},
        {"cluster 0 free", 720, 2, [](CMemDisk&, LiteDosWriter& w) { w.SetVtocByte(10, 0x80); }, 0},
        {"a directory past the disk", 368, 4, [](CMemDisk&, LiteDosWriter& w) { w.SetVtocByte(0, 0x47); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CMemDisk disk(c.Sectors, 128);
        LiteDosWriter w(disk, c.Cluster);
        w.AddFile("A.COM", Pattern(100, 1));
        w.Finish();
        // Runs after Finish, so the change is applied to a complete disk.
        c.Change(disk, w);
        CLiteDos fs;
        EXPECT_EQ(fs.Mount(&disk), c.Mounts) << fs.Message;
    }
}

TEST(LiteDos, OnlyFilesInUseAreListed)
{
    CMemDisk disk(720, 128);
    LiteDosWriter w(disk, 2);
    w.AddFile("PLAIN", Pattern(10, 1));
    // Adds a normal file and then rewrites its entry with another flag. The 10 bytes fit in one
    // sector, so the count of 1 and the first sector stay correct and only the flag can keep the
    // file out of the list.
    auto flagged = [&](uint8_t flag, const char* name) {
        LiteDosWriter::Entry e = w.AddFile(name, Pattern(10, flag));
        w.SetEntry(e.Slot, flag, 1, e.Sectors[0]);
    };
    flagged(0x62, "LOCKED");
    flagged(0x80, "GONE");
    flagged(0xC2, "GONE2");
    flagged(0x43, "OPEN");
    flagged(0x02, "NOTUSED");
    // An entry with flag 0 ends the directory, which is why AFTER is missing from the expected
    // list although its file is intact.
    w.AddEntry(0x00, "", 0, 0);
    w.AddFile("AFTER", Pattern(10, 2));
    w.Finish();
    CLiteDos fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    // Of the flagged entries only 0x62 counts as a file in use; the deleted, open and unused ones
    // are skipped without ending the list.
    EXPECT_EQ(DescribeTree(fs.GetRoot()), "PLAIN LOCKED");
}

// A 300-byte file in three 128-byte sectors (125, 125, 50), damaged in one
// way per case.
TEST(LiteDos, DamagedChainsGiveWhatCanBeRead)
{
    // Length is how much is extracted in all, and Own how much of that is still the file's data in
    // order. The file lies in sectors 2, 3 and 4, which are the numbers in the messages. A bad
    // link in the first sector therefore leaves 125 bytes, and a chain ending after the second
    // leaves 250.
    struct Case {
        const char* What;
        std::function<void(LiteDosWriter&, const LiteDosWriter::Entry&)> Change;
        size_t Length; // bytes extracted
        size_t Own;    // of them the file's own, in order
        const char* Why;
    };
    const Case cases[] = {
        {"a link out of the disk",
         [](LiteDosWriter& w, const LiteDosWriter::Entry& e) { w.SetLinkBytes(e.Sectors[0], 0x03, 0xFF); },
         125, 125, "its sector 2 links to sector 1023, outside the disk"},
        {"a loop back to the first sector",
         [](LiteDosWriter& w, const LiteDosWriter::Entry& e) {
             // The upper six bits of this byte are the file number and the lower two the high bits
             // of the link. Keeping the file's own slot there means the loop is the only thing
             // wrong, and all 300 bytes are read before it is met.
             w.SetLinkBytes(e.Sectors[2], uint8_t(e.Slot << 2), uint8_t(e.Sectors[0]));
         },
         300, 300, "its chain comes back to sector 2"},
        {"another file's number",
         [](LiteDosWriter& w, const LiteDosWriter::Entry& e) {
             // Here the link stays right and only the file number changes to 9. The sector is
             // rejected with its data, so only the 125 bytes of the first one remain.
             w.SetLinkBytes(e.Sectors[1], uint8_t(9 << 2), uint8_t(e.Sectors[2]));
         },
         125, 125, "its sector 3 belongs to file 9"},
        {"a count larger than the sector",
         [](LiteDosWriter& w, const LiteDosWriter::Entry& e) { w.SetCountByte(e.Sectors[1], 127); }, 300, 250,
         "its sector 3 counts 127 bytes"},
        {"the chain ends early",
         [](LiteDosWriter& w, const LiteDosWriter::Entry& e) { w.SetLinkBytes(e.Sectors[1], uint8_t(e.Slot << 2), 0); },
         250, 250, "its chain has 2 sectors, its entry says 3"},
        {"a first sector out of the disk",
         [](LiteDosWriter& w, const LiteDosWriter::Entry& e) { w.SetEntry(e.Slot, 0x42, 3, 5000); }, 0, 0,
         "its first sector 5000 is outside the disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CMemDisk disk(720, 128);
        LiteDosWriter w(disk, 1);
        const Bytes data = Pattern(300, 1), after = Pattern(200, 2);
        // Added first, so that its chain starts at sector 2 as the expected messages say.
        LiteDosWriter::Entry e = w.AddFile("FILE.DAT", data);
        w.AddFile("AFTER.DAT", after);
        w.Finish();
        // The entry returned by AddFile tells the change which sectors and which slot to alter.
        c.Change(w, e);
        ExpectDamagedRead<CLiteDos>(disk, data, after, c.Length, c.Own, c.Why);
    }
}

} // namespace
