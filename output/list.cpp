/*
 * Turns container and entry facts into finished text lines and hands each to the sink along with
 * ToReport, fixed at construction. The static formatters hold no state, so Container and Entry
 * only wrap them. An entry's bytes are never read.
 */
#include "output/list.h"

#include "database/printable.h"

#include <cstdio>

namespace {

// The width of the size column: the largest file a container may hold has
// ten digits.
constexpr int kSizeWidth = 10;
// Attributes are padded to this, so that names begin in one column.
constexpr size_t kAttributeWidth = 28;

} // namespace

std::string Listing::HeaderLine(const ContainerInfo& container)
{
    return "Contents of " + PrintableName(container.DisplayPath) + ": " + container.What + "\n";
}

std::string Listing::EntryLine(const EntryInfo& entry)
{
    char size[32];
    // A folder wins over the other cases, and a skipped entry shows a dash even if its size is
    // known. Size 1234 gets six spaces before it.
    if (entry.Folder)
        std::snprintf(size, sizeof size, "%*s", kSizeWidth, "<DIR>");
    else if (entry.Skipped || entry.Size < 0)
        std::snprintf(size, sizeof size, "%*s", kSizeWidth, "-");
    else
        std::snprintf(size, sizeof size, "%*lld", kSizeWidth, static_cast<long long>(entry.Size));
    std::string attributes = entry.Attributes;
    // Longer attributes stay whole and push the name right; without this test the unsigned
    // subtraction would wrap.
    if (attributes.size() < kAttributeWidth)
        attributes.append(kAttributeWidth - attributes.size(), ' ');
    std::string line = std::string(size) + "  " + attributes + "  " + PrintableName(entry.Name);
    if (!entry.Recognised.empty())
        line += "  [" + entry.Recognised + "]";
    if (!entry.DbName.empty())
        line += "  = '" + PrintableName(entry.DbName) + "'";
    if (!entry.Damage.empty())
        line += std::string(entry.Skipped ? "  skipped: " : "  damaged: ") + entry.Damage;
    return line + "\n";
}

void Listing::Container(const ContainerInfo& container, LineSink& out)
{
    out.Emit(HeaderLine(container), true, ToReport);
}

void Listing::Entry(const EntryInfo& entry, const MatchBytes&, LineSink& out)
{
    out.Emit(EntryLine(entry), true, ToReport);
}
