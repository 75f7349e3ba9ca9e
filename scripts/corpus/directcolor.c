/* Prepares a DirectColor screen for a dump: draws a binary PPM's colours
 * into a window at the top left corner (what is drawn on the root window
 * itself comes back blank in -xy dumps) as raw pixel values (red, green and blue cut to the
 * widths of the visual's masks and put in their places) and gives the root
 * window a colormap that is far from the identity: a gamma curve for red, a
 * steeper one for green and a falling ramp for blue. A reader that ignores
 * the colormap shows the PPM; one that applies it shows other colours.
 *
 * The window and the colormap outlive this program (close-down mode
 * RetainPermanent), so the dump can be taken after it exits.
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

/* Where a mask starts and how many bits it spans. */
struct channel {
    int shift, bits;
};

static struct channel channel_of(unsigned long mask) {
    struct channel c = {0, 0};
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++c.shift;
    }
    while (mask & 1) {
        mask >>= 1;
        ++c.bits;
    }
    return c;
}

/* Entry i of a subfield of `size` entries as a 16-bit colour whose two
 * bytes are equal: exponent above 0 for a curve, below 0 for the falling
 * ramp. */
static unsigned short ramp(int i, int size, double exponent) {
    double x = (double)i / (size - 1);
    double v = exponent > 0 ? pow(x, exponent) : 1.0 - x;
    return (unsigned short)(lround(v * 255.0) * 257);
}

/* An 8-bit colour component placed in a channel: its top bits, or for a
 * channel wider than 8 bits (depth 30) its bits repeated from the top. */
static unsigned long place(unsigned char value, struct channel c) {
    unsigned long v = c.bits <= 8 ? (unsigned long)(value >> (8 - c.bits))
                                  : ((unsigned long)value << (c.bits - 8)) | (value >> (16 - c.bits));
    return v << c.shift;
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
    if (!info || info->class != DirectColor) {
        fprintf(stderr, "directcolor: the default visual is no DirectColor one\n");
        if (info) XFree(info);
        goto done;
    }
    struct channel r = channel_of(info->red_mask), g = channel_of(info->green_mask), b = channel_of(info->blue_mask);
    int depth = info->depth;
    XFree(info);
    if (r.bits < 2 || r.bits > 10 || g.bits < 2 || g.bits > 10 || b.bits < 2 || b.bits > 10) {
        fprintf(stderr, "directcolor: channels of 2 to 10 bits only\n");
        goto done;
    }

    /* Entry i sets index i of every subfield that has one. */
    Colormap cmap = XCreateColormap(dpy, root, visual, AllocAll);
    static XColor colours[1024];
    int rn = 1 << r.bits, gn = 1 << g.bits, bn = 1 << b.bits;
    int entries = rn > gn ? (rn > bn ? rn : bn) : (gn > bn ? gn : bn);
    for (int i = 0; i < entries; ++i) {
        memset(&colours[i], 0, sizeof colours[i]);
        if (i < rn) {
            colours[i].pixel |= (unsigned long)i << r.shift;
            colours[i].red = ramp(i, rn, 0.45);
            colours[i].flags |= DoRed;
        }
        if (i < gn) {
            colours[i].pixel |= (unsigned long)i << g.shift;
            colours[i].green = ramp(i, gn, 2.2);
            colours[i].flags |= DoGreen;
        }
        if (i < bn) {
            colours[i].pixel |= (unsigned long)i << b.shift;
            colours[i].blue = ramp(i, bn, -1);
            colours[i].flags |= DoBlue;
        }
    }
    XStoreColors(dpy, cmap, colours, entries);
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
            XPutPixel(image, x, y, place(p[0], r) | place(p[1], g) | place(p[2], b));
        }
    XSetWindowAttributes attributes;
    memset(&attributes, 0, sizeof attributes);
    attributes.override_redirect = True;
    attributes.colormap = cmap;
    Window window = XCreateWindow(dpy, root, 0, 0, (unsigned)width, (unsigned)height, 0, depth, InputOutput, visual,
                                  CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixel, &attributes);
    XSelectInput(dpy, window, ExposureMask);
    XMapWindow(dpy, window);
    XEvent event;
    do XNextEvent(dpy, &event);
    while (event.type != Expose);
    XPutImage(dpy, window, DefaultGC(dpy, screen), image, 0, 0, 0, 0, (unsigned)width, (unsigned)height);
    XSetCloseDownMode(dpy, RetainPermanent);
    XSync(dpy, False);
    status = 0;
done:
    if (image) XDestroyImage(image); /* frees image->data too */
    if (dpy) XCloseDisplay(dpy);
    free(rgb);
    return status;
}
