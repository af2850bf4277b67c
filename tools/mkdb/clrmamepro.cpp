// ClrMamePro text DATs: words, "quoted strings" and parentheses, with
// `game ( name .. description .. rom ( name .. size .. md5 .. ) )` blocks.
// Strings have no escapes and end on their line; unknown blocks are skipped.
#include "tools/mkdb/mkdb.h"

#include <string>

namespace {

// Turns a ClrMamePro text into database entries in one forward pass. ParseClrMamePro sets a Parser
// on a Lexer; the Parser pulls tokens one at a time, gathers each game block whole and then emits
// an entry for each rom that has an md5. The first error stops everything: false travels up
// through the calls, and the message is already in the shared error string. Entries emitted before
// that stay in the output vector.
enum class Tok { Word, String, Open, Close, End };

// Text has no quotes for a String and is empty at the End. Line is where the token starts, which
// is what error messages name.
struct Token {
    Tok Kind = Tok::End;
    std::string Text;
    int Line = 1;
};

class Lexer {
public:
    Lexer(const std::string& path, const char* text, size_t size, const Progress& progress)
        : Path(path), Begin(text), P(text), End(text + size), Report(progress)
    {
        // A UTF-8 byte order mark is not white space here, so it would stick to the first word,
        // and a leading game block would be skipped as unknown. The size test comes first so that
        // short texts aren't read past their end.
        if (size >= 3 && text[0] == '\xEF' && text[1] == '\xBB' && text[2] == '\xBF')
            P += 3;
    }

    // False means an unterminated string. The end of the text is a token like the others, and
    // further calls return it again.
    bool Next(Token& t, std::string& error)
    {
        while (P < End && IsSpace(*P)) {
            // Counting lines here is enough, because words and strings both stop before a newline.
            if (*P == '\n')
                NewLine();
            P++;
        }
        t.Line = Line;
        t.Text.clear();
        if (P >= End) {
            t.Kind = Tok::End;
            return true;
        }
        char c = *P;
        if (c == '(' || c == ')') {
            t.Kind = c == '(' ? Tok::Open : Tok::Close;
            t.Text = c;
            P++;
            return true;
        }
        // Parentheses inside quotes are plain text, so "Foo (Side A)" is one token and does not
        // upset the nesting. An empty pair of quotes gives a String with empty Text.
        if (c == '"') {
            const char* start = ++P;
            while (P < End && *P != '"' && *P != '\n')
                P++;
            if (P >= End || *P != '"') {
                error = At(t.Line) + "unterminated string";
                return false;
            }
            t.Kind = Tok::String;
            t.Text.assign(start, size_t(P - start));
            P++;
            return true;
        }
        // The character at P is no space, parenthesis or quote by now, so a word has at least one
        // character and the lexer moves on. In rom( the word ends before the parenthesis, with no
        // space needed.
        const char* start = P;
        while (P < End && !IsSpace(*P) && *P != '(' && *P != ')' && *P != '"')
            P++;
        t.Kind = Tok::Word;
        t.Text.assign(start, size_t(P - start));
        return true;
    }

    std::string At(int line) const { return Path + ":" + std::to_string(line) + ": "; }
    // Reports the whole size as done, since NewLine's last report usually falls short of it.
    // Called after a successful parse.
    void Finish()
    {
        if (Report)
            Report(uint64_t(End - Begin), uint64_t(End - Begin));
    }

private:
    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    void NewLine()
    {
        Line++;
        if (Report && (Line & 4095) == 0)
            Report(uint64_t(P - Begin), uint64_t(End - Begin));
    }

    // The Lexer copies neither the path, the text nor the callback, so the caller's must outlive
    // it.
    const std::string& Path;
    const char* Begin;
    const char* P;
    const char* End;
    const Progress& Report;
    int Line = 1;
};

const char* Describe(const Token& t)
{
    switch (t.Kind) {
    case Tok::Open:
        return "'('";
    case Tok::Close:
        return "')'";
    case Tok::End:
        return "the end of the file";
    case Tok::String:
        return "a quoted string";
    case Tok::Word:
        break;
    }
    return "a word";
}

// Values stay as text until Emit, which checks them and needs their lines for its messages. The
// flags tell a missing field from one given as an empty string.
struct Rom {
    std::string Name, Size, Md5, Crc, Sha1;
    int Line = 0, SizeLine = 0, Md5Line = 0;
    bool HasSize = false, HasMd5 = false;
};

// A game's name and description as its roms' entries take them.
struct GameText {
    // These refer to Game's local strings, so a GameText must not outlive that call.
    const std::string& Name;
    const std::string& Description;
    SharedText Shared;      // the description, clean, made once
    bool DescriptionIsName; // the description is the game's name
    SharedText SharedName;  // the game's name, clean, made once
};

class Parser {
public:
    Parser(Lexer& lexer, const InputOptions& options, std::vector<DbEntry>& out,
           InputStats& stats, std::string& error)
        : L(lexer), Options(options), Out(out), Stats(stats), Error(error)
    {
    }

    // Takes blocks until the end of the text; an empty text is a success with no entries.
    bool Run()
    {
        Token t;
        for (;;) {
            if (!L.Next(t, Error))
                return false;
            if (t.Kind == Tok::End)
                return true;
            if (t.Kind != Tok::Word)
                return Fail(t.Line, std::string("expected a block name, found ") + Describe(t));
            // Copied because the next call of Next overwrites t.
            std::string name = t.Text;
            int line = t.Line;
            if (!L.Next(t, Error))
                return false;
            if (t.Kind != Tok::Open)
                return Fail(t.Line, "expected '(' after '" + name + "', found " + Describe(t));
            // Both calls start just past the '(' and consume the matching ')', so the loop is back
            // between blocks.
            bool ok = (name == "game" || name == "machine") ? Game(line) : Skip(name, line);
            if (!ok)
                return false;
        }
    }

private:
    // Returns false so that callers can report and leave in one statement.
    bool Fail(int line, const std::string& text)
    {
        Error = L.At(line) + text;
        return false;
    }

    // Past the '(' of a block that carries nothing for the database.
    bool Skip(const std::string& name, int line)
    {
        // The block's own '(' is already read, hence 1. For ( a ( b ) c ) the depth goes 1, 2, 1,
        // 0.
        int depth = 1;
        Token t;
        while (depth > 0) {
            if (!L.Next(t, Error))
                return false;
            if (t.Kind == Tok::End)
                return Fail(t.Line, "file ends inside the '" + name + "' block opened at line " +
                                        std::to_string(line));
            if (t.Kind == Tok::Open)
                depth++;
            else if (t.Kind == Tok::Close)
                depth--;
        }
        return true;
    }

    // One `key value` or `key ( ... )` item of a block; `sub` tells that a
    // block followed the key (the caller then reads or skips it).
    bool Item(const char* block, int line, Token& key, Token& value, bool& done, bool& sub)
    {
        // On success, done means the block's ')' was read and value is unset; sub means the '('
        // after the key was read, and the caller must consume that block before asking for another
        // item.
        done = sub = false;
        if (!L.Next(key, Error))
            return false;
        if (key.Kind == Tok::Close) {
            done = true;
            return true;
        }
        if (key.Kind == Tok::End)
            return Fail(key.Line, std::string("file ends inside the '") + block +
                                      "' block opened at line " + std::to_string(line));
        if (key.Kind != Tok::Word)
            return Fail(key.Line, std::string("expected a field name in the '") + block +
                                      "' block, found " + Describe(key));
        if (!L.Next(value, Error))
            return false;
        if (value.Kind == Tok::Open) {
            sub = true;
            return true;
        }
        // A ')' in place of a value is an error; taking it as one would lose the end of the block.
        if (value.Kind == Tok::Close || value.Kind == Tok::End)
            return Fail(value.Line, "field '" + key.Text + "' has no value");
        return true;
    }

    bool Game(int line)
    {
        // Roms are held back until the block closes, since the game's name or description may come
        // after them. A repeated field keeps its last value.
        std::string name, description;
        std::vector<Rom> roms;
        Token key, value;
        bool done = false, sub = false;
        for (;;) {
            if (!Item("game", line, key, value, done, sub))
                return false;
            if (done)
                break;
            if (sub) {
                if (key.Text == "rom") {
                    roms.emplace_back();
                    if (!ReadRom(roms.back(), key.Line))
                        return false;
                } else if (!Skip(key.Text, key.Line)) {
                    return false;
                }
            } else if (key.Text == "name") {
                name = value.Text;
            } else if (key.Text == "description") {
                description = value.Text;
            }
        }
        // The description is made once and shared by the game's roms.
        const GameText game{name, description, SharedText(CleanText(description)),
                            description == name, SharedText(CleanText(name))};
        // Entries go out in file order, and a bad rom fails the whole parse, not just its game.
        for (const Rom& rom : roms)
            if (!Emit(rom, game))
                return false;
        return true;
    }

    // Starts past the rom's '(' and reads to its ')'. Nothing is validated here; fields with other
    // names are dropped.
    bool ReadRom(Rom& rom, int line)
    {
        rom.Line = line;
        Token key, value;
        bool done = false, sub = false;
        for (;;) {
            if (!Item("rom", line, key, value, done, sub))
                return false;
            if (done)
                return true;
            if (sub) {
                if (!Skip(key.Text, key.Line))
                    return false;
            } else if (key.Text == "name") {
                rom.Name = value.Text;
            } else if (key.Text == "size") {
                rom.Size = value.Text;
                rom.SizeLine = value.Line;
                rom.HasSize = true;
            } else if (key.Text == "crc") {
                rom.Crc = value.Text;
            } else if (key.Text == "sha1") {
                rom.Sha1 = value.Text;
            } else if (key.Text == "md5") {
                rom.Md5 = value.Text;
                rom.Md5Line = value.Line;
                rom.HasMd5 = true;
            }
        }
    }

    // The size is checked before the md5, so a rom without an md5 still fails the parse when its
    // size is missing or bad.
    bool Emit(const Rom& rom, const GameText& g)
    {
        if (!rom.HasSize)
            return Fail(rom.Line, "rom '" + rom.Name + "' has no size");
        int64_t length = 0;
        if (!ParseLength(rom.Size, length))
            return Fail(rom.SizeLine, "bad size '" + rom.Size + "' of rom '" + rom.Name + "'");
        if (length > INT32_MAX)
            return Fail(rom.SizeLine, "size " + rom.Size + " of rom '" + rom.Name +
                                          "' is beyond the database's limit of 2147483647");
        // No md5 is no error: the rom is counted and gives no entry. An md5 that is present but
        // malformed fails.
        if (!rom.HasMd5) {
            Stats.NoMd5++;
            return true;
        }
        uint8_t digest[16];
        if (!ParseDigest(rom.Md5, digest))
            return Fail(rom.Md5Line, "bad md5 '" + rom.Md5 + "' of rom '" + rom.Name +
                                         "' (32 hexadecimal digits expected)");
        // A rom without a name takes the game's, whatever the option says.
        const bool gameName = Options.NameFromGame || rom.Name.empty();
        std::string name = gameName ? g.Name : StripExtension(rom.Name);
        // A description that only repeats the entry's name is left out. The second test covers
        // names taken from the rom, which can equal the description even when the game's name
        // differs.
        const bool none = g.DescriptionIsName || (!gameName && g.Description == name);
        AddSharedEntry(Out, Stats, length, digest, Options.Categories, name,
                       none ? SharedText() : g.Shared);
        // These fill in the entry just added through Out.back(), so they must follow
        // AddSharedEntry directly.
        SetCrc(Out.back(), rom.Crc);
        SetRomFields(Out.back(), rom.Name, g.SharedName, rom.Sha1);
        return true;
    }

    // All are the caller's objects, held by reference; the Lexer writes its own errors to the same
    // Error string through Next.
    Lexer& L;
    const InputOptions& Options;
    std::vector<DbEntry>& Out;
    InputStats& Stats;
    std::string& Error;
};

} // namespace

bool ParseClrMamePro(const std::string& path, const char* text, size_t size,
                     const InputOptions& options, std::vector<DbEntry>& out, InputStats& stats,
                     std::string& error, const Progress& progress)
{
    Lexer lexer(path, text, size, progress);
    Parser parser(lexer, options, out, stats, error);
    // On failure the final progress report is left out, and error says where and why.
    if (!parser.Run())
        return false;
    lexer.Finish();
    return true;
}
