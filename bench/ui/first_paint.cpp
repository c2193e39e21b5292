// first-paint: starts a program and prints the milliseconds from its exec until a pixel of the
// X display shows a colour, then leaves the program running and prints its pid.
//
//   first-paint <x> <y> <rrggbb> <timeout ms> -- <program> [args...]
//
// Output: "<ms> <pid>"; exit 1 on a time-out.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc < 7) {
    fputs("usage: first-paint <x> <y> <rrggbb> <timeout ms> -- <program> [args...]\n", stderr);
    return 2;
  }
  int x = atoi(argv[1]), y = atoi(argv[2]);
  unsigned long want = strtoul(argv[3], NULL, 16);
  double timeout = atof(argv[4]);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    fputs("first-paint: cannot open the display\n", stderr);
    return 2;
  }
  Window root = DefaultRootWindow(display);
  // An earlier program's pixels stay on a root window without a background: paint them over.
  XSetWindowAttributes cover_attributes{};
  cover_attributes.override_redirect = True;
  cover_attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
  Window cover =
      XCreateWindow(display, root, 0, 0, DisplayWidth(display, DefaultScreen(display)),
                    DisplayHeight(display, DefaultScreen(display)), 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &cover_attributes);
  XMapWindow(display, cover);
  XSync(display, False);
  XDestroyWindow(display, cover);
  XSync(display, False);
  double start = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    // The program's output must not hold our caller's pipe open.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    execvp(argv[6], argv + 6);
    perror("exec");
    _exit(127);
  }
  for (;;) {
    XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xffffff : 0;
    if (image) XDestroyImage(image);
    double elapsed = now_ms() - start;
    if (pixel == want) {
      printf("%.1f %d\n", elapsed, static_cast<int>(pid));
      return 0;
    }
    if (elapsed > timeout) {
      printf("timeout %d\n", static_cast<int>(pid));
      return 1;
    }
    usleep(2000);
  }
}
