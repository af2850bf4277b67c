/*
 * Formats a failure text in a local buffer, then copies it to Message.
 */
#include "disk/obj.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void CObj::SetMessage(const char* format, ...)
{
    if (!TellsFailures)
        return;
    char text[sizeof(Message)];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n < 0)
        n = 0;
    // vsnprintf reports the uncut length: 5000 becomes 4095 here.
    size_t length = size_t(n) < sizeof(text) ? size_t(n) : sizeof(text) - 1;
    std::memcpy(Message, text, length + 1);
}
