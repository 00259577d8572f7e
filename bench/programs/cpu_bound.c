/* A CPU-bound round: an LCG fills a table, an insertion sort orders it, a
 * bitwise CRC-32 sums it and a fixed-point loop mixes the result. On the
 * console each finished round adds one to a counter in work RAM, which the
 * benchmark reads; on the host the same rounds run natively as the ceiling
 * of what translated code could reach. */
#include <stdint.h>

typedef uint32_t u32;

#define WORDS 64

#ifdef __arm__
#define WORK ((u32*)0x02000100)
#define ROUNDS (*(volatile u32*)0x02000000)
#define RESULT (*(volatile u32*)0x02000004)
#else
static u32 work_area[WORDS];
#define WORK work_area
#endif

static u32 lcg_fill(u32* a, u32 seed) {
    for (int i = 0; i < WORDS; ++i) {
        seed = seed * 1664525u + 1013904223u;
        a[i] = seed >> 8;
    }
    return seed;
}

static void insertion_sort(u32* a) {
    for (int i = 1; i < WORDS; ++i) {
        const u32 v = a[i];
        int j = i - 1;
        while (j >= 0 && a[j] > v) {
            a[j + 1] = a[j];
            --j;
        }
        a[j + 1] = v;
    }
}

static u32 crc32(const u32* a) {
    u32 crc = 0xFFFFFFFFu;
    for (int i = 0; i < WORDS; ++i) {
        for (int b = 0; b < 32; b += 8) {
            crc ^= (a[i] >> b) & 0xFFu;
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

/* Q16 fixed point: v stays below 2^16, so every product fits 32 bits. */
static u32 fixed_loop(u32 x) {
    u32 v = x & 0xFFFFu;
    u32 acc = 0;
    for (int i = 0; i < 64; ++i) {
        v = ((v * 0x9E37u) >> 16) + 0x1234u;
        acc += v;
    }
    return acc;
}

u32 cpu_round(u32 seed) {
    seed = lcg_fill(WORK, seed);
    insertion_sort(WORK);
    const u32 crc = crc32(WORK);
    return seed ^ crc ^ fixed_loop(crc);
}

#ifdef __arm__
void bench_main(void) {
    u32 seed = 1;
    ROUNDS = 0;
    for (;;) {
        seed = cpu_round(seed);
        RESULT = seed;
        ROUNDS = ROUNDS + 1;
    }
}
#endif
