#include "disk/obj.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void CObj::SetMessage(const char* format, ...)
{
    char text[sizeof(Message)];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    std::memcpy(Message, text, sizeof(Message));
}
