/* The demo that `zolvak play` shows a newcomer without a cartridge: a ball
   bounces across the screen, ten lamps light while the GBA buttons are held,
   square 1 plays a tone (higher while A is held), and a boot counter kept in
   the cartridge's SRAM is shown as a row of bits, one more each launch.

   Freestanding C: no library, no writable globals (the image runs from the
   cartridge), every hardware access through volatile pointers. */
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;

/* Cartridge header: the branch to main, then the fields the tools read. */
__asm__(
    "    .section .header, \"ax\"\n"
    "    .arm\n"
    "    .global _start\n"
    "_start:\n"
    "    b main\n"
    "    .fill 156, 1, 0\n"
    "    .ascii \"ZOLVAKDEMO\\0\\0\"\n"
    "    .ascii \"ZDMO\"\n"
    "    .ascii \"01\"\n"
    "    .byte 0x96\n"
    "    .byte 0, 0\n"
    "    .fill 7, 1, 0\n"
    "    .byte 0\n"
    "    .byte 0\n"
    "    .fill 2, 1, 0\n"
    "    .text\n");

/* The backup library's ID string: it tells the console model (and any
   other loader) that this cartridge carries 32 KB of SRAM. */
const char sram_id[] __attribute__((used, aligned(4))) = "SRAM_V113";

#define REG16(a) (*(volatile u16*)(a))
#define DISPCNT REG16(0x04000000)
#define VCOUNT REG16(0x04000006)
#define KEYINPUT REG16(0x04000130)
#define SOUNDCNT_L REG16(0x04000080)
#define SOUNDCNT_H REG16(0x04000082)
#define SOUNDCNT_X REG16(0x04000084)
#define SOUND1CNT_H REG16(0x04000062)
#define SOUND1CNT_X REG16(0x04000064)

static volatile u16* const vram = (volatile u16*)0x06000000;
static volatile u8* const sram = (volatile u8*)0x0E000000;

enum { WIDTH = 240, HEIGHT = 160, BALL = 12 };

static u16 rgb(u32 r, u32 g, u32 b) {
    return (u16)(r | (g << 5) | (b << 10));
}

static void fill_rect(int x, int y, int w, int h, u16 colour) {
    for (int row = y; row < y + h; ++row) {
        volatile u16* line = vram + row * WIDTH;
        for (int col = x; col < x + w; ++col) line[col] = colour;
    }
}

static void wait_frame(void) {
    while (VCOUNT >= HEIGHT) {
    }
    while (VCOUNT < HEIGHT) {
    }
}

static u32 bump_boot_counter(void) {
    /* SRAM is eight bits wide: one byte at a time. A fresh cartridge reads
       0xFF everywhere, which counts as zero launches. */
    u32 count = (u32)sram[0] | ((u32)sram[1] << 8);
    if (sram[2] != 0x5A) count = 0;
    ++count;
    sram[0] = (u8)count;
    sram[1] = (u8)(count >> 8);
    sram[2] = 0x5A;
    return count;
}

static void start_tone(u32 frequency) {
    SOUND1CNT_H = 0xF080;                   /* duty 50 %, volume 15 */
    SOUND1CNT_X = (u16)(0x8000 | frequency); /* trigger */
}

int main(void) {
    const u16 ground = rgb(2, 4, 10);
    const u16 ball_colour = rgb(31, 24, 4);
    const u16 lamp_off = rgb(6, 6, 8);
    const u16 lamp_on = rgb(8, 31, 10);
    const u16 bit_off = rgb(8, 2, 2);
    const u16 bit_on = rgb(31, 8, 8);

    DISPCNT = 0x0403; /* mode 3, BG2 */
    fill_rect(0, 0, WIDTH, HEIGHT, ground);

    const u32 boots = bump_boot_counter();
    for (int bit = 0; bit < 16; ++bit) {
        fill_rect(8 + bit * 14, 6, 10, 10, (boots >> (15 - bit)) & 1 ? bit_on : bit_off);
    }

    SOUNDCNT_X = 0x80;   /* sound on */
    SOUNDCNT_L = 0x1177; /* square 1 to both sides, volume 7 */
    SOUNDCNT_H = 0x0002; /* PSG at full volume */
    start_tone(1750);

    int x = 20, y = 40, dx = 2, dy = 1;
    u16 previous_keys = 0x3FF;
    for (;;) {
        wait_frame();
        fill_rect(x, y, BALL, BALL, ground);
        x += dx;
        y += dy;
        if (x <= 0 || x + BALL >= WIDTH) dx = -dx;
        if (y <= 24 || y + BALL >= HEIGHT - 24) dy = -dy;
        fill_rect(x, y, BALL, BALL, ball_colour);

        const u16 keys = KEYINPUT & 0x3FF;
        for (int button = 0; button < 10; ++button) {
            const int pressed = !((keys >> button) & 1);
            fill_rect(12 + button * 22, HEIGHT - 18, 16, 12, pressed ? lamp_on : lamp_off);
        }
        const int a_now = !(keys & 1);
        const int a_before = !(previous_keys & 1);
        if (a_now != a_before) start_tone(a_now ? 1899 : 1750);
        previous_keys = keys;
    }
}
