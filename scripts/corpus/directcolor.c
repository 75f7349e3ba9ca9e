/* Prepares a DirectColor screen for a dump: draws a binary PPM's colours
 * onto the root window as raw pixel values (red, green and blue in the
 * visual's mask positions) and gives the root window a colormap that is far
 * from the identity: a gamma curve for red, a steeper one for green and a
 * falling ramp for blue. A reader that ignores the colormap shows the PPM;
 * one that applies it shows other colours.
 *
 * The colormap outlives this program (close-down mode RetainPermanent), so
 * the dump can be taken after it exits.
 *
 * Usage: directcolor PICTURE.ppm   (DISPLAY names the screen)
 * Exit status 0 when done, 1 on any failure. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int read_ppm(const char *path, int *width, int *height, unsigned char **rgb) {
    FILE *f = fopen(path, "rb");
    int maxval = 0, ok = 0;
    if (!f) return 0;
    if (fscanf(f, "P6 %d %d %d", width, height, &maxval) == 3 && maxval == 255 && fgetc(f) != EOF &&
        *width > 0 && *height > 0 && *width <= 4096 && *height <= 4096) {
        size_t size = (size_t)*width * (size_t)*height * 3;
        *rgb = malloc(size);
        ok = *rgb && fread(*rgb, 1, size, f) == size;
    }
    fclose(f);
    return ok;
}

static int shift_of(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

/* Component i of 256 as a 16-bit colour: exponent above 0 for a curve,
 * below 0 for the falling ramp. */
static unsigned short ramp(int i, double exponent) {
    double v = exponent > 0 ? pow(i / 255.0, exponent) : 1.0 - i / 255.0;
    return (unsigned short)(lround(v * 255.0) * 257);
}

int main(int argc, char **argv) {
    int width = 0, height = 0, status = 1;
    unsigned char *rgb = NULL;
    Display *dpy = NULL;
    XImage *image = NULL;
    if (argc != 2 || !read_ppm(argv[1], &width, &height, &rgb)) {
        fprintf(stderr, "usage: directcolor PICTURE.ppm (binary, maxval 255)\n");
        goto done;
    }
    dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "directcolor: no display\n");
        goto done;
    }
    int screen = DefaultScreen(dpy);
    Window root = RootWindow(dpy, screen);
    Visual *visual = DefaultVisual(dpy, screen);
    XVisualInfo want = {0};
    want.visualid = XVisualIDFromVisual(visual);
    int count = 0;
    XVisualInfo *info = XGetVisualInfo(dpy, VisualIDMask, &want, &count);
    if (!info || info->class != DirectColor || info->colormap_size != 256) {
        fprintf(stderr, "directcolor: the default visual is no 256-entry DirectColor one\n");
        if (info) XFree(info);
        goto done;
    }
    int rs = shift_of(info->red_mask), gs = shift_of(info->green_mask), bs = shift_of(info->blue_mask);
    int depth = info->depth;
    XFree(info);

    Colormap cmap = XCreateColormap(dpy, root, visual, AllocAll);
    XColor colours[256];
    for (int i = 0; i < 256; ++i) {
        colours[i].pixel = ((unsigned long)i << rs) | ((unsigned long)i << gs) | ((unsigned long)i << bs);
        colours[i].red = ramp(i, 0.45);
        colours[i].green = ramp(i, 2.2);
        colours[i].blue = ramp(i, -1);
        colours[i].flags = DoRed | DoGreen | DoBlue;
    }
    XStoreColors(dpy, cmap, colours, 256);
    XSetWindowColormap(dpy, root, cmap);
    XInstallColormap(dpy, cmap);

    image = XCreateImage(dpy, visual, (unsigned)depth, ZPixmap, 0, NULL, (unsigned)width, (unsigned)height, 32, 0);
    if (!image || !(image->data = malloc((size_t)image->bytes_per_line * (size_t)height))) {
        fprintf(stderr, "directcolor: out of memory\n");
        goto done;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char *p = rgb + ((size_t)y * (size_t)width + (size_t)x) * 3;
            XPutPixel(image, x, y, ((unsigned long)p[0] << rs) | ((unsigned long)p[1] << gs) | ((unsigned long)p[2] << bs));
        }
    XPutImage(dpy, root, DefaultGC(dpy, screen), image, 0, 0, 0, 0, (unsigned)width, (unsigned)height);
    XSetCloseDownMode(dpy, RetainPermanent);
    XSync(dpy, False);
    status = 0;
done:
    if (image) XDestroyImage(image); /* frees image->data too */
    if (dpy) XCloseDisplay(dpy);
    free(rgb);
    return status;
}
