// The filesystem framework: host names made from Atari names and paths, and
// the life of a tree (freeing, unmounting, the node budget).
#include "builder/builder.h"
#include "builder/dosfs.h"
#include "builder/otherdos.h"
#include "file/memfile.h"
#include "fs/dos3.h"
#include "fs/dosxe.h"
#include "fs/fs.h"
#include "fs/litedos.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Table tests check how Atari directory entries, free text and paths become host names, and a
// small reader derived from CFs checks how a tree is linked, freed and limited. That reader builds
// its tree from nodes that count themselves in one global, so a test that checks for leaks zeroes
// the counter before it makes the reader. Each mount runs Unmount, then StartMount, and only then
// asks NewNode for nodes and links them with Append. The last test mounts three real DOS readers
// on disks filled by the builders and extracts into an output with a limit.
struct NameCase {
    const char* What;
    // Eight name bytes, then three of extension, padded with spaces and with no terminator.
    uint8_t Entry[11];
    const char* Expected;
};

// Bit 7 marks inverse video and is dropped: 0xC1 becomes 0x41, 'A', and 0xA0 becomes a space,
// which disappears. A plain 0 ends its part, but 0x80 gives an underscore, so the end must be
// tested on the raw byte, before bit 7 is removed.
const NameCase kAtariNames[] = {
    {"name and extension", {'G', 'A', 'M', 'E', ' ', ' ', ' ', ' ', 'C', 'O', 'M'}, "GAME.COM"},
    {"no extension", {'R', 'E', 'A', 'D', 'M', 'E', ' ', ' ', ' ', ' ', ' '}, "README"},
    {"empty name part", {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'B', 'A', 'S'}, "out.BAS"},
    {"all spaces", {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, "out"},
    {"inverse video", {0xC1, 0xC2, ' ', ' ', ' ', ' ', ' ', ' ', 0xC3, ' ', ' '}, "AB.C"},
    {"inverse space dropped", {'A', 0xA0, 'B', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, "AB"},
    {"inverse NUL is not printable",
     {0x80, 'X', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '},
     "_X"},
    {"forbidden characters", {'A', '.', 'B', '*', 'C', ' ', ' ', ' ', ' ', ' ', ' '}, "A_B_C"},
    {"0 byte ends the name part", {'A', 'B', 'C', 0, 'D', 'E', 'F', 'G', 'X', 'Y', 'Z'}, "ABC.XYZ"},
    {"0 byte ends the extension", {'A', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'X', 0, 'Z'}, "A.X"},
    {"lower case kept", {'g', 'a', 'm', 'e', ' ', ' ', ' ', ' ', 'c', 'o', 'm'}, "game.com"},
    {"control characters", {'A', 0x1B, 0x7F, ' ', ' ', ' ', ' ', ' ', 0x01, ' ', ' '}, "A__._"},
};

TEST(FsNames, AtariNameToHost)
{
    for (const NameCase& c : kAtariNames) {
        FsNode node;
        AtariNameToHost(node, c.Entry);
        EXPECT_EQ(node.Name, c.Expected) << c.What;
    }
}

TEST(FsNames, SanitizeName)
{
    // Spaces vanish, while a forbidden or control character becomes one underscore. An empty name
    // stays empty here; the fallback "out" belongs to the functions that build a whole file name.
    struct Case {
        const char* In;
        const char* Out;
    } cases[] = {
        {"", ""},
        {"A B", "AB"},
        {"\"*,./:?\\|", "_________"},
        {"<>!#$%&'()+-;=@[]^`{}~", "<>!#$%&'()+-;=@[]^`{}~"},
        {"\x01\x1f\x7f", "___"},
        {"\xc1\xa0\xe1", "Aa"},
        {"MiXeD", "MiXeD"},
    };
    for (const Case& c : cases) {
        char out[64];
        SanitizeName(out, c.In);
        EXPECT_STREQ(out, c.Out) << c.In;
    }
    // In place: the output is never longer than the input.
    char same[] = "A B.C";
    // Safe only while writing never overtakes reading: five characters shrink to four here, as the
    // space goes and the dot becomes an underscore.
    SanitizeName(same, same);
    EXPECT_STREQ(same, "AB_C");
}

TEST(FsNames, NameFromPath)
{
    // Only the last extension is replaced, so GAME.TAR.ATR keeps its TAR. The suffix goes between
    // stem and new extension, both kinds of slash separate directories, and a slash at the end is
    // ignored. A stem left empty, as in ".ATR", becomes "out".
    struct Case {
        const char* Path;
        const char* Extension;
        const char* Suffix;
        const char* Expected;
    } cases[] = {
        {"/images/GAME.ATR", "bas", nullptr, "GAME.bas"},
        {"/images/GAME.ATR", "xfd", "_boot", "GAME_boot.xfd"},
        {"/images/GAME.ATR", "axe", nullptr, "GAME.axe"},
        {"GAME.TAR.ATR", "bas", nullptr, "GAME.TAR.bas"},
        {"NOEXT", "bas", nullptr, "NOEXT.bas"},
        {"/images/.ATR", "bas", nullptr, "out.bas"},
        {"", "bas", nullptr, "out.bas"},
        {"/a/b/../c.atr", "xfd", nullptr, "c.xfd"},
        {"dir\\sub\\DISK.XFD", "bas", nullptr, "DISK.bas"},
        {"/images/x/", "bas", nullptr, "x.bas"},
    };
    for (const Case& c : cases) {
        FsNode node;
        NameFromPath(node, c.Path, c.Extension, c.Suffix);
        EXPECT_EQ(node.Name, c.Expected) << c.Path;
    }
}

TEST(FsNames, NameFromText)
{
    // Unlike in a path, a slash or dot here is plain text: "1/2: v1.0" turns into "1_2_v1_0" and
    // nothing is cut off.
    struct Case {
        const char* Text;
        const char* Expected;
    } cases[] = {
        {"Star Raiders", "StarRaiders.atr"},
        {"Disk 1/2: v1.0", "Disk1_2_v1_0.atr"},
        {"", "out.atr"},
        {"   ", "out.atr"},
        {"\xc8\xc9", "HI.atr"},
    };
    for (const Case& c : cases) {
        FsNode node;
        NameFromText(node, c.Text, "atr");
        EXPECT_EQ(node.Name, c.Expected) << c.Text;
    }
}

// A node that counts its destructions.
int gAlive = 0;
// The destructor overrides a virtual one, so deleting through an FsNode pointer, as the tree code
// does, still lowers the count.
struct CountedNode : FsNode {
    CountedNode() { gAlive++; }
    ~CountedNode() override { gAlive--; }
};

// A reader that builds a small tree (two files and a directory of two) and
// then succeeds or fails as told.
class CTestFs : public CFs {
public:
    bool Fail = false;
    CTestFs() : CFs("TEST") {}
    // The disk is only handed to StartMount, which is why the tests can mount nullptr.
    int Mount(ADisk* disk) override
    {
        Unmount();
        StartMount(disk);
        FsNode* last = nullptr;
        for (const char* name : {"A", "DIR", "B"}) {
            CountedNode* node = NewNode<CountedNode>();
            node->Name = name;
            Append(Root, last, node);
            if (!std::strcmp(name, "DIR")) {
                node->Flags |= FSN_DIR;
                // Each list needs its own tail, starting at null; sharing the outer one would
                // chain the children to the top level.
                FsNode* childLast = nullptr;
                for (const char* child : {"C", "D"}) {
                    CountedNode* c = NewNode<CountedNode>();
                    c->Name = child;
                    Append(node->Child, childLast, c);
                }
            }
        }
        // Failing only after all nodes are linked leaves a whole tree under Root for the
        // destructor to free.
        if (Fail) {
            SetMessage("TEST: failed on purpose");
            return 0;
        }
        return 1;
    }
    int ExtractTo(CGenFile&, FsNode*, const char*) override { return 0; }

    bool OneMore()
    {
        // This node is never appended, so no Unmount would free it.
        CountedNode* node = NewNode<CountedNode>();
        delete node;
        return node != nullptr;
    }

    // Fills the node budget of the framework.
    int Exhaust()
    {
        Unmount();
        StartMount(nullptr);
        FsNode* last = nullptr;
        int made = 0;
        // Each node is linked at once so that Unmount can find it. The loop ends at the first
        // refusal, which also sets the message.
        while (CountedNode* node = NewNode<CountedNode>()) {
            Append(Root, last, node);
            made++;
        }
        return made;
    }
};

TEST(FsTree, ListsAreDoublyLinkedInOrder)
{
    CTestFs fs;
    ASSERT_EQ(fs.Mount(nullptr), 1);
    EXPECT_EQ(DescribeTree(fs.GetRoot()), "A DIR[C D] B");
    const FsNode* a = fs.GetRoot();
    const FsNode* dir = a->Next;
    const FsNode* b = dir->Next;
    EXPECT_EQ(a->Prev, nullptr);
    EXPECT_EQ(dir->Prev, a);
    EXPECT_EQ(b->Prev, dir);
    EXPECT_EQ(b->Next, nullptr);
    // The first child has no Prev; it does not point back to its directory.
    EXPECT_EQ(dir->Child->Prev, nullptr);
    EXPECT_EQ(dir->Child->Next->Prev, dir->Child);
}

TEST(FsTree, FreeTreeFreesEveryNode)
{
    gAlive = 0;
    {
        CTestFs fs;
        ASSERT_EQ(fs.Mount(nullptr), 1);
        EXPECT_EQ(gAlive, 5);
        FsNode* root = fs.Root;
        // The reader's destructor frees whatever Root still holds, so Root must be cleared first
        // or the nodes would be freed twice.
        fs.Root = nullptr;
        CFs::FreeTree(root);
        EXPECT_EQ(gAlive, 0);
    }
    CFs::FreeTree(nullptr); // an empty list is harmless
}

TEST(FsTree, UnmountTwiceIsHarmless)
{
    gAlive = 0;
    CTestFs fs;
    ASSERT_EQ(fs.Mount(nullptr), 1);
    EXPECT_EQ(fs.Unmount(), 1);
    EXPECT_EQ(fs.GetRoot(), nullptr);
    EXPECT_EQ(gAlive, 0);
    EXPECT_EQ(fs.Unmount(), 1);
    EXPECT_EQ(fs.GetRoot(), nullptr);
    // And the reader can mount again afterwards.
    ASSERT_EQ(fs.Mount(nullptr), 1);
    EXPECT_EQ(gAlive, 5);
}

TEST(FsTree, ReaderDestroyedAfterFailedMountFreesItsNodes)
{
    gAlive = 0;
    {
        CTestFs fs;
        fs.Fail = true;
        EXPECT_EQ(fs.Mount(nullptr), 0);
        EXPECT_STREQ(fs.Message, "TEST: failed on purpose");
        EXPECT_NE(fs.GetRoot(), nullptr); // the partial tree stays until the end
        EXPECT_EQ(gAlive, 5);
    }
    // The inner scope has ended, so the destructor alone, without an Unmount call, freed the five
    // nodes.
    EXPECT_EQ(gAlive, 0);
}

TEST(FsTree, NodeBudgetStopsTheTreeWithOneMessage)
{
    gAlive = 0;
    {
        CTestFs fs;
        EXPECT_EQ(fs.Exhaust(), kMaxTreeNodes);
        EXPECT_STREQ(fs.Message, "TEST: Too many directory entries, the tree stops at 100000!");
        // Replacing the text makes a repeated message visible: it would overwrite "later".
        fs.SetMessage("later");
        EXPECT_FALSE(fs.OneMore()); // a second refusal in the same mount is silent
        EXPECT_STREQ(fs.Message, "later");
        fs.Unmount();
        EXPECT_EQ(gAlive, 0);
        EXPECT_EQ(fs.Exhaust(), kMaxTreeNodes); // a new mount has the whole budget again
    }
    EXPECT_EQ(gAlive, 0);
}


// A reader extracting into an output that takes no more (one with a budget)
// stops there, with a message, instead of reading the rest of the file.
TEST(FsExtract, ReadersStopWhenTheOutputTakesNoMore)
{
    // Far more than the output's limit of 1000 bytes, yet small enough for a disk of 720 sectors
    // of 128 bytes.
    const Bytes data = Pattern(30000, 7);
    CMemDisk d3(720, 128), xe(720, 128), lite(720, 128);
    Dos3Writer a(d3);
    a.AddFile("FILE.DAT", data);
    a.Finish();
    DosXeWriter b(xe);
    b.AddFile("FILE.DAT", data);
    b.Finish();
    LiteDosWriter c(lite, 2);
    c.AddFile("FILE.DAT", data);
    c.Finish();
    CDos3 dos3;
    CDosXe dosxe;
    CLiteDos litedos;
    const std::pair<CFs*, CMemDisk*> readers[] = {{&dos3, &d3}, {&dosxe, &xe}, {&litedos, &lite}};
    for (const auto& r : readers) {
        CFs& fs = *r.first;
        ASSERT_EQ(fs.Mount(r.second), 1) << fs.GetTag();
        CBufferFile out;
        out.SetLimit(1000);
        EXPECT_EQ(fs.ExtractTo(out, FindNode(fs.GetRoot(), "FILE.DAT"), "/x/FILE.DAT"), 0);
        EXPECT_EQ(std::string(fs.Message), std::string(fs.GetTag()) + ": Can't write file '/x/FILE.DAT'!");
        // The margin above 1000 lets a reader offer the block that is refused; one that ignored
        // the refusal would offer all 30000 bytes.
        EXPECT_LE(out.Offered(), 2000) << fs.GetTag() << ": the rest is not read";
    }
}

} // namespace
