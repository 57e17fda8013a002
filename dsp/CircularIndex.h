#pragma once

/** Any thread: i wrapped into 0..n-1 for a circular line of n samples; a single step covers every read within one
    line length of the write position, the rest takes a division. */
inline int wrapIndex (int i, int n) noexcept
{
    if (i < 0)
        i += n;
    if (i >= 0 && i < n)
        return i;
    i %= n;
    return i < 0 ? i + n : i;
}
