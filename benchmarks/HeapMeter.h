#pragma once

// The heap held through allocations made on the calling thread: usable bytes of every live block
// it allocated (less what it freed) and the number of such blocks. Other threads are not counted.
struct HeapMeter
{
    struct Reading
    {
        long long bytes;
        long long blocks;
    };

    static Reading read() noexcept;
};
