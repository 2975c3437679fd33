/* Watches the display for the benchmark: reads the whole screen as often as it can and prints
 * one line per reading that differs from the one before, "<CLOCK_MONOTONIC seconds> <signature>",
 * where the signature is the screen reduced to a grid of mean grey levels. Stops after the given
 * number of seconds, or when standard input closes.
 * Given the framebuffer file of the X server (Xvfb -fbdir: XWD, its header most significant byte
 * first, the pixels last), it reads the pixels there, which asks nothing of the server; otherwise
 * it grabs the screen through the server (XGetImage), which keeps the server busy with copies of
 * the whole screen while the window it watches waits for it to draw.
 * Usage: screen_watch <seconds> [<framebuffer file>] */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { cols = 64, rows = 40 };

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static uint32_t big_endian(const unsigned char *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* The framebuffer file: 32 bits a pixel, as Xvfb keeps a 24-bit screen. */
static int watch_framebuffer(const char *path, double seconds) {
    const int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 100) {
        fprintf(stderr, "screen_watch: cannot read %s\n", path);
        return 1;
    }
    const unsigned char *file = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_SHARED, fd, 0);
    if (file == MAP_FAILED) return 1;
    /* header fields: 4 pixmap_width, 5 pixmap_height, 11 bits_per_pixel, 12 bytes_per_line */
    const uint32_t width = big_endian(file + 4 * 4), height = big_endian(file + 5 * 4);
    const uint32_t bits = big_endian(file + 11 * 4), line = big_endian(file + 12 * 4);
    if (bits != 32 || (off_t)((uint64_t)line * height) > st.st_size) {
        fprintf(stderr, "screen_watch: %s is not a 32-bit framebuffer\n", path);
        return 1;
    }
    const unsigned char *pixels = file + st.st_size - (off_t)((uint64_t)line * height);
    unsigned char last[cols * rows], grid[cols * rows];
    int have_last = 0;
    const double end = now() + seconds;
    printf("ready %.6f\n", now());
    fflush(stdout);
    while (now() < end) {
        struct pollfd in = {0, POLLIN, 0};
        if (poll(&in, 1, 0) > 0) {
            char buffer[64];
            if (read(0, buffer, sizeof buffer) <= 0) break;
        }
        const double t = now();
        for (int gy = 0; gy < rows; gy++) {
            for (int gx = 0; gx < cols; gx++) {
                unsigned long sum = 0, count = 0;
                const uint32_t x0 = gx * width / cols, x1 = (gx + 1) * width / cols;
                const uint32_t y0 = gy * height / rows, y1 = (gy + 1) * height / rows;
                for (uint32_t y = y0; y < y1; y += 2) {
                    const unsigned char *row = pixels + (size_t)y * line;
                    for (uint32_t x = x0; x < x1; x += 2) {
                        const unsigned char *p = row + 4 * x;
                        sum += p[0] + p[1] + p[2];
                        count += 3;
                    }
                }
                grid[gy * cols + gx] = (unsigned char)(count ? sum / count : 0);
            }
        }
        if (!have_last || memcmp(grid, last, sizeof grid) != 0) {
            printf("%.6f ", t);
            for (int i = 0; i < cols * rows; i++) printf("%02x", grid[i]);
            printf("\n");
            fflush(stdout);
            memcpy(last, grid, sizeof grid);
            have_last = 1;
        }
        /* About a reading a millisecond: the copy costs nothing of the server's. */
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, NULL);
    }
    return 0;
}

int main(int argc, char **argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 20.0;
    if (argc > 2) return watch_framebuffer(argv[2], seconds);
    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "screen_watch: no display\n");
        return 1;
    }
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    const int width = attributes.width, height = attributes.height;
    unsigned char last[cols * rows], grid[cols * rows];
    memset(last, 0xff, sizeof last);
    int have_last = 0;
    const double end = now() + seconds;
    printf("ready %.6f\n", now());
    fflush(stdout);
    while (now() < end) {
        struct pollfd in = {0, POLLIN, 0};
        if (poll(&in, 1, 0) > 0) {
            char buffer[64];
            if (read(0, buffer, sizeof buffer) <= 0) break;
        }
        const double t = now();
        XImage *image = XGetImage(display, root, 0, 0, width, height, AllPlanes, ZPixmap);
        if (!image) break;
        for (int gy = 0; gy < rows; gy++) {
            for (int gx = 0; gx < cols; gx++) {
                unsigned long sum = 0, count = 0;
                const int x0 = gx * width / cols, x1 = (gx + 1) * width / cols;
                const int y0 = gy * height / rows, y1 = (gy + 1) * height / rows;
                for (int y = y0; y < y1; y += 2) {
                    for (int x = x0; x < x1; x += 2) {
                        unsigned long p = XGetPixel(image, x, y);
                        sum += ((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff);
                        count += 3;
                    }
                }
                grid[gy * cols + gx] = (unsigned char)(count ? sum / count : 0);
            }
        }
        XDestroyImage(image);
        if (!have_last || memcmp(grid, last, sizeof grid) != 0) {
            printf("%.6f ", t);
            for (int i = 0; i < cols * rows; i++) printf("%02x", grid[i]);
            printf("\n");
            fflush(stdout);
            memcpy(last, grid, sizeof grid);
            have_last = 1;
        }
    }
    XCloseDisplay(display);
    return 0;
}
