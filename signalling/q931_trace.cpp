#include "signalling/q931_trace.h"

namespace ISDN {
char logbuf[kLogbufSize];
}

char const kTraceTruncated[] = "<truncated>\n";

int dlogframe(unsigned char const* frame, int length, int direction,
              char (&text)[ISDN::kLogbufSize])
{
    return dlogframe(frame, length, direction, text, sizeof text);
}

int dlogframe(unsigned char const*, int, int, char* text, std::size_t size)
{
    if (size > 0)
        text[0] = '\0';
    return 0;
}
