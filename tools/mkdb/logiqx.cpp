// Logiqx XML DATs: <datafile> holding <game name=".."> (or <machine>) with a
// <description> element and <rom name size md5/> children. Parsed by expat;
// a game's entries are made at its end tag, once its description is known.
#include "tools/mkdb/mkdb.h"

#include <cstring>
#include <expat.h>

namespace {

// The attribute texts are copied because expat's strings last no longer than the handler call.
// Size and Md5 stay text until EmitRom reads them, so its errors can quote them as written. Line
// and Column are those of the rom's own tag, since the check comes later, at the game's end tag.
struct XmlRom {
    std::string Name, Size, Md5, Crc, Sha1;
    unsigned long Line = 0, Column = 0;
    // These tell a missing attribute from an empty one: a rom without md5 is skipped and counted,
    // while md5="" goes on to ParseDigest.
    bool HasSize = false, HasMd5 = false;
};

struct XmlState {
    const std::string* Path = nullptr;
    const InputOptions* Options = nullptr;
    std::vector<DbEntry>* Out = nullptr;
    InputStats* Stats = nullptr;
    std::string Error;
    XML_Parser Parser = nullptr;

    // The number of open elements, the root being 1. StartElement raises it first and EndElement
    // lowers it last, so both see the depth of the element they are called for.
    int Depth = 0;
    bool InGame = false, InDescription = false;
    int GameDepth = 0;
    std::string Game, Description;
    std::vector<XmlRom> Roms;
    // The game's description as its roms' entries share it, made once at
    // its end tag, and whether it is the game's name.
    SharedText Shared;
    bool DescriptionIsGame = false;
    SharedText SharedGame; // the game's name, the same way
};

std::string Where(const XmlState& s, unsigned long line, unsigned long column)
{
    // Expat counts lines from 1 but columns from 0, so its column 4 is shown as 5.
    return *s.Path + ":" + std::to_string(line) + ":" + std::to_string(column + 1) + ": ";
}

void Stop(XmlState& s, unsigned long line, unsigned long column, const std::string& text)
{
    // The first error stays, because expat may still call a handler after XML_StopParser, such as
    // the end of an empty element. The stop makes XML_Parse return an error, which is where
    // ParseLogiqx picks up this text.
    if (s.Error.empty())
        s.Error = Where(s, line, column) + text;
    XML_StopParser(s.Parser, XML_FALSE);
}

const char* Attribute(const XML_Char** attributes, const char* name)
{
    // Expat passes names and values in turn, ended by a null. The value returned points into
    // expat's memory, so a caller that keeps it has to copy it.
    for (int i = 0; attributes[i] && attributes[i + 1]; i += 2)
        if (std::strcmp(attributes[i], name) == 0)
            return attributes[i + 1];
    return nullptr;
}

// False means that Stop has recorded an error and the game's other roms are to be left. A rom
// skipped for want of an md5 returns true, but its size has been checked by then, so a bad size
// ends the parse even there.
bool EmitRom(XmlState& s, const XmlRom& rom)
{
    auto fail = [&](const std::string& text) {
        Stop(s, rom.Line, rom.Column, text);
        return false;
    };
    if (!rom.HasSize)
        return fail("rom '" + rom.Name + "' has no size");
    int64_t length = 0;
    if (!ParseLength(rom.Size, length))
        return fail("bad size '" + rom.Size + "' of rom '" + rom.Name + "'");
    if (length > INT32_MAX)
        return fail("size " + rom.Size + " of rom '" + rom.Name +
                    "' is beyond the database's limit of 2147483647");
    if (!rom.HasMd5) {
        s.Stats->NoMd5++;
        return true;
    }
    uint8_t digest[16];
    if (!ParseDigest(rom.Md5, digest))
        return fail("bad md5 '" + rom.Md5 + "' of rom '" + rom.Name +
                    "' (32 hexadecimal digits expected)");
    const bool gameName = s.Options->NameFromGame || rom.Name.empty();
    std::string name = gameName ? s.Game : StripExtension(rom.Name);
    // A description that only repeats the entry's name is left out. With the game "Foo (Disk 1)"
    // and the rom "Foo.atr", a description "Foo" equals the rom's stripped name and is dropped.
    const bool none = s.DescriptionIsGame || (!gameName && s.Description == name);
    AddSharedEntry(*s.Out, *s.Stats, length, digest, s.Options->Categories, name,
                   none ? SharedText() : s.Shared);
    // These two calls fill the last entry of Out, so they must directly follow the call that added
    // it.
    SetCrc(s.Out->back(), rom.Crc);
    SetRomFields(s.Out->back(), rom.Name, s.SharedGame, rom.Sha1);
    return true;
}

void XMLCALL StartElement(void* data, const XML_Char* element, const XML_Char** attributes)
{
    XmlState& s = *static_cast<XmlState*>(data);
    s.Depth++;
    unsigned long line = XML_GetCurrentLineNumber(s.Parser);
    unsigned long column = XML_GetCurrentColumnNumber(s.Parser);
    if (s.Depth == 1) {
        if (std::strcmp(element, "datafile") != 0 && std::strcmp(element, "mame") != 0)
            Stop(s, line, column,
                 std::string("not a Logiqx DAT: the root element is <") + element + ">");
        return;
    }
    if (s.Depth == 2 && (std::strcmp(element, "game") == 0 || std::strcmp(element, "machine") == 0)) {
        const char* name = Attribute(attributes, "name");
        s.InGame = true;
        s.GameDepth = s.Depth;
        s.Game = name ? name : "";
        s.Description.clear();
        s.Roms.clear();
        return;
    }
    // Only direct children of the game count: a rom element nested one level deeper is passed
    // over.
    if (!s.InGame || s.Depth != s.GameDepth + 1)
        return;
    if (std::strcmp(element, "description") == 0) {
        s.InDescription = true;
        s.Description.clear();
    } else if (std::strcmp(element, "rom") == 0) {
        XmlRom rom;
        rom.Line = line;
        rom.Column = column;
        if (const char* v = Attribute(attributes, "name"))
            rom.Name = v;
        if (const char* v = Attribute(attributes, "size")) {
            rom.Size = v;
            rom.HasSize = true;
        }
        if (const char* v = Attribute(attributes, "crc"))
            rom.Crc = v;
        if (const char* v = Attribute(attributes, "sha1"))
            rom.Sha1 = v;
        if (const char* v = Attribute(attributes, "md5")) {
            rom.Md5 = v;
            rom.HasMd5 = true;
        }
        s.Roms.push_back(std::move(rom));
    }
}

void XMLCALL EndElement(void* data, const XML_Char*)
{
    XmlState& s = *static_cast<XmlState*>(data);
    // The depth test keeps the description open across elements nested in it, so the text after
    // them is still gathered.
    if (s.InDescription && s.Depth == s.GameDepth + 1)
        s.InDescription = false;
    if (s.InGame && s.Depth == s.GameDepth) {
        s.InGame = false;
        s.Shared = CleanText(s.Description);
        // The raw texts are compared here, before any cleaning, and the result holds for each rom
        // of the game.
        s.DescriptionIsGame = s.Description == s.Game;
        s.SharedGame = CleanText(s.Game);
        for (const XmlRom& rom : s.Roms)
            if (!EmitRom(s, rom))
                break;
        s.Roms.clear();
    }
    s.Depth--;
}

void XMLCALL Characters(void* data, const XML_Char* text, int length)
{
    XmlState& s = *static_cast<XmlState*>(data);
    if (s.InDescription && length > 0)
        s.Description.append(text, size_t(length));
}

} // namespace

bool ParseLogiqx(const std::string& path, const char* text, size_t size,
                 const InputOptions& options, std::vector<DbEntry>& out, InputStats& stats,
                 std::string& error, const Progress& progress)
{
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) {
        error = path + ": not enough memory for the XML parser";
        return false;
    }
    XmlState s;
    s.Path = &path;
    s.Options = &options;
    s.Out = &out;
    s.Stats = &stats;
    s.Parser = parser;
    XML_SetUserData(parser, &s);
    XML_SetElementHandler(parser, StartElement, EndElement);
    XML_SetCharacterDataHandler(parser, Characters);

    const size_t chunk = size_t(1) << 20;
    size_t done = 0;
    bool ok = true;
    for (;;) {
        // Pieces of at most 1 MiB keep the cast to int in range: 2.5 MiB goes in as 1, 1 and 0.5
        // MiB. An empty text still gets one call, with length 0 and the final flag, so expat can
        // report that there is no root element.
        size_t piece = size - done < chunk ? size - done : chunk;
        bool last = done + piece == size;
        if (XML_Parse(parser, text + done, int(piece), last ? 1 : 0) == XML_STATUS_ERROR) {
            // After Stop, expat's own code says no more than that the parse was aborted, so the
            // recorded text goes first.
            if (!s.Error.empty())
                error = s.Error;
            else
                error = Where(s, XML_GetCurrentLineNumber(parser),
                              XML_GetCurrentColumnNumber(parser)) +
                        XML_ErrorString(XML_GetErrorCode(parser));
            ok = false;
            break;
        }
        done += piece;
        if (progress)
            progress(done, size);
        if (last)
            break;
    }
    XML_ParserFree(parser);
    return ok;
}
