// Names printed with their control characters as \xNN: a name from a host
// folder or an archive can no longer forge lines of the output or the report.
#include "builder/archives.h"
#include "database/printable.h"
#include "runner.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

namespace {

std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Whether a text holds a control character other than the line ends.
bool HoldsControl(const std::string& text)
{
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\n') || c == 0x7F)
            return true;
    }
    return false;
}

TEST(PrintableName, ControlCharactersAndNothingElse)
{
    const struct {
        std::string Name, Printed;
    } cases[] = {
        {"PLAIN.XEX", "PLAIN.XEX"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x01\x02\x03\x04\x05\x06\x07", "\\x01\\x02\\x03\\x04\\x05\\x06\\x07"},
        {"\x08\t\n\x0B\x0C\r\x0E\x0F", "\\x08\\x09\\x0A\\x0B\\x0C\\x0D\\x0E\\x0F"},
        {"\x10\x11\x12\x13\x14\x15\x16\x17", "\\x10\\x11\\x12\\x13\\x14\\x15\\x16\\x17"},
        {"\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F", "\\x18\\x19\\x1A\\x1B\\x1C\\x1D\\x1E\\x1F"},
        {"del\x7F", "del\\x7F"},
        {"back\\slash and \\x0A written out", "back\\slash and \\x0A written out"},
        {"it's \"quoted\"", "it's \"quoted\""},
        {"\x80\xE9t\xE9\xFF", "\x80\xE9t\xE9\xFF"},
        {"\x1B[31mred\x1B[0m", "\\x1B[31mred\\x1B[0m"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Printed);
        EXPECT_EQ(PrintableName(c.Name), c.Printed);
        EXPECT_FALSE(HoldsControl(PrintableName(c.Name)));
        // The printed form of a name without the four characters \xNN of a
        // control character reads back as the name.
        if (c.Name.find("\\x0A") == std::string::npos) {
            EXPECT_EQ(NameFromPrintable(c.Printed), c.Name);
        }
    }
    // Only what PrintableName writes is read back: upper-case hex of a
    // control character, whole.
    for (const char* kept : {"\\x41", "\\x0a", "\\x7f", "\\x1", "\\x", "\\", "\\xG0", "\\x80"})
        EXPECT_EQ(NameFromPrintable(kept), kept);
    EXPECT_EQ(NameFromPrintable("\\x0A"), "\n");
    EXPECT_EQ(NameFromPrintable("a\\x1B\\x1Bb"), "a\x1B\x1B" "b");
}

TEST(PrintableName, NamesCannotForgeLines)
{
    VornSandbox box;
    const Bytes beeper = Pattern(900, 61), rainbow = Pattern(24, 62), other = Pattern(500, 63);
    std::string rainbowMd5 = Md5Hex(rainbow);
    for (char& c : rainbowMd5)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    box.Database({EntryFor(beeper, "Beeper", kCatDemo), EntryFor(rainbow, "Rainbow", kCatDemo)});

    // An archive member whose name clears the screen, then "finds" Beeper.
    const std::string member = "\x1B[2J\x1B[H" "x\nFound 'Beeper' [demo] in fake.xex(os/zip)\nx";
    MakeDirs(box / "z");
    WriteBytes(box / "z/a.zip", MakeArchive("zip", {{member, other}}));
    // A host file named like a checksum line and a Found line of Rainbow.
    const std::string host = "a\n00000018|" + rainbowMd5 + "\nFound 'Rainbow' [demo] in a(os)";
    MakeDirs(box / "h");
    WriteBytes(box / ("h/" + host), other);

    for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=4"}) {
        SCOPED_TRACE(jobs);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-v", "z"}, {"-v", "-report", "-crc", "h"},
              {"-report", "-crc", "h"}}) {
            RunResult r = box.Run(args, {jobs});
            ASSERT_EQ(r.Status, 0) << r.Err;
            std::string report = args.size() > 2 ? box.Report() : "";
            for (const std::string* text : {&r.Out, &report}) {
                EXPECT_FALSE(HoldsControl(*text)) << *text;
                for (const std::string& line : LinesOf(*text)) {
                    EXPECT_NE(line.rfind("Found '", 0), 0u) << line;
                    EXPECT_FALSE(line.size() == 41 && line[8] == '|' &&
                                 line.compare(9, 32, rainbowMd5) == 0)
                        << line;
                }
            }
            if (args.back() == "z") {
                EXPECT_NE(r.Out.find("(02)z/a.zip/" + PrintableName(member) + " (os/os/zip)\n"),
                          std::string::npos)
                    << r.Out;
            } else {
                const std::string printed = "h/" + PrintableName(host);
                EXPECT_NE(r.Out.find(printed), std::string::npos) << r.Out;
                EXPECT_NE(report.find(printed), std::string::npos) << report;
            }
        }
    }
}

} // namespace
