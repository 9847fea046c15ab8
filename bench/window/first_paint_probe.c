/* Watches the top-left 1320x860 of an X screen and prints, in milliseconds since it started, when
 * a page first painted there: its near-black background over nearly all of the window with its
 * own light text on it. Neither a bare screen (black, no text), nor a window whose page has not
 * painted yet (the toolkit's light-grey frame, or the dark background alone) meets that. Used by
 * the window benchmark, which starts the probe and the program at the same moment. Exits 1 when
 * nothing is painted within the limit. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

/* Sums of the three channels: the background (#050506) is far below kDark; the pages' text (the
 * product's dim ink #8b8b96 and the reference's #ececf0, antialiased at 11 px) has many pixels
 * above kLight. */
enum { kDark = 60, kLight = 240, kTextPixels = 20 };

static int painted(XImage* image) {
  long dark = 0, light = 0;
  for (int y = 0; y < image->height; y += 1) {
    for (int x = 0; x < image->width; x += 1) {
      unsigned long p = XGetPixel(image, x, y);
      unsigned sum = ((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff);
      if (sum < kDark) dark += 1;
      else if (sum > kLight) light += 1;
    }
  }
  const long all = (long)image->width * image->height;
  return dark >= all * 9 / 10 && light >= kTextPixels;
}

int main(int argc, char** argv) {
  const double limit_ms = argc > 1 ? atof(argv[1]) : 20000;
  const double start = now_ms();
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "first_paint_probe: cannot open the display\n");
    return 2;
  }
  Window root = DefaultRootWindow(display);
  while (now_ms() - start < limit_ms) {
    XImage* image = XGetImage(display, root, 0, 0, 1320, 860, AllPlanes, ZPixmap);
    if (image) {
      int done = painted(image);
      XDestroyImage(image);
      if (done) {
        printf("%.1f\n", now_ms() - start);
        XCloseDisplay(display);
        return 0;
      }
    }
    struct timespec pause = {0, 2 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  XCloseDisplay(display);
  return 1;
}
