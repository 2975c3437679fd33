/* Watches the X display for the benchmark: grabs the whole screen as often as it can and prints
 * one line per grab that differs from the one before, "<CLOCK_MONOTONIC seconds> <signature>",
 * where the signature is the screen reduced to a grid of mean grey levels. Stops after the given
 * number of seconds, or when standard input closes. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { cols = 64, rows = 40 };

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 20.0;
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
