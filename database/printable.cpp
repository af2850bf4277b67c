/*
 * Writes control bytes of a name as \xNN and reads them back. Both directions share IsControl and
 * the upper-case digits, so the reader accepts just the form the writer makes.
 */
#include "database/printable.h"

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

int UpperHex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string PrintableName(const std::string& name)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (!IsControl(c)) {
            out += ch;
            continue;
        }
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string NameFromPrintable(const std::string& printed)
{
    std::string out;
    out.reserve(printed.size());
    for (size_t i = 0; i < printed.size(); i++) {
        // The bound makes sure both digits exist. "\x0A" becomes a line end, while "\x41" stays
        // four characters, since 0x41 is no control character.
        if (printed[i] == '\\' && i + 3 < printed.size() && printed[i + 1] == 'x') {
            const int high = UpperHex(printed[i + 2]), low = UpperHex(printed[i + 3]);
            if (high >= 0 && low >= 0 && IsControl(static_cast<unsigned char>(high * 16 + low))) {
                out += char(high * 16 + low);
                i += 3;
                continue;
            }
        }
        out += printed[i];
    }
    return out;
}
